// The plain view of the console. See plainview.h.
#include "console/plainview.h"

#include <cstdio>
#include <string>

#include "console/window.h"
#include "kernel/task.h"
#include "platform/terminal.h"

namespace tarn {

void (*console_sink)(const char* text, int length) = nullptr;

namespace {

constexpr int REPLAY_LINES = 20;   // lines shown again when a window gets the focus

bool enabled = false;

void out(const char* text, int length) {
    if (console_sink) console_sink(text, length);
    else if (enabled) platform::terminal().write(text, size_t(length));
}

bool shown() { return current_task && current_tid == focustask && plain_active(); }

// The text of a window's ring, oldest first.
std::string ring_text(const window_t* w) {
    if (!w || !w->ring) return "";
    std::string text;
    if (w->wraps) text.assign(w->ring + w->ringpos, w->ringsize - w->ringpos);
    text.append(w->ring, w->ringpos);
    return text;
}

void erase_echo(int count) {
    for (int i = 0; i < count; i++) out("\b", 1);
}

}  // namespace

void plain_enable(bool on) { enabled = on; }
bool plain_active() { return console_sink || enabled; }

void plain_putc(int id, int c) {
    if (id != focustask || !shown() || c == '\a') return;
    char ch = char(c);
    out(&ch, 1);
}

void plain_focus(int id) {
    window_t* w = taskwin(id);
    if (!plain_active() || !w) return;
    char title[40];
    int n = std::snprintf(title, sizeof title, "\n--- %d %.15s ---\n", w->number, w->name);
    out(title, n);
    const std::string text = ring_text(w);
    size_t start = text.size(), lines = 0;
    while (start > 0 && lines <= REPLAY_LINES)
        if (text[--start] == '\n') lines++;
    if (start < text.size() && text[start] == '\n') start++;
    out(text.data() + start, int(text.size() - start));
    plain_flush();
}

void plain_flush() {
    if (enabled) platform::terminal().flush();
}

void plain_inputline(char* buffer, int maximum, int flag) {
    int width = (maximum < 0 ? -maximum : maximum) - (flag ? 0 : 1);
    int len = 0, echoed = 0;
    buffer[0] = 0;
    for (;;) {
        plain_flush();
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
    // The finished line stays in the window as a line of its own; the echo
    // is taken back first so that the line shows once.
    if (shown()) erase_echo(echoed);
    for (int i = 0; i < len; i++) winputc(buffer[i]);
    winputc('\n');
    if (!flag) {
        buffer[len] = '\n';
        buffer[len + 1] = 0;
    }
    plain_flush();
}

void plain_reset() {}

}  // namespace tarn
