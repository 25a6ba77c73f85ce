// The scheduler: run order, timing of the waits, creation and kill.
#include "kernel/task.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/taskmem.h"
#include "kernel/ticks.h"
#include "platform/clock.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;

// Pins down the cooperative scheduler: who runs next, how long waits last, and what is left after
// a task ends or is killed. The body given to env.run is task 0, and spawned tasks take the slots
// from 1 upwards. Time comes from a manual clock, so sleeps can be checked to the exact tick.
// Results are collected in variables that outlive the tasks, and t_used() being 0 after the run
// shows that no task memory was left over.
TEST(Scheduler, OldestRunnableTaskGoesFirst) {
    KernelEnv env;
    std::string order;
    env.run([&] {
        // Locked, the creator does not yield after each newtask: the three
        // start one after another, each running up to its first wait.
        current_task->lock = 1;
        for (char c : std::string("abc"))
            spawn([&order, c] {
                for (int round = 0; round < 3; round++) {
                    waitfor(WF_YIELD);
                    order += c;
                }
            });
        // At this point a, b and c all stand in their first wait. Once the creator sleeps, the one
        // waiting longest runs, adds its letter and goes to the back, which gives "abc" three
        // times.
        t_unlock(1);
        wdelay(1000);
    });
    EXPECT_EQ(order, "abcabcabc");
}

TEST(Scheduler, NewTaskRunsBeforeItsCreatorContinues) {
    KernelEnv env;
    std::string order;
    env.run([&] {
        order += "1";
        // The child writes "2" and sleeps, the creator goes on with "3", and "4" follows while the
        // creator is in its own longer delay.
        spawn([&] { order += "2"; wdelay(100); order += "4"; });
        order += "3";
        wdelay(500);
    });
    EXPECT_EQ(order, "1234");
}

TEST(Scheduler, DelaysWakeOnTheTickTheyAskFor) {
    KernelEnv env;
    struct Case { unsigned ms; uint32_t ticks_slept; };
    // The expected values follow ms / 55 + 1 in whole numbers: 54 gives 0 + 1, 55 gives 1 + 1, and
    // 1000 gives 18 + 1 = 19. Even a delay of 0 sleeps until the next tick.
    const Case cases[] = {{0, 1}, {54, 1}, {55, 2}, {110, 3}, {1000, 19}};
    env.run([&] {
        for (const Case& c : cases) {
            uint32_t before = ticks();
            EXPECT_EQ(wdelay(c.ms), 0);
            EXPECT_EQ(ticks() - before, c.ticks_slept) << c.ms << " ms";
        }
    });
}

TEST(Scheduler, SliceWaitYieldsOnlyAfterTheTimeSlice) {
    KernelEnv env;
    env.run([&] {
        waitfor(WF_YIELD);  // fresh slice
        // 1 means the call came back without giving up the processor. Asking twice shows that the
        // question itself does not use up the slice.
        EXPECT_EQ(waitfor(WF_SLICE), 1);
        EXPECT_EQ(waitfor(WF_SLICE), 1);
        // Burn two ticks of the manual clock without waiting.
        uint32_t start = ticks();
        while (ticks() - start < uint32_t(TIMESLOT)) platform::clock_idle(10);
        // The slice is spent, so this call really yields and reports 0.
        EXPECT_EQ(waitfor(WF_SLICE), 0);
    });
}

TEST(Scheduler, WaitsReturnAtOnceOutsideTasksAndWhenLocked) {
    KernelEnv env;
    EXPECT_EQ(waitfor(WF_YIELD), 1);
    EXPECT_EQ(wdelay(100), 1);
    env.run([&] {
        // A locked task must not be switched away from, so the delay returns 1 at once and no tick
        // passes.
        current_task->lock = 1;
        uint32_t before = ticks();
        EXPECT_EQ(wdelay(500), 1);
        EXPECT_EQ(ticks(), before);
        t_unlock(1);
        EXPECT_EQ(wdelay(0), 0);
    });
}

TEST(Scheduler, FreedSlotsAreReusedLowestFirst) {
    KernelEnv env;
    env.run([&] {
        int a = spawn([] { wdelay(100); });
        int b = spawn([] { wdelay(5000); });
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 2);
        wdelay(1000);  // a has ended meanwhile
        EXPECT_EQ(tasks[a], nullptr);
        int c = spawn([] {});
        // Slot 3 would be free too, but the lowest free one, slot 1, is taken again.
        EXPECT_EQ(c, a);
        // After 1000 ms b is still inside its 5000 ms delay, so there is a task to kill and the
        // result is 1.
        EXPECT_EQ(killtask(b, 0), 1);
    });
    EXPECT_EQ(t_used(), 0);
}

