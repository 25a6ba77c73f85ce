// Index building: the sorted name list, the index check, rebuilds with
// their repairs and BID modes, and the append of a new message.
#include "store/indexbuild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kernel/task.h"
#include "util/textscan.h"
#include "storefixture.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::Msg;
using Names = std::vector<std::string>;

const char* const BOARD_DIR = "info/all/test";
const char* const INDEX = "info/all/test/list.trn";

// A BID database in memory behind the hooks.
std::map<std::string, std::string>& bids() {
    // The hooks are plain function pointers without a context argument, so the fakes can only
    // reach state of static lifetime. It outlives each test, which is why SetUp() empties it.
    static std::map<std::string, std::string> db;
    return db;
}

// An unknown BID gives null. With update set, the entry is changed first, so the returned name is
// already the new one. The pointer leads into the map's string and holds only until that entry is
// changed or cleared.
const char* fake_bidnewfilename(const char* bid, const char* update) {
    auto it = bids().find(bid);
    if (it == bids().end()) return nullptr;
    if (update) it->second = update;
    return it->second.c_str();
}

// Assigning through operator[] inserts or overwrites, so a second call for the same BID moves it
// to the later file.
int fake_bidrein(const char* bid, const char* file) {
    bids()[bid] = file;
    return 1;
}

struct CheckEntry {
    std::string record;
    uint32_t number;
};
std::vector<CheckEntry>& checklist() {
    static std::vector<CheckEntry> list;
    return list;
}

class IndexBuild : public test::StoreTest {
protected:
    // The board table has to exist before a test calls point_at("TEST"). The line indented under
    // "all" makes TEST a child of ALL, matching the path in BOARD_DIR.
    void SetUp() override {
        StoreTest::SetUp();
        boards("all\n test 30 5\n");
        bids().clear();
        checklist().clear();
    }
    void with_bid_database() {
        indexbuild_hooks.bidnewfilename = &fake_bidnewfilename;
        indexbuild_hooks.bidrein = &fake_bidrein;
    }
    void with_checklist() {
        // The lambda captures nothing, so it converts to the hook's function pointer. The record
        // is copied by length and not as a C string, so the comparison with the index later covers
        // all its bytes.
        indexbuild_hooks.checklist_add = [](const char* rec, uint32_t n) {
            checklist().push_back({std::string(rec, IREC_LEN), n});
        };
    }
    // The BID given by the caller is overwritten with one derived from the name, so messages put
    // here never count as duplicates of each other. A test that needs a shared or special BID
    // calls put_message() itself.
    void put(const char* name, Msg m = Msg()) {
        m.bid = std::string("BID_") + name;
        put_message(BOARD_DIR, name, m);
    }
    void three_messages() {
        for (const char* name : {"7bt3k0a", "7bt3k0b", "7bt3k1a"}) put(name);
    }
    // createdirlist() takes no directory; it works on the one that point_at() has left in the task
    // state, so the order of these two calls matters.
    void rebuild(int mode = REBUILD_DUPES) {
        point_at("TEST");
        createdirlist(mode);
    }
};

TEST_F(IndexBuild, DirsortKeepsMessageFilesInByteOrder) {
    // Four of these names have seven characters and are expected back. "list.trn" and "eightchr"
    // have eight and "short" has five, so they drop out by length.
    for (const char* name : {"7bt3k1a", "zzz0000", "[aa0000", "7bt3k0b", "list.trn", "short", "eightchr"})
        home_.write(std::string("d/") + name, "x");
    fs::create_directories(home_.path() + "/d/7bt3k0c");   // a directory of seven letters is no message
    DirNames names = dirsort("d", false);
    ASSERT_EQ(names.size(), 4u);
    // Upper case keeps the time order across 2025 ('Z') and 2026 ('[').
    EXPECT_STREQ(names[0], "7BT3K0B");
    EXPECT_STREQ(names[1], "7BT3K1A");
    EXPECT_STREQ(names[2], "ZZZ0000");
    // In ASCII 'Z' is 5A and '[' is 5B, so the upper-case names sort in time order. Lower-case 'z'
    // is 7A and would put the '[' name in front of it.
    EXPECT_STREQ(names[3], "[AA0000");
    EXPECT_TRUE(dirsort("nothere", false).empty());
}

