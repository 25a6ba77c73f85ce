// Trace lines: which file gets which level, cuts, overflow, level 3 and 4.
#include "kernel/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

// Logs messages at various levels and checks what ends up in the log files, the log ring and the
// text kept after an abort. A test sets tracelevel where the level matters, logs from its own body
// or from a task spawned inside env.run(), then reads the whole file back and searches it. The
// spawned task is needed where the line shows the task's login call or activity, or where the call
// is expected to end the task.
struct TraceFixture : ::testing::Test {
    KernelEnv env;
    TestHome home;
    // Members are constructed before this body runs, so home already exists when the relative
    // directory is made.
    TraceFixture() { mkdir("trace", 0755); }
    std::string syslog_trn() { return home.read("trace/syslog.trn"); }
    std::string syslog_r() { return home.read("trace/syslog_r.trn"); }
};

// At tracelevel 0 the raw file gets both messages, while syslog.trn gets just the one of level 2.
// At 1 and 2 the raw file gets none of them and syslog.trn takes a message whose level reaches the
// tracelevel: level 1 passes at 1 but not at 2.
TEST_F(TraceFixture, LevelsGoToTheirFiles) {
    struct Case { int tracelevel, level; bool in_syslog, in_raw; };
    const Case cases[] = {
        {0, 0, false, true}, {0, 2, true, true}, {1, 0, false, false}, {1, 1, true, false},
        {2, 1, false, false}, {2, 2, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        boxparams.tracelevel = uint16_t(c.tracelevel);
        // The files keep growing from case to case, so each case searches for a marker of its own.
        std::string marker = "case" + std::to_string(n++);
        trace(c.level, "tester", "%s", marker.c_str());
        EXPECT_EQ(syslog_trn().find(marker) != std::string::npos, c.in_syslog) << marker;
        EXPECT_EQ(syslog_r().find(marker) != std::string::npos, c.in_raw) << marker;
    }
}

TEST_F(TraceFixture, LineFormat) {
    boxparams.tracelevel = 1;
    trace(T_SERIOUS, "maintask", "tasks full");
    // 17 characters of date and time plus the zone letter make 18; the rest, checked exactly
    // below, has 34, which gives 52.
    std::string log = syslog_trn();
    // "dd.mm.yy hh:mm:ssz SYSTEM: #S maintask: tasks full\r\n"
    ASSERT_EQ(log.size(), 52u);
    EXPECT_EQ(log.substr(18), " SYSTEM: #S maintask: tasks full\r\n");
    EXPECT_EQ(log[2], '.');
    EXPECT_EQ(log[8], ' ');
}

// The login call is stored in the running task's state, and trace() takes it from there in place
// of SYSTEM.
TEST_F(TraceFixture, UserColumnIsTheLoginCall) {
    boxparams.tracelevel = 1;
    env.run([&] {
        spawn([] {
            std::strcpy(curstate()->logincall, "N0CALL");
            trace(T_LOG, "x", "hello");
        }, "u", TF_MAILBOX);
    });
    EXPECT_NE(syslog_trn().find(" N0CALL: #L x: hello\r\n"), std::string::npos);
}

// 100 characters are shortened to 79 without a remark; 150 also bring a "trace overflow" into the
// log.
TEST_F(TraceFixture, LongTextsAreCut) {
    boxparams.tracelevel = 1;
    std::string t100(100, 'a'), t150(150, 'b');
    trace(T_LOG, "n", "%s", t100.c_str());
    std::string log = syslog_trn();
    EXPECT_NE(log.find("#L n: " + std::string(79, 'a') + "\r\n"), std::string::npos);
    EXPECT_EQ(log.find("trace overflow"), std::string::npos);
    trace(T_LOG, "n", "%s", t150.c_str());
    EXPECT_NE(syslog_trn().find("trace overflow"), std::string::npos);
}

// A fatal trace does not return to its caller, so the assignment after it must not run. The delay
// lets the worker run and die while the main task carries on.
TEST_F(TraceFixture, FatalEndsOnlyTheCurrentTask) {
    boxparams.tracelevel = 1;
    bool after = false, other_ran = false;
    env.run([&] {
        spawn([&] {
            std::strcpy(curstate()->logincall, "N0CALL");
            setactivity("reading");
            trace(T_FATAL, "worker", "broken");
            after = true;
        }, "w", TF_MAILBOX);
        wdelay(100);
        other_ran = true;
    });
    EXPECT_FALSE(after);
    EXPECT_TRUE(other_ran);
    EXPECT_NE(syslog_trn().find("#S terminated: 1:N0CALL \"reading\"\r\n"), std::string::npos);
}

TEST_F(TraceFixture, AbortSetsTheUnrecoverableTextOutsideAShutdown) {
    trace(T_ABORT, "desktop", "heap corrupted");
    EXPECT_EQ(env.aborts(), 1);
    EXPECT_STREQ(unrecoverable_text(), "desktop: heap corrupted");
    // With a shutdown already requested, the abort is still logged but no longer carried out, so
    // the count stays at 1.
    sys.shutdown_req = true;
    trace(T_ABORT, "desktop", "again");
    EXPECT_EQ(env.aborts(), 1);
    EXPECT_NE(syslog_trn().find("#A desktop: again"), std::string::npos);
}

TEST_F(TraceFixture, LogRingFeedsTheWindowAndDropsTheOldest) {
    trace(T_LOG, "a", "first");
    std::string seen;
    // Reading removes the characters, so the flood below starts with an empty ring. A negative
    // value means nothing is left.
    for (int c; (c = logring_get()) >= 0;) seen += char(c);
    EXPECT_EQ(seen, "\nL a: first");
    // Each entry is a newline plus 12 characters, so 40 of them make 520, more than the ring
    // keeps. The oldest give way and the last line survives whole.
    for (int i = 0; i < 40; i++) trace(T_LOG, "a", "line %02d", i);
    seen.clear();
    for (int c; (c = logring_get()) >= 0;) seen += char(c);
    EXPECT_EQ(seen.size(), size_t(LOGRING - 1));
    EXPECT_EQ(seen.substr(seen.size() - 12), "L a: line 39");
}

TEST_F(TraceFixture, CommandLogReplacesEofAndCuts) {
    env.run([&] {
        spawn([&] {
            std::strcpy(curstate()->logincall, "N0CALL");
            char line[200] = "send n0abc\x1A";
            // 11 characters plus 150 make 161; cmdlog() shortens the caller's own buffer to 80, so
            // it needs a writable array.
            std::strcat(line, std::string(150, 'x').c_str());
            cmdlog(line);
            EXPECT_EQ(std::strlen(line), 80u);
            // With this uplink the command is not logged.
            std::strcpy(curstate()->uplink, "Import");
            char imported[] = "imported";
            cmdlog(imported);
        }, "u", TF_MAILBOX);
    });
    std::string log = home.read("trace/cmdlog.trn");
    EXPECT_NE(log.find("N0CALL: send n0abc\x9F"), std::string::npos);
    EXPECT_EQ(log.find("imported"), std::string::npos);
}

TEST_F(TraceFixture, PasswordAndForwardLogs) {
    mkdir("fwd", 0755);
    mkdir("fwd/wlog", 0755);
    env.run([&] {
        pwlog("N0CALL", "TCP/IP", "tty login failure");
        char call[] = "DB0ABC";
        wlog("raw text\n", call);
        // The file name uses the call in lower case, but the caller's buffer must stay as it was.
        EXPECT_STREQ(call, "DB0ABC");
    });
    EXPECT_NE(home.read("trace/pwlog.trn").find(" N0CALL via TCP/IP    tty login failure\r\n"), std::string::npos);
    EXPECT_EQ(home.read("fwd/wlog/r_db0abc.trn"), "raw text\n");
}

}  // namespace
}  // namespace tarn
