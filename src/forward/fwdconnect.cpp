#include "forward/fwdconnect.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "forward/asciifwd.h"
#include "forward/fbbfwd.h"
#include "post/fwdconfig.h"
#include "forward/fwdlines.h"
#include "forward/fwdquality.h"
#include "forward/fwdtask.h"
#include "post/hadr.h"
#include "post/queue.h"
#include "forward/sid.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "link/l2link.h"
#include "util/callsign.h"
#include "util/textscan.h"
#include "connection/user.h"
#include "users/userdb.h"

namespace tarn {

fwd_hooks_t fwd_hooks;

namespace {

constexpr const char* FORWARD_LOCK = "forward";
constexpr int WP_MINLINES = 10;
constexpr int FMT_DATE = 12;
constexpr int CONNECT_MAX = 40;

// Letter 'A' is bit 0, so 'F' tests bit 5 and 'P' bit 15; letter must be upper case.
bool has_option(const fwdpartner_t& p, char letter) { return p.options & (1u << (letter - 'A')); }

// More than WP_MINLINES lines that do not start with a blank.
bool wp_due(const char* call) {
    char file[64];
    std::snprintf(file, sizeof file, "fwd/w_%s.trn", call);
    ascii_lowcase(file);
    FILE* f = s_fopen(file, "srt");
    if (!f) return false;
    int n = 0;
    char line[200];
    // A line of 200 characters or more comes back in pieces, and a later piece that starts with
    // neither a blank nor a line end counts once more.
    while (std::fgets(line, sizeof line, f))
        if (line[0] != ' ' && line[0] != '\n') n++;
    s_fclose(f);
    return n > WP_MINLINES;
}

// The queue counts as present when its file opens; its size is not looked at. For kinds other than
// QK_MESSAGE killforwarded runs first, so the answer describes the file after that call.
bool queue_exists(const char* call, char kind) {
    char file[64];
    if (!queue_path(call, kind, file, sizeof file)) return false;
    if (kind != QK_MESSAGE) killforwarded(file);
    FILE* f = s_fopen(file, "srt");
    if (!f) return false;
    s_fclose(f);
    return true;
}

// The own call of the connection and the SSID of the next one.
void own_call(fwdpartner_t& p, char* out, size_t size) {
    char call[10];
    std::snprintf(call, sizeof call, "%s", boxparams.mycall[0]);
    // The SSID of the configured call is cut off, as the partner's own p.ssid is appended instead.
    if (char* dash = std::strchr(call, '-')) *dash = 0;
    if (p.ssid) std::snprintf(out, size, "%s-%u", call, unsigned(p.ssid));
    else std::snprintf(out, size, "%s", call);
    // The SSID alternates between base and its successor: with base 8 the calls go out as -8, -9,
    // -8. Base 15 has 1 as its successor, and a value that is not base falls back to base.
    unsigned base = boxparams.fwdssid;
    if (p.ssid == base) p.ssid = uint8_t(base + 1 > 15 ? 1 : base + 1);
    else p.ssid = uint8_t(base);
}

// The fourth failed connect in a row: the partner is marked unreachable.
// The record names this mailbox by its call, as every routing record does.
void no_link(fwdpartner_t& p) {
    const char* own = boxparams.boxcall;
    int32_t now = utcnow();
    p.qualtime = p.qualsent = now;
    hadr_t rec{};
    if (uint32_t n = hadr_lookup(p.call, rec, 0)) {
        rec.wprotquality = QUALITY_NONE;
        char key[HADR_KEYLEN + 1];
        hadr_key(p.call, key);
        hadr_rewrite(n, key, rec);
    }
    char line[160];
    std::snprintf(line, sizeof line, "M %-6.6s %-6.6s %s (%ld) %ld 1   %-5ld NO LINK\n", p.call, own,
                  timestr(now, FMT_DATE), long(now), 10L, long(QUALITY_NONE));
    routelog(p.call, line);
    partner_rline(p, "D ", now, QUALITY_NONE);
}

// A partner that logged in over telnet typed its password unseen, so its
// line end was not echoed and the "password: " prompt line is still open.
// The identifier must begin a line of its own, or the partner never sees
// it and takes the mailbox for a user prompt.
void end_password_line(const taskstate_t& ts) {
    if (!ts.remoteaddr[0]) return;
    putv('\n');
    flushout();
}

// Sends the raw lines of a segment "=line=line".
void raw_lines(const char* seg) {
    char copy[FWD_PATHSIZE];
    std::snprintf(copy, sizeof copy, "%s", seg);
    char* p = copy;
    while (*p == '=') {
        p++;
        char* end = std::strchr(p, '=');
        if (end) *end = 0;
        cut_blank(p);
        if (!*p) break;
        putstr(p);
        putv('\n');
        flushout();
        // The trace gets a fixed text, so the login line itself does not appear in the trace file.
        fwd_trace("", "(login line)", 'S');
        if (!end) break;
        *end = '=';
        // p now stands on the '=' just put back, which the loop condition needs to go on.
        p = end;
        wdelay(FWD_RAWLINE_MS);
    }
}

// One step through a node of a radio path. False when it failed.
bool node_step(const char* segment) {
    const char* s = segment;
    while (*s == ' ') s++;
    int alternative = 0;
    if (*s == '%') {
        alternative = 1;
        s++;
    }
    if (*s == '=') {
        raw_lines(s);
    } else {
        char line[FWD_PATHSIZE + 4];
        std::snprintf(line, sizeof line, "C %s", s);
        fwd_putline(line);
    }
    flushout();
    setactivity(s);
    return waitconnect(alternative) == 1;
}

// Reads until the partner's login text ends with ':' (a telnet prompt has
// no line end). False when the link gave up.
bool login_prompt() {
    char seen[FWD_LOGINPROMPT + 1];
    int n = 0;
    // Gives up after 1600 characters, so a partner that keeps sending without a prompt cannot hold
    // the task here.
    for (int i = 0; i < FWD_LOGINPROMPT * 8; i++) {
        if (!current_task->channel) return false;
        int c = getv();
        if (c == '\r' || c == '\n') {
            // A line end starts the search afresh, so the ':' must be on the current line.
            n = 0;
            continue;
        }
        if (n < FWD_LOGINPROMPT) seen[n++] = char(c);
        int e = n;
        while (e > 0 && seen[e - 1] == ' ') e--;
        // True comes with the ':' itself; a blank sent after it stays unread and is taken by the
        // next call.
        if (e > 0 && seen[e - 1] == ':') return true;
    }
    return false;
}

// The answers of a TCP path to the partner's login prompts.
bool tcp_login(const fwdpath_t& path) {
    for (int i = 0; i < path.segments; i++) {
        const char* seg = path.segment[i];
        // Segments without a leading '=' hold no answers and are passed over.
        if (*seg != '=') continue;
        char copy[FWD_PATHSIZE];
        std::snprintf(copy, sizeof copy, "%s", seg);
        // strtok writes into its text, hence the copy. It also joins repeated '=', so empty
        // answers use up no prompt.
        for (char* p = std::strtok(copy, "="); p; p = std::strtok(nullptr, "=")) {
            cut_blank(p);
            if (!*p) continue;
            if (!login_prompt()) return false;
            putstr(p);
            putv('\n');
            flushout();
            fwd_trace("", "(login line)", 'S');
        }
    }
    return true;
}

// Connect along the path; false when it failed (traced).
bool connect_path(fwdpartner_t& p, char* own, const fwdpath_t& path) {
    char target[FWD_PATHSIZE];
    if (path.kind == fwdpath_t::TCP) {
        // A colon in the host means an IPv6 address; the brackets keep its colons apart from the
        // one before the port.
        bool v6 = std::strchr(path.host, ':') != nullptr;
        std::snprintf(target, sizeof target, v6 ? "[%s]:%u" : "%s:%u", path.host, unsigned(path.port));
    } else {
        std::snprintf(target, sizeof target, "%s", path.target);
        cut_blank(target);
    }
    trace(T_REPORT, "fwdsend", "%s (%s > %s)", p.call, own, target);
    setactivity("fwd_connect");
    if (!makeconn(own, target)) return false;
    return true;
}

void outgoing(taskstate_t* ts, fwdpartner_t& p) {
    char own[CONNECT_MAX];
    own_call(p, own, sizeof own);
    fwdpath_t path;
    if (!fwdpath_parse(p.path, path)) {
        trace(T_LOG, "fwdsend", "%s: no path", p.call);
        return;
    }
    p.linkok = 0;
    int32_t start = utcnow();
    p.connfail++;
    if (p.connfail == FWD_CONNFAIL_NOLINK) {
        char call[10];
        std::snprintf(call, sizeof call, "%s", p.call);
        if (callok(call)) no_link(p);
    }
    if (!connect_path(p, own, path)) {
        fwd_trace("---- ", "connect failed", '-');
        ts->logincall[0] = 0;
        return;
    }
    l2bind();
    if (fwd_hooks.login) {
        ts->logincall[0] = 0;   // the login fills it again
        fwd_hooks.login(p.call);
    }
    if (!ts->logincall[0]) return;
    ts->fwdmode = int16_t(fwd_index(p.call) >= 0 ? 1 : 2);
    ts->continuous = 1;
    fwd_setstate(FS_SETUP);
    fwd_trace("---- ", "connect ok", '-');
    settimeout(boxparams.fwdtimeout);
    bool ok = path.kind == fwdpath_t::TCP ? tcp_login(path) : true;
    for (int i = 0; ok && path.kind == fwdpath_t::RADIO && i < path.segments; i++) ok = node_step(path.segment[i]);
    if (!ok) return;
    fwd_outsession(start, path.kind == fwdpath_t::TCP && path.segments > 0);
}

}  // namespace

void fwd_outsession(int32_t start, bool loggedin) {
    lastfunc("fwd_outsession");
    fwdpartner_t& p = *fpara();
    // After a telnet login the last answer has already ended a line; one
    // more empty line would reach the partner's password prompt or its
    // command prompt, so a partner line with -F serves both directions.
    if (has_option(p, 'F') && !loggedin) {
        putv('\n');
        flushout();
    }
    setactivity("wait_for_sid");
    if (!sidauswert()) return;
    setactivity("wait_pr1");
    if (!waitfwdprompt()) return;
    putsid(1);
    p.linkok = 1;
    p.lastout = utcnow();
    p.outcount++;
    p.connfail = 0;
    p.rtt = p.lastout - start + 1;
    if (fwd_hooks.gen_wpmail) fwd_hooks.gen_wpmail(p.call);
    if (curstate()->opts & feature('F')) {
        fwd_trace("---- ", "[FBB Fwd outgoing connection]", '-');
        fbb_fwdmachine(1);
        return;
    }
    fwd_trace("---- ", "[RLI Fwd outgoing connection]", '-');
    setactivity("wait_pr2");
    if (waitfwdprompt()) ascii_fwdmachine(1);
}

void startfwd(char*) {
    lastfunc("startfwd");
    // One run at a time: a job that finds the lock set leaves, and the running one clears it after
    // the whole table.
    if (!lock_set(FORWARD_LOCK)) {
        trace(T_REPORT, "startfwd", "sema was set");
        return;
    }
    // An empty call ends the table before partnercount is reached.
    for (int i = 0; fwdtab.partners && i < fwdtab.partnercount && fwdtab.partners[i].call[0]; i++) {
        char call[8];
        std::snprintf(call, sizeof call, "%s", fwdtab.partners[i].call);
        trace(T_REPORT, "startfwd", "checking %s", call);
        // The order matters, as the first kind that starts a task ends the checks for this
        // partner. A connection without mail is therefore tried last.
        static const int kinds[] = {FWDKIND_PERSONAL, 4, FWDKIND_BULLETIN, FWDKIND_OTHER, FWDKIND_NOMAIL};
        for (int kind : kinds)
            if (testfwd(call, kind)) break;
    }
    lock_clr(FORWARD_LOCK);
}

int testfwd(const char* call, int kind) {
    lastfunc("testfwd");
    // White pages have no forward time of their own and use that of the bulletins.
    if (kind == 4) {
        if (!wp_due(call) || !isforwardtime(call, FWDKIND_BULLETIN)) return 0;
    } else {
        if (!isforwardtime(call, kind)) return 0;
        // Indexed by kind 0 to 2. FWDKIND_NOMAIL is sorted out before the lookup, as it has no
        // queue and no entry here.
        static const char kinds[] = {QK_USER, QK_INFO, QK_MESSAGE};
        if (kind != FWDKIND_NOMAIL && !queue_exists(call, kinds[kind])) return 0;
    }
    if (fwd_start(call) < 0) return 0;
    wdelay(FWD_STARTPAUSE_MS);
    return 1;
}

int fwd_start(const char* call) {
    lastfunc("fwd_start");
    char name[8];
    std::snprintf(name, sizeof name, "%s", call);
    ascii_upcase(name);
    // A partner already being served gets no second task; testfwd then reports 0 and startfwd goes
    // on to the next kind.
    if (fwd_busy(name)) return -1;
    return newtask(TF_MAILBOX | TF_BACKGROUND, 0, &fwdsend, name);
}

void fwd_userforward(const char* call) {
    // Compared as unsigned, so an empty setting counts as off and a character above 127 is not
    // taken for a negative value.
    if ((unsigned char)user_ufwd(call)[0] <= (unsigned char)UFWD_OFF) return;
    char entry[64];
    // What the entry says is not used; it is enough that there is one.
    if (getfwdlistentry(call, 'c', 1, entry, sizeof entry)) fwd_start(call);
}

void fwdsend(char* param) {
    lastfunc("fwdsend");
    taskstate_t* ts = curstate();
    if (!ts || !param || boxparams.disable == 1) return;
    fwdtask_clear();
    fwd_setstate(FS_SETUP);
    char call[8];
    std::snprintf(call, sizeof call, "%s", param);
    ascii_upcase(call);
    t_setname(call);
    copyfield(ts->logincall, call);
    ts->fwdmode = int16_t(fwd_index(call) >= 0 ? 1 : 2);
    // Asked again here, since another task may have taken the partner between fwd_start's check
    // and the start of this one.
    if (fwd_busy(call)) {
        ts->logincall[0] = 0;
        fwd_setstate(FS_NONE);
        return;
    }
    outgoing(ts, *fpara());
    fwd_setstate(FS_NONE);
    // logincall is empty when the connect or the login failed, and then there is nothing to log
    // out.
    if (ts->logincall[0] && fwd_hooks.logout) fwd_hooks.logout();
    ts->logincall[0] = 0;
    // outgoing returns from many places without closing the link, so it is closed here for all of
    // them.
    if (current_task->channel) {
        l2disconnect(1);
        current_task->channel = 0;
    }
}

void fwdmainloop() {
    lastfunc("fwdmainloop");
    taskstate_t* ts = curstate();
    if (!ts) return;
    fwdtask_clear();
    fwd_setstate(FS_ASCII_RECV);
    ts->continuous = 1;
    fwdpartner_t& p = *fpara();
    char via[80] = "";
    std::snprintf(via, sizeof via, "%s", ts->uplink);
    trace(T_REPORT, "fwdlogin", "%s via %s", ts->logincall, via);
    fwd_trace("---- ", "login", '-');
    p.lastin = utcnow();
    p.incount++;
    if (fwd_others(ts->logincall, FS_ASCII_RECV)) {
        fwd_setstate(FS_NONE);
        return;
    }
    if (has_option(p, 'F')) {
        putv('\n');
        flushout();
    }
    end_password_line(*ts);
    putsid(0);
    setactivity("rx_wait_sid");
    settimeout(boxparams.fwdtimeout);
    if (!has_option(p, 'P')) {
        fwd_putline(">");
        flushout();
    }
    if (!sidauswert()) {
        fwd_setstate(FS_NONE);
        return;
    }
    if (fwd_hooks.gen_wpmail) fwd_hooks.gen_wpmail(ts->logincall);
    if (ts->opts & feature('F')) {
        fwd_trace("---- ", "[FBB Fwd incoming connection]", '-');
        fbb_fwdmachine(0);
    } else {
        fwd_trace("---- ", "[RLI Fwd incoming connection]", '-');
        ascii_fwdmachine(0);
    }
    fwd_setstate(FS_NONE);
}

}  // namespace tarn