TEST_F(IndexBuild, DirsortOfUserDirectories) {
    // With the second argument true the test turns round: directories count and plain files do
    // not. The names of three and of seven characters and the one with a leading dot must be left
    // out, and dl2xyz has a fitting name but is a file.
    for (const char* dir : {"u/dl1abc", "u/abc", "u/k1x", "u/dl1abcd", "u/.hid"}) fs::create_directories(home_.path() + "/" + dir);
    home_.write("u/dl2xyz", "a file, not a directory");
    DirNames names = dirsort("u", true);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0], "DL1ABC");
}

TEST_F(IndexBuild, LargeDirectoryIsIndexed) {
    // More names than the first block holds: the list grows.
    std::string dir = home_.path() + "/big";
    fs::create_directories(dir);
    for (int i = 0; i < 5000; i++) {
        char name[8];
        // The files are created in falling order, a004999 first and a000000 last, so a list in
        // creation order would fail the checks below. The buffer is exactly full: one letter, six
        // digits and the terminator.
        std::snprintf(name, sizeof name, "a%06d", 4999 - i);
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
        std::fclose(f);
    }
    DirNames names = dirsort("big", false);
    ASSERT_EQ(names.size(), 5000u);
    EXPECT_STREQ(names[0], "A000000");
    EXPECT_STREQ(names[4999], "A004999");
}

TEST_F(IndexBuild, RebuildWritesOneRecordPerMessage) {
    three_messages();
    rebuild();
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A", "7BT3K0B", "7BT3K1A"}));
    std::string rec = record(INDEX, 1);
    // The 38 characters are the name (7), '<', sender (6), '>', directory (8), '~', an empty field
    // (6), '@', "WW" padded to 6, and '$'. The BID begins right after them.
    EXPECT_EQ(rec.substr(0, 38), "7BT3K0B<DL1ABC>TEST    ~      @WW    $");
    // put() wrote this BID with a lower-case name; the record holds it in upper case and padded
    // with a blank to the full width of the field.
    EXPECT_EQ(rec.substr(IREC_BID, IREC_BID_LEN), "BID_7BT3K0B ");
    EXPECT_EQ(rec.substr(IREC_TITLE, 11), "Hello world");
    EXPECT_FALSE(exists("info/all/test/list.$$$"));
    EXPECT_EQ(dirlist_ok(), 1);
}

TEST_F(IndexBuild, RebuildReportsMailsWithoutRecordAndRecordsWithoutFile) {
    three_messages();
    rebuild();
    // One mail loses its file, another arrives without its record.
    ASSERT_EQ(::unlink((home_.path() + "/info/all/test/7bt3k0b").c_str()), 0);
    put("7bt3k2a");
    index_mismatches = index_mismatch_t{};
    rebuild(REBUILD_CHECKED);
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A", "7BT3K1A", "7BT3K2A"}));
    const auto lines = test::trace_lines();
    EXPECT_TRUE(test::traced(lines, "L reorg: info/all/test/list.trn: 7BT3K2A has no index record"));
    EXPECT_TRUE(test::traced(lines, "L reorg: info/all/test/list.trn: 7BT3K0B listed, file missing"));
    EXPECT_TRUE(test::traced(lines, "L reorg: info/all/test/list.trn: 1 mails without index record, 1 records without file"));
    EXPECT_EQ(index_mismatches.unlisted, 1u);
    EXPECT_EQ(index_mismatches.fileless, 1u);
}

