// TRANSFER and CP through the command table: a bulletin moved to another
// board (with and without a new file name), a personal mail copied to
// another user, the refusals, a binary part, and a transfer killed at every
// step that changes a file.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cmd_erase.h"
#include "post/mailtransfer.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/timedate.h"
#include "store/bid.h"
#include "store/boards.h"
#include "store/checklist.h"
#include "util/encodings.h"
#include "store/erase.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/mailheader.h"
#include "store/maildir.h"
#include "util/mailname.h"
#include "util/textscan.h"
#include "store/crashchild.h"
#include "store/storefixture.h"
#include "testutil/session.h"

namespace tarn {
namespace {

using test::Msg;
using test::T0;

constexpr int32_t DAY = 86400;
const char* const TEST_INDEX = "info/all/test/list.trn";
const char* const TEST2_INDEX = "info/all/test2/list.trn";
const char* const BOARDS = "all       999   0\n test      30   5\n test2     60   5\n";
// Two R: lines, a block of header lines, a blank line, then the text. The last line looks like a
// header on purpose: a copy may rewrite From: only above the blank line.
const char* const PERSONAL_BODY =
    "R:260701/1200z @:DB0BOX.#NCA.CA.USA.NOAM\n"
    "R:260701/1100z @:DB0ABC.#NCA.CA.USA.NOAM\n"
    "From: DL1ABC @ DB0BOX\n"
    "To: N0CALL @ N0BBS\n"
    "X-MID: 5555DB0ABC\n"
    "X-BID: 5555DB0ABC\n"
    "X-Info: typed by hand\n"
    "\n"
    "Hello Hans.\n"
    "From: this line is text\n";

// Message files have lower-case names on disk, while the index holds the same name in capitals.
// This function builds paths, and upcase_copy() builds the value to compare with an index record.
std::string lower(std::string s) {
    for (char& c : s) c = ascii_tolower(c);
    return s;
}

std::string upcase_copy(std::string s) {
    for (char& c : s) c = ascii_toupper(c);
    return s;
}

// The error code keeps a missing directory from throwing, which the first round of the crash test
// needs.
void remove_tree(const char* dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Installs what the mailbox wires for a transfer (tests of this file).
void wire_transfer() {
    // mbchange() reaches the transfer through this hook. The fixture and the crash child share
    // this wiring, so both run the same path.
    erase_hooks.transfer = &mbtransfer;
    mailheader_hooks.bid_new = &bid_new;
    indexbuild_hooks.bidnewfilename = &bidnewfilename;
    indexbuild_hooks.bidrein = &bidrein;
    indexbuild_hooks.checklist_add = &checklist_add;
}

// Also clears transfer_hooks, which wire_transfer() leaves alone but the crash test fills with its
// fault hook.
void unwire_transfer() {
    erase_hooks = erase_hooks_t{};
    mailheader_hooks = mailheader_hooks_t{};
    indexbuild_hooks = indexbuild_hooks_t{};
    transfer_hooks = transfer_hooks_t{};
}

// The files of a directory that are message files (7 characters).
std::vector<std::string> messages_in(const std::string& dir) {
    // A directory that can't be opened gives an empty list, so "no message" and "no directory"
    // look the same to the tests. The names are sorted because readdir() promises no order.
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strlen(e->d_name) == 7) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Everything after line 1 of a message file.
std::string after_line1(const std::string& text) { return text.substr(text.find('\n') + 1); }
// Counts lines from 1 and leaves out the newline. For "a\nb\n" and n = 2, one step moves p to 2
// and the result is "b". The text must have at least n lines.
std::string line(const std::string& text, int n) {
    size_t p = 0;
    for (int i = 1; i < n; i++) p = text.find('\n', p) + 1;
    return text.substr(p, text.find('\n', p) - p);
}

// Each test starts with two bulletins in TEST and one personal mail for N0CALL, the user who types
// the commands. The message numbers in those commands follow the age of the files: the user's own
// bulletin is 1, the foreign one is 2.
class TransferCommands : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        home.write(BOARDS_FILE, std::string(BOARDS_HEADER) + BOARDS);
        maildir_hooks.nodir = [](const char* name) { putf(ms(35), name); };
        wire_transfer();
        boxparams.disable = 0;
        // File names are made from the time, so the different days give different names as well as
        // the order: three days old is number 1, two days old is number 2.
        own_ = put_bulletin(T0 - 3 * DAY, "N0CALL", "Own bulletin", "1111DB0BOX");
        foreign_ = put_bulletin(T0 - 2 * DAY, "DL1ABC", "Foreign one", "2222DB0BOX");
        Msg m;
        m.dest = "N0CALL";
        m.sender = "DL1ABC";
        m.flags = "P!!!!!";
        m.atbbs = "N0BBS";
        m.bid = "5555DB0ABC";
        m.title = "Personal";
        m.body = PERSONAL_BODY;
        personal_ = "user/n0call/" + lower(time2f(T0 - DAY));
        home.write(personal_, test::message_text(m));
    }
    void TearDown() override {
        unwire_transfer();
        maildir_hooks = maildir_hooks_t{};
        boards_reset();
        biddb_reset();
        checklist_reset();
        SessionTest::TearDown();
    }
    // Returns the path relative to the home directory. Its last 7 characters are the file name,
    // which the tests cut off to compare.
    std::string put_bulletin(int32_t t, const char* sender, const char* title, const char* bid) {
        Msg m;
        m.sender = sender;
        m.title = title;
        m.bid = bid;
        std::string path = "info/all/test/" + lower(time2f(t));
        home.write(path, test::message_text(m));
        return path;
    }
    // The board tree, the BID database, the index of TEST and a check list
    // made of that index.
    std::function<void(taskstate_t*)> with(const std::function<void(taskstate_t*)>& more = {}) {
        // The returned function runs later, inside the session, so it holds its own copy of more.
        // It uses the fixture through this and must not outlive the test.
        return [this, more](taskstate_t* ts) {
            readtree();
            bidinit();
            // With all user options at 0, none of them can change the output that the tests
            // compare in full.
            for (uint32_t& m : ts->user.opts) m = 0;
            // Preparing TEST brings its index into being. This must come before the check list,
            // which is a copy of that index.
            if (FILE* f = preparedir("TEST", false)) s_fclose(f);
            // The check list is made only once per test, so a second command sees the records as
            // the first one left them.
            if (!home.exists(CHECK_FILE)) {
                std::string index = home.read(TEST_INDEX), numbers;
                // Each record gets a 4-byte number with the low byte first. Two bulletins give 01
                // 00 00 00 02 00 00 00. One byte is filled in, which is enough for the few records
                // here.
                for (uint32_t i = 1; i <= index.size() / IREC_LEN; i++)
                    numbers += std::string{char(i), 0, 0, 0};
                home.write(CHECK_FILE, index);
                home.write(CHECKNUM_FILE, numbers);
            }
            // Runs before the output is cleared, so nothing it sends ends up in the compared
            // reply.
            if (more) more(ts);
            link.sent.clear();
        };
    }
    // Records count from 1 like message numbers, so record 2 starts at byte IREC_LEN.
    std::string rec(const char* index, int n) { return home.read(index).substr((n - 1) * IREC_LEN, IREC_LEN); }
    // A missing file counts as 0 records, and a partial record at the end is not counted.
    int records(const char* file) { return home.exists(file) ? int(home.read(file).size() / IREC_LEN) : 0; }

