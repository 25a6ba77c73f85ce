// The reorganisation: which letter rebuilds which derived file (shown on a
// store whose indexes, check list and databases are damaged or missing),
// REORG X and F with bulletins whose BIDs repeat, the parameters that
// forbid X, the lock it shares with the purge, the full table of user
// directories, a kill while the BID database is aside, the crontab entries
// that start it, and crash safety: a child running a full REORG or a REORG
// X is killed at every step that changes a file and at random moments.
#include "maint/reorg.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connection/taskstate.h"
#include "post/hadr.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "store/bid.h"
#include "maint/crontab.h"
#include "maint/purge.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/maildir.h"
#include "store/crashchild.h"
#include "store/storefixture.h"
#include "util/textscan.h"
#include "testutil/testenv.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::Msg;
using test::STORE_NOW;

constexpr const char* ADDRESS = "DB0ABC.#NRW.DEU.EU";
constexpr const char* ALPHA_INDEX = "info/alpha/list.trn";
constexpr const char* BETA_INDEX = "info/beta/list.trn";
constexpr const char* USER_INDEX = "user/n0call/list.trn";
constexpr const char* REFUSED_BID = "REFUSED1";   // known only to the real BID database

std::string lower(std::string s) {
    for (char& c : s) c = ascii_tolower(c);
    return s;
}

int count_of(const std::vector<std::string>& lines, const std::string& line) {
    return int(std::count(lines.begin(), lines.end(), line));
}

// One message file of the test store.
struct Stored {
    std::string path;   // below the home directory
    std::string name;   // file name, upper case
    std::string bid;
    std::string text;
};

class ReorgTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ::mkdir("trace", 0755);
        ::mkdir("temp", 0755);
        boxparams.tracelevel = 0;
        boxparams.maxbids = 100000;
        // The hooks the mailbox start installs for the reorganisation.
        indexbuild_hooks.bidnewfilename = &bidnewfilename;
        indexbuild_hooks.bidrein = &bidrein;
        indexbuild_hooks.checklist_add = &checklist_add;
        checklist_hooks.run_reorg = &reorg;
        checklist_hooks.start_reorg = [](const char* letters) { started.push_back(letters); };
        bid_hooks.start_reorg = [] { started.push_back("I"); };
        bid_hooks.repair = userdb_hooks.repair = checklist_hooks.repair = &repair_raise;
        started.clear();
        repaircount = 0;
        userdb_reset();
        userinit();
        biddb_reset();
        bidinit();
        hadr_reset();
        boards("alpha 30 5\nbeta 30 5\n");
    }
    void TearDown() override {
        checklist_reset();
        bid_hooks = bid_hooks_t{};
        userdb_hooks = userdb_hooks_t{};
        cron_hooks = cron_hooks_t{};
        userdb_reset();
        biddb_reset();
        hadr_reset();
        msg_reset();   // the language table new user records looked up
        StoreTest::TearDown();
    }

    // Writes message m into the board or user directory `where`, arrived
    // age seconds ago; its BID is registered in the BID database.
    Stored add(const char* where, Msg m, int32_t age) {
        int32_t t = STORE_NOW - age;
        std::string name = time2f(t);
        while (taken_.count(name)) name = time2f(t += 4);
        taken_.insert(name);
        point_at(where);
        std::string dir = lower(ts().dirpath);
        put_message(dir, lower(name), m);
        std::string file = std::string(ts().dirname) + "/" + name;
        if (!m.bid.empty() && !bid_known(m.bid.c_str())) bidrein(m.bid.c_str(), file.c_str());
        return {dir + "/" + lower(name), name, m.bid, home_.read(dir + "/" + lower(name))};
    }
    static Msg bulletin(const std::string& dest, const std::string& bid) {
        Msg m;
        m.dest = dest;
        m.bid = bid;
        m.title = "About " + bid;
        return m;
    }
    static Msg personal(const std::string& bid) {
        Msg m;
        m.dest = "N0CALL";
        m.atbbs = "DB0BOX";
        m.flags = "P!!!!!";
        m.bid = bid;
        return m;
    }

    // The index a rebuild makes of a directory as it is now.
    std::string index_of(const char* where) {
        point_at(where);
        createdirlist(REBUILD_CHECKED);
        return home_.read(lower(ts().dirpath) + "/" + INDEX_FILE);
    }

    // Runs body in a mailbox task of the kernel; the board tree stays.
    void in_task(const std::function<void()>& body) {
        state_.reset();
        env.run([&] { test::spawn(body, "tester", TF_MAILBOX); });
        state_ = std::make_unique<test::CurrentState>();
    }
    void run_reorg(const char* letters) {
        in_task([letters] { reorg(letters); });
    }

    // Registers a mailbox in the address database (as a routing line does).
    void add_address() {
        in_task([] {
            hadr_t rec{};
            uint32_t n = hadr_lookup(ADDRESS, rec, 1);
            ASSERT_GT(n, 0u);
            rec.lastheader = utcnow();
            ASSERT_EQ(hadr_rewrite(n, "DB0ABC", rec), 1);
        });
    }
    bool address_known() {
        bool known = false;
        in_task([&known] {
            hadr_t rec{};
            known = hadr_lookup(ADDRESS, rec, 0) != 0;
        });
        return known;
    }

    // Users: one with a name (kept by every rebuild), two new ones without
    // (the purging rebuild drops them).
    void add_users() {
        for (const char* call : {"DL1ABC", "DL2XYZ", "DL3QRS"}) {
            user_t u{};
            ASSERT_EQ(loaduser(call, u, 1), 1) << call;
            if (std::string(call) == "DL1ABC") {
                std::snprintf(u.name, sizeof u.name, "Anna");
                saveuser(u);
            }
        }
        userdb_reset();
    }
    long users() const { return long(home_.read(USERS_FILE).size() / sizeof(user_t)) - 1; }

    bool bid_in_db(const std::string& bid) { return bid_known(bid.c_str()) != nullptr; }
    std::string bid_file(const std::string& bid) {
        const char* f = bid_known(bid.c_str());
        return f ? f : "(unknown)";
    }

    // Every file below the home directory except the logs.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (auto it = fs::recursive_directory_iterator(home_.path()); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), home_.path()).string();
            if (rel.rfind("trace", 0) == 0 || !it->is_regular_file()) continue;
            files[rel] = home_.read(rel);
        }
        return files;
    }
    void restore(const std::map<std::string, std::string>& files) const {
        for (const auto& [rel, data] : snapshot())
            if (!files.count(rel)) fs::remove(home_.path() + "/" + rel);
        for (const auto& [rel, data] : files) home_.write(rel, data);
    }

    // The lines logged since the last call, each as "<letter> <name>: <text>".
    std::vector<std::string> logged() {
        const std::string all = home_.read("trace/syslog_r.trn");
        std::vector<std::string> lines;
        for (size_t at = std::min(logmark_, all.size()); at < all.size();) {
            size_t end = all.find("\r\n", at);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(at, end - at);
            const size_t mark = line.find(": #");
            if (mark != std::string::npos) lines.push_back(line.substr(mark + 3));
            at = end + 2;
        }
        logmark_ = all.size();
        return lines;
    }

    static inline std::vector<std::string> started;
    size_t logmark_ = 0;
    test::KernelEnv env;
    std::set<std::string> taken_;
};

// --- which letter rebuilds what -----------------------------------------------------

class ReorgLetters : public ReorgTest {
protected:
    void SetUp() override {
        ReorgTest::SetUp();
        for (int i = 0; i < 3; i++) add("ALPHA", bulletin("ALPHA", "A" + std::to_string(i) + "DB0BOX"), 5000 - i * 100);
        for (int i = 0; i < 2; i++) add("BETA", bulletin("BETA", "B" + std::to_string(i) + "DB0BOX"), 4950 - i * 100);
        for (int i = 0; i < 2; i++) add("N0CALL", personal("M" + std::to_string(i) + "DB0BOX"), 4900 - i * 100);
        bidrein(REFUSED_BID, BID_DUMMY);
        add_users();
        add_address();
        alpha_ = index_of("ALPHA");
        beta_ = index_of("BETA");
        user_ = index_of("N0CALL");
        makecheck();
        check_ = home_.read(CHECK_FILE);
        checknum_ = home_.read(CHECKNUM_FILE);
        ASSERT_EQ(check_.size(), 5u * IREC_LEN);
        healthy_ = snapshot();
    }

