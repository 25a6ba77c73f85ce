// Start-up, shutdown and guards: the process-wide state of the program and
// the small utilities every subsystem calls (bounded formatting, disk space,
// the home directory, external programs).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr const char* VERSION = "V1.06b58";

// Exit statuses of the process. A supervisor restarts the mailbox on
// EXIT_RESTART (cold restart: stack overflow, watchdog, SHUTDOWN -R).
enum : int { EXIT_NORMAL = 0, EXIT_UNRECOVERABLE = 1, EXIT_RESTART = 3 };

struct startup_state_t {
    bool lines25;           // /C
    bool mono;              // /M
    bool novideo;           // /N (or no terminal): headless
    char home[80];          // home directory (absolute, ends with "/", or empty)
    bool shutdown_req;
    char shutdown_reason[80];
    bool restart_on_exit;   // the process ends with EXIT_RESTART (SHUTDOWN -R)
    bool stopflag;
    int16_t deverr_device;
    uint8_t deverr_code;
    bool deverr_pending;
    uint16_t guardcount;
    uint32_t cpuindex;
    int32_t starttime;
};
extern startup_state_t sys;

// Bounded formatter. size is the whole buffer: the text is cut to size - 1
// characters and always ends with a zero (size 0 writes nothing). Returns
// the number of characters stored, never more than size - 1, so that it can
// be added to a write position. A cut text is not an error and never waits.
int fmt_text(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vfmt_text(char* buffer, size_t size, const char* format, va_list ap) __attribute__((format(printf, 3, 0)));

void shutdown(const char* reason);
int chdir_home();
int resetreadonly(const char* path);
// Free (total = 0) or total (total = 1) kilobytes of the file system of path.
uint32_t diskfree(const char* path, int total);
const char* freemem_text(int flag);
const char* cpu_text();
void guard_check();
void critical_error();
void measure_cpu();
// Cold restart: logs nothing itself, exits with EXIT_RESTART.
[[noreturn]] void cold_restart();

// Registers the exit handler that prints the unrecoverable-error message.
void exit_handler_install();

// Program entry behind main(): the command line, guards, scheduler. boot,
// when given, runs in the home directory just before the scheduler starts
// (before any task exists or any time is taken).
int tarnmail_main(int argc, char** argv, void (*desktop)(char* param), void (*boot)() = nullptr);
// The home directory from the program path and TARNMAIL_HOME.
void set_home(const char* program_path);

}  // namespace tarn