    std::string own_, foreign_, personal_;
};

TEST_F(TransferCommands, ABulletinMovedToTheBoardItNamesGetsANewNameAndItsSourceIsErased) {
    // Read before the command, because the transfer marks this file as erased.
    const std::string source = home.read(own_);
    EXPECT_EQ(command("TRANSFER TEST 1 > TEST2", with()), "\n1 message transferred.\n");

    const auto moved = messages_in("info/all/test2");
    ASSERT_EQ(moved.size(), 1u);
    const std::string copy = home.read("info/all/test2/" + moved[0]);
    EXPECT_NE(moved[0], own_.substr(own_.size() - 7));
    // Same addressee, sender and BID; the kept lifetime is the requested 30.
    EXPECT_EQ(line(copy, 1).substr(0, 70), line(source, 1).substr(0, 70));
    EXPECT_EQ(after_line1(copy), after_line1(source));
    const std::string r = rec(TEST2_INDEX, 1);
    EXPECT_EQ(r.substr(IREC_FNAME, 7), upcase_copy(moved[0]));
    EXPECT_EQ(r[IREC_MARK], '>');
    EXPECT_EQ(r.substr(IREC_BID, 10), "1111DB0BOX");

    // The source: erased with T in its file, its index and its check record.
    const std::string erased = home.read(own_);
    EXPECT_EQ(line(erased, 2).substr(0, 3), "*T.");
    EXPECT_EQ(rec(TEST_INDEX, 1)[IREC_MARK], 'T');
    EXPECT_EQ(rec(TEST_INDEX, 2)[IREC_MARK], '>');
    const std::string check = home.read(CHECK_FILE);
    // The two records from the start, plus one appended for the moved bulletin. The first is
    // marked T, and the new one sits at offset 2 * IREC_LEN.
    ASSERT_EQ(check.size(), 3u * IREC_LEN);
    EXPECT_EQ(check[IREC_MARK], 'T');
    EXPECT_EQ(check.substr(2 * IREC_LEN + IREC_DIRNAME, 8), "TEST2   ");
    EXPECT_EQ(check[2 * IREC_LEN + IREC_TILDE], '~');
    EXPECT_EQ(check.substr(2 * IREC_LEN + IREC_LIFE, 3), "030");
    // Bytes 8 to 11 are the third number, belonging to the appended record: the bulletin is
    // message 1 in TEST2.
    EXPECT_EQ(home.read(CHECKNUM_FILE).substr(8, 4), std::string("\x01\x00\x00\x00", 4));

    // Moved once is moved for good.
    EXPECT_EQ(command("TRANSFER TEST 1 > TEST2", with()), "\nNo matching messages found.\n");
    EXPECT_EQ(messages_in("info/all/test2").size(), 1u);
}

TEST_F(TransferCommands, ABulletinMovedWithAnAddressKeepsItsNameAndItsCheckRecord) {
    const std::string source = home.read(own_);
    const std::string name = own_.substr(own_.size() - 7);
    // The address after the board is the only difference from the test above. It makes the move
    // keep the file name and reuse the check record instead of adding one.
    EXPECT_EQ(command("TRANSFER TEST 1 > TEST2 @ EU", with()), "\n1 message transferred.\n");
    EXPECT_EQ(messages_in("info/all/test2"), std::vector<std::string>{name});
    const std::string copy = home.read("info/all/test2/" + name);
    EXPECT_EQ(after_line1(copy), after_line1(source));
    EXPECT_NE(line(copy, 1).find("@EU "), std::string::npos) << line(copy, 1);
    // The check record now names the new board, with the new number; no
    // record was added and none was marked.
    const std::string check = home.read(CHECK_FILE);
    ASSERT_EQ(check.size(), 2u * IREC_LEN);
    EXPECT_EQ(check[IREC_MARK], '>');
    EXPECT_EQ(check.substr(IREC_DIRNAME, 8), "TEST2   ");
    EXPECT_EQ(check[IREC_TILDE], '~');
    // The bulletin is number 1 in both boards, so it is the board name checked above that shows
    // the record was rewritten.
    EXPECT_EQ(home.read(CHECKNUM_FILE).substr(0, 4), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(rec(TEST_INDEX, 1)[IREC_MARK], 'T');
    EXPECT_EQ(records(TEST2_INDEX), 1);
}

TEST_F(TransferCommands, APersonalMailCopiedByItsAddresseeBecomesAMessageOfThisMailbox) {
    const std::string source = home.read(personal_);
    EXPECT_EQ(command("CP N0CALL 1 > DL2XYZ", with()), "\n1 message transferred.\n");
    EXPECT_EQ(home.read(personal_), source);   // a copy: the source stays

    const auto copies = messages_in("user/dl2xyz");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0], personal_.substr(personal_.size() - 7));
    const std::string copy = home.read("user/dl2xyz/" + copies[0]);
    const std::string l1 = line(copy, 1);
    EXPECT_EQ(l1.substr(0, 19), "DL2XYZ < DL1ABC @  ") << l1;
    EXPECT_EQ(l1.find("5555DB0ABC"), std::string::npos) << l1;   // a new BID
    EXPECT_NE(l1.find("$"), std::string::npos) << l1;
    EXPECT_EQ(line(copy, 4), "CP N0CALL: Personal");
    // Skips the title line: 19 characters and its newline make 20.
    const std::string text = copy.substr(copy.find("CP N0CALL: Personal\n") + 20);
    const std::string rl = line(text, 1);
    EXPECT_EQ(rl.substr(0, 15), "R:260702/1346z ") << rl;
    EXPECT_NE(rl.find("@:N0BBS.#NCA.CA.USA.NOAM"), std::string::npos) << rl;
    // The two old R: lines are gone, and one new line of this mailbox stands in their place. The
    // From: and To: headers and both IDs are renamed, X-Info passes through, and the From: below
    // the blank line is untouched text. The original date is converted through time2f() and back,
    // because the file name is where that time was kept.
    EXPECT_EQ(text.substr(rl.size() + 1),
              std::string("X-Transfer: ") + timestr(T0, 12) + " by N0CALL @ N0BBS.#NCA.CA.USA.NOAM\n" +
                  "X-Original-Date: " + timestr(f2time(time2f(T0 - DAY)), 10) + "\n" +
                  "X-Originally From: DL1ABC @ DB0BOX\n"
                  "X-Originally To: N0CALL @ N0BBS\n"
                  "X-Old-MID: 5555DB0ABC\n"
                  "X-Old-BID: 5555DB0ABC\n"
                  "X-Info: typed by hand\n"
                  "\n"
                  "Hello Hans.\n"
                  "From: this line is text\n");
    const std::string r = rec("user/dl2xyz/list.trn", 1);
    EXPECT_EQ(r.substr(IREC_FNAME, 7), upcase_copy(copies[0]));
    EXPECT_EQ(r.substr(IREC_TITLE, 19), "CP N0CALL: Personal");
    // Nothing in the check list for a personal mail.
    EXPECT_EQ(records(CHECK_FILE), 2);
}

