#include "kernel/timedate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/boxparams.h"
#include "kernel/ticks.h"
#include "platform/clock.h"

namespace tarn {
namespace {

// UTC seconds of a calendar date, worked out independently of the code
// under test (days from civil, Gregorian).
int64_t utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int64_t yy = y - 1;
    int64_t days = yy * 365 + yy / 4 - yy / 100 + yy / 400 - 719162;  // days from 0001-01-01 to 1970-01-01
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    days += before[m - 1] + (leap && m > 2) + d - 1;
    return days * 86400 + hh * 3600 + mm * 60 + ss;
}

int baddate_calls = 0;

class TimeDate : public ::testing::Test {
protected:
    platform::ManualClock clock{utc(2024, 2, 29, 13, 5, 9), 0};

    void SetUp() override {
        boxparams_kernel_defaults();  // SUMMERTIME 1, PCISUTC 0, STIMEOFFSET 1
        platform::use_clock(&clock);
        ticks_reset();
        clock_reset();
        baddate_calls = 0;
        timedate_baddate = [] { ++baddate_calls; };
    }
    void TearDown() override {
        platform::use_clock(nullptr);
        ticks_reset();
        clock_reset();
        timedate_baddate = nullptr;
        boxparams_kernel_defaults();
    }
    // The system clock shows wall (UTC) in a zone `zone` seconds east;
    // the next clocknow() reads it afresh.
    void set_clock(int64_t wall, int32_t zone = 0) {
        clock.set_wall(wall);
        clock.set_zone(zone);
        clock_reset();
    }
    // One second of real time passes.
    void tick_second() { clock.advance_ms(1000); }
};

TEST_F(TimeDate, ConversionsMatchTheCalendarAndInvertEachOther) {
    // Every ~7 days and an odd number of seconds across the whole 32-bit
    // range, checked field by field against an independent calendar.
    for (int64_t s = INT32_MIN; s <= INT32_MAX; s += 7 * 86400 + 3607) {
        struct tm t;
        ASSERT_TRUE(secs_to_tm(s, &t));
        int y = t.tm_year + 1900;
        ASSERT_EQ(utc(y, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec), s);
        ASSERT_EQ(t.tm_yday, (utc(y, t.tm_mon + 1, t.tm_mday) - utc(y, 1, 1)) / 86400);
        ASSERT_EQ(t.tm_wday, ((utc(y, t.tm_mon + 1, t.tm_mday) / 86400 % 7) + 11) % 7);  // 1970-01-01 Thursday
        ASSERT_EQ(tm_to_secs(&t), s);
    }
    struct tm t;
    ASSERT_TRUE(secs_to_tm(utc(2000, 2, 29, 23, 59, 59), &t));
    EXPECT_EQ(t.tm_mday, 29);
    EXPECT_EQ(t.tm_wday, 2);
    ASSERT_TRUE(secs_to_tm(utc(2100, 2, 28) + 86400, &t));  // 2100 is no leap year
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 1);
    ASSERT_TRUE(secs_to_tm(-1, &t));
    EXPECT_EQ(t.tm_year, 69);
    EXPECT_EQ(t.tm_hour, 23);
    EXPECT_EQ(t.tm_wday, 3);
    EXPECT_EQ(t.tm_isdst, 0);
}

TEST_F(TimeDate, TmToSecsNormalisesFieldsOutOfRange) {
    struct Case { int year, mon, mday, hour; int64_t expected; };
    const Case cases[] = {
        {123, 12, 1, 0, utc(2024, 1, 1)},       // month 12 = January of the next year
        {124, 1, 30, 0, utc(2024, 3, 1)},       // 30 February of a leap year
        {124, 2, 0, 0, utc(2024, 2, 29)},       // day 0 = last day of the month before
        {124, -1, 1, 0, utc(2023, 12, 1)},      // month -1 = December of the year before
        {124, 0, 31, 24, utc(2024, 2, 1)},      // hour 24
        {124, -25, 1, 0, utc(2021, 12, 1)},
    };
    for (const Case& c : cases) {
        struct tm t {};
        t.tm_year = c.year;
        t.tm_mon = c.mon;
        t.tm_mday = c.mday;
        t.tm_hour = c.hour;
        EXPECT_EQ(tm_to_secs(&t), c.expected) << c.year << "/" << c.mon << "/" << c.mday;
    }
}

