// The program as a process: command line, shutdown by signal and the
// unrecoverable-error exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "kernel/startup.h"
#include "kernel/trace.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

struct Result {
    int status;
    std::string output;
};

// Runs the program with arguments in the given home; stdin is /dev/null.
Result run_program(const std::string& home, const std::string& args) {
    std::string cmd = "cd " + home + " && TARNMAIL_HOME=" + home + " " + TARNMAIL_BINARY + " " + args +
                      " </dev/null 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

const char* const usage =
    " [/C] [/M] [/F]\n"
    " /C  use only 25 display lines (no VGA screen)\n"
    " /M  use monochrome color set (for LCD display)\n"
    " /N  do not write into video memory\n"
    " /F  shows maximum of accessible file handles\n"
    "Note: FLEXNET.EXE must be resident for packet-radio usage.\n";

TEST(Program, UsageForUnknownOptions) {
    test::TestHome home;
    for (const char* args : {"/X", "-q", "/n /z", "?"}) {
        Result r = run_program(home.path(), args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.output.rfind("Tarnmail Packet-Radio Mailbox V1.06b58  \n", 0), 0u) << r.output;
        EXPECT_NE(r.output.find(std::string(TARNMAIL_BINARY) + usage), std::string::npos) << r.output;
    }
}

TEST(Program, FileHandleTestLeavesNothingBehind) {
    test::TestHome home;
    // The last argument counts first: /F runs before /Z is reached.
    Result r = run_program(home.path(), "/z /f");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("FILES=100\n"), std::string::npos) << r.output;
    EXPECT_FALSE(home.exists("$$0.$$$"));
    EXPECT_FALSE(home.exists("$$99.$$$"));
    EXPECT_FALSE(home.exists("trace"));  // ended before the mailbox started
}

// Waits until the file below home holds text; false when it never did.
bool wait_for_text(const test::TestHome& home, const std::string& name, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (home.read(name).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Started headless in an empty home, the mailbox makes its directories and
// runs; SIGTERM brings the orderly shutdown and exit status 0.
TEST(Program, StartsHeadlessAndStopsOnSigterm) {
    test::TestHome home;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TARNMAIL_HOME", home.path().c_str(), 1);
        freopen("/dev/null", "r", stdin);
        freopen("/dev/null", "w", stdout);
        execl(TARNMAIL_BINARY, TARNMAIL_BINARY, "/N", (char*)nullptr);
        _exit(127);
    }
    // The start line comes after the signals are taken over.
    const bool started = wait_for_text(home, "trace/syslog.trn", "#L Start: V1.06b58 DOS mem ");
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(started) << home.read("trace/syslog.trn");
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    for (const char* dir : {"log", "trace", "temp", "fwd", "fwd/export", "fwd/import", "msg", "fwd/fbb", "fwd/wlog"})
        EXPECT_TRUE(home.exists(dir)) << dir;
    // The link listener (or, without any link driver, the monitor) writes the stop line.
    EXPECT_NE(home.read("trace/syslog.trn").find(": stop V1.06b58 DOS (SIGTERM received)"), std::string::npos)
        << home.read("trace/syslog.trn");
}

TEST(ProgramDeathTest, UnrecoverableErrorExitsWithTheMessage) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            exit_handler_install();
            trace(T_ABORT, "desktop", "heap corrupted");
        },
        ::testing::ExitedWithCode(1), "\n>>> unrecoverable error condition:\n    desktop: heap corrupted\n");
}

}  // namespace
}  // namespace tarn
