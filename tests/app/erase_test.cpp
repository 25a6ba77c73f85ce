// ERASE, UNERASE, FORWARD, SETLIFETIME, LT and UNREAD through the command
// table in a logged-in session, READ -N erasing the message just read, and
// with the forward layer wired in: FORWARD routed and queued, and the erase
// of a bulletin that has left the mailbox queued for the neighbours.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/cmd_erase.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "post/queue.h"
#include "post/route.h"
#include "post/wpqueue.h"
#include "kernel/boxparams.h"
#include "store/bid.h"
#include "store/erase.h"
#include "store/mailfile.h"
#include "store/mailheader.h"
#include "store/boards.h"
#include "store/indexrec.h"
#include "store/maildir.h"
#include "store/readmail.h"
#include "store/storefixture.h"
#include "util/textscan.h"
#include "testutil/session.h"

namespace tarn {
namespace {

using test::as_text;
using test::Msg;
using test::T0;

constexpr int32_t DAY = 86400;
const char* const INDEX = "info/all/test/list.trn";

class EraseCommands : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        home.write(BOARDS_FILE, std::string(BOARDS_HEADER) + "all       999   0\n test      30   5\n");
        readmail_hooks.markerased = &erase_after_read;
        maildir_hooks.nodir = [](const char* name) { putf(ms(35), name); };
        put(T0 - 3 * DAY, "DL1ABC", "First bulletin");
        put(T0 - 2 * DAY, "N0CALL", "Second one");
    }
    void TearDown() override {
        readmail_hooks = readmail_hooks_t{};
        maildir_hooks = maildir_hooks_t{};
        boards_reset();
        SessionTest::TearDown();
    }
    void put(int32_t t, const char* sender, const char* title) {
        Msg m;
        m.sender = sender;
        m.title = title;
        std::string name = time2f(t);
        for (char& c : name) c = ascii_tolower(c);
        home.write("info/all/test/" + name, test::message_text(m));
    }
    std::function<void(taskstate_t*)> with() {
        return [this](taskstate_t* ts) {
            readtree();
            for (uint32_t& m : ts->user.opts) m = 0;
            link.sent.clear();
        };
    }
    char mark(int n) { return home.read(INDEX)[(n - 1) * IREC_LEN + IREC_MARK]; }
};

TEST_F(EraseCommands, TheCommandsChangeTheUsersOwnMessages) {
    struct Case {
        const char* line;
        std::string out;
        char mark2;   // byte 14 of message 2 afterwards
    } cases[] = {
        {"ERASE TEST 1", "\nSorry, you can only change your own messages.\n", '>'},
        {"ERASE TEST 2", "\n1 message erased.\n", 'E'},
        {"ERASE TEST 1-2", "\nSorry, you can only change your own messages.\n", 'E'},
        {"UNERASE TEST 2", "\n1 message restored.\n", '>'},
        {"UNERASE TEST 2", "\nNo matching messages found.\n", '>'},
        {"SETLIFETIME TEST 2 #10", "\n1 message given a new lifetime.\n", '>'},
        {"LT TEST 2 -3", "\nLifetime must be 0...999, not -3\n", '>'},
        {"ERASE", "\nWhich message? Please give board and number.\n", '>'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command(c.line, with()), c.out) << c.line;
        EXPECT_EQ(mark(2), c.mark2) << c.line;
        EXPECT_EQ(mark(1), '>') << c.line;
    }
    EXPECT_EQ(home.read(INDEX).substr(IREC_LEN + IREC_LIFE, IREC_LIFE_LEN), "012");
}

