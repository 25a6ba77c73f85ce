#include "app/mailbox_start.h"

#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "session/login.h"
#include "session/runutil.h"
#include "session/usersession.h"
#include "connection/beep.h"
#include "connection/params.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "kernel/trace.h"
#include "link/logind.h"
#include "store/boards.h"
#include "util/callsign.h"
#include "store/convert.h"
#include "post/mailrecover.h"
#include "store/mailcommit.h"
#include "store/bid.h"
#include "maint/crond.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {

namespace {

// A new mailbox is disabled until its address is set. Standard error is the
// journal of a service, where a sysop looks first when nobody can log in.
void announce_disabled() {
    if (!boxparams.disable) return;
    const char* why = callok(boxparams.boxcall) ? "DISABLE is 1" : "BOXADDRESS is not set";
    fprintf(stderr,
            "tarnmail: the mailbox is disabled (%s): only the sysop may log in and nothing is forwarded.\n"
            "tarnmail: set BOXADDRESS at the console (boxaddress CALL.#REGION.COUNTRY.CONTINENT, which also\n"
            "tarnmail: enables it), or in %sinit.trn together with \"disable 0\", then restart.\n",
            why, sys.home);
    trace(T_LOG, "Start", "mailbox disabled: %s", why);
}

}  // namespace

void mbmainbegin() {
    lastfunc("mbmainbegin");
    trace(T_LOG, "Start", "%s DOS mem %skB hd %ldMB", VERSION, freemem_text(0), long(diskfree(".", 0) / 1024));
    commit_drop_scratch();   // saves a crash cut short, before temp is emptied
    emptytempdir();
    hadr_convert();    // the address database
    newtask(0, 0, &logind, "logind");  // the link listener
    userinit();
    loadparams();
    announce_disabled();
    bidinit();
    initfwdlist();     // the forward partners of fwd.trn
    crond_start();     // the crontab task
    readtree();        // the board tree of bulletin.trn (or of the directories)
    cvtload();         // the board-name conversion
    commit_recover();  // what a crash left of the last saves
    runutils();        // the run utilities of runutil.trn
    sys.starttime = utcnow();
}

// The sysop's console: the login prompt, the session of whoever logged in,
// and the prompt again, until shutdown. A console login has the sysop mark
// by its port; what a session gained beyond that ends with it.
void sysoptask(char*) {
    lastfunc("sysoptask");
    mbmainbegin();
    login_install();
    beep_announce();
    while (!sys.shutdown_req) {
        if (taskstate_t* ts = curstate()) ts->sysop = ts->priv = 0;
        char call[LOGIN_CALLBUF];
        if (getlogin(call, 0, "Console")) usersession(call, "Console", "");
    }
}

}  // namespace tarn
