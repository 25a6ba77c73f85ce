#include "store/loginchecks.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr const char* ASYSOP_FILE = "asysop.trn";
constexpr int ASYSOP_LINE_MAX = 160;
constexpr int WORD_MAX = 39;

const char* const batch_ports[] = {"Import", "TCP/IP", "HTTP", "POP3", "SMTP", "NNTP"};
const char* const frontend_ports[] = {"HTTP", "POP3", "SMTP", "NNTP"};

// Reads one line ended by CR, LF or the end of the file; the part of a
// longer line beyond ASYSOP_LINE_MAX is dropped. False at the end of the file.
bool read_line(FILE* f, char (&line)[ASYSOP_LINE_MAX + 1]) {
    // CR and LF are skipped in a run, so the LF of a CR LF pair and blank lines do not come back
    // as empty lines.
    int c = std::fgetc(f);
    while (c == '\r' || c == '\n') c = std::fgetc(f);
    if (c == EOF) return false;
    int n = 0;
    for (; c != EOF && c != '\r' && c != '\n'; c = std::fgetc(f))
        if (n < ASYSOP_LINE_MAX) line[n++] = char(c);
    line[n] = 0;
    return true;
}

bool grants(const char* line, const taskstate_t& ts, const char* downlink) {
    char call[WORD_MAX + 1], port[WORD_MAX + 1], link[WORD_MAX + 1];
    const char* p = nexttoken(line, call, WORD_MAX);
    p = nexttoken(p, port, WORD_MAX);
    nexttoken(p, link, WORD_MAX);
    // An empty word rules the line out before an empty uplink or downlink could compare equal to
    // it.
    if (!call[0] || !port[0] || !link[0]) return false;
    if (std::strcmp(call, ts.logincall) != 0) return false;
    // With the uplink equal to boxcall, both that call and "none" match as port. Case counts here,
    // unlike in interactive.
    bool port_ok = std::strcmp(ts.uplink, port) == 0 ||
                   (std::strcmp(ts.uplink, boxparams.boxcall) == 0 && std::strcmp(port, "none") == 0);
    bool link_ok = std::strcmp(downlink, link) == 0 || (!downlink[0] && std::strcmp(link, "none") == 0);
    return port_ok && link_ok;
}

}  // namespace

int autosysop() {
    lastfunc("autosysop");
    const taskstate_t* ts = curstate();
    if (!ts || !ts->logincall[0] || !current_task) return 0;
    SharedFile f(ASYSOP_FILE, "lrt");
    if (!f) return 0;
    char line[ASYSOP_LINE_MAX + 1];
    bool granted = false;
    while (!granted && read_line(f.get(), line)) granted = grants(line, *ts, current_task->downlink);
    if (granted) trace(T_REPORT, "autosysop", "sysoplink for %s detected", ts->logincall);
    return granted ? 1 : 0;
}

int interactive() {
    lastfunc("interactive");
    const taskstate_t* ts = curstate();
    if (!ts) return 1;
    for (const char* port : batch_ports)
        if (strcasecmp(ts->uplink, port) == 0) return 0;
    return 1;
}

bool frontend_port(const char* port) {
    for (const char* p : frontend_ports)
        if (port && strcasecmp(port, p) == 0) return true;
    return false;
}

}  // namespace tarn
