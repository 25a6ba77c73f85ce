// The cell screen and its terminal picture. See screen.h.
#include "console/screen.h"

#include <algorithm>
#include <cstdio>

#include "platform/terminal.h"

namespace tarn {

namespace {

// PC colour numbers (blue = 1, red = 4) in ANSI order (red = 1, blue = 4).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The plain-text stand-ins of the code page 437 box characters.
char box_ascii(uint8_t ch) {
    if (ch == 0xB3 || ch == 0xBA) return '|';
    if (ch == 0xC4 || ch == 0xCD) return '-';
    if (ch >= 0xB3 && ch <= 0xDA) return '+';
    return 0;
}

}  // namespace

std::string cell_text(uint8_t ch, bool utf8) {
    std::string out;
    uint32_t cp = platform::cp437_unicode(ch);
    if (utf8) {
        platform::append_utf8(out, cp);
    } else if (ch >= 0x20 && ch < 0x7F) {
        out += char(ch);
    } else if (char b = box_ascii(ch)) {
        out += b;
    } else {
        out += cp >= 0xA0 && cp <= 0xFF ? char(cp) : ch == 0 ? ' ' : '?';
    }
    return out;
}

std::string attr_sgr(uint8_t attr) {
    char text[48];
    int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
    std::snprintf(text, sizeof text, "\x1b[0;%d;%dm", (attr & 0x08 ? 90 : 30) + ansi_colour[fg], 40 + ansi_colour[bg]);
    return text;
}

void Screen::resize(int rows, int cols) {
    rows_ = std::clamp(rows, SCREEN_MINROWS, SCREEN_MAXROWS);
    cols_ = std::clamp(cols, SCREEN_MINCOLS, SCREEN_MAXCOLS);
    cells_.assign(size_t(rows_) * size_t(cols_), cell_t{});
    shown_ = cells_;
    cur_row_ = cur_col_ = NO_CURSOR;
    valid_ = false;
}

void Screen::put(int row, int col, uint8_t ch, uint8_t attr) {
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return;
    cells_[size_t(row) * size_t(cols_) + size_t(col)] = cell_t{ch, attr};
}

cell_t Screen::get(int row, int col) const {
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return cell_t{};
    return cells_[size_t(row) * size_t(cols_) + size_t(col)];
}

void Screen::fill(uint8_t ch, uint8_t attr) { std::fill(cells_.begin(), cells_.end(), cell_t{ch, attr}); }

void Screen::cursor(int row, int col) {
    bool on = row >= 0 && col >= 0 && row < rows_ && col < cols_;
    cur_row_ = on ? row : NO_CURSOR;
    cur_col_ = on ? col : NO_CURSOR;
}

std::string Screen::render(bool utf8, int clip_rows, int clip_cols) {
    std::string out;
    const int rows = std::min(rows_, clip_rows), cols = std::min(cols_, clip_cols);
    if (!valid_) {
        out += "\x1b[0m\x1b[2J\x1b[?25l";
        shown_visible_ = false;
        shown_row_ = shown_col_ = shown_attr_ = -1;
    }
    char move[48];
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < cols; c++) {
            const size_t i = size_t(r) * size_t(cols_) + size_t(c);
            if (valid_ && cells_[i] == shown_[i]) continue;
            if (r != shown_row_ || c != shown_col_) {
                std::snprintf(move, sizeof move, "\x1b[%d;%dH", r + 1, c + 1);
                out += move;
            }
            if (cells_[i].attr != shown_attr_) {
                shown_attr_ = cells_[i].attr;
                out += attr_sgr(cells_[i].attr);
            }
            out += cell_text(cells_[i].ch, utf8);
            shown_[i] = cells_[i];
            shown_row_ = r;
            // After the last column the terminal's cursor position is unsure.
            shown_col_ = c + 1 < cols ? c + 1 : -1;
        }
    }
    valid_ = true;
    const bool visible = cur_row_ != NO_CURSOR && cur_row_ < rows && cur_col_ < cols;
    if (visible) {
        if (cur_row_ != shown_row_ || cur_col_ != shown_col_) {
            std::snprintf(move, sizeof move, "\x1b[%d;%dH", cur_row_ + 1, cur_col_ + 1);
            out += move;
            shown_row_ = cur_row_;
            shown_col_ = cur_col_;
        }
        if (!shown_visible_) out += "\x1b[?25h";
        shown_visible_ = true;
    } else if (shown_visible_) {
        out += "\x1b[?25l";
        shown_visible_ = false;
    }
    return out;
}

}  // namespace tarn
