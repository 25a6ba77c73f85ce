/*
 * Sets up the kernel's global state, lets the benchmark library run what is registered, then puts
 * clock and directory back. Store benchmarks pass callbacks to run_store_bench; a program that
 * needs just an empty directory keeps a ScratchHome alive around run_registered.
 */
#include "benchmain.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "storegen.h"

namespace tarn::bench {

void exit_on_unrecoverable() {
    trace_hooks.abort_program = [] {
        std::fprintf(stderr, "unrecoverable: %s\n", trace_lastline());
        std::exit(1);
    };
}

void run_registered(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

int run_store_bench(int argc, char** argv, const StoreBenchMain& how) {
    bool full = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; i++) {
        // Dropped wherever it stands, so that the benchmark library never sees it.
        if (std::strcmp(argv[i], "--full") == 0) full = true;
        else args.push_back(argv[i]);
    }
    exit_on_unrecoverable();
    boxparams_kernel_defaults();
    if (how.store_parameters) store_parameters();
    if (how.setup) how.setup();

    how.register_size(how.base_size);
    if (full) how.register_size(how.full_size);
    run_registered(int(args.size()), args.data());
    if (how.report) how.report();

    // Cleanup may delete the directory the process stands in, so it moves out first.
    if (chdir("/") != 0) return 1;
    if (how.cleanup) how.cleanup();
    platform::use_clock(nullptr);
    return 0;
}

ScratchHome::ScratchHome(int64_t start) {
    char tmpl[] = "/tmp/tarnbench.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    // Returning here leaves path_ empty, so ok() is false, and clock_ null, so clock() must not be
    // called.
    if (!dir || chdir(dir) != 0) return;
    path_ = dir;
    std::snprintf(sys.home, sizeof sys.home, "%s/", dir);
    clock_ = new platform::ManualClock(start);
    platform::use_clock(clock_);
    t_init();
    s_init();
    exit_on_unrecoverable();
    boxparams_kernel_defaults();
}

ScratchHome::~ScratchHome() {
    // Detached before the delete, so that the platform does not keep a freed clock.
    platform::use_clock(nullptr);
    delete clock_;
    if (path_.empty()) return;
    if (chdir("/") != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tarn::bench
