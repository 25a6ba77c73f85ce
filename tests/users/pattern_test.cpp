// Pattern search: the language in a table of patterns and texts, hostile
// patterns that must stay bounded, the compiled form, and the file search.
#include "users/pattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "connection/cmdoptions.h"
#include "testutil/testenv.h"
#include "users/langtext.h"

namespace tarn {
namespace {

constexpr uint32_t I = optbit('I');

struct matchcase_t {
    const char* pattern;
    const char* text;
    uint32_t options;
    int expect;
};

// Callers match a value followed by a line feed, as here.
const matchcase_t match_cases[] = {
    // plain substrings, case
    {"abc", "xxabcxx\n", 0, 1},
    {"abc", "xxABCxx\n", 0, 0},
    {"abc", "xxABCxx\n", I, 1},
    {"ABC", "xxabcxx\n", I, 1},
    {"", "anything\n", 0, 1},
    // anchors
    {"^abc", "abcdef\n", 0, 1},
    {"^abc", "xabc\n", 0, 0},
    {"abc$", "xxabc\n", 0, 1},
    {"abc$", "xxabc", 0, 0},           // no line end: never
    {"abc$", "abcx\n", 0, 0},
    {"^$", "\n", 0, 1},
    {"^$", "a\n", 0, 0},
    {"^", "x\n", 0, 1},
    {"^.", "\n", 0, 0},               // "^" is never the marker's place
    {"^[^a]", "\n", 0, 1},
    // any character; the dot can take the marker in front of the text
    {".", "\n", 0, 1},
    {"a.c", "abc\n", 0, 1},
    {"a.c", "a\nc\n", 0, 0},
    // classes
    {"[a-c]x", "bx\n", 0, 1},
    {"[a-c]x", "dx\n", 0, 0},
    {"[^a-c]x", "ax\n", 0, 0},
    {"[^a-c]x", "dx\n", 0, 1},
    {"[-a]", "1-2\n", 0, 1},
    {"[-a]", "bcd\n", 0, 0},
    {"[a-]", "x-y\n", 0, 1},
    {"[\\]]", "a]b\n", 0, 1},
    {"[a\\-z]", "b\n", 0, 0},          // an escaped "-" is no range
    {"[a\\-z]", "-\n", 0, 1},
    {"[a-c]x", "BX\n", I, 1},
    {"a[]b", "ab\n", 0, 0},           // an empty class matches nothing
    {"[\t]", "a\tb\n", 0, 1},          // the byte 9 as a member, not a range marker
    {"[\t]", "ab\n", 0, 0},
    // repetitions
    {"a*", "xyz\n", 0, 1},
    {"ba+c", "bc\n", 0, 0},
    {"ba+c", "bac\n", 0, 1},
    {"ba+c", "baaac\n", 0, 1},
    {"ba*c", "bc\n", 0, 1},
    {"x[0-9]*y", "x123y\n", 0, 1},
    {"x[0-9]*y", "x12a3y\n", 0, 0},
    {"x.*y", "x and y\n", 0, 1},
    {"^a*$", "aaaa\n", 0, 1},
    {"^a*$", "aaba\n", 0, 0},
    // back slashes and quotes
    {"a\\.b", "a.b\n", 0, 1},
    {"a\\.b", "axb\n", 0, 0},
    {"a\\", "xa\\y\n", 0, 1},         // a back slash at the end is literal
    {"\"a b\"", "xa by\n", 0, 1},
    {"\"a b\" ignored", "xa by\n", 0, 1},
    {"\"a b\"", "ab\n", 0, 0},
    {"say\"hi", "say\"hi\n", 0, 1},   // a quote later on is an ordinary character
    // option Q searches the text literally
    {"a.b", "axb\n", optbit('Q'), 0},
    {"a.b", "a.b\n", optbit('Q'), 1},
    // invalid patterns match nothing
    {"**", "**\n", 0, 0},
    {"a*+", "a\n", 0, 0},
    {"*a", "a\n", 0, 0},
    {"+a", "a\n", 0, 0},
    {"^*", "a\n", 0, 0},
    {"$+", "a\n", 0, 0},
    {"a+*", "a\n", 0, 0},
    {"[abc", "abc\n", 0, 0},
    {"[a-", "a\n", 0, 0},
    {"[\\", "a\n", 0, 0},
    {"[^", "a\n", 0, 0},
};

TEST(Pattern, MatchesTheTableOfCases) {
    for (const auto& c : match_cases)
        EXPECT_EQ(pattern_test(c.pattern, c.text, c.options), c.expect)
            << "pattern '" << c.pattern << "' text '" << c.text << "' options " << c.options;
}

TEST(Pattern, FreshPatternsIgnoreCase) {
    pattern_t p;
    pattern_init(p);
    EXPECT_EQ(p.options, PATTERN_FRESH_OPTIONS);
    EXPECT_EQ(pattern_test("abc", "ABC\n"), 1);
    EXPECT_EQ(sizeof(pattern_t), 204u);
}

// The bytes of the compiled form, as option R shows them.
std::string shown(const char* text, uint32_t options) {
    pattern_t p;
    pattern_init(p);
    p.options = options | optbit('R');
    std::string out;
    listsink_t sink{[&](const char* t) { out += t; }, nullptr};
    EXPECT_EQ(pattern_compile(p, text, &sink), 1) << text;
    return out;
}

TEST(Pattern, CompiledFormIsShownByteForByte) {
    EXPECT_EQ(shown("a.b", 0), "RegEx: \"(10)(12)(1)a(4)(1)b(14)\"\n");
    EXPECT_EQ(shown("a.b", I), "RegEx: \"(10)(13)(1)A(4)(1)B(14)\"\n");
    EXPECT_EQ(shown("^x+$", 0), "RegEx: \"(10)(12)(2)(8)(1)x(14)(3)(14)\"\n");
    EXPECT_EQ(shown("[a-c\\]]*", 0), "RegEx: \"(10)(12)(7)(5)(5)(9)ac](14)(14)\"\n");
    EXPECT_EQ(shown("[^-]", 0), "RegEx: \"(10)(12)(6)(2)-(14)\"\n");
    EXPECT_EQ(shown("abc", I), "RegEx: \"(11)(13)ABC\"\n");
    EXPECT_EQ(shown("\"a.b\"", optbit('Q')), "RegEx: \"(11)(12)a.b\"\n");
    EXPECT_EQ(shown("a\\b", 0), "RegEx: \"(10)(12)(1)a(1)b(14)\"\n");  // a back slash makes a pattern
}

TEST(Pattern, IgnoringCaseLeavesTheProgramStructureAlone) {
    // 96 member bytes give the length byte 97, the code of 'a': it must not
    // be upper-cased with the members.
    std::string big = "[" + std::string(95, '0') + "z]";
    EXPECT_EQ(pattern_test(big.c_str(), "Z\n", I), 1);
    EXPECT_EQ(pattern_test(big.c_str(), "y\n", I), 0);
}

TEST(Pattern, OverlongPatternsAreRefused) {
    const std::string fits(98, 'a');   // 98 characters of two program bytes each
    EXPECT_EQ(pattern_test(fits.c_str(), (fits + "\n").c_str(), 0), 1);
    const std::string longer(99, 'a');
    pattern_t p;
    pattern_init(p);
    EXPECT_EQ(pattern_compile(p, longer.c_str()), 0);
    EXPECT_EQ(pattern_compile(p, std::string(5000, 'x').c_str()), 0);
    EXPECT_EQ(pattern_compile(p, ("[" + std::string(300, 'q') + "]").c_str()), 0);
    EXPECT_EQ(pattern_compile(p, std::string(60, '.').append("*").c_str()), 1);
    EXPECT_EQ(pattern_compile(p, std::string(2000, '[').c_str()), 0);   // unterminated
    EXPECT_EQ(pattern_compile(p, std::string(2000, '\\').c_str()), 0);  // 1000 literal back slashes do not fit
    EXPECT_EQ(pattern_compile(p, nullptr), 0);
}

TEST(Pattern, HostilePatternsStayBounded) {
    // Greedy backtracking would try these in exponential time; every one
    // must finish at once.
    std::string stars;
    for (int i = 0; i < 40; i++) stars += "a*";
    const std::string nomatch = stars + "b";
    const std::string dots = ".*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*.*x";
    const std::string classes = "[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*!";
    const std::string line = std::string(257, 'a') + "\n";
    pattern_t p[3];
    const std::string* texts[3] = {&nomatch, &dots, &classes};
    for (int k = 0; k < 3; k++) {
        pattern_init(p[k]);
        p[k].options = 0;
        ASSERT_EQ(pattern_compile(p[k], texts[k]->c_str()), 1) << *texts[k];
    }
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 20; round++)
        for (const auto& pat : p) EXPECT_EQ(pattern_match(pat, line.c_str()), 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(pattern_match(p[0], "aaab\n"), 1);
    EXPECT_EQ(pattern_match(p[1], "zzzx\n"), 1);
    EXPECT_EQ(pattern_match(p[2], "abc!\n"), 1);
}

TEST(Pattern, DamagedProgramsMatchNothing) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; round++) {
        pattern_t p;
        pattern_init(p);
        p.mode = PM_PATTERN;
        p.casemode = uint8_t(rng() & 1 ? PM_NOCASE : PM_CASE);
        for (auto& b : p.program) b = char(rng() % 16);  // mostly codes
        pattern_match(p, "some text [with] a line\n");
    }
    pattern_t p;
    pattern_init(p);
    p.mode = PM_PATTERN;
    const char cut_class[] = {PC_CLASS, char(250), 'a', 0};
    std::memcpy(p.program, cut_class, sizeof cut_class);
    EXPECT_EQ(pattern_match(p, "a\n"), 0);
    std::memset(p.program, PC_ANY, sizeof p.program);  // no end
    EXPECT_EQ(pattern_match(p, "a\n"), 0);
}

