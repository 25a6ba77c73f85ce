// The line editor with its shared history, and the dialog boxes over it.
#include "console/editline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/dialogs.h"
#include "console/window.h"
#include "kernel/task.h"
#include "platform/terminal.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using namespace platform;
using Keys = std::vector<uint16_t>;

constexpr uint16_t BS = KEY_BACKSPACE, ESC = KEY_ESC, CTRL_Y = 0x1519;

uint16_t ch(char c) { return uint16_t(scancode(c) << 8 | uint8_t(c)); }

// Edits preset in a field of width with keys (Enter is added); returns the
// line and the result.
std::pair<std::string, int> edit(const char* preset, int width, const Keys& keys) {
    std::vector<char> buffer(size_t(width) + 1, 0);
    std::strncpy(buffer.data(), preset, size_t(width));
    editfield_t f{buffer.data(), width};
    editfield_start(f);
    int result = 0;
    for (uint16_t k : keys)
        if ((result = editfield_key(f, k))) break;
    if (!result) result = editfield_key(f, KEY_ENTER);
    editfield_finish(f);
    return {buffer.data(), result};
}

class LineEditor : public ::testing::Test {
protected:
    void SetUp() override { history_reset(); }
};

TEST_F(LineEditor, KeysEditTheField) {
    struct Case {
        const char* preset;
        int width;
        Keys keys;
        const char* line;
    };
    const Case cases[] = {
        {"42", 10, {ch('7')}, "7"},                                 // typing replaces the preset
        {"42", 10, {KEY_RIGHT, ch('7')}, "472"},                    // a cursor key keeps it
        {"abc", 10, {KEY_END, ch('d')}, "abcd"},
        {"abc", 10, {KEY_END, BS, BS}, "a"},
        {"abc", 10, {KEY_HOME, KEY_DEL}, "bc"},
        {"abc", 10, {KEY_HOME, BS}, "abc"},                         // nothing before the start
        {"abc", 10, {KEY_LEFT, KEY_LEFT, KEY_RIGHT, ch('X')}, "aXbc"},
        {"abc", 10, {KEY_RIGHT, CTRL_Y, ch('z')}, "z"},
        {"", 4, {ch('a'), ch('b'), ch('c'), ch('d'), ch('e')}, "abce"},  // the last position takes the rest
        {"", 10, {ch(' '), ch(' ')}, ""},                           // blanks only: empty
        {"ab", 10, {KEY_F1, KEY_PGUP, KEY_END, ch('c')}, "abc"},    // other extended keys do nothing
    };
    for (const Case& c : cases) EXPECT_EQ(edit(c.preset, c.width, c.keys).first, c.line) << c.preset;
}

TEST_F(LineEditor, EnterTabAndEscEndTheEdit) {
    EXPECT_EQ(edit("", 10, {ch('a')}).second, EDIT_ENTER);
    EXPECT_EQ(edit("", 10, {ch('a'), KEY_TAB}).second, EDIT_TAB);
    EXPECT_EQ(edit("", 10, {ch('a'), ESC}).second, EDIT_ESC);
    EXPECT_EQ(edit("", 10, {ch('a'), KEY_CTRLENTER}).second, EDIT_ENTER);   // a pasted line end
}

TEST_F(LineEditor, TheHistoryHoldsTheLastTenLines) {
    for (int i = 0; i < 12; i++) edit("", 20, {ch(char('a' + i))});
    edit("", 20, {ch(' ')});   // a blank line is not stored
    // Up after the edits shows the newest; eleven times cycles once round.
    EXPECT_EQ(edit("", 20, {KEY_UP}).first, "l");
    history_reset();
    for (int i = 0; i < 10; i++) edit("", 20, {ch(char('0' + i))});
    Keys ups(11, KEY_UP);
    EXPECT_EQ(edit("", 20, ups).first, "9");
    EXPECT_EQ(edit("", 20, {KEY_UP, KEY_UP, KEY_DOWN}).first, "9");
    EXPECT_EQ(edit("x", 20, {KEY_DOWN}).first, "");   // at the write index: cleared
}