    // Every derived file damaged or missing; the primary data as it was.
    void damage() {
        restore(healthy_);
        fs::remove(home_.path() + "/" + ALPHA_INDEX);
        std::string beta = beta_;
        beta[IREC_LEN + IREC_TILDE] = 'x';
        home_.write(BETA_INDEX, beta);
        home_.write(USER_INDEX, user_.substr(0, IREC_LEN));
        fs::remove(home_.path() + "/" + CHECK_FILE);
        home_.write(CHECKNUM_FILE, "garbage");
        home_.write(BIDHASH_FILE, std::string(BID_HASHSIZE, '\0'));
        home_.write(HADR_HASHFILE, std::string(HADR_HASHSIZE, '\0'));
        fs::remove(home_.path() + "/" + USERS_BAK);   // left by the start's first index
        userdb_reset();
        biddb_reset();
        hadr_reset();
    }

    // What the reorganisation made good again.
    struct Seen {
        bool boards, checklist, numbers, usermail, users, users_purged, bids, addresses;
        bool operator==(const Seen&) const = default;
    };
    Seen seen() {
        Seen s{};
        s.boards = home_.read(ALPHA_INDEX) == alpha_ && home_.read(BETA_INDEX) == beta_;
        s.checklist = home_.read(CHECK_FILE) == check_;
        s.numbers = home_.read(CHECKNUM_FILE) != "garbage";
        s.usermail = home_.read(USER_INDEX) == user_;
        s.users = exists(USERS_BAK);
        s.users_purged = users() < 3;
        s.bids = bid_in_db("A0DB0BOX") && bid_in_db("M1DB0BOX") && bid_in_db(REFUSED_BID);
        s.addresses = address_known();
        return s;
    }

    std::string alpha_, beta_, user_, check_, checknum_;
    std::map<std::string, std::string> healthy_;
};

std::string describe(const char* letters, bool boards, bool checklist, bool numbers, bool usermail, bool users,
                     bool purged, bool bids, bool addresses) {
    std::string d = std::string("REORG \"") + letters + "\":";
    const std::pair<bool, const char*> parts[] = {{boards, " boards"},   {checklist, " check list"}, {numbers, " numbers"},
                                                   {usermail, " user mail"}, {users, " users"},       {purged, " purged"},
                                                   {bids, " BIDs"},        {addresses, " addresses"}};
    for (const auto& [on, name] : parts)
        if (on) d += name;
    return d;
}