TEST_F(IndexBuild, IndexCheck) {
    three_messages();
    rebuild();
    const std::string good = home_.read(INDEX);
    struct Case {
        const char* what;
        std::string index;
        int smoothheader;
        int ok;
    };
    std::string lower = good;
    // Only the seven name bytes of each of the three records change; everything after them stays
    // as the rebuild wrote it.
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 7; i++) lower[size_t(k * IREC_LEN + i)] = ascii_tolower(lower[size_t(k * IREC_LEN + i)]);
    std::string other_dir = good;
    // Four letters replace four letters, so the record keeps its length and the directory name is
    // the only thing wrong with it.
    other_dir.replace(IREC_LEN + IREC_DIRNAME, 4, "MISC");
    std::string no_dash = good;
    no_dash[IREC_LEN + IREC_DASH] = ' ';
    // Records 0 and 1 change places and record 2 stays. Size and set of names are still right, so
    // only a check of the order can refuse this index.
    std::string swapped = good.substr(IREC_LEN, IREC_LEN) + good.substr(0, IREC_LEN) + good.substr(2 * IREC_LEN);
    const Case cases[] = {
        {"exact", good, 0, 1},
        {"names in other case", lower, 0, 1},
        {"one record too many", good + good.substr(0, IREC_LEN), 0, 0},
        {"one record missing", good.substr(0, 2 * IREC_LEN), 0, 0},
        {"other directory name", other_dir, 0, 0},
        {"other directory name, smooth headers", other_dir, 1, 1},
        {"no '-' at byte 77", no_dash, 0, 0},
        {"out of order", swapped, 0, 0},
    };
    for (const Case& c : cases) {
        home_.write(INDEX, c.index);
        boxparams.smoothheader = int16_t(c.smoothheader);
        // Reading the trace empties it, so the line looked for below can only come from this
        // round's check. It has to appear exactly when the check fails. The index and smoothheader
        // are set anew each round, so no case leaks into the next.
        test::trace_lines();
        EXPECT_EQ(dirlist_ok(), c.ok) << c.what;
        EXPECT_EQ(test::traced(test::trace_lines(), "R reorg: creating info/all/test/list.trn"), c.ok == 0) << c.what;
    }
}

TEST_F(IndexBuild, MissingRecordOfAFileBeingWrittenIsValid) {
    three_messages();
    rebuild();
    put("7bt3k2a");
    // Four files stand against three records, so the check fails while nobody holds the new file.
    EXPECT_EQ(dirlist_ok(), 0);
    FILE* writing = s_fopen("info/all/test/7bt3k2a", "sat");   // a saver holds it
    EXPECT_EQ(dirlist_ok(), 1);
    createdirlist(REBUILD_CHECKED);   // and a forced rebuild leaves it out
    s_fclose(writing);
    // With the saver's stream closed the same file counts as an ordinary message, and the index
    // grows from three records to four.
    createdirlist(REBUILD_DUPES);
    EXPECT_EQ(record_names(INDEX).size(), 4u);
}

TEST_F(IndexBuild, DirectoryWithoutMessagesKeepsItsIndex) {
    fs::create_directories(home_.path() + "/" + BOARD_DIR);
    home_.write(INDEX, "stale");
    point_at("TEST");
    // "stale" is not even one whole record, yet the check accepts it: without message files there
    // is nothing the index could lack, and no rebuild touches it.
    EXPECT_EQ(dirlist_ok(), 1);
    createdirlist(REBUILD_CHECKED);
    EXPECT_EQ(home_.read(INDEX), "stale");
}

