// The header line of a message: line 1 of every message file, and the same
// grammar in the argument of SEND and of a received forward proposal.
//
// Line 1 as written for a new message (then patched in place, keeping its
// length, by writelines and writemailflags in mailfile.h):
//
//   <dest> < <sender> [~<rxfrom> ]@<atbbs, 39 wide> [$<bid, 12 wide> ]
//   #<lifetime %3.3d> <lifetime_eff %3.3d> %LLSSS =BBB |<16 flags> LF
//
// LL are the lines, SSS the packed size and BBB the offset of the binary
// part, each in base 128 (encodings.h); a new file carries '!' in these
// places (the value 0) until writelines fills them in. A message file whose
// size is still "!!!" was never completed.
//
// Flag characters (taskstate_t::mailflags; '!' means not set):
//
//   0 Type   'P' personal, 'B' bulletin, 'A' acknowledgement, 'T' NTS;
//            '?' while a SEND line is parsed
//   1 Hold   hold reason letter ('X' HOLD, 'M' mail filter, 'N'/'F' forwarding)
//   2 Prop   '!' + number of partners a personal mail went to (up to 0x7F)
//   3 Rep    '1' once the addressee replied
//   4 Cont   'B' binary, '6' '7' '8' '9' 7PLUS parts, 'H' HTML
//   5 Erase  erase letter
//   6-15     always '!'
#pragma once

#include <cstdint>

namespace tarn {

constexpr int FLAGS_LEN = 16;
constexpr int FLAGS_PATCHED = 6;   // Type .. Erase: the flags that change
enum : int { FLAG_TYPE = 0, FLAG_HOLD, FLAG_PROP, FLAG_REP, FLAG_CONT, FLAG_ERASE };
constexpr char FLAG_UNSET = '!';
constexpr char FLAG_PROP_MAX = 0x7F;

// Message types (flag 0).
constexpr char TYPE_PERSONAL = 'P', TYPE_BULLETIN = 'B', TYPE_ACK = 'A', TYPE_NTS = 'T', TYPE_UNKNOWN = '?';

// Content kinds (flag 4).
constexpr char CONT_TEXT = '!', CONT_BIN = 'B', CONT_7MINUS = '6', CONT_7PLUS = '7', CONT_7INFO = '8',
               CONT_7TEXT = '9', CONT_HTML = 'H';

// Erase letters (index byte 14, forward line, flag 5) and the letters of the
// erase log.
constexpr char ERASE_OWNER = 'E', ERASE_SYSOP_GLOBAL = 'K', ERASE_FORWARDED = 'F', ERASE_SERVICE = 'W',
               ERASE_TRANSFER = 'T', ERASE_REMOTE = 'L', ERASE_REMOTE_FOREIGN = 'X', ERASE_LOG_UNERASE = 'U',
               ERASE_LOG_SYSOP = 'S';

// Modes of mbsend_parse.
enum : int { PARSE_FILE = 0, PARSE_SEND = 1, PARSE_ADDRESS = 2 };

// Widths of the header-line fields.
constexpr int HDR_DEST_MAX = 8;
constexpr int HDR_CALL_MAX = 6;
constexpr int HDR_ATBBS_MAX = 39;
constexpr int HDR_BID_MAX = 12;
constexpr int HDR_SUBJECT_MAX = 80;
constexpr int HDR_LIFETIME_WORD = 5;
constexpr int HDR_LIFETIME_MAX = 999;
constexpr const char* HDR_NOBID = "NOBID";

// Positions of the patchable groups in a header line (offset of the marker
// character '@', '$', '#', '%', '=' or '|'), -1 where the line has none. Found with
// the same item walk as mbsend_parse, so a sender or destination that
// happens to begin with one of these characters is never taken for a group.
struct header_layout_t {
    int atbbs = -1;       // "@address" (the address field up to the next item)
    int bid = -1;         // "$bid"
    int lifetimes = -1;   // "#ddd ddd"
    int sizes = -1;       // "%LLSSS"
    int binstart = -1;    // "=BBB"
    int flags = -1;       // "|ffffff..."
};

// Hooks of the subsystems above. Null: the step is left out.
struct mailheader_hooks_t {
    // A new, unused bulletin ID for a message made here (BID database).
    const char* (*bid_new)() = nullptr;
};
extern mailheader_hooks_t mailheader_hooks;

// Reads a header line into the current task's mail fields and returns the
// first character of `dest` (0 without destination or mailbox state). Mode
// PARSE_FILE: line 1 of a message file; PARSE_SEND: a SEND argument or a
// forward proposal (sender, BID and rxfrom completed from the login);
// PARSE_ADDRESS: only the address fields. Never fails: missing items stay
// empty, an out-of-range lifetime becomes 0. line is not changed.
char mbsend_parse(const char* line, int mode);

// The positions of the patchable groups of line 1 of a message file.
header_layout_t header_layout(const char* line);

// Line 1 for the current task's message, LF included, into buffer (size
// bytes). With known set the size, line and binary-offset groups carry the
// real values, otherwise the '!' placeholders. Returns the length, or -1
// when it does not fit or there is no mailbox state.
int headerline_make(char* buffer, int size, bool known);

}  // namespace tarn
