#include "app/sysop_users.h"

#include <cstring>

#include "session/login.h"
#include "app/sysopcmd.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/password.h"
#include "session/settings.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int CALLMAX = 6;
constexpr int NAMEMAX = 79;

// The call of a LOGIN or CALL line, upper case; "" when it is no call.
void take_call(const char* arg, char (&call)[CALLMAX + 2]) {
    while (*arg == ' ') arg++;
    char word[NAMEMAX + 1];
    nexttoken(arg, word, NAMEMAX);
    call[0] = 0;
    if (std::strlen(word) > size_t(CALLMAX) || !callok(word)) return;
    std::strcpy(call, word);
}

// A new login of the task as call, keeping the sysop mark; the port stays.
void relogin(const char* call, int type) {
    taskstate_t* ts = curstate();
    char port[sizeof ts->uplink];
    std::memcpy(port, ts->uplink, sizeof port);
    uint8_t sysop = ts->sysop;
    mblogin(call, type, port);
    ts->sysop = sysop;
}

void reload_own(taskstate_t* ts) {
    user_t fresh;
    if (loaduser(ts->logincall, fresh, 0)) ts->user = fresh;
}

}  // namespace

int scmd_login(cmdcall_t& call) {
    char c[CALLMAX + 2];
    take_call(call.arg, c);
    if (!c[0]) {
        putstr("Syntax: LOGIN <new logincall>\n");
        return CMD_DONE;
    }
    relogin(c, LT_USER);
    char text[] = "login changed";
    cmdlog(text);
    putstr("login: call changed.\n");
    return CMD_DONE;
}

int scmd_call(cmdcall_t& call) {
    char c[CALLMAX + 2];
    take_call(call.arg, c);
    if (!c[0]) {
        putstr("Syntax: CALL <new logincall>\n");
        return CMD_DONE;
    }
    relogin(c, LT_INTERNAL);
    msg_invalidate();
    char text[] = "call changed";
    cmdlog(text);
    return CMD_DONE;
}

int scmd_connect(cmdcall_t& call) {
    downlink(call.arg);
    return CMD_DONE;
}

int scmd_setuser(cmdcall_t& call) {
    setuser(call.arg);
    reload_own(curstate());
    return CMD_DONE;
}

int scmd_pwgen(cmdcall_t& call) {
    char name[NAMEMAX + 1];
    const char* arg = call.arg;
    while (*arg == ' ') arg++;
    nexttoken(arg, name, NAMEMAX);
    // The list is written where the sysop names it, but only below the home directory.
    if (name[0] && !inside_home(name)) {
        putf(ms(172), name);
        return CMD_DONE;
    }
    pwgen(name);
    return CMD_DONE;
}

int scmd_setpw(cmdcall_t& call) {
    setpw(call.arg);
    return CMD_DONE;
}

}  // namespace tarn
