// The bounded formatter: size is the whole buffer, the text is cut and
// always ends with a zero, the result is the number of characters stored.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/startup.h"

namespace tarn {
namespace {

constexpr char GUARD = '#';

struct cut_case_t {
    const char* text;
    size_t size;
    const char* stored;
};

TEST(FmtText, CutsToTheBufferAndNeverWritesPastIt) {
    const cut_case_t cases[] = {
        {"", 1, ""},
        {"abcd", 5, "abcd"},    // exactly fits
        {"abcde", 5, "abcd"},   // one too long
        {"abcdefghij", 5, "abcd"},
        {"abc", 1, ""},
        {"abc", 2, "a"},
    };
    for (const cut_case_t& c : cases) {
        char buf[16];
        std::memset(buf, GUARD, sizeof buf);
        int n = fmt_text(buf, c.size, "%s", c.text);
        EXPECT_STREQ(buf, c.stored) << c.text << " in " << c.size;
        EXPECT_EQ(n, int(std::strlen(c.stored))) << c.text << " in " << c.size;
        for (size_t i = c.size; i < sizeof buf; i++) EXPECT_EQ(buf[i], GUARD) << c.text << " byte " << i;
    }
}

TEST(FmtText, SizeZeroWritesNothing) {
    char buf[4] = {GUARD, GUARD, GUARD, GUARD};
    EXPECT_EQ(fmt_text(buf, 0, "%s", "abc"), 0);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(4, GUARD));
}

// Callers add the result to a write position; a cut piece must leave the
// position inside the buffer and the next piece with room 1.
TEST(FmtText, AppendingPiecesStaysInsideTheBuffer) {
    char line[12];
    int n = 0;
    for (int i = 0; i < 10; i++) n += fmt_text(line + n, sizeof line - size_t(n), "%d,", 1000 + i);
    EXPECT_EQ(n, int(sizeof line) - 1);
    EXPECT_STREQ(line, "1000,1001,1");
}

}  // namespace
}  // namespace tarn
