// The window table, text windows, frames, boxes, stacking, focus and zoom.
// See window.h.
#include "console/window.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "console/display.h"
#include "console/keypoll.h"
#include "console/plainview.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "platform/terminal.h"

namespace tarn {

Screen scr;
window_t* wintab[WINDOWS_MAX];
int wincount = 0;
int boxcount = 0;
int focusreq = -1;
int redrawreq = 0;

namespace {

// Frame characters: vertical, horizontal, bottom-left, bottom-right,
// top-left, top-right (code page 437 single lines).
constexpr uint8_t frame_chars[6] = {0xB3, 0xC4, 0xC0, 0xD9, 0xDA, 0xBF};
enum { FR_V, FR_H, FR_BL, FR_BR, FR_TL, FR_TR };

const uint8_t colour_set[COLOURS] = {0x07, 0x70, 0x74, 0x70, 0x70, 0x2F, 0x6F, 0x17, 0x1F, 0x70, 0x70,
                                     0x70, 0x70, 0x2F, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70};
const uint8_t mono_set[COLOURS] = {0x07, 0x07, 0x70, 0x07, 0x07, 0x0F, 0x07, 0x70, 0x70, 0x07, 0x07,
                                   0x07, 0x07, 0x0F, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07};
const uint8_t* colours = colour_set;

std::vector<uint8_t> ownermap;

uint8_t& owner(int row, int col) { return ownermap[size_t(row) * size_t(scr.cols()) + size_t(col)]; }

bool on_screen(int row, int col) { return row >= 0 && col >= 0 && row < scr.rows() && col < scr.cols(); }

void mark(const window_t* w, uint8_t number) {
    for (int r = w->top; r <= w->bottom; r++)
        for (int c = w->left; c <= w->right; c++)
            if (on_screen(r, c)) owner(r, c) = number;
}

void set_size(window_t* w) {
    w->width = uint8_t(w->right - w->left + 1);
    w->height = uint8_t(w->bottom - w->top + 1);
}

// The first free slot, or -1; slot 0 is the desktop's.
int free_slot() {
    for (int i = 1; i < WINDOWS_MAX; i++)
        if (!wintab[i]) return i;
    return -1;
}

void lower_count() {
    while (wincount > 0 && !wintab[wincount - 1]) wincount--;
}

// The place of a task window when it opens: the monitor, the log window and
// the Sysop console share the screen below the desktop's status row; every
// further window opens in a cascade over the Sysop console.
struct band_t {
    const char* name;
    int share;   // parts of the height below the status row, of 10
};
const band_t bands[] = {{"Monitor", 3}, {"Console", 2}, {"Sysop", 5}};

void default_rect(window_t* w, const char* name) {
    const int rows = scr.rows(), cols = scr.cols();
    const int avail = rows - 1;
    int top = 1;
    for (size_t i = 0; i < sizeof bands / sizeof bands[0]; i++) {
        int height = i + 1 == sizeof bands / sizeof bands[0] ? rows - top : avail * bands[i].share / 10;
        if (strcmp(name, bands[i].name) == 0) {
            w->left = 0;
            w->right = uint8_t(cols - 1);
            w->top = uint8_t(top);
            w->bottom = uint8_t(top + height - 1);
            return;
        }
        top += height;
    }
    const int k = w->number % 8;
    w->left = uint8_t(std::min(2 + 3 * k, cols / 4));
    w->top = uint8_t(std::min(2 + k, rows / 3));
    w->right = uint8_t(std::min(cols - 1, w->left + cols * 3 / 4));
    w->bottom = uint8_t(std::min(rows - 1, w->top + rows * 3 / 5));
}

// Opens the window of a task created with a window, as a text window.
void open_taskwin(task_t* tk) {
    auto* w = static_cast<window_t*>(tk->window);
    if (!w || w->opened) return;
    if (scr.rows() == 0) scr_init();
    window_hooks();
    int saved_tid = current_tid;
    task_t* saved_task = current_task;
    current_tid = tk->id;
    current_task = tk;
    w->number = uint8_t(std::max(1, free_slot()));
    default_rect(w, tk->name);
    w->border = 1;
    preparewin(&textredraw, tk->name, WIN_RINGSIZE);
    current_tid = saved_tid;
    current_task = saved_task;
}

// The window a task has drawn: its own, also while a box hides it.
window_t* base(window_t* w) {
    while (w && w->isbox) w = w->prev;
    return w;
}

bool is_focused(const window_t* w) {
    window_t* fw = taskwin(focustask);
    return fw && fw == w;
}

}  // namespace

uint8_t colour(int entry) { return entry >= 0 && entry < COLOURS ? colours[entry] : 0x07; }
void colourset(bool mono) { colours = mono ? mono_set : colour_set; }

void scr_init() {
    int rows = SCREEN_DEFROWS, cols = SCREEN_DEFCOLS;
    display_size(rows, cols);
    const bool resized = scr.rows() != 0 && (std::clamp(rows, SCREEN_MINROWS, SCREEN_MAXROWS) != scr.rows() ||
                                            std::clamp(cols, SCREEN_MINCOLS, SCREEN_MAXCOLS) != scr.cols());
    scr.resize(rows, cols);
    ownermap.assign(size_t(scr.rows()) * size_t(scr.cols()), 0);
    colourset(sys.mono);
    // A new size lays the windows out anew on it.
    for (int i = 0; resized && i < wincount; i++) {
        window_t* w = wintab[i];
        if (!w || w->isbox) continue;
        if (w->border) {
            default_rect(w, w->name);
        } else {
            w->right = uint8_t(scr.cols() - 1);
            w->bottom = uint8_t(scr.rows() - 1);
        }
        w->altleft = w->alttop = w->altright = w->altbottom = 0;
        set_size(w);
        if (w->lines >= w->height) w->lines = uint16_t(std::max(0, w->height - 1 - w->border));
    }
    redrawreq++;
}

void scr_save(int) { display_save(); }
void scr_restore() { display_restore(); }

window_t* curwin() { return current_task ? static_cast<window_t*>(current_task->window) : nullptr; }

window_t* taskwin(int id) {
    if (id < 0 || id >= MAXTASKS || !tasks[id] || !tasks[id]->window) return nullptr;
    window_t* w = base(static_cast<window_t*>(tasks[id]->window));
    return w && w->opened ? w : nullptr;
}

window_t* openwin(int id) {
    if (id < 0 || id >= MAXTASKS || !tasks[id] || !tasks[id]->window) return nullptr;
    window_t* w = base(static_cast<window_t*>(tasks[id]->window));
    if (w && !w->opened) open_taskwin(tasks[id]);
    return w && w->opened ? w : nullptr;
}

void preparewin(redraw_fn redraw, const char* name, uint16_t ringsize) {
    window_t* w = curwin();
    if (!w) return;
    if (w->right == 0 || w->bottom == 0) {
        trace(T_ABORT, "preparewin", "win size");
        return;
    }
    if (strlen(name) > WIN_NAMELEN) {
        trace(T_ABORT, "preparewin", "strlen name");
        return;
    }
    w->redraw = redraw;
    std::snprintf(w->name, sizeof w->name, "%s", name);
    w->ringsize = ringsize;
    w->ring = ringsize ? static_cast<char*>(t_malloc(ringsize, "winb")) : nullptr;
    if (!w->ring) w->ringsize = 0;
    w->ringpos = w->wraps = 0;
    w->col = w->border;
    w->lines = w->border;
    wopen();
    if (current_task->flags & TF_FRONT) focustask_set(current_tid);
    w->redraw(w, 1);
}

void wopen() {
    window_t* w = curwin();
    if (!w || w->opened) return;
    int slot = w->number < WINDOWS_MAX && !wintab[w->number] ? w->number : free_slot();
    if (slot < 0) {
        trace(T_ABORT, "wopen", "windows full");
        return;
    }
    w->number = uint8_t(slot);
    w->z = uint8_t(slot);
    // The new window goes in front of the task windows, behind open boxes.
    int front = -1;
    for (int i = 0; i < wincount; i++)
        if (wintab[i] && !wintab[i]->isbox) front = std::max(front, int(wintab[i]->z));
    w->z = uint8_t(front + 1);
    for (int i = 0; i < wincount; i++)
        if (wintab[i] && wintab[i]->isbox && wintab[i]->z >= w->z) wintab[i]->z++;
    set_size(w);
    w->saved = nullptr;
    w->isbox = 0;
    w->curx = w->cury = NO_CURSOR;
    w->opened = 1;
    wintab[slot] = w;
    if (slot >= wincount) wincount = slot + 1;
    if (boxcount == 0) mark(w, w->number);
    redrawreq++;
}

void wclose() {
    window_t* w = base(curwin());
    if (!w || !w->opened) return;
    const bool had_focus = is_focused(w);
    // The windows behind move up by one.
    for (int i = 0; i < wincount; i++)
        if (wintab[i] && wintab[i] != w && wintab[i]->z > w->z) wintab[i]->z--;
    wintab[w->number] = nullptr;
    w->opened = 0;
    lower_count();
    if (had_focus) {
        const window_t* front = nullptr;
        for (int i = 1; i < wincount; i++)
            if (wintab[i] && !wintab[i]->isbox && (!front || wintab[i]->z > front->z)) front = wintab[i];
        focustask = 0;
        if (front) {
            for (int id = 1; id < MAXTASKS; id++)
                if (id != current_tid && taskwin(id) == front) focustask = id;
        }
    }
    redrawreq++;
}

void boxwopen(int left, int top, int width, int height) {
    if (!current_task) return;
    int slot = free_slot();
    if (slot < 0) {
        trace(T_ABORT, "boxwopen", "windows full");
        return;
    }
    auto* b = static_cast<window_t*>(t_malloc(sizeof(window_t), "wins"));
    if (!b) return;
    boxcount++;
    b->prev = curwin();
    b->isbox = 1;
    b->border = 1;
    b->number = uint8_t(slot);
    b->left = uint8_t(std::clamp(left, 0, scr.cols() - 1));
    b->top = uint8_t(std::clamp(top, 0, scr.rows() - 1));
    b->right = uint8_t(std::clamp(left + width - 1, int(b->left), scr.cols() - 1));
    b->bottom = uint8_t(std::clamp(top + height - 1, int(b->top), scr.rows() - 1));
    set_size(b);
    b->curx = b->cury = NO_CURSOR;
    b->opened = 1;
    int front = -1;
    for (int i = 0; i < wincount; i++)
        if (wintab[i]) front = std::max(front, int(wintab[i]->z));
    b->z = uint8_t(front + 1);
    b->saved = static_cast<cell_t*>(t_malloc(sizeof(cell_t) * b->width * b->height, "popu"));
    if (b->saved)
        for (int r = 0; r < b->height; r++)
            for (int c = 0; c < b->width; c++) b->saved[r * b->width + c] = scr.get(b->top + r, b->left + c);
    wintab[slot] = b;
    if (slot >= wincount) wincount = slot + 1;
    mark(b, b->number);
    current_task->window = b;
}

void boxwclose() {
    window_t* b = curwin();
    if (boxcount == 0 || !b || !b->isbox) {
        trace(T_FATAL, "boxwclose", "no box open");
        return;
    }
    if (b->saved) {
        for (int r = 0; r < b->height; r++)
            for (int c = 0; c < b->width; c++) {
                const cell_t& cell = b->saved[r * b->width + c];
                scr.put(b->top + r, b->left + c, cell.ch, cell.attr);
            }
        t_free(b->saved);
    }
    current_task->window = b->prev;
    wintab[b->number] = nullptr;
    lower_count();
    boxcount--;
    t_free(b);
    redrawreq++;
}

void winput(window_t* w, int x, int y, uint8_t ch, uint8_t attr) {
    const int row = w->top + y, col = w->left + x;
    if (x < 0 || y < 0 || x >= w->width || y >= w->height || !on_screen(row, col)) return;
    if (owner(row, col) != w->number || screen_dark()) return;
    scr.put(row, col, ch, attr);
}

void wcursor(int x, int y) {
    if (window_t* w = curwin()) {
        w->curx = uint8_t(x);
        w->cury = uint8_t(y);
    }
}

void winputc(int c) {
    window_t* w = current_task ? openwin(current_tid) : nullptr;
    plain_putc(current_tid, c);
    if (!w || !w->ring || c == '\a') {
        if (c == '\n') waitfor(WF_SLICE);
        return;
    }
    w->ring[w->ringpos++] = char(c);
    if (w->ringpos >= w->ringsize) {
        w->ringpos = 0;
        w->wraps++;
    }
    if (w->changed < 0xFFFF) w->changed++;
    if (c == '\n') {
        if (w->lines < w->height - 2 * w->border) w->lines++;
        w->col = w->border;
        waitfor(WF_SLICE);
    }
}

void window_draw_edit(window_t* w) {
    const int inner_right = w->width - 1 - w->border;
    int shown = std::min(int(w->editwidth) - w->editoff, inner_right - w->editcol + 1);
    for (int i = 0; i < shown; i++) {
        uint8_t ch = uint8_t(w->editbuf[w->editoff + i]);
        winput(w, w->editcol + i, w->editrow, ch ? ch : ' ', colour(COL_TEXT));
    }
}

void wclear() {
    window_t* w = current_task ? openwin(current_tid) : nullptr;
    if (!w) return;
    w->ringpos = w->wraps = 0;
    w->lines = w->col = w->border;
    w->changed = 1;
}

namespace {

// The start of the newest lines of the ring that fill height rows.
struct ringview_t {
    size_t start;   // offset back from ringpos
    size_t length;
};
ringview_t newest_lines(const window_t* w, int height) {
    const size_t avail = w->wraps ? w->ringsize : w->ringpos;
    size_t back = 0;
    int feeds = 0;
    while (back < avail) {
        size_t i = (w->ringpos + w->ringsize - back - 1) % w->ringsize;
        if (w->ring[i] == '\n' && ++feeds >= height) break;
        back++;
    }
    return {back, back};
}

}  // namespace

int textredraw(window_t* w, int full) {
    if (screen_dark() || !w) return 1;
    if (full && w->border) drawframe(w, colour(is_focused(w) ? COL_FOCUSFRAME : COL_FRAME), w->name, 0);
    const int b = w->border, height = w->height - 2 * b, width = w->width - 2 * b;
    if (height <= 0 || width <= 0) return 1;
    ringview_t view = w->ring ? newest_lines(w, height) : ringview_t{0, 0};
    int row = 0, x = 0;
    auto blank = [&](int r, int from) {
        for (int i = from; i < width; i++) winput(w, b + i, b + r, ' ', colour(COL_TEXT));
    };
    for (size_t k = 0; k < view.length; k++) {
        const uint8_t ch = uint8_t(w->ring[(w->ringpos + w->ringsize - view.start + k) % w->ringsize]);
        if (ch == '\n') {
            blank(row, x);
            row++;
            x = 0;
        } else if (ch == '\t') {
            const int next = (x / 8 + 1) * 8;
            for (; x < next; x++)
                if (x < width) winput(w, b + x, b + row, ' ', colour(COL_TEXT));
        } else {
            if (x < width) winput(w, b + x, b + row, ch, colour(ch < 0x20 ? COL_CONTROL : COL_TEXT));
            x++;
        }
    }
    blank(row, x);
    for (int r = row + 1; r < height; r++) blank(r, 0);
    w->lines = uint16_t(b + row);
    w->col = uint16_t(b + std::min(x, width - 1));
    if (w->editbuf) window_draw_edit(w);
    w->changed = 0;
    return 1;
}

void drawframe(window_t* w, uint8_t attr, const char* title, int) {
    const int last_x = w->width - 1, last_y = w->height - 1;
    for (int x = 1; x < last_x; x++) {
        winput(w, x, 0, frame_chars[FR_H], attr);
        winput(w, x, last_y, frame_chars[FR_H], attr);
    }
    for (int y = 1; y < last_y; y++) {
        winput(w, 0, y, frame_chars[FR_V], attr);
        winput(w, last_x, y, frame_chars[FR_V], attr);
    }
    winput(w, 0, 0, frame_chars[FR_TL], attr);
    winput(w, last_x, 0, frame_chars[FR_TR], attr);
    winput(w, 0, last_y, frame_chars[FR_BL], attr);
    winput(w, last_x, last_y, frame_chars[FR_BR], attr);
    const int len = int(strlen(title));
    if (len > 0 && len + 2 < w->width) {
        int x = (w->width - 1 - len) / 2;
        winput(w, x, 0, ' ', attr);
        for (int i = 0; i < len; i++) winput(w, x + 1 + i, 0, uint8_t(title[i]), attr);
        winput(w, x + 1 + len, 0, ' ', attr);
    }
    if (!w->isbox && w->width > 6) {
        winput(w, last_x - 2, 0, uint8_t('0' + w->number % 10), attr);
        if (w->number > 9) winput(w, last_x - 3, 0, uint8_t('0' + w->number / 10), attr);
    }
}

void boxline(int row, uint8_t attr, const char* text) {
    window_t* w = curwin();
    if (!w) return;
    if (text[0] == '\r') {
        w->boxcol = w->border;
        return;
    }
    const int len = int(strlen(text));
    if (w->height <= 3) {
        for (int i = 0; i < len; i++) winput(w, w->boxcol + i, 1, uint8_t(text[i]), attr);
        w->boxcol = uint16_t(w->boxcol + len + 2);
        return;
    }
    int x = 1;
    winput(w, x++, row, ' ', attr);
    for (int i = 0; i < len && x < w->width - 1; i++) winput(w, x++, row, uint8_t(text[i]), attr);
    for (; x < w->width - 1; x++) winput(w, x, row, ' ', attr);
}

int focuswin(int number) {
    for (int id = 0; id < MAXTASKS; id++) {
        window_t* w = taskwin(id);
        if (w && w->opened && w->number == number) {
            focustask_set(id);
            return 1;
        }
    }
    return 0;
}

void focustask_set(int id) {
    window_t* w = taskwin(id);
    if (!w) return;
    // The plain view marks a change from one window to another.
    const bool switched = focustask != id && taskwin(focustask);
    focustask = id;
    if (boxcount == 0) raisewin(w->number);
    redrawreq++;
    if (switched) plain_focus(id);
}

int focusednum() {
    window_t* w = taskwin(focustask);
    return w ? w->number : 0;
}

bool focused() { return current_task && current_tid == focustask; }

void raisewin(int number) {
    if (boxcount > 0 || number < 0 || number >= wincount || !wintab[number]) return;
    window_t* w = wintab[number];
    int front = -1;
    for (int i = 0; i < wincount; i++)
        if (wintab[i]) front = std::max(front, int(wintab[i]->z));
    if (w->z == front) return;
    for (int i = 0; i < wincount; i++)
        if (wintab[i] && wintab[i]->z > w->z) wintab[i]->z--;
    w->z = uint8_t(front);
    redrawreq++;
}

void rebuildmap() {
    if (ownermap.empty()) return;
    std::fill(ownermap.begin(), ownermap.end(), 0);
    std::vector<window_t*> order;
    for (int i = 0; i < wincount; i++)
        if (wintab[i]) order.push_back(wintab[i]);
    // Boxes lie in front of every task window, in the order they opened.
    std::stable_sort(order.begin(), order.end(), [](const window_t* a, const window_t* b) {
        return a->isbox != b->isbox ? b->isbox : a->z < b->z;
    });
    for (const window_t* w : order) mark(w, w->number);
}

namespace {

// The outline of a window being moved, drawn over the screen; the cells
// under it are given back by restore_outline.
std::vector<std::pair<int, cell_t>> outline_saved;

void draw_outline(const window_t& w) {
    outline_saved.clear();
    auto put = [&](int r, int c, uint8_t ch) {
        if (!on_screen(r, c)) return;
        outline_saved.push_back({r * scr.cols() + c, scr.get(r, c)});
        owner(r, c) = MAP_MOVING;
        scr.put(r, c, ch, MOVE_OUTLINE);
    };
    for (int c = w.left + 1; c < w.right; c++) {
        put(w.top, c, frame_chars[FR_H]);
        put(w.bottom, c, frame_chars[FR_H]);
    }
    for (int r = w.top + 1; r < w.bottom; r++) {
        put(r, w.left, frame_chars[FR_V]);
        put(r, w.right, frame_chars[FR_V]);
    }
    put(w.top, w.left, frame_chars[FR_TL]);
    put(w.top, w.right, frame_chars[FR_TR]);
    put(w.bottom, w.left, frame_chars[FR_BL]);
    put(w.bottom, w.right, frame_chars[FR_BR]);
}

void restore_outline() {
    for (auto it = outline_saved.rbegin(); it != outline_saved.rend(); ++it)
        scr.put(it->first / scr.cols(), it->first % scr.cols(), it->second.ch, it->second.attr);
    outline_saved.clear();
    rebuildmap();
}

// One key of the interactive move: false when it ends the move.
bool move_key(window_t& w, uint16_t key) {
    const int maxc = scr.cols() - 1, maxr = scr.rows() - 1;
    switch (key) {
    case platform::KEY_LEFT: if (w.left > 0) { w.left--; w.right--; } break;
    case platform::KEY_RIGHT: if (w.right < maxc) { w.left++; w.right++; } break;
    case platform::KEY_UP: if (w.top > 0) { w.top--; w.bottom--; } break;
    case platform::KEY_DOWN: if (w.bottom < maxr) { w.top++; w.bottom++; } break;
    case platform::KEY_SHIFT_LEFT: if (w.right - w.left + 1 > 3) w.right--; break;
    case platform::KEY_SHIFT_RIGHT: if (w.right < maxc) w.right++; break;
    case platform::KEY_SHIFT_UP: if (w.bottom - w.top + 1 > 3) w.bottom--; break;
    case platform::KEY_SHIFT_DOWN: if (w.bottom < maxr) w.bottom++; break;
    default: return (key & 0xFF) != '\r' && (key & 0xFF) != 0x1B;
    }
    return true;
}

}  // namespace

void zoomwin(int number, int mode) {
    if (number <= 0 || number >= wincount || !wintab[number] || wintab[number]->isbox) return;
    window_t* w = wintab[number];
    if (mode == 0) {
        if (w->altright == 0 || w->altbottom == 0) {
            w->altleft = 0;
            w->alttop = 1;
            w->altright = uint8_t(scr.cols() - 1);
            w->altbottom = uint8_t(scr.rows() - 1);
        }
        std::swap(w->left, w->altleft);
        std::swap(w->top, w->alttop);
        std::swap(w->right, w->altright);
        std::swap(w->bottom, w->altbottom);
    } else {
        window_t moving = *w;
        for (;;) {
            draw_outline(moving);
            window_flush();
            uint16_t key = getkey();
            restore_outline();
            if (key == 0 || !move_key(moving, key)) break;
        }
        w->left = moving.left;
        w->top = moving.top;
        w->right = moving.right;
        w->bottom = moving.bottom;
    }
    set_size(w);
    if (w->lines >= w->height - w->border) w->lines = uint16_t(std::max(0, w->height - 1 - w->border));
    redrawreq++;
    focusreq = number;
}

void console_reset() {
    std::memset(wintab, 0, sizeof wintab);
    wincount = boxcount = redrawreq = 0;
    focusreq = -1;
    focustask = 0;
    plain_reset();
    keys_reset();
}

}  // namespace tarn