TEST_F(ReorgLetters, EachLetterRebuildsItsFilesAndAFullRunAllButUsersAndNumbers) {
    struct Case {
        const char* letters;
        Seen expect;
        int numbers_built;   // runs of the check-number rebuild
    };
    const Case cases[] = {
        //            boards check  numbers umail  users  purged bids   addresses
        {"", {true, true, true, true, false, false, true, true}, 1},
        {"B", {true, false, false, false, false, false, false, false}, 0},
        {"c", {true, true, true, false, false, false, false, false}, 1},
        {"U", {false, false, false, true, false, false, false, false}, 0},
        {"L", {false, false, false, false, true, false, false, false}, 0},
        {"p", {false, false, false, false, true, true, false, false}, 0},
        {"I", {false, false, false, false, false, false, true, false}, 0},
        {"h", {false, false, false, false, false, false, false, true}, 0},
        {"N", {false, false, true, false, false, false, false, false}, 1},
        {"F", {true, true, true, true, false, false, true, true}, 1},
        {"x", {true, true, true, true, false, false, true, true}, 1},
        {"Q", {false, false, false, false, false, false, false, false}, 0},
    };
    for (const Case& c : cases) {
        damage();
        logged();
        run_reorg(c.letters);
        const std::vector<std::string> lines = logged();
        const Seen s = seen();
        const Seen& e = c.expect;
        EXPECT_EQ(s, c.expect) << "expected " << describe(c.letters, e.boards, e.checklist, e.numbers, e.usermail, e.users,
                                                          e.users_purged, e.bids, e.addresses)
                               << "\n     got " << describe(c.letters, s.boards, s.checklist, s.numbers, s.usermail,
                                                          s.users, s.users_purged, s.bids, s.addresses);
        EXPECT_EQ(count_of(lines, "L reorg: create check numbers"), c.numbers_built) << c.letters;
        EXPECT_EQ(count_of(lines, "L reorg: bulletins"), e.boards ? 1 : 0) << c.letters;
        EXPECT_EQ(count_of(lines, "L reorg: usermails"), e.usermail ? 1 : 0) << c.letters;
        EXPECT_EQ(lines.empty() ? "" : lines.back(), std::string("L reorg: ready, ") + durstr(0, REORG_CPUTIME_FORMAT) +
                                                         " sec cputime")
            << c.letters;
        // Every message file stays: nothing in this store is unusable or a duplicate.
        for (const auto& [rel, data] : healthy_) {
            const bool message = (rel.rfind("info/", 0) == 0 || rel.rfind("user/", 0) == 0) &&
                                 rel.find(INDEX_FILE) == std::string::npos;
            if (message) {
                EXPECT_EQ(home_.read(rel), data) << c.letters << ": " << rel;
            }
        }
    }
}

// The steps run as the task "Reorg ..." of the step, with the job code of
// the reorganisation and sysop rights; the caller gets its name and rights
// back (the purge runs "c" in its own task).
TEST_F(ReorgLetters, StepsRunUnderTheirTaskNamesWithSysopRights) {
    damage();
    static std::set<std::string> names;
    static bool rights;
    names.clear();
    rights = true;
    auto note = [](const char*) {
        taskstate_t* ts = curstate();
        const std::string name = t_name(t_id());
        names.insert(name);
        // The job code is set once the run is planned, before the first step.
        rights = rights && ts && ts->sysop == 1 && (name == "Reorg" || ts->job == J_REORG);
    };
    indexbuild_hooks.fault = note;
    checklist_hooks.fault = note;
    bid_hooks.fault = note;
    uint8_t after = 9;
    std::string name_before, name_after;
    in_task([&] {
        name_before = t_name(t_id());
        reorg("X");
        after = curstate()->sysop;
        name_after = t_name(t_id());
    });
    EXPECT_EQ(names, (std::set<std::string>{"Reorg", "Reorg B", "Reorg C", "Reorg X", "Reorg U"}));
    EXPECT_TRUE(rights);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(name_after, name_before);
}

TEST_F(ReorgLetters, BoardIndexesAreRebuiltBeforeTheCheckList) {
    // A bulletin whose record is missing from its board's index and from the
    // check list: REORG C indexes the board first, so the list has it.
    restore(healthy_);
    Stored late = add("BETA", bulletin("BETA", "LATEDB0BOX"), 10);
    run_reorg("C");
    const std::string list = home_.read(CHECK_FILE);
    ASSERT_EQ(list.size(), check_.size() + IREC_LEN);
    EXPECT_EQ(list.substr(0, check_.size()), check_);
    EXPECT_EQ(list.substr(check_.size(), 7), late.name);
    EXPECT_EQ(home_.read(BETA_INDEX).size(), beta_.size() + IREC_LEN);
    EXPECT_EQ(home_.read(CHECKNUM_FILE).size(), list.size() / 32);
}

// --- REORG X and F: repeated BIDs ---------------------------------------------------

