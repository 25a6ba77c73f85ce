// Run utilities: the grammar of runutil.trn, the table and its listing, and
// whole runs of small shell scripts written below the test's home directory
// through the command interpreter, with rundat.trn and the output files
// they leave.
#include "session/runutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "session/login.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "kernel/sharedfile.h"
#include "kernel/taskmem.h"
#include "store/bid.h"
#include "store/boards.h"
#include "store/indexbuild.h"
#include "store/mailheader.h"
#include "testutil/session.h"
#include "transfer/autobin.h"

namespace tarn {
namespace {

using test::count;

constexpr uint32_t bits(const char* letters) {
    uint32_t m = 0;
    for (; *letters; letters++) m |= 1u << (*letters - 'A');
    return m;
}

// ---------------------------------------------------------------- grammar

struct GrammarCase {
    const char* line;
    const char* name;
    int minlen;
    const char* program;
    uint32_t flags;
    const char* description;
};

const GrammarCase grammar[] = {
    // The abbreviation mark, the program, an option word, the description.
    {"DIR*ECTORY prog.bat -C Lists a directory", "DIRECTORY", 3, "prog.bat", bits("C"), "Lists a directory"},
    // Upper-cased; without "*", or with it in front, the whole word counts.
    {"info info.sh Shows things", "INFO", 4, "info.sh", 0, "Shows things"},
    {"*all all.sh", "ALL", 3, "all.sh", 0, ""},
    {"AB*C*D x", "ABCD", 2, "x", 0, ""},
    // Option words anywhere behind the program, also several letters in one.
    {"SYS sys.sh -sp  shows -q it -D", "SYS", 3, "sys.sh", bits("SPQD"), "shows    it"},
    {"T t.sh first -a- -b", "T", 1, "t.sh", bits("B"), "first"},
    // "-" and "-9" are no option words.
    {"M m.sh a - b -9", "M", 1, "m.sh", 0, "a - b -9"},
    // A quoted program word.
    {"Q \"my prog.sh\" -i text", "Q", 1, "my prog.sh", bits("I"), "text"},
    // Overlong fields are cut.
    {"ABCDEFGHIJKLMN prog", "ABCDEFGHIJK", 11, "prog", 0, ""},
    {"ABCDEFGHIJKL*M prog", "ABCDEFGHIJK", 11, "prog", 0, ""},
    {"X abcdefghijklmnopqrstuvwxyz.bat desc", "X", 1, "abcdefghijklmnopqrs", 0, "desc"},
    {"Y y.sh 0123456789012345678901234567890123456789012345678901234567890123456789", "Y", 1, "y.sh", 0,
     "01234567890123456789012345678901234567890123456789012345678901234"},
    // Words of 10 and 11 characters keep the blanks in front of the description.
    {"ABCDEFGHIJ p -a  desc", "ABCDEFGHIJ", 10, "p", bits("A"), "    desc"},
    {"ABCDEFGHI p -a  desc", "ABCDEFGHI", 9, "p", bits("A"), "desc"},
    // Trailing blanks and control characters are cut; an empty line is an
    // entry without a word.
    {"Z z.sh text \t\r\n\x1a", "Z", 1, "z.sh", 0, "text"},
    {"", "", 0, "", 0, ""},
    {"   \t", "", 0, "", 0, ""},
    {"*", "", 0, "", 0, ""},
    {"W", "W", 1, "", 0, ""},
};

TEST(RunutilGrammar, LinesGiveTheirEntries) {
    for (const GrammarCase& c : grammar) {
        SCOPED_TRACE(c.line);
        char line[300];
        std::snprintf(line, sizeof line, "%s", c.line);
        runutil_t e;
        std::memset(&e, 0x55, sizeof e);
        runutil_parse(line, e);
        EXPECT_STREQ(e.name, c.name);
        EXPECT_EQ(e.minlen, c.minlen);
        EXPECT_STREQ(e.program, c.program);
        EXPECT_EQ(e.flags, c.flags);
        EXPECT_STREQ(e.description, c.description);
    }
}

// ---------------------------------------------------------- whole sessions

// The script a utility runs: it keeps a copy of rundat.trn, prints its
// arguments, and leaves in the output files what the variables OUT_* of
// the script say.
std::string script(const std::string& body) {
    return "#!/bin/sh\n"
           "cp rundat.trn seen.trn 2>/dev/null\n"
           "name() { sed -n \"s/^$1 *//p\" rundat.trn; }\n" +
           body;
}

class Runutil : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        login_install();
    }
    void TearDown() override {
        runutil_hooks = runutil_hooks_t{};
        login_hooks = login_hooks_t{};
        indexbuild_hooks = indexbuild_hooks_t{};
        mailheader_hooks = mailheader_hooks_t{};
        boards_reset();
        fwdconfig_reset();
        hadr_reset();
        biddb_reset();
        runutil_reset();
        SessionTest::TearDown();
    }

