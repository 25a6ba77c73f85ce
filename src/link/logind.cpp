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

namespace tarn {

namespace {

// The listen calls last given to the drivers.
l2addr_t synced[4];
int nsynced = -1;

// Gives the drivers the current listen calls (the parameters may be
// reloaded at any time).
void sync_listen_calls() {
    l2addr_t calls[4];
    int n = 0;
    for (int i = 0; i < boxparams.mycalls && i < 4; i++) {
        const char* text = boxparams.mycall[i];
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
    return kb * 1024;
}

// True while free memory is at the threshold or below; measured at most
// once a second.
bool memory_short() {
    static uint32_t measured = 0;
    static long freemem = 0;
    static bool once = false;
    if (link_hooks.freemem) return link_hooks.freemem() <= L2_LOWMEM;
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
int listen_calls() { return (boxparams.mycalls > 4 ? 4 : boxparams.mycalls) + 1; }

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
    if (peer.netaddr[0]) {
        id = newtask(TF_MAILBOX, c, &tcpusertask, peer.netaddr);
    } else if (link_hooks.usertask) {
        id = newtask(TF_MAILBOX, c, link_hooks.usertask, text);
    } else {
        trace(T_SERIOUS, "logind", "no login for %s", text);
    }
    // No task for the caller: the link goes, the pass frees the entry.
    if (id < 0) l2disc(c);
}

}  // namespace

void logind_pass() {
    lastfunc("logind");
    l2d_service();
    sync_listen_calls();
    int next = 0;
    const int ncalls = listen_calls();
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
                l2free(c);
                killport(c);
                if (link_hooks.beep) link_hooks.beep(3);
            }
            break;
        case CH_FREE:
            if (next >= ncalls) break;
            {
                char text[L2_CONNECTTEXT];
                l2accept(listen_call(next), memory_short() ? 0 : c, text);
                if (e.handle) start_login(c, text);
                else next++;
            }
            break;
        default:
            break;  // connecting, disconnecting: their tasks look after them
        }
    }
}

void logind_shutdown() {
    lastfunc("logind");
    if (link_hooks.talk) link_hooks.talk("SYSTEM", "ALL", "Mailbox shutdown.");
    trace(T_LOG, "logind", "stop %s DOS (%s)", VERSION, sys.shutdown_reason[0] ? sys.shutdown_reason : " ??");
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
    if (!init_tnc()) {
        trace(T_REPORT, "logind", "l2 absent");
        return;
    }
    while (!sys.shutdown_req) {
        logind_pass();
        wdelay(66);
    }
    logind_shutdown();
}

void tcpusertask(char*) {
    lastfunc("tcpusertask");
    l2peer_t peer;
    l2peer(current_task->channel, peer);
    if (link_hooks.getlogin && link_hooks.usersession) {
        char call[10] = "";
        // The console socket's caller is the sysop at the console: the
        // console login, without a password (the socket is only theirs).
        const int password = std::strcmp(peer.port, "Console") == 0 ? 0 : 1;
        if (link_hooks.getlogin(call, password, peer.port)) {
            std::snprintf(current_task->name, sizeof current_task->name, "%s", call);
            link_hooks.usersession(call, peer.port, "", peer.netaddr);
        }
    } else {
        trace(T_SERIOUS, "tcpusertask", "no login for %s", peer.netaddr);
    }
    l2disconnect(1);
}

}  // namespace tarn
