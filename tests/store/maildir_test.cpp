// Resolving names to directories, and opening an index with the repairs of
// missing and damaged index files.
#include "store/maildir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storefixture.h"

namespace tarn {
namespace {

using test::Msg;

class MailDir : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The indented line makes TEST a board below ALL. Line order gives the numbers selectdir
        // returns: ALL 1, TEST 2, T 3. The two figures are the lifetime and the minimum lifetime,
        // and ALL, which has none, reads as 999 for both.
        boards("all\n test 30 5\nt 10 1\n");
    }
    // Three messages in ALL/TEST, in the order of their names.
    void three_messages() {
        for (const char* name : {"7bt3k0a", "7bt3k0b", "7bt3k1a"}) {
            Msg m;
            m.title = std::string("Title ") + name;
            put_message("info/all/test", name, m);
        }
    }
    // Opens the index, returns its file names and closes it.
    std::vector<std::string> open_names(const char* name) {
        FILE* f = preparedir(name, true);
        if (!f) return {};
        s_fclose(f);
        return record_names("info/all/test/list.trn");
    }
};

using Names = std::vector<std::string>;

// Names resolve without regard to case, with trailing blanks ignored, and "xyz/test" still finds
// ALL/TEST although no group XYZ exists. A name that is no board but looks like a call becomes a
// user directory.
TEST_F(MailDir, SelectdirResolvesBoardsAndUsers) {
    struct Case {
        const char* name;
        bool privileged;
        int fwdmode;
        int result;
        const char* dirpath;
        const char* dirname;
        const char* boardpath;
        int usermail, eff, minlife;
    };
    const Case cases[] = {
        {"test", false, 0, 2, "info/ALL/TEST", "TEST", "ALL/TEST", 0, 30, 5},
        {"all/test", false, 0, 2, "info/ALL/TEST", "TEST", "ALL/TEST", 0, 30, 5},
        {"xyz/test  ", false, 0, 2, "info/ALL/TEST", "TEST", "ALL/TEST", 0, 30, 5},
        {"all", false, 0, 1, "info/ALL", "ALL", "ALL", 0, 999, 999},
        {"t", false, 0, SELECT_NONE, "", "", "", 0, 0, 0},         // one letter: sysop and forwarding only
        {"t", true, 0, 3, "info/T", "T", "T", 0, 10, 1},
        {"t", false, 1, 3, "info/T", "T", "T", 0, 10, 1},
        {"dl1abc", false, 0, SELECT_NEWUSER, "user/DL1ABC", "DL1ABC", "DL1ABC", 1, 30, 0},
        {"none", false, 0, SELECT_NONE, "", "", "", 0, 0, 0},
        {"testtestx", false, 0, SELECT_NONE, "", "", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        ts().fwdmode = int16_t(c.fwdmode);
        // These fields are cleared by hand because a failed lookup is expected to show zeros. The
        // path strings are not cleared, so the rows expecting "" after a successful one show that
        // selectdir empties them itself.
        ts().lifetime_eff = ts().minlife = 0;
        ts().usermail = 0;
        char name[32];
        std::strcpy(name, c.name);
        EXPECT_EQ(selectdir(name, c.privileged), c.result) << c.name;
        EXPECT_STREQ(ts().dirpath, c.dirpath) << c.name;
        EXPECT_STREQ(ts().dirname, c.dirname) << c.name;
        EXPECT_STREQ(ts().boardpath, c.boardpath) << c.name;
        EXPECT_EQ(ts().usermail, c.usermail) << c.name;
        EXPECT_EQ(ts().lifetime_eff, c.eff) << c.name;
        EXPECT_EQ(ts().minlife, c.minlife) << c.name;
    }
    ts().fwdmode = 0;
    // Writing a file creates the directory, and its existence alone turns the result from
    // SELECT_NEWUSER into SELECT_USER.
    home_.write("user/dl1abc/.keep", "");
    EXPECT_EQ(selectdir("DL1ABC", false), SELECT_USER);   // the first message made the directory
}

TEST_F(MailDir, MissingIndexIsBuiltFromTheFiles) {
    three_messages();
    EXPECT_EQ(open_names("TEST"), (Names{"7BT3K0A", "7BT3K0B", "7BT3K1A"}));
    EXPECT_EQ(ts().boardnum, 2);
    EXPECT_STREQ(ts().dirmask, "info/all/test/*.*");
    EXPECT_STREQ(ts().listpath, "info/all/test/list.trn");
    // The temporary file used for building must not be left beside the finished index.
    EXPECT_FALSE(exists("info/all/test/list.$$$"));
}

TEST_F(MailDir, DamagedIndexIsDeletedAndRebuilt) {
    three_messages();
    struct Case {
        const char* what;
        std::string content;
        const char* trace;
    };
    // Three blank records carrying just the two marks that the check looks for. Cut to two records
    // and 50 bytes, their marks are still right, so that row fails on its length alone. The row of
    // 'x' bytes is the reverse: right length, no marks.
    std::string good(3 * IREC_LEN, ' ');
    for (int k = 0; k < 3; k++) {
        good[size_t(k * IREC_LEN + IREC_OPEN)] = '<';
        good[size_t(k * IREC_LEN + IREC_TILDE)] = '~';
    }
    const Case cases[] = {
        {"empty", "", "S prepdir: len0 info/all/test/list.trn"},
        {"shorter than a record", std::string(100, 'x'), "S prepdir: len0 info/all/test/list.trn"},
        {"no '<' at byte 7", std::string(3 * IREC_LEN, 'x'), "S prepdir: kaputt info/all/test/list.trn"},
        {"record cut short", good.substr(0, 2 * IREC_LEN + 50), "S prepdir: kaputt info/all/test/list.trn"},
        {"binary junk", std::string(IREC_LEN, '\0'), "S prepdir: kaputt info/all/test/list.trn"},
    };
    for (const Case& c : cases) {
        home_.write("info/all/test/list.trn", c.content);
        // Several rows expect the same trace text, so lines from an earlier row must not be left
        // to satisfy this one.
        test::trace_lines();
        EXPECT_EQ(open_names("TEST"), (Names{"7BT3K0A", "7BT3K0B", "7BT3K1A"})) << c.what;
        auto lines = test::trace_lines();
        EXPECT_TRUE(test::traced(lines, c.trace)) << c.what;
        // One record for each of the three messages shows that the damaged content was replaced
        // and not appended to.
        EXPECT_EQ(home_.read("info/all/test/list.trn").size(), size_t(3 * IREC_LEN)) << c.what;
    }
}

TEST_F(MailDir, UsableIndexIsLeftAsItIs) {
    three_messages();
    ASSERT_EQ(open_names("TEST").size(), 3u);
    std::string index = home_.read("info/all/test/list.trn");
    // The replacement has the same length, so record boundaries and marks stay valid. A rebuild
    // would take the title from the message file again and lose the edit, which makes the
    // comparison below prove that none took place.
    index.replace(IREC_TITLE, 5, "EDITD");   // a field the check does not compare
    home_.write("info/all/test/list.trn", index);
    EXPECT_EQ(open_names("TEST").size(), 3u);
    EXPECT_EQ(home_.read("info/all/test/list.trn"), index);
}

TEST_F(MailDir, UserDirectory) {
    Msg m;
    m.dest = "DL1ABC";
    put_message("user/dl1abc", "7bt3k0a", m);
    FILE* f = preparedir("dl1abc", false);
    ASSERT_NE(f, nullptr);
    s_fclose(f);
    EXPECT_EQ(ts().boardnum, SELECT_USER);
    EXPECT_STREQ(ts().dirmask, "user/dl1abc/*.*");
    EXPECT_EQ(record_names("user/dl1abc/list.trn"), (Names{"7BT3K0A"}));
}

TEST_F(MailDir, UnknownNameIsReported) {
    // The hook's lambda captures nothing, so it can only reach a variable with static storage.
    // Being static, the string keeps its value between runs and is cleared first.
    static std::string reported;
    reported.clear();
    maildir_hooks.nodir = [](const char* name) { reported = name; };
    // The second argument decides whether a failed lookup is passed to the hook. The result is
    // null either way, and the hook gets the name as the caller wrote it.
    EXPECT_EQ(preparedir("nosuch", false), nullptr);
    EXPECT_EQ(reported, "");
    EXPECT_EQ(preparedir("nosuch", true), nullptr);
    EXPECT_EQ(reported, "nosuch");
    EXPECT_EQ(ts().boardnum, SELECT_NONE);
}

// The board is configured and would resolve, but opening it must not create a directory or an
// empty index.
TEST_F(MailDir, BoardWithoutMessagesHasNoIndex) {
    EXPECT_EQ(preparedir("TEST", true), nullptr);
    EXPECT_FALSE(exists("info/all/test"));
}

TEST_F(MailDir, IndexLockedByAnotherHolderIsNotRebuilt) {
    three_messages();
    FILE* held = s_fopen("info/all/test/list.trn", "lwb");   // a long writer holds it
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(preparedir("TEST", true), nullptr);
    EXPECT_TRUE(sema_refused());
    s_fclose(held);
    EXPECT_EQ(home_.read("info/all/test/list.trn"), "");   // untouched
}

}  // namespace
}  // namespace tarn
