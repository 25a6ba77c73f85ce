// The purge: which records are due, the purge of one directory (index
// rewrite, message files, check list, empty and temporary directories,
// damaged indexes, busy directories), the full purge with its parameters and
// notices, the PURGE command, a purge beside users who send and read, and
// crash safety: a child purging the store is killed at every step that
// changes a file.
#include "maint/purge.h"

#include "session/import.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "store/boards.h"
#include "util/callsign.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "util/mailname.h"
#include "store/maildir.h"
#include "store/crashchild.h"
#include "store/storefixture.h"
#include "util/textscan.h"
#include "testutil/session.h"
#include "testutil/testenv.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::Msg;
using test::STORE_NOW;

constexpr int32_t DAY = 86400;

// Names from time2f are upper case in the index records, while the files and directories lie on
// disk in lower case; paths built from a name go through here.
std::string lower(std::string s) {
    for (char& c : s) c = ascii_tolower(c);
    return s;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". Text without a hit gives 0.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// An index record as the store lays it out, written here from the layout
// (not by the code under test).
std::string index_record(const std::string& name, int life, char type, char hold, char mark, const std::string& dir,
                   char read = ' ', bool flagfield = true) {
    // The record starts as blanks and is filled in by column, so each replacement has to keep the
    // length. The name must be exactly 7 characters and dir at most 7, or it would run into the
    // read mark at offset 22.
    std::string r(IREC_LEN, ' ');
    r.replace(0, 7, name);
    r[7] = '<';
    r.replace(8, 6, "DL1ABC");
    // The cases below use '>' for a message that is not erased and E, K or X for one that is.
    r[14] = mark;
    r.replace(15, dir.size(), dir);
    r[22] = read;
    r[23] = '~';
    r[30] = '@';
    r[37] = '$';
    r[50] = '#';
    char digits[8];
    // "%3d" pads but does not cut: 30 becomes " 30" and 999 fills the field, while a four-digit
    // lifetime would lengthen the record and shift the columns behind it.
    std::snprintf(digits, sizeof digits, "%3d", life);
    r.replace(51, 3, digits);
    r[54] = '%';
    // Without the flag field offsets 60 to 76 stay blank and type and hold are not stored. This is
    // the older form, where the destination has to tell a mail from a bulletin.
    if (flagfield) {
        r[60] = '|';
        r.replace(61, 16, std::string(16, '!'));
        r[61] = type;
        r[62] = hold;
    }
    r[77] = '-';
    r.replace(78, 5, "Title");
    r[126] = '\r';
    r[127] = '\n';
    return r;
}

// --- which records are due -------------------------------------------------------

class PurgeDue : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock stands still at STORE_NOW. The two resets drop what the time functions kept
        // from an earlier test, so the names made here depend on this clock.
        platform::use_clock(&clock_);
        clock_reset();
        time2f_reset();
    }
    void TearDown() override {
        // The clock is a member of the fixture, so it has to be taken out of use before the
        // fixture goes, or the platform would keep a pointer to a dead object.
        platform::use_clock(nullptr);
        clock_reset();
    }
    test::BoxParams params_;
    platform::ManualClock clock_{STORE_NOW, 0};
};

// Each case becomes one index record, and purge_due is asked about it at the moment the message
// reaches the given age. No store or task is needed, as the record, the time and the parameters
// decide.
TEST_F(PurgeDue, Rules) {
    const std::string name = time2f(STORE_NOW);
    // The age counts from the time read back out of the name, not from STORE_NOW, so that any
    // rounding in the name cannot move the limits tested to the second.
    const int32_t arrived = f2time(name.c_str());
    struct Case {
        const char* what;
        int32_t age;
        int life;
        char type, hold, mark;
        uint16_t nopurge, remerase;
        int due;
        // The initializer lists that stop at due get this default; the two older-form cases end
        // with an explicit false.
        bool flagfield = true;
    };
    const int32_t H = 3600;
    // The pairs mark the limits. A lifetime of 30 is over at exactly 30 days, but the hold age
    // must be exceeded by a second. Lifetime 999 does not expire, yet an erased message with it is
    // due. Value 4 of nopurge spares an expired bulletin until it is erased, and then expiry is
    // the reason given if both apply. A remerase of 3 keeps a message marked X at one day old, but
    // not one marked E.
    const Case cases[] = {
        {"personal, lifetime 30, 30 days old", 30 * DAY, 30, 'P', '!', '>', 0, 0, DUE_LT},
        {"personal, lifetime 30, 29 days 23 hours old", 30 * DAY - H, 30, 'P', '!', '>', 0, 0, DUE_NOT},
        {"bulletin, unlimited, 5 years old", 5 * 365 * DAY, 999, 'B', '!', '>', 0, 0, DUE_NOT},
        {"bulletin, unlimited, erased", 5 * 365 * DAY, 999, 'B', '!', 'E', 0, 0, DUE_ERA},
        {"bulletin expired", 11 * DAY, 10, 'B', '!', '>', 0, 0, DUE_LT},
        {"bulletin expired, nopurge 4", 11 * DAY, 10, 'B', '!', '>', 4, 0, DUE_NOT},
        {"bulletin expired and erased, nopurge 4", 11 * DAY, 10, 'B', '!', 'E', 4, 0, DUE_LT},
        {"bulletin erased, nopurge 4", DAY, 10, 'B', '!', 'K', 4, 0, DUE_ERA},
        {"held personal past the hold age", PURGE_HOLDAGE + 1, 100, 'P', 'X', '>', 0, 0, DUE_ERA},
        {"held personal before the hold age", PURGE_HOLDAGE, 100, 'P', 'X', '>', 0, 0, DUE_NOT},
        {"held personal past the hold age, nopurge 8", PURGE_HOLDAGE + 1, 100, 'P', 'X', '>', 8, 0, DUE_NOT},
        {"held bulletin past the hold age", PURGE_HOLDAGE + 1, 100, 'B', 'X', '>', 0, 0, DUE_NOT},
        {"erased with X, remerase 3", DAY, 30, 'P', '!', 'X', 0, 3, DUE_NOT},
        {"erased with X, remerase 0", DAY, 30, 'P', '!', 'X', 0, 0, DUE_ERA},
        {"erased with E, remerase 3", DAY, 30, 'P', '!', 'E', 0, 3, DUE_ERA},
        {"older form, board destination, expired, nopurge 4", 11 * DAY, 10, '!', '!', '>', 4, 0, DUE_NOT, false},
        {"older form, user destination, expired, nopurge 4", 11 * DAY, 10, '!', '!', '>', 4, 0, DUE_LT, false},
    };
    for (const Case& c : cases) {
        boxparams.nopurge = c.nopurge;
        boxparams.remerase = c.remerase;
        // The 16 characters compared are the whole of "older form, user". That case gets a call as
        // its directory; the others get TEST, even the personal ones, so for those the type flag
        // has to decide.
        const char* dir = std::strncmp(c.what, "older form, user", 16) == 0 ? "N0CALL" : "TEST";
        std::string rec = index_record(name, c.life, c.type, c.hold, c.mark, dir, ' ', c.flagfield);
        EXPECT_EQ(purge_due(rec.c_str(), arrived + c.age), c.due) << c.what;
    }
}