TEST_F(IndexBuild, UnusableMessageFilesAreDeleted) {
    Msg good;
    put("7bt3k0a", good);
    Msg nodest;
    nodest.dest = "";
    put_message(BOARD_DIR, "7bt3k0b", nodest);
    Msg unfinished;
    std::string text = test::message_text(unfinished);
    size_t pct = text.find(" %");
    // The replacement starts at the '%' and covers six characters with six, so the rest of the
    // header keeps its place and only the size is missing.
    text.replace(pct + 1, 6, "%!!!!!");   // the size was never patched in
    home_.write("info/all/test/7bt3k0c", text);
    home_.write("info/all/test/7bt3k0d", test::header_line(good) + "\n" + std::string(168, '.') + "\n");   // two lines
    home_.write("info/all/test/7bt3k0e", "");
    fs::create_directories(home_.path() + "/info/all/test/7bt3k0f");   // not a file
    test::trace_lines();
    rebuild();
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A"}));
    EXPECT_TRUE(exists("info/all/test/7bt3k0a"));
    for (const char* gone : {"7bt3k0b", "7bt3k0c", "7bt3k0d", "7bt3k0e"})
        EXPECT_FALSE(exists(std::string(BOARD_DIR) + "/" + gone)) << gone;
    EXPECT_TRUE(fs::is_directory(home_.path() + "/info/all/test/7bt3k0f"));
    auto lines = test::trace_lines();
    // This BID is the default one of Msg. The good message got its own from put(), so the line
    // must stem from one of the broken files.
    EXPECT_TRUE(test::traced(lines, "S add_dirlist: DL1ABC>TEST $1234DB0BOX"));
    EXPECT_TRUE(test::traced(lines, "S add_dirlist: >TEST $")) << ::testing::PrintToString(lines);   // the empty file names nothing
}

TEST_F(IndexBuild, OnlyBrokenFilesLeaveNoIndex) {
    home_.write("info/all/test/7bt3k0e", "");
    home_.write(INDEX, std::string(IREC_LEN, 'x'));
    rebuild();
    // An index that was there before is removed too; neither the old record nor an empty file
    // stays behind.
    EXPECT_FALSE(exists(INDEX));
}

TEST_F(IndexBuild, FileHeldByAnotherTaskIsSkippedNotDeleted) {
    three_messages();
    FILE* held = s_fopen("info/all/test/7bt3k0b", "srt");
    test::trace_lines();
    // The rebuild cannot get at the held file and so cannot judge it. It leaves the message out of
    // the index but must not treat it like an unusable one, which would be deleted.
    rebuild();
    s_fclose(held);
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A", "7BT3K1A"}));
    EXPECT_TRUE(exists("info/all/test/7bt3k0b"));
    EXPECT_TRUE(test::traced(test::trace_lines(), "R add_dirlist: sema_access"));
    EXPECT_EQ(dirlist_ok(), 0);   // the next check finds it missing
}

TEST_F(IndexBuild, FileOfASaveInProgressSurvivesARebuild) {
    // The saver holds a read semaphore from creating the file until its size
    // is patched in; its own writes still pass.
    three_messages();
    Msg m;
    std::string text = test::message_text(m);
    text.replace(text.find(" %") + 1, 6, "%!!!!!");
    home_.write("info/all/test/7bt3k2a", text);
    // The semaphore is taken on the path and not through an open stream, so it goes on protecting
    // the file after the saver has closed it.
    int hold = sema_set("info/all/test/7bt3k2a", MODE_LRD);
    ASSERT_GE(hold, 0);
    FILE* own = s_fopen("info/all/test/7bt3k2a", "sr+t");
    EXPECT_NE(own, nullptr);
    s_fclose(own);
    rebuild();
    EXPECT_TRUE(exists("info/all/test/7bt3k2a"));
    EXPECT_EQ(record_names(INDEX).size(), 3u);
    s_clr(hold, MODE_LRD);
    rebuild();   // without the hold it is an unfinished file, and goes
    EXPECT_FALSE(exists("info/all/test/7bt3k2a"));
}

