// Link addresses: their text, parsing call texts and filling frame records.
#include "link/l2addr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarn {
namespace {

// Checks both directions between a packed link address and its text, then the step that fills a
// frame record from two call texts. Parsed addresses are turned back into text for comparison.
// raw() skips the parser and copies exactly six call bytes, so control characters and stray SSID
// bits reach the formatter.
l2addr_t raw(const char call[7], uint8_t ssid) {
    l2addr_t a;
    memcpy(a.call, call, 6);
    a.ssid = ssid;
    return a;
}

std::string text(const l2addr_t& a) {
    char t[L2_CALLTEXT];
    calltext(a, t);
    return t;
}

// The third literal from the end is split after \x1f because the hex escape would otherwise
// swallow the letters ABC. Six control characters take two places each, so with "-15" the text is
// 15 characters plus the terminator.
TEST(Calltext, ControlCharactersBlanksCommasAndSsid) {
    struct Case { l2addr_t addr; const char* text; };
    const Case cases[] = {
        {raw("N0CALL", 0), "N0CALL"},
        {raw("N0CALL", 12), "N0CALL-12"},
        {raw("DB0   ", 0), "DB0"},
        {raw("A,B C ", 3), "ABC-3"},
        {raw("\x01X\x1f" "ABC", 0), "^AX^_ABC"},
        {raw("\x01\x01\x01\x01\x01\x01", 15), "^A^A^A^A^A^A-15"},  // the longest text
        {raw("N0CALL", 0xF7), "N0CALL-7"},  // only the low four bits are the SSID
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.addr), c.text);
}

TEST(Calltext, ParsingAcceptsOnlyCallsWithValidSsids) {
    struct Case { const char* in; bool ok; const char* text; };
    const Case cases[] = {
        {"n0call", true, "N0CALL"}, {"N0CALL-15", true, "N0CALL-15"}, {"N0CALL-0", true, "N0CALL"},
        {"D1", true, "D1"}, {"N0CALL-16", false, ""}, {"N0CALL-", false, ""}, {"N0CALLX", false, ""},
        {"-1", false, ""}, {"N0-CA-1", false, ""}, {"N0.CAL", false, ""}, {"", false, ""}, {"N0CALL-007", false, ""},
    };
    for (const Case& c : cases) {
        l2addr_t a;
        EXPECT_EQ(l2addr_parse(c.in, strlen(c.in), a), c.ok) << c.in;
        // The address is read only after a successful parse, as it starts uninitialised.
        if (c.ok) {
            EXPECT_EQ(text(a), c.text) << c.in;
        }
    }
}

TEST(Calltext, FillTakesSourceDestinationAndDigipeaters) {
    l2frame_t f{};
    ASSERT_TRUE(l2fill(f, "n0bbs-2", "cq,db0aa  via db0bb-3 DB0CC"));
    EXPECT_EQ(text(f.source), "N0BBS-2");
    EXPECT_EQ(text(f.dest), "CQ");
    ASSERT_EQ(f.ndigi, 3);
    EXPECT_EQ(text(f.digi[0]), "DB0AA");
    EXPECT_EQ(text(f.digi[1]), "DB0BB-3");
    EXPECT_EQ(text(f.digi[2]), "DB0CC");

    const char* bad[][2] = {
        {"", "CQ"}, {"N0BBS", ""}, {"N0BBS", "CQ BAD.CALL"}, {"N0BBS-99", "CQ"},
        {"N0BBS", "CQ D1 D2 D3 D4 D5 D6 D7 D8 D9"},
    };
    for (auto& b : bad) {
        l2frame_t g{};
        // A non-zero marker shows whether a refused call touched the record; nine digipeaters are
        // refused, eight pass.
        g.ndigi = 7;
        EXPECT_FALSE(l2fill(g, b[0], b[1])) << b[0] << " > " << b[1];
        EXPECT_EQ(g.ndigi, 7) << "unchanged";
    }
    l2frame_t eight{};
    EXPECT_TRUE(l2fill(eight, "N0BBS", "CQ D1 D2 D3 D4 D5 D6 D7 D8"));
    EXPECT_EQ(eight.ndigi, 8);
}

}  // namespace
}  // namespace tarn
