// The shared start and end of the benchmark programs.
//
// Store benchmarks run at 10,000 messages, and with "--full" also at
// 100,000; each registers its benchmarks per store size and prints its
// side-by-side table at the end. The others work in a scratch home
// directory with a manual clock.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::platform { class ManualClock; }

namespace tarn::bench {

// A trace of level 4 ends the benchmark with its message.
void exit_on_unrecoverable();

struct StoreBenchMain {
    long base_size = 10000;               // the size always measured
    long full_size = 100000;              // added by --full
    bool store_parameters = true;         // set the store parameters of storegen.h
    void (*setup)() = nullptr;            // after the parameters, before the runs
    void (*register_size)(long size) = nullptr;
    void (*report)() = nullptr;           // after the runs: the side-by-side table
    void (*cleanup)() = nullptr;          // drops the generated stores
};

// The main of a store benchmark: parses --full, registers, runs, reports
// and cleans up. Returns the program's exit code.
int run_store_bench(int argc, char** argv, const StoreBenchMain& how);

// A temporary home directory with the task and shared-file tables set up
// and the manual clock at start; the defaults of the kernel parameters.
// Everything is removed again when the object ends.
class ScratchHome {
public:
    explicit ScratchHome(int64_t start);
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;
    bool ok() const { return !path_.empty(); }
    platform::ManualClock& clock() { return *clock_; }

private:
    std::string path_;
    platform::ManualClock* clock_ = nullptr;
};

// Runs the benchmarks registered so far (command-line filters apply).
void run_registered(int argc, char** argv);

}  // namespace tarn::bench
