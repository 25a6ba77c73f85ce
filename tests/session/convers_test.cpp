// TALK and the conversation mode between two logged-in sessions on two
// fake link channels, the answers for absent partners and full queues, and
// the mail notice that lists the new mail.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "app/cmd_talk.h"
#include "session/convers.h"
#include "post/mailtransfer.h"
#include "store/bid.h"
#include "store/erase.h"
#include "store/mailheader.h"
#include "connection/tasklist.h"
#include "store/boards.h"
#include "store/maildir.h"
#include "store/storefixture.h"
#include "util/textscan.h"
#include "testutil/session.h"

namespace tarn {
namespace {

using test::T0;

// One fake station per channel.
std::map<int, test::FakeLink>* stations = nullptr;

void install_stations(std::map<int, test::FakeLink>& links) {
    stations = &links;
    linkio.putc = [](int ch, int c) { (*stations)[ch].sent += char(c); };
    linkio.flush = [](int) {};
    linkio.txcredit = [](int) { return 256; };
    linkio.unsent = [](int) { return 0; };
    linkio.inwaiting = [](int ch) {
        test::FakeLink& l = (*stations)[ch];
        if (!l.input.empty()) return l.input[0] == '\r' ? 13 : 1;
        if (++l.idle > 3000 && curstate()) curstate()->quit = 1;
        return 0;
    };
    auto take = [](int ch) {
        test::FakeLink& l = (*stations)[ch];
        if (l.input.empty()) return -1;
        int c = static_cast<unsigned char>(l.input[0]);
        l.input.erase(0, 1);
        return c;
    };
    linkio.rxchar = take;
    linkio.getchar = take;
}

constexpr int CH_A = 7, CH_B = 8;

class Convers : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        install_stations(links);
    }
    void TearDown() override {
        stations = nullptr;
        SessionTest::TearDown();
    }

    // Logs the current task in as call on channel ch.
    static void login_as(const char* call, int ch) {
        taskstate_t* ts = curstate();
        if (!ts) {
            ADD_FAILURE() << "no mailbox task";
            return;
        }
        current_task->channel = ch;
        current_task->inkind = current_task->outkind = IO_LINK;
        std::strcpy(ts->logincall, call);
        std::strcpy(ts->uplink, "TEST");
        std::strcpy(ts->curboard, call);
        ts->logintime = utcnow();
        loaduser(call, ts->user, 1);
        std::strcpy(ts->user.speech, "GB");
        ts->user.lines = 0;
        ts->user.lf = 0;
        ts->user.helplevel = 0;
        std::strcpy(ts->user.prompt, ">");
        msg_invalidate();
    }

    // N0CALL types input_a on channel 7 while DL1ABC types input_b on
    // channel 8; both run the command loop until their station hangs up.
    void two_sessions(const std::string& input_a, const std::string& input_b) {
        links[CH_A].input = input_a;
        links[CH_B].input = input_b;
        env.run([&] {
            test::spawn([] {
                login_as("DL1ABC", CH_B);
                cmdloop(0);
            }, "b", TF_MAILBOX);
            test::spawn([] {
                login_as("N0CALL", CH_A);
                cmdloop(0);
            }, "a", TF_MAILBOX);
        });
    }
    void link_plain() { test::install_fake(link); }
    std::string out(int ch) { return test::as_text(links[ch].sent); }

    std::map<int, test::FakeLink> links;
};

TEST_F(Convers, ALineOfTalkReachesTheOtherSessionAndReturnsAtOnce) {
    two_sessions("TALK dl1abc hello there\rTALK ALL to everybody\r", "");
    EXPECT_EQ(out(CH_A).find("***"), std::string::npos) << out(CH_A);   // no report for the first line
    EXPECT_NE(out(CH_B).find("\n*N0CALL*: hello there\n"), std::string::npos) << out(CH_B);
    EXPECT_NE(out(CH_B).find("*N0CALL*: to everybody\n"), std::string::npos) << out(CH_B);
}

TEST_F(Convers, TheConversationModeSendsEveryLineUntilQuit) {
    two_sessions("CONVERS DL1ABC\rgood morning\r/T DL1ABC just this once\r/x\r!TALK DL1ABC nested\r/q\rTALK DL1ABC after\r",
                 "");
    const std::string a = out(CH_A), b = out(CH_B);
    EXPECT_NE(a.find("CONVERS with DL1ABC - leave with /Q.\n"), std::string::npos) << a;
    EXPECT_NE(a.find("/Quit /Bye /User /Who /Talk /Msg /Chat /Send !<cmd>\n"), std::string::npos) << a;
    // A talk command is refused inside the mode, which then announces itself again.
    EXPECT_NE(a.find("Sorry, not possible here: TALK DL1ABC nested\nCONVERS with DL1ABC"), std::string::npos) << a;
    EXPECT_NE(a.find("CONVERS ended.\n"), std::string::npos) << a;
    const size_t first = b.find("*N0CALL*: good morning\n");
    const size_t second = b.find("*N0CALL*: just this once\n");
    const size_t third = b.find("*N0CALL*: after\n");
    EXPECT_NE(first, std::string::npos) << b;
    EXPECT_NE(second, std::string::npos) << b;
    EXPECT_NE(third, std::string::npos) << b;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(b.find("nested"), std::string::npos) << b;
}

