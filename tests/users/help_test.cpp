// Help: subjects and their parts, links and link loops, the index listing,
// HELP ALL, the index file and its rebuild, the language fallback, and the
// shipped help files.
//
// Lookups run in a mailbox task on a fake link; the output is what the
// link received.
#include "users/help.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connection/linkio.h"
#include "connection/params.h"
#include "connection/taskstate.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "testutil/testenv.h"
#include "users/embedinstall.h"
#include "users/langtext.h"
#include "session/settings.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

std::string* sent = nullptr;

// A small help file: a link placed before its target, a subject with
// parts, a subject whose name begins like another.
const char SMALL[] =
    "\\\\HELP\n"
    "General help.\n"
    "\\\\D=DIR\n"
    "never shown\n"
    "\\\\DIR\n"
    "Lists messages.\n"
    "  DIR board\n"
    "\\\\DIR.B\n"
    "DIR with B.\n"
    "\\\\DIR.BOARDS\n"
    "All boards.\n"
    "\\\\DIRX\n"
    "Another.\n"
    "\\\\A=B\n"
    "\\\\B=A\n"
    "\\\\CH=CHECK.LONG\n"
    "\\\\CHECK\n"
    "Check.\n"
    "\\\\CHECK.LONG\n"
    "Long check.\n";

// The title block of a shown subject.
std::string title(const std::string& text) {
    std::string colons(text.size() + 6, ':');
    return "\n" + colons + "\n:: " + text + " ::\n" + colons + "\n";
}

class Help : public ::testing::Test {
protected:
    void SetUp() override {
        sent = &out;
        linkio.putc = [](int, int c) { *sent += c == '\r' ? '\n' : char(c); };
        linkio.flush = [](int) {};
        linkio.txcredit = [](int) { return 256; };
        linkio.unsent = [](int) { return 0; };
        linkio.inwaiting = [](int) { return 0; };
        for (const char* d : {"msg", "trace", "temp"}) mkdir(d, 0755);
        msg_install();
        params_defaults();
        boxparams.tracelevel = 0;
        boxparams.pcisutc = 1;
    }
    void TearDown() override {
        linkio = linkio_t{};
        sent = nullptr;
        msg_reset();
    }

    // body in a mailbox task of a user whose language is speech.
    void session(const std::function<void()>& body, const char* speech = "GB") {
        out.clear();
        env.run([&] {
            spawn([&] {
                taskstate_t* ts = curstate();
                current_task->channel = 3;
                current_task->inkind = current_task->outkind = IO_LINK;
                std::strcpy(ts->logincall, "N0CALL");
                std::strcpy(ts->user.call, "N0CALL");
                std::strcpy(ts->user.speech, speech);
                body();
            }, "user", TF_MAILBOX);
        });
    }

    std::string ask(const char* argument, const char* speech = "GB") {
        session([&] { help(argument); }, speech);
        return out;
    }

    std::string syslog() const { return home.read("trace/syslog_r.trn") + home.read("trace/syslog.trn"); }

    KernelEnv env;
    TestHome home;
    std::string out;
};

