// SF: the forward started from a session.
//
// Starting a forward task belongs to the forward machine. The answers that
// need none of it (who may ask, whether the user forward is switched on) are
// given here; a request that would start a forward is answered as an unknown
// command while this mailbox has no forward machine.
#include "app/cmd_forward.h"

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "store/textscan.h"
#include "users/user.h"

namespace tarn {

namespace {

// The user's own store-and-forward needs a connect path in `ufwd` (passive
// and off are the two one-byte values below it).
bool userforward_enabled(const user_t& u) { return (unsigned char)u.ufwd[0] > (unsigned char)UFWD_OFF; }

}  // namespace

int cmd_sf(cmdcall_t& call) {
    const taskstate_t* ts = curstate();
    ascii_upcase(call.arg);
    if (*call.arg) {
        if (!ts->sysop) {
            putstr("Only sysops can start forward.\n");
            return CMD_DONE;
        }
        return CMD_UNAVAILABLE;
    }
    if (!userforward_enabled(ts->user)) {
        putstr("User-S&F not enabled.\n");
        return CMD_DONE;
    }
    return CMD_UNAVAILABLE;
}

}  // namespace tarn
