// Board-name conversion (convert.trn) and @-address conversion (convat.trn).
#include "store/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

// The message being stored.
struct Mail {
    const char* type = "B";
    const char* sender = "N0USR";
    const char* atbbs = "EU";
    const char* subject = "";
    // 0 is mail entered by a user, 1 a forward. With 2 both the $ and the % condition hold, as
    // ConditionWords shows.
    int fwdmode = 0;
};

// Rules are loaded in one task and used in later ones, so the table and the hooks outlive a task
// and have to be reset after each test.
class Convert : public ::testing::Test {
protected:
    void TearDown() override {
        cvt_reset();
        convert_hooks = convert_hooks_t{};
    }
    // Runs body in a mailbox task that holds the mail.
    void in_task(const Mail& m, const std::function<void(taskstate_t&)>& body) {
        // The bodies write to locals of the caller by reference, and the callers read them right
        // after in_task returns. The run must therefore have finished the task by then.
        kernel.run([&] {
            test::spawn([&] {
                taskstate_t& ts = *curstate();
                std::strcpy(ts.logincall, "N0USR");
                std::snprintf(ts.mailflags, sizeof ts.mailflags, "%s", m.type);
                std::snprintf(ts.sender, sizeof ts.sender, "%s", m.sender);
                std::snprintf(ts.atbbs, sizeof ts.atbbs, "%s", m.atbbs);
                std::snprintf(ts.subject, sizeof ts.subject, "%s", m.subject);
                ts.fwdmode = int16_t(m.fwdmode);
                body(ts);
            }, "cvt", TF_MAILBOX);
        });
    }
    void rules(const std::string& text) {
        home.write(CONVERT_FILE, text);
        // said grows with every load, so a test that compares the whole text may load only once.
        in_task(Mail{}, [&](taskstate_t&) { cvtload([&](const char* t) { said += t; }); });
    }
    // The name the mail is stored under, the result and the lifetime (-9 = not written).
    struct Result { std::string name; int matched; int lifetime; };
    Result run(const char* dest, const Mail& m = Mail{}) {
        Result r{"", 0, -9};
        in_task(m, [&](taskstate_t&) {
            // Eight characters and the terminator. convert replaces the name in this buffer, and a
            // longer dest is cut here before convert sees it.
            char name[9];
            std::snprintf(name, sizeof name, "%s", dest);
            r.matched = convert(name, &r.lifetime);
            r.name = name;
        });
        return r;
    }

    test::TestHome home;
    test::KernelEnv kernel;
    std::string said;
};

TEST_F(Convert, PlainAndPrefixRules) {
    // TECH* also takes TECH itself, so the star may stand for nothing, while TE is too short for
    // the prefix. ALL has no star and leaves ALLES alone.
    rules("ALL ALLE\nTECH* TECHNIK\nT* TSTAR\nLONGBOARDNAME X\n");
    struct Case { const char* dest; const char* name; int matched; };
    const Case cases[] = {
        {"ALL", "ALLE", 1}, {"TECHIE", "TECHNIK", 1}, {"TECH", "TECHNIK", 1}, {"TE", "TE", 0},
        {"TX", "TX", 0},          // a '*' at the second place is no prefix
        {"T*", "TSTAR", 1},       // ... only the name itself
        {"LONGBOAR", "X", 1},     // from-names are cut to eight characters
        {"ALLES", "ALLES", 0},
    };
    for (const auto& c : cases) {
        Result r = run(c.dest);
        EXPECT_EQ(r.name, c.name) << c.dest;
        EXPECT_EQ(r.matched, c.matched) << c.dest;
        EXPECT_EQ(r.lifetime, -9) << c.dest;
    }
}

TEST_F(Convert, LifetimeRulesNeedABulletinAndTheirConditions) {
    // Both rules have the same from-name and are tried in file order. When the first fails, by its
    // condition or because the mail is personal, the second still applies, so matched is 1 in
    // every case.
    rules("KEPLER KEPLER 30 ~AMSAT\nKEPLER ORBITS\n");
    struct Case { const char* type; const char* subject; const char* name; int lifetime; };
    const Case cases[] = {
        {"B", "News from AMSAT today", "KEPLER", 30},
        {"B", "amsat", "KEPLER", 30},
        {"B", "AMSAT keps", "KEPLER", 30},
        {"B", "keps by AMSAT", "KEPLER", 30},
        {"B", "AMSATNEWS weekly", "ORBITS", -9},   // not the whole word: the next rule
        {"P", "News from AMSAT", "ORBITS", -9},    // a personal mail: rules without lifetime only
    };
    for (const auto& c : cases) {
        Mail m;
        m.type = c.type;
        m.subject = c.subject;
        Result r = run("KEPLER", m);
        EXPECT_EQ(r.name, c.name) << c.subject;
        EXPECT_EQ(r.lifetime, c.lifetime) << c.subject;
        EXPECT_EQ(r.matched, 1);
    }
}

