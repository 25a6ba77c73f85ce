// Tests of the parameter loader: key matching, defaults, corrections, the
// saved file and its crash-safe rewrite, and damaged or hostile files.
#include "connection/params.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "kernel/boxparams.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "testutil/testenv.h"

namespace tarn {
namespace {

using namespace std::string_literals;

// Bit 0 stands for A, so "ABD" gives 1 + 2 + 8 = 11. The letters must be capitals: for 'a' the
// shift would be 32, which is undefined for a 32-bit value.
uint32_t mask(const char* letters) {
    uint32_t m = 0;
    for (; *letters; letters++) m |= 1u << (*letters - 'A');
    return m;
}

// Everything logged since the last call (the log ring keeps the newest lines).
std::string logged() {
    // Reading takes the characters out of the ring, so a second call returns only what was logged
    // in between. Tests also call this just to throw old lines away, and keep the result in a
    // variable when they search it more than once.
    std::string text;
    for (int c; (c = logring_get()) >= 0;) text += char(c);
    return text;
}

// boxparams without its load time, for comparing two loads.
boxparams_t record() {
    // A byte copy carries the padding between the fields along, which a plain struct assignment
    // need not do. same() compares raw bytes and depends on this.
    boxparams_t copy;
    memcpy(&copy, &boxparams, sizeof copy);
    copy.loadtime = 0;
    return copy;
}

// This is stricter than comparing field by field: padding and the bytes behind each string's
// terminator count too. Two loads are the same only if they leave identical bytes there as well,
// so text left over from a longer earlier value would show up as a difference.
bool same(const boxparams_t& a, const boxparams_t& b) { return memcmp(&a, &b, sizeof a) == 0; }

// The file a fresh mailbox writes: every default, in save order.
const char* const default_file =
    "; --- mailbox ---\n"
    "boxaddress MYCALL.#BAY.DEU.EU\n"
    "boxheader Tarnmail\n"
    "sysopcall N0CALL\n"
    "savebroken 0\n"
    "infopath info\n"
    "userpath user\n"
    "remerase 1\n"
    "maxbids 8388608\n"
    "; --- packet interface ---\n"
    "mycall\n"
    "fwdssid 8\n"
    "; --- timers ---\n"
    "infolife 999\n"
    "userlife 999\n"
    "oldestfwd 30\n"
    "oldestbeacon 1\n"
    "fwdtimeout 60\n"
    "usrtimeout 0\n"
    "holdtime 0\n"
    "; --- logging ---\n"
    "tracelevel 1\n"
    "fwdtrace 0\n"
    "tcpiptrace 0\n"
    "eraselog 0\n"
    "; --- system ---\n"
    "disable 1\n"
    "sfonly 0\n"
    "usvsense 0\n"
    "watchdog 6\n"
    "timeslot 2\n"
    "dosinput 1\n"
    "summertime 1\n"
    "sysopbell 0\n"
    "crtsave 0\n"
    "pcisutc 0\n"
    "stimeoffset 1\n"
    "scrolldelay 1\n"
    "; --- telnet logins (0: no limit) ---\n"
    "; logintimeout: seconds for each answer at the login and password prompts\n"
    "; loginperaddr: connections from one address that may be logging in at once\n"
    "; loginpending: connections logging in at once; one more closes the oldest\n"
    "; loginfails: failed logins from one address before it is locked out\n"
    "; loginlock: minutes of the lock; failures are forgotten after as long without one\n"
    "logintimeout 60\n"
    "loginperaddr 3\n"
    "loginpending 20\n"
    "loginfails 10\n"
    "loginlock 10\n"
    "; --- user constraints ---\n"
    "paclen 0\n"
    "minpaclen 40\n"
    "maxpaclen 256\n"
    "mailbeacon 1\n"
    "altboardinfo 0\n"
    "timeoutwarning 1\n"
    "nounknownroute 0\n"
    "asklogin 0\n"
    "smoothheader 0\n"
    "userquota 0\n"
    "maxlogins 0\n"
    "userpw 1\n"
    "readlock 0\n"
    "createboard 1\n"
    "nopurge 0\n"
    "ltquery 0\n"
    "m_filter off\n"
    "; --- server ---\n"
    "tellmode 2\n"
    "oldumail 0\n"
    "defswaplf 2\n"
    "; --- user defaults ---\n"
    "defstatus 0\n"
    "deffbbcheckmode 0\n"
    "defprompt (%b)-->\n"
    "defcmd D\n"
    "defhelp 2\n"
    "deflines 0\n"
    "deflf 0\n"
    "defidir ADEKLMWYZ\n"
    "defudir ADKLMTWYZ\n"
    "defilist ABDJQTWXY\n"
    "defulist ABDJQTWXY\n"
    "defiread ABDEILMPRTUWYZ\n"
    "defuread ABDEILMPRTUWYZ\n"
    "defcheck ABDEJLMWXY\n"
    "defps \n"
    "defrea 0\n"
    "defhold 0\n"
    "defhttpsurface 1\n"
    "; --- message store ---\n"
    "; syncmail 1: a saved mail is on disk (synced) before the sender is told it is saved;\n"
    ";   0 leaves the writing to the system (faster, but a power cut can lose mail)\n"
    "syncmail 1\n"
    "; maxmsgsize: the largest message accepted, in bytes (text and binary part);\n"
    ";   a larger one is refused (2 MB default: an hour and more at radio speeds)\n"
    "maxmsgsize 2097152\n"
    "; --- web front end ---\n"
    "; httprobots 1: robots.txt lets search engines in; 0 keeps them out\n"
    "httprobots 0\n";

// A sysop's file: any order, comments, sections, "=", mixed case, abbreviations.
const char* const configured_input =
    "; my mailbox\n"
    "[mailbox]\n"
    "BoxAddress = db0abc.#bay.deu.eu   ; the address\n"
    "BOXHEADER Tarn Muenchen\n"
    "sysopcall dl1xyz\n"
    "mycall db0abc-8 DB0ABC-3\n"
    "callformat 2\n"
    "bidoffset 2\n"
    "defidir b\n"
    "defps pq\n"
    "infol 30\n"
    "maxbids=200000\n"
    "paclen 128\n"
    "stimeoffset -2\n"
    "m_filter filter.sh -x\n"
    "userpath Mail\\Users\\\n"
    "disable 0\n";

const char* const configured_file =
    "; --- mailbox ---\n"
    "boxaddress DB0ABC.#BAY.DEU.EU\n"
    "boxheader Tarn Muenchen\n"
    "sysopcall DL1XYZ\n"
    "callformat 2\n"
    "savebroken 0\n"
    "infopath info\n"
    "userpath mail/users\n"
    "remerase 1\n"
    "maxbids 200000\n"
    "bidoffset 2\n"
    "; --- packet interface ---\n"
    "mycall DB0ABC-8 DB0ABC-3\n"
    "fwdssid 8\n"
    "; --- timers ---\n"
    "infolife 30\n"
    "userlife 999\n"
    "oldestfwd 30\n"
    "oldestbeacon 1\n"
    "fwdtimeout 60\n"
    "usrtimeout 0\n"
    "holdtime 0\n"
    "; --- logging ---\n"
    "tracelevel 1\n"
    "fwdtrace 0\n"
    "tcpiptrace 0\n"
    "eraselog 0\n"
    "; --- system ---\n"
    "disable 0\n"
    "sfonly 0\n"
    "usvsense 0\n"
    "watchdog 6\n"
    "timeslot 2\n"
    "dosinput 1\n"
    "summertime 1\n"
    "sysopbell 0\n"
    "crtsave 0\n"
    "pcisutc 0\n"
    "stimeoffset -2\n"
    "scrolldelay 1\n"
    "; --- telnet logins (0: no limit) ---\n"
    "; logintimeout: seconds for each answer at the login and password prompts\n"
    "; loginperaddr: connections from one address that may be logging in at once\n"
    "; loginpending: connections logging in at once; one more closes the oldest\n"
    "; loginfails: failed logins from one address before it is locked out\n"
    "; loginlock: minutes of the lock; failures are forgotten after as long without one\n"
    "logintimeout 60\n"
    "loginperaddr 3\n"
    "loginpending 20\n"
    "loginfails 10\n"
    "loginlock 10\n"
    "; --- user constraints ---\n"
    "paclen 128\n"
    "minpaclen 40\n"
    "maxpaclen 256\n"
    "mailbeacon 1\n"
    "altboardinfo 0\n"
    "timeoutwarning 1\n"
    "nounknownroute 0\n"
    "asklogin 0\n"
    "smoothheader 0\n"
    "userquota 0\n"
    "maxlogins 0\n"
    "userpw 1\n"
    "readlock 0\n"
    "createboard 1\n"
    "nopurge 0\n"
    "ltquery 0\n"
    "m_filter filter.sh -x\n"
    "; --- server ---\n"
    "tellmode 2\n"
    "oldumail 0\n"
    "defswaplf 2\n"
    "; --- user defaults ---\n"
    "defstatus 0\n"
    "deffbbcheckmode 0\n"
    "defprompt (%b)-->\n"
    "defcmd D\n"
    "defhelp 2\n"
    "deflines 0\n"
    "deflf 0\n"
    "defidir ABDEKLMWYZ\n"
    "defudir ADKLMTWYZ\n"
    "defilist ABDJQTWXY\n"
    "defulist ABDJQTWXY\n"
    "defiread ABDEILMPRTUWYZ\n"
    "defuread ABDEILMPRTUWYZ\n"
    "defcheck ABDEJLMWXY\n"
    "defps PQ\n"
    "defrea 0\n"
    "defhold 0\n"
    "defhttpsurface 1\n"
    "; --- message store ---\n"
    "; syncmail 1: a saved mail is on disk (synced) before the sender is told it is saved;\n"
    ";   0 leaves the writing to the system (faster, but a power cut can lose mail)\n"
    "syncmail 1\n"
    "; maxmsgsize: the largest message accepted, in bytes (text and binary part);\n"
    ";   a larger one is refused (2 MB default: an hour and more at radio speeds)\n"
    "maxmsgsize 2097152\n"
    "; --- web front end ---\n"
    "; httprobots 1: robots.txt lets search engines in; 0 keeps them out\n"
    "httprobots 0\n";

// The counters live outside the fixture because the hooks in SetUp are lambdas without captures
// and could not reach a member. SetUp zeroes them, so each test counts from its own start.
int ownhadr_calls;
int ownheader_calls;

// Gives each test its own directory and kernel environment, and puts the global boxparams and
// params_hooks back to a known state before and after. Tests mix relative names, as in
// mkdir("trace"), with home.read() and home.write(), which works only while the home directory is
// the current one.
class Params : public ::testing::Test {
protected:
    // The counters are zeroed before params_defaults(), so a hook call made from there would be
    // counted as well. The exact count of 2 in the typed setting test relies on there being none
    // for the header.
    void SetUp() override {
        params_hooks = {};
        params_hooks.ownhadr = [] { ownhadr_calls++; };
        params_hooks.ownheader = [] { ownheader_calls++; };
        ownhadr_calls = ownheader_calls = 0;
        mkdir("trace", 0755);
        params_defaults();
        // Drops whatever earlier tests and the setup logged, so that a later search finds only
        // lines the test itself caused.
        logged();
    }
    // boxparams and the hooks are globals that outlive the fixture, so they are reset for
    // whichever test runs next. The hooks go first, which keeps this last params_defaults() from
    // reaching the counters.
    void TearDown() override {
        params_hooks = {};
        params_defaults();
    }
    // Runs body as a task, as the mailbox does; fails the test when the task
    // was ended before body returned (a level-3 trace, for instance).
    void in_task(const std::function<void()>& body) {
        // env.run() also returns when the task ended early, so its return proves nothing. Only a
        // body that ran to its end sets the flag. The check is an EXPECT, so the calling test
        // carries on after a failure.
        bool finished = false;
        env.run([&] {
            body();
            finished = true;
        });
        EXPECT_TRUE(finished);
    }
    // Loads whatever is on disk now. Tests use it directly when they have prepared the files
    // themselves or want a second load of what the first one saved.
    void reload() { in_task([] { loadparams(); }); }
    // A load with a valid box address also rewrites init.trn, so reading the file afterwards gives
    // the normalised form and not the content passed in. Other files, such as init.bak, stay from
    // earlier loads in the same test.
    void load(const std::string& content) {
        home.write("init.trn", content);
        reload();
    }
    int save() {
        // The tests expect 1 for a written file and 0 for a refused or failed save. A result of -1
        // therefore means that parsave() did not return.
        int result = -1;
        in_task([&] { result = parsave(); });
        return result;
    }
    // Members are destroyed in reverse order, so the kernel environment goes away while its home
    // directory still exists.
    test::TestHome home;
    test::KernelEnv env;
};

using Field = std::function<long()>;

// ---- key matching ----

TEST_F(Params, KeysMatchAbbreviationsInTableOrderAndNeverLongerText) {
    // result is what mbinitbef() returns: 1 for an accepted line, which includes blank lines,
    // comments and section headings, and 0 for an unknown key. field is a function because it has
    // to be read after the line was applied. Where a line must have no effect, expected is the
    // default, such as 1 for tracelevel.
    struct Case {
        const char* line;
        int result;
        Field field;
        long expected;
    } cases[] = {
        {"TRACEL 3", 1, [] { return boxparams.tracelevel; }, 3},
        {"tracelevel=3 ; comment", 1, [] { return boxparams.tracelevel; }, 3},
        {"TraceLevel = 3", 1, [] { return boxparams.tracelevel; }, 3},
        {"   tracelevel 3   ", 1, [] { return boxparams.tracelevel; }, 3},
        {"T 3", 1, [] { return boxparams.tracelevel; }, 3},          // TRACELEVEL is the first T key
        {"D 0", 1, [] { return boxparams.disable; }, 0},             // DISABLE comes before DEF...
        {"DEFS 5", 1, [] { return boxparams.defswaplf; }, 5},        // DEFSWAPLF before DEFSPEECH
        {"MA 4", 1, [] { return boxparams.maxlogins; }, 4},          // MAXLOGINS before MAILBEACON
        {"MAI 0", 1, [] { return boxparams.mailbeacon; }, 0},
        {"USV 1", 1, [] { return boxparams.usvsense; }, 1},
        {"M_F x", 1, [] { return boxparams.m_filter[0]; }, 'x'},
        {"TRACELEVELX 3", 0, [] { return boxparams.tracelevel; }, 1},
        {"TRACELEVEL3", 0, [] { return boxparams.tracelevel; }, 1},
        {"NOSUCHKEY 3", 0, [] { return boxparams.tracelevel; }, 1},
        {"tracelevel", 1, [] { return boxparams.tracelevel; }, 1},   // empty value: no change
        {"tracelevel =", 1, [] { return boxparams.tracelevel; }, 1},
        {"", 1, [] { return boxparams.tracelevel; }, 1},
        {"; tracelevel 3", 1, [] { return boxparams.tracelevel; }, 1},
        {"[tracelevel 3]", 1, [] { return boxparams.tracelevel; }, 1},
        {"NEXTBID 77", 1, [] { return boxparams.tracelevel; }, 1},   // accepted, no effect
        {"HADRS 0", 1, [] { return boxparams.tracelevel; }, 1},
        {"TIMESLOT 10", 1, [] { return boxparams.timeslot; }, 2},    // read without effect
        {"SCROLLDELAY 9", 1, [] { return boxparams.scrolldelay; }, 1},
        {"DEFHTTPSURFACE 0", 1, [] { return boxparams.defhttpsurface; }, 1},
    };
    for (const Case& c : cases) {
        // Each case needs fresh defaults. The 3 left by "TRACEL 3" would otherwise make the later
        // cases that expect an untouched 1 fail.
        params_defaults();
        EXPECT_EQ(mbinitbef(c.line, 1), c.result) << c.line;
        EXPECT_EQ(c.field(), c.expected) << c.line;
    }
}

TEST_F(Params, TypedSettingKeepsSemicolonsAndValidBoxAddressEnables) {
    // The second argument tells where the line comes from: 0 is typed by the sysop, 1 is read from
    // the file. Only in the file does a semicolon start a comment, so the same text gives "My;Box"
    // here and "My" below. The header hook runs both times.
    EXPECT_EQ(mbinitbef("boxheader My;Box", 0), 1);
    EXPECT_STREQ(boxparams.boxheader, "My;Box");
    EXPECT_EQ(mbinitbef("boxheader My;Box", 1), 1);
    EXPECT_STREQ(boxparams.boxheader, "My");
    EXPECT_EQ(ownheader_calls, 2);

    // From the file a valid address leaves the mailbox disabled; typed, it enables it.
    mbinitbef("boxaddress n0call.#bay.deu.eu", 1);
    EXPECT_EQ(boxparams.disable, 1);
    mbinitbef("boxaddress n0call.#bay.deu.eu", 0);
    EXPECT_EQ(boxparams.disable, 0);

    // An invalid one typed changes the address but not DISABLE.
    boxparams.disable = 1;
    mbinitbef("boxaddress nocall.#bay", 0);
    EXPECT_STREQ(boxparams.boxadress, "NOCALL.#BAY");
    EXPECT_EQ(boxparams.disable, 1);
}

// ---- values of the special kinds ----

TEST_F(Params, TextPathLetterAndCallValues) {
    struct Case {
        const char* line;
        std::function<std::string()> field;
        std::string expected;
    } cases[] = {
        {"boxaddress n0abc-5.#bay.deu.eu", [] { return std::string(boxparams.boxadress); }, "N0ABC-5.#BAY.DEU.EU"},
        {"boxaddress n0abc-5.#bay.deu.eu", [] { return std::string(boxparams.boxcall); }, "N0ABC"},
        {"boxadress db0abcdef.#x", [] { return std::string(boxparams.boxcall); }, "DB0ABC"},
        {"boxaddress DB0ABC", [] { return std::string(boxparams.boxcall); }, "DB0ABC"},
        {"boxaddress A23456789012345678901234567890123456789TAIL",
         [] { return std::string(boxparams.boxadress); }, "A23456789012345678901234567890123456789"},
        // Cut inside blanks: the field does not keep blanks at its end, which a reload would drop.
        {"boxheader 12345678901234567890123456789012345678          X",
         [] { return std::string(boxparams.boxheader); }, "12345678901234567890123456789012345678"},
        {"defcmd r", [] { return std::string(boxparams.defcmd); }, "R"},
        {"sysopcall dl1xyz", [] { return std::string(boxparams.sysopcall); }, "DL1XYZ"},
        {"defprompt %c>", [] { return std::string(boxparams.defprompt); }, "%c>"},
        {"userpath Mail\\User\\", [] { return std::string(boxparams.userpath); }, "mail/user"},
        {"infopath Boards//", [] { return std::string(boxparams.infopath); }, "boards"},
        {"userpath /", [] { return std::string(boxparams.userpath); }, "user"},   // nothing left: no change
        {"mycall n0call-3 n0call-4", [] { return std::string(boxparams.mycall[1]); }, "N0CALL-4"},
        {"mycall ABCDEFGHIJKLMN", [] { return std::string(boxparams.mycall[0]); }, "ABCDEFGHI"},
    };
    for (const Case& c : cases) {
        params_defaults();
        mbinitbef(c.line, 1);
        EXPECT_EQ(c.field(), c.expected) << c.line;
    }
    struct stat st;
    EXPECT_EQ(stat("mail/user", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(home.exists("boards"));

    params_defaults();
    mbinitbef("mycall a b c d e", 1);
    EXPECT_EQ(boxparams.mycalls, 0);
    mbinitbef("mycall a b c d", 1);
    EXPECT_EQ(boxparams.mycalls, 4);
}

TEST_F(Params, OptionLettersAreOnlyAdded) {
    // The calls in this test build on each other, as the defaults are not restored in between. The
    // default letters ADEKLMWYZ first gain B.
    mbinitbef("defidir B", 1);
    EXPECT_EQ(boxparams.defidir, mask("ABDEKLMWYZ"));
    mbinitbef("defidir -x,y 7", 1);   // anything but letters is ignored
    // Of "-x,y 7" only X is new, since Y was already set. The minus sign does not take a letter
    // away.
    EXPECT_EQ(boxparams.defidir, mask("ABDEKLMWXYZ"));
    // The default of defps is empty, so the result is Q alone.
    mbinitbef("defps q", 1);
    EXPECT_EQ(boxparams.defps, mask("Q"));
}

// ---- corrections ----

TEST_F(Params, CorrectionsWithTheirLogTexts) {
    // Many cases come in pairs on both sides of a limit, such as oldestbeacon 1000 and 1001, or
    // maxpaclen 40 and 41 against the default minpaclen of 40. Values too large for a field stop
    // at its maximum, 65535 for sysopbell and 32767 for readlock. A value without digits reads as
    // 0, unlike an empty value, which changes nothing.
    struct Case {
        const char* line;
        Field field;
        long expected;
        const char* log;   // null: nothing is logged
    } cases[] = {
        {"infolife 0", [] { return boxparams.infolife; }, 999, nullptr},
        {"infolife -1", [] { return boxparams.infolife; }, 999, nullptr},
        {"infolife 30", [] { return boxparams.infolife; }, 30, nullptr},
        {"userlife 0", [] { return boxparams.userlife; }, 999, nullptr},
        {"oldestfwd 0", [] { return boxparams.oldestfwd; }, 999, nullptr},
        {"oldestbeacon 0", [] { return boxparams.oldestbeacon; }, 1, nullptr},
        {"oldestbeacon 1001", [] { return boxparams.oldestbeacon; }, 1, nullptr},
        {"oldestbeacon 1000", [] { return boxparams.oldestbeacon; }, 1000, nullptr},
        {"maxbids 1000", [] { return boxparams.maxbids; }, 131072, nullptr},
        {"maxbids 200000", [] { return boxparams.maxbids; }, 200000, nullptr},
        {"maxbids 99999999999999999999", [] { return boxparams.maxbids; }, 4294967295L, nullptr},
        {"bidoffset 4", [] { return boxparams.bidoffset; }, 0, nullptr},
        {"bidoffset 3", [] { return boxparams.bidoffset; }, 3, nullptr},
        {"ltquery 3", [] { return boxparams.ltquery; }, 0, nullptr},
        {"tellmode 3", [] { return boxparams.tellmode; }, 2, nullptr},
        {"tellmode 1", [] { return boxparams.tellmode; }, 1, nullptr},
        {"callformat 3", [] { return boxparams.callformat; }, 0, nullptr},
        {"callformat 2", [] { return boxparams.callformat; }, 2, nullptr},
        {"callformat 1", [] { return boxparams.callformat; }, 2, "box callformat wrong, not saved"},
        {"paclen 39", [] { return boxparams.paclen; }, 0, "paclen only between 40-255 or 0"},
        {"paclen 256", [] { return boxparams.paclen; }, 0, "paclen only between 40-255 or 0"},
        {"paclen -40", [] { return boxparams.paclen; }, 0, "paclen only between 40-255 or 0"},
        {"paclen 40", [] { return boxparams.paclen; }, 40, nullptr},
        {"paclen 255", [] { return boxparams.paclen; }, 255, nullptr},
        {"minpaclen 39", [] { return boxparams.minpaclen; }, 40, "minpaclen too small, now 40"},
        {"minpaclen 80", [] { return boxparams.minpaclen; }, 80, nullptr},
        {"maxpaclen 257", [] { return boxparams.maxpaclen; }, 256, "maxpaclen too big, now 256"},
        {"maxpaclen 40", [] { return boxparams.maxpaclen; }, 256, "maxpaclen <= minpaclen, now 256"},
        {"maxpaclen 41", [] { return boxparams.maxpaclen; }, 41, nullptr},
        {"summertime 2", [] { return boxparams.summertime; }, 1, "summertime only 0 or 1, set to 1"},
        {"summertime 0", [] { return boxparams.summertime; }, 0, nullptr},
        {"sysopbell 70000", [] { return boxparams.sysopbell; }, 65535, nullptr},
        {"stimeoffset -5", [] { return boxparams.stimeoffset; }, -5, nullptr},
        {"readlock 99999", [] { return boxparams.readlock; }, 32767, nullptr},
        {"tracelevel abc", [] { return boxparams.tracelevel; }, 0, nullptr},
    };
    for (const Case& c : cases) {
        params_defaults();
        mbinitbef("boxaddress N0CALL.#BAY.DEU.EU", 1);   // valid under ham rules, not under CB rules
        // Removes anything the address line may have logged, because the silent cases below demand
        // an empty log.
        logged();
        mbinitbef(c.line, 1);
        EXPECT_EQ(c.field(), c.expected) << c.line;
        std::string log = logged();
        // A logged correction is searched for as part of the text, while a silent one must leave
        // the log completely empty. That catches a new message added to a case that had none.
        if (c.log) EXPECT_NE(log.find(std::string("mbinitbef: ") + c.log), std::string::npos) << c.line << log;
        else EXPECT_EQ(log, "") << c.line;
    }
}

// ---- load and save ----

TEST_F(Params, FreshMailboxWritesEveryDefaultInSectionOrder) {
    // There is no init.trn yet, so this load creates it. The default address does not stop that;
    // it only protects a file that already exists. With no old file there is nothing to keep,
    // hence no init.bak.
    reload();
    EXPECT_EQ(home.read("init.trn"), default_file);
    EXPECT_FALSE(home.exists("init.$$$"));
    EXPECT_FALSE(home.exists("init.bak"));
    EXPECT_EQ(boxparams.mycalls, 0);   // the default box call is no call sign
    EXPECT_GE(ownhadr_calls, 1);
    EXPECT_NE(boxparams.loadtime, 0);
}

TEST_F(Params, KernelDefaultsAgreeWithTheKeyTable) {
    params_defaults();
    boxparams_t loaded = boxparams;
    // Without clearing the record, the values left by params_defaults() would satisfy every check
    // below. All eight compared defaults are nonzero, so a field that boxparams_kernel_defaults()
    // leaves out shows up as 0.
    memset(&boxparams, 0, sizeof boxparams);
    boxparams_kernel_defaults();
    EXPECT_EQ(boxparams.tracelevel, loaded.tracelevel);
    EXPECT_EQ(boxparams.watchdog, loaded.watchdog);
    EXPECT_EQ(boxparams.timeslot, loaded.timeslot);
    EXPECT_EQ(boxparams.scrolldelay, loaded.scrolldelay);
    EXPECT_EQ(boxparams.timeoutwarning, loaded.timeoutwarning);
    EXPECT_EQ(boxparams.summertime, loaded.summertime);
    EXPECT_EQ(boxparams.stimeoffset, loaded.stimeoffset);
    EXPECT_EQ(boxparams.fwdtimeout, loaded.fwdtimeout);
}

TEST_F(Params, SavedFileLoadsAgainWithoutComplaint) {
    reload();                      // a fresh mailbox writes its file
    load(home.read("init.trn") + "tcpip 5\n");
    EXPECT_EQ(logged().find("ini:"), std::string::npos);
}

// The offset of the mailbox clock from the UTC clock of the test machine.
int64_t clockshift() { return int64_t(platform::wall_seconds()) - utcnow(); }

// The zone letter of the time of the newest line of the system log that
// holds text (the lines begin "dd.mm.yy hh:mm:ssz").
char zone_of_line(const std::string& log, const char* text) {
    size_t at = log.rfind(text);
    if (at == std::string::npos) return '?';
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return log[start + 17];
}

TEST_F(Params, TimesOfALoadAreOnTheScaleOfTheFile) {
    // The defaults shift the clock (PC clock in local time, one hour east
    // plus summer time); the file says the PC clock shows UTC. The unknown
    // line comes first, so the read logs it before it reaches PCISUTC.
    ASSERT_NE(clockshift(), 0);
    const std::string file = "boxaddress n0call.#bay.deu.eu\nfrobnicate 3\npcisutc 1\n";
    for (int load_number = 1; load_number <= 2; load_number++) {   // start, then NEW
        load(file);
        EXPECT_EQ(clockshift(), 0) << load_number;
        EXPECT_LT(std::abs(int64_t(platform::wall_seconds()) - boxparams.loadtime), 60) << load_number;
        EXPECT_EQ(zone_of_line(home.read("trace/syslog.trn"), "frobnicate"), 'z') << load_number;
    }
    // Back to local time: the load and its log already use it.
    load("boxaddress n0call.#bay.deu.eu\nfrobnicate 3\npcisutc 0\nstimeoffset 3\nsummertime 0\n");
    EXPECT_EQ(clockshift(), 3 * 3600);
    EXPECT_LT(std::abs(utcnow() - boxparams.loadtime), 60);
    EXPECT_EQ(zone_of_line(home.read("trace/syslog.trn"), "frobnicate"), 'l');
}

TEST_F(Params, ClockKeysAreReadAheadWithoutATaskAndAlone) {
    home.write("init.trn", "tracelevel 3\nPCIS 1\nstimeoffset=5 ; east\nsummertime 7\n");
    loadclockparams();
    EXPECT_EQ(boxparams.pcisutc, 1);
    EXPECT_EQ(boxparams.stimeoffset, 5);
    EXPECT_EQ(boxparams.summertime, 1);     // corrected, quietly: the full load logs it
    EXPECT_EQ(boxparams.tracelevel, 1);     // everything else waits for the load
    EXPECT_EQ(logged(), "");

    // A newer legacy file is what the load will take over, so its clock counts.
    home.write("trn.ini", "stimeoffset 2\n");
    struct timeval old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimes((home.path() + "/init.trn").c_str(), old_times);
    loadclockparams();
    EXPECT_EQ(boxparams.stimeoffset, 2);
    EXPECT_EQ(boxparams.pcisutc, 0);        // not in the file: the default

    ::unlink((home.path() + "/trn.ini").c_str());
    ::unlink((home.path() + "/init.trn").c_str());
    boxparams.stimeoffset = 9;
    loadclockparams();
    EXPECT_EQ(boxparams.stimeoffset, 1);
}

TEST_F(Params, ConfiguredFileIsRewrittenInSaveOrder) {
    load(configured_input);
    EXPECT_EQ(home.read("init.trn"), configured_file);
    // The backup holds the sysop's text byte for byte, so comments and ordering that the rewrite
    // drops can still be found there.
    EXPECT_EQ(home.read("init.bak"), configured_input);
    EXPECT_EQ(boxparams.mycalls, 2);
    EXPECT_STREQ(boxparams.mycall[0], "DB0ABC-8");
    EXPECT_STREQ(boxparams.mycall[1], "DB0ABC-3");
}

TEST_F(Params, RoundTripLoadSaveLoadIsEqual) {
    load(configured_input);
    boxparams_t first = record();
    std::string saved = home.read("init.trn");
    reload();
    EXPECT_TRUE(same(first, record()));
    EXPECT_EQ(home.read("init.trn"), saved);

    // And from the defaults, with listen calls completed after the save.
    load("boxaddress n0call.#bay.deu.eu\n");
    boxparams_t second = record();
    reload();
    EXPECT_TRUE(same(second, record()));

    // A text value that begins with '=' (the separator the reader allows after a key).
    load("boxaddress n0call.#bay.deu.eu\nboxheader = =Gateway\n");
    EXPECT_STREQ(boxparams.boxheader, "=Gateway");
    reload();
    EXPECT_STREQ(boxparams.boxheader, "=Gateway");
}

TEST_F(Params, ListenCallsAreCompletedWithSsid8And7ButNotSaved) {
    load("boxaddress n0call.#bay.deu.eu\n");
    EXPECT_EQ(boxparams.mycalls, 2);
    EXPECT_STREQ(boxparams.mycall[0], "N0CALL-8");
    EXPECT_STREQ(boxparams.mycall[1], "N0CALL-7");
    // The line ends directly after the key, which shows that the completed calls did not get into
    // the file. Saved calls would remain as explicit ones after a change of the box address.
    EXPECT_NE(home.read("init.trn").find("\nmycall\n"), std::string::npos);

    // A call that is given keeps the first place, and only the second is filled, with SSID 7. The
    // -8 call is not added.
    load("boxaddress n0call.#bay.deu.eu\nmycall N0CALL-3\n");
    EXPECT_EQ(boxparams.mycalls, 2);
    EXPECT_STREQ(boxparams.mycall[0], "N0CALL-3");
    EXPECT_STREQ(boxparams.mycall[1], "N0CALL-7");

    // With more than two calls given nothing is completed, and all three stay in their order.
    load("boxaddress n0call.#bay.deu.eu\nmycall a-1 b-2 c-3\n");
    EXPECT_EQ(boxparams.mycalls, 3);
    EXPECT_STREQ(boxparams.mycall[2], "C-3");
}

TEST_F(Params, ReadOnlyKeysAreSavedWithTheirDefaults) {
    load("boxaddress n0call.#bay.deu.eu\ntimeslot 10\nscrolldelay 7\n");
    // The lines are accepted but change nothing, and the save then replaces the sysop's 10 and 7
    // in init.trn by the defaults.
    EXPECT_EQ(boxparams.timeslot, 2);
    std::string saved = home.read("init.trn");
    EXPECT_NE(saved.find("\ntimeslot 2\n"), std::string::npos);
    EXPECT_NE(saved.find("\nscrolldelay 1\n"), std::string::npos);
}

TEST_F(Params, UnknownLinesAreLoggedWithTheirNumberFromZero) {
    load("; comment\nboxaddress n0call.#bay.deu.eu\nfrobnicate 3\n");
    EXPECT_NE(logged().find("ini: line 2: frobnicate 3"), std::string::npos);
}

TEST_F(Params, LegacyFileIsTakenOverOnlyWhenNewer) {
    home.write("init.trn", "boxaddress n0call.#bay.deu.eu\ninfolife 10\n");
    home.write("trn.ini", "boxaddress n0call.#bay.deu.eu\ninfolife 20\n");
    // The entries are the access and the modification time. Both files are written within moments
    // of each other, so one gets a time far in the past to make the order certain.
    struct timeval old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimes((home.path() + "/init.trn").c_str(), old_times);
    reload();
    EXPECT_EQ(boxparams.infolife, 20);
    EXPECT_FALSE(home.exists("trn.ini"));

    // Now the other way round: the load above has just rewritten init.trn, and the old time goes
    // to trn.ini. It is ignored and stays on disk, and infolife keeps the 20 taken over before.
    home.write("trn.ini", "boxaddress n0call.#bay.deu.eu\ninfolife 30\n");
    utimes((home.path() + "/trn.ini").c_str(), old_times);
    reload();
    EXPECT_EQ(boxparams.infolife, 20);
    EXPECT_TRUE(home.exists("trn.ini"));
}

TEST_F(Params, InvalidBoxCallNeverOverwritesAnExistingFile) {
    // A file with only comments keeps the placeholder address: it is left alone.
    const std::string comments = "; nothing configured yet\n;\n";
    // The placeholder address is not a valid call, so the save that follows the load is refused.
    // An explicit save() below is refused in the same way and returns 0.
    load(comments);
    EXPECT_EQ(home.read("init.trn"), comments);
    EXPECT_NE(logged().find("parsave: BOXADDR not specified, not saved"), std::string::npos);
    EXPECT_EQ(save(), 0);

    // With a valid address it is rewritten with every default.
    load("; configured\nboxaddress MYCALL.#BAY.DEU.EU\nboxaddress n0call.#bay.deu.eu\n");
    std::string expected = default_file;
    // 18 is the length of MYCALL.#BAY.DEU.EU. Nothing else differs from the defaults, because the
    // listen calls derived from the new address are not saved.
    expected.replace(expected.find("MYCALL.#BAY.DEU.EU"), 18, "N0CALL.#BAY.DEU.EU");
    EXPECT_EQ(home.read("init.trn"), expected);
}

TEST_F(Params, ExistingFileThatCannotBeReadIsNotOverwritten) {
    mkdir("init.trn", 0755);   // exists, but reading it fails
    reload();
    // The log is kept in a variable because fetching it empties the ring, and two searches follow.
    std::string log = logged();
    EXPECT_NE(log.find("ini: init.trn read error"), std::string::npos) << log;
    EXPECT_EQ(log.find("mbparsave"), std::string::npos) << log;   // no save was tried
    EXPECT_FALSE(home.exists("init.$$$"));
}

// ---- crash-safe rewrite ----

TEST_F(Params, SaveKeepsTheOldFileAsBackup) {
    load("boxaddress n0call.#bay.deu.eu\ninfolife 10\n");
    // Read back from disk, since load() has already replaced the short text by the full file.
    std::string first = home.read("init.trn");
    // A typed setting changes only the record in memory; the file follows with save().
    mbinitbef("infolife 11", 0);
    ASSERT_EQ(save(), 1);
    // The load left its own short input in init.bak. Finding the normalised file there now shows
    // that each save replaces the backup.
    EXPECT_EQ(home.read("init.bak"), first);
    EXPECT_NE(home.read("init.trn").find("\ninfolife 11\n"), std::string::npos);
    EXPECT_FALSE(home.exists("init.$$$"));
}

TEST_F(Params, FailedWriteLeavesTheOldFile) {
    load("boxaddress n0call.#bay.deu.eu\ninfolife 10\n");
    std::string before = home.read("init.trn");
    mbinitbef("infolife 11", 0);

    // A file size limit makes the new file's write fail part way.
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    // The complete file is well over 300 bytes, so the write gets under way and then fails. Only
    // the soft limit is lowered, because a process may raise that again up to the hard limit
    // without special rights.
    small.rlim_cur = 300;
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with an error that the save can handle.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    int result = save();
    // The limit applies to the whole process, so it is lifted before any check runs and could
    // write output of its own.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(home.read("init.trn"), before);
    EXPECT_FALSE(home.exists("init.$$$"));
    // 27 is EFBIG on Linux, the error for a write beyond the file size limit.
    EXPECT_NE(logged().find("mbparsave: errno=27"), std::string::npos);
}

TEST_F(Params, ScratchFileThatCannotBeOpenedLeavesTheOldFile) {
    load("boxaddress n0call.#bay.deu.eu\ninfolife 10\n");
    std::string before = home.read("init.trn");
    // A directory of that name cannot be opened for writing. It is made only after load(), which
    // saves through the same scratch file.
    mkdir("init.$$$", 0755);
    // The load has already called the hook, so the count starts again to see the failed save
    // alone.
    ownhadr_calls = 0;
    mbinitbef("infolife 11", 0);
    EXPECT_EQ(save(), 0);
    EXPECT_EQ(home.read("init.trn"), before);
    EXPECT_NE(logged().find("mbparsave: fopen errno="), std::string::npos);
    EXPECT_EQ(ownhadr_calls, 1);   // the own address entry is still refreshed
}

// ---- damaged and hostile files ----

// Every text field still ends inside its width.
void expect_terminated() {
    // strnlen() returns the full size when it finds no terminator, so a result below the size
    // proves that there is one inside the field. It does not read past the end even if the text
    // does.
    EXPECT_LT(strnlen(boxparams.boxcall, sizeof boxparams.boxcall), sizeof boxparams.boxcall);
    EXPECT_LT(strnlen(boxparams.boxadress, sizeof boxparams.boxadress), sizeof boxparams.boxadress);
    EXPECT_LT(strnlen(boxparams.boxheader, sizeof boxparams.boxheader), sizeof boxparams.boxheader);
    EXPECT_LT(strnlen(boxparams.sysopcall, sizeof boxparams.sysopcall), sizeof boxparams.sysopcall);
    EXPECT_LT(strnlen(boxparams.userpath, sizeof boxparams.userpath), sizeof boxparams.userpath);
    EXPECT_LT(strnlen(boxparams.infopath, sizeof boxparams.infopath), sizeof boxparams.infopath);
    EXPECT_LT(strnlen(boxparams.defprompt, sizeof boxparams.defprompt), sizeof boxparams.defprompt);
    EXPECT_LT(strnlen(boxparams.defcmd, sizeof boxparams.defcmd), sizeof boxparams.defcmd);
    EXPECT_LT(strnlen(boxparams.m_filter, sizeof boxparams.m_filter), sizeof boxparams.m_filter);
    EXPECT_GE(boxparams.mycalls, 0);
    EXPECT_LE(boxparams.mycalls, 4);
    // Checks all the slots, including those beyond mycalls.
    for (auto& call : boxparams.mycall) EXPECT_LT(strnlen(call, sizeof call), sizeof call);
}

TEST_F(Params, HostileLinesLoadWhatIsValid) {
    // A reader that took 255 characters at a time would get the A's first and then a piece
    // starting with "TRACELEVEL 4". If that piece counted as a line, tracelevel would become 4
    // instead of the 3 set before it.
    std::string hidden_line = std::string(255, 'A') + "TRACELEVEL 4" + std::string(2000, ' ');
    // Literals with embedded NUL bytes carry the s suffix, since a plain char pointer would end at
    // the first one. In "NUL as blank" the literal is split before the 6, because \06 would be
    // read as a single octal escape. An empty check means that only the common checks in the loop
    // apply.
    struct Case {
        const char* name;
        std::string line;
        std::function<void()> check;
    } cases[] = {
        {"garbage", "!!@@## %s %n %99999d", [] {}},
        {"overlong key", std::string(300, 'K') + " 4", [] {}},
        {"overlong known key", "TRACELEVEL" + std::string(500, 'L') + " 4", [] {}},
        {"overlong value", "boxheader " + std::string(1000, 'x'),
         [] { EXPECT_EQ(std::string(boxparams.boxheader), std::string(44, 'x')); }},
        {"overlong path", "infopath " + std::string(200, 'p'),
         [] { EXPECT_EQ(std::string(boxparams.infopath), std::string(28, 'p')); }},
        {"binary bytes", "\x80\xff\x01\x02 boxheader \xfe"s, [] {}},
        {"high bytes in a value", "boxheader Caf\xe9",
         [] { EXPECT_STREQ(boxparams.boxheader, "Caf\xe9"); }},
        {"NUL bytes", "\0\0garbage\0\0"s, [] {}},
        {"NUL as blank", "fwdssid\0" "6"s, [] { EXPECT_EQ(boxparams.fwdssid, 6); }},
        {"control characters", "boxheader A\x1b[2JB\x07", [] { EXPECT_STREQ(boxparams.boxheader, "A [2JB"); }},
        {"carriage return", "defcmd r\r", [] { EXPECT_STREQ(boxparams.defcmd, "R"); }},
        // The tail of an overlong line is skipped, never read as a line of its own.
        {"100 KB line", std::string(100 * 1024, 'z'), [] {}},
        {"line tail looks like a key", hidden_line, [] {}},
        {"only a separator", "=", [] {}},
        {"separator and value", "= 5", [] {}},
        {"huge number", "infolife 99999999999999999999999999", [] { EXPECT_EQ(boxparams.infolife, 65535); }},
        {"many listen calls", "mycall " + std::string(300, 'C'),
         [] { EXPECT_STREQ(boxparams.mycall[0], "CCCCCCCCC"); }},
        {"percent in text", "defprompt %s%s%s%n", [] { EXPECT_STREQ(boxparams.defprompt, "%s%s%s%n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line under test stands between two good ones. tracelevel shows that it did not
        // disturb what came before, and sysopbell that the loader found the start of the next line
        // again.
        load("boxaddress n0call.#bay.deu.eu\ntracelevel 3\n" + c.line + "\nsysopbell 5");   // no final line end
        EXPECT_EQ(boxparams.tracelevel, 3);
        EXPECT_EQ(boxparams.sysopbell, 5);
        EXPECT_STREQ(boxparams.boxcall, "N0CALL");
        c.check();
        expect_terminated();
        // What was loaded is saved so that it loads again the same.
        boxparams_t loaded = record();
        // Loads the file that load() has just rewritten, so a text value that cannot survive being
        // saved and parsed again shows up here.
        reload();
        EXPECT_TRUE(same(loaded, record()));
    }
}

TEST_F(Params, RandomBytesNeverHarmTheRecord) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. It is not
    // reset between rounds, so each round goes on in the sequence.
    uint32_t seed = 12345;
    for (int round = 0; round < 20; round++) {
        std::string junk;
        for (int i = 0; i < 4000; i++) {
            // The unsigned product wraps around at 32 bits, which is well defined. The byte is
            // taken from bits 16 to 23, since the low bits of such a generator repeat after a
            // short period.
            seed = seed * 1103515245u + 12345u;
            junk += char(seed >> 16);
        }
        // Some real keys among the junk, so that values are parsed too.
        junk += "\nboxheader " + junk.substr(0, 80) + "\nmycall " + junk.substr(100, 60) + "\n";
        // Besides the text widths, this checks through in_task() that the load came to its end and
        // did not break off the task.
        load(junk);
        expect_terminated();
    }
}

TEST_F(Params, OverlongTypedLineIsBounded) {
    // A typed line goes straight to mbinitbef() and does not pass through the file reader, so the
    // parser itself has to cope with the length. The header keeps the same 44 characters as when
    // it comes from a file.
    std::string line = "boxheader " + std::string(10000, 'q');
    EXPECT_EQ(mbinitbef(line.c_str(), 0), 1);
    EXPECT_EQ(std::string(boxparams.boxheader), std::string(44, 'q'));
}

}  // namespace
}  // namespace tarn