// --- the store under a purge ---------------------------------------------------------

// One message of the test store and what the purge must do with it.
struct Stored {
    std::string dir;    // directory below the home
    std::string name;   // file name, upper case
    std::string text;
    // The expectation works both ways in expect_files(): a due file must be gone, another must
    // still hold text. A test may set it later when a message becomes due during the purge.
    bool due;
};

// A test stores messages with add(), builds the index with index(), runs the purge through
// in_task() and compares the result with expect_files() and kept_index(). add() writes the message
// file alone, so index() has to come after the last add() to a directory.
class PurgeTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ::mkdir("trace", 0755);
        ::mkdir("temp", 0755);
        boxparams.tracelevel = 0;
        userdb_reset();
        userinit();   // as at the mailbox start
        // The hooks are global, so a recorder or fault hook left by another test would otherwise
        // run in this one.
        purge_hooks = purge_hooks_t{};
        repaircount = 0;
        notices.clear();
        checkpurges = 0;
        reorgs.clear();
        // Both boards lie below ALL, which gives the path ALL/TEST for the purge and the directory
        // info/all/test on disk.
        boards("all\n test 30 5\n other 30 5\n");
    }
    void TearDown() override {
        purge_hooks = purge_hooks_t{};
        userdb_reset();
        msg_reset();   // the language table new user records looked up
        StoreTest::TearDown();
    }

    // Stores m in the board or user directory `where` with arrival age days
    // (plus seconds); returns it for the expectations.
    Stored add(const char* where, Msg m, double age_days, bool due) {
        // Fractions of a day count: 1.5 days are 129600 seconds. If the name is taken, the time
        // moves on in steps of 4 seconds, so messages added with the same age get later names in
        // the order of the calls. That keeps the index in the same order as the tests' vectors.
        int32_t t = STORE_NOW - int32_t(age_days * DAY);
        std::string name = time2f(t);
        while (taken_.count(name)) name = time2f(t += 4);   // one name per message
        taken_.insert(name);
        // put_message needs the directory of the board or user, and point_at leaves it in the task
        // state. The text is read back after storing, so later comparisons are with what was
        // really on disk.
        point_at(where);
        std::string dir = ts().dirpath;
        dir = lower(dir);
        put_message(dir, lower(name), m);
        return {dir, name, home_.read(dir + "/" + lower(name)), due};
    }
    // The index is rebuilt from the message files found in the directory, not written by the test,
    // so the purge meets records the store made itself.
    void index(const char* where) {
        point_at(where);
        createdirlist(REBUILD_DUPES);
    }
    static std::string list_of(const std::string& dir) { return dir + "/list.trn"; }

    // Runs body in a mailbox task of the kernel; the board tree stays.
    void in_task(const std::function<void()>& body) {
        // The kernel gives its tasks their own state, so the fixture's is released for the run and
        // a new one is made for the calls that follow it.
        state_.reset();
        env.run([&] { test::spawn(body, "purger", TF_MAILBOX); });
        state_ = std::make_unique<test::CurrentState>();
    }
    std::string log() const { return home_.read("trace/syslog_r.trn"); }

    // The index expected after the purge: the records of the messages that stay.
    std::string kept_index(const std::string& before, const std::vector<Stored>& msgs) const {
        // The old index is filtered by the name in the first 7 bytes of each record. What stays is
        // copied unchanged and in order, so a comparison with it also finds a purge that alters or
        // reorders records.
        std::set<std::string> due;
        for (const Stored& s : msgs)
            if (s.due) due.insert(s.name);
        std::string out;
        for (size_t at = 0; at + IREC_LEN <= before.size(); at += IREC_LEN)
            if (!due.count(before.substr(at, 7))) out += before.substr(at, IREC_LEN);
        return out;
    }
    // The label in when tells the rounds of the crash test apart; other tests leave it empty.
    void expect_files(const std::vector<Stored>& msgs, const std::string& when = "") const {
        for (const Stored& s : msgs) {
            std::string path = s.dir + "/" + lower(s.name);
            if (s.due) {
                EXPECT_FALSE(exists(path)) << when << ": " << path << " should be gone";
            } else {
                EXPECT_EQ(home_.read(path), s.text) << when << ": " << path << " should stay as it was";
            }
        }
    }

    // The hook lambdas capture nothing, so what they record has to lie in static members. SetUp()
    // clears them because they outlast the single test.
    static inline std::vector<std::string> notices;
    static inline int checkpurges = 0;
    static inline std::vector<std::string> reorgs;
    static void install_recorders(PurgeTest* self) {
        static PurgeTest* me;
        // A captureless lambda can still use a static local. It is set anew on each call, since
        // each test has its own fixture object and the old pointer would be stale.
        me = self;
        // The notice file is read while the hook runs, and its content is kept instead of its
        // path, so a later removal of the file does no harm.
        purge_hooks.notices = [](const char* path) { notices.push_back(me->home_.read(path)); };
        purge_hooks.purgecheck = [] { checkpurges++; };
        purge_hooks.reorg = [](char* letters) { reorgs.push_back(letters); };
    }

    test::KernelEnv env;
    std::set<std::string> taken_;
};

