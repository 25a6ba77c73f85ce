/*
 * Times the turns of a yielding task to show how long the others hold the processor. start()
 * clears the figures, publishes the meter in the file-wide pointer and creates the probe task; the
 * probe collects gaps until stop() sets the flag it checks after each wait.
 */
#include "gapmeter.h"

#include <algorithm>
#include <chrono>

#include "kernel/task.h"
#include "kernel/ticks.h"

namespace tarn::bench {

namespace {

using clk = std::chrono::steady_clock;

GapMeter* active = nullptr;

// Whether a task other than the current one can run now.
bool others_runnable() {
    const uint32_t now = ticks();
    for (const task_t* tk : tasks) {
        if (!tk || tk == current_task) continue;
        switch (tk->state) {
        case TS_DELAY:
            // The signed difference survives a wrap of the tick counter: now 5 and waketick
            // 0xFFFFFFFE give 7, so the task is due.
            if (int32_t(now - tk->waketick) >= 0) return true;
            break;
        case TS_KBHIT:
            if (tk->keyread != tk->keywrite) return true;
            break;
        default: return true;
        }
    }
    return false;
}

// The function another task last recorded (where it gave up the processor).
std::string other_function() {
    for (const task_t* tk : tasks)
        if (tk && tk != current_task && tk->funcname[0]) return tk->funcname;
    return "";
}

}  // namespace

GapMeter::~GapMeter() {
    if (active == this) active = nullptr;
}

void GapMeter::probe(char*) {
    // The meter must outlive the probe's last turn, because the loop reads done_ through this
    // pointer after each wait.
    GapMeter* self = active;
    auto last = clk::now();
    while (self && !self->done_) {
        const bool idle = !others_runnable();
        if (idle) wdelay(1);
        else waitfor(WF_YIELD);
        const auto now = clk::now();
        if (!idle) {
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            self->gaps_.push_back(gap);
            if (gap > self->max_) {
                self->max_ = gap;
                self->where_ = other_function();
            }
        }
        // Also set after a sleep, which keeps the sleep out of the next gap.
        last = now;
    }
}

void GapMeter::start() {
    gaps_.clear();
    max_ = 0;
    where_.clear();
    done_ = false;
    active = this;
    newtask(TF_BACKGROUND, 0, &GapMeter::probe, "probe");
}

GapFigures GapMeter::stop() {
    done_ = true;
    std::vector<double> sorted = gaps_;
    std::sort(sorted.begin(), sorted.end());
    GapFigures f;
    f.turns = long(sorted.size());
    f.where = where_;
    if (!sorted.empty()) {
        f.max_ms = sorted.back();
        // With 200 gaps this is index 198, the second largest; up to 100 gaps it is the maximum.
        f.p99_ms = sorted[sorted.size() * 99 / 100];
    }
    return f;
}

}  // namespace tarn::bench
