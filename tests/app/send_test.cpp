// SEND from a user's session to the files on disk: a console-style session
// on a fake link writes a personal mail and a bulletin; the message files,
// index records, check-list records, BID database and forward queues are
// then read back as the formats lay them out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/cmd_status.h"
#include "app/commands.h"
#include "post/genmail.h"
#include "session/import.h"
#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "post/queue.h"
#include "post/route.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "store/bid.h"
#include "post/accept.h"
#include "store/boards.h"
#include "util/encodings.h"
#include "store/indexbuild.h"
#include "store/indexrec.h"
#include "store/mailheader.h"
#include "post/savemail.h"
#include "testutil/session.h"

namespace tarn {
namespace {

using test::as_text;
using test::count;

// Filled by the checklist_add hook. It lives at namespace scope because the hook is a lambda
// without captures, and SetUp empties it for each test.
std::vector<std::pair<std::string, uint32_t>> checklist;

// One partner, N0FWD, with the destinations N0XYZ and WW on the indented line. Mail to either must
// therefore end up in a queue of n0fwd, and N0QQQ has no route.
const char FWD_TRN[] =
    "N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0fwd\n"
    "       N0XYZ WW\n";
// TEST is indented below ALL and so becomes its sub-board, stored in info/all/test. Its 30 comes
// back as the lifetime 030 in the header of a bulletin.
const char BOARDS[] = "; Tarnmail Bulletin Listfile\n;\nall        60   0\n test      30   5\n";

class Send : public test::SessionTest {
protected:
    // The files are written before any session starts, since send_session reads them when it
    // starts the store. The parameters then switch off the lifetime question and the mail filter,
    // so that a test meets these only when it turns them on itself.
    void SetUp() override {
        SessionTest::SetUp();
        home.write("fwd.trn", FWD_TRN);
        home.write(BOARDS_FILE, BOARDS);
        mailheader_hooks.bid_new = &bid_new;
        indexbuild_hooks.bidnewfilename = &bidnewfilename;
        indexbuild_hooks.bidrein = &bidrein;
        // The record is copied by its fixed length, not as a C string, so it can later be compared
        // byte for byte with the index on disk.
        indexbuild_hooks.checklist_add = [](const char* rec, uint32_t n) { checklist.emplace_back(std::string(rec, IREC_LEN), n); };
        route_install();
        checklist.clear();
        boxparams.ltquery = 0;
        boxparams.holdtime = 0;
        boxparams.disable = 0;
        std::strcpy(boxparams.m_filter, "off");
    }
    // Hooks, genmail_feed and the loaded lists are global; left in place, they would let one test
    // generate notices or refuse BIDs in the next.
    void TearDown() override {
        indexbuild_hooks = indexbuild_hooks_t{};
        mailheader_hooks = mailheader_hooks_t{};
        savemail_hooks = savemail_hooks_t{};
        hadr_hooks = hadr_hooks_t{};
        genmail_feed = nullptr;
        boards_reset();
        fwdconfig_reset();
        hadr_reset();
        biddb_reset();
        SessionTest::TearDown();
    }

    // A session that starts the store first, as the mailbox start does.
    std::string send_session(const std::string& input, const std::function<void(taskstate_t*)>& setup = {}) {
        // Setup runs after the store has started, so a test can change parameters without the
        // start overwriting them.
        return session(input, [&](taskstate_t* ts) {
            bidinit();
            initfwdlist();
            readtree();
            if (setup) setup(ts);
        });
    }

    // The only message file of a directory.
    std::string only_message(const std::string& dir, std::string* name = nullptr) {
        // Returns the text, and the name through the pointer if one is given; both are empty when
        // there is no message. A second message fails the test but does not stop it, and the last
        // one found is returned.
        std::string found;
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/" + dir)) {
            std::string n = e.path().filename();
            // Message names have seven characters, which leaves out list.trn with its eight.
            if (n.size() == 7) {
                EXPECT_TRUE(found.empty()) << "more than one message in " << dir;
                found = n;
            }
        }
        if (name) *name = found;
        return found.empty() ? "" : home.read(dir + "/" + found);
    }

