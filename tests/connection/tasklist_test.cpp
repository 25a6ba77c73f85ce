// The task lists and conversation: PS, the who list, talk and its queue,
// MONITOR, the login count and the idle-timeout sweep.
#include "connection/tasklist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connection/linkio.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/timedate.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

// Turns option letters into the bit mask that listprocess and monitor are given: bit 0 stands for
// 'A', bit 1 for 'B', so "AC" gives 1 | 4 = 5. Order and repeats make no difference, and an empty
// text gives 0. Only the capitals 'A' to 'Z' fit, because another character would shift by a wrong
// or even negative amount.
uint32_t letters(const char* text) {
    uint32_t mask = 0;
    for (; *text; text++) mask |= 1u << (*text - 'A');
    return mask;
}

// Makes the current task a logged-in mailbox task whose output goes to
// a file of the test home (read back with home.read).
taskstate_t* login(const char* call, const char* outname = nullptr, int job = 0) {
    taskstate_t* s = curstate();
    std::strcpy(current_task->name, call);
    std::strcpy(s->logincall, call);
    s->job = int16_t(job);
    current_task->channel = 9;
    // Both directions start on the link, whose hooks SetUp replaces. Giving an outname moves only
    // the output to a file; input stays on the link.
    current_task->inkind = current_task->outkind = IO_LINK;
    if (outname) {
        // The caller that passes a name also closes outfile and sets it to null before its task
        // ends, so that the text is complete when the test reads it back.
        s->outfile = s_fopen(outname, "swb");
        current_task->outkind = IO_FILE;
    }
    return s;
}

// Does not return, so a task that calls it lives until killtask ends it. The tests kill such tasks
// before the body of env.run is over.
void sleep_forever() {
    for (;;) wdelay(60000);
}

// Input of the watching task: "typed" is what inputwaiting reports.
bool typed = false;

// The linkio hooks and tasklist_username are globals that outlive a single test, so they are set
// and cleared around each one, while env and home are made anew as members.
class TaskList : public ::testing::Test {
protected:
    void SetUp() override {
        typed = false;
        // The hook looks at typed on each call, so a test can flip the flag while a watcher is
        // already running and the watcher notices it at its next poll.
        linkio.inwaiting = [](int) { return typed ? 1 : 0; };
        // A read gets a Return at once instead of blocking, and characters written to the link are
        // thrown away; what a test wants to compare has to go to a file.
        linkio.getchar = [](int) { return int('\r'); };
        linkio.putc = [](int, int) {};
    }
    void TearDown() override {
        linkio = linkio_t{};
        tasklist_username = nullptr;
    }

    KernelEnv env;
    TestHome home;
};

// Splits at line feeds and drops them. Text after the last line feed is not returned: "a\nb" gives
// only "a", so an unfinished last line makes the count one short.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
        lines.push_back(text.substr(start, p - start));
    return lines;
}

const std::string dashes(79, '-');
// 58 characters long, more than the command column holds in most of the cases below, so the cut
// becomes visible. At a width of 59 the text fits and appears whole.
const char* const activity = "reading the bulletins of the day, a long command text here";

