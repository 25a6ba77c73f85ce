// Passwords and sysop authentication: the challenge schemes with known
// answers, the sysop checks and their logs, PRIV's one-time codes, the
// password list commands and the downlink terminal's automatic answers.
// The station is played through a fake link channel.
#include "users/password.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "connection/linkio.h"
#include "console/window.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "testutil/testenv.h"
#include "users/embedinstall.h"
#include "users/langtext.h"
#include "users/md5.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

// The random numbers the next draws give (each taken modulo n); 0 when the
// script has run out.
std::deque<uint32_t> script;
// An asked range of 0 returns before the script is touched, so it uses up no draw and avoids a
// division by zero.
uint32_t scripted(uint32_t n) {
    if (script.empty() || n == 0) return 0;
    uint32_t v = script.front();
    script.pop_front();
    return v % n;
}

// Positions 1..n as the draws that give them.
void positions(std::initializer_list<uint32_t> ps) {
    // Draws count from 0 and positions from 1, so position 3 is queued as draw 2. The calls
    // append, which lets a test build a long script from several of them.
    for (uint32_t p : ps) script.push_back(p - 1);
}

// The station at the other end of the user's link: each answer is typed
// when the mailbox waits for input; everything sent is collected, with the
// link's carriage returns shown as line feeds.
constexpr int CH = 4;
// Text in answers arrives only when the mailbox does a blocking read, while text in input counts
// as already received. Tests of the mailbox fill answers; the downlink tests append to input
// directly.
struct Station {
    std::deque<std::string> answers;
    std::string input;
    std::string sent;
    int waits = 0;  // times the mailbox read from the station
};
// The link functions below are lambdas without captures, so they find the current station through
// this pointer.
Station* station = nullptr;

// The pointer refers to the caller's object, which must outlive the hooks. Tests start afresh by
// assigning a new Station to the same object, which keeps the pointer valid.
void install(Station& s) {
    station = &s;
    linkio.putc = [](int, int c) { station->sent += c == '\r' ? '\n' : char(c); };
    linkio.flush = [](int) {};
    // A constant credit and nothing unsent make the link look ready at all times, so no output has
    // to wait for the station.
    linkio.txcredit = [](int) { return 256; };
    linkio.unsent = [](int) { return 0; };
    // The result is not a count: 0 means nothing is there, 13 that the next character is a
    // carriage return, and 1 that it is some other character. Queued answers are not reported
    // here.
    linkio.inwaiting = [](int) { return station->input.empty() ? 0 : station->input[0] == '\r' ? 13 : 1; };
    // This read does not wait and does not draw on answers; it gives -1 when input is empty.
    linkio.rxchar = [](int) {
        if (station->input.empty()) return -1;
        // Going through unsigned char keeps a byte such as 0xFF at 255, apart from the -1 that
        // means no character.
        int c = (unsigned char)station->input[0];
        station->input.erase(0, 1);
        return c;
    };
    // The blocking read moves the next whole answer into input when that is empty, then hands it
    // out character by character. So waits counts answers fetched, not characters, and stays 0 if
    // the code never asks.
    linkio.getchar = [](int) {
        if (station->input.empty()) {
            if (station->answers.empty()) return -1;  // the link is gone
            station->waits++;
            station->input = station->answers.front();
            station->answers.pop_front();
        }
        int c = (unsigned char)station->input[0];
        station->input.erase(0, 1);
        return c;
    };
}

// The PRIV tests depend on this moment: day 2, hour 12 and minute 46 select the place of the code
// in the pad table.
const int32_t LOGINTIME = 1783000000 - 3600;  // 2026-07-02 12:46:40 UTC

// Fixture that replaces the link, the random source and the hooks with scripted ones, and offers a
// logged-in user and readable logs. These are globals, so whatever a test changes has to be put
// back in TearDown.
class Password : public ::testing::Test {
protected:
    void SetUp() override {
        install(link);
        script.clear();
        // Every draw now comes from the script; tests that want real randomness assign
        // saved_random again.
        pw_random = &scripted;
        std::strcpy(boxparams.boxcall, "N0BBS");
        boxparams.pcisutc = 1;  // local time is UTC
        mkdir("trace", 0755);
    }
    // The hooks and link functions can point into this fixture or into locals of a test, so they
    // are cleared before those go away.
    void TearDown() override {
        linkio = linkio_t{};
        station = nullptr;
        pw_random = saved_random;
        password_hooks = password_hooks_t{};
        userdb_reset();
        msg_reset();
    }

    // Runs body in a mailbox task of user N0USR logged in over a link port.
    void as_user(std::function<void(taskstate_t*)> body) {
        // The body runs inside a spawned task because the code under test works on the current
        // task's state. Tests read results captured by reference after this call, so they rely on
        // the task having ended by then.
        env.run([&] {
            spawn([&] {
                current_task->channel = CH;
                // With both directions set to the link, the mailbox's input and output pass
                // through the fake functions of install().
                current_task->inkind = current_task->outkind = IO_LINK;
                taskstate_t* s = curstate();
                std::strcpy(s->logincall, "N0USR");
                std::strcpy(s->uplink, "AX0");
                std::strcpy(s->user.call, "N0USR");
                // The login time is fixed, not taken from the clock, so priv_check looks at the
                // same place in the table in each run.
                s->logintime = LOGINTIME;
                body(s);
            }, "user", TF_MAILBOX);
        });
    }

    // The lines of a log file in "trace", without their time stamps.
    std::vector<std::string> log(const char* name) const {
        // Lines end in carriage return and line feed, and a last line without them still counts.
        // An empty log gives an empty vector, so callers using back() need at least one line to
        // have been written.
        std::vector<std::string> lines;
        std::string all = home.read(std::string("trace/") + name);
        for (size_t p = 0; p < all.size();) {
            size_t end = all.find("\r\n", p);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(p, end - p);
            // The text after the second blank is kept. Command log lines have one more blank
            // there, which is why their expected texts begin with a blank. A line with fewer than
            // two blanks is kept whole.
            size_t blank = line.find(' ', line.find(' ') + 1);  // after date and time
            lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
            p = end + 2;
        }
        return lines;
    }

