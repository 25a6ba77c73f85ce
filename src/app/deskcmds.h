// The desktop's hot-key commands and the console login windows.
#pragma once

namespace tarn {

// Carries out the pending desktop command (hot key) and clears it.
void desktop_hotkey();
// The About box, shown once at start.
void about_box();
// A console login window: the session of the call in param, or, without
// a call, the login prompt of the console (as the Sysop window has it).
void consolelogintask(char* param);

}  // namespace tarn
