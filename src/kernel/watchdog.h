// Watchdog and CPU load.
//
// The CPU load is measured by the clock, not by counting ticks: whenever the
// scheduler's activity letter changes kind (running tasks, refreshing the
// screen, idle), the time since the last change is added to the kind it
// leaves. Samples of 100 ticks (about 5.5 s) are closed lazily, at those
// changes and when the load is asked for, so an idle mailbox needs no
// periodic wake-up for them.
//
// The watchdog is a deadline: every reload sets it to now plus the limit.
// A small thread sleeps until the deadline, also while a task hogs the
// processor; on waking it looks again (the deadline has usually moved on
// with a reload) and sleeps until the new one, so it wakes about once per
// limit. When the deadline passes with WATCHDOG bit 1 set, the mailbox is
// stuck: it writes the state report (bit 2) and asks its supervisor for a
// restart (exit status EXIT_RESTART).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

constexpr uint16_t WATCHDOG_NORMAL = 5460;   // about 5 minutes of ticks
constexpr uint16_t WATCHDOG_LONG = 32760;    // about 30 minutes
constexpr int LOAD_SAMPLES = 8;
constexpr int SAMPLE_TICKS = 100;
constexpr int64_t TICK_NS = 54945055;        // one tick of 1/18.2 s, rounded to the nanosecond

// 1 reloads the normal limit, 2 the long one; both start the watchdog thread.
// 0 reloads the normal limit and stops it.
void watchdog_set(int mode);
// Sets the scheduler's activity letter; the time since the last change of
// kind is counted to the kind it leaves ("N"/"R" running, "U"/"M" screen,
// "D"/"I" idle, anything else not counted).
void set_activityletter(char letter);
// Mean of running plus screen over the eight samples, in per cent.
int cpu_average();
// The text of STATUS CPU.
std::string cpu_status();
// Writes the "#W" state report lines straight to the system log.
void statereport(const char* text);

// What the watchdog thread does on waking: fires when the deadline has
// passed (once per reload). Tests call it after moving the clock.
void watchdog_check();
// Stops the watchdog thread and clears every counter (tests).
void watchdog_reset();
// With manual set, watchdog_set never starts the thread: a test calls
// watchdog_check itself.
void watchdog_manual(bool manual);
// Called when the watchdog fires; null = report and exit(EXIT_RESTART).
extern void (*watchdog_fired)();
// Fills the report's mailbox-state line ("#W board=%s userjob=%d").
extern void (*watchdog_stateline)(const struct task_t* task, char* line, size_t size);
// Records the watchdog count when a task gives up the processor (the
// scheduler calls it after every dispatch): the lowest one is kept.
void watchdog_observe(const struct task_t* task);

}  // namespace tarn
