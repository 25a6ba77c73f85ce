// The commands that show configuration and log files.
//
// Each shows one file: without a search text its last SHOWFILE_TAIL bytes
// from a line start, so that the newest log lines come first to hand; with
// a search text after the option letters the lines that match it as a
// pattern, without regard to case unless the letters say I-.
#include "app/cmd_files.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "store/bid.h"
#include "util/callsign.h"
#include "util/fileutil.h"
#include "connection/cmdoptions.h"
#include "util/textscan.h"
#include "transfer/textxfer.h"
#include "users/langtext.h"
#include "users/pattern.h"

namespace tarn {

namespace {

struct shownfile_t {
    const char* word;   // command word
    const char* path;
};

const shownfile_t shownfiles[] = {
    {"CRONTAB", "crontab.trn"},
    {"CONVAT", "convat.trn"},
    {"REJECT", "reject.trn"},
    {"CONVERT", "convert.trn"},
    {"SLOG", "trace/syslog.trn"},
    {"SWAPLOG", "trace/swap.trn"},
    {"ERLOG", "trace/eraselog.trn"},
    {"UNKNOWN", "trace/unknown.trn"},
    {"PWLOG", "trace/pwlog.trn"},
    {"SFHOLD", "trace/sfhold.trn"},
    {"RLOG", "trace/rejlog.trn"},
};

const char* skip_blanks(const char* p) {
    while (*p == ' ') p++;
    return p;
}

}  // namespace

uint32_t search_options() {
    const taskstate_t* ts = curstate();
    uint32_t opts = ts->opts;
    if (ts->optminus & optbit('I')) opts |= optbit('I');
    return opts;
}

void showfile(const char* path, const char* rest) {
    rest = skip_blanks(rest);
    if (*rest)
        grepfile(path, rest, search_options(), user_output());
    else
        show_filetail(path, SHOWFILE_TAIL);
}

int send_textfile(const char* path, long limit) {
    textxfer x;
    x.setlimit(limit);
    x.setfile(path);
    return x.send();
}

int show_filetail(const char* path, long tail) { return send_textfile(path, -tail); }

int cmd_showfile(cmdcall_t& call) {
    options(call.arg);
    for (const shownfile_t& s : shownfiles)
        if (std::strcmp(s.word, call.word) == 0) {
            showfile(s.path, call.arg);
            return CMD_DONE;
        }
    return CMD_UNAVAILABLE;
}

int cmd_wlog(cmdcall_t& call) {
    options(call.arg);
    char call_sign[8];
    const char* rest = nexttoken(skip_blanks(call.arg), call_sign, 7);
    if (!callok(call_sign)) return CMD_DONE;
    char path[40];
    tarn::fmt_text(path, sizeof path, "fwd/wlog/r_%s.trn", ascii_lowcase(call_sign));
    showfile(path, rest);
    return CMD_DONE;
}

int cmd_parameter(cmdcall_t& call) {
    options(call.arg);
    grepfile("init.trn", skip_blanks(call.arg), search_options(), user_output());
    return CMD_DONE;
}

int cmd_bidlist(cmdcall_t& call) {
    options(call.arg);
    char* arg = const_cast<char*>(skip_blanks(call.arg));
    cut_blank(arg);
    bidlist(arg, curstate()->opts, user_output());
    return CMD_DONE;
}

}  // namespace tarn
