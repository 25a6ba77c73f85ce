// The LOG command over a log book of a few days.
#include "users/logextract.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "connection/logbook.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "testutil/testenv.h"
#include "users/embedinstall.h"
#include "users/langtext.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

// One stored login line (the clock of the test stands at 02.07.2026 13:46 UTC).
std::string entry(const char* call, unsigned tx, unsigned rx, char kind, unsigned txf, unsigned rxf,
                  const char* port = "  via RADIO") {
    char line[LOGBOOK_LINEMAX];
    std::snprintf(line, sizeof line, "%-6.6s 02.07.26 10:00-10:05z%8u%8u  0.10 %c%4u%4u%s\n", call, tx, rx, kind,
                  txf, rxf, port);
    return line;
}

class LogExtract : public ::testing::Test {
protected:
    TestHome home;
    KernelEnv env;

    void SetUp() override {
        boxparams.pcisutc = 1;
        install_missing("msg/");
        msg_search();
    }
    void TearDown() override { msg_reset(); }

    void day(const char* yMMdd, const std::string& lines) {
        home.write(std::string("log/log") + yMMdd + ".trn", LOGBOOK_HEADER + lines);
    }

    // The output of LOG with arg for a user with or without the sysop mark.
    std::string log(const char* arg, bool sysop = true) {
        std::string out;
        env.run([&] {
            spawn([&] {
                taskstate_t* ts = curstate();
                ts->sysop = sysop;
                FILE* f = std::tmpfile();
                ts->outfile = f;
                current_task->outkind = IO_FILE;
                char buf[80];
                std::snprintf(buf, sizeof buf, "%s", arg);
                logextract(buf);
                ts->outfile = nullptr;
                current_task->outkind = IO_NONE;
                std::rewind(f);
                int c;
                while ((c = std::fgetc(f)) != EOF) out += char(c);
                std::fclose(f);
            }, "log", TF_MAILBOX);
        });
        return out;
    }
};

TEST_F(LogExtract, TodayWithoutForwardLogins) {
    day("60702", entry("N0ABC", 100, 20, ' ', 1, 0) + entry("N0FWD", 9000, 8000, 'F', 3, 4) +
                     entry("N0SYS", 5, 5, 'S', 0, 0, "  via Console"));
    EXPECT_EQ(log(""), std::string("Log book (max 20) 02.07.2026:\n") + LOGBOOK_HEADER +
                           entry("N0ABC", 100, 20, ' ', 1, 0) + entry("N0SYS", 5, 5, 'S', 0, 0, "  via Console") +
                           "2 entries found.\n");
    EXPECT_EQ(log("-c"), "2 entries found.\n");
    EXPECT_EQ(log("-c n0abc"), "1 entry found.\n");
    EXPECT_EQ(log("-c N0NONE"), "Nothing found.\n");
}

TEST_F(LogExtract, AtMostTheLastTwentyUnlessAll) {
    std::string lines;
    for (unsigned i = 1; i <= 25; i++) lines += entry("N0ABC", i, 2, ' ', 0, 0);
    day("60702", lines);
    std::string out = log("");
    EXPECT_EQ(out.find(entry("N0ABC", 5, 2, ' ', 0, 0)), std::string::npos);
    EXPECT_NE(out.find(entry("N0ABC", 6, 2, ' ', 0, 0)), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 18), "25 entries found.\n");
    std::string all = log("-a");
    EXPECT_EQ(all.rfind("Log book 02.07.2026:\n", 0), 0u) << all;
    EXPECT_NE(all.find(entry("N0ABC", 1, 2, ' ', 0, 0)), std::string::npos);
}