    // Everything the mailbox wrote to any file of "trace".
    std::string alllogs() const {
        // The logs are joined so that a test can search them all at once for a password or an
        // answer that must not be there.
        std::string all;
        for (const char* f : {"pwlog.trn", "cmdlog.trn", "syslog.trn", "syslog_r.trn"})
            all += home.read(std::string("trace/") + f);
        return all;
    }

    KernelEnv env;
    TestHome home;
    Station link;
    // The initializer runs when the fixture is constructed, before SetUp installs the scripted
    // draws, so this holds the real generator.
    uint32_t (*saved_random)(uint32_t) = pw_random;
};

// The two directions report the unknown differently: pw_name gives an empty string and pw_type
// gives 101, which differs from 100 for a password that is switched off. Case is ignored, but a
// shortened word such as "inactiv" is not accepted.
TEST(PasswordTypes, NamesAndCodes) {
    EXPECT_STREQ(pw_name(0), "Plover");
    EXPECT_STREQ(pw_name(1), "MD2");
    EXPECT_STREQ(pw_name(2), "MD5");
    EXPECT_STREQ(pw_name(100), "inactive");
    EXPECT_STREQ(pw_name(3), "");
    EXPECT_STREQ(pw_name(-1), "");
    struct Case {
        const char* text;
        int type;
    };
    const Case cases[] = {{"plover", 0}, {"MD2", 1}, {"md5", 2}, {"OFF", 100}, {"Inactive", 100},
                          {"", 101},     {"MD4", 101}, {"MD", 101}, {"inactiv", 101}};
    for (const Case& c : cases) EXPECT_EQ(pw_type(c.text), c.type) << c.text;
    EXPECT_EQ(pw_type(nullptr), 101);
}

// In "abcdefghijkl" position 3 is c, 1 is a, 10 is j, 7 is g and 2 is b, which makes the expected
// answer "cajgb".
TEST_F(Password, PloverChallengeKnownAnswer) {
    char numbers[PLOVER_NUMBERS], expected[PLOVER_COUNT + 1];
    positions({3, 1, 10, 7, 2});
    pw_challenge("abcdefghijkl", numbers, sizeof numbers, expected);
    EXPECT_STREQ(numbers, " 3 1 10 7 2");
    EXPECT_STREQ(expected, "cajgb");
    EXPECT_EQ(pw_answered(expected, "xx4cajgbzz"), 1);   // hidden among other characters
    EXPECT_EQ(pw_answered(expected, "cajg"), 0);         // only the first four
    EXPECT_EQ(pw_answered(expected, "cajgxb"), 0);       // not in a row
    // An empty expectation must fail by rule, since a plain substring search would find the empty
    // string in any answer.
    EXPECT_EQ(pw_answered("", "anything"), 0);
}

TEST_F(Password, PloverPositionsDifferFromFiveCharactersOn) {
    char numbers[PLOVER_NUMBERS], expected[PLOVER_COUNT + 1];
    // Repeated draws are drawn again for a password of five or more.
    positions({2, 2, 5, 2, 5, 1, 3, 3, 4});
    // From the nine draws the repeats are dropped, which leaves 2, 5, 1, 3 and 4; in "vwxyz" these
    // are w, z, v, x and y.
    pw_challenge("vwxyz", numbers, sizeof numbers, expected);
    EXPECT_STREQ(numbers, " 2 5 1 3 4");
    EXPECT_STREQ(expected, "wzvxy");
    // Shorter passwords may repeat positions.
    positions({2, 2, 1, 2, 3});
    // Three characters cannot supply five different positions, so insisting on that here would
    // draw for ever.
    pw_challenge("abc", numbers, sizeof numbers, expected);
    EXPECT_STREQ(numbers, " 2 2 1 2 3");
    EXPECT_STREQ(expected, "bbabc");
    // With the real generator: always five different positions.
    pw_random = saved_random;
    for (int round = 0; round < 200; round++) {
        pw_challenge("abcde", numbers, sizeof numbers, expected);
        std::string e = expected;
        // Sorting the five answer characters gives back "abcde" only if each position was used
        // exactly once.
        std::sort(e.begin(), e.end());
        EXPECT_EQ(e, "abcde") << numbers;
    }
    // An empty password yields neither numbers nor an expected answer, and pw_answered refuses an
    // empty expectation.
    pw_challenge("", numbers, sizeof numbers, expected);
    EXPECT_STREQ(numbers, "");
    EXPECT_STREQ(expected, "");
}

// Digits and password chosen so that their concatenation is the last
// message of the RFC test suites: the expected answers are the RFC digests.
TEST_F(Password, DigestChallengeKnownAnswers) {
    // These 70 characters follow the ten challenge digits, which makes the 80-character message.
    // The digits are hashed without their brackets and ahead of the password.
    const char* password = "1234567890123456789012345678901234567890123456789012345678901234567890";
    char challenge[MD_CHALLENGE], expected[MD_HEX];
    for (uint32_t d : {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}) script.push_back(d);
    md_challenge(MD_2, password, challenge, expected);
    EXPECT_STREQ(challenge, "[1234567890]");
    EXPECT_STREQ(expected, "d5976f79d83d3a0dc9806c3c66f3efd8");
    // The first challenge used up all ten draws, so the script is filled again; without this the
    // digits would all be 0.
    for (uint32_t d : {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}) script.push_back(d);
    md_challenge(MD_5, password, challenge, expected);
    EXPECT_STREQ(challenge, "[1234567890]");
    EXPECT_STREQ(expected, "57edf4a22be3c955ac49da2e2107b67a");
}