TEST_F(Help, SubjectsPartsAndLinks) {
    home.write("msg/help.gb", SMALL);
    struct Case {
        const char* argument;
        std::string shown;
    };
    const Case cases[] = {
        {"", title("HELP") + "General help.\n"},
        {"help", title("HELP") + "General help.\n"},
        {"dir", title("DIR") + "Lists messages.\n  DIR board\n"},
        {"DIR B", title("DIR B") + "DIR with B.\n"},
        {"dir.b", title("DIR B") + "DIR with B.\n"},
        {"DIR BO", title("DIR BOARDS") + "All boards.\n"},
        {"DIRX", title("DIRX") + "Another.\n"},
        // The first subject whose name begins with the word.
        {"DI", title("DIR") + "Lists messages.\n  DIR board\n"},
        {"D", title("D -> DIR") + "Lists messages.\n  DIR board\n"},
        {"D B", title("DIR B") + "DIR with B.\n"},
        {"CH", title("CH -> CHECK LONG") + "Long check.\n"},
        {"CHECK", title("CHECK") + "Check.\n"},
        // Nothing fits.
        {"XYZ", "Sorry, no help on XYZ *.\n"},
        {"DIR Q", "Sorry, no help on DIR Q.\n"},
        {"HELP X", "Sorry, no help on HELP X.\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.argument), c.shown) << c.argument;
}

TEST_F(Help, LinksThatNameEachOtherEndAfterTenLinks) {
    home.write("msg/help.gb", SMALL);
    EXPECT_EQ(ask("A"), "Sorry, no help on B *.\n");
    EXPECT_NE(syslog().find("cyclic link B."), std::string::npos) << syslog();
}

TEST_F(Help, IndexListsTheNamesFourToALine) {
    home.write("msg/help.gb", SMALL);
    auto row = [](std::vector<std::string> names) {
        std::string s;
        for (size_t i = 0; i < names.size(); i++) {
            s += names[i] + std::string(19 - names[i].size(), ' ');
            s += (i + 1) % 4 == 0 ? "\n" : " ";
        }
        return s;
    };
    std::string all = "Help is available on:\n" +
                      row({"HELP", "D", "DIR", "DIR.B", "DIR.BOARDS", "DIRX", "A", "B", "CH", "CHECK", "CHECK.LONG"}) +
                      "\n";
    EXPECT_EQ(ask("INDEX"), all);
    EXPECT_EQ(ask("i"), all);
    EXPECT_EQ(ask("IND"), all);
    EXPECT_EQ(ask("INDEX D"), "Help is available on:\n" + row({"D", "DIR", "DIR.B", "DIR.BOARDS", "DIRX"}) + "\n");
    EXPECT_EQ(ask("INDEX DIR.B"), "Help is available on:\n" + row({"DIR.B", "DIR.BOARDS"}) + "\n");
    EXPECT_EQ(ask("INDEXES"), "Sorry, no help on INDEXES *.\n");
}

TEST_F(Help, AllShowsEverySubjectThatIsNoLink) {
    home.write("msg/help.gb", SMALL);
    EXPECT_EQ(ask("ALL"), title("HELP") + "General help.\n" + title("DIR") + "Lists messages.\n  DIR board\n" +
                              title("DIR B") + "DIR with B.\n" + title("DIR BOARDS") + "All boards.\n" + title("DIRX") +
                              "Another.\n" + title("CHECK") + "Check.\n" + title("CHECK LONG") + "Long check.\n");
}

TEST_F(Help, IndexFileAndItsRebuild) {
    home.write("msg/help.gb", SMALL);
    ask("DIR");
    std::string index = home.read("msg/helpidx.gb");
    std::istringstream lines(index);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, std::to_string(sizeof SMALL - 1)) << "the first line is the help file's size";
    std::getline(lines, line);
    EXPECT_EQ(line, "HELP 7");
    std::getline(lines, line);
    EXPECT_EQ(line, "D=DIR 29");
    EXPECT_NE(syslog().find("11 subjects in msg/help.gb"), std::string::npos) << syslog();
    EXPECT_FALSE(home.exists("msg/helpidx.gb.$$$"));

    // A help file one byte longer gets a new index before the lookup.
    home.write("msg/help.gb", std::string("\n") + SMALL);
    EXPECT_EQ(ask("DIRX"), title("DIRX") + "Another.\n");
    EXPECT_EQ(home.read("msg/helpidx.gb").substr(0, 4), std::to_string(sizeof SMALL) + "\n");

    // Same size, but edited after the index was written: rebuilt as well.
    std::string edited = std::string("\n") + SMALL;
    edited.replace(edited.find("\\\\DIRX\nAnother."), 15, "\\\\DIRY\nAnother.");
    home.write("msg/help.gb", edited);
    struct utimbuf old{1700000000, 1700000000};
    utime((home.path() + "/msg/helpidx.gb").c_str(), &old);
    EXPECT_EQ(ask("DIRY"), title("DIRY") + "Another.\n");

    // A damaged index whose size line still fits is read without harm:
    // bad lines are passed over.
    home.write("msg/helpidx.gb", std::to_string(edited.size()) + "\nDIRY x\nnoise\n\n" + "DIRY 999999\nDIRY -5\n");
    struct utimbuf fresh{2000000000, 2000000000};
    utime((home.path() + "/msg/helpidx.gb").c_str(), &fresh);
    EXPECT_EQ(ask("DIRY"), title("DIRY"));
    EXPECT_EQ(ask("HELP"), "Sorry, no help on HELP *.\n");
}

TEST_F(Help, LinesOfAnyLengthAndLineEnd) {
    // CR LF line ends; a subject line longer than a piece; text lines
    // longer than a piece that contain back slashes.
    std::string long_subject = "\\\\LONG" + std::string(100, 'X') + "\r\n";
    std::string long_text = std::string(79, 'a') + "\\\\NOTASUBJECT\r\n";
    home.write("msg/help.gb", "\\\\CR\r\nfirst\r\nsecond\r\n" + long_subject + "after\r\n" + long_text + "\\\\END\r\nend\r\n");
    EXPECT_EQ(ask("CR"), title("CR") + "first\nsecond\n");
    std::string name = "LONG" + std::string(33, 'X');  // the index keeps 37 characters
    EXPECT_EQ(ask("LONG"), title(name) + "after\n" + std::string(79, 'a') + "\\\\NOTASUBJECT\n");
    EXPECT_EQ(ask("END"), title("END") + "end\n");
    EXPECT_EQ(ask("NOTASUBJECT"), "Sorry, no help on NOTASUBJECT *.\n");
}

TEST_F(Help, LanguageFallback) {
    home.write("msg/help.gb", "\\\\HELP\nEnglish.\n");
    EXPECT_EQ(ask("", "DL"), title("HELP") + "English.\n") << "no German help file: the English one";
    home.write("msg/help.dl", "\\\\HELP\nDeutsch.\n");
    EXPECT_EQ(ask("", "DL"), title("HELP") + "Deutsch.\n");
    std::remove("msg/help.gb");
    EXPECT_EQ(ask("", "GB"), title("HELP") + "Deutsch.\n") << "then German";
    std::remove("msg/help.dl");
    EXPECT_EQ(ask("", "GB"), "Sorry, there is no help file here.\n");
    EXPECT_NE(syslog().find("Sorry, there is no help file here."), std::string::npos);
}

TEST_F(Help, AnUnwritableIndexMakesTheLanguageUnusable) {
    home.write("msg/help.dl", "\\\\HELP\nDeutsch.\n");
    home.write("msg/help.gb", "\\\\HELP\nEnglish.\n");
    mkdir("msg/helpidx.gb", 0755);  // a directory where the index should be
    EXPECT_EQ(ask(""), title("HELP") + "Deutsch.\n");
}

// --- the shipped help files ----------------------------------------------------------

struct Shipped {
    std::vector<std::string> names;  // subject names in file order
    std::vector<std::string> problems;
};

// Reads a help file as the lookup does and reports what does not follow
// its rules: lines too long for one piece, names that are not one upper-case
// word, doubled names, links to nowhere, text under a link, empty subjects.
Shipped parse(const std::string& text) {
    Shipped s;
    std::istringstream in(text);
    std::string line;
    std::set<std::string> plain, all;
    std::vector<std::pair<std::string, std::string>> links;
    int textlines = 0;
    std::string current;
    auto close = [&] {
        if (current.empty()) return;
        bool link = current.find('=') != std::string::npos;
        if (link && textlines) s.problems.push_back("text under the link " + current);
        if (!link && !textlines) s.problems.push_back("empty subject " + current);
    };
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        if (line.size() > 78) s.problems.push_back("line " + std::to_string(n) + " too long");
        for (unsigned char c : line)
            if (c < ' ' || c > '~') s.problems.push_back("line " + std::to_string(n) + " has a byte outside ASCII");
        if (line.rfind("\\\\", 0) != 0) {
            if (current.empty()) s.problems.push_back("text before the first subject");
            textlines++;
            continue;
        }
        close();
        current = line.substr(2);
        textlines = 0;
        s.names.push_back(current);
        if (current.empty() || current.size() > HELP_NAMEMAX || current.find(' ') != std::string::npos)
            s.problems.push_back("bad name " + current);
        for (char c : current)
            if (c >= 'a' && c <= 'z') s.problems.push_back("lower case in " + current);
        std::string base = current.substr(0, current.find('='));
        if (!all.insert(base).second) s.problems.push_back("double " + base);
        if (base.size() < current.size()) links.push_back({base, current.substr(base.size() + 1)});
        else plain.insert(current);
    }
    close();
    for (auto& [from, to] : links)
        if (!plain.count(to)) s.problems.push_back("link " + from + " to nowhere: " + to);
    return s;
}

