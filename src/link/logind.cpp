#include "link/logind.h"

#include <cstdio>
#include <cstring>

#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "kernel/trace.h"
#include "link/drivers.h"
#include "link/l2addr.h"
#include "link/l2link.h"
#include "link/loginlimit.h"

namespace tarn {

namespace {

// The listen calls last given to the drivers.
l2addr_t synced[4];
// -1 equals no real count, so the first sync hands over the list even when it is empty.
int nsynced = -1;

// Gives the drivers the current listen calls (the parameters may be
// reloaded at any time).
void sync_listen_calls() {
    l2addr_t calls[4];
    int n = 0;
    for (int i = 0; i < boxparams.mycalls && i < 4; i++) {
        const char* text = boxparams.mycall[i];
        // n moves on only after a successful parse, so an unreadable call leaves no gap: three
        // calls with a bad second one give n = 2. strnlen keeps the read inside the field.
        if (l2addr_parse(text, strnlen(text, sizeof boxparams.mycall[i]), calls[n])) n++;
    }
    bool same = n == nsynced;
    for (int i = 0; same && i < n; i++) same = l2addr_equal(calls[i], synced[i]);
    if (same) return;
    memcpy(synced, calls, sizeof calls);
    nsynced = n;
    l2d_listen(calls, n);
}

long system_freemem() {
    long kb = 0;
    if (FILE* f = fopen("/proc/meminfo", "re")) {
        char line[128];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "MemAvailable: %ld kB", &kb) == 1) break;
        fclose(f);
    }
    // Without a readable figure this is 0, which memory_short counts as short.
    return kb * 1024;
}

// True while free memory is at the threshold or below; measured at most
// once a second.
bool memory_short() {
    static uint32_t measured = 0;
    static long freemem = 0;
    static bool once = false;
    if (link_hooks.freemem) return link_hooks.freemem() <= L2_LOWMEM;
    // once forces the first measurement; early in a run the tick count could still be below 18 and
    // the initial 0 would pass for a fresh value.
    if (!once || ticks() - measured >= 18) {
        freemem = system_freemem();
        measured = ticks();
        once = true;
    }
    return freemem <= L2_LOWMEM;
}

// The listen call of index next: the parameter's calls, then (null) the
// telnet callers.
const char* listen_call(int next) { return next < boxparams.mycalls ? boxparams.mycall[next] : nullptr; }

// The pause between two passes while a channel is in use, and the longest
// sleep of an idle pass (no channel in use), which the drivers' own timers
// (a listener's retry, connections being drained) end earlier, though
// never before the short pace.
constexpr int LOGIND_PASS_MS = 66;
constexpr int LOGIND_IDLE_MS = 60000;

unsigned idle_pause() {
    int due = l2d_service_due_ms();
    return unsigned(due < 0 || due > LOGIND_IDLE_MS ? LOGIND_IDLE_MS : due < LOGIND_PASS_MS ? LOGIND_PASS_MS : due);
}

bool links_idle() {
    for (int c = L2_FIRST; c <= L2_LAST; c++)
        if (l2chan[c].linkstate != CH_FREE) return false;
    return true;
}
int listen_calls() { return (boxparams.mycalls > 4 ? 4 : boxparams.mycalls) + 1; }

// ---- pending logins (loginlimit.h) ----

// A TCP connection whose caller has not logged in yet.
struct pending_t {
    bool on;
    bool closing;              // told to go: its link goes down at once
    uint32_t since;            // tick of its start: the oldest is closed first
    uint32_t deadline;         // tick by which the next answer must have come
    char addr[L2_NETADDR];
};
pending_t pending[L2_ENTRIES];

uint32_t answer_ticks() { return uint32_t(boxparams.logintimeout * TICKS_PER_SECOND); }

// Pending connections that are not closing, in all or of one address.
int pending_count(const char* addr = nullptr) {
    int n = 0;
    for (const pending_t& p : pending)
        if (p.on && !p.closing && (!addr || !std::strcmp(p.addr, addr))) n++;
    return n;
}

task_t* task_on(int c) {
    for (task_t* tk : tasks)
        if (tk && tk->channel == c) return tk;
    return nullptr;
}

void pending_open(int c, const char* addr) {
    pending_t& p = pending[c];
    p = pending_t{};
    p.on = true;
    p.since = p.deadline = ticks();
    p.deadline += answer_ticks();
    std::snprintf(p.addr, sizeof p.addr, "%s", addr);
}

// Tells the caller on channel c why it is refused, in its protocol's words.
void tell_refusal(int c, const char* text) {
    l2peer_t peer;
    l2peer(c, peer);
    l2tell(c, login_refusal(peer.port, text).c_str());
}

