// The command interpreter: the table and its abbreviations, option letters,
// the dispatcher's refusals and error counting, the command loop's line
// input, and the answers of the interpreter's own commands.
//
// Sessions run in a mailbox task bound to a fake link channel: the test
// types the input, the mailbox's output is collected (its carriage returns
// read back as line feeds).
#include "app/commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/cmd_files.h"
#include "app/cmd_info.h"
#include "app/mailbox_start.h"
#include "connection/linkio.h"
#include "connection/params.h"
#include "connection/tablematch.h"
#include "connection/tasklist.h"
#include "connection/taskstate.h"
#include "connection/userio.h"
#include "console/window.h"
#include "kernel/boxparams.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/watchdog.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "store/bid.h"
#include "connection/cmdoptions.h"
#include "util/mailname.h"
#include "testutil/session.h"
#include "testutil/testenv.h"
#include "users/langtext.h"
#include "users/password.h"
#include "users/userdb.h"

namespace tarn {
namespace {

using test::KernelEnv;
using test::spawn;
using test::TestHome;

// Feeds lines to the command interpreter and compares the exact answers, the result, the error
// count and the state left behind. The table tests read the command table directly, without a
// task. Most others use the session fixture: command() runs one line, session() types input for
// the command loop, and in_session() runs a function inside the task; afterwards the tests look at
// result, end and link.sent. Tests that need several tasks or the console start them through
// env.run. Settings in boxparams belong to the whole box and not to a task, so a test sets them
// before the command that is to see them.
const char PROMPT[] = "(N0CALL)-->";
// The refused line follows this text as it was typed. A line feed comes before it only when a
// table word was recognised and refused by a rule; unknown words, words without a handler and the
// CF_NOLF words go without.
const char UNKNOWN[] = "Sorry, not possible here: ";

using test::as_text;
using test::count;
using test::FakeLink;
using test::CH;
using test::T0;

// Adds nothing to the session fixture; it only gives these tests their suite name.
class Commands : public test::SessionTest {};

// --- the table -------------------------------------------------------------

const char* const table_in_order[CMD_COUNT] = {
    "ALTER", "DIR", "LIST", "SEND", "SA", "SB", "SP", "READ", "TALK", "WRITE",
    "WALL", "ERASE", "FORWARD", "TRANSFER", "REPLY", "HELP", "?", "HEADER", "KOPF", "CHECK",
    "CD", "QUIT", "CT", "QT", "BYE", "MSG", "MYBBS", "NEXT", "NH", "USERS",
    "TIME", "DATE", "AKTUELL", "PATH", "CONVERS", "CHAT", "UNERASE", "SETLIFETIME", "LT", "STATUS",
    "LOG", "INFO", "VERSION", "BIDLIST", "PS", "SEMAPHORES", "MEM", "PW", "SYSOP", "PRIV",
    "WHOAMI", "QUOTA", "PURGE", "PARAMETER", "FIND", "#OK#", "BIN-RX", "BIN-TX", "(BIN-RX):", "(BIN-TX):",
    "(YAPP-RX):", "(YAPP-TX):", "(DIDADIT-RX):", "(DIDADIT-TX):", "<GP>:", "(WPP)", "CRONTAB", "CONVAT", "REJECT", "CONVERT",
    "NAME", "EXIT", "F>", "FINGER", "SLOG", "SWAPLOG", "ERLOG", "UNKNOWN", "SLEEP", "SF",
    "MAN", "COMMENT", "FOLLOWUP", "LOGOUT", "PWLOG", "CP", "SFHOLD", "FWDCHECK", "MD2", "MD5",
    "RLOG", "CHECKCOUNT", "RUNUTILS", "TELL", "PING", "UNREAD", "IMPDEL", "CMDLIST", "WLOG",
};

// Numbers start at 1, as tablematch returns them, so 0 can mean "not in the table". To index
// commands with the result, subtract 1 and pass only words that are in the list.
int number_of(const char* word) {
    for (int i = 0; i < CMD_COUNT; i++)
        if (std::strcmp(table_in_order[i], word) == 0) return i + 1;
    return 0;
}

TEST(CommandTable, AbbreviationsSelectTheFirstWordInTableOrder) {
    struct Case {
        const char* text;
        const char* word;   // null: no match
        const char* rest;   // where the text position ends
    };
    // Table order decides between words with the same beginning: "C" fits CHECK (row 20) and CD
    // (row 21), so CHECK wins, and "CD" selects CD because CHECK does not begin with it. Moving a
    // row can therefore change what an abbreviation means.
    const Case cases[] = {
        {"D", "DIR", ""},          {"L", "LIST", ""},       {"C", "CHECK", ""},
        {"CH", "CHECK", ""},       {"CHA", "CHAT", ""},     {"CD", "CD", ""},
        {"CHEC x", "CHECK", "x"},  {"S", "SEND", ""},       {"SA", "SA", ""},
        {"R 5", "READ", "5"},      {"Q", "QUIT", ""},       {"E", "ERASE", ""},
        {"EX", "EXIT", ""},        {"V", "VERSION", ""},    {"ST c", "STATUS", "c"},
        {"TI", "TIME", ""},        {"dir   -n  x", "DIR", "-n  x"},
        {"?", "?", ""},            {"f>", "F>", ""},        {"(bin-rx):", "(BIN-RX):", ""},
        {"BIN", "BIN-RX", ""},     {"W", "WRITE", ""},      {"WL", "WLOG", ""},
        {"WA", "WALL", ""},       {"cmdl", "CMDLIST", ""}, {"alter=pw", "ALTER", "=pw"},
        // A text longer than a word never matches it.
        {"DIRX", nullptr, nullptr}, {"VERSIONS", nullptr, nullptr}, {"QUITT 1", nullptr, nullptr},
        {"", nullptr, nullptr},     {"-x", nullptr, nullptr},       {"XYZ", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A match moves p past the word and the blanks after it: "dir   -n  x" leaves "-n  x" with
        // its inner blanks kept, and "alter=pw" leaves the equals sign for the command to deal
        // with.
        const char* p = c.text;
        int n = tablematch(command_words(), &p, 0);
        if (!c.word) {
            EXPECT_EQ(n, 0) << c.text;
            // Compares the pointers and not the texts, so p must still be at the very start of the
            // case's text.
            EXPECT_EQ(p, c.text) << "no match leaves the position: " << c.text;
            // These rows have no word and no rest; going on would compare against null.
            continue;
        }
        EXPECT_EQ(n, number_of(c.word)) << c.text;
        EXPECT_STREQ(p, c.rest) << c.text;
    }
}

TEST(CommandTable, RulesOfTheRows) {
    auto words_with = [](uint16_t flag) {
        std::vector<std::string> words;
        for (const command_t& c : commands)
            if (c.flags & flag) words.push_back(c.word);
        return words;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(words_with(CF_NORESTRICTED), (V{"WALL", "TRANSFER", "CP"}));
    // Refused to a remote TELL: the rows that always were, and the commands
    // that change mail (ERASE, FORWARD, UNERASE, SETLIFETIME, LT, SF,
    // UNREAD), since a TELL's sender cannot be verified. ALTER is not among
    // them: within a TELL it only shows.
    EXPECT_EQ(words_with(CF_NOTELL),
              (V{"SEND", "SA", "SB", "SP", "TALK", "WRITE", "WALL", "ERASE", "FORWARD", "TRANSFER", "REPLY",
                 "HELP", "?", "QUIT", "CT", "QT", "BYE", "MSG", "MYBBS", "NEXT", "NH", "CONVERS", "CHAT", "UNERASE",
                 "SETLIFETIME", "LT", "PW", "SYSOP", "PRIV", "PURGE", "NAME", "EXIT", "F>", "SLEEP", "SF", "MAN",
                 "COMMENT", "FOLLOWUP", "LOGOUT", "CP", "MD2", "MD5", "UNREAD", "IMPDEL"}));
    EXPECT_EQ(words_with(CF_NOCONVERS), (V{"TALK", "WRITE", "WALL", "QUIT", "CT", "QT", "BYE", "MSG", "CONVERS",
                                           "CHAT", "PW", "PRIV", "EXIT", "LOGOUT", "MD2", "MD5"}));
    EXPECT_EQ(words_with(CF_NEEDPW), (V{"SEND", "SA", "SB", "SP", "ERASE", "TRANSFER", "REPLY", "UNERASE", "SYSOP",
                                        "PRIV", "PURGE", "COMMENT", "FOLLOWUP", "CP", "MD2", "MD5"}));
    EXPECT_EQ(words_with(CF_NOLF), (V{"READ", "QUIT", "BYE", "EXIT", "LOGOUT"}));
    EXPECT_EQ(words_with(CF_NOEXTRALF), (V{"PW", "SYSOP"}));
    // Option sets: DIR 0, LIST 2, READ/HEADER/KOPF 4, CHECK 6, PS 7.
    for (auto [word, set] : {std::pair{"DIR", 0}, {"LIST", 2}, {"READ", 4}, {"HEADER", 4}, {"KOPF", 4},
                             {"CHECK", 6}, {"PS", 7}, {"TIME", -1}})
        EXPECT_EQ(commands[number_of(word) - 1].optset, set) << word;
}

TEST_F(Commands, CmdlistPrintsTheTableWithNumbers) {
    std::string expected = "\n";
    char line[40];
    // The numbers shown are one more than the index and padded to two places, so the list starts
    // with "( 1) ALTER".
    for (int i = 0; i < CMD_COUNT; i++) {
        std::snprintf(line, sizeof line, "(%2d) %s\n", i + 1, table_in_order[i]);
        expected += line;
    }
    EXPECT_EQ(command("CMDLIST"), expected);
    EXPECT_EQ(result, 0);
}

// --- option letters ----------------------------------------------------------

TEST_F(Commands, OptionLettersGoIntoThePlusAndMinusSets) {
    struct Case {
        const char* text;
        int16_t optset;
        uint32_t stored;     // the user's mask of that set
        uint32_t plus, minus, opts;
        uint8_t continuous;
        const char* left;    // the text with the option words blanked out
    };
    // Builds the mask for a string of letters through optbit, so the rows below can name letters
    // instead of bits.
    auto b = [](const char* letters) {
        uint32_t m = 0;
        for (const char* p = letters; *p; p++) m |= optbit(*p);
        return m;
    };
    // A minus directly after a letter takes that letter away, and further letters may follow in
    // the same word: "-ab-c" gives plus A and C, minus B. The result is the stored set with the
    // plus letters added and the minus letters removed: stored X and Y with "-x-d" leaves Y and D.
    // A minus standing alone, as in "5 -", is ordinary text.
    const Case cases[] = {
        {"-ab-c x", -1, 0, b("AC"), b("B"), b("AC"), 1, "      x"},
        {"-a+B y -d", -1, 0, b("ABD"), 0, b("ABD"), 0, "     y   "},
        {"board -Z- -q", -1, 0, b("Q"), b("Z"), b("Q"), 0, "board       "},
        {"-c", -1, 0, b("C"), 0, b("C"), 1, "  "},
        {"-b-", OPT_CHECK, b("ABE"), 0, b("B"), b("AE"), 0, "   "},
        {"-x-d", OPT_PS, b("XY"), b("D"), b("X"), b("YD"), 0, "    "},
        {"", OPT_PS, b("CT"), 0, 0, b("CT"), 1, ""},
        {"5 -", -1, 0, 0, 0, 0, 0, "5 -"},
    };
    in_session([&](taskstate_t* ts) {
        for (const Case& c : cases) {
            char text[40];
            // options() overwrites the option words with blanks, so it needs a writable copy. The
            // length stays the same: "-ab-c x" becomes six blanks and the x.
            std::strcpy(text, c.text);
            // The rows share one task state; without this the 1 left by the first row would still
            // stand in the later ones.
            ts->continuous = 0;
            ts->optset = c.optset;
            // An option set of -1 means that the command has no stored set, and it must not be
            // used as an index.
            if (c.optset >= 0) ts->user.opts[c.optset] = c.stored;
            options(text);
            EXPECT_EQ(ts->optplus, c.plus) << c.text;
            // optminus is kept inverted, with the bits of removed letters at 0, hence the
            // complement.
            EXPECT_EQ(~ts->optminus, c.minus) << c.text;
            EXPECT_EQ(ts->opts, c.opts) << c.text;
            // The letter C sets this flag whether it was typed or comes from the user's stored
            // set, as the row with stored C and T and an empty text shows.
            EXPECT_EQ(ts->continuous, c.continuous) << c.text;
            EXPECT_STREQ(text, c.left) << c.text;
        }
    });
}

// --- the dispatcher ------------------------------------------------------------

TEST_F(Commands, UnknownAndEmptyLinesCountErrors) {
    // An unknown word costs five errors and an empty line one. The loop tests further down count
    // on these weights.
    std::string out = command("XYZ abc");
    EXPECT_EQ(out, "Sorry, not possible here: XYZ abc\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(end.errors, 5);

    // The help hint follows for users with a help level.
    out = command("XYZ", [](taskstate_t* ts) { ts->user.helplevel = 1; });
    EXPECT_EQ(out, "Sorry, not possible here: XYZ\nType HELP or ? for a list of commands.\n");

    // A line of blanks counts as empty, not as an unknown word.
    out = command("   ");
    EXPECT_EQ(out, "\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(end.errors, 1);
    // Line-feed count 6: not even the line feed.
    EXPECT_EQ(command("", [](taskstate_t* ts) { ts->user.lf = LF_NONE; }), "");

    // A dispatched command clears the count.
    out = command("TIME", [](taskstate_t* ts) { ts->errors = 25; });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(end.errors, 0);
}

TEST_F(Commands, RefusalsOfTheRules) {
    struct Case {
        const char* line;
        std::function<void(taskstate_t*)> setup;
        std::string out;
        int errors;
    };
    auto restricted = [](taskstate_t* ts) { ts->user.status = STATUS_RESTRICT; };
    auto in_tell = [](taskstate_t* ts) { ts->job = J_TELL; };
    auto in_convers = [](taskstate_t* ts) { ts->job = J_CONVERS; };
    auto userpw2 = [](taskstate_t*) { boxparams.userpw = 2; };
    const std::string refused = std::string("\n") + UNKNOWN;
    const Case cases[] = {
        {"WALL hello", restricted, refused + "WALL hello\n", 5},
        {"TRANSFER 1 > x", restricted, refused + "TRANSFER 1 > x\n", 5},
        {"SEND N0ABC", in_tell, refused + "SEND N0ABC\n", 5},
        {"SLEEP 1", in_tell, refused + "SLEEP 1\n", 5},
        // A remote TELL cannot change mail or settings in the name of its
        // unverifiable sender.
        {"ERASE 1", in_tell, refused + "ERASE 1\n", 5},
        {"UNERASE 1", in_tell, refused + "UNERASE 1\n", 5},
        // ALTER answers for itself: a setting it only shows, or its own refusal.
        {"ALTER NAME Eve", in_tell, "\nUnknown ALTER option - see HELP ALTER.\n", 0},
        {"ALTER ECHO 1", in_tell, "\nECHO 0 (OFF).\n", 0},
        {"FORWARD 1 @ N0BBS", in_tell, refused + "FORWARD 1 @ N0BBS\n", 5},
        {"LT 1 0", in_tell, refused + "LT 1 0\n", 5},
        {"UNREAD 1", in_tell, refused + "UNREAD 1\n", 5},
        {"SF N0BBS", in_tell, refused + "SF N0BBS\n", 5},
        {"CT", in_convers, refused + "CT\n", 5},
        // QUIT has no line feed of its own, refused or not.
        {"QUIT", in_tell, std::string(UNKNOWN) + "QUIT\n", 5},
        {"BYE", in_convers, std::string(UNKNOWN) + "BYE\n", 5},
        // The password rule: text 167 and no error.
        {"SEND N0ABC", userpw2, "\nSorry, this command needs a password login (PW).\n", 0},
        {"sp n0abc", userpw2, "\nSorry, this command needs a password login (PW).\n", 0},
        // Not refused: READ under USERPW 2 goes on as READ (no messages here).
        {"READ 5", userpw2, "\nNo matching messages found.\n", 0},
        {"SLEEP 1", in_convers, "\n", 0},
        {"WHOAMI", restricted, "\nYou are Hans(N0CALL).\n", 0},
    };
    for (const Case& c : cases) {
        boxparams.userpw = 0;
        EXPECT_EQ(command(c.line, c.setup), c.out) << c.line;
        EXPECT_EQ(end.errors, c.errors) << c.line;
        EXPECT_EQ(end.quit, 0) << c.line;
    }
    // With the privileged or sysop mark the password rule lets SEND through
    // (to the acceptance rules, which do not know the addressee).
    for (auto mark : {&taskstate_t::priv, &taskstate_t::sysop}) {
        boxparams.userpw = 2;
        std::string out = command("SEND N0ABC", [mark](taskstate_t* ts) { ts->*mark = 1; });
        EXPECT_EQ(out, "\nNo, user unknown\n");
    }
}

TEST_F(Commands, SysopMarkByPrivAndSysopOff) {
    std::string pad;
    // Steps through the 36 characters seven at a time (A, H, O, V and so on). Since 7 and 36 share
    // no factor, 36 different characters pass before the sequence repeats, so codes cut at
    // neighbouring offsets differ.
    for (int i = 0; i < PAD_SIZE; i++) pad += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[i * 7 % 36];
    home.write("pwlist.trn", pad);
    // The expected code is the piece of the pad that belongs to the test clock's day, hour and
    // minute. A different test time needs different arguments here.
    std::string code = pad.substr(size_t(pad_offset(2, 13, 46)), PAD_CODELEN);   // 02.07. 13:46
    EXPECT_EQ(command(("PRIV " + code).c_str()), "\n");
    EXPECT_EQ(end.sysop, 1);
    // A wrong code gets the login line with date and time as its answer and leaves no sysop mark;
    // the right code above was answered with the line feed alone.
    EXPECT_EQ(command("PRIV XXXX"), "\nLogin: 02.07.26 13:46z\n");
    EXPECT_EQ(end.sysop, 0);
    command("SYSOP off", [](taskstate_t* ts) { ts->sysop = 1; });
    EXPECT_EQ(end.sysop, 0);
    // The code counts as a password and must not reach the system log.
    EXPECT_EQ(home.read("trace/syslog_r.trn").find(code), std::string::npos);
}

TEST_F(Commands, QuitFlagSetMeansNothingRuns) {
    std::string out = command("WHOAMI", [](taskstate_t* ts) { ts->quit = 1; });
    // Not even the line feed that normally precedes a command is sent.
    EXPECT_EQ(out, "");
    EXPECT_EQ(result, 1);
}

TEST_F(Commands, LineFeedsBeforeTheOutput) {
    // Makes a setup function for a line-feed count. n is captured by value because the returned
    // function runs after this call has ended.
    auto lf = [](int n) { return [n](taskstate_t* ts) { ts->user.lf = uint16_t(n); }; };
    // One line feed belongs to the command and the user's setting adds two, which makes three.
    // LF_NONE below takes away that first one as well.
    EXPECT_EQ(command("WHOAMI", lf(2)), "\n\n\nYou are Hans(N0CALL).\n");
    EXPECT_EQ(command("WHOAMI", lf(LF_NONE)), "You are Hans(N0CALL).\n");
    // In convers only the one line feed.
    EXPECT_EQ(command("WHOAMI", [](taskstate_t* ts) { ts->user.lf = 2; ts->job = J_CONVERS; }),
              "\nYou are Hans(N0CALL).\n");
}

TEST_F(Commands, LongLinesAreCutAndTheCursorKeyRepeats) {
    std::string longline(200, 'X');
    EXPECT_EQ(command(longline.c_str()), UNKNOWN + longline.substr(0, CMD_LINEMAX) + "\n");
    std::string huge = "WHOAMI" + std::string(10000, ' ') + "tail";
    // The cut falls within the blanks, so the command word is still whole and the command runs
    // normally.
    EXPECT_EQ(command(huge.c_str()), "\nYou are Hans(N0CALL).\n");

    // ESC [ A repeats the previous command line (the task's activity).
    std::string out = session("WHOAMI\r\x1b[A\rQUIT\r");
    EXPECT_EQ(count(out, "You are Hans(N0CALL)."), 2);
}

TEST_F(Commands, PasswordsStayOutOfLogsAndActivity) {
    struct Case {
        const char* line;
        const char* logged;
    };
    // What is cut depends on the option word: PW and TTYPW lose their value, also when abbreviated
    // or joined by an equals sign. PROMPT and PWLINE are logged whole, although PWLINE begins with
    // PW.
    const Case cases[] = {
        {"ALTER PW geheim", "ALTER PW"},
        {"a tt geheim", "a tt"},
        {"alter ttypw=geheim", "alter ttypw"},
        {"PRIV 12345678", "PRIV"},
        {"ALTER PROMPT >>", "ALTER PROMPT >>"},
        {"ALTER PWLINE 1", "ALTER PWLINE 1"},
    };
    for (const Case& c : cases) {
        std::string activity;
        command(c.line, [](taskstate_t* ts) { ts->sysop = 1; });
        // Runs the line a second time, because the activity has to be read inside the task that
        // executed it.
        in_session([&](taskstate_t*) {
            docommand(c.line, 1);
            activity = current_task->activity;
        });
        EXPECT_EQ(activity, c.logged) << c.line;
        // The line end is part of the search, so the entry must stop right after the logged part.
        EXPECT_NE(log().find(std::string(c.logged) + "\r\n"), std::string::npos) << c.line;
        EXPECT_NE(home.read("trace/cmdlog.trn").find(std::string(c.logged) + "\r\n"), std::string::npos) << c.line;
    }
    EXPECT_EQ(log().find("geheim"), std::string::npos);
    EXPECT_EQ(log().find("12345678"), std::string::npos);
    EXPECT_EQ(home.read("trace/cmdlog.trn").find("geheim"), std::string::npos);
}

// --- the command loop ----------------------------------------------------------

TEST_F(Commands, LoopShowsThePromptOnceAfterAllPiecesOfALine) {
    // One line with four pieces, the third empty and the fourth with blanks around it. QUIT is
    // already waiting when the line is finished, and no second prompt comes before it.
    std::string out = session("WHOAMI;TIME;;  whoami \rQUIT\r");
    EXPECT_EQ(out, std::string(PROMPT) +
                       "\nYou are Hans(N0CALL).\n"
                       "\nThu, 2026-Jul-02 13:46:40z\n"
                       "\n"   // the empty piece
                       "\nYou are Hans(N0CALL).\n");
    // QUIT leaves 2 here, while EXIT, LOGOUT and BYE leave 1.
    EXPECT_EQ(end.quit, 2);
    EXPECT_EQ(end.errors, 0) << "the last command cleared the empty piece's error";
}

TEST_F(Commands, ErrorsEndTheLoop) {
    // Seven unknown commands: 35 errors end the login; the rest is not read.
    std::string seven;
    // Seven times five errors makes 35, above the 30 that are still accepted.
    for (int i = 0; i < 7; i++) seven += "XYZ\r";
    std::string out = session(seven + "WHOAMI\r");
    EXPECT_EQ(count(out, UNKNOWN), 7);
    EXPECT_EQ(out.find("You are"), std::string::npos);
    EXPECT_EQ(end.errors, 35);
    // The loop ended because of the errors, without a quit command.
    EXPECT_EQ(end.quit, 0);
    // What is left in the input shows where the loop stopped: the line after the seventh error was
    // never fetched.
    EXPECT_EQ(link.input, "WHOAMI\r");

    // Six are 30, which is not too many; a command in between starts again.
    std::string six;
    for (int i = 0; i < 6; i++) six += "XYZ\r";
    // WHOAMI sets the count back to 0, so the second six reach 30 again and not 60, and QUIT is
    // still read.
    out = session(six + "WHOAMI\r" + six + "QUIT\r");
    EXPECT_EQ(count(out, UNKNOWN), 12);
    EXPECT_EQ(end.quit, 2);

    // Empty lines count one each: 31 of them end the loop.
    out = session(std::string(31, '\r') + "WHOAMI\r");
    EXPECT_EQ(end.errors, 31);
    EXPECT_EQ(link.input, "WHOAMI\r");
    // Exactly 30 errors are still accepted; the loop ends only above that.
    out = session(std::string(30, '\r') + "QUIT\r");
    EXPECT_EQ(end.quit, 2);
}

TEST_F(Commands, LinkInputIsBoundedAndItsLineEndsAreRead) {
    // A 10,000-character line arrives as lines of 80 characters; the pieces
    // are unknown words and end the login, nothing runs past a buffer.
    std::string out = session(std::string(10000, 'A') + "\rQUIT\r");
    // Seven pieces of 80 characters, 560 of the 10,000, give the 35 errors that end the login, so
    // QUIT is not reached.
    EXPECT_EQ(count(out, std::string(UNKNOWN) + std::string(80, 'A') + "\n"), 7);
    EXPECT_EQ(end.errors, 35);

    // NUL bytes and line feeds are dropped; CR ends a line.
    out = session(std::string("WHO\0AMI\r\nTIME\n\rQU\0IT\r", 22));
    // WHO, NUL, AMI must run as the one word WHOAMI. The input literal has its length given
    // because a plain C string would end at the first NUL.
    EXPECT_EQ(count(out, "You are Hans(N0CALL)."), 1);
    EXPECT_EQ(count(out, "Thu, 2026-Jul-02"), 1);
    EXPECT_EQ(end.quit, 2);
    EXPECT_EQ(end.errors, 0);

    // Semicolons in a long line: every piece runs, across the 80-character cuts.
    std::string many;
    // Five characters per piece, 500 in total. 80 is a multiple of 5, so each cut falls right
    // after a semicolon and no TIME is split in two; a longer word here would change that.
    for (int i = 0; i < 100; i++) many += "TIME;";
    out = session(many + "\rQUIT\r");
    EXPECT_EQ(count(out, "Thu, 2026-Jul-02"), 100);
    EXPECT_EQ(end.quit, 2);
}

TEST_F(Commands, FileInputIsBoundedAndItsLineEndsAreRead) {
    struct Case {
        std::string content;
        int whoami;
    };
    // The endings LF, CR LF and CR must each give two commands, and so must a file whose last line
    // has no end. In the last row the empty pieces cost one error each, so the limit of 30 is
    // passed long before WHOAMI.
    const Case cases[] = {
        {"WHOAMI\nWHOAMI\n", 2},
        {"WHOAMI\r\nWHOAMI\r\n", 2},
        {"WHOAMI\rWHOAMI\r", 2},
        {std::string("WHO\0AMI\n\0\nWHOAMI", 17), 2},
        {std::string(10000, 'B') + "\nWHOAMI\n", 0},   // the long line's pieces end the login first
        {std::string(300, ';') + "WHOAMI\n", 0},       // 80 characters of empty pieces
    };
    for (const Case& c : cases) {
        home.write("temp/batch.imp", c.content);
        link.sent.clear();
        in_session([&](taskstate_t* ts) {
            ts->infile = s_fopen("temp/batch.imp", "lrt");
            ASSERT_NE(ts->infile, nullptr);
            // Says where input continues when the file is used up. It is set together with infile
            // and inkind before the loop starts.
            ts->saveinkind = IO_LINK;
            current_task->inkind = IO_FILE;
            // After the file the input is the link again, which has nothing.
            cmdloop(0);
            // The state belongs to the task, so it is copied out before the task ends.
            end = *ts;
        });
        EXPECT_EQ(count(as_text(link.sent), "You are Hans(N0CALL)."), c.whoami) << c.content.substr(0, 20);
    }
}

// --- the interpreter's own commands ---------------------------------------------

TEST_F(Commands, TimeInAllItsForms) {
    EXPECT_EQ(command("TIME"), "\nThu, 2026-Jul-02 13:46:40z\n");
    EXPECT_EQ(command("date"), "\nThu, 2026-Jul-02 13:46:40z\n");
    EXPECT_EQ(command("TIME -A"),
              "\n"
              "Thu, 2026-Jul-02 13:46:40z\n"
              "\nLocal time:\n"
              " ANSI: 1783000000 s (1970-01-01)\n"
              " File: [72DNA0\n"
              " ISO : 2026-07-02 13:46:40z\n"
              "\nTimezone:\n"
              "TZ : UTC+00:00\n"
              "\nUTC:\n"
              " ANSI: 1783000000 s (1970-01-01)\n"
              " ISO : 2026-07-02 13:46:40z\n");
    // A local clock two hours ahead of UTC, summer time on.
    boxparams.pcisutc = 0;
    // One hour of offset plus one of summer time puts the local clock two hours ahead: 13:46:40
    // local is 11:46:40 UTC, and 1783000000 less 7200 gives the 1782992800 expected below. The
    // time is then marked l instead of z.
    boxparams.stimeoffset = 1;
    boxparams.summertime = 1;
    EXPECT_EQ(command("TIME -A"),
              "\n"
              "Thu, 2026-Jul-02 13:46:40l\n"
              "\nLocal time:\n"
              " ANSI: 1782992800 s (1970-01-01)\n"
              " File: [72DNA0\n"
              " ISO : 2026-07-02 13:46:40l\n"
              "\nTimezone:\n"
              "TZ : UTC+02:00 (summer time autocorrection is activated if needed)\n"
              "\nUTC:\n"
              " ANSI: 1782992800 s (1970-01-01)\n"
              " ISO : 2026-07-02 11:46:40z\n");
}

TEST_F(Commands, WhoamiAndInfo) {
    EXPECT_EQ(command("WHOAMI"), "\nYou are Hans(N0CALL).\n");

    in_session([](taskstate_t*) {
        user_t u{};
        // The sysop's record has to be stored first, because INFO takes the name after the sysop
        // call from the user database.
        ASSERT_EQ(loaduser("N0SYS", u, 1), 1);
        std::strcpy(u.name, "Sue");
        saveuser(u);
    });
    std::strcpy(boxparams.boxheader, "NCABBS");
    std::strcpy(boxparams.mycall[1], "N0BBS-8");
    // %c becomes the login call and %m the mailbox call; the single % at the end stays as it is.
    // The text has no final line end, and the output adds one.
    home.write("msg/info.gb", "Welcome to %c at %m.\nNo macro: 100%");
    EXPECT_EQ(command("INFO"),
              "\n"
              "Info for BBS N0BBS.#NCA.CA.USA.NOAM [NCABBS]\n"
              "Sysop:       N0SYS Sue\n"
              "Logincall:   N0BBS\n"
              "Forward:     N0BBS-8\n"
              "\n"
              "Welcome to N0CALL at N0BBS.\n"
              "No macro: 100%\n");
    // Without a second listen call, a stored sysop or an info text.
    std::remove("msg/info.gb");
    boxparams.mycall[1][0] = 0;
    // For a sysop call without a stored record the name stays empty, so the line ends in the blank
    // after the call.
    std::strcpy(boxparams.sysopcall, "N0NEW");
    EXPECT_EQ(command("INFO"),
              "\nInfo for BBS N0BBS.#NCA.CA.USA.NOAM [NCABBS]\nSysop:       N0NEW \nLogincall:   N0BBS\n\n");
}

TEST_F(Commands, VersionLines) {
    boxparams.callformat = 1;
    std::strcpy(boxparams.infopath, "info");
    std::strcpy(boxparams.userpath, "/tmp");
    // Two days, three hours and four minutes before the test clock, shown as "2.03:04" in the
    // uptime line.
    sys.starttime = T0 - (2 * 86400 + 3 * 3600 + 4 * 60);
    std::string out = command("VERSION");
    std::vector<std::string> lines;
    // Splits at the line feeds. The first entry is empty because the output begins with one; text
    // after the last line feed would be left out, not counted as a line.
    for (size_t p = 0, q; (q = out.find('\n', p)) != std::string::npos; p = q + 1) lines.push_back(out.substr(p, q - p));
    std::vector<std::string> expected = {
        "",
        "Date: 02.07.2026 13:46:40z",
        "",
        "Tarnmail V1.06b58 (DOS) (CB)",
        "Packet-radio mailbox for Linux; free software without any warranty.",
        std::string("Compiled ") + build_stamp() + " with support for:",
        "mdpw runutils yapp userLT fbbcheckmode",
        "users4convert",
        "Uptime: 2.03:04",
        cpu_text(),
        "PR-Interface: -",
    };
    // 11 fixed lines and 4 with changing numbers make 15. This has to be an ASSERT, because the
    // lines are indexed up to 14 below.
    ASSERT_EQ(lines.size(), expected.size() + 4) << out;
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(lines[i], expected[i]) << i;
    // Free memory and disk space change from one moment to the next.
    EXPECT_TRUE(std::regex_match(lines[11], std::regex("Available Memory {28}: [0-9]+ kB"))) << lines[11];
    // Builds the pattern for one path line: the label and the padded path must match literally, so
    // their special characters (the dots in a path, for example) are escaped first, and only the
    // sizes are left open.
    auto pathline = [](const char* label, const std::string& path) {
        char head[80];
        std::snprintf(head, sizeof head, "%s%-32s : ", label, path.c_str());
        return std::regex(std::regex_replace(head, std::regex(R"([.()\[\]+*?^$\\|{}])"), R"(\$&)") +
                          R"([0-9]+ [kM]B  \([0-9]+ [kM]B\))");
    };
    // A relative path from the settings is shown with the home directory in front; the absolute
    // /tmp below stands as configured.
    EXPECT_TRUE(std::regex_match(lines[12], pathline("Info-Path: ", std::string(sys.home) + "info"))) << lines[12];
    EXPECT_TRUE(std::regex_match(lines[13], pathline("User-Path: ", "/tmp"))) << lines[13];
    EXPECT_TRUE(std::regex_match(lines[14], pathline("TRN-Home:  ", sys.home))) << lines[14];
    // Without CALLFORMAT no "(CB)".
    boxparams.callformat = 0;
    EXPECT_NE(command("VERSION").find("\nTarnmail V1.06b58 (DOS)\n"), std::string::npos);
}

TEST_F(Commands, StatusSubcommands) {
    const char syntax[] =
        "\nSyntax: STATUS FORWARD\n"
        "        STATUS CPU\n"
        "        STATUS LIMITS\n"
        "        STATUS MEMORY\n"
        "        STATUS OPENFILES\n"
        "        STATUS SEMAPHORES\n";
    for (const char* line : {"STATUS", "STATUS X", "STAT -x"})
        EXPECT_EQ(command(line), syntax) << line;
    // The limits table: its header and a row of each kind.
    const std::string limits = command("STATUS limits");
    EXPECT_EQ(limits.find("\nItem          Current      Limit\nboardnames  "), 0u) << limits;
    EXPECT_NE(limits.find("\nfwdpartners        0          24\n"), std::string::npos) << limits;
    EXPECT_NE(limits.find("\nusers       "), std::string::npos) << limits;
    EXPECT_NE(limits.find("\nu-mailcalls "), std::string::npos) << limits;
    EXPECT_EQ(command("STATUS F N0ABC").find("\n   BBS  Status    In   Out MailTX"), 0u);

    // The kernel's listings, taken at the moment the command runs.
    struct Case {
        const char* line;
        std::function<std::string()> listing;
    };
    const Case cases[] = {
        {"STATUS MEMORY", [] { return memlist(""); }},
        {"STATUS CPU", [] { return cpu_status(); }},
        {"status m -s", [] { return memlist("S"); }},
        {"MEM -t", [] { return memlist("T"); }},
        {"STATUS OPENFILES", [] { return listfiles(); }},
        {"STATUS SEMAPHORES", [] { return listsemas(); }},
        {"SEMAPHORES", [] { return listsemas(); }},
    };
    for (const Case& c : cases) {
        std::string listing;
        link.sent.clear();
        in_session([&](taskstate_t*) {
            FILE* held = s_fopen("temp/held.trn", "swb");   // something to list
            docommand(c.line, 1);
            listing = c.listing();
            s_fclose(held);
        });
        // The memory list shows its own sort buffer, wherever it lay that time.
        auto stable = [](std::string text) { return std::regex_replace(text, std::regex(".*mems\n"), ""); };
        EXPECT_EQ(stable(as_text(link.sent)), "\n" + stable(as_text(listing))) << c.line;
        EXPECT_NE(listing.find('\n'), std::string::npos) << c.line;
    }
    std::string files = command("STATUS O");
    EXPECT_TRUE(files.size() > 1);
}

TEST_F(Commands, ProcessListWithTheUsersOptionSet) {
    // The stored PS set has T (the channel column); the command line can take it away.
    auto stored_t = [](taskstate_t* ts) { ts->user.opts[OPT_PS] = optbit('T'); };
    // The TP column is there because of the stored T alone, as the command line has no option.
    // "-t-" below removes it for that one command.
    std::string out = command("PS", stored_t);
    EXPECT_EQ(out.substr(0, 9), "\nTask TP ") << out;
    out = command("PS -t-", stored_t);
    EXPECT_EQ(out.substr(0, 10), "\nTask  CPU") << out;
    EXPECT_NE(out.find("user"), std::string::npos) << out;
    // The process list shows what each task is doing, here the PS line itself.
    EXPECT_NE(out.find("PS -t-"), std::string::npos) << out;
}

TEST_F(Commands, UsersAndFinger) {
    std::string who, links;
    link.sent.clear();
    in_session([&](taskstate_t*) {
        // The listings are called directly to get the texts that USERS and USERS * must repeat
        // after their line feed.
        listusers(1);
        who = as_text(link.sent);
        link.sent.clear();
        listusers(2);
        links = as_text(link.sent);
    });
    // Fixes the actual text as well, so the comparisons below cannot succeed on two equally wrong
    // listings.
    EXPECT_EQ(who, "You      N0CALL  via TEST\n");
    EXPECT_EQ(command("USERS"), "\n" + who);
    EXPECT_EQ(command("finger  "), "\n" + who);
    EXPECT_EQ(command("USERS *"), "\n" + links);
    // One user's settings: the short settings display (no record is made).
    EXPECT_EQ(command("USERS N0ABC"), "\nSorry, I don't know the user N0ABC.\n");
    EXPECT_EQ(command("FINGER n0call").find("\nCall sign............N0CALL\n"), 0u);
    // Anything else searches the user database with the option letters.
    EXPECT_EQ(command("USERS -c n=hans"), "\n1 users, 1 found.\n");
    // With -c only the summary is printed. Its first number counts the users in the database, its
    // second those that match the filter: 1 and 0 here.
    EXPECT_EQ(command("USERS -c n=nobody"), "\n1 users, 0 found.\n");
}

TEST_F(Commands, QuitExitLogoutByeAndTheUserTimes) {
    struct Case {
        const char* line;
        int quit;
        bool saves;
    };
    for (const Case& c : {Case{"QUIT", 2, true}, Case{"exit", 1, true}, Case{"LOGOUT", 1, true}, Case{"BYE", 1, false}}) {
        // The stored record differs from the task's copy: it is reloaded.
        in_session([](taskstate_t*) {
            user_t u{};
            loaduser("N0CALL", u, 0);
            // 111 and 222 are values no session would write, so the checks below can tell an
            // untouched record from a saved one.
            u.lastcheck = 111;
            u.lastquit = 222;
            std::strcpy(u.qth, "Stored");
            saveuser(u);
        });
        std::string out = command(c.line);
        EXPECT_EQ(out, "") << c.line;
        EXPECT_EQ(end.quit, c.quit) << c.line;
        user_t u{};
        // The cache is emptied first, so that the check sees the stored record and not a copy kept
        // in memory.
        in_session([&](taskstate_t*) { ucache_clear(); loaduser("N0CALL", u, 0); });
        // The change made behind the session's back must survive: only the times may be written,
        // never the session's older copy of the whole record.
        EXPECT_STREQ(u.qth, "Stored") << c.line;
        if (c.saves) {
            EXPECT_EQ(u.lastcheck, end.lastcheck) << c.line;
            // The time stored as last quit is the start of this login, not the moment of leaving.
            EXPECT_EQ(u.lastquit, end.logintime) << c.line;
        } else {
            EXPECT_EQ(u.lastcheck, 111) << c.line;
            EXPECT_EQ(u.lastquit, 222) << c.line;
        }
    }
}

TEST_F(Commands, CheckAndQuitTimes) {
    std::string out = command("CT");
    EXPECT_EQ(out, "\nLast D N (CHECK) is set to:       02.07.2026 13:46:40z\n");
    EXPECT_EQ(end.lastcheck, T0);
    user_t u{};
    in_session([&](taskstate_t*) { ucache_clear(); loaduser("N0CALL", u, 0); });
    EXPECT_EQ(u.lastcheck, T0);

    out = command("QT");
    EXPECT_EQ(out, "\nLast QUIT is set to current time: 02.07.2026 13:46:40z\n");
    in_session([&](taskstate_t*) { ucache_clear(); loaduser("N0CALL", u, 0); });
    EXPECT_EQ(u.lastquit, T0);
    // CT stored T0 just before. QT writes the value its own session began with, one hour earlier,
    // so the record goes back to T0 - 3600.
    EXPECT_EQ(u.lastcheck, T0 - 3600) << "this login's last-check time";
    EXPECT_EQ(end.quit, 0);

    // A session whose user is not stored keeps its own record.
    out = command("CT", [](taskstate_t* ts) { ts->user.recno = 0; std::strcpy(ts->logincall, "N0XYZ"); });
    EXPECT_EQ(out, "\nLast D N (CHECK) is set to:       02.07.2026 13:46:40z\n");
    // There is no stored record to update (record number 0), so the new time is looked for in the
    // session's copy.
    EXPECT_EQ(end.user.lastcheck, T0);
}

TEST_F(Commands, SleepAndIgnoredAnswers) {
    int32_t slept = 0;
    in_session([&](taskstate_t*) {
        int32_t before = utcnow();
        docommand("SLEEP 5", 1);
        slept = utcnow() - before;
    });
    EXPECT_GE(slept, 5);
    // The clock counts whole seconds, so a wait of five may show as six.
    EXPECT_LE(slept, 6);
    for (const char* line : {"SLEEP", "SLEEP x5", "sleep -3"})
        EXPECT_EQ(command(line), "\nSyntax: SLEEP <seconds>\n") << line;

    // Answers of other programs are taken silently and clear the error count.
    for (const char* line : {"#OK#", "BIN-RX 100", "(YAPP-TX): ok", "<GP>: x", "(WPP)"}) {
        EXPECT_EQ(command(line, [](taskstate_t* ts) { ts->errors = 10; }), "\n") << line;
        EXPECT_EQ(result, 0) << line;
        EXPECT_EQ(end.errors, 0) << line;
    }
}

TEST_F(Commands, ImpdelDeletesTheImportFileWhenItEnds) {
    // IMPDEL is the last line of job.imp and runs while that file is still being read; the
    // deletion can be seen once the loop has ended. keep.imp is read the same way without it and
    // must stay.
    home.write("temp/job.imp", "WHOAMI\nIMPDEL\n");
    home.write("temp/keep.imp", "WHOAMI\n");
    for (const char* name : {"temp/job.imp", "temp/keep.imp"}) {
        link.sent.clear();
        in_session([&](taskstate_t* ts) {
            ts->infile = s_fopen(name, "lrt");
            ts->saveinkind = IO_LINK;
            current_task->inkind = IO_FILE;
            cmdloop(0);
        });
        EXPECT_EQ(count(as_text(link.sent), "You are Hans"), 1) << name;
    }
    EXPECT_FALSE(home.exists("temp/job.imp"));
    EXPECT_TRUE(home.exists("temp/keep.imp"));
    // Outside an import IMPDEL does nothing.
    EXPECT_EQ(command("IMPDEL"), "\n");
}

TEST_F(Commands, WallReachesEveryOtherLogin) {
    std::vector<std::string> got;
    std::string out;
    env.run([&] {
        int other = spawn([&] {
            std::strcpy(curstate()->logincall, "N0TWO");
            // Gives the sender time to finish both WALL commands before the waiting texts are
            // taken.
            wdelay(2000);
            char text[CONVTEXT];
            while (convtake(text)) got.push_back(text);
        }, "other", TF_MAILBOX);
        ASSERT_GT(other, 0);
        spawn([&] {
            login(curstate());
            docommand("WALL Meeting at 8", 1);
            docommand("WALL", 1);
            out = as_text(link.sent);
        }, "user", TF_MAILBOX);
    });
    // Exactly one text: the WALL without words sent nothing.
    EXPECT_EQ(got, (std::vector<std::string>{"*N0CALL*: Meeting at 8"}));
    // The first line feed is the entire answer to the successful WALL; the second belongs to the
    // syntax text.
    EXPECT_EQ(out, "\n\nSyntax: WALL <text>\n");
}

TEST_F(Commands, WaitingMessagesComeBeforeAnotherPrompt) {
    link.input = "";
    env.run([&] {
        spawn([&] {
            login(curstate());
            cmdloop(1);
            end = *curstate();
        }, "user", TF_MAILBOX);
        spawn([&] {
            // Lets the other task show its prompt and wait for input, so that the messages reach
            // an idle session.
            wdelay(1000);
            mbtalk("n0two", "N0CALL", "hello");
            // Too long to stand beside the sender's name, so the text starts on a line of its own
            // and is broken after 79 characters: 79 and 41 make the 120.
            mbtalk("N0TWO", "N0CALL", std::string(120, 'x').c_str());
            wdelay(1000);
            // Typed only after the messages had time to appear; otherwise the second prompt, which
            // the expected output contains, might not come before QUIT.
            link.input = "QUIT\r";
        }, "sender");
    });
    EXPECT_EQ(as_text(link.sent), std::string(PROMPT) + "\n*N0TWO*: hello\n*N0TWO*:\n" + std::string(79, 'x') +
                                      "\n" + std::string(41, 'x') + "\n" + PROMPT);
    EXPECT_EQ(end.quit, 2);
}

TEST_F(Commands, FileDisplaysShowTheEndOfTheFile) {
    std::string log;
    // A line is 24 characters plus its digits, so the file has 250 + 2340 + 2700 = 5290 bytes,
    // well over the 2500 that are shown.
    for (int i = 0; i < 200; i++) log += "line " + std::to_string(i) + " of the system log\n";
    home.write("trace/eraselog.trn", log);
    std::string out = command("ERLOG");
    // The last 2500 bytes, from the first line start in them.
    std::string tail = log.substr(log.size() - SHOWFILE_TAIL);
    tail = tail.substr(tail.find('\n') + 1);
    EXPECT_EQ(out, "\n" + tail);

    // A short file whole, its last line end added; options are taken out.
    home.write("crontab.trn", "0 * * * * purge\n5 4 * * * reorg");
    EXPECT_EQ(command("CRONTAB -z"), "\n0 * * * * purge\n5 4 * * * reorg\n");
    EXPECT_EQ(command("RLOG"), "\nFile trace/rejlog.trn not found.\n");

    // WLOG: the partner's log, the call in lower case; an invalid call shows nothing.
    home.write("fwd/wlog/r_n0abc.trn", "S: hello\n");
    EXPECT_EQ(command("WLOG n0abc"), "\nS: hello\n");
    // An argument that is not a call must not become part of a file name, so nothing but the line
    // feed comes back.
    EXPECT_EQ(command("WLOG ../x"), "\n");
    EXPECT_EQ(command("WLOG"), "\n");

    // With a search text the matching lines, case ignored unless I- is given.
    std::string matches = "\n";
    for (int i : {19, 190, 191, 192, 193, 194, 195, 196, 197, 198, 199})
        matches += "line " + std::to_string(i) + " of the system log\n";
    EXPECT_EQ(command("ERLOG LINE 19"), matches);
    EXPECT_EQ(command("ERLOG -i- LINE 19"), "\n");
    // The search text is a pattern in which the dot stands for one character, so 1.9 finds 109,
    // 119 and so on up to 199.
    EXPECT_EQ(command("ERLOG -i- line 1.9 of"), "\nline 109 of the system log\nline 119 of the system log\n"
                                               "line 129 of the system log\nline 139 of the system log\n"
                                               "line 149 of the system log\nline 159 of the system log\n"
                                               "line 169 of the system log\nline 179 of the system log\n"
                                               "line 189 of the system log\nline 199 of the system log\n");
    EXPECT_EQ(command("WLOG N0ABC hel"), "\nS: hello\n");
}

TEST_F(Commands, ParameterAndBidlistSearch) {
    home.write("init.trn", "; --- box ---\nboxaddress N0BBS.#NCA\nuserpw 0\nusrtimeout 20\n");
    // Searches the lines of the parameter file. "usrtimeout" does not contain "user", so a single
    // line matches; with ^u below both lines that begin with u do.
    EXPECT_EQ(command("PARAMETER USER"), "\nuserpw 0\n");
    EXPECT_EQ(command("PARAMETER -i- USER"), "\n");
    EXPECT_EQ(command("param ^u"), "\nuserpw 0\nusrtimeout 20\n");

    in_session([](taskstate_t*) {
        bidinit();
        bidrein("N0BBS_1", "TEST/A1B2C3D");
        bidrein("N0BBS_2", "N0CALL/X1Y2Z3A");
    });
    std::string out = command("BIDLIST n0bbs_2");
    EXPECT_NE(out.find("N0CALL/X1Y2Z3A:N0BBS_2"), std::string::npos) << out;
    EXPECT_EQ(out.find("N0BBS_1"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("1 entry found.\n") || out.ends_with("1 entries found.\n")) << out;
    // With -c the entries themselves are left out and only their number is printed.
    out = command("BIDLIST -c");
    EXPECT_TRUE(out.ends_with("2 entries found.\n")) << out;
    EXPECT_EQ(out.find("TEST/A1B2C3D"), std::string::npos) << out;
}

TEST_F(Commands, StartingAForward) {
    auto sysop = [](taskstate_t* ts) { ts->sysop = 1; };
    EXPECT_EQ(command("SF N0ABC"), "\nOnly sysops can start forward.\n");
    // Without a call, SF means the user's own forwarding, which needs a partner in user.ufwd; the
    // last check sets one and the same command starts.
    EXPECT_EQ(command("SF"), "\nUser-S&F not enabled.\n");
    // The forward tasks start; without a link they end after a failed connect.
    EXPECT_EQ(command("SF all", sysop), "\nStarting forward to all partners.\n");
    // Being sysop is not enough: a call that is not one of the partners gets the syntax text.
    EXPECT_EQ(command("SF N0XYZ", sysop), "\nSyntax: SF <adjacent bbs call>\n");
    EXPECT_EQ(command("SF", [](taskstate_t* ts) { std::strcpy(ts->user.ufwd, "N0USR"); }), "\nStarting User-S&F.\n");
}

TEST_F(Commands, NextGoesThroughRead) {
    // NEXT reads message 5 of the current board; there is none, so the
    // number of the last message read stays.
    std::string out = command("NEXT", [](taskstate_t* ts) { ts->readnum = 4; });
    // Two line feeds, where READ typed directly gives one: NEXT has its own and the READ it runs
    // adds another.
    EXPECT_EQ(out, "\n\nNo matching messages found.\n");
    EXPECT_EQ(end.readnum, 4u);
}

TEST_F(Commands, EchoOnALink) {
    std::string out = session("WHOAMI\rQUIT\r", [](taskstate_t* ts) { ts->user.echo = 1; });
    // The 8 characters after the prompt are the six of the echoed WHOAMI, its line end and the
    // line feed before the answer.
    EXPECT_EQ(out.substr(0, std::strlen(PROMPT) + 8), std::string(PROMPT) + "WHOAMI\n\n");
}

// --- the sysop at the console ---------------------------------------------------

std::string* console_text = nullptr;

TEST_F(Commands, SysopConsoleSessionsUntilShutdown) {
    std::string shown;
    console_text = &shown;
    // The hook captures nothing and so reaches the local string through console_text.
    console_sink = [](const char* t, int n) { console_text->append(t, size_t(n)); };
    home.write("temp/old.imp", "x");
    env.run([&] {
        int id = newtask(TF_MAILBOX | TF_WINDOW | TF_FRONT, 0, &sysoptask, "Sysop");
        ASSERT_GT(id, 0);
        auto type = [id](const char* text) {
            // The cast to an unsigned byte comes first, so that characters above 127 do not turn
            // into large key codes through sign extension.
            for (const char* p = text; *p; p++) putkey(id, uint16_t(uint8_t(*p)));
            t_wake(id);
        };
        // The dot answers the login question; the remaining lines are typed ahead for the session
        // that follows.
        type(".\rWHOAMI\rSTATUS\rQUIT\r");
        // After QUIT the console asks for the next login.
        while (count(shown, " login: ") < 2) wdelay(100);
        // Requested while the console is asking for the second login, so one more short session
        // runs; its QUIT then ends the task and lets env.run return.
        sys.shutdown_req = true;
        type(".\rQUIT\r");
    });
    // Taken out before shown goes out of scope, since the hook would still write to it.
    console_sink = nullptr;
    console_reset();
    EXPECT_NE(shown.find("You are (N0CALL).\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Syntax: STATUS FORWARD\n"), std::string::npos) << shown;
    // One prompt for each of the two sessions; the lines typed ahead bring no further ones.
    EXPECT_EQ(count(shown, PROMPT), 2) << shown;
    // The mailbox start ran first: parameters written, temp emptied.
    EXPECT_TRUE(home.exists("init.trn"));
    EXPECT_FALSE(home.exists("temp/old.imp"));
    EXPECT_EQ(std::string(boxparams.sysopcall), "N0CALL");
}

// --- the temporary directory ----------------------------------------------------

TEST_F(Commands, EmptyTempDirectory) {
    // A lower-case name, an upper-case one and a directory: each kind must be gone afterwards,
    // while temp itself stays.
    home.write("temp/a.imp", "x");
    home.write("temp/B.TXT", "y");
    std::filesystem::create_directories(home.path() + "/temp/empty");
    env.run([] { emptytempdir(); });
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/temp"));
    EXPECT_TRUE(std::filesystem::is_empty(home.path() + "/temp"));
    // One log line for the whole cleaning, not one for each entry removed.
    EXPECT_EQ(count(home.read("trace/syslog.trn"), "Cleaned temp directory"), 1);

    // Nothing to delete: no log line. A missing directory is created.
    env.run([] { emptytempdir(); });
    std::filesystem::remove_all(home.path() + "/temp");
    env.run([] { emptytempdir(); });
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/temp"));
    // Still the single line from the first run: neither the empty directory nor the newly created
    // one added another.
    EXPECT_EQ(count(home.read("trace/syslog.trn"), "Cleaned temp directory"), 1);
}

}  // namespace
}  // namespace tarn
