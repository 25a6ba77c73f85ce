// The console windows of the tasks, in their plain form: until the cell
// screen with frames and scroll-back exists, the output of the focused
// task's window goes straight to the terminal; of the other windows only the
// newest 4 KB are kept, and their last lines are shown when such a window
// gets the focus. A line typed at the console is edited by a plain line
// editor over getkey() (printable characters echoed, Backspace, Ctrl-Y,
// Enter).
//
// Focus: the kernel's `focustask` names the task whose window has the
// keyboard. A task started with TF_FRONT takes the focus as soon as the
// console sees it; F1 to F10 focus the window of the task with that id (the
// window number of this plain console); when the focused task ends, the
// focus goes back to the task that had it before.
//
// Headless (sys.novideo, or standard input or output not a terminal)
// nothing is read from the terminal and window output is dropped.
#pragma once

#include <cstdint>

namespace tarn {

// Opens the terminal as the console unless the program runs headless, and
// installs the console hooks of the task manager and of the log window.
void console_open();
// Restores the terminal and removes the hooks (also done at exit).
void console_close();
// True when a terminal shows the console.
bool console_visible();
// Hands the terminal to a program started at the console (an interactive
// shell): its mode is restored and nothing is written to it until
// console_resume, which takes it back and shows the focused window again.
// False when no terminal shows the console.
bool console_suspend();
void console_resume();

// Writes one character into the current task's window (output kind 1).
void winputc(int c);
// Writes pending window output to the terminal now.
void window_flush();
// Reads a line typed into the current task's window: at most |maximum|
// characters, minus 1 without flag, and then a line feed is appended. The
// finished line and a line feed stay in the window. The buffer holds
// |maximum| + 1 bytes. Without a key to wait for (locked task) the line is
// empty.
void inputline_win(char* buffer, int maximum, int flag);

// Gives the keyboard to task id (it must have a window); false otherwise.
bool focus_task(int id);
// Delivers one console key to the focused task (or takes F1..F10 as focus
// changes). Called for every key the terminal decodes.
void console_key(uint16_t key);

// Where the focused window's output goes instead of the terminal (tests);
// null restores the terminal.
extern void (*console_sink)(const char* text, int length);
// Forgets focus history and pending output (tests).
void console_reset();

}  // namespace tarn
