// The check list: the files as the rebuild, the numbering, the compaction
// and the appends leave them; CHECK, CHECKCOUNT and the FBB lookup on lists
// written here record by record; damaged lists rejected and repaired; and
// rebuilds killed at every step leave the old list or the new one.
#include "store/checklist.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/task.h"
#include "maint/reorg.h"
#include "util/textscan.h"
#include "connection/cmdoptions.h"
#include "crashchild.h"
#include "storefixture.h"
#include "testutil/session.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::Msg;

std::vector<std::string>& reorgs() {
    static std::vector<std::string> started;
    return started;
}
void record_reorg(const char* argument) { reorgs().push_back(argument); }

std::string le32(uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

// One check-list entry, laid out here by the test's own reading of the
// record format.
struct Entry {
    int32_t time;
    std::string board = "TECH";
    uint32_t number = 1;
    std::string sender = "DL1ABC";
    char mark = '>';
    bool isvoid = false;
    std::string title = "Antenna tips";
    std::string rxfrom = "DB0AAA";
    std::string atbbs = "WW";
    std::string bid = "12345DL1ABC";
    int life = 30;
    int lines = 10;
    uint32_t bytes = 1500;
    char type = 'B';
};

std::string pad(const std::string& s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

std::string record_of(const Entry& e) {
    char life[8];
    std::snprintf(life, sizeof life, "%3d", e.life);
    std::string r = std::string(time2f(e.time)).substr(0, 7);
    r += e.isvoid ? ' ' : '<';
    r += pad(e.sender, 6) + e.mark + pad(e.board, 8) + "~" + pad(e.rxfrom, 6) + "@" + pad(e.atbbs, 6) + "$" +
         pad(e.bid, 12) + "#" + life + "%";
    r += dezasc(e.lines, 2);
    r += dezasc(int32_t(packsize(e.bytes)), 3);
    r += std::string("|") + e.type + std::string(15, '!') + "-" + pad(e.title, 48) + "\r\n";
    EXPECT_EQ(r.size(), 128u);
    return r;
}

// ---------------------------------------------------------------------------
// The files: rebuild, numbers, compaction and appends

class CheckListFiles : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Five boards with messages (one with a one-letter name, one a
        // sub-board) and two main boards without any.
        boards("all\n test 30 5\n tech 30 5\ndx 30 5\nkeller 30 5\n sub 30 5\nx 30 5\nz 30 5\n");
        reorgs().clear();
        checklist_hooks.start_reorg = &record_reorg;
        // Interleaved arrival times, so that the merge must interleave the boards.
        const char* dirs[] = {"info/all/test", "info/all/tech", "info/dx", "info/keller/sub", "info/x"};
        const char* dests[] = {"TEST", "TECH", "DX", "SUB", "X"};
        for (int i = 0; i < 17; i++) add_message(dirs[i % 5], dests[i % 5], i);
    }
    void TearDown() override {
        checklist_reset();
        StoreTest::TearDown();
    }

    void add_message(const std::string& dir, const std::string& dest, int i) {
        Msg m;
        m.dest = dest;
        m.title = "Message " + std::to_string(i);
        m.bid = "B" + std::to_string(i) + "DB0BOX";
        std::string name = time2f(BASE + i * 60);
        for (char& c : name) c = ascii_tolower(c);
        put_message(dir, name, m);
    }

    // What a rebuild must give: every board index record sorted by file
    // name, each with its 1-based place in its board's index.
    void expected_list(std::string& list, std::string& numbers) {
        struct Rec {
            std::string data;
            uint32_t number;
        };
        std::vector<Rec> all;
        for (const char* index : {"info/all/test/list.trn", "info/all/tech/list.trn", "info/dx/list.trn",
                                  "info/keller/sub/list.trn", "info/x/list.trn"}) {
            std::string data = home_.read(index);
            EXPECT_FALSE(data.empty()) << index;
            for (size_t k = 0; k * IREC_LEN < data.size(); k++) all.push_back({data.substr(k * IREC_LEN, IREC_LEN), uint32_t(k + 1)});
        }
        std::stable_sort(all.begin(), all.end(), [](const Rec& a, const Rec& b) { return a.data.compare(0, 7, b.data, 0, 7) < 0; });
        list.clear();
        numbers.clear();
        for (const Rec& r : all) {
            list += r.data;
            numbers += le32(r.number);
        }
    }

    std::vector<std::string> scratch_files() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(home_.path()))
            if (e.path().extension() == ".$$$") found.push_back(e.path().filename().string());
        return found;
    }

    static constexpr int32_t BASE = test::STORE_NOW - 86400;
};

