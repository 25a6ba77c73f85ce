/*
 * Checks the routing line a mailbox puts on a message, and the two readers that take the address
 * and time back out of such lines. The writer draws on three shared sources: the box parameters,
 * the current task's state and the clock. The fixture therefore installs a manual clock and fresh
 * parameters, and each test that writes a line puts a CurrentState in place first. The readers are
 * given plain strings, including forms the writer does not produce.
 */
#include "store/rline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kernel/ticks.h"
#include "kernel/timedate.h"
#include "platform/clock.h"
#include "storetest.h"

namespace tarn {
namespace {

constexpr int32_t T_2024_03_15_134729 = 1710510449;
// The same minute without its 29 seconds, since a routing line carries the time only to the
// minute.
constexpr int32_t T_2024_03_15_134700 = 1710510420;

class RlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::use_clock(&clock_);
        clock_reset();
        ticks_reset();
    }
    // The clock is a member of the fixture, so it must be unhooked before the fixture is
    // destroyed, or the platform layer would keep a dangling pointer.
    void TearDown() override {
        platform::use_clock(nullptr);
        clock_reset();
        ticks_reset();
    }
    test::BoxParams params_;
    platform::ManualClock clock_{T_2024_03_15_134729};
};

TEST_F(RlineTest, EnteredHereCarriesHeaderAndLifetime) {
    test::CurrentState cs;
    EXPECT_STREQ(rline(1), "R:240315/1347z @:DB0BOX.#NCA.CA.USA.NOAM [Tarnmail test box] TRNM1.06b58");
    // The zeroed state had lifetime 0, which adds no LT field; 7 is padded to three digits.
    cs.state().lifetime = 7;
    EXPECT_STREQ(rline(1), "R:240315/1347z @:DB0BOX.#NCA.CA.USA.NOAM [Tarnmail test box] TRNM1.06b58 LT:007");
}

TEST_F(RlineTest, ReceivedCarriesTheBid) {
    test::CurrentState cs;
    std::strcpy(cs.state().bid, "12345_N0BBS");
    EXPECT_STREQ(rline(0), "R:240315/1347z @:DB0BOX.#NCA.CA.USA.NOAM $:12345_N0BBS");
}

TEST_F(RlineTest, LongHeaderIsCutInTheParameter) {
    test::CurrentState cs;
    std::strcpy(boxparams.boxheader, "A very long box header text that goes on and on...");
    std::string line = rline(1);
    // The prefix takes 17 + 23 = 40 characters, leaving 18 of the header before column 58. Adding
    // the two for the opening bracket and its blank, and 13 for the closing bracket and version,
    // gives 73. The LT field below adds 7 and fills the line to exactly 80.
    EXPECT_EQ(line.size(), 73u);
    // 58 characters up to the end of the header.
    size_t prefix = std::strlen("R:240315/1347z @:") + std::strlen(boxparams.boxadress);
    EXPECT_EQ(std::strlen(boxparams.boxheader), 58 - prefix);
    EXPECT_NE(line.find(std::string("[") + boxparams.boxheader + "] TRNM1.06b58"), std::string::npos);

    cs.state().lifetime = 999;
    EXPECT_EQ(std::string(rline(1)).size(), 80u);
}

TEST_F(RlineTest, LongestAddressStillLeavesRoom) {
    test::CurrentState cs;
    // With 39 characters of address the prefix is 56 long, so by the same limit of 58 only two
    // characters of the header remain.
    std::memset(boxparams.boxadress, 'A', 39);
    boxparams.boxadress[39] = 0;
    cs.state().lifetime = 30;
    std::string line = rline(1);
    EXPECT_LE(line.size(), 80u);
    EXPECT_NE(line.find("] TRNM1.06b58 LT:030"), std::string::npos);
}

TEST_F(RlineTest, TimeIsUtcWhateverTheLocalZone) {
    test::CurrentState cs;
    boxparams.pcisutc = 0;
    boxparams.stimeoffset = 2;
    boxparams.summertime = 0;
    // The wall clock now shows 15:47:29 and stimeoffset is 2, so two hours must come off to give
    // 1347.
    clock_.set_wall(T_2024_03_15_134729 + 7200);   // PC clock in local time
    clock_reset();
    EXPECT_EQ(std::string(rline(0)).substr(0, 14), "R:240315/1347z");
}

TEST_F(RlineTest, OwnLineReadsBack) {
    test::CurrentState cs;
    std::string line = rline(1);
    EXPECT_STREQ(rline_addr(line.c_str()), "DB0BOX.#NCA.CA.USA.NOAM");
    EXPECT_EQ(rline_time(line.c_str()), T_2024_03_15_134700);
}

TEST(RlineAddr, FormsOfOtherMailboxes) {
    struct Case {
        std::string line;
        const char* address;   // null: no address
    } cases[] = {
        {"R:240315/1347z @:N0BBS.#NCA.CA.USA.NOAM [Somewhere] FBB7.00", "N0BBS.#NCA.CA.USA.NOAM"},
        {"R:240315/1347 @N0BBS.#NCA", "N0BBS.#NCA"},
        {"R:240315/1347 &N0BBS", "N0BBS"},
        {"R:240315/1347 @: N0BBS", "N0BBS"},
        {"R:240315/1347 @:", ""},
        {"R:240315/1347 @:" + std::string(60, 'X'), "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"},
        {"R:240315/1347 no address", nullptr},
        {"X:240315/1347 @:N0BBS", nullptr},
        {"r:240315/1347 @:N0BBS", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* got = rline_addr(c.line.c_str());
        // Null means no address marker or no leading capital R:, while a marker with nothing
        // behind it gives an empty string.
        if (!c.address) {
            EXPECT_EQ(got, nullptr) << c.line;
        } else {
            ASSERT_NE(got, nullptr) << c.line;
            EXPECT_STREQ(got, c.address) << c.line;
        }
    }
}

// Zero is the result for an unusable date, so the 1970 row uses one minute past midnight, 60, to
// stay distinct from it.
TEST(RlineTime, DatesOfOtherMailboxes) {
    test::BoxParams params;
    struct Case {
        const char* line;
        int32_t time;
    } cases[] = {
        {"R:240315/1347z @:N0BBS", T_2024_03_15_134700},
        {"R:240315/1347 @N0BBS", T_2024_03_15_134700},    // blank at offset 13
        {"R:700101/0001z @:X", 60},                       // 70 and above: 19yy
        {"R:371231/2359z @:X", 2145916740},               // below 70: 20yy
        {"R:691231/2359z @:X", 0},                        // 2069 is beyond 32-bit time
        {"R:241315/1347z @:X", 0},                        // month 13
        {"R:240015/1347z @:X", 0},                        // month 0
        {"R:240300/1347z @:X", 0},                        // day 0
        {"R:240315/2560z @:X", 0},                        // hour 25
        {"R:24031a/1347z @:X", 0},
        {"R:240315-1347z @:X", 0},                        // no '/'
        {"R:240315/1347zz@:X", 0},                        // no blank at 13 or 14
        {"R:240315/1347z", 0},                            // ends before offset 14
        {"R:2403", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(rline_time(c.line), c.time) << c.line;
}

}  // namespace
}  // namespace tarn