TEST_F(Convert, CatchAllKeepsForwardedBulletinsAndJunksTheRest) {
    // The first rule takes any name but holds only for forwards, and its * as to-name keeps the
    // name. Mail with fwdmode 0 fails the $ and falls through to JUNK.
    rules("* * 0 $\n* JUNK\n");
    Mail fwd;
    fwd.fwdmode = 1;
    Result r = run("ALL", fwd);
    EXPECT_EQ(r.name, "ALL");
    EXPECT_EQ(r.matched, 1);
    EXPECT_EQ(r.lifetime, -9);   // nothing changes, not even the lifetime
    r = run("ALL");
    EXPECT_EQ(r.name, "JUNK");
    Mail personal;
    personal.type = "P";
    EXPECT_EQ(run("N0OTH", personal).name, "JUNK");
}

TEST_F(Convert, StarToNameKeepsTheNameAndSetsTheLifetime) {
    // What follows the star in the to-name is dropped: TEST does not become KEEP. The % holds
    // because the default mail has fwdmode 0.
    rules("TEST *KEEP 7 %\nDX *\n");
    Result r = run("TEST");
    EXPECT_EQ(r.name, "TEST");
    EXPECT_EQ(r.lifetime, 7);
    r = run("DX");   // without lifetime as well: a board is never named "*"
    EXPECT_EQ(r.name, "DX");
    // An unchanged name still counts as a match, so callers can't tell a match by comparing names.
    EXPECT_EQ(r.matched, 1);
}

TEST_F(Convert, ConditionWords) {
    struct Case { const char* cond; Mail mail; bool holds; };
    Mail user, fwd, sf, sender, at, title;
    fwd.fwdmode = 1;
    sf.fwdmode = 2;
    sender.sender = "DL1ABC";
    at.atbbs = "DB0XYZ.#BAY.DEU.EU";
    title.subject = "Contest results 2026";
    // Words are separated by a comma or a blank and must all hold: "% ~CONTEST $" fails on the $
    // alone, as title has fwdmode 0. A word without a sign in front is looked for in the subject.
    const Case cases[] = {
        {"$", user, false}, {"$", fwd, true}, {"$", sf, true},
        {"%", user, true}, {"%", fwd, false}, {"%", sf, true},
        {"&", user, true}, {"&", fwd, false},
        {"<DL1", sender, true}, {"<DL2", sender, false},
        {"@DB0XYZ", at, true}, {"@BAY", at, false},   // the call part only
        {"@EU", user, true},
        {"~CONTEST", title, true}, {"~CONTE", title, false},
        {"RESULTS", title, true}, {"2027", title, false},
        {"%,~CONTEST", title, true}, {"% ~CONTEST $", title, false},
    };
    for (const auto& c : cases) {
        // Each load must replace the table. If the earlier "$" rules stayed, the forward in the
        // "%" case would still become Y.
        rules(std::string("X Y 5 ") + c.cond + "\n");
        Result r = run("X", c.mail);
        EXPECT_EQ(r.name == "Y", c.holds) << c.cond;
        EXPECT_EQ(r.lifetime == 5, c.holds) << c.cond;
    }
}

TEST_F(Convert, PasswordConditionLooksAtTheUsersRecord) {
    rules("X Y 5 &\n");
    for (int variant = 0; variant < 3; variant++) {
        std::string name;
        // run() offers no access to the user record, so the task is built here and the record
        // changed before convert looks at it. The & holds only in variant 0, with neither a
        // password nor an sfpwtype.
        in_task(Mail{}, [&](taskstate_t& ts) {
            if (variant == 1) std::strcpy(ts.user.password, "secret");
            if (variant == 2) ts.user.sfpwtype = 'd';
            char buf[9] = "X";
            int life = 0;
            convert(buf, &life);
            name = buf;
        });
        EXPECT_EQ(name, variant == 0 ? "Y" : "X") << variant;
    }
}

TEST_F(Convert, PatternsGoToThePatternSearchWithALineEnd) {
    // Static, so that the hook can reach it without a capture. It would keep entries when the test
    // is repeated in one process, hence the clear.
    static std::vector<std::string> asked;
    asked.clear();
    convert_hooks.pattern_test = [](const char* pattern, const char* text) {
        asked.push_back(std::string(pattern) + "|" + text);
        // Only the subject pattern succeeds. The sender pattern is asked first and fails, so the
        // subject is never looked at and one call is recorded.
        return std::strcmp(pattern, "^CONT.*") == 0 ? 1 : 0;
    };
    rules("X Y 5 <N0* ^CONT.*\n");
    Mail m;
    m.subject = "Contest";
    EXPECT_EQ(run("X", m).name, "X");   // the sender pattern failed
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "N0*|N0USR\n");
}

