#include "util/mailname.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kernel/ticks.h"
#include "kernel/timedate.h"
#include "platform/clock.h"
#include "util/textscan.h"
#include "store/storetest.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

constexpr int32_t T_2024_03_15_134729 = 1710510449;   // Fri 15 Mar 2024 13:47:29 UTC
constexpr int32_t T_2024_03_15_134700 = 1710510420;

class MailnameTest : public ::testing::Test {
protected:
    void SetUp() override { set_clock(T_2024_03_15_134729); }
    void TearDown() override {
        platform::use_clock(nullptr);
        clock_reset();
        ticks_reset();
    }
    void set_clock(int64_t wall) {
        clock_.reset(new platform::ManualClock(wall));
        platform::use_clock(clock_.get());
        clock_reset();
        ticks_reset();
        time2f_reset();
    }
    test::BoxParams params_;
    std::unique_ptr<platform::ManualClock> clock_;
};

TEST_F(MailnameTest, FieldsOfTheName) {
    // year 34 'Y', month 3, day 15 'F', hour 13 'D', minute/2 23 'N',
    // (47 & 1) * 15 + 29 / 4 = 22 'M', sequence 0
    EXPECT_STREQ(time2f(T_2024_03_15_134729), "Y3FDNM0");
    EXPECT_EQ(f2time("Y3FDNM0"), T_2024_03_15_134700);
    EXPECT_EQ(f2time("y3fdnm0"), T_2024_03_15_134700);   // paths are lower case on disk
}

TEST_F(MailnameTest, RoundTripKeepsTheMinuteAndTheSequence) {
    for (int i = 0; i < 5; i++) {
        std::string name = time2f(0);
        int32_t t = utcnow();
        EXPECT_EQ(f2time(name.c_str()), t - t % 60 + i) << name;
    }
}

TEST_F(MailnameTest, ThirtySixNamesPerSlotAreUniqueAndSorted) {
    std::set<std::string> names;
    std::string previous;
    for (int i = 0; i < MAILNAME_SEQUENCES; i++) {
        std::string name = time2f(0);
        ASSERT_EQ(name.size(), size_t(MAILNAME_LEN));
        EXPECT_GT(name, previous);
        EXPECT_EQ(name.compare(0, 6, std::string(time2f(T_2024_03_15_134729)), 0, 6), 0);
        previous = name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), size_t(MAILNAME_SEQUENCES));
    EXPECT_EQ(previous.back(), 'Z');

    clock_->advance_ms(4000);   // the next slot starts again at sequence 0
    std::string next = time2f(0);
    EXPECT_EQ(next.back(), '0');
    EXPECT_GT(next, previous);
}

TEST_F(MailnameTest, GivenTimeLeavesTheSequenceAlone) {
    time2f(0);
    time2f(0);
    std::string given = time2f(T_2024_03_15_134729 - 86400);
    EXPECT_EQ(given.back(), '1');   // the current sequence number
    EXPECT_EQ(std::string(time2f(0)).back(), '2');
}

TEST_F(MailnameTest, YearsAfter2025KeepSortingAndSurviveCaseFolding) {
    std::string previous;
    for (int year = 1990; year <= 2038; year++) {
        struct tm tm {};
        tm.tm_year = year - 1900;
        tm.tm_mon = 0;
        tm.tm_mday = 1;
        int32_t t = int32_t(tm_to_secs(&tm));
        std::string name = time2f(t);
        EXPECT_GT(name, previous) << year;   // byte order, as the index search compares
        char first = name[0];
        EXPECT_EQ(std::strchr("/\\. ", first), nullptr) << year;
        if (year >= 2026) {
            EXPECT_EQ(ascii_toupper(first), first) << year;
            EXPECT_EQ(ascii_tolower(first), first) << year;
        }
        std::string lower = name;
        ascii_lowcase(lower.data());
        EXPECT_EQ(f2time(lower.c_str()), t) << year;
        previous = name;
    }
}

