// Login and logout of a mailbox task.
//
// Every way into the mailbox ends in mblogin: a station on the radio link,
// the sysop at the console, an import task executing a file of commands, an
// outgoing forward. mblogin checks in a fixed order whether the call may come
// in, sets up the task's mailbox state, asks for a password where one is due
// and greets the user; mblogout saves the user record, writes the log book
// and says goodbye. getlogin is the login prompt of a terminal: the sysop's
// console, and (with the password flag) a TCP connection.
//
// The password and sysop challenges are those of users/password, the
// forward partners those of fwd.trn (forward/fwdconfig). The services that
// do not exist yet are reached through login_hooks; a missing one is
// skipped (a partner's login then ends after the login).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr int LOGIN_CALLBUF = 10;       // size of the call buffer of getlogin
constexpr int LOGIN_TRIES = 3;
constexpr unsigned LOGIN_FAILDELAY_MS = 1000;
constexpr unsigned LOGIN_SORRYDELAY_MS = 534;
constexpr unsigned LOGOUT_DELAY_MS = 246;
constexpr int LOGIN_ASKMAX = 32;        // characters of a new user's answer
constexpr int LOGIN_ASKTRIES = 10;      // unanswered questions before the login goes on
constexpr int32_t MYBBS_REFRESH_AGE = 15552000;   // 180 days

// Login types (by the call the caller connected to, see usersession).
enum : int {
    LT_INTERNAL = 0, LT_USER = 1, LT_SECONDCALL = 2, LT_FORWARD = 3, LT_THIRDCALL = 4,
};

// Logout reasons; a task killed with reason r is logged out with r + 1.
enum : int { LOGOUT_NORMAL = 0, LOGOUT_KILL = 1, LOGOUT_DISCONNECT = 2 };

struct login_hooks_t {
    // The forward machine of a partner's login.
    void (*fwdsession)() = nullptr;
    // The sysop's warning when disk space is short.
    void (*disk_warning)() = nullptr;
    // ALTER of one setting of call's record (NAME, QTH, ZIP, MYBBS, H) into
    // the task's user record; 1 when the record could be loaded. Null: the
    // login stores the new user's answers itself.
    int (*alter)(const char* keyword, char* value, const char* call) = nullptr;
    // Renews the user's home-mailbox information (older than 180 days).
    void (*refresh_mybbs)(const char* call, const char* mybbs) = nullptr;
};
extern login_hooks_t login_hooks;

// The login prompt of a terminal. Shows issue.trn and the program line,
// then up to LOGIN_TRIES times asks for a call ("." is the sysop call
// without the password flag) and, with pwflag, for the user's TTY password.
// The call goes into call (LOGIN_CALLBUF bytes). Returns 1 (2 when the call
// was typed with a leading "*") on success, 0 after the third failure.
// Runs in any mailbox task: the console, or a link task of a TCP port.
int getlogin(char* call, int pwflag, const char* port);

// Results of ttypw_check.
enum : int { TTYPW_OK = 1, TTYPW_WRONG = 0, TTYPW_NOUSERFILE = -1 };
// The check of a call and its TTY password, as a terminal's login or a
// front end gives them, on port (for the password log). A call that is
// being guessed is checked no sooner than its failures allow (link/
// loginlimit.h); a wrong password is logged ("tty login failure"). A user
// without a TTY password, or whose logins are refused, never matches.
int ttypw_check(const char* call, const char* password, const char* port);
// Counts a failed login of call from addr ("" for none) and waits the delay
// the failures have earned, unless addr is locked out now.
void ttypw_failed(const char* call, const char* addr);

// The login checks and the greeting for call on port (empty: the box call)
// with login type type (LT_*). Afterwards the login call of the task's state
// is empty when the login was refused.
void mblogin(const char* call, int type, const char* port);

// Logs the current task out for reason (LOGOUT_*): saves the user record,
// the quit text, the log book line, the logs. Does nothing when the task is
// not logged in.
void mblogout(int reason);

// The new-user questions of an interactive login (ASKLOGIN): name, QTH, zip
// code and home mailbox while they are missing, then the quota question.
void askuser();

// Installs the logout of a killed mailbox task into the task manager and
// the login texts into the password service.
void login_install();

// 1 when call is a forward partner of fwd.trn.
int login_partner(const char* call);

}  // namespace tarn