TEST_F(CheckListFiles, RebuildMergesEveryBoardIndexInOrderOfArrival) {
    // Leftovers of a killed rebuild must not find their way into the list.
    home_.write("c0_9.$$$", std::string(IREC_LEN, 'J'));
    home_.write("c1_0.$$$", std::string(IREC_LEN, 'J'));
    home_.write("c1_4.$$$", std::string(IREC_LEN, 'J'));
    makecheck();
    std::string list, numbers;
    expected_list(list, numbers);
    EXPECT_EQ(list.size(), 17u * IREC_LEN);
    EXPECT_EQ(home_.read(CHECK_FILE), list);
    EXPECT_EQ(home_.read(CHECKNUM_FILE), numbers);
    EXPECT_TRUE(scratch_files().empty());
    auto lines = test::trace_lines();
    EXPECT_TRUE(test::traced(lines, "L makecheck: create check list"));
    EXPECT_TRUE(test::traced(lines, "L reorg: create check numbers"));
    EXPECT_TRUE(reorgs().empty());

    // A second rebuild of the same boards gives the same bytes.
    makecheck();
    EXPECT_EQ(home_.read(CHECK_FILE), list);
    EXPECT_EQ(home_.read(CHECKNUM_FILE), numbers);
}

TEST_F(CheckListFiles, NoBoardWithAnIndexGivesAnEmptyList) {
    fs::remove_all(home_.path() + "/info");
    home_.write(CHECK_FILE, std::string(3 * IREC_LEN, 'x'));
    makecheck();
    EXPECT_TRUE(exists(CHECK_FILE));
    EXPECT_EQ(home_.read(CHECK_FILE), "");
    EXPECT_TRUE(exists(CHECKNUM_FILE));
    EXPECT_EQ(home_.read(CHECKNUM_FILE), "");
    EXPECT_TRUE(scratch_files().empty());
}

TEST_F(CheckListFiles, EntriesAreTheWholeRecordsOfTheList) {
    fs::remove(home_.path() + "/" + CHECK_FILE);
    EXPECT_EQ(checklist_entries(), 0);
    home_.write(CHECK_FILE, std::string(3 * CHECK_RECLEN + 5, 'x'));
    EXPECT_EQ(checklist_entries(), 3);
}

TEST_F(CheckListFiles, MaintenanceWaitsForNobodyWhileSendlockIsTaken) {
    const std::string list(2 * IREC_LEN, 'o'), numbers = le32(7) + le32(8);
    home_.write(CHECK_FILE, list);
    home_.write(CHECKNUM_FILE, numbers);
    ASSERT_EQ(lock_set(SENDLOCK), 1);
    makecheck();
    makechecknum("reorg");
    checklist_hooks.run_reorg = &record_reorg;
    purgecheck();
    lock_clr(SENDLOCK);
    EXPECT_EQ(home_.read(CHECK_FILE), list);
    EXPECT_EQ(home_.read(CHECKNUM_FILE), numbers);
    // purgecheck leaves the reorganisation and the numbers to a later run.
    EXPECT_TRUE(reorgs().empty());
}

TEST_F(CheckListFiles, NumbersCountDownFromTheBoardIndexAndVoidRecordsGetZero) {
    makecheck();
    const std::string list = home_.read(CHECK_FILE);
    // Void the newest record and one in the middle: they keep 4 zero bytes,
    // also at the very end of the file.
    std::string changed = list;
    changed[16 * IREC_LEN + IREC_OPEN] = ' ';
    changed[5 * IREC_LEN + IREC_OPEN] = ' ';
    home_.write(CHECK_FILE, changed);
    home_.write(CHECKNUM_FILE, "");
    makechecknum("mbpurge");
    std::string numbers = home_.read(CHECKNUM_FILE);
    ASSERT_EQ(numbers.size(), 17u * 4);
    EXPECT_EQ(numbers.substr(16 * 4, 4), le32(0));
    EXPECT_EQ(numbers.substr(5 * 4, 4), le32(0));
    // Board TEST has messages 0, 5, 10, 15 (numbers 1..4): walking from the
    // newest, message 15 gets 4 and message 10 gets 3.
    EXPECT_EQ(numbers.substr(10 * 4, 4), le32(3));
    EXPECT_TRUE(test::traced(test::trace_lines(), "L mbpurge: create check numbers"));
}

