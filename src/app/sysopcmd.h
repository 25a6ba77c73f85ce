// The sysop's command table: the second table of a task with the sysop mark.
//
// The command interpreter offers a line to this table only when its first
// word matched no mailbox command, and only for a sysop. The table is data
// (sysopcmd.cpp): 56 words in a fixed order, each with its handler; an
// abbreviation selects the first word it begins (S is SLR, SH SHUTDOWN, SE
// SETUSER before SETPW). A word in neither table is tried as a parameter line of init.trn, so that the sysop
// sets any parameter by typing its key and value.
//
// The handlers live in the sysop_*.cpp files, one family per file. They use
// the mailbox command's calling form (cmdcall_t) and its results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/commands.h"

namespace tarn {

constexpr int SCMD_COUNT = 56;   // words in the sysop table

// Numbers of the commands the dispatcher refers to (position from 1).
enum : int { SCMD_NONE = 0, SCMD_SETUSER = 30, SCMD_EXPORT = 37, SCMD_RYAPP = 52, SCMD_SCMDLIST = 56 };

// Free space (KiB) below which disk_warning speaks: the home directory,
// userpath and infopath.
constexpr uint32_t DISKWARN_HOME_KB = 1000;
constexpr uint32_t DISKWARN_USER_KB = 500;
constexpr uint32_t DISKWARN_INFO_KB = 1000;

// The background jobs of other subsystems. Null: the command is answered as
// an unknown command.
struct sysop_hooks_t {
    // Starts the REORG task (flags 9) with the REORG letters; its id or -1.
    int (*reorg)(const char* letters) = nullptr;
    // Starts the task "Postfwd" (flags 9); its id or -1.
    int (*postfwd)() = nullptr;
};
extern sysop_hooks_t sysop_hooks;

struct sysopcommand_t {
    const char* word;      // upper case
    cmdhandler_t handler;
};

// The table in its fixed order; sysopcommands[n - 1] is command n.
extern const sysopcommand_t sysopcommands[SCMD_COUNT];

// The table words for tablematch (ends with a null pointer).
const char* const* sysop_words();

// Runs a sysop command line. 1 when the line was handled (also when it only
// printed a syntax line, and for a parameter line); 0 when its first word is
// neither an available sysop command nor a parameter key: the caller then
// answers it as an unknown command.
int sysopcmd(const char* line);

// How many leading characters of a sysop command line the logs and the
// task list may show: a SETUSER line without the value of a password
// setting, an EXPORT line as its command is shown, any other line whole.
size_t sysop_shown(const char* line);

// The warning to a sysop when the disk is nearly full (thresholds above):
// "***************** Disk is full *****************\n", else nothing.
void disk_warning();

// 1 when a file name typed by the sysop stays below the home directory:
// relative (or absolute below the home directory) with no ".." component.
// The file commands treat any other name as a file they cannot open.
int inside_home(const char* name);

// Takes the option words at the start of text (up to the first other word)
// into the task's option letters, as options() does, and returns the text
// behind them; option words further on stay where they are.
char* leading_options(char* text);

}  // namespace tarn
