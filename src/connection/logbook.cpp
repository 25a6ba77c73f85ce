// Writing and reading log book lines (layout in logbook.h).
//
// The line is made from the task's mailbox state at the logout: the login
// call and time, the byte and mail counters of the login, the task's CPU
// ticks and the port. The kind letter sums up what sort of login it was, so
// that the LOG command can pick logins by it.
#include "connection/logbook.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"

namespace tarn {

namespace {

constexpr int FMT_DAYFILE = 16;     // yMMdd
constexpr int FMT_LOGIN = 10;       // dd.mm.yy hh:mmz
constexpr int FMT_LOGOUT = 3;       // hh:mmz
constexpr int DUR_CPU = 3;          // seconds.hundredths of ticks
constexpr int LOGIN_FIELD = 14;     // the login time without its zone letter

bool port_is(const taskstate_t& ts, const char* name) { return strcasecmp(ts.uplink, name) == 0; }

// The port part when the login has a remote network address and CALLFORMAT
// is 0: the service of the kind letter.
const char* service_name(char kind) {
    switch (kind) {
    case LOGKIND_HTTP: return "HTTP";
    case LOGKIND_TELNET: return "TELNET";
    case LOGKIND_SMTP: return "SMTP";
    case LOGKIND_NNTP: return "NNTP";
    case LOGKIND_POP3: return "POP3";
    default: return nullptr;
    }
}

void port_part(const taskstate_t& ts, char kind, char* out, size_t size) {
    out[0] = 0;
    if (!ts.uplink[0]) return;
    if (!ts.remoteaddr[0]) {
        tarn::fmt_text(out, size, "  via %.*s", int(sizeof ts.uplink), ts.uplink);
    } else if (boxparams.callformat) {
        tarn::fmt_text(out, size, "  %.*s", int(sizeof ts.remoteaddr), ts.remoteaddr);
    } else if (const char* service = service_name(kind)) {
        tarn::fmt_text(out, size, "  via %s", service);
    }
}

// Digits of a fixed-width number field (blanks before it); false when the
// field holds anything else.
bool fixed_number(const char* field, int width, uint32_t& value) {
    char buf[16];
    std::memcpy(buf, field, size_t(width));
    buf[width] = 0;
    const char* p = buf;
    while (*p == ' ') p++;
    if (!*p) return false;
    char* end;
    unsigned long v = std::strtoul(p, &end, 10);
    if (*end || *p < '0' || *p > '9') return false;
    value = uint32_t(v);
    return true;
}

}  // namespace

std::string logbook_path(int32_t t) {
    return std::string(LOGBOOK_DIR) + "/log" + timestr(t, FMT_DAYFILE) + ".trn";
}

char logbook_kind(const taskstate_t& ts, int32_t now) {
    char kind = LOGKIND_USER;
    if (ts.user.lastquit && now - ts.user.lastquit >= 0 && now - ts.user.lastquit < LOGBOOK_QUITWINDOW)
        kind = LOGKIND_QUIT;
    if (ts.fwdmode == FWDMODE_PARTNER) kind = LOGKIND_FORWARD;
    if (ts.fwdmode == FWDMODE_USERSF) kind = LOGKIND_USERSF;
    if (port_is(ts, "SMTP")) kind = LOGKIND_SMTP;
    if (port_is(ts, "POP3")) kind = LOGKIND_POP3;
    if (port_is(ts, "NNTP")) kind = LOGKIND_NNTP;
    if (port_is(ts, "TCP/IP") && ts.fwdmode != FWDMODE_PARTNER) kind = LOGKIND_TELNET;
    if (port_is(ts, "HTTP")) kind = LOGKIND_HTTP;
    if (ts.sysop && kind != LOGKIND_SMTP && kind != LOGKIND_POP3) kind = LOGKIND_SYSOP;
    return kind;
}

int logbook_format(const taskstate_t& ts, int32_t logout, uint32_t cputicks, char* line) {
    uint16_t cpu = uint16_t(cputicks);
    if (cpu > LOGBOOK_CPUMAX) cpu = LOGBOOK_CPUBAD;
    char kind = logbook_kind(ts, logout);
    char port[48];
    port_part(ts, kind, port, sizeof port);
    char login[24];
    tarn::fmt_text(login, sizeof login, "%s", timestr(ts.logintime, FMT_LOGIN));
    return tarn::fmt_text(line, LOGBOOK_LINEMAX, "%-6.6s %-*.*s-%s%8lu%8lu%6s %c%4u%4u%s\n",
                          ts.logincall, LOGIN_FIELD, LOGIN_FIELD, login, timestr(logout, FMT_LOGOUT),
                          (unsigned long)ts.txbytes, (unsigned long)ts.rxbytes, durstr(cpu, DUR_CPU), kind,
                          unsigned(ts.txmails), unsigned(ts.rxmails), port);
}

void logbook() {
    lastfunc("logbook");
    taskstate_t* ts = curstate();
    if (!ts) return;
    int32_t now = utcnow();
    char kind = logbook_kind(*ts, now);
    if (ts->rxbytes <= 1 && !std::strchr("EPNTHS", kind)) return;
    char line[LOGBOOK_LINEMAX];
    logbook_format(*ts, now, current_task->cputicks, line);
    std::string path = logbook_path(now);
    FILE* f = s_fopen(path.c_str(), "sat");
    if (!f) return;
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) == 0) std::fputs(LOGBOOK_HEADER, f);
    std::fputs(line, f);
    s_fclose(f);
}

bool logbook_parse(const char* line, logentry_t& e) {
    e = logentry_t{};
    e.portpart = "";
    size_t len = std::strlen(line);
    if (len < size_t(LOGBOOK_COL_CPU) + 1 || line[LOGBOOK_COL_LOGOUT] != '-') return false;
    int n = 0;
    while (n < 6 && line[n] != ' ') {
        e.call[n] = line[n];
        n++;
    }
    e.call[n] = 0;
    if (!n) return false;
    if (!fixed_number(line + LOGBOOK_COL_TXBYTES, LOGBOOK_BYTEWIDTH, e.txbytes)) return false;
    if (!fixed_number(line + LOGBOOK_COL_RXBYTES, LOGBOOK_BYTEWIDTH, e.rxbytes)) return false;
    // The CPU field is right-aligned and grows past its width from 1000 s on.
    const char* p = line + LOGBOOK_COL_CPU;
    while (*p == ' ') p++;
    const char* digits = p;
    while ((*p >= '0' && *p <= '9') || *p == '.') p++;
    if (p == digits || p[0] != ' ' || !p[1]) return false;
    e.kind = p[1];
    p += 2;
    if (std::strlen(p) < size_t(2 * LOGBOOK_MAILWIDTH)) return false;
    if (!fixed_number(p, LOGBOOK_MAILWIDTH, e.txmails)) return false;
    if (!fixed_number(p + LOGBOOK_MAILWIDTH, LOGBOOK_MAILWIDTH, e.rxmails)) return false;
    e.portpart = p + 2 * LOGBOOK_MAILWIDTH;
    return true;
}

}  // namespace tarn