    // Splits at line ends and keeps empty lines within the text, but a final line end adds no
    // empty element: "a\n\nb\n" gives "a", "" and "b". The line counts in the tests rely on this.
    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            out.push_back(text.substr(at, nl - at));
            at = nl + 1;
        }
        return out;
    }

    // Records have a fixed length, so the file size gives their number; a partial record at the
    // end would be rounded away.
    size_t record_count(const std::string& index) const { return home.read(index).size() / IREC_LEN; }

    static std::string upper(std::string s) {
        // The cast matters for bytes above 0x7f, since toupper is undefined for negative values.
        // The tests use this because file names are lower case on disk but upper case in index,
        // BID database and queues.
        for (char& c : s) c = char(std::toupper((unsigned char)c));
        return s;
    }
};

TEST_F(Send, PersonalMailIsStoredIndexedRegisteredAndQueued) {
    // Each \r ends a line typed by the user: the command with its title, two lines of text, the
    // end mark, and QUIT.
    std::string out = send_session("SP N0ABC @ N0XYZ Hello there\rFirst line\rSecond line\r/EX\rQUIT\r");
    EXPECT_NE(out.find("Route to N0XYZ: via N0FWD \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Mail for N0ABC @ N0XYZ "), std::string::npos) << out;
    EXPECT_NE(out.find("Saved: 2 lines to N0ABC @ N0XYZ (1)  - thank you!\n"), std::string::npos) << out;

    std::string name;
    std::string text = only_message("user/n0abc", &name);
    ASSERT_FALSE(text.empty());
    std::vector<std::string> l = lines_of(text);
    ASSERT_GE(l.size(), 10u);
    // Line 1: the header with the real sizes filled in.
    std::smatch m;
    // Captures the BID and the two size fields for the checks below. The address is padded to a
    // fixed width: N0XYZ with 34 blanks and, in the bulletin test, WW with 37 both make 39.
    ASSERT_TRUE(std::regex_match(l[0], m, std::regex(R"(N0ABC < N0CALL @N0XYZ {34} \$(\S+) +#000 \d{3} %(..)(...) =!!! \|P!!!!!!!!!!!!!!! )")))
        << l[0];
    const std::string bid = m[1];
    // Line 2: the partner, padded to 168; line 3: 252 dots; line 4: title.
    EXPECT_EQ(l[1], "N0FWD " + std::string(168 - 6, '.'));
    EXPECT_EQ(l[2], std::string(252, '.'));
    EXPECT_EQ(l[3], "Hello there");
    EXPECT_TRUE(std::regex_match(l[4], std::regex(R"(R:\d{6}/\d{4}z @:N0BBS\.#NCA\.CA\.USA\.NOAM .*)"))) << l[4];
    EXPECT_EQ(l[5], "From: N0CALL @ N0BBS.#NCA.CA.USA.NOAM (Hans)");
    EXPECT_EQ(l[6], "To:   N0ABC @ N0XYZ");
    EXPECT_EQ(l[7], "X-Info: No login password");
    EXPECT_EQ(l[8], "");
    EXPECT_EQ(l[9], "First line");
    EXPECT_EQ(l[10], "Second line");
    EXPECT_EQ(l.size(), 11u) << "the end mark is not stored";
    // Two encoded characters hold the number of lines and three the packed size in bytes. The size
    // covers the typed text alone, 11 + 12 = 23 with line ends, and not the header lines above it.
    EXPECT_EQ(ascdez(m[2].str().c_str(), 2), 2u);
    EXPECT_EQ(unpacksize(ascdez(m[3].str().c_str(), 3)), std::strlen("First line\nSecond line\n"));

    // The index record.
    std::string index = home.read("user/n0abc/list.trn");
    // Exactly one record. The fields are then read at their fixed columns, where one field of a
    // wrong width would shift all that follow; the line end at 126 closes a record of 128 bytes.
    ASSERT_EQ(index.size(), size_t(IREC_LEN));
    EXPECT_EQ(index.substr(0, 7), upper(name));
    EXPECT_EQ(index.substr(7, 16), "<N0CALL>N0ABC   ");
    EXPECT_EQ(index.substr(30, 7), "@N0XYZ ");
    // The BID is padded with blanks to 12 characters.
    EXPECT_EQ(index.substr(38, 12), bid + std::string(12 - bid.size(), ' '));
    EXPECT_EQ(index.substr(61, 6), "P!!!!!");
    EXPECT_EQ(index.substr(77, 12), "-Hello there");
    EXPECT_EQ(index.substr(126), "\r\n");
    EXPECT_TRUE(checklist.empty()) << "personal mails stay off the check list";

    // The BID knows where it went; the partner's queue has the entry.
    in_session([&](taskstate_t*) {
        // Asked inside a session, as the database is used from a running task. The test stops on
        // null, because the next line builds a string from the pointer.
        const char* where = bid_known(bid.c_str());
        ASSERT_NE(where, nullptr);
        EXPECT_EQ(std::string(where), "N0ABC/" + upper(name));
    });
    const std::string size = std::to_string(std::strlen("First line\nSecond line\n"));
    // A queue line names the mail by board and file and gives its size, here 23. Personal mail
    // goes to the u_ file of the partner, bulletins to the i_ file.
    EXPECT_EQ(home.read("fwd/u_n0fwd.trn"), "N0ABC/" + upper(name) + " " + size + "\n");
    EXPECT_FALSE(home.exists("temp/" + name + ".sav")) << "no scratch file is left";
}

