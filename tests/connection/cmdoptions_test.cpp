#include "connection/cmdoptions.h"

#include <gtest/gtest.h>

#include <string>

#include "store/storetest.h"

namespace tarn {
namespace {

uint32_t letters(const char* set) {
    uint32_t mask = 0;
    for (; *set; set++) mask |= optbit(*set);
    return mask;
}

TEST(CmdOptionsScan, OptionWordsBecomeMasksAndBlanks) {
    struct Case {
        const char* line;
        const char* rest;
        const char* plus;
        const char* minus;
    } cases[] = {
        {"-ab-c foo", "      foo", "AC", "B"},
        {"list -x 5-9", "list    5-9", "X", ""},
        {"read -9", "read -9", "", ""},              // a range, not an option word
        {"-a+b", "    ", "AB", ""},
        {"dir -Z,all", "dir   ,all", "Z", ""},
        {"-q- -r", "      ", "R", "Q"},
        {"-a5b", "    ", "AB", ""},                  // digits inside are ignored
        {"x\r-h", "x\r  ", "H", ""},
        {"no options", "no options", "", ""},
        {"-\xE4x", "-\xE4x", "", ""},                // a high byte is no letter
        {"", "", "", ""},
    };
    test::CurrentState cs;
    for (const Case& c : cases) {
        std::string line = c.line;
        scanoptions(line.data());
        EXPECT_EQ(line, c.rest) << c.line;
        EXPECT_EQ(cs.state().optplus, letters(c.plus)) << c.line;
        EXPECT_EQ(cs.state().optminus, ~letters(c.minus)) << c.line;
    }
}

TEST(CmdOptionsScan, LongLineIsBounded) {
    test::CurrentState cs;
    std::string line = "-" + std::string(10000, 'a');
    scanoptions(line.data());
    EXPECT_EQ(line, std::string(10001, ' '));
    EXPECT_EQ(cs.state().optplus, optbit('A'));
}

TEST(CmdOptionsSet, EffectiveMaskFromStoredAndScanned) {
    test::CurrentState cs;
    taskstate_t& ts = cs.state();
    ts.user.opts[0] = letters("AB");
    ts.user.opts[1] = letters("UV");
    ts.optset = 0;
    std::string line = "-b-c";
    scanoptions(line.data());
    EXPECT_EQ(setoptions(), 1);   // C given: no paging
    EXPECT_EQ(ts.opts, letters("AC"));
    EXPECT_EQ(ts.continuous, 1);

    // An Info set in a user directory uses its User twin.
    ts.continuous = 0;
    ts.usermail = 1;
    ts.optset = 0;
    line = "";
    scanoptions(line.data());
    EXPECT_EQ(setoptions(), 0);
    EXPECT_EQ(ts.optset, 1);
    EXPECT_EQ(ts.opts, letters("UV"));
}

TEST(CmdOptionsSet, CheckAndPsSetsHaveNoTwin) {
    test::CurrentState cs;
    taskstate_t& ts = cs.state();
    ts.user.opts[6] = letters("K");
    ts.user.opts[7] = letters("P");
    ts.usermail = 1;
    ts.optset = 6;
    ts.optminus = ~0u;
    setoptions();
    EXPECT_EQ(ts.optset, 6);
    EXPECT_EQ(ts.opts, letters("K"));
}

TEST(CmdOptionsSet, StoredOptionCAndOddSetIndex) {
    test::CurrentState cs;
    taskstate_t& ts = cs.state();
    ts.user.opts[0] = letters("C");
    ts.optset = 42;   // out of range: the first set, nothing read beyond the table
    ts.optminus = ~0u;
    EXPECT_EQ(setoptions(), 1);
    EXPECT_EQ(ts.optset, 0);
    // A set no-paging flag stays even without C.
    ts.user.opts[0] = 0;
    EXPECT_EQ(setoptions(), 1);
}

TEST(CmdOptionsRange, RangeWords) {
    struct Case {
        const char* line;
        const char* rest;
        bool flag;
        uint32_t first, last;
    } cases[] = {
        {"ERASE 3-5", "ERASE ", true, 3, 5},
        {"ERASE 3-5 X", "ERASE     X", true, 3, 5},
        {"ERASE 0", "ERASE 0", false, 1, RANGE_OPEN_END},
        {"0-3", "0-3", false, 1, RANGE_OPEN_END},
        {"5", "", true, 5, 5},
        {"5-", "", true, 5, RANGE_OPEN_END},
        {"-9", "", true, 0, 9},
        {"9-5", "9-5", false, 1, RANGE_OPEN_END},
        {"5x 7", "5x ", true, 7, 7},
        {"-", "-", false, 1, RANGE_OPEN_END},
        {"x 1-2 3-4", "x     3-4", true, 1, 2},       // only the first range
        {"r 12\r", "r ", true, 12, 12},
        {"99999999999", "", true, RANGE_OPEN_END, RANGE_OPEN_END},
        {"", "", false, 1, RANGE_OPEN_END},
    };
    test::CurrentState cs;
    for (const Case& c : cases) {
        std::string line = c.line;
        scanrange(line.data());
        EXPECT_EQ(std::string(line.c_str()), c.rest) << c.line;
        EXPECT_EQ(cs.state().rangeflag != 0, c.flag) << c.line;
        EXPECT_EQ(cs.state().rangefirst, c.first) << c.line;
        EXPECT_EQ(cs.state().rangelast, c.last) << c.line;
    }
}

}  // namespace
}  // namespace tarn
