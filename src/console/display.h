// The cell screen on the terminal: the alternate screen of the terminal
// holds the console, so that the screen found at start is still there when
// the program ends or shows it (Alt-F5, an external program).
#pragma once

namespace tarn {

// Starts drawing the cell screen on the open terminal: alternate screen,
// no line wrap, the picture invalid (the next show draws everything).
void display_start();
// Gives the terminal back as it was found (the start screen shown).
void display_stop();
bool display_active();
// The terminal's size; leaves rows and cols alone when there is none.
void display_size(int& rows, int& cols);
// Sends what changed on the cell screen to the terminal.
void display_show();
// Shows the start screen (restore) and the console again (save).
void display_restore();
void display_save();

}  // namespace tarn
