// Help texts: HELP, ? and MAN.
//
// One help file per language, "msg/help.<code>" (code in lower case, text):
//
//   \\NAME              a line that begins with two back slashes starts the
//   text ...            subject NAME; its text is every following line up
//   \\NAME.PART         to the next such line or the end of the file.
//   \\ALIAS=NAME.PART   A "." separates a second part (a variant); a "="
//                       makes the subject a link: asking for ALIAS shows
//                       NAME.PART, the link's own text is never shown.
//
// Names are one word in upper case; lines are read in pieces of at most
// HELP_PIECE characters. Beside it the index "msg/helpidx.<code>" (text):
//
//   line 1      "%ld\n"       size of the help file when the index was built
//   per subject "%1.37s %ld\n" the subject name and the offset of the line
//                             after its subject line, in file order
//
// The index is rebuilt when it is missing, when the size on its first line
// differs from the help file's, or when the help file is newer than it. The
// rebuild writes a scratch file and renames it into place, so an index is
// always complete. docs/formats/help.md describes both files.
#pragma once

#include <cstdio>

#include "kernel/sharedfile.h"

namespace tarn {

constexpr const char* HELP_FILEPREFIX = "msg/help.";
constexpr const char* HELPIDX_FILEPREFIX = "msg/helpidx.";
constexpr const char* HELPIDX_SCRATCH = ".$$$";   // appended to the index name while it is written
constexpr int HELP_PIECE = 79;         // characters of a help-file line read at a time
constexpr int HELP_NAMEMAX = 37;       // characters of a subject name kept in the index
constexpr int HELP_MAXLINKS = 10;      // links followed by one lookup
constexpr int HELP_INDEXCOLUMNS = 4;   // names per line of the index listing
constexpr int HELP_NAMELEN = 40;       // buffers of file names and subject parts

// The help of one language while a lookup runs; closes its files when it
// goes (also when the task is killed during the lookup).
struct helpfile_t {
    FILE* help = nullptr;           // opened "srt"
    FILE* index = nullptr;          // opened "srb"
    char helpname[HELP_NAMELEN] = "";
    char indexname[HELP_NAMELEN] = "";
    long first = 0;                 // offset of the first subject line in the index
    char line[HELP_PIECE + 1] = "";

    helpfile_t() = default;
    helpfile_t(const helpfile_t&) = delete;
    helpfile_t& operator=(const helpfile_t&) = delete;
    ~helpfile_t() { close(); }
    void close() {
        if (index) s_fclose(index);
        if (help) s_fclose(help);
        index = help = nullptr;
    }
};

// Opens the help file of language code and its index, rebuilding the index
// when it is missing or stale. 1 when both are usable (the index stands at
// its first subject line), else 0 with both closed.
int help_open(helpfile_t& h, const char* code);

// Writes the index of the open help file h.help and opens it as h.index.
// 1 when written, 0 when it could not be (the old index is kept).
int helpindex(helpfile_t& h);

// The lookup of text (upper case: "SUBJECT", "SUBJECT PART", "SUBJECT.PART",
// "INDEX [start]", "ALL"); opens the help of the user's language, or of GB,
// or of DL, into h. Output goes to the user.
void dohelp(helpfile_t& h, const char* text);

// HELP, ? and MAN with their argument.
void help(const char* argument);

}  // namespace tarn