TEST_F(CheckListFiles, MoreEntriesThanTheBoardIndexStartOneRepair) {
    makecheck();
    std::string list = home_.read(CHECK_FILE);
    // Two more entries of board DX (its index has 3) and one of a board
    // that is gone: numbered 0, and only one REORG C per repair round.
    std::string dx = list.substr(2 * IREC_LEN, IREC_LEN);   // message 2 went to DX
    ASSERT_EQ(dx.substr(IREC_DIRNAME, 2), "DX");
    std::string gone = dx;
    gone.replace(IREC_DIRNAME, 8, "GONE    ");
    home_.write(CHECK_FILE, gone + dx + dx + list);
    test::trace_lines();
    makechecknum("reorg");
    std::string numbers = home_.read(CHECKNUM_FILE);
    ASSERT_EQ(numbers.size(), 20u * 4);
    EXPECT_EQ(numbers.substr(0, 12), le32(0) + le32(0) + le32(0));
    std::string l, n;
    expected_list(l, n);
    EXPECT_EQ(numbers.substr(3 * 4), n);
    EXPECT_EQ(reorgs(), std::vector<std::string>{"c"});
    EXPECT_TRUE(test::traced(test::trace_lines(), "S numofboard: DX"));
    EXPECT_EQ(checklist.repairs, 1u);

    makechecknum("reorg");
    EXPECT_EQ(reorgs().size(), 1u);   // not again until a reorganisation has ended
    checklist.repairs = 0;
    makechecknum("reorg");
    EXPECT_EQ(reorgs().size(), 2u);
}

TEST_F(CheckListFiles, CompactionDropsVoidRecordsAndRenumbers) {
    makecheck();
    std::string list = home_.read(CHECK_FILE);
    std::string voided = list, kept;
    for (int k = 0; k < 17; k++) {
        std::string r = list.substr(size_t(k) * IREC_LEN, IREC_LEN);
        if (k % 3 == 0) voided[size_t(k) * IREC_LEN + IREC_OPEN] = ' ';
        else kept += r;
    }
    home_.write(CHECK_FILE, voided);
    checklist_hooks.run_reorg = &record_reorg;
    purgecheck();
    EXPECT_EQ(home_.read(CHECK_FILE), kept);
    EXPECT_EQ(home_.read(CHECKNUM_FILE).size(), kept.size() / 32);
    EXPECT_EQ(reorgs(), std::vector<std::string>{"c"});
    EXPECT_FALSE(exists(CHECK_SCRATCH));

    // A full purge holds "purgereorg": the reorganisation run by purgecheck
    // then does nothing, and the compacted list stays as it is.
    checklist_hooks.run_reorg = &reorg;
    home_.write(CHECK_FILE, voided);
    ASSERT_EQ(lock_set(PURGEREORG), 1);
    purgecheck();
    lock_clr(PURGEREORG);
    EXPECT_EQ(home_.read(CHECK_FILE), kept);

    // Without it, the reorganisation rebuilds the whole list from the boards.
    home_.write(CHECK_FILE, voided);
    purgecheck();
    EXPECT_EQ(home_.read(CHECK_FILE), list);
    EXPECT_EQ(checklist.repairs, 0u);
}

TEST_F(CheckListFiles, SavedBulletinsAreAppendedWithTheirNumber) {
    makecheck();
    indexbuild_hooks.checklist_add = &checklist_add;
    const std::string list = home_.read(CHECK_FILE), numbers = home_.read(CHECKNUM_FILE);

    auto store = [&](const char* dir, const char* dest, int i) {
        add_message(dir, dest, i);
        point_at(dest);
        std::snprintf(ts().fname, sizeof ts().fname, "%s", time2f(BASE + i * 60));
        return appenddirlist(true);
    };
    EXPECT_EQ(store("info/all/test", "TEST", 20), 5u);
    std::string index = home_.read("info/all/test/list.trn");
    EXPECT_EQ(home_.read(CHECK_FILE), list + index.substr(4 * IREC_LEN));
    EXPECT_EQ(home_.read(CHECKNUM_FILE), numbers + le32(5));

    // A personal mail stays out.
    EXPECT_GT(store("user/n0call", "N0CALL", 21), 0u);
    EXPECT_EQ(home_.read(CHECK_FILE).size(), list.size() + IREC_LEN);

    // A missing list is not started anew by an append (REORG C makes it
    // from the indexes), and one with a record cut short is left alone.
    const std::string torn = list + std::string(50, 'x');
    home_.write(CHECK_FILE, torn);
    home_.write(CHECKNUM_FILE, numbers);
    store("info/dx", "DX", 22);
    EXPECT_EQ(home_.read(CHECK_FILE), torn);
    EXPECT_EQ(home_.read(CHECKNUM_FILE), numbers);
    fs::remove(home_.path() + "/" + CHECK_FILE);
    store("info/dx", "DX", 23);
    EXPECT_FALSE(exists(CHECK_FILE));
}

