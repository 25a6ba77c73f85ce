// Mails that the mailbox writes itself (notices to the sysop and the like).
//
// A generated mail is an import file: a command file in "temp" that an
// import task executes as if the sysop typed it, so that the mail takes the
// ordinary SEND path with all its checks:
//
//   <command line>\n        e.g. "SP N0SYS < N0BBS NEW_USER: N0CALL"
//   <text>\n                the mail's lines
//   nnnn\n                  ends the mail text
//   impdel\n                deletes the file when the import closes it
//
// The file is named by a unique mail file name with the extension ".imp".
// Feeding it to an import task is the business of the mail store, which
// sets genmail_feed; until it does, the file stays where it is.
#pragma once

#include <string>

namespace tarn {

constexpr int GENMAIL_LINEMAX = 200;   // command and text lines the callers build
constexpr const char* GENMAIL_DIR = "temp";
constexpr const char* GENMAIL_EXT = ".imp";

// Hands a written import file on (normally: starts an import task on it).
// Null: the file is kept and nothing else happens.
extern void (*genmail_feed)(const char* path);

// Writes the import file for cmdline and text. Returns its path, or "" when
// nothing was written: while BOXHEADER is still "Tarnmail" (level-0 trace
// "ignored - boxheader %s"), or when the file could not be created (level-2
// trace "fopen %s errno=%d %s"). The command line is one command: ";" and
// control characters in it become blanks. text should end with a line feed.
std::string genmail(const char* cmdline, const char* text);

// A value for a generated command line or text: ";" and control
// characters become blanks, so that a name or call cannot add a command.
std::string genmail_value(const char* value);

}  // namespace tarn
