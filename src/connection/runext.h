// Running an external program or the command interpreter for the current
// user. The captured form runs the command line through /bin/sh (it is the
// sysop's shell command: running it is the job) and sends what it printed
// to the user. Programs built from a user's input use t_runprogram with an
// argument vector instead (kernel/childproc.h).
#pragma once

namespace tarn {

enum : int { RUNEXT_CAPTURE = 0, RUNEXT_INTERACTIVE = 1 };

// Returns the exit status of the command interpreter; 0 for an empty command
// in the captured form; -1 when it could not be started.
int runext(const char* command, int mode);

// Hooks of the layers that own the terminal and the link channels.
struct runext_hooks_t {
    void (*before)() = nullptr;   // long watchdog limit, channel notice
    void (*after)() = nullptr;    // normal watchdog limit, full screen refresh
    // Interactive form at the console: hands the terminal to the child and
    // takes it back; null when the console has no terminal.
    void (*terminal_release)() = nullptr;
    void (*terminal_take)() = nullptr;
};
extern runext_hooks_t runext_hooks;

}  // namespace tarn
