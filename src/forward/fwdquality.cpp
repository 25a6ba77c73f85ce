#include "forward/fwdquality.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/textscan.h"

namespace tarn {

fwdquality_hooks_t fwdquality_hooks;

namespace {

constexpr int FMT_DATE = 12;
constexpr long SMALL_BYTES = 512;
constexpr int32_t HOUR = 3600, DAY = 86400, THREE_DAYS = 259200, RECORD_EVERY = 18000;
constexpr int AGING_HOURS = 11;
constexpr int RECORD_VERSION = 10;

const char* login() {
    const taskstate_t* ts = curstate();
    return ts ? ts->logincall : "";
}

void age(fwdpartner_t& p, int32_t age) {
    if (age <= DAY) {
        for (int i = 1; i <= AGING_HOURS; i++)
            if (i * HOUR < age && age < (i + 1) * HOUR) {
                // After i full hours the figure grows by i fifths: 100 after three and a half
                // hours gains 60 and becomes 160. When the division gives 0, i is added instead.
                // Below one hour and from 12 hours to a day it stays unchanged.
                int32_t add = i * p.quality / 5;
                p.quality += add ? add : i;
            }
    } else {
        p.quality = age > THREE_DAYS ? 0 : QUALITY_NONE;
    }
}

}  // namespace

void routelog(const char* call, const char* text) {
    char c[sizeof fwdpartner_t::call];
    std::snprintf(c, sizeof c, "%s", call);
    wlog(text, c);
}

void partner_rline(const fwdpartner_t& p, const char* mark, int32_t time, int32_t quality) {
    routelog(p.call, mark);
    if (!fwdquality_hooks.rline) {
        routelog(p.call, "\n");
        return;
    }
    fwdquality_hooks.rline(p.call, RECORD_VERSION, time, 1, quality);
    // The address database ends the line, except for a call that names no
    // log (no call sign) and for this mailbox's own call, which it is not
    // asked about.
    char call[sizeof p.call];
    std::snprintf(call, sizeof call, "%s", p.call);
    if (!callok(call) || std::strcmp(call, boxparams.boxcall) == 0) routelog(p.call, "\n");
}

void fwd_quality(fwdpartner_t& p, long bytes, long seconds) {
    lastfunc("fwd_quality");
    int32_t now = utcnow();
    char line[200];
    if (p.quality == QUALITY_NONE) p.qualcount = p.qualtime = p.qualsent = 0;
    int32_t a = now - p.qualtime;
    if (bytes > 0 && (bytes > SMALL_BYTES || a > HOUR)) {
        p.qualcount++;
        long sample = seconds * 100000L / bytes;
        p.qualsample = int32_t(sample < 1 ? 1 : sample);
        std::snprintf(line, sizeof line, "M %-6.6s %-6.6s %s (%ld) 10 1   %-5ld (%ldm/%-5ldg)\n", p.call, login(),
                      timestr(now, FMT_DATE), long(now), long(p.qualsample), long(p.qualcount), long(p.quality));
        routelog(p.call, line);
        age(p, a);
        std::snprintf(line, sizeof line, "A %-6.6s %-6.6s %s (%ld/%ld) (%-5ldg) %ldb\n", p.call, login(),
                      timestr(p.qualtime, FMT_DATE), long(p.qualtime), long(a), long(p.quality), bytes);
        routelog(p.call, line);
        int32_t q = int32_t((int64_t(p.quality) * (p.qualcount - 1) + p.qualsample) / p.qualcount);
        p.quality = q < 1 ? 1 : q;
        p.qualtime = now;
        std::snprintf(line, sizeof line, "N %-6.6s %-6.6s %s (%ld) 10 1   %-5ld\n", p.call, login(),
                      timestr(now, FMT_DATE), long(now), long(p.quality));
        routelog(p.call, line);
    }
    if (now - p.qualsent > RECORD_EVERY) {
        if (fwdquality_hooks.rline) partner_rline(p, "C ", p.qualtime, p.quality);
        p.qualsent = p.qualtime;
        p.qualcount = 1;
    }
}

}  // namespace tarn
