// The first task of the scheduler and the start of the mailbox.
#pragma once

namespace tarn {

// Before the scheduler: the kernel's parameter defaults and the clock
// settings of "init.trn", so that every time is on the configured scale
// from the first task on.
void desktop_boot();

// "Desktop": creates the working directories, starts the system tasks and
// runs the periodic guard checks until the shutdown.
void desktoptask(char* param);

}  // namespace tarn