class ReorgBids : public ReorgTest {
protected:
    void SetUp() override {
        ReorgTest::SetUp();
        // The same bulletin in both boards, the copy in BETA older; the real
        // database knows the one in ALPHA. ALPHA also holds a second bulletin
        // twice, the later copy a duplicate within the board.
        beta_copy = add("BETA", bulletin("BETA", "DUPDB0BOX"), 9000);
        other = add("BETA", bulletin("BETA", "OTHERDB0BOX"), 8000);
        alpha_copy = add("ALPHA", bulletin("ALPHA", "DUPDB0BOX"), 7000);
        bidnewfilename("DUPDB0BOX", ("ALPHA/" + alpha_copy.name).c_str());
        first = add("ALPHA", bulletin("ALPHA", "TWICEDB0BOX"), 6000);
        second = add("ALPHA", bulletin("ALPHA", "TWICEDB0BOX"), 5000);
        mail = add("N0CALL", personal("DUPDB0BOX"), 4000);   // user mail is never deduplicated
        bidrein(REFUSED_BID, BID_DUMMY);
        index_of("ALPHA");
        index_of("BETA");
        index_of("N0CALL");
        makecheck();
        bids_before = home_.read(BIDS_FILE);
    }
    Stored beta_copy, other, alpha_copy, first, second, mail;
    std::string bids_before;
};

