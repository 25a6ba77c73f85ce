// The user database: loading, creating and saving user_t records in
// users4.trn through the hash index userh2.trn (layout in connection/user.h),
// the lookups other subsystems make on another call's record, the rebuild
// of both files and the conversion of the two older formats.
//
// Every operation opens the files it needs (us_open: both; saveuser: the
// records), works without yielding and closes them again, so a record
// update is atomic for the other tasks. A record is rewritten only when it
// changed. The
// rebuild (reorguser) and udrin yield; the rebuild runs under the named lock
// "purgereorg" and writes scratch files that replace the originals by rename.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/user.h"

namespace tarn {

// Process-wide state of the user database.
struct userdb_state_t {
    int fd = -1;              // users4.trn while an operation runs, else -1
    int hfd = -1;             // userh2.trn while an operation runs, else -1
    bool firstopen = true;    // the next us_open is the first after start-up
    bool hashcreated = false; // the first open had to create an empty userh2.trn
    bool available = true;    // the last us_open opened both files
    int32_t lastreorg = 0;    // end of the last reorguser (copies loaded before are not saved)
    uint32_t repairs = 0;     // broken chains found since the last reorganisation
};
extern userdb_state_t userdb;

// Hooks of other subsystems; a null hook is skipped.
struct userdb_hooks_t {
    // Called with every increment of userdb.repairs, so that the
    // reorganisation's repair counter learns of the damage.
    void (*repair)() = nullptr;
};
extern userdb_hooks_t userdb_hooks;

// Slot of a call in userh2.trn: CRC-16 over the characters (polynomial
// 0xA097, most significant bit first, start 0, no final XOR). The call is
// hashed upper-cased. N0CALL gives 0x3351.
// (The same CRC as the store's string hash; kept here so that the user
// files do not depend on the message store.)
uint16_t usercrc(const char* call);

// Loads the record of call (any case) into u. Returns 1 when found, or when
// create is set and a new record with the defaults was appended; 0 otherwise
// (then u.recno is 0 and the rest of u is unspecified). A found record gets
// loadtime = now and goes into the one-record cache.
int loaduser(const char* call, user_t& u, int create);
// Writes u back to record u.recno, when it differs from the stored record
// in more than the load time. Does nothing when recno is 0 or when u
// was loaded before the last rebuild (its recno may be stale); a copy loaded
// in the very second the rebuild ended is written only where the file still
// holds its call.
void saveuser(const user_t& u);
// Fills u with the defaults of a new user for call, keeping recno, next and
// loadtime; `speech` is the language for the call's prefix. Empties the cache.
void user_defaults(const char* call, user_t& u);
// Appends u as a new record on the given descriptors and puts it at the head
// of its hash chain (sets u.recno and u.next). 1 on success, 0 on failure (traced).
int newuser(user_t& u, int fd, int hfd);
// Chain search on the given descriptors, yielding before each step. The
// record number of call, or 0 (also for a broken chain, which is traced).
uint32_t udrin(const char* call, int fd, int hfd);

// Opens both files into userdb.fd/hfd, creating or converting them first
// when needed. Failures are traced with the file's name and errno's text; a
// descriptor that could not be opened stays -1 and userdb.available is false,
// so that a caller can tell an unusable database from an unknown call.
void us_open();
// Closes whatever us_open opened.
void us_close();
// Start-up: opens the files, brings userh2.trn to its full length, closes
// them. Rebuilds the index when it had to be created beside existing records.
void userinit();
// Rebuilds users4.trn and userh2.trn (old files kept as .bak), repairing
// and dropping bad records; with purge, also drops old calls without a name.
// Changes nothing when the disk is too full or a file cannot be opened.
void reorguser(int purge);

// The one-record cache of the record last loaded or saved.
int ucache_get(const char* call, user_t& u);
void ucache_put(const user_t& u);
void ucache_clear();

// Lookups on another call's record. Each checks the call sign, loads the
// record (creating it for an unknown valid call) into one global buffer that
// the next lookup overwrites, and gives the neutral value (0, "") when the
// call is invalid or cannot be loaded.

// Copies `ttypw` into buffer (size bytes), or "" when logins are refused (status 2).
void user_ttypw(const char* call, char* buffer, size_t size);
int user_nopurge(const char* call);
// Forward delay in minutes for a mail of the current task to call:
// 60 * fhold for a bulletin saved by a non-sysop, plus fdelay unless the
// current task is a store-and-forward connection.
int user_fwddelay(const char* call);
// The `ufwd` field (in the global buffer).
const char* user_ufwd(const char* call);
int32_t user_mybbstime(const char* call);
int user_readlock(const char* call);
void user_countreceived(const char* call);
void user_countsent(const char* call);
// Home mailbox. buffer null: nothing; buffer empty: receives `mybbs`;
// otherwise mode 0 leaves the record alone, mode 1 stores buffer when no
// home mailbox is known, mode 2 also over one learnt from mail traffic.
// Storing marks it as learnt, stamps the time and saves. Returns `mybbsok`.
int user_mybbs(const char* call, char* buffer, size_t size, int mode);
// Store a learnt name, QTH or zip unless the user set one (at most 14, 30, 8 characters).
void user_setname(const char* call, const char* name);
void user_setqth(const char* call, const char* text);
void user_setzip(const char* call, const char* text);
// "(name) " (flag 1) or "name " (flag 0) in a static buffer; "" without a name.
const char* user_namefmt(const char* call, int flag);
// 1 when the user set a home mailbox (mybbsok) whose call part is this
// mailbox's call, else 0. *lastlogin receives the user's last login when the
// home mailbox is user-set, else 0. lastlogin may be null.
int user_homebox(const char* call, int32_t* lastlogin);

// Back to the state at program start (closed files, empty cache, first
// open pending, no rebuild yet). For start-up and tests.
void userdb_reset();

constexpr int NEWCALL_MAXHOPS = 20;   // links of a chain of new calls followed

// The final call of a chain of new calls. out holds 7 bytes. 1 when call
// was replaced (out holds the new call), else 0 (out holds the call upper-
// cased, at most 6 characters); a chain back to call is traced ("loop").
int get_newcall(const char* call, char* out);

}  // namespace tarn
