// User settings: every ALTER keyword with its accepted and refused values
// and its rights, the two refusal lists (remote TELL, USERPW without
// password login), the settings display, the home mailbox with its notices
// and the new-call chains.
//
// Each ALTER runs in a mailbox task of N0CALL bound to a fake link; the
// answer is what the link received, the record is read back from the file.
#include "session/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "connection/linkio.h"
#include "connection/params.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "connection/cmdoptions.h"
#include "testutil/testenv.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

constexpr int CH = 5;
const char BOXADDRESS[] = "N0BBS.#NCA.CA.USA.NOAM";

struct FakeLink {
    std::string input;
    std::string sent;
};
FakeLink* fake = nullptr;

void install_fake(FakeLink& link) {
    fake = &link;
    linkio.putc = [](int, int c) { fake->sent += c == '\r' ? '\n' : char(c); };
    linkio.flush = [](int) {};
    linkio.txcredit = [](int) { return 256; };
    linkio.unsent = [](int) { return 0; };
    linkio.inwaiting = [](int) { return fake->input.empty() ? 0 : fake->input[0] == '\r' ? 13 : 1; };
    auto take = [](int) {
        if (fake->input.empty()) return -1;
        int c = static_cast<unsigned char>(fake->input[0]);
        fake->input.erase(0, 1);
        return c;
    };
    linkio.rxchar = take;
    linkio.getchar = take;
}

// What the hooks were given.
struct Mail {
    std::string cmdline, text;
};
std::vector<Mail> mails;
std::vector<wpmybbs_t> propagated;

using Prep = std::function<void(taskstate_t*)>;

// Changes the stored record of call (inside a task).
void patch(const char* call, const std::function<void(user_t&)>& change) {
    user_t u;
    ASSERT_EQ(loaduser(call, u, 1), 1);
    change(u);
    saveuser(u);
}

Prep as_sysop = [](taskstate_t* ts) { ts->sysop = 1; };

// One ALTER of a table: the argument, the set-up before it, the answer and
// a check of the record afterwards. The cases of a table run in order on
// the same database, so each starts from the record the one before left.
struct Case {
    std::string text;
    Prep setup;
    std::string out;
    std::function<void(const user_t&)> check;
};

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        install_fake(link);
        for (const char* d : {"msg", "trace", "temp", "fwd"}) mkdir(d, 0755);
        msg_install();
        params_defaults();
        std::strcpy(boxparams.boxadress, BOXADDRESS);
        std::strcpy(boxparams.boxcall, "N0BBS");
        std::strcpy(boxparams.boxheader, "Test");
        std::strcpy(boxparams.sysopcall, "N0SYS");
        std::strcpy(boxparams.defprompt, "(%b)>");
        boxparams.tracelevel = 0;
        boxparams.pcisutc = 1;
        boxparams.summertime = 0;
        boxparams.userpw = 0;
        boxparams.paclen = 0;
        boxparams.nopurge = 0;
        boxparams.readlock = 0;
        boxparams.userquota = 0;
        userdb_reset();
        biddb_reset();
        mails.clear();
        propagated.clear();
        settings_hooks.genmail = [](const char* cmd, const char* text) { mails.push_back({cmd, text}); };
        settings_hooks.propagate = [](const wpmybbs_t& r) { propagated.push_back(r); };
    }
    void TearDown() override {
        linkio = linkio_t{};
        fake = nullptr;
        settings_hooks = settings_hooks_t{};
        userdb_reset();
        biddb_reset();
        msg_reset();
    }

    // body in a mailbox task logged in as N0CALL on a link; the first login
    // of a test stores the name Hans and the language GB.
    void session(const std::function<void(taskstate_t*)>& body) {
        link.sent.clear();
        env.run([&] {
            spawn([&] {
                taskstate_t* ts = curstate();
                current_task->channel = CH;
                current_task->inkind = current_task->outkind = IO_LINK;
                std::strcpy(ts->logincall, "N0CALL");
                std::strcpy(ts->uplink, "AX0");
                ASSERT_EQ(loaduser("N0CALL", ts->user, 1), 1);
                if (!ts->user.logins) {  // the first login of the test
                    std::strcpy(ts->user.name, "Hans");
                    std::strcpy(ts->user.speech, "GB");
                    ts->user.lines = 0;
                    ts->user.logins = 1;
                    saveuser(ts->user);
                }
                msg_invalidate();
                body(ts);
                end = *ts;
            }, "user", TF_MAILBOX);
        });
    }

    // One mbalter on call with the argument text (after setup); stored
    // receives the record of call as the file holds it afterwards.
    std::string alter(const char* text, const Prep& setup = {}, const char* keyword = nullptr,
                      const char* call = "N0CALL") {
        session([&](taskstate_t* ts) {
            if (setup) setup(ts);
            char arg[200];
            std::strcpy(arg, text);
            result = mbalter(keyword, arg, call);
            ucache_clear();
            stored_found = loaduser(call, stored, 0);
        });
        return link.sent;
    }

    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(alter(c.text.c_str(), c.setup), c.out) << c.text;
            if (c.check) {
                SCOPED_TRACE(c.text);
                c.check(stored);
            }
        }
    }

    std::string log(const char* name = "syslog_r.trn") const { return home.read(std::string("trace/") + name); }

    KernelEnv env;
    TestHome home;
    FakeLink link;
    taskstate_t end{};
    user_t stored{};
    int stored_found = 0;
    int result = -1;
};

// --- every keyword ---------------------------------------------------------------


