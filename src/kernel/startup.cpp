// The program's entry and exit: command line, home directory, guards and
// exit handler, and the small process-wide utilities.
#include "kernel/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/ticks.h"
#include "kernel/trace.h"
#include "platform/poller.h"

namespace tarn {

startup_state_t sys;

namespace {

const char* const usage_lines =
    " /C  use only 25 display lines (no VGA screen)\n"
    " /M  use monochrome color set (for LCD display)\n"
    " /N  do not write into video memory\n"
    " /F  shows maximum of accessible file handles\n"
    "Note: FLEXNET.EXE must be resident for packet-radio usage.\n";

void exit_handler() {
    const char* text = unrecoverable_text();
    if (text && *text) printf("\a\n>>> unrecoverable error condition:\n    %s\n", text);
    fflush(stdout);
}

// "/F": how many files can be open at once (at most 100).
void filehandle_test() {
    FILE* files[100];
    char name[16];
    int n = 0;
    // The files stay open during the count, which ends where fopen fails: with a limit of 20
    // descriptors and 3 in use it prints FILES=17. They are created in the directory the program
    // was started from, as set_home has not run yet.
    while (n < 100) {
        std::snprintf(name, sizeof name, "$$%d.$$$", n);
        files[n] = fopen(name, "wb");
        if (!files[n]) break;
        n++;
    }
    printf("FILES=%d\n", n);
    while (n > 0) {
        n--;
        fclose(files[n]);
        std::snprintf(name, sizeof name, "$$%d.$$$", n);
        remove(name);
    }
}

// SIGTERM and SIGINT (and SIGHUP) ask for the orderly shutdown; they arrive
// through a signalfd in the poller, so they are handled in the scheduler.
void install_signals() {
    // A write to a closed connection then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // Blocked signals stay pending for the signalfd; unblocked, their default action would end the
    // process before the poller saw them.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return;
    platform::poller().add(fd, 0x001 /* EPOLLIN */, [](int sfd, uint32_t) {
        signalfd_siginfo info;
        // Each read takes one signal; the descriptor is non-blocking, so the loop ends once none
        // is pending.
        while (read(sfd, &info, sizeof info) == ssize_t(sizeof info)) {
            const char* reason = info.ssi_signo == SIGINT ? "SIGINT received" :
                                 info.ssi_signo == SIGHUP ? "SIGHUP received" : "SIGTERM received";
            trace(T_LOG, "signal", "%s", reason);
            shutdown(reason);
        }
    });
}

}  // namespace

void exit_handler_install() {
    // atexit keeps each registration, so a second one would print the message twice.
    static bool installed = false;
    if (!installed) atexit(exit_handler);
    installed = true;
}

int vfmt_text(char* buffer, size_t size, const char* format, va_list ap) {
    if (size == 0) return 0;
    int len = std::vsnprintf(buffer, size, format, ap);
    if (len < 0) {
        buffer[0] = 0;
        return 0;
    }
    return size_t(len) < size ? len : int(size - 1);
}

int fmt_text(char* buffer, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int len = vfmt_text(buffer, size, format, ap);
    va_end(ap);
    return len;
}

void shutdown(const char* reason) {
    sys.shutdown_req = true;
    std::snprintf(sys.shutdown_reason, sizeof sys.shutdown_reason, "%s", reason ? reason : "");
    t_wake_all_input();  // the tasks that sleep until something happens see it now
}

int chdir_home() {
    if (!sys.home[0]) return 0;
    return chdir(sys.home);
}

void set_home(const char* program_path) {
    sys.home[0] = 0;
    std::string dir;
    if (const char* env = getenv("TARNMAIL_HOME"); env && *env) {
        dir = env;
    } else {
        // The cut keeps the separator: "/opt/box/bin/mail" gives "/opt/box/bin/".
        std::string p = program_path ? program_path : "";
        size_t cut = p.find_last_of("/\\");
        if (cut == std::string::npos) return;  // no directory: stay where we are
        dir = p.substr(0, cut + 1);
    }
    for (char& c : dir)
        if (c == '\\') c = '/';
    mkdir(dir.c_str(), 0755);
    char real[PATH_MAX];
    // realpath needs an existing directory, which is why mkdir comes first. It returns no trailing
    // slash, so the next line adds one; fsname relies on it.
    if (realpath(dir.c_str(), real)) dir = real;
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (dir.size() >= sizeof sys.home) {
        fprintf(stderr, "home directory path too long: %s\n", dir.c_str());
        exit(EXIT_UNRECOVERABLE);
    }
    std::strcpy(sys.home, dir.c_str());
}

int resetreadonly(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;  // a missing file is no error
    if (st.st_mode & S_IWUSR) return 0;
    trace(T_LOG, "resetreadonly", "%s", path);
    if (sema_state(path) != 0) return 0;
    // The mask drops the file type bits of st_mode: 0100444 becomes 0100644 and then 0644.
    return chmod(path, (st.st_mode | S_IWUSR) & 07777);
}

uint32_t diskfree(const char* path, int total) {
    struct statvfs vfs;
    if (!path || !*path) path = ".";
    if (statvfs(path, &vfs) != 0) return 0;
    // f_bavail leaves out the blocks reserved for the superuser. The division comes last so that
    // small blocks are not rounded away: 3 blocks of 512 bytes give 1 kB.
    unsigned long long blocks = total ? vfs.f_blocks : vfs.f_bavail;
    unsigned long long kb = blocks * vfs.f_frsize / 1024;
    return kb > UINT32_MAX ? UINT32_MAX : uint32_t(kb);
}

// The number lies in a static buffer that the next call overwrites; it is "0" when /proc/meminfo
// cannot be read or lacks the line.
const char* freemem_text(int flag) {
    static char text[16];
    if (flag) return "-";
    unsigned long kb = 0;
    if (FILE* f = fopen("/proc/meminfo", "re")) {
        char line[128];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "MemAvailable: %lu kB", &kb) == 1) break;
        fclose(f);
    }
    std::snprintf(text, sizeof text, "%lu", kb);
    return text;
}

