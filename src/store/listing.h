// Listings of the message store: one line per index record, with the
// columns the option letters choose, for one directory, for all boards or
// for all user directories; the board list and tree; a forward queue; the
// board descriptions of boardinf.trn.
//
// The columns of a listing line, in this order (letter: format):
//
//   K "%c "      status: ' ' board, ')' user directory, 'R' read by the
//                addressee, 'r' replied, 'H' held, the erase letter when
//                erased (the last that applies wins)
//   A "%-6s "    sender               E "> %-8s "  destination
//   D "%s "      date (time format dirformat * 8 + 1 with Y, else + 0)
//   T "%-5.5s "  time (time format 3) Z "%4u "     lines
//   B "%6lu "    bytes, or "%5luk " (KiB) above 999 999 unless the uplink is POP3
//   I "$%-12s "  BID                  L "#%-3d "   remaining lifetime in days
//   F "%-6s "    rxfrom, then "@ " when M is not set
//   M "@%-6s "   @ address            X " "        one more blank
//   P "%c%c%c%c%c%c "  the flags Type .. Erase
//   W            the title, cut so that the line stays within 74 characters
//
// printed as "%4ld%s\n" with the message number. Other letters: C no
// paging, G skip read messages in user directories, H no heading, J column
// titles, N leave out user directories whose owner lives here, P only held
// messages, Q only messages since the last logout, S several boards, V
// erased messages too.
//
// boardinf.trn (text, home directory): "name description" lines; the name
// is a board's own name at the start of the line (leading blanks and case
// ignored) followed by a blank.
//
// A listing works on the current task's state and yields after every
// record; a stop of the output (checkbreak, the paging prompt) ends it.
#pragma once

#include <cstdint>

#include "store/boards.h"

namespace tarn {

constexpr const char* BOARDINFO_FILE = "boardinf.trn";
constexpr int BOARDINFO_LINEMAX = 80;      // characters of a boardinf.trn line read
constexpr int LIST_SEARCHMAX = 30;         // characters of a search text
constexpr int LIST_LINEMAX = 74;           // a listing line (without its number) is cut here
constexpr int LIST_MAXUSERDIRS = 2000;     // user directories a listing takes
constexpr int LIST_NAMEMAX = 18;           // characters of a directory name typed
constexpr uint32_t LIST_KIB_ABOVE = 999999;  // larger sizes are shown in KiB

// One listing command: what to list and what it has shown so far. The
// caller fills start, search and optset; the routines keep the rest.
struct listjob_t {
    int32_t start = 0;                     // only messages arrived from this time on; 0 = all
    char search[LIST_SEARCHMAX + 1] = "";  // search text (a pattern), "" = none
    int16_t optset = 0;                    // option set of the command (0 Info-Dir, 2 Info-List)
    char lastmain[BOARD_PATH_MAX + 1] = "";  // main board of the last heading (several boards)
    long shown = 0;                        // records shown by this job
    bool stopped = false;                  // the user stopped the output
};

// Lists the directory name: the core of all listings. single: one directory
// named by the user (an unknown name is reported, nothing found is told);
// otherwise one of several (boards or user directories), whose headings are
// shown for each new main board. Returns the number of records shown.
long dirlist(listjob_t& job, const char* name, bool single);

// Prints the listing line of message number from an index record (loaded
// into the mail fields with parse_indexline; rec holds IREC_LEN + 1 bytes
// and is changed).
void listline(uint32_t number, char* rec);

// Prints the listing line of message number from the task's mail fields,
// arrived at time.
void listline_fields(uint32_t number, int32_t time);

// The heading of the current directory (`boardpath`). 1 to go on listing
// it, 0 to leave it out (letter N and an owner whose home is here).
int listheading();

// 1 when the record is to be shown. A record that the search text does not
// match raises searchskipped, a read one left out by letter G raises
// readskipped. readlock: 0, or 1 / 2 for another user's directory.
int listfilter(const char* search, const char* rec, int& readskipped, int& searchskipped, int readlock);

// 1 when the user's reject list hides the record (senders, @ addresses).
int reject_hides(const char* rec);
// 1 when the user's reject list hides the board with this path.
int reject_hides_board(const char* path);

// All boards whose newest message is not older than job.start. Returns the
// records shown (language text 57 when none).
long alldirs(listjob_t& job);
// All user directories (language text 54 first). Returns the records shown.
long dmusers(listjob_t& job);

// DIR BOARDS: the boards whose path contains name ("*" all), or without a
// name the compact board tree.
void dirboards(const char* name);

// DIR OUTSTANDING of one partner: its queue files fwd/u_<call>.trn and
// fwd/i_<call>.trn (kind 'U' or 'I' only that one, 0 both). Returns the
// messages listed.
int dirqueue(const char* partner, char kind);

// Prints the description line of a board from boardinf.trn: " - %s" with
// parameter altboardinfo, else "%s\n"; nothing when it has none.
void boardinfo(const char* board);

// Prints the user's extra empty lines (0 to 5).
void put_extralines();

}  // namespace tarn
