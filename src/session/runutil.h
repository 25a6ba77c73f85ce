// Run utilities: commands the sysop adds without changing the program.
//
// Each line of runutil.trn in the home directory declares a command word and
// the external program it runs; lines beginning with ";" are comments:
//
//   DIR*ECTORY  dirlist.bat  -C  Lists a directory
//   ^word        ^program    ^flag letters anywhere behind the program
//
// The word is at most 11 characters (upper-cased); a "*" in it marks the
// shortest abbreviation (the characters before it must be typed). The
// program is one word of at most 19 characters (it may be quoted); the rest
// of the line, without its option words, is the description (65 characters).
//
// A word that is no mailbox command is offered here before the sysop
// commands (rundat). The program is a file below the home directory, run
// there with an argument vector (never through a shell with user text) and
// its output sent to the user. Before the run the mailbox describes the
// caller in rundat.trn; afterwards it delivers what the program left in the
// agreed temp files: text, raw bytes, AutoBIN and YAPP output, commands to
// run as the user's next input, and a mail import.
#pragma once

#include <cstdint>

#include "app/commands.h"

namespace tarn {

constexpr int RUNUTIL_NAMELEN = 11;
constexpr int RUNUTIL_PROGLEN = 19;
constexpr int RUNUTIL_DESCLEN = 65;
constexpr int RUNUTIL_ARGMAX = 129;          // argument text passed to a program
constexpr const char* RUNUTIL_FILE = "runutil.trn";
constexpr const char* RUNDAT_FILE = "rundat.trn";
constexpr const char* RUNUTIL_FLAGORDER = "ASFQCIPDT";   // the long listing's columns

// One declared utility (the table lives in task memory as "*run").
struct runutil_t {
    char name[RUNUTIL_NAMELEN + 1];         // upper case; empty: selected by no word
    char program[RUNUTIL_PROGLEN + 1];
    uint16_t minlen;                        // characters that must be typed
    uint32_t flags;                         // flag letters, bit n = 'A' + n
    char description[RUNUTIL_DESCLEN + 1];
};

// Parses one line of runutil.trn (not a comment) into entry; the line is
// changed (its option words are blanked out). Never fails: an empty or
// malformed line gives an entry with what could be read.
void runutil_parse(char* line, runutil_t& entry);

// Loads runutil.trn, replacing the table. A missing file leaves no
// utilities. Prints the count to a logged-in caller (the sysop's NEW).
void runutils();

// The table as loaded: count entries in file order (null when empty).
int runutil_count();
const runutil_t* runutil_entry(int index);

// The first entry, in table order, that the typed word (upper case) selects:
// a prefix of its name at least minlen long. Null when none does.
const runutil_t* runutil_find(const char* word);

// Runs the command line as a run utility. 1 when it was handled (also when
// it was refused with text 81 during a remote TELL), 0 when its word is no
// run utility or the user may not use it (then the line is an unknown word).
int rundat(const char* line);

// RUNUTILS [-L] [-S] [-I]: the list of the declared utilities.
int cmd_runutils(cmdcall_t& call);

// The file transfers a utility's AutoBIN and YAPP output goes out with, set
// by the wiring. Each sends the file to the current user and deletes it
// afterwards; it returns 1 when the file was sent. While one is null that
// output is not sent: the user is told so and the file is deleted.
struct runutil_hooks_t {
    int (*send_autobin)(const char* path) = nullptr;
    int (*send_yapp)(const char* path) = nullptr;
};
extern runutil_hooks_t runutil_hooks;

// Forgets the table (program end, tests).
void runutil_reset();

}  // namespace tarn
