// The cell screen: only changed cells reach the terminal, colours and
// characters are encoded safely.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarn {
namespace {

class CellScreen : public ::testing::Test {
protected:
    void SetUp() override {
        s.resize(25, 80);
        s.render(true, 25, 80);   // the first picture: everything
    }
    Screen s;
};

TEST_F(CellScreen, AnUnchangedScreenRendersToNothing) {
    EXPECT_EQ(s.render(true, 25, 80), "");
    s.put(3, 4, 'x', 0x07);
    s.put(3, 4, ' ', 0x07);   // changed back before the render: nothing to send
    EXPECT_EQ(s.render(true, 25, 80), "");
}

TEST_F(CellScreen, OnlyChangedCellsAreWrittenWithOneMovePerRun) {
    s.put(2, 10, 'a', 0x70);
    s.put(2, 11, 'b', 0x70);
    s.put(5, 0, 'c', 0x70);
    EXPECT_EQ(s.render(true, 25, 80), "\x1b[3;11H\x1b[0;30;47mab\x1b[6;1Hc");
    // The terminal keeps its colour and cursor: the next cell needs neither.
    s.put(5, 1, 'd', 0x70);
    EXPECT_EQ(s.render(true, 25, 80), "d");
    s.put(5, 2, 'e', 0x1F);
    EXPECT_EQ(s.render(true, 25, 80), "\x1b[0;97;44me");
}

TEST_F(CellScreen, TheCursorIsMovedAndShownOnlyWhenItChanges) {
    s.cursor(10, 20);
    EXPECT_EQ(s.render(true, 25, 80), "\x1b[11;21H\x1b[?25h");
    EXPECT_EQ(s.render(true, 25, 80), "");
    s.put(10, 20, 'k', 0x07);
    s.cursor(10, 21);   // a typed character: the cursor is already behind it
    EXPECT_EQ(s.render(true, 25, 80), "k");
    s.cursor(NO_CURSOR, NO_CURSOR);
    EXPECT_EQ(s.render(true, 25, 80), "\x1b[?25l");
}

TEST_F(CellScreen, AnInvalidPictureIsClearedAndDrawnWhole) {
    s.invalidate();
    std::string out = s.render(false, 25, 80);
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J", 0), 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), ' '), 25 * 80);
    EXPECT_EQ(s.render(false, 25, 80), "");
}

TEST_F(CellScreen, CellsBeyondASmallerTerminalAreNotWritten) {
    s.put(24, 79, 'z', 0x07);
    s.put(0, 0, 'a', 0x07);
    std::string out = s.render(true, 20, 60);
    EXPECT_EQ(out.find('z'), std::string::npos);
    EXPECT_NE(out.find('a'), std::string::npos);
}

TEST(CellScreenSize, ClampedToTheLimits) {
    Screen s;
    s.resize(5, 300);
    EXPECT_EQ(s.rows(), SCREEN_MINROWS);
    EXPECT_EQ(s.cols(), SCREEN_MAXCOLS);
    s.put(-1, 0, 'x', 7);   // outside: ignored
    s.put(0, 500, 'x', 7);
    EXPECT_EQ(s.get(0, 500).ch, ' ');
}

TEST(CellText, NoControlByteReachesTheTerminal) {
    struct Case {
        uint8_t ch;
        const char* utf8;
        const char* plain;
    };
    const Case cases[] = {
        {'A', "A", "A"},
        {0x00, " ", " "},
        {0x01, "\u263A", "?"},           // a face, as the PC shows code 1
        {0x1B, "\u2190", "?"},           // ESC is a glyph, never an escape
        {0x7F, "\u2302", "?"},
        {0x9B, "\u00A2", "\xA2"},        // a C1 CSI byte in Latin-1: the cent sign
        {0xB3, "\u2502", "|"},           // frame characters
        {0xC4, "\u2500", "-"},
        {0xDA, "\u250C", "+"},
        {0x84, "\u00E4", "\xE4"},        // a umlaut
        {0xE1, "\u00DF", "\xDF"},
        {0xF7, "\u2248", "?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cell_text(c.ch, true), c.utf8) << int(c.ch);
        EXPECT_EQ(cell_text(c.ch, false), c.plain) << int(c.ch);
    }
}

TEST(CellText, PcColoursMapToAnsiColours) {
    EXPECT_EQ(attr_sgr(0x07), "\x1b[0;37;40m");
    EXPECT_EQ(attr_sgr(0x2F), "\x1b[0;97;42m");   // bright white on green
    EXPECT_EQ(attr_sgr(0x6F), "\x1b[0;97;43m");   // on brown
    EXPECT_EQ(attr_sgr(0x74), "\x1b[0;31;47m");   // red on grey
    EXPECT_EQ(attr_sgr(0x1F), "\x1b[0;97;44m");   // on blue
}

}  // namespace
}  // namespace tarn
