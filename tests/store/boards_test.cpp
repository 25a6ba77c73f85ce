// The board tree: loading bulletin.trn, building the tree from the
// directories, saving, and the sysop's board operations.
#include "store/boards.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "store/boardcomplete.h"
#include "store/convert.h"
#include "storefixture.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// Fixture for tests that load a board file or directory tree and then compare the whole table, so
// a wrongly kept, lost or misplaced board shows up as well.
class BoardTree : public test::StoreTest {
protected:
    // "PATH max/min" for every board in table order.
    std::vector<std::string> table() {
        std::vector<std::string> out;
        // Board numbers start at 1; 0 is what the find functions return for "not found".
        for (int i = 1; i <= board_count(); i++) {
            const board_t* b = board_entry(i);
            out.push_back(std::string(b->path) + " " + std::to_string(b->maxlife) + "/" + std::to_string(b->minlife));
        }
        return out;
    }
    void mkdir(const std::string& dir) { fs::create_directories(home_.path() + "/" + dir); }
};

using Rows = std::vector<std::string>;

// One leading blank puts a board below the last main board. A maximum of 0 or a missing value
// becomes 999, larger values are capped at 999, and a minimum above the maximum is lowered to it:
// "10 20" gives 10/10. Names are cut to eight characters, the first of two equal names wins, and
// calls or names with path characters are dropped. The table comes out sorted, not in file order.
TEST_F(BoardTree, LoadReadsNamesAndLifetimes) {
    boards("all\n"
           " test       30   1\n"
           "  deep       5   5\n"
           "zero         0   5\n"
           "low         10  20\n"
           "big       1200 1500\n"
           "verylongname 7   7\n"
           " test        9   9\n"
           "dl1abc       5   5\n"
           "../up        5   5\n"
           "a/b          5   5\n"
           "x            3   1\n"
           "\n"
           "; a comment line that is longer than the thirty-eight characters read\n");
    EXPECT_EQ(table(), (Rows{"ALL 999/999", "ALL/TEST 30/1", "BIG 999/999", "LOW 10/10", "VERYLONG 7/7", "X 3/1",
                             "ZERO 999/5"}));
    EXPECT_TRUE(exists(BOARDS_FILE));
}

TEST_F(BoardTree, CorruptLineIsTracedAndSkipped) {
    test::trace_lines();
    // Two leading blanks would mean a third level, which the tree does not have. The line is
    // dropped and loading goes on.
    boards("all\n  deep 5 5\n");
    EXPECT_TRUE(test::traced(test::trace_lines(), "S mbtreeload: bulletin.trn corrupt line:   DEEP 5 5"));
    EXPECT_EQ(table(), (Rows{"ALL 999/999"}));
}

TEST_F(BoardTree, AtMost799BoardsComeFromTheFile) {
    std::string lines;
    for (int i = 0; i < 850; i++) lines += "b" + std::to_string(i) + " 10 1\n";
    test::trace_lines();
    boards(lines);
    // Loading stops one short of BOARDS_MAX, so exactly one more board can still be made by hand
    // before mkboard reports a full table.
    EXPECT_EQ(board_count(), BOARDS_MAX - 1);
    EXPECT_TRUE(test::traced(test::trace_lines(), "S mbtreeload: too many directories"));
    EXPECT_EQ(mkboard("/", "LAST", false), MKBOARD_OK);
    EXPECT_EQ(mkboard("/", "ONEMORE", false), MKBOARD_FULL);
    EXPECT_TRUE(test::last_trace_is('S', "mkboard", "too many boards ONEMORE"));
}

