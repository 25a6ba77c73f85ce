// Child processes: started with posix_spawn from an argument vector (never
// through a shell unless the caller asks for /bin/sh explicitly), with their
// standard streams redirected to files, and waited for without blocking the
// scheduler.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarn::platform {

struct SpawnSpec {
    std::vector<std::string> argv;   // argv[0] is looked up in PATH when it has no "/"
    std::string stdin_path;          // empty: /dev/null; "=inherit": the caller's standard input
    std::string stdout_path;         // empty: inherit
    std::string stderr_path;         // empty: inherit; "=stdout": same as stdout
    bool append = false;             // append to the output files instead of truncating
};

// Starts the process; its pid, or -1 (errno set) when it could not be started.
pid_t spawn(const SpawnSpec& spec);

// A descriptor that becomes readable when the child ends (pidfd), or -1
// where the system has none; the caller closes it.
int exit_notifier(pid_t pid);

// Collects an ended child without blocking: true and its exit status (the
// shell's convention: 128 + signal for a killed child) when it has ended.
bool reap(pid_t pid, int* status);

// Waits for the child in a blocking way (for tests and the shutdown).
int wait_blocking(pid_t pid);

}  // namespace tarn::platform
