// The purge: removing erased and expired messages from the store.
//
// Erasing a message or reaching the end of its lifetime only marks or ages
// its index record; the purge deletes the message files of such records,
// rewrites the directory's list.trn without them, voids their entries in
// the check list and removes directories that became empty (temporary
// boards also from the board tree). The full purge (mbpurge, the task
// "Purge", started by the crontab and by PURGE A) goes through every board
// and then every user directory under the named lock "purgereorg", which
// keeps a second purge and the reorganisation out; it can tell the senders
// of personal mails that expired unread.
//
// One directory (purgeboard) is purged under the directory's semaphore, the
// one the store takes for every rebuild and append of that directory, and
// with list.trn held for shared writing, so that neither a new record nor a
// flag patch can slip in between reading and replacing the index:
//
//   1. count the records (one pass; a directory without due records is only
//      read). A damaged index is deleted, to be rebuilt from the message
//      files on its next use, and raises the repair counter;
//   2. copy the records that stay into list.$$$, flush and sync it;
//   3. rename list.$$$ over list.trn in one step;
//   4. only then delete the message files of the due records, write their
//      notices and void their check-list entries.
//
// A crash at any moment therefore leaves the old or the new index, complete,
// and never loses a message that stays; at worst a due message file outlives
// its record and goes with a later purge once an index rebuild has listed
// it again. The purge yields after every record, so users keep working.
#pragma once

#include <cstdint>

namespace tarn {

constexpr const char* PURGE_LOCK = "purgereorg";
constexpr const char* PURGE_SENDLOCK = "sendlock";
constexpr unsigned PURGE_LOCKWAIT_MS = 1026;
constexpr int32_t PURGE_HOLDAGE = 2529000;     // seconds a held personal mail may stay
constexpr uint32_t PURGE_LT_LIMIT = 10000;     // more expired bulletins stop the bulletin phase
constexpr int PURGE_SEMANAME_MAX = 9;          // a directory semaphore name is shorter than 10
constexpr int PURGE_DIRPATH_MAX = 79;          // longest directory path rmemptydir handles
constexpr int PURGE_ARG_MAX = 79;              // characters of a PURGE argument
constexpr int PURGE_USERNAME_MAX = 6;          // user directories have names of at most 6
constexpr const char* PURGE_NOTICE_LOG = "oldumail.trn";

// Bits of the parameter `nopurge`.
enum : uint16_t { NOPURGE_ALL = 1, NOPURGE_BULLETINS = 4, NOPURGE_USERS = 8 };
// `remerase` value that keeps messages erased with 'X'.
constexpr uint16_t REMERASE_KEEP_X = 3;

// Counters of one run.
struct purge_counters_t {
    uint32_t era = 0;   // erased records removed
    uint32_t lt = 0;    // records whose lifetime had run out
    uint32_t all = 0;   // records looked at
};

// Results of purge_due.
enum : int { DUE_NOT = 0, DUE_LT = 1, DUE_ERA = 2 };
// Results of purgeboard.
enum : int { PURGED = 0, PURGED_TMPBOARD = 1, PURGE_DISABLED = 2 };

// Hooks of other subsystems and of tests; a null hook leaves its step out
// (logged where a job is missing).
struct purge_hooks_t {
    // The check-list purge (drop void records, renumber); runs in the
    // caller's task.
    void (*purgecheck)() = nullptr;
    // Task entry of the reorganisation; the parameter is the REORG letters.
    void (*reorg)(char* letters) = nullptr;
    // Hands the finished notice file (an import file in "temp") on to be
    // executed, as a generated mail is.
    void (*notices)(const char* path) = nullptr;
    // Test hook: called at every step that changes a file ("copied",
    // "synced", "renamed", "deleted").
    void (*fault)(const char* point) = nullptr;
};
extern purge_hooks_t purge_hooks;

// The repair counter of the maintenance jobs: raised when a damaged index is
// found (here) and by the user and BID databases through their repair hooks;
// a full purge that ends with it non-zero starts a reorganisation, which
// resets it.
extern uint32_t repaircount;
void repair_raise();

// Whether index record rec (IREC_LEN bytes) is due at time now: DUE_LT when
// its lifetime has run out, DUE_ERA when it is erased (or held too long),
// DUE_NOT otherwise. Reads the parameters nopurge and remerase.
int purge_due(const char* rec, int32_t now);

// Purges one directory: name is a board path of the board tree or a user's
// call. Returns PURGED, PURGED_TMPBOARD when an empty temporary board was
// removed from the tree (the boards behind it have moved up one place), or
// PURGE_DISABLED for a user whose nopurge flag is set (nothing done). A
// directory whose semaphore another task holds is left alone (PURGED).
int purgeboard(const char* name, purge_counters_t& counters);

// Removes a directory that holds no message file, with its list.trn; a
// temporary board (board path below "TMP/") also leaves the board tree.
// boardpath is null for a user directory. 1 when a board left the tree.
int rmemptydir(const char* dirpath, const char* boardpath);

// Task entry of the full purge "Purge" (needs a mailbox state).
void mbpurge(char* param);

// Starts mbpurge as the background mailbox task "Purge". Its id, or -1.
int purge_start();

// Starts the check-list purge as the task "P_Check". Its id; 0 and a log
// line when there is no check-list purge.
int purgecheck_start();

}  // namespace tarn
