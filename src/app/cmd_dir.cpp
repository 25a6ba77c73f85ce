// DIR, LIST and CD.
//
// DIR matches its first word against the sub-command table below; every
// sub-command is one small handler that sets the start time, the search
// text or the option letters of the listing and calls one routine of the
// message store (store/listing.h), the beacon's user list, the user list,
// or the forward configuration's listings. Without a sub-command, and
// always for LIST, one directory is listed.
#include "app/cmd_dir.h"

#include <cstring>

#include "app/cmd_files.h"
#include "connection/tablematch.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/fwdconfig.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "store/beacon.h"
#include "store/boardcomplete.h"
#include "store/boards.h"
#include "util/callsign.h"
#include "connection/cmdoptions.h"
#include "store/listing.h"
#include "store/maildir.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/pattern.h"
#include "users/userlist.h"

namespace tarn {

namespace {

constexpr int WORDMAX = 39;
constexpr int32_t SECONDS_PER_HOUR = 3600;

// What a sub-command works on: the listing job and the rest of the argument.
struct dirarg_t {
    listjob_t job;
    char* rest;       // behind the sub-command word, upper case
    bool quoted;      // the search text came in double quotes
};

using subcommand_t = void (*)(dirarg_t& d);

char* skip_blanks(char* p) {
    while (*p == ' ') p++;
    return p;
}

// The rest as the search text, unless one was given in quotes.
void rest_as_search(dirarg_t& d) {
    if (d.quoted) return;
    char* p = skip_blanks(d.rest);
    cut_blank(p);
    tarn::fmt_text(d.job.search, sizeof d.job.search, "%.30s", p);
}

// The first word of the rest into word; the rest moves behind it.
void take_word(dirarg_t& d, char* word, int max) {
    d.rest = nexttoken(skip_blanks(d.rest), word, max);
}

bool is_call(const char* name) {
    char copy[8];
    if (std::strlen(name) > 6) return false;
    std::strcpy(copy, name);
    return callok(copy) != 0;
}

// Starts the listing at the last logout with letter Q, when neither a range
// nor a search text was given.
int32_t logout_start(const dirarg_t& d) {
    const taskstate_t* ts = curstate();
    return (ts->opts & optbit('Q')) && !ts->rangeflag && !d.job.search[0] ? ts->user.lastquit : 0;
}

// --- one directory -----------------------------------------------------------

void list_directory(dirarg_t& d) {
    taskstate_t* ts = curstate();
    scanrange(d.rest);
    char* p = skip_blanks(d.rest);
    char name[LIST_NAMEMAX + 1] = "";
    if (*p != '<') p = nexttoken(p, name, LIST_NAMEMAX);
    if (!d.quoted) {
        const char* lt = std::strchr(p, '<');
        char* text = skip_blanks(lt ? const_cast<char*>(lt) + 1 : p);
        cut_blank(text);
        tarn::fmt_text(d.job.search, sizeof d.job.search, "%.30s", text);
    }
    if (d.job.search[0]) putf(ms(56), d.job.search);

    if (name[0] && !is_call(name)) {
        boardcomplete(name, sizeof name);
        if (!name[0]) return;
    }
    if (!name[0]) tarn::fmt_text(name, sizeof name, "%.*s", int(sizeof name - 1), ts->curboard);
    char path[sizeof ts->boardpath];
    tarn::fmt_text(path, sizeof path, "%s", name);
    int found = selectdir(path, ts->sysop != 0);
    if (found != SELECT_NONE) {
        tarn::fmt_text(ts->curboard, sizeof ts->curboard, "%.29s", ts->boardpath);
        tarn::fmt_text(path, sizeof path, "%s", ts->boardpath);
    }
    ts->optset = d.job.optset;
    setoptions();
    d.job.start = logout_start(d);

    if (ts->opts & optbit('S')) {
        // Every board whose path begins with the name, the range kept for each.
        size_t len = std::strlen(path);
        uint32_t first = ts->rangefirst, last = ts->rangelast;
        for (int i = 1; i <= board_count() && !d.job.stopped; i++) {
            const board_t* b = board_entry(i);
            if (!b || std::strncmp(b->path, path, len) != 0) continue;
            char board[BOARD_PATH_MAX + 1];
            tarn::fmt_text(board, sizeof board, "%s", b->path);
            ts->rangefirst = first;
            ts->rangelast = last;
            dirlist(d.job, board, false);
        }
        return;
    }
    dirlist(d.job, name, true);
}

// --- sub-commands ------------------------------------------------------------

void dir_users(dirarg_t& d) {
    char word[WORDMAX + 1];
    take_word(d, word, WORDMAX);
    switch (word[0]) {
    case 'A':
    case 'L': {
        char* pattern = skip_blanks(d.rest);
        cut_blank(pattern);
        users_calls(pattern, word[0] == 'L', user_output());
        return;
    }
    case 'M':
        rest_as_search(d);
        dmusers(d.job);
        return;
    default:
        beaconusers(nullptr);
    }
}

void dir_boards(dirarg_t& d) {
    taskstate_t* ts = curstate();
    // Only the letters of the command line count, J and S unless taken away.
    ts->opts = ts->optplus | ((optbit('J') | optbit('S')) & ts->optminus);
    if (ts->optplus & optbit('C')) ts->continuous = 1;
    dirboards(skip_blanks(d.rest));
}

void dir_messages(dirarg_t& d) {
    d.job.start = 0;
    rest_as_search(d);
    alldirs(d.job);
}

void dir_after(dirarg_t& d) {
    d.job.start = parsedate(d.rest);
    if (!d.job.start) {
        if (!timedate_baddate) putf("%s", ms(89));
        return;
    }
    rest_as_search(d);
    alldirs(d.job);
}

void dir_news(dirarg_t& d) {
    taskstate_t* ts = curstate();
    d.job.start = ts->user.lastcheck;
    ts->lastcheck = utcnow();
    rest_as_search(d);
    alldirs(d.job);
}

void dir_sent(dirarg_t& d) {
    taskstate_t* ts = curstate();
    char call[WORDMAX + 1];
    take_word(d, call, WORDMAX);
    if (!call[0]) tarn::fmt_text(call, sizeof call, "%s", ts->logincall);
    d.job.start = 0;
    tarn::fmt_text(d.job.search, sizeof d.job.search, "%.30s", call);
    alldirs(d.job);
}

// The forward listings print their heading (language text 58) themselves.
void dir_path(dirarg_t& d) {
    char* text = skip_blanks(d.rest);
    cut_blank(text);
    printfwdlist(text, user_output());
}

void dir_destinations(dirarg_t& d) {
    char* text = skip_blanks(d.rest);
    cut_blank(text);
    dirfwdlist(text, user_output());
}

void dir_outstanding(dirarg_t& d) {
    scanrange(d.rest);
    char word[WORDMAX + 1];
    take_word(d, word, WORDMAX);
    if (word[0] && is_call(word)) {
        if (fwd_index(word) < 0) {
            putf("Syntax: DIR OUTSTANDING <adjacent bbs call>\n");
            return;
        }
        dirqueue(word, 0);
        return;
    }
    for (int p = 0; p < fwdtab.partnercount && fwdtab.partners; p++) {
        char call[sizeof fwdtab.partners[p].call];
        tarn::fmt_text(call, sizeof call, "%s", fwdtab.partners[p].call);
        if (!call[0]) break;
        dirqueue(call, word[0]);
        if (checkbreak()) break;
    }
}

void dir_holdusers(dirarg_t& d) {
    taskstate_t* ts = curstate();
    ts->optplus = optbit('E') | optbit('H') | optbit('N') | optbit('P');
    ts->optminus &= ~(optbit('Q') | optbit('V'));
    rest_as_search(d);
    dmusers(d.job);
}

void dir_hold(dirarg_t& d) {
    taskstate_t* ts = curstate();
    int32_t now = utcnow();
    if (!ts->lastcheck) ts->lastcheck = now;
    int32_t held = now - int32_t(boxparams.holdtime) * SECONDS_PER_HOUR;
    d.job.start = held < ts->lastcheck ? held : ts->lastcheck;
    ts->usermail = 0;
    ts->optplus = optbit('E') | optbit('H') | optbit('P');
    ts->optminus &= ~optbit('V');
    rest_as_search(d);
    alldirs(d.job);
    if (!d.job.stopped) dir_holdusers(d);
}

void dir_unknown(dirarg_t& d) {
    taskstate_t* ts = curstate();
    ts->optplus = optbit('E') | optbit('H') | optbit('N');
    ts->optminus &= ~(optbit('Q') | optbit('V'));
    rest_as_search(d);
    dmusers(d.job);
}

void dir_headers(dirarg_t& d) {
    char* text = skip_blanks(d.rest);
    cut_blank(text);
    if (*text) grepfile(BOARDINFO_FILE, text, PATTERN_FRESH_OPTIONS, user_output());
    else show_filetail(BOARDINFO_FILE, 0);
}

struct dirsub_t {
    const char* word;
    subcommand_t run;
};

// In matching order: an abbreviation selects the first word it begins.
const dirsub_t subcommands[] = {
    {"USERS", dir_users},     {"BOARDS", dir_boards},       {"MESSAGES", dir_messages},
    {"AFTER", dir_after},     {"NEWS", dir_news},           {"PATH", dir_path},
    {"SENT", dir_sent},       {"OUTSTANDING", dir_outstanding}, {"HOLD", dir_hold},
    {"HOLDUSERS", dir_holdusers}, {"HEADERS", dir_headers}, {"DESTINATIONS", dir_destinations},
    {"UNKNOWN", dir_unknown},
};
constexpr int SUBCOMMANDS = int(sizeof subcommands / sizeof subcommands[0]);

const char* const* subcommand_words() {
    static const char* words[SUBCOMMANDS + 1] = {};
    if (!words[0])
        for (int i = 0; i < SUBCOMMANDS; i++) words[i] = subcommands[i].word;
    return words;
}

}  // namespace

void dircommand(char* argument, bool list) {
    lastfunc("dircommand");
    taskstate_t* ts = curstate();
    if (!ts || !argument) return;
    dirarg_t d;
    d.job.optset = ts->optset;
    ts->rangefirst = 1;
    ts->rangelast = RANGE_OPEN_END;
    ts->rangeflag = 0;
    scanoptions(argument);
    d.quoted = quotedstr(argument, d.job.search, LIST_SEARCHMAX) != nullptr;
    d.rest = skip_blanks(argument);
    ascii_upcase(d.rest);
    int sub = 0;
    if (!list) sub = tablematch(subcommand_words(), &d.rest, 0);
    if (sub) subcommands[sub - 1].run(d);
    else list_directory(d);
}

int cmd_dir(cmdcall_t& call) {
    dircommand(call.arg, false);
    return CMD_DONE;
}

int cmd_list(cmdcall_t& call) {
    dircommand(call.arg, true);
    return CMD_DONE;
}

int cmd_cd(cmdcall_t& call) {
    taskstate_t* ts = curstate();
    char name[LIST_NAMEMAX + 1] = "";
    nexttoken(skip_blanks(call.arg), name, LIST_NAMEMAX);
    if (!name[0]) tarn::fmt_text(name, sizeof name, "%s", ts->logincall);
    ascii_upcase(name);
    if (!std::strchr(name, '/') && !is_call(name)) {
        boardcomplete(name, sizeof name);
        if (!name[0]) return CMD_DONE;
    }
    char path[sizeof name];
    std::memcpy(path, name, sizeof name);
    if (selectdir(path, ts->sysop != 0) != SELECT_NONE)
        tarn::fmt_text(ts->curboard, sizeof ts->curboard, "%.29s", ts->boardpath);
    else
        putf(ms(87), name);
    return CMD_DONE;
}

}  // namespace tarn
