// How long the other tasks wait while a background job runs.
//
// The probe is a task that only yields and notes the real time between two
// of its turns: the longest dispatch of the other tasks plus the
// scheduler's own step, which is what a user's task waits at most for the
// processor. When every other task sleeps (a job pausing between two
// directories), the probe sleeps a tick as well, so that the scheduler can
// idle and a manual clock moves on; the turn after such a sleep is no gap.
#pragma once

#include <string>
#include <vector>

namespace tarn::bench {

struct GapFigures {
    double max_ms = 0;   // the longest gap
    double p99_ms = 0;   // the 99th percentile
    long turns = 0;      // gaps measured
    std::string where;   // the function the other task stopped in after the longest gap
};

// One probe at a time: start it inside a task, stop it when the job is done.
class GapMeter {
public:
    GapMeter() = default;
    ~GapMeter();
    GapMeter(const GapMeter&) = delete;
    GapMeter& operator=(const GapMeter&) = delete;
    // Starts the probe as a background task (the caller must be a task).
    void start();
    // Lets the probe end at its next turn and sums up the gaps it saw.
    GapFigures stop();

private:
    static void probe(char*);
    std::vector<double> gaps_;
    double max_ = 0;
    std::string where_;
    bool done_ = false;
};

}  // namespace tarn::bench
