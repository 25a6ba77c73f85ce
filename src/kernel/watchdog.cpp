#include "kernel/watchdog.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

enum { RUNNING, SCREEN, IDLE, UNCOUNTED };
constexpr int64_t SAMPLE_NS = SAMPLE_TICKS * TICK_NS;
constexpr int64_t NEVER = INT64_MAX;

// The load data: written and read only by the scheduler's thread.
struct load_clock_t {
    bool started = false;
    int kind = UNCOUNTED;     // what the scheduler does since `last`
    int64_t last = 0;         // time of the last change counted
    int64_t sample_start = 0;
    int64_t spent[3] = {};    // nanoseconds of the current sample per kind
    uint8_t samples[3][LOAD_SAMPLES] = {};
    int ring_index = 0;       // the slot the next finished sample goes into
};
load_clock_t load;

// The watchdog: reloaded by the tasks, watched by the thread.
std::atomic<int64_t> due{NEVER};   // monotonic time at which it fires
std::atomic<int64_t> fired_for{NEVER};  // the deadline it last fired for
std::atomic<int32_t> lowest{0};    // lowest count left seen after a dispatch; 0 = none
char lowest_activity[60];

std::atomic<bool> running{false};
bool manual_mode = false;
std::thread timer;
std::mutex timer_mutex;
std::condition_variable timer_wake;
bool exit_registered = false;

int kind_of(char letter) {
    return letter == 'N' || letter == 'R' ? RUNNING : letter == 'U' || letter == 'M' ? SCREEN
         : letter == 'D' || letter == 'I' ? IDLE : UNCOUNTED;
}

void close_sample() {
    for (int k = 0; k < 3; k++) {
        load.samples[k][load.ring_index] = uint8_t((load.spent[k] * 100 + SAMPLE_NS / 2) / SAMPLE_NS);
        load.spent[k] = 0;
    }
    load.ring_index = (load.ring_index + 1) % LOAD_SAMPLES;
    load.sample_start += SAMPLE_NS;
}

void count_time(int64_t until) {
    if (load.kind != UNCOUNTED) load.spent[load.kind] += until - load.last;
    load.last = until;
}

// Counts the time up to now to the current kind, closing every sample that
// ended meanwhile. After a long pause only the last ring's worth of samples
// is worked through; older ones would be overwritten anyway.
void fold_load(int64_t now) {
    if (!load.started) {
        load.started = true;
        load.last = load.sample_start = now;
        return;
    }
    while (now - load.sample_start >= SAMPLE_NS) {
        count_time(load.sample_start + SAMPLE_NS);
        close_sample();
        int64_t whole = (now - load.sample_start) / SAMPLE_NS;
        if (whole > LOAD_SAMPLES) {
            int64_t skip = (whole - LOAD_SAMPLES) * SAMPLE_NS;
            load.sample_start += skip;
            load.last += skip;
        }
    }
    count_time(now);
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

// Fires when the deadline has passed; returns the deadline still ahead, or
// NEVER once it has passed (the count then runs on below 0 until a reload).
int64_t check_deadline(int64_t now) {
    int64_t when = due.load();
    if (now < when) return when;
    if (fired_for.exchange(when) != when && (boxparams.watchdog & 2)) fire();
    return NEVER;
}

// Sleeps until the deadline; a reload that moves it later needs no wake-up,
// the thread sees it when it wakes and sleeps on. Reloads that bring the
// deadline nearer, or come after it passed, wake the thread (watchdog_set).
void timer_loop() {
    std::unique_lock<std::mutex> lock(timer_mutex);
    while (running.load()) {
        int64_t now = platform::monotonic_ns();
        int64_t when = due.load();
        if (check_deadline(now) == NEVER)
            timer_wake.wait(lock, [when] { return !running.load() || due.load() != when; });
        else
            timer_wake.wait_for(lock, std::chrono::nanoseconds(when - now));
    }
}

void wake_timer() {
    std::lock_guard<std::mutex> guard(timer_mutex);
    timer_wake.notify_one();
}

void stop_timer() {
    if (!running.exchange(false)) return;
    wake_timer();
    if (timer.joinable()) timer.join();
}

void at_exit() { watchdog_set(0); }

}  // namespace

void set_activityletter(char letter) {
    activityletter = letter;
    int kind = kind_of(letter);
    if (kind == load.kind && load.started) return;
    fold_load(platform::monotonic_ns());
    load.kind = kind;
}

void watchdog_check() { check_deadline(platform::monotonic_ns()); }

void watchdog_observe(const task_t* task) {
    // The count left only falls while a task runs, so its value when the
    // task gives up the processor is the lowest of that run.
    int64_t when = due.load();
    if (!task || when == NEVER) return;
    int32_t left = int32_t((when - platform::monotonic_ns()) / TICK_NS);
    int32_t low = lowest.load();
    if (low == 0 || left < low) {
        lowest = left;
        std::snprintf(lowest_activity, sizeof lowest_activity, "%s", task->activity);
    }
}

void watchdog_set(int mode) {
    int64_t now = platform::monotonic_ns();
    int64_t next = now + int64_t(mode == 2 ? WATCHDOG_LONG : WATCHDOG_NORMAL) * TICK_NS;
    int64_t before = due.exchange(next);
    if (mode == 0) {
        stop_timer();
        return;
    }
    if (!manual_mode && !running.exchange(true)) timer = std::thread(timer_loop);
    else if (running.load() && (next < before || before <= now)) wake_timer();
    if (!exit_registered) {
        exit_registered = true;
        atexit(at_exit);
    }
}

int cpu_average() {
    fold_load(platform::monotonic_ns());
    int sum = 0;
    for (int i = 0; i < LOAD_SAMPLES; i++) sum += load.samples[RUNNING][i] + load.samples[SCREEN][i];
    return sum / LOAD_SAMPLES;
}

std::string cpu_status() {
    fold_load(platform::monotonic_ns());
    std::string out = "CPU load in 5sec-intervals:\nSample:  now -5s -10s ...\n";
    static const char* const labels[3] = {"Running:", "Screen: ", "Idle:   "};
    char part[80];
    int newest = (load.ring_index + LOAD_SAMPLES - 1) % LOAD_SAMPLES;
    for (int k = 0; k < 3; k++) {
        std::snprintf(part, sizeof part, "%s ", labels[k]);
        out += part;
        for (int i = 0; i < LOAD_SAMPLES; i++) {
            std::snprintf(part, sizeof part, "%3d ", int(load.samples[k][(newest - i + LOAD_SAMPLES) % LOAD_SAMPLES]));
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

void watchdog_manual(bool manual) { manual_mode = manual; }

void watchdog_reset() {
    stop_timer();
    load = load_clock_t{};
    due = platform::monotonic_ns() + int64_t(WATCHDOG_NORMAL) * TICK_NS;
    fired_for = NEVER;
    lowest = 0;
    lowest_activity[0] = 0;
}

}  // namespace tarn
