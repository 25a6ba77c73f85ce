// The program as a process: command line, shutdown by signal, idle load,
// and the unrecoverable-error exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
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

long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; i++) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return utime + stime;
}

// Started headless, the mailbox sleeps in the kernel while idle; SIGTERM
// brings the orderly shutdown and exit status 0.
TEST(Program, IdleHeadlessAndStopsOnSigterm) {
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
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the start-up
    long before = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    long used = cpu_ticks(pid) - before;
    long hz = sysconf(_SC_CLK_TCK);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_LT(used, hz / 10) << "CPU ticks used in 10 s of idle time: " << used;  // under 1% of one core
    for (const char* dir : {"log", "trace", "temp", "fwd", "fwd/export", "fwd/import", "msg", "fwd/fbb", "fwd/wlog"})
        EXPECT_TRUE(home.exists(dir)) << dir;
    std::string log = home.read("trace/syslog.trn");
    EXPECT_NE(log.find("#L Start: V1.06b58 DOS mem "), std::string::npos) << log;
    // The link listener (or, without any link driver, the monitor) writes the stop line.
    EXPECT_NE(log.find(": stop V1.06b58 DOS (SIGTERM received)"), std::string::npos) << log;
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