// Ends a pending connection with its refusal line.
void pending_close(int c, const char* text, const char* why) {
    trace(T_REPORT, "logind", "telnet %s closed: %s", pending[c].addr, why);
    pending[c].closing = true;
    tell_refusal(c, text);
    l2disc(c);
}

// The oldest pending connection that is not closing, 0 when none.
int oldest_pending() {
    int oldest = 0;
    for (int c = L2_FIRST; c <= L2_LAST; c++) {
        const pending_t& p = pending[c];
        if (p.on && !p.closing && (!oldest || ticks() - p.since > ticks() - pending[oldest].since)) oldest = c;
    }
    return oldest;
}

// Every answer at the login and password prompts must come in time. The
// time counts while the task waits for input: the pause after a failed
// login is the mailbox's, not the caller's.
void pending_timeouts() {
    if (!boxparams.logintimeout) return;
    for (int c = L2_FIRST; c <= L2_LAST; c++) {
        pending_t& p = pending[c];
        if (!p.on || p.closing) continue;
        task_t* tk = task_on(c);
        if (tk && !tk->inputwait) p.deadline = ticks() + answer_ticks();
        if (int32_t(ticks() - p.deadline) >= 0) pending_close(c, LOGIN_TIMEOUT_TEXT, "login timeout");
    }
}

// Ports whose connections the listener does not hold to the login limits
// (logind_unlimited): their door limits them itself.
constexpr int UNLIMITED_MAX = 4;
char unlimited[UNLIMITED_MAX][L2_PORTTEXT];

bool is_unlimited(const char* port) {
    for (const auto& u : unlimited)
        if (u[0] && !std::strcmp(u, port)) return true;
    return false;
}

// A telnet caller the listener has just put on channel c: false when it
// was refused (its channel is free again).
bool admit_tcp(int c) {
    l2peer_t peer;
    l2peer(c, peer);
    if (is_unlimited(peer.port)) return true;
    const char* refusal = nullptr;
    if (loginlimit_locked(peer.netaddr)) refusal = LOGIN_LOCKED_TEXT;
    else if (boxparams.loginperaddr && pending_count(peer.netaddr) >= boxparams.loginperaddr)
        refusal = LOGIN_PERADDR_TEXT;
    if (refusal) {
        trace(T_REPORT, "logind", "telnet %s refused: %s", peer.netaddr,
              refusal == LOGIN_LOCKED_TEXT ? "locked" : "too many logins");
        l2tell(c, login_refusal(peer.port, refusal).c_str());
        l2free(c);
        return false;
    }
    if (boxparams.loginpending && pending_count() >= boxparams.loginpending)
        if (int oldest = oldest_pending()) pending_close(oldest, LOGIN_CROWDED_TEXT, "too many logins at once");
    return true;
}

// Telnet callers are waiting and every channel is taken: a pending login
// makes room (the oldest goes), or, when none is left to go, the callers
// are told that the mailbox is busy. Radio callers wait for a channel.
void make_room() {
    if (!l2d_accept(nullptr)) return;
    for (const pending_t& p : pending)
        if (p.on && p.closing) return;   // a channel is about to be free
    if (int oldest = oldest_pending()) {
        pending_close(oldest, LOGIN_CROWDED_TEXT, "channels full");
        return;
    }
    for (int n = 0; n < L2_LAST && l2d_accept(nullptr); n++) {
        char text[L2_CONNECTTEXT];
        l2accept(nullptr, 0, text);   // refused with the busy line
    }
    trace(T_REPORT, "logind", "telnet callers refused: channels full");
}

void start_login(int c, const char* text) {
    l2channel_t& e = l2chan[c];
    e.linkstate = CH_BOUND;
    e.credit = 0;
    e.unsent = 0;
    e.rxbuf = {};
    e.rxindex = 0;
    peekvalid[c] = false;
    l2peer_t peer;
    l2peer(c, peer);
    int id = -1;
    pending[c] = pending_t{};
    if (peer.netaddr[0]) {
        id = newtask(TF_MAILBOX, c, &tcpusertask, peer.netaddr);
        if (id >= 0 && !is_unlimited(peer.port)) pending_open(c, peer.netaddr);
    } else if (link_hooks.usertask) {
        id = newtask(TF_MAILBOX, c, link_hooks.usertask, text);
    } else {
        trace(T_SERIOUS, "logind", "no login for %s", text);
    }
    // No task for the caller: the link goes, the pass frees the entry.
    if (id < 0) {
        tell_refusal(c, LOGIN_BUSY_TEXT);
        l2disc(c);
    }
}