TEST_F(Send, BulletinGoesToTheBoardTheCheckListAndThePartnersInfoQueue) {
    // Ends with nnnn instead of /EX, so both end marks are covered between this test and the one
    // before.
    std::string out = send_session("SB TEST @ WW Board news\rSome news.\rnnnn\rQUIT\r");
    EXPECT_NE(out.find("Saved: 1 lines to ALL/TEST @ WW (1)  - thank you!\n"), std::string::npos) << out;
    std::string name;
    std::string text = only_message("info/all/test", &name);
    std::vector<std::string> l = lines_of(text);
    ASSERT_GE(l.size(), 5u);
    // The lifetime 030 comes from the board list, as the user gave none and the question is off.
    EXPECT_TRUE(std::regex_match(l[0], std::regex(R"(TEST < N0CALL @WW {37} \$\S+ +#000 030 %.{5} =!!! \|B!{15} )"))) << l[0];
    EXPECT_EQ(l.back(), "Some news.");
    std::string index = home.read("info/all/test/list.trn");
    ASSERT_EQ(index.size(), size_t(IREC_LEN));
    ASSERT_EQ(checklist.size(), 1u);
    // The check list must get the very record that was written to the index, and with it the
    // number 1, its place in that index.
    EXPECT_EQ(checklist[0].first, index);
    EXPECT_EQ(checklist[0].second, 1u);
    // The size is that of "Some news." with its line end, 10 + 1 = 11.
    EXPECT_EQ(home.read("fwd/i_n0fwd.trn"), "TEST/" + upper(name) + " 11\n");
}

