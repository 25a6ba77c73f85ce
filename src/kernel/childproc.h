// Running an external program from a task: the mailbox keeps scheduling
// while the child runs; the task sleeps until the child has ended.
#pragma once

#include "platform/process.h"

namespace tarn {

// Starts the program and waits for it. Its exit status (128 + signal when it
// was killed), or -1 when it could not be started. A task killed meanwhile
// takes the child down with it.
int t_runprogram(const platform::SpawnSpec& spec);

}  // namespace tarn
