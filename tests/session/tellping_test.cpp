// TELL and PING: the requests a user sends, and the answers this mailbox
// gives when a request is saved here, imported and stored as mails.
#include "session/tellping.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "post/genmail.h"
#include "session/import.h"
#include "session/login.h"
#include "session/runutil.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "post/route.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "store/boards.h"
#include "store/indexbuild.h"
#include "store/mailheader.h"
#include "post/savemail.h"
#include "testutil/session.h"

namespace tarn {
namespace {

class TellPing : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        hadr_reset();   // an earlier test may leave the address database of its home open
        home.write("fwd.trn", "N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0fwd\n       N0XYZ\n");
        home.write(BOARDS_FILE, "; Tarnmail Bulletin Listfile\n;\nall        60   0\nping       60   0\nt          60   0\n");
        mailheader_hooks.bid_new = &bid_new;
        indexbuild_hooks.bidnewfilename = &bidnewfilename;
        indexbuild_hooks.bidrein = &bidrein;
        savemail_hooks.responder = &tellping_responder;
        route_install();
        login_install();
        boxparams.tellmode = 2;
        std::strcpy(boxparams.boxheader, "N0BBS");
        boxparams.ltquery = 0;
        boxparams.holdtime = 0;
        boxparams.disable = 0;
        std::strcpy(boxparams.m_filter, "off");
    }
    void TearDown() override {
        savemail_hooks = savemail_hooks_t{};
        indexbuild_hooks = indexbuild_hooks_t{};
        mailheader_hooks = mailheader_hooks_t{};
        login_hooks = login_hooks_t{};
        boards_reset();
        fwdconfig_reset();
        hadr_reset();
        biddb_reset();
        runutil_reset();
        SessionTest::TearDown();
    }

    // The store as the mailbox start opens it; N0XYZ known to the address
    // database.
    static void open_store() {
        bidinit();
        initfwdlist();
        readtree();
        hadr_t rec;
        uint32_t n = hadr_lookup("N0XYZ", rec, 1);
        ASSERT_NE(n, 0u);
        rec.lastheader = utcnow();
        hadr_rewrite(n, "N0XYZ", rec);
    }

    std::string tell(const char* line, const std::function<void(taskstate_t*)>& setup = {}) {
        return command(line, [&](taskstate_t* ts) {
            open_store();
            link.sent.clear();
            if (setup) setup(ts);
        });
    }

    // A request arriving here: imported as a mail of its sender, which the
    // saving hands to the responder.
    void arrive(const std::string& request) {
        if (getenv("TP_DEBUG")) trace_hooks.putchar = [](int c) { fputc(c, stderr); };
        home.write("temp/request.imp", request + "request text\nnnnn\nimpdel\n");
        env.run([&] {
            test::spawn([&] {
                open_store();
                startimport("temp/request.imp");
            }, "store", TF_MAILBOX);
        });
    }

    // The only mail file of a directory.
    std::string only_mail(const std::string& dir) const {
        std::string found;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/" + dir, ec)) {
            std::string n = e.path().filename();
            if (n.size() == 7) {
                EXPECT_TRUE(found.empty()) << "more than one mail in " << dir;
                found = home.read(dir + "/" + n);
            }
        }
        return found;
    }

    // The text of a stored mail from its title line on.
    static std::string from_title(const std::string& mail) {
        size_t at = 0;
        for (int i = 0; i < 3 && at != std::string::npos; i++) at = mail.find('\n', at) + 1;
        return at == std::string::npos ? "" : mail.substr(at);
    }
};

struct RequestCase {
    const char* line;
    uint16_t tellmode;
    const char* answer;
};

TEST_F(TellPing, RequestsThatAreRefusedBeforeAnyMailIsMade) {
    const std::string long47(47, 'X');
    const std::string tell47 = "TELL N0XYZ " + long47;
    const RequestCase cases[] = {
        {"PING", 2, "Syntax: PING <bbs>\n"},
        {"PING n0unk", 2, "No route to N0UNK known.\n"},
        {"TELL", 2, "Syntax: TELL <bbs> <remote-command>\n"},
        {"TELL N0XYZ", 2, "Nothing to send - nothing stored.\n"},
        {tell47.c_str(), 2, "Command too long.\n"},
        {"TELL N0UNK DIR", 2, "No route to N0UNK known.\n"},
        {"TELL N0XYZ DIR", 0, "TELL is switched off here.\n"},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.line);
        boxparams.tellmode = c.tellmode;
        std::string out = tell(c.line);
        EXPECT_NE(out.find(c.answer), std::string::npos) << out;
        EXPECT_TRUE(std::filesystem::is_empty(home.path() + "/temp")) << "no request was made";
    }
}