const char* cpu_text() {
    static const char* const names[] = {"unknown", "8086", "80286", "80386", "80486",
                                        "80586", "80686", "80786", "80886"};
#if defined(__x86_64__) || defined(__i386__)
    const int generation = 6;  // every processor Linux runs on is at least of that generation
#else
    const int generation = 0;
#endif
    static char text[64];
    if (sys.cpuindex == 0) return "CPU: ??";
    std::snprintf(text, sizeof text, "CPU: %s  Index: %ld", names[generation], long(sys.cpuindex));
    return text;
}

void critical_error() {
    if (!sys.deverr_pending) return;
    trace(T_SERIOUS, "critical_error", "device=%d errno=%d", sys.deverr_device, sys.deverr_code);
    sys.deverr_pending = false;
}

void guard_check() {
    // The parallel-port heartbeat and the power-failure input have no
    // equivalent on a server; the parameters are kept and nothing happens.
    if (++sys.guardcount >= 52) sys.guardcount = 0;
    critical_error();
}

// Counts how many rounds of an empty loop fit into one tick and keeps the highest result so far.
// It does not yield, so no other task runs meanwhile.
void measure_cpu() {
    uint32_t start = ticks();
    // Waiting for the tick to change makes the count start at the beginning of a tick.
    while (ticks() == start) {}
    uint32_t first = ticks();
    uint32_t count = 0;
    while (ticks() == first) {
        for (int i = 0; i < 1200; i++) asm volatile("");
        count++;
    }
    // If more than one tick has passed, the process was held up and the count is dropped.
    if (ticks() - first == 1 && count > sys.cpuindex) sys.cpuindex = count;
}

// exit runs the atexit handlers but does not unwind the stack, so SharedFile and NamedLock objects
// on it are not destroyed.
void cold_restart() {
    fflush(nullptr);
    std::exit(EXIT_RESTART);
}

int tarnmail_main(int argc, char** argv, void (*desktop)(char* param), void (*boot)()) {
    printf("Tarnmail Packet-Radio Mailbox %s  \n", VERSION);
    printf("Linux edition, cooperative tasks on one core\n");
    for (int i = argc - 1; i >= 1; i--) {
        int c = argv[i][0] ? toupper((unsigned char)argv[i][1]) : 0;
        switch (c) {
        case 'C': sys.lines25 = true; break;
        case 'M': sys.mono = true; break;
        case 'N': sys.novideo = true; break;
        case 'F': filehandle_test(); return EXIT_NORMAL;
        default:
            printf("\n%s [/C] [/M] [/F]\n%s", argv[0], usage_lines);
            return EXIT_NORMAL;
        }
    }
    fflush(stdout);
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) sys.novideo = true;
    install_signals();
    t_init();
    set_home(argv[0]);
    if (chdir_home() != 0) {
        fprintf(stderr, "cannot enter the home directory %s\n", sys.home);
        return EXIT_UNRECOVERABLE;
    }
    exit_handler_install();
    if (boot) boot();
    maintask(desktop);
    return sys.restart_on_exit ? EXIT_RESTART : EXIT_NORMAL;
}

}  // namespace tarn
