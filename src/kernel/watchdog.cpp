/*
 * Runs a countdown that catches a stuck scheduler and samples what the processor was doing. A
 * timer thread calls watchdog_tick() about every 55 ms; each tick counts the current activity
 * letter into a load table and lowers one shared counter. Tasks keep that counter up through
 * watchdog_set(), and if it reaches 0 with the 2 bit set in boxparams.watchdog, fire() calls a
 * hook or ends the process for a restart. watchdog_observe() records the lowest counter seen,
 * which cpu_status() uses beside the load samples.
 */
#include "kernel/watchdog.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/clock.h"

namespace tarn {

void (*watchdog_fired)() = nullptr;
void (*watchdog_stateline)(const task_t*, char*, size_t) = nullptr;

namespace {

enum { RUNNING, SCREEN, IDLE };

// Written only by the tick routine, read by the tasks.
std::atomic<uint8_t> load_now[3];
std::atomic<uint8_t> samples[3][LOAD_SAMPLES];
std::atomic<int> sample_clock{0};
std::atomic<int> ring_index{0};
// Reloaded by the tasks, counted down by the tick routine.
std::atomic<int32_t> counter{WATCHDOG_NORMAL};
std::atomic<int32_t> lowest{0};
char lowest_activity[60];

std::atomic<bool> running{false};
bool manual_ticks = false;
std::atomic<bool> ticking{false};  // the "busy" flag: a tick is being handled
std::thread timer;
bool exit_registered = false;

// Sleeps to absolute deadlines, so time spent in a tick does not add up as drift. The period of
// 54945054 ns is under a second, so one carry into tv_sec is enough.
void timer_loop() {
    const int64_t period = 10000000000LL / 182;  // one tick in nanoseconds
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (running.load()) {
        int64_t ns = next.tv_nsec + period;
        next.tv_sec += ns / 1000000000LL;
        next.tv_nsec = ns % 1000000000LL;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        if (running.load()) watchdog_tick();
    }
}

// Whoever turns running from true to false does the join, so a second call returns at once.
void stop_timer() {
    if (!running.exchange(false)) return;
    if (timer.joinable()) timer.join();
}

void at_exit() { watchdog_set(0); }

// A letter outside the three groups adds to no row but still advances the sample clock.
void count_tick(char letter) {
    int kind = letter == 'N' || letter == 'R' ? RUNNING : letter == 'U' || letter == 'M' ? SCREEN
             : letter == 'D' || letter == 'I' ? IDLE : -1;
    if (kind >= 0) load_now[kind]++;
    if (++sample_clock >= SAMPLE_TICKS) {
        int slot = ring_index.load();
        for (int k = 0; k < 3; k++) samples[k][slot] = load_now[k].exchange(0);
        sample_clock = 0;
        ring_index = (slot + 1) % LOAD_SAMPLES;
    }
}

// Normally runs on the timer thread, where exit() would call at_exit() and make the thread join
// itself.
void fire() {
    if (watchdog_fired) {
        watchdog_fired();
        return;
    }
    if (boxparams.watchdog & 4) statereport("watchdog");
    _exit(EXIT_RESTART);  // the scheduler is stuck: nothing else can run the exit handlers
}

}  // namespace

void watchdog_tick() {
    if (ticking.exchange(true)) return;  // a tick is still being handled
    count_tick(activityletter);
    int32_t left = --counter;
    // Only exactly 0 fires: if the hook returns and nobody reloads, the counter goes on to -1 and
    // stays quiet.
    if (left == 0 && (boxparams.watchdog & 2)) fire();
    ticking = false;
}

void watchdog_observe(const task_t* task) {
    // The counter only falls while a task runs, so its value when the task
    // gives up the processor is the lowest of that run.
    int32_t left = counter.load();
    int32_t low = lowest.load();
    // A lowest of 0 means nothing has been recorded yet.
    if (task && (low == 0 || left < low)) {
        lowest = left;
        std::snprintf(lowest_activity, sizeof lowest_activity, "%s", task->activity);
    }
}

void watchdog_set(int mode) {
    counter = mode == 2 ? WATCHDOG_LONG : WATCHDOG_NORMAL;
    if (mode == 0) {
        stop_timer();
        return;
    }
    if (!manual_ticks && !running.exchange(true)) timer = std::thread(timer_loop);
    // A std::thread destroyed while joinable calls terminate(), so at_exit() stops and joins it
    // first; one registration covers later restarts of the timer.
    if (!exit_registered) {
        exit_registered = true;
        atexit(at_exit);
    }
}

int cpu_average() {
    int sum = 0;
    for (int i = 0; i < LOAD_SAMPLES; i++) sum += samples[RUNNING][i] + samples[SCREEN][i];
    return sum / LOAD_SAMPLES;
}

std::string cpu_status() {
    std::string out = "CPU load in 5sec-intervals:\nSample:  now -5s -10s ...\n";
    static const char* const labels[3] = {"Running:", "Screen: ", "Idle:   "};
    char part[80];
    for (int k = 0; k < 3; k++) {
        std::snprintf(part, sizeof part, "%s ", labels[k]);
        out += part;
        // ring_index is the next slot to fill, so the newest is one before it; adding LOAD_SAMPLES
        // keeps the remainder from going negative when stepping back.
        int newest = (ring_index.load() + LOAD_SAMPLES - 1) % LOAD_SAMPLES;
        for (int i = 0; i < LOAD_SAMPLES; i++) {
            std::snprintf(part, sizeof part, "%3d ", int(samples[k][(newest - i + LOAD_SAMPLES) % LOAD_SAMPLES]));
            out += part;
        }
        out += "%\n";
    }
    char line[120];
    std::snprintf(line, sizeof line, "Max. tics: %u at \"%s\"\n", unsigned(uint16_t(WATCHDOG_NORMAL - lowest.load())),
                  lowest_activity);
    out += line;
    return out;
}

void statereport(const char* text) {
    char line[200];
    int used = stack_size() - minfreestack;
    std::snprintf(line, sizeof line, "#W %s state=%c tid=%d tjob=%d maxs=%d", text, char(activityletter),
                  current_tid, stepmarker, used);
    syslog(line, T_SERIOUS);
    const char* last = trace_lastline();
    if (last && last[0]) {
        std::snprintf(line, sizeof line, "%s", last);
        // The repeated line gets W as its level letter: "#F name: text" becomes "#W name: text".
        if (line[1]) line[1] = 'W';
        syslog(line, T_SERIOUS);
    }
    task_t* cur = current_task;
    if (cur && current_tid >= 0) {
        std::snprintf(line, sizeof line, "#W %s: stk=%d ev=%d dly=%u \"%s\" %s", cur->name,
                      stack_size() - stack_untouched(cur), cur->state, unsigned(cur->delay), cur->activity,
                      cur->funcname);
        syslog(line, T_SERIOUS);
        if (cur->taskstate && watchdog_stateline) {
            watchdog_stateline(cur, line, sizeof line);
            syslog(line, T_SERIOUS);
        }
    }
    // The report must reach the disk before the restart.
    sync();
}

void watchdog_manual(bool manual) { manual_ticks = manual; }

// The timer stops first so that it counts no tick into the tables while they are cleared.
// manual_ticks keeps its setting.
void watchdog_reset() {
    stop_timer();
    for (int k = 0; k < 3; k++) {
        load_now[k] = 0;
        for (auto& s : samples[k]) s = 0;
    }
    sample_clock = 0;
    ring_index = 0;
    counter = WATCHDOG_NORMAL;
    lowest = 0;
    lowest_activity[0] = 0;
}

}  // namespace tarn
