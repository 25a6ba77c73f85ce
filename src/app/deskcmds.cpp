// The desktop's hot-key commands: a table of command numbers (function
// keys 11..40, else the character of the Alt key) and their actions, which
// run in the desktop task with the keyboard to themselves.
#include "app/deskcmds.h"

#include <cstdio>
#include <cstdlib>

#include "session/login.h"
#include "session/usersession.h"
#include "console/dialogs.h"
#include "console/editline.h"
#include "console/window.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/watchdog.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int LOGIN_INPUT = 20;
constexpr int WINDOW_INPUT = 3;
constexpr unsigned STARTSCREEN_WAIT_MS = 30000;
constexpr unsigned STARTSCREEN_POLL_MS = 100;
constexpr int ABOUT_SECONDS = 6;

void login_box() {
    char call[LOGIN_INPUT + 1] = "";
    if (inputwin("Login", "Call [Boxcall]:", call, LOGIN_INPUT) == EDIT_ESC) return;
    for (char* p = call; *p; p++) *p = ascii_toupper(*p);
    newtask(TF_MAILBOX | TF_WINDOW | TF_FRONT, 0, &consolelogintask, call);
}

void zoom() { zoomwin(focusednum(), 0); }
void move() { zoomwin(focusednum(), 1); }

// The window with the next number, window 1 after the highest.
void next_window() {
    const int from = focusednum();
    for (int n = from + 1; n < wincount; n++)
        if (focuswin(n)) return;
    focuswin(1);
}

void close_window() {
    if (focustask <= 0 || focustask == desktop_task()) return;
    if (yesnobox("Close window?", 1) == YN_YES) killtask(focustask, 0);
}

// The screen found at start, until a key or 30 seconds.
void start_screen() {
    watchdog_set(2);
    scr_restore();
    for (unsigned waited = 0; waited < STARTSCREEN_WAIT_MS && !keywaiting(); waited += STARTSCREEN_POLL_MS)
        wdelay_input(STARTSCREEN_POLL_MS);
    if (keywaiting()) getkey();
    scr_save(1);
    scr_init();
    watchdog_set(1);
    focuswin(focusednum());
}

void window_box() {
    char number[WINDOW_INPUT + 1];
    std::snprintf(number, sizeof number, "%d", focusednum());
    if (inputwin("Window", "new window:", number, WINDOW_INPUT) == EDIT_ESC) return;
    if (int n = std::atoi(number)) focuswin(n);
}

void screen_dark_now() { screensaver(0, 1); }

void shutdown_question() {
    if (yesnobox("Mailbox shutdown?", 1) == YN_YES) shutdown("alt-x pressed");
}

struct deskcmd_t {
    int number;
    void (*action)();
};
const deskcmd_t deskcmds[] = {
    {23, login_box},          // Ctrl-F3
    {25, zoom},               // Ctrl-F5
    {'Z', zoom},
    {26, next_window},        // Ctrl-F6
    {'N', next_window},
    {27, move},               // Ctrl-F7
    {'R', move},
    {33, close_window},       // Alt-F3
    {35, start_screen},       // Alt-F5
    {'0', window_box},
    {'S', screen_dark_now},
    {'X', shutdown_question},
};

}  // namespace

void desktop_hotkey() {
    const int command = desktop_command();
    if (!command) return;
    for (const deskcmd_t& c : deskcmds)
        if (c.number == command) c.action();
    // Alt-1 to Alt-9 focus that window, for terminals that keep the
    // function keys to themselves.
    if (command >= '1' && command <= '9') focuswin(command - '0');
    desktop_done();
}

void about_box() {
    static const char* const lines[] = {
        "Tarnmail Packet-Radio Mailbox",
        "",
        "      /\\",
        "     /  \\",
        "     \\  /",
        "      \\/",
        "",
        "Version 1.06b58",
        "Mail and bulletins for radio amateurs",
        "F1-F10 window, Alt-X shutdown",
    };
    desktop_takes_keys(true);
    message("About", lines, int(sizeof lines / sizeof lines[0]), ABOUT_SECONDS);
    desktop_takes_keys(false);
}

void consolelogintask(char* param) {
    lastfunc("consolelogin");
    char call[LOGIN_CALLBUF];
    std::snprintf(call, sizeof call, "%.9s", param ? param : "");
    if (!call[0] && !getlogin(call, 0, "Console")) return;
    usersession(call, "Console", "");
}

}  // namespace tarn