    void table(const std::string& content) { home.write(RUNUTIL_FILE, content); }
    void program(const std::string& name, const std::string& content, bool executable = true) {
        home.write(name, content);
        chmod((home.path() + "/" + name).c_str(), executable ? 0755 : 0644);
    }

    // One command line in a session, the table loaded first.
    std::string run(const char* line, const std::function<void(taskstate_t*)>& setup = {}) {
        return command(line, [&](taskstate_t* ts) {
            runutils();
            link.sent.clear();   // the count a logged-in loader prints
            if (setup) setup(ts);
        });
    }

    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home.path() + "/temp"))
            names.push_back(e.path().filename());
        return names;
    }
};

TEST_F(Runutil, LoadingCountsTheEntriesAndKeepsTheTableInTaskMemory) {
    table("; comment\nONE one.sh First\n\n;another\nTWO two.sh -s Second\n");
    int n = -1;
    bool named = false;
    std::string out = command("", [&](taskstate_t*) {
        runutils();
        n = runutil_count();
        for (const auto& b : memblocks) named |= b.ptr && std::strcmp(b.name, "*run") == 0;
    });
    EXPECT_EQ(n, 3);   // the empty line is an entry no word selects
    EXPECT_TRUE(named);
    EXPECT_NE(out.find("3 runutils.\n"), std::string::npos) << out;
    EXPECT_NE(log().find("runutils: 3 runutils activated"), std::string::npos) << log();
}

TEST_F(Runutil, HostileLinesLoadWithoutHarm) {
    std::string hostile = "; fine\n";
    hostile += std::string(5000, 'A') + " " + std::string(3000, 'b') + "\n";   // one overlong line
    hostile += std::string("NUL\0word prog\n", 14);
    hostile += "\"\"\"\n-\n*\n**** \"unterminated -zzzz\n";
    hostile += std::string("\xff\xfe\x01\x02 \x80\x81 -\x7f\n");
    hostile += "LAST last.sh no line end";
    table(hostile);
    int n = -1;
    const runutil_t* last = nullptr;
    in_session([&](taskstate_t*) {
        runutils();
        n = runutil_count();
        last = runutil_find("LAST");
    });
    EXPECT_EQ(n, 8);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->description, "no line end");
    EXPECT_EQ(env.aborts(), 0);
}

TEST_F(Runutil, WordsSelectTheFirstEntryTheyAbbreviate) {
    table("DIR*ECTORY first.sh -C\nDIRT second.sh\nDIRECTORY third.sh\n");
    std::vector<std::string> found;
    in_session([&](taskstate_t*) {
        runutils();
        for (const char* w : {"DIR", "DIRE", "DIRECTORY", "DIRT", "DI", "DIRECTORYX", ""}) {
            const runutil_t* e = runutil_find(w);
            found.push_back(e ? e->program : "-");
        }
    });
    EXPECT_EQ(found, (std::vector<std::string>{"first.sh", "first.sh", "first.sh", "second.sh", "-", "-", "-"}));
}

