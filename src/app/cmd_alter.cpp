// The command table's entries into the user settings.
#include "app/cmd_alter.h"

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "users/langtext.h"
#include "session/settings.h"

namespace tarn {

namespace {

// One keyword (or none) applied to the login user's record.
int alter_own(const char* keyword, cmdcall_t& call) {
    taskstate_t* ts = curstate();
    if (!ts) return CMD_UNAVAILABLE;
    mbalter(keyword, call.arg, ts->logincall);
    return CMD_DONE;
}

}  // namespace

int cmd_alter(cmdcall_t& call) { return alter_own(nullptr, call); }

int cmd_name(cmdcall_t& call) { return alter_own("NAME", call); }

int cmd_quota(cmdcall_t& call) { return alter_own("QUOTA", call); }

int cmd_mybbs(cmdcall_t& call) {
    const char* p = call.arg;
    while (*p == ' ') p++;
    if (!*p) {
        putf(ms(83), 0);
        return CMD_DONE;
    }
    return alter_own("FORWARD", call);
}

}  // namespace tarn
