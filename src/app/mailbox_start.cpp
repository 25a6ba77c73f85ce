#include "app/mailbox_start.h"

#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "connection/params.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "maint/bid.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr unsigned SESSION_PAUSE_MS = 500;   // between two console sessions

// A fresh login state for call on the console: the sysop mark, the port
// "Console", the user record from the database or a new one. Waiting
// conversation messages stay queued.
void console_login(taskstate_t* ts, const char* call) {
    convmsg_t* queue = ts->convqueue;
    *ts = taskstate_t{};
    ts->convqueue = queue;
    tarn::snprintf(ts->logincall, sizeof ts->logincall - 1, "%s", call);
    tarn::snprintf(ts->uplink, sizeof ts->uplink - 1, "Console");
    tarn::snprintf(ts->curboard, sizeof ts->curboard - 1, "%s", call);
    ts->sysop = 1;
    ts->logintime = utcnow();
    if (!loaduser(call, ts->user, 0)) {
        ts->user = user_t{};
        user_defaults(call, ts->user);
    }
    ts->lastcheck = ts->user.lastcheck ? ts->user.lastcheck : ts->logintime;
    msg_invalidate();
}

void console_logout(taskstate_t* ts) {
    ts->logincall[0] = 0;
    ts->curboard[0] = 0;
}

}  // namespace

void mbmainbegin() {
    lastfunc("mbmainbegin");
    trace(T_LOG, "Start", "%s DOS mem %skB hd %ldMB", VERSION, freemem_text(0), long(diskfree(".", 0) / 1024));
    emptytempdir();
    userinit();
    loadparams();
    bidinit();
    sys.starttime = utcnow();
}

// Until the console login exists, the sysop works in a plain console
// session under the sysop call; after QUIT a new session begins.
void sysoptask(char*) {
    lastfunc("sysoptask");
    mbmainbegin();
    taskstate_t* ts = curstate();
    while (!sys.shutdown_req) {
        const char* call = boxparams.sysopcall[0] ? boxparams.sysopcall : boxparams.boxcall;
        if (!ts || !call[0]) {
            wdelay(SESSION_PAUSE_MS);
            continue;
        }
        console_login(ts, call);
        cmdloop(1);
        console_logout(ts);
        wdelay(SESSION_PAUSE_MS);
    }
}

}  // namespace tarn