TEST_F(Settings, TextKeywords) {
    std::string name15(15, 'x'), reject77(77, 'R'), cmd21(21, 'D'), prompt21(21, '>');
    std::vector<Case> cases = {
        {"NAME PETER", {}, "Name stored: Peter\n", [](const user_t& u) {
             EXPECT_STREQ(u.name, "Peter");
             EXPECT_EQ(u.nameset, 1);
         }},
        {"NAME peter", {}, "Name stored: Peter\n", [](const user_t& u) { EXPECT_STREQ(u.name, "Peter"); }},
        {"NAME PeTeR", {}, "Name stored: PeTeR\n", [](const user_t& u) { EXPECT_STREQ(u.name, "PeTeR"); }},
        {"n  ,Karl", {}, "Name stored: Karl\n", [](const user_t& u) { EXPECT_STREQ(u.name, "Karl"); }},
        {"NAME " + name15, {}, "Name too long (at most 14 characters).\n",
         [](const user_t& u) { EXPECT_STREQ(u.name, "Karl"); }},
        {"COMMAND check", {}, "Login command: CHECK\n", [](const user_t& u) { EXPECT_STREQ(u.command, "CHECK"); }},
        {"C quit", {}, "The login command must not begin with Q.\n",
         [](const user_t& u) { EXPECT_STRNE(u.command, "QUIT"); }},
        {"COMMAND " + cmd21, {}, "Command too long.\n", {}},
        {"COMMAND", {}, "Login command: \n", [](const user_t& u) { EXPECT_STREQ(u.command, ""); }},
        {"PROMPT >>", {}, "Prompt set.\n", [](const user_t& u) { EXPECT_STREQ(u.prompt, ">>"); }},
        {"PROMPT", {}, "Prompt set.\n", [](const user_t& u) { EXPECT_STREQ(u.prompt, "(%b)>"); }},
        {"PROMPT " + prompt21, {}, "Prompt too long (at most 20 characters).\n", {}},
        {"REJECT <n0abc sales", {}, "Reject list: <N0ABC SALES\n",
         [](const user_t& u) { EXPECT_STREQ(u.reject, " <N0ABC SALES "); }},
        {"REJECT " + reject77, {}, "Reject list too long (at most 76 characters).\n",
         [](const user_t& u) { EXPECT_STREQ(u.reject, " <N0ABC SALES "); }},
        {"QTH BERLIN", {}, "QTH set: Berlin\n", [](const user_t& u) {
             EXPECT_STREQ(u.qth, "Berlin");
             EXPECT_EQ(u.qthset, 1);
         }},
        {"QTH " + std::string(31, 'q'), {}, "QTH too long\n", [](const user_t& u) { EXPECT_STREQ(u.qth, "Berlin"); }},
        {"ZIP d-10115", {}, "Zip-Code set: D-10115\n", [](const user_t& u) { EXPECT_STREQ(u.zip, "D-10115"); }},
        {"ZIP 123456789", {}, "Zip-Code too long\n", {}},
    };
    run(cases);
}

TEST_F(Settings, NumberKeywords) {
    std::vector<Case> cases = {
        {"HELPLEVEL 2", {}, "Help level 2.\n", [](const user_t& u) { EXPECT_EQ(u.helplevel, 2); }},
        {"H 3", {}, "The help level is 0, 1 or 2.\n", [](const user_t& u) { EXPECT_NE(u.helplevel, 3); }},
        {"LINES 0", {}, "Paging off.\n", [](const user_t& u) { EXPECT_EQ(u.lines, 0); }},
        {"LINES 4", {}, "Paging after 4 lines.\n", [](const user_t& u) { EXPECT_EQ(u.lines, 4); }},
        {"LINES 3", {}, "Page length: 0 (no paging) or 4 and more, please.\n",
         [](const user_t& u) { EXPECT_EQ(u.lines, 4); }},
        {"LINES -5", {}, "Page length: 0 (no paging) or 4 and more, please.\n", {}},
        {"LF -1", {}, "Really no linefeeds.\n", [](const user_t& u) { EXPECT_EQ(u.lf, LF_NONE); }},
        {"LF 6", {}, "Linefeeds: a number from -1 to 5, please.\n", {}},
        {"LF 0", {}, "No extra linefeeds.\n", [](const user_t& u) { EXPECT_EQ(u.lf, 0); }},
        {"LF 1", {}, "1 extra linefeed.\n", {}},
        {"LF 5", {}, "5 extra linefeeds.\n", [](const user_t& u) { EXPECT_EQ(u.lf, 5); }},
        {"FDELAY 30", {}, "FDELAY 30 min\n", [](const user_t& u) { EXPECT_EQ(+u.fdelay, 30); }},
        {"FDELAY 61", {}, "Syntax: FDELAY 0..60\n", [](const user_t& u) { EXPECT_EQ(+u.fdelay, 30); }},
        {"DIRFORMAT 1", {}, "Dirformat 1 saved.\n", [](const user_t& u) { EXPECT_EQ(u.dirformat, 1); }},
        {"DIRFORMAT 2", {}, "Syntax: ALTER DIRFORMAT 0|1\n", [](const user_t& u) { EXPECT_EQ(u.dirformat, 1); }},
        {"ECHO 7", {}, "ECHO 1 (ON).\n", [](const user_t& u) { EXPECT_EQ(u.echo, 1); }},
        {"ECHO x", {}, "ECHO 0 (OFF).\n", {}},
        {"FBBCHECKMODE 1", {}, "FBBCheckmode 1 (ON).\n", [](const user_t& u) { EXPECT_EQ(u.fbbcheckmode, 1); }},
        {"BINMODE yapp", {}, "Binary parts of mails will be sent using the YAPP protocol.\n",
         [](const user_t& u) { EXPECT_EQ(u.binmode, 1); }},
        {"BINMODE AutoBin", {}, "Binary parts of mails will be sent using the AutoBIN protocol.\n",
         [](const user_t& u) { EXPECT_EQ(u.binmode, 0); }},
        {"BINMODE zmodem", {}, "Syntax: ALTER BINMODE AUTOBIN | YAPP\n", {}},
        {"UMLAUT 1", {}, "", {}},
        {"HTTPSURFACE 2", {}, "", {}},
    };
    run(cases);
}

