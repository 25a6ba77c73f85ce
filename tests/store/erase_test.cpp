// Erasing and restoring messages, new lifetimes and UNREAD on the small
// store of the reading tests: the index record, the check-list record and
// the message file change only in the marked bytes and keep their length;
// other users' mail is refused; the erase log line; remote erases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "kernel/boxparams.h"
#include "store/checklist.h"
#include "store/erase.h"
#include "store/indexrec.h"
#include "store/maildir.h"
#include "store/readfixture.h"

namespace tarn {
namespace {

using namespace test;

const char* const INDEX = "info/all/test/list.trn";

class EraseStore : public ReadStore {
protected:
    void SetUp() override {
        ReadStore::SetUp();
        fixture_store();
        mkdir("trace", 0755);
        if (FILE* f = preparedir("TEST", false)) s_fclose(f);
        if (FILE* f = preparedir("N0CALL", false)) s_fclose(f);
        makecheck();
        boxparams.eraselog = 0;
        boxparams.remerase = 1;
    }
    void TearDown() override {
        if (in_) std::fclose(in_);
        ReadStore::TearDown();
    }

    int change(const char* argument, int kind) {
        char arg[100];
        std::snprintf(arg, sizeof arg, "%s", argument);
        return mbchange(arg, kind, 1);
    }
    void typed(const std::string& text) {
        if (in_) std::fclose(in_);
        in_ = std::tmpfile();
        std::fputs(text.c_str(), in_);
        std::rewind(in_);
        state_->task().inkind = IO_FILE;
        ts().infile = in_;
    }
    std::string bulletin_file(int32_t t) { return "info/all/test/" + name_at(t); }
    // Line n (1-based, without its end) of a file.
    std::string line(const std::string& file, int n) {
        std::string text = home_.read(file);
        size_t a = 0;
        for (int i = 1; i < n; i++) a = text.find('\n', a) + 1;
        return text.substr(a, text.find('\n', a) - a);
    }
    // The check-list record of the message named by t.
    std::string check_record(int32_t t) {
        std::string data = home_.read(CHECK_FILE);
        for (size_t at = 0; at + IREC_LEN <= data.size(); at += IREC_LEN)
            if (data.compare(at, INDEX_NAMELEN, upper_name(t)) == 0) return data.substr(at, IREC_LEN);
        return "";
    }
    std::string eraselog_text() { return exists("trace/eraselog.trn") ? home_.read("trace/eraselog.trn") : ""; }

