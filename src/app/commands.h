// The mailbox command interpreter: the command table, the command loop and
// the dispatcher with its permission rules.
//
// The table (commands.cpp) is data: one row per command word in a fixed
// order, with its handler, the rules that refuse it and the job code and
// option set it runs with. The order matters: an abbreviation selects the
// first word it begins, so "D" is DIR and "C" is CHECK.
//
// The handlers live in the cmd_*.cpp files, one family per file; commands
// whose data belongs to another subsystem get their handler from there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "users/userlist.h"

namespace tarn {

constexpr int CMD_COUNT = 99;       // words in the command table
constexpr int CMD_LINEMAX = 130;    // a command line is cut to this length
constexpr int CMD_INPUTMAX = 80;    // characters the command loop reads per line
constexpr int CMD_ERRORLIMIT = 30;  // more errors than this end the command loop
constexpr int CMD_ERROR_EMPTY = 1;  // error count of an empty line
constexpr int CMD_ERROR_BAD = 5;    // error count of an unknown or refused command

// Numbers of the commands that the interpreter itself refers to (position
// in the table counted from 1).
enum : int {
    CMD_NONE = 0, CMD_ALTER = 1, CMD_READ = 8, CMD_QUIT = 22, CMD_PRIV = 50,
};

// Result of a handler.
enum : int {
    CMD_DONE = 0,         // the command ran (also when it only printed a syntax line)
    CMD_UNAVAILABLE = 1,  // what it needs does not exist here: answered as an unknown command
};

// One call of a handler.
struct cmdcall_t {
    int number;        // the command's number, 1..CMD_COUNT
    const char* word;  // the table word
    char* arg;         // the text behind the word and its blanks; handlers may change it
    const char* line;  // the whole command line (trimmed)
};
using cmdhandler_t = int (*)(cmdcall_t& call);

// Rules of a command (flags of its row).
enum : uint16_t {
    CF_NOLF = 0x01,          // no line feed before its output (READ, QUIT, BYE, EXIT, LOGOUT)
    CF_NOEXTRALF = 0x02,     // no extra line feeds of the user before its output (PW, SYSOP)
    CF_NORESTRICTED = 0x04,  // refused to users with the restricted status bit
    CF_NOTELL = 0x08,        // refused while a remote TELL is executed
    CF_NOCONVERS = 0x10,     // refused in convers
    CF_NEEDPW = 0x20,        // with USERPW 2 or more only after a password login or as sysop
};

struct command_t {
    const char* word;      // upper case
    cmdhandler_t handler;
    uint16_t flags;        // CF_*
    int16_t job;           // job code while it runs, -1 = left as it is
    int16_t optset;        // the user's option set it uses, -1 = none
};

// The table in its fixed order; commands[n - 1] is command n.
extern const command_t commands[CMD_COUNT];

// The table words for tablematch (ends with a null pointer).
const char* const* command_words();

// Reads the option words ("-ab-c") of a command from text and blanks them
// out: letters go into the task's plus-set or (followed by "-") minus-set,
// and the task's option word becomes the user's option set of the current
// command without the minus-set plus the plus-set (just the plus-set for a
// command without an option set). Option C sets the continuous-output flag.
// Does nothing without a mailbox state.
void options(char* text);

// The command loop of a logged-in user: prompt, read a line, run its
// commands. Returns when the quit flag is set or after more than
// CMD_ERRORLIMIT errors. show_prompt: the prompt comes before the first line.
void cmdloop(int show_prompt);

// Runs one command line (cut to CMD_LINEMAX characters; the caller's buffer
// is not changed). interactive: typed by the user (the line may be echoed).
// Returns 1 when the line was empty, refused or unknown or the quit flag was
// already set, 0 after a dispatched command.
int docommand(const char* line, int interactive);

// Runs command number with arg as its argument, as the dispatcher does after
// the permission checks (job code, option set, handler); the handler's
// result.
int runcommand(int number, char* arg, const char* line);

// The answer to an unknown command line: language text 81 with the line,
// text 82 when the user's help level asks for it, and CMD_ERROR_BAD errors.
void unknowncommand(const char* line);

// How many leading characters of a command line the logs and the task list
// may show: the line without the code of PRIV and without the value of a
// password setting (ALTER PW, SETUSER <call> PW, also as the command of an
// EXPORT line); any other line whole.
size_t command_shown(const char* line);

// The line feeds in front of a command's output: one unless the user's
// line-feed count is LF_NONE, then the user's extra empty lines.
void put_commandlfs();

// The user's output as the sink of a listing of another subsystem: the text
// goes out with putstr, and a stopped output (checkbreak) ends the listing.
listsink_t user_output();

// Empties the directory "temp" (created when missing); called once at the
// mailbox start. Logs "Cleaned temp directory" when something was deleted.
void emptytempdir();

}  // namespace tarn
