// Listing and reading figures: LIST of a board of 5,000 messages (with the
// default listing letters, and with a search text that matches nothing, so
// that every record goes through the pattern matcher), READ of one message
// in the middle of that board, and READ of a personal mail by its addressee
// (the read mark rewrites the readers line and the index record). The
// stores are made by the generator of storegen.h, each in a temporary home
// directory that is removed at the end.
//
//   read_bench            the 10,000-message store
//   read_bench --full     also the 100,000-message store (a few minutes)
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "store/boards.h"
#include "connection/cmdoptions.h"
#include "store/indexbuild.h"
#include "store/listing.h"
#include "store/readmail.h"
#include "benchmain.h"
#include "storegen.h"
#include "users/langtext.h"

namespace {

using namespace tarn;
using bench::BenchHome;

constexpr long BOARD_MESSAGES = 5000;
constexpr const char* BIG_BOARD = "BIGBOARD";
constexpr int64_t START = 1780000000;
constexpr const char* LIST_LETTERS = "ADEKLMWYZ";   // the default DIR and LIST letters
constexpr const char* READ_LETTERS = "ABDEMRTWY";

struct Store : bench::GeneratedStore {
    std::string reader;      // a user with a personal mail
};

struct Figures {
    double list_ms = 0, search_ms = 0, read_us = 0, readown_us = 0;
};

std::map<long, Store> stores;
std::map<long, Figures> figures;

uint32_t mask(const char* letters) {
    uint32_t m = 0;
    for (; *letters; letters++) m |= optbit(*letters);
    return m;
}

Store& store_of(long messages) {
    bench::StoreSpec spec;
    spec.messages = messages;
    spec.bigboard = BIG_BOARD;
    spec.bigboard_messages = BOARD_MESSAGES;
    return bench::cached_store<Store>(stores, spec, START, nullptr, [](Store& s) {
        mkdir("msg", 0755);
        msg_install();   // the listings print language texts
        DirNames users = dirsort(boxparams.userpath, true);
        if (!users.empty()) s.reader = users[0];
    });
}

// The state of a logged-in user with the default letters.
void as_user(const char* call) {
    taskstate_t* ts = curstate();
    if (!ts) abort();
    readtree();
    std::snprintf(ts->logincall, sizeof ts->logincall, "%s", call);
    std::snprintf(ts->user.call, sizeof ts->user.call, "%s", call);
    std::strcpy(ts->uplink, "TEST");
    ts->fwdmode = 0;
    ts->priv = ts->sysop = 0;
    ts->user.lines = 0;
    ts->user.opts[OPT_ILIST] = ts->user.opts[OPT_ULIST] = mask(LIST_LETTERS);
    ts->user.opts[OPT_IREAD] = ts->user.opts[OPT_UREAD] = mask(READ_LETTERS);
    ts->optplus = 0;
    ts->optminus = ~0u;
}

void set_counters(benchmark::State& state, const Store& s) {
    state.counters["store_msgs"] = double(s.stats.bulletins + s.stats.personal);
    state.counters["median_bytes"] = double(s.stats.median_size());
    state.counters["generate_s"] = s.seconds;
}

// One LIST of the big board; returns the records shown.
long list_board(const char* search) {
    taskstate_t* ts = curstate();
    ts->optset = OPT_ILIST;
    ts->rangefirst = 1;
    ts->rangelast = RANGE_OPEN_END;
    listjob_t job;
    job.optset = OPT_ILIST;
    std::snprintf(job.search, sizeof job.search, "%s", search);
    return dirlist(job, BIG_BOARD, true);
}

void run_list(benchmark::State& state, const char* search, long expected, double Figures::*figure) {
    Store& s = store_of(state.range(0));
    double seconds = 0;
    long runs = 0, wrong = 0;
    bench::run_in_mailbox_task(*s.clock, [&] {
        as_user("N0CALL");
        list_board(search);   // the index exists from here on
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            long shown = list_board(search);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (shown != expected) wrong++;
            runs++;
        }
    });
    if (wrong) state.SkipWithError("the listing did not show the expected records");
    set_counters(state, s);
    state.counters["per_record_us"] = runs ? seconds / double(runs) / BOARD_MESSAGES * 1e6 : 0;
    figures[state.range(0)].*figure = runs ? seconds / double(runs) * 1e3 : 0;
}

void BM_ListBoard(benchmark::State& state) { run_list(state, "", BOARD_MESSAGES, &Figures::list_ms); }
void BM_ListSearch(benchmark::State& state) { run_list(state, "NO SUCH TEXT", 0, &Figures::search_ms); }

void run_read(benchmark::State& state, bool own, double Figures::*figure) {
    Store& s = store_of(state.range(0));
    double seconds = 0;
    long runs = 0, missed = 0;
    bench::run_in_mailbox_task(*s.clock, [&] {
        as_user(own ? s.reader.c_str() : "N0CALL");
        char argument[40];
        for (auto _ : state) {
            std::snprintf(argument, sizeof argument, "%s %ld", own ? s.reader.c_str() : BIG_BOARD,
                          own ? 1L : BOARD_MESSAGES / 2);
            auto t0 = std::chrono::steady_clock::now();
            int shown = mbread(argument, READ_TEXT);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!shown) missed++;
            runs++;
        }
    });
    if (missed) state.SkipWithError("the message was not shown");
    set_counters(state, s);
    figures[state.range(0)].*figure = runs ? seconds / double(runs) * 1e6 : 0;
}

void BM_ReadBoardMessage(benchmark::State& state) { run_read(state, false, &Figures::read_us); }
void BM_ReadOwnMail(benchmark::State& state) { run_read(state, true, &Figures::readown_us); }

void print_side_by_side() {
    std::printf("\nListing a %ld-message board, reading one message\n", BOARD_MESSAGES);
    std::printf("%12s %10s %12s %10s %12s %12s\n", "store msgs", "LIST ms", "search ms", "READ us", "own READ us",
                "generate s");
    for (const auto& [size, f] : figures) {
        const Store& s = stores[size];
        std::printf("%12ld %10.2f %12.2f %10.1f %12.1f %12.1f\n", size, f.list_ms, f.search_ms, f.read_us,
                    f.readown_us, s.seconds);
    }
}

void register_size(long size) {
    benchmark::RegisterBenchmark("BM_ListBoard", BM_ListBoard)->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("BM_ListSearch", BM_ListSearch)->Arg(size)->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("BM_ReadBoardMessage", BM_ReadBoardMessage)->Arg(size)->Unit(benchmark::kMicrosecond)->Iterations(200);
    benchmark::RegisterBenchmark("BM_ReadOwnMail", BM_ReadOwnMail)->Arg(size)->Unit(benchmark::kMicrosecond)->Iterations(200);
}

}  // namespace

int main(int argc, char** argv) {
    bench::StoreBenchMain how;
    how.register_size = register_size;
    how.report = print_side_by_side;
    how.cleanup = [] { stores.clear(); };
    return bench::run_store_bench(argc, argv, how);
}
