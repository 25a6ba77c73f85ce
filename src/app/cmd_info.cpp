// VERSION, TIME and DATE, INFO, WHOAMI and CMDLIST.
#include "app/cmd_info.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "connection/cmdoptions.h"
#include "users/macros.h"
#include "util/mailname.h"
#include "users/langfile.h"
#include "users/langtext.h"
#include "users/textfile.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int FMT_DATETIME = 12;   // dd.mm.yyyy hh:mm:ss
constexpr int FMT_LONG = 14;       // weekday, yyyy-Mon-dd hh:mm:ss
constexpr int FMT_ISO = 15;        // yyyy-mm-dd hh:mm:ss
constexpr int DUR_DAYS = 0;        // d.hh:mm
constexpr int FEATURE_WIDTH = 40;  // feature lines of VERSION are broken before this width
constexpr uint32_t KB_SHOWN_AS_MB = 10000;

const char* const notice_lines[] = {
    "\n",
    "Packet-radio mailbox for Linux; free software without any warranty.\n",
};

const char features[] = "mdpw runutils yapp userLT fbbcheckmode users4convert";

// The feature words, broken at blanks into lines of at most FEATURE_WIDTH.
void put_features() {
    const char* p = features;
    while (*p) {
        const char* end = p + std::strlen(p);
        if (end - p > FEATURE_WIDTH) {
            // The 52 characters of features exceed 40, so the cut moves back from index 40 to the
            // blank at 38: the first line ends with fbbcheckmode, the second holds users4convert.
            const char* cut = p + FEATURE_WIDTH;
            while (cut > p && *cut != ' ') cut--;
            // A word longer than the width has no blank to cut at and is split; otherwise end
            // would equal p and the loop would never advance.
            if (cut == p) cut = p + FEATURE_WIDTH;
            end = cut;
        }
        putf("%.*s\n", int(end - p), p);
        p = end;
        while (*p == ' ') p++;
    }
}

// Kilobytes as VERSION shows them: "%ld kB", from 10000 kB on "%ld MB".
const char* space_text(uint32_t kb, char (&buf)[24]) {
    if (kb >= KB_SHOWN_AS_MB)
        tarn::fmt_text(buf, sizeof buf, "%ld MB", long(kb / 1024));
    else
        tarn::fmt_text(buf, sizeof buf, "%ld kB", long(kb));
    return buf;
}

// "<label> <path> : <free>  (<total>)": relative paths are shown below the home.
void put_pathline(const char* label, const char* path) {
    char shown[sizeof sys.home + 40];
    if (path[0] == '/')
        tarn::fmt_text(shown, sizeof shown, "%.39s", path);
    else
        tarn::fmt_text(shown, sizeof shown, "%s%.39s", sys.home, path);
    const char* where = path[0] ? path : ".";
    char freebuf[24], totalbuf[24];
    putf("%s%-32s : %s", label, shown, space_text(diskfree(where, 0), freebuf));
    putf("  (%s)\n", space_text(diskfree(where, 1), totalbuf));
}

// The link driver's status line; this build has no link driver attached.
void put_linkstatus() { putstr("-\n"); }

}  // namespace

// Both macros are set when this source file is compiled, so a build that reuses its object file
// keeps the old stamp.
const char* build_stamp() { return __DATE__ " " __TIME__; }

void version() {
    lastfunc("version");
    putf("Date: %s\n", timestr(utcnow(), FMT_DATETIME));
    // The line stays open for the CB mark; the first entry of notice_lines ends it.
    putf("\nTarnmail %s (DOS)", VERSION);
    if (boxparams.callformat) putstr(" (CB)");
    for (const char* line : notice_lines) putstr(line);
    putf("Compiled %s with support for:\n", build_stamp());
    put_features();
    putf("Uptime: %s\n", durstr(utcnow() - sys.starttime, DUR_DAYS));
    putf("%s\n", cpu_text());
    putstr("PR-Interface: ");
    put_linkstatus();
    putf("Available Memory                            : %s kB\n", freemem_text(0));
    put_pathline("Info-Path: ", boxparams.infopath);
    put_pathline("User-Path: ", boxparams.userpath);
    put_pathline("TRN-Home:  ", sys.home);
}

int cmd_version(cmdcall_t&) {
    version();
    return CMD_DONE;
}

int cmd_time(cmdcall_t& call) {
    options(call.arg);
    const taskstate_t* ts = curstate();
    int32_t now = utcnow();
    putf("%s\n", timestr(now, FMT_LONG));
    // Without a task state no option can be read, so the long format is all that is shown.
    if (!ts || !(ts->opts & optbit('A'))) return CMD_DONE;
    int32_t offset = localoffset();
    putstr("\nLocal time:\n");
    putf(" ANSI: %ld s (1970-01-01)\n", long(now));
    putf(" File: %s\n", time2f(now));
    putf(" ISO : %s\n", timestr(now, FMT_ISO));
    putstr("\nTimezone:\n");
    // Hours with sign and two digits: an offset of 7200 seconds gives UTC+02:00, -3600 gives
    // UTC-01:00.
    putf("TZ : UTC%+03d:%02d", int(offset / 3600), 0);
    putstr(boxparams.summertime ? " (summer time autocorrection is activated if needed)\n" : "\n");
    // Times are true UTC seconds here, so both ANSI lines show the same value.
    putstr("\nUTC:\n");
    putf(" ANSI: %ld s (1970-01-01)\n", long(now));
    // timestr(now) served as local time above, so the offset is taken off to get UTC digits; 19
    // characters are exactly yyyy-mm-dd hh:mm:ss.
    putf(" ISO : %-19.19sz\n", timestr(now - offset, FMT_ISO));
    return CMD_DONE;
}

int cmd_info(cmdcall_t&) {
    putf("Info for BBS %s [%s]\n", boxparams.boxadress, boxparams.boxheader);
    // name will point into this record, so it must live until the Sysop line is printed; without a
    // sysop call or a loadable record name stays empty.
    user_t sysop;
    const char* name = "";
    if (boxparams.sysopcall[0] && loaduser(boxparams.sysopcall, sysop, 0)) {
        sysop.name[sizeof sysop.name - 1] = 0;
        name = sysop.name;
    }
    putf("Sysop:       %s %s\n", boxparams.sysopcall, name);
    putf("Logincall:   %s\n", boxparams.mycall[0]);
    if (boxparams.mycall[1][0]) putf("Forward:     %s\n", boxparams.mycall[1]);
    putv('\n');
    readtext("info");
    return CMD_DONE;
}

int cmd_whoami(cmdcall_t&) {
    const taskstate_t* ts = curstate();
    // The precision keeps the read inside the name field even when no zero byte ends it.
    putf("You are %.*s(%s).\n", int(sizeof ts->user.name - 1), ts->user.name, ts->logincall);
    return CMD_DONE;
}

int cmd_cmdlist(cmdcall_t&) {
    for (int i = 0; i < CMD_COUNT; i++) {
        // Numbers count from 1 like CMD_READ, which finds its row as commands[CMD_READ - 1].
        putf("(%2d) %s\n", i + 1, commands[i].word);
        if (checkbreak()) break;
    }
    return CMD_DONE;
}

}  // namespace tarn
