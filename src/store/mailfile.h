// Message files: one text file per message (lines end in LF), named by
// time2f, in its board's or user's directory.
//
//   line 1   the header line (mailheader.h)
//   line 2   the forward line: partner calls, each followed by a blank while
//            pending or '*' once sent, padded with '.' to 168 characters; an
//            erased message has '*' and the erase letter in front of dots
//   line 3   the readers line: 252 '.'; each reader's call and a blank is
//            written over the first run of seven dots
//   line 4   the title, at most 80 characters
//   line 5.. this mailbox's routing line, for a message entered here the
//            From:/To:, Reply-To: and X-Info: lines and an empty line, then
//            the text as received; an optional binary part from byte binstart
//
// Lines 1 to 3 are rewritten in place only, always with their own length, so
// that a reader at any moment sees either the old or the new line.
#pragma once

#include <cstdio>

namespace tarn {

constexpr int MAILFILE_FWDLINE_LEN = 168;
constexpr int MAILFILE_READERS_LEN = 252;
constexpr int MAILFILE_LINEMAX = 300;      // longest header line read back
constexpr int MAILFILE_HEADER_LINES = 4;
constexpr char MAILFILE_PAD = '.';

// Hooks of the subsystems above. Null: the step is left out.
struct mailfile_hooks_t {
    // Completes a mailbox call to its hierarchical address (address database);
    // returns the completed address or null when it knows nothing better.
    const char* (*expand_hadr)(const char* address) = nullptr;
};
extern mailfile_hooks_t mailfile_hooks;

// Writes lines 1 to 4 of a new message file for the task's current message
// and, unless rewrite is set, this mailbox's routing line and the From /
// X-Info block. With rewrite the size groups of line 1 carry the known
// values. The forward line field is padded in place. 0, or -1 on a write
// error (the file is then incomplete and the caller drops it).
int writeheader(FILE* file, bool rewrite);

// Patches lines, size, binary offset and both lifetimes into line 1 of the
// file named by `mailpath`. A file that cannot be opened is a level-3 trace.
void writelines();

// Patches the flags Type .. Erase into line 1 of `mailpath` and into the
// message's record in `listpath` (found by `fname`). A missing file or
// record is traced or left alone; nothing else changes.
void writemailflags();

// Loads line 1 of `mailpath` into the mail fields (mbsend_parse, file mode).
// In the first FBB forward state `bytes` becomes the size after line 3.
// Returns 1, or 0 when the file cannot be opened.
int parse_headerline();

// Rewrites line lineno (1 .. 3, the lines that change) of a message file in
// place with text, which must have the line's present length (line end not
// counted). 1 when written; 0 when the file cannot be opened, has no such
// line, or the length differs (nothing is written then).
int mailfile_patchline(const char* path, int lineno, const char* text);

// Reads one line (without LF or CR) of at most max - 1 bytes into buffer;
// the rest of a longer line is passed over. Returns the length read from the
// file including the line end, or -1 at the end of the file.
long mailfile_readline(FILE* f, char* buffer, int max);

}  // namespace tarn
