// The sysop table and its dispatcher.
//
// sysopcmd matches the first word, writes the line feeds a command's output
// begins with and calls the row's handler. A word that is in no row is
// handed to the parameter loader as a typed setting; when that knows the
// key, the parameters are saved and the setting is shown as init.trn now
// holds it.
#include "app/sysopcmd.h"

#include <cstring>
#include <string>

#include "app/sysop_boards.h"
#include "app/sysop_console.h"
#include "app/sysop_files.h"
#include "app/sysop_io.h"
#include "app/sysop_system.h"
#include "app/sysop_transfer.h"
#include "app/sysop_users.h"
#include "connection/params.h"
#include "connection/tablematch.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "maint/crond.h"
#include "connection/cmdoptions.h"
#include "util/textscan.h"
#include "users/pattern.h"
#include "session/settings.h"

namespace tarn {

sysop_hooks_t sysop_hooks;

namespace {

constexpr int SHOWN_KEYMAX = 18;   // characters of a typed setting the display searches for

int cmd_scmdlist(cmdcall_t&);

}  // namespace

const sysopcommand_t sysopcommands[SCMD_COUNT] = {
    /*  1 */ {"CONNECT", scmd_connect},
    /*  2 */ {"LOGIN", scmd_login},
    /*  3 */ {"CALL", scmd_call},
    /*  4 */ {"OSHELL", scmd_oshell},
    /*  5 */ {"TNC", scmd_tnc},
    /*  6 */ {"W2", scmd_w2},
    /*  7 */ {"UWIN", scmd_uwin},
    /*  8 */ {"TWIN", scmd_twin},
    /*  9 */ {"RTEXT", scmd_cat},
    /* 10 */ {"CAT", scmd_cat},
    /* 11 */ {"RPRG", scmd_rbin},
    /* 12 */ {"WTEXT", scmd_wtext},
    /* 13 */ {"WPRG", scmd_wbin},
    /* 14 */ {"RBIN", scmd_rbin},
    /* 15 */ {"WBIN", scmd_wbin},
    /* 16 */ {"SLR", scmd_showlog},
    /* 17 */ {"CLOG", scmd_showlog},
    /* 18 */ {"REORG", scmd_reorg},
    /* 19 */ {"LIFETIME", scmd_lifetime},
    /* 20 */ {"MKBOARD", scmd_mkboard},
    /* 21 */ {"RMBOARD", scmd_rmboard},
    /* 22 */ {"MVBOARD", scmd_mvboard},
    /* 23 */ {"SHUTDOWN", scmd_shutdown},
    /* 24 */ {"NEW", scmd_new},
    /* 25 */ {"KILL", scmd_kill},
    /* 26 */ {"TEST", scmd_test},
    /* 27 */ {"IMPORT", scmd_import},
    /* 28 */ {"DISABLE", scmd_disable},
    /* 29 */ {"ENABLE", scmd_disable},
    /* 30 */ {"SETUSER", scmd_setuser},
    /* 31 */ {"BEACON", scmd_beacon},
    /* 32 */ {"GREP", scmd_grep},
    /* 33 */ {"TGREP", scmd_tgrep},
    /* 34 */ {"TAIL", scmd_tail},
    /* 35 */ {"BEGIN", scmd_begin},
    /* 36 */ {"BATCH", scmd_batch},
    /* 37 */ {"EXPORT", scmd_export},
    /* 38 */ {"PWGEN", scmd_pwgen},
    /* 39 */ {"POSTFWD", scmd_postfwd},
    /* 40 */ {"MONITOR", scmd_monitor},
    /* 41 */ {"NOTE", scmd_note},
    /* 42 */ {"MACRO", scmd_macro},
    /* 43 */ {"CFGFLEX", scmd_cfgflex},
    /* 44 */ {"ORM", scmd_orm},
    /* 45 */ {"OMV", scmd_omv},
    /* 46 */ {"OCP", scmd_ocp},
    /* 47 */ {"OMD", scmd_omd},
    /* 48 */ {"APPEND", scmd_append},
    /* 49 */ {"HOLD", scmd_hold},
    /* 50 */ {"SETPW", scmd_setpw},
    /* 51 */ {"WYAPP", scmd_wyapp},
    /* 52 */ {"RYAPP", scmd_ryapp},
    /* 53 */ {"MD2SUM", scmd_mdsum},
    /* 54 */ {"MD5SUM", scmd_mdsum},
    /* 55 */ {"YMBTEST", scmd_macro},   // no effect
    /* 56 */ {"SCMDLIST", cmd_scmdlist},
};

const char* const* sysop_words() {
    static const char* words[SCMD_COUNT + 1] = {};
    if (!words[0])
        for (int i = 0; i < SCMD_COUNT; i++) words[i] = sysopcommands[i].word;
    return words;
}

namespace {

int cmd_scmdlist(cmdcall_t&) {
    for (int i = 0; i < SCMD_COUNT; i++) {
        putf("(%02d) %s\n", i + 1, sysopcommands[i].word);
        if (checkbreak()) break;
    }
    return CMD_DONE;
}

// A word in no row: a typed setting of init.trn. After a known key the
// parameters are saved and the lines of init.trn that begin with the key as
// typed (at most 18 characters, up to a blank or "=") are shown.
int parameter_line(const char* line) {
    if (!mbinitbef(line, 0)) return 0;
    parsave();
    char pattern[SHOWN_KEYMAX + 2] = "^";
    size_t n = std::strcspn(line, " =");
    if (n > size_t(SHOWN_KEYMAX)) n = SHOWN_KEYMAX;
    std::memcpy(pattern + 1, line, n);
    pattern[n + 1] = 0;
    grepfile(PARAMS_FILE, pattern, optbit('I'), user_output());
    return 1;
}

const char* skip_blanks(const char* p) {
    while (*p == ' ') p++;
    return p;
}

bool is_optionword(const char* p) { return p[0] == '-' && ascii_isalpha(static_cast<unsigned char>(p[1])); }

// The first word of p that is no option word (or the end of p).
char* after_options(char* p) {
    for (;;) {
        while (*p == ' ' || *p == ',') p++;
        if (!is_optionword(p)) return p;
        while (*p && *p != ' ' && *p != ',') p++;
    }
}
const char* after_options(const char* p) { return after_options(const_cast<char*>(p)); }

}  // namespace

int sysopcmd(const char* input) {
    lastfunc("sysopcmd");
    taskstate_t* ts = curstate();
    if (!ts || !input) return 0;
    char line[CMD_LINEMAX + 1];
    tarn::fmt_text(line, sizeof line, "%.*s", CMD_LINEMAX, skip_blanks(input));
    char* arg = line;
    int n = tablematch(sysop_words(), &arg, 0);
    if (n != SCMD_RYAPP) put_commandlfs();
    if (n == SCMD_NONE) return parameter_line(line);
    const sysopcommand_t& c = sysopcommands[n - 1];
    ts->optset = -1;   // option letters without a stored option set
    char typed[CMD_LINEMAX + 1];
    std::memcpy(typed, line, sizeof typed);
    cmdcall_t call{n, c.word, arg, typed};
    return c.handler(call) == CMD_UNAVAILABLE ? 0 : 1;
}

size_t sysop_shown(const char* line) {
    if (!line) return 0;
    const char* p = skip_blanks(line);
    switch (tablematch(sysop_words(), &p, 0)) {
    case SCMD_SETUSER: return size_t(p - line) + alter_shown(p);
    case SCMD_EXPORT: {
        // The command behind the option words and the file name.
        p = after_options(p);
        while (*p && *p != ' ') p++;
        p = skip_blanks(p);
        return size_t(p - line) + command_shown(p);
    }
    default: return std::strlen(line);
    }
}

void disk_warning() {
    lastfunc("disk_warning");
    if (diskfree(".", 0) < DISKWARN_HOME_KB || crond_diskfree(boxparams.userpath) < DISKWARN_USER_KB ||
        crond_diskfree(boxparams.infopath) < DISKWARN_INFO_KB)
        putstr("***************** Disk is full *****************\n");
}

int inside_home(const char* name) {
    if (!name || !*name) return 0;
    std::string path = name;
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path[0] == '/') {
        size_t homelen = std::strlen(sys.home);
        if (!homelen || path.compare(0, homelen, sys.home) != 0) return 0;
    }
    // No component may lead upwards; names like "..." are plain names.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return 0;
        start = end + 1;
    }
    return 1;
}

char* leading_options(char* text) {
    char* p = after_options(text);
    char keep = *p;
    *p = 0;
    options(text);
    *p = keep;
    return p;
}

}  // namespace tarn