TEST_F(TimeDate, EveryFormatOfAKnownInstant) {
    boxparams.pcisutc = 1;  // UTC shown, zone letter z
    const int32_t when = int32_t(utc(2024, 2, 29, 13, 5, 9));  // a Thursday
    const char* const expected[TIMESTR_FORMATS] = {
        "29.02",
        "29.02.24",
        "29.02.2024",
        "13:05z",
        "13:05:09z",
        "240229/1305",
        "20240229130509",
        "2902241305",
        "240229",
        "20240229",
        "29.02.24 13:05z",
        "29.02.24 13:05:09z",
        "29.02.2024 13:05:09z",
        "Thu, 29 Feb 2024 13:05:09",
        "Thu, 2024-Feb-29 13:05:09z",
        "2024-02-29 13:05:09z",
        "40229",
        "0229/1305",
        "Thu, 29-Feb-2024 13:05:09 GMT",
    };
    for (int f = 0; f < TIMESTR_FORMATS; ++f) EXPECT_STREQ(timestr(when, f), expected[f]) << "format " << f;
    EXPECT_STREQ(timestr(when, TIMESTR_FORMATS), "");
    EXPECT_STREQ(timestr(when, -1), "");
}

TEST_F(TimeDate, LocalTimeIsShiftedAcrossTheYearEnd) {
    set_clock(utc(2024, 12, 31, 23, 30, 5), 3600);  // winter: local = UTC + STIMEOFFSET
    const int32_t when = int32_t(utc(2024, 12, 31, 23, 30, 5));
    struct Case { int format; const char* text; };
    const Case cases[] = {
        {1, "01.01.25"}, {4, "00:30:05l"}, {5, "250101/0030"}, {9, "20250101"},
        {13, "Wed, 1 Jan 2025 00:30:05"}, {16, "50101"}, {17, "0101/0030"},
    };
    for (const Case& c : cases) EXPECT_STREQ(timestr(when, c.format), c.text) << "format " << c.format;

    // A zone west of UTC shows the time 0 in 1969.
    boxparams.stimeoffset = -5;
    EXPECT_STREQ(timestr(0, 11), "31.12.69 19:00:00l");
    EXPECT_STREQ(timestr(0, 8), "691231");
}

TEST_F(TimeDate, SeveralResultsStayValidTogether) {
    boxparams.pcisutc = 1;
    const char* a = timestr(int32_t(utc(2024, 2, 29)), 2);
    const char* b = timestr(int32_t(utc(2023, 5, 1)), 2);
    EXPECT_STREQ(a, "29.02.2024");
    EXPECT_STREQ(b, "01.05.2023");
}

TEST_F(TimeDate, LocalPcClockInSummerIsTakenBackToUtc) {
    // The PC clock shows 12:00 on 15 July: the system zone is two hours east.
    set_clock(utc(2024, 7, 15, 10, 0, 0), 7200);
    EXPECT_EQ(clocknow(), utc(2024, 7, 15, 12, 0, 0));
    EXPECT_EQ(summeroffset(), 3600);
    EXPECT_EQ(localoffset(), 7200);
    EXPECT_EQ(utcnow(), utc(2024, 7, 15, 10, 0, 0));
    EXPECT_STREQ(timestr(utcnow(), 4), "12:00:00l");

    boxparams.summertime = 0;
    EXPECT_EQ(summeroffset(), 0);
    EXPECT_EQ(localoffset(), 3600);
    EXPECT_EQ(utcnow(), utc(2024, 7, 15, 11, 0, 0));
}

TEST_F(TimeDate, UtcPcClockShowsUtcWhateverTheZoneSettings) {
    boxparams.pcisutc = 1;
    boxparams.stimeoffset = 5;
    set_clock(utc(2024, 7, 15, 10, 0, 0), 7200);  // the system zone plays no part
    EXPECT_EQ(clocknow(), utc(2024, 7, 15, 10, 0, 0));
    EXPECT_EQ(utcnow(), utc(2024, 7, 15, 10, 0, 0));
    EXPECT_EQ(localoffset(), 0);
    EXPECT_STREQ(timestr(utcnow(), 4), "10:00:00z");
    EXPECT_STREQ(timestr(utcnow(), 12), "15.07.2024 10:00:00z");
}