TEST_F(Send, RefusalsAnswerTheUserAndStoreNothing) {
    struct Case {
        const char* input;
        const char* answer;
    };
    const Case cases[] = {
        {"SB N0ABC @ WW Bulletin to a call\r", "No, bulletin to user\n"},
        {"SP N0ABC < N0OTH Forged\r", "No, only from login call\n"},
        {"SP N0NEW Nobody knows him\r", "No, user unknown\n"},
        {"SP N0ABC @ EU.WW Region\r", "No, invalid address\n"},
        {"SA N0ABC @ N0XYZ Ack\r", "No, SA not allowed\n"},
    };
    for (const Case& c : cases) {
        // No text follows the command. A refusal must come at once and leave the session in
        // command mode, where QUIT is a command and not a line of mail.
        std::string out = send_session(std::string(c.input) + "QUIT\r");
        EXPECT_NE(out.find(c.answer), std::string::npos) << c.input << "\n" << out;
        EXPECT_EQ(out.find("Saved"), std::string::npos) << c.input;
    }
    // Checked once after all the cases, which share one home directory: any of them that stored or
    // queued a mail would show here.
    EXPECT_FALSE(home.exists("user/n0abc/list.trn"));
    EXPECT_FALSE(home.exists("fwd/u_n0fwd.trn"));
    // Refusals with 'R' are logged with their reason.
    std::string rej = home.read("trace/rejlog.trn");
    EXPECT_NE(rej.find("bulletin to user"), std::string::npos) << rej;
    EXPECT_NE(rej.find("only from login call"), std::string::npos);
}

// A BID file that exists but cannot be opened (a directory in its place
// fails for root too): the BID could be neither checked nor kept, so the
// mail is refused with a word, nothing is stored, the session goes on.
TEST_F(Send, AnUnopenableBidFileRefusesTheMailWithAWord) {
    send_session("QUIT\r");
    const std::string bids = home.path() + "/" + BIDS_FILE;
    std::remove(bids.c_str());
    ASSERT_EQ(mkdir(bids.c_str(), 0755), 0);
    std::string out = session("SP N0CALL Hello there\rFirst line\r/EX\rVERSION\rQUIT\r");
    EXPECT_NE(out.find("Sorry, no mail can be stored right now. Please try again later.\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Saved"), std::string::npos) << out;
    EXPECT_NE(out.find("Tarnmail"), std::string::npos) << out;   // VERSION still answered
    EXPECT_FALSE(home.exists("user/n0call/list.trn"));
    EXPECT_NE(log().find("BID-file: fopen errno=21 bids2.trn Is a directory"), std::string::npos) << log();
    EXPECT_EQ(log().find("terminated"), std::string::npos) << log();
}

// Folders where nothing can be created, for root too: a link to /proc
// stands in for a read-only or foreign-owned folder.
constexpr const char* NO_CREATE = "/proc";

// The scratch file of the save cannot be made: the user is told before the
// session ends, so that none of the text's lines is taken for a command;
// the log names the file.
TEST_F(Send, AnUncreatableScratchFileEndsTheSendWithAWord) {
    send_session("QUIT\r");
    ASSERT_EQ(rmdir((home.path() + "/temp").c_str()), 0);
    ASSERT_EQ(symlink(NO_CREATE, (home.path() + "/temp").c_str()), 0);
    std::string out = session("SP N0ABC @ N0XYZ Hello there\rFirst line\r/EX\rVERSION\rQUIT\r");
    EXPECT_NE(out.find("Sorry, no mail can be stored right now. Please try again later.\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Saved"), std::string::npos) << out;
    EXPECT_EQ(out.find("First line"), std::string::npos) << out;
    EXPECT_NE(log().find("savemail: fopen temp/new"), std::string::npos) << log();
}

// The mail's directory cannot take it: the user is told that nothing was
// stored, not that there was nothing to send.
TEST_F(Send, AMailThatCannotBeStoredIsNotCalledEmpty) {
    send_session("QUIT\r");
    home.write("user/.keep", "");
    ASSERT_EQ(symlink(NO_CREATE, (home.path() + "/user/n0abc").c_str()), 0);
    std::string out = session("SP N0ABC @ N0XYZ Hello there\rFirst line\r/EX\rQUIT\r");
    EXPECT_NE(out.find("Sorry, no mail can be stored right now. Please try again later.\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Nothing to send"), std::string::npos) << out;
    EXPECT_EQ(out.find("Saved"), std::string::npos) << out;
    EXPECT_NE(log().find("savemail: rename user/n0abc/"), std::string::npos) << log();
}

