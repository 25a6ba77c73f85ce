// The sysop's command table through the command interpreter: who reaches
// it, the abbreviations, the parameter lines, the file commands and their
// limits, the switching of input and output (IMPORT, EXPORT), the board
// commands and the task commands.
#include "link/l2link.h"
#include "app/sysopcmd.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "connection/params.h"
#include "connection/tablematch.h"
#include "console/window.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "store/beacon.h"
#include "store/boards.h"
#include "store/maildir.h"
#include "store/storefixture.h"
#include "util/textscan.h"
#include "testutil/session.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::count;
using test::Msg;
using test::T0;

// The interpreter puts the typed line behind this text, so the tests build the full answer from
// both.
const char UNKNOWN[] = "Sorry, not possible here: ";

// Fixture for one typed line at a time: it lays out a board tree with two bulletins, and the
// helpers below log in, run the line and return what was sent. Afterwards the inherited end and
// result tell how the session and the command ended.
class Sysop : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // A leading blank makes test a board below all. The two numbers are the longest and the
        // shortest lifetime in days, as the LIFETIME test reads them back.
        home.write(BOARDS_FILE, std::string(BOARDS_HEADER) + "all       999   0\n test      30   5\n");
        maildir_hooks.nodir = [](const char* name) { putf(ms(35), name); };
        // The two times differ by a day, so the files get different names; the listings show the
        // messages as 1 and 2.
        put(T0 - 3 * 86400, "DL1ABC", "First bulletin");
        put(T0 - 2 * 86400, "N0CALL", "Second one");
    }
    void TearDown() override {
        maildir_hooks = maildir_hooks_t{};
        beacon_hooks = beacon_hooks_t{};
        sysop_hooks = sysop_hooks_t{};
        boards_reset();
        SessionTest::TearDown();
    }
    // The file name is derived from the time, so two messages with the same time would overwrite
    // each other. It is lowered to match the lower-case directory names.
    void put(int32_t t, const char* sender, const char* title) {
        Msg m;
        m.sender = sender;
        m.title = title;
        std::string name = time2f(t);
        for (char& c : name) c = ascii_tolower(c);
        home.write("info/all/test/" + name, test::message_text(m));
    }
    // The login with the sysop mark (or without), the board tree loaded.
    std::function<void(taskstate_t*)> as(int sysop) {
        // The closure keeps its own copy of the mark, since it runs later, inside the session and
        // before the typed line. It also holds the fixture's pointer and must not outlive the
        // test.
        return [this, sysop](taskstate_t* ts) {
            link.idle = 0;   // a session before may have ended by the station's silence
            readtree();
            // Clearing the option words keeps the expected output independent of the user's
            // settings.
            for (uint32_t& m : ts->user.opts) m = 0;
            ts->sysop = uint8_t(sysop);
            // Drops what the login has sent, so the returned text begins with the answer to the
            // command.
            link.sent.clear();
        };
    }
    // The output of one line typed by the sysop.
    std::string sysop(const char* line) { return command(line, as(1)); }
};

// --- the table ---------------------------------------------------------------

const char* const sysop_table[SCMD_COUNT] = {
    "CONNECT", "LOGIN", "CALL", "OSHELL", "TNC", "W2", "UWIN", "TWIN", "RTEXT", "CAT",
    "RPRG", "WTEXT", "WPRG", "RBIN", "WBIN", "SLR", "CLOG", "REORG", "LIFETIME", "MKBOARD",
    "RMBOARD", "MVBOARD", "SHUTDOWN", "NEW", "KILL", "TEST", "IMPORT", "DISABLE", "ENABLE", "SETUSER",
    "BEACON", "GREP", "TGREP", "TAIL", "BEGIN", "BATCH", "EXPORT", "PWGEN", "POSTFWD", "MONITOR",
    "NOTE", "MACRO", "CFGFLEX", "ORM", "OMV", "OCP", "OMD", "APPEND", "HOLD", "SETPW",
    "WYAPP", "RYAPP", "MD2SUM", "MD5SUM", "YMBTEST", "SCMDLIST",
};

// The order of the rows is part of the behaviour, because an abbreviation selects the first row it
// fits. S fits SLR (16), SHUTDOWN (23), SETUSER (30) and SETPW (50) and gives SLR; SE gives
// SETUSER, and it takes SETP to reach SETPW.
TEST(SysopTable, WordsInOrderAndAbbreviationsSelectTheFirst) {
    for (int i = 0; i < SCMD_COUNT; i++) EXPECT_STREQ(sysopcommands[i].word, sysop_table[i]) << i + 1;
    // A null word stands for a text that must match no row. SETUSERS is such a case: a text longer
    // than the word is not an abbreviation of it.
    struct Case {
        const char* text;
        const char* word;
    } cases[] = {
        {"S", "SLR"},      {"SH", "SHUTDOWN"}, {"SE", "SETUSER"}, {"SETP", "SETPW"}, {"E", "ENABLE"},
        {"EX", "EXPORT"},  {"exp -a", "EXPORT"}, {"M", "MKBOARD"}, {"MD", "MD2SUM"}, {"T", "TNC"},
        {"TA", "TAIL"},    {"O", "OSHELL"},  {"OM", "OMV"},        {"C", "CONNECT"}, {"CA", "CALL"},
        {"CAT", "CAT"},
        {"SETUSERS", nullptr}, {"XYZ", nullptr},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        // The result is the row number counted from 1, with 0 for no match, hence the n - 1 below.
        int n = tablematch(sysop_words(), &p, 0);
        if (!c.word) {
            EXPECT_EQ(n, 0) << c.text;
            continue;
        }
        // Stops before the table is indexed with -1.
        ASSERT_GT(n, 0) << c.text;
        EXPECT_STREQ(sysopcommands[n - 1].word, c.word) << c.text;
    }
}