TEST_F(MailnameTest, LocalTimeOfTheMailbox) {
    boxparams.pcisutc = 0;
    boxparams.stimeoffset = 1;
    boxparams.summertime = 0;
    set_clock(T_2024_03_15_134729 + 3600);   // the PC clock shows local time
    std::string name = time2f(T_2024_03_15_134729);
    EXPECT_EQ(name[3], 'E');   // 14 o'clock local
    EXPECT_EQ(f2time(name.c_str()), T_2024_03_15_134700);
}

TEST_F(MailnameTest, OddNamesGiveATimeWithoutHarm) {
    // Names shorter than seven characters, with foreign bytes or overlong:
    // every one gives some time and nothing reads past the text.
    for (const char* name : {"", "Y", "Y3F", "\x01\x02\x03\x04\x05\x06\x07", "Y3FDNM0EXTRA", "Y3FDNM0\xFF"}) {
        std::string copy = name;
        (void)f2time(copy.c_str());
    }
    EXPECT_EQ(f2time("Y3FDNM0XY"), T_2024_03_15_134700);   // cut after 8 characters
    std::string huge(10000, 'Z');
    (void)f2time(huge.c_str());
}

TEST_F(MailnameTest, ABurstGoesOnIntoTheFollowingSlotsWithoutWaiting) {
    // The clock stands still: 3 slots' worth of names and 5 more.
    const int32_t now = utcnow();
    std::set<std::string> names;
    std::string previous;
    for (int i = 0; i < 3 * MAILNAME_SEQUENCES + 5; i++) {
        std::string name = time2f(0);
        ASSERT_EQ(name.size(), size_t(MAILNAME_LEN));
        EXPECT_GT(name, previous) << i;
        previous = name;
        names.insert(name);
        if (i == MAILNAME_SEQUENCES) {
            EXPECT_EQ(name.back(), '0') << "the 37th begins the next slot";
        }
    }
    EXPECT_EQ(utcnow(), now);
    EXPECT_EQ(names.size(), size_t(3 * MAILNAME_SEQUENCES + 5));
    // The name's time runs 3 slots ahead; it still decodes to its minute.
    const int32_t ahead = now + 3 * MAILNAME_SLOT_SECONDS;
    EXPECT_EQ(f2time(previous.c_str()), ahead - ahead % 60 + 4);
}

TEST_F(MailnameTest, AfterARestartNamesGoOnAboveTheFloor) {
    // Before the restart: a burst within one slot, and a name far ahead of
    // a clock that is then set back by an hour.
    std::string last;
    for (int i = 0; i < 40; i++) last = time2f(0);
    struct case_t {
        const char* what;
        int64_t clock;
    };
    for (const case_t& c : {case_t{"restart in the same slot", T_2024_03_15_134729},
                            case_t{"clock set back an hour", T_2024_03_15_134729 - 3600}}) {
        set_clock(c.clock);   // forgets slot and sequence, as a start does
        time2f_floor(last.c_str());
        std::string next = time2f(0);
        EXPECT_GT(next, last) << c.what;
        time2f_reset();
    }
    time2f_floor("short");   // no name: ignored
    EXPECT_STREQ(time2f(0), time2f(T_2024_03_15_134729 - 3600));
}

TEST(MailnameInTask, TheLeadOverTheClockIsBounded) {
    test::KernelEnv env;
    time2f_reset();
    env.run([] {
        const int32_t start = utcnow();
        const int names = (MAILNAME_MAX_LEAD / MAILNAME_SLOT_SECONDS + 2) * MAILNAME_SEQUENCES;
        std::string previous;
        int32_t worst = 0;
        for (int i = 0; i < names; i++) {
            std::string name = time2f(0);
            ASSERT_GT(name, previous) << i;
            previous = name;
            worst = std::max(worst, f2time(name.c_str()) - utcnow());
        }
        EXPECT_LE(worst, MAILNAME_MAX_LEAD + 60);   // f2time keeps the minute
        EXPECT_GT(utcnow(), start) << "the names past the bound waited for the clock";
    });
}

}  // namespace
}  // namespace tarn