TEST_F(ReorgBids, XKeepsTheFirstCopyInBoardOrderAndPutsTheRealDatabaseBack) {
    static std::vector<int> disable_seen;
    static std::vector<uint32_t> records_seen;
    disable_seen.clear();
    records_seen.clear();
    indexbuild_hooks.bidrein = [](const char* bid, const char* file) {
        disable_seen.push_back(boxparams.disable);
        records_seen.push_back(bid_count());   // the scratch database grows from its header
        return bidrein(bid, file);
    };
    boxparams.nopurge = 2;
    boxparams.disable = 0;
    logged();
    run_reorg("X");
    const std::vector<std::string> lines = logged();

    EXPECT_EQ(home_.read(alpha_copy.path), alpha_copy.text);
    EXPECT_FALSE(exists(beta_copy.path));
    EXPECT_EQ(home_.read(first.path), first.text);
    EXPECT_FALSE(exists(second.path));
    for (const Stored* s : {&other, &mail}) EXPECT_EQ(home_.read(s->path), s->text) << s->name;
    EXPECT_EQ(count_of(lines, "S add_dirlist: DL1ABC>BETA $DUPDB0BOX"), 1);
    EXPECT_EQ(count_of(lines, "S add_dirlist: DL1ABC>ALPHA $TWICEDB0BOX"), 1);
    // The indexes and the check list no longer list the duplicates.
    const std::string list = home_.read(CHECK_FILE);
    EXPECT_EQ(list.size(), 3u * IREC_LEN);
    EXPECT_EQ(list.find(beta_copy.name), std::string::npos);
    EXPECT_EQ(list.find(second.name), std::string::npos);
    EXPECT_EQ(record_names(BETA_INDEX), std::vector<std::string>{other.name});

    // New bulletins were refused meanwhile; the database registered into
    // was the empty scratch one; the real one is back, rebuilt.
    EXPECT_EQ(disable_seen, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(records_seen, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(boxparams.disable, 0);
    EXPECT_FALSE(exists(BIDS_ASIDE));
    EXPECT_FALSE(exists(BIDHASH_ASIDE));
    EXPECT_TRUE(exists(BIDS_BAK));   // the BID step of the full run
    EXPECT_EQ(bid_file(REFUSED_BID), BID_DUMMY);
    EXPECT_EQ(bid_file("DUPDB0BOX"), "ALPHA/" + alpha_copy.name);

    // A disable set by the sysop before stays set.
    boxparams.disable = 1;
    run_reorg("X");
    EXPECT_EQ(boxparams.disable, 1);
}

TEST_F(ReorgBids, FPointsEveryBidAtItsLastCopy) {
    run_reorg("F");
    EXPECT_EQ(bid_file("DUPDB0BOX"), "BETA/" + beta_copy.name);   // BETA comes after ALPHA
    EXPECT_EQ(bid_file("TWICEDB0BOX"), "ALPHA/" + second.name);
    EXPECT_EQ(bid_file(REFUSED_BID), BID_DUMMY);
    for (const Stored* s : {&beta_copy, &other, &alpha_copy, &first, &second, &mail})
        EXPECT_EQ(home_.read(s->path), s->text) << s->name;
}

TEST_F(ReorgBids, XIsForbiddenByNopurgeOneAndFourOnwards) {
    struct Case {
        uint16_t nopurge;
        bool runs;
    };
    const Case cases[] = {{0, true}, {1, false}, {2, true}, {3, true}, {4, false}, {8, false}};
    const auto store = snapshot();
    for (const Case& c : cases) {
        restore(store);
        boxparams.nopurge = c.nopurge;
        logged();
        run_reorg("X");
        const std::vector<std::string> lines = logged();
        const std::string when = "nopurge " + std::to_string(c.nopurge);
        EXPECT_EQ(count_of(lines, "L reorg: REORG X disabled because NOPURGE=1 or >=4"), c.runs ? 0 : 1) << when;
        EXPECT_EQ(exists(beta_copy.path), !c.runs) << when;
        EXPECT_EQ(count_of(lines, "L reorg: bulletins"), c.runs ? 1 : 0) << when;
        if (!c.runs) {
            EXPECT_EQ(lines.size(), 2u) << when;   // the refusal and "ready"
            EXPECT_EQ(home_.read(BIDS_FILE), bids_before) << when;
        }
        EXPECT_EQ(boxparams.disable, 0) << when;
    }
}

// A REORG X ended from outside while the real database is aside puts it
// back and lets new messages in again.
TEST_F(ReorgBids, KilledXPutsTheDatabaseBack) {
    boxparams.disable = 0;
    bool aside = false;
    int disabled = 0;
    in_task([&] {
        int id = reorg_start("X");
        ASSERT_GT(id, 0);
        aside = exists(BIDS_ASIDE) && exists(BIDHASH_ASIDE);
        disabled = boxparams.disable;
        EXPECT_EQ(killtask(id, 0), 1);
    });
    EXPECT_TRUE(aside);
    EXPECT_EQ(disabled, 1);
    EXPECT_EQ(boxparams.disable, 0);
    EXPECT_FALSE(exists(BIDS_ASIDE));
    EXPECT_FALSE(exists(BIDHASH_ASIDE));
    EXPECT_EQ(home_.read(BIDS_FILE), bids_before);
    EXPECT_EQ(bid_file(REFUSED_BID), BID_DUMMY);
    EXPECT_FALSE(lock_test(PURGE_LOCK));
}

// --- the lock it shares with the purge ----------------------------------------------

TEST_F(ReorgBids, NothingAtAllWhilePurgereorgIsTaken) {
    home_.write(ALPHA_INDEX, "damaged");
    const auto damaged = snapshot();
    struct Case {
        const char* holder;
        bool by_caller;
    };
    for (const Case& c : {Case{"the caller itself", true}, Case{"another task", false}}) {
        repaircount = 3;
        logged();
        std::string name, before_name;
        uint8_t sysop = 9;
        in_task([&] {
            before_name = t_name(t_id());
            if (c.by_caller) {
                ASSERT_EQ(lock_set(PURGE_LOCK), 1);
            } else {
                test::spawn([] {
                    lock_set(PURGE_LOCK);
                    wdelay(10000);
                }, "purge");
            }
            curstate()->sysop = 0;
            reorg("");
            name = t_name(t_id());
            sysop = curstate()->sysop;
            if (c.by_caller) lock_clr(PURGE_LOCK);
        });
        EXPECT_TRUE(logged().empty()) << c.holder;
        EXPECT_EQ(snapshot(), damaged) << c.holder;
        EXPECT_EQ(name, before_name) << c.holder;
        EXPECT_EQ(sysop, 0) << c.holder;
        EXPECT_EQ(repaircount, 3u) << c.holder;
    }
    // Once it is free, the same request does its work and resets the counter.
    run_reorg("");
    EXPECT_NE(home_.read(ALPHA_INDEX), "damaged");
    EXPECT_EQ(repaircount, 0u);
}

// --- the user directories -----------------------------------------------------------

// More user directories than one run takes: the first 2000 listed are
// rebuilt, the full table is reported, and the run goes on to its end.
TEST_F(ReorgTest, AFullTableOfUserDirectoriesIsReportedAndTheRunGoesOn) {
    const int dirs = int(REORG_USERDIRS_MAX) + 1;
    Msg m = personal("");
    for (int i = 0; i < dirs; i++) {
        char call[8];
        std::snprintf(call, sizeof call, "DA%d%c%c%c", i % 10, 'A' + i / 10 % 26, 'A' + i / 260 % 26, 'A' + i / 6760 % 26);
        m.dest = call;
        put_message("user/" + lower(call), lower(time2f(STORE_NOW - 100)), m);
    }
    logged();
    run_reorg("U");
    const std::vector<std::string> lines = logged();
    int indexed = 0;
    for (const auto& e : fs::directory_iterator(home_.path() + "/user")) indexed += fs::exists(e.path() / "list.trn");
    EXPECT_EQ(indexed, dirs - 1);
    EXPECT_EQ(count_of(lines, "S reorg: too many usermails"), 1);
    EXPECT_EQ(lines.back(), std::string("L reorg: ready, ") + durstr(0, REORG_CPUTIME_FORMAT) + " sec cputime");
}

// --- the crontab ----------------------------------------------------------------------

TEST_F(ReorgTest, CrontabEntriesStartIt) {
    cron_hooks.reorg = &reorg_task;   // as the mailbox start installs it
    add("ALPHA", bulletin("ALPHA", "A0DB0BOX"), 100);
    struct Case {
        const char* word;
        bool boards, bids;
    };
    for (const Case& c : {Case{"reorg", true, true}, Case{"REORGi", false, true}, Case{"reorgB", true, false}}) {
        fs::remove(home_.path() + "/" + ALPHA_INDEX);
        fs::remove(home_.path() + "/" + BIDS_BAK);
        in_task([&c] { EXPECT_GT(cron_run(c.word), 0) << c.word; });
        EXPECT_EQ(exists(ALPHA_INDEX), c.boards) << c.word;
        EXPECT_EQ(exists(BIDS_BAK), c.bids) << c.word;
    }
}

// --- crash safety -----------------------------------------------------------------------

using test::Child;

class ReorgCrash : public ReorgTest {
protected:
    void SetUp() override {
        ReorgTest::SetUp();
        for (int i = 0; i < 3; i++) keep(add("ALPHA", bulletin("ALPHA", "A" + std::to_string(i) + "DB0BOX"), 9000 - i * 100));
        keep(add("BETA", bulletin("BETA", "B0DB0BOX"), 8000));
        dupes.push_back(add("BETA", bulletin("BETA", "A1DB0BOX"), 7900));   // a copy of one in ALPHA
        keep(add("BETA", bulletin("BETA", "B1DB0BOX"), 7800));
        dupes.push_back(add("ALPHA", bulletin("ALPHA", "A0DB0BOX"), 7700));   // a later copy in the same board
        for (int i = 0; i < 2; i++) keep(add("N0CALL", personal("M" + std::to_string(i) + "DB0BOX"), 7000 - i * 100));
        bidrein(REFUSED_BID, BID_DUMMY);
        add_address();
        index_of("ALPHA");
        index_of("BETA");
        index_of("N0CALL");
        makecheck();
        // What the run has to repair: a missing and a damaged index.
        fs::remove(home_.path() + "/" + ALPHA_INDEX);
        std::string beta = home_.read(BETA_INDEX);
        beta[IREC_TILDE] = 'x';
        home_.write(BETA_INDEX, beta);
        start = snapshot();
    }
    void keep(const Stored& s) { kept.push_back(s); }

    // Runs body in a mailbox task of a fresh kernel in a child process; with
    // kill_at n > 0 the child kills itself at the n-th step that changes a file.
    Child run_child(int kill_at, const std::function<void()>& body) {
        return test::run_crash_child(kill_at, [](test::fault_hook_t hook) {
            indexbuild_hooks.fault = checklist_hooks.fault = bid_hooks.fault = hook;
            boxparams.maxbids = 100000;
        }, body);
    }

    // What holds after a crash at any moment, once the mailbox has started
    // again: every message that stays is there, the real BID database is in
    // place, and every index opens and completes to its directory's files.
    void expect_sound_after_restart(const std::string& when) {
        for (const Stored& s : kept) EXPECT_EQ(home_.read(s.path), s.text) << when << ": " << s.name;
        biddb_reset();
        bidinit();   // as at the mailbox start
        EXPECT_FALSE(exists(BIDS_ASIDE)) << when;
        EXPECT_FALSE(exists(BIDHASH_ASIDE)) << when;
        for (const char* bid : {REFUSED_BID, "A0DB0BOX", "A2DB0BOX", "B1DB0BOX", "M1DB0BOX"})
            EXPECT_NE(bid_known(bid), nullptr) << when << ": " << bid << " unknown";
        EXPECT_EQ(bid_file(REFUSED_BID), BID_DUMMY) << when;
        for (const char* where : {"ALPHA", "BETA", "N0CALL"}) {
            FILE* f = preparedir(where, false);
            EXPECT_NE(f, nullptr) << when << ": " << where;
            if (f) s_fclose(f);
            point_at(where);
            std::string dir = lower(ts().dirpath);
            createdirlist(REBUILD_CHECKED);
            std::vector<std::string> files;
            for (const auto& e : fs::directory_iterator(home_.path() + "/" + dir))
                if (e.path().filename().string().size() == 7) files.push_back(ascii_up(e.path().filename().string()));
            std::sort(files.begin(), files.end());
            EXPECT_EQ(record_names(dir + "/" + INDEX_FILE), files) << when << ": " << where;
        }
        EXPECT_EQ(home_.read(CHECK_FILE).size() % IREC_LEN, 0u) << when;
    }
    static std::string ascii_up(std::string s) {
        for (char& c : s) c = ascii_toupper(c);
        return s;
    }

    // Kills the child at every step in turn until one run finishes.
    int kill_at_every_step(const char* letters, bool dupes_go) {
        int killed = 0;
        for (int n = 1;; n++) {
            restore(start);
            Child c = run_child(n, [letters] { reorg(letters); });
            EXPECT_NE(c, Child::failed) << letters << ", step " << n;
            if (c == Child::failed) break;
            const std::string when = std::string("REORG \"") + letters + "\" killed at step " + std::to_string(n);
            expect_sound_after_restart(when);
            if (c == Child::finished) {
                for (const Stored& s : dupes) EXPECT_EQ(exists(s.path), !dupes_go) << letters << ": " << s.name;
                break;
            }
            killed++;
        }
        return killed;
    }

    std::vector<Stored> kept, dupes;
    std::map<std::string, std::string> start;
};

TEST_F(ReorgCrash, FullRunKilledAtEveryStep) {
    // Each record of the two rebuilt indexes, their sync and rename, the
    // merges and numbers of the check list, and so on.
    EXPECT_GE(kill_at_every_step("", false), 20);
}

TEST_F(ReorgCrash, XKilledAtEveryStep) {
    // The BID files set aside and put back are steps of their own.
    EXPECT_GE(kill_at_every_step("X", true), 30);
}

TEST_F(ReorgCrash, KilledAtRandomMoments) {
    std::mt19937 random(20260702);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int run = 0; run < 30; run++) {
        restore(start);
        const char* letters = run % 2 ? "X" : "";
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            test::KernelEnv child;
            test::store_params();
            boxparams.maxbids = 100000;
            child.run([&] {
                readtree();
                test::spawn(
                    [letters] {
                        for (int i = 0; i < 1000; i++) reorg(letters);
                    },
                    "crash", TF_MAILBOX);
            });
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        expect_sound_after_restart(std::string("REORG \"") + letters + "\", run " + std::to_string(run));
    }
}

}  // namespace
}  // namespace tarn