    FILE* in_ = nullptr;
};

// The bytes at which two equally long texts differ, as "offset:char" words.
std::string diff(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return "length " + std::to_string(a.size()) + " -> " + std::to_string(b.size());
    std::string d;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) d += std::to_string(i) + ":" + b[i] + " ";
    return d;
}

TEST_F(EraseStore, EraseMarksThreePlacesAndUneraseRestoresEveryByte) {
    const std::string index = home_.read(INDEX), check = home_.read(CHECK_FILE);
    const std::string file = home_.read(bulletin_file(T2));

    EXPECT_EQ(change("TEST 2", CHANGE_ERASE), 1);
    EXPECT_EQ(output(), "1 message erased.\n");
    // Record 2 of the index: the mark at byte 14 and the Erase flag.
    EXPECT_EQ(diff(index, home_.read(INDEX)),
              std::to_string(IREC_LEN + IREC_MARK) + ":E " + std::to_string(IREC_LEN + IREC_FLAGS + FLAG_ERASE) + ":E ");
    const std::string erased = home_.read(bulletin_file(T2));
    ASSERT_EQ(erased.size(), file.size());
    EXPECT_EQ(line(bulletin_file(T2), 2), "*E" + std::string(MAILFILE_FWDLINE_LEN - 2, '.'));
    EXPECT_NE(line(bulletin_file(T2), 1).find("|BX!!!E!!!!!!!!!!"), std::string::npos) << line(bulletin_file(T2), 1);
    EXPECT_EQ(check_record(T2)[IREC_MARK], 'E');
    EXPECT_EQ(home_.read(CHECK_FILE).size(), check.size());

    // Erasing again changes nothing.
    EXPECT_EQ(change("TEST 2", CHANGE_ERASE), 0);
    EXPECT_EQ(output(), "No matching messages found.\n");

    EXPECT_EQ(change("TEST 2", CHANGE_UNERASE), 1);
    EXPECT_EQ(output(), "1 message restored.\n");
    EXPECT_EQ(home_.read(INDEX), index);
    EXPECT_EQ(home_.read(CHECK_FILE), check);
    EXPECT_EQ(home_.read(bulletin_file(T2)), file);

    // UNERASE of a message that is not erased.
    EXPECT_EQ(change("TEST 2", CHANGE_UNERASE), 0);
    EXPECT_EQ(output(), "No matching messages found.\n");
}

TEST_F(EraseStore, OnlyOwnMailAndTheMessageReadLast) {
    const std::string index = home_.read(INDEX);
    // Message 1 is DL1ABC's: the command stops at once.
    EXPECT_EQ(change("TEST 1-2", CHANGE_ERASE), 0);
    EXPECT_EQ(output(), "Sorry, you can only change your own messages.\n");
    EXPECT_EQ(home_.read(INDEX), index);
    // From the user's own message 2 on, 3 and 4 are passed over.
    EXPECT_EQ(change("TEST 2-4", CHANGE_ERASE), 1);
    EXPECT_EQ(output(), "1 message erased.\n");
    std::string now = home_.read(INDEX);
    for (int k = 0; k < 4; k++) EXPECT_EQ(now[k * IREC_LEN + IREC_MARK], k == 1 ? 'E' : index[k * IREC_LEN + IREC_MARK]) << k;

    // Without a number: the message read last, or text 19.
    EXPECT_EQ(change("", CHANGE_ERASE), 0);
    EXPECT_EQ(output(), "Which message? Please give board and number.\n");
    EXPECT_EQ(change("TEST", CHANGE_ERASE), 0);
    EXPECT_EQ(output(), "Which message? Please give board and number.\n");
    std::strcpy(ts().readboard, "N0CALL");
    ts().readnum = 2;
    EXPECT_EQ(change("", CHANGE_ERASE), 1);
    EXPECT_EQ(output(), "1 message erased.\n");
    EXPECT_EQ(home_.read("user/n0call/list.trn")[IREC_LEN + IREC_MARK], 'E');
    // Personal mail has no check-list entry to mark.
    EXPECT_EQ(check_record(U2), "");
}

TEST_F(EraseStore, GlobalEraseOfAForeignBulletinNeedsTheSysopsYes) {
    ts().sysop = 1;
    const std::string index = home_.read(INDEX);
    typed("n\n");
    EXPECT_EQ(change("TEST 1 -F", CHANGE_ERASE), 0);
    std::string out = output();
    EXPECT_NE(out.find("\aWarning:\nDon't erase in foreign boxes without a strict reason!\n"), std::string::npos) << out;
    EXPECT_EQ(home_.read(INDEX), index);
    typed("y\n");
    EXPECT_EQ(change("TEST 1 -F", CHANGE_ERASE), 1);
    EXPECT_EQ(home_.read(INDEX)[IREC_MARK], 'K');
    EXPECT_EQ(line(bulletin_file(T1), 2).substr(0, 3), "*K.");
    EXPECT_EQ(check_record(T1)[IREC_MARK], 'K');
}

TEST_F(EraseStore, EraseLogLinesByKind) {
    struct Case {
        int mask;
        int sysop;
        const char* expect;   // the line behind the time stamp, or "" for none
    } cases[] = {
        {0, 0, ""},
        {4, 0, "N0CALL: #E N0CALL>TEST     2222DB0BOX Second one"},
        {2, 0, ""},
        {2, 1, "N0CALL: #S N0CALL>TEST     2222DB0BOX Second one"},
    };
    for (const Case& c : cases) {
        std::remove("trace/eraselog.trn");
        boxparams.eraselog = uint16_t(c.mask);
        ts().sysop = uint8_t(c.sysop);
        ASSERT_EQ(change("TEST 2", CHANGE_ERASE), 1) << c.mask;
        std::string log = eraselog_text();
        if (!c.expect[0]) {
            EXPECT_EQ(log, "") << c.mask;
        } else {
            ASSERT_GT(log.size(), 12u) << c.mask;
            EXPECT_EQ(log.substr(log.find("z ") + 2), std::string(c.expect) + "\r\n") << log;
        }
        boxparams.eraselog = 16;
        ASSERT_EQ(change("TEST 2", CHANGE_UNERASE), 1);
        EXPECT_NE(eraselog_text().find("N0CALL: #U N0CALL>TEST"), std::string::npos) << eraselog_text();
        output();
    }
}

TEST_F(EraseStore, RemoteEraseFollowsRemerase) {
    // Bulletin 1 of DL1ABC has the BID 1111DB0BOX, which lacks its sender.
    struct Case {
        int remerase;
        int done;
        char mark;
    } cases[] = {{0, 0, '>'}, {1, 1, 'X'}, {2, 0, '>'}};
    for (const Case& c : cases) {
        boxparams.remerase = uint16_t(c.remerase);
        boxparams.eraselog = 1;
        std::remove("trace/eraselog.trn");
        FILE* f = preparedir("TEST", false);
        ASSERT_NE(f, nullptr);
        char rec[IREC_LEN + 1] = {};
        ASSERT_EQ(std::fread(rec, 1, IREC_LEN, f), size_t(IREC_LEN));
        s_fclose(f);
        parse_indexline(rec);
        std::snprintf(ts().mailpath, sizeof ts().mailpath, "%s", bulletin_file(T1).c_str());
        std::snprintf(ts().fname, sizeof ts().fname, "%s", upper_name(T1).c_str());
        EXPECT_EQ(markerased(ERASE_REMOTE, 0, 0), c.done) << c.remerase;
        EXPECT_EQ(home_.read(INDEX)[IREC_MARK], c.mark) << c.remerase;
        EXPECT_NE(eraselog_text().find("DL1ABC: #X DL1ABC>TEST     1111DB0BOX First bulletin"), std::string::npos)
            << eraselog_text();
        if (c.done) {
            ts().erasemark = 'X';
            ASSERT_EQ(markerased(' ', 1, 0), 1);
        }
    }
}

TEST_F(EraseStore, RemoteEraseRequestFindsTheBulletinByItsBid) {
    // Bulletin 2 of N0CALL has the BID 2222DB0BOX; the task's fields stay.
    boxparams.remerase = 1;
    std::strcpy(ts().sender, "DB0FWD");
    std::strcpy(ts().bid, "9999DB0FWD");
    EXPECT_EQ(remote_erase("2222db0box", "THEBOX", "DB0FWD", "DB0FWD"), 1);
    EXPECT_STREQ(ts().sender, "DB0FWD");
    EXPECT_STREQ(ts().bid, "9999DB0FWD");
    EXPECT_EQ(home_.read(INDEX)[IREC_LEN + IREC_MARK], 'X');
    EXPECT_EQ(check_record(T2)[IREC_MARK], 'X');
    EXPECT_EQ(line(bulletin_file(T2), 2).substr(0, 3), "*X.");
    // Erased already, unknown, or refused by remerase: nothing changes.
    const std::string index = home_.read(INDEX);
    EXPECT_EQ(remote_erase("2222DB0BOX", "THEBOX", "DB0FWD", "DB0FWD"), 0);
    EXPECT_EQ(remote_erase("NOSUCHBID", "THEBOX", "DB0FWD", "DB0FWD"), 0);
    boxparams.remerase = 0;
    EXPECT_EQ(remote_erase("1111DB0BOX", "THEBOX", "DB0FWD", "DB0FWD"), 0);
    EXPECT_EQ(home_.read(INDEX), index);
}

TEST_F(EraseStore, SetLifetimeKeepsTheLengthOfEveryPlace) {
    struct Case {
        const char* value;
        const char* kept;   // message 2 arrived two days ago
    } cases[] = {{"30", "032"}, {"2000", "999"}, {"0", "002"}};
    const std::string file = home_.read(bulletin_file(T2));
    for (const Case& c : cases) {
        std::string arg = std::string("TEST 2 #") + c.value;
        EXPECT_EQ(change(arg.c_str(), CHANGE_LIFETIME), 1) << c.value;
        EXPECT_EQ(output(), "1 message given a new lifetime.\n");
        std::string index = home_.read(INDEX);
        EXPECT_EQ(index.substr(IREC_LEN + IREC_LIFE, IREC_LIFE_LEN), c.kept);
        EXPECT_EQ(check_record(T2).substr(IREC_LIFE, IREC_LIFE_LEN), c.kept);
        std::string now = home_.read(bulletin_file(T2));
        ASSERT_EQ(now.size(), file.size());
        EXPECT_NE(line(bulletin_file(T2), 1).find(std::string("#030 ") + c.kept + " %"), std::string::npos)
            << line(bulletin_file(T2), 1);
    }
    EXPECT_EQ(change("TEST 2", CHANGE_LIFETIME), 0);
    EXPECT_EQ(output(), "Syntax: SETLIFETIME <board> <number> #<days>\n");
    EXPECT_EQ(change("TEST 2 #-5", CHANGE_LIFETIME), 0);
    EXPECT_EQ(output(), "Lifetime must be 0...999, not -5\n");
    // Somebody else's message keeps its lifetime.
    const std::string index = home_.read(INDEX);
    EXPECT_EQ(change("TEST 1 #5", CHANGE_LIFETIME), 0);
    EXPECT_EQ(home_.read(INDEX), index);
}

TEST_F(EraseStore, UnreadClearsTheReadMarks) {
    const std::string index = home_.read("user/n0call/list.trn");
    ASSERT_EQ(index[IREC_READ], IREC_READ_MARK);
    EXPECT_EQ(change("N0CALL 1-3", CHANGE_UNREAD), 1);
    EXPECT_EQ(output(), "1 message unread.\n");
    std::string now = home_.read("user/n0call/list.trn");
    EXPECT_EQ(diff(index, now), std::to_string(IREC_READ) + ":  ");
}

int requeued = 0;

TEST_F(EraseStore, HoldAndRelease) {
    ts().sysop = 1;
    requeued = 0;
    erase_hooks.requeue = [] { requeued++; };
    EXPECT_EQ(change("TEST 1", CHANGE_HOLD), 1);
    EXPECT_EQ(output(), "1 message changed.\n");
    EXPECT_NE(line(bulletin_file(T1), 1).find("|BX!!!!"), std::string::npos) << line(bulletin_file(T1), 1);
    EXPECT_EQ(change("TEST 1", CHANGE_HOLD), 0);
    output();
    EXPECT_EQ(requeued, 0);
    EXPECT_EQ(change("TEST 1 -U", CHANGE_HOLD), 1);
    EXPECT_NE(line(bulletin_file(T1), 1).find("|B!!!!!"), std::string::npos) << line(bulletin_file(T1), 1);
    EXPECT_EQ(requeued, 1);
    EXPECT_EQ(change("TEST 1 -U", CHANGE_HOLD), 0);
    EXPECT_EQ(requeued, 1);
    erase_hooks = erase_hooks_t{};
}

}  // namespace
}  // namespace tarn