TEST_F(LineEditor, HistoryEntriesAreCutToTheFieldAndTo59Characters) {
    const std::string longline(70, 'q');
    std::vector<char> buffer(81, 0);
    std::strcpy(buffer.data(), longline.c_str());
    editfield_t f{buffer.data(), 80};
    editfield_start(f);
    editfield_finish(f);
    EXPECT_EQ(edit("", 80, {KEY_UP}).first, std::string(HISTORY_LEN, 'q'));
    EXPECT_EQ(edit("", 10, {KEY_UP, KEY_UP}).first, std::string(9, 'q'));
}

// The dialog boxes, run in a task with their keys in its ring.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        console_reset();
        scr_init();
        history_reset();
    }
    void TearDown() override { console_reset(); }

    template <typename Body>
    void with_keys(const Keys& keys, Body body) {
        env.run([&] {
            test::spawn([&] {
                for (uint16_t k : keys) putkey(current_tid, k);
                body();
            }, "desk", TF_WINDOW);
        });
    }
    test::KernelEnv env;
};

TEST_F(Dialogs, YesNoBoxAnswers) {
    struct Case {
        Keys keys;
        int yes_default;
        int answer;
    };
    const Case cases[] = {
        {{KEY_ENTER}, 1, YN_YES}, {{KEY_ENTER}, 0, YN_NO}, {{ch('j')}, 0, YN_YES},
        {{ch('O')}, 0, YN_YES}, {{ch('x'), ch('N')}, 1, YN_NO}, {{ESC}, 1, YN_ESC},
    };
    for (const Case& c : cases) {
        int got = -1;
        std::string shown;
        with_keys(c.keys, [&] {
            openwin(current_tid);
            got = yesnobox("Mailbox shutdown?", c.yes_default);
            EXPECT_EQ(boxcount, 0);
            EXPECT_FALSE(curwin()->isbox);   // the task's own window is current again
        });
        EXPECT_EQ(got, c.answer);
    }
}

TEST_F(Dialogs, TheQuestionShowsWithItsDefault) {
    with_keys({}, [&] {
        openwin(current_tid);
        // Without a key the box waits; look at it from another task.
        int asker = current_tid;
        test::spawn([asker] {
            wdelay(100);   // the box is up meanwhile
            std::string all;
            for (int r = 0; r < scr.rows(); r++)
                for (int c = 0; c < scr.cols(); c++) all += char(scr.get(r, c).ch);
            EXPECT_NE(all.find("Mailbox shutdown?  (Y/N) Y"), std::string::npos);
            EXPECT_NE(all.find(" Message "), std::string::npos);
            putkey(asker, KEY_ESC);
        });
        EXPECT_EQ(yesnobox("Mailbox shutdown?", 1), YN_ESC);
    });
}

TEST_F(Dialogs, InputBoxEditsThePreset) {
    char buffer[21] = "3";
    int result = 0;
    with_keys({ch('n'), ch('0'), ch('s'), KEY_ENTER}, [&] {
        openwin(current_tid);
        result = inputwin("Login", "Call [Boxcall]:", buffer, 20);
    });
    EXPECT_EQ(result, EDIT_ENTER);
    EXPECT_STREQ(buffer, "n0s");
    std::strcpy(buffer, "3");
    with_keys({KEY_RIGHT, ch('1'), ESC}, [&] {
        openwin(current_tid);
        result = inputwin("Window", "new window:", buffer, 3);
    });
    EXPECT_EQ(result, EDIT_ESC);
}

TEST_F(Dialogs, AnInputBoxWiderThan40IsAProgrammingError) {
    char buffer[64] = "";
    with_keys({}, [&] {
        openwin(current_tid);
        EXPECT_EQ(inputwin("x", "y", buffer, 41), EDIT_ESC);
    });
    EXPECT_EQ(env.aborts(), 1);
}

TEST_F(Dialogs, MessageBoxClosesAtAKey) {
    const char* lines[] = {"one", "two"};
    with_keys({ch('q')}, [&] {
        openwin(current_tid);
        message("About", lines, 2, 6);
        EXPECT_EQ(keywaiting(), 0);   // the key was taken
        EXPECT_EQ(boxcount, 0);
    });
}

}  // namespace
}  // namespace tarn