TEST_F(Convers, PartnersThatCannotBeReached) {
    struct Case {
        const char* line;
        std::string out;
    } cases[] = {
        {"TALK", "\nSyntax: TALK <call> [text]\n"},
        {"WRITE !!!", "\nSyntax: WRITE <call> [text]\n"},
        {"MSG dl9xyz hi", "\n*** DL9XYZ: user not logged on.\n"},
        {"TALK N0CALL hi", "\n*** N0CALL: user not logged on.\n"},   // oneself
    };
    link_plain();
    for (const Case& c : cases) EXPECT_EQ(command(c.line), c.out) << c.line;
}

TEST_F(Convers, TheSenderHearsOfTheLinesThatPileUp) {
    std::string input;
    for (int i = 1; i <= 21; i++) input += "TALK DL1ABC line " + std::to_string(i) + "\r";
    // DL1ABC is busy: it only reads its queue when its own station types.
    links[CH_A].input = input;
    env.run([&] {
        test::spawn([] {
            login_as("DL1ABC", CH_B);
            while (!curstate()->quit) wdelay(1000);   // never reads its queue
        }, "b", TF_MAILBOX);
        test::spawn([] {
            login_as("N0CALL", CH_A);
            cmdloop(0);
            // The other side hangs up as this one does.
            for (int i = 0; i < MAXTASKS; i++)
                if (tasks[i] && tasks[i]->taskstate && i != current_tid) tasks[i]->taskstate->quit = 1;
        }, "a", TF_MAILBOX);
    });
    const std::string a = out(CH_A);
    EXPECT_EQ(test::count(a, "*** DL1ABC: 10 lines pending.\n"), 1) << a;
    EXPECT_EQ(test::count(a, "*** DL1ABC: 15 lines pending.\n"), 1) << a;
    EXPECT_EQ(test::count(a, "*** DL1ABC: too many lines pending.\n"), 2) << a;   // lines 20 and 21
    EXPECT_EQ(test::count(a, "pending"), 4) << a;
}

TEST_F(Convers, AMailNoticeListsTheNewMail) {
    home.write(BOARDS_FILE, std::string(BOARDS_HEADER) + "all 999 0\n");
    test::Msg m;
    m.dest = "N0CALL";
    m.sender = "DL1ABC";
    m.flags = "P!!!!!";
    m.title = "Fresh personal mail";
    std::string name = time2f(T0 - 60);
    for (char& c : name) c = ascii_tolower(c);
    home.write("user/n0call/" + name, test::message_text(m));
    link_plain();
    in_session([&](taskstate_t* ts) {
        readtree();
        std::strcpy(ts->curboard, "TEST");
        link.sent.clear();
        const char notice[2] = {0x01, 0};
        ASSERT_EQ(convin(current_tid, ts, notice, "DL1ABC 1", 1), 1);
        EXPECT_EQ(showwaiting(1), 1);
        end = *ts;
    });
    const std::string a = test::as_text(link.sent);
    const std::string head = "\n*SYSTEM*: new mail from DL1ABC, number 1.\nMessages in N0CALL:\n";
    EXPECT_EQ(a.substr(0, head.size()), head) << a;
    EXPECT_NE(a.find("Fresh personal mail"), std::string::npos) << a;
    EXPECT_STREQ(end.curboard, "N0CALL");
    boards_reset();
}

TEST_F(Convers, AMailCopiedToALoggedInUserIsAnnouncedAndListed) {
    erase_hooks.transfer = &mbtransfer;
    mailheader_hooks.bid_new = &bid_new;
    test::Msg m;
    m.dest = "N0CALL";
    m.sender = "DL2XYZ";
    m.flags = "P!!!!!";
    m.title = "Pass it on";
    std::string name = time2f(T0 - 60);
    for (char& c : name) c = ascii_tolower(c);
    home.write("user/n0call/" + name, test::message_text(m));
    links[CH_A].input = "CP N0CALL 1 > DL1ABC\r";
    env.run([&] {
        test::spawn([] {
            login_as("DL1ABC", CH_B);
            cmdloop(0);
        }, "b", TF_MAILBOX);
        test::spawn([] {
            login_as("N0CALL", CH_A);
            boxparams.disable = 0;
            bidinit();
            cmdloop(0);
        }, "a", TF_MAILBOX);
    });
    erase_hooks = erase_hooks_t{};
    mailheader_hooks = mailheader_hooks_t{};
    biddb_reset();
    EXPECT_NE(out(CH_A).find("1 message transferred.\n"), std::string::npos) << out(CH_A);
    const std::string b = out(CH_B);
    EXPECT_NE(b.find("*SYSTEM*: new mail from DL2XYZ, number 1.\nMessages in DL1ABC:\n"), std::string::npos) << b;
    EXPECT_NE(b.find("CP N0CALL: Pass it on"), std::string::npos) << b;
}

}  // namespace
}  // namespace tarn