// Gives free channel c to a caller waiting on listen call next or, when
// none waits there, on one of the calls after it (next moves past them); a
// call that produced a caller is polled again at the next free channel.
// True when the channel was taken. Every free channel tries every call
// still left, so that callers of the last calls (telnet) also get the
// last free channels.
bool take_caller(int c, int& next, int ncalls) {
    for (; next < ncalls; next++) {
        char text[L2_CONNECTTEXT];
        const char* call = listen_call(next);
        l2accept(call, c, text, &memory_short);
        if (!l2chan[c].handle) continue;
        if (!call && !admit_tcp(c)) return false;   // refused: the channel is free again
        start_login(c, text);
        return true;
    }
    return false;
}

}  // namespace

void logind_pass() {
    lastfunc("logind");
    l2d_service();
    sync_listen_calls();
    int next = 0;
    const int ncalls = listen_calls();
    bool full = true;   // no channel left free for a caller
    for (int c = L2_FIRST; c <= L2_LAST; c++) {
        l2channel_t& e = l2chan[c];
        switch (e.linkstate) {
        case CH_CONNECTED:
            if (ls_down(l2d_state(e.handle))) {
                l2free(c);
                taskport0(c);
            }
            break;
        case CH_BOUND:
            if (ls_down(l2d_state(e.handle))) {
                pending[c] = pending_t{};
                l2free(c);
                killport(c);
                if (link_hooks.beep) link_hooks.beep(3);
            }
            break;
        case CH_FREE:
            if (!take_caller(c, next, ncalls)) full = false;
            break;
        default:
            break;  // connecting, disconnecting: their tasks look after them
        }
    }
    pending_timeouts();
    if (full) make_room();
}

void logind_shutdown() {
    lastfunc("logind");
    if (link_hooks.talk) link_hooks.talk("SYSTEM", "ALL", "Mailbox shutdown.");
    trace(T_LOG, "logind", "stop %s DOS (%s)", VERSION, sys.shutdown_reason[0] ? sys.shutdown_reason : " ??");
    for (int c = L2_FIRST; c <= L2_LAST; c++)
        if (pending[c].on && !pending[c].closing) pending_close(c, LOGIN_SHUTDOWN_TEXT, "shutdown");
    wdelay(447);
    for (int c = L2_FIRST; c <= L2_LAST; c++)
        if (l2chan[c].linkstate == CH_CONNECTED || l2chan[c].linkstate == CH_BOUND) killport(c);
    for (int c = L2_FIRST; c <= L2_LAST; c++)
        if (l2chan[c].handle) l2disc(c);
    wdelay(347);
    sys.stopflag = true;
}

void logind(char*) {
    lastfunc("logind");
    nsynced = -1;
    for (pending_t& p : pending) p = pending_t{};
    if (!init_tnc()) {
        trace(T_REPORT, "logind", "l2 absent");
        return;
    }
    t_wake_on_io(current_tid);
    while (!sys.shutdown_req) {
        logind_pass();
        // With no link in use nothing needs the drivers' short pace: a new
        // connection comes with a descriptor event, which ends the sleep.
        if (links_idle()) wdelay_input(idle_pause());
        else wdelay(LOGIND_PASS_MS);
    }
    t_wake_on_io(-1);
    logind_shutdown();
}

void logind_settled() {
    if (current_task && current_task->channel > 0 && current_task->channel < L2_ENTRIES)
        pending[current_task->channel] = pending_t{};
}

void logind_unlimited(const char* port) {
    if (!port || is_unlimited(port)) return;
    for (auto& u : unlimited)
        if (!u[0]) {
            std::snprintf(u, sizeof u, "%s", port);
            return;
        }
}

void tcpusertask(char*) {
    lastfunc("tcpusertask");
    l2peer_t peer;
    l2peer(current_task->channel, peer);
    const bool terminal = !std::strcmp(peer.port, "TCP/IP") || !std::strcmp(peer.port, "Console");
    if (!terminal) {
        if (link_hooks.door) link_hooks.door(peer.port, peer.netaddr);
        else trace(T_SERIOUS, "tcpusertask", "no door for %s %s", peer.port, peer.netaddr);
    } else if (link_hooks.getlogin && link_hooks.usersession) {
        char call[10] = "";
        // The console socket's caller is the sysop at the console: the
        // console login, without a password (the socket is only theirs).
        const int password = std::strcmp(peer.port, "Console") == 0 ? 0 : 1;
        if (link_hooks.getlogin(call, password, peer.port)) {
            logind_settled();
            std::snprintf(current_task->name, sizeof current_task->name, "%s", call);
            link_hooks.usersession(call, peer.port, "", peer.netaddr);
        }
    } else {
        trace(T_SERIOUS, "tcpusertask", "no login for %s", peer.netaddr);
    }
    l2disconnect(1);
}

}  // namespace tarn