TEST_F(Send, AbortedAndEmptyTextsStoreNothing) {
    // Three ways to end with nothing: the abort command, Ctrl-X in the middle of a line, and an
    // end mark with no text before it. The marks are in lower case, so case does not matter.
    for (const char* text : {"/ab\r", "half\x18line\r", "/ex\r"}) {
        std::string out = send_session(std::string("SP N0ABC @ N0XYZ Title\r") + text + "QUIT\r");
        EXPECT_NE(out.find("Nothing to send - nothing stored.\n"), std::string::npos) << text << out;
        EXPECT_FALSE(home.exists("user/n0abc/list.trn")) << text;
    }
}

TEST_F(Send, TitleIsAskedForUntilLongEnoughAndCtrlZAborts) {
    // Without a title in the command the user is asked, and "x" is too short, which makes the two
    // prompts counted below. Ctrl-Z on a line of its own then ends the text and the mail is
    // stored.
    std::string out = send_session("SP N0ABC @ N0XYZ\rx\rGood title\rtext\r\x1a\rQUIT\r");
    EXPECT_EQ(count(out, "Title: "), 2) << out;
    std::string text = only_message("user/n0abc");
    EXPECT_EQ(lines_of(text)[3], "Good title");
    // The same Ctrl-Z at the title prompt gives up instead. No text was begun, so the message
    // about nothing to send does not appear either.
    out = send_session("SP N0ABC @ N0XYZ\r\x1a\rQUIT\r");
    EXPECT_EQ(out.find("Nothing"), std::string::npos);
    EXPECT_EQ(record_count("user/n0abc/list.trn"), 1u) << "the aborted one added nothing";
}

TEST_F(Send, NoticeOfAnUnknownRouteIsImportedThroughSend) {
    // A personal mail to a mailbox without route: the sender gets a notice,
    // written as an import file and fed through SEND by an import task.
    genmail_feed = [](const char* path) { startimport(path); };
    savemail_hooks.genmail = [](const char* cmd, const char* text) { genmail(cmd, text); };
    std::string out = send_session("SP N0ABC @ N0QQQ Lost mail\rtext\r/EX\rQUIT\r", [](taskstate_t*) {
        std::strcpy(boxparams.boxheader, "Test box");
    });
    EXPECT_NE(out.find("No forward route known, the mail stays here.\n"), std::string::npos) << out;
    EXPECT_NE(home.read("trace/unknown.trn").find("N0CALL: N0CALL > N0ABC    @N0QQQ      Lost mail"), std::string::npos)
        << home.read("trace/unknown.trn");
    // The notice came back to the sender as a stored mail of this mailbox.
    std::string notice = only_message("user/n0call");
    std::vector<std::string> l = lines_of(notice);
    ASSERT_GE(l.size(), 9u) << notice;
    // The roles are turned round: the sender of the lost mail is now the recipient, and the
    // mailbox itself is the sender.
    EXPECT_EQ(l[0].substr(0, 15), "N0CALL < N0BBS ");
    EXPECT_EQ(l[3], "UNKNOWN:Lost mail");
    EXPECT_NE(notice.find("X-Info: This message was generated automatically\n"), std::string::npos);
    EXPECT_NE(notice.find("Your msg for N0ABC @ N0QQQ $"), std::string::npos) << notice;
    EXPECT_NE(notice.find("could not be forwarded at N0BBS.\n"), std::string::npos);
    // The import file deleted itself.
    int imports = 0;
    for (const auto& e : std::filesystem::directory_iterator(home.path() + "/temp"))
        if (e.path().extension() == ".imp") imports++;
    EXPECT_EQ(imports, 0);
}

