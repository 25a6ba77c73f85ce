// The sysop commands of the console and the link drivers: further console
// windows (W2, UWIN, TWIN), the link trace and the drivers' own settings
// (TNC), and the configuration upload to a FlexNet node (CFGFLEX).
#pragma once

#include "app/commands.h"

namespace tarn {

constexpr unsigned USERSWIN_MS = 534;   // refresh of the window "Users"
constexpr unsigned TASKSWIN_MS = 492;   // refresh of the window "Tasks"

// W2: a further console login window for the sysop call.
int scmd_w2(cmdcall_t& call);
// UWIN: the window "Users" with the logged-in users.
int scmd_uwin(cmdcall_t& call);
// TWIN [options]: the window "Tasks" with the process list.
int scmd_twin(cmdcall_t& call);
// TNC TRACE <value> | TXDELAY <value> [port] | MODE: the link drivers.
int scmd_tnc(cmdcall_t& call);
// CFGFLEX <call>: sends cfgflex.trn to the FlexNet node.
int scmd_cfgflex(cmdcall_t& call);

// The bodies of the window tasks.
void userswintask(char* param);
void taskswintask(char* param);
// The upload task "cfgflex": connects to the node in param, sends
// cfgflex.trn, collects the answers in cfgflex.out and disconnects.
void cfgflex(char* param);

}  // namespace tarn