TEST_F(CheckListFiles, ReorganisationRebuildsTheBoardIndexesFirst) {
    makecheck();
    // A message whose index record is missing: the board's index is made
    // again before the list, so the list has it.
    add_message("info/dx", "DX", 30);
    reorg("C");
    EXPECT_EQ(home_.read("info/dx/list.trn").size(), 4u * IREC_LEN);
    std::string list, numbers;
    expected_list(list, numbers);
    EXPECT_EQ(home_.read(CHECK_FILE), list);
    EXPECT_EQ(home_.read(CHECKNUM_FILE), numbers);

    // While a purge or another reorganisation runs, nothing happens.
    home_.write(CHECKNUM_FILE, "");
    ASSERT_EQ(lock_set(PURGEREORG), 1);
    reorg("n");
    EXPECT_EQ(home_.read(CHECKNUM_FILE), "");
    lock_clr(PURGEREORG);
    reorg("n");
    EXPECT_EQ(home_.read(CHECKNUM_FILE), numbers);
}

// ---------------------------------------------------------------------------
// Crashes: a child process rebuilds, numbers, compacts or appends and is
// killed at every step that changes a file, and at random moments.

using test::Child;

Child run_child(int kill_at, const std::function<void()>& body) {
    return test::run_crash_child(kill_at, [](test::fault_hook_t hook) {
        checklist_hooks.fault = hook;
        checklist_hooks.start_reorg = [](const char*) {};
    }, body);
}

class CheckListCrash : public CheckListFiles {
protected:
    // The list as it was (built without the two newest messages), and the
    // list a complete rebuild makes.
    void SetUp() override {
        CheckListFiles::SetUp();
        makecheck();
        old_list_ = home_.read(CHECK_FILE);
        old_numbers_ = home_.read(CHECKNUM_FILE);
        add_message("info/all/tech", "TECH", 40);
        add_message("info/x", "X", 41);
        for (const char* index : {"info/all/tech/list.trn", "info/x/list.trn"}) fs::remove(home_.path() + "/" + index);
        makecheck();
        new_list_ = home_.read(CHECK_FILE);
        new_numbers_ = home_.read(CHECKNUM_FILE);
        ASSERT_NE(old_list_, new_list_);
    }

    void restore_old() {
        home_.write(CHECK_FILE, old_list_);
        home_.write(CHECKNUM_FILE, old_numbers_);
    }

    // Both files are the old or the new ones, and the list is usable again
    // after the reorganisation a reader would start.
    void expect_old_or_new(const std::string& list_new, const std::string& numbers_new, const std::string& when) {
        std::string list = home_.read(CHECK_FILE), numbers = home_.read(CHECKNUM_FILE);
        EXPECT_TRUE(exists(CHECK_FILE)) << when;
        EXPECT_TRUE(list == old_list_ || list == list_new) << when << ": check.trn is neither the old nor the new one";
        EXPECT_TRUE(numbers == old_numbers_ || numbers == numbers_new) << when << ": checknum.trn is neither old nor new";
        makecheck();
        EXPECT_EQ(home_.read(CHECK_FILE), new_list_) << when;
        EXPECT_EQ(home_.read(CHECKNUM_FILE), new_numbers_) << when;
        EXPECT_TRUE(scratch_files().empty()) << when;
    }

    std::string old_list_, old_numbers_, new_list_, new_numbers_;
};

TEST_F(CheckListCrash, RebuildKilledAtEveryStep) {
    int killed = 0;
    for (int n = 1;; n++) {
        restore_old();
        Child c = run_child(n, [] { makecheck(); });
        ASSERT_NE(c, Child::failed) << "step " << n;
        expect_old_or_new(new_list_, new_numbers_, "rebuild killed at step " + std::to_string(n));
        if (c == Child::finished) break;
        killed++;
    }
    // Five boards: 3 merges in the first pass, 2 + 1 in the next ones, sync
    // and rename of check.trn; 19 numbers, sync and rename of checknum.trn.
    EXPECT_EQ(killed, 6 + 2 + 19 + 2);
}

TEST_F(CheckListCrash, CompactionKilledAtEveryStep) {
    std::string voided = new_list_, kept;
    for (size_t k = 0; k * IREC_LEN < new_list_.size(); k++) {
        if (k % 4 == 1) voided[k * IREC_LEN + IREC_OPEN] = ' ';
        else kept += new_list_.substr(k * IREC_LEN, IREC_LEN);
    }
    old_list_ = voided;
    old_numbers_ = new_numbers_;
    int killed = 0;
    for (int n = 1;; n++) {
        restore_old();
        Child c = run_child(n, [] {
            checklist_hooks.run_reorg = [](const char*) {};
            purgecheck();
        });
        ASSERT_NE(c, Child::failed) << "step " << n;
        std::string when = "compaction killed at step " + std::to_string(n);
        std::string list = home_.read(CHECK_FILE);
        EXPECT_TRUE(list == voided || list == kept) << when << ": check.trn is neither the old nor the new one";
        EXPECT_FALSE(home_.read(CHECKNUM_FILE).empty()) << when;
        if (c == Child::finished) {
            EXPECT_EQ(list, kept);
            EXPECT_EQ(home_.read(CHECKNUM_FILE).size(), kept.size() / 32);
            break;
        }
        killed++;
    }
    EXPECT_GE(killed, 19 + 2);
}

