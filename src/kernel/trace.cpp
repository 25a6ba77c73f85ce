// Trace lines, the system log files, the other log files of "trace", the
// forward logs and the log ring that feeds the console's log window.
#include "kernel/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/watchdog.h"

namespace tarn {

trace_hooks_t trace_hooks;

namespace {

char logring[LOGRING];
int ring_write = 0, ring_read = 0;
bool ring_busy = false;
char lastline[160];
char unrecoverable[59];
int console_tid = -1;  // the log window task, woken when the ring gets text

// The log window has only the ring to look after: it sleeps until a trace
// line wakes it. This is only the longest sleep; the scheduler reloads the
// watchdog itself whenever it goes idle.
constexpr unsigned CONSOLE_LONGEST_MS = 60000;

const char* user_column() {
    const char* call = trace_hooks.logincall ? trace_hooks.logincall() : nullptr;
    return call && *call ? call : "SYSTEM";
}

// A full ring drops its oldest character by moving ring_read on. One slot stays unused, because
// equal indexes mean empty, so at most 299 characters are held.
void ring_put(char c) {
    int next = (ring_write + 1) % LOGRING;
    if (next == ring_read) ring_read = (ring_read + 1) % LOGRING;  // push out the oldest
    logring[ring_write] = c;
    ring_write = next;
}

void append_raw(const char* path, const char* line) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;  // a log that cannot be written is skipped
    ssize_t n = write(fd, line, strlen(line));
    (void)n;
    close(fd);
}

}  // namespace

char trace_letter(int level) {
    static const char letters[] = "RLSFA";
    return level >= 0 && level <= 4 ? letters[level] : ' ';
}

void syslog(const char* text, int level) {
    char cut[104];
    std::snprintf(cut, sizeof cut, "%s", text);
    for (char* p = cut; *p; p++)
        if (*p == 0x1A) *p = char(0x9F);
    // Levels below tracelevel are dropped. At tracelevel 0 the _r file gets each line and
    // syslog.trn those of level 1 and up; at tracelevel 2 a level 1 line reaches neither.
    if (level < int(boxparams.tracelevel)) return;
    char line[160];
    std::snprintf(line, sizeof line, "%s %6s: %s\r\n", timestr(utcnow(), 11), user_column(), cut);
    if (boxparams.tracelevel == 0) append_raw("trace/syslog_r.trn", line);
    if (level != 0) append_raw("trace/syslog.trn", line);
}

void trace(int level, const char* name, const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    int full = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (sys.stopflag) return;
    if (full > 149) syslog("trace overflow", T_SERIOUS);
    text[79] = 0;
    char letter[2] = {trace_letter(level), 0};
    char line[160];
    std::snprintf(line, sizeof line, "#%s %.40s: %.79s", letter, name ? name : "", text);
    syslog(line, level);
    std::memcpy(lastline, line, sizeof lastline);
    if (sys.shutdown_req) return;

    while (ring_busy && in_task() && !wdelay(21)) {}
    ring_busy = true;
    ring_put('\n');
    for (const char* p = line + 1; *p; p++) ring_put(*p);
    ring_busy = false;
    t_wake_input(console_tid);

    if (level == T_ABORT) {
        std::snprintf(unrecoverable, sizeof unrecoverable, "%.58s", line + 3);
        if (trace_hooks.abort_program) {
            trace_hooks.abort_program();
            return;
        }
        std::exit(EXIT_UNRECOVERABLE);
    }
    if (level == T_FATAL && current_task) {
        if (current_task->taskstate) {
            const char* call = trace_hooks.logincall ? trace_hooks.logincall() : "";
            trace(T_SERIOUS, "terminated", "%d:%s \"%.30s\"", current_task->id, call ? call : "",
                  current_task->activity);
        }
        if (in_task()) t_exit();
    }
}

void tracelog(const char* file, const char* text) {
    char path[120];
    std::snprintf(path, sizeof path, "trace/%s", file);
    FILE* f = s_fopen(path, "sab");
    if (!f) f = s_fopen(path, "swb");
    if (!f) return;
    fprintf(f, "%s %s\r\n", timestr(utcnow(), 11), text);
    s_fclose(f);
}

// Edits the caller's buffer: 0x1A bytes are replaced and the text is cut to 80 characters. On the
// port "Import" it returns before touching it.
void cmdlog(char* text) {
    const char* port = trace_hooks.uplink ? trace_hooks.uplink() : nullptr;
    if (port && strcmp(port, "Import") == 0) return;
    for (char* p = text; *p; p++)
        if (*p == 0x1A) *p = char(0x9F);
    if (strlen(text) > 80) text[80] = 0;
    char line[100];
    std::snprintf(line, sizeof line, "%6s: %s", user_column() == std::string("SYSTEM") ? "" : user_column(), text);
    tracelog("cmdlog.trn", line);
}

void pwlog(const char* call, const char* port, const char* event) {
    char line[160];
    const char* addr = trace_hooks.remoteaddr ? trace_hooks.remoteaddr() : nullptr;
    if (addr && *addr) std::snprintf(line, sizeof line, "%s via %-9s %s from %s", call, port, event, addr);
    else std::snprintf(line, sizeof line, "%s via %-9s %s", call, port, event);
    tracelog("pwlog.trn", line);
}

// The file name takes the call in lower case, and the caller's buffer is left in upper case
// whatever it held before, even when the open fails.
void wlog(const char* text, char* call) {
    for (char* p = call; *p; p++) *p = char(tolower((unsigned char)*p));
    char path[80];
    std::snprintf(path, sizeof path, "fwd/wlog/r_%s.trn", call);
    for (char* p = call; *p; p++) *p = char(toupper((unsigned char)*p));
    FILE* f = s_fopen(path, "sat");
    if (!f) return;
    fseek(f, 0, SEEK_END);
    fputs(text, f);
    s_fclose(f);
}

// The unsigned cast keeps a byte such as 0xFF at 255, apart from the -1 for empty.
int logring_get() {
    if (ring_read == ring_write) return -1;
    int c = (unsigned char)logring[ring_read];
    ring_read = (ring_read + 1) % LOGRING;
    return c;
}

const char* trace_lastline() { return lastline; }
const char* unrecoverable_text() { return unrecoverable; }

void consoletask(char*) {
    lastfunc("consoletask");
    console_tid = current_tid;
    int shortpoll = 0;
    while (!sys.stopflag) {
        int c = logring_get();
        if (c >= 0) {
            if (trace_hooks.putchar) trace_hooks.putchar(c);
            shortpoll = 2;
            waitfor(WF_SLICE);
        } else if (shortpoll > 0) {
            shortpoll--;
            wdelay(22);
        } else {
            wdelay_input(CONSOLE_LONGEST_MS);
        }
        watchdog_set(1);
    }
}

void trace_reset() {
    ring_write = ring_read = 0;
    ring_busy = false;
    console_tid = -1;
    lastline[0] = 0;
    unrecoverable[0] = 0;
}

}  // namespace tarn
