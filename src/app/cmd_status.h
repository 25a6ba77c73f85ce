// Commands that list the state of the program: STATUS with its sub-commands,
// PS, SEMAPHORES and MEM.
#pragma once

#include "app/commands.h"

namespace tarn {

// STATUS: the first letter of the argument chooses the listing; an unknown
// one (or one whose data does not exist here) prints the syntax lines.
int cmd_status(cmdcall_t& call);
// PS: the process list with the user's PS option set and the command's letters.
int cmd_ps(cmdcall_t& call);
// SEMAPHORES: the file semaphores and named locks.
int cmd_semaphores(cmdcall_t& call);
// MEM: the task memory table, ordered by the option letters (S, A, T, N).
int cmd_mem(cmdcall_t& call);

}  // namespace tarn
