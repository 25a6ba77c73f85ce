// User database figures: creating 20,000 users, lookups by call that hit
// and that miss, and a full rebuild of the 20,000-record files. Runs in a
// temporary home directory that is removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "benchmain.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace {

using namespace tarn;

constexpr size_t USERS = 20000;

// Valid calls: two letters of prefix, a digit, three letters.
std::vector<std::string> make_calls(size_t count, const char* prefix) {
    // The last letter changes fastest. One digit covers 17,576 calls, so 20,000 run from DL0AAA to
    // DL1DPF. A prefix yields at most 175,760; a larger count returns fewer than asked.
    std::vector<std::string> calls;
    for (int d = 0; d < 10 && calls.size() < count; d++)
        for (int a = 0; a < 26 && calls.size() < count; a++)
            for (int b = 0; b < 26 && calls.size() < count; b++)
                for (int c = 0; c < 26 && calls.size() < count; c++)
                    calls.push_back(std::string(prefix) + char('0' + d) + char('A' + a) + char('A' + b) + char('A' + c));
    return calls;
}

const std::vector<std::string>& known() {
    static const std::vector<std::string> calls = make_calls(USERS, "DL");
    return calls;
}

// The other prefix keeps this list disjoint from known(), so each lookup must miss.
const std::vector<std::string>& unknown() {
    static const std::vector<std::string> calls = make_calls(USERS, "OE");
    return calls;
}

void fresh_database() {
    // Drops the database state before its files are deleted; userinit then starts from nothing.
    userdb_reset();
    std::remove(USERS_FILE);
    std::remove(USERHASH_FILE);
    userinit();
}

void create_all() {
    user_t u;
    // The last argument 1 creates a missing user, where the lookups pass 0.
    for (const auto& c : known()) loaduser(c.c_str(), u, 1);
}

void BM_Create20000Users(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fresh_database();
        state.ResumeTiming();
        create_all();
    }
    state.counters["users"] = double(USERS);
    // The inverted rate is time per user: 60,000 users in 1.2 seconds are 50,000 per second, so 20
    // microseconds each.
    state.counters["per_user_us"] = benchmark::Counter(double(USERS) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Each pass ends with all known users present, so the lookups registered below still find their
// data.
BENCHMARK(BM_Create20000Users)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LookupHit(benchmark::State& state) {
    user_t u;
    size_t i = 0, found = 0;
    for (auto _ : state) {
        // Consecutive calls differ, so the one-record cache never answers.
        found += size_t(loaduser(known()[i].c_str(), u, 0));
        // 7919 shares no factor with 20,000, so the index visits every call once before it
        // repeats.
        i = (i + 7919) % USERS;
    }
    // A hit adds 1, so the sum equals the iterations only when every lookup succeeded.
    if (found != size_t(state.iterations())) state.SkipWithError("a known call was not found");
}
BENCHMARK(BM_LookupHit)->Unit(benchmark::kMicrosecond);

void BM_LookupMiss(benchmark::State& state) {
    user_t u;
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += size_t(loaduser(unknown()[i].c_str(), u, 0));
        i = (i + 7919) % USERS;
    }
    if (found != 0) state.SkipWithError("an unknown call was found");
}
BENCHMARK(BM_LookupMiss)->Unit(benchmark::kMicrosecond);

void BM_Rebuild20000Users(benchmark::State& state) {
    for (auto _ : state) reorguser(0);
    user_t u;
    // Samples one record from the middle, outside the timed loop.
    if (!loaduser(known()[USERS / 2].c_str(), u, 0)) state.SkipWithError("rebuild lost a user");
}
BENCHMARK(BM_Rebuild20000Users)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Declared first so that it is destroyed last, after the resets at the end of main.
    bench::ScratchHome home(1783000000);
    if (!home.ok()) return 1;
    std::strcpy(boxparams.defprompt, ">");
    std::strcpy(boxparams.defcmd, "DIR");
    boxparams.deflines = 24;
    boxparams.paclen = 200;
    boxparams.userlife = 30;
    boxparams.tracelevel = 1;
    msg_install();

    fresh_database();
    create_all();   // the database the lookups run on
    bench::run_registered(argc, argv);

    userdb_reset();
    msg_reset();
    return 0;
}
