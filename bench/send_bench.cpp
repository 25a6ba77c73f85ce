// SEND throughput through the real path: an import file of 10,000 messages
// (bulletins to the generator's boards and personal mails, text sizes from
// the store generator) is executed by the command loop of a mailbox task
// on the port "Import", so every message takes SEND, the acceptance rules,
// the routing, the message file, the index record, the BID database and a
// forward queue. Reported in messages per second, into an empty store and
// (with --full) into one that already holds 100,000 messages.
//
//   send_bench            the empty store (well under a minute)
//   send_bench --full     also the 100,000-message store (several minutes)
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/commands.h"
#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "post/route.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "platform/clock.h"
#include "store/boards.h"
#include "store/indexbuild.h"
#include "store/mailheader.h"
#include "benchmain.h"
#include "storegen.h"
#include "users/langtext.h"

namespace {

using namespace tarn;

constexpr long IMPORTED = 10000;
constexpr int64_t START = 1780000000;
constexpr const char* IMPORT_FILE = "temp/bench.imp";

std::map<long, double> rates;

void enter(const bench::BenchHome& h) {
    if (chdir(h.path().c_str()) != 0) std::abort();
    std::snprintf(sys.home, sizeof sys.home, "%s/", h.path().c_str());
}

void write_file(const char* name, const std::string& text) {
    FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The import file: SB or SP lines, texts of the generator's sizes, "nnnn".
long write_import(uint32_t seed) {
    std::mt19937 random(seed);
    const auto& boards = bench::store_boards();
    std::uniform_real_distribution<double> share(0, 1);
    std::string text;
    long bytes = 0;
    for (long i = 0; i < IMPORTED; i++) {
        char line[128];
        if (share(random) < 0.15) {
            std::snprintf(line, sizeof line, "SP N%dU%03ld @ N0FWD < DB0BOX $SB%06ldBNCH Personal %ld\n", int(i % 10),
                          i % 400, i, i);
        } else {
            const std::string& path = boards[size_t(random()) % boards.size()];
            std::string own = path.substr(path.find('/') == std::string::npos ? 0 : path.find('/') + 1);
            std::snprintf(line, sizeof line, "SB %s @ WW < DB0BOX $SB%06ldBNCH Bulletin %ld\n", own.c_str(), i, i);
        }
        text += line;
        uint32_t size = bench::message_size(random);
        for (uint32_t n = 0; n < size; n += 64) text += "The quick brown fox jumps over the lazy dog, again and again...\n";
        bytes += size;
        text += "nnnn\n";
    }
    write_file(IMPORT_FILE, text);
    return bytes;
}

void prepare_box() {
    write_file("fwd.trn", "N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0fwd\n       WW\n");
    mailheader_hooks.bid_new = &bid_new;
    indexbuild_hooks.bidnewfilename = &bidnewfilename;
    indexbuild_hooks.bidrein = &bidrein;
    route_install();
    boxparams.disable = 0;
    boxparams.ltquery = 0;
    boxparams.holdtime = 0;
    std::strcpy(boxparams.m_filter, "off");
    std::strcpy(boxparams.sysopcall, "DB0BOX");
}

// Runs the import file through the command loop of an Import login.
void run_import() {
    taskstate_t* ts = curstate();
    if (!ts) return;
    std::strcpy(ts->logincall, boxparams.boxcall);
    std::strcpy(ts->uplink, "Import");
    ts->sysop = 1;
    ts->infile = s_fopen(IMPORT_FILE, "lrt");
    if (!ts->infile) std::abort();
    ts->saveinkind = IO_NONE;
    current_task->inkind = IO_FILE;
    current_task->outkind = IO_NONE;
    cmdloop(0);
}

long stored_records() {
    long n = 0;
    for (const std::string& path : bench::store_boards()) {
        std::string p = "info/" + path + "/list.trn";
        for (char& c : p) c = char(std::tolower((unsigned char)c));
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            n += std::ftell(f) / 128;
            std::fclose(f);
        }
    }
    return n;
}

void BM_SendImport(benchmark::State& state) {
    const long existing = state.range(0);
    bench::BenchHome home;
    enter(home);
    platform::ManualClock clock(START);
    for (const char* d : {"temp", "trace", "fwd", "msg"}) ::mkdir(d, 0755);
    bench::store_parameters();
    msg_install();
    msg_search();
    prepare_box();
    bench::StoreStats stats;
    bench::run_in_mailbox_task(clock, [&] {
        bidinit();
        if (existing) {
            bench::StoreSpec spec;
            spec.messages = existing;
            stats = bench::generate_store(spec, clock);
        } else {
            for (const std::string& path : bench::store_boards()) {
                size_t slash = path.find('/');
                if (slash == std::string::npos) mkboard("/", path.c_str(), true);
                else mkboard(path.substr(0, slash).c_str(), path.substr(slash + 1).c_str(), true);
            }
        }
        initfwdlist();
        readtree();
    });
    const long before = stored_records();
    long bytes = write_import(4711);
    double seconds = 0;
    for (auto _ : state) {
        bench::run_in_mailbox_task(clock, [&] {
            bidinit();
            initfwdlist();
            readtree();
            auto t0 = std::chrono::steady_clock::now();
            run_import();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
    }
    const long stored = stored_records() - before;
    if (stored < IMPORTED * 8 / 10) state.SkipWithError("most imported bulletins were not stored");
    state.counters["stored_bulletins"] = double(stored);
    state.counters["msgs_per_s"] = seconds > 0 ? double(IMPORTED) / seconds : 0;
    state.counters["text_MB"] = double(bytes) / 1e6;
    rates[existing] = seconds > 0 ? double(IMPORTED) / seconds : 0;
    if (chdir("/") != 0) std::abort();
}

void register_size(long size) {
    benchmark::RegisterBenchmark("BM_SendImport", BM_SendImport)->Arg(size)->Unit(benchmark::kSecond)->Iterations(1);
}

void report() {
    std::printf("\nSEND of %ld imported messages\n%14s %12s\n", IMPORTED, "store msgs", "msgs/s");
    for (const auto& [size, rate] : rates) std::printf("%14ld %12.0f\n", size, rate);
}

}  // namespace

int main(int argc, char** argv) {
    bench::StoreBenchMain how;
    how.base_size = 0;
    how.store_parameters = false;
    how.register_size = register_size;
    how.report = report;
    return bench::run_store_bench(argc, argv, how);
}