// One sleeping target with known values is listed once for each option set, each time by a fresh
// viewer task that writes to ps.txt.
TEST_F(TaskList, ProcessListColumnsForEachOption) {
    struct Case {
        const char* options;
        const char* header;
        const char* line;   // the target's line up to its command column
        int width;          // characters of the command shown
    };
    // Each extra column takes its width from the command: T costs 3 characters (45 to 42), A 12, K
    // 6 and M 8, so all four together leave 45 - 29 = 16. W instead widens the command by 14. A
    // new or resized column changes header, line and width together.
    const Case cases[] = {
        {"", "Task  CPUt Create Input Name      Command", "p  1  0.0s     5m   60m N0CALL   *", 45},
        {"T", "Task TP  CPUt Create Input Name      Command", "p  1  7  0.0s     5m   60m N0CALL   *", 42},
        {"A", "Task Event  Kdeb  CPUt Create Input Name      Command",
         "p  1 1000    101  0.0s     5m   60m N0CALL   *", 33},
        {"K", "Task  CPUt Create Input Name    Killt   Command", "p  1  0.0s     5m   60m N0CALL    10m  *", 39},
        {"N", "Task  CPUt Create Input Name    User ID         Command",
         "p  1  0.0s     5m   60m N0CALL  Hans Muster    *", 31},
        {"M", "Task  CPUt Create Input Name    Mycall    Command", "p  1  0.0s     5m   60m N0CALL  DB0XYZ   *", 37},
        {"U", "Task  CPUt Create Input Name    Uplink     Command", "p  1  0.0s     5m   60m N0CALL  TCP/IP    *", 35},
        {"D", "Task  CPUt Create Input Name    Downlink         Command",
         "p  1  0.0s     5m   60m N0CALL  DL0ABC          *", 31},
        {"C", "Task  CPUt Create Input Name    Bytes   Command", "p  1  0.0s     5m   60m N0CALL    12k  *", 39},
        {"R", "Task  CPUt Create Input Name    Board    Command", "p  1  0.0s     5m   60m N0CALL  TECH    *", 37},
        {"W", "Task  CPUt Create Input Name      Command", "p  1  0.0s     5m   60m N0CALL   *", 59},
        {"TAKM", "Task TP Event  Kdeb  CPUt Create Input Name    Killt Mycall    Command",
         "p  1  7 1000    101  0.0s     5m   60m N0CALL    10m DB0XYZ   *", 16},
    };
    // Knows a name for the target only. The viewer's call gets null, which the hook's callers have
    // to cope with.
    tasklist_username = [](const char* call) -> const char* { return !strcmp(call, "N0CALL") ? "Hans Muster" : nullptr; };
    env.run([&] {
        int target = spawn([] {
            taskstate_t* s = login("N0CALL");
            std::strcpy(s->uplink, "TCP/IP");
            std::strcpy(s->tocall, "DB0XYZ");
            // The R column is expected to show just "TECH", the part behind the slash.
            std::strcpy(s->curboard, "N0CALL/TECH");
            std::strcpy(current_task->downlink, "DL0ABC");
            current_task->channel = 7;
            s->priv = 1;
            // The C column shows the sum of both directions: 10000 + 2345 = 12345 bytes, printed
            // as "12k".
            s->rxbytes = 10000;
            s->txbytes = 2345;
            s->job = J_READ;
            setactivity(activity);
            // Minutes; the K column shows them as "10m".
            settimeout(10);
            sleep_forever();
        }, "user", TF_MAILBOX);
        for (const Case& c : cases) {
            spawn([&] {
                taskstate_t* s = login("N0VIEW", "ps.txt");
                s->sysop = 1;
                task_t* t = tasks[target];
                // The ages are set again for each case, directly before the listing, so that time
                // spent in earlier cases cannot shift them: 300 seconds become "5m" and 3600
                // become "60m".
                t->created = utcnow() - 300;
                t->lastinput = utcnow() - 3600;
                t->cputicks = 0;
                // Shows up as 1000 in the Event column of option A. It is written straight into
                // the sleeping task, so the value does not depend on how much of its wait has
                // passed.
                t->delay = 1000;
                listprocess(letters(c.options));
                s_fclose(s->outfile);
                s->outfile = nullptr;
            }, "viewer", TF_MAILBOX);
            // Read directly after spawn, so the test relies on the viewer running to its end, file
            // closed, before spawn returns.
            std::vector<std::string> out = lines_of(home.read("ps.txt"));
            // Stops the test here when the listing is too short, because the checks below index
            // into it.
            ASSERT_GE(out.size(), 4u) << c.options;
            EXPECT_EQ(out[0], c.header) << c.options;
            EXPECT_EQ(out[1], dashes);
            EXPECT_EQ(out[2], c.line + std::string(activity).substr(0, size_t(c.width))) << c.options;
            EXPECT_EQ(out.back(), dashes);
            // Without option B only mailbox tasks: the target and the viewer.
            EXPECT_EQ(out.size(), 5u) << c.options;
        }
        killtask(target, 0);
    });
}

