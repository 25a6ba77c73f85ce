// The sysop's commands on logins, users and passwords: LOGIN, CALL, CONNECT
// (the downlink terminal), SETUSER, PWGEN and SETPW.
#pragma once

#include "app/commands.h"

namespace tarn {

// LOGIN <call>: the task logs in again as that call (a user login, with its
// password check and greeting); the sysop mark stays.
int scmd_login(cmdcall_t& call);
// CALL <call>: as LOGIN, as an internal login (no password, no greeting text
// of its own); prints nothing.
int scmd_call(cmdcall_t& call);
// CONNECT <call and path>: the downlink terminal.
int scmd_connect(cmdcall_t& call);
// SETUSER <call> <option> <value>: one ALTER setting of another user.
int scmd_setuser(cmdcall_t& call);
// PWGEN [file], SETPW <call> <number>.
int scmd_pwgen(cmdcall_t& call);
int scmd_setpw(cmdcall_t& call);

}  // namespace tarn