// A board with every kind of record: the purge keeps what stays byte for
// byte and in order, removes the rest with their check-list entries.
TEST_F(PurgeTest, BoardIsRewrittenWithoutItsDueRecords) {
    Msg erased;
    erased.fwd = "*E";
    Msg erased_x;
    erased_x.fwd = "*X";
    Msg unlimited;
    unlimited.life = unlimited.eff = 999;
    std::vector<Stored> msgs = {
        add("TEST", Msg{}, 400, true),          // expired
        add("TEST", unlimited, 399, false),     // unlimited
        add("TEST", erased, 3, true),
        add("TEST", Msg{}, 2, false),
        add("TEST", erased_x, 1.5, true),       // remerase 0: removed
        add("TEST", Msg{}, 1, false),
    };
    // This message is erased too and would be due if its board were purged; that it stays shows
    // the purge keeps to the board it was given.
    Stored other = add("OTHER", erased, 2, false);   // another board: untouched
    index("TEST");
    index("OTHER");
    const std::string dir = msgs[0].dir;
    const std::string before = home_.read(list_of(dir));
    // One record per message is needed for the comparisons below; a short index would make them
    // pass or fail for the wrong reason.
    ASSERT_EQ(before.size(), msgs.size() * IREC_LEN);
    // The check list: every bulletin of both boards in order of arrival;
    // the entry of one due message is filed under another board and stays.
    std::vector<std::string> records;
    for (const std::string& list : {before, home_.read(list_of(other.dir))})
        for (size_t at = 0; at < list.size(); at += IREC_LEN) records.push_back(list.substr(at, IREC_LEN));
    // A record begins with its name, and names rise with the arrival time, so sorting the plain
    // strings brings both boards into order of arrival.
    std::sort(records.begin(), records.end());
    std::string check, voided;
    for (std::string r : records) {
        // Eight characters replace eight, so the columns stay. The message itself is removed from
        // TEST, but its entry now names ELSE and must not be voided.
        if (r.compare(0, 7, msgs[4].name) == 0) r.replace(15, 8, "ELSE    ");
        check += r;
        // Voiding an entry blanks the '<' at offset 7 and leaves the record in its place, so the
        // check list keeps its size. It applies to messages 0 and 2, the due ones still filed
        // under TEST.
        if (r.compare(0, 7, msgs[0].name) == 0 || r.compare(0, 7, msgs[2].name) == 0) r[7] = ' ';
        voided += r;
    }
    home_.write("check.trn", check);

    purge_counters_t c;
    // The start value is none the purge is expected to return, so a task that did not get as far
    // as the call would fail the check.
    int result = -1;
    in_task([&] { result = purgeboard("ALL/TEST", c); });

    EXPECT_EQ(result, PURGED);
    // All six records are counted, one as expired and two as erased. The message marked X counts
    // as erased because remerase is 0.
    EXPECT_EQ(c.all, 6u);
    EXPECT_EQ(c.lt, 1u);
    EXPECT_EQ(c.era, 2u);
    EXPECT_EQ(home_.read(list_of(dir)), kept_index(before, msgs));
    expect_files(msgs);
    expect_files({other});
    // The new index is written under this name and then renamed over the old one; none may be left
    // behind.
    EXPECT_FALSE(exists(dir + "/list.$$$"));
    EXPECT_EQ(home_.read("check.trn"), voided);
}

TEST_F(PurgeTest, DirectoryWithoutDueRecordsIsOnlyRead) {
    std::vector<Stored> msgs = {add("TEST", Msg{}, 2, false), add("TEST", Msg{}, 1, false)};
    index("TEST");
    const std::string list = home_.path() + "/" + list_of(msgs[0].dir);
    struct stat before, after;
    ASSERT_EQ(::stat(list.c_str(), &before), 0);
    purge_counters_t c;
    in_task([&] { purgeboard("ALL/TEST", c); });
    ASSERT_EQ(::stat(list.c_str(), &after), 0);
    // A new index renamed into place would have another inode, and a write into the old one would
    // change its time. Together the two checks show that the index was left as it was.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(c.all, 2u);
    expect_files(msgs);
}

TEST_F(PurgeTest, EmptiedBoardLosesItsDirectoryButStaysInTheTree) {
    Msg erased;
    erased.fwd = "*E";
    // One message goes because it was erased and one because it expired, so nothing is left in the
    // directory.
    std::vector<Stored> msgs = {add("TEST", erased, 2, true), add("TEST", Msg{}, 100, true)};
    index("TEST");
    purge_counters_t c;
    in_task([&] { EXPECT_EQ(purgeboard("ALL/TEST", c), PURGED); });
    expect_files(msgs);
    EXPECT_FALSE(exists(msgs[0].dir));
    // The board keeps its place in the tree although its directory is gone. Boards below TMP are
    // treated differently, as a later test shows.
    EXPECT_NE(board_findpath("ALL/TEST"), 0);
}

TEST_F(PurgeTest, DamagedIndexIsDeletedForARebuildAndNothingElseIsTouched) {
    Msg erased;
    erased.fwd = "*E";
    std::vector<Stored> msgs = {add("TEST", erased, 2, false), add("TEST", Msg{}, 100, false), add("TEST", Msg{}, 1, false)};
    index("TEST");
    const std::string list = list_of(msgs[0].dir);
    std::string damaged = home_.read(list);
    // The damage sits in the second record, behind one that is due. The purge has met a due record
    // by then and must still not have removed its file.
    damaged[IREC_LEN + IREC_TILDE] = 'x';
    home_.write(list, damaged);
    purge_counters_t c;
    in_task([&] { purgeboard("ALL/TEST", c); });
    EXPECT_FALSE(exists(list));
    expect_files(msgs);   // not even the due ones
    // Each damaged index adds to this counter, which the full purge uses at its end to start a
    // repair.
    EXPECT_EQ(repaircount, 1u);
    EXPECT_EQ(count_of(log(), "#S purgeboard: corrupt info/all/test/list.trn"), 1) << log();
}

