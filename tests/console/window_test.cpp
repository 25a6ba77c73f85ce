// The window table: ownership and stacking, frames, text windows with
// their scroll-back ring, focus and the key poll.
#include "console/window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/keypoll.h"
#include "kernel/task.h"
#include "platform/terminal.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;

// The characters of a screen row from col, count cells long.
std::string screen_text(int row, int col, int count) {
    std::string s;
    for (int i = 0; i < count; i++) s += char(scr.get(row, col + i).ch);
    return s;
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        console_reset();
        scr_init();
    }
    void TearDown() override { console_reset(); }

    // A window record of our own in slot number (no task behind it).
    window_t* place(int number, int left, int top, int right, int bottom) {
        auto w = std::make_unique<window_t>();
        *w = window_t{};
        w->number = uint8_t(number);
        w->z = uint8_t(number);
        w->left = uint8_t(left);
        w->top = uint8_t(top);
        w->right = uint8_t(right);
        w->bottom = uint8_t(bottom);
        w->width = uint8_t(right - left + 1);
        w->height = uint8_t(bottom - top + 1);
        w->border = 1;
        w->opened = 1;
        std::snprintf(w->name, sizeof w->name, "w%d", number);
        wintab[number] = w.get();
        wincount = std::max(wincount, number + 1);
        records.push_back(std::move(w));
        return records.back().get();
    }
    std::vector<std::unique_ptr<window_t>> records;
};

TEST_F(Windows, TheFrontWindowOwnsTheCellsWhereWindowsOverlap) {
    window_t* a = place(1, 0, 0, 19, 9);
    window_t* b = place(2, 10, 5, 29, 14);
    rebuildmap();
    drawframe(a, 0x11, "", 0);
    drawframe(b, 0x22, "", 0);
    // b is in front: a's frame does not show inside b.
    EXPECT_EQ(scr.get(9, 15).attr, 0x07);     // a's bottom edge lies under b
    EXPECT_EQ(scr.get(5, 15).attr, 0x22);     // b's top edge crosses a
    EXPECT_EQ(scr.get(9, 5).attr, 0x11);      // a's bottom edge where b is not
    EXPECT_EQ(scr.get(7, 10).attr, 0x22);     // b's left edge inside a
    raisewin(1);
    EXPECT_GT(a->z, b->z);
    EXPECT_EQ(redrawreq > 0, true);
    rebuildmap();
    drawframe(a, 0x11, "", 0);
    EXPECT_EQ(scr.get(9, 15).attr, 0x11);     // now a covers b
    scr.put(7, 10, ' ', 0x07);
    drawframe(b, 0x22, "", 0);
    EXPECT_EQ(scr.get(7, 10).attr, 0x07);     // and b cannot draw over a
    EXPECT_EQ(scr.get(14, 15).attr, 0x22);
}

