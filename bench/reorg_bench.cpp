// Reorganisation figures: a full REORG (the crontab's weekly "reorg") of a
// store of 10,000 messages and (with --full) one of 100,000, then a REORG X
// of the same store, and how long the other tasks wait meanwhile: the
// longest gap between two turns of a task that only yields (gapmeter.h).
//
// The stores are made by the generator of storegen.h through the store's
// own operations, with the BID database registering every message as the
// saver does; the check list is then made from the board indexes and 2,000
// mailboxes are entered in the address database, as a running mailbox has
// them. So the full run checks every index against its directory (finding
// all of them sound, it rebuilds none), merges the check list and numbers
// it, and rebuilds the BID and address databases. REORG X indexes every
// board again against an empty BID database and then rebuilds the real one.
//
// The full run pauses 332 ms after every directory that holds messages; on
// the benchmark's manual clock a pause passes at once (the scheduler is idle
// then), and their sum is shown as "paused s": on a mailbox the full run
// lasts that much longer in wall-clock time, without using the processor.
//
//   reorg_bench            the 10,000-message store
//   reorg_bench --full     both stores; the larger one takes a few minutes
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "post/hadr.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "maint/reorg.h"
#include "platform/clock.h"
#include "store/checklist.h"
#include "store/indexbuild.h"
#include "benchmain.h"
#include "gapmeter.h"
#include "storegen.h"

namespace {

using namespace tarn;
using clk = std::chrono::steady_clock;

constexpr int64_t START = 1780000000;
constexpr int MAILBOXES = 2000;
constexpr int RECLEN = 128;
constexpr uint32_t MAXBIDS = 8388608;   // the parameter's default

struct Figures {
    double seconds = 0;
    double paused_s = 0;
    bench::GapFigures gaps;
};

struct Row {
    long messages = 0;
    long directories = 0;
    double generate_s = 0;
    std::map<std::string, Figures> runs;   // by REORG letter
};
std::map<long, Row> rows;

// 2,000 mailboxes in the address database, each heard from just now.
void enter_mailboxes() {
    for (int i = 0; i < MAILBOXES; i++) {
        char call[8], address[40];
        std::snprintf(call, sizeof call, "DB%d%c%c%c", i % 10, 'A' + i / 10 % 26, 'A' + i / 260 % 26, 'A' + i / 6760 % 26);
        std::snprintf(address, sizeof address, "%s.#NRW.DEU.EU", call);
        hadr_t rec{};
        uint32_t n = hadr_lookup(address, rec, 1);
        if (!n) continue;
        rec.lastheader = utcnow();
        hadr_rewrite(n, call, rec);
    }
}

// Records in all indexes, each naming a file; the check list holding every
// bulletin with its numbers; every message's BID known.
bool store_sound(const bench::StoreStats& stats) {
    long records = 0;
    for (const auto& path : bench::index_files()) {
        std::string data = bench::read_file(path);
        if (data.size() % RECLEN != 0) return false;
        for (size_t at = 0; at < data.size(); at += RECLEN, records++) {
            std::string name = data.substr(at, 7);
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (!std::filesystem::exists(path.parent_path() / name)) return false;
        }
    }
    const long check = long(std::filesystem::file_size(CHECK_FILE));
    return records == stats.bulletins + stats.personal && check == stats.bulletins * RECLEN &&
           long(std::filesystem::file_size(CHECKNUM_FILE)) == check / 32 &&
           long(bid_count()) == stats.bulletins + stats.personal + 1 && !std::filesystem::exists(BIDS_ASIDE);
}

Figures measure(platform::ManualClock& clock, const char* letters) {
    Figures f;
    bench::GapMeter meter;
    const int64_t mono0 = clock.monotonic_ns();
    bench::run_in_mailbox_task(clock, [&] {
        meter.start();
        auto t0 = clk::now();
        reorg(letters);
        f.seconds = std::chrono::duration<double>(clk::now() - t0).count();
        f.gaps = meter.stop();
    });
    f.paused_s = double(clock.monotonic_ns() - mono0) / 1e9;
    return f;
}

void BM_Reorg(benchmark::State& state) {
    const long messages = state.range(0);
    Row& row = rows[messages];
    row.messages = messages;
    for (auto _ : state) {
        state.PauseTiming();
        bench::StoreSpec spec;
        spec.messages = messages;
        bench::GeneratedStore store;
        store.generate(spec, START, [] { bidinit(); }, [] {
            makecheck();
            enter_mailboxes();
        });
        platform::ManualClock& clock = *store.clock;
        const bench::StoreStats& stats = store.stats;
        row.generate_s = store.seconds;
        row.directories = long(bench::index_files().size());
        state.ResumeTiming();

        for (const char* letters : {"", "X"}) {
            row.runs[letters] = measure(clock, letters);
            state.PauseTiming();
            if (!store_sound(stats)) state.SkipWithError("the reorganisation left the store wrong");
            state.ResumeTiming();
        }
        state.PauseTiming();
        platform::use_clock(nullptr);
        state.ResumeTiming();
    }
    const Figures& full = row.runs[""];
    state.counters["messages"] = double(messages);
    state.counters["reorg_s"] = full.seconds;
    state.counters["max_gap_ms"] = full.gaps.max_ms;
    state.counters["p99_gap_ms"] = full.gaps.p99_ms;
    state.counters["reorgX_s"] = row.runs["X"].seconds;
}

void print_side_by_side() {
    std::printf("\nREORG of a store as the mailbox keeps it (%d mailboxes in the address database)\n", MAILBOXES);
    std::printf("%10s %6s %6s %9s %9s %11s %11s %9s %11s  %s\n", "messages", "dirs", "REORG", "work s", "paused s",
                "max gap ms", "p99 gap ms", "turns", "generate s", "longest gap after");
    for (const auto& [size, row] : rows)
        for (const auto& [letters, f] : row.runs)
            std::printf("%10ld %6ld %6s %9.2f %9.1f %11.3f %11.3f %9ld %11.1f  %s\n", size, row.directories,
                        letters.empty() ? "full" : letters.c_str(), f.seconds, f.paused_s, f.gaps.max_ms, f.gaps.p99_ms,
                        f.gaps.turns, row.generate_s, f.gaps.where.c_str());
}

// The parameters and hooks the mailbox start installs for saving and
// rebuilding.
void setup() {
    boxparams.maxbids = MAXBIDS;
    indexbuild_hooks.bidnewfilename = &bidnewfilename;
    indexbuild_hooks.bidrein = &bidrein;
    indexbuild_hooks.checklist_add = &checklist_add;
    checklist_hooks.start_reorg = [](const char* letters) { std::fprintf(stderr, "repair started: %s\n", letters); };
    bid_hooks.start_reorg = [] { std::fprintf(stderr, "BID repair started\n"); };
}

void register_size(long size) {
    benchmark::RegisterBenchmark("BM_Reorg", BM_Reorg)->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    bench::StoreBenchMain how;
    how.setup = setup;
    how.register_size = register_size;
    how.report = print_side_by_side;
    return bench::run_store_bench(argc, argv, how);
}
