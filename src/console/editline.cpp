// The line editor and its history. See editline.h.
#include "console/editline.h"

#include <algorithm>
#include <cstring>

#include "console/window.h"
#include "kernel/task.h"
#include "platform/terminal.h"

namespace tarn {

namespace {

char history[HISTORY_LINES][HISTORY_LEN + 1];
int history_write = 0;

constexpr uint8_t CTRL_Y = 0x19;

void blank_from(editfield_t& f, int from) {
    for (int i = from; i < f.width; i++) f.buffer[i] = ' ';
}

void copy_entry(editfield_t& f, int index) {
    const char* entry = history[index % HISTORY_LINES];
    int n = std::min(int(strlen(entry)), std::max(0, f.width - 1));
    memcpy(f.buffer, entry, size_t(n));
    blank_from(f, n);
    f.cursor = n;
}

void remove_at(editfield_t& f, int pos) {
    memmove(f.buffer + pos, f.buffer + pos + 1, size_t(f.width - pos - 1));
    f.buffer[f.width - 1] = ' ';
}

void insert_at(editfield_t& f, char c) {
    memmove(f.buffer + f.cursor + 1, f.buffer + f.cursor, size_t(f.width - f.cursor - 1));
    f.buffer[f.cursor] = c;
    if (f.cursor < f.width - 1) f.cursor++;
}

int last_nonblank_end(const editfield_t& f) {
    int end = f.width;
    while (end > 0 && f.buffer[end - 1] == ' ') end--;
    return std::min(end, f.width - 1);
}

}  // namespace

void editfield_start(editfield_t& f) {
    const int len = int(strlen(f.buffer));
    blank_from(f, std::min(len, f.width));
    f.buffer[f.width] = 0;
    f.histpos = history_write;
    f.cursor = 0;
    f.typed = false;
}

int editfield_key(editfield_t& f, uint16_t key) {
    const bool first = !f.typed;
    f.typed = true;
    const int c = key & 0xFF;
    if (f.width <= 0) return c == '\t' ? EDIT_TAB : c == 0x1B ? EDIT_ESC : c == '\r' || c == '\n' ? EDIT_ENTER : 0;
    switch (key) {
    case platform::KEY_LEFT: if (f.cursor > 0) f.cursor--; return 0;
    case platform::KEY_RIGHT: if (f.cursor < f.width - 1) f.cursor++; return 0;
    case platform::KEY_HOME: f.cursor = 0; return 0;
    case platform::KEY_END: f.cursor = last_nonblank_end(f); return 0;
    case platform::KEY_DEL: remove_at(f, f.cursor); return 0;
    case platform::KEY_UP:
        f.histpos = (f.histpos + HISTORY_LINES - 1) % HISTORY_LINES;
        copy_entry(f, f.histpos);
        return 0;
    case platform::KEY_DOWN:
        if (f.histpos != history_write) {
            f.histpos = (f.histpos + 1) % HISTORY_LINES;
            copy_entry(f, f.histpos);
        } else {
            blank_from(f, 0);
            f.cursor = 0;
        }
        return 0;
    default: break;
    }
    if (c == 0) return 0;   // other extended keys
    if (c == 0x1B) return EDIT_ESC;
    if (c == '\t') return EDIT_TAB;
    if (c == '\r' || c == '\n') return EDIT_ENTER;
    if (c == 0x08 || c == 0x7F) {
        if (f.cursor > 0) remove_at(f, --f.cursor);
        return 0;
    }
    if (c == CTRL_Y) {
        blank_from(f, 0);
        f.cursor = 0;
        return 0;
    }
    if (first) blank_from(f, 0);   // typing replaces the preset text
    insert_at(f, char(c));
    return 0;
}

void editfield_finish(editfield_t& f) {
    int end = std::max(0, f.width);
    while (end > 0 && f.buffer[end - 1] == ' ') end--;
    f.buffer[end] = 0;
    if (end > 0) {
        snprintf(history[history_write], sizeof history[0], "%.*s", HISTORY_LEN, f.buffer);
        history_write = (history_write + 1) % HISTORY_LINES;
    }
}

int editline(int column, int row, int width, char* buffer) {
    window_t* w = curwin();
    editfield_t f{buffer, std::max(0, width)};
    editfield_start(f);
    if (w) {
        w->editbuf = buffer;
        w->editcol = uint8_t(column);
        w->editrow = uint8_t(row);
        w->editwidth = uint16_t(f.width);
        w->editoff = 0;
    }
    int result = 0;
    while (!result) {
        if (w) {
            // The part of the field that fits the window follows the cursor.
            const int visible = std::max(1, w->width - w->border - column);
            if (f.cursor < w->editoff) w->editoff = uint16_t(f.cursor);
            if (f.cursor >= w->editoff + visible) w->editoff = uint16_t(f.cursor - visible + 1);
            window_draw_edit(w);
            wcursor(column + f.cursor - w->editoff, row);
            window_flush();
        }
        uint16_t key = getkey();
        if (key == 0) break;   // the task cannot wait
        result = editfield_key(f, key);
    }
    editfield_finish(f);
    if (w) {
        wcursor(NO_CURSOR, NO_CURSOR);
        w->editbuf = nullptr;
    }
    return result ? result : EDIT_ENTER;
}

void history_reset() {
    memset(history, 0, sizeof history);
    history_write = 0;
}

}  // namespace tarn
