// The schedule of the periodic jobs: the sysop's file crontab.trn and its
// evaluation for one minute of local time.
//
// crontab.trn (text, LF, home directory; docs/formats/crontab.md):
//
//   A line that begins with "*" or a digit and is longer than 9 characters
//   (its line end counted) is an entry of six words separated by blanks,
//   each cut at 50 characters:
//
//     minute  hour  day-of-month  month  weekday  command
//     0-59    0-23  1-31          1-12   0-6, 0 = Sunday
//
//   Every other line is a comment. Lines are read up to 199 characters; the
//   rest of a longer line is passed over. A time field is "*" (always),
//   "*/n" (values divisible by n > 0), "a", "a-b" (both included) or a list
//   of these separated by ",".
//
// The command word (any case) names the job: beacon, purge, forward,
// postfwd, reorg followed by the REORG letters, or else a batch file
// "<word>.bat" that runs when it exists. Each job is a task of its own, so
// a long job never holds up the schedule; the jobs guard themselves against
// running twice. A job whose subsystem is not part of this build is logged
// and left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace tarn {

constexpr const char* CRONTAB_FILE = "crontab.trn";
constexpr int CRONTAB_LINEMAX = 199;    // characters of a line that are read
constexpr int CRONTAB_WORDMAX = 50;     // characters of a word
constexpr int CRONTAB_WORDS = 6;
constexpr size_t CRONTAB_MINLEN = 10;   // an entry is longer than 9 characters
constexpr const char* CRONTAB_REORG = "reorg";

// Written when crontab.trn is missing (567 characters, every line ends with LF).
extern const char CRONTAB_DEFAULT[];

// Start flags of the jobs.
constexpr uint16_t CRONJOB_FLAGS = 0x09;       // mailbox task, background job
constexpr uint16_t CRONJOB_FWDFLAGS = 0x08;    // background job (the forward)

// The jobs of other subsystems. A null entry of a subsystem that is not
// present makes its job a logged no-op; a null entry marked "built-in" runs
// the job of this build.
struct cron_hooks_t {
    // Task entries, started with newtask under the job's task name.
    void (*beacon)(char* param) = nullptr;    // "Beacon": the mail beacon
    void (*forward)(char* param) = nullptr;   // "Forward": forward to all partners
    void (*postfwd)(char* param) = nullptr;   // "Postfwd": the post-forward job
    void (*purge)(char* param) = nullptr;     // "Purge"; built-in: mbpurge
    // The reorganisation; its parameter is the REORG letters ("" = full run).
    void (*reorg)(char* letters) = nullptr;
    // The monthly system-information mail to the sysop (runs in the caller).
    void (*sysinfo)() = nullptr;
    // Runs "<name>.bat" with its output files and import (runs in the
    // caller, which is the batch job's own task). Returns as runbatch does.
    int (*runbatch)(const char* name) = nullptr;
    // Measures the processor speed for the load display; built-in:
    // measure_cpu (which waits for two timer ticks).
    void (*measure_cpu)() = nullptr;
};
extern cron_hooks_t cron_hooks;

// 1 when value matches the time field text (syntax above), else 0.
int cron_field(const char* field, int value);

// What one line of crontab.trn is for a given minute.
enum : int { CRON_COMMENT = 0, CRON_SYNTAX = 1, CRON_IDLE = 2, CRON_DUE = 3 };

// Classifies line (as read, line end included) for the broken-down local
// time t; with CRON_DUE the command word is copied into command (at least
// CRONTAB_WORDMAX + 1 bytes).
int cron_entry(const char* line, const struct tm& t, char* command);

// Starts the job of a command word (table above). Returns the new task's
// id, 0 when nothing was started (an unavailable job is logged, a batch
// file that does not exist is silently passed over), -1 when the task
// table was full.
int cron_run(const char* command);

// Runs "<name>.bat" as a background task named after it, when the file
// exists. The task id, 0 when there is no such file, -1 on failure.
int cron_batch(const char* name);

// Evaluates crontab.trn for the broken-down local time t and starts the due
// jobs in file order; writes the default file when it is missing. At 00:00
// on the first day of a month it first sends the system-information mail.
void crontab(const struct tm& t);

// Starts the REORG task with letters as its argument; 0 and a log line when
// the reorganisation is not available.
int cron_reorg(const char* letters);

}  // namespace tarn