TEST_F(PurgeTest, RecordNamingAnotherPlaceCountsAsDamage) {
    std::vector<Stored> msgs = {add("TEST", Msg{}, 100, false)};
    index("TEST");
    home_.write("info/all/victim", "keep me");
    const std::string list = list_of(msgs[0].dir);
    std::string index_text = home_.read(list);
    // Seven characters replace seven, so the record keeps its length and its separators. Just the
    // name is bad, and this alone has to count as damage.
    index_text.replace(0, 7, "../vict");
    home_.write(list, index_text);
    purge_counters_t c;
    in_task([&] { purgeboard("ALL/TEST", c); });
    EXPECT_EQ(home_.read("info/all/victim"), "keep me");
    EXPECT_EQ(repaircount, 1u);
}

// A flag patched into the index while the purge copies it (ERASE of a
// message meanwhile) is not overwritten by the copy: the purge copies again.
TEST_F(PurgeTest, FlagPatchedDuringTheCopyIsNotLost) {
    std::vector<Stored> msgs;
    // Message 0 is expired and the other seven are a day old, so before the patch one record is
    // due.
    for (int i = 0; i < 8; i++) msgs.push_back(add("TEST", Msg{}, i == 0 ? 100 : 1, i == 0));
    index("TEST");
    const std::string list = list_of(msgs[0].dir);
    // The fault hook captures nothing and so needs a static flag. It keeps its value between runs,
    // hence the separate assignment before use.
    static bool copying;
    copying = false;
    // The purge reports its steps through this hook by name. The first "copied" tells the other
    // task that the copy has begun, so its patch falls between that record and the end of the
    // pass.
    purge_hooks.fault = [](const char* point) {
        if (std::strcmp(point, "copied") == 0) copying = true;
    };
    bool patched = false;
    purge_counters_t c;
    in_task([&] {
        test::spawn([&] {
            while (!copying) waitfor(WF_YIELD);
            FILE* f = s_fopen(list.c_str(), "sr+b");
            ASSERT_NE(f, nullptr);
            // This is the mark column of record 5. The patch changes one byte of the index and
            // leaves its length alone, so the purge cannot notice it by the size.
            std::fseek(f, 5 * IREC_LEN + IREC_MARK, SEEK_SET);
            std::fputc('E', f);
            s_fclose(f);
            patched = true;
        }, "eraser", TF_MAILBOX);
        purgeboard("ALL/TEST", c);
    });
    ASSERT_TRUE(patched);
    // The expectation changes with the patch: the second pass must see the mark and remove this
    // message as well.
    msgs[5].due = true;   // erased meanwhile
    expect_files(msgs);
    std::vector<std::string> expected;
    for (const Stored& s : msgs)
        if (!s.due) expected.push_back(s.name);
    EXPECT_EQ(record_names(list), expected);
    // One erased and one expired message, although record 0 was read in both passes; the counts of
    // the pass given up must not be added.
    EXPECT_EQ(c.era, 1u);
    EXPECT_EQ(c.lt, 1u);
}

TEST_F(PurgeTest, BusyDirectoryIsLeftAlone) {
    std::vector<Stored> msgs = {add("TEST", Msg{}, 100, false)};
    index("TEST");
    const std::string before = home_.read(list_of(msgs[0].dir));
    purge_counters_t c;
    int result = -1;
    bool release = false;
    in_task([&] {
        test::spawn([&] {
            // Another task holds the directory for writing during the whole purge. It lets go
            // after purgeboard has returned, so a purge that waited without end would hang here.
            int held = sema_set("TEST", MODE_LWR);
            while (!release) wdelay(100);
            s_clr(held, MODE_LWR);
        }, "holder");
        result = purgeboard("ALL/TEST", c);
        release = true;
    });
    EXPECT_EQ(result, PURGED);
    // The return value is the same as for a purge that ran, so the count of 0 records is what
    // shows that the directory was skipped.
    EXPECT_EQ(c.all, 0u);
    EXPECT_EQ(home_.read(list_of(msgs[0].dir)), before);
    expect_files(msgs);
}

TEST_F(PurgeTest, UserWithNopurgeIsNotTouched) {
    Msg mail;
    mail.dest = "N0CALL";
    mail.flags = "P!!!!!";
    std::vector<Stored> msgs = {add("N0CALL", mail, 100, false)};
    index("N0CALL");
    purge_counters_t c;
    int result = -1;
    in_task([&] {
        user_t u;
        ASSERT_EQ(loaduser("N0CALL", u, 1), 1);
        // The setting is in the user's own record, not in the box parameters, and has to be saved
        // before the purge looks the user up.
        u.nopurge = 1;
        saveuser(u);
        result = purgeboard("N0CALL", c);
    });
    EXPECT_EQ(result, PURGE_DISABLED);
    expect_files(msgs);
}

// --- the full purge -------------------------------------------------------------------

TEST_F(PurgeTest, FullPurgeFollowsNopurge) {
    struct Case {
        uint16_t nopurge;
        bool expired_bulletin, erased_bulletin, expired_mail;   // removed?
    };
    // The three flags say what must be gone after the run. NOPURGE_BULLETINS spares even the
    // erased bulletin, while personal mail is still purged; NOPURGE_USERS does the opposite.
    const Case cases[] = {
        {0, true, true, true},
        {NOPURGE_ALL, false, false, false},
        {NOPURGE_BULLETINS, false, false, true},   // the bulletin phase is left out
        {NOPURGE_USERS, true, true, false},
    };
    install_recorders(this);
    // The rounds share one store. What a round leaves behind is still there in the next, where it
    // may be purged; expect_files() looks at the messages of the current round alone.
    for (const Case& c : cases) {
        SCOPED_TRACE("nopurge " + std::to_string(c.nopurge));
        Msg erased;
        erased.fwd = "*E";
        Msg mail;
        mail.dest = "N0CALL";
        mail.flags = "P!!!!!";
        std::vector<Stored> msgs = {add("TEST", Msg{}, 100, c.expired_bulletin), add("TEST", erased, 1, c.erased_bulletin),
                                    add("TEST", Msg{}, 1, false), add("N0CALL", mail, 100, c.expired_mail),
                                    add("N0CALL", mail, 1, false)};
        index("TEST");
        index("N0CALL");
        boxparams.nopurge = c.nopurge;
        checkpurges = 0;
        in_task([] { mbpurge(nullptr); });
        expect_files(msgs);
        // The check list is compacted as part of the bulletin phase, so it happens once if that
        // phase runs and not at all if it is left out.
        EXPECT_EQ(checkpurges, (c.nopurge & (NOPURGE_ALL | NOPURGE_BULLETINS)) ? 0 : 1);
        // The lock must be free after each round, also when the purge was disabled, or later runs
        // would be refused.
        EXPECT_FALSE(lock_test(PURGE_LOCK));
    }
    // None of the indexes was damaged, so no repair may have been asked for.
    EXPECT_TRUE(reorgs.empty());
}

