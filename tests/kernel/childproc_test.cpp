// External programs run while the other tasks go on.
#include "kernel/childproc.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/task.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

TEST(ChildProcess, StatusOutputAndArgumentsAsGiven) {
    test::KernelEnv env;
    test::TestHome home;
    int status = -2, missing = -2, killed = -2;
    env.run([&] {
        // The argument reaches the program as one word: no shell sees it.
        status = t_runprogram({{"printf", "%s|", "a b; rm -rf x"}, "", "out.txt", "=stdout"});
        missing = t_runprogram({{"/nonexistent/program"}, "", "", ""});
        killed = t_runprogram({{"sh", "-c", "kill -9 $$"}, "", "", ""});
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(home.read("out.txt"), "a b; rm -rf x|");
    EXPECT_EQ(missing, -1);
    EXPECT_EQ(killed, 128 + 9);
}

TEST(ChildProcess, OtherTasksRunWhileAChildRuns) {
    test::KernelEnv env;
    int beats = 0;
    bool finished = false;
    env.run([&] {
        test::spawn([&] {
            while (!finished) {
                beats++;
                wdelay(55);
            }
        });
        t_runprogram({{"sleep", "0.3"}, "", "", ""});
        finished = true;
    });
    EXPECT_GT(beats, 1);
}

}  // namespace
}  // namespace tarn