// Covers the columns that have nothing to show: the first task has no mailbox state, and the
// target has no timeout, no input time, no traffic and no user name.
TEST_F(TaskList, ProcessListSystemTasksStacksAndEmptyColumns) {
    env.run([&] {
        int target = spawn([] {
            login("N0CALL");
            // A timeout of 0 leaves the Killt column blank instead of printing "0m".
            settimeout(0);
            sleep_forever();
        }, "user", TF_MAILBOX);
        spawn([&] {
            login("N0VIEW", "ps.txt");
            tasks[target]->lastinput = 0;   // never typed: no input age
            listprocess(letters("BKNCS"));
            s_fclose(curstate()->outfile);
            curstate()->outfile = nullptr;
        }, "viewer", TF_MAILBOX);
        killtask(target, 0);
    });
    std::vector<std::string> out = lines_of(home.read("ps.txt"));
    ASSERT_GE(out.size(), 8u);
    // The first task (no mailbox state) shows with B; its columns are blank.
    EXPECT_EQ(out[2].substr(0, 5), "   0 ");
    EXPECT_NE(out[2].find("Desktop "), std::string::npos);
    // Offsets with K, N and C: the call starts at 24 with 8 characters, then 6 for the kill time
    // from 32, 14 for the user name from 38 and 6 for the bytes from 52. The input age lies before
    // the call, at 17 to 22.
    EXPECT_EQ(out[3].substr(24, 8), "N0CALL  ");
    EXPECT_EQ(out[3].substr(17, 6), "      ");                   // input age
    EXPECT_EQ(out[3].substr(32, 6 + 14), std::string(20, ' '));  // no killtime, no name
    // Zero bytes are printed as a number, unlike the other columns checked here, which go blank.
    EXPECT_EQ(out[3].substr(52, 6), "   0  ");                   // bytes
    EXPECT_EQ(out[5].substr(0, 7), "Wait:  ");
    EXPECT_EQ(out[6].substr(0, 7), "Stack: ");
    // The limit is compared with stack_size() rather than a fixed number, so the test follows a
    // change of the configured stack.
    EXPECT_NE(out[6].find("limit=" + std::to_string(stack_size()) + ")"), std::string::npos);
    EXPECT_EQ(out.back(), dashes);
}

