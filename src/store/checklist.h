// The check list: the index records of all bulletins of all boards in one
// file, in order of arrival, so that the newest bulletins of the whole
// mailbox are listed (CHECK), counted (CHECKCOUNT, the macro %e) and read by
// position (the FBB check numbers) in one pass from the end.
//
// Layout (home directory; docs/formats/check-list.md):
//
//   check.trn     records of CHECK_RECLEN (128) bytes, the board index
//                 records (store/indexrec.h) in ascending order of their
//                 file name (bytes 0-6, time-coded, so: order of arrival);
//                 bytes 15-22 hold the board's own name. A blank at byte 7
//                 makes a record void: it is skipped and counts for nothing.
//   checknum.trn  one 32-bit little-endian number per check.trn record, at
//                 byte (record index x 4): the 1-based number of that
//                 message in its board's index; 0 for a void record. The
//                 pair is usable only when size(checknum.trn) equals
//                 size(check.trn) / 32 and check.trn holds whole records.
//   checknum.$$$  checknum.trn while it is built; while it has a semaphore
//                 the check list is unusable.
//   check.$$$     the compacted copy written by purgecheck.
//   cL_S.$$$      scratch files of the merge in makecheck (level L,
//                 sequence number S).
//
// Positions count from the newest non-void record (1) towards the oldest;
// every non-void record counts, whether it is shown or not. The FBB check
// number of position p is (size of check.trn / 128) + 100000 - p.
//
// Between rebuilds a new bulletin is appended (checklist_add, called by the
// index builder). REORG C rebuilds check.trn from the board indexes with a
// merge of sorted runs (makecheck), REORG N the numbers (makechecknum); the
// purge compacts the list (purgecheck). Every rewrite holds the named lock
// "sendlock" (the savers wait for it), writes a scratch file completely,
// syncs it and renames it over the old file in one step: a crash at any
// moment leaves the old or the new file, never half of one and never none.
// A list found unusable is reported to the user (language text 61) and
// repaired by a reorganisation started in the background.
#pragma once

#include <cstdint>
#include <cstdio>

#include "store/indexrec.h"

