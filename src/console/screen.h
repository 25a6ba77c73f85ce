// The cell screen of the console: rows x cols cells of one character (code
// page 437) and one PC colour attribute each, as the video memory of a PC
// text screen holds them, and the terminal picture drawn from it.
//
// The windows write cells; render() returns the terminal output that turns
// what the terminal showed after the previous render() into the cells as
// they are now. Only cells that changed are written (a cursor move where a
// run of changed cells starts, a colour change where the colour differs),
// so a screen that did not change renders to nothing. invalidate() forgets
// what the terminal shows: the next render() clears it and writes every
// cell (after a resize or when another program had the terminal).
//
// Colours: the low nibble of an attribute is the foreground (bit 3 bright),
// bits 4 to 6 the background; PC colour numbers are mapped to the ANSI ones.
// Characters: with UTF-8 the code page 437 glyphs, control codes included
// (code 1 is a face, as on the PC screen); without UTF-8 the Latin-1 ones
// where they exist, the box characters as "+", "-" and "|", and "?" for the
// rest. No control byte from a cell ever reaches the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

constexpr int SCREEN_MINCOLS = 40, SCREEN_MAXCOLS = 200, SCREEN_DEFCOLS = 80;
constexpr int SCREEN_MINROWS = 10, SCREEN_MAXROWS = 100, SCREEN_DEFROWS = 25;
constexpr uint8_t NO_CURSOR = 255;

struct cell_t {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const cell_t& o) const { return ch == o.ch && attr == o.attr; }
};

class Screen {
public:
    // Sets the size (clamped to the limits above); every cell becomes a
    // blank in colour 0x07 and the terminal picture is invalid.
    void resize(int rows, int cols);
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // Cells outside the screen are ignored (put) or a blank (get).
    void put(int row, int col, uint8_t ch, uint8_t attr);
    cell_t get(int row, int col) const;
    void fill(uint8_t ch, uint8_t attr);
    // The hardware cursor: shown at (row, col), or hidden with NO_CURSOR.
    void cursor(int row, int col);
    void invalidate() { valid_ = false; }
    // The terminal output for everything that changed since the last call;
    // empty when nothing did. clip_rows/clip_cols: the terminal's own size
    // (cells beyond it are not written).
    std::string render(bool utf8, int clip_rows, int clip_cols);

private:
    int rows_ = 0, cols_ = 0;
    std::vector<cell_t> cells_, shown_;
    int cur_row_ = NO_CURSOR, cur_col_ = NO_CURSOR;
    int shown_row_ = -1, shown_col_ = -1;   // cursor as the terminal has it, -1 unknown
    int shown_attr_ = -1;                   // colour the terminal writes with, -1 unknown
    bool shown_visible_ = false;
    bool valid_ = false;
};

// The terminal text of one cell's character (see the contract above).
std::string cell_text(uint8_t ch, bool utf8);
// The SGR sequence that selects a PC colour attribute.
std::string attr_sgr(uint8_t attr);

}  // namespace tarn