// Three logged-in tasks and one without a login: each kind has to count 3, which shows that the
// fourth mailbox task is skipped.
TEST_F(TaskList, WhoListKinds) {
    std::string result;
    env.run([&] {
        spawn([] {
            taskstate_t* s = login("N0BBB", nullptr, J_READ);
            std::strcpy(s->uplink, "Port2");
            std::strcpy(s->tocall, "DB0XYZ-1");
            sleep_forever();
        }, "user", TF_MAILBOX);
        spawn([] {
            taskstate_t* s = login("N0CCC", nullptr, J_FWDLINK);
            std::strcpy(s->uplink, "TCP/IP");
            std::strcpy(s->remoteaddr, "127.0.0.1");
            sleep_forever();
        }, "user", TF_MAILBOX);
        spawn([] { sleep_forever(); }, "user", TF_MAILBOX);   // not logged in
        spawn([&] {
            taskstate_t* s = login("N0AAA", "who.txt", J_CMD);
            std::strcpy(s->uplink, "Console");
            for (int kind : {0, 1, 2, 4}) {
                int n = listusers(kind);
                // Goes to the same file as the list, so each count follows its own listing. Kind 0
                // prints nothing itself, which is why the expected text opens with "=3".
                putf("=%d\n", n);
            }
            s_fclose(s->outfile);
            s->outfile = nullptr;
        }, "viewer", TF_MAILBOX);
        // Clears the sleeping tasks. Slot 0 and the running task are left out, since the loop has
        // to survive its own kills.
        for (int i = 1; i < MAXTASKS; i++)
            if (tasks[i] && i != current_tid) killtask(i, 0);
    });
    // The caller appears as "You" instead of by its job, an empty tocall as "(n/a)", and the
    // address in brackets only where remoteaddr is set. Kind 4 is the compact form, job number and
    // call: 14 is J_READ, 1 is J_FWDLINK and 15 is J_CMD here.
    EXPECT_EQ(home.read("who.txt"),
              "=3\n"
              "Read     N0BBB   via Port2\n"
              "FwdLink  N0CCC   via TCP/IP [127.0.0.1]\n"
              "You      N0AAA   via Console\n"
              "=3\n"
              "Read     N0BBB  > DB0XYZ-1   via Port2\n"
              "FwdLink  N0CCC  > (n/a)      via TCP/IP [127.0.0.1]\n"
              "You      N0AAA  > (n/a)      via Console\n"
              "=3\n"
              "\n14:N0BBB  1:N0CCC \n15:N0AAA =3\n");
}

// The sender queues everything before the receivers fetch it, and that makes the return values
// predictable: each is the number of the last piece in the receiver's queue.
TEST_F(TaskList, TalkSplitsLongTextsAndReachesEveryLogin) {
    std::vector<std::string> got_b, got_c;
    int to_b = -1, to_all = -1, to_nobody = -1, to_b_blanks = -1;
    // Empties the current task's queue into a list. convtake fills the buffer and returns 0 once
    // nothing is left, so it must run inside the receiving task.
    auto drain = [](std::vector<std::string>& into) {
        char text[CONVTEXT];
        while (convtake(text)) into.push_back(text);
    };
    env.run([&] {
        int b = spawn([&] {
            login("N0BBB");
            // Six messages are due: three pieces of x, two of words and the one to ALL. N0CCC gets
            // only the last of these.
            while (got_b.size() < 6) {
                drain(got_b);
                wdelay(100);
            }
        }, "user", TF_MAILBOX);
        int c = spawn([&] {
            login("N0CCC");
            while (got_c.size() < 1) {
                drain(got_c);
                wdelay(100);
            }
        }, "user", TF_MAILBOX);
        spawn([&] {
            login("N0AAA");
            // The calls are given in lower case but reach N0BBB and come out as "*N0AAA*". The 200
            // characters have no blank to cut at, so they are split hard into 79 + 79 + 42.
            to_b = mbtalk("n0aaa", "n0bbb", std::string(200, 'x').c_str());
            std::string words;
            for (int i = 0; i < 20; i++) words += "word ";
            to_b_blanks = mbtalk("N0AAA", "N0BBB", words.c_str());
            to_all = mbtalk("N0AAA", "ALL", "hello all");
            to_nobody = mbtalk("N0AAA", "N0ZZZ", "anybody?");
        }, "sender", TF_MAILBOX);
        // The receivers poll every 100 ms, so two seconds let them collect everything and end by
        // themselves. The kills matter when fewer messages than expected arrive.
        wdelay(2000);
        killtask(b, 0);
        killtask(c, 0);
    });
    EXPECT_EQ(to_b, 3);            // the third piece is the third message
    // The second text adds pieces four and five behind the three still waiting.
    EXPECT_EQ(to_b_blanks, 5);
    EXPECT_EQ(to_all, 1);          // N0CCC's queue was empty
    EXPECT_EQ(to_nobody, 0);
    ASSERT_EQ(got_b.size(), 6u);
    // A text that needs splitting puts the sender on a line of its own; a short one such as "hello
    // all" follows the sender on the same line. Later pieces carry no sender.
    EXPECT_EQ(got_b[0], "*N0AAA*:\n" + std::string(79, 'x'));
    EXPECT_EQ(got_b[1], std::string(79, 'x'));
    EXPECT_EQ(got_b[2], std::string(42, 'x'));
    // Cut at the last blank within 80 characters; the blank is dropped.
    EXPECT_EQ(got_b[3], "*N0AAA*:\nword word word word word word word word word word word word word word word word");
    // The 100 characters lose 79 shown ones and the dropped blank, which leaves 20: four words
    // with the blank after the last one kept.
    EXPECT_EQ(got_b[4], "word word word word ");
    EXPECT_EQ(got_b[5], "*N0AAA*: hello all");
    EXPECT_EQ(got_c, std::vector<std::string>{"*N0AAA*: hello all"});
}

