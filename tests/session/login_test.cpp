// Login and logout: the console login prompt, the refusals of usersession
// and mblogin, the greeting and the new-user questions, the logout with its
// log book line, and the logout of a killed task. Sessions run in a mailbox
// task whose user sits behind a fake link channel.
#include "session/login.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "post/genmail.h"
#include "session/usersession.h"
#include "connection/linkio.h"
#include "post/fwdconfig.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/ticks.h"
#include "kernel/timedate.h"
#include "testutil/testenv.h"
#include "users/embedinstall.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

// The station on the other end of the channel. What it types waits in
// input; when that is used up the link either reads as gone (every read
// gives an empty line at once) or holds (the task waits for input forever).
struct FakeLink {
    std::string input;
    std::string output;
    bool hold = false;
};
FakeLink* fake = nullptr;

void install_fake(FakeLink& link) {
    fake = &link;
    linkio.putc = [](int, int c) { fake->output += c == '\r' ? '\n' : char(c); };   // the link ends lines in CR
    linkio.flush = [](int) {};
    linkio.txcredit = [](int) { return 256; };
    linkio.unsent = [](int) { return 0; };
    linkio.inwaiting = [](int) {
        if (fake->input.empty()) return fake->hold ? 0 : 13;
        return fake->input[0] == '\r' ? 13 : 1;
    };
    linkio.rxchar = [](int) {
        if (fake->input.empty()) return -1;
        int c = static_cast<unsigned char>(fake->input[0]);
        fake->input.erase(0, 1);
        return c;
    };
    linkio.getchar = [](int) {
        while (fake->input.empty()) {
            if (!fake->hold) return -1;
            wdelay(1000);
        }
        int c = static_cast<unsigned char>(fake->input[0]);
        fake->input.erase(0, 1);
        return c;
    };
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class LoginTest : public ::testing::Test {
protected:
    TestHome home;
    KernelEnv env;
    FakeLink link;

    void SetUp() override {
        for (const char* dir : {"log/.keep", "trace/.keep", "temp/.keep"}) home.write(dir, "");
        std::snprintf(boxparams.boxcall, sizeof boxparams.boxcall, "N0BBS");
        std::snprintf(boxparams.boxadress, sizeof boxparams.boxadress, "N0BBS.#NRW.DEU.EU");
        std::snprintf(boxparams.sysopcall, sizeof boxparams.sysopcall, "N0SYS");
        std::snprintf(boxparams.boxheader, sizeof boxparams.boxheader, "N0BBS");
        std::snprintf(boxparams.mycall[0], sizeof boxparams.mycall[0], "N0BBS");
        std::snprintf(boxparams.mycall[1], sizeof boxparams.mycall[1], "N0BBS-8");
        std::snprintf(boxparams.mycall[2], sizeof boxparams.mycall[2], "N0BBS-3");
        std::snprintf(boxparams.defprompt, sizeof boxparams.defprompt, ">");
        boxparams.mycalls = 3;
        boxparams.tracelevel = 0;
        boxparams.pcisutc = 1;
        boxparams.defhelp = 1;
        boxparams.userpw = 1;
        boxparams.usrtimeout = 20;
        userdb_reset();
        install_missing("msg/");
        msg_search();
        install_fake(link);
        login_install();
    }

    void TearDown() override {
        login_hooks = login_hooks_t{};
        fwdconfig_reset();
        boxuser_link = boxuser_link_t{};
        genmail_feed = nullptr;
        linkio = linkio_t{};
        fake = nullptr;
        userdb_reset();
        msg_reset();
    }

    // Runs body in a mailbox task whose input and output are the fake link.
    void in_session(const std::function<void()>& body) {
        env.run([&] {
            spawn([&] {
                current_task->inkind = current_task->outkind = IO_LINK;
                body();
            }, "user", TF_MAILBOX);
        });
    }

    // The record of call as the user database holds it.
    user_t record(const char* call) {
        user_t u{};
        env.run([&] { spawn([&] { loaduser(call, u, 0); }, "load", 0); });
        return u;
    }

    // Creates or changes the record of call before a test.
    void put_user(const char* call, const std::function<void(user_t&)>& change) {
        env.run([&] {
            spawn([&] {
                user_t u{};
                loaduser(call, u, 1);
                change(u);
                saveuser(u);
            }, "put", 0);
        });
    }

    std::string syslog() const { return home.read("trace/syslog_r.trn"); }

    std::vector<std::string> files_in(const char* dir) const {
        std::vector<std::string> names;
        if (DIR* d = opendir((home.path() + "/" + dir).c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(std::string(dir) + "/" + e->d_name);
            closedir(d);
        }
        return names;
    }
};

// ---- the console login prompt ----

TEST_F(LoginTest, ConsolePromptThreeFailuresEndInSorryAfterTheirPauses) {
    link.input = "12345\rN0\r!!\r";
    int result = -1;
    uint32_t elapsed = 0;
    home.write("issue.trn", "Welcome to the N0BBS terminal\n");
    in_session([&] {
        char call[LOGIN_CALLBUF];
        uint32_t start = ticks();
        result = getlogin(call, 0, "Console");
        elapsed = ticks() - start;
    });
    EXPECT_EQ(result, 0);
    const std::string tries = "\nN0BBS login: \nlogin incorrect.\n";
    EXPECT_EQ(link.output, "Welcome to the N0BBS terminal\n\n\nTarnmail-Mailbox V1.06b58 (DOS)\n" + tries + tries +
                               tries + "\nsorry.\n\n");
    EXPECT_EQ(elapsed, 3u * (1000 / 55 + 1) + (534 / 55 + 1));   // one second after each, 534 ms at the end
}

TEST_F(LoginTest, ConsolePromptTakesTheSysopDotAndAStar) {
    struct Case {
        const char* typed;
        int pwflag;
        int result;
        const char* call;
    };
    const Case cases[] = {
        {".\r", 0, 1, "N0SYS"},
        {" n0abc \r", 0, 1, "N0ABC"},
        {"*n0abc\r", 0, 2, "N0ABC"},
        {"bad\rn0abc\r", 0, 1, "N0ABC"},   // the second try
    };
    boxparams.callformat = 0;
    for (const Case& c : cases) {
        link = FakeLink{};
        link.input = c.typed;
        int result = -1;
        char call[LOGIN_CALLBUF] = "";
        in_session([&] { result = getlogin(call, c.pwflag, "Console"); });
        EXPECT_EQ(result, c.result) << c.typed;
        EXPECT_STREQ(call, c.call) << c.typed;
    }
}

TEST_F(LoginTest, TtyLoginChecksTheTtyPassword) {
    put_user("N0ABC", [](user_t& u) { std::strcpy(u.ttypw, "s3cret"); });
    put_user("N0NPW", [](user_t&) {});
    put_user("N0LCK", [](user_t& u) {
        std::strcpy(u.ttypw, "s3cret");
        u.status = STATUS_NOLOGIN;
    });
    struct Case {
        const char* typed;
        int result;
        int failures;   // "tty login failure" lines in the password log
    };
    const Case cases[] = {
        {"n0abc\rs3cret\r", 1, 0},
        {"n0abc\rS3CRET\rn0abc\rs3cret\r", 1, 1},
        {"n0npw\r\rn0npw\rx\rn0npw\r\r", 0, 3},   // no TTY password: no way in, not even empty
        {"n0lck\rs3cret\r", 0, 1},                // logins refused: the password does not help
        {".\r\r", 0, 0},                          // "." is no call with the password flag
        // The rest of an overlong answer belongs to its line and is dropped:
        // it never answers the next prompt.
        {"n0abc-is-far-too-long\rs3cret\rn0abc\rs3cret\r", 1, 0},
        {"n0abc\rs3cret-and-more\rn0abc\rs3cret\r", 1, 1},
        {"n0abc\rs3cret123\rn0abc\rs3cret\r", 1, 1},     // exactly the field, then its line end
        {"n0abc\r\n" "s3cret-and-more\r\nn0abc\r\ns3cret\r\n", 1, 1},
    };
    for (const Case& c : cases) {
        home.write("trace/pwlog.trn", "");
        link = FakeLink{};
        link.input = c.typed;
        int result = -1;
        char call[LOGIN_CALLBUF];
        in_session([&] { result = getlogin(call, 1, "TCP/IP"); });
        EXPECT_EQ(result, c.result) << c.typed;
        std::string pwlog = home.read("trace/pwlog.trn");
        EXPECT_EQ(count_of(pwlog, "via TCP/IP    tty login failure"), size_t(c.failures)) << c.typed << pwlog;
        size_t asked = c.result ? count_of(c.typed, "\r") / 2 : size_t(LOGIN_TRIES);
        EXPECT_EQ(count_of(link.output, "password: "), asked) << c.typed;
    }
}

// A user file that exists but cannot be opened (a directory in its place
// fails for root too) refuses the login with a word to the caller and a log
// line that names the file; the mailbox goes on, and once the file is back
// the same call logs in with its record.
TEST_F(LoginTest, AnUnopenableUserFileRefusesTheLoginWithAWord) {
    put_user("N0ABC", [](user_t& u) {
        std::strcpy(u.name, "Hans");
        std::strcpy(u.ttypw, "s3cret");
    });
    const std::string users = home.path() + "/users4.trn", aside = home.path() + "/users4.keep";
    ASSERT_EQ(std::rename(users.c_str(), aside.c_str()), 0);
    ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
    ucache_clear();
    const char* text = "Sorry, the user file cannot be opened. Please try again later.\n";

    link.input = "QUIT\r";
    bool logged_in = true;
    in_session([&] {
        usersession("N0ABC", "RADIO", "");
        logged_in = curstate()->logincall[0] != 0;
    });
    EXPECT_FALSE(logged_in);
    EXPECT_NE(link.output.find(text), std::string::npos) << link.output;
    // The TTY login says the same at once instead of "login incorrect".
    home.write("trace/pwlog.trn", "");
    link = FakeLink{};
    link.input = "n0abc\rs3cret\r";
    int result = -1;
    char call[LOGIN_CALLBUF];
    in_session([&] { result = getlogin(call, 1, "TCP/IP"); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(link.output.find(text), std::string::npos) << link.output;
    EXPECT_EQ(link.output.find("login incorrect"), std::string::npos) << link.output;
    EXPECT_EQ(home.read("trace/pwlog.trn"), "");
    const std::string log = syslog();
    EXPECT_NE(log.find("s_open: users4.trn: Is a directory"), std::string::npos) << log;
    EXPECT_NE(log.find("us_open: user open errno=21 users4.trn Is a directory"), std::string::npos) << log;
    EXPECT_NE(log.find("N0ABC - login rejected - user file"), std::string::npos) << log;
    EXPECT_EQ(log.find("terminated"), std::string::npos) << log;

    ASSERT_EQ(rmdir(users.c_str()), 0);
    ASSERT_EQ(std::rename(aside.c_str(), users.c_str()), 0);
    link = FakeLink{};
    link.input = "QUIT\r";
    in_session([&] { usersession("N0ABC", "RADIO", ""); });
    EXPECT_NE(link.output.find("Hello Hans"), std::string::npos) << link.output;
}

// ---- refusals ----

struct RefusalCase {
    const char* name;
    std::function<void()> params;                 // before the session
    std::function<void(taskstate_t*)> in_task;    // in the session task, before usersession
    const char* call;
    const char* port;
    const char* tocall;
    const char* input;
    bool logged_in;
    const char* log;      // expected in the system log ("" = nothing to check)
    const char* output;   // expected in the output
};

// Another task logged in as N0ABC on a channel of its own, for the duration of the test.
void other_login(const char* remoteaddr) {
    std::string addr = remoteaddr;
    spawn([addr] {
        taskstate_t* ts = curstate();
        std::strcpy(ts->logincall, "N0ABC");
        std::snprintf(ts->remoteaddr, sizeof ts->remoteaddr, "%s", addr.c_str());
        ts->countlogin = addr.empty() ? 1 : 0;
        wdelay(60000);
    }, "other", TF_MAILBOX);
}

TEST_F(LoginTest, RefusalsInTheirOrder) {
    const char* closed = "N0BBS is closed for users at the moment, sorry.\n";
    const RefusalCase cases[] = {
        {"open mailbox", [] {}, nullptr, "N0ABC", "RADIO", "", "QUIT\r", true, "mblogin: N0ABC RADIO", ""},
        {"disabled mailbox", [] { boxparams.disable = 1; }, nullptr, "N0ABC", "RADIO", "", "hello\r", false, "",
         closed},
        // The sysop password "aaaaa" answers every challenge with "aaaaa".
        {"disabled, sysop challenge passed", [this] {
             boxparams.disable = 1;
             home.write("passwd.trn", "aaaaa\n");
         }, nullptr, "N0ABC", "RADIO", "", "sys\raaaaa\rQUIT\r", true, "", closed},
        {"disabled, sysop challenge failed", [this] {
             boxparams.disable = 1;
             home.write("passwd.trn", "aaaaa\n");
         }, nullptr, "N0ABC", "RADIO", "", "pw\rbbbbb\rQUIT\r", false, "", closed},
        {"disabled, no sysop password", [] { boxparams.disable = 1; }, nullptr, "N0ABC", "RADIO", "",
         "sys\raaaaa\rQUIT\r", false, "", closed},
        {"disabled, the sysop's call", [] { boxparams.disable = 1; }, nullptr, "N0SYS", "RADIO", "", "QUIT\r", true,
         "", closed},
        {"disabled, an import", [] { boxparams.disable = 1; }, nullptr, "N0ABC", "Import", "", "QUIT\r", true, "", ""},
        {"store-and-forward only", [] { boxparams.sfonly = 1; }, nullptr, "N0ABC", "RADIO", "", "x\r", false, "",
         closed},
        {"invalid call", [] {}, nullptr, "NOCALL", "RADIO", "", "QUIT\r", false, "", ""},
        {"unknown listen call", [] {}, nullptr, "N0ABC", "RADIO", "N0XYZ", "QUIT\r", false, "", ""},
        {"third listen call", [] {}, nullptr, "N0ABC", "RADIO", "n0bbs-3", "QUIT\r", true, "", ""},
        {"store-and-forward only, a partner", [this] {
             boxparams.sfonly = 1;
             home.write("fwd.trn", "N0ABC -\n");
             login_hooks.fwdsession = [] {};
         }, [](taskstate_t*) { initfwdlist(); }, "N0ABC", "RADIO", "", "", true, "", ""},
        {"third listen call with SFONLY", [this] {
             boxparams.sfonly = 1;
             home.write("fwd.trn", "N0ABC -\n");
             login_hooks.fwdsession = [] {};
         }, [](taskstate_t*) { initfwdlist(); }, "N0ABC", "RADIO", "N0BBS-3", "", false, "", ""},
        {"maxlogins", [] { boxparams.maxlogins = 1; }, [](taskstate_t*) { other_login(""); }, "N0ABC", "RADIO", "",
         "QUIT\r", false, "mblogin: N0ABC - login rejected - maxlogin", ""},
        {"maxlogins, other login over the network", [] { boxparams.maxlogins = 1; },
         [](taskstate_t*) { other_login("10.1.1.1:4000"); }, "N0ABC", "RADIO", "", "QUIT\r", true, "", ""},
        {"maxlogins, this login over the network", [] { boxparams.maxlogins = 1; },
         [](taskstate_t* ts) {
             other_login("");
             std::strcpy(ts->remoteaddr, "10.1.1.2:4001");
         }, "N0ABC", "TCP/IP", "", "QUIT\r", true, "", ""},
        {"maxlogins, sysop", [] { boxparams.maxlogins = 1; }, [](taskstate_t*) { other_login(""); }, "N0ABC",
         "Console", "", "QUIT\r", true, "", ""},
        {"status 2", [] {}, [](taskstate_t*) {
             user_t u{};
             loaduser("N0ABC", u, 1);
             u.status = STATUS_NOLOGIN;
             saveuser(u);
         }, "N0ABC", "RADIO", "", "QUIT\r", false, "mblogin: N0ABC - login rejected - status 2", ""},
        {"status 2 at the console", [] {}, [](taskstate_t*) {
             user_t u{};
             loaduser("N0ABC", u, 1);
             u.status = STATUS_NOLOGIN;
             saveuser(u);
         }, "N0ABC", "Console", "", "QUIT\r", true, "", ""},
        {"status 4", [] {}, [](taskstate_t*) {
             user_t u{};
             loaduser("N0ABC", u, 1);
             u.status = STATUS_REJECT;
             saveuser(u);
         }, "N0ABC", "RADIO", "", "QUIT\r", false,
         "mblogin: N0ABC - connect rejected - status 4 - request sent",
         "Your call is not admitted to this mailbox yet."},
        {"wrong password answer", [] {}, [](taskstate_t*) {
             user_t u{};
             loaduser("N0ABC", u, 1);
             std::strcpy(u.password, "xxxxxxxx");
             saveuser(u);
         }, "N0ABC", "RADIO", "", "yyyyy\rQUIT\r", false, "", "N0BBS> "},
        {"password passed", [] {}, [](taskstate_t*) {
             user_t u{};
             loaduser("N0ABC", u, 1);
             std::strcpy(u.password, "xxxxxxxx");
             saveuser(u);
         }, "N0ABC", "RADIO", "", "xxxxx\rQUIT\r", true, "", "N0BBS> "},
        {"password, the sysop at the console", [] {}, [](taskstate_t*) {
             user_t u{};
             loaduser("N0ABC", u, 1);
             std::strcpy(u.password, "xxxxxxxx");
             saveuser(u);
         }, "N0ABC", "Console", "", "QUIT\r", true, "", ""},
        {"password switched off", [] {}, [](taskstate_t*) {
             user_t u{};
             loaduser("N0ABC", u, 1);
             std::strcpy(u.password, "\x01" "abcdefgh");
             saveuser(u);
         }, "N0ABC", "RADIO", "", "QUIT\r", true, "", ""},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        boxparams.disable = boxparams.sfonly = boxparams.maxlogins = 0;
        login_hooks = login_hooks_t{};
        home.write("trace/syslog_r.trn", "");
        std::remove((home.path() + "/users4.trn").c_str());
        std::remove((home.path() + "/userh2.trn").c_str());
        std::remove((home.path() + "/passwd.trn").c_str());
        std::remove((home.path() + "/fwd.trn").c_str());
        fwdconfig_reset();
        userdb_reset();
        c.params();
        link = FakeLink{};
        link.input = c.input;
        in_session([&] {
            if (c.in_task) c.in_task(curstate());
            usersession(c.call, c.port, c.tocall);
        });
        std::string log = syslog();
        std::string logout = std::string("mblogout: ") + c.call + " (logout)";
        EXPECT_EQ(log.find(logout) != std::string::npos, c.logged_in) << log;
        if (c.log[0]) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        if (c.output[0]) {
            EXPECT_NE(link.output.find(c.output), std::string::npos) << link.output;
        }
    }
}

TEST_F(LoginTest, Status4TellsTheSysopAndTheNextLoginIsRefused) {
    put_user("N0ABC", [](user_t& u) { u.status = STATUS_REJECT; });
    std::vector<std::string> fed;
    static std::vector<std::string>* fed_to = &fed;
    genmail_feed = [](const char* path) { fed_to->push_back(path); };
    link.input = "QUIT\r";
    in_session([&] { usersession("N0ABC", "RADIO", ""); });
    EXPECT_EQ(+record("N0ABC").status, STATUS_NOLOGIN);
    std::vector<std::string> imports = files_in("temp");
    ASSERT_EQ(imports.size(), 1u);
    ASSERT_EQ(fed.size(), 1u);
    EXPECT_EQ(lower(fed[0]), imports[0]);   // the file layer lower-cases every name
    EXPECT_EQ(home.read(imports[0]), "SP N0SYS < N0BBS NEW_USER: N0ABC\nUser: N0ABC - Status 4.\n\nnnnn\nimpdel\n");

    link = FakeLink{};
    link.input = "QUIT\r";
    in_session([&] { usersession("N0ABC", "RADIO", ""); });
    EXPECT_NE(syslog().find("N0ABC - login rejected - status 2"), std::string::npos);
    EXPECT_EQ(files_in("temp").size(), 1u);
}

TEST_F(LoginTest, FailedUserPasswordIsInThePasswordLog) {
    put_user("N0ABC", [](user_t& u) {
        std::strcpy(u.password, "abcdefgh");
        u.pwline = 1;
    });
    link.input = "my password line\rnot the answer\rQUIT\r";
    in_session([&] { usersession("N0ABC", "RADIO", ""); });
    size_t asked = link.output.find("Password: ");
    ASSERT_NE(asked, std::string::npos) << link.output;
    EXPECT_NE(link.output.find("N0BBS> ", asked), std::string::npos) << link.output;   // then the challenge
    EXPECT_NE(home.read("trace/pwlog.trn").find("N0ABC via RADIO     userpw failure"), std::string::npos);
    EXPECT_EQ(syslog().find("(logout)"), std::string::npos);
}

TEST_F(LoginTest, PartnerLoginRunsTheForwardServiceAndTracesTheLogout) {
    home.write("fwd.trn", "N0ABC -\n");
    boxparams.fwdtrace = 1;
    static int16_t mode;
    mode = -1;
    login_hooks.fwdsession = [] { mode = curstate()->fwdmode; };
    in_session([&] {
        initfwdlist();
        usersession("N0ABC", "RADIO", "");
    });
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(link.output.find("Tarnmail V1.06b58"), std::string::npos);   // no greeting for a partner
    EXPECT_NE(home.read("trace/t_n0abc.trn").find("- ---- logout\r\n"), std::string::npos)
        << home.read("trace/t_n0abc.trn");
    std::string book = home.read("log/log60702.trn");
    EXPECT_EQ(book.find("N0ABC"), std::string::npos);   // nothing received: no line for a partner
}

// ---- greeting, questions, logout ----

TEST_F(LoginTest, GreetingOfAKnownUser) {
    const int32_t last = utcnow() - 86400;
    put_user("N0ABC", [&](user_t& u) {
        std::strcpy(u.name, "Hans");
        std::strcpy(u.mybbs, "N0BBS.#NRW.DEU.EU");
        u.mybbsok = 1;
        u.mybbstime = utcnow();
        u.lastlogin = last;
        u.helplevel = 1;
        u.lines = 0;
        u.lf = 1;
    });
    link.input = "QUIT\r";
    in_session([&] { usersession("N0ABC", "RADIO", ""); });
    std::string expected = std::string("\nTarnmail V1.06b58 (DOS)\nWelcome to N0BBS, N0ABC.") ;
    EXPECT_EQ(link.output.rfind(expected, 0), 0u) << link.output;
    std::string rest = "\n\nHello Hans, nice to see you!\nHelp level 1, page length 0.\nYour last login: " +
                       std::string(timestr(last, 12)) + "\n\n";
    EXPECT_NE(link.output.find(rest), std::string::npos) << link.output;
    EXPECT_EQ(link.output.find("Please tell me your home mailbox"), std::string::npos);
}

TEST_F(LoginTest, FirstLoginWithoutHomeMailbox) {
    boxparams.callformat = 2;
    link.input = "QUIT\r";
    in_session([&] { usersession("N0ABC", "RADIO", ""); });
    EXPECT_EQ(link.output.rfind("\nTarnmail V1.06b58 (DOS) (CB) \nWelcome", 0), 0u) << link.output;
    EXPECT_NE(link.output.find("Help level 1, page length 0.\nWelcome! This is your first login here.\n"
                               "Please tell me your home mailbox: MYBBS <mailbox>\n"),
              std::string::npos)
        << link.output;
    user_t u = record("N0ABC");
    EXPECT_EQ(+u.logins, 1u);
    EXPECT_STREQ(u.via, "RADIO");
}

TEST_F(LoginTest, NewUserQuestionsUntilAnswered) {
    boxparams.asklogin = 1;
    boxparams.userquota = 100;
    boxparams.defhelp = 2;
    link.input = "\rhans\rBERLIN\r10115\rnot an address!\rn0bbs.#nrw.deu.eu\ryes\rQUIT\r";
    in_session([&] { usersession("N0ABC", "RADIO", ""); });
    const std::string& out = link.output;
    size_t cein = out.find("Please tell the mailbox a little about yourself.");
    size_t name = out.find("\nName     : \nName     : ");   // the empty answer is asked again
    size_t qth = out.find("\nQTH      : ");
    size_t zip = out.find("\nZIP-Code : ");
    size_t bbs = out.find("HomeBBS  : HomeBBS  : ");         // so is the invalid address
    size_t quota = out.find("If you want to switch off the userquota (READ/SEND)\nlimitation, answer 'yes'.");
    ASSERT_NE(cein, std::string::npos) << out;
    EXPECT_LT(cein, name);
    EXPECT_LT(name, qth);
    EXPECT_LT(qth, zip);
    EXPECT_LT(zip, bbs);
    EXPECT_LT(bbs, quota);
    EXPECT_NE(quota, std::string::npos) << out;
    EXPECT_NE(out.find("Hello Hans, nice to see you!"), std::string::npos);
    user_t u = record("N0ABC");
    EXPECT_STREQ(u.name, "Hans");
    EXPECT_STREQ(u.qth, "Berlin");
    EXPECT_STREQ(u.zip, "10115");
    EXPECT_STREQ(u.mybbs, "N0BBS.#NRW.DEU.EU");
    EXPECT_EQ(u.helplevel, 1);
    std::vector<std::string> imports = files_in("temp");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(home.read(imports[0]),
              "SP N0SYS < N0BBS NO_QUOTA: N0ABC(Hans)\nUser : N0ABC Name: Hans Home-bbs: N0BBS.#NRW.DEU.EU\n"
              " No userquota.\n\nnnnn\nimpdel\n");
}

TEST_F(LoginTest, NoNewUserQuestionsWhereSettingsNeedAPasswordLogin) {
    // Without a password login ALTER would only show the answers: asking
    // for them would be in vain.
    boxparams.asklogin = 1;
    boxparams.userpw = 2;
    link.input = "Hans\rQUIT\r";
    in_session([&] { usersession("N0ABC", "RADIO", ""); });
    EXPECT_EQ(link.output.find("Name     : "), std::string::npos) << link.output;
    EXPECT_EQ(link.output.find("Please tell the mailbox a little about yourself."), std::string::npos);
    EXPECT_STREQ(record("N0ABC").name, "");
}

TEST_F(LoginTest, NewUserQuestionsGoThroughTheSettingsServiceWhenThereIsOne) {
    boxparams.asklogin = 1;
    static std::vector<std::string> altered;
    altered.clear();
    login_hooks.alter = [](const char* keyword, char* value, const char*) {
        altered.push_back(std::string(keyword) + "=" + value);
        user_t& u = curstate()->user;
        if (!std::strcmp(keyword, "NAME")) std::strcpy(u.name, value);
        if (!std::strcmp(keyword, "MYBBS")) std::strcpy(u.mybbs, value);
        return 1;
    };
    put_user("N0ABC", [](user_t& u) {
        std::strcpy(u.qth, "Berlin");
        std::strcpy(u.zip, "10115");
    });
    link.input = "Hans\rN0BBS\rQUIT\r";
    in_session([&] { usersession("N0ABC", "RADIO", ""); });
    EXPECT_EQ(altered, (std::vector<std::string>{"NAME=Hans", "MYBBS=N0BBS"}));
    EXPECT_EQ(link.output.find("QTH      : "), std::string::npos);
}

TEST_F(LoginTest, NoQuestionsOnAGatewayPort) {
    boxparams.asklogin = 1;
    link.input = "QUIT\r";
    in_session([&] { usersession("N0ABC", "TCP/IP", ""); });
    EXPECT_EQ(link.output.find("Name     : "), std::string::npos);
}

TEST_F(LoginTest, LoginCommandsRunAndCannotEndTheLogin) {
    put_user("N0ABC", [](user_t& u) { std::strcpy(u.command, "VERSION,QUIT,TIME"); });
    link.input = "QUIT\r";
    in_session([&] { usersession("N0ABC", "RADIO", ""); });
    size_t version = link.output.find("Tarnmail V1.06b58 (DOS)", 10);
    size_t prompt = link.output.rfind(">");
    EXPECT_NE(version, std::string::npos) << link.output;
    EXPECT_NE(prompt, std::string::npos);
    EXPECT_LT(version, prompt);   // the session went on to the command loop after QUIT
    EXPECT_EQ(count_of(syslog(), "N0ABC (logout)"), 1u);
}

TEST_F(LoginTest, AnInternalLoginRunsNoLoginCommands) {
    put_user("N0ABC", [](user_t& u) { std::strcpy(u.command, "VERSION"); });
    in_session([&] { mblogin("N0ABC", LT_INTERNAL, "RADIO"); });
    EXPECT_EQ(link.output.find("Tarnmail V1.06b58 (DOS)", 10), std::string::npos) << link.output;
    EXPECT_NE(syslog().find("N0ABC RADIO"), std::string::npos) << "the login itself took place";
}

TEST_F(LoginTest, AwayMarkEndsByTimeOrOnRequest) {
    struct Case {
        int32_t end_from_now;   // 0 = no end time
        const char* answer;
        int away_after;
        bool asked;
    };
    const Case cases[] = {{-60, "", 0, false}, {0, "y\r", 0, true}, {0, "n\r", 1, true}, {3600, "j\r", 0, true}};
    for (const Case& c : cases) {
        put_user("N0ABC", [&](user_t& u) {
            u.away = 1;
            u.awayend = c.end_from_now ? utcnow() + c.end_from_now : 0;
        });
        link = FakeLink{};
        link.input = std::string(c.answer) + "QUIT\r";
        in_session([&] { usersession("N0ABC", "RADIO", ""); });
        EXPECT_EQ(record("N0ABC").away, c.away_after) << c.answer;
        EXPECT_EQ(link.output.find("\nNote: You are currently marked as away, disable now? (Y/N):") !=
                      std::string::npos,
                  c.asked)
            << c.answer;
    }
}

TEST_F(LoginTest, LogoutSavesTheRecordAndWritesTheBook) {
    // Without a quit text the counters stay as the record got them.
    std::remove((home.path() + "/msg/qtext.gb").c_str());
    std::remove((home.path() + "/msg/qtext.dl").c_str());
    link.input = "TIME\rQUIT\r";
    int32_t login = utcnow();
    uint32_t sent = 0, received = 0;
    in_session([&] {
        usersession("N0ABC", "RADIO", "");
        sent = curstate()->txbytes;
        received = curstate()->rxbytes;
    });
    user_t u = record("N0ABC");
    EXPECT_EQ(u.quotaused, sent + received);
    EXPECT_EQ(u.lastlogin, login);
    std::string book = home.read("log/log60702.trn");
    char line[80];
    std::snprintf(line, sizeof line, "N0ABC  02.07.26 13:46-13:46z%8u%8u  0.00 Q   0   0  via RADIO\n", sent, received);
    EXPECT_NE(book.find(line), std::string::npos) << book << line;   // Q: QUIT just now
    EXPECT_NE(syslog().find("mblogout: N0ABC (logout)"), std::string::npos);
    EXPECT_EQ(home.read("trace/cmdlog.trn").find("Logout"), std::string::npos);   // no sysop
}

TEST_F(LoginTest, ConsoleSessionOfTheSysop) {
    link.input = ".\rTIME\rQUIT\r";
    int result = 0;
    in_session([&] {
        char call[LOGIN_CALLBUF];
        result = getlogin(call, 0, "Console");
        if (result) usersession(call, "Console", "");
    });
    EXPECT_EQ(result, 1);
    EXPECT_NE(link.output.find("N0BBS login: \nTarnmail V1.06b58 (DOS)\nWelcome to N0BBS, N0SYS."), std::string::npos)
        << link.output;
    std::string book = home.read("log/log60702.trn");
    EXPECT_NE(book.find("N0SYS  02.07.26"), std::string::npos) << book;
    EXPECT_NE(book.find(" S   0   0  via Console\n"), std::string::npos) << book;
    EXPECT_NE(home.read("trace/cmdlog.trn").find("******** Logout"), std::string::npos);
    EXPECT_NE(link.output.find("\n73 de N0BBS, N0SYS. Connected for"), std::string::npos) << link.output;
}

TEST_F(LoginTest, KilledTaskIsLoggedOut) {
    struct Case {
        int reason;
        const char* word;
    };
    for (const Case& c : {Case{0, "(kill)"}, Case{1, "(disc)"}}) {
        home.write("trace/syslog_r.trn", "");
        std::remove((home.path() + "/log/log60702.trn").c_str());
        link = FakeLink{};
        link.input = "TIME\r";
        link.hold = true;
        env.run([&] {
            int victim = spawn([] {
                current_task->inkind = current_task->outkind = IO_LINK;
                usersession("N0ABC", "RADIO", "");
            }, "user", TF_MAILBOX);
            wdelay(5000);   // it has logged in and waits at its prompt
            EXPECT_EQ(killtask(victim, c.reason), 1);
        });
        std::string log = syslog();
        EXPECT_NE(log.find(std::string("mblogout: N0ABC ") + c.word), std::string::npos) << log;
        EXPECT_EQ(log.find("(logout)"), std::string::npos);
        EXPECT_NE(home.read("log/log60702.trn").find("N0ABC  02.07.26"), std::string::npos);
        EXPECT_NE(record("N0ABC").lastlogin, 0);
        EXPECT_EQ(link.output.find("73 de"), std::string::npos);   // no quit text for a killed task
    }
}

TEST_F(LoginTest, LinkLoginTaskTakesTheConnectTextApart) {
    struct Seen {
        std::string name, downlink, uplink, wait;
        int fwdmode = -1;
    };
    static Seen seen;
    static const char* listen_call;
    boxuser_link.tocall = [](char* buffer, size_t size) { std::snprintf(buffer, size, "%s", listen_call); };
    boxuser_link.disconnect = [](int wait) {
        seen.name = current_task->name;
        seen.downlink = current_task->downlink;
        seen.uplink = curstate()->uplink;
        seen.fwdmode = curstate()->fwdmode;
        seen.wait = wait ? "wait" : "at once";
    };
    login_hooks.fwdsession = [] {};
    struct Case {
        const char* tocall;
        int fwdmode;
        const char* wait;
    };
    // The second listen call gives user store-and-forward; after a QUIT
    // the link goes down at once.
    for (const Case& c : {Case{"N0BBS-8", 2, "wait"}, Case{"N0BBS", 0, "at once"}}) {
        seen = Seen{};
        listen_call = c.tocall;
        link = FakeLink{};
        link.input = "QUIT\r";
        env.run([&] {
            newtask(TF_MAILBOX, 0, [](char* text) {
                current_task->inkind = current_task->outkind = IO_LINK;
                boxusertask(text);
            }, "N0ABC-7 Port1 N0DIG");
        });
        EXPECT_EQ(seen.name, "N0ABC");
        EXPECT_EQ(seen.downlink, "N0DIG");
        EXPECT_EQ(seen.uplink, "PORT1");   // a link port never passes for one of the mailbox's own
        EXPECT_EQ(seen.fwdmode, c.fwdmode);
        EXPECT_EQ(seen.wait, c.wait);
    }
    EXPECT_NE(syslog().find("mblogin: N0ABC PORT1"), std::string::npos);
}

}  // namespace
}  // namespace tarn
