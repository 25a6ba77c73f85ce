// The log book: kind letters, the exact line, when a line is written, and
// reading stored lines back.
#include "connection/logbook.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

// The manual clock of KernelEnv starts at 1783000000: 2026-07-02 13:46:40 UTC.
constexpr int32_t NOW = 1783000000;

// The state starts zeroed, with a login ten minutes before NOW: 13:36:40 against 13:46:40, which
// gives the 13:36-13:46 of the expected lines. Counters and the sysop mark stay 0 until a test
// sets them.
taskstate_t login_state(const char* call, const char* port) {
    taskstate_t ts{};
    std::snprintf(ts.logincall, sizeof ts.logincall, "%s", call);
    std::snprintf(ts.uplink, sizeof ts.uplink, "%s", port);
    ts.logintime = NOW - 600;
    return ts;
}

// The table pins which letter wins when several would fit. A partner two seconds after a QUIT is F
// and not Q, TCP/IP turns Q and U into T but leaves F, HTTP turns F into H, and at the console S
// beats Q.
TEST(LogbookKind, LaterRulesOverrideEarlierOnes) {
    struct Case {
        const char* port;
        int fwdmode;
        int sysop;
        int32_t quit_ago;   // seconds since the last QUIT, -1 = never
        char kind;
    };
    const Case cases[] = {
        {"RADIO", 0, 0, -1, ' '},
        {"RADIO", 0, 0, 7, 'Q'},
        {"RADIO", 0, 0, 8, ' '},      // the QUIT window is 8 seconds
        {"RADIO", 1, 0, 2, 'F'},
        {"RADIO", 2, 0, -1, 'U'},
        {"SMTP", 0, 1, -1, 'E'},       // the sysop mark does not override E and P
        {"POP3", 0, 1, -1, 'P'},
        {"NNTP", 0, 0, -1, 'N'},
        {"NNTP", 0, 1, -1, 'S'},
        {"TCP/IP", 0, 0, 3, 'T'},
        {"TCP/IP", 1, 0, -1, 'F'},     // a partner over TCP stays a partner
        {"TCP/IP", 2, 0, -1, 'T'},
        {"HTTP", 1, 0, -1, 'H'},
        {"Console", 0, 1, 2, 'S'},
    };
    for (const Case& c : cases) {
        taskstate_t ts = login_state("N0ABC", c.port);
        ts.fwdmode = int16_t(c.fwdmode);
        ts.sysop = uint8_t(c.sysop);
        // A lastquit of 0 stands for no QUIT so far. It lies far more than 8 seconds before NOW,
        // so it falls outside the Q window.
        ts.user.lastquit = c.quit_ago < 0 ? 0 : NOW - c.quit_ago;
        EXPECT_EQ(logbook_kind(ts, NOW), c.kind) << c.port << " fwd " << c.fwdmode << " sysop " << c.sysop;
    }
}

class LogbookLine : public ::testing::Test {
protected:
    void SetUp() override { boxparams.pcisutc = 1; }   // times in UTC, zone letter z
    // boxparams is global, so the whole struct goes back to its defaults here. Otherwise the
    // callformat set by one test would still hold in the next.
    void TearDown() override { boxparams = boxparams_t{}; }
};

TEST_F(LogbookLine, ExactColumns) {
    taskstate_t ts = login_state("N0ABC", "RADIO");
    ts.txbytes = 1523;
    ts.rxbytes = 48;
    ts.txmails = 2;
    ts.rxmails = 1;
    char line[LOGBOOK_LINEMAX];
    // 91 ticks at about 18.2 a second make the 5.00 of the CPU column. The kind letter after it is
    // a blank, as for a plain radio login.
    logbook_format(ts, NOW, 91, line);
    EXPECT_STREQ(line, "N0ABC  02.07.26 13:36-13:46z    1523      48  5.00     2   1  via RADIO\n");
}