TEST_F(TransferCommands, TheSysopCopiesWithoutTheCpMark) {
    // For the sysop the title gets no "CP N0CALL:" in front, and From: and To: keep their names.
    // Only the old IDs are still renamed.
    EXPECT_EQ(command("CP N0CALL 1 > DL2XYZ", with([](taskstate_t* ts) { ts->sysop = 1; })),
              "\n1 message transferred.\n");
    const auto copies = messages_in("user/dl2xyz");
    ASSERT_EQ(copies.size(), 1u);
    const std::string copy = home.read("user/dl2xyz/" + copies[0]);
    EXPECT_EQ(line(copy, 4), "Personal");
    EXPECT_NE(copy.find("\nFrom: DL1ABC @ DB0BOX\nTo: N0CALL @ N0BBS\nX-Old-MID: "), std::string::npos) << copy;
}

TEST_F(TransferCommands, RefusalsLeaveTheStoreAsItWas) {
    // Each case gives a line, its full reply, and an optional change made last in the preparation.
    // The SENDLOCK case stands at the end because nothing here releases that lock.
    struct Case {
        const char* line;
        std::string out;
        std::function<void(taskstate_t*)> more;
    } cases[] = {
        {"TRANSFER TEST 1", "\nSyntax: TRANSFER <board> <number> > <destination>\n", {}},
        {"TRANSFER TEST 2 > TEST2", "\nSorry, you can only change your own messages.\n", {}},
        {"TRANSFER TEST 1 > TEST", "\nNo matching messages found.\n", {}},
        {"TRANSFER TEST 1 > A", "\nSorry, you cannot send to A.\n", {}},
        {"TRANSFER TEST 1 > TEST2", "\nSorry, no mail can be stored right now. Please try again later.\n"
                                    "Transfer to TEST2 failed.\n",
         [](taskstate_t*) { boxparams.disable = 1; }},
        {"TRANSFER TEST 1 > TEST2", "\nSorry, no mail can be stored right now. Please try again later.\n"
                                    "Transfer to TEST2 failed.\n",
         [](taskstate_t*) { lock_set(SENDLOCK); }},
    };
    // An empty command runs only the preparation. Without it the first round would read the index
    // before it exists and then find it changed.
    command("", with());   // the index of TEST
    for (const Case& c : cases) {
        const std::string before = home.read(own_), index = home.read(TEST_INDEX);
        EXPECT_EQ(command(c.line, with(c.more)), c.out) << c.line;
        // Undoes the disabled case here, since the preparation does not set this value again.
        boxparams.disable = 0;
        EXPECT_EQ(home.read(own_), before) << c.line;
        EXPECT_EQ(home.read(TEST_INDEX), index) << c.line;
        EXPECT_TRUE(messages_in("info/all/test2").empty()) << c.line;
    }
}

