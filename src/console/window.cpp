// The plain console: the focused task's window output on the terminal, the
// plain line editor, focus and its history. See window.h.
#include "console/window.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/terminal.h"

namespace tarn {

void (*console_sink)(const char* text, int length) = nullptr;

namespace {

bool visible = false;          // the terminal shows the console
bool suspended = false;        // a program at the console has the terminal
bool fronted[MAXTASKS];        // a TF_FRONT task has taken the focus once
int history[MAXTASKS];         // tasks that had the focus before, oldest first
int history_len = 0;
// The newest output of every window, shown again when it gets the focus.
constexpr size_t BACKLOG = 4096;
std::string backlog[MAXTASKS];

bool has_window(int id) { return id >= 0 && id < MAXTASKS && tasks[id] && tasks[id]->window; }

bool shown() { return current_task && current_tid == focustask && (console_sink || visible); }

void out(const char* text, int length) {
    if (console_sink) console_sink(text, length);
    else if (visible) platform::terminal().write(text, size_t(length));
}

// A task started to come to the front takes the focus once, as soon as the
// console sees it.
void take_front(int id) {
    if (id < 0 || !has_window(id) || !(tasks[id]->flags & TF_FRONT) || fronted[id]) return;
    fronted[id] = true;
    focus_task(id);
}

void take_front() { take_front(current_tid); }

void remember(int id, char c) {
    std::string& b = backlog[id];
    if (b.size() >= BACKLOG) b.erase(0, BACKLOG / 2);
    b += c;
}

// The newest lines of a window that has just got the focus.
void replay(int id) {
    const std::string& b = backlog[id];
    size_t start = b.size(), lines = 0;
    while (start > 0 && lines <= 20)
        if (b[--start] == '\n') lines++;
    if (start < b.size() && b[start] == '\n') start++;
    out(b.data() + start, int(b.size() - start));
}

void forget(int id) {
    int n = 0;
    for (int i = 0; i < history_len; i++)
        if (history[i] != id) history[n++] = history[i];
    history_len = n;
}

// The focused task ends: the task that had the focus before gets it back.
void window_release(task_t* task) {
    int id = task->id;
    fronted[id] = false;
    backlog[id].clear();
    forget(id);
    if (focustask != id) return;
    while (history_len > 0) {
        int prev = history[--history_len];
        if (prev != id && has_window(prev)) {
            focustask = prev;
            return;
        }
    }
    focustask = 0;
}

// The title line of task id's window and its newest output.
void show_window(int id) {
    char title[40];
    int n = std::snprintf(title, sizeof title, "\n--- %d %.15s ---\n", id, tasks[id]->name);
    out(title, n);
    replay(id);
}

int refresh() {
    for (int id = 0; id < MAXTASKS; id++) take_front(id);
    if (visible) platform::terminal().flush();
    return 0;
}

void erase_echo(int count) {
    for (int i = 0; i < count; i++) out("\b", 1);
}

}  // namespace

bool console_visible() { return visible; }

void console_open() {
    task_hooks.window_release = &window_release;
    task_hooks.console_refresh = &refresh;
    if (visible || sys.novideo || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
    if (!platform::terminal().open(STDIN_FILENO, STDOUT_FILENO, &console_key)) return;
    visible = true;
    trace_hooks.putchar = &winputc;   // the log window is a window like the others
}

bool console_suspend() {
    if (!visible) return false;
    platform::terminal().flush();
    platform::terminal().close();
    visible = false;
    suspended = true;
    return true;
}

void console_resume() {
    if (!suspended) return;
    suspended = false;
    if (!platform::terminal().open(STDIN_FILENO, STDOUT_FILENO, &console_key)) return;
    visible = true;
    if (has_window(focustask)) show_window(focustask);
    window_flush();
}

void console_close() {
    suspended = false;
    if (visible) platform::terminal().close();
    visible = false;
    if (trace_hooks.putchar == &winputc) trace_hooks.putchar = nullptr;
    if (task_hooks.window_release == &window_release) task_hooks.window_release = nullptr;
    if (task_hooks.console_refresh == &refresh) task_hooks.console_refresh = nullptr;
}

void winputc(int c) {
    take_front();
    if (current_tid >= 0 && current_tid < MAXTASKS) remember(current_tid, char(c));
    if (shown()) {
        char ch = char(c);
        out(&ch, 1);
    }
    if (c == '\n') waitfor(WF_SLICE);
}

void window_flush() {
    if (visible) platform::terminal().flush();
}

void inputline_win(char* buffer, int maximum, int flag) {
    lastfunc("inputline_win");
    take_front();
    int width = (maximum < 0 ? -maximum : maximum) - (flag ? 0 : 1);
    int len = 0, echoed = 0;
    buffer[0] = 0;
    for (;;) {
        window_flush();
        uint16_t key = getkey();
        if (key == 0) break;   // the task cannot wait: no line
        int c = key & 0xFF;
        if (c == '\r' || c == '\n') break;
        if (c == 0x08 || c == 0x7F) {
            if (len > 0) {
                len--;
                if (echoed > len && shown()) {
                    out("\b \b", 3);
                    echoed--;
                }
            }
        } else if (c == 0x19) {   // Ctrl-Y clears the line
            while (echoed > 0 && shown()) {
                out("\b \b", 3);
                echoed--;
            }
            len = 0;
        } else if (c >= 0x20 && c != 0x7F && len < width) {
            buffer[len++] = char(c);
            if (shown() && echoed == len - 1) {
                char ch = char(c);
                out(&ch, 1);
                echoed++;
            }
        }
    }
    buffer[len] = 0;
    // The finished line stays in the window as a line of its own.
    for (int i = 0; i < len; i++) remember(current_tid, buffer[i]);
    remember(current_tid, '\n');
    if (shown()) {
        erase_echo(echoed);
        out(buffer, len);
        out("\n", 1);
    }
    if (!flag) {
        buffer[len] = '\n';
        buffer[len + 1] = 0;
    }
    window_flush();
}

bool focus_task(int id) {
    if (!has_window(id)) return false;
    if (id == focustask) return true;
    forget(focustask);
    if (history_len < MAXTASKS) history[history_len++] = focustask;
    focustask = id;
    if (visible || console_sink) {
        show_window(id);
        window_flush();
    }
    return true;
}

void console_key(uint16_t key) {
    int scan = key >> 8;
    if ((key & 0xFF) == 0 && scan >= 0x3B && scan <= 0x44) {   // F1..F10: that window
        focus_task(scan - 0x3A);
        return;
    }
    if (putkey(focustask, key)) t_wake(focustask);
}

void console_reset() {
    std::memset(fronted, 0, sizeof fronted);
    for (std::string& b : backlog) b.clear();
    history_len = 0;
    focustask = 0;
}

}  // namespace tarn