TEST_F(LogbookLine, PortPartAndOddCpuFigures) {
    struct Case {
        const char* port;
        const char* remote;
        int callformat;
        uint32_t ticks;
        const char* tail;   // from the CPU column on
    };
    const Case cases[] = {
        {"TCP/IP", "192.168.7.3:4711", 0, 1, "  0.05 T   0   0  via TELNET\n"},
        {"TCP/IP", "192.168.7.3:4711", 1, 1, "  0.05 T   0   0  192.168.7.3:4711\n"},
        {"HTTP", "10.0.0.1", 0, 0, "  0.00 H   0   0  via HTTP\n"},
        {"", "", 0, 0, "  0.00     0   0\n"},                       // no port: no port part
        {"RADIO", "", 0, 30001, "  5.50     0   0  via RADIO\n"},   // above 30000 ticks counts as 100
        {"RADIO", "", 0, 65536 + 18, "  0.99     0   0  via RADIO\n"},  // the count is 16 bits
    };
    // In the last row 65554 ticks cut to 16 bits leave 18, about 0.99 seconds. The cut has to come
    // before the 30000 limit, or that row would show the same 5.50 as the one with 30001 ticks.
    for (const Case& c : cases) {
        boxparams.callformat = int16_t(c.callformat);
        taskstate_t ts = login_state("N0ABC", c.port);
        std::snprintf(ts.remoteaddr, sizeof ts.remoteaddr, "%s", c.remote);
        char line[LOGBOOK_LINEMAX];
        logbook_format(ts, NOW, c.ticks, line);
        EXPECT_STREQ(line + LOGBOOK_COL_CPU, c.tail) << c.port << " " << c.remote;
    }
}

TEST_F(LogbookLine, StoredLinesReadBackEvenWithAWideCpuFigure) {
    taskstate_t ts = login_state("N0A", "RADIO");
    ts.txbytes = 99999999;
    ts.rxbytes = 7;
    ts.txmails = 12;
    ts.rxmails = 3;
    ts.sysop = 1;
    // At 5 ticks the CPU figure fits its six columns; at 20000 it takes seven and pushes the kind
    // letter and the mail counts one place to the right. A reader with fixed offsets past the CPU
    // column would fail on the second round.
    for (uint32_t ticks : {5u, 20000u}) {   // 20000 ticks are 1098.90 s: seven columns
        char line[LOGBOOK_LINEMAX];
        logbook_format(ts, NOW, ticks, line);
        logentry_t e;
        ASSERT_TRUE(logbook_parse(line, e)) << line;
        EXPECT_STREQ(e.call, "N0A");
        EXPECT_EQ(e.txbytes, 99999999u);
        EXPECT_EQ(e.rxbytes, 7u);
        EXPECT_EQ(e.kind, 'S');
        EXPECT_EQ(e.txmails, 12u);
        EXPECT_EQ(e.rxmails, 3u);
        // The port part comes back with its two leading blanks and its newline, unlike the call,
        // which loses its padding.
        EXPECT_STREQ(e.portpart, "  via RADIO\n");
    }
    logentry_t e;
    EXPECT_FALSE(logbook_parse(LOGBOOK_HEADER, e));
    EXPECT_FALSE(logbook_parse("", e));
    // This line is well formed up to the end of the times, so checking the start of a line is not
    // enough to reject it.
    EXPECT_FALSE(logbook_parse("N0ABC  02.07.26 13:36-13:46z    garbage", e));
}

TEST(Logbook, DayFileGetsTheHeaderOnceAndQuietLoginsNoLine) {
    TestHome home;
    home.write("log/.keep", "");
    KernelEnv env;
    boxparams.pcisutc = 1;
    struct Login {
        const char* call;
        uint32_t rxbytes;
        uint8_t sysop;
    };
    // N0QUI sent one byte and is no sysop: no line. The sysop is logged anyway.
    const Login logins[] = {{"N0ABC", 20, 0}, {"N0QUI", 1, 0}, {"N0SYS", 0, 1}};
    env.run([&] {
        for (const Login& l : logins)
            spawn([&] {
                taskstate_t* ts = curstate();
                *ts = login_state(l.call, "RADIO");
                ts->rxbytes = l.rxbytes;
                ts->sysop = l.sysop;
                // logbook() takes no arguments and works on the state of the running task. That is
                // why each login gets a task of its own and fills curstate() first.
                logbook();
            }, "login", TF_MAILBOX);
    });
    // The file name carries the date of the manual clock: 6 for the year, then 07 and 02.
    std::string book = home.read("log/log60702.trn");
    EXPECT_EQ(book,
              std::string(LOGBOOK_HEADER) +
                  "N0ABC  02.07.26 13:36-13:46z       0      20  0.00     0   0  via RADIO\n"
                  "N0SYS  02.07.26 13:36-13:46z       0       0  0.00 S   0   0  via RADIO\n");
}

}  // namespace
}  // namespace tarn
