// Conversation queues, talk, monitor, PS, who list, login count and the
// idle-timeout sweep. Everything here walks the task table; code between
// two waits sees a stable table, so every loop that writes output (which may
// wait) looks a task up again by its slot instead of keeping its pointer.
#include "connection/tasklist.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"

namespace tarn {

const char* (*tasklist_username)(const char* call) = nullptr;

namespace {

constexpr uint32_t optbit(char letter) { return 1u << (letter - 'A'); }

// Watcher of the monitor buffer attached to each task.
int watcher[MAXTASKS];

taskstate_t* state_of(int id) { return id >= 0 && id < MAXTASKS && tasks[id] ? tasks[id]->taskstate : nullptr; }

bool logged_in(const taskstate_t* s) { return s && s->logincall[0]; }

// Forward partners (and users doing store-and-forward) run the forward
// states as job codes; everybody else is a user task.
bool forward_task(const taskstate_t* s) { return s && s->fwdmode != FWDMODE_USER; }

// Job codes in which a forward task counts as idle (timeout, PS mark).
bool forward_idle_job(int job) { return job == 0 || job == 1 || job == 4 || job == 6 || (job >= 8 && job <= 13); }

void upcase(char* dst, size_t size, const char* src) {
    size_t i = 0;
    for (; src && src[i] && i + 1 < size; i++) dst[i] = char(toupper(static_cast<unsigned char>(src[i])));
    dst[i] = 0;
}

// Appends printf output to a line being built.
void appendf(std::string& line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& line, const char* format, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) line.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

// The part of a board path after its first "/", or all of it.
const char* boardname(const char* path) {
    const char* slash = strchr(path, '/');
    return slash ? slash + 1 : path;
}

bool ip_port(const char* uplink) { return !strcmp(uplink, "TCP/IP") || !strcmp(uplink, "HTTP"); }

// Monitors belonging to a task that has ended are taken off their targets
// (the buffers themselves went with the task's memory).
void monitor_detach(task_t* dead) {
    for (int i = 0; i < MAXTASKS; i++)
        if (tasks[i] && tasks[i]->monitor && watcher[i] == dead->id) tasks[i]->monitor = nullptr;
}

// The watcher's side of a monitor: attached while it lives, detached and
// freed when it ends, also when the watcher is killed while watching.
class Attachment {
public:
    Attachment(int tid, uint32_t options) : tid_(tid) {
        buf_ = static_cast<monbuf_t*>(t_malloc(sizeof(monbuf_t), "monb"));
        if (!buf_) return;
        buf_->owner = int16_t(current_tid);
        buf_->options = options;
        tasks[tid]->monitor = buf_;
        watcher[tid] = current_tid;
    }
    ~Attachment() {
        if (!buf_) return;
        if (target_alive()) tasks[tid_]->monitor = nullptr;
        t_free(buf_);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    monbuf_t* buf() const { return buf_; }
    // The target still exists and still has this buffer (a new task in the
    // same slot starts without a monitor).
    bool target_alive() const { return tasks[tid_] && tasks[tid_]->monitor == buf_; }

private:
    int tid_;
    monbuf_t* buf_ = nullptr;
};

// The who-list name of a job code; null for codes without one.
const char* jobname(int job) {
    static const struct {
        int from, to;
        const char* name;
    } names[] = {
        {0, 0, "Idle   "},  {1, 1, "FwdLink"},  {2, 3, "FwdSend"}, {4, 5, "FwdRecv"},
        {6, 12, "FBBfwd "}, {13, 13, "Send   "}, {14, 14, "Read   "}, {15, 15, "Cmd    "},
        {16, 16, "Search "}, {19, 19, "Tell   "}, {23, 23, "Convers"},
    };
    for (const auto& n : names)
        if (job >= n.from && job <= n.to) return n.name;
    return nullptr;
}

// ---- PS --------------------------------------------------------------------

// Header words and the width they take from the command column.
struct pscolumn_t {
    char letter;
    const char* header;
    int width;
};
const pscolumn_t pscolumns[] = {
    {'K', "Killt ", 6}, {'N', "User ID       ", 14}, {'M', "Mycall   ", 8}, {'U', "Uplink    ", 10},
    {'D', "Downlink       ", 14}, {'C', "Bytes ", 6}, {'R', "Board   ", 8},
};

bool has(uint32_t options, char letter) { return options & optbit(letter); }

const char* const dashes = "-------------------------------------------------------------------------------";

std::string ps_header(uint32_t options, int* width) {
    std::string h = "Task ";
    *width = 45;
    if (has(options, 'T')) {
        h += "TP ";
        *width = 42;
    }
    if (has(options, 'A')) {
        h += "Event  Kdeb ";
        *width -= 12;
    }
    h += " CPUt Create Input Name    ";
    for (const pscolumn_t& c : pscolumns) {
        if (!has(options, c.letter)) continue;
        h += c.header;
        *width -= c.width;
    }
    if (!has(options, 'M') && !has(options, 'R') && !has(options, 'U')) h += " ";
    h += " Command\n";
    h += dashes;
    h += "\n";
    return h;
}

std::string bytes_text(uint32_t bytes) {
    std::string t;
    if (bytes <= 9999) appendf(t, "%4lu  ", (unsigned long)bytes);
    else if (bytes <= 10239999) appendf(t, "%4luk ", (unsigned long)(bytes / 1024));
    else appendf(t, "%4luM ", (unsigned long)(bytes / 1048576));
    return t;
}

std::string ps_line(const task_t* tk, uint32_t options, int width, int32_t now) {
    const taskstate_t* s = tk->taskstate;
    const taskstate_t* viewer = curstate();
    std::string l;
    char mark = ' ';
    if (s && s->sysop) mark = 's';
    else if (s && s->priv && viewer && viewer->sysop) mark = 'p';
    appendf(l, "%c%3d ", mark, tk->id);
    if (has(options, 'T')) appendf(l, "%2d ", tk->channel);
    if (has(options, 'A')) {
        char event[12];
        switch (tk->state) {
        case TS_SLICE: std::snprintf(event, sizeof event, "slice"); break;
        case TS_DELAY: std::snprintf(event, sizeof event, "%u", unsigned(tk->delay)); break;
        case TS_KBHIT: std::snprintf(event, sizeof event, "kbhit"); break;
        default: std::snprintf(event, sizeof event, "other"); break;
        }
        appendf(l, "%-6s%3d%d%d ", event, tk->flags, tk->window ? 1 : 0, s ? 1 : 0);
    }
    appendf(l, "%5s ", durstr(int32_t(tk->cputicks), 2));
    appendf(l, "%6s", durstr(now - tk->created, 1));
    appendf(l, "%6s ", durstr(now - tk->lastinput, 1));
    if (strchr(tk->name, '.')) appendf(l, "(system)");
    else appendf(l, "%-8.8s", tk->name);
    if (has(options, 'K')) {
        if (tk->killtime) appendf(l, "%5s ", durstr(tk->killtime - now, 1));
        else l += "      ";
    }
    if (has(options, 'N')) {
        const char* name = tasklist_username ? tasklist_username(tk->name) : nullptr;
        if (name) appendf(l, "%-14.14s", name);
        else l += "              ";
    }
    if (has(options, 'M')) appendf(l, "%-9.9s", s ? s->tocall : "");
    if (has(options, 'U')) {
        if (!s) l += "          ";
        else if (ip_port(s->uplink)) l += "TCP/IP    ";
        else appendf(l, "%-9.9s ", s->uplink);
    }
    if (has(options, 'D')) appendf(l, "%-15.15s", tk->downlink);
    if (has(options, 'C')) l += s ? bytes_text(s->rxbytes + s->txbytes) : "      ";
    if (has(options, 'R')) {
        if (s && !forward_task(s)) appendf(l, "%-8.8s", boardname(s->curboard));
        else l += "        ";
    }
    if (!has(options, 'M') && !has(options, 'R') && !has(options, 'U')) l += " ";
    int job = s ? s->job : 0;
    l += (tk->state == TS_SLICE || !forward_idle_job(job)) ? "*" : " ";
    if (has(options, 'W')) appendf(l, "%s\n", tk->activity);
    else appendf(l, "%.*s\n", width, tk->activity);
    return l;
}

// The two lines of option S: the run queue and the stack depths.
std::string ps_stacks() {
    std::string l = "Wait:  ";
    int ids[MAXTASKS];
    int n = runqueue(ids, MAXTASKS);
    for (int i = 0; i < n; i++) appendf(l, "%d ", ids[i]);
    l += "\nStack: ";
    for (int i = 0; i < MAXTASKS; i++)
        if (tasks[i]) appendf(l, "%d ", stack_size() - stack_untouched(tasks[i]));
    appendf(l, "(max=%d limit=%d)\n", stack_size() - minfreestack, stack_size());
    return l;
}

bool output_stopped() {
    const taskstate_t* s = curstate();
    return s && s->stopcount;
}

}  // namespace

int convin(int tid, taskstate_t* state, const char* sender, const char* text, int header) {
    if (tid < 0 || tid >= MAXTASKS || !tasks[tid] || !state) return 0;
    if (!text) text = "";
    int n = 0;
    convmsg_t** tail = &state->convqueue;
    while (*tail) {
        n++;
        tail = &(*tail)->next;
    }
    if (n >= CONVMAX) return n + 1;   // full: the message is dropped
    auto* m = static_cast<convmsg_t*>(t_malloc(sizeof(convmsg_t), "conv"));
    if (!m) return 0;
    t_settaskid(m, tid);
    m->next = nullptr;
    if (!header) tarn::fmt_text(m->text, CONVTEXT, "%s", text);
    else if (strlen(text) < 69) tarn::fmt_text(m->text, CONVTEXT, "*%s*: %s", sender, text);
    else tarn::fmt_text(m->text, CONVTEXT, "*%s*:\n%s", sender, text);
    *tail = m;
    return n + 1;
}

bool convtake(char* text) {
    taskstate_t* s = curstate();
    text[0] = 0;
    if (!s || !s->convqueue) return false;
    convmsg_t* m = s->convqueue;
    s->convqueue = m->next;
    std::memcpy(text, m->text, CONVTEXT);
    text[CONVTEXT - 1] = 0;
    t_free(m);
    return true;
}

int mbtalk(const char* sender, const char* receiver, const char* text) {
    char from[16], to[16];
    upcase(from, sizeof from, sender);
    upcase(to, sizeof to, receiver);
    const bool all = !strcmp(to, "ALL");
    if (!text) text = "";
    int result = 0;
    bool first = true;
    const char* p = text;
    do {
        size_t rest = strlen(p), len = rest, skip = 0;
        if (rest >= 81) {
            len = 79;
            for (size_t i = 80; i-- > 0;) {
                if (p[i] == ' ') {
                    len = i;
                    skip = 1;
                    break;
                }
            }
        }
        char piece[81];
        std::memcpy(piece, p, len);
        piece[len] = 0;
        for (int i = 0; i < MAXTASKS; i++) {
            taskstate_t* s = state_of(i);
            if (i == current_tid || !logged_in(s)) continue;
            if (all || !strcmp(s->logincall, to)) result = convin(i, s, from, piece, first);
        }
        first = false;
        p += len + skip;
    } while (*p);
    return result;
}

int mailnotice(const char* call, const char* text) {
    const char sender[2] = {NOTICE_MARK, 0};
    return mbtalk(sender, call, text);
}

int monitor(int tid, uint32_t options) {
    lastfunc("monitor");
    if (tid < 0 || tid >= MAXTASKS || !tasks[tid] || tid == current_tid) {
        putf("monitor: invalid task-id.\n");
        return 0;
    }
    if (tasks[tid]->monitor) {
        putf("monitor: task monitor busy.\n");
        return 0;
    }
    Attachment att(tid, options);
    monbuf_t* m = att.buf();
    if (!m) return 0;
    putf("monitor: task %d (%s):\n", tid, tasks[tid]->name);
    int last = '\n';
    bool after_cr = false;
    for (;;) {
        // The watched side writes link line ends as CR: they are shown as
        // line feeds, and the LF of a CR LF pair only once.
        while (m->readidx != m->writeidx) {
            int c = m->ring[m->readidx];
            m->readidx = uint16_t((m->readidx + 1) % MONRING);
            bool skip = c == '\n' && after_cr;
            after_cr = c == '\r';
            if (skip) continue;
            if (c == '\r') c = '\n';
            putv(c);
            last = c;
        }
        if (m->overflow) {
            putf("\nmonitor: data discarded due to buffer congestion.");
            last = '.';
            break;
        }
        if (inputwaiting() || !att.target_alive()) break;
        wdelay(274);
    }
    if (last != '\n') putv('\n');
    if (!att.target_alive()) putf("monitor: server task died.\n");
    return 1;
}

void listprocess(uint32_t options) {
    lastfunc("listprocess");
    int width;
    putstr(ps_header(options, &width).c_str());
    const bool all = has(options, 'B');
    for (int i = 0; i < MAXTASKS; i++) {
        const task_t* tk = tasks[i];
        if (!tk || (!tk->taskstate && !all)) continue;
        putstr(ps_line(tk, options, width, utcnow()).c_str());
        if (output_stopped()) return;
    }
    if (has(options, 'S')) putstr(ps_stacks().c_str());
    putf("%s\n", dashes);
}

int listusers(int kind) {
    lastfunc("listusers");
    int count = 0;
    for (int i = 0; i < MAXTASKS; i++) {
        const taskstate_t* s = state_of(i);
        if (!logged_in(s)) continue;
        count++;
        if (kind == 1 || kind == 2) {
            std::string l;
            const char* job = i == current_tid ? "You    " : jobname(s->job);
            if (job) l += job;
            appendf(l, "  %-6s", s->logincall);
            if (kind == 2) {
                if (s->tocall[0]) appendf(l, " > %-9s", s->tocall);
                else l += " > (n/a)    ";
            }
            if (s->uplink[0]) appendf(l, "  via %s", s->uplink);
            if (ip_port(s->uplink)) appendf(l, " [%s]", s->remoteaddr);
            l += "\n";
            putstr(l.c_str());
        } else if (kind > 2) {
            putstr((count - 1) % (kind - 2) == 0 ? "\n" : " ");
            putf("%d:%-6s", s->job, s->logincall);
        }
    }
    return count;
}

int loggedin(const char* call, int job, int count) {
    int n = 0;
    for (int i = 0; i < MAXTASKS; i++) {
        const taskstate_t* s = state_of(i);
        if (i == current_tid || !logged_in(s) || strcasecmp(s->logincall, call)) continue;
        if (job && s->job != job) continue;
        if (!count) return 1;
        if (s->countlogin) n++;
    }
    return count ? n : 0;
}

void test_killtime() {
    lastfunc("test_killtime");
    for (int i = 0; i < MAXTASKS; i++) {
        task_t* tk = tasks[i];
        if (!tk || tk->state == TS_SLICE) continue;
        taskstate_t* s = tk->taskstate;
        if (s && s->sysop) continue;
        const int job = s ? s->job : 0;
        if (forward_task(s) ? !forward_idle_job(job) : (job != 0 && job != 13)) continue;
        const int32_t now = utcnow();
        if (boxparams.timeoutwarning) {
            if (!tk->warned && tk->warntime && now > tk->warntime) {
                convin(i, s, "SYSTEM", "*** Timeout warning!\n", 1);
                tk->warned = 1;
            } else if (tk->warned && tk->warntime > now) {
                tk->warned = 0;
            }
        }
        if (!tk->killtime || now <= tk->killtime) continue;
        trace(T_REPORT, "timeout", "%s: \"%s\"", tk->name, tk->activity);
        if (s) convin(i, s, "SYSTEM", "*** TIMEOUT\n", 1);
        const int32_t created = tk->created;
        wdelay(2409);
        // During the wait the task may have ended and its slot been taken
        // by a new task, which must not be killed in its place.
        if (tasks[i] == tk && tk->created == created) killtask(i, 0);
    }
}

void tasklist_install() { task_hooks.monitor_detach = &monitor_detach; }

}  // namespace tarn
