// Hostile arguments to every command: a logged-in sysop on a store with
// mail types every word of the mailbox table and of the sysop table that
// does not hand the session over to something else, each with arguments of
// 30, 31, 80, 300 and 2,000 characters in a few shapes. Nothing may crash
// (the sanitizer build turns any write past a buffer into one), no command
// may end the task or the program or leave a task behind that does not end,
// and the session must still answer.
//
// Its own program: the mailbox's hooks are installed as at start-up, once
// for the whole process. COMMANDFUZZ_TRACE=1 in the environment writes each
// case to standard error before it runs, so that a crash names its case.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/sysopcmd.h"
#include "app/wiring.h"
#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "kernel/boxparams.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "store/bid.h"
#include "store/boards.h"
#include "store/storefixture.h"
#include "testutil/session.h"

namespace tarn {
namespace {

using test::T0;

// Words that hand the session over (end it, start a conversation, a file
// transfer, a forward exchange or a link connection, wait for a key or a
// password), or act on the whole program (shutdown, restart, killing tasks,
// a shell). They are tested where they are built.
const std::set<std::string> HANDED_OVER = {
    // mailbox table
    "QUIT", "BYE", "EXIT", "LOGOUT", "TALK", "CONVERS", "CHAT", "SLEEP", "PW", "SYSOP", "PRIV", "MD2", "MD5",
    "BIN-RX", "BIN-TX", "(BIN-RX):", "(BIN-TX):", "(YAPP-RX):", "(YAPP-TX):", "(DIDADIT-RX):", "(DIDADIT-TX):",
    "<GP>:", "(WPP)", "F>", "SF",
    // sysop table
    "CONNECT", "LOGIN", "CALL", "OSHELL", "SHUTDOWN", "NEW", "KILL", "WTEXT", "WPRG", "WBIN", "RPRG", "RBIN",
    "WYAPP", "RYAPP", "MONITOR",
};

constexpr size_t LENGTHS[] = {30, 31, 80, 300, 2000};

// An argument of n characters from a repeated pattern.
std::string shaped(const std::string& pattern, size_t n) {
    std::string s;
    while (s.size() < n) s += pattern;
    s.resize(n);
    return s;
}

// The shapes: a pattern repeated, behind a lead that many commands take as
// their first word (a call, a board and number, a setting's keyword), so
// that the long part reaches what comes after it.
std::vector<std::string> arguments() {
    struct shape_t {
        const char* lead;
        const char* pattern;
    };
    const shape_t shapes[] = {
        {"", "N0CALLXYZ"},             // one word
        {"", "AB CD EFG "},            // several words
        {"", "N0ABC @ WW.#EU $X< "},   // addresses, BIDs, senders
        {"", "1234567890"},            // digits
        {"", "1-99999 "},              // ranges
        {"N0CALL ", "NAME@#"},         // a call, then one long word
        {"TEST 1 ", "X@Y#Z "},         // a board and a number, then words
        {"NAME ", "Q"},                // a setting, then its long value
        {"N0CALL NAME ", "Q"},         // a call's setting and its value
        {"TEST 1 @ ", "WW.#EU."},      // a message and a new address
    };
    std::vector<std::string> args;
    for (size_t n : LENGTHS)
        for (const shape_t& s : shapes) args.push_back(s.lead + shaped(s.pattern, n));
    return args;
}

const char BOARDS[] = "; Tarnmail Bulletin Listfile\n;\nall        60   0\n test      30   5\n";

// Set when a command read past the typed input.
bool gone = false;

// Seconds of the test clock a task a command started may take to end.
constexpr int TASK_END_WAIT_S = 600;

std::set<int> task_ids() {
    std::set<int> ids;
    for (int i = 0; i < MAXTASKS; i++)
        if (tasks[i]) ids.insert(i);
    return ids;
}

// The tasks that came after before and are still there when they had their
// time to end: their names. They are ended, so that the session can go on
// and the scheduler can return to the test at its end.
std::string leftover_tasks(const std::set<int>& before) {
    auto started = [&] {
        std::vector<int> ids;
        for (int id : task_ids())
            if (!before.count(id)) ids.push_back(id);
        return ids;
    };
    for (int waited = 0; waited < TASK_END_WAIT_S && !started().empty(); waited++) wdelay(1000);
    std::string names;
    for (int id : started()) {
        names += std::string(names.empty() ? "" : ", ") + "'" + tasks[id]->name + "'";
        killtask(id, 0);
    }
    return names;
}

void hang_up() {
    gone = true;
    if (taskstate_t* ts = curstate()) ts->quit = 1;
}

class CommandFuzz : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        static bool hooked = false;
        if (!hooked) install_hooks();
        hooked = true;
        test::install_fake(link);
        // When the typed input is used up the station has hung up: every read
        // gives an empty line at once and the session is told to end.
        gone = false;
        linkio.inwaiting = [](int) {
            if (!test::fake->input.empty()) return test::fake->input[0] == '\r' ? 13 : 1;
            hang_up();
            return 13;
        };
        linkio.getchar = linkio.rxchar = [](int) {
            if (test::fake->input.empty()) {
                hang_up();
                return int('\r');
            }
            int c = static_cast<unsigned char>(test::fake->input[0]);
            test::fake->input.erase(0, 1);
            return c;
        };
        std::strcpy(boxparams.boxheader, "N0BBS test");
        home.write(BOARDS_FILE, BOARDS);
        home.write("fwd.trn", "N0FWD  AAAAAAAAAAAAAAAAAAAAAAAA n0fwd\n       N0XYZ WW\n");
        put("info/all/test", T0 - 3 * 86400, "DL1ABC", "First bulletin");
        put("info/all/test", T0 - 2 * 86400, "N0CALL", "Second one");
        put("user/n0call", T0 - 7200, "DL1ABC", "For you", "N0CALL");
    }
    void TearDown() override {
        boards_reset();
        fwdconfig_reset();
        biddb_reset();
        SessionTest::TearDown();
    }

