// The ASCII forward on a fake link against a scripted partner mailbox:
// mails are queued by real SEND sessions, then a forward task logged in as
// the partner runs the identifier exchange and the protocol while the
// partner answers every line the mailbox sends. Afterwards the queue
// files, the message files and the received mail are read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "connection/taskstate.h"
#include "forward/asciifwd.h"
#include "forward/emfile.h"
#include "post/fwdconfig.h"
#include "forward/fwdconnect.h"
#include "forward/fwdlines.h"
#include "forward/fwdsession.h"
#include "forward/fwdtask.h"
#include "post/hadr.h"
#include "post/queue.h"
#include "post/route.h"
#include "forward/sid.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "store/bid.h"
#include "post/accept.h"
#include "store/boards.h"
#include "store/indexbuild.h"
#include "store/mailheader.h"
#include "post/savemail.h"
#include "users/password.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::as_text;
using test::count;


// The partner mailbox at the other end of the channel: it sees every line
// the mailbox sends (carriage return removed) and answers through say().
// Without anything to read for a long time, or once it hung up, the link
// is gone and the task ends as it does when the listener sees the link down.
struct Partner {
    std::string input;
    std::string pending;            // characters of the line being sent by the mailbox
    std::vector<std::string> heard; // every complete line from the mailbox
    std::function<void(const std::string&)> on_line;
    bool hungup = false;
    int idle = 0;
    void say(const std::string& text) { input += text; }
};
Partner* partner = nullptr;

void install_partner(Partner& p) {
    partner = &p;
    linkio.putc = [](int, int c) {
        if (c == '\r') {
            std::string line = partner->pending;
            partner->pending.clear();
            partner->heard.push_back(line);
            if (partner->on_line) partner->on_line(line);
        } else {
            partner->pending += char(c);
        }
    };
    linkio.flush = [](int) {};
    linkio.txcredit = [](int) { return 256; };
    linkio.unsent = [](int) { return 0; };
    linkio.inwaiting = [](int) { return partner->input.empty() ? 0 : (partner->input[0] == '\r' ? 13 : 1); };
    auto next = [](int) -> int {
        while (partner->input.empty()) {
            if (partner->hungup || ++partner->idle > 3000) {
                partner->hungup = true;
                t_exit();
                return -1;
            }
            wdelay(100);
        }
        partner->idle = 0;
        int c = static_cast<unsigned char>(partner->input[0]);
        partner->input.erase(0, 1);
        return c;
    };
    linkio.rxchar = [](int) -> int {
        if (partner->input.empty()) return -1;
        int c = static_cast<unsigned char>(partner->input[0]);
        partner->input.erase(0, 1);
        return c;
    };
    linkio.getchar = next;
}

