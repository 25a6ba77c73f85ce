// The mailbox command table and the sysop's table, handed to the
// interpreter (session/interpreter.h) at start.
//
// The handlers live in the cmd_*.cpp files, one family per file; commands
// whose data belongs to another subsystem get their handler from there.
#pragma once

#include "session/interpreter.h"

namespace tarn {

// The table in its fixed order; commands[n - 1] is command n.
extern const command_t commands[CMD_COUNT];

// Gives the interpreter the tables above.
void commands_install();

// Empties the directory "temp" (created when missing); called once at the
// mailbox start. Logs "Cleaned temp directory" when something was deleted.
void emptytempdir();

}  // namespace tarn
