// The console's line editor, shared by the console windows and the dialog
// boxes, with one history of the last ten lines for all of them.
//
// editline edits a buffer in place at (column, row) of the current window:
// Left, Right, Home, End move; Del and Backspace delete; Up and Down walk
// the history; Ctrl-Y clears; the first key typed replaces the preset text
// (a cursor key first keeps it for editing); Enter, Tab and ESC end. A field
// longer than the window scrolls sideways, so a long pasted line is kept
// whole.
#pragma once

#include <cstdint>

namespace tarn {

constexpr int HISTORY_LINES = 10;
constexpr int HISTORY_LEN = 59;
enum : int { EDIT_ESC = 27, EDIT_TAB = 9, EDIT_ENTER = 13 };

// Edits buffer (width + 1 bytes; its content is the preset). Returns
// EDIT_ESC, EDIT_TAB or EDIT_ENTER; trailing blanks are cut.
int editline(int column, int row, int width, char* buffer);

// The history, newest last (tests).
void history_reset();

// The pure editing step, without a window: one key applied to the field
// (tests use it directly). Returns 0 while the edit goes on, else the
// result as editline.
struct editfield_t {
    char* buffer;
    int width;
    int cursor = 0;
    int histpos = 0;
    bool typed = false;
};
void editfield_start(editfield_t& f);
int editfield_key(editfield_t& f, uint16_t key);
void editfield_finish(editfield_t& f);

}  // namespace tarn