// The queue holds 19 messages. The twentieth call still returns 20, so the return value alone does
// not tell that the text was stored; the memory count does.
TEST_F(TaskList, TwentiethMessageIsDropped) {
    std::vector<int> results;
    int used_before = 0, used_after = 0;
    env.run([&] {
        int target = spawn([] {
            login("N0BBB");
            sleep_forever();
        }, "user", TF_MAILBOX);
        used_before = t_used();
        for (int i = 1; i <= 20; i++) {
            char text[16];
            std::snprintf(text, sizeof text, "msg %d", i);
            results.push_back(convin(target, tasks[target]->taskstate, "N0AAA", text, 0));
        }
        // One block for each stored message, and none for the twentieth.
        EXPECT_EQ(t_used(), used_before + 19);
        killtask(target, 0);   // its messages go with it
        used_after = t_used();
    });
    std::vector<int> expected;
    for (int i = 1; i <= 20; i++) expected.push_back(i);
    EXPECT_EQ(results, expected);
    // Lower than before the first message, because the kill releases the target's own blocks along
    // with its queue.
    EXPECT_LT(used_after, used_before);
    EXPECT_EQ(t_used(), 0);
}

TEST_F(TaskList, LoggedInCountsOtherLogins) {
    env.run([&] {
        // Makes the body of one login. The inner lambda copies its values, as the parameters are
        // gone by the time the task runs.
        auto user = [](const char* call, int job, int counts) {
            return [=] {
                taskstate_t* s = login(call, nullptr, job);
                s->countlogin = uint8_t(counts);
                sleep_forever();
            };
        };
        spawn(user("N0BBB", J_IDLE, 1), "user", TF_MAILBOX);
        spawn(user("N0BBB", J_CONVERS, 0), "user", TF_MAILBOX);
        spawn(user("N0BBB", J_READ, 1), "user", TF_MAILBOX);
        spawn([] {
            login("N0BBB");
            // With the last argument 0 the answer is yes or no: three other tasks match, yet the
            // result is 1.
            EXPECT_EQ(loggedin("N0BBB", 0, 0), 1);
            // The call is compared without regard to case, and a job other than 0 narrows the
            // search. The match is the login with countlogin 0, so that field does not matter in
            // this mode.
            EXPECT_EQ(loggedin("n0bbb", J_CONVERS, 0), 1);
            EXPECT_EQ(loggedin("N0BBB", J_SEND, 0), 0);
            EXPECT_EQ(loggedin("N0BBB", 0, 1), 2);   // not the caller, not the uncounted one
            EXPECT_EQ(loggedin("N0ZZZ", 0, 1), 0);
        }, "self", TF_MAILBOX);
        for (int i = 1; i < MAXTASKS; i++)
            if (tasks[i]) killtask(i, 0);
    });
}

// The watched task writes a line every 300 ms to its link.
void chatter() {
    login("N0CALL");
    for (;;) {
        putf("hello\n");
        wdelay(300);
    }
}