TEST_F(Runutil, ListingShowsAbbreviationsFlagsAndTheTotal) {
    table("DIR*ECTORY prog.bat -C Lists a directory\n"
          "SECRET secret.sh -s Sysop only\n"
          "REMOTE remote.sh -ip For TELL\n");
    EXPECT_EQ(run("RUNUTILS"),
              "\nCommand       \n"
              "DIR(ECTORY)      Lists a directory\n"
              "REMOTE           For TELL\n"
              "3 runutils active\n");
    EXPECT_EQ(run("RUNUTILS -LS"),
              "\nCommand        External program    ASFQCIPDT\n"
              "DIR(ECTORY)    prog.bat            000010000  Lists a directory\n"
              "SECRET         secret.sh           010000000  Sysop only\n"
              "REMOTE         remote.sh           000001100  For TELL\n"
              "3 runutils active\n");
    EXPECT_EQ(run("RUNUTILS -I"),
              "\nCommand       \n"
              "REMOTE           For TELL\n"
              "3 runutils active\n");
}

TEST_F(Runutil, WithoutRunutilTrnThereAreNone) {
    EXPECT_EQ(run("RUNUTILS"), "\nNo runutils active.\n");
    std::string out = run("ANYTHING");
    EXPECT_NE(out.find("Sorry, not possible here: ANYTHING"), std::string::npos) << out;
}

TEST_F(Runutil, OutputAndArgumentsReachTheUserAndNoShellReadsThem) {
    table("TOOL tool.sh Prints its arguments\nBARE tool.sh -c Without arguments\n");
    program("tool.sh", script("echo \"args $#:$1:$2:$3:$4\"\necho to-stderr >&2\nexit 3\n"));
    std::string out = run("tool one $(touch pwned) `touch pwned2` two|three > x");
    EXPECT_NE(out.find("args 6:one:$(touch:pwned):`touch\n"), std::string::npos) << out;
    EXPECT_NE(out.find("to-stderr\n"), std::string::npos) << out;   // shown whatever the exit status
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(home.exists("pwned"));
    EXPECT_FALSE(home.exists("pwned2"));
    EXPECT_FALSE(home.exists("x"));

    out = run("BARE one two");
    EXPECT_NE(out.find("args 0::::\n"), std::string::npos) << out;
}

TEST_F(Runutil, BatchFilesWithoutInterpreterLineRunThroughTheShellWithArguments) {
    table("OLD old.bat\n");
    program("old.bat", "echo \"old $1\"\n", false);
    std::string out = run("OLD 'x;touch pwned'");
    EXPECT_NE(out.find("old 'x;touch\n"), std::string::npos) << out;
    EXPECT_FALSE(home.exists("pwned"));
}

TEST_F(Runutil, RundatTrnDescribesTheCaller) {
    table("ZINFO info.sh\n");
    program("info.sh", script(""));
    int32_t logintime = 0;
    run("zinfo  some args", [&](taskstate_t* ts) {
        std::strcpy(ts->user.mybbs, "N0BBS.#NCA.CA.USA.NOAM");
        std::strcpy(ts->user.via, "DB0XYZ");
        ts->user.helplevel = 2;
        ts->user.status = 16;
        ts->priv = 1;
        std::strcpy(ts->curboard, "TEST");
        logintime = ts->logintime;
    });
    std::string seen = home.read("seen.trn");
    std::smatch m;
    const std::regex names("txt_output (temp/.{7})\nbin_output (temp/.{7})\nimp_output (temp/.{7})\nuser_imp   (temp/.{7})\n"
                           "[\\s\\S]*abinoutput (temp/.{7})\nyappoutput (temp/.{7})\n");
    ASSERT_TRUE(std::regex_search(seen, m, names)) << seen;
    std::vector<std::string> files;
    for (size_t i = 1; i <= 6; i++) files.push_back(m[i]);
    for (const std::string& f : files) {
        EXPECT_EQ(f, test::as_text(f));
        for (char c : f) EXPECT_FALSE(c >= 'A' && c <= 'Z') << f;
        EXPECT_EQ(count(seen, f), 1) << "six different names";
    }
    EXPECT_EQ(seen,
              "N0CALL N0BBS.#NCA.CA.USA.NOAM Hans GB 1 0 16 2 DB0XYZ\n"
              "call       N0CALL\n"
              "mybbs      N0BBS.#NCA.CA.USA.NOAM\n"
              "name       Hans\n"
              "language   GB\n"
              "password   1\n"
              "sysop      0\n"
              "status     16\n"
              "helplevel  2\n"
              "digi       DB0XYZ\n"
              "txt_output " + files[0] + "\n"
              "bin_output " + files[1] + "\n"
              "imp_output " + files[2] + "\n"
              "user_imp   " + files[3] + "\n"
              "cmdline    zinfo  some args\n"
              "login_time " + std::to_string(logintime) + "\n"
              "board      TEST\n"
              "abinoutput " + files[4] + "\n"
              "yappoutput " + files[5] + "\n");
}