namespace tarn {

constexpr const char* CHECK_FILE = "check.trn";
constexpr const char* CHECKNUM_FILE = "checknum.trn";
constexpr const char* CHECKNUM_SCRATCH = "checknum.$$$";
constexpr const char* CHECK_SCRATCH = "check.$$$";
constexpr const char* CHECK_MERGE_NAME = "c%d_%d.$$$";   // level, sequence number
constexpr const char* SENDLOCK = "sendlock";
constexpr const char* PURGEREORG = "purgereorg";

constexpr int CHECK_RECLEN = IREC_LEN;                    // 128
constexpr int CHECKNUM_LEN = 4;                           // bytes of one number
constexpr int CHECKNUM_RATIO = CHECK_RECLEN / CHECKNUM_LEN;   // 32
constexpr char CHECK_VOID_MARK = ' ';                     // at IREC_OPEN
constexpr int CHECK_BLOCK = 4096;                         // read backwards in blocks of this
constexpr int CHECK_BLOCK_RECORDS = CHECK_BLOCK / CHECK_RECLEN;          // 32
constexpr int CHECKNUM_BLOCK = CHECK_BLOCK_RECORDS * CHECKNUM_LEN;      // 128
constexpr int CHECK_MERGE_BUFFER = 8192;                  // each merge input and the output
constexpr uint32_t FBB_CHECK_BASE = 100000;
constexpr int CHECK_OPTSET = 6;                           // the user's option set of CHECK
constexpr int CHECK_SEARCH_MAX = 80;                      // characters of a search text

// Board table of makechecknum: entries beyond the number of boards.
constexpr int CHECK_BOARDS_SPARE = 52;
constexpr int CHECK_BOARDS_LIMIT = 50;   // entry numbers from boards + 50 on are refused
constexpr int CHECK_HASH_HEADS = 256;

// Hooks of the subsystems above; a null hook takes the default named with it.
struct checklist_hooks_t {
    // Starts the reorganisation with argument "c" (board indexes and check
    // list) or "n" (check numbers) as a background mailbox task. Default:
    // a level-0 trace that it is not available.
    void (*start_reorg)(const char* argument) = nullptr;
    // Runs the reorganisation with argument "c" in the current task (the
    // end of purgecheck); it does nothing while the task holds
    // "purgereorg". Default: the same trace.
    void (*run_reorg)(const char* argument) = nullptr;
    // Called with every increment of checklist.repairs (the reorganisation's
    // repair counter). Default: nothing more.
    void (*repair)() = nullptr;
    // Test hook: called at every step of a rebuild, compaction or append that
    // changes a file ("merged", "record", "number", "synced", "renamed").
    void (*fault)(const char* point) = nullptr;
};
extern checklist_hooks_t checklist_hooks;

// Process-wide state of the check list.
struct checklist_state_t {
    // Repairs started since the last completed reorganisation; while it is
    // not 0 a board with more check entries than index records starts none.
    uint32_t repairs = 0;
};
extern checklist_state_t checklist;

// The FBB check number of position p in a list of `records` records (void
// ones included), and back.
inline uint32_t fbbcheck_number(long records, uint32_t position) {
    return uint32_t(records) + FBB_CHECK_BASE - position;
}

// CHECK: lists the entries in the task's range (rangefirst .. rangelast,
// positions; an empty start or a single number starts at 1) with the
// columns of the task's option letters. With a search text only records
// that match it as a pattern; without one the user's reject list applies.
// Entries older than start (when not 0) end the listing after the newest.
void mbcheck(const char* search, int32_t start);

// CHECKCOUNT and %e: the entries since this login's last-check time (now
// when it is 0); the newest entry always counts. 0 for an unusable or empty
// list (language text 61 or 60 printed). Sets job code, option set and
// usermail as a CHECK does.
long checkcount();

// %k: the records of check.trn now (0 when there is none).
long checklist_entries();

// Prints one CHECK line for position i of record (IREC_LEN + 1 bytes; the
// mail fields are loaded from it) with its board number n; records is the
// length of the list for the FBB check number (-1: check.trn's size now).
// Returns 0 when the record is older than t (t != 0, i != 1): the listing
// ends; else 1.
int checkline(uint32_t i, char* record, uint32_t n, int32_t t, long records = -1);

// 1 when the current user's reject list hides the record, else 0.
int checkreject(const char* record);

// REORG C, after the board indexes: rebuilds check.trn from every board
// index by merging them, then the numbers. Does nothing while "sendlock" is
// taken; keeps the old list when the disk is short of space or a merge fails.
void makecheck();

// Merges two files of records sorted by file name (either may be null: an
// empty input) into a new file name; on equal names a's record comes first.
// 1, or 0 on failure (nothing is left under name then).
int checkmerge(FILE* a, FILE* b, const char* name);

// REORG N: rebuilds checknum.trn from check.trn and the board indexes; caller
// names the trace line. Does nothing while another task builds it or
// "sendlock" is taken.
void makechecknum(const char* caller);

// Drops the void records of check.trn, then runs the reorganisation "c" in
// this task (it does nothing while the task holds "purgereorg") and
// rebuilds the numbers.
void purgecheck();

// The board and number of the entry at position p as "%s %lu" in a static
// buffer, or "0" when the list is unusable or has no such entry.
const char* checklinetoboard(uint32_t p);

// Appends the record of a newly stored bulletin and its number in its board
// to the check list. A missing or damaged list is left alone: the
// reorganisation that repairs it takes the bulletin from its board index.
void checklist_add(const char* record, uint32_t number);

// Back to the state at program start (tests).
void checklist_reset();

}  // namespace tarn
