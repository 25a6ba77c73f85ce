// BID database figures: lookups that hit and that miss with 10,000 and
// 100,000 registered BIDs. Each lookup opens both files, reads one hash
// slot and walks a short chain, as the acceptance rules do for every offered
// message. Runs in a temporary home directory that is removed at the end.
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
#include "store/bid.h"
#include "platform/clock.h"

namespace {

using namespace tarn;

// BIDs of the shape other mailboxes send: a running number and a call.
std::vector<std::string> make_bids(size_t count, const char* call) {
    std::vector<std::string> bids;
    bids.reserve(count);
    for (size_t i = 0; i < count; i++) {
        std::string number = std::to_string(i % 1000000);
        bids.push_back(std::string(6 - number.size(), '0') + number + call);
    }
    return bids;
}

size_t database_size = 0;

// Registers count BIDs in fresh files (once per size).
void database(size_t count) {
    if (database_size == count) return;
    std::remove(BIDS_FILE);
    std::remove(BIDHASH_FILE);
    bidinit();
    for (const auto& b : make_bids(count, "N0CALL")) bidrein(b.c_str(), "ALL/7A01B2C");
    database_size = count;
}

void BM_BidLookupHit(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    database(count);
    const std::vector<std::string> known = make_bids(count, "N0CALL");
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += bid_known(known[i].c_str()) != nullptr;
        i = (i + 7919) % count;
    }
    if (found != size_t(state.iterations())) state.SkipWithError("a registered BID was not found");
}
BENCHMARK(BM_BidLookupHit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_BidLookupMiss(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    database(count);
    const std::vector<std::string> unknown = make_bids(count, "N9XYZ");
    size_t i = 0, found = 0;
    for (auto _ : state) {
        found += bid_known(unknown[i].c_str()) != nullptr;
        i = (i + 7919) % count;
    }
    if (found != 0) state.SkipWithError("an unregistered BID was found");
}
BENCHMARK(BM_BidLookupMiss)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    bench::ScratchHome home(1783000000);
    if (!home.ok()) return 1;
    std::strcpy(boxparams.boxcall, "N0BBS");
    boxparams.maxbids = 8388608;
    boxparams.tracelevel = 1;
    bench::run_registered(argc, argv);
    return 0;
}