// Covers a task id that does not exist, the caller's own id, and a target that already has a
// watcher. Each refusal returns 0 and writes one message.
TEST_F(TaskList, MonitorRefusals) {
    env.run([&] {
        tasklist_install();
        int target = spawn(chatter, "user", TF_MAILBOX);
        spawn([&] {
            login("N0VIEW", "mon.txt");
            EXPECT_EQ(monitor(77, 0), 0);
            EXPECT_EQ(monitor(current_tid, 0), 0);
            monbuf_t other{};
            // Points at a local of this task, so it has to be taken off again before the local
            // goes away and before the target writes its next line.
            tasks[target]->monitor = &other;
            EXPECT_EQ(monitor(target, 0), 0);
            tasks[target]->monitor = nullptr;
            s_fclose(curstate()->outfile);
            curstate()->outfile = nullptr;
        }, "viewer", TF_MAILBOX);
        killtask(target, 0);
    });
    EXPECT_EQ(home.read("mon.txt"),
              "monitor: invalid task-id.\nmonitor: invalid task-id.\nmonitor: task monitor busy.\n");
}

TEST_F(TaskList, MonitorShowsTheTargetUntilItDies) {
    int result = -1;
    env.run([&] {
        tasklist_install();
        int target = spawn(chatter, "user", TF_MAILBOX);
        spawn([&] {
            login("N0VIEW", "mon.txt");
            result = monitor(target, 0);
            s_fclose(curstate()->outfile);
            curstate()->outfile = nullptr;
        }, "viewer", TF_MAILBOX);
        // Time for several lines at one every 300 ms. The wait after the kill lets the watcher
        // notice the death, print its last message and close the file.
        wdelay(1000);
        killtask(target, 0);
        wdelay(1000);
    });
    EXPECT_EQ(result, 1);
    std::string out = home.read("mon.txt");
    // Exactly 32 characters: 26 for the heading with its line feed and 6 for "hello\n". The target
    // is task 1 as the first one spawned.
    EXPECT_EQ(out.substr(0, 32), "monitor: task 1 (N0CALL):\nhello\n");
    // The target's lines end with a carriage return on the link, but the watcher must see plain
    // line feeds.
    EXPECT_EQ(out.find('\r'), std::string::npos);
    const std::string died = "hello\nmonitor: server task died.\n";
    ASSERT_GE(out.size(), died.size());
    EXPECT_EQ(out.substr(out.size() - died.size()), died);
    EXPECT_EQ(t_used(), 0);
}

TEST_F(TaskList, MonitorEndsOnInputAndAKilledWatcherLetsGo) {
    env.run([&] {
        tasklist_install();
        int target = spawn(chatter, "user", TF_MAILBOX);
        int watcher = spawn([&] {
            login("N0VIEW", "mon.txt");
            EXPECT_EQ(monitor(target, letters("O")), 1);   // output left out: shows nothing
            s_fclose(curstate()->outfile);
            curstate()->outfile = nullptr;
        }, "viewer", TF_MAILBOX);
        wdelay(700);
        // Proves that the watch is running, without which the checks after the input would pass
        // for the wrong reason.
        EXPECT_NE(tasks[target]->monitor, nullptr);
        typed = true;
        wdelay(700);
        EXPECT_EQ(tasks[watcher], nullptr);
        EXPECT_EQ(tasks[target]->monitor, nullptr);
        // Has to be reset first, or the second watcher would take the old input as its own and end
        // at once.
        typed = false;
        // A watcher that is killed takes its buffer off the target.
        int second = spawn([&] {
            login("N0VIEW");
            monitor(target, 0);
        }, "viewer", TF_MAILBOX);
        wdelay(700);
        EXPECT_NE(tasks[target]->monitor, nullptr);
        killtask(second, 0);
        // Checked with no wait in between: the buffer must be off the target as soon as killtask
        // returns, because the target would otherwise write into memory that went with the
        // watcher.
        EXPECT_EQ(tasks[target]->monitor, nullptr);
        wdelay(700);   // the target goes on writing
        killtask(target, 0);
    });
    // Only the heading, since option O left out the lines written during the watch.
    EXPECT_EQ(home.read("mon.txt"), "monitor: task 1 (N0CALL):\n");
    EXPECT_EQ(t_used(), 0);
}

