// The command PURGE: the full purge as a task of its own (PURGE A), or the
// purge of the named directories at once in the user's task.
#pragma once

#include "app/commands.h"

namespace tarn {

// PURGE [A | <board or call> ...]: without an argument the user's own
// directory. Refused while purging is disabled or a purge, reorganisation
// or check-list rebuild runs.
int cmd_purge(cmdcall_t& call);

}  // namespace tarn
