// The front ends' line reader: line ends as clients send them, the bound,
// and a connection that ends in the middle of a line.
#include "door/lineread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {
namespace {

struct Read {
    LineStatus status;
    std::string line;
};

std::vector<Read> read_all(const std::string& input, size_t max) {
    TextSource in(input);
    std::vector<Read> out;
    for (;;) {
        std::string line;
        LineStatus s = read_line(in, line, max);
        out.push_back({s, line});
        if (s == LineStatus::end) return out;
    }
}

TEST(DoorLineRead, LineEndsBoundAndEnd) {
    struct Case {
        const char* what;
        std::string input;
        size_t max;
        std::vector<Read> expected;
    };
    using S = LineStatus;
    const Case cases[] = {
        {"CR LF and bare LF", "EHLO a\r\nNOOP\nQUIT\r\n", 10,
         {{S::ok, "EHLO a"}, {S::ok, "NOOP"}, {S::ok, "QUIT"}, {S::end, ""}}},
        {"a CR inside a line is data", "a\rb\r\n", 10, {{S::ok, "a\rb"}, {S::end, ""}}},
        {"empty lines", "\r\n\n", 10, {{S::ok, ""}, {S::ok, ""}, {S::end, ""}}},
        {"exactly the bound", "12345\r\n", 5, {{S::ok, "12345"}, {S::end, ""}}},
        {"one over the bound, CR LF", "123456\r\nok\r\n", 5, {{S::toolong, ""}, {S::ok, "ok"}, {S::end, ""}}},
        {"one over the bound, bare LF", "123456\nok\n", 5, {{S::toolong, ""}, {S::ok, "ok"}, {S::end, ""}}},
        {"a long line's tail is no command", std::string(3000, 'x') + "QUIT\r\nNOOP\r\n", 100,
         {{S::toolong, ""}, {S::ok, "NOOP"}, {S::end, ""}}},
        {"end in the middle of a line", "HELO x\r\nMAIL FR", 100, {{S::ok, "HELO x"}, {S::end, "MAIL FR"}}},
        {"a NUL is a byte", std::string("a\0b\n", 4), 10, {{S::ok, std::string("a\0b", 3)}, {S::end, ""}}},
    };
    for (const Case& c : cases) {
        std::vector<Read> got = read_all(c.input, c.max);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].status, c.expected[i].status) << c.what << " #" << i;
            EXPECT_EQ(got[i].line, c.expected[i].line) << c.what << " #" << i;
        }
    }
}

TEST(DoorLineRead, DotBlocks) {
    EXPECT_EQ(dot_block(""), ".");
    EXPECT_EQ(dot_block("a\n.\n..b\nno end"), "a\r\n..\r\n...b\r\nno end\r\n.");
    EXPECT_EQ(dot_block("x.\n"), "x.\r\n.");
}

}  // namespace
}  // namespace tarn
