// WALL: a line to every logged-in user.
#pragma once

#include "app/commands.h"

namespace tarn {

// WALL <text>: sends the text from the login call to "ALL"; without a text
// the syntax text 90.
int cmd_wall(cmdcall_t& call);

}  // namespace tarn
