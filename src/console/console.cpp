// The console as a whole: which view it has (cell screen, plain view or
// headless), the hooks it gives the task manager, the refresh step of the
// scheduler, the desktop window with its clock, the screen saver, and the
// hand-over of the terminal to an external program. See window.h.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/display.h"
#include "console/editline.h"
#include "console/keypoll.h"
#include "console/plainview.h"
#include "console/window.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "platform/terminal.h"

namespace tarn {

namespace {

enum class view_t { HEADLESS, PLAIN, SCREEN };
view_t view = view_t::HEADLESS;
bool suspended = false;
bool resized = false;

// Screen saver.
int32_t dark_at = 0;   // when the screen goes dark, 0 = not set
bool dark = false;

int last_minute = -1;  // the clock on the desktop's status row

// Why a terminal gets the plain view; null when it can show the screen.
const char* plain_reason(char* text, size_t size) {
    const char* term = getenv("TERM");
    if (!term || !*term || strcmp(term, "dumb") == 0) return "TERM is dumb or unset";
    int rows = 0, cols = 0;
    if (!platform::terminal().size(rows, cols)) return "the terminal reports no size";
    if (rows < SCREEN_MINROWS || cols < SCREEN_MINCOLS) {
        std::snprintf(text, size, "the terminal has %dx%d, the screen needs %dx%d", cols, rows, SCREEN_MINCOLS,
                      SCREEN_MINROWS);
        return text;
    }
    return nullptr;
}

void announce(const char* text) {
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stdout, "%s\n", text);
    std::fflush(stdout);
}

void on_window_open(task_t* tk) { openwin(tk->id); }

// A task ends: its boxes and its window leave the table.
void on_window_release(task_t* tk) {
    int saved_tid = current_tid;
    task_t* saved_task = current_task;
    current_tid = tk->id;
    current_task = tk;
    while (curwin() && curwin()->isbox) boxwclose();
    wclose();
    current_tid = saved_tid;
    current_task = saved_task;
}

// The desktop: blanks, and the status row with the clock.
int desktop_redraw(window_t* w, int) {
    for (int y = 0; y < w->height; y++)
        for (int x = 0; x < w->width; x++) winput(w, x, y, ' ', colour(COL_DESKTOP));
    char left[80], right[96];
    std::snprintf(left, sizeof left, " Tarnmail %s  %s%s", VERSION, boxparams.boxcall,
                  boxparams.disable ? "  (disabled)" : "");
    const time_t now = time_t(utcnow()) + localoffset();
    std::tm t{};
    gmtime_r(&now, &t);
    last_minute = t.tm_hour * 60 + t.tm_min;
    std::snprintf(right, sizeof right, "F1-F10 window  Alt-X end  %02d.%02d.%02d %02d:%02d ", t.tm_mday,
                  t.tm_mon + 1, t.tm_year % 100, t.tm_hour, t.tm_min);
    for (int i = 0; left[i] && i < w->width; i++) winput(w, i, 0, uint8_t(left[i]), colour(COL_FOCUSFRAME));
    const int rlen = int(strlen(right));
    for (int i = 0; i < rlen; i++) winput(w, w->width - rlen + i, 0, uint8_t(right[i]), colour(COL_FOCUSFRAME));
    return 1;
}

bool minute_passed() {
    const time_t now = time_t(utcnow()) + localoffset();
    std::tm t{};
    gmtime_r(&now, &t);
    return t.tm_hour * 60 + t.tm_min != last_minute;
}

// The hardware cursor: at the focused task's current window (its box while
// one is open), when that cell is the window's own.
void place_cursor() {
    window_t* w = nullptr;
    if (focustask >= 0 && focustask < MAXTASKS && tasks[focustask])
        w = static_cast<window_t*>(tasks[focustask]->window);
    if (boxcount > 0 && desktop_tid >= 0 && tasks[desktop_tid])
        w = static_cast<window_t*>(tasks[desktop_tid]->window);
    if (!w || !w->opened || w->curx == NO_CURSOR || w->cury == NO_CURSOR) {
        scr.cursor(NO_CURSOR, NO_CURSOR);
        return;
    }
    scr.cursor(w->top + w->cury, w->left + w->curx);
}

// Draws what is due: everything after a redraw request, else the windows
// that changed. True when something was drawn.
bool draw() {
    if (dark) return false;
    if (redrawreq) {
        redrawreq = 0;
        rebuildmap();
        window_t* order[WINDOWS_MAX];
        int n = 0;
        for (int i = 0; i < wincount; i++)
            if (wintab[i] && !wintab[i]->isbox && wintab[i]->redraw) order[n++] = wintab[i];
        std::sort(order, order + n, [](const window_t* a, const window_t* b) { return a->z < b->z; });
        for (int i = 0; i < n; i++) order[i]->redraw(order[i], 1);
        return true;
    }
    bool drawn = false;
    for (int i = 0; i < wincount; i++) {
        window_t* w = wintab[i];
        if (w && !w->isbox && w->changed && w->redraw) {
            w->redraw(w, 0);
            w->changed = 0;
            drawn = true;
        }
    }
    if (wintab[0] && wintab[0]->redraw == &desktop_redraw && minute_passed()) {
        desktop_redraw(wintab[0], 0);
        drawn = true;
    }
    return drawn;
}

void apply_resize() {
    resized = false;
    scr_init();
    focusreq = focusednum() ? focusednum() : -1;
}

// The scheduler's refresh step.
int refresh() {
    bool did = keys_drain();
    if (resized) apply_resize();
    if (view == view_t::SCREEN && !suspended) {
        draw();
        place_cursor();
        display_show();
    } else {
        draw();
        plain_flush();
    }
    return did ? 1 : 0;
}

void start_terminal() {
    platform::terminal().on_resize([] { resized = true; });
}

}  // namespace