TEST_F(Send, RejectRulesRefuseOrLetOnlySysopMailThrough) {
    // The cases show the rule format: < tests the sender, > the recipient, ! turns the test round,
    // and a bracket opens a list of calls. R refuses, while G lets only mail to SYSOP through.
    // Comments, unknown letters and rules without a condition have no effect.
    struct Case {
        const char* rules;
        const char* input;
        const char* answer;   // null: stored
    };
    const Case cases[] = {
        {"R <N0CALL\n", "SP N0ABC @ N0XYZ Hi\rx\r/EX\r", "No, not wanted\n"},
        {"R !<N0OTH\n", "SP N0ABC @ N0XYZ Hi\rx\r/EX\r", "No, not wanted\n"},
        {"R !<N0CALL\n", "SP N0ABC @ N0XYZ Hi\rx\r/EX\r", nullptr},
        {"R >(N0ZZZ,N0ABC\n", "SP N0ABC @ N0XYZ Hi\rx\r/EX\r", "No, not wanted\n"},
        {"G <N0CALL\n", "SP N0ABC @ N0XYZ Hi\rx\r/EX\r", "No, only message to SYSOP without AX25PW\n"},
        {"G <N0CALL\n", "SP SYSOP Hello sysop\rx\r/EX\r", nullptr},
        {"; comment only\nX <N0CALL\nR\n", "SP N0ABC @ N0XYZ Hi\rx\r/EX\r", nullptr},
    };
    for (const Case& c : cases) {
        // Rewritten for each case and followed by a new session, so no rule carries over. After a
        // refusal the remaining "x" and "/EX" are taken as commands, which does no harm to the
        // checks.
        home.write("reject.trn", c.rules);
        std::string out = send_session(std::string(c.input) + "QUIT\r");
        if (c.answer) {
            EXPECT_NE(out.find(c.answer), std::string::npos) << c.rules << out;
        } else {
            EXPECT_NE(out.find("Saved:"), std::string::npos) << c.rules << out;
        }
    }
    // SP SYSOP went to the sysop's call as a personal mail.
    std::string text = only_message("user/n0sys");
    EXPECT_EQ(text.substr(0, 16), "N0SYS < N0CALL @");
}

TEST_F(Send, TemporaryBoardsByCreateboard) {
    // 0: an unknown board lands in TMP; 1: it becomes a sub-board of TMP.
    std::string out = send_session("SB NEWB @ WW First\rx\r/EX\rQUIT\r", [](taskstate_t*) { boxparams.createboard = 0; });
    EXPECT_NE(out.find("Saved: 1 lines to TMP @ WW"), std::string::npos) << out;
    out = send_session("SB NEWB @ WW Second\rx\r/EX\rQUIT\r", [](taskstate_t*) { boxparams.createboard = 1; });
    EXPECT_NE(out.find("Saved: 1 lines to TMP/NEWB @ WW"), std::string::npos) << out;
    // One record each shows that the second bulletin went to the sub-board only and was not also
    // filed in TMP.
    EXPECT_EQ(record_count("info/tmp/list.trn"), 1u);
    EXPECT_EQ(record_count("info/tmp/newb/list.trn"), 1u);
}

TEST_F(Send, LifetimeQuestionAndDuplicateBid) {
    // 1000 lies above the range and brings the question back; #7 is accepted with its sign and
    // stored as 007. The second SB repeats the BID and is refused before any question, so the
    // prompt count stays at two.
    std::string out = send_session("SB TEST @ WW $SAMEBID1 Life\r1000\r#7\rx\r/EX\r"
                                   "SB TEST @ WW $SAMEBID1 Again\rQUIT\r",
                                   [](taskstate_t*) { boxparams.ltquery = 1; });
    EXPECT_EQ(count(out, "Lifetime (1-999) #"), 2) << out;
    std::string text = only_message("info/all/test");
    EXPECT_NE(text.substr(0, text.find('\n')).find("$SAMEBID1     #007 007 "), std::string::npos) << text;
    EXPECT_NE(out.find("No, BID already received\n"), std::string::npos) << out;
}

