// Reading messages: READ, NEXT, HEADER and KOPF.
//
// A message is shown as a header line whose columns the option letters
// choose, the forward line (HEADER), the readers, the title, the path it
// took, its author's header lines and the text; a binary part goes to the
// reader's program with the AutoBIN handshake. HEADER and KOPF show all but
// the text ("...\n" instead). Option letters of reading (bit n = 'A' + n;
// "given" means on the command line, the others come from the effective
// mask):
//
//   A sender "%-6s "         B "%lu Bytes " / "%lu kBytes " (KiB above 999 999)
//   C header line not cut    D date, then a blank   E "> %-8s "   F "%s " rxfrom
//   G (given) own mail is not marked read and sends no acknowledgement
//   H routing lines as stored and the X-Flags line   I "BID : " / "MID : " line
//   J file name "%s "        L "#%d " remaining and "(%d) " requested lifetime
//   M "@ %s" address         N ask whether to erase own mail after reading it
//   P "Path: " line          Q quiet (given: also no separators, no texts 31/34)
//   R "Read: " lines         S (given) a board message as an AutoBIN file
//   T time, then a blank     U "Sent: " line (with P)   W title line
//   X a binary part is announced, not sent   Y four-digit year   Z "%u Lines "
//
// Reading by the addressee marks a personal message as read: the readers
// line (line 3 of the message file) gets the call over its first run of
// seven dots, and in the reader's own directory byte 22 of the index record
// becomes 'R'. Both are rewritten in place with their own length, so that
// concurrent readers see the old or the new content. The index is not held
// while a message is shown: it is closed and reopened at the remembered
// position, so that other tasks may append meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarn {

struct taskstate_t;

constexpr int READ_RULE_LEN = 79;          // the separator line between messages
constexpr int READ_HEADERMAX = 79;         // the header line is cut here without C
constexpr int READ_READERPIECE = 73;       // longest "Read: " piece
constexpr int READ_READERCUT = 66;         // a longer piece is cut at a blank from here on
constexpr int READ_FWDPIECE = 73;          // characters of the forward line shown
constexpr int READ_RLINEMAX = 127;         // characters of a routing line read
constexpr int READ_PATHCOLUMNS = 63;       // a "Path: " line wraps after this many columns
constexpr int BIN_HEADERBLOCK = 80;        // the header block in front of a binary part
constexpr int BIN_YIELDBYTES = 256;        // a binary transfer yields after this many bytes

// Kinds of mbread and read_file.
enum : int { READ_TEXT = 0, READ_HEADERS = 1 };

// Hooks of the subsystems above or beside. Null: that step is left out.
struct readmail_hooks_t {
    // Writes a generated mail (the read acknowledgement) for the SEND path.
    void (*genmail)(const char* cmdline, const char* text) = nullptr;
    // Erases the current message with the erase letter (READ -N).
    int (*markerased)(char letter) = nullptr;
    // The SEND flow: takes the header line of a new message and asks for its text.
    void (*mbsend)(char* cmdline) = nullptr;
};
extern readmail_hooks_t readmail_hooks;

// READ / NEXT (kind READ_TEXT) and HEADER / KOPF (READ_HEADERS) with their
// argument line (changed): options, a range, a quoted search text and a
// board or user name; for a user in FBB check mode a number above 100000 is
// an FBB check number of the check list. 1 when a message was shown or Q was
// given, else 0.
int mbread(char* argument, int kind);

// Shows the message of `mailpath` / `fname` (kind as mbread).
void read_file(int kind);

// The header line of the current message (arrival time t) with the ID and
// X-Flags lines the letters ask for.
void putreadheader(int32_t t);

// Reads the routing lines at the file's position, prints what P, H and U
// ask for, and returns the position behind the last one. buffer (at least
// READ_RLINEMAX + 1 bytes) then holds the first line after them.
long putreadpath(FILE* file, char* buffer, int kind);

// Marks the current message read by the login call (unread 0), or clears
// the mark (unread 1; the readers line only by the sysop). Nothing happens
// when the message file or the index record cannot be found.
void markread(int unread);

// The read lock of the current directory (selected by preparedir) for the
// login user: 0 none; 1 only messages its addressee has read, 2 only the
// reader's own are shown to anyone but their sender and the sysop.
int read_lock(const taskstate_t* ts);

// 1 when the current message is the reader's own: the sysop, a forward
// partner, the addressee or the sender.
int ownmail();

// Sends the binary part of an open message file from its position (which
// must be `binstart`) with the AutoBIN handshake. path names it in traces.
void sendbin(FILE* file, const char* path);

// Answers the current message through the SEND flow: board 0 personally to
// its sender, 1 to its board. The task's state is kept and restored.
void mbreply(int board);

// The title of an answer to subject: "Re: x", "Re^2:x", "Re^3: x" ... into
// out (size bytes).
void reply_title(const char* subject, char* out, size_t size);

}  // namespace tarn
