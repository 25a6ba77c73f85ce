// The console windows: the cell screen divided into overlapping windows,
// each owned by one task, and the dialog boxes in front of them.
//
// Screen model. `scr` holds rows x cols cells; the ownership map holds for
// every cell the number of the window that shows it (255 under the outline
// of a window being moved), so that a window draws only its own cells and
// the windows in front cover those behind without clipping code. The window
// table has 50 slots; a window's slot number is its number (the F-key that
// focuses it) and its first stacking order `z`; boxes always lie in front.
//
// Text windows keep what their task wrote in a scroll-back ring; writing
// only stores and counts (`changed`). The scheduler's refresh step draws
// the windows that changed (a full redraw when one was requested: map
// rebuilt, every window drawn from the back), and the cell screen sends the
// terminal only the cells that differ from what it shows.
//
// Views. With a terminal that can show it, the cell screen is drawn on the
// terminal (console/display). Headless (/N, or no terminal) the screen is a
// buffer nobody sees. A terminal that is too dumb (TERM=dumb or unset) or too
// small gets the plain view of console/plainview instead: the focused
// window's output goes straight to the terminal as lines. Tests may set
// console_sink to receive the plain view.
//
// Focus: the kernel's `focustask` names the task whose window has the
// keyboard. A task started with TF_FRONT takes the focus when its window
// opens; when the focused window closes, the frontmost one gets the focus.
#pragma once

#include <cstdint>

#include "console/screen.h"