TEST(Scheduler, NoFreeSlotGivesFailureAndTheRestRunsOn) {
    KernelEnv env;
    int spawned = 0, refused = 0;
    bool release = false;
    env.run([&] {
        for (int i = 0; i < MAXTASKS; i++) {
            // Each task keeps its slot until release is set, so the table fills up and the last of
            // the MAXTASKS attempts finds no room.
            int id = spawn([&] { while (!release) wdelay(100); });
            (id > 0 ? spawned : refused)++;
        }
        release = true;
    });
    EXPECT_EQ(spawned, MAXTASKS - 1);  // slot 0 is the first task
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(t_used(), 0);
}

// An object on a task's stack whose destructor must run when the task is killed.
struct Guard {
    // Points outside the task's stack, because the flag is read after that stack has been unwound.
    bool* flag;
    ~Guard() { *flag = true; }
};

TEST(Kill, UnwindsTheStackAndReclaimsEverything) {
    KernelEnv env;
    test::TestHome home;
    bool destroyed = false;
    int victim = -1;
    home.write("keep.dat", "x");
    env.run([&] {
        // When spawn returns, the victim has opened its files, taken its memory and lock, and
        // reached the endless delay. All of it is therefore held when the kill comes, and none of
        // it is released by the victim's own code.
        victim = spawn([&] {
            Guard g{&destroyed};
            std::vector<char> heap(100000, 'x');  // C++ heap memory on the stack's objects
            FILE* kept = s_fopen("keep.dat", "srb");
            FILE* scratch = s_fopen("scratch.$$$", "swb");
            s_fsetopt(scratch, SOPT_DELETE_ON_KILL);
            // Only scratch gets this option; keep.dat is closed by the same kill but must stay on
            // disk.
            t_malloc(200, "work");
            lock_set("purgereorg");
            (void)kept;
            for (;;) wdelay(1000);
        });
        EXPECT_TRUE(lock_test("purgereorg"));
        EXPECT_EQ(sema_state("keep.dat"), 1);
        EXPECT_EQ(killtask(current_tid, 0), 0);  // not the running task
        EXPECT_EQ(killtask(victim, 0), 1);
        EXPECT_TRUE(destroyed);
        EXPECT_FALSE(lock_test("purgereorg"));
        EXPECT_EQ(sema_state("keep.dat"), 0);
        EXPECT_EQ(tasks[victim], nullptr);
        // The slot is empty now, so a second kill finds nothing and returns 0.
        EXPECT_EQ(killtask(victim, 0), 0);
    });
    EXPECT_FALSE(home.exists("scratch.$$$"));  // delete-on-kill
    EXPECT_TRUE(home.exists("keep.dat"));
    EXPECT_EQ(t_used(), 0);
}

TEST(Kill, KillportEndsTheTaskOfAChannel) {
    KernelEnv env;
    env.run([&] {
        int id = spawn([] { for (;;) wdelay(1000); });
        tasks[id]->channel = 7;
        // Channel 0 ends nothing and no task has channel 8; both calls return 0 and leave the task
        // on channel 7 alive.
        EXPECT_EQ(killport(0), 0);
        EXPECT_EQ(killport(8), 0);
        EXPECT_EQ(killport(7), 1);
        EXPECT_EQ(taskport0(7), 0);
    });
}

TEST(Kill, LogoutRunsForMailboxTasksUnlessFlagged) {
    KernelEnv env;
    // Static, so that the hook's lambda can reach it without a capture; it is cleared first
    // because it would keep its contents if the test ran again.
    static std::vector<int> reasons;
    reasons.clear();
    env.run([&] {
        task_hooks.logout = [](int reason) { reasons.push_back(reason); };
        int a = spawn([] { for (;;) wdelay(1000); }, "user", TF_MAILBOX);
        int b = spawn([] { for (;;) wdelay(1000); }, "quiet", TF_MAILBOX | TF_NOLOGOUT);
        int c = spawn([] { for (;;) wdelay(1000); }, "plain", 0);
        killtask(a, 4);
        killtask(b, 4);
        killtask(c, 4);
    });
    // Only a reports: b carries TF_NOLOGOUT and c is no mailbox task. The reason 4 given to
    // killtask reaches the hook as 5.
    EXPECT_EQ(reasons, std::vector<int>{5});
}

TEST(Tasks, CopiedStateInheritsTheLogin) {
    KernelEnv env;
    std::string seen_call, seen_parent;
    env.run([&] {
        int parent = spawn([&] {
            std::strcpy(curstate()->logincall, "N0CALL");
            spawn([&] { seen_call = curstate() ? curstate()->logincall : "(none)"; }, "child", TF_COPY);
            // Without TF_COPY the new mailbox task gets a state of its own with an empty login
            // call, although its parent is logged in.
            spawn([&] { seen_parent = curstate() ? curstate()->logincall : "(none)"; }, "fresh", TF_MAILBOX);
        }, "parent", TF_MAILBOX);
        (void)parent;
    });
    EXPECT_EQ(seen_call, "N0CALL");
    EXPECT_EQ(seen_parent, "");
}