// ---------------------------------------------------------------------------
// File search

class GrepTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_init();
        home_.write("log.txt", "one alpha\ntwo beta\nthree alpha\nfour\nfive ALPHA\nsix\nseven\neight\nnine\nten");
    }
    void TearDown() override { msg_reset(); }

    int grep(const char* file, const char* pattern, uint32_t options) {
        out_.clear();
        return grepfile(file, pattern, options, listsink_t{[&](const char* t) { out_ += t; }, nullptr});
    }

    test::TestHome home_;
    std::string out_;
};

TEST_F(GrepTest, PrintsTheSelectedLines) {
    EXPECT_EQ(grep("log.txt", "alpha", 0), 2);
    EXPECT_EQ(out_, "one alpha\nthree alpha\n");
    EXPECT_EQ(grep("log.txt", "alpha", I | optbit('N')), 3);
    EXPECT_EQ(out_, "1:one alpha\n3:three alpha\n5:five ALPHA\n");
    EXPECT_EQ(grep("log.txt", "^t", 0), 3);
    EXPECT_EQ(out_, "two beta\nthree alpha\nten");  // the last line as read, without line end
    EXPECT_EQ(grep("log.txt", "ten$", 0), 0);             // "ten" has no line end
}

TEST_F(GrepTest, CountsWithCVAndX) {
    EXPECT_EQ(grep("log.txt", "alpha", I | optbit('C') | optbit('V')), 7);
    EXPECT_EQ(out_, "7 matching lines\n");
    EXPECT_EQ(grep("log.txt", "alpha", I | optbit('C') | optbit('X')), 3);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(grep("log.txt", "a*", optbit('C')), 10);
}

