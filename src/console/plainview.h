// The plain view of the console, for a terminal that cannot show the cell
// screen (TERM=dumb, too small) and for tests (console_sink): the focused
// window's output goes to the terminal as it is written; a window that gets
// the focus shows a title line and its newest lines again. A line typed at
// the console is echoed by a plain editor (printable characters,
// Backspace, Ctrl-Y, Enter).
#pragma once

#include <cstdint>

namespace tarn {

// Turns the plain view on the terminal on or off.
void plain_enable(bool on);
// True when the plain view goes somewhere (terminal or sink).
bool plain_active();
// Writes what task id wrote into its window, when that window is focused.
void plain_putc(int id, int c);
// Shows the title and newest lines of task id's window, which got the focus.
void plain_focus(int id);
// The plain line editor (see inputline_win).
void plain_inputline(char* buffer, int maximum, int flag);
void plain_flush();
void plain_reset();

}  // namespace tarn
