#include "util/textscan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/trace.h"
#include "store/storetest.h"

namespace tarn {
namespace {

// A destination of exactly max + 1 bytes, so that the sanitizer sees any
// write past the bound.
struct Dest {
    explicit Dest(int max) : bytes(size_t(max) + 1, '\x7f') {}
    char* get() { return bytes.data(); }
    std::string str() const { return std::string(bytes.data()); }
    std::vector<char> bytes;
};

TEST(TextScanSkip, CutsFirstWordAndReturnsNext) {
    struct Case {
        const char* in;
        const char* first;
        const char* rest;
    } cases[] = {
        {"abc def", "abc", "def"},
        {"abc   ,, def ghi", "abc", "def ghi"},
        {"abc,def", "abc", "def"},          // no blank: cut at the comma
        {"a,b c", "a,b", "c"},              // a blank wins over an earlier comma
        {"  abc def", "abc", "def"},        // the first word moves over the leading blanks
        {" ,abc", "abc", ""},
        {"      ", "", ""},                 // a blank-filled index field is the empty word
        {"abc", "abc", ""},
        {"abc   ", "abc", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string buf = c.in;
        char* rest = skip(buf.data());
        EXPECT_STREQ(buf.c_str(), c.first) << c.in;
        EXPECT_STREQ(rest, c.rest) << c.in;
        EXPECT_GE(rest, buf.data());
        EXPECT_LE(rest, buf.data() + buf.size());
    }
}

TEST(TextScanSkip, NullPointerIsReportedAndReturnsNull) {
    static bool aborted;
    aborted = false;
    trace_hooks.abort_program = [] { aborted = true; };
    EXPECT_EQ(skip(nullptr), nullptr);
    EXPECT_TRUE(test::last_trace_is('A', "skip", "NULL pointer"));
    trace_hooks.abort_program = nullptr;
    EXPECT_TRUE(aborted);
}

TEST(TextScanLineEdits, CutBlankRmCrlfSubst) {
    std::string a = "abc \t\r\n\x01";
    cut_blank(a.data());
    EXPECT_STREQ(a.c_str(), "abc");
    std::string high = "ab\xE4\xFF";   // bytes above 0x7F are not control bytes
    cut_blank(high.data());
    EXPECT_STREQ(high.c_str(), "ab\xE4\xFF");
    std::string blanks = "   ";
    cut_blank(blanks.data());
    EXPECT_STREQ(blanks.c_str(), "");

    std::string b = "a\rb\nc";
    rm_crlf(b.data());
    EXPECT_STREQ(b.c_str(), "a");
    std::string c = "line\r\n";
    rm_crlf(c.data());
    EXPECT_STREQ(c.c_str(), "line");

    std::string d = "a\\b\\c";
    subst(d.data(), '\\', '/');
    EXPECT_STREQ(d.c_str(), "a/b/c");
    std::string e = "key=value=x";
    subst(e.data(), '=', 0);
    EXPECT_STREQ(e.c_str(), "key");

    std::string f = "a.b.c";
    char* at = subst1(f.data(), '.', '/');
    EXPECT_EQ(at, f.data() + 1);
    EXPECT_STREQ(f.c_str(), "a/b.c");
    EXPECT_EQ(subst1(f.data(), '#', '/'), nullptr);

    EXPECT_EQ(blanklen(" ,\r x"), 4);
    EXPECT_EQ(blanklen("x"), 0);
    EXPECT_EQ(blanklen(""), 0);
}

TEST(TextScanNextnum, ReadsNumbersInTurnAndEndsWithMinusOne) {
    const char* line = "max 30, min 7\r";
    const char* p = line;
    EXPECT_EQ(nextnum(&p), 30);
    EXPECT_STREQ(p, "min 7\r");
    EXPECT_EQ(nextnum(&p), 7);
    EXPECT_STREQ(p, "");
    EXPECT_EQ(nextnum(&p), -1);

    const char* none = "no digits";
    EXPECT_EQ(nextnum(&none), -1);
    EXPECT_STREQ(none, "");

    std::string huge(10000, '9');
    const char* q = huge.c_str();
    EXPECT_EQ(nextnum(&q), INT32_MAX);
    EXPECT_EQ(*q, 0);
}

TEST(TextScanNextword, WordsQuotesAndBounds) {
    struct Case {
        std::string in;
        int max;
        const char* word;
        const char* rest;
    } cases[] = {
        {"  hello world", 8, "hello", "world"},
        {"toolongword rest", 4, "tool", "rest"},            // the rest of the word is passed over
        {"call@bbs.ampr rest", 8, "call", "@bbs.ampr rest"}, // '@' ends the word and stays
        {"\"two words\" rest", 20, "two words", "rest"},
        {"\"abcdef\" x", 3, "abc", "x"},                      // quoted, cut, source past the quote
        {"\"unterminated rest", 30, "unterminated rest", ""},
        {"\"ab\x01" "cd\" x", 9, "ab", "x"},                  // a control byte ends the quoted copy
        {"word\rrest", 9, "word", "\rrest"},
        {"\xE4\xF6\xFC x", 9, "\xE4\xF6\xFC", "x"},           // high bytes are word bytes
        {"", 9, "", ""},
        {"   ", 9, "", ""},
        {"\"\"", 9, "", ""},
        {"abc", 0, "", ""},
    };
    for (const Case& c : cases) {
        Dest dest(c.max);
        const char* rest = nextword(c.in.c_str(), dest.get(), c.max);
        EXPECT_EQ(dest.str(), c.word) << c.in;
        EXPECT_STREQ(rest, c.rest) << c.in;
    }
}

TEST(TextScanNextword, LongLinesStayBounded) {
    std::string line(10000, 'x');
    Dest dest(39);
    const char* rest = nextword(line.c_str(), dest.get(), 39);
    EXPECT_EQ(dest.str(), std::string(39, 'x'));
    EXPECT_EQ(*rest, 0);

    std::string quoted = "\"" + std::string(10000, 'q');
    Dest qdest(8);
    rest = nextword(quoted.c_str(), qdest.get(), 8);
    EXPECT_EQ(qdest.str(), "qqqqqqqq");
    EXPECT_EQ(*rest, 0);
}

TEST(TextScanNexttoken, CopiesRunsAboveBlank) {
    struct Case {
        std::string in;
        int max;
        const char* token;
        const char* rest;
    } cases[] = {
        {"  abc  def", 9, "abc", "def"},
        {"a@b \"c\"", 9, "a@b", "\"c\""},   // no special meaning of '@' and quotes
        {"abcdefgh x", 3, "abc", "defgh x"}, // an overlong token is continued by the next call
        {"tab\tnext", 9, "tab", "\tnext"},
        {"", 9, "", ""},
    };
    for (const Case& c : cases) {
        Dest dest(c.max);
        const char* rest = nexttoken(c.in.c_str(), dest.get(), c.max);
        EXPECT_EQ(dest.str(), c.token) << c.in;
        EXPECT_STREQ(rest, c.rest) << c.in;
    }
}

TEST(TextScanSplitwords, SplitsAtBlanksAndCommasUpToControlByte) {
    std::string line = "a b,c  d\rignored text";
    int off[SPLIT_MAXWORDS];
    ASSERT_EQ(splitwords(line.data(), off), 4);
    EXPECT_STREQ(line.c_str() + off[0], "a");
    EXPECT_STREQ(line.c_str() + off[1], "b");
    EXPECT_STREQ(line.c_str() + off[2], "c");
    EXPECT_STREQ(line.c_str() + off[3], "d");
    EXPECT_EQ(line[8], 0);   // terminated at the CR

    std::string empty = " , ";
    EXPECT_EQ(splitwords(empty.data(), off), 0);
}

TEST(TextScanSplitwords, FortiethWordEndsTheScan) {
    std::string line;
    for (int i = 0; i < 50; i++) line += "w" + std::to_string(i) + " ";
    size_t fortieth = line.find("w39");
    int off[SPLIT_MAXWORDS];
    ASSERT_EQ(splitwords(line.data(), off), SPLIT_MAXWORDS);
    EXPECT_STREQ(line.c_str() + off[38], "w38");
    EXPECT_EQ(line[fortieth], 0);

    std::string longline(10000, 'z');
    EXPECT_EQ(splitwords(longline.data(), off), 1);
    EXPECT_EQ(off[0], 0);
}

TEST(TextScanQuotedstr, TakesQuotedTextOutOfTheLine) {
    std::string line = "find \"hello World\" now";
    Dest dest(30);
    EXPECT_EQ(quotedstr(line.data(), dest.get(), 30), dest.get());
    EXPECT_EQ(dest.str(), "HELLO WORLD");
    EXPECT_STREQ(line.c_str(), ("find " + std::string(13, ' ') + " now").c_str());

    std::string tail = "x \"abc\xE4\"";
    Dest d2(30);
    ASSERT_NE(quotedstr(tail.data(), d2.get(), 30), nullptr);
    EXPECT_EQ(d2.str(), "ABC\xE4");        // high bytes are not case-converted
    EXPECT_STREQ(tail.c_str(), "x");       // trailing blanks removed

    std::string cut = "\"abcdef\"";
    Dest d3(3);
    ASSERT_NE(quotedstr(cut.data(), d3.get(), 3), nullptr);
    EXPECT_EQ(d3.str(), "ABC");
}

TEST(TextScanQuotedstr, IncompleteQuoteLeavesEverything) {
    for (std::string in : {std::string("find \"abc"), std::string("no quotes"), std::string("\"")}) {
        std::string line = in;
        char dest[8] = "keep";
        EXPECT_EQ(quotedstr(line.data(), dest, 7), nullptr) << in;
        EXPECT_EQ(line, in);
        EXPECT_STREQ(dest, "keep");
    }
}

TEST(TextScanStristr, CaseBlindSearchStaysInsideTheHaystack) {
    struct Case {
        const char* hay;
        const char* needle;
        int pos;
    } cases[] = {
        {"Hello World", "WORLD", 6},
        {"Hello World", "o w", 4},
        {"abc", "", 0},
        {"abc", "abcd", -1},
        {"ab", "b ", -1},           // the terminator must not match a blank (0x00 ^ 0x20)
        {"x\xC1y", "A", 1},         // 0xC1 and 'a' differ only in 0x20 and 0x80
        {"", "a", -1},
        {"aaab", "aab", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stripos(c.hay, c.needle), c.pos) << c.hay << " / " << c.needle;
        const char* hit = stristr(c.hay, c.needle);
        EXPECT_EQ(hit ? int(hit - c.hay) : -1, c.pos);
    }
}

}  // namespace
}  // namespace tarn
