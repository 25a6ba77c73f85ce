// DIR and LIST, the listing commands, and CD, the change of the current board.
#pragma once

#include "app/commands.h"

namespace tarn {

// DIR with its sub-commands (USERS, BOARDS, MESSAGES, AFTER, NEWS, PATH,
// SENT, OUTSTANDING, HOLD, HOLDUSERS, HEADERS, DESTINATIONS, UNKNOWN), or a
// listing of one directory.
int cmd_dir(cmdcall_t& call);
// LIST: always one directory (LIST USERS lists the directory USERS).
int cmd_list(cmdcall_t& call);
// CD [board]: the board (the own call without one) becomes the current
// board; language text 87 when it cannot be selected.
int cmd_cd(cmdcall_t& call);

// The DIR and LIST commands on their argument (changed); list set for LIST.
void dircommand(char* argument, bool list);

}  // namespace tarn
