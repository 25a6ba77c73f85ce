// The crontab task and the hourly health checks.
#include "maint/crond.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "connection/tasklist.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "maint/crontab.h"
#include "platform/clock.h"
#include "util/callsign.h"
#include "util/fileutil.h"
#include "util/textscan.h"
#include "users/langtext.h"

namespace tarn {

namespace {

constexpr int NO_HOUR = -1, NO_MINUTE = -1;   // before the first pass
constexpr int ADDRESS_MAILBOX = 1;            // addrtype of a mailbox address

constexpr int CLOCK_PROBES = 1000;

// True when the platform clock moves while the processor runs. measure_cpu
// counts between two timer ticks and would spin for ever on a clock that
// only moves while the scheduler sleeps (a simulated clock).
bool clock_runs() {
    const int64_t start = platform::monotonic_ns();
    for (int i = 0; i < CLOCK_PROBES; i++)
        if (platform::monotonic_ns() != start) return true;
    return false;
}

void measure() {
    if (cron_hooks.measure_cpu) cron_hooks.measure_cpu();
    else if (clock_runs()) measure_cpu();
}

// Local time as the mailbox shows it: UTC plus the configured offsets.
struct tm local_now() {
    struct tm t;
    if (!secs_to_tm(int64_t(utcnow()) + localoffset(), &t)) std::memset(&t, 0, sizeof t);
    return t;
}

void disable_box() { boxparams.disable = 1; }

// The checks of the box address; each finding is traced and disables.
void check_boxaddress() {
    char address[sizeof boxparams.boxadress];
    std::snprintf(address, sizeof address, "%s", boxparams.boxadress);
    ascii_upcase(address);
    if (addrtype(address) != ADDRESS_MAILBOX) {
        trace(T_SERIOUS, "cron", "no valid H-boxaddress %s", address);
        disable_box();
    }
    if ((std::strstr(address, ".DEU") || std::strstr(address, ".AUT")) && !std::strstr(address, ".#")) {
        trace(T_SERIOUS, "cron", "no '.#'in boxaddress %s", address);
        disable_box();
    }
    if (std::strstr(address, ".EURO")) {
        trace(T_SERIOUS, "cron", ".EURO in boxaddress %s", address);
        disable_box();
    }
}

}  // namespace

uint32_t crond_diskfree(const char* path) {
    std::string p = fsname(path && *path ? path : ".");
    for (;;) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) return diskfree(p.c_str(), 0);
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos) return diskfree(".", 0);
        if (slash == 0) return diskfree("/", 0);
        p.resize(slash);
    }
}

void boxcheck() {
    lastfunc("boxcheck");
    if (lowspace(0)) {
        if (!boxparams.disable) trace(T_SERIOUS, "trn home", "disk full");
        disable_box();
    }
    if (crond_diskfree(boxparams.userpath) < CROND_USERPATH_KB) {
        trace(T_SERIOUS, "user path", "disk full");
        disable_box();
    }
    if (crond_diskfree(boxparams.infopath) < CROND_INFOPATH_KB) {
        trace(T_SERIOUS, "info path", "disk full");
        disable_box();
    }
    check_boxaddress();
    if (utcnow() < CROND_SANE_CLOCK) {
        trace(T_SERIOUS, "cron", "date setup incorrect");
        disable_box();
    }
    // The check list's number file is derived data: REORG N makes it again.
    if (filesize("checknum.trn") == 0 && filesize("check.trn") > 0) cron_reorg("N");
}

namespace {

// True when some task has an idle time-out for test_killtime to watch.
bool timeouts_pending() {
    for (task_t* tk : tasks)
        if (tk && (tk->killtime || tk->warntime)) return true;
    return false;
}

// The pause before the next pass: the short pass while time-outs are
// watched, else until just after the next minute begins, which is when
// the crontab can next have something to do.
unsigned pass_pause() {
    return timeouts_pending() ? CROND_PASS_MS : ms_to_next_minute();
}

}  // namespace

void mbcron(char*) {
    lastfunc("mbcron");
    int32_t summer = summeroffset();
    wdelay(CROND_FIRSTWAIT_MS);
    measure();
    cron_batch("startup");
    trace(T_REPORT, "mbcron", "started");
    int lasthour = NO_HOUR, lastminute = NO_MINUTE;
    while (!sys.shutdown_req) {
        setactivity("");
        wdelay(pass_pause());
        if (sys.shutdown_req) break;
        lastfunc("mbcron");
        struct tm t = local_now();
        if (t.tm_hour != lasthour) {
            // The offset is compared from one midnight to the next, when
            // the summer-time rule has changed it during the night.
            if (t.tm_hour == 0 && lasthour != NO_HOUR) {
                int32_t now = summeroffset();
                if (!boxparams.pcisutc && now != summer) trace(T_LOG, "mbcron", "new daylightsaving: %lds", long(now));
                summer = now;
            }
            lasthour = t.tm_hour;
            boxcheck();
        }
        if (t.tm_min != lastminute) {
            lastminute = t.tm_min;
            crontab(t);
            // The measurement spins for a tick or two; once it has a result
            // an idle mailbox is left idle.
            if (t.tm_min % 10 == CROND_CPU_MINUTE && sys.cpuindex == 0) measure();
            msg_dealloc(0);
        }
        test_killtime();
    }
}

int crond_start() {
    lastfunc("crond_start");
    return newtask(0, 0, &mbcron, "crond");
}

}  // namespace tarn