TEST_F(CheckListCrash, AppendKilledBetweenRecordAndNumberIsRepairedByRenumbering) {
    restore_old();
    const std::string record = new_list_.substr(new_list_.size() - IREC_LEN);
    Child c = run_child(1, [record] { checklist_add(record.c_str(), 5); });
    ASSERT_EQ(c, Child::killed);
    EXPECT_EQ(home_.read(CHECK_FILE), old_list_ + record);
    EXPECT_EQ(home_.read(CHECKNUM_FILE), old_numbers_);
    // A reader finds the pair unfit and asks for REORG N, which fits them again.
    mbcheck("", 0);
    msg_reset();   // the language table that text 61 loaded
    EXPECT_EQ(reorgs(), std::vector<std::string>{"n"});
    makechecknum("reorg");
    EXPECT_EQ(home_.read(CHECKNUM_FILE).size() * 32, home_.read(CHECK_FILE).size());
}

TEST_F(CheckListCrash, RebuildsKilledAtRandomMoments) {
    std::mt19937 random(20260702);
    std::uniform_int_distribution<int> delay_us(0, 6000);
    for (int run = 0; run < 20; run++) {
        restore_old();
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            checklist_hooks.start_reorg = [](const char*) {};
            test::KernelEnv env;
            test::store_params();
            env.run([&] {
                readtree();
                test::spawn([] {
                    for (int i = 0; i < 100000; i++) makecheck();
                }, "crash", TF_MAILBOX);
            });
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        expect_old_or_new(new_list_, new_numbers_, "run " + std::to_string(run));
    }
}

// ---------------------------------------------------------------------------
// CHECK, CHECKCOUNT and the FBB lookup in a session

class CheckCommand : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        reorgs().clear();
        checklist_hooks.start_reorg = &record_reorg;
    }
    void TearDown() override {
        checklist_reset();
        SessionTest::TearDown();
    }

    // Writes check.trn and checknum.trn, oldest entry first.
    void write_list(const std::vector<Entry>& entries) {
        std::string list, numbers;
        for (const Entry& e : entries) {
            list += record_of(e);
            numbers += le32(e.isvoid ? 0 : e.number);
        }
        home.write(CHECK_FILE, list);
        home.write(CHECKNUM_FILE, numbers);
    }

    // n entries of board TECH an hour apart, numbers 1..n, the newest an
    // hour before the clock's start.
    std::vector<Entry> series(int n) {
        std::vector<Entry> e;
        for (int i = 0; i < n; i++) {
            Entry x{MINUTE - (n - i) * 3600};
            x.number = uint32_t(i + 1);
            e.push_back(x);
        }
        return e;
    }

    // The output of a command with the CHECK option set given as letters.
    std::string check(const char* line, const char* letters = "", std::function<void(taskstate_t*)> more = {}) {
        std::string out = command(line, [&](taskstate_t* ts) {
            ts->user.opts[CHECK_OPTSET] = 0;
            for (const char* p = letters; *p; p++) ts->user.opts[CHECK_OPTSET] |= optbit(*p);
            if (more) more(ts);
            saveuser(ts->user);
        });
        return out.substr(out.find('\n') + 1);   // past the line feed after the command line
    }

    // The plain line of entry with board number n at position i, no columns.
    static std::string plain(uint32_t i, uint32_t n, const std::string& dest = "TECH", const std::string& sender = "DL1ABC") {
        char num[16];
        std::snprintf(num, sizeof num, "%5u ", i);
        std::string line = pad(sender, 7) + "> " + dest;
        size_t w = 16 + (n < 100000) + (n < 10000) + (n < 1000) + (n < 100) + (n < 10);
        while (line.size() < w - 1) line += '.';
        return num + line + std::to_string(n) + " \n";
    }

    static constexpr int32_t MINUTE = test::T0 - test::T0 % 60;
};