namespace tarn {

constexpr int WINDOWS_MAX = 50;
constexpr int WIN_NAMELEN = 15;
constexpr uint8_t MAP_MOVING = 255;   // ownership mark of the outline of a window being moved
constexpr uint16_t WIN_RINGSIZE = 8192;

// Colour set entries (see colourset()).
enum : int {
    COL_DESKTOP = 0, COL_TEXT = 1, COL_CONTROL = 2, COL_FOCUSFRAME = 5, COL_FRAME = 6,
    COL_BOXFRAME = 7, COL_BOXTEXT = 8, COL_ESCHINT = 13,
};
constexpr int COLOURS = 22;
constexpr uint8_t MOVE_OUTLINE = 0x2E;

struct window_t;
using redraw_fn = int (*)(window_t* w, int full);

// A window record: the task window in the task's block "edst", a box in a
// block "wins" of its own.
struct window_t {
    uint16_t lines;       // text lines shown (the cursor row of a text window)
    uint16_t col;         // cursor column of a text window
    char* editbuf;        // the line being edited here, or null
    uint16_t ringsize, ringpos, wraps;
    uint16_t changed;     // characters written since the last redraw
    uint16_t boxcol;      // next column for text in a one-line box
    window_t* prev;       // the window that was current before this box
    char* ring;           // scroll-back ring (block "winb")
    cell_t* saved;        // screen cells under a box (block "popu")
    char name[WIN_NAMELEN + 1];
    redraw_fn redraw;
    uint8_t number, isbox, z, curx, cury;
    uint8_t left, top, right, bottom;
    uint8_t altleft, alttop, altright, altbottom;
    uint8_t width, height;
    uint16_t border;
    // The edit field while editbuf is set: its place, length and the first
    // character shown (a line longer than the window scrolls sideways).
    uint8_t editcol, editrow;
    uint16_t editwidth, editoff, editcursor;
    uint8_t opened;       // entered into the window table
};
static_assert(sizeof(window_t) <= 113, "a window record fits the task's block edst");

// The screen and the window table.
extern Screen scr;
extern window_t* wintab[WINDOWS_MAX];
extern int wincount;      // slots up to the highest one in use
extern int boxcount;      // open dialog boxes
extern int focusreq;      // window number to focus at the next key poll, -1 none
extern int redrawreq;     // requests for a full redraw

uint8_t colour(int entry);
// 1 when the console uses the monochrome set (/M).
void colourset(bool mono);

// Sets up the screen (size from the terminal or 80 x 25) and the map.
void scr_init();
// The screen found at start: kept while the console runs, shown again by
// scr_restore (Alt-F5, an external program, the program's end).
void scr_save(int keep);
void scr_restore();

// The current task's window (a box while one is open), or null.
window_t* curwin();
// The task window of task id (never a box), or null when it has none in
// the table; openwin first enters a window the task has into the table.
window_t* taskwin(int id);
window_t* openwin(int id);
// Makes the current task's window a text window: its rectangle set first.
void preparewin(redraw_fn redraw, const char* name, uint16_t ringsize);
void wopen();
void wclose();
void boxwopen(int left, int top, int width, int height);
void boxwclose();
void winputc(int c);
// Empties the current task's text window (a window that shows a list
// anew every time).
void wclear();
int textredraw(window_t* w, int full);
void drawframe(window_t* w, uint8_t attr, const char* title, int style);
void boxline(int row, uint8_t attr, const char* text);
// One cell of window w at (x, y) inside it, drawn when w owns that cell.
void winput(window_t* w, int x, int y, uint8_t ch, uint8_t attr);
// Draws the edit field of w (the part of a long line that fits).
void window_draw_edit(window_t* w);
// Places the cursor of the current window at (x, y) inside it; 255 hides it.
void wcursor(int x, int y);

// 1 when a task has a window with that number and it is now focused.
int focuswin(int number);
void focustask_set(int id);
// Number of the focused window; 0 when none.
int focusednum();
bool focused();
void raisewin(int number);
void rebuildmap();
// Mode 0 toggles full screen; mode 1 lets the sysop move (arrows) or size
// (Shift-arrows) the window until Enter or ESC.
void zoomwin(int number, int mode);

// Screen saver: a key (or the now flag of Alt-S) restarts or darkens it.
void screensaver(int key, int now);
bool screen_dark();
// Milliseconds until the screen saver darkens the screen; -1 when it will
// not (no screen, no saver, already dark, or not yet armed).
int screensaver_due_ms();

// The desktop: the current task's window becomes window 0, the whole
// screen without frame, with the clock and status on its top row.
void desktop_window();
int desktop_task();

// Opens the console (the cell screen on the terminal, the plain view or
// headless) and installs the hooks of the task manager and the log window.
void console_open();
void console_close();
// Installs the task manager's hook that takes a window out of the table
// when its task ends; done by console_open and by the first window opened.
void window_hooks();
// True when a terminal shows the console (cell screen or plain view).
bool console_visible();
// True when the cell screen is drawn on the terminal.
bool console_screen();
// True when nothing ever shows the console: no terminal and no plain-view
// sink (a mailbox run as a service). A window opened there can be neither
// seen nor closed.
bool console_headless();
// Hands the terminal to a program started at the console; false when no
// terminal shows the console. console_resume takes it back and redraws.
bool console_suspend();
void console_resume();
// Draws what changed and sends it to the terminal.
void window_flush();
// The console's line input (input kind 1): at most |maximum| characters,
// minus 1 without flag, and then a line feed is appended. The buffer holds
// |maximum| + 1 bytes. Without a key to wait for the line is empty.
void inputline_win(char* buffer, int maximum, int flag);

bool focus_task(int id);
// One key from the terminal: the keyboard poll (hot keys, focus, the key
// ring of the focused task or of the desktop). Keys a full ring cannot
// take wait in the console until the task has read enough.
void console_key(uint16_t key);
// The pending desktop command (11..40 function keys, else the character
// code of an Alt key), 0 when none; desktop_done clears it.
int desktop_command();
void desktop_done();
// While on, the keys of the focused task go to the desktop (its About box).
void desktop_takes_keys(bool on);

// Where the plain view goes instead of the terminal (tests); null restores it.
extern void (*console_sink)(const char* text, int length);
// Forgets the window table, focus and pending keys (tests).
void console_reset();

}  // namespace tarn