bool starts(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// What the partner does with an offer: its answer, and after an accepted
// mail the prompt once the Ctrl-Z line came.
struct Script {
    std::vector<std::string> answers;   // one per offer, in order ("OK", "NO", "LATER", "REJ")
    std::vector<std::string> mails;     // the partner's own mails, each "offer\rtitle\rtext\r"
    bool hangup_in_text = false;        // hang up after the first text line of an accepted mail
    size_t answered = 0, offered = 0;
    bool in_text = false;
    int textlines = 0;
    std::vector<std::string> received;  // text lines of mails accepted by the partner
};

class AsciiForward : public test::FwdSessionTest {
protected:
    void TearDown() override {
        partner = nullptr;
        FwdSessionTest::TearDown();
    }

    // The partner's user record as the login loads it: its forward
    // password and scheme.
    static void give_password(taskstate_t* ts, const char* password, int type) {
        std::snprintf(ts->user.password, sizeof ts->user.password, "%s", password);
        ts->user.sfpwtype = uint8_t(type);
    }

    // Runs body in a task that is logged in as the partner N0FWD on the
    // partner's channel, as the login leaves a forward task.
    void as_partner_task(const std::function<void(taskstate_t*)>& body) {
        install_partner(link_partner);
        run_as_partner(body);
    }

    // The partner as the called side: its identifier and prompt, then the
    // script for every line the mailbox sends.
    void run_outgoing(Script& s, const std::string& sid = "[TST-1.00-AHM$]") {
        link_partner.say(sid + "\r>\r");
        link_partner.on_line = [&](const std::string& line) { react(s, line); };
        as_partner_task([&](taskstate_t*) { fwd_outsession(utcnow()); });
    }

    void react(Script& s, const std::string& line) {
        Partner& p = link_partner;
        if (p.hungup) return;
        if (s.in_text) {
            if (line == "\x1a") {
                s.in_text = false;
                p.say(">\r");
            } else {
                s.received.push_back(line);
                if (s.hangup_in_text && ++s.textlines == 2) p.hungup = true;
            }
            return;
        }
        if (starts(line, "[Tarnmail-")) {
            p.say(">\r");
        } else if (starts(line, "S") && line.size() > 2 && line[2] == ' ') {
            std::string a = s.answered < s.answers.size() ? s.answers[s.answered] : "OK";
            s.answered++;
            p.say(a + "\r");
            if (a == "OK") s.in_text = true;   // title, text, Ctrl-Z follow
            else p.say(">\r");
        } else if (line == "F>") {
            offer_next(s);
        } else if (line == ">") {
            offer_next(s);
        } else if (starts(line, "OK")) {
            // the mailbox accepted the partner's mail: send its title and text
            const std::string& m = s.mails[s.offered - 1];
            p.say(m.substr(m.find('\r') + 1) + "\x1a\r");
        }
    }

    void offer_next(Script& s) {
        if (s.offered < s.mails.size()) {
            const std::string& m = s.mails[s.offered++];
            link_partner.say(m.substr(0, m.find('\r') + 1));
        } else {
            link_partner.say("***done\r");
        }
    }

    std::string queue(const char* kind) const {
        std::string path = std::string("fwd/") + kind + "_n0fwd.trn";
        return std::filesystem::exists(home.path() + "/" + path) ? home.read(path) : "";
    }
    // Live (not blanked) lines of a queue file.
    int live(const char* kind) const {
        int n = 0;
        std::string q = queue(kind);
        for (size_t at = 0; at < q.size();) {
            size_t nl = q.find('\n', at);
            if (nl == std::string::npos) nl = q.size();
            if (nl > at && q[at] != ' ') n++;
            at = nl + 1;
        }
        return n;
    }
    std::string only_message(const std::string& dir) const {
        std::string found;
        if (!std::filesystem::exists(home.path() + "/" + dir)) return "";
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/" + dir)) {
            std::string n = e.path().filename();
            if (n.size() == 7) found = home.read(dir + "/" + n);
        }
        return found;
    }
    std::string heard() const {
        std::string all;
        for (const std::string& l : link_partner.heard) all += l + "\n";
        return all;
    }

    Partner link_partner;
};

const char PERSONAL[] = "SP N0USER @ N0FWD Personal title\rFirst line\rSecond line\r/EX\r";
const char BULLETIN[] = "SB TEST @ WW Board news\rSome news.\rnnnn\r";

TEST_F(AsciiForward, SendsQueuedMailsAndReceivesOneBack) {
    user(std::string(PERSONAL) + BULLETIN + "QUIT\r");
    ASSERT_EQ(live("u"), 1);
    ASSERT_EQ(live("i"), 1);
    Script s;
    s.answers = {"OK", "OK"};
    s.mails = {"SP N0CALL @ N0BBS < N0ABC $17001N0FWD\rHello from afar\rReply text\r"};
    run_outgoing(s, "[TST-1.00-AHM$]");
    std::string h = heard();
    // Our identifier answers the partner's features; the offers follow.
    EXPECT_NE(h.find("[Tarnmail-1.06b58-AHM$]\n"), std::string::npos) << h;
    // A personal mail to the partner itself goes without the @ part.
    EXPECT_NE(h.find("SP N0USER < N0CALL $"), std::string::npos) << h;
    EXPECT_NE(h.find("SB TEST @ WW < N0CALL $"), std::string::npos) << h;
    EXPECT_NE(h.find("\nPersonal title\nR:"), std::string::npos) << h;
    EXPECT_EQ(count(h, "\x1a\n"), 2) << h;
    EXPECT_NE(h.find("F>\n"), std::string::npos) << h;
    ASSERT_EQ(s.received.size() >= 3, true);
    EXPECT_NE(std::find(s.received.begin(), s.received.end(), "First line"), s.received.end());
    // Both entries are done and the mail files marked sent to the partner.
    EXPECT_EQ(live("u"), 0);
    EXPECT_EQ(live("i"), 0);
    std::string bulletin = only_message("info/all/test");
    EXPECT_NE(bulletin.find("\nN0FWD*"), std::string::npos) << bulletin.substr(0, 200);
    // The partner's mail was answered OK and stored for N0CALL.
    EXPECT_NE(h.find("OK"), std::string::npos) << h;
    std::string got = only_message("user/n0call");
    EXPECT_NE(got.find("Hello from afar"), std::string::npos) << got.substr(0, 300);
    EXPECT_NE(got.find("Reply text"), std::string::npos);
    EXPECT_EQ(end.txmails, 2);
    // The forward trace shows both directions.
    std::string tr = home.read("trace/t_n0fwd.trn");
    EXPECT_NE(tr.find("R [TST-1.00-AHM$]"), std::string::npos) << tr;
    EXPECT_NE(tr.find("S SP N0USER"), std::string::npos) << tr;
}

