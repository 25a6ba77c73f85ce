// The crontab task "crond": the one system task that drives the periodic
// work of the mailbox.
//
// It wakes about every 2.5 seconds. When the hour of local time changes it
// runs the health checks (boxcheck) and, at midnight, notes a change of the
// summer-time offset; when the minute changes it evaluates crontab.trn for
// that minute (crontab.h), measures the processor speed again in the minutes
// ending in 7 while no measurement has succeeded (it spins for a tick or
// two, and an idle mailbox must not) and unloads unused language texts.
// Every pass it runs the
// idle-timeout sweep of the tasks. A minute in which the task could not run
// at all is skipped, not caught up.
//
// The PC clock of the original design was moved by one hour at the change
// of summer time; here the system keeps its own clock, so the change is only
// logged.
#pragma once

#include <cstdint>

namespace tarn {

constexpr unsigned CROND_FIRSTWAIT_MS = 685;
constexpr unsigned CROND_PASS_MS = 2514;          // pass while idle time-outs are watched
constexpr int32_t CROND_SANE_CLOCK = 842639000;   // 1996-09-13 18:23:20 UTC
constexpr uint32_t CROND_USERPATH_KB = 500;        // free space wanted below userpath
constexpr uint32_t CROND_INFOPATH_KB = 1000;       // and below infopath
constexpr int CROND_CPU_MINUTE = 7;                // minutes ending in this digit

// Task entry of "crond"; runs until shutdown.
void mbcron(char* param);

// Starts the task "crond" (no start flags). Its id, or -1.
int crond_start();

// The hourly health checks. Each failing check (disk space, box address,
// clock) is traced and sets the parameter `disable`, which stops the
// acceptance of new messages until the sysop clears it. A check list
// without its number file starts REORG N.
void boxcheck();

// Free kilobytes of the file system that holds path, or of the nearest
// directory above it that exists (a store directory is made only with its
// first message).
uint32_t crond_diskfree(const char* path);

}  // namespace tarn
