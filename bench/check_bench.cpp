// Check-list figures: CHECK of the 20 newest entries, and the rebuild of the
// list from the board indexes (REORG C: merge and numbers, the numbers also
// alone as REORG N), in a store of 10,000 messages and (with --full) one of
// 100,000, reported side by side. The stores are made by the generator of
// storegen.h through the store's own operations, the check list growing by
// the appends of the saver; each lives in a temporary home directory that is
// removed at the end. (BID lookups that hit and miss at both sizes are in
// bid_bench.)
//
//   check_bench            the 10,000-message store (well under a minute)
//   check_bench --full     both stores; the larger one takes a few minutes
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
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "store/checklist.h"
#include "connection/cmdoptions.h"
#include "util/fileutil.h"
#include "store/indexbuild.h"
#include "benchmain.h"
#include "storegen.h"

namespace {

using namespace tarn;
using bench::BenchHome;

constexpr int64_t START = 1780000000;
constexpr uint32_t NEWEST = 20;
constexpr const char* CHECK_LETTERS = "ABDLMWXY";   // the default columns, without the heading
constexpr uint64_t MIN_LINE_BYTES = 30;             // a CHECK line is longer than this

using Store = bench::GeneratedStore;

struct Figures {
    double check_us = 0, rebuild_ms = 0, numbers_ms = 0;
};

std::map<long, Store> stores;
std::map<long, Figures> figures;

// An empty check list that the saver then appends to.
void empty_checklist() {
    for (const char* name : {CHECK_FILE, CHECKNUM_FILE}) {
        FILE* f = s_fopen(name, "swb");
        if (f) s_fclose(f);
    }
}

Store& store_of(long messages) {
    bench::StoreSpec spec;
    spec.messages = messages;
    indexbuild_hooks.checklist_add = &checklist_add;
    return bench::cached_store(stores, spec, START, &empty_checklist);
}

// The list fits the store: one record per bulletin, one number per record.
bool list_complete(const Store& s) {
    long size = filesize(CHECK_FILE);
    return size == s.stats.bulletins * CHECK_RECLEN && filesize(CHECKNUM_FILE) * CHECKNUM_RATIO == size;
}

void set_counters(benchmark::State& state, const Store& s) {
    state.counters["store_msgs"] = double(s.stats.bulletins + s.stats.personal);
    state.counters["list_entries"] = double(filesize(CHECK_FILE) / CHECK_RECLEN);
    state.counters["generate_s"] = s.seconds;
}

// CHECK 20: the newest entries with the default columns (output dropped).
void BM_CheckNewest(benchmark::State& state) {
    Store& s = store_of(state.range(0));
    double seconds = 0;
    long runs = 0;
    uint64_t bytes = 0;
    bench::run_in_mailbox_task(*s.clock, [&] {
        taskstate_t* ts = curstate();
        ts->opts = 0;
        for (const char* p = CHECK_LETTERS; *p; p++) ts->opts |= optbit(*p);
        for (auto _ : state) {
            ts->rangefirst = ts->rangelast = NEWEST;
            uint32_t before = ts->txbytes;
            auto t0 = std::chrono::steady_clock::now();
            mbcheck("", 0);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            bytes += ts->txbytes - before;
            runs++;
        }
    });
    if (runs == 0 || bytes < uint64_t(runs) * NEWEST * MIN_LINE_BYTES) state.SkipWithError("CHECK listed too little");
    set_counters(state, s);
    state.counters["bytes_per_check"] = runs ? double(bytes) / double(runs) : 0;
    figures[state.range(0)].check_us = runs ? seconds / double(runs) * 1e6 : 0;
}

// REORG C's check-list step: merge of every board index, then the numbers.
void BM_CheckRebuild(benchmark::State& state) {
    Store& s = store_of(state.range(0));
    double seconds = 0;
    long runs = 0;
    bench::run_in_mailbox_task(*s.clock, [&] {
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            makecheck();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            runs++;
        }
    });
    if (!list_complete(s)) state.SkipWithError("the rebuilt check list lost entries");
    set_counters(state, s);
    figures[state.range(0)].rebuild_ms = runs ? seconds / double(runs) * 1e3 : 0;
}

// REORG N alone: every entry numbered from the measured board indexes.
void BM_CheckNumbers(benchmark::State& state) {
    Store& s = store_of(state.range(0));
    double seconds = 0;
    long runs = 0;
    bench::run_in_mailbox_task(*s.clock, [&] {
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            makechecknum("bench");
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            runs++;
        }
    });
    if (!list_complete(s)) state.SkipWithError("the numbers do not fit the check list");
    set_counters(state, s);
    figures[state.range(0)].numbers_ms = runs ? seconds / double(runs) * 1e3 : 0;
}

void print_side_by_side() {
    std::printf("\nCheck list\n");
    std::printf("%12s %12s %16s %14s %14s %12s\n", "store msgs", "entries", "CHECK 20 us", "rebuild ms", "numbers ms",
                "generate s");
    for (const auto& [size, f] : figures) {
        const Store& s = stores[size];
        std::printf("%12ld %12ld %16.1f %14.1f %14.1f %12.1f\n", size, s.stats.bulletins, f.check_us, f.rebuild_ms,
                    f.numbers_ms, s.seconds);
    }
}

void register_size(long size) {
    benchmark::RegisterBenchmark("BM_CheckNewest", BM_CheckNewest)
        ->Arg(size)
        ->Unit(benchmark::kMicrosecond)
        ->MinWarmUpTime(0.5);
    benchmark::RegisterBenchmark("BM_CheckRebuild", BM_CheckRebuild)->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("BM_CheckNumbers", BM_CheckNumbers)->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
    bench::StoreBenchMain how;
    how.register_size = register_size;
    how.report = print_side_by_side;
    how.cleanup = [] { stores.clear(); };
    return bench::run_store_bench(argc, argv, how);
}
