// Committing new mail: the move of a finished message file into its
// directory under a name that was never used before, the journal of those
// moves that start-up reads after a crash, and the group commit that puts
// saved mail on disk before anyone is told that it was saved.
//
// A message is written into a scratch file in "temp" and gets its name only
// here, under its directory's semaphore, right before its index record is
// appended: so the index stays in the order of the names. The name is
// greater than every name made before (time2f) and than the directory's
// newest record, and the move never replaces a file: when the name is
// taken after all (a clock set back, a journal lost), the next one is used.
//
// The journal newmail.trn (home directory) holds one line "<name> <path>"
// per message moved since the last moment when no save was between its move
// and its report, and its first line keeps the newest name made ("<name>
// -"), which is the floor of the names after a restart. At start-up every
// listed message file that exists is checked: an index cut short is
// rebuilt, a missing index record is appended (with the check list and the
// BID), and the forward queues are filled from the file's forward line.
//
// Durability: commit_sync makes everything written before it durable with
// one syncfs per file system (message file, directory entry, index, check
// list, BID database, forward queues, journal). Tasks that ask while a sync
// is due share it: the first waits one scheduler round, so that the others
// can add their writes, and syncs once for all (group commit).
#pragma once

namespace tarn {

constexpr const char* COMMIT_JOURNAL = "newmail.trn";
constexpr int COMMIT_BATCH = 64;   // unreported saves synced together

// Names the task's message (`fname`, `mailpath`) in the directory of
// `dirmask` and moves the scratch file staging there, without replacing
// any file. Called under the directory's semaphore. False when it could
// not be moved (traced).
bool commit_place(const char* staging);

// The save of a placed message has ended, stored or not.
void commit_end();

// Returns once everything written so far is on disk; with parameter
// syncmail 0 at once.
void commit_sync();

// A save whose report nobody waits for (an import): synced with the next
// commit_sync, at the latest after COMMIT_BATCH of them.
void commit_later();

// Start-up, before "temp" is emptied: deletes the scratch files of saves
// that a crash cut short (never reported saved) and logs their number.
void commit_drop_scratch();

// Forgets the journal state (tests).
void commit_reset();

}  // namespace tarn