TEST_F(CheckCommand, RangesCountPositionsFromTheNewestEntry) {
    write_list(series(6));
    struct Case {
        const char* line;
        std::vector<std::pair<uint32_t, uint32_t>> shown;   // position, number
    };
    const Case cases[] = {
        {"CHECK 3", {{1, 6}, {2, 5}, {3, 4}}},
        {"CHECK 3-3", {{1, 6}, {2, 5}, {3, 4}}},
        {"CHECK 2-4", {{2, 5}, {3, 4}, {4, 3}}},
        {"CHECK -2", {{1, 6}, {2, 5}}},
        {"C 5-", {{5, 2}, {6, 1}}},
        {"CHECK 9", {{1, 6}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {6, 1}}},
    };
    for (const Case& c : cases) {
        std::string expected;
        for (auto [i, n] : c.shown) expected += plain(i, n);
        EXPECT_EQ(check(c.line), expected) << c.line;
    }
    EXPECT_EQ(check("CHECK 7-9"), "The check list ends at number 6.\n");
    write_list({});
    EXPECT_EQ(check("CHECK 1"), "The check list ends at number 0.\n");
}

TEST_F(CheckCommand, ErasedAndVoidEntries) {
    std::vector<Entry> e = series(6);
    e[1].mark = 'L';     // n 2, position 4 (the void record takes none)
    e[2].isvoid = true;  // n 3
    e[3].mark = 'K';     // n 4, position 3
    e[4].mark = 'X';     // n 5, position 2
    write_list(e);
    EXPECT_EQ(check("CHECK 9"), plain(1, 6) + plain(5, 1));
    EXPECT_EQ(check("CHECK -V 9"), plain(1, 6) + plain(2, 5) + plain(3, 4) + plain(4, 2) + plain(5, 1));
    EXPECT_EQ(check("CHECK -R 9"), plain(2, 5) + plain(4, 2));
}

TEST_F(CheckCommand, OneLetterBoardsAreShownToTheSysopOnly) {
    std::vector<Entry> e = series(3);
    e[1].board = "X";
    write_list(e);
    EXPECT_EQ(check("CHECK 9"), plain(1, 3) + plain(3, 1));
    EXPECT_EQ(check("CHECK 9", "", [](taskstate_t* ts) { ts->sysop = 1; }), plain(1, 3) + plain(2, 2, "X") + plain(3, 1));
}

TEST_F(CheckCommand, RejectListsHideOrShow) {
    std::vector<Entry> e = series(4);
    e[0].board = "DX";
    e[1].sender = "N0CALL";
    e[2].atbbs = "DB0FOO";
    write_list(e);
    struct Case {
        const char* reject;
        std::string shown;
    };
    const std::string all = plain(1, 4) + plain(2, 3) + plain(3, 2, "TECH", "N0CALL") + plain(4, 1, "DX");
    const Case cases[] = {
        {"", all},
        {" ", all},
        {" <N0CALL ", plain(1, 4) + plain(2, 3) + plain(4, 1, "DX")},
        {" DX @DB0FOO ", plain(1, 4) + plain(3, 2, "TECH", "N0CALL")},
        {" -DX ", plain(4, 1, "DX")},
        {" - <N0CALL DX ", plain(3, 2, "TECH", "N0CALL") + plain(4, 1, "DX")},
        {" -TEC ", ""},   // whole words only
    };
    for (const Case& c : cases) {
        auto reject = [&](taskstate_t* ts) { std::snprintf(ts->user.reject, sizeof ts->user.reject, "%s", c.reject); };
        EXPECT_EQ(check("CHECK 9", "", reject), c.shown) << "'" << c.reject << "'";
    }
    // A search text leaves the reject list aside.
    auto hide_all = [](taskstate_t* ts) { std::strcpy(ts->user.reject, " -NOTHING "); };
    EXPECT_EQ(check("CHECK 9 \"n0call\"", "", hide_all), plain(3, 2, "TECH", "N0CALL"));
}

TEST_F(CheckCommand, SearchTextsArePatterns) {
    std::vector<Entry> e = series(3);
    e[0].title = "Hello world";
    e[2].title = "Yellow pages";
    write_list(e);
    EXPECT_EQ(check("CHECK 9 ello"), plain(1, 3) + plain(3, 1));
    EXPECT_EQ(check("CHECK \"hello\""), plain(3, 1));
    EXPECT_EQ(check("CHECK ^[^<]*<DL1ABC>TECH +~.*yellow"), plain(1, 3));
    EXPECT_EQ(check("CHECK nowhere"), "");
}

TEST_F(CheckCommand, WithoutArgumentItListsWhatArrivedSinceTheLastCheck) {
    write_list(series(5));   // an hour apart, the newest an hour ago
    auto last_check = [](int32_t t) { return [t](taskstate_t* ts) { ts->user.lastcheck = t; }; };
    EXPECT_EQ(check("CHECK", "", last_check(MINUTE - 3 * 3600)), plain(1, 5) + plain(2, 4) + plain(3, 3));
    EXPECT_GE(end.lastcheck, test::T0);
    // Nothing new: the newest entry all the same.
    EXPECT_EQ(check("CHECK", "", last_check(MINUTE)), plain(1, 5));
    // Any argument, or letter R, lists without a start time.
    EXPECT_EQ(check("CHECK 2", "", last_check(MINUTE)), plain(1, 5) + plain(2, 4));
    EXPECT_EQ(check("CHECK", "V", last_check(MINUTE)), plain(1, 5));
    EXPECT_EQ(check("CHECK -R", "", last_check(MINUTE)), "");
}

