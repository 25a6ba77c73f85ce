// The sysop's shell command with captured output.
#include "connection/runext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "connection/taskstate.h"
#include "kernel/task.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

TEST(Runext, CapturedOutputReachesTheUserAndTempIsClean) {
    test::KernelEnv env;
    test::TestHome home;
    mkdir("temp", 0755);
    int ok = -2, failed = -2, empty = -2;
    env.run([&] {
        test::spawn([&] {
            current_task->outkind = IO_FILE;
            curstate()->outfile = fopen("out.txt", "w");
            ok = runext("echo first; echo second", RUNEXT_CAPTURE);
            failed = runext("exit 3", RUNEXT_CAPTURE);
            empty = runext("", RUNEXT_CAPTURE);
            fclose(curstate()->outfile);
            curstate()->outfile = nullptr;
        }, "sysop", TF_MAILBOX);
    });
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(empty, 0);
    // The redirection applies to the last command; the rest is what the
    // interpreter itself printed, which follows.
    EXPECT_EQ(home.read("out.txt"), "second\nfirst\n");
    EXPECT_TRUE(std::filesystem::is_empty(home.path() + "/temp"));
}

}  // namespace
}  // namespace tarn
