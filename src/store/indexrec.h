// The index record (`indexline`): one 128-byte text record per message in a
// directory's list.trn, and per bulletin in the check list.
//
// Layout (byte offsets from 0; fields left-justified and blank-filled):
//
//   0-6     fname          message file name, upper case
//   7       '<'            a blank here makes the record void (check list)
//   8-13    sender
//   14      '>'            visible; otherwise the erase letter
//   15-22   dirname        board own name or user call; in a user directory
//                          byte 22 is 'R' once the addressee has read it
//   23      '~'
//   24-29   rxfrom         neighbour mailbox the message came from
//   30      '@'
//   31-36   atbbs          first 6 characters, cut at the first '.' and '-'
//   37      '$'
//   38-49   bid
//   50      '#'
//   51-53   lifetime_eff   decimal, right-justified
//   54      '%'
//   55-56   lines          base 128 (encodings.h)
//   57-59   packed size    packsize(bytes), base 128
//   60      '|'
//   61-76   flags          16 flag characters (mailheader.h)
//   77      '-'
//   78-125  content tag, then the title with bytes below 0x20 as '.'
//   126-127 CR LF
//
// An older form without the flag field has the title from byte 61; it reads
// with all flags '!' and the type 'P' or 'B' by destination. Message k of a
// directory is record k - 1, at byte (k - 1) * 128.
#pragma once

#include <cstdint>

#include "store/indexsearch.h"

namespace tarn {

struct taskstate_t;

constexpr int IREC_LEN = INDEX_RECLEN;       // 128
constexpr int IREC_FNAME = 0, IREC_FNAME_LEN = 7;
constexpr int IREC_OPEN = 7;                 // '<', blank = void
constexpr int IREC_SENDER = 8, IREC_SENDER_LEN = 6;
constexpr int IREC_MARK = 14;                // '>' or the erase letter
constexpr int IREC_DIRNAME = 15, IREC_DIRNAME_LEN = 8;
constexpr int IREC_READ = 22;                // 'R': read by the addressee
constexpr int IREC_TILDE = 23;
constexpr int IREC_RXFROM = 24, IREC_RXFROM_LEN = 6;
constexpr int IREC_AT = 30;
constexpr int IREC_ATBBS = 31, IREC_ATBBS_LEN = 6;
constexpr int IREC_DOLLAR = 37;
constexpr int IREC_BID = 38, IREC_BID_LEN = 12;
constexpr int IREC_HASH = 50;
constexpr int IREC_LIFE = 51, IREC_LIFE_LEN = 3;
constexpr int IREC_PERCENT = 54;
constexpr int IREC_LINES = 55, IREC_LINES_LEN = 2;
constexpr int IREC_SIZE = 57, IREC_SIZE_LEN = 3;
constexpr int IREC_BAR = 60;
constexpr int IREC_FLAGS = 61, IREC_FLAGS_LEN = 16;
constexpr int IREC_DASH = 77;
constexpr int IREC_TITLE = 78;
constexpr int IREC_OLDTITLE = 61;            // title of the older form
constexpr int IREC_CRLF = 126;

constexpr char IREC_OPEN_MARK = '<';
constexpr char IREC_VISIBLE_MARK = INDEX_VISIBLE_MARK;   // '>'
constexpr char IREC_TILDE_MARK = '~';
constexpr char IREC_BAR_MARK = '|';
constexpr char IREC_DASH_MARK = '-';
constexpr char IREC_READ_MARK = 'R';
constexpr int LIFETIME_UNLIMITED = 999;
constexpr int LIFETIME_FLOOR = -99;          // remaining days never read lower

// The content tag of the title field: "(BIN) " for a binary part or Cont
// 'B', else by the Cont flag; "" for plain text.
const char* content_tag(char cont, uint32_t binstart);

// Builds the record of the state's current message into rec (IREC_LEN bytes
// and a NUL) from fname, sender, dirname, rxfrom, atbbs, bid, lifetime_eff,
// lines, bytes, binstart, the flags, usermail, isread, erasemark and subject.
// Every field is cut to its width, so the layout holds for any content.
void indexline_make(const taskstate_t& ts, char* rec);

// Loads an index record into the current task's mail fields and returns the
// message's arrival time (0 for a damaged name). rec must hold at least
// IREC_LEN + 1 bytes; NUL bytes are written into it at the separators.
// Without a mailbox state nothing is loaded and 0 returned.
int32_t parse_indexline(char* rec);

// 1 when the record looks like an index record: '<' at byte 7 and '~' at byte 23.
int indexline_plausible(const char* rec);

}  // namespace tarn
