#include "app/cmd_check.h"

#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/timedate.h"
#include "store/checklist.h"
#include "connection/cmdoptions.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int TEXT_ENTRIES = 64;

bool blank(const char* s) {
    for (; *s; s++)
        if (*s != ' ') return false;
    return true;
}

}  // namespace

int cmd_check(cmdcall_t& call) {
    taskstate_t* ts = curstate();
    char* arg = call.arg;
    options(arg);
    // Tested after the options are taken out but before scanrange, so a range counts as an
    // argument.
    const bool no_argument = blank(arg);
    scanrange(arg);
    int32_t start = 0;
    if (no_argument && !(ts->opts & optbit('R'))) {
        user_t fresh;
        // Reloads the record so that the start time is the stored one; if that fails, the login's
        // copy serves.
        if (loaduser(ts->logincall, fresh, 0)) ts->user = fresh;
        start = ts->user.lastcheck;
        ts->lastcheck = utcnow();
    }
    char search[CHECK_SEARCH_MAX + 1];
    if (!quotedstr(arg, search, CHECK_SEARCH_MAX)) {
        while (*arg == ' ') arg++;
        cut_blank(arg);
        std::snprintf(search, sizeof search, "%s", arg);
    }
    mbcheck(search, start);
    return CMD_DONE;
}

int cmd_checkcount(cmdcall_t&) {
    putf(ms(TEXT_ENTRIES), int(checkcount()));
    return CMD_DONE;
}

}  // namespace tarn