TEST_F(Windows, FramesCarryTheCentredTitleAndTheWindowNumber) {
    window_t* w7 = place(7, 0, 0, 19, 4);
    window_t* w12 = place(12, 20, 0, 39, 4);
    rebuildmap();
    drawframe(w7, 0x6F, "Sysop", 0);
    drawframe(w12, 0x6F, "Log", 0);
    // Title column: left + (width - 1 - length) / 2 + 1, blanks around it.
    EXPECT_EQ(screen_text(0, 0, 20), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4 Sysop \xC4\xC4\xC4\x37\xC4\xBF");
    EXPECT_EQ(screen_text(0, 20, 20), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4 Log \xC4\xC4\xC4\x31\x32\xC4\xBF");
    EXPECT_EQ(screen_text(4, 0, 3), "\xC0\xC4\xC4");
    EXPECT_EQ(scr.get(4, 19).ch, 0xD9);
}

TEST_F(Windows, ZoomTogglesBetweenTheWholeScreenAndTheOldPlace) {
    window_t* w = place(3, 5, 5, 30, 15);
    zoomwin(3, 0);
    EXPECT_EQ(w->left, 0);
    EXPECT_EQ(w->right, scr.cols() - 1);
    EXPECT_EQ(w->bottom, scr.rows() - 1);
    EXPECT_EQ(w->width, scr.cols());
    EXPECT_EQ(focusreq, 3);
    zoomwin(3, 0);
    EXPECT_EQ(w->left, 5);
    EXPECT_EQ(w->top, 5);
    EXPECT_EQ(w->right, 30);
    EXPECT_EQ(w->width, 26);
}

class TextWindows : public Windows {
protected:
    // Runs body in a task with a window of the given inner size.
    void in_window(int inner_width, int inner_height, std::function<void(window_t*)> body) {
        env.run([&] {
            spawn([&] {
                window_t* w = openwin(current_tid);
                ASSERT_NE(w, nullptr);
                w->left = 0;
                w->top = 1;
                w->right = uint8_t(inner_width + 1);
                w->bottom = uint8_t(inner_height + 2);
                w->width = uint8_t(inner_width + 2);
                w->height = uint8_t(inner_height + 2);
                rebuildmap();
                scr.fill(' ', 0x07);   // the screen as a full redraw leaves it
                body(w);
            }, "text", TF_WINDOW);
        });
    }
    static void write(const char* text) {
        for (; *text; text++) winputc(uint8_t(*text));
    }
    // Row y of the window's text (inside the frame).
    static std::string text_row(const window_t* w, int y) {
        return screen_text(w->top + 1 + y, w->left + 1, w->width - 2);
    }
    KernelEnv env;
};

TEST_F(TextWindows, AWrappedRingShowsTheNewestLinesAcrossItsEnd) {
    in_window(10, 3, [](window_t* w) {
        for (int i = 0; i < 2000; i++) write(("line " + std::to_string(i) + "\n").c_str());
        write("tail");
        ASSERT_GT(w->wraps, 0);
        textredraw(w, 1);
        EXPECT_EQ(text_row(w, 0), "line 1998 ");
        EXPECT_EQ(text_row(w, 1), "line 1999 ");
        EXPECT_EQ(text_row(w, 2), "tail      ");
        EXPECT_EQ(w->lines, 3);   // the cursor row (frame counted)
        EXPECT_EQ(w->col, 5);
    });
}

TEST_F(TextWindows, TabsControlCharactersAndLongLines) {
    in_window(12, 4, [](window_t* w) {
        write("\tx\nabcde\ty\n\x01z\n0123456789abcdefgh");
        textredraw(w, 0);
        EXPECT_EQ(text_row(w, 0), "        x   ");
        EXPECT_EQ(text_row(w, 1), "abcde   y   ");
        EXPECT_EQ(text_row(w, 2), "\x01z          ");
        EXPECT_EQ(scr.get(w->top + 3, 1).attr, colour(COL_CONTROL));
        EXPECT_EQ(scr.get(w->top + 3, 2).attr, colour(COL_TEXT));
        EXPECT_EQ(text_row(w, 3), "0123456789ab");   // cut at the edge, no wrap
    });
}

TEST_F(TextWindows, FocusFollowsTheWindowNumberAndFallsBackWhenItCloses) {
    env.run([&] {
        int a = spawn([] { wdelay(5000); }, "a", TF_WINDOW);
        int b = spawn([] { wdelay(2000); }, "b", TF_WINDOW);
        const int na = openwin(a)->number, nb = openwin(b)->number;
        EXPECT_EQ(focuswin(nb), 1);
        EXPECT_EQ(focustask, b);
        EXPECT_EQ(focusednum(), nb);
        EXPECT_EQ(focuswin(9), 0);   // no window 9: nothing changes
        EXPECT_EQ(focustask, b);
        console_key(uint16_t((platform::KEY_F1 >> 8) + na - 1) << 8);   // F<na>
        EXPECT_EQ(focustask, a);
        focuswin(nb);
        wdelay(3000);   // b ends: the frontmost window left gets the focus
        EXPECT_EQ(focustask, a);
    });
}

TEST(HotKeys, FunctionAndAltKeysBecomeDesktopCommands) {
    struct Case {
        uint16_t key;
        int command;
    };
    const Case cases[] = {
        {platform::KEY_SHIFT_F1, 11}, {0x5D00, 20},   // Shift-F1, Shift-F10
        {platform::KEY_CTRL_F1, 21}, {0x6000, 23},    // Ctrl-F3
        {0x6700, 30}, {0x6A00, 33}, {0x7100, 40},     // Ctrl-F10, Alt-F3, Alt-F10
        {0x2D00, 'X'}, {0x2C00, 'Z'}, {0x1F00, 'S'},  // Alt-X, Alt-Z, Alt-S
        {0x8100, '0'}, {0x7800, '1'},                 // Alt-0, Alt-1
        {platform::KEY_F1, 0}, {0x2D78, 0},           // F1 and "x" are no commands
        {platform::KEY_UP, 0}, {platform::KEY_ENTER, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(hotkey_command(c.key), c.command) << std::hex << c.key;
}

TEST_F(TextWindows, KeysAFullRingCannotTakeWaitAndArriveInOrder) {
    std::string got;
    const std::string pasted = std::string(3000, 'k') + "end";
    env.run([&] {
        int reader = spawn([&] {
            wdelay(500);   // the paste arrives before the task reads
            while (got.size() < pasted.size()) got += char(getkey() & 0xFF);
        }, "reader", TF_WINDOW);
        focus_task(reader);
        for (char c : pasted) console_key(uint16_t(platform::scancode(c) << 8 | uint8_t(c)));
        while (got.size() < pasted.size()) {
            keys_drain();   // the scheduler's refresh step does this every cycle
            wdelay(60);
        }
    });
    EXPECT_EQ(got, pasted);
}

// The desktop sleeps until it has something to do: a hot-key command wakes it.
TEST_F(TextWindows, AHotKeyCommandWakesTheSleepingDesktop) {
    int seen = 0;
    env.run([&] {
        desktop_tid = spawn([&] {
            wdelay_input(60000);
            seen = desktop_command();
        }, "desktop", TF_WINDOW);
        wdelay(100);
        console_key(0x2D00);   // Alt-X
        wdelay(10);
        EXPECT_EQ(seen, 'X');
    });
}

TEST_F(TextWindows, DesktopCommandsTakeTheKeysUntilDone) {
    env.run([&] {
        int sysop = spawn([] { wdelay(1000); }, "sysop", TF_WINDOW);
        desktop_tid = current_tid;
        focus_task(sysop);
        console_key(0x2D00);   // Alt-X: pending
        console_key(0x2D00 | 'y');
        EXPECT_EQ(desktop_command(), 'X');
        EXPECT_EQ(keywaiting(), 'y');   // the desktop got it, not the sysop
        getkey();
        console_key(0x2C00);   // Alt-Z while a command is pending: dropped
        EXPECT_EQ(desktop_command(), 'X');
        console_key(0x6000);   // Ctrl-F3 replaces it
        EXPECT_EQ(desktop_command(), 23);
        desktop_done();
        console_key(0x1E61);
        EXPECT_EQ(keywaiting(), 0);
        EXPECT_EQ(tasks[sysop]->keyread != tasks[sysop]->keywrite, true);
    });
}

}  // namespace
}  // namespace tarn