TEST_F(PurgeTest, TemporaryBoardThatEmptiesLeavesTheTreeAndTheNextOneIsPurged) {
    // Both boards below TMP have due messages. AAA loses its last message and leaves the tree
    // while the purge is still walking it, so BBB shows that the walk goes on correctly.
    boards("all\n test 30 5\ntmp\n aaa 30 1\n bbb 30 1\n");
    Msg erased;
    erased.fwd = "*E";
    std::vector<Stored> msgs = {add("AAA", erased, 1, true), add("AAA", Msg{}, 100, true),
                                add("BBB", Msg{}, 100, true), add("BBB", Msg{}, 1, false)};
    index("AAA");
    index("BBB");
    in_task([] { mbpurge(nullptr); });
    expect_files(msgs);
    EXPECT_EQ(board_findpath("TMP/AAA"), 0);
    EXPECT_NE(board_findpath("TMP/BBB"), 0);
    // The parent stays, and the boards file no longer names AAA, so the board will not come back
    // when the tree is read again.
    EXPECT_NE(board_findpath("TMP"), 0);
    EXPECT_FALSE(exists("info/tmp/aaa"));
    EXPECT_EQ(home_.read(BOARDS_FILE).find("aaa"), std::string::npos);
}

TEST_F(PurgeTest, NoticesForPersonalMailsThatExpiredUnread) {
    install_recorders(this);
    Msg mail;
    mail.dest = "N0CALL";
    mail.atbbs = "DB0BOX";
    mail.flags = "P!!!!!";
    mail.title = "Hi; SHUTDOWN";
    // Three variations on a mail that would earn a notice: one the addressee has read, one that
    // was erased, and one whose sender and addressee are the same. All four are removed, but just
    // the first mail is reported.
    Msg read = mail;
    read.readers = "N0CALL ";
    Msg erased = mail;
    erased.fwd = "*E";
    Msg own = mail;
    own.sender = "N0CALL";
    std::vector<Stored> msgs = {add("N0CALL", mail, 100, true), add("N0CALL", read, 99, true),
                                add("N0CALL", erased, 1, true), add("N0CALL", own, 98, true)};
    index("N0CALL");
    boxparams.oldumail = 1;
    in_task([] { mbpurge(nullptr); });
    expect_files(msgs);
    ASSERT_EQ(notices.size(), 1u);
    // The notice is a send command to the sender of the mail, with title and text. The ';' in the
    // title comes out as a blank, so "Hi; SHUTDOWN" becomes "Hi  SHUTDOWN", here and in the trace
    // file.
    const std::string expected = std::string("\nSP DL1ABC < DB0BOX\nNot read: Hi  SHUTDOWN\n") +
                                 "Your mail to N0CALL @ DB0BOX received " + timestr(f2time(msgs[0].name.c_str()), 10) +
                                 "\nhas expired unread.\nnnnn\n\nimpdel\n";
    EXPECT_EQ(notices[0], expected);
    EXPECT_EQ(count_of(home_.read("trace/oldumail.trn"), "DL1ABC > N0CALL @DB0BOX Hi  SHUTDOWN"), 1);

    // Without oldumail, and for a later purge of single directories, none.
    notices.clear();
    boxparams.oldumail = 0;
    add("N0CALL", mail, 100, true);
    index("N0CALL");
    in_task([] { mbpurge(nullptr); });
    EXPECT_TRUE(notices.empty());
}

TEST_F(PurgeTest, DamageFoundStartsARepairAtTheEnd) {
    install_recorders(this);
    std::vector<Stored> msgs = {add("TEST", Msg{}, 1, false)};
    index("TEST");
    std::string list = home_.read(list_of(msgs[0].dir));
    // Blanking one separator is enough to make the index count as damaged; the message file itself
    // is fine.
    list[IREC_DASH] = ' ';
    home_.write(list_of(msgs[0].dir), list);
    in_task([] { mbpurge(nullptr); });
    // The repair hook was called once. The log line checked next shows that the purge still ran to
    // its end.
    EXPECT_EQ(reorgs, std::vector<std::string>{""});
    EXPECT_EQ(count_of(log(), "#L mbpurge: ready, "), 1) << log();
}

TEST_F(PurgeTest, TooManyExpiredBulletinsStopTheBulletinPhaseOnly) {
    boards("all\n aaa 30 5\n test 30 5\n");
    // An index of more expired records than a sane clock produces (their
    // files are long gone), in the board before TEST.
    std::string many;
    // The loop goes one past the limit, which makes the 10001 records named in the log. Names 4
    // seconds apart are distinct and in order, and the whole range covers 40000 seconds, under
    // half a day, so at about 400 days old each record is past its lifetime of 10.
    for (uint32_t i = 0; i <= PURGE_LT_LIMIT; i++) many += index_record(time2f(STORE_NOW - 400 * DAY + int32_t(i) * 4), 10, 'B', '!', '>', "AAA");
    home_.write("info/all/aaa/list.trn", many);
    Msg mail;
    mail.dest = "N0CALL";
    mail.flags = "P!!!!!";
    // The message in TEST has expired but is expected to stay, because the phase stops before its
    // board is reached. The user's mail is expected to go, as the phase for users still runs.
    std::vector<Stored> msgs = {add("TEST", Msg{}, 100, false), add("N0CALL", mail, 100, true)};
    index("TEST");
    index("N0CALL");
    in_task([] { mbpurge(nullptr); });
    expect_files(msgs);
    EXPECT_EQ(count_of(log(), "#S mbpurge: 10001 lt aborting"), 1) << log();
    // The board that crossed the limit was itself finished, and with no record left its index is
    // gone.
    EXPECT_FALSE(exists("info/all/aaa/list.trn"));
}