TEST_F(IndexBuild, BidModes) {
    with_bid_database();
    Msg a, b, c;
    a.bid = b.bid = "SAME1";
    c.bid = "OTHER";
    // These go through put_message(), since put() would give each message a BID of its own and the
    // duplicate would be lost.
    put_message(BOARD_DIR, "7bt3k0a", a);
    put_message(BOARD_DIR, "7bt3k0b", b);
    put_message(BOARD_DIR, "7bt3k0c", c);

    rebuild(REBUILD_CHECKED);   // no index yet: rebuilt, no BID work
    EXPECT_TRUE(bids().empty());

    rebuild(REBUILD_REFILE);   // every BID points at its last message
    EXPECT_EQ(bids()["SAME1"], "TEST/7BT3K0B");
    EXPECT_EQ(bids()["OTHER"], "TEST/7BT3K0C");
    EXPECT_EQ(record_names(INDEX).size(), 3u);

    // The refile left SAME1 pointing at 7BT3K0B. Clearing the map makes the next result depend on
    // this rebuild alone, which meets 7BT3K0A first and keeps it.
    bids().clear();
    test::trace_lines();
    rebuild(REBUILD_DUPES);   // the first message of a BID stays, later ones go
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A", "7BT3K0C"}));
    EXPECT_FALSE(exists("info/all/test/7bt3k0b"));
    EXPECT_EQ(bids()["SAME1"], "TEST/7BT3K0A");
    EXPECT_TRUE(test::traced(test::trace_lines(), "S add_dirlist: DL1ABC>TEST $SAME1"));
}

TEST_F(IndexBuild, AppendAddsTheNewMessage) {
    with_bid_database();
    with_checklist();
    three_messages();
    rebuild();
    bids().clear();
    put("7bt3k2a");
    point_at("TEST");
    // The append takes its directory from point_at() and the message name from this field, in
    // upper case although the file on disk has a lower-case name.
    std::strcpy(ts().fname, "7BT3K2A");
    ts().mailflags[FLAG_CONT] = CONT_7PLUS;   // set while the text came in, not yet in the file
    // The returned number counts from 1, while record() counts from 0: message 4 is read back as
    // record 3 below.
    EXPECT_EQ(appenddirlist(true), 4u);
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A", "7BT3K0B", "7BT3K1A", "7BT3K2A"}));
    std::string rec = record(INDEX, 3);
    EXPECT_EQ(rec.substr(IREC_FLAGS + FLAG_CONT, 1), "7");
    EXPECT_EQ(rec.substr(IREC_TITLE, 5), "(7+) ");
    // The hook was already set when rebuild() ran over three messages. A single entry shows that
    // only the append reports to the check list.
    ASSERT_EQ(checklist().size(), 1u);
    EXPECT_EQ(checklist()[0].record, rec);
    EXPECT_EQ(checklist()[0].number, 4u);
    EXPECT_EQ(bids()["BID_7BT3K2A"], "TEST/7BT3K2A");
    EXPECT_EQ(dirlist_ok(), 1);
}

TEST_F(IndexBuild, AppendCreatesAMissingIndex) {
    put("7bt3k0a");
    point_at("TEST");
    std::strcpy(ts().fname, "7BT3K0A");
    EXPECT_EQ(appenddirlist(false), 1u);
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A"}));
}

TEST_F(IndexBuild, AppendToARecordCutShortRebuildsFirst) {
    with_checklist();
    three_messages();
    rebuild();
    // Two whole records and 60 bytes of the third remain, so the file size is no multiple of the
    // record length.
    std::string cut = home_.read(INDEX).substr(0, 2 * IREC_LEN + 60);   // the third record lost its end
    home_.write(INDEX, cut);
    put("7bt3k2a");
    point_at("TEST");
    std::strcpy(ts().fname, "7BT3K2A");
    test::trace_lines();
    // The rebuild started by the append already finds the new file on disk. The number is still 4,
    // and the message must not be listed a second time.
    EXPECT_EQ(appenddirlist(true), 4u);
    EXPECT_TRUE(test::traced(test::trace_lines(), "S appenddirlist: kaputt info/all/test/list.trn"));
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A", "7BT3K0B", "7BT3K1A", "7BT3K2A"}));
    EXPECT_EQ(dirlist_ok(), 1);
    ASSERT_EQ(checklist().size(), 1u);   // only the new message is new to the check list
    EXPECT_EQ(checklist()[0].number, 4u);
}

