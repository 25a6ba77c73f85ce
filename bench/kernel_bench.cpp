// Kernel costs: a task switch (waitfor(2) between two tasks), and the
// shared-file open and close pair.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"

namespace {

using namespace tarn;

std::function<void()> bench_body;
void first(char*) { bench_body(); }

void run_in_scheduler(std::function<void()> body) {
    tasks_reset();
    t_init();
    boxparams_kernel_defaults();
    sys.stopflag = sys.shutdown_req = false;
    bench_body = std::move(body);
    maintask(&first);
}

long switches_left = 0;
void partner(char*) {
    while (switches_left > 0) waitfor(WF_YIELD);
}

// Two tasks hand the processor to each other; one iteration is one switch
// from a task through the scheduler into the other task.
void BM_TaskSwitch(benchmark::State& state) {
    run_in_scheduler([&] {
        switches_left = 1;
        newtask(0, 0, &partner, "partner");
        for (auto _ : state) waitfor(WF_YIELD);
        switches_left = 0;
    });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TaskSwitch);

void BM_SharedOpenClose(benchmark::State& state) {
    char dir[] = "/tmp/tarnbench.XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
    FILE* f = fopen("list.trn", "wb");
    fputs("x", f);
    fclose(f);
    run_in_scheduler([&] {
        for (auto _ : state) {
            FILE* g = s_fopen("list.trn", "srb");
            benchmark::DoNotOptimize(g);
            s_fclose(g);
        }
    });
    remove("list.trn");
    if (chdir("/") != 0) abort();
    rmdir(dir);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedOpenClose);

void BM_TaskCreateAndEnd(benchmark::State& state) {
    run_in_scheduler([&] {
        for (auto _ : state) newtask(0, 0, [](char*) {}, "short");
    });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TaskCreateAndEnd);

}  // namespace

BENCHMARK_MAIN();
