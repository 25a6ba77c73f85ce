// Address database figures: learning 50,000 routing lines (the headers of
// mails from 5,000 mailboxes that arrive through 12 partners, in the styles
// mailbox programs write them) into a fresh hadr4.trn, the lookups that
// complete an address, and a rebuild of the learnt files. Reports lines per
// second and the size of both files. Runs in a temporary home directory that
// is removed at the end.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "post/hadr.h"
#include "benchmain.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "platform/clock.h"

namespace {

using namespace tarn;

constexpr size_t LINES = 50000;
constexpr size_t BOXES = 5000;
constexpr size_t PARTNERS = 12;
constexpr int64_t NOW = 1783000000;

const char* const regions[] = {
    ".#BAY.DEU.EU", ".#NRW.DEU.EU", ".#NCA.CA.USA.NOAM", ".#WMA.MA.USA.NOAM", ".FRPA.FRA.EU",
    ".#ZH.NLD.EU",  ".#W.AUT.EU",   ".#SYD.NSW.AUS.OC",  ".#32.GBR.EURO",     ".#SON.ON.CAN.NOAM",
};

// A mailbox call: two letters, a digit, three letters.
std::string boxcall(size_t i) {
    std::string c = "DB0AAA";
    c[0] = char('A' + i % 7);
    c[1] = char('A' + i / 7 % 26);
    c[2] = char('0' + i / 182 % 10);
    c[3] = char('A' + i / 1820 % 26);
    c[4] = char('A' + i % 26);
    c[5] = char('A' + i / 26 % 26);
    return c;
}

// One routing line of box i, written at time t, in one of the usual styles.
std::string routing_line(size_t i, int64_t t, unsigned style) {
    const std::string addr = boxcall(i) + regions[i % 10];
    std::string date = timestr(int32_t(t), 5);
    switch (style % 5) {
    case 0: return "R:" + date + "z @:" + addr + " [City " + std::to_string(i) + "] OpenBCM1.08 LT:030";
    case 1: return "R:" + date + "Z " + std::to_string(10000 + i) + "@" + addr + " BBS";
    case 2: return "R:" + date + "Z @:" + addr + " #:" + std::to_string(i) + " [Town] FBB7.00i $:" + std::to_string(i) + "_" + boxcall(i);
    case 3: return "R:" + date + " @:" + addr + " [Node] JNOS2.0m";
    default: return "R:" + date + "z  @:" + boxcall(i) + "    [Somewhere]   TNOS2.40";
    }
}

struct Header { std::vector<std::string> lines; size_t partner; };

// Mail headers: each a path of 1 to 6 routing lines, newest first, that
// ends at the origin mailbox.
const std::vector<Header>& headers() {
    static std::vector<Header> all = [] {
        std::vector<Header> h;
        std::mt19937 rng(4711);
        size_t lines = 0;
        int64_t t = NOW - 30 * 86400;
        while (lines < LINES) {
            Header m;
            m.partner = rng() % PARTNERS;
            size_t hops = 1 + rng() % 6;
            if (lines + hops > LINES) hops = LINES - lines;
            for (size_t k = 0; k < hops; k++)
                m.lines.push_back(routing_line(rng() % BOXES, t - int64_t(k) * 1800, unsigned(rng())));
            t += 50;
            lines += hops;
            h.push_back(std::move(m));
        }
        return h;
    }();
    return all;
}

long filesize_of(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? long(st.st_size) : 0;
}

// A mailbox state as the current task's, without running the scheduler.
task_t bench_task{};
taskstate_t bench_state{};

void fresh_database() {
    hadr_reset();
    std::remove(HADR_FILE);
    std::remove(HADR_HASHFILE);
    hadr_convert();
}

void learn_all() {
    for (const Header& m : headers()) {
        std::strcpy(bench_state.logincall, "N0PAA");   // partner calls N0PAA .. N1PAL
        bench_state.logincall[1] = char('0' + m.partner % 2);
        bench_state.logincall[4] = char('A' + m.partner);
        std::strcpy(bench_state.mailflags, m.partner % 3 ? "B" : "P");
        for (size_t k = 0; k < m.lines.size(); k++)
            update_hadr(m.lines[k].c_str(), int(k), k + 1 == m.lines.size());
    }
}

void BM_Learn50000RoutingLines(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fresh_database();
        state.ResumeTiming();
        learn_all();
    }
    state.counters["lines_per_s"] = benchmark::Counter(double(LINES) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hadr4_KiB"] = double(filesize_of(HADR_FILE)) / 1024;
    state.counters["hadrhash_KiB"] = double(filesize_of(HADR_HASHFILE)) / 1024;
    state.counters["records"] = double(filesize_of(HADR_FILE) / HADR_RECSIZE - 1);
}
BENCHMARK(BM_Learn50000RoutingLines)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExpandKnownCall(benchmark::State& state) {
    size_t i = 0, expanded = 0;
    for (auto _ : state) {
        char addr[40];
        std::snprintf(addr, sizeof addr, "%s", boxcall(i).c_str());
        expand_hadr(addr, 2);
        expanded += std::strchr(addr, '.') != nullptr;
        i = (i + 7919) % BOXES;
    }
    if (expanded == 0) state.SkipWithError("no address was completed");
}
BENCHMARK(BM_ExpandKnownCall)->Unit(benchmark::kMicrosecond);

void BM_RebuildLearntFiles(benchmark::State& state) {
    for (auto _ : state) reorghadr();
    hadr_t rec;
    if (!hadr_lookup(boxcall(BOXES / 2).c_str(), rec, 0)) state.SkipWithError("rebuild lost a mailbox");
    state.counters["hadr4_KiB"] = double(filesize_of(HADR_FILE)) / 1024;
}
BENCHMARK(BM_RebuildLearntFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    bench::ScratchHome home(NOW);
    if (!home.ok()) return 1;
    std::strcpy(boxparams.boxcall, "N0BOX");
    std::strcpy(boxparams.boxadress, "N0BOX.#NCA.CA.USA.NOAM");
    std::strcpy(boxparams.boxheader, "Benchmark box");
    boxparams.pcisutc = 1;
    boxparams.tracelevel = 1;
    bench_task.taskstate = &bench_state;
    current_task = &bench_task;

    headers();   // generate the lines before timing
    fresh_database();
    learn_all();   // the database the lookups and the rebuild run on
    bench::run_registered(argc, argv);

    current_task = nullptr;
    hadr_reset();
    return 0;
}