TEST_F(TransferCommands, ATransferToAMovedCallGoesToItsNewCall) {
    // The new call has to be saved in the user record before the command runs, as the transfer
    // looks it up there. The mail must then appear under DL3NEW only.
    user_t u;
    ASSERT_EQ(loaduser("DL2XYZ", u, 1), 1);
    std::strcpy(u.newcall, "DL3NEW");
    saveuser(u);
    const std::string out = command("CP N0CALL 1 > DL2XYZ", with());
    EXPECT_EQ(out, "\nUsing new call DL3NEW.\n1 message transferred.\n");
    EXPECT_TRUE(messages_in("user/dl2xyz").empty());
    EXPECT_EQ(messages_in("user/dl3new").size(), 1u);
}

TEST_F(TransferCommands, TheBinaryPartOfTheCopyStartsAtTheSameBytes) {
    Msg m;
    m.dest = "N0CALL";
    m.sender = "N0CALL";
    m.flags = "P!!!B!";
    m.atbbs = "N0BBS";
    m.title = "Binary";
    const std::string text = "R:260701/1200z @:DB0BOX.#NCA.CA.USA.NOAM\n\nA file:\n";
    // The header line "#BIN#...x.bin" with its newline is 23 characters long. Adding 80 - 23 = 57
    // zero bytes fills it to 80, and the data follows.
    const std::string binary = std::string("#BIN#6#|12345#$0#x.bin\n") + std::string(80 - 23, '\0') + "\x01\x02\n\x00\xff\x7f";
    m.body = text + binary;
    // Ten seconds before T0 is later than the personal mail from the day before, so this file
    // becomes number 2 in the command below.
    const std::string path = "user/n0call/" + lower(time2f(T0 - 10));
    std::string file = test::message_text(m);
    m.binstart = uint32_t(file.size() - binary.size());
    home.write(path, test::message_text(m));

    EXPECT_EQ(command("CP N0CALL 2 > DL2XYZ", with()), "\n1 message transferred.\n");
    const auto copies = messages_in("user/dl2xyz");
    ASSERT_EQ(copies.size(), 1u);
    const std::string copy = home.read("user/dl2xyz/" + copies[0]);
    const std::string l1 = line(copy, 1);
    const header_layout_t at = header_layout(l1.c_str());
    ASSERT_GE(at.binstart, 0);
    const uint32_t start = uint32_t(ascdez(l1.c_str() + at.binstart + 1, 3));
    ASSERT_LT(start, copy.size());
    // Compares from that offset to the end of the file, so a shifted start or extra bytes at the
    // end would both fail.
    EXPECT_EQ(copy.substr(start), binary);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// A move killed at every step that changes a file: the source is never
// lost, and the target holds no message file or a complete one.
TEST(TransferCrash, AKilledMoveLeavesNoHalfMessage) {
    // Works without the session fixture, because the transfer runs in a child process that gets
    // killed. Each round stops the child one step later, until a child gets through the whole
    // move.
    test::TestHome home;
    home.write(BOARDS_FILE, std::string(BOARDS_HEADER) + BOARDS);
    Msg m;
    m.sender = "N0CALL";
    m.bid = "1111DB0BOX";
    m.body = "R:260702/1746z @:DB0BOX.#NCA.CA.USA.NOAM\n\n" + std::string(2000, 'x') + "\n";
    const std::string source = "info/all/test/" + lower(time2f(T0 - DAY));
    home.write(source, test::message_text(m));
    const std::string original = home.read(source);
    // One hook serves the transfer, the index and the check list, so kill_at counts the steps of
    // all three in the order they happen.
    auto arm = [](test::fault_hook_t hook) {
        wire_transfer();
        transfer_hooks.fault = indexbuild_hooks.fault = checklist_hooks.fault = hook;
    };
    // There is no login in the child, so the call that owns the bulletin is set directly in the
    // task state.
    auto body = [] {
        taskstate_t* ts = curstate();
        boxparams.disable = 0;
        std::strcpy(ts->logincall, "N0CALL");
        bidinit();
        char arg[] = "TEST 1 > TEST2";
        mbchange(arg, CHANGE_TRANSFER, 0);
    };
    bool finished = false;
    int killed = 0;
    // The limit of 40 only stops an endless loop. The test expects a child to finish before that
    // and checks it afterwards.
    for (int kill_at = 1; kill_at < 40 && !finished; kill_at++) {
        // Every round starts from the same state. The last child may have left a target, a staging
        // file, a marked source or an index, and any of these would change what the next one does.
        remove_tree("info/all/test2");
        remove_tree("temp");
        home.write(source, original);
        if (home.exists(TEST_INDEX)) std::remove(TEST_INDEX);
        const test::Child c = test::run_crash_child(kill_at, arm, body);
        ASSERT_NE(c, test::Child::failed) << kill_at;
        finished = c == test::Child::finished;
        if (!finished) killed++;
        EXPECT_EQ(after_line1(home.read(source)).substr(MAILFILE_FWDLINE_LEN + 1),
                  after_line1(original).substr(MAILFILE_FWDLINE_LEN + 1))
            << kill_at;
        for (const std::string& name : messages_in("info/all/test2"))
            EXPECT_EQ(after_line1(home.read("info/all/test2/" + name)), after_line1(original)) << kill_at;
    }
    EXPECT_TRUE(finished);
    EXPECT_GE(killed, 4) << killed;   // staging written, renamed, the index append, the check list
    // The last round was not killed, and its target directory started out empty, so exactly one
    // message must be there.
    EXPECT_EQ(messages_in("info/all/test2").size(), 1u);
    unwire_transfer();
    // unwire_transfer() does not cover checklist_hooks, so they are cleared separately.
    checklist_hooks = checklist_hooks_t{};
}

}  // namespace
}  // namespace tarn