TEST_F(Settings, RightsOfTheSysopKeywords) {
    auto user_with = [](const std::function<void(user_t&)>& change) {
        return [change](taskstate_t*) { patch("N0CALL", change); };
    };
    std::vector<Case> cases = {
        {"STATUS 8", {}, "Sysop only.\n", [](const user_t& u) { EXPECT_EQ(+u.status, 0); }},
        {"STATUS 8", as_sysop, "N0CALL: status 8\n", [](const user_t& u) { EXPECT_EQ(+u.status, 8); }},
        {"STATUS", as_sysop, "N0CALL: status 8\n", [](const user_t& u) { EXPECT_EQ(+u.status, 8); }},
        {"FHOLD 5", {}, "Sysop only.\n", [](const user_t& u) { EXPECT_EQ(+u.fhold, 0); }},
        {"FHOLD 5", as_sysop, "FHOLD 1\n", [](const user_t& u) { EXPECT_EQ(+u.fhold, 1); }},
        {"RLIMIT 1", {}, "Sysop only.\n", {}},
        {"RLIMIT 1", as_sysop, "RLIMIT 1\n", [](const user_t& u) { EXPECT_EQ(u.rlimit, 1); }},
        {"NOPURGE 1", {}, "Sysop only.\n", [](const user_t& u) { EXPECT_EQ(u.nopurge, 0); }},
        {"NOPURGE 1", [](taskstate_t*) { boxparams.nopurge = 2; }, "NOPURGE 1 (purge disabled)\n",
         [](const user_t& u) { EXPECT_EQ(u.nopurge, 1); }},
        {"NOPURGE 0", as_sysop, "NOPURGE 0 (purge enabled)\n", {}},
        {"READLOCK 2", {}, "Sysop only.\n", [](const user_t& u) { EXPECT_EQ(u.readlock, 0); }},
        {"READLOCK 2", [](taskstate_t*) { boxparams.readlock = 1; }, "READLOCK 2\n",
         [](const user_t& u) { EXPECT_EQ(u.readlock, 2); }},
        {"READLOCK 3", as_sysop, "Syntax: ALTER READLOCK 0..2\n", [](const user_t& u) { EXPECT_EQ(u.readlock, 2); }},
        {"DELETE", as_sysop, "Sysop only.\n", [](const user_t& u) { EXPECT_STREQ(u.call, "N0CALL"); }},
        {"DEFAULT", {}, "Sysop only.\n", {}},
        {"PWLINE 1", {}, "Error: no password set.\n", {}},
        {"PWLINE 1", user_with([](user_t& u) { std::strcpy(u.password, "abcd"); }), "PWLINE 1\n",
         [](const user_t& u) { EXPECT_EQ(u.pwline, 1); }},
        {"PWLINE 1", user_with([](user_t& u) { std::strcpy(u.password, "\1"); }), "Error: no password set.\n", {}},
        {"LOGINPWTYPE MD5", user_with([](user_t& u) { std::strcpy(u.password, ""); }), "Error: no password set.\n", {}},
        {"LOGINPWTYPE md5", user_with([](user_t& u) { std::strcpy(u.password, "abcd"); }),
         "Password-type for AX25-logins set to MD5.\n", [](const user_t& u) { EXPECT_EQ(u.loginpwtype, 2); }},
        {"LOGINPWTYPE inactive", {}, "AX25-login-password inactive.\n",
         [](const user_t& u) { EXPECT_EQ(u.loginpwtype, 100); }},
        {"LOGINPWTYPE rot13", {}, "Syntax: ALTER LOGINPWTYPE PLOVER | MD2 | MD5 | INACTIVE\n",
         [](const user_t& u) { EXPECT_EQ(u.loginpwtype, 100); }},
        {"SFPWTYPE MD2", {}, "Password-type for S&F set to MD2.\n", [](const user_t& u) { EXPECT_EQ(u.sfpwtype, 1); }},
        {"SFPWTYPE off", {}, "S&F-password inactive.\n", {}},
    };
    run(cases);
}

TEST_F(Settings, PacketLengthRange) {
    auto range = [](int paclen, int min, int max, bool sysop) {
        return [=](taskstate_t* ts) {
            boxparams.paclen = int16_t(paclen);
            boxparams.minpaclen = int16_t(min);
            boxparams.maxpaclen = int16_t(max);
            ts->sysop = sysop;
            patch("N0CALL", [](user_t& u) { u.paclen = 120; });
        };
    };
    std::vector<Case> cases = {
        {"PACLEN 100", range(0, 32, 256, false), "Sysop only.\n", [](const user_t& u) { EXPECT_EQ(+u.paclen, 120); }},
        {"PACLEN", range(1, 32, 256, false), "Paclen 120\n", {}},
        {"PACLEN 100", range(1, 32, 256, false), "Paclen 100\n", [](const user_t& u) { EXPECT_EQ(+u.paclen, 100); }},
        {"PACLEN 0", range(1, 32, 256, false), "Paclen 0\n", [](const user_t& u) { EXPECT_EQ(+u.paclen, 0); }},
        {"PACLEN 20", range(1, 32, 256, false), "Valid range for Paclen is 32-256.\nDisable with 0.\n",
         [](const user_t& u) { EXPECT_EQ(+u.paclen, 120); }},
        {"PACLEN 0", range(1, 32, 200, false), "Valid range for Paclen is 32-200.\n", {}},
        {"PACLEN 250", range(0, 32, 200, true), "Paclen 250\n", [](const user_t& u) { EXPECT_EQ(+u.paclen, 250); }},
        {"PACLEN 257", range(0, 32, 200, true), "Valid range for Paclen is 32-200.\n", {}},
    };
    run(cases);
}

TEST_F(Settings, CallKeywordsAndAway) {
    std::string away80(80, 'a');
    std::vector<Case> cases = {
        {"NEWCALL n0new", {}, "New call N0NEW stored.\n", [](const user_t& u) { EXPECT_STREQ(u.newcall, "N0NEW"); }},
        {"NEWCALL N0CALL", {}, "New call removed.\n", [](const user_t& u) { EXPECT_STREQ(u.newcall, ""); }},
        {"NEWCALL x.y", {}, "New call invalid.\n", {}},
        {"NEWCALL N0ABCDE", {}, "New call invalid.\n", [](const user_t& u) { EXPECT_STREQ(u.newcall, ""); }},
        {"NOTIFICATION dl1abc", {}, "Notification enabled for call DL1ABC.\n",
         [](const user_t& u) { EXPECT_STREQ(u.notify, "DL1ABC"); }},
        {"NOTIFICATION ../x", {}, "Notification call invalid.\n",
         [](const user_t& u) { EXPECT_STREQ(u.notify, "DL1ABC"); }},
        {"NOTIFICATION", {}, "Notification disabled.\n", [](const user_t& u) { EXPECT_STREQ(u.notify, ""); }},
        {"AWAYENDTIME 24.12.26", {}, "Away is disabled, no away endtime set.\n", {}},
        {"AWAY gone fishing", {}, "Away function enabled with this message:\ngone fishing\n", [](const user_t& u) {
             EXPECT_EQ(u.away, 1);
             EXPECT_STREQ(u.awaymsg, "gone fishing");
         }},
        {"AWAYENDTIME 24.12.26", {}, "Away endtime set: 24.12.2026\n",
         [](const user_t& u) { EXPECT_EQ(+u.awayend, 1798070400); }},
        {"AWAYENDTIME off", {}, "Away endtime disabled.\n", [](const user_t& u) { EXPECT_EQ(+u.awayend, 0); }},
        {"AWAYENDTIME 24.12.26", {}, "Away endtime set: 24.12.2026\n", {}},
        {"AWAYENDTIME 45.1.26", [](taskstate_t*) { timedate_baddate = [] { putf(ms(89), 0); }; }, "Invalid date.\n",
         [](const user_t& u) { EXPECT_EQ(+u.awayend, 0); }},
        {"AWAY", {}, "", [](const user_t& u) { EXPECT_EQ(u.away, 1); }},
        {"AWAY 0", {}, "Away function disabled.\n", [](const user_t& u) { EXPECT_EQ(u.away, 0); }},
        {"AWAY " + away80, {}, "Away message too long.\n", [](const user_t& u) { EXPECT_EQ(u.away, 0); }},
    };
    run(cases);
    timedate_baddate = nullptr;
    EXPECT_NE(log().find("N0CALL newcall N0NEW"), std::string::npos);
}

