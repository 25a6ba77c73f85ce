// The start of the mailbox proper, run by the Sysop task before its first
// console login, and the Sysop task itself.
#pragma once

namespace tarn {

// Opens the databases, loads the configuration and starts the mailbox's
// system tasks, in their fixed order.
void mbmainbegin();

// The "Sysop" task: the mailbox start, then the console login prompt and the
// session of whoever logged in, again and again until shutdown.
void sysoptask(char* param);

}  // namespace tarn
