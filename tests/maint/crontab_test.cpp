// The crontab: time fields and entries of crontab.trn, the job table, the
// crontab task over days of simulated time (default schedule, summer time,
// the idle-timeout sweep) and the hourly health checks.
#include "maint/crontab.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "maint/crond.h"
#include "platform/clock.h"
#include "testutil/testenv.h"

namespace tarn::test {
namespace {

// Unix seconds, all at UTC. The two 23:50 values lie ten minutes before the last Sunday of March
// and of October, so a run started there crosses midnight first and the change of summer time an
// hour or more later.
constexpr int64_t SUN_2026_07_05 = 1783209600;   // Sunday 00:00 UTC
constexpr int64_t SAT_2027_03_27_2350 = 1806191400;
constexpr int64_t SAT_2027_10_30_2350 = 1824940200;
constexpr int64_t SAT_2026_08_01 = 1785542400;
constexpr int64_t MINUTE = 60, HOUR = 3600, DAY = 86400;

// A job as the crontab started it.
struct started_t {
    std::string task;    // task name
    uint16_t flags;
    std::string param;
    std::string when;    // local "Www HH:MM"
};
// Filled by the stub hooks and read back by the tests. These globals outlive a single test, so
// SetUp empties them; tests that loop over cases clear them again for each case where they count
// per case.
std::vector<started_t> started;
std::vector<std::string> batches;   // names given to runbatch
int measurements = 0;
int sysinfos = 0;

// Adds localoffset() to the UTC clock before splitting it into fields, so the recorded time is the
// one a crontab entry is written in and not plain UTC.
std::string local_when() {
    struct tm t;
    secs_to_tm(int64_t(utcnow()) + localoffset(), &t);
    char text[16];
    std::snprintf(text, sizeof text, "%s %02d:%02d", weekday_names[t.tm_wday], t.tm_hour, t.tm_min);
    return text;
}

// One stub serves for five hooks. It can tell the jobs apart because it runs inside the started
// task and reads the name and flags from current_task; a null param is stored as an empty string,
// since std::string must not be built from null.
void record_job(char* param) {
    started.push_back({current_task->name, current_task->flags, param ? param : "", local_when()});
}

struct tm tm_of(int64_t secs) {
    struct tm t;
    secs_to_tm(secs, &t);
    return t;
}

// Counts occurrences, not lines: a text found twice in one line counts twice. The search resumes
// one character after each hit, so overlapping hits count as well.
int count_lines(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// Puts the kernel on a manual clock and the jobs on recording stubs, so days of schedule can be
// run and then checked from the recorded starts and the trace file. The clock starts on Sunday
// 00:00 UTC; a test that needs another time calls at() before it runs anything.
class Crontab : public ::testing::Test {
protected:
    void SetUp() override {
        // The manual clock has to be in place before the two resets, so that ticks and time of day
        // start from it and not from the clock used before.
        platform::use_clock(&clock);
        ticks_reset();
        clock_reset();
        ::mkdir("trace", 0755);
        std::strcpy(boxparams.boxadress, "N0BBS.#NCA.CA.USA.NOAM");
        std::strcpy(boxparams.boxcall, "N0BBS");
        std::strcpy(boxparams.userpath, "user");
        std::strcpy(boxparams.infopath, "info");
        boxparams.tracelevel = 0;
        boxparams.pcisutc = 1;
        boxparams.summertime = 0;
        started.clear();
        batches.clear();
        measurements = sysinfos = 0;
        // Clears every hook first, so one that is not assigned below cannot be left over from an
        // earlier test.
        cron_hooks = cron_hooks_t{};
        cron_hooks.beacon = cron_hooks.forward = cron_hooks.postfwd = cron_hooks.purge = cron_hooks.reorg = &record_job;
        cron_hooks.runbatch = [](const char* name) {
            batches.push_back(name);
            return 0;
        };
        // The first measurement fails, the second one gives the index.
        sys.cpuindex = 0;
        cron_hooks.measure_cpu = [] {
            // sys.cpuindex staying at 0 is what marks the first measurement as failed. From the
            // second call on it is 1234, so a count above 2 would mean that the crontab keeps
            // measuring although it has an index.
            if (++measurements >= 2) sys.cpuindex = 1234;
        };
        cron_hooks.sysinfo = [] { sysinfos++; };
    }
    // The hooks and the CPU index are global and would otherwise carry the stubs into tests
    // outside this fixture.
    void TearDown() override {
        cron_hooks = cron_hooks_t{};
        sys.cpuindex = 0;
    }

    // Setting the wall time alone is not enough: clock_reset() must follow, so that the kernel
    // takes up the jump.
    void at(int64_t wall) {
        clock.set_wall(wall);
        clock_reset();
    }

    // Runs the crontab task from the clock's present time until `until`
    // (wall time), then shuts down; extra runs beside it.
    void run_crond(int64_t until, const std::function<void()>& extra = {}) {
        env.run([&] {
            crond_start();
            if (extra) extra();
            // The stopper polls, so shutdown comes at its first wake at or after the wanted time,
            // not exactly on it; tests that count minutes allow for this. The flag stays set
            // afterwards, and a second run in the same test has to clear it first.
            spawn([until] {
                while (platform::wall_seconds() < until) wdelay(30000);
                sys.shutdown_req = true;
            }, "stopper");
        });
    }

    std::string log() const { return home.read("trace/syslog_r.trn"); }

    // Keeps the order of starting, so a result can be compared with an ordered list of times. An
    // empty name is a valid argument: the plain reorg runs under it.
    std::vector<std::string> jobs_named(const std::string& task) const {
        std::vector<std::string> when;
        for (const started_t& s : started)
            if (s.task == task) when.push_back(s.when);
        return when;
    }

    platform::ManualClock clock{SUN_2026_07_05, 0};   // outlives env, which uses it
    KernelEnv env;
    TestHome home;
};

// --- time fields and entries ------------------------------------------------------

TEST(CronField, Forms) {
    struct Case {
        const char* field;
        std::vector<int> match, miss;
    };
    const Case cases[] = {
        {"*", {0, 1, 31, 59}, {}},
        {"*/5", {0, 5, 30, 55}, {1, 4, 56, 59}},
        {"*/0", {}, {0, 1, 5}},
        {"*/x", {}, {0, 1}},
        {"7", {7}, {0, 17, 70}},
        {"0,30", {0, 30}, {15, 3, 300}},
        {"1-5,10", {1, 2, 3, 4, 5, 10}, {0, 6, 9, 11}},
        {"0,15,30,45", {0, 15, 30, 45}, {1, 14, 16, 59}},
        {"10-20", {10, 15, 20}, {9, 21}},
        {"3,*/20", {0, 3, 20, 40}, {1, 10, 21}},
        {"x", {}, {0, 1}},
        {"", {}, {0}},
        {"*x", {}, {0}},
        {"99999999999", {}, {0, 59}},
    };
    for (const Case& c : cases) {
        for (int v : c.match) EXPECT_EQ(cron_field(c.field, v), 1) << '"' << c.field << "\" should match " << v;
        for (int v : c.miss) EXPECT_EQ(cron_field(c.field, v), 0) << '"' << c.field << "\" should not match " << v;
    }
}

TEST(CronEntry, LinesOfTheFile) {
    // All the lines are judged at this one moment, Sunday 5 July, 04:05. tm_mon counts from 0 and
    // is 6 here, while the file writes July as 7, so the entry with "5 7 0" is due only if the
    // month is shifted by one.
    const struct tm sunday_0405 = tm_of(SUN_2026_07_05 + 4 * HOUR + 5 * MINUTE);
    struct Case {
        const char* line;
        int kind;
        const char* command;
    };
    // The length is judged before the words: "5 4 * *" with its newline is 8 characters and passes
    // as a comment, while the same four fields spread over 10 characters are a syntax error.
    const Case cases[] = {
        {"; a comment line\n", CRON_COMMENT, ""},
        {" 5 4 * * 0 reorg\n", CRON_COMMENT, ""},       // begins with a blank
        {"5 4 * *\n", CRON_COMMENT, ""},               // 8 characters: not an entry at all
        {"5 4 * * 0 \n", CRON_SYNTAX, ""},             // five words
        {"5 4 *   *\n", CRON_SYNTAX, ""},              // four fields
        {"5 4 * * 0 reorg I\n", CRON_DUE, "reorg"},    // the sixth word is reorg
        {"5 4 * * 0 reorgI\n", CRON_DUE, "reorgI"},
        {"5 4 5 7 0 purge\n", CRON_DUE, "purge"},      // day 5, July, Sunday
        {"5 4 6 7 * purge\n", CRON_IDLE, ""},          // another day
        {"5 4 * 8 * purge\n", CRON_IDLE, ""},          // another month
        {"5 4 * * 1 purge\n", CRON_IDLE, ""},          // Monday
        {"*/5 4 * * * a\n", CRON_DUE, "a"},
        {"6 4 * * * a\n", CRON_IDLE, ""},
    };
    for (const Case& c : cases) {
        // One byte more than the longest word, for the terminating zero.
        char command[CRONTAB_WORDMAX + 1] = "";
        EXPECT_EQ(cron_entry(c.line, sunday_0405, command), c.kind) << c.line;
        // The command is compared for due entries only; for the other kinds the buffer's content
        // is not part of what is tested.
        if (c.kind == CRON_DUE) {
            EXPECT_STREQ(command, c.command) << c.line;
        }
    }
}

// --- the file ------------------------------------------------------------------------

TEST_F(Crontab, MissingFileGetsTheDefault) {
    env.run([] { crontab(tm_of(SUN_2026_07_05 + 3 * HOUR + 5 * MINUTE)); });
    EXPECT_EQ(home.read(CRONTAB_FILE), CRONTAB_DEFAULT);
    EXPECT_EQ(count_lines(log(), "#L cron: crontab.trn generated"), 1);
    // The default file is read at once: 03:05 is the purge.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].task, "Purge");
}

TEST_F(Crontab, LongLinesAndSyntaxErrorsByLineNumber) {
    // The tail of an over-long comment looks like an entry; it is passed over.
    std::string lines = "; " + std::string(CRONTAB_LINEMAX, 'x') + "  * * * * * beacon\n";
    lines += "* * * * purge\n";
    lines += "* * * * * forward\n";
    home.write(CRONTAB_FILE, lines);
    env.run([] { crontab(tm_of(SUN_2026_07_05)); });
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].task, "Forward");
    EXPECT_EQ(count_lines(log(), "#S crontab: syntax line 2"), 1) << log();
    // An existing file is left as it is, even with errors in it; only a missing one is written
    // anew.
    EXPECT_EQ(home.read(CRONTAB_FILE), lines);
}

TEST_F(Crontab, MonthlySysinfoAtMidnightOfTheFirst) {
    // A file without entries, so the system info seen here comes from the crontab's own monthly
    // step and not from a line of the file.
    home.write(CRONTAB_FILE, ";\n");
    const int64_t first = SAT_2026_08_01;
    env.run([&] {
        // Only the first of the four times may count: 1 August 00:00. The others miss by one field
        // each, being 00:01 on the same day, midnight of 2 August and midnight of 31 July.
        for (int64_t t : {first, first + MINUTE, first + DAY, first - DAY}) crontab(tm_of(t));
    });
    EXPECT_EQ(sysinfos, 1);
}

// --- the jobs -------------------------------------------------------------------------

TEST_F(Crontab, JobTable) {
    home.write("save.bat", "true\n");
    struct Case {
        const char* word;
        const char* task;    // "" = nothing started
        uint16_t flags;
        const char* param;
    };
    // Words are matched without regard to case, and the letters after "reorg" become both the task
    // name and the parameter: "reorgI" gives "I", plain "REORG" gives an empty string for both.
    const Case cases[] = {
        {"beacon", "Beacon", CRONJOB_FLAGS, "Beacon"},
        {"PURGE", "Purge", CRONJOB_FLAGS, "Purge"},
        {"Forward", "Forward", CRONJOB_FWDFLAGS, "Forward"},
        {"postfwd", "Postfwd", CRONJOB_FLAGS, "Postfwd"},
        {"reorgI", "I", CRONJOB_FLAGS, "I"},
        {"REORG", "", CRONJOB_FLAGS, ""},
        {"save", "save", TF_BACKGROUND, "save"},
        {"quarter", nullptr, 0, nullptr},   // no quarter.bat
    };
    env.run([&] {
        for (const Case& c : cases) {
            started.clear();
            batches.clear();
            // The results are checked straight after the call with no wait between, so the job
            // must have run by the time cron_run() returns.
            int id = cron_run(c.word);
            // A null task marks the case where nothing may start and 0 is returned. An empty name
            // is different: it belongs to the plain reorg, which does start.
            if (!c.task) {
                EXPECT_EQ(id, 0) << c.word;
                EXPECT_TRUE(started.empty() && batches.empty()) << c.word;
                continue;
            }
            EXPECT_GT(id, 0) << c.word;
            // A batch file goes to the runbatch stub, which fills batches and not started, so only
            // the name handed over is checked here.
            if (std::string(c.word) == "save") {
                ASSERT_EQ(batches.size(), 1u);
                EXPECT_EQ(batches[0], "save");
                continue;
            }
            ASSERT_EQ(started.size(), 1u) << c.word;
            EXPECT_EQ(started[0].task, c.task) << c.word;
            EXPECT_EQ(started[0].flags, c.flags) << c.word;
            EXPECT_EQ(started[0].param, c.param) << c.word;
        }
    });
}

TEST_F(Crontab, MissingSubsystemsAreLoggedNotStarted) {
    cron_hooks = cron_hooks_t{};
    // The batch file exists, so "save" can fail only for want of a runner and not for want of the
    // file.
    home.write("save.bat", "true\n");
    env.run([] {
        for (const char* word : {"beacon", "forward", "postfwd", "reorgN", "save"}) EXPECT_EQ(cron_run(word), 0) << word;
    });
    const std::string text = log();
    for (const char* line : {"#R crontab: beacon not available", "#R crontab: forward not available",
                             "#R crontab: postfwd not available", "#R crontab: reorgN not available",
                             "#R crontab: save.bat not run: no batch runner"})
        EXPECT_EQ(count_lines(text, line), 1) << line << "\n" << text;
}

// --- the task ---------------------------------------------------------------------------

TEST_F(Crontab, DefaultScheduleOverADayAndAHalf) {
    for (const char* bat : {"minute.bat", "fiveminute.bat", "save.bat", "startup.bat"}) home.write(bat, "true\n");
    // One second past midnight, so the run begins inside the minute 00:00. It ends on Monday at
    // 04:10, late enough to pass Monday 04:05 and show that the weekly reorganisation does not run
    // again there.
    at(SUN_2026_07_05 + 1);
    run_crond(SUN_2026_07_05 + DAY + 4 * HOUR + 10 * MINUTE);

    EXPECT_EQ(jobs_named("Purge"), (std::vector<std::string>{"Sun 03:05", "Mon 03:05"}));
    EXPECT_EQ(jobs_named("Postfwd"), (std::vector<std::string>{"Sun 02:05", "Mon 02:05"}));
    // The weekly full reorganisation: Sundays only.
    EXPECT_EQ(jobs_named(""), (std::vector<std::string>{"Sun 04:05"}));
    const int minutes = 28 * 60 + 10;   // evaluated minutes, 00:00 to 04:09 of the next day
    // Two starts an hour over 28 full hours, and one more in the ten minutes after Monday 04:00:
    // 57 in all.
    EXPECT_EQ(int(jobs_named("Beacon").size()), 2 * 28 + 1);
    EXPECT_EQ(int(jobs_named("Forward").size()), 2 * 28 + 1);

    std::map<std::string, int> runs;
    for (const std::string& b : batches) runs[b]++;
    EXPECT_EQ(runs["startup"], 1);
    // 28 * 60 + 10 gives 1690 minutes, and a fifth of that is 338 runs of fiveminute. The margins
    // cover the minutes at both ends of the run, where start and shutdown do not fall on an exact
    // boundary.
    EXPECT_NEAR(runs["minute"], minutes, 2);
    EXPECT_NEAR(runs["fiveminute"], minutes / 5, 1);
    EXPECT_EQ(runs["save"], 2);
    EXPECT_EQ(runs.count("quarter"), 0u);   // no quarter.bat
    // At start, and in the first minute ending in 7 because that one failed.
    EXPECT_EQ(measurements, 2);
    EXPECT_EQ(count_lines(log(), "#R mbcron: started"), 1);
}

TEST_F(Crontab, SummerTimeChangeIsLoggedAfterMidnight) {
    struct Case {
        const char* what;
        int64_t start;
        int pcisutc;
        const char* line;   // null: no line
    };
    // In the second case summer time is already in force at the start, yet only the line with 0s
    // may appear: the offset valid at the start has to be taken up without a log entry. With the
    // clock in UTC the same March night must log nothing.
    const Case cases[] = {
        {"summer time begins", SAT_2027_03_27_2350, 0, "#L mbcron: new daylightsaving: 3600s"},
        {"summer time ends", SAT_2027_10_30_2350, 0, "#L mbcron: new daylightsaving: 0s"},
        {"clock in UTC", SAT_2027_03_27_2350, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.write(CRONTAB_FILE, ";\n");
        // Empties the trace, so the counts below belong to this case alone.
        home.write("trace/syslog_r.trn", "");
        boxparams.pcisutc = int16_t(c.pcisutc);
        boxparams.summertime = 1;
        boxparams.stimeoffset = 0;
        // The stopper of the previous case left this set, and the new run would otherwise shut
        // down at once.
        sys.shutdown_req = false;
        at(c.start);
        // From Saturday 23:50 to Monday 00:10, past two midnights. The change falls between them,
        // so exactly one of the two may log it.
        run_crond(c.start + DAY + 20 * MINUTE);
        const std::string text = log();
        EXPECT_EQ(count_lines(text, "new daylightsaving"), c.line ? 1 : 0) << text;
        if (c.line) {
            EXPECT_EQ(count_lines(text, c.line), 1) << text;
        }
    }
}

TEST_F(Crontab, IdleTasksAreTimedOut) {
    home.write(CRONTAB_FILE, ";\n");
    bool finished = false, unwound = false;
    // The destructor also runs when the task ends normally, so unwound alone proves little.
    // Together with finished still false it shows that the task was broken off inside its loop and
    // its stack was unwound, so that its local objects were released.
    struct Unwind {
        bool& flag;
        ~Unwind() { flag = true; }
    };
    run_crond(SUN_2026_07_05 + 5 * MINUTE, [&] {
        spawn([&] {
            Unwind u{unwound};
            // The task sets its own limit and then only sleeps. Were it not timed out, it would
            // see the shutdown request of the stopper, leave the loop and set finished.
            settimeout(1);
            while (!sys.shutdown_req) wdelay(1000);
            finished = true;
        }, "idle", TF_MAILBOX);
    });
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(finished) << "the idle task was not ended";
    EXPECT_EQ(count_lines(log(), "#R timeout: idle"), 1) << log();
}

// --- the health checks -----------------------------------------------------------------------

TEST_F(Crontab, BoxcheckFindings) {
    struct Case {
        const char* address;
        int64_t now;
        const char* finding;   // null: none
    };
    // "NOAM" lacks the ".#" as well, yet only one finding is expected, so an address is reported
    // for its first fault only. The last case has a good address and a clock one second below the
    // accepted limit.
    const Case cases[] = {
        {"N0BBS.#NCA.CA.USA.NOAM", SUN_2026_07_05, nullptr},
        {"NOAM", SUN_2026_07_05, "#S cron: no valid H-boxaddress NOAM"},
        {"DB0ABC.BAY.DEU.EU", SUN_2026_07_05, "#S cron: no '.#'in boxaddress DB0ABC.BAY.DEU.EU"},
        {"OE1ABC.#W.AUT.EU", SUN_2026_07_05, nullptr},
        {"DB0ABC.#BAY.DEU.EURO", SUN_2026_07_05, "#S cron: .EURO in boxaddress DB0ABC.#BAY.DEU.EURO"},
        {"N0BBS.#NCA.CA.USA.NOAM", CROND_SANE_CLOCK - 1, "#S cron: date setup incorrect"},
    };
    for (const Case& c : cases) {
        home.write("trace/syslog_r.trn", "");
        std::strcpy(boxparams.boxadress, c.address);
        // A finding sets this to 1, so it is cleared for each case; otherwise a good address after
        // a bad one would seem to be disabled too.
        boxparams.disable = 0;
        at(c.now);
        env.run([] { boxcheck(); });
        const std::string text = log();
        EXPECT_EQ(count_lines(text, "#S "), c.finding ? 1 : 0) << c.address << "\n" << text;
        if (c.finding) {
            EXPECT_EQ(count_lines(text, c.finding), 1) << text;
        }
        EXPECT_EQ(boxparams.disable, c.finding ? 1 : 0) << c.address;
    }
}

TEST_F(Crontab, BoxcheckRepairsTheCheckListNumbers) {
    struct Case {
        const char* checknum;   // null: missing
        bool reorg;
    };
    // The number file is missing, empty, or holds four bytes. Only the last is accepted; the other
    // two must start a reorg with the parameter "N".
    const Case cases[] = {{nullptr, true}, {"", true}, {"\1\0\0\0", false}};
    for (const Case& c : cases) {
        started.clear();
        // The check list itself is present in each case, so the state of the number file alone
        // decides.
        home.write("check.trn", std::string(128, 'x'));
        ::unlink((home.path() + "/checknum.trn").c_str());
        // The length is passed explicitly because the bytes after the first are zero: built as a
        // plain C string, the content would end after one byte. An empty literal gives length 0, a
        // file that exists but holds nothing.
        if (c.checknum) home.write("checknum.trn", std::string(c.checknum, c.checknum[0] ? 4 : 0));
        env.run([] { boxcheck(); });
        ASSERT_EQ(started.size(), c.reorg ? 1u : 0u);
        if (c.reorg) {
            EXPECT_EQ(started[0].param, "N");
        }
    }
}

TEST_F(Crontab, FreeSpaceOfADirectoryNotMadeYet) {
    const uint32_t home_free = diskfree(".", 0);
    // Guards the comparison below: with 0 free here, a 0 for the missing directory would pass as
    // well. The margin of one percent plus 1024 allows for other use of the disk between the two
    // calls.
    ASSERT_GT(home_free, 0u);
    // The store makes a directory with its first message; until then the
    // space is that of the place it will be made in.
    EXPECT_NEAR(double(crond_diskfree("user/n0call/not/there")), double(home_free), home_free * 0.01 + 1024);
    // Plain diskfree() gives 0 for the missing path, so the search for an existing parent
    // directory is the work of crond_diskfree() and callers that need it must use that one.
    EXPECT_EQ(diskfree("user/n0call/not/there", 0), 0u);
}

}  // namespace
}  // namespace tarn::test
