// The bulletin-ID database: every BID this mailbox has stored or refused,
// with the place the message went, so that a message offered again is known.
//
// bids2.trn   records of BID_RECSIZE (34) bytes; record n at byte n * 34,
//             appended in order of arrival (later only `file` is rewritten):
//
//               off width field
//                 0   13  bid    BID, upper case, NUL-terminated, <= 12 chars
//                13   17  file   where it went ("BOARD/NAME", the refused
//                                destination, "E/M", "DUMMY"), NUL-terminated,
//                                <= 16 chars
//                30    4  next   little-endian record number of the next
//                                (older) record of the same hash chain, 0 = end
//
//             Record 0 is a header: all zero except a 16-bit little-endian
//             counter at offset 28, the running number of the last BID
//             generated here (`lastbid`).
// bidh2.trn   BID_HASHSLOTS slots of 4 bytes (262144 bytes): slot h holds the
//             little-endian number of the newest record whose BID has the hash
//             h (bidhash), or 0. New records go to the head of their chain, so
//             a sound chain runs from higher to lower record numbers.
//
// Every task has BID_TMPSLOTS slots (taskstate_t::incomingbid) for the BIDs
// it has accepted but not stored yet; bid_intmp looks at all tasks, so two
// neighbours offering the same message at once do not both deliver it.
//
// docs/formats/bid-file.md describes both files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "users/userlist.h"