    // One command line as the sysop's command loop runs it, then VERSION to
    // see that the session still answers. What went wrong, or "".
    std::string run_case(taskstate_t* ts, const std::string& line) {
        // A command that asks gets a title, a line of text and the end mark;
        // reading past them is hanging up.
        link.input = "A title\rA line\r/EX\r";
        link.sent.clear();
        gone = false;
        ts->quit = ts->errors = 0;
        ts->sysop = ts->priv = 1;
        boxparams.disable = 0;   // DISABLE must not make the next SEND wait
        const int aborts = env.aborts();
        const std::set<int> before = task_ids();
        docommand(line.c_str(), 1);
        link.input.clear();
        // The command loop's next read ends an EXPORT's diversion.
        if (current_task->inkind == IO_NONE) {
            char rest[8];
            getline(rest, sizeof rest - 1, 1);
        }
        std::string fault;
        if (env.aborts() != aborts) fault = "ends the program";
        else if (ts->quit && !gone) fault = "ends the session";
        if (const std::string left = leftover_tasks(before); !left.empty())
            fault += (fault.empty() ? "" : "; ") + std::string("leaves task ") + left + " running";
        ts->quit = ts->errors = 0;
        link.sent.clear();
        docommand("VERSION", 1);
        if (fault.empty() && link.sent.find(std::string("Tarnmail ") + VERSION) == std::string::npos)
            fault = "no answer afterwards";
        return fault;
    }

    void put(const std::string& dir, int32_t t, const char* sender, const char* title, const char* dest = "TEST") {
        test::Msg m;
        m.dest = dest;
        m.sender = sender;
        m.title = title;
        m.body = "R:260702/1046z @:N0BBS.#NCA.CA.USA.NOAM\n\nThe text.\n";
        if (std::strcmp(dest, "TEST") != 0) m.flags = "P!!!!!";
        std::string name = time2f(t);
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        home.write(dir + "/" + name, test::message_text(m));
    }
};

std::vector<std::string> words_to_run() {
    std::vector<std::string> words;
    for (const command_t& c : commands)
        if (!HANDED_OVER.count(c.word)) words.push_back(c.word);
    for (const sysopcommand_t& c : sysopcommands)
        if (!HANDED_OVER.count(c.word)) words.push_back(c.word);
    return words;
}

TEST_F(CommandFuzz, EveryCommandSurvivesLongAndOddArguments) {
    const std::vector<std::string> words = words_to_run(), args = arguments();
    const size_t total = words.size() * args.size();
    size_t done = 0;
    std::string current, faults;
    const bool trace_cases = std::getenv("COMMANDFUZZ_TRACE") != nullptr;
    in_session([&](taskstate_t* ts) {
        bidinit();
        initfwdlist();
        readtree();
        for (const std::string& word : words) {
            for (const std::string& arg : args) {
                current = word + " [" + std::to_string(arg.size()) + "] " + arg.substr(0, 12);
                if (trace_cases) std::fprintf(stderr, "%s\n", current.c_str());
                const std::string fault = run_case(ts, word + " " + arg);
                if (!fault.empty()) faults += current + ": " + fault + "\n";
                done++;
            }
        }
    });
    EXPECT_EQ(done, total) << "the task ended at " << current;
    EXPECT_EQ(faults, "");
}

}  // namespace
}  // namespace tarn
