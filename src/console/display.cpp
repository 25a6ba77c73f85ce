// The cell screen on the terminal. See display.h.
#include "console/display.h"

#include "console/window.h"
#include "platform/terminal.h"

namespace tarn {

namespace {

bool active = false;    // the terminal shows the cell screen
bool restored = false;  // the start screen is shown instead

constexpr const char* ENTER_SCREEN = "\x1b[?1049h\x1b[?7l\x1b[?25l";
constexpr const char* LEAVE_SCREEN = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

}  // namespace

void display_start() {
    if (active) return;
    active = true;
    restored = false;
    platform::terminal().write_raw(ENTER_SCREEN);
    platform::terminal().set_exit_text(LEAVE_SCREEN);
    scr.invalidate();
}

void display_stop() {
    if (!active) return;
    if (!restored) platform::terminal().write_raw(LEAVE_SCREEN);
    platform::terminal().set_exit_text(nullptr);
    platform::terminal().flush();
    active = false;
}

bool display_active() { return active; }

void display_size(int& rows, int& cols) {
    int r, c;
    if (platform::terminal().is_open() && platform::terminal().size(r, c)) {
        rows = r;
        cols = c;
    }
}

void display_show() {
    if (!active || restored) return;
    int rows = scr.rows(), cols = scr.cols();
    display_size(rows, cols);
    platform::terminal().write_raw(scr.render(platform::terminal().utf8(), rows, cols));
    platform::terminal().flush();
}

void display_restore() {
    if (!active || restored) return;
    platform::terminal().write_raw(LEAVE_SCREEN);
    platform::terminal().set_exit_text(nullptr);
    platform::terminal().flush();
    restored = true;
}

void display_save() {
    if (!active || !restored) return;
    restored = false;
    platform::terminal().write_raw(ENTER_SCREEN);
    platform::terminal().set_exit_text(LEAVE_SCREEN);
    scr.invalidate();
}

}  // namespace tarn