// Each case plays one whole exchange: scripted draws, the challenge as the station sees it, one
// typed answer and the result. The Plover draws count from 0, so 2, 0, 9, 6, 1 show as 3 1 10 7 2.
TEST_F(Password, ChecksOverTheLink) {
    struct Case {
        const char* what;
        int type;            // user password type
        const char* password;
        std::vector<uint32_t> draws;
        const char* answer;
        const char* challenge;
        int result;
    };
    const std::vector<uint32_t> digits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    // MD5("0000000007secret")
    const char* md5answer = "32f04047b79e17a48af978c56bfd3762";
    char md5real[MD_HEX];
    // The written-out digest is checked first, so a later failure points at the password check and
    // not at the constant.
    md_digest(MD_5, "0000000007secret", md5real);
    ASSERT_STREQ(md5real, md5answer);
    std::string upper = md5answer;
    for (char& c : upper) c = char(toupper((unsigned char)c));
    // Plover answers may be hidden among other characters, but a digest must be the whole line, in
    // either case of letters. A null answer stands for the upper-case digest, which is filled in
    // when the case runs.
    const Case cases[] = {
        {"Plover, hidden answer", 0, "abcdefghijkl", {2, 0, 9, 6, 1}, "zzcajgbzz\r", "N0BBS>  3 1 10 7 2\n", 1},
        {"Plover, four of five", 0, "abcdefghijkl", {2, 0, 9, 6, 1}, "cajg\r", "N0BBS>  3 1 10 7 2\n", 0},
        {"Plover, empty answer", 0, "abcdefghijkl", {2, 0, 9, 6, 1}, "\r", "N0BBS>  3 1 10 7 2\n", 0},
        {"MD5, lower case", 2, "secret", digits, "3229393fbb99fbe6d2a41ce8016924c8\r", "N0BBS> [0000000007]\n", 1},
        {"MD5, upper case", 2, "secret", digits, nullptr, "N0BBS> [0000000007]\n", 1},
        {"MD5, one digit off", 2, "secret", digits, "32293127bb647dfd84e80bc586c92e56\r", "N0BBS> [0000000007]\n", 0},
        {"MD5, answer with a prefix", 2, "secret", digits, "x32d4ae11f80d258bd16e4e70ca7c602a\r",
         "N0BBS> [0000000007]\n", 0},
        {"MD2 needs the MD2 digest", 1, "secret", digits, "3229393fbb99fbe6d2a41ce8016924c8\r",
         "N0BBS> [0000000007]\n", 0},
        {"type 100 fails without a challenge", 100, "secret", {}, "anything\r", "", 0},
    };
    for (const Case& c : cases) {
        link = Station{};
        link.answers.push_back(c.answer ? c.answer : upper + "\r");
        script.assign(c.draws.begin(), c.draws.end());
        // The starting value -1 is no valid result, so a body that never ran cannot pass for a
        // failed check.
        int result = -1;
        as_user([&](taskstate_t*) { result = userpw_check(c.type, c.password); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(link.sent, c.challenge) << c.what;
    }
}

TEST_F(Password, UnknownDigestKindNeverPasses) {
    link.answers.push_back("\r");
    int result = -1;
    // Kind 3 has no digest routine; the check writes a syslog line and must still refuse the user.
    as_user([&](taskstate_t*) { result = md_check(3, "secret"); });
    EXPECT_EQ(result, 0);  // an empty answer does not match the empty expectation
    EXPECT_NE(home.read("trace/syslog.trn").find("genMDstring: MD3 not implemented"), std::string::npos);
}

TEST_F(Password, SysopPloverCheckAndLogs) {
    home.write("passwd.trn", "abcdefghijkl\r\nmd2pass\r\nmd5pass\r\n");
    struct Case {
        const char* answer;
        int sysop;
        const char* cmdlog;
        const char* pwlog;
    };
    // The second answer has four right characters in a row and a wrong fifth, so the session gets
    // no sysop rights and the failure goes into both logs.
    const Case cases[] = {
        {"..cajgb..\r", 1, " N0USR: *** PW ok", "N0USR via AX0       sysop ok"},
        {"cajgc\r", 0, " N0USR: *** PW FAILURE ***", "N0USR via AX0       sysop failure"},
    };
    for (const Case& c : cases) {
        link = Station{};
        link.answers.push_back(c.answer);
        positions({3, 1, 10, 7, 2});
        int warned = 0;
        // The hook's lambda captures nothing, so it reaches the local counter through a static
        // pointer that is set anew for each case.
        static int* warnings;
        warnings = &warned;
        password_hooks.disk_warning = [] { (*warnings)++; };
        int result = -1;
        as_user([&](taskstate_t* s) {
            result = getpw();
            EXPECT_EQ(s->sysop, c.sysop);
        });
        EXPECT_EQ(result, c.sysop);
        EXPECT_EQ(link.sent, "N0BBS>  3 1 10 7 2\n");
        EXPECT_EQ(log("cmdlog.trn").back(), c.cmdlog);
        EXPECT_EQ(log("pwlog.trn").back(), c.pwlog);
        // The disk warning is given once after a successful check and not at all after a failed
        // one.
        EXPECT_EQ(warned, c.sysop);
    }
    // Neither the password nor a typed answer may reach a log; "cajg" is the part both answers
    // share.
    EXPECT_EQ(alllogs().find("abcdefghijkl"), std::string::npos);
    EXPECT_EQ(alllogs().find("cajg"), std::string::npos);
}

TEST_F(Password, SysopCheckWithoutPasswordFailsAtOnce) {
    // The three states are no file, an empty file and an empty first line. The case without a file
    // must come first, because a file written by one round is still there in the next. The cast
    // gives all list elements the same type.
    for (const char* file : {(const char*)nullptr, "", "\r\nmd2\r\n"}) {
        if (file) home.write("passwd.trn", file);
        link = Station{};
        // The answer is offered only to show that it stays unread: waits remains 0.
        link.answers.push_back("whatever\r");
        as_user([&](taskstate_t* s) { EXPECT_EQ(getpw(), 0); EXPECT_EQ(s->sysop, 0); });
        EXPECT_EQ(link.sent, "");   // no challenge
        EXPECT_EQ(link.waits, 0);   // no answer read
        EXPECT_EQ(log("pwlog.trn").back(), "N0USR via AX0       sysop failure");
    }
}

TEST_F(Password, LongSysopPasswordIsCutTo80) {
    std::string password(90, 'a');
    // Index 79 is position 80, the last one kept, and index 80 is the first character beyond the
    // limit.
    password[79] = 'Y';
    password[80] = 'Z';
    home.write("passwd.trn", password + "\n");
    link.answers.push_back("YYYYY\r");
    positions({80, 80, 80, 80, 80});  // repeated draws are drawn again...
    // Position 80 is accepted once, its repeats are dropped, and 1 to 4 complete the challenge.
    // The expected answer is then "Yaaaa", which "YYYYY" does not contain.
    positions({80, 1, 2, 3, 4});
    as_user([&](taskstate_t* s) {
        getpw();
        EXPECT_EQ(s->sysop, 0);
    });
    EXPECT_EQ(link.sent, "N0BBS>  80 1 2 3 4\n");
    EXPECT_NE(home.read("trace/syslog.trn").find("getpw: sysop pw 90 chars"), std::string::npos);
}

TEST_F(Password, SysopDigestChecks) {
    // MD2 and MD5 take different lines of the file, so the two digests below are made from
    // different passwords.
    home.write("passwd.trn", "plover\nsecret2\nsecret\n");
    char md5hex[MD_HEX], md2hex[MD_HEX];
    md_digest(MD_5, "0000000007secret", md5hex);
    md_digest(MD_2, "0000000007secret2", md2hex);
    struct Case {
        int kind;
        const char* answer;
        int sysop;
        const char* cmdlog;
    };
    // The last case answers an MD2 challenge with the digest that would pass for MD5, which must
    // be refused.
    const Case cases[] = {
        {MD_5, md5hex, 1, " N0USR: *** MD2/5 ok"},
        {MD_2, md2hex, 1, " N0USR: *** MD2/5 ok"},
        {MD_2, md5hex, 0, " N0USR: *** MD2/5 FAILURE ***"},
    };
    for (const Case& c : cases) {
        link = Station{};
        link.answers.push_back(std::string(c.answer) + "\r");
        script.assign({0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
        as_user([&](taskstate_t* s) {
            cmd_md(c.kind);
            EXPECT_EQ(s->sysop, c.sysop);
        });
        EXPECT_EQ(link.sent, "N0BBS> [0000000007]\n");
        EXPECT_EQ(log("cmdlog.trn").back(), c.cmdlog);
        EXPECT_EQ(log("pwlog.trn").back(), c.sysop ? "N0USR via AX0       sysop ok" : "N0USR via AX0       sysop failure");
    }
    // Searching for "secret" also covers "secret2", as the shorter text is contained in the longer
    // one.
    EXPECT_EQ(alllogs().find("secret"), std::string::npos);
    EXPECT_EQ(alllogs().find(md5hex), std::string::npos);
}

// Unlike getpw, md_sysop sends its challenge and reads the answer even without a password, then
// fails whatever was typed.
TEST_F(Password, DigestCheckWithoutPasswordStillAsksAndFails) {
    home.write("passwd.trn", "plover\n\n");  // MD2 line empty, MD5 line missing
    for (int kind : {MD_2, MD_5}) {
        link = Station{};
        link.answers.push_back("d41d8cd98f00b204e9800998ecf8427e\r");
        as_user([&](taskstate_t* s) {
            EXPECT_EQ(md_sysop(kind), 0);
            EXPECT_EQ(s->sysop, 0);
        });
        // rfind with start 0 can match only at the beginning, so this tests that the output starts
        // with the challenge.
        EXPECT_EQ(link.sent.rfind("N0BBS> [", 0), 0u) << kind;
        EXPECT_EQ(link.waits, 1);
        EXPECT_EQ(log("cmdlog.trn").back(), " N0USR: *** MD2/5 FAILURE ***");
    }
}

TEST_F(Password, SysopOffAndTheSysCommand) {
    home.write("passwd.trn", "abcdefghijkl\n");
    as_user([&](taskstate_t* s) {
        s->sysop = 1;
        cmd_sysop("OFF");
        EXPECT_EQ(s->sysop, 0);
        // The shortened "o" must also be taken as OFF. Had it started a password check instead, a
        // challenge would show up in link.sent below.
        cmd_sysop("o");
        EXPECT_EQ(s->sysop, 0);
    });
    EXPECT_EQ(link.sent, "");
    link.answers.push_back("cajgb\r");
    positions({3, 1, 10, 7, 2});
    as_user([&](taskstate_t* s) {
        cmd_sysop("");
        EXPECT_EQ(s->sysop, 1);
    });
}

TEST_F(Password, PwCommandWithUserPasswords) {
    home.write("passwd.trn", "abcdefghijkl\n");
    // The list is static because the hook's lambda captures nothing. It keeps its contents between
    // uses, hence the clearing before each case.
    static std::vector<std::string> shown;
    shown.clear();
    password_hooks.readtext = [](const char* name) {
        shown.push_back(name);
        return 1;
    };
    char md5hex[MD_HEX];
    md_digest(MD_5, "0000000007userpass", md5hex);
    struct Case {
        const char* what;
        int userpw;
        const char* password;  // of the user; "\1" disabled
        int sysop;
        const char* answer;
        int priv, sysopafter;
        const char* sent;
        const char* pwlog;     // last password log line, or ""
    };
    // With userpw 3 a usable own password is asked for. Without one a plain user gets the text
    // "pwonly", while a sysop goes through the sysop check. With userpw 2 the sysop check runs
    // even though the user has a password.
    const Case cases[] = {
        {"own password passes", 3, "userpass", 0, md5hex, 1, 0, "N0BBS> [0000000007]\n", ""},
        {"own password fails", 3, "userpass", 0, "bad", 0, 0, "N0BBS> [0000000007]\n",
         "N0USR via AX0       userpw failure"},
        {"no password: pwonly", 3, "", 0, nullptr, 0, 0, "\n", ""},
        {"disabled password: pwonly", 3, "\1old", 0, nullptr, 0, 0, "\n", ""},
        {"no password, sysop: SYS", 3, "", 1, "cajgb", 0, 1, "N0BBS>  3 1 10 7 2\n",
         "N0USR via AX0       sysop ok"},
        {"USERPW 2: SYS", 2, "userpass", 0, "cajgb", 0, 1, "N0BBS>  3 1 10 7 2\n",
         "N0USR via AX0       sysop ok"},
    };
    for (const Case& c : cases) {
        link = Station{};
        shown.clear();
        if (c.answer) link.answers.push_back(std::string(c.answer) + "\r");
        script.clear();
        // The expected challenge chooses the script: a bracket means digits for a digest, anything
        // else means Plover positions.
        if (std::string(c.sent).find('[') != std::string::npos) script.assign({0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
        else positions({3, 1, 10, 7, 2});
        // Emptying the log ties its last line to this case; a passed own password must leave it
        // empty.
        home.write("trace/pwlog.trn", "");
        as_user([&](taskstate_t* s) {
            boxparams.userpw = int16_t(c.userpw);
            std::strcpy(s->user.password, c.password);
            s->user.loginpwtype = PWTYPE_MD5;
            s->sysop = uint8_t(c.sysop);
            // The value 7 is neither result of the check, so both 1 and 0 show that cmd_pw has set
            // the field.
            s->priv = 7;
            cmd_pw("");
            // The first byte is 0 for an empty password and 1 for a disabled one. Only above that,
            // and with userpw 3, is the user's own password checked and priv set.
            if (c.userpw == 3 && (unsigned char)c.password[0] > 1) {
                EXPECT_EQ(s->priv, c.priv) << c.what;
            }
            EXPECT_EQ(s->sysop, c.sysopafter) << c.what;
        });
        EXPECT_EQ(link.sent, c.sent) << c.what;
        std::vector<std::string> lines = log("pwlog.trn");
        EXPECT_EQ(lines.empty() ? "" : lines.back(), c.pwlog) << c.what;
        EXPECT_EQ(shown, std::string(c.sent) == "\n" ? std::vector<std::string>{"pwonly"} : std::vector<std::string>{})
            << c.what;
    }
    EXPECT_EQ(alllogs().find("userpass"), std::string::npos);
}

TEST(PadOffset, RowsByDayAndMinuteColumnsByHour) {
    // The row is day times 60 plus the minute, modulo 81: 2 * 60 + 46 = 166 leaves row 4, so the
    // offset is 4 * 20 + 13 = 93.
    EXPECT_EQ(pad_offset(2, 13, 46), ((2 * 60 + 46) % 81) * 20 + 13);
    EXPECT_EQ(pad_offset(1, 0, 0), 1200);
    // Here 31 * 60 + 59 = 1919 leaves row 56, and hour 23 falls on column 6, as the hours start
    // again at column 0 from 17 on. A four-character code thus begins at column 16 at the latest
    // and ends with its row of 20.
    EXPECT_EQ(pad_offset(31, 23, 59), 56 * 20 + 6);
    EXPECT_EQ(pad_offset(1, 17, 21), 0);
    // Every login time finds a whole code inside the table.
    for (int day = 1; day <= 31; day++)
        for (int hour = 0; hour < 24; hour++)
            for (int minute = 0; minute < 60; minute++) {
                long offset = pad_offset(day, hour, minute);
                ASSERT_GE(offset, 0);
                ASSERT_LE(offset + PAD_CODELEN, PAD_SIZE);
                ASSERT_LE(offset % PAD_ROWLEN + PAD_CODELEN, PAD_ROWLEN);  // never across a row
            }
}

TEST_F(Password, PrivOneTimeCode) {
    // The login at 2026-07-02 12:46 UTC: day 2, hour 12, minute 46.
    const long offset = pad_offset(2, 12, 46);
    std::string table(PAD_SIZE, 'x');
    // The offset is 4 * 20 + 12 = 92, so the code takes bytes 92 to 95 and the rest of the table
    // is x.
    table.replace(size_t(offset), 4, "Q7x2");
    home.write("pwlist.trn", table);
    struct Case {
        const char* argument;
        int sysop;
    };
    // Blanks around the code are ignored, but letter case and length must match exactly. "xxxx"
    // occurs all over the table, just not at the place that belongs to this login time.
    const Case cases[] = {{"Q7x2", 1}, {" Q7x2 ", 1}, {"q7x2", 0}, {"Q7x", 0}, {"Q7x2x", 0}, {"", 0}, {"xxxx", 0}};
    for (const Case& c : cases) {
        link = Station{};
        as_user([&](taskstate_t* s) {
            cmd_priv(c.argument);
            EXPECT_EQ(s->sysop, c.sysop) << c.argument;
        });
        if (c.sysop) {
            EXPECT_EQ(link.sent, "") << c.argument;
            EXPECT_EQ(log("cmdlog.trn").back(), " N0USR: ******** PRIV ok");
            EXPECT_EQ(log("pwlog.trn").back(), "N0USR via AX0       sysop priv ok");
        } else {
            // A refused user is shown the login time, from which the place in the table follows; a
            // correct code is accepted silently.
            EXPECT_EQ(link.sent, std::string("Login: ") + timestr(LOGINTIME, 10) + "\n") << c.argument;
            EXPECT_EQ(log("pwlog.trn").back(), "N0USR via AX0       sysop priv failure");
        }
    }
    EXPECT_EQ(alllogs().find("Q7x2"), std::string::npos);
}

TEST_F(Password, PrivCodeNeedsTheWholeFile) {
    const long offset = pad_offset(2, 12, 46);
    // The file has 95 bytes, while the code needs the one at index 95 as well.
    std::string cut(size_t(offset) + 3, 'x');  // ends inside the code
    home.write("pwlist.trn", cut);
    as_user([&](taskstate_t*) {
        EXPECT_EQ(priv_check("xxxx", PWLIST_FILE), 0);
        EXPECT_EQ(priv_check("xxxx", "missing.pwd"), 0);
    });
    // One more byte completes the code, and it is accepted though the rest of the table is absent:
    // what counts is that all four characters can be read.
    home.write("pwlist.trn", cut + "x");
    as_user([&](taskstate_t*) { EXPECT_EQ(priv_check("xxxx", PWLIST_FILE), 1); });
}

TEST_F(Password, PwgenWritesOwnerOnlyLists) {
    pw_random = saved_random;
    boxparams.tracelevel = 0;
    as_user([&](taskstate_t*) {
        pwgen("");
        // A name other than userpw.trn gets the pad format, one unbroken run of characters without
        // line ends.
        pwgen("n0bbs.pwd");
        pwgen(" USERPW.TRN ");
    });
    std::string list = home.read("userpw.trn");
    // The user list has 81 lines of 20 characters plus a line feed, 1701 bytes in all, so each
    // index that leaves 20 when divided by 21 is a line feed.
    ASSERT_EQ(list.size(), size_t(USERPW_LINES * (USERPW_LINELEN + 1)));
    for (size_t i = 0; i < list.size(); i++) {
        if (i % 21 == 20) EXPECT_EQ(list[i], '\n') << i;
        else EXPECT_TRUE(isalnum((unsigned char)list[i])) << i;
    }
    std::string pad = home.read("n0bbs.pwd");
    ASSERT_EQ(pad.size(), size_t(PAD_SIZE));
    for (char c : pad) EXPECT_TRUE(isalnum((unsigned char)c));
    EXPECT_NE(pad.substr(0, 40), list.substr(0, 40));
    for (const char* name : {"userpw.trn", "n0bbs.pwd"}) {
        struct stat st;
        ASSERT_EQ(stat(name, &st), 0);
        // The mask drops the file type bits, leaving read and write for the owner and nothing for
        // others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    std::string syslog = home.read("trace/syslog_r.trn");
    EXPECT_NE(syslog.find("pwgen: userpw.trn created"), std::string::npos);
    EXPECT_NE(syslog.find("pwgen: n0bbs.pwd created"), std::string::npos);
}

TEST_F(Password, PwgenDrawsLettersAndDigitsOnly) {
    // 0..121 are drawn until a letter or digit comes: "!", "@", "[" and 0 are skipped.
    for (int i = 0; i < PAD_SIZE; i++) {
        // Each character of the pad costs five draws, four rejected and one accepted. The script
        // must be long enough: once it is empty the draws are all 0, which is rejected, and pwgen
        // would never finish.
        script.push_back('!');
        script.push_back('@');
        script.push_back('[');
        script.push_back(0);
        script.push_back(i % 2 ? 'A' : '7');
    }
    as_user([&](taskstate_t*) { pwgen("a.pwd"); });
    std::string pad = home.read("a.pwd");
    ASSERT_EQ(pad.size(), size_t(PAD_SIZE));
    // Even indexes accept '7' and odd ones 'A'. A rejected draw that slipped through would shift
    // this pattern.
    EXPECT_EQ(pad.substr(0, 6), "7A7A7A");
}

// Adds user records to the fixture. They are created and read back in mailbox tasks of their own,
// so a test sees what was saved and not a copy held by the task that ran setpw.
class SetPw : public Password {
protected:
    void SetUp() override {
        Password::SetUp();
        install_missing("msg/");
    }
    // A user record for call with the given types.
    void adduser(const char* call, int login, int sf) {
        as_user([&](taskstate_t*) {
            msg_search();
            user_t u;
            // With 1 as the last argument a user not yet known gets a new record; password_of
            // passes 0, which only looks for an existing one.
            ASSERT_EQ(loaduser(call, u, 1), 1);
            u.loginpwtype = uint8_t(login);
            u.sfpwtype = uint8_t(sf);
            saveuser(u);
        });
    }
    // An unknown user and a user without a password both give an empty string.
    std::string password_of(const char* call) {
        std::string pw;
        as_user([&](taskstate_t*) {
            user_t u;
            if (loaduser(call, u, 0)) pw = u.password;
        });
        return pw;
    }
};

TEST_F(SetPw, GivesAUserALineOfTheList) {
    adduser("N0CALL", PWTYPE_MD5, PWTYPE_PLOVER);
    adduser("N0USR", PWTYPE_PLOVER, PWTYPE_PLOVER);
    std::string list;
    for (int i = 1; i <= USERPW_LINES; i++) {
        char line[32];
        // Each line is "Line", two digits and 14 letters, 20 characters in all. The carriage
        // return must not become part of the password.
        std::snprintf(line, sizeof line, "Line%02dabcdefghijklmn\r\n", i);
        list += line;
    }
    home.write("userpw.trn", list);
    as_user([&](taskstate_t* s) {
        msg_search();
        // The call is accepted in lower case and the number counts lines from 1, so 5 selects
        // "Line05".
        setpw("n0call 5");
        EXPECT_STREQ(s->user.call, "N0USR");  // the sysop's own record reloaded
    });
    EXPECT_EQ(password_of("N0CALL"), "Line05abcdefghijklmn");
    EXPECT_EQ(link.sent, "Using MD5-PW for login, Plover-PW for S&F. Password length now 20.\n");
    // The log names the user whose password was set, not the sysop who set it, and gives the
    // length instead of the text.
    EXPECT_EQ(log("pwlog.trn").back(), "N0CALL via AX0       pw set to 20 char");
    EXPECT_EQ(alllogs().find("Line05"), std::string::npos);
}

TEST_F(SetPw, RefusalsAndTheirTexts) {
    adduser("N0CALL", 0, 0);
    std::string list;
    for (int i = 0; i < USERPW_LINES; i++) list += std::string(USERPW_LINELEN, 'a') + "\n";
    struct Case {
        const char* argument;
        bool file;
        const char* answer;
    };
    // The cases follow the order of the checks: first the form of call and number, then whether
    // the user exists, then the file, then its length. Line numbers run from 1 to 81, so 0 is a
    // syntax error and 82 is beyond the list.
    const Case cases[] = {
        {"N0CALL", true, "Syntax: SETPW <call> <number>\n"},
        {"N0CALL 0", true, "Syntax: SETPW <call> <number>\n"},
        {"N0CALL x", true, "Syntax: SETPW <call> <number>\n"},
        {"../etc 3", true, "Syntax: SETPW <call> <number>\n"},
        {"N0CALLXY 3", true, "Syntax: SETPW <call> <number>\n"},
        {"", true, "Syntax: SETPW <call> <number>\n"},
        {"N0NONE 3", true, "Sorry, I don't know the user N0NONE.\n"},
        {"N0CALL 3", false, "userpw.trn not found!\n"},
        {"N0CALL 82", true, "userpw.trn has only 81 lines!\n"},
    };
    for (const Case& c : cases) {
        // Removing the file first makes its presence depend on this case alone, not on the one
        // before.
        std::remove("userpw.trn");
        if (c.file) home.write("userpw.trn", list);
        link = Station{};
        as_user([&](taskstate_t*) {
            msg_search();
            setpw(c.argument);
        });
        EXPECT_EQ(link.sent, c.answer) << c.argument;
    }
    // None of the refused commands may have changed the record.
    EXPECT_EQ(password_of("N0CALL"), "");
}

TEST_F(Password, DownlinkPasswordOfAStation) {
    home.write("passwd.trn",
               "sysoppw!!\r\n"      // line 1, trailing non-alphanumerics removed
               "md2\r\nmd5\r\n"
               "db0abc\r\n"
               "abcpass\r\n"
               "\r\n"               // an empty call line matches nothing
               "emptypass\r\n"
               "N0X-\r\n"
               "xpass..\r\n");
    struct Case {
        const char* call;
        const char* password;
    };
    const Case cases[] = {{"DB0ABC", "abcpass"}, {"db0abc", "abcpass"}, {"N0XYZ", "xpass"},
                          {"DB0ABD", "sysoppw"}, {"MD2", "sysoppw"}};
    for (const Case& c : cases) {
        char password[DOWNLINK_PWLEN + 1];
        as_user([&](taskstate_t*) { downlink_password(c.call, password); });
        std::string expected = c.password;
        // The password is filled up with the character '0' to a fixed length, so later look-ups by
        // position stay inside it.
        expected.resize(DOWNLINK_PWLEN, '0');
        EXPECT_EQ(password, expected) << c.call;
    }
    std::remove("passwd.trn");
    char password[DOWNLINK_PWLEN + 1];
    // A missing file is not reported as an error; the result is nothing but padding.
    as_user([&](taskstate_t*) { downlink_password("DB0ABC", password); });
    EXPECT_EQ(std::string(password), std::string(DOWNLINK_PWLEN, '0'));
}

// Gives a password the form downlink_password returns, which downlink_answer expects.
std::string padded(const char* password) {
    std::string p = password;
    p.resize(DOWNLINK_PWLEN, '0');
    return p;
}

TEST_F(Password, DownlinkAnswersNumericChallenges) {
    std::string pw = padded("0123456789");
    struct Case {
        const char* line;
        const char* answer;  // null: no challenge
    };
    // Each digit is multiplied by the password digit at the same index of the line, and the
    // products are added. The bracket must be at index 2 to 4 with a blank after it. In "ab)
    // 123456" the 6 is at index 9 and is left out, so the sum stays 100.
    const Case cases[] = {
        {"ab) 12345", "100\n"},      // 1*4 + 2*5 + 3*6 + 4*7 + 5*8
        {"abc) 11", "11\n"},         // digits at 5, 6: 1*5 + 1*6
        {"abcd) 9", "54\n"},         // digit at 6
        {"ab) 123456", "100\n"},     // only five digits count... (at 4..8)
        {"a) 12345", nullptr},       // ")" too early
        {"abcde) 1", nullptr},       // too late
        {"ab)12345", nullptr},       // no blank
        {"abcdef) 12345", nullptr},  // 12 characters or more
    };
    for (const Case& c : cases) {
        char answer[64];
        int r = downlink_answer(c.line, pw.c_str(), answer, sizeof answer);
        if (c.answer) {
            EXPECT_EQ(r, 1) << c.line;
            EXPECT_STREQ(answer, c.answer) << c.line;
        } else {
            EXPECT_EQ(r, 0) << c.line;
        }
    }
}

TEST_F(Password, DownlinkAnswersPloverChallengesItCanPass) {
    std::string pw = padded("abcdefghijkl");
    // Our own challenge, answered by our own terminal, passes our own check.
    pw_random = saved_random;
    for (int round = 0; round < 50; round++) {
        char numbers[PLOVER_NUMBERS], expected[PLOVER_COUNT + 1], answer[64];
        pw_challenge("abcdefghijkl", numbers, sizeof numbers, expected);
        // The numbers already start with a blank, so the prompt is followed by two, just as the
        // mailbox sends it.
        std::string line = std::string("N0BBS> ") + numbers;
        ASSERT_EQ(downlink_answer(line.c_str(), pw.c_str(), answer, sizeof answer), 1) << line;
        EXPECT_EQ(pw_answered(expected, answer), 1) << line << " / " << answer;
        EXPECT_EQ(strlen(answer), 6u * 6u) << answer;  // six groups of five, blanks, line feed
        EXPECT_EQ(answer[35], '\n');
    }
    // The real group at a scripted place, decoys from the padded password.
    pw_random = &scripted;
    // Draw 2 puts the real answer third. The five draws of 84 fall into the padding and give
    // "00000", the zeros give "aaaaa", and the exhausted script supplies zeros for the remaining
    // decoys.
    script.assign({2, 84, 84, 84, 84, 84, 0, 0, 0, 0, 0});
    char answer[64];
    ASSERT_EQ(downlink_answer("DB0XYZ-8> 3 1 10 7 2", pw.c_str(), answer, sizeof answer), 1);
    EXPECT_STREQ(answer, "00000 aaaaa cajgb aaaaa aaaaa aaaaa\n");

    // Refused are too few or too many numbers, position 0, a position past the padded password, a
    // word among the numbers, a call that is too short, a line without a prompt, and a number too
    // large for an integer.
    for (const char* line : {"N0BBS> 3 1 10 7", "N0BBS> 3 1 10 7 2 4", "N0BBS> 0 1 2 3 4",
                             "N0BBS> 86 1 2 3 4", "N0BBS> 3 1 x 7 2", "N0B> 3 1 10 7 2", "hello",
                             "N0BBS> 99999999999999999999 1 2 3 4"}) {
        EXPECT_EQ(downlink_answer(line, pw.c_str(), answer, sizeof answer), 0) << line;
    }
    // A password that was not filled up to full length is refused, as position 10 would lie
    // outside it.
    EXPECT_EQ(downlink_answer("N0BBS> 3 1 10 7 2", "short", answer, sizeof answer), 0);
}

// Received lines are the station's to choose: random ones made of the
// characters the challenges use never crash the answerer or overrun the answer.
TEST_F(Password, DownlinkAnswererTakesAnyLine) {
    std::string pw = padded("abcdefghijkl");
    // The fixed seed makes a failing line come up again in the next run.
    std::mt19937 rng(11);
    const char alphabet[] = "0123456789 >)-ABC";
    pw_random = saved_random;
    for (int round = 0; round < 20000; round++) {
        std::string line(rng() % 70, ' ');
        // The size is reduced by one so that the terminating zero of the alphabet is never chosen.
        for (char& c : line) c = alphabet[rng() % (sizeof alphabet - 1)];
        // The longest Plover answer takes 36 characters and a terminating zero, so 40 bytes leave
        // little room for an overrun to go unnoticed.
        char answer[40];
        if (downlink_answer(line.c_str(), pw.c_str(), answer, sizeof answer)) {
            ASSERT_LT(strlen(answer), sizeof answer);
            ASSERT_EQ(answer[strlen(answer) - 1], '\n') << line;
        }
    }
}

// The downlink terminal, run by a sysop at the console: the sysop's keys
// are typed into the window, the station's lines arrive on the fake link.
class Downlink : public Password {
protected:
    void SetUp() override {
        Password::SetUp();
        shown = &screen;
        console_sink = [](const char* t, int n) { shown->append(t, size_t(n)); };
        home.write("passwd.trn", "sysop\nmd2\nmd5\nDB0XYZ\nxyzpass\n");
        // These lists and counters are static and would otherwise carry over from the previous
        // test.
        connects.clear();
        disconnects = 0;
        // Only destinations that begin with DB0XYZ connect, with or without a suffix or a
        // digipeater. Success also gives the task a channel, which sends its output to the fake
        // link.
        password_hooks.makeconn = [](char* own, char* destination) {
            connects.push_back(std::string(own) + ">" + destination);
            if (std::string(destination).rfind("DB0XYZ", 0) != 0) return 0;
            current_task->channel = CH;
            return 1;
        };
        // The hook only counts and leaves the channel as it is, so a test can tell a disconnect
        // asked for by the sysop from a link that went down.
        password_hooks.disconnect = [] { disconnects++; };
    }
    void TearDown() override {
        // The sink writes into this object's screen, so it is removed before the console is reset
        // and the object destroyed.
        console_sink = nullptr;
        console_reset();
        Password::TearDown();
    }

    // Types text and Enter into the window of task id.
    static void type(int id, const char* text) {
        for (; *text; text++) putkey(id, uint16_t((unsigned char)*text));
        putkey(id, 0x1C0D);
    }

    // The sysop runs the terminal with argument while script plays the
    // station and the keyboard (it gets the sysop's task id).
    void run(const char* argument, std::function<void(int)> script_body) {
        env.run([&] {
            // The sysop's task and the script run side by side; the script's waits give the
            // terminal time to handle each key or line. The focus is set before downlink starts.
            int sysop = spawn([&] {
                focus_task(current_tid);
                std::strcpy(curstate()->logincall, "N0SYS");
                downlink(argument);
            }, "Sysop", TF_MAILBOX | TF_WINDOW);
            script_body(sysop);
        });
    }

    // Static because the hooks are lambdas without captures; shown leads the console sink to the
    // current fixture's screen.
    static std::string* shown;
    static std::vector<std::string> connects;
    static int disconnects;
    std::string screen;
};
std::string* Downlink::shown = nullptr;
std::vector<std::string> Downlink::connects;
int Downlink::disconnects = 0;

TEST_F(Downlink, RelaysAndAnswersTheChallengeAfterSy) {
    script.assign({1});  // the real group is the second; the decoys are all position 1
    run("db0xyz db0dig", [&](int sysop) {
        wdelay(200);
        // The text goes straight into input, as something the station sent unasked. A challenge
        // that arrives before the sysop has typed a password command must stay unanswered.
        link.input += "Welcome\rDB0XYZ> 3 1 10 7 2\r";  // not armed: no answer
        wdelay(200);
        // Sending "sy" arms the terminal for a single challenge; the next one is answered and the
        // one after it is not.
        type(sysop, "sy");
        wdelay(200);
        link.input += "DB0XYZ> 3 1 10 7 2\r";
        wdelay(200);
        link.input += "DB0XYZ> 1 2 3 4 5\r";          // answered once only
        wdelay(200);
        // The command ends the terminal and is not sent on to the station, as link.sent shows.
        type(sysop, ":d");
        wdelay(500);
    });
    EXPECT_EQ(connects, std::vector<std::string>{"N0SYS>DB0XYZ DB0DIG"});
    EXPECT_EQ(disconnects, 1);
    // The third, tenth, first... characters of "xyzpass" padded with zeros.
    EXPECT_EQ(link.sent, "sy\nxxxxx zx0sy xxxxx xxxxx xxxxx xxxxx\n");
    EXPECT_NE(screen.find("Downlink to DB0XYZ setup...\n\n>>> Connected to DB0XYZ\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Welcome\nDB0XYZ> 3 1 10 7 2\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("DB0XYZ> 1 2 3 4 5\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find(">>> Disconnected from DB0XYZ\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("zx0sy"), std::string::npos);  // the answer is not shown
    EXPECT_EQ(alllogs().find("zx0sy"), std::string::npos);
    EXPECT_EQ(alllogs().find("xyzpass"), std::string::npos);
}

TEST_F(Downlink, AnyOtherTypedLineDisarms) {
    run("DB0XYZ-3", [&](int sysop) {
        wdelay(200);
        // "pw" arms the terminal as "sy" does, but the next typed line takes that back before the
        // challenge arrives.
        type(sysop, "pw");
        wdelay(200);
        type(sysop, "hello");
        wdelay(200);
        link.input += "DB0XYZ> 3 1 10 7 2\r";
        wdelay(300);
        // With the channel gone the terminal ends by itself: it shows the disconnect message but
        // does not call the disconnect hook. The message names the station without its "-3".
        tasks[sysop]->channel = 0;  // the listener saw the link go down
        wdelay(500);
    });
    EXPECT_EQ(link.sent, "pw\nhello\n");
    EXPECT_EQ(disconnects, 0);
    EXPECT_NE(screen.find(">>> Disconnected from DB0XYZ\n"), std::string::npos) << screen;
}

TEST_F(Downlink, NumericChallengeAndAFailedConnect) {
    run("DB0XYZ", [&](int sysop) {
        wdelay(200);
        // "//j" is another command that arms the terminal, and the ":D" below shows that the
        // command to leave works in upper case too.
        type(sysop, "//j");
        wdelay(200);
        link.input += "ab) 12\r";  // 1 * pw[4] + 2 * pw[5]: "a" and "s" taken as digits
        wdelay(300);
        type(sysop, ":D");
        wdelay(300);
    });
    // Letters are used by their distance from '0': 'a' gives 49 and 's' gives 67, so the answer is
    // 49 + 2 * 67 = 183.
    int expected = 1 * ('a' - '0') + 2 * ('s' - '0');
    EXPECT_EQ(link.sent, "//j\n" + std::to_string(expected) + "\n");

    // The screen is cleared so that the failed connect can be compared as a whole: after the
    // failure message nothing more may appear, and no key is needed to leave.
    screen.clear();
    run("N0NONE", [&](int) { wdelay(300); });
    EXPECT_EQ(screen, "Downlink to N0NONE setup...\n\n>>> Failure with N0NONE\n");
}

}  // namespace
}  // namespace tarn