TEST_F(GrepTest, ReportsBadPatternsAndMissingFiles) {
    EXPECT_EQ(grep("log.txt", "**", 0), 0);
    EXPECT_EQ(out_, "bad regular expression.\n");
    EXPECT_EQ(grep("", "alpha", 0), 0);
    EXPECT_EQ(out_, "");
    msg_install();
    msg_search();
    EXPECT_EQ(grep("missing.txt", "alpha", 0), 0);
    EXPECT_EQ(out_, "Cannot open missing.txt.\n");
}

TEST_F(GrepTest, LongLinesAreReadInPiecesAndTheUserCanStop) {
    std::string big(600, 'x');
    home_.write("big.txt", big + "\n");
    EXPECT_EQ(grep("big.txt", "x", optbit('C')), 3);  // 257 + 257 + 86 characters
    std::string many;
    for (int i = 0; i < 500; i++) many += "line\n";
    home_.write("many.txt", many);
    int lines = 0;
    int n = grepfile("many.txt", "line", 0, listsink_t{[&](const char*) { lines++; }, [] { return true; }});
    EXPECT_EQ(n, 50);
    EXPECT_EQ(lines, 50);
}

TEST_F(GrepTest, ShowsTheCompiledPatternFirst) {
    EXPECT_EQ(grep("log.txt", "si.", optbit('R')), 1);
    EXPECT_EQ(out_, "RegEx: \"(10)(12)(1)s(1)i(4)(14)\"\nsix\n");
}

}  // namespace
}  // namespace tarn