TEST_F(BoardTree, MissingFileIsBuiltFromTheDirectories) {
    // beta is made before alpha on purpose: the table must be sorted whatever order the
    // directories are read in.
    mkdir("info/beta");
    mkdir("info/alpha/sub1");
    mkdir("info/alpha/.hidden");
    mkdir("info/.trash");
    mkdir("info/dl1abc");                       // a call cannot be a board
    mkdir("info/alpha/abcdefghijklmn");         // too long for the tree: left out
    home_.write("info/alpha/7bt3k0a", "a message file, not a board");
    std::strcpy(ts().logincall, "DL1ABC");
    state_->task().outkind = IO_FILE;   // the user's output goes to a file
    ts().outfile = s_fopen("out.txt", "swt");
    test::trace_lines();
    readtree();
    // The file must be closed before it is read back, and the task's output is reset so that
    // nothing later writes to a closed file.
    s_fclose(ts().outfile);
    ts().outfile = nullptr;
    state_->task().outkind = IO_NONE;
    std::string printed = home_.read("out.txt");
    EXPECT_EQ(table(), (Rows{"ALPHA 999/1", "ALPHA/SUB1 999/1", "BETA 999/1"}));
    EXPECT_EQ(home_.read(BOARDS_FILE), std::string(BOARDS_HEADER) +
                                           "alpha     999   1\n"
                                           " sub1     999   1\n"
                                           "beta      999   1\n");
    EXPECT_EQ(printed, "3 boards.\n");
    auto lines = test::trace_lines();
    EXPECT_TRUE(test::traced(lines, "S intree: name too long"));
    EXPECT_TRUE(test::traced(lines, "R readtree: 3 bulletins"));
    // The completion of abbreviated names sees the tree.
    char name[9] = "BET";
    // Nine bytes hold the longest board name, eight characters, and its terminator.
    EXPECT_STREQ(boardcomplete(name, sizeof name), "BETA");
    ASSERT_NE(convert_hooks.board_path, nullptr);
    EXPECT_EQ(convert_hooks.board_count(), 3);
    // This hook counts from 0, unlike board_entry: index 1 is the second board, ALPHA/SUB1, which
    // board_entry has as number 2.
    EXPECT_STREQ(convert_hooks.board_path(1), "ALPHA/SUB1");
}

TEST_F(BoardTree, SaveKeepsTheOldFileAsBackup) {
    boards("all 30 1\n");
    std::string first = home_.read(BOARDS_FILE);
    // mkboard saves the tree itself. The file as it was before the call must become the backup,
    // and the scratch file must be gone afterwards.
    ASSERT_EQ(mkboard("ALL", "NEWS", false), MKBOARD_OK);
    EXPECT_EQ(home_.read(BOARDS_BACKUP), first);
    EXPECT_EQ(home_.read(BOARDS_FILE), std::string(BOARDS_HEADER) + "all        30   1\n news      60   1\n");
    EXPECT_FALSE(exists(BOARDS_SCRATCH));
}

TEST_F(BoardTree, FailedSaveLeavesTheFileAlone) {
    boards("all 30 1\n");
    std::string before = home_.read(BOARDS_FILE);
    // A directory of that name makes fopen fail with errno 21. As the new text goes to the scratch
    // file first, the board file has not been touched by then.
    mkdir(BOARDS_SCRATCH);   // the scratch file cannot be created
    test::trace_lines();
    EXPECT_EQ(mbtreesave(), -1);
    EXPECT_TRUE(test::traced(test::trace_lines(), "S mbtreesave: fopen bulletin.$$$ errno=21 Is a directory"));
    EXPECT_EQ(home_.read(BOARDS_FILE), before);
}

TEST_F(BoardTree, MkboardResults) {
    boards("all\n test\n");
    struct Case {
        const char* parent;
        const char* name;
        bool existing_ok;
        int result;
    };
    const Case cases[] = {
        {"/", "news", false, MKBOARD_OK},
        {"all", "sub", false, MKBOARD_OK},
        {"NOPE", "X", false, MKBOARD_NOPARENT},
        {"ALL/TEST", "DEEPER", false, MKBOARD_NOPARENT},   // the tree has two levels
        {"/", "TEST", false, MKBOARD_EXISTS},              // own names are unique across the tree
        {"/", "DL1ABC", false, MKBOARD_EXISTS},            // a user's call
        {"/", "", false, MKBOARD_INVALID},
        {"/", "/X", false, MKBOARD_INVALID},
        {"/", "TOOLONGNAME", false, MKBOARD_INVALID},
        {"/", "..", false, MKBOARD_INVALID},
        {"/", ".hidden", false, MKBOARD_INVALID},
        {"ALL", "A\\B", false, MKBOARD_INVALID},
        {"ABCDEFGHIJKLMNOPQRSTU", "X", false, MKBOARD_INVALID},
        {"/", "ALL", true, MKBOARD_EXISTS},                // the same path twice
    };
    // All cases run on the same tree, so their order matters: the first two add NEWS and SUB, and
    // the table below shows that no refused case left anything behind. New boards start with 60/1,
    // not with the 999 of a line without numbers.
    for (const Case& c : cases) EXPECT_EQ(mkboard(c.parent, c.name, c.existing_ok), c.result) << c.parent << " " << c.name;
    EXPECT_EQ(table(), (Rows{"ALL 999/999", "ALL/SUB 60/1", "ALL/TEST 999/999", "NEWS 60/1"}));
    EXPECT_FALSE(exists("info/news"));   // the directory comes with the first message
}

