// The post-forward job. See postfwd.h.
#include "maint/postfwd.h"

#include <dirent.h>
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
#include "store/callsign.h"
#include "store/erase.h"
#include "store/indexbuild.h"
#include "store/textscan.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int USERNAME_MAX = 6;
constexpr int COMMAND_MAX = 80;   // "<call> 1- @ <mybbs>"

// Releases the lock when the job ends, also when the task is killed.
struct LockHold {
    ~LockHold() { lock_clr(POSTFWD_LOCK); }
};

struct DirHandle {
    DIR* d;
    explicit DirHandle(const std::string& path) : d(::opendir(path.c_str())) {}
    ~DirHandle() {
        if (d) ::closedir(d);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
};

// The user directories below userpath, in the order the directory lists
// them, at most POSTFWD_MAXUSERS. Yields after every entry.
DirNames user_names() {
    DirNames names;
    DirHandle dir(fsname(boxparams.userpath));
    if (!dir.d) return names;
    while (const dirent* e = ::readdir(dir.d)) {
        size_t len = std::strlen(e->d_name);
        if (e->d_name[0] == '.' || len > size_t(USERNAME_MAX)) continue;
        char call[USERNAME_MAX + 1];
        std::memcpy(call, e->d_name, len + 1);
        if (!callok(call)) continue;
        if (names.size() >= size_t(POSTFWD_MAXUSERS)) {
            // Reported, not fatal: the users listed so far still get their mail sent on.
            trace(T_SERIOUS, "postfwd", "too many usermails");
            break;
        }
        if (!names.add(call)) break;
        waitfor(WF_YIELD);
    }
    return names;
}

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
    if (!lock_set(POSTFWD_LOCK)) return;
    LockHold hold;
    taskstate_t* ts = curstate();
    if (!ts) return;
    ts->sysop = 1;
    DirNames names = user_names();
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
