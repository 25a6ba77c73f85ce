// HELP, ? and MAN: the help texts of the user's language.
#pragma once

#include "app/commands.h"

namespace tarn {

// HELP [subject [part]], HELP INDEX [start], HELP ALL.
int cmd_help(cmdcall_t& call);

}  // namespace tarn