TEST_F(Convert, SixCharacterNamesAreCompletedFromTheBoardTree) {
    // The last part of each path is compared with the name. SOFTWARZ begins with SOFTWA too but
    // stands behind the TECH boards, so it isn't the one taken.
    static const char* const boards[] = {"RUBRIK/SOFTW", "TECH/SOFTWAREX", "TECH/SOFTWARE", "SOFTWARZ"};
    convert_hooks.board_count = [] { return 4; };
    convert_hooks.board_path = [](int i) { return boards[i]; };
    rules("SOFTWARE SW\n");
    EXPECT_EQ(run("SOFTWA").name, "SW");    // completed to SOFTWARE, then converted
    // A directory with the short name itself prevents the completion, and no rule is written for
    // SOFTWA.
    convert_hooks.dir_exists = [](const char* name) { return std::strcmp(name, "SOFTWA") == 0 ? 1 : 0; };
    EXPECT_EQ(run("SOFTWA").name, "SOFTWA");
    convert_hooks.dir_exists = nullptr;
    EXPECT_EQ(run("SOFTW").name, "SOFTW");  // only six characters are completed
}

TEST_F(Convert, LoadingReadsRulesAndIgnoresTheRest) {
    // Three lines give rules; ONLYONE lacks a to-name and is skipped. Overlong fields are cut, not
    // refused: names to 8 characters, 1234 to 123, and the 40 letters of the condition to 31.
    std::string text = "; comment line\n"
                       "\n"
                       "   \n"
                       "all alle ; lower case and a comment\n"
                       "ONLYONE\n"
                       "TOOLONGNAME1 TOOLONGNAME2 1234 " + std::string(40, 'c') + "\n"
                       "SHORT LIVED 10\n";
    rules(text);
    ASSERT_EQ(cvt_count(), 3);
    const cvtrule_t* r = cvt_rules();
    EXPECT_STREQ(r[0].from, "ALL");
    EXPECT_STREQ(r[0].to, "ALLE");
    // A missing lifetime has its own value, since 0 can be written in a rule.
    EXPECT_EQ(r[0].lifetime, CVT_NOLIFETIME);
    EXPECT_STREQ(r[1].from, "TOOLONGN");
    EXPECT_STREQ(r[1].to, "TOOLONGN");
    EXPECT_EQ(r[1].lifetime, 123);
    EXPECT_EQ(std::string(r[1].cond), std::string(31, 'C'));
    EXPECT_EQ(r[2].lifetime, 10);
    EXPECT_STREQ(r[2].cond, "");
    EXPECT_EQ(said, "3 convert.\n");
    EXPECT_NE(std::string(trace_lastline()).find("cvtload: 3 convert"), std::string::npos);
}

TEST_F(Convert, AtMostAThousandRulesAndNoneWithoutTheFile) {
    std::string text;
    for (int i = 0; i < 1005; i++) text += "B" + std::to_string(i) + " C" + std::to_string(i) + "\n";
    rules(text);
    EXPECT_EQ(cvt_count(), CVT_MAXRULES);
    // The names count from 0, so B999 is the thousandth rule and the last one kept; B1000 is
    // dropped.
    EXPECT_EQ(run("B999").name, "C999");
    EXPECT_EQ(run("B1000").matched, 0);
    std::remove((home.path() + "/" + CONVERT_FILE).c_str());
    rules("");
    // rules("") has written the file again, so it must go once more before the load without a
    // file.
    std::remove((home.path() + "/" + CONVERT_FILE).c_str());
    in_task(Mail{}, [&](taskstate_t&) { cvtload(); });
    EXPECT_EQ(cvt_count(), 0);
    EXPECT_EQ(cvt_rules(), nullptr);
    EXPECT_EQ(run("B1").matched, 0);
}

TEST_F(Convert, AtConversionChainsThroughTheFile) {
    // convat needs no load beforehand, the file alone is enough. EU becomes WW, which the next
    // line turns into WORLD; the line with WORLD alone ends the chain.
    home.write(CONVAT_FILE, "; distribution names\n"
                            "  eu   ww   ; Europe goes world-wide\n"
                            "WW WORLD\n"
                            "WORLD\n"
                            "X\n"
                            "DEU " + std::string(45, 'D') + "\n");
    struct Case { const char* in; int fwdmode; const char* out; const char* said; };
    const Case cases[] = {
        {"EU", 0, "WORLD", "Converting: EU -> WW\nConverting: WW -> WORLD\n"},
        {"eu", 1, "WORLD", ""},          // a forward: converted silently
        {"WORLD", 0, "WORLD", ""},        // a line without a new address changes nothing
        {"DEU", 0, "DEU", ""},            // the rest of the line is too long
        {"ASIA", 0, "ASIA", ""},
    };
    for (const auto& c : cases) {
        Mail m;
        m.fwdmode = c.fwdmode;
        std::string out, talk;
        in_task(m, [&](taskstate_t&) {
            char addr[40];
            std::snprintf(addr, sizeof addr, "%s", c.in);
            // The address is replaced in its buffer and each step is reported through the
            // callback, so EU gives two lines of talk.
            convat(addr, [&](const char* t) { talk += t; });
            out = addr;
        });
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(talk, c.said) << c.in;
    }
}

}  // namespace
}  // namespace tarn