TEST_F(PurgeTest, PurgeYieldsAfterEveryRecord) {
    std::vector<Stored> msgs;
    // Every fourth of the 40 messages is expired, which makes the 10 removals counted at the end.
    for (int i = 0; i < 40; i++) msgs.push_back(add("TEST", Msg{}, i % 4 == 0 ? 100 : 1, i % 4 == 0));
    index("TEST");
    int turns = 0;
    bool done = false;
    purge_counters_t c;
    in_task([&] {
        test::spawn([&] {
            // The probe gets a turn when the purge gives up the processor, so its count measures
            // how often that happens. It needs done to stop, or the run would not end.
            while (!done) {
                turns++;
                waitfor(WF_YIELD);
            }
        }, "probe");
        purgeboard("ALL/TEST", c);
        done = true;
    });
    expect_files(msgs);
    // Two passes over 40 records and the removal of 10.
    EXPECT_GE(turns, 2 * 40 + 10);
}

constexpr int READER_ROUNDS = 600;

// A purge runs while other users store new messages into the same board
// and another, and read the board: nothing is lost, nobody sees a broken
// index, and the other board is served during the purge.
TEST_F(PurgeTest, PurgeBesideSendersAndReaders) {
    std::vector<Stored> msgs;
    // Out of five messages the first is expired and the second erased, so 48 of the 120 are due
    // and 72 stay.
    for (int i = 0; i < 120; i++) {
        Msg m;
        if (i % 5 == 1) m.fwd = "*E";
        msgs.push_back(add("TEST", m, i % 5 == 0 ? 100 : 2, i % 5 < 2));
    }
    index("TEST");
    // The reader needs these names: it may still see the record of a due message whose file is
    // already gone, and that is no fault.
    std::set<std::string> due;
    for (const Stored& s : msgs)
        if (s.due) due.insert(s.name);
    const std::string dir = msgs[0].dir;

    bool purging = true;
    int other_stored_meanwhile = 0, reads_meanwhile = 0;
    std::vector<std::string> problems, stored;
    // A message is stored as a sender would do it, the file first and its record afterwards. In
    // the other order the reader could meet a record without a file and report it as missing.
    auto store_one = [&](const char* where) {
        point_at(where);
        Msg m;
        m.title = std::string("new in ") + where;
        std::string name = time2f(0);
        put_message(lower(ts().dirpath), lower(name), m);
        // appenddirlist takes the message to enter from the task state, so the name has to be set
        // there first. A return of 0 means that no record was added.
        std::snprintf(ts().fname, sizeof ts().fname, "%s", name.c_str());
        if (appenddirlist(true) == 0) problems.push_back("not appended " + name);
        if (std::string(where) == "TEST") stored.push_back(name);
    };
    purge_counters_t c;
    state_.reset();
    // Three tasks have to run side by side here, so the kernel is started directly instead of
    // through in_task().
    env.run([&] {
        test::spawn([&] {
            purgeboard("ALL/TEST", c);
            purging = false;
        }, "purge", TF_MAILBOX);
        test::spawn([&] {
            for (int i = 0; i < 6; i++) {
                // The other board comes first and is counted while the purge still runs. A purge
                // that blocked it would leave the count at 0.
                store_one("OTHER");
                if (purging) other_stored_meanwhile++;
                store_one("TEST");   // waits while the purge holds the board
                waitfor(WF_YIELD);
            }
        }, "sender", TF_MAILBOX);
        // The reader only yields, so it must stop by itself: time on the
        // test clock passes only while every task sleeps.
        test::spawn([&] {
            for (int round = 0; round < READER_ROUNDS && purging; round++) {
                FILE* f = preparedir("TEST", false);
                if (!f) {
                    problems.push_back("index not opened");
                    break;
                }
                std::string data;
                char rec[IREC_LEN];
                size_t n;
                // The index is read by records, so a last piece shorter than IREC_LEN shows up as
                // a broken record, just as a missing separator does. The checks on order and files
                // wait until the index is closed.
                while ((n = std::fread(rec, 1, IREC_LEN, f)) > 0) {
                    if (n != size_t(IREC_LEN) || rec[IREC_TILDE] != '~' || rec[IREC_DASH] != '-') problems.push_back("broken record");
                    data.append(rec, n);
                }
                s_fclose(f);
                for (size_t at = 0; at + IREC_LEN <= data.size(); at += IREC_LEN) {
                    std::string name = data.substr(at, 7);
                    // Each name must be later than the one before it, so a record entered twice is
                    // reported as well; the first record has none to compare with.
                    if (at && name <= data.substr(at - IREC_LEN, 7)) problems.push_back("out of order " + name);
                    if (!due.count(name) && !home_.exists(dir + "/" + lower(name))) problems.push_back("missing " + name);
                }
                reads_meanwhile++;
                waitfor(WF_YIELD);
            }
        }, "reader", TF_MAILBOX);
    });
    state_ = std::make_unique<test::CurrentState>();

    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << (problems.empty() ? "" : problems[0]);
    EXPECT_GT(other_stored_meanwhile, 0) << "the other board was not served during the purge";
    EXPECT_GT(reads_meanwhile, 1);
    expect_files(msgs);
    // The index: what stayed, then every new message, in order.
    std::vector<std::string> names = record_names(list_of(dir));
    std::vector<std::string> expected;
    for (const Stored& s : msgs)
        if (!s.due) expected.push_back(s.name);
    for (const std::string& s : stored) expected.push_back(s);
    EXPECT_EQ(names, expected);
    // The counters must add up to the 48 due messages, however often senders and readers got in
    // between.
    EXPECT_EQ(c.lt + c.era, due.size());
}

// --- crash safety -----------------------------------------------------------------------

class PurgeCrash : public PurgeTest {};