TEST_F(CheckCommand, ColumnsByOptionLetters) {
    Entry a{MINUTE - 46 * 60};   // 02.07.2026 13:00
    a.number = 5;
    write_list({a});
    struct Case {
        const char* letters;
        std::string line;
    };
    const Case cases[] = {
        {"W", "    1 DL1ABC > TECH.......5 Antenna tips\n"},
        {"DW", "    1 DL1ABC > TECH.......5 02.07 Antenna tips\n"},
        {"DYT", "    1 DL1ABC > TECH.......5 02.07.26 13:00 \n"},
        {"FM", "    1 DL1ABC > TECH.......5 DB0AAA @WW     \n"},
        {"BZSIL", "    1 DL1ABC > TECH.......5  1500   10 B $12345DL1ABC   30 \n"},
        {"XW", "    1 DL1ABC > TECH..........5 Antenna tips\n"},
        {"AW", "     1 DL1ABC > TECH.......5 Antenna tips\n"},
        // Past 73 characters no title is added.
        {"DTFMBZSILW", "    1 DL1ABC > TECH.......5 02.07 13:00 DB0AAA @WW      1500   10 B $12345DL1ABC   30 \n"},
    };
    for (const Case& c : cases) EXPECT_EQ(check("CHECK 1", c.letters), c.line) << c.letters;

    // The heading line with J.
    EXPECT_EQ(check("CHECK 1", "JDW"),
              "    # From     To        NrDate  Title\n\n    1 DL1ABC > TECH.......5 02.07 Antenna tips\n");
}

TEST_F(CheckCommand, TitlesAreCutToTheLine) {
    Entry a{MINUTE - 3600};
    a.number = 5;
    a.title = std::string(47, 'T') + "!";
    write_list({a});
    const std::string line = "DL1ABC > TECH.......5 02.07 ";   // 28 characters
    EXPECT_EQ(check("CHECK 1", "DW"), "    1 " + line + std::string(73 - 28, 'T') + "\n");
    EXPECT_EQ(check("CHECK 1", "ADW"), "     1 " + line + std::string(72 - 28, 'T') + "\n");
}

TEST_F(CheckCommand, NumbersEndInOneColumnWhateverTheBoardName) {
    struct Case {
        const char* board;
        uint32_t n;
        const char* line;
    };
    const Case cases[] = {
        {"TECH", 5, "DL1ABC > TECH.......5 "},
        {"TECH", 12345, "DL1ABC > TECH...12345 "},
        {"ABCDEFGH", 12345, "DL1ABC > ABCDEFG12345 "},
        {"ABCDEFGH", 123456, "DL1ABC > ABCDEF123456 "},
        {"ABCDEFG", 123456, "DL1ABC > ABCDEF123456 "},
        {"ABCDEFG", 99999, "DL1ABC > ABCDEFG99999 "},
    };
    for (const Case& c : cases) {
        Entry a{MINUTE - 3600};
        a.board = c.board;
        a.number = c.n;
        write_list({a});
        EXPECT_EQ(check("CHECK 1"), std::string("    1 ") + c.line + "\n") << c.board << " " << c.n;
    }
    // With X three more dots; an eight-character name loses one character
    // from a million on.
    Entry a{MINUTE - 3600};
    a.board = "ABCDEFGH";
    a.number = 1234567;
    write_list({a});
    EXPECT_EQ(check("CHECK 1", "X"), "    1 DL1ABC > ABCDEFG..1234567 \n");
}

TEST_F(CheckCommand, FbbCheckModeShowsCheckNumbers) {
    std::vector<Entry> e = series(40);
    e[38].type = 'P';
    e[38].title = "Not a bulletin";
    e[37].bytes = 150000;
    write_list(e);
    auto fbb = [](taskstate_t* ts) { ts->user.fbbcheckmode = 1; };
    const char* heading = "#MSG   T Bytes To      @BBS    From   Date      Title\n\n";
    EXPECT_EQ(check("CHECK 3", "", fbb), std::string(heading) +
                                              "100039 B  1500 TECH    @WW     DL1ABC 0702/1246 Antenna tips\n"
                                              "100037 B  146k TECH    @WW     DL1ABC 0702/1046 Antenna tips\n");
    std::vector<Entry> two = series(2);
    two[1].title = std::string(60, 'T');
    write_list(two);
    EXPECT_EQ(check("CHECK 1", "A", fbb),
              std::string(heading) + "100001 B  1500 TECH    @WW     DL1ABC 0702/1246 " + std::string(71 - 41, 'T') + "\n");
}