// Drives the sweep by hand at 490, 505 and 606 seconds of idle time, around the two limits of a 10
// minute timeout. A sysop and a task with a job, both with 1 minute, must outlive all three.
TEST_F(TaskList, IdleTimeoutWarnsThenEnds) {
    std::vector<std::string> seen;
    bool sysop_alive = false, reader_alive = false;
    int target = -1;
    env.run([&] {
        boxparams.timeoutwarning = 1;
        target = spawn([&] {
            login("N0BBB");
            settimeout(10);
            char text[CONVTEXT];
            for (;;) {
                while (convtake(text)) seen.push_back(text);
                wdelay(500);
            }
        }, "user", TF_MAILBOX);
        int sysop = spawn([] {
            login("N0SYS")->sysop = 1;
            settimeout(1);
            sleep_forever();
        }, "user", TF_MAILBOX);
        int reader = spawn([] {
            login("N0RRR", nullptr, J_READ);
            settimeout(1);
            sleep_forever();
        }, "user", TF_MAILBOX);
        wdelay(490000);   // warning due after 500 s, the end after 600 s
        test_killtime();
        EXPECT_TRUE(seen.empty());
        wdelay(15000);
        test_killtime();
        // The target looks at its queue every 500 ms, so it needs a moment to pick up the warning.
        wdelay(1000);
        EXPECT_EQ(seen, std::vector<std::string>{"*SYSTEM*: *** Timeout warning!\n"});
        EXPECT_NE(tasks[target], nullptr);
        wdelay(100000);
        test_killtime();
        // Already gone when the sweep returns. The final text is in seen all the same, so the
        // sweep has to wait between telling the task and killing it.
        EXPECT_EQ(tasks[target], nullptr);
        sysop_alive = tasks[sysop] != nullptr;
        reader_alive = tasks[reader] != nullptr;
        killtask(sysop, 0);
        killtask(reader, 0);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"*SYSTEM*: *** Timeout warning!\n", "*SYSTEM*: *** TIMEOUT\n"}));
    EXPECT_TRUE(sysop_alive);
    EXPECT_TRUE(reader_alive);
}

// The sweep tells a task of its timeout, waits, then kills. If the task leaves during that wait
// and another takes its slot, the same id means a different task, and killing by id alone would
// hit the wrong one.
TEST_F(TaskList, TimeoutSpareATaskThatTookTheSlotDuringTheWait) {
    int victim = -1, successor = -1;
    bool successor_alive = false;
    env.run([&] {
        victim = spawn([] {
            login("N0BBB");
            settimeout(1);
            char text[CONVTEXT];
            for (;;) {   // leaves by itself when told of the timeout
                while (convtake(text))
                    if (strstr(text, "TIMEOUT")) return;
                wdelay(200);
            }
        }, "user", TF_MAILBOX);
        int helper = spawn([&] {
            while (tasks[victim]) wdelay(100);
            // Spawned as soon as the slot is free, so that it gets the victim's id while the sweep
            // is still waiting.
            successor = spawn([] { sleep_forever(); }, "user", TF_MAILBOX);
        }, "helper");
        wdelay(65000);
        test_killtime();
        // The comparison with victim confirms that the slot really was reused; without it the test
        // could pass without ever reaching the situation.
        successor_alive = successor == victim && tasks[successor] != nullptr;
        // The successor sits in the victim's slot, so killing that id removes it.
        for (int id : {victim, helper})
            if (tasks[id]) killtask(id, 0);
    });
    EXPECT_TRUE(successor_alive);
}

}  // namespace
}  // namespace tarn
