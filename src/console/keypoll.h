// The keyboard poll of the console: every key the terminal decodes passes
// here. F1 to F10 focus a window; Shift-, Ctrl- and Alt-function keys and
// Alt with a letter or digit become desktop commands (Alt-K stops the
// scheduler at once); every other key goes into the key ring of the focused
// task, or of the desktop task while a desktop command is pending.
//
// A ring that is full does not lose the key: it waits here, in order, and
// moves into the ring as the task reads (keys_drain, every scheduler cycle).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr size_t KEYS_WAITING_MAX = 65536;   // keys held for full rings; more are dropped

// The desktop command of a key, 0 when the key is none.
int hotkey_command(uint16_t key);
// Moves waiting keys into their rings; true when some moved.
bool keys_drain();
// Task id of the desktop (it takes the keys of desktop commands).
extern int desktop_tid;
void keys_reset();

}  // namespace tarn
