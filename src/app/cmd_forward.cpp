// SF: the forward started from a session, and F>: a session that turns
// into an incoming forward.
#include "app/cmd_forward.h"

#include <cstring>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "post/fwdconfig.h"
#include "forward/fwdconnect.h"
#include "kernel/task.h"
#include "maint/crontab.h"
#include "util/textscan.h"
#include "connection/user.h"
#include "users/userdb.h"

namespace tarn {

namespace {

// The user's own store-and-forward needs a connect path in `ufwd` (passive
// and off are the two one-byte values below it).
bool userforward_enabled(const user_t& u) { return (unsigned char)u.ufwd[0] > (unsigned char)UFWD_OFF; }

bool call_forward_enabled(const char* call) { return (unsigned char)user_ufwd(call)[0] > (unsigned char)UFWD_OFF; }

}  // namespace

int cmd_sf(cmdcall_t& call) {
    const taskstate_t* ts = curstate();
    ascii_upcase(call.arg);
    char* arg = call.arg;
    while (*arg == ' ') arg++;
    cut_blank(arg);
    if (*arg) {
        if (!ts->sysop) {
            putstr("Only sysops can start forward.\n");
            return CMD_DONE;
        }
        if (std::strcmp(arg, "ALL") == 0) {
            putstr("Starting forward to all partners.\n");
            newtask(CRONJOB_FWDFLAGS, 0, &startfwd, "Forward");
        } else if (fwd_index(arg) >= 0 || call_forward_enabled(arg)) {
            putf("Starting forward to %s.\n", arg);
            fwd_start(arg);
        } else {
            putstr("Syntax: SF <adjacent bbs call>\n");
        }
        return CMD_DONE;
    }
    if (!userforward_enabled(ts->user)) {
        putstr("User-S&F not enabled.\n");
        return CMD_DONE;
    }
    putstr("Starting User-S&F.\n");
    fwd_start(ts->logincall);
    return CMD_DONE;
}

int cmd_fwdprompt(cmdcall_t&) {
    taskstate_t* ts = curstate();
    ts->fwdmode = 2;
    fwdmainloop();
    ts->quit = 1;
    return CMD_DONE;
}

}  // namespace tarn
