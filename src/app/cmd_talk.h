// WALL, and the messages of other users that wait for a session.
#pragma once

#include "app/commands.h"

namespace tarn {

// WALL <text>: sends the text from the login call to "ALL"; without a text
// the syntax text 90.
int cmd_wall(cmdcall_t& call);

// Prints and empties the task's conversation queue, one message a line;
// with linefeed a line feed comes before the first. A mail notice is shown
// as "*SYSTEM*: " and text 9. Returns 1 when something was printed.
int showwaiting(int linefeed);

// Tells call, when logged in, that a personal mail has just arrived: text
// is "<sender> <number>", queued under the one-byte sender 0x01 so that
// showwaiting knows it for a mail notice.
int mailnotice(const char* call, const char* text);

}  // namespace tarn