TEST_F(Runutil, TextAndRawOutputAreSentAndDeleted) {
    table("OUT out.sh\n");
    program("out.sh", script("echo 'line one' > $(name txt_output)\n"
                             "printf 'no end' >> $(name txt_output)\n"
                             "printf '\\001\\377raw' > $(name bin_output)\n"));
    std::string raw;
    std::string out = run("OUT", [&](taskstate_t*) {});
    raw = link.sent;
    EXPECT_NE(out.find("line one\nno end\n"), std::string::npos) << out;
    EXPECT_NE(raw.find("\x01\xffraw"), std::string::npos);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(Runutil, EmptyOutputFilesAreNeitherSentNorDeleted) {
    table("OUT out.sh\n");
    program("out.sh", script(": > $(name txt_output)\n"));
    run("OUT");
    EXPECT_EQ(temp_files().size(), 1u);
}

TEST_F(Runutil, CommandFileRunsAsTheUsersNextInputAndIsDeleted) {
    table("ZCMD cmd.sh\nRUNUTILS\n");
    program("cmd.sh", script("printf 'RUNUTILS\\n' > $(name user_imp)\n"));
    std::string out = session("ZCMD\r", [](taskstate_t*) { runutils(); });
    EXPECT_NE(out.find("2 runutils active\n"), std::string::npos) << out;
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(Runutil, CommandFileIsNotTakenByATaskThatReadsAFile) {
    table("ZCMD cmd.sh -i\n");
    program("cmd.sh", script("printf 'RUNUTILS\\n' > $(name user_imp)\n"));
    int inkind = -1;
    command("", [&](taskstate_t*) {
        runutils();
        current_task->outkind = IO_FILE;   // as while a remote TELL runs
        docommand("", 0);
        inkind = current_task->inkind;
        current_task->outkind = IO_LINK;
    });
    EXPECT_EQ(inkind, IO_LINK);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(Runutil, ImportFileIsImportedAsAMail) {
    home.write(BOARDS_FILE, "; Tarnmail Bulletin Listfile\n;\nall        60   0\n");
    mailheader_hooks.bid_new = &bid_new;
    indexbuild_hooks.bidnewfilename = &bidnewfilename;
    indexbuild_hooks.bidrein = &bidrein;
    table("MAIL mail.sh\n");
    program("mail.sh", script("printf 'SP N0SYS From a utility\\nmail text\\nnnnn\\nimpdel\\n' > $(name imp_output)\n"));
    run("MAIL", [](taskstate_t*) {
        bidinit();
        initfwdlist();
        readtree();
    });
    std::string index = home.read("user/n0sys/list.trn");
    EXPECT_NE(index.find("From a utility"), std::string::npos) << log();
    EXPECT_NE(log().find("mblogin: N0BBS Import"), std::string::npos) << log();
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(Runutil, AutobinAndYappGoThroughTheirTransfers) {
    table("ZBIN bin.sh\n");
    program("bin.sh", script("echo a > $(name abinoutput)\necho y > $(name yappoutput)\n"));
    std::string out = run("ZBIN");
    EXPECT_NE(out.find("AutoBIN output not sent: no AutoBIN transfer here.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("YAPP output not sent: no YAPP transfer here.\n"), std::string::npos) << out;
    EXPECT_TRUE(temp_files().empty());

    // With the transfers installed, each gets its file and deletes it.
    static std::vector<std::string> sent;
    sent.clear();
    auto take = [](const char* kind, const char* path) {
        std::string content;
        if (FILE* f = std::fopen(path, "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) content += char(c);
            std::fclose(f);
        }
        sent.push_back(std::string(kind) + " " + path + " " + content);
        std::remove(path);
        return 1;
    };
    static decltype(take) taker = take;
    runutil_hooks.send_autobin = [](const char* path) { return taker("A", path); };
    runutil_hooks.send_yapp = [](const char* path) { return taker("Y", path); };
    out = run("ZBIN");
    EXPECT_EQ(out.find("not sent"), std::string::npos) << out;
    std::string seen = home.read("seen.trn");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].substr(0, 2), "A ");
    EXPECT_EQ(sent[1].substr(0, 2), "Y ");
    EXPECT_NE(seen.find("abinoutput " + sent[0].substr(2, 12) + "\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("yappoutput " + sent[1].substr(2, 12) + "\n"), std::string::npos) << seen;
    EXPECT_EQ(sent[0].substr(15), "a\n");
    EXPECT_EQ(sent[1].substr(15), "y\n");
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(Runutil, AutobinOutputReachesTheStationAsAnAutobinHeader) {
    table("ZBIN bin.sh\n");
    program("bin.sh", script("printf 'abc' > $(name abinoutput)\n"));
    runutil_hooks.send_autobin = &send_and_remove<autobin>;
    std::string out = run("ZBIN");
    EXPECT_NE(out.find("#BIN#3#"), std::string::npos) << out;
    EXPECT_TRUE(temp_files().empty()) << "sent or not, the output file is gone";
}

TEST_F(Runutil, QuietUtilitiesWriteNoRundatAndDeliverNothing) {
    table("QUIET q.sh -q\n");
    program("q.sh", script("echo printed\necho x > temp/left\n"));
    std::string out = run("QUIET");
    EXPECT_NE(out.find("printed\n"), std::string::npos) << out;
    EXPECT_FALSE(home.exists(RUNDAT_FILE));
    EXPECT_FALSE(home.exists("seen.trn"));
}

TEST_F(Runutil, RightsAndRemoteTellRefuse) {
    table("ZSYS sys.sh -s\nZPRIV priv.sh -p\nZPLAIN plain.sh\nZREMOTE remote.sh -i\n");
    for (const char* p : {"sys.sh", "priv.sh", "plain.sh", "remote.sh"}) program(p, script("echo ran-" + std::string(p) + "\n"));
    const char unknown[] = "Sorry, not possible here: ";

    std::string out = run("ZSYS");
    EXPECT_NE(out.find(std::string(unknown) + "ZSYS"), std::string::npos) << out;
    EXPECT_EQ(out.find("ran-"), std::string::npos) << out;
    out = run("ZSYS", [](taskstate_t* ts) { ts->sysop = 1; });
    EXPECT_NE(out.find("ran-sys.sh"), std::string::npos) << out;

    out = run("ZPRIV");
    EXPECT_NE(out.find(std::string(unknown) + "ZPRIV"), std::string::npos) << out;
    out = run("ZPRIV", [](taskstate_t* ts) { ts->priv = 1; });
    EXPECT_NE(out.find("ran-priv.sh"), std::string::npos) << out;

    // During a remote TELL only the I utilities run; the others are refused
    // as handled lines.
    auto tell = [](taskstate_t* ts) { ts->job = J_TELL; };
    out = run("ZPLAIN x", tell);
    EXPECT_EQ(out, std::string(unknown) + "ZPLAIN x\n");
    EXPECT_EQ(result, 0);
    out = run("ZSYS", tell);
    EXPECT_EQ(out, std::string(unknown) + "\n");
    out = run("ZREMOTE", tell);
    EXPECT_NE(out.find("ran-remote.sh"), std::string::npos) << out;
}

TEST_F(Runutil, ProgramsOutsideTheHomeDirectoryOrMissingDoNotRun) {
    table("UP ../up.sh\nABS /bin/echo\nGONE gone.sh\nZDIR temp\n");
    std::filesystem::create_directories(home.path() + "/sub");
    program("sub/x.sh", script("echo ran\n"));
    for (const char* word : {"UP", "ABS", "GONE", "ZDIR"}) {
        SCOPED_TRACE(word);
        std::string out = run((std::string(word) + " hello").c_str());
        EXPECT_NE(out.find(std::string(word) + ": program not available.\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("hello"), std::string::npos) << out;
        EXPECT_EQ(result, 0);
    }
    EXPECT_NE(log().find("rundat: no program ../up.sh"), std::string::npos) << log();
}

}  // namespace
}  // namespace tarn