TEST_F(PurgeCrash, KilledAtEveryStepLosesNothingThatStays) {
    Msg erased;
    erased.fwd = "*E";
    std::vector<Stored> msgs;
    // Messages 0, 3, 6 and 9 are expired, 1, 4 and 7 are erased, and 2, 5 and 8 stay. Seven
    // removals are therefore among the steps to be interrupted.
    for (int i = 0; i < 10; i++) msgs.push_back(add("TEST", i % 3 == 1 ? erased : Msg{}, i % 3 == 0 ? 100 : 1, i % 3 < 2));
    index("TEST");
    const std::string dir = msgs[0].dir;
    const std::string old_index = home_.read(list_of(dir));
    const std::string new_index = kept_index(old_index, msgs);
    // The check list begins as a copy of the index, so each message has an entry, the due ones
    // included.
    home_.write("check.trn", old_index);
    size_t dues = 0;
    for (const Stored& s : msgs) dues += s.due;

    // The round before ended with a finished purge, so files, index and check list are all written
    // again. A leftover copy is deleted, so that each round starts from the same state.
    auto restore = [&] {
        for (const Stored& s : msgs) home_.write(s.dir + "/" + lower(s.name), s.text);
        home_.write(list_of(dir), old_index);
        home_.write("check.trn", old_index);
        ::unlink((home_.path() + "/" + dir + "/list.$$$").c_str());
    };
    int killed = 0;
    // The child is killed at step n, with n rising by one each round. The loop ends with the first
    // child that gets through the purge, which means no step is left to interrupt.
    for (int n = 1;; n++) {
        restore();
        test::Child child = test::run_crash_child(n, [](test::fault_hook_t hook) { purge_hooks.fault = hook; }, [] {
            purge_counters_t c;
            purgeboard("ALL/TEST", c);
        });
        ASSERT_NE(child, test::Child::failed) << "step " << n;
        const bool was_killed = child == test::Child::killed;
        const std::string when = "killed at step " + std::to_string(n);

        // Every message that stays is there; the index is the old or the new
        // one, and every record of it names a message file that exists.
        for (const Stored& s : msgs) {
            if (!s.due) {
                EXPECT_EQ(home_.read(s.dir + "/" + lower(s.name)), s.text) << when << ": " << s.name;
            }
        }
        const std::string now = home_.read(list_of(dir));
        // The new index replaces the old one in a single rename, so a mixture of the two or a cut
        // file must not be seen at any step.
        EXPECT_TRUE(now == old_index || now == new_index) << when;
        for (const std::string& name : record_names(list_of(dir))) {
            EXPECT_TRUE(exists(dir + "/" + lower(name))) << when << ": record without file " << name;
        }
        const std::string check = home_.read("check.trn");
        // Entries are voided in place, so an interrupted purge must not change the length either,
        // and the loop below can compare record by record.
        ASSERT_EQ(check.size(), old_index.size()) << when;
        for (size_t at = 0; at < check.size(); at += IREC_LEN) {
            std::string original = old_index.substr(at, IREC_LEN), voided = original;
            voided[7] = ' ';
            EXPECT_TRUE(check.substr(at, IREC_LEN) == original || check.substr(at, IREC_LEN) == voided) << when;
        }
        // The store opens the index; a rebuild (as the reorganisation makes
        // it) and the next purge finish the work.
        FILE* f = preparedir("TEST", true);
        EXPECT_NE(f, nullptr) << when;
        if (f) s_fclose(f);
        // A purge killed after the rename but before the last removal leaves due files without a
        // record. The rebuild takes them into the index again, so the following purge can find and
        // remove them.
        index("TEST");
        purge_counters_t c;
        purgeboard("ALL/TEST", c);
        EXPECT_EQ(home_.read(list_of(dir)), new_index) << when;
        expect_files(msgs, when);

        // This comes after the checks, so the round in which the child was not killed is checked
        // like the others.
        if (!was_killed) break;
        killed++;
    }
    // Every record copied, the sync, the rename and every removal.
    EXPECT_EQ(killed, int(msgs.size() + 2 + dues));
}

// --- the command ----------------------------------------------------------------------------

class PurgeCommand : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        std::strcpy(boxparams.infopath, "info");
        std::strcpy(boxparams.userpath, "user");
        boxparams.userlife = 30;
        boxparams.infolife = 60;
        purge_hooks = purge_hooks_t{};
        purge_hooks.purgecheck = [] { checkpurges++; };
        checkpurges = 0;
        // The boards file must be written before readtree() reads it. This fixture has no store
        // set up for it, so it also sets its own paths above.
        home.write(BOARDS_FILE, std::string(BOARDS_HEADER) + "all\n test 30 5\n");
        readtree();
    }
    void TearDown() override {
        purge_hooks = purge_hooks_t{};
        boards_reset();
        SessionTest::TearDown();
    }
    // Writes a message into the directory of a board or call, dated days ago.
    std::string store(const char* where, const Msg& m, int days) {
        std::string dir = (callok_copy(where) ? std::string("user/") : std::string("info/all/")) + lower(where);
        // Names are 8 seconds apart by the number of files stored so far, so messages of the same
        // age get different names, even in different directories.
        std::string name = time2f(test::T0 - days * DAY + int32_t(files.size()) * 8);
        home.write(dir + "/" + lower(name), test::message_text(m));
        files.push_back(dir + "/" + lower(name));
        return files.back();
    }
    static bool callok_copy(const char* s) {
        char c[16];
        // callok is given a copy in a writable buffer instead of the constant string; longer input
        // is cut to 15 characters.
        std::snprintf(c, sizeof c, "%s", s);
        return callok(c) != 0;
    }
    // The indexes of the directories, made in the session's task.
    static void index_all() {
        for (const char* where : {"N0CALL", "TEST"}) {
            // A directory that cannot be selected is passed over, so a test need not store
            // messages in both places.
            if (selectdir(where, true) == SELECT_NONE) continue;
            taskstate_t* ts = curstate();
            // createdirlist takes its paths from the task state. They are derived in turn:
            // selectdir sets the board path, set_dirmask makes the mask from it, and mask_replace
            // puts the index file name in the place of the mask. This is why it has to run in the
            // session's task.
            set_dirmask(ts->boardpath);
            mask_replace(ts->dirmask, INDEX_FILE, ts->listpath, sizeof ts->listpath, "test");
            createdirlist(REBUILD_DUPES);
        }
    }
    static inline int checkpurges = 0;
    std::vector<std::string> files;
};