TEST_F(Settings, UserForward) {
    auto home_at = [](const char* mybbs) {
        return [=](taskstate_t*) { patch("N0CALL", [=](user_t& u) { std::strcpy(u.mybbs, mybbs); }); };
    };
    std::vector<Case> cases = {
        {"UFWD N0CALL-8", home_at("N0XYZ"), "MYBBS is not set to N0BBS.#NCA.CA.USA.NOAM\n",
         [](const user_t& u) { EXPECT_EQ(u.ufwd[0], UFWD_PASSIVE); }},
        {"UFWD N0CALL-8", home_at("N0BBS.#NCA"), "User-FWD connect path set to \"N0CALL-8\"\n",
         [](const user_t& u) { EXPECT_STREQ(u.ufwd, "N0CALL-8"); }},
        {"UFWD N0C", {}, "Syntax: ALTER UFWD <path>|PASSIVE|OFF\n", {}},
        {"UFWD N0C.ALL", {}, "Syntax: ALTER UFWD <path>|PASSIVE|OFF\n",
         [](const user_t& u) { EXPECT_STREQ(u.ufwd, "N0CALL-8"); }},
        {"UFWD off", {}, "User-FWD: OFF.\n", [](const user_t& u) { EXPECT_EQ(u.ufwd[0], UFWD_OFF); }},
        {"UFWD Passiv", {}, "User-FWD: PASSIVE.\n", [](const user_t& u) { EXPECT_EQ(u.ufwd[0], UFWD_PASSIVE); }},
    };
    run(cases);
}

TEST_F(Settings, OptionMasks) {
    auto mask = [](const char* letters) {
        uint32_t m = 0;
        for (const char* p = letters; *p; p++) m |= optbit(*p);
        return m;
    };
    auto idir_is = [mask](const char* letters) {
        return [=](const user_t& u) { EXPECT_EQ(u.opts[OPT_IDIR], mask(letters)); };
    };
    auto start_with = [mask](const char* letters) {
        return [=](taskstate_t*) { patch("N0CALL", [=](user_t& u) { u.opts[OPT_IDIR] = mask(letters); }); };
    };
    std::vector<Case> cases = {
        {"IDIR +X", start_with("AB"), "Options \"ABX\" for Info-Dir.\n", idir_is("ABX")},
        {"IDIR X-", {}, "Options \"AB\" for Info-Dir.\n", idir_is("AB")},
        {"IDIR -a", {}, "Options \"B\" for Info-Dir.\n", idir_is("B")},
        {"IDIR z", {}, "Options \"BZ\" for Info-Dir.\n", idir_is("BZ")},
        {"IDIR xyz", {}, "Options \"XYZ\" for Info-Dir.\n", idir_is("XYZ")},
        {"IDIR", {}, "Options \"XYZ\" for Info-Dir.\n", idir_is("XYZ")},
        {"IDIR 12", {}, "Options \"\" for Info-Dir.\n", idir_is("")},
        {"PS C", {}, "Options \"C\" for PS.\n", [mask](const user_t& u) { EXPECT_EQ(u.opts[OPT_PS], mask("C")); }},
        // A change names one letter: the first; what follows it is no letter.
        {"UREAD ab-", [mask](taskstate_t*) { patch("N0CALL", [=](user_t& u) { u.opts[OPT_UREAD] = mask("C"); }); },
         "Options \"AC\" for User-Read.\n", [mask](const user_t& u) { EXPECT_EQ(u.opts[OPT_UREAD], mask("AC")); }},
    };
    run(cases);
    // Bit 23 is the letter X.
    EXPECT_EQ(optbit('X'), 1u << 23);
    EXPECT_STREQ(opts_letters(0), "");
    EXPECT_STREQ(opts_letters(1u | 1u << 25 | 1u << 30 | 1u << 31), "AZ_`");
}

TEST_F(Settings, SpeechAndQuota) {
    std::string out = alter("SPEECH XX");
    EXPECT_EQ(out.find("Unknown language. These are available:\n"), 0u) << out;
    EXPECT_NE(out.find(" GB: "), std::string::npos) << "the language list follows: " << out;
    EXPECT_NE(out.find(" DL: "), std::string::npos) << out;
    EXPECT_STREQ(stored.speech, "GB");

    EXPECT_EQ(alter("SPEECH dl"), "Language: DL\n");
    EXPECT_STREQ(stored.speech, "DL");
    EXPECT_STREQ(end.user.speech, "DL") << "the task's own record follows the change";
    EXPECT_EQ(alter("NAME x"), "Name gespeichert: X\n") << "the next answer is German";
    alter("SPEECH GB");

    auto counters = [](taskstate_t* ts) {
        patch("N0CALL", [](user_t& u) { u.quotaused = 3 * 1024; });
        ts->txbytes = 1024;
        ts->rxbytes = 1024;
    };
    EXPECT_EQ(alter("QUOTA", counters), "Quota used today: 5 kB.\n");
    EXPECT_EQ(alter("QUOTA 9", [&](taskstate_t* ts) {
                  counters(ts);
                  boxparams.userquota = 100;
              }),
              "Quota used today: 5 kB.\nDaily quota: 100 kB.\n")
        << "a user's value only shows";
    EXPECT_EQ(stored.quotaused, 3u * 1024);
    EXPECT_EQ(alter("QUOTA 9", [&](taskstate_t* ts) {
                  counters(ts);
                  ts->sysop = 1;
              }),
              "Quota used set to 9 kB.\n");
    EXPECT_EQ(stored.quotaused, 9u * 1024);
    EXPECT_LT(end.txbytes + end.rxbytes, 100u) << "the counters of this login start again";
}

// --- passwords ----------------------------------------------------------------------

