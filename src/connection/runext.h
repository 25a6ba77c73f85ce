// Running an external program or the command interpreter for the current
// user. The captured form runs the command line through /bin/sh (it is the
// sysop's shell command: running it is the job) and sends what it printed
// to the user. Programs built from a user's input use t_runprogram with an
// argument vector instead (kernel/childproc.h).
#pragma once

#include <string>
#include <vector>

namespace tarn {

enum : int { RUNEXT_CAPTURE = 0, RUNEXT_INTERACTIVE = 1 };

// Returns the exit status of the command interpreter; 0 for an empty command
// in the captured form; -1 when it could not be started.
int runext(const char* command, int mode);

// Runs the program of argv (argv[0] a path; no shell, no PATH lookup when it
// holds a "/") in the home directory with its input from /dev/null, and
// sends what it printed on both output streams to the user, whatever its
// exit status. Returns that status, or -1 when it could not be started.
int runprogram_captured(const std::vector<std::string>& argv);

// Hooks of the layers that own the terminal and the link channels.
struct runext_hooks_t {
    void (*before)() = nullptr;   // long watchdog limit, channel notice
    void (*after)() = nullptr;    // normal watchdog limit, full screen refresh
    // Interactive form at the console: hands the terminal to the child
    // (false when no terminal shows the console) and takes it back.
    bool (*terminal_release)() = nullptr;
    void (*terminal_take)() = nullptr;
};
extern runext_hooks_t runext_hooks;

}  // namespace tarn