TEST_F(PurgeCommand, Answers) {
    Msg mail;
    mail.dest = "N0CALL";
    mail.flags = "P!!!!!";
    Msg erased;
    erased.fwd = "*E";
    const std::string old_mail = store("N0CALL", mail, 100), new_mail = store("N0CALL", mail, 1);
    const std::string old_bull = store("TEST", Msg{}, 100), erased_bull = store("TEST", erased, 1), new_bull = store("TEST", Msg{}, 1);

    struct Case {
        const char* line;
        std::function<void(taskstate_t*)> setup;
        std::string answer;
    };
    // These are the answers to a request that is turned down: unknown name, purge disabled in the
    // box or by the user, and a lock held elsewhere. The files stored above must survive each of
    // them.
    const Case cases[] = {
        {"PURGE NOSUCH", nullptr, "There is no board or user \"NOSUCH\".\n"},
        {"PURGE", [](taskstate_t*) { boxparams.nopurge = NOPURGE_ALL; }, "Purge disabled.\n"},
        {"PURGE", [](taskstate_t*) { lock_set("sendlock"); }, "PURGE/REORG semaphore set. Retry later!\n"},
        {"PURGE TEST", [](taskstate_t*) { lock_set("purgereorg"); }, "PURGE/REORG semaphore set. Retry later!\n"},
        {"PURGE", [](taskstate_t* ts) {
             // The user's setting is saved to the user database too. It therefore outlasts this
             // case, and the next command has to clear it again.
             ts->user.nopurge = 1;
             saveuser(ts->user);
         }, "Purging N0CALL ...\nPurge disabled.\n"},
    };
    for (const Case& c : cases) {
        // An earlier case sets this parameter, and it would refuse the purge in the ones after it.
        boxparams.nopurge = 0;
        std::string out = command(c.line, [&](taskstate_t* ts) {
            index_all();
            if (c.setup) c.setup(ts);
        });
        EXPECT_NE(out.find(c.answer), std::string::npos) << c.line << ":\n" << out;
        for (const std::string& f : files) EXPECT_TRUE(home.exists(f)) << c.line << ": " << f;
    }
    boxparams.nopurge = 0;

    // Without an argument: the caller's own directory; no counts, no check list.
    std::string out = command("PURGE", [](taskstate_t* ts) {
        index_all();
        // Without this the setting saved by the last case would still disable the purge of the
        // caller's directory.
        ts->user.nopurge = 0;
        saveuser(ts->user);
    });
    EXPECT_NE(out.find("Purging N0CALL ...\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("messages checked"), std::string::npos) << out;
    EXPECT_FALSE(home.exists(old_mail));
    EXPECT_TRUE(home.exists(new_mail));
    EXPECT_EQ(checkpurges, 0);

    // A board: the counts, and the check list is compacted by "P_Check".
    out = command("purge test", [](taskstate_t*) { index_all(); });
    // The three messages are one expired, one erased and one that stays. The command and the board
    // are given in lower case and answered with the full path.
    EXPECT_NE(out.find("Purging ALL/TEST ...\n3 messages checked, 1 erased and 1 expired ones removed.\n"), std::string::npos)
        << out;
    EXPECT_FALSE(home.exists(old_bull));
    EXPECT_FALSE(home.exists(erased_bull));
    EXPECT_TRUE(home.exists(new_bull));
    EXPECT_EQ(checkpurges, 1);
}

// The notice file of a full purge goes through the import and SEND: the
// sender of the expired mail finds the notice in his directory.
TEST_F(PurgeCommand, NoticeReachesTheSenderThroughSend) {
    Msg mail;
    mail.dest = "N0CALL";
    mail.atbbs = "N0BBS";
    mail.flags = "P!!!!!";
    mail.title = "Old news";
    const std::string expired = store("N0CALL", mail, 100);
    // The name is the last 7 characters of the path. The time in it is the one the notice has to
    // quote.
    const int32_t arrived = f2time(expired.substr(expired.size() - 7).c_str());
    boxparams.oldumail = 1;
    // The import takes the place of a recorder here, so the notice file is carried out as commands
    // and not just looked at.
    purge_hooks.notices = [](const char* path) { startimport(path); };
    command("PURGE A", [](taskstate_t*) { index_all(); });
    EXPECT_FALSE(home.exists(expired));
    std::vector<std::string> names;
    // The iterator throws if the directory is missing, so a notice that was not delivered fails
    // the test here. The index is left out, as just message files are counted.
    for (const auto& e : std::filesystem::directory_iterator(home.path() + "/user/dl1abc"))
        if (e.path().filename() != "list.trn") names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    const std::string text = home.read("user/dl1abc/" + names[0]);
    EXPECT_NE(text.find("\nNot read: Old news\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\nYour mail to N0CALL @ N0BBS received ") + timestr(arrived, 10) +
                        "\nhas expired unread.\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(std::filesystem::is_empty(home.path() + "/temp"));   // the import deleted its file
}

TEST_F(PurgeCommand, WholeFileSystemAsATask) {
    Msg mail;
    mail.dest = "N0CALL";
    mail.flags = "P!!!!!";
    const std::string old_mail = store("N0CALL", mail, 100), old_bull = store("TEST", Msg{}, 100);
    // The purge runs as a task of its own, yet its results are checked as soon as command() is
    // back. The single letter, here in lower case, chooses the whole file system instead of a
    // board or user.
    const std::string out = command("PURGE a", [](taskstate_t*) { index_all(); });
    EXPECT_NE(out.find("PURGE (whole file system) started.\n"), std::string::npos) << out;
    EXPECT_FALSE(home.exists(old_mail));
    EXPECT_FALSE(home.exists(old_bull));
    EXPECT_EQ(checkpurges, 1);
}

}  // namespace
}  // namespace tarn