TEST_F(Settings, PasswordsAreBuiltFromPiecesAndNeverShown) {
    auto userpw1 = [](taskstate_t*) { boxparams.userpw = 1; };
    EXPECT_EQ(alter("PW secret", {}), "Sysop only.\n") << "USERPW 0: only the sysop sets passwords";
    EXPECT_STREQ(stored.password, "");

    EXPECT_EQ(alter("PW secret", userpw1), "Using Plover-PW for login, Plover-PW for S&F. Password length now 6.\n");
    EXPECT_EQ(alter("PW piece2", userpw1), "Using Plover-PW for login, Plover-PW for S&F. Password length now 12.\n");
    EXPECT_STREQ(stored.password, "secretpiece2");
    std::string thirty(28, 'p');
    EXPECT_EQ(alter(("PW " + thirty).c_str(), userpw1), "Password too long (at most 39 characters in all).\n");
    EXPECT_STREQ(stored.password, "secretpiece2");

    EXPECT_EQ(alter("PW off", userpw1), "Password removed.\n");
    EXPECT_STREQ(stored.password, "");

    // Disabled by the user: afterwards only the sysop sets one.
    alter("PW secret", userpw1);
    EXPECT_EQ(alter("PW Disable", {}), "Password disabled.\n");
    EXPECT_EQ(stored.password[0], PW_DISABLED);
    EXPECT_EQ(stored.password[1], 0);
    EXPECT_EQ(alter("PW again", userpw1), "Sysop only.\nPassword disabled.\n");
    EXPECT_EQ(stored.password[0], PW_DISABLED);
    EXPECT_EQ(alter("PW fresh", as_sysop), "Using Plover-PW for login, Plover-PW for S&F. Password length now 5.\n");
    EXPECT_STREQ(stored.password, "fresh");

    std::string pwlog = log("pwlog.trn");
    EXPECT_NE(pwlog.find("pw appended (len 6 -> 12)"), std::string::npos) << pwlog;
    EXPECT_NE(pwlog.find("Password removed."), std::string::npos) << pwlog;
    for (const char* name : {"pwlog.trn", "syslog_r.trn", "syslog.trn", "cmdlog.trn"})
        for (const char* secret : {"secret", "piece2", "fresh"})
            EXPECT_EQ(log(name).find(secret), std::string::npos) << name << " holds " << secret;
}

TEST_F(Settings, TtyPasswordFromTheSysop) {
    auto has_one = [](taskstate_t*) { patch("N0CALL", [](user_t& u) { std::strcpy(u.ttypw, "old"); }); };
    std::vector<Case> cases = {
        {"TTYPW geheim", {}, "Sysop only.\n", [](const user_t& u) { EXPECT_STREQ(u.ttypw, ""); }},
        {"TTYPW geheim", as_sysop, "TTYPW ok.\n", [](const user_t& u) { EXPECT_STREQ(u.ttypw, "geheim"); }},
        {"T 123456789", as_sysop, "TTYPW may only have up to 8 characters.\n",
         [](const user_t& u) { EXPECT_STREQ(u.ttypw, "geheim"); }},
        {"TTYPW new12345", has_one, "TTYPW ok.\n", [](const user_t& u) { EXPECT_STREQ(u.ttypw, "new12345"); }},
        {"TTYPW", {}, "TTYPW disabled.\n", [](const user_t& u) { EXPECT_STREQ(u.ttypw, ""); }},
    };
    run(cases);
    EXPECT_EQ(log().find("geheim"), std::string::npos);

    // Another user's, through the sysop's change of another record; the
    // trace of that change leaves the password out.
    session([](taskstate_t* ts) {
        ts->sysop = 1;
        setuser("n0abc TTYPW abc123");
        char buffer[10];
        user_ttypw("N0ABC", buffer, sizeof buffer);
        EXPECT_STREQ(buffer, "abc123");
        setuser("N0ABC");
        setuser("../x TTYPW y");
    });
    EXPECT_EQ(link.sent, "TTYPW ok.\nSyntax: SETUSER <call> <option> <value>\nSyntax: SETUSER <call> <option> <value>\n");
    EXPECT_NE(log().find("TTYPW"), std::string::npos);
    EXPECT_EQ(log().find("abc123"), std::string::npos);
}

TEST_F(Settings, ShownPartOfAnAlterLine) {
    struct Shown {
        const char* arg;
        const char* shown;
    };
    const Shown cases[] = {
        {"PW geheim", "PW"},          {"pw", "pw"},
        {"TTYPW=x", "TTYPW"},         {"t x", "t"},
        {"tty x y", "tty"},           {"N0ABC TTYPW x", "N0ABC TTYPW"},
        {" n0abc  pw  x", " n0abc  pw"}, {"PWLINE 1", "PWLINE 1"},
        {"PROMPT >", "PROMPT >"},     {"N0ABC NAME Otto", "N0ABC NAME Otto"},
        {"", ""},                     {"PWX y", "PWX y"},
    };
    for (const Shown& c : cases) EXPECT_EQ(std::string(c.arg, alter_shown(c.arg)), c.shown) << c.arg;
}

// --- refusal lists ---------------------------------------------------------------------

TEST_F(Settings, InsideATellRequestOnlyTheDisplayKeywords) {
    auto in_tell = [](taskstate_t* ts) {
        ts->job = J_TELL;
        patch("N0CALL", [](user_t& u) { std::strcpy(u.mybbs, "N0XYZ"); });
    };
    EXPECT_EQ(alter("NAME X", in_tell), "Unknown ALTER option - see HELP ALTER.\n");
    EXPECT_EQ(end.errors, 5);
    EXPECT_STREQ(stored.name, "Hans");
    EXPECT_EQ(alter("MYBBS N0NEW", in_tell), "Your home mailbox is N0XYZ.\n");
    EXPECT_STREQ(stored.mybbs, "N0XYZ");
    EXPECT_TRUE(propagated.empty());
    EXPECT_EQ(alter("FDELAY 30", in_tell), "FDELAY 0 min\n") << "shown, never changed";
    EXPECT_EQ(+stored.fdelay, 0);
    std::string out = alter("SPEECH DL", in_tell);
    EXPECT_EQ(out.find("Unknown language. These are available:\n"), 0u) << out;
    EXPECT_STREQ(stored.speech, "GB");
    EXPECT_EQ(alter("PW x", [&](taskstate_t* ts) {
                  in_tell(ts);
                  ts->sysop = 1;
              }),
              "Unknown ALTER option - see HELP ALTER.\n");
}

TEST_F(Settings, WithUserPwTheOtherKeywordsNeedAPasswordLogin) {
    auto userpw2 = [](taskstate_t*) { boxparams.userpw = 2; };
    EXPECT_EQ(alter("MYBBS N0XYZ", userpw2), "Sorry, this setting needs a password login (PW).\n");
    EXPECT_STREQ(stored.mybbs, "");
    EXPECT_EQ(alter("TTYPW x", userpw2), "Sorry, this setting needs a password login (PW).\n");
    EXPECT_EQ(alter("IDIR ABC", userpw2), "Sorry, this setting needs a password login (PW).\n");
    // The harmless ones only show: their value is discarded, nothing saved.
    run({
        {"NAME Otto", userpw2, "Name stored: \n", [](const user_t& u) { EXPECT_STREQ(u.name, "Hans"); }},
        {"QTH Bonn", userpw2, "QTH set: \n", [](const user_t& u) { EXPECT_EQ(+u.qthset, 0); }},
        {"ECHO 1", userpw2, "ECHO 0 (OFF).\n", [](const user_t& u) { EXPECT_EQ(+u.echo, 0); }},
        {"LINES 20", userpw2, "Paging off.\n", [](const user_t& u) { EXPECT_EQ(+u.lines, 0); }},
        {"COMMAND DIR", userpw2, "Login command: \n", [](const user_t& u) { EXPECT_STREQ(u.command, "D"); }},
        {"FDELAY 30", userpw2, "FDELAY 0 min\n", [](const user_t& u) { EXPECT_EQ(+u.fdelay, 0); }},
    });
    // Another user's settings can still be looked at.
    EXPECT_NE(alter("N0CALL", userpw2).find("N0CALL"), std::string::npos);
    // With the password login everything is open again.
    alter("MYBBS -L N0XYZ", [&](taskstate_t* ts) {
        userpw2(ts);
        ts->priv = 1;
    });
    EXPECT_STREQ(stored.mybbs, "N0XYZ");
}