TEST_F(IndexBuild, PersonalMailIsNotKeptOutBySendlock) {
    Msg m;
    m.dest = "DL2XYZ";
    put_message("user/dl2xyz", "7bt3k0a", m);
    put("7bt3k0b");
    ASSERT_EQ(lock_set("sendlock"), 1);

    point_at("DL2XYZ");
    std::strcpy(ts().fname, "7BT3K0A");
    EXPECT_EQ(appenddirlist(true), 1u);

    point_at("TEST");   // a bulletin waits; here, outside a task, it cannot
    std::strcpy(ts().fname, "7BT3K0B");
    // Zero means that nothing was appended, and the missing index is not created either.
    EXPECT_EQ(appenddirlist(true), 0u);
    EXPECT_FALSE(exists(INDEX));
    lock_clr("sendlock");
    // Directory and file name are still set in the task state, so the same call succeeds as soon
    // as the lock is gone.
    EXPECT_EQ(appenddirlist(true), 1u);
}

// The waits between tasks: a bulletin waits for "sendlock", an append waits
// for a rebuild of its directory.
class IndexBuildTasks : public IndexBuild {};

TEST_F(IndexBuildTasks, BulletinWaitsForSendlockAndRebuild) {
    three_messages();
    put("7bt3k2a");
    boards_reset();   // the kernel reset forgets task memory: give the table back first
    test::KernelEnv env;
    test::store_params();
    std::string order;
    uint32_t number = 0;
    env.run([&] {
        boards_reset();
        home_.write(BOARDS_FILE, std::string(BOARDS_HEADER) + "all\n test 30 5\n");
        readtree();
        // The lock is set before the saver is spawned, so the append is certain to meet it.
        lock_set("sendlock");
        test::spawn(
            [&] {
                point_at("TEST");
                std::strcpy(ts().fname, "7BT3K2A");
                order += "wait ";
                number = appenddirlist(true);
                order += "appended ";
            },
            "saver", TF_MAILBOX);
        // The delay lets the saver run up to its wait before "unlock" is noted. The second delay
        // gives it time to finish before the board table is given back.
        wdelay(2000);
        order += "unlock ";
        lock_clr("sendlock");
        wdelay(2000);
        boards_reset();
    });
    EXPECT_EQ(order, "wait unlock appended ");
    EXPECT_EQ(number, 1u);   // no index yet: the append creates it

    // A rebuild holds the directory; the append waits and comes after it.
    order.clear();
    test::KernelEnv env2;
    test::store_params();
    home_.write(INDEX, "");
    put("7bt3k3a");
    env2.run([&] {
        boards_reset();
        home_.write(BOARDS_FILE, std::string(BOARDS_HEADER) + "all\n test 30 5\n");
        readtree();
        test::spawn(
            [&] {
                point_at("TEST");
                order += "rebuild ";
                createdirlist(REBUILD_DUPES);   // yields after every record
                order += "rebuilt ";
            },
            "reorg", TF_MAILBOX);
        test::spawn(
            [&] {
                point_at("TEST");
                std::strcpy(ts().fname, "7BT3K3A");
                order += "append ";
                number = appenddirlist(false);
                order += "appended ";
            },
            "saver", TF_MAILBOX);
        wdelay(5000);
        boards_reset();
    });
    // These 15 characters prove that the append began while the rebuild was still running. Which
    // of the two tasks notes its end first is left open, so the other words are only looked for.
    EXPECT_EQ(order.substr(0, 15), "rebuild append ");
    EXPECT_NE(order.find("rebuilt "), std::string::npos);
    EXPECT_NE(order.find("appended "), std::string::npos);
    // The rebuild listed the new file already: it keeps that number and is
    // not listed a second time.
    EXPECT_EQ(number, 5u);
    EXPECT_EQ(record_names(INDEX), (Names{"7BT3K0A", "7BT3K0B", "7BT3K1A", "7BT3K2A", "7BT3K3A"}));
}

}  // namespace
}  // namespace tarn
