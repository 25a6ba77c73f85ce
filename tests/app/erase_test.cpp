// ERASE, UNERASE, SETLIFETIME, LT and UNREAD through the command table in a
// logged-in session, and READ -N erasing the message just read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/cmd_erase.h"
#include "kernel/boxparams.h"
#include "store/boards.h"
#include "store/indexrec.h"
#include "store/maildir.h"
#include "store/readmail.h"
#include "store/storefixture.h"
#include "store/textscan.h"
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