TEST_F(Settings, UnknownKeywordsAndOtherUsers) {
    EXPECT_EQ(alter("COLOUR red"), "Unknown ALTER option - see HELP ALTER.\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(alter("N0ABC NAME Otto"), "Unknown ALTER option - see HELP ALTER.\n") << "only the sysop changes others";
    EXPECT_EQ(alter("N0XXX"), "Sorry, I don't know the user N0XXX.\n");

    // The sysop names the user first.
    session([](taskstate_t*) { patch("N0ABC", [](user_t& u) { std::strcpy(u.name, "Otto"); }); });
    EXPECT_EQ(alter("N0ABC NAME Fritz", as_sysop), "Name stored: Fritz\n");
    EXPECT_STREQ(stored.name, "Hans") << "the sysop's own record stays";
    EXPECT_STREQ(end.user.name, "Hans");
    // (A second after the database was made: a deletion in the very second
    // of a rebuild is not written.)
    auto later_sysop = [](taskstate_t* ts) {
        ts->sysop = 1;
        wdelay(1100);
    };
    EXPECT_EQ(alter("N0ABC DELETE", later_sysop), "N0ABC deleted.\n");
    session([](taskstate_t*) {
        user_t u;
        EXPECT_EQ(loaduser("N0ABC", u, 0), 0) << "deleted";
    });

    // No record can be loaded for an invalid call.
    session([](taskstate_t*) {
        char arg[] = "NAME x";
        EXPECT_EQ(mbalter(nullptr, arg, "../etc"), 0);
    });
    EXPECT_EQ(link.sent, "");
}

TEST_F(Settings, DefaultAsksFirst) {
    auto priv_answer = [](const char* answer) {
        return [=](taskstate_t* ts) {
            ts->priv = 1;
            fake->input = answer;
            patch("N0CALL", [](user_t& u) {
                std::strcpy(u.prompt, "mine>");
                u.status = 4;
            });
        };
    };
    const std::string warning = "This resets all your settings to the defaults.\nDo you really want that";
    std::string out = alter("DEFAULT", priv_answer("n\r"));
    EXPECT_EQ(out.find(warning), 0u) << out;
    EXPECT_EQ(out.find("Done"), std::string::npos) << out;
    EXPECT_STREQ(stored.prompt, "mine>");
    out = alter("DEFAULT", priv_answer("y\r"));
    EXPECT_EQ(out.find(warning), 0u) << out;
    EXPECT_NE(out.find("?"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 44), "Done, your settings are the defaults again.\n");
    EXPECT_STREQ(stored.prompt, "(%b)>");
    EXPECT_STREQ(stored.call, "N0CALL");
    EXPECT_EQ(+stored.status, 0);
    EXPECT_STREQ(stored.name, "");
}

// --- the settings display ------------------------------------------------------------------

// A label and its value in the left column of the display (20 wide).
std::string col(const std::string& label, const std::string& value) {
    return label + value + std::string(value.size() < 20 ? 20 - value.size() : 0, ' ');
}

void fill_record(user_t& u) {
    std::strcpy(u.mybbs, BOXADDRESS);
    u.mybbsok = 1;
    u.mybbstime = 1783000000;
    std::strcpy(u.reject, " <N0ABC ");
    std::strcpy(u.prompt, ">");
    std::strcpy(u.command, "CHECK");
    std::strcpy(u.qth, "Berlin");
    std::strcpy(u.zip, "10115");
    u.lines = 24;
    u.helplevel = 1;
    u.lf = LF_NONE;
    for (uint32_t& m : u.opts) m = 0;
    u.opts[OPT_IDIR] = optbit('A') | optbit('B') | optbit('X');
    u.opts[OPT_PS] = optbit('C');
    u.fdelay = 5;
    u.fhold = 0;
    u.paclen = 0;
    std::strcpy(u.password, "abcdef");
    std::strcpy(u.ttypw, "tty1");
    u.loginpwtype = 0;
    u.sfpwtype = 2;
    u.binmode = 1;
    u.httpsurface = 1;
    u.logins = 3;
    u.received = 2;
    u.read = 1;
    u.sent = 0;
    u.lastlogin = 0;
}

TEST_F(Settings, FullDisplayOfTheOwnRecord) {
    std::string out = alter("", [](taskstate_t*) { patch("N0CALL", fill_record); });
    std::string expected =
        "Call sign............N0CALL\n"
        "Home-BBS.......(A F).@ N0BBS.#NCA.CA.USA.NOAM (02.07.2026 13:46:40z)\n"
        "Reject.........(A R).<N0ABC \n" +
        col("Prompt.........(A P).", ">") + "Command.....(A C).CHECK\n"
        "Name...........(A N).Hans\n"
        "QTH...........(A QT).Berlin\n"
        "ZIP-Code.......(A Z).10115\n" +
        col("Language.......(A S).", "GB") + "Lines.......(A L).24\n" + col("Helplevel......(A H).", "1") +
        "Linefeeds..(A LF).-1\n" + col("Info-Dir......(A ID).", "ABX") + "User-Dir...(A UD).\n" +
        col("Info-List.....(A IL).", "") + "User-List..(A UL).\n" + col("Info-Read.....(A IR).", "") + "User-Read..(A UR).\n" +
        col("Check.........(A CH).", "") + "PS-Options.(A PS).C\n" + col("FHold.........(A FH).", "0") +
        "FWD-Delay..(A FD).5 min\n"
        "User-Forward..(A UF).passive\n" +
        col("Status........(A ST).", "0") + "No-Purge...(A NO).0\n" + col("Passwordlen...(A PW).", "6") +
        "TTYPWlen..(A TTY).4\n" + col("Login-pwtype..(A LO).", "Plover") + "S&F-pwtype.(A SF).MD5\n"
        "PW-Line......(A PWL).0\n" +
        col("Readlock.....(A REA).", "0") + "FBBCheckmode (A FBB).0\n"
        "Binmode........(A B).Yapp                HTTP-Surface.........1\n" +
        col("Away...........(A A).", "0") + "\n"
        "Last login...........never\n"
        "Logins 3, mails received 2, read 1, sent 0.\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(result, 1);
}

TEST_F(Settings, DisplayOfAnotherUser) {
    auto other = [](taskstate_t*) {
        patch("N0ABC", [](user_t& u) {
            fill_record(u);
            std::strcpy(u.name, "Otto");
            std::strcpy(u.newcall, "N0NEW");
            std::strcpy(u.via, "AX1");
            u.lastlogin = 1782900000;
            u.lastcheck = 1782800000;
            u.lastquit = 0;
            u.away = 1;
            std::strcpy(u.awaymsg, "on holiday");
        });
    };
    // A user sees no privileged lines of another user.
    std::string out = alter("n0abc", other);
    EXPECT_NE(out.find("New callsign..(A NE).N0NEW\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Name...........(A N).Otto\n"), std::string::npos) << out;
    EXPECT_NE(out.find("FWD-Delay.....(A FD).5 min\n"), std::string::npos) << out;
    for (const char* hidden : {"FHold", "Status", "Passwordlen", "TTYPWlen", "Binmode", "Away", "Notification"})
        EXPECT_EQ(out.find(hidden), std::string::npos) << hidden << " in " << out;
    EXPECT_NE(out.find("Last check......(CT).30.06.2026 06:13:20z\n"
                       "Last login...........01.07.2026 10:00:00z  via AX1\n"),
              std::string::npos)
        << out;

    // The sysop sees them, with the other user's values.
    out = alter("N0ABC", [&](taskstate_t* ts) {
        other(ts);
        ts->sysop = 1;
        patch("N0CALL", [](user_t& u) { u.binmode = 0; });
    });
    EXPECT_NE(out.find("Binmode........(A B).Yapp "), std::string::npos) << out;
    EXPECT_NE(out.find("Away Message: on holiday\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Notification.(A NOT).off\n"), std::string::npos) << out;

    // The short form of USERS and FINGER.
    link.sent.clear();
    session([&](taskstate_t* ts) {
        other(ts);
        user_show("N0ABC", 0);
    });
    EXPECT_EQ(link.sent,
              "Call sign............N0ABC\n"
              "New callsign..(A NE).N0NEW\n"
              "Home-BBS.......(A F).@ N0BBS.#NCA.CA.USA.NOAM (02.07.2026 13:46:40z)\n"
              "Name...........(A N).Otto\n"
              "Last check......(CT).30.06.2026 06:13:20z\n"
              "Last login...........01.07.2026 10:00:00z  via AX1\n"
              "Logins 3, mails received 2, read 1, sent 0.\n");
}

// --- home mailbox ---------------------------------------------------------------------------

TEST_F(Settings, MybbsIsCheckedCompletedAndAnnounced) {
    auto named = [](taskstate_t*) { patch("N0CALL", [](user_t& u) { u.nameset = 1; }); };
    std::string out = alter("N0XYZ-3", named, "FORWARD");
    EXPECT_EQ(out, "Home mailbox set to N0XYZ.\nYour home mailbox will be announced to the network.\n"
                   "Route to N0XYZ: unknown.\n");
    EXPECT_STREQ(stored.mybbs, "N0XYZ");
    EXPECT_EQ(stored.mybbsok, 1);
    ASSERT_EQ(propagated.size(), 1u);
    const wpmybbs_t& wp = propagated[0];
    EXPECT_STREQ(wp.call, "N0CALL");
    EXPECT_STREQ(wp.address, "N0XYZ");
    EXPECT_EQ(std::strlen(wp.bid), 12u);
    EXPECT_STREQ(wp.origin, "N0CALL");
    EXPECT_STREQ(wp.deliverer, "N0CALL");
    EXPECT_EQ(wp.hops, 1);
    EXPECT_STREQ(wp.name, "Hans");
    EXPECT_EQ(wp.time, +stored.mybbstime);

    // This mailbox's own call is completed to its address.
    out = alter("MYBBS n0bbs");
    EXPECT_EQ(out.find("Home mailbox set to N0BBS.#NCA.CA.USA.NOAM.\n"), 0u) << out;
    EXPECT_STREQ(stored.mybbs, BOXADDRESS);

    // Refused: the user's own call and no mailbox address.
    for (const char* refused : {"MYBBS N0CALL", "MYBBS #NCA", "MYBBS X"}) {
        EXPECT_EQ(alter(refused), "That is not a valid home mailbox.\n") << refused;
        EXPECT_STREQ(stored.mybbs, BOXADDRESS) << refused;
    }
    EXPECT_EQ(propagated.size(), 2u);

    // -L takes the text unchecked and announces nothing.
    out = alter("MYBBS -L N0BBS-5");
    EXPECT_EQ(out, "Home mailbox set to N0BBS-5.\nRoute to N0BBS-5: unknown.\n");
    EXPECT_STREQ(stored.mybbs, "N0BBS-5");
    EXPECT_EQ(propagated.size(), 2u);

    // Unchecked, but still no mailbox address: nothing is stored, and the
    // user is told so.
    EXPECT_EQ(alter("MYBBS -L N0XYZ-3"), "That is not a valid home mailbox.\n");
    EXPECT_STREQ(stored.mybbs, "N0BBS-5");

    // Without a value: the current one, or none.
    EXPECT_EQ(alter("MYBBS"), "Your home mailbox is N0BBS-5.\n");
    EXPECT_EQ(alter("F", [](taskstate_t*) { patch("N0CALL", [](user_t& u) { u.mybbs[0] = 0; }); }),
              "You have not set a home mailbox yet (MYBBS <mailbox>).\n");
}

TEST_F(Settings, NewerInformationOnlyReplacesAUserSetHomeMailbox) {
    int32_t now = 1783000000;
    auto stored_home = [&](const char* mybbs, int32_t time, int ok) {
        return [=](taskstate_t*) {
            patch("N0ABC", [=](user_t& u) {
                std::strcpy(u.mybbs, mybbs);
                u.mybbstime = time;
                u.mybbsok = uint8_t(ok);
            });
        };
    };
    auto report = [&](const Prep& setup, const char* address, int32_t time, const char* bid = "ABCDEFGHIJ") {
        session([&](taskstate_t* ts) {
            setup(ts);
            set_mybbs("n0abc", address, time, bid, "N0WP", 2, "Otto");
            ucache_clear();
            loaduser("N0ABC", stored, 0);
        });
    };
    // Older than the user's own setting: ignored.
    report(stored_home("N0OLD", now - 100, 1), "N0NEW", now - 200);
    EXPECT_STREQ(stored.mybbs, "N0OLD");
    // Newer: taken, and announced with the given name and one hop more.
    report(stored_home("N0OLD", now - 100, 1), "n0new.#nrw.deu.eu", now - 50);
    EXPECT_STREQ(stored.mybbs, "N0NEW.#NRW.DEU.EU");
    EXPECT_EQ(+stored.mybbstime, now - 50);
    ASSERT_EQ(propagated.size(), 1u);
    EXPECT_EQ(propagated[0].hops, 3);
    EXPECT_STREQ(propagated[0].name, "Otto");
    EXPECT_STREQ(propagated[0].bid, "ABCDEFGHIJ");
    // The same mailbox again within 7 days leaves the time alone; after 8
    // days it is refreshed.
    report(stored_home("N0NEW.#NRW", now - 3 * 86400, 0), "N0NEW", now - 100);
    EXPECT_EQ(+stored.mybbstime, now - 3 * 86400);
    report(stored_home("N0NEW.#NRW", now - 8 * 86400, 0), "N0NEW", now - 100);
    EXPECT_EQ(+stored.mybbstime, now - 100);
    // Learnt information is replaced by any newer one; a time in the future counts as now.
    report(stored_home("N0OLD", now - 100, 0), "N0NEW", now + 5000, "");
    EXPECT_STREQ(stored.mybbs, "N0NEW");
    EXPECT_LE(+stored.mybbstime, now + 60);
    EXPECT_EQ(propagated.size(), 2u) << "no BID, no announcement";
    EXPECT_TRUE(mails.empty());
}

TEST_F(Settings, MovingAwayFromThisMailboxIsWarnedAbout) {
    int32_t now = 1783000000;
    auto at_home = [&](const char* password) {
        return [=](taskstate_t*) {
            patch("N0ABC", [=](user_t& u) {
                std::strcpy(u.mybbs, BOXADDRESS);
                u.mybbsok = 1;
                u.mybbstime = now - 1000;
                std::strcpy(u.password, password);
                std::strcpy(u.ufwd, "N0ABC-8");
            });
        };
    };
    auto report = [&](const Prep& setup) {
        session([&](taskstate_t* ts) {
            setup(ts);
            set_mybbs("N0ABC", "N0XYZ.#NRW", now - 10, "1234567890AB", "N0WP", 0, nullptr);
            ucache_clear();
            loaduser("N0ABC", stored, 0);
        });
    };
    // A user with a password of 4 or more keeps the home mailbox; the mail warns.
    report(at_home("long-password"));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].cmdline, "SP N0ABC < N0BBS Warning: MYBBS set to N0XYZ");
    EXPECT_EQ(mails[0].text, "Your home-bbs was set to N0XYZ.#NRW.\nOrigin: N0WP ID: 1234567890AB Date: 02.07.2026\n\n"
                             "Please check if this is correct!\n");
    EXPECT_STREQ(stored.mybbs, BOXADDRESS);
    EXPECT_TRUE(propagated.empty());
    // Without such a password the change is made, warned about as well, and
    // the user forward to this mailbox becomes passive.
    report(at_home("abc"));
    EXPECT_EQ(mails.size(), 2u);
    EXPECT_STREQ(stored.mybbs, "N0XYZ.#NRW");
    EXPECT_EQ(stored.ufwd[0], UFWD_PASSIVE);
    EXPECT_EQ(propagated.size(), 1u);
}