TEST_F(BoardTree, RmboardResults) {
    boards("all\n test\n empty\n dotted\nmain\n sub\n");
    home_.write("info/all/test/7bt3k0a", "message");
    mkdir("info/all/empty");
    // A file whose name starts with a dot does not count as content, so this board can be removed
    // although its directory is not empty.
    home_.write("info/all/dotted/.keep", "");
    EXPECT_EQ(rmboard("ALL/NONE"), RMBOARD_NOTFOUND);
    EXPECT_EQ(rmboard("all/test"), RMBOARD_NOTEMPTY);
    EXPECT_EQ(rmboard("MAIN"), RMBOARD_NOTEMPTY);   // its sub-board would lose its parent
    EXPECT_EQ(rmboard("ALL/EMPTY"), RMBOARD_OK);
    EXPECT_FALSE(exists("info/all/empty"));
    EXPECT_EQ(rmboard("ALL/DOTTED"), RMBOARD_OK);
    EXPECT_EQ(table(), (Rows{"ALL 999/999", "ALL/TEST 999/999", "MAIN 999/999", "MAIN/SUB 999/999"}));
    EXPECT_EQ(home_.read(BOARDS_FILE), std::string(BOARDS_HEADER) +
                                           "all       999 999\n test     999 999\nmain      999 999\n sub      999 999\n");
    // Once the sub-board is gone, the same call that was refused above succeeds: boards must be
    // removed from the bottom up.
    EXPECT_EQ(rmboard("MAIN/SUB"), RMBOARD_OK);
    EXPECT_EQ(rmboard("MAIN"), RMBOARD_OK);
}

TEST_F(BoardTree, MvboardMovesTheMessages) {
    boards("all\n test 30 5\nother\n");
    home_.write("info/all/test/7bt3k0a", "message");
    home_.write("info/all/test/list.trn", "index");
    home_.write("info/all/test/.keep", "");
    // Results come from two sets of codes: MVBOARD_NOOLD when the source cannot be moved, and
    // mkboard's own codes for the target and for success.
    EXPECT_EQ(mvboard("ALL", "NONE", "OTHER"), MVBOARD_NOOLD);
    EXPECT_EQ(mvboard("ALL", "TEST", "NOWHERE"), MKBOARD_NOPARENT);
    EXPECT_EQ(mvboard("/", "ALL", "OTHER"), MVBOARD_NOOLD);   // a main board with sub-boards stays
    EXPECT_EQ(mvboard("all", "test", "other"), MKBOARD_OK);
    // The board does not take its lifetimes along: 30/5 becomes the 60/1 of a newly made board.
    // Messages and the index file do move.
    EXPECT_EQ(table(), (Rows{"ALL 999/999", "OTHER 999/999", "OTHER/TEST 60/1"}));
    EXPECT_EQ(home_.read("info/other/test/7bt3k0a"), "message");
    EXPECT_EQ(home_.read("info/other/test/list.trn"), "index");
    EXPECT_FALSE(exists("info/all/test/7bt3k0a"));
    EXPECT_EQ(board_find("test"), 3);
}

TEST_F(BoardTree, FindByOwnName) {
    boards("all\n test\n x\n");
    EXPECT_EQ(board_find("test"), 2);
    // A name that is too long must not match the shorter TEST, and an empty one must not match
    // anything.
    EXPECT_EQ(board_find("TESTLONGER"), 0);
    EXPECT_EQ(board_find(""), 0);
    EXPECT_EQ(board_findpath("all/test"), 2);
    // board_findpath wants the full path; the own name of a sub-board is not enough, while
    // board_find takes just that.
    EXPECT_EQ(board_findpath("TEST"), 0);
    EXPECT_STREQ(board_ownname(*board_entry(3)), "X");
    EXPECT_EQ(board_entry(4), nullptr);
}

}  // namespace
}  // namespace tarn