TEST_F(EraseCommands, ReadWithOptionNErasesOwnMailAfterTheQuestion) {
    link.input = "y\n";
    std::string out = command("READ TEST 2 -N", with());
    EXPECT_NE(out.find("Erase this message"), std::string::npos) << out;
    EXPECT_EQ(mark(2), 'E');
    // ERASE without argument then finds nothing new to erase in the message read last.
    link.input = "";
    EXPECT_EQ(command("ERASE", [this](taskstate_t* ts) {
                  with()(ts);
                  std::strcpy(ts->readboard, "TEST");
                  ts->readnum = 2;
              }),
              "\nNo matching messages found.\n");
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

std::string* sent_line = nullptr;

TEST_F(EraseCommands, ReplyAndCommentAnswerAnyMessageThroughSend) {
    std::string line;
    sent_line = &line;
    readmail_hooks.mbsend = [](char* cmdline) { *sent_line = cmdline; };
    boxparams.userlife = 30;
    struct Case {
        const char* command;
        std::string cmdline;
    } cases[] = {
        {"REPLY TEST 1", "DL1ABC #030 Re: First bulletin"},
        {"COMMENT TEST 1", "TEST @ WW #030 Re: First bulletin"},
        {"FOLLOWUP TEST 2", "TEST @ WW #030 Re: Second one"},
    };
    for (const Case& c : cases) {
        line.clear();
        std::string out = command(c.command, with());
        EXPECT_EQ(line, c.cmdline) << c.command;
        EXPECT_NE(out.find("Title: Re: "), std::string::npos) << out;
    }
    line.clear();
    EXPECT_EQ(command("REPLY TEST 9", with()), "\nNo matching messages found.\n");
    EXPECT_EQ(line, "");
    sent_line = nullptr;
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// N0AAA gets bulletins for EU and both kinds of erase notice, N0CCC only
// bulletins; the logged-in N0CALL is a partner with the notices too.
const char NEIGHBOURS[] =
    "N0AAA  AAAAAAAAAAAAAAAAAAAAAAAA n0aaa\n"
    "       EU $WP THEBOX\n"
    "N0CCC  AAAAAAAAAAAAAAAAAAAAAAAA n0ccc\n"
    "       EU\n"
    "N0CALL AAAAAAAAAAAAAAAAAAAAAAAA n0call\n"
    "       $WP THEBOX\n";

class EraseWired : public EraseCommands {
protected:
    void SetUp() override {
        EraseCommands::SetUp();
        home.write("fwd.trn", NEIGHBOURS);
        // As the mailbox wires them.
        erase_hooks.route = [](const char* addressee) { return weiterleiten(0, addressee); };
        erase_hooks.queue = [](const char* fromcall) { add_fwdfile(fromcall, 0, 0); };
        erase_hooks.wp_erase = &wp_eline;
        erase_hooks.emfile = &add_emfile;
        mailheader_hooks.bid_new = &bid_new;
        boxparams.holdtime = 0;
        Msg m;
        m.dest = "N0CALL";
        m.sender = "DL1ABC";
        m.flags = "P!!!!!";
        m.atbbs = "N0BBS";
        m.bid = "5555DB0ABC";
        m.title = "Personal";
        home.write("user/n0call/" + lower(time2f(T0 - DAY)), test::message_text(m));
    }
    void TearDown() override {
        erase_hooks = erase_hooks_t{};
        mailheader_hooks = mailheader_hooks_t{};
        fwdconfig_reset();
        hadr_reset();
        biddb_reset();
        EraseCommands::TearDown();
    }
    std::function<void(taskstate_t*)> wired() {
        return [this](taskstate_t* ts) {
            with()(ts);
            bidinit();
            initfwdlist();
        };
    }
    static std::string lower(std::string s) {
        for (char& c : s) c = ascii_tolower(c);
        return s;
    }
    std::string file(const char* name) { return home.exists(name) ? home.read(name) : ""; }
    // Line 2 of bulletin n (1 or 2) becomes partners padded with dots.
    void forward_line(int32_t t, const std::string& partners) {
        std::string path = "info/all/test/" + lower(time2f(t));
        ASSERT_EQ(mailfile_patchline(path.c_str(), 2, (partners + std::string(168 - partners.size(), '.')).c_str()), 1);
    }
    // The checksum a routing-protocol line must carry: the 8-bit sum from its kind letter on.
    static std::string checksum(const std::string& rest) {
        unsigned sum = 0;
        for (char c : rest) sum += (unsigned char)c;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", sum & 0xFF);
        return hex;
    }
};

TEST_F(EraseWired, ForwardRoutesAndQueuesTheMessages) {
    // A personal mail to a region has no route; to a mailbox it goes.
    EXPECT_EQ(command("FORWARD N0CALL 1 @ EU", wired()), "\nNo route to EU known.\n");
    EXPECT_FALSE(home.exists("fwd/u_n0aaa.trn"));
    EXPECT_EQ(command("FORWARD N0CALL 1 @ N0AAA", wired()), "\n1 message readdressed.\n");
    const std::string personal = lower(time2f(T0 - DAY));
    EXPECT_EQ(file("fwd/u_n0aaa.trn"), std::string("N0CALL/") + time2f(T0 - DAY) + " 900\n");
    std::string text = home.read("user/n0call/" + personal);
    EXPECT_EQ(text.substr(text.find('@'), 41), "@N0AAA" + std::string(34, ' ') + " ");
    EXPECT_EQ(text.substr(text.find('\n') + 1, 169), "N0AAA " + std::string(162, '.') + "\n");

    // A bulletin to a region goes to its partners.
    EXPECT_EQ(command("FORWARD TEST 2 @ EU", wired()), "\n1 message readdressed.\n");
    const std::string entry = std::string("TEST/") + time2f(T0 - 2 * DAY) + " 900\n";
    EXPECT_EQ(file("fwd/i_n0aaa.trn"), entry);
    EXPECT_EQ(file("fwd/i_n0ccc.trn"), entry);
    EXPECT_FALSE(home.exists("fwd/i_n0call.trn"));
}

TEST_F(EraseWired, EraseOfASentBulletinIsQueuedForTheNeighbours) {
    put(T0 - DAY, "N0CALL", "Third one");
    forward_line(T0 - 2 * DAY, "N0AAA*N0CCC ");
    forward_line(T0 - DAY, "N0AAA ");
    // Not yet forwarded: nothing for the neighbours.
    EXPECT_EQ(command("ERASE TEST 3", wired()), "\n1 message erased.\n");
    EXPECT_FALSE(home.exists("fwd/m_n0aaa.trn"));
    EXPECT_FALSE(home.exists("fwd/w_n0aaa.trn"));

    EXPECT_EQ(command("ERASE TEST 2", wired()), "\n1 message erased.\n");
    const std::string em = file("fwd/m_n0aaa.trn");
    const std::string head = "E @ THEBOX < N0BBS $";
    ASSERT_EQ(em.compare(0, head.size(), head), 0) << em;
    const std::string notice = em.substr(head.size(), em.find(' ', head.size()) - head.size());
    EXPECT_EQ(em, head + notice + " 1234DB0BOX\n");
    const std::string record = "E WW N0BBS " + notice + " 1234DB0BOX N0CALL 2 \"#E\"";
    EXPECT_EQ(file("fwd/w_n0aaa.trn"), checksum(record) + " " + record + "\n");
    // Neither to a partner without the notices nor back to the login call.
    EXPECT_FALSE(home.exists("fwd/m_n0ccc.trn"));
    EXPECT_FALSE(home.exists("fwd/w_n0ccc.trn"));
    EXPECT_FALSE(home.exists("fwd/m_n0call.trn"));
    EXPECT_FALSE(home.exists("fwd/w_n0call.trn"));
    // The notice BID is a new one of this mailbox.
    EXPECT_NE(notice.find("N0BBS"), std::string::npos) << notice;
    EXPECT_NE(notice, "1234DB0BOX");
}

}  // namespace
}  // namespace tarn