TEST_F(Help, ShippedFilesParseWithoutErrors) {
    EXPECT_GE(install_missing("msg/"), 2);
    ASSERT_TRUE(home.exists("msg/help.gb"));
    ASSERT_TRUE(home.exists("msg/help.dl"));
    Shipped gb = parse(home.read("msg/help.gb"));
    Shipped dl = parse(home.read("msg/help.dl"));
    for (const std::string& p : gb.problems) ADD_FAILURE() << "help.gb: " << p;
    for (const std::string& p : dl.problems) ADD_FAILURE() << "help.dl: " << p;
    EXPECT_EQ(gb.names, dl.names) << "both languages have the same subjects in the same order";

    // The index of each holds every subject, and each keyword of ALTER has
    // its own part.
    for (const char* code : {"GB", "DL"}) {
        session([&] {
            helpfile_t h;
            ASSERT_EQ(help_open(h, code), 1) << code;
        });
        std::string index = home.read(std::string("msg/helpidx.") + (code[0] == 'G' ? "gb" : "dl"));
        EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), long(gb.names.size()) + 1) << code;
        for (const char* const* kw = alter_words(); *kw; kw++) {
            std::string shown = ask((std::string("ALTER ") + *kw).c_str(), code);
            std::string expected = std::string(":: ALTER ") + *kw + " ";
            EXPECT_NE(shown.find(expected), std::string::npos) << code << " " << *kw << ": " << shown.substr(0, 120);
        }
    }
}

}  // namespace
}  // namespace tarn