TEST_F(CheckCommand, CheckCountCountsSinceThisLogin) {
    write_list(series(5));
    auto since = [](int32_t t) { return [t](taskstate_t* ts) { ts->lastcheck = t; }; };
    EXPECT_EQ(check("CHECKCOUNT", "", since(MINUTE - 3 * 3600)), "3 entries found.\n");
    EXPECT_EQ(check("CHECKCOUNT", "", since(MINUTE)), "1 entries found.\n");
    std::vector<Entry> e = series(5);
    e[4].isvoid = true;
    write_list(e);
    EXPECT_EQ(check("CHECKCOUNT", "", since(MINUTE)), "1 entries found.\n");
    write_list({});
    EXPECT_EQ(check("CHECKCOUNT"), "The check list ends at number 0.\n0 entries found.\n");
    EXPECT_TRUE(reorgs().empty());
}

TEST_F(CheckCommand, FbbLookupNamesBoardAndNumber) {
    std::vector<Entry> e = series(5);
    e[3].board = "DX";
    e[3].number = 17;
    e[2].isvoid = true;
    e[0].board = "X";
    write_list(e);
    std::string got[5];
    in_session([&](taskstate_t* ts) {
        got[0] = checklinetoboard(2);
        got[1] = checklinetoboard(3);
        got[2] = checklinetoboard(4);
        ts->sysop = 1;
        got[3] = checklinetoboard(4);
        got[4] = checklinetoboard(6);
    });
    EXPECT_EQ(got[0], "DX 17");
    EXPECT_EQ(got[1], "TECH 2");
    EXPECT_EQ(got[2], "0");   // a one-letter board, not for a user
    EXPECT_EQ(got[3], "X 1");
    EXPECT_EQ(got[4], "0");
    EXPECT_NE(test::as_text(link.sent).find("The check list ends at number 100004.\n"), std::string::npos);
}

TEST_F(CheckCommand, UnusableListsAreReportedAndRepaired) {
    const std::string list = record_of(Entry{MINUTE - 3600}) + record_of(Entry{MINUTE - 60});
    struct Case {
        const char* what;
        std::string check, numbers;   // "-" = missing
        const char* reorg;
        const char* log;
    };
    const Case cases[] = {
        {"no check.trn", "-", le32(1), "c", nullptr},
        {"no checknum.trn", list, "-", "n", "checknum.trn not valid, force REORG N"},
        {"numbers too short", list, le32(1), "n", "checknum.trn not valid, force REORG N"},
        {"numbers too long", list, le32(1) + le32(2) + le32(3), "n", "checknum.trn not valid, force REORG N"},
        {"record cut short", list + "xxxx", le32(1) + le32(2), "c", "check.trn not valid, force REORG C"},
    };
    const std::string unavailable = "The check list is not available right now, please try again later.\n";
    for (const Case& c : cases) {
        fs::remove(home.path() + "/" + CHECK_FILE);
        fs::remove(home.path() + "/" + CHECKNUM_FILE);
        if (c.check != "-") home.write(CHECK_FILE, c.check);
        if (c.numbers != "-") home.write(CHECKNUM_FILE, c.numbers);
        for (const char* line : {"CHECK 5", "CHECKCOUNT"}) {
            reorgs().clear();
            test::trace_lines();
            std::string out = check(line);
            EXPECT_EQ(out.substr(0, unavailable.size()), unavailable) << c.what << ", " << line;
            auto lines = test::trace_lines();
            bool reader = std::strcmp(line, "CHECK 5") == 0;
            EXPECT_EQ(reorgs(), reader ? std::vector<std::string>{c.reorg} : std::vector<std::string>{}) << c.what << ", " << line;
            if (c.log) {
                EXPECT_EQ(test::traced(lines, std::string("L mbcheck: ") + c.log), reader) << c.what << ", " << line;
            }
        }
    }
    // While the numbers are being built, the list is unusable without a repair.
    home.write(CHECK_FILE, list);
    home.write(CHECKNUM_FILE, le32(1) + le32(2));
    reorgs().clear();
    int building = -1;
    std::string out = command("CHECK 5", [&](taskstate_t*) { building = sema_set(CHECKNUM_SCRATCH, MODE_LWR); });
    EXPECT_NE(out.find(unavailable), std::string::npos);
    EXPECT_TRUE(reorgs().empty());
    ASSERT_GE(building, 0);
    s_clr(building, MODE_LWR);
    // Once fitting again, CHECK lists.
    EXPECT_EQ(check("CHECK 5"), plain(1, 2) + plain(2, 1));
}

}  // namespace
}  // namespace tarn