TEST_F(LogExtract, PeriodsAndDates) {
    day("60624", entry("N0OLD", 1, 2, ' ', 0, 0));
    day("60625", entry("N0WK", 1, 2, ' ', 0, 0));
    day("60701", entry("N0YST", 1, 2, ' ', 0, 0));
    day("60702", entry("N0NOW", 1, 2, ' ', 0, 0));
    std::string week = log("-w");
    EXPECT_EQ(week.rfind("Log book (max 20) 25.06.2026-02.07.2026:\n", 0), 0u) << week;
    EXPECT_EQ(week.find("N0OLD"), std::string::npos);
    EXPECT_LT(week.find("N0WK"), week.find("N0YST"));   // oldest day first
    EXPECT_LT(week.find("N0YST"), week.find("N0NOW"));
    EXPECT_NE(log("-m").find("N0OLD"), std::string::npos);
    EXPECT_EQ(log("-wy").rfind("Log book (max 20) 25.06.2026-", 0), 0u);   // W wins over Y
    std::string yesterday = log("01.07.");
    EXPECT_EQ(yesterday.rfind("Log book (max 20) 01.07.2026:\n", 0), 0u) << yesterday;
    EXPECT_NE(yesterday.find("N0YST"), std::string::npos);
    EXPECT_EQ(yesterday.find("N0NOW"), std::string::npos);
    EXPECT_EQ(log("-c 2n0yst"), "Nothing found.\n");   // a call that starts with a digit is a search word
    EXPECT_EQ(log("99.99."), "");   // an invalid date lists nothing (the date parser tells the user)
}

TEST_F(LogExtract, KindAndPortFilters) {
    day("60702", entry("N0USR", 1, 2, ' ', 0, 0) + entry("N0FWD", 1, 2, 'F', 0, 0) +
                     entry("N0SF", 1, 2, 'U', 0, 0) + entry("N0SYS", 1, 2, 'S', 0, 0) +
                     entry("N0TEL", 1, 2, 'T', 0, 0, "  via TELNET") + entry("N0WEB", 1, 2, 'H', 0, 0, "  via HTTP") +
                     entry("N0TTY", 1, 2, ' ', 0, 0, "  via TTY0"));
    struct Case {
        const char* arg;
        bool sysop;
        const char* shown;   // the calls listed, in order
    };
    const Case cases[] = {
        {"-a", true, "N0USR N0SF N0SYS N0TEL N0WEB N0TTY"},
        {"-a", false, "N0USR N0SF N0SYS N0TEL N0WEB"},   // a TTY port only for the sysop
        {"-af", true, "N0USR N0FWD N0SF N0SYS N0TEL N0WEB N0TTY"},
        {"-ag", true, "N0FWD"},
        {"-as", true, "N0SYS"},
        {"-au", true, "N0SF"},
        {"-ath", true, "N0USR N0SF N0SYS N0TTY"},
    };
    for (const Case& c : cases) {
        std::string out = log(c.arg, c.sysop), shown;
        for (size_t at = out.find("\nN0"); at != std::string::npos; at = out.find("\nN0", at + 1))
            shown += (shown.empty() ? "" : " ") + out.substr(at + 1, out.find(' ', at) - at - 1);
        EXPECT_EQ(shown, c.shown) << c.arg << (c.sysop ? " sysop" : "");
    }
}

TEST_F(LogExtract, SummaryPerCall) {
    day("60701", entry("N0ABC", 1000, 200, ' ', 1, 2));
    day("60702", entry("N0ABC", 500, 100, 'Q', 0, 1) + entry("N0XYZ", 7, 8, 'S', 0, 0));
    EXPECT_EQ(log("-zw"),
              "Summary 25.06.2026-02.07.2026:\n\n"
              "Call      TXBytes    RXBytes    TXFiles    RXFiles     Logins\n" +
                  std::string(62, '-') +
                  "\n"
                  " N0ABC       1500        300          1          3          2\n"
                  " N0XYZ          7          8          0          0          1\n" +
                  std::string(62, '-') +
                  "\n"
                  "             1507        308          1          3          3\n\n");
    EXPECT_EQ(log("-z n0none"), "Nothing found.\n");
}

TEST_F(LogExtract, SummaryGivesUpOnTooManyCalls) {
    std::string lines;
    for (int i = 0; i < 1000; i++) {
        char call[8];
        std::snprintf(call, sizeof call, "N%dA", i);
        lines += entry(call, 1, 1, ' ', 0, 0);
    }
    day("60702", lines);
    EXPECT_EQ(log("-z"), "More than 1000 entries found, too much for me... aborting.\n\n");
}

}  // namespace
}  // namespace tarn
