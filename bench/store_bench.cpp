// Message-store figures: rebuilding and checking the index of a board of
// 5,000 messages, in a store of 10,000 messages and (with --full) in one of
// 100,000, reported side by side. The stores are made by the generator of
// storegen.h through the store's own operations, each in a temporary home
// directory that is removed at the end.
//
//   store_bench            the 10,000-message store (well under a minute)
//   store_bench --full     both stores; the larger one takes a few minutes
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "store/indexbuild.h"
#include "benchmain.h"
#include "storegen.h"

namespace {

using namespace tarn;
using bench::BenchHome;

constexpr long BOARD_MESSAGES = 5000;
constexpr const char* BIG_BOARD = "BIGBOARD";
constexpr int64_t START = 1780000000;

using Store = bench::GeneratedStore;

struct Figures {
    double build_ms = 0, check_ms = 0;
};

std::map<long, Store> stores;
std::map<long, Figures> figures;

Store& store_of(long messages) {
    bench::StoreSpec spec;
    spec.messages = messages;
    spec.bigboard = BIG_BOARD;
    spec.bigboard_messages = BOARD_MESSAGES;
    return bench::cached_store(stores, spec, START);
}

long records_of_board() {
    FILE* f = std::fopen("info/all/bigboard/list.trn", "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f) / 128;
    std::fclose(f);
    return n;
}

void set_counters(benchmark::State& state, const Store& s) {
    state.counters["store_msgs"] = double(s.stats.bulletins + s.stats.personal);
    state.counters["board_msgs"] = double(records_of_board());
    state.counters["median_bytes"] = double(s.stats.median_size());
    state.counters["generate_s"] = s.seconds;
}

// A forced rebuild of the board's index (as REORG does it): directory scan,
// every message file parsed, list.$$$ written, synced and renamed.
void BM_IndexBuild(benchmark::State& state) {
    Store& s = store_of(state.range(0));
    double seconds = 0;
    long runs = 0;
    bench::run_in_mailbox_task(*s.clock, [&] {
        if (!bench::select_directory(BIG_BOARD)) return;
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            createdirlist(REBUILD_DUPES);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            runs++;
        }
    });
    if (records_of_board() != BOARD_MESSAGES) state.SkipWithError("the rebuilt index lost messages");
    set_counters(state, s);
    state.counters["per_record_us"] = runs ? seconds / double(runs) / BOARD_MESSAGES * 1e6 : 0;
    figures[state.range(0)].build_ms = runs ? seconds / double(runs) * 1e3 : 0;
}

// The check that runs before a rebuild: directory scan and one sequential
// read of the index.
void BM_IndexCheck(benchmark::State& state) {
    Store& s = store_of(state.range(0));
    double seconds = 0;
    long runs = 0, valid = 0;
    bench::run_in_mailbox_task(*s.clock, [&] {
        if (!bench::select_directory(BIG_BOARD)) return;
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            valid += dirlist_ok();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            runs++;
        }
    });
    if (valid != runs) state.SkipWithError("the index of the board is not valid");
    set_counters(state, s);
    figures[state.range(0)].check_ms = runs ? seconds / double(runs) * 1e3 : 0;
}

void print_side_by_side() {
    std::printf("\nIndex of a %ld-message board\n", BOARD_MESSAGES);
    std::printf("%14s %12s %12s %14s %12s\n", "store msgs", "build ms", "check ms", "build us/rec", "generate s");
    for (const auto& [size, f] : figures) {
        const Store& s = stores[size];
        std::printf("%14ld %12.2f %12.2f %14.2f %12.1f\n", size, f.build_ms, f.check_ms,
                    f.build_ms * 1e3 / double(BOARD_MESSAGES), s.seconds);
    }
}

void register_size(long size) {
    benchmark::RegisterBenchmark("BM_IndexBuild", BM_IndexBuild)->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("BM_IndexCheck", BM_IndexCheck)->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(10);
}

}  // namespace

int main(int argc, char** argv) {
    bench::StoreBenchMain how;
    how.register_size = register_size;
    how.report = print_side_by_side;
    how.cleanup = [] { stores.clear(); };
    return bench::run_store_bench(argc, argv, how);
}
