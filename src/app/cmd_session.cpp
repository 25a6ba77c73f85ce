// QUIT, EXIT, LOGOUT, BYE, CT, QT, SLEEP, IMPDEL and the ignored answers.
#include "app/cmd_session.h"

#include <climits>
#include <cstdlib>

#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "util/textscan.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int FMT_DATETIME = 12;
constexpr int QUIT_NOW = 2;     // QUIT: log out and disconnect at once
constexpr int QUIT_LOGOUT = 1;  // EXIT, LOGOUT, BYE

// Reloads the task's user record from the database; the task keeps its copy
// when the record cannot be loaded (a session whose user is not stored).
void reload_user(taskstate_t* ts) {
    user_t fresh;
    if (loaduser(ts->logincall, fresh, 0)) ts->user = fresh;
}

}  // namespace

void save_usertimes() {
    taskstate_t* ts = curstate();
    if (!ts) return;
    reload_user(ts);
    ts->user.lastcheck = ts->lastcheck;
    ts->user.lastquit = utcnow();
    saveuser(ts->user);
}

int cmd_quit(cmdcall_t& call) {
    curstate()->quit = int16_t(call.number == CMD_QUIT ? QUIT_NOW : QUIT_LOGOUT);
    save_usertimes();
    return CMD_DONE;
}

int cmd_bye(cmdcall_t&) {
    curstate()->quit = QUIT_LOGOUT;
    return CMD_DONE;
}

int cmd_ct(cmdcall_t&) {
    taskstate_t* ts = curstate();
    reload_user(ts);
    ts->lastcheck = ts->user.lastcheck = utcnow();
    saveuser(ts->user);
    putf("Last D N (CHECK) is set to:       %s\n", timestr(ts->lastcheck, FMT_DATETIME));
    return CMD_DONE;
}

int cmd_qt(cmdcall_t&) {
    save_usertimes();
    putf("Last QUIT is set to current time: %s\n", timestr(curstate()->user.lastquit, FMT_DATETIME));
    return CMD_DONE;
}

int cmd_sleep(cmdcall_t& call) {
    if (!ascii_isdigit(call.arg[0])) {
        putstr("Syntax: SLEEP <seconds>\n");
        return CMD_DONE;
    }
    // Seconds that fit the milliseconds of one delay.
    unsigned long seconds = std::strtoul(call.arg, nullptr, 10);
    if (seconds > UINT_MAX / 1000) seconds = UINT_MAX / 1000;
    wdelay(unsigned(seconds) * 1000u);
    return CMD_DONE;
}

int cmd_impdel(cmdcall_t&) {
    taskstate_t* ts = curstate();
    if (current_task->inkind == IO_FILE && ts->infile) s_fsetopt(ts->infile, SOPT_DELETE_ON_CLOSE);
    return CMD_DONE;
}

int cmd_ignore(cmdcall_t&) { return CMD_DONE; }

}  // namespace tarn
