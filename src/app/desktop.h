// The first task of the scheduler and the start of the mailbox.
#pragma once

namespace tarn {

// "Desktop": creates the working directories, starts the system tasks and
// runs the periodic guard checks until the shutdown.
void desktoptask(char* param);

}  // namespace tarn
