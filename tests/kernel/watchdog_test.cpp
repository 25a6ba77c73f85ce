// CPU load samples, the watchdog and its report, run tick by tick.
#include "kernel/watchdog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

// Feeds the watchdog ticks by hand, so load samples and limits come out the same on each run. The
// activity letter in force at a tick decides which share of the sample it counts for, and the
// tests read the result through cpu_status(), cpu_average(), the hook's counter or the log.
struct WatchdogFixture : ::testing::Test {
    test::KernelEnv env;
    test::TestHome home;
    // Static because the hook is a lambda without captures; it therefore outlives a test and is
    // set to 0 in the constructor.
    static inline int fired = 0;
    WatchdogFixture() {
        mkdir("trace", 0755);
        fired = 0;
        watchdog_fired = [] { fired++; };
    }
    void ticks(int n, char letter) {
        activityletter = letter;
        for (int i = 0; i < n; i++) watchdog_tick();
    }
};

TEST_F(WatchdogFixture, SamplesOfAHundredTicks) {
    ticks(100, 'I');         // an idle sample
    ticks(30, 'R');          // a busy one: 30 running, 20 screen, 50 idle
    ticks(20, 'M');
    ticks(50, 'D');
    std::string s = cpu_status();
    EXPECT_EQ(s,
              "CPU load in 5sec-intervals:\n"
              "Sample:  now -5s -10s ...\n"
              "Running:  30   0   0   0   0   0   0   0 %\n"
              "Screen:   20   0   0   0   0   0   0   0 %\n"
              "Idle:     50 100   0   0   0   0   0   0 %\n"
              "Max. tics: 5460 at \"\"\n");
    // The average runs over eight slots, including those not yet filled: 50 / 8 gives 6 in integer
    // arithmetic.
    EXPECT_EQ(cpu_average(), (30 + 20) / 8);
}

TEST_F(WatchdogFixture, FiresOnlyWithBitOne) {
    struct Case { int param; int fires; };
    // Bit one has the value 2: it is set in 6 and 2, but not in 4 and 0.
    for (Case c : {Case{6, 1}, Case{2, 1}, Case{4, 0}, Case{0, 0}}) {
        // Without the reset, ticks counted in one case would carry over into the next.
        watchdog_reset();
        fired = 0;
        boxparams.watchdog = int16_t(c.param);
        ticks(WATCHDOG_NORMAL, 'R');
        EXPECT_EQ(fired, c.fires) << c.param;
    }
}

TEST_F(WatchdogFixture, ReloadKeepsItQuietAndTheLongestRunIsReported) {
    boxparams.watchdog = 6;
    env.run([&] {
        setactivity("long listing");
        ticks(40, 'R');
        // Records the run of 40 ticks with its activity; the later run of 10 is shorter and must
        // not replace it.
        watchdog_observe(current_task);
        watchdog_set(1);  // the log window's reload
        ticks(10, 'R');
        watchdog_observe(current_task);
        watchdog_set(2);  // an external program: the long limit
        // More than the normal limit, which would fire with this parameter had the long limit not
        // been chosen.
        ticks(WATCHDOG_NORMAL + 10, 'R');
    });
    EXPECT_EQ(fired, 0);
    std::string s = cpu_status();
    EXPECT_NE(s.find("Max. tics: 40 at \"long listing\"\n"), std::string::npos) << s;
}

TEST_F(WatchdogFixture, StateReportLines) {
    // The report is written at level W, which has to pass the trace level to reach syslog.trn.
    boxparams.tracelevel = 1;
    env.run([&] {
        test::spawn([] {
            setactivity("stuck in a loop");
            statereport("watchdog");
        }, "worker", TF_MAILBOX);
    });
    std::string log = home.read("trace/syslog.trn");
    EXPECT_NE(log.find("#W watchdog state="), std::string::npos) << log;
    EXPECT_NE(log.find("#W worker "), std::string::npos) << log;
    EXPECT_NE(log.find(": stk="), std::string::npos) << log;
    EXPECT_NE(log.find("\"stuck in a loop\" "), std::string::npos) << log;
    EXPECT_NE(log.find("#W board= userjob=0"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarn
