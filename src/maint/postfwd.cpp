// The post-forward job. See postfwd.h.
#include "maint/postfwd.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "maint/userdirs.h"
#include "util/callsign.h"
#include "store/erase.h"
#include "store/indexbuild.h"
#include "util/textscan.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int USERNAME_MAX = 6;
constexpr int COMMAND_MAX = 80;   // "<call> 1- @ <mybbs>"

// The home mailbox of call when it lies elsewhere, else "". This mailbox
// with an SSID is no other mailbox.
void home_elsewhere(const char* call, char (&home)[sizeof user_t::mybbs]) {
    home[0] = 0;
    user_mybbs(call, home, sizeof home, 0);
    char box[sizeof home];
    copyfield(box, atcall(home));
    subst1(box, '-', 0);
    if (home[0] && strcasecmp(box, boxparams.boxcall) == 0) home[0] = 0;
}

}  // namespace

void postfwd(char*) {
    lastfunc("postfwd");
    NamedLock hold(POSTFWD_LOCK);   // given back also when the task is killed
    if (!hold.held()) return;
    taskstate_t* ts = curstate();
    if (!ts) return;
    SysopMark sysop(ts);
    DirNames names = userdirs(size_t(POSTFWD_MAXUSERS), "postfwd");
    int forwarded = 0;
    for (size_t k = names.size(); k-- > 0;) {
        char call[USERNAME_MAX + 1];
        copyfield(call, names[k]);
        char home[sizeof user_t::mybbs];
        home_elsewhere(call, home);
        waitfor(WF_YIELD);
        if (!home[0]) continue;
        char command[COMMAND_MAX + 1];
        std::snprintf(command, sizeof command, "%s 1- @ %s", call, home);
        setactivity(command);
        forwarded += mbchange(command, CHANGE_FORWARD, 0);
    }
    trace(T_LOG, "postfwd", "%u users, %d forw, %ss cpu", unsigned(names.size()), forwarded,
          durstr(int32_t(current_task ? current_task->cputicks : 0), POSTFWD_CPUFORMAT));
}

}  // namespace tarn
