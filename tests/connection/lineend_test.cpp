// The line reader of the links: every way of ending a line ends exactly one,
// however the bytes are split across reads, and output is never held back
// while the reader waits.
#include "connection/lineend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {
namespace {

using namespace std::string_literals;

// A channel whose input arrives in reads (a last read "END\r" is added,
// which must come out as the last line: nothing before it was left over): the characters of one read are
// waiting together; the next read comes only when the reader waits for it.
class Reads : public LineSource {
public:
    explicit Reads(std::vector<std::string> reads) : reads_(std::move(reads)) { reads_.push_back("END\r"); }
    int waiting() override { return pos_ < current().size() ? 1 : 0; }
    int next() override {
        while (pos_ >= current().size()) {
            if (index_ + 1 >= reads_.size()) return -1;   // the link is gone
            waits++;
            if (!flushed) unflushed_waits++;
            flushed = false;
            index_++;
            pos_ = 0;
        }
        return static_cast<unsigned char>(current()[pos_++]);
    }
    void before_wait() override { flushed = true; }

    int waits = 0;
    int unflushed_waits = 0;
    bool flushed = false;

private:
    const std::string& current() const { return reads_[index_]; }
    std::vector<std::string> reads_;
    size_t index_ = 0, pos_ = 0;
};

std::vector<std::string> read_lines(Reads& in, size_t count, int max, int flag) {
    bool after_cr = false;
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; i++) {
        char buf[100];
        lineend_read(in, after_cr, buf, max, flag);
        lines.push_back(buf);
    }
    return lines;
}

TEST(LineEnd, EveryLineEndEndsExactlyOneLineWhereverTheReadsSplit) {
    using S = std::string;
    struct Case { const char* what; std::vector<S> reads; std::vector<S> lines; };
    const Case cases[] = {
        {"bare CR", {"one\rtwo\r\rthree\r"}, {"one", "two", "", "three"}},
        {"CR LF", {"one\r\ntwo\r\n\r\nthree\r\n"}, {"one", "two", "", "three"}},
        {"CR NUL", {"one\r\0two\r\0\r\0three\r\0"s}, {"one", "two", "", "three"}},
        {"bare LF", {"one\ntwo\n\nthree\n"}, {"one", "two", "", "three"}},
        {"CR | LF", {"one\r", "\ntwo\r", "\nthree\r", "\n"}, {"one", "two", "three"}},
        {"CR | NUL", {"one\r", "\0two\r"s, "\0"s}, {"one", "two"}},
        {"one byte a read", {"o", "n", "e", "\r", "\n", "\r", "\n", "t", "\r", "\n"}, {"one", "", "t"}},
        {"LF CR is two ends", {"a\n\rb\r"}, {"a", "", "b"}},
        {"CR CR LF", {"a\r\r\nb\r"}, {"a", "", "b"}},
        {"NUL inside a line", {"a\0b\r"s}, {"ab"}},
        {"mixed", {"a\r\nb\nc\rd\r", "\0e\n"s}, {"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases) {
        Reads in(c.reads);
        std::vector<std::string> want = c.lines;
        want.push_back("END");
        EXPECT_EQ(read_lines(in, want.size(), 80, 1), want) << c.what;
    }
}

TEST(LineEnd, FlagMaximumAndSemicolonShapeTheLine) {
    struct Case { const char* in; int max, flag; std::vector<std::string> lines; };
    const Case cases[] = {
        {"HELLO\r\n", 80, 0, {"HELLO\n"}},
        {"HELLO\n", 80, 0, {"HELLO\n"}},
        {"A;B\r\n", -10, 1, {"A", "B"}},
        {"A;B\r\n", -10, 0, {"A;B\n"}},
        {"A;B\n", 10, 1, {"A;B"}},
        {"ABCDEFGHIJ\r\n", 4, 1, {"ABCD", "EFGH", "IJ"}},
        {"ABC\r\n", 3, 0, {"ABC", "\n"}},
    };
    for (const Case& c : cases) {
        Reads in({c.in});
        std::vector<std::string> want = c.lines;
        want.push_back(c.flag ? "END" : "END\n");
        if (c.max == 3) want.back() = "END";
        EXPECT_EQ(read_lines(in, want.size(), c.max, c.flag), want) << c.in;
    }
}

TEST(LineEnd, TheResultTellsAFinishedLineFromOneCutAtTheMaximum) {
    struct Step { int max; const char* line; bool ended; };
    const Step steps[] = {
        {4, "ABCD", false}, {4, "EFGH", false}, {4, "", true},   // the line end behind a full buffer
        {4, "XY", true}, {3, "END", false}, {3, "", true},
        {3, "", true},                                          // a gone link ends the line
    };
    Reads in({"ABCDEFGH\r\nXY\r\n"});
    bool after_cr = false;
    for (const Step& s : steps) {
        char buf[10];
        EXPECT_EQ(lineend_read(in, after_cr, buf, s.max, 1), s.ended) << s.line;
        EXPECT_STREQ(buf, s.line);
    }
}

TEST(LineEnd, OutputIsFlushedBeforeEveryWaitWhateverIsStillWaiting) {
    // The LF of the first line waits in the input while the reader has
    // answered and reads the next line: the answer must still go out.
    Reads in({"L\r", "\n", "NEXT\r", "\n"});
    bool after_cr = false;
    char buf[20];
    lineend_read(in, after_cr, buf, 19, 1);
    lineend_read(in, after_cr, buf, 19, 1);
    EXPECT_STREQ(buf, "NEXT");
    EXPECT_GT(in.waits, 0);
    EXPECT_EQ(in.unflushed_waits, 0);
}

}  // namespace
}  // namespace tarn
