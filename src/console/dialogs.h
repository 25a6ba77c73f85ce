// The dialog boxes of the desktop: a one-line input box, a yes/no
// question and an information box. They run in the calling task (the
// desktop), which gets the keys while its command is pending.
#pragma once

namespace tarn {

constexpr int INPUTWIN_MAX = 40;
enum : int { YN_NO = 0, YN_YES = 1, YN_ESC = 27 };

// A one-line input box; the buffer's content is the preset, it holds
// maximum + 1 bytes. Returns the result of editline (EDIT_ESC = cancel).
int inputwin(const char* title, const char* prompt, char* buffer, int maximum);
// A question; Enter gives the default (1 yes, 0 no). Returns YN_*.
int yesnobox(const char* question, int yes_default);
// An information box: count lines under title; closes after about seconds
// or at a key; with 0 seconds it waits for a key.
void message(const char* title, const char* const* lines, int count, int seconds);
void errorbox(const char* text);

}  // namespace tarn
