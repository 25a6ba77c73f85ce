// Watchdog and CPU load.
//
// A tick routine runs 18.2 times a second beside the scheduler, also while a
// task hogs the processor: it counts how the scheduler spends its ticks
// (running tasks, refreshing the screen, idle) in samples of 100 ticks, and
// counts down the watchdog, which the log window task reloads on every pass.
// When the count runs out with WATCHDOG bit 1 set, the mailbox is stuck: it
// writes the state report (bit 2) and asks its supervisor for a restart
// (exit status EXIT_RESTART).
//
// On Linux the tick routine runs on a small timer thread; it touches only
// the counters of this file and, when the watchdog fires, writes the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

constexpr uint16_t WATCHDOG_NORMAL = 5460;   // about 5 minutes of ticks
constexpr uint16_t WATCHDOG_LONG = 32760;    // about 30 minutes
constexpr int LOAD_SAMPLES = 8;
constexpr int SAMPLE_TICKS = 100;

// 1 reloads the normal limit, 2 the long one; both start the tick routine.
// 0 reloads the normal limit and stops it.
void watchdog_set(int mode);
// Mean of running plus screen over the eight samples, in per cent.
int cpu_average();
// The text of STATUS CPU.
std::string cpu_status();
// Writes the "#W" state report lines straight to the system log.
void statereport(const char* text);

// One step of the tick routine (the timer thread calls it; tests call it
// directly to run the routine tick by tick).
void watchdog_tick();
// Stops the tick routine and clears every counter (tests).
void watchdog_reset();
// With manual set, watchdog_set never starts the timer thread: a test drives
// watchdog_tick itself.
void watchdog_manual(bool manual);
// Called when the watchdog fires; null = report and exit(EXIT_RESTART).
extern void (*watchdog_fired)();
// Fills the report's mailbox-state line ("#W board=%s userjob=%d").
extern void (*watchdog_stateline)(const struct task_t* task, char* line, size_t size);
// Records the watchdog count when a task gives up the processor (the
// scheduler calls it after every dispatch): the lowest one is kept.
void watchdog_observe(const struct task_t* task);

}  // namespace tarn