TEST_F(Send, ImportPassesOverARefusedMailAndGoesOn) {
    // The second mail repeats the BID of the first, the third goes to an
    // abbreviation of two boards: each is passed over with its title and
    // text (whose lines must not run as commands), and the last is imported.
    home.write(BOARDS_FILE, std::string(BOARDS) + " dxnews    30   5\n dxpedit   30   5\n");
    home.write("temp/batch.imp",
               "SB TEST @ WW $DUPBID0001 First\none\nnnnn\n"
               "SB TEST @ WW $DUPBID0001 Again\nSB TEST @ WW $INTEXT0001 Inside the text\nits text\nnnnn\n"
               "SB DX @ WW < N0ABC $AMBIGU0001 Which\nquit\nnnnn\n"
               "SB TEST @ WW $NEWBID0002 Third\nthree\nnnnn\nimpdel\n");
    send_session("QUIT\r", [](taskstate_t*) { startimport("temp/batch.imp"); });
    const std::string index = home.read("info/all/test/list.trn");
    ASSERT_EQ(index.size(), 2u * IREC_LEN) << index;
    EXPECT_NE(index.find("DUPBID0001"), std::string::npos);
    EXPECT_NE(index.find("NEWBID0002"), std::string::npos);
    EXPECT_EQ(index.find("INTEXT0001"), std::string::npos);
    EXPECT_NE(home.read("trace/syslog_r.trn").find("bad import file, BID already received"), std::string::npos);
    EXPECT_FALSE(home.exists("temp/batch.imp")) << "the import ran to its end";
}

TEST_F(Send, MailFilterDropsOrHoldsByItsExitCode) {
    // The filter gets the message file as an argument of its own; a title
    // with shell characters reaches no shell.
    home.write("filter.sh", "#!/bin/sh\necho \"$1\" >> filter.log\ngrep -q drop \"$1\" && exit 1\ngrep -q hold \"$1\" && exit 2\nexit 0\n");
    ::chmod((home.path() + "/filter.sh").c_str(), 0755);
    auto with_filter = [](taskstate_t*) { std::strcpy(boxparams.m_filter, "filter.sh"); };
    std::string out = send_session("SP N0ABC @ N0XYZ $(touch pwned) drop\rx\r/EX\rQUIT\r", with_filter);
    EXPECT_NE(out.find("Nothing to send - nothing stored.\n"), std::string::npos) << out;
    EXPECT_FALSE(home.exists("user/n0abc/list.trn"));
    // The file would exist if the title, or a command line built from it, had passed through a
    // shell.
    EXPECT_FALSE(home.exists("pwned"));
    out = send_session("SP N0ABC @ N0XYZ please hold\rx\r/EX\rQUIT\r", with_filter);
    EXPECT_NE(out.find("Saved:"), std::string::npos) << out;
    std::string index = home.read("user/n0abc/list.trn");
    ASSERT_EQ(index.size(), size_t(IREC_LEN));
    // The flag stands behind the P of the message type, where an unheld mail has "!". A held mail
    // is still stored and reported as saved.
    EXPECT_EQ(index.substr(61, 2), "PM") << "Hold flag M";
    EXPECT_NE(home.read("trace/sfhold.trn").find("m_filter"), std::string::npos);
    EXPECT_NE(home.read("trace/m_filter.trn").find("filter.sh temp/"), std::string::npos) << home.read("trace/m_filter.trn");
    // One line for each mail, the dropped one included, so the filter ran exactly once per
    // message.
    EXPECT_EQ(count(home.read("filter.log"), "\n"), 2);
}

}  // namespace
}  // namespace tarn
