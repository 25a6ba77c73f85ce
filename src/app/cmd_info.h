// Commands that tell the user about the mailbox and the session: VERSION,
// TIME and DATE, INFO, WHOAMI and CMDLIST.
#pragma once

#include "app/commands.h"

namespace tarn {

// The VERSION output: date, program and build, uptime, CPU, link, memory and
// the free and total space of the info path, the user path and the home.
void version();
// The build date and time as VERSION shows them ("Mmm dd yyyy hh:mm:ss").
const char* build_stamp();

// VERSION: version().
int cmd_version(cmdcall_t& call);
// TIME, DATE: the time in the long format; with option A the time in every
// form the mailbox uses and the zone.
int cmd_time(cmdcall_t& call);
// INFO: this mailbox's address, sysop and calls, then the text "info".
int cmd_info(cmdcall_t& call);
// WHOAMI: the user's name and the login call.
int cmd_whoami(cmdcall_t& call);
// CMDLIST: every command word with its number, in table order.
int cmd_cmdlist(cmdcall_t& call);

}  // namespace tarn