TEST_F(AsciiForward, RefusalsKeepOrDropTheQueueEntry) {
    struct Case {
        const char* answer;
        int live_after;      // personal queue entries left
        char holdflag;       // hold letter of the personal mail afterwards
    };
    const Case cases[] = {
        {"NO", 0, 'N'},
        {"REJ", 0, 'R'},
        {"LATER", 1, '!'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        std::filesystem::remove_all(home.path() + "/user");
        std::filesystem::remove_all(home.path() + "/fwd");
        mkdir("fwd", 0755);
        mkdir("fwd/wlog", 0755);
        biddb_reset();
        link_partner = Partner{};
        user(std::string(PERSONAL) + "QUIT\r");
        ASSERT_EQ(live("u"), 1);
        Script s;
        s.answers = {c.answer};
        run_outgoing(s);
        EXPECT_EQ(s.received.size(), 0u);
        EXPECT_EQ(live("u"), c.live_after);
        std::string m = only_message("user/n0user");
        size_t bar = m.find('|');
        ASSERT_NE(bar, std::string::npos);
        EXPECT_EQ(m[bar + 1 + 1], c.holdflag) << m.substr(0, m.find('\n'));
    }
}

TEST_F(AsciiForward, PartnerHangingUpInTheTextLeavesNothingHalfStored) {
    // The partner sends us a mail and goes away in the middle of its text.
    Script s;
    s.mails = {"SP N0CALL @ N0BBS < N0ABC $17002N0FWD\rHalf a mail\rline one\r"};
    link_partner.say("[TST-1.00-AHM$]\r>\r");
    link_partner.on_line = [&](const std::string& line) {
        if (line == "F>") link_partner.say("SP N0CALL @ N0BBS < N0ABC $17002N0FWD\r");
        else if (starts(line, "OK")) {
            link_partner.say("Half a mail\rline one\r");
            link_partner.hungup = true;
        } else if (starts(line, "[Tarnmail-")) link_partner.say(">\r");
    };
    as_partner_task([&](taskstate_t*) { fwd_outsession(utcnow()); });
    EXPECT_EQ(only_message("user/n0call"), "");
    std::string index = std::filesystem::exists(home.path() + "/user/n0call/list.trn") ? home.read("user/n0call/list.trn") : "";
    EXPECT_EQ(index, "");
}

TEST_F(AsciiForward, OurHangupInTheTextKeepsTheQueueEntry) {
    user(std::string(PERSONAL) + "QUIT\r");
    ASSERT_EQ(live("u"), 1);
    Script s;
    s.answers = {"OK"};
    s.hangup_in_text = true;
    run_outgoing(s);
    EXPECT_EQ(live("u"), 1);
    std::string m = only_message("user/n0user");
    EXPECT_EQ(m.find("\nN0FWD*"), std::string::npos);
}

TEST_F(AsciiForward, ForwardPasswordChallengeIsAnsweredOrRefused) {
    struct Case {
        const char* password;
        const char* challenge;     // password part of the partner's identifier
        bool accepted;
        int priv;                  // authenticated afterwards
        const char* answer;        // in our identifier line ("" = none expected)
        const char* refusal;
    };
    const Case cases[] = {
        {"ABCDEFGHIJ", "3 1 10 7 2", true, 1, "CAJGB", nullptr},
        {"ABCDE", "3 1 10 7 2", false, 0, nullptr, "*** pw value out of range"},
        // Without a challenge the partner is taken, but unauthenticated.
        {"ABCDEFGHIJ", nullptr, true, 0, "", nullptr},
        {"ABCDEFGHIJ", "[12345]", false, 0, nullptr, "*** pw request string invalid"},
        {"", "1 2 3 4 5", false, 0, nullptr, "*** no password expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge ? c.challenge : "(none)");
        link_partner = Partner{};
        std::string sid = std::string("[TST-1.00-AHM$]") + (c.challenge ? std::string(" ") + c.challenge : "");
        link_partner.say(sid + "\r");
        int result = -1;
        as_partner_task([&](taskstate_t* ts) {
            fwdtask_clear();
            give_password(ts, c.password, PWTYPE_PLOVER);
            fwd_setstate(FS_SETUP);
            result = sidauswert();
            if (result) putsid(1);
        });
        EXPECT_EQ(result == 1, c.accepted) << heard();
        EXPECT_EQ(end.priv, c.priv);
        if (c.answer && c.answer[0]) {
            // One of the six groups is the answer, the others decoys.
            ASSERT_FALSE(link_partner.heard.empty());
            const std::string& l = link_partner.heard[0];
            EXPECT_TRUE(starts(l, "[Tarnmail-1.06b58-AHM$] ")) << l;
            EXPECT_EQ(l.size(), std::string("[Tarnmail-1.06b58-AHM$] ").size() + 6 * 5 + 5) << l;
            EXPECT_NE(l.find("CAJGB"), std::string::npos) << l;
        } else if (c.answer) {
            ASSERT_FALSE(link_partner.heard.empty());
            EXPECT_EQ(link_partner.heard[0], "[Tarnmail-1.06b58-AHM$]");
        } else {
            EXPECT_NE(heard().find(c.refusal), std::string::npos) << heard();
        }
    }
    // The answer never reaches the forward trace file.
    EXPECT_EQ(home.read("trace/t_n0fwd.trn").find("CAJGB"), std::string::npos);
}

TEST_F(AsciiForward, WrongAnswerToOurChallengeEndsTheIncomingForward) {
    // The partner logs in and answers our digest challenge wrongly.
    link_partner.on_line = [&](const std::string& line) {
        if (starts(line, "[Tarnmail-")) link_partner.say("[TST-1.00-AHM$] 0123456789abcdef0123456789abcdef\r");
    };
    as_partner_task([&](taskstate_t* ts) {
        give_password(ts, "SECRETWORD", PWTYPE_MD5);
        fwdmainloop();
    });
    std::string h = heard();
    EXPECT_NE(h.find("[Tarnmail-1.06b58-AB1D1FHMRW$] ["), std::string::npos) << h;
    EXPECT_NE(h.find("*** pw failure"), std::string::npos) << h;
    EXPECT_EQ(h.find("***done"), std::string::npos) << h;
    EXPECT_EQ(end.priv, 0);
    EXPECT_NE(home.read("trace/pwlog.trn").find("fwd pw failure"), std::string::npos);
}

// A partner that refuses our login ends the session at its refusal line; the
// identifier line behind it stands for anything the partner may still send.
TEST_F(AsciiForward, PartnerRefusingOurLoginEndsTheSessionAtOnce) {
    for (const char* refusal : {"login incorrect.", "Invalid password", "*** Password refused"}) {
        SCOPED_TRACE(refusal);
        link_partner = Partner{};
        link_partner.say(std::string(refusal) + "\r[TST-1.00-AHM$]\r");
        int result = -1;
        as_partner_task([&](taskstate_t*) {
            fwdtask_clear();
            fwd_setstate(FS_SETUP);
            result = sidauswert();
        });
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(link_partner.heard.empty()) << heard();
        EXPECT_NE((home.read("trace/syslog_r.trn") + home.read("trace/syslog.trn")).find(std::string("login refused: ") + refusal), std::string::npos);
    }
    // A greeting that merely speaks of a login is no refusal.
    link_partner = Partner{};
    link_partner.say("Welcome, login with your call\r[TST-1.00-AHM$]\r");
    int result = -1;
    as_partner_task([&](taskstate_t*) {
        fwdtask_clear();
        fwd_setstate(FS_SETUP);
        result = sidauswert();
    });
    EXPECT_EQ(result, 1);
}

TEST_F(AsciiForward, RightDigestAnswerAuthenticatesTheCaller) {
    link_partner.on_line = [&](const std::string& line) {
        if (starts(line, "[Tarnmail-")) {
            size_t open = line.find("] [");
            std::string digits = line.substr(open + 3, 10);
            char hex[MD_HEX];
            md_digest(MD_5, (digits + "SECRETWORD").c_str(), hex);
            link_partner.say(std::string("[TST-1.00-AHM$] ") + hex + "\r");
        } else if (line == ">") {
            link_partner.say("***done\r");
        }
    };
    as_partner_task([&](taskstate_t* ts) {
        give_password(ts, "SECRETWORD", PWTYPE_MD5);
        fwdmainloop();
    });
    EXPECT_EQ(heard().find("*** pw failure"), std::string::npos) << heard();
    EXPECT_EQ(end.priv, 1);
}

TEST_F(AsciiForward, SecondForwardWithTheSamePartnerIsKeptOut) {
    user(std::string(PERSONAL) + "QUIT\r");
    install_partner(link_partner);
    bool busy_seen = false;
    int started = 0;
    env.run([&] {
        start_store();
        // A task of the partner that is sending mail already.
        test::spawn([&] {
            taskstate_t* ts = curstate();
            std::strcpy(ts->logincall, "N0FWD");
            ts->fwdmode = 1;
            fwd_setstate(FS_ASCII_SEND);
            wdelay(5000);
            fwd_setstate(FS_NONE);
        }, "first", TF_MAILBOX);
        test::spawn([&] {
            busy_seen = fwd_busy("N0FWD");
            started = fwd_start("N0FWD");
            // The sending task answers a second one with "***send_2connects".
            taskstate_t* ts = curstate();
            current_task->channel = test::CH;
            current_task->inkind = current_task->outkind = IO_LINK;
            std::strcpy(ts->logincall, "N0FWD");
            ts->fwdmode = 1;
            EXPECT_EQ(fwdputfiles(), PF_BUSY);
        }, "second", TF_MAILBOX);
    });
    EXPECT_TRUE(busy_seen);
    EXPECT_EQ(started, -1);
    EXPECT_EQ(live("u"), 1);
}

TEST_F(AsciiForward, StrayPromptsEndTheForwardOnTheSeventh) {
    link_partner.say(std::string(7, '>').replace(0, 7, ">\r>\r>\r>\r>\r>\r>\r"));
    int results[7] = {};
    as_partner_task([&](taskstate_t*) {
        for (int& r : results) r = fwdcmd();
    });
    for (int i = 0; i < 6; i++) EXPECT_EQ(results[i], FC_CONTINUE) << i;
    EXPECT_EQ(results[6], FC_SYNTAX);
}

TEST(SidParse, FeaturesSoftwareAndVersion) {
    struct Case {
        const char* line;
        const char* features;
        int soft, version;
        bool b1, d1;
    };
    const Case cases[] = {
        {"[FBB-7.00-ABFHM$]", "ABFHM", SOFT_FBB, 70, false, false},
        {"[Tarnmail-1.06b58-AB1D1HMRW$]", "ABDHMRW", SOFT_TARNMAIL, 10, true, true},
        {"[THEBOX-1.9-H$]", "H", SOFT_THEBOX, 19, false, false},
        {"[XYZ-2-AH$]", "AH", SOFT_OTHER, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sidinfo_t s;
        ASSERT_TRUE(sid_parse(c.line, s));
        std::string f;
        for (char l = 'A'; l <= 'Z'; l++)
            if (s.features & feature(l)) f += l;
        EXPECT_EQ(f, c.features);
        EXPECT_EQ(s.softtype, c.soft);
        EXPECT_EQ(s.version, c.version);
        EXPECT_EQ((s.features & FEATURE_B1) != 0, c.b1);
        EXPECT_EQ((s.features & FEATURE_D1) != 0, c.d1);
    }
    sidinfo_t s;
    EXPECT_FALSE(sid_parse("no identifier here", s));
    EXPECT_FALSE(sid_parse("[FBB-7.00-ABFHM]", s));
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

TEST_F(AsciiForward, PreparedCommandLinesGoOutAsEmptyMessages) {
    const std::string line1 = "E @ WW < N0BBS $ERASE1N0BBS 0123456789ABCDEF erase now";     // 56 characters
    const std::string line2 = "M @ WW < N0BBS $HOME22N0BBS N0USER N0BBS.#NCA.CA.USA.NOAM";  // 57
    struct Case {
        const char* options;     // destination line options of the partner
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"", {"S " + line1 + " ", "\x1a", "S " + line2 + " ", "\x1a"}},
        {" -e", {"S E @ WW < N0BBS $ERASE1N0BBS", "0123456789ABCDEF erase now", "\x1a",
                 "S M @ WW < N0BBS $HOME22N0BBS", "N0USER N0BBS.#NCA.CA.USA.NOAM", "\x1a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        home.write("fwd.trn", std::string("N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0fwd\n       N0FWD WW") + c.options + "\n");
        // A done line, a short one and two to send.
        home.write("fwd/m_n0fwd.trn", " " + line1 + "\nshort line\n" + line1 + "\n" + line2 + "\n");
        link_partner = Partner{};
        link_partner.on_line = [&](const std::string& line) {
            if (line == "\x1a") link_partner.say("NO\r>\r");
        };
        int result = -1;
        as_partner_task([&](taskstate_t*) { result = scan_emfile("fwd/m_"); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(link_partner.heard, c.expect);
        EXPECT_FALSE(std::filesystem::exists(home.path() + "/fwd/m_n0fwd.trn"));
    }
    // No file: nothing to do.
    int result = -1;
    link_partner = Partner{};
    as_partner_task([&](taskstate_t*) { result = scan_emfile("fwd/m_"); });
    EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// The pad file shared with the partner replaces the password schemes.
TEST_F(AsciiForward, PadFileCodesBothWays) {
    std::string pad;
    for (int i = 0; i < PAD_SIZE; i++) pad += char('A' + (i * 7 + i / 26) % 26);
    home.write("n0fwd.pwd", pad);
    // Calling side: the partner's login time picks our code.
    link_partner.say("[TST-1.00-AHM$] 0207261346\r");
    int result = -1;
    as_partner_task([&](taskstate_t*) {
        fwdtask_clear();
        fwd_setstate(FS_SETUP);
        result = sidauswert();
        if (result) putsid(1);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(end.priv, 1);
    ASSERT_FALSE(link_partner.heard.empty());
    EXPECT_EQ(link_partner.heard[0], "[Tarnmail-1.06b58-AHM$] " + pad.substr(size_t(pad_offset(2, 13, 46)), 4));

    // Called side: our login time goes out, the partner's code is checked.
    for (bool right : {true, false}) {
        SCOPED_TRACE(right);
        link_partner = Partner{};
        link_partner.on_line = [&](const std::string& line) {
            if (line.rfind("[Tarnmail-", 0) != 0) {
                if (line == ">") link_partner.say("***done\r");
                return;
            }
            // Login time 02.07.26 13:46 (the manual clock, UTC).
            EXPECT_EQ(line, "[Tarnmail-1.06b58-AB1D1FHMRW$] 0207261346");
            std::string code = pad.substr(size_t(pad_offset(2, 13, 46)), 4);
            if (!right) code = code == "AAAA" ? "BBBB" : "AAAA";
            link_partner.say("[TST-1.00-AHM$] " + code + "\r");
        };
        as_partner_task([&](taskstate_t*) { fwdmainloop(); });
        EXPECT_EQ(end.priv, right ? 1 : 0);
        EXPECT_EQ(heard().find("*** priv failure") != std::string::npos, !right) << heard();
    }
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

TEST_F(AsciiForward, CrontabJobStartsTheForwardOfAPartnerWithMail) {
    user(std::string(PERSONAL) + "QUIT\r");
    int busy_answers = 0;
    env.run([&] {
        start_store();
        test::spawn([&] {
            NamedLock held("forward");   // another run of the job
            char none[] = "";
            startfwd(none);
            busy_answers++;
        }, "Forward2");
    });
    EXPECT_EQ(busy_answers, 1);
    EXPECT_NE(log().find("startfwd: sema was set"), std::string::npos) << log();
    EXPECT_EQ(log().find("startfwd: checking"), std::string::npos);
    env.run([&] {
        start_store();
        test::spawn([&] {
            char none[] = "";
            startfwd(none);
        }, "Forward");
    });
    // Without a link the connect fails: the attempt is counted, the queue stays.
    EXPECT_NE(log().find("startfwd: checking N0FWD"), std::string::npos) << log();
    EXPECT_NE(log().find("fwdsend: N0FWD (N0BBS"), std::string::npos) << log();
    EXPECT_NE(home.read("trace/t_n0fwd.trn").find("connect failed"), std::string::npos);
    EXPECT_EQ(fwdtab.partners[0].connfail, 1);
    EXPECT_EQ(live("u"), 1);
}

}  // namespace
}  // namespace tarn