TEST_F(Settings, BadHomeMailboxInformationIsTracedAndDropped) {
    session([](taskstate_t*) {
        EXPECT_EQ(set_mybbs("../x", "N0XYZ", 0, nullptr, "N0WP", 0, nullptr), 0);
        EXPECT_EQ(set_mybbs("N0ABC", "#NRW.DEU", 0, nullptr, "N0WP", 0, nullptr), 0);
        EXPECT_EQ(set_mybbs("N0ABC", "N0XYZ", 0, "SHORT", "N0WP", 0, nullptr), 0);
        EXPECT_EQ(set_mybbs("N0ABC", "N0XYZ", 0, "ABCDEFGHIJKLM", "N0WP", 0, nullptr), 0);
        user_t u;
        EXPECT_EQ(loaduser("N0ABC", u, 0), 0) << "nothing was stored, not even a record";
    });
    std::string s = log();
    EXPECT_NE(s.find("call ../x"), std::string::npos) << s;
    EXPECT_NE(s.find("hadr N0ABC@#NRW.DEU"), std::string::npos) << s;
    EXPECT_NE(s.find("BID SHORT"), std::string::npos) << s;
}

// --- new calls --------------------------------------------------------------------------------

TEST_F(Settings, NewCallChains) {
    struct Chain {
        std::vector<std::pair<const char*, const char*>> links;  // call -> newcall
        const char* call;
        int result;
        const char* out;
    };
    std::vector<std::string> twentyone;
    for (int i = 0; i <= 21; i++) twentyone.push_back("N" + std::to_string(i % 10) + "C" + char('A' + i));
    std::vector<std::pair<const char*, const char*>> longchain;
    for (int i = 0; i < 21; i++) longchain.push_back({twentyone[i].c_str(), twentyone[i + 1].c_str()});
    const Chain chains[] = {
        {{}, "n0abc", 0, "N0ABC"},
        {{{"N0ABC", "N0DEF"}}, "n0abc", 1, "N0DEF"},
        {{{"N0ABC", "N0DEF"}, {"N0DEF", "N0GHI"}}, "N0ABC", 1, "N0GHI"},
        {{{"N0ABC", "N0DEF"}, {"N0DEF", "N0ABC"}}, "N0ABC", 0, "N0ABC"},
        {{{"N0ABC", "N0DEF"}, {"N0DEF", "N0GHI"}, {"N0GHI", "N0DEF"}}, "N0ABC", 0, "N0ABC"},
        {longchain, twentyone[0].c_str(), 0, twentyone[0].c_str()},
        {{}, "N0ABCDEF", 0, "N0ABCD"},
    };
    for (const Chain& c : chains) {
        userdb_reset();
        std::remove("users4.trn");
        std::remove("userh2.trn");
        int result = -1;
        char out[7] = "";
        session([&](taskstate_t*) {
            for (auto [from, to] : c.links) patch(from, [=](user_t& u) { std::strcpy(u.newcall, to); });
            result = get_newcall(c.call, out);
        });
        EXPECT_EQ(result, c.result) << c.call;
        EXPECT_STREQ(out, c.out) << c.call;
    }
    EXPECT_NE(log().find("loop N0ABC"), std::string::npos);
}

}  // namespace
}  // namespace tarn