bool console_visible() { return view != view_t::HEADLESS && !suspended; }
bool console_screen() { return view == view_t::SCREEN && !suspended; }
bool console_headless() { return view == view_t::HEADLESS && !console_sink; }

void window_hooks() { task_hooks.window_release = &on_window_release; }

void console_open() {
    window_hooks();
    task_hooks.window_open = &on_window_open;
    task_hooks.console_refresh = &refresh;
    if (view != view_t::HEADLESS) return;
    if (sys.novideo || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        if (scr.rows() == 0) scr_init();
        if (!console_sink) announce("Tarnmail: no console screen (headless)");
        return;
    }
    if (!platform::terminal().open(STDIN_FILENO, STDOUT_FILENO, &console_key)) return;
    start_terminal();
    trace_hooks.putchar = &winputc;   // the log window is a window like the others
    char text[96];
    if (const char* reason = plain_reason(text, sizeof text)) {
        view = view_t::PLAIN;
        plain_enable(true);
        char line[160];
        std::snprintf(line, sizeof line, "Tarnmail: plain console (%s)\n", reason);
        platform::terminal().write(line, strlen(line));
        platform::terminal().flush();
        scr_init();
        return;
    }
    view = view_t::SCREEN;
    scr_init();
    display_start();
}

void console_close() {
    suspended = false;
    if (view == view_t::SCREEN) display_stop();
    if (view != view_t::HEADLESS) platform::terminal().close();
    view = view_t::HEADLESS;
    plain_enable(false);
    if (trace_hooks.putchar == &winputc) trace_hooks.putchar = nullptr;
    if (task_hooks.window_open == &on_window_open) task_hooks.window_open = nullptr;
    if (task_hooks.window_release == &on_window_release) task_hooks.window_release = nullptr;
    if (task_hooks.console_refresh == &refresh) task_hooks.console_refresh = nullptr;
}

bool console_suspend() {
    if (view == view_t::HEADLESS || suspended) return false;
    if (view == view_t::SCREEN) display_stop();
    platform::terminal().flush();
    platform::terminal().close();
    plain_enable(false);
    suspended = true;
    return true;
}

void console_resume() {
    if (!suspended) return;
    suspended = false;
    if (!platform::terminal().open(STDIN_FILENO, STDOUT_FILENO, &console_key)) {
        view = view_t::HEADLESS;
        return;
    }
    if (view == view_t::SCREEN) {
        display_start();
        scr_init();
    } else {
        plain_enable(true);
        plain_focus(focustask);
    }
    window_flush();
}

void window_flush() {
    if (view == view_t::SCREEN && !suspended) {
        draw();
        place_cursor();
        display_show();
    } else {
        plain_flush();
    }
}

void inputline_win(char* buffer, int maximum, int flag) {
    lastfunc("inputline_win");
    window_t* w = openwin(current_tid);
    if (view != view_t::SCREEN || !w || console_sink) {
        plain_inputline(buffer, maximum, flag);
        return;
    }
    textredraw(w, 1);
    const int width = (maximum < 0 ? -maximum : maximum) - (flag ? 0 : 1);
    buffer[0] = 0;
    editline(w->col, w->lines, width, buffer);
    for (const char* p = buffer; *p; p++) winputc(uint8_t(*p));
    winputc('\n');
    textredraw(w, 1);
    if (!flag) std::strcat(buffer, "\n");
}

bool focus_task(int id) {
    if (!openwin(id)) return false;
    focustask_set(id);
    return true;
}

void desktop_window() {
    window_t* w = curwin();
    if (!w) return;
    if (w->opened) {
        current_task->window = w;
        wclose();
    }
    if (scr.rows() == 0) scr_init();
    desktop_tid = current_tid;
    w->number = 0;
    w->left = w->top = 0;
    w->right = uint8_t(scr.cols() - 1);
    w->bottom = uint8_t(scr.rows() - 1);
    w->border = 0;
    w->redraw = &desktop_redraw;
    std::snprintf(w->name, sizeof w->name, "Desktop");
    wopen();
    w->z = 0;
    for (int i = 1; i < wincount; i++)
        if (wintab[i]) wintab[i]->z++;
    redrawreq++;
}

int desktop_task() { return desktop_tid; }

void screensaver(int key, int now) {
    if (sys.novideo) return;
    const uint16_t minutes = boxparams.crtsave;
    if (key) {
        dark_at = minutes ? utcnow() + int32_t(minutes) * 60 : 0;
        if (dark) {
            dark = false;
            scr.invalidate();
            redrawreq++;
        }
        return;
    }
    if (minutes == 0 || dark) return;
    if (dark_at == 0) dark_at = utcnow() + int32_t(minutes) * 60;
    if (now || utcnow() >= dark_at) {
        dark = true;
        scr.fill(0, 0);
        scr.cursor(NO_CURSOR, NO_CURSOR);
        if (view == view_t::SCREEN && !suspended) display_show();
    }
}

bool screen_dark() { return dark; }

int screensaver_due_ms() {
    if (sys.novideo || boxparams.crtsave == 0 || dark || dark_at == 0) return -1;
    const int32_t left = dark_at - utcnow();
    return left <= 0 ? 0 : left * 1000;
}

}  // namespace tarn
