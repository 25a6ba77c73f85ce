// TALK, WRITE, MSG, CONVERS and CHAT: short messages between logged-in
// users through the conversation queues.
//
//   TALK <call> <text>   sends the text once and returns
//   TALK <call>          conversation mode: every line typed goes to the
//                        partner ("ALL": every logged-in user) until /Q or
//                        /B; waiting messages are printed as they come.
//
// In conversation mode "!<command>" runs a mailbox command, "/U" or "/W"
// lists the users, "/T <call> <text>" (also /C, /M, /S) sends one line to
// another call and "/T <call>" makes that call the partner.
#pragma once

#include "app/commands.h"

namespace tarn {

constexpr int CONVERS_LINE = 300;            // the line buffer of the mode
constexpr unsigned CONVERS_PAUSE_MS = 152;   // between two polls of the mode

// The commands above: the argument is "<call> [text]".
int cmd_convers(cmdcall_t& call);

// Reports the result of mbtalk for call (its position in the receiver's
// queue): 0 "user not logged on", 10 and 15 the lines pending, 20 and more
// "too many lines pending"; other positions print nothing.
void talkresult(int result, const char* call);

}  // namespace tarn
