// Trace and logs.
//
// trace() is how every subsystem reports an event: a level, the reporting
// function's name and a short English text. The line goes to the system log
// files in "trace", to the console log window, and for level 3 it ends the
// current task, for level 4 the whole program with the unrecoverable-error
// message. The other log files of "trace" (command, password, reject, erase
// logs ...) and the per-partner forward logs are appended here too.
#pragma once

#include <string>

namespace tarn {

// Level letters 0..4: R L S F A.
enum : int { T_REPORT = 0, T_LOG = 1, T_SERIOUS = 2, T_FATAL = 3, T_ABORT = 4 };

constexpr int LOGRING = 300;

void trace(int level, const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Writes a finished line straight to the system log files (no semaphores).
void syslog(const char* text, int level);
// Appends "time text" to "trace/" + file through the shared-file layer.
void tracelog(const char* file, const char* text);
void cmdlog(char* text);
// "CALL via PORT      event" in trace/pwlog.trn, followed by " from ADDRESS"
// when the current task's station has a network address.
void pwlog(const char* call, const char* port, const char* event);
void wlog(const char* text, char* call);

// The level letter written into a trace line.
char trace_letter(int level);
// Next character of the log ring for the log window; -1 when empty.
int logring_get();
// The last trace line (for the watchdog report).
const char* trace_lastline();
// Unrecoverable-error text set by a level-4 trace; empty when none.
const char* unrecoverable_text();

// The log window task "Console".
void consoletask(char* param);

// Hooks of the layers above.
struct trace_hooks_t {
    // Login call of the current task's mailbox state, or null/empty.
    const char* (*logincall)() = nullptr;
    // Port name of the current task's mailbox state, or null.
    const char* (*uplink)() = nullptr;
    // Network address of the station on the current task's link (a telnet
    // caller's IP address), or null/empty.
    const char* (*remoteaddr)() = nullptr;
    // Writes one character to the current task's output (the log window).
    void (*putchar)(int c) = nullptr;
    // Called instead of exit() by a level-4 trace (tests); null = exit(1).
    void (*abort_program)() = nullptr;
};
extern trace_hooks_t trace_hooks;

void trace_reset();

}  // namespace tarn
