// Purge figures: a full purge (the task of the crontab's nightly "purge")
// of a store of 10,000 messages and (with --full) of one of 100,000, of which
// every tenth has run out of lifetime, and how long the other tasks wait
// meanwhile: the longest gap between two turns of a task that only yields,
// which is the longest dispatch of the purge plus the scheduler's own step.
// The longest one is normally the sync of a rewritten index before its
// rename (crash safety), so it depends on the disk and its load; the 99th
// percentile shows the usual step of one record.
//
// The stores are made by the generator of storegen.h through the store's
// own operations; the lifetimes of every tenth index record are then set to
// 0 days and the check list is made from the bulletin indexes, as the
// mailbox keeps it. Each store is purged once (a purge changes it), in a
// temporary home directory that is removed at the end.
//
//   purge_bench            the 10,000-message store
//   purge_bench --full     both stores; the larger one takes a few minutes
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "maint/purge.h"
#include "platform/clock.h"
#include "benchmain.h"
#include "gapmeter.h"
#include "storegen.h"
#include "users/userdb.h"

namespace {

using namespace tarn;
using clk = std::chrono::steady_clock;

constexpr int64_t START = 1780000000;
constexpr int EXPIRED_EVERY = 10;
constexpr int RECLEN = 128, LIFE_AT = 51, MARK_AT = 7;

struct Figures {
    long messages = 0;
    long expired = 0;
    double generate_s = 0;
    double purge_s = 0;
    double max_gap_ms = 0;
    double p99_gap_ms = 0;
    long turns = 0;
};
std::map<long, Figures> figures;

void write_file(const std::filesystem::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// Every tenth record of the store expires (lifetime 0 days); the message
// files of those records. The check list gets every bulletin, in order.
std::set<std::string> expire_every_tenth() {
    std::set<std::string> expired;
    std::vector<std::string> bulletins;
    long k = 0;
    for (const auto& path : bench::index_files()) {
        std::string data = bench::read_file(path);
        for (size_t at = 0; at + RECLEN <= data.size(); at += RECLEN, k++) {
            if (k % EXPIRED_EVERY == 0) {
                data.replace(at + LIFE_AT, 3, "  0");
                std::string name = data.substr(at, 7);
                for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
                expired.insert((path.parent_path() / name).string());
            }
            if (path.string().rfind("info", 0) == 0) bulletins.push_back(data.substr(at, RECLEN));
        }
        write_file(path, data);
    }
    std::sort(bulletins.begin(), bulletins.end());
    std::string check;
    for (const std::string& r : bulletins) check += r;
    write_file("check.trn", check);
    return expired;
}

// What the purge left: records in all indexes, and whether every record
// names a file and no expired file is left.
bool store_sound(const std::set<std::string>& expired, long expect_records) {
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
    for (const std::string& f : expired)
        if (std::filesystem::exists(f)) return false;
    std::string check = bench::read_file("check.trn");
    long voided = 0;
    for (size_t at = 0; at + RECLEN <= check.size(); at += RECLEN) voided += check[at + MARK_AT] == ' ';
    return records == expect_records && voided > 0;
}

void BM_FullPurge(benchmark::State& state) {
    const long messages = state.range(0);
    Figures& f = figures[messages];
    f.messages = messages;
    for (auto _ : state) {
        state.PauseTiming();
        bench::StoreSpec spec;
        spec.messages = messages;
        bench::GeneratedStore store;
        store.generate(spec, START, nullptr, nullptr);
        platform::ManualClock& clock = *store.clock;
        f.generate_s = store.seconds;
        const long stored = store.stats.bulletins + store.stats.personal;
        std::set<std::string> expired = expire_every_tenth();
        f.expired = long(expired.size());
        state.ResumeTiming();

        bench::GapMeter meter;
        bench::GapFigures gaps;
        double seconds = 0;
        bench::run_in_mailbox_task(clock, [&] {
            userinit();   // as at the mailbox start
            meter.start();
            auto p0 = clk::now();
            mbpurge(nullptr);
            seconds = std::chrono::duration<double>(clk::now() - p0).count();
            gaps = meter.stop();
        });

        state.PauseTiming();
        f.purge_s = seconds;
        f.turns = gaps.turns;
        f.max_gap_ms = gaps.max_ms;
        f.p99_gap_ms = gaps.p99_ms;
        if (!store_sound(expired, stored - f.expired)) state.SkipWithError("the purge left the store wrong");
        platform::use_clock(nullptr);
        state.ResumeTiming();
    }
    state.counters["messages"] = double(f.messages);
    state.counters["expired"] = double(f.expired);
    state.counters["purge_s"] = f.purge_s;
    state.counters["records_per_s"] = f.purge_s > 0 ? double(f.messages) / f.purge_s : 0;
    state.counters["max_gap_ms"] = f.max_gap_ms;
    state.counters["p99_gap_ms"] = f.p99_gap_ms;
}

void print_side_by_side() {
    std::printf("\nFull purge, every %dth message expired\n", EXPIRED_EVERY);
    std::printf("%10s %9s %10s %12s %12s %12s %10s %11s\n", "messages", "expired", "purge s", "records/s", "max gap ms",
                "p99 gap ms", "turns", "generate s");
    for (const auto& [size, f] : figures)
        std::printf("%10ld %9ld %10.2f %12.0f %12.3f %12.3f %10ld %11.1f\n", size, f.expired, f.purge_s,
                    f.purge_s > 0 ? double(size) / f.purge_s : 0, f.max_gap_ms, f.p99_gap_ms, f.turns, f.generate_s);
}

void register_size(long size) {
    benchmark::RegisterBenchmark("BM_FullPurge", BM_FullPurge)->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    bench::StoreBenchMain how;
    how.register_size = register_size;
    how.report = print_side_by_side;
    return bench::run_store_bench(argc, argv, how);
}