namespace tarn {

constexpr int BID_RECSIZE = 34;
constexpr int BID_LEN = 12;               // characters of a BID
constexpr int BID_FILELEN = 16;           // characters of the `file` text
constexpr int BIDREC_BID = 0;             // offsets in a record
constexpr int BIDREC_FILE = 13;
constexpr int BIDREC_NEXT = 30;
constexpr int BIDHDR_LASTBID = 28;        // offset of the counter in record 0
constexpr uint32_t BID_HASHSLOTS = 65536;
constexpr int BID_HASHSIZE = BID_HASHSLOTS * 4;  // bytes of bidh2.trn
constexpr int BID_MAXCHAIN = 101;         // records a lookup visits at most
constexpr uint32_t BID_REORG_SLACK = 10000;  // records beyond maxbids that start a rebuild
constexpr uint16_t BID_COUNTER_MAX = 46655;  // three base-36 digits "ZZZ"
constexpr uint16_t BID_OFFSET_UNIT = 10368;  // unit of the parameter bidoffset
constexpr int BID_TMPSLOTS = 5;

constexpr const char* BIDS_FILE = "bids2.trn";
constexpr const char* BIDHASH_FILE = "bidh2.trn";
constexpr const char* BIDS_SCRATCH = "bids2.$$$";
constexpr const char* BIDHASH_SCRATCH = "bidh2.$$$";
constexpr const char* BIDS_BAK = "bids2.bak";
constexpr const char* BIDHASH_BAK = "bidh2.bak";
constexpr const char* BIDS_ASIDE = "bids2.reo";      // the database while REORG X runs
constexpr const char* BIDHASH_ASIDE = "bidh2.reo";

// File markers of records that name no stored message.
constexpr const char* BID_DUMMY = "DUMMY";   // entered by BIDLIST -S
constexpr const char* BID_REMERASE = "E/M";  // notice of a remote erase

// One 34-byte record as it lies in bids2.trn. The link is kept as bytes so
// that the record has no padding and no alignment: use bidrec_next().
struct bidrec_t {
    char bid[13];
    char file[17];
    uint8_t next[4];
};
static_assert(sizeof(bidrec_t) == BID_RECSIZE, "bids2.trn record layout");

inline uint32_t bidrec_next(const bidrec_t& r) {
    return uint32_t(r.next[0]) | uint32_t(r.next[1]) << 8 | uint32_t(r.next[2]) << 16 | uint32_t(r.next[3]) << 24;
}
inline void bidrec_setnext(bidrec_t& r, uint32_t n) {
    r.next[0] = uint8_t(n);
    r.next[1] = uint8_t(n >> 8);
    r.next[2] = uint8_t(n >> 16);
    r.next[3] = uint8_t(n >> 24);
}

// Process-wide state of the BID database.
struct biddb_state_t {
    int day = 0;              // day of the month of the last counter reset, 0 = none yet
    uint16_t lastbid = 0;     // the header's counter as last read
    uint32_t repairs = 0;     // damaged chains found while a purge or reorganisation ran
};
extern biddb_state_t biddb;

// What a BIDLIST -F shows of a stored message's header line.
struct bidmsg_t {
    char type = 0;            // 'P', 'B', ...
    char sender[7] = {};
    char dest[9] = {};
    char atbbs[40] = {};
};

// Hooks of other subsystems; a null hook takes the default named with it.
struct bid_hooks_t {
    // Called with every increment of biddb.repairs (the reorganisation's
    // repair counter). Default: nothing more.
    void (*repair)() = nullptr;
    // Starts the reorganisation of the BIDs (REORG I) as a task of its own.
    // Default: a background task "BID-Reorg" that runs reorgbid under the
    // named lock "purgereorg".
    void (*start_reorg)() = nullptr;
    // Full path of a message from its `file` text ("BOARD/NAME") into path
    // (size bytes); 1 on success, 0 for an unknown place. Default: the user
    // directory when BOARD is a call, else the main board BOARD below infopath.
    int (*locate)(const char* file, char* path, size_t size) = nullptr;
    // Reads the header line of a message file; 1 when it could be read.
    // Default: none can (BIDLIST -F then shows no "Found:" line).
    int (*header)(const char* path, bidmsg_t& msg) = nullptr;
    // Test hook: called at every step of moving the database aside or back
    // that changes a file ("fresh", "linked", "records", "aside", "putback").
    void (*fault)(const char* point) = nullptr;
};
extern bid_hooks_t bid_hooks;

// Hash slot of a BID: the store's 16-bit string hash over the upper-cased text.
uint16_t bidhash(const char* bid);

// Start-up: puts a database that REORG X had moved aside back in place (a
// crash or kill interrupted it), then opens (creating when missing) both
// files, brings bidh2.trn to 262144 bytes and closes them. Rebuilds the hash
// when it had to be created or lengthened beside existing records. Missing
// files that cannot be created are level-4 traces ("bidinit").
void bidinit();

// REORG X: keeps the database aside as bids2.reo and bidh2.reo and puts
// fresh empty files (the header's BID counter kept) in its place, against
// which the boards are indexed again. A database left aside by an
// interrupted run is put back first. bids2.trn and bidh2.trn exist at every
// moment (the aside names are made as second names of the files, then the
// fresh files are renamed over them), so no lookup ever meets a missing
// file. False, with nothing changed, when it could not be done.
bool bid_setaside();
// Puts the database kept aside back over the files used meanwhile. True
// when something was put back, false when nothing was aside (or on a
// failure, traced). A crash at any step leaves a state that the next call
// completes.
bool bid_putback();

// Looks the BID up (any case). Returns its record's `file` text (a static
// buffer, valid until the next call), "" when the chain is damaged (the BID
// then counts as known and a repair is started), or null when it is unknown
// or empty. A non-null update replaces the record's `file` (cut to 16).
const char* bidnewfilename(const char* bid, const char* update);
// bidnewfilename without update.
const char* bid_known(const char* bid);

// Registers a BID (upper-cased, cut to 12) with its file text (cut to 16)
// at the head of its chain. Returns 1, or 0 for an empty BID. Does not ask
// whether the BID is known: callers do that first.
int bidrein(const char* bid, const char* file);

// A new BID for a message created here, unknown to the database; static
// buffer, valid until the next call.
const char* bid_new();

// False when a file of the database exists but cannot be opened for update
// now (no right, read-only file system; logged with the file's name). A
// message must not be taken then: its BID could be neither checked nor
// kept. (A missing file ends the program, level 4: the start recreates it.)
bool bid_available();

// Number of 34-byte records in bids2.trn, the header included (0 when missing).
uint32_t bid_count();

// Incoming slots of the current task: store a BID (cut to 12) in slot
// 0..4, empty a slot; a slot out of range is a level-2 trace.
void bid_tmpset(const char* bid, int slot);
void bid_tmpclear(int slot);
// 1 when any task's incoming slots hold exactly this BID; 0 otherwise and
// for an empty BID.
int bid_intmp(const char* bid);

// Rebuilds both files through scratch files, keeping the newest `maxbids`
// records and dropping damaged ones; the old files stay as .bak. Does
// nothing while "sendlock" is taken; changes nothing when the disk is too
// full or a file cannot be opened. Yields between records.
void reorgbid();

// The BIDLIST command: argument (upper-cased here) and option letters
// (bit n = 'A' + n: F find, I incoming, H hash chain, S enter as DUMMY
// (sysop only), C count only, K linked records only). Writes into out;
// the listing yields per record and stops when out is interrupted.
void bidlist(const char* argument, uint32_t options, const listsink_t& out);

// Back to the state at program start (tests).
void biddb_reset();

}  // namespace tarn