TEST_F(TellPing, RequestsAreMailsToTheTargetMailbox) {
    std::string out = tell("TELL n0xyz dir all@ignored");
    EXPECT_NE(out.find("Saved: 2 lines to N0XYZ  - thank you!\n"), std::string::npos) << out;
    std::string request;
    for (const auto& e : std::filesystem::directory_iterator(home.path() + "/temp")) request = home.read("temp/" + e.path().filename().string());
    EXPECT_EQ(request, "SP T @N0XYZ <N0CALL\nDIR ALL  @ N0BBS\nTell request\nnnnn\nimpdel\n");

    // The reply address is the user's home mailbox once the user set it.
    std::filesystem::remove_all(home.path() + "/temp");
    mkdir((home.path() + "/temp").c_str(), 0755);
    const std::string cmd46 = "TELL N0XYZ " + std::string(46, 'Y');
    out = tell("PING N0XYZ", [](taskstate_t* ts) {
        std::strcpy(ts->user.mybbs, "N0HOME.#NCA");
        ts->user.mybbsok = 1;
    });
    for (const auto& e : std::filesystem::directory_iterator(home.path() + "/temp")) request = home.read("temp/" + e.path().filename().string());
    EXPECT_EQ(request, "SP PING @N0XYZ <N0CALL\n@ N0HOME.#NCA\nPing request\nnnnn\nimpdel\n");
    out = tell(cmd46.c_str());
    EXPECT_NE(out.find("Saved: 2 lines"), std::string::npos) << "46 characters are sent: " << out;

    // Imported, a request is stored and queued for the partner towards it.
    genmail_feed = [](const char* path) { startimport(path); };
    tell("PING N0XYZ");
    genmail_feed = nullptr;
    std::string queued;
    for (const auto& e : std::filesystem::directory_iterator(home.path() + "/fwd"))
        if (e.is_regular_file()) queued += home.read("fwd/" + e.path().filename().string());
    EXPECT_NE(queued.find("PING/"), std::string::npos) << log();
}

TEST_F(TellPing, PingIsAnsweredWithTheRequestQuoted) {
    arrive("SP PING < N0ABC\n@ N0BBS\nfirst line\n");
    std::string answer = from_title(only_mail("user/n0abc"));
    EXPECT_NE(answer.find("Re: * Ping server *\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("PING for Tarnmail\nPinged at 02.07.2026 13:4"), std::string::npos) << answer;
    EXPECT_NE(answer.find("PING> SP PING @ \nPING> @ N0BBS\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\nEnd of ping - I'm alive.\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("PING> first line\n"), std::string::npos) << answer;
}

TEST_F(TellPing, TellRunsTheCommandAndMailsBackItsDefusedOutput) {
    // A utility whose output holds every line an import would act on.
    home.write(RUNUTIL_FILE, "ZOUT out.sh -i\n");
    home.write("out.sh", "#!/bin/sh\nprintf 'first\\nnnnn\\n.attach users4.trn\\n/ex\\n#BIN#12\\nlast\\n'\n");
    chmod((home.path() + "/out.sh").c_str(), 0755);
    env.run([] { runutils(); });
    arrive("SP T @ N0BBS < N0ABC\nZOUT  @ N0BBS\n");
    std::string answer = from_title(only_mail("user/n0abc"));
    EXPECT_EQ(answer.substr(0, answer.find('\n')), "TELL-Response de N0BBS: ZOUT") << answer;
    EXPECT_NE(answer.find(std::string(54, '-') + "\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("first\n nnnn\n .attach users4.trn\n /ex\n #BIN#12\nlast\n"), std::string::npos) << answer;
    std::string log = this->log();
    EXPECT_NE(log.find("mblogin: N0ABC Tellresp"), std::string::npos) << log;
}

TEST_F(TellPing, TellRefusesWhatCannotWorkRemotely) {
    arrive("SP T @ N0BBS < N0ABC\nSEND N0SYS  @ N0BBS\n");
    std::string answer = from_title(only_mail("user/n0abc"));
    EXPECT_NE(answer.find("Sorry, not possible here: SEND N0SYS"), std::string::npos) << answer;
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/user/n0sys"));
}

TEST_F(TellPing, TellModeOneStoresRequestsUnanswered) {
    boxparams.tellmode = 1;
    arrive("SP T @ N0BBS < N0ABC\nDIR  @ N0BBS\n");
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/user/n0abc"));
}

TEST_F(TellPing, ReplyAddressCannotAddWordsToTheAnswer) {
    // "<" or ";" in the reply address would set another sender or run a
    // command of the import.
    arrive("SP T @ N0BBS < N0ABC\nDIR  @ N0BBS<N0SYS ;SHUTDOWN\n");
    std::string mail = only_mail("user/n0abc");
    EXPECT_NE(mail.find("N0ABC < N0BBS"), std::string::npos) << mail;
    EXPECT_FALSE(sys.shutdown_req);
}

}  // namespace
}  // namespace tarn