TEST(Tasks, NameActivityAndFunctionAreCutToTheirFields) {
    KernelEnv env;
    env.run([&] {
        spawn([] {
            setactivity("   reading a very long list of bulletins that goes on and on beyond sixty chars");
            lastfunc("a_function_name_that_is_longer_than_thirty_nine_chars");
            // The text begins with blanks and is longer than the field: the blanks are dropped,
            // then 59 characters are kept. The function name is cut to 39 and the task name to 15.
            EXPECT_EQ(std::string(current_task->activity).size(), 59u);
            EXPECT_EQ(current_task->activity[0], 'r');
            EXPECT_EQ(std::string(current_task->funcname).size(), 39u);
            EXPECT_EQ(std::string(current_task->name), "averyveryverylo");
            setactivity("");  // ignored
            EXPECT_EQ(current_task->activity[0], 'r');
        }, "averyveryverylongname");
    });
}

TEST(Tasks, TimeoutDeadlines) {
    KernelEnv env;
    env.run([&] {
        settimeout(10);
        // The argument 10 puts the kill time 600 after creation and the warning 100 earlier, at
        // 500. An argument of 0 clears both deadlines.
        EXPECT_EQ(current_task->killtime - current_task->created, 600);
        EXPECT_EQ(current_task->warntime - current_task->created, 500);
        settimeout(0);
        EXPECT_EQ(current_task->killtime, 0);
        EXPECT_EQ(current_task->warntime, 0);
    });
}

TEST(Tasks, KeyRingHoldsThirtyOneKeys) {
    KernelEnv env;
    env.run([&] {
        int n = 0;
        while (putkey(current_tid, uint16_t('a' + n % 26))) n++;
        // The ring takes one key less than KEYRING and refuses the next; the oldest keys survive,
        // as the reads of 'a' and 'b' show.
        EXPECT_EQ(n, KEYRING - 1);
        EXPECT_EQ(keywaiting(), 'a');
        EXPECT_EQ(getkey() & 0xFF, 'a');
        EXPECT_EQ(getkey() & 0xFF, 'b');
        // A key without a character has a zero low byte, so keywaiting() reports its high byte,
        // 0x3B. The letters still queued before it never have that value, so the loop stops
        // exactly at this key.
        putkey(current_tid, 0x3B00);  // F1: no character
        while (keywaiting() != 0x3B) getkey();
        EXPECT_EQ(getkey(), 0x3B00);
        EXPECT_EQ(keywaiting(), 0);
    });
}

TEST(Tasks, KeyWaitWakesWhenAKeyArrives) {
    KernelEnv env;
    uint16_t got = 0;
    env.run([&] {
        // The reader blocks in getkey() for the whole 300 ms, so got is still 0 until putkey wakes
        // it.
        int reader = spawn([&] { got = getkey(); });
        wdelay(300);
        EXPECT_EQ(got, 0);
        putkey(reader, 'x');
        wdelay(100);
    });
    EXPECT_EQ(got, 'x');
}

TEST(Tasks, StackUseIsMeasuredFromTheFillPattern) {
    KernelEnv env;
    int shallow = 0, deep = 0;
    env.run([&] {
        int a = spawn([] { for (;;) wdelay(1000); });
        int b = spawn([] {
            // Volatile keeps the compiler from dropping the writes; they have to land on the stack
            // to overwrite the fill pattern that is measured.
            volatile char big[20000];
            for (size_t i = 0; i < sizeof big; i++) big[i] = char(i);
            for (;;) wdelay(1000);
        });
        // Both tasks are asleep but alive here; their stacks can be measured only before the kills
        // below.
        shallow = stack_size() - stack_untouched(tasks[a]);
        deep = stack_size() - stack_untouched(tasks[b]);
        killtask(a, 0);
        killtask(b, 0);
    });
    EXPECT_GT(shallow, 0);
    EXPECT_GT(deep, 20000);
    EXPECT_LT(shallow, deep);
    // The lowest free stack seen is kept after the task has gone, so b's large array still shows.
    EXPECT_LE(minfreestack, stack_size() - 20000);
}

TEST(Tasks, StopFlagEndsTheSchedulerAndLeftoverTasksAreEnded) {
    KernelEnv env;
    bool destroyed = false;
    env.run([&] {
        spawn([&] {
            Guard g{&destroyed};
            for (;;) wdelay(1000);
        });
        sys.stopflag = true;
        // This loop has no exit of its own. The run ends because the scheduler sees the stop flag,
        // and the spawned task is then unwound so that its Guard runs.
        for (;;) wdelay(1000);
    });
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(t_used(), 0);
}

}  // namespace
}  // namespace tarn