TEST_F(Sysop, ScmdlistPrintsTheTableNumbered) {
    std::string out = sysop("SCMDLIST");
    // Every row begins on a new line with its number in brackets, so this counts the 56 rows.
    EXPECT_EQ(count(out, "\n("), 56) << out;
    EXPECT_EQ(out.substr(0, 15), "\n(01) CONNECT\n(");
    EXPECT_NE(out.find("(30) SETUSER\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 14), "(56) SCMDLIST\n");
}

// --- who reaches the table ---------------------------------------------------

TEST_F(Sysop, OnlyTheSysopReachesTheTableAndThenThroughNoMailboxWord) {
    home.write("trace/syslog_r.trn", "a log line\n");
    // Without the mark every sysop word is an unknown command, and so is a
    // parameter key: nothing changes.
    boxparams.maxlogins = 0;
    EXPECT_EQ(command("SCMDLIST", as(0)), std::string(UNKNOWN) + "SCMDLIST\n");
    EXPECT_EQ(command("maxlogins 4", as(0)), std::string(UNKNOWN) + "maxlogins 4\n");
    EXPECT_EQ(boxparams.maxlogins, 0);
    EXPECT_EQ(end.errors, CMD_ERROR_BAD);
    EXPECT_FALSE(home.exists("init.trn"));

    // With the mark: a mailbox word still comes first (S is SEND there), the
    // sysop table answers the rest, and a handled line clears the errors.
    EXPECT_NE(sysop("SLR").find("a log line\n"), std::string::npos);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(end.errors, 0);
    EXPECT_EQ(sysop("S").find("a log line"), std::string::npos);

    // A mailbox word is never taken for a parameter key: TELL (which would
    // abbreviate TELLMODE) is the user command.
    boxparams.tellmode = 1;
    EXPECT_EQ(sysop("TELL 2 x"), "\nNo route to 2 known.\n");
    EXPECT_EQ(boxparams.tellmode, 1);
    // REORG and POSTFWD wait for their subsystems.
    EXPECT_EQ(sysop("REORG B"), "\n" + std::string(UNKNOWN) + "REORG B\n");
    EXPECT_EQ(sysop("POSTFWD"), "\n" + std::string(UNKNOWN) + "POSTFWD\n");
}

TEST_F(Sysop, ReorgAndPostfwdStartTheirJobsOnceInstalled) {
    // The hooks are lambdas without captures, so the record they write to has to be static. It is
    // cleared because a static keeps its contents when the test is repeated in one process.
    static std::string started;
    started.clear();
    // The blanks around the parameter are stripped before the hook sees it: "REORG  B " arrives as
    // "B". The returned number does not appear in the answer.
    sysop_hooks.reorg = [](const char* letters) { started += std::string("reorg:") + letters + ";"; return 5; };
    sysop_hooks.postfwd = [] { started += "postfwd;"; return 6; };
    EXPECT_EQ(sysop("REORG  B "), "\nREORG invoked.\n");
    EXPECT_EQ(sysop("POSTFWD"), "\nPOSTFWD invoked.\n");
    EXPECT_EQ(started, "reorg:B;postfwd;");
    // A purge or reorganisation in progress refuses REORG.
    EXPECT_EQ(command("REORG", [this](taskstate_t* ts) {
                  as(1)(ts);
                  // The lock is set inside the session, after the usual login step and before the
                  // line is run.
                  lock_set("purgereorg");
              }),
              "\nPURGE/REORG semaphore set. Retry later!\n");
    // The unchanged record shows that the hook was not called while the lock was set.
    EXPECT_EQ(started, "reorg:B;postfwd;");
}

TEST_F(Sysop, AParameterKeyChangesTheParameterAndShowsItsLine) {
    boxparams.maxlogins = 0;
    // Keys can be abbreviated like commands: maxlog is taken as maxlogins, and both the file and
    // the answer carry the full key.
    std::string out = sysop("maxlog 3");
    EXPECT_EQ(boxparams.maxlogins, 3);
    EXPECT_EQ(result, 0);
    EXPECT_NE(home.read("init.trn").find("\nmaxlogins 3\n"), std::string::npos);
    EXPECT_EQ(out, "\nmaxlogins 3\n");
    // "key = value" is shown by the key alone.
    EXPECT_EQ(sysop("USERQUOTA=7"), "\nuserquota 7\n");
    EXPECT_EQ(boxparams.userquota, 7);
    // A word that is neither a command nor a key is an unknown command.
    EXPECT_EQ(sysop("frobnicate 1"), "\n" + std::string(UNKNOWN) + "frobnicate 1\n");
    EXPECT_EQ(result, 1);
}

TEST_F(Sysop, DisableAndEnableAreSaved) {
    boxparams.disable = 0;
    EXPECT_EQ(sysop("DISABLE"), "\nBox disabled\n");
    EXPECT_EQ(boxparams.disable, 1);
    EXPECT_NE(home.read("init.trn").find("\ndisable 1\n"), std::string::npos);
    EXPECT_EQ(sysop("ENABLE"), "\nBox enabled\n");
    EXPECT_EQ(boxparams.disable, 0);
    EXPECT_NE(home.read("init.trn").find("\ndisable 0\n"), std::string::npos);
    // "disable" is also the key of the setting: typed with a value it sets
    // that value, as every key typed with a value does.
    EXPECT_EQ(sysop("disable 0"), "\nBox enabled\n");
    EXPECT_EQ(boxparams.disable, 0);
    EXPECT_EQ(sysop("disable 1"), "\nBox disabled\n");
    EXPECT_EQ(boxparams.disable, 1);
    sysop("ENABLE");
    EXPECT_EQ(sysop("DISABLE now"), "\nBox disabled\n");
    EXPECT_EQ(boxparams.disable, 1);
    // The saved value is what the next start loads.
    sysop("DISABLE");
    boxparams.disable = 0;
    env.run([] { loadparams(); });
    EXPECT_EQ(boxparams.disable, 1);
}

// --- export and import -------------------------------------------------------

TEST_F(Sysop, ExportAppendsTheOutputOfOneCommandAndThePromptReturns) {
    home.write("out.txt", "before\n");
    // The line goes through session() rather than command(), because the prompts before and after
    // the export are part of what is checked.
    std::string out = session("EXPORT -A out.txt DIR TEST\r", as(1));
    std::string file = home.read("out.txt");
    // The empty line in between is the line end that starts every answer; it goes into the file
    // along with the listing.
    EXPECT_EQ(file, "before\n\nMessages in ALL/TEST:\n   1\n   2\n");
    // Nothing of the listing on the channel; the next prompt is there again.
    EXPECT_EQ(out.find("Messages in"), std::string::npos) << out;
    EXPECT_EQ(out.substr(0, 11), "(N0CALL)-->") << out;
    // DIR TEST also made TEST the current board, so the new prompt names it instead of the call.
    EXPECT_EQ(out.substr(out.size() - 13), "(ALL/TEST)-->") << out;

    // Without -A the file is written anew; a file that cannot be made is told.
    session("EXPORT out.txt DIR TEST\r", as(1));
    EXPECT_EQ(home.read("out.txt"), "\nMessages in ALL/TEST:\n   1\n   2\n");
    // The directory nodir does not exist, which makes opening the file fail.
    EXPECT_EQ(sysop("EXPORT nodir/out.txt DIR"), "\nexport: can't open nodir/out.txt\n");
    EXPECT_EQ(sysop("EXPORT"), "\nSyntax: EXPORT <filename> <box-command>\n");
}

TEST_F(Sysop, ImportReadsTheCommandsOfAFileAndThenTheUserAgain) {
    // The command names the file as JOBS: the name is lowered and .imp is added. There is no QUIT
    // in it, so the input has to return to the user for the session to end normally.
    home.write("jobs.imp", "NOTE from the file\nTIME\n");
    std::string out = session("IMPORT JOBS\rNOTE typed again\rQUIT\r", as(1));
    std::string log = this->log();
    // Both notes end up in the same log, so their positions show that the file was read before the
    // next typed line.
    size_t filed = log.find("note: from the file"), typed = log.find("note: typed again");
    ASSERT_NE(filed, std::string::npos) << log;
    ASSERT_NE(typed, std::string::npos) << log;
    EXPECT_LT(filed, typed);
    EXPECT_NE(out.find(timestr(T0, 14)), std::string::npos) << out;   // TIME answered on the channel
    EXPECT_EQ(end.quit, 2);                                           // QUIT came from the user
    // IMPORT leaves the command file in place after reading it.
    EXPECT_TRUE(home.exists("jobs.imp"));

    EXPECT_EQ(sysop("IMPORT nothere"), "\nimport: file not found.\n");
    EXPECT_EQ(sysop("IMPORT"), "\nSyntax: IMPORT <filename>\n");
}

// --- file commands -----------------------------------------------------------

class SysopFiles : public Sysop {
protected:
    // Adds a directory outside the home directory with one known file in it, for the commands that
    // must not reach it.
    void SetUp() override {
        Sysop::SetUp();
        char dir[] = "/tmp/tarn_outsideXXXXXX";
        // mkdtemp replaces the X characters in place, so the name has to be a writable array. A
        // failed ASSERT in SetUp keeps the test body from running.
        ASSERT_NE(mkdtemp(dir), nullptr);
        outside = dir;
        victim = outside + "/victim.txt";
        FILE* f = std::fopen(victim.c_str(), "w");
        std::fputs("outside\n", f);
        std::fclose(f);
        // The same file reached upwards from the home directory.
        upwards = std::filesystem::relative(victim, home.path()).string();
        // The refusal test cuts these three characters off to build another spelling of the path,
        // so the path has to begin with them.
        ASSERT_EQ(upwards.substr(0, 3), "../");
    }
    void TearDown() override {
        std::filesystem::remove_all(outside);
        Sysop::TearDown();
    }
    // Gives an empty string when the file is gone, so comparing with the original text notices a
    // removal or a move as well as a change. At most 256 bytes are read, ample for the short text
    // written in SetUp.
    std::string victim_text() const {
        std::string text;
        if (FILE* f = std::fopen(victim.c_str(), "r")) {
            char buf[256];
            size_t n = std::fread(buf, 1, sizeof buf, f);
            text.assign(buf, n);
            std::fclose(f);
        }
        return text;
    }
    // The directory, the absolute path of the file in it, and the path of the same file relative
    // to the home directory.
    std::string outside, victim, upwards;
};

TEST_F(SysopFiles, OperationsBelowTheHomeDirectory) {
    home.write("a.txt", "alpha\n");
    // The copy made here is then moved and the moved file removed, so each line needs the one
    // before it to have worked.
    EXPECT_EQ(sysop("OCP a.txt b.txt"), "\ncp ok.\n");
    EXPECT_EQ(home.read("b.txt"), "alpha\n");
    EXPECT_EQ(sysop("OMV b.txt sub.txt"), "\nmv ok.\n");
    EXPECT_FALSE(home.exists("b.txt"));
    EXPECT_EQ(sysop("ORM sub.txt"), "\nrm ok.\n");
    EXPECT_FALSE(home.exists("sub.txt"));
    // The backslash typed here is taken as a path separator, and the directory above is created as
    // well.
    EXPECT_EQ(sysop("OMD new\\deeper"), "\nmd ok.\n");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/new/deeper"));
    // The quotes keep a text with blanks together as one parameter. Success is silent apart from
    // the leading line end.
    EXPECT_EQ(sysop("APPEND \"one more line\" a.txt"), "\n");
    EXPECT_EQ(home.read("a.txt"), "alpha\none more line\n");

    // Missing names and failures.
    EXPECT_EQ(sysop("ORM"), "\nrm error.\n");
    EXPECT_EQ(sysop("ORM nothere"), "\nrm error.\n");
    EXPECT_EQ(sysop("OMV a.txt"), "\nmv error.\n");
    EXPECT_EQ(sysop("OCP nothere x"), "\ncp error.\n");
    EXPECT_EQ(sysop("APPEND line"), "\nSyntax: APPEND <textline> <filename>\n");
    EXPECT_EQ(sysop("APPEND line nodir/x"), "\nFile nodir/x not found.\n");
    // A path longer than xmkdir takes is refused rather than cut (which ends the task).
    EXPECT_EQ(sysop(("OMD " + std::string(60, 'd')).c_str()), "\nmd error.\n");
    EXPECT_EQ(end.logincall, std::string("N0CALL"));
}

TEST_F(SysopFiles, NamesLeadingOutOfTheHomeDirectoryAreRefused) {
    // Three spellings of one file: absolute, climbing from the home directory, and starting in a
    // directory below it. With "../x/victim.txt" the third is "trace/../../x/victim.txt": trace
    // and the first ".." cancel out, and the second ".." leaves the home directory. Looking at the
    // start of the name would not be enough to refuse it.
    for (const std::string& name : {victim, upwards, std::string("trace/../../") + upwards.substr(3)}) {
        // The expected answers are the ordinary failure texts of the commands, so a refused name
        // reads like a missing file or a failed operation.
        struct Case {
            std::string line, answer;
        } cases[] = {
            {"ORM " + name, "\nrm error.\n"},
            {"OMV " + name + " stolen.txt", "\nmv error.\n"},
            {"OMV a.txt " + name, "\nmv error.\n"},
            {"OCP " + name + " stolen.txt", "\ncp error.\n"},
            {"OCP a.txt " + name, "\ncp error.\n"},
            {"APPEND x " + name, "\nFile " + name + " not found.\n"},
            {"MD5SUM " + name, "\nFile " + name + " not found.\n"},
            {"CAT " + name, "\nCannot open " + name + ".\n\x1a\n"},
            {"TAIL " + name, "\nCannot open " + name + ".\n"},
            {"BEGIN " + name, "\nCannot open " + name + ".\n"},
            {"GREP outside " + name, "\nCannot open " + name + ".\n"},
            {"EXPORT " + name + " DIR", "\nexport: can't open " + name + "\n"},
            {"IMPORT " + name, "\nimport: file not found.\n"},
            {"PWGEN " + name, "\nCannot open " + name + ".\n"},
        };
        // Gives OMV and OCP an existing source, so that it is the target which makes them fail.
        home.write("a.txt", "alpha\n");
        for (const Case& c : cases) {
            EXPECT_EQ(sysop(c.line.c_str()), c.answer) << c.line;
            // Checked after each line, so a failure names the command that touched the file.
            EXPECT_EQ(victim_text(), "outside\n") << c.line;
        }
        EXPECT_FALSE(home.exists("stolen.txt"));
        EXPECT_EQ(home.read("a.txt"), "alpha\n");
    }
    EXPECT_EQ(sysop(("OMD " + outside + "/made").c_str()), "\nmd error.\n");
    EXPECT_FALSE(std::filesystem::exists(outside + "/made"));
    // The call becomes part of a file name, trace/t_<call>.trn, so dots and slashes in it must not
    // lead elsewhere either.
    EXPECT_EQ(sysop("TGREP x ../../etc"), "\nCannot open trace/t_../../etc.trn.\n");
    // A partner's trace is found by its call.
    home.write("trace/t_n0fwd.trn", "line one\nsecond LINE\n");
    // The call is lowered for the file name, and the search ignores case, so LINE is found too.
    EXPECT_EQ(sysop("TGREP line N0FWD"), "\nline one\nsecond LINE\n");
    // A single word is the call, not the pattern; without a pattern all lines are shown.
    EXPECT_EQ(sysop("TGREP N0FWD"), "\nline one\nsecond LINE\n");
    EXPECT_EQ(sysop("TGREP"), "\nSyntax: TGREP [pattern] <fwd-bbs>\n");
}

TEST_F(SysopFiles, DigestsGrepAndTheLimitsOfTheDisplays) {
    // Written without a line end, which would change the digests. The expected values are the
    // published MD5 and MD2 test results for "abc".
    home.write("abc.txt", "abc");
    home.write("empty.txt", "");
    EXPECT_EQ(sysop("MD5SUM abc.txt"), "\n900150983cd24fb0d6963f7d28e17f72  abc.txt\n");
    EXPECT_EQ(sysop("MD2SUM abc.txt"), "\nda853b0d3f88d99b30283a69e6ded6bb  abc.txt\n");
    // A file of length zero gets the same answer as a missing one.
    EXPECT_EQ(sysop("MD5SUM empty.txt"), "\nFile empty.txt not found.\n");
    EXPECT_EQ(sysop("MD2SUM"), "\nSyntax: MD2SUM <filename>\n");

    home.write("g.txt", "Hello World\nnothing\nHELLO again\n");
    EXPECT_EQ(sysop("GREP hello g.txt"), "\nHello World\nHELLO again\n");
    // Case is ignored by default and -i- switches that off, so the line with HELLO drops out.
    EXPECT_EQ(sysop("GREP -i- Hello g.txt"), "\nHello World\n");
    EXPECT_EQ(sysop("GREP \"o W\" g.txt"), "\nHello World\n");
    // CAT closes with the character 0x1a and a line end; BEGIN and TAIL do not.
    EXPECT_EQ(sysop("CAT g.txt"), "\nHello World\nnothing\nHELLO again\n\x1a\n");

    // 100 lines of 49 characters and a line end: 5000 bytes.
    std::string text;
    for (int i = 0; i < 100; i++) {
        // Two digits, 47 letters and the line end make 50 characters, and the array has one more
        // for the closing zero.
        char line[51];
        std::snprintf(line, sizeof line, "%02d%s\n", i, std::string(47, 'x').c_str());
        text += line;
    }
    home.write("long.txt", text);
    std::string begin = sysop("BEGIN long.txt"), tail = sysop("TAIL long.txt");
    EXPECT_EQ(begin, "\n" + text.substr(0, 2050)) << "up to the first line end after 2000 characters";
    EXPECT_EQ(tail, "\n" + text.substr(3050)) << "from the first line start after 2000 bytes before the end";
    home.write("short.txt", "one\ntwo");
    // A file shorter than the limit is shown from its first line, and the line end missing after
    // the last line is added.
    EXPECT_EQ(sysop("TAIL short.txt"), "\none\ntwo\n");
}

TEST_F(SysopFiles, TailFollowsTheFileUntilTheSysopTypes) {
    home.write("grow.txt", "old line\n");
    std::string out;
    in_session([&](taskstate_t* ts) {
        as(1)(ts);
        // TAIL -F does not return until something is typed, so the task that adds to the file and
        // then types must be started before it.
        test::spawn([this] {
            wdelay(2000);
            FILE* f = std::fopen((home.path() + "/grow.txt").c_str(), "a");
            std::fputs("new line\n", f);
            std::fclose(f);
            wdelay(2000);
            // An input waiting on the link is what ends the following.
            link.input = "\r";
        }, "writer");
        docommand("TAIL -F grow.txt", 1);
        out = test::as_text(link.sent);
    });
    // The old line is missing because following starts at the end of the file.
    EXPECT_EQ(out, "\nnew line\n");
    EXPECT_EQ(link.input, "\r") << "the typed line is left for the command loop";
}

TEST_F(Sysop, SlrAndClogShowTheLogsAndSearchThem) {
    home.write("trace/syslog_r.trn", "first start\nsecond stop\n");
    home.write("trace/cmdlog.trn", "N0CALL: DIR\n");
    boxparams.tracelevel = 1;   // the typed lines stay out of syslog_r.trn
    auto quiet = as(1);
    EXPECT_EQ(command("SLR", quiet), "\nfirst start\nsecond stop\n");
    // A word after SLR is a search pattern that ignores case; with -i- STOP no longer fits "stop"
    // and just the line end remains.
    EXPECT_EQ(command("SLR STOP", quiet), "\nsecond stop\n");
    EXPECT_EQ(command("SLR -i- STOP", quiet), "\n");
    // Typed commands are added to this log as well, so the test compares the beginning alone.
    EXPECT_EQ(sysop("CLOG").substr(0, 13), "\nN0CALL: DIR\n");
}

// --- boards and messages -----------------------------------------------------

TEST_F(Sysop, BoardsAreMadeRemovedAndGivenLifetimes) {
    // The lines build on each other and cannot be reordered. NEWS gets LOCAL and SPORT; with LOCAL
    // removed it is still not empty, because SPORT is in it. Once SPORT has moved to ALL, NEWS can
    // go. ALL/TEST stays because of its two bulletins. For LIFETIME, 0 is raised to 1, 5000 is cut
    // to 999, and a minimum that is left out becomes 1.
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"MKBOARD /NEWS", "Board created.\n"},
        {"MKBOARD NEWS/LOCAL", "Board created.\n"},
        {"MKBOARD news sport", "Board created.\n"},
        {"MKBOARD NOPE X", "Main board not found.\n"},
        {"MKBOARD NEWS LOCAL", "Boardname exists.\n"},
        {"MKBOARD NEWS BAD/NAME", "Invalid Boardname.\n"},
        {"MKBOARD NEWS", "Syntax: MKBOARD <mainboard> <subboard>\n"},
        {"MKBOARD", "Syntax: MKBOARD <mainboard> <subboard>\n"},
        {"RMBOARD NEWS LOCAL", "Board removed.\n"},
        {"RMBOARD NEWS", "Board is not empty.\n"},
        {"RMBOARD NEWS LOCAL", "Board not found.\n"},
        {"RMBOARD ALL TEST", "Board is not empty.\n"},
        {"RMBOARD", "Syntax: RMBOARD <mainboard> <subboard>\n"},
        {"MVBOARD NEWS SPORT ALL", "Board moved.\n"},
        {"MVBOARD NEWS SPORT ALL", "Old board not found.\n"},
        {"MVBOARD ALL SPORT NOPE", "New mainboard not found.\n"},
        {"MVBOARD ALL SPORT", "Syntax: MVBOARD <oldboard> <subboard> <newboard>\n"},
        {"RMBOARD / NEWS", "Board removed.\n"},
        {"LIFETIME TEST 0", "Lifetime ALL/TEST: 1 (min=1) days.\n"},
        {"LIFETIME test 5000 30", "Lifetime ALL/TEST: 999 (min=30) days.\n"},
        {"LIFETIME TEST 60", "Lifetime ALL/TEST: 60 (min=1) days.\n"},
        {"LIFETIME TEST", "Lifetime ALL/TEST: 60 (min=1) days.\n"},
        {"LIFETIME NOPE 3", "Board NOPE not found.\n"},
        {"LIFETIME N0CALL 3", "Board N0CALL not found.\n"},
    };
    // The tree stays loaded across the lines, as in a running mailbox.
    in_session([&](taskstate_t* ts) {
        as(1)(ts);
        for (const Case& c : cases) {
            // The session goes on over all lines, so the output of the line before has to be
            // dropped.
            link.sent.clear();
            docommand(c.line, 1);
            EXPECT_EQ(test::as_text(link.sent), std::string("\n") + c.answer) << c.line;
        }
    });
    // The file has to agree with the answers: TEST ends with the last lifetime given, SPORT is
    // kept under its new parent and NEWS is gone.
    std::string tree = home.read(BOARDS_FILE);
    EXPECT_NE(tree.find("\nall       999   0\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("\n test      60   1\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("\n sport "), std::string::npos) << tree;
    EXPECT_EQ(tree.find("news"), std::string::npos) << tree;
    EXPECT_EQ(sysop("LIFETIME"),
              "\nSyntax: LIFETIME <board> <days_maximum> [<days_minimum>]\n"
              "            (with 1 <= days_maximum/days_minimum <= 999)\n\n");
}

TEST_F(Sysop, HoldAndReleaseMessages) {
    // The three lines run in separate sessions, so the held state must be stored with the
    // messages. Message 1 is already held at the second line and no longer matches; message 2 is
    // still held when -U releases it.
    EXPECT_EQ(sysop("HOLD TEST 1-2"), "\n2 messages changed.\n");
    EXPECT_EQ(sysop("HOLD TEST 1"), "\nNo matching messages found.\n");
    EXPECT_EQ(sysop("HOLD -U TEST 2"), "\n1 message changed.\n");
}

// --- users, tasks, the mailbox -------------------------------------------------

TEST_F(Sysop, SetuserChangesAnotherUserAndLogsNoPassword) {
    env.run([] {
        // Stores a record for N0ABC first, so that SETUSER has a user to change.
        user_t u;
        loaduser("N0ABC", u, 1);
        saveuser(u);
    });
    EXPECT_EQ(sysop("SETUSER N0ABC NAME Fritz").find(UNKNOWN), std::string::npos);
    user_t u{};
    // Reads the record back from the store, which shows that the change was saved and not just
    // made in the session.
    env.run([&] { loaduser("N0ABC", u, 0); });
    EXPECT_STREQ(u.name, "Fritz");
    // SETUSER works on another user's record for a while; the session must end with the record of
    // the caller.
    EXPECT_STREQ(end.user.call, "N0CALL") << "the sysop's own record is back";
    sysop("SETUSER N0ABC PW secretword");
    // Behind EXPORT the password is no longer in the parameters of the typed command itself, so
    // the log has to recognise the inner command too.
    sysop("EXPORT -a x.txt SETUSER N0ABC PW otherword");
    sysop("EXPORT x.txt ALTER PW thirdword");
    std::string logs = log() + home.read("trace/cmdlog.trn");
    for (const char* secret : {"secretword", "otherword", "thirdword"})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret << "\n" << logs;
    // The logged line keeps the command up to PW and ends there, so the log still shows who
    // changed whose password.
    EXPECT_NE(logs.find("N0CALL: SETUSER N0ABC PW\r\n"), std::string::npos) << logs;
    EXPECT_NE(logs.find("N0CALL: EXPORT -a x.txt SETUSER N0ABC PW\r\n"), std::string::npos) << logs;
    EXPECT_NE(logs.find("N0CALL: EXPORT x.txt ALTER PW\r\n"), std::string::npos) << logs;
    EXPECT_EQ(sysop("SETUSER N0ABC"), "\nSyntax: SETUSER <call> <option> <value>\n");
}

TEST_F(Sysop, LoginAndCallChangeTheCallAndKeepTheMark) {
    std::string out = command("LOGIN n0abc", as(1));
    EXPECT_STREQ(end.logincall, "N0ABC");
    EXPECT_EQ(end.sysop, 1);
    // LOGIN tells the user about the change, while CALL below is silent on the link; both leave a
    // line in the command log.
    EXPECT_NE(out.find("login: call changed.\n"), std::string::npos) << out;
    EXPECT_NE(home.read("trace/cmdlog.trn").find("login changed"), std::string::npos);

    out = command("CALL N0DEF", as(1));
    EXPECT_STREQ(end.logincall, "N0DEF");
    EXPECT_EQ(end.sysop, 1);
    EXPECT_EQ(out.find("call changed"), std::string::npos) << out;
    EXPECT_NE(home.read("trace/cmdlog.trn").find("call changed"), std::string::npos);

    EXPECT_EQ(sysop("LOGIN not-a-call"), "\nSyntax: LOGIN <new logincall>\n");
    // The refused call leaves the login call as it was at the start of this new session.
    EXPECT_STREQ(end.logincall, "N0CALL");
    EXPECT_EQ(sysop("CALL"), "\nSyntax: CALL <new logincall>\n");
}

TEST_F(Sysop, OshellOnALinkSendsTheCommandsOutput) {
    boxparams.dosinput = 1;
    // The rest of the line goes to the shell as a command, and the link receives what echo prints.
    EXPECT_EQ(sysop("OSHELL echo from the shell"), "\nfrom the shell\n");
}

TEST_F(Sysop, NewReadsTheConfigurationAgain) {
    // Writes a complete parameter file first; the line appended next comes last in it, and its
    // value is the one expected.
    env.run([] { parsave(); });
    home.write("init.trn", home.read("init.trn") + "maxlogins 5\n");
    // Set to a different value in memory, so the 5 must have been read from the file.
    boxparams.maxlogins = 0;
    std::string out = sysop("NEW -Q");
    EXPECT_EQ(boxparams.maxlogins, 5);
    EXPECT_EQ(out.find("HADR Statistics:"), std::string::npos) << out;
    EXPECT_TRUE(home.exists("fwd.trn")) << "the forward configuration was loaded (and its sample written)";
    out = sysop("NEW");
    EXPECT_NE(out.find("HADR Statistics:\n\n0 searched, 0 found.\n"), std::string::npos) << out;
}

TEST_F(Sysop, MonitorNeedsATaskId) {
    EXPECT_EQ(sysop("MONITOR"), "\nSyntax: MONITOR [-iords] <task-id>\n");
    // Options without a number count as a missing task id, whereas a number without a task gets an
    // answer of its own.
    EXPECT_EQ(sysop("MONITOR -io"), "\nSyntax: MONITOR [-iords] <task-id>\n");
    EXPECT_EQ(sysop("MONITOR 77"), "\nmonitor: invalid task-id.\n");
}

TEST_F(Sysop, KillEndsTheNamedTasks) {
    std::string out;
    in_session([&](taskstate_t* ts) {
        as(1)(ts);
        // Sleepers in slots other than 0 (a 0 ends the list of KILL).
        std::vector<int> ids;
        // Spawns until two sleepers have a number above 0. One that lands in slot 0 is not
        // recorded and stays alive until the clean-up at the end.
        while (ids.size() < 2) {
            int id = test::spawn([] { wdelay(600000); }, "sleeper");
            if (id > 0) ids.push_back(id);
        }
        std::string line = "KILL " + std::to_string(ids[0]) + " " + std::to_string(ids[1]);
        docommand(line.c_str(), 1);
        // The slots are empty as soon as the command returns, so KILL does not leave the ending
        // for later.
        EXPECT_EQ(tasks[ids[0]], nullptr);
        EXPECT_EQ(tasks[ids[1]], nullptr);
        // The session's own task and an unused number are both refused, each with its own message,
        // and the first refusal does not stop the list.
        docommand(("KILL " + std::to_string(current_tid) + " 79").c_str(), 1);
        // The 0 ends the list before it has an entry, so the answer is the same as for KILL
        // without a number.
        docommand("KILL 0", 1);
        docommand("KILL", 1);
        out = test::as_text(link.sent);
        // Ends a sleeper left in slot 0, which would otherwise still be waiting after the test.
        // The current task is skipped.
        for (int i = 0; i < MAXTASKS; i++)
            if (tasks[i] && i != current_tid && std::strcmp(tasks[i]->name, "sleeper") == 0) killtask(i, 1);
    });
    // The first line end is the whole answer to the successful KILL; a killed task is not
    // reported.
    EXPECT_EQ(out,
              "\n"
              "\nkill: own task ID or task not found.\nkill: own task ID or task not found.\n"
              "\nSyntax: KILL <task-id>\n"
              "\nSyntax: KILL <task-id>\n");
}

// A window task in a mailbox without a console screen could never be seen
// or closed: there the commands start none; with a console they do.
TEST_F(Sysop, ConsoleWindowsNeedAConsole) {
    struct Case {
        const char* line;
        const char* task;
    };
    const Case cases[] = {{"W2", "N0SYS"}, {"UWIN", "Users"}, {"TWIN sb", "Tasks sb"}};
    static std::string shown;
    for (const bool console : {false, true}) {
        console_sink = console ? +[](const char* t, int n) { shown.append(t, size_t(n)); } : nullptr;
        for (const Case& c : cases) {
            std::string out, started;
            in_session([&](taskstate_t* ts) {
                as(1)(ts);
                docommand(c.line, 1);
                out = test::as_text(link.sent);
                for (int i = 0; i < MAXTASKS; i++) {
                    if (!tasks[i] || i == current_tid || std::strcmp(tasks[i]->name, "Desktop") == 0) continue;
                    started += tasks[i]->name;
                    killtask(i, 0);
                }
            });
            EXPECT_EQ(out, console ? "\n" : "\nno console screen\n") << c.line;
            EXPECT_EQ(started, console ? c.task : "") << c.line;
        }
    }
    console_sink = nullptr;
    console_reset();
}

TEST_F(Sysop, TestShutdownAndNote) {
    // TEST S ends the sysop's own task.
    bool after = false;
    in_session([&](taskstate_t* ts) {
        as(1)(ts);
        // The command must not return; the flag set behind it shows whether it did.
        docommand("TEST S", 1);
        after = true;
    });
    EXPECT_FALSE(after);
    EXPECT_NE(log().find("test: abort"), std::string::npos);

    sysop("NOTE antenna changed");
    EXPECT_NE(log().find("note: antenna changed"), std::string::npos);

    EXPECT_EQ(sysop("SHUTDOWN -R"), "\n");
    // SHUTDOWN only leaves a request with its reason, so the test can go on and look at it. The -R
    // adds the restart.
    EXPECT_TRUE(sys.shutdown_req);
    EXPECT_STREQ(sys.shutdown_reason, "shutdown by N0CALL");
    EXPECT_TRUE(sys.restart_on_exit);
}

TEST_F(Sysop, BeaconTextGoesBehindEveryAddressLine) {
    // Static because the hook below is a lambda without captures, and cleared for a repeated run.
    static std::vector<std::string> frames;
    frames.clear();
    beacon_hooks.sendui = [](const char* address, const char* text) { frames.push_back(std::string(address) + "|" + text); };
    // Two address lines with an empty one between them: the empty line gets no frame and is not
    // counted.
    home.write(BEACON_FILE, "N0BBS BEACON\n\nN0BBS MAIL DIGI\n");
    EXPECT_EQ(sysop("BEACON Mailbox N0BBS is on the air"), "\n2 beacon frames sent.\n");
    EXPECT_EQ(frames, (std::vector<std::string>{"N0BBS BEACON|Mailbox N0BBS is on the air",
                                                "N0BBS MAIL DIGI|Mailbox N0BBS is on the air"}));
    std::remove((home.path() + "/" + BEACON_FILE).c_str());
    // A missing address file is not an error; it counts as no addresses.
    EXPECT_EQ(sysop("BEACON x"), "\n0 beacon frames sent.\n");
}

TEST_F(Sysop, TncSetsTheLinkTraceAndAnswersForTheDrivers) {
    struct Case {
        const char* line;
        const char* out;
        uint16_t mask;
    };
    const Case cases[] = {
        {"TNC TRACE 3", "\nTRACE 0x0008\n", 0x0008},
        {"TNC T -", "\nTRACE 0xFFFF\n", 0xFFFF},
        {"TNC TRACE 99", "\nTRACE off\n", 0},
        {"TNC TRACE x", "\nTRACE off\n", 0},
        {"TNC", "\nSyntax: tnc trace <value>\n", 0},
        {"TNC BOGUS 1", "\nSyntax: tnc trace <value>\n", 0},
        {"TNC TXDELAY x", "\nSyntax: tnc txdelay <0..255> [port]\n", 0},
        // No driver here keys a transmitter.
        {"TNC TXDELAY 30", "\nTXDELAY: no link driver here sets it (AGWPE: set it in the soundmodem).\n", 0},
        {"TNC MODE", "\nNo link driver.\n", 0},
    };
    for (const Case& c : cases) {
        l2trace = 0;
        EXPECT_EQ(sysop(c.line), c.out) << c.line;
        EXPECT_EQ(l2trace, c.mask) << c.line;
    }
    l2trace = 0;
}

TEST_F(Sysop, CfgflexNeedsACallAndAFileWithContent) {
    const std::string syntax = "\nSyntax: CFGFLEX <flexcall> (cfgflex.trn must exist)\n";
    EXPECT_EQ(sysop("CFGFLEX DB0NODE"), syntax);
    home.write("cfgflex.trn", "");
    EXPECT_EQ(sysop("CFGFLEX DB0NODE"), syntax);
    home.write("cfgflex.trn", "p 1\n");
    EXPECT_EQ(sysop("CFGFLEX"), syntax);
    EXPECT_EQ(sysop("CFGFLEX DB0NODE"), "\nFlexnet configuration upload started.\n");
}

}  // namespace
}  // namespace tarn