TEST_F(TimeDate, SummerTimeFromLastSundayOfMarchToLastSundayOfOctober) {
    struct Case { int y, m, d, hh, mm, ss; int32_t offset; };
    const Case cases[] = {
        // 2023: last Sundays 26 March and 29 October.
        {2023, 2, 28, 12, 0, 0, 0},
        {2023, 3, 19, 12, 0, 0, 0},       // a Sunday, but not the last
        {2023, 3, 25, 23, 59, 59, 0},
        {2023, 3, 26, 1, 59, 59, 0},
        {2023, 3, 26, 2, 0, 0, 3600},
        {2023, 3, 27, 0, 0, 0, 3600},
        {2023, 4, 1, 0, 0, 0, 3600},
        {2023, 9, 30, 23, 59, 59, 3600},
        {2023, 10, 22, 12, 0, 0, 3600},
        {2023, 10, 28, 23, 59, 59, 3600},
        {2023, 10, 29, 3, 59, 59, 3600},
        {2023, 10, 29, 4, 0, 0, 0},
        {2023, 10, 30, 0, 0, 0, 0},
        {2023, 11, 1, 0, 0, 0, 0},
        {2023, 12, 31, 12, 0, 0, 0},
        // 2024: 31 March is the last Sunday, 24 March is not.
        {2024, 3, 24, 12, 0, 0, 0},
        {2024, 3, 30, 12, 0, 0, 0},
        {2024, 3, 31, 1, 59, 59, 0},
        {2024, 3, 31, 2, 0, 0, 3600},
        // 2029: the last Sunday of March is the 25th.
        {2029, 3, 24, 23, 59, 59, 0},
        {2029, 3, 25, 2, 0, 0, 3600},
        // 2022: 30 October is the last Sunday, 23 October is not.
        {2022, 10, 23, 12, 0, 0, 3600},
        {2022, 10, 24, 12, 0, 0, 3600},
        {2022, 10, 30, 3, 59, 59, 3600},
        {2022, 10, 30, 4, 0, 0, 0},
        {2022, 10, 31, 12, 0, 0, 0},
        // 2021: 31 October is the last Sunday.
        {2021, 10, 30, 23, 0, 0, 3600},
        {2021, 10, 31, 4, 0, 0, 0},
        // 2026: 25 October is the last Sunday.
        {2026, 10, 24, 12, 0, 0, 3600},
        {2026, 10, 25, 4, 0, 0, 0},
        {2026, 10, 26, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        set_clock(utc(c.y, c.m, c.d, c.hh, c.mm, c.ss));  // PC clock = local time
        EXPECT_EQ(summeroffset(), c.offset) << c.y << "-" << c.m << "-" << c.d << " " << c.hh << ":" << c.mm;
        EXPECT_EQ(utcnow(), utc(c.y, c.m, c.d, c.hh, c.mm, c.ss) - 3600 - c.offset);
    }
}

TEST_F(TimeDate, ClockIsReadAgainOnlyAfter17Ticks) {
    boxparams.pcisutc = 1;
    const int64_t start = utc(2024, 2, 29, 13, 5, 9);
    EXPECT_EQ(clocknow(), start);
    clock.set_wall(start + 100);
    clock.advance_ms(900);  // 16 ticks: the last reading still stands
    EXPECT_EQ(clocknow(), start);
    clock.advance_ms(50);   // 17 ticks
    EXPECT_EQ(clocknow(), start + 100);

    clock.set_wall(start + 200);
    ticks_reset();  // the tick count went backwards: read at once
    EXPECT_EQ(clocknow(), start + 200);
}

TEST_F(TimeDate, ClockSetBackStandsStillThenRunsAtHalfSpeed) {
    boxparams.pcisutc = 1;
    for (int i = 0; i < 5; ++i) tick_second();
    const int32_t before = utcnow();
    clock.set_wall(clock.wall_seconds() - 60);
    tick_second();
    EXPECT_EQ(utcnow(), before);  // stands still instead of going back

    int32_t prev = before;
    for (int n = 1; n <= 160; ++n) {
        tick_second();
        int32_t now = utcnow();
        ASSERT_GE(now - prev, 0) << "second " << n;
        ASSERT_LE(now - prev, 1) << "second " << n;
        if (n <= 116) {
            EXPECT_NEAR(now - before, n / 2, 1) << "second " << n;
        } else if (n >= 120) {
            EXPECT_EQ(now, clock.wall_seconds()) << "second " << n;  // caught up
        }
        prev = now;
    }
}

TEST_F(TimeDate, ClockNeverRunsBackwardsWhateverTheOperatorDoes) {
    // Each scenario: a list of (seconds until the change, seconds the clock
    // is moved by); the clock runs on for 400 seconds after the last one.
    struct Step { int after; int move; };
    const std::vector<std::vector<Step>> scenarios = {
        {{3, -60}, {10, -60}},    // set back twice before the first is paid off
        {{3, -10}, {1, 7}},       // a jump forward one second short of the correction
        {{3, -10}, {1, 8}},       // a jump forward that pays the correction off
        {{3, -30}, {5, 100}},     // a jump forward far beyond it
        {{3, 50}, {2, -50}},
    };
    boxparams.pcisutc = 1;
    for (size_t s = 0; s < scenarios.size(); ++s) {
        set_clock(utc(2024, 2, 29, 13, 5, 9));
        ticks_reset();
        int32_t prev = utcnow();
        auto run = [&](int seconds) {
            for (int i = 0; i < seconds; ++i) {
                tick_second();
                int32_t now = utcnow();
                ASSERT_GE(now, prev) << "scenario " << s;
                prev = now;
            }
        };
        for (const Step& step : scenarios[s]) {
            run(step.after);
            clock.set_wall(clock.wall_seconds() + step.move);
        }
        run(400);
        EXPECT_EQ(prev, clock.wall_seconds()) << "scenario " << s;
    }
}

TEST_F(TimeDate, DurationTexts) {
    struct Case { int32_t value; int kind; const char* text; };
    const Case cases[] = {
        {0, 0, "00:00"},
        {3661, 0, "01:01"},
        {86399, 0, "23:59"},
        {90061, 0, "1.01:01"},
        {999 * 86400 + 86399, 0, "999.23:59"},
        {1000 * 86400, 0, "-:--"},
        {-1, 0, "-:--"},
        {0, 1, "0s"},
        {239, 1, "239s"},
        {240, 1, "4m"},
        {14399, 1, "239m"},
        {14400, 1, "4h"},
        {345599, 1, "95h"},
        {345600, 1, "4d"},
        {31535999, 1, "364d"},
        {31536000, 1, "1y"},
        {788399999, 1, "24y"},
        {788400000, 1, ""},
        {-5, 1, "-5s"},
        {-100000, 1, "-100000s"},
        {0, 2, "0.0s"},
        {18, 2, "0.9s"},      // 990 ms
        {181, 2, "9.9s"},     // 9955 ms
        {182, 2, "10s"},      // 10010 ms
        {4364, 2, "4m"},      // 240 s
        {-100, 2, "-5s"},
        {0, 3, "0.00"},
        {1, 3, "0.05"},
        {18, 3, "0.99"},
        {100, 3, "5.50"},
        {1, 4, ""},
        {1, -1, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(durstr(c.value, c.kind), c.text) << c.value << " kind " << c.kind;
}

TEST_F(TimeDate, ParsedateReadsDayMonthYear) {
    // The PC clock shows 12:00 on 15 July 2024, two hours ahead of UTC.
    set_clock(utc(2024, 7, 15, 10, 0, 0), 7200);
    auto local_midnight = [](int y, int m, int d) { return int32_t(utc(y, m, d) - 7200); };
    struct Case { const char* input; int32_t expected; const char* rest; };
    const Case cases[] = {
        {"13.5.", local_midnight(2024, 5, 13), "     "},
        {"13.5.23 rest", local_midnight(2023, 5, 13), "        rest"},
        {"  1/2/1999", local_midnight(1999, 2, 1), "          "},
        {"13.5.105", local_midnight(2005, 5, 13), "        "},
        {"13-5-0", local_midnight(2000, 5, 13), "      "},
        {"13.5.37", local_midnight(2037, 5, 13), "       "},
        {"5 x", local_midnight(2024, 7, 5), "  x"},
        {"-- 13.5", local_midnight(2024, 5, 13), "       "},
        {"1.1.1970", -7200, "        "},
        {"today", local_midnight(2024, 7, 15), "today"},
        {"", local_midnight(2024, 7, 15), ""},
    };
    for (const Case& c : cases) {
        char text[40];
        std::strcpy(text, c.input);
        EXPECT_EQ(parsedate(text), c.expected) << c.input;
        EXPECT_STREQ(text, c.rest) << c.input;
    }
    EXPECT_EQ(baddate_calls, 0);
}

TEST_F(TimeDate, ParsedateRefusesInvalidDates) {
    set_clock(utc(2024, 7, 15, 10, 0, 0), 7200);
    const char* const inputs[] = {"32.1.", "0.5.", "13.13.", "13.0.", "13.5.2040", "99999999999.1."};
    for (const char* input : inputs) {
        char text[40];
        std::strcpy(text, input);
        baddate_calls = 0;
        EXPECT_EQ(parsedate(text), 0) << input;
        EXPECT_EQ(baddate_calls, 1) << input;
    }
    timedate_baddate = nullptr;  // no hook: still refused, nothing else happens
    char text[] = "40.1.";
    EXPECT_EQ(parsedate(text), 0);
}

TEST_F(TimeDate, ParsedateTodayIsTheLocalDate) {
    // 00:30 local on 15 July is still 14 July in UTC.
    set_clock(utc(2024, 7, 14, 22, 30, 0), 7200);
    char text[] = "x";
    EXPECT_EQ(parsedate(text), utc(2024, 7, 15) - 7200);
}

TEST_F(TimeDate, ParseYymmdd) {
    struct Case { const char* input; int64_t expected; };
    const Case cases[] = {
        {"240229", utc(2024, 2, 29)},
        {"991231", utc(1999, 12, 31)},
        {"000101", utc(2000, 1, 1)},
        {"370101", utc(2037, 1, 1)},
        {"240229 more", utc(2024, 2, 29)},
        {"691231", 0},   // 2069 is beyond 32-bit time
        {"240001", 0},
        {"241301", 0},
        {"240100", 0},
        {"240132", 0},
        {"24a101", 0},
        {"2401", 0},
        {"", 0},
    };
    set_clock(utc(2024, 7, 15, 10, 0, 0), 7200);  // no zone shift whatever the clock says
    for (const Case& c : cases) EXPECT_EQ(parseyymmdd(c.input), c.expected) << c.input;
}

TEST_F(TimeDate, DostimePacksTheCalendarFieldsWithoutZoneShift) {
    set_clock(utc(2024, 7, 15, 10, 0, 0), 7200);
    const uint32_t date = (44u << 9) | (2u << 5) | 29u;
    const uint32_t time = (13u << 11) | (5u << 5) | (9u / 2);
    EXPECT_EQ(dostime(int32_t(utc(2024, 2, 29, 13, 5, 9))), date << 16 | time);
    EXPECT_EQ(dostime(int32_t(utc(1980, 1, 1))), 0x00210000u);
    EXPECT_EQ(dostime(int32_t(utc(1980, 1, 1, 0, 0, 1))), 0x00210000u);  // two-second steps
    EXPECT_EQ(dostime(int32_t(utc(1979, 12, 31))) >> 16, (127u << 9) | (12u << 5) | 31u);  // year modulo 128
}

TEST_F(TimeDate, SamedateComparesTheDisplayedDate) {
    set_clock(utc(2024, 7, 15, 10, 0, 0), 7200);  // local = UTC + 2 h
    const int32_t early = int32_t(utc(2024, 7, 14, 22, 30, 0));  // 15 July 00:30 local
    EXPECT_EQ(samedate(early, int32_t(utc(2024, 7, 15, 21, 59, 0))), 0);
    EXPECT_NE(samedate(early, int32_t(utc(2024, 7, 15, 22, 0, 0))), 0);
    EXPECT_NE(samedate(early, int32_t(utc(2024, 7, 14, 21, 59, 0))), 0);
    EXPECT_EQ(samedate(0, early), 1);
    EXPECT_EQ(samedate(early, 0), 1);
}

}  // namespace
}  // namespace tarn
