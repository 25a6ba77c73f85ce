// The reorganisation (REORG): rebuilding the mailbox's derived files from
// its primary data.
//
// Every directory's list.trn can be made again from its message files, the
// check list from the board indexes, and the user, BID and address
// databases from their own records. REORG runs as a task of its own, started
// by the crontab (weekly by default), by the purge when it met damaged data,
// and by the BID database and the check list when they find damage. One
// letter of its argument (any case) chooses the work; the steps run in this
// order, each named as shown in the process list:
//
//   step        task name  runs for          work
//   boards      Reorg B    B, C, full runs   every board's index, with the board mode
//   check list  Reorg C    C, full runs      check.trn and checknum.trn from the indexes
//   BID restore Reorg X    X                 the real BID database back in place
//   user mail   Reorg U    U, full runs      every user directory's index
//   users       Reorg L    L                 the user database
//   users       Reorg P    P                 the user database, old nameless calls dropped
//   BIDs        Reorg I    I, full runs      the BID database
//   addresses   Reorg H    H, full runs      the hierarchical-address database
//   numbers     Reorg N    N                 checknum.trn
//
// An empty argument is a full run whose board step rebuilds only the
// indexes that differ from their directories. X is a full run that indexes
// every board again against an empty BID database (the real one kept aside,
// new messages refused meanwhile through `disable`): the first message of
// every BID, in board-table order and within a board in order of arrival,
// is kept, every later one is deleted as a duplicate; the real database is
// then put back and rebuilt by the BID step. `nopurge` 1 or 4 and above
// forbid X. F is a full run that registers every bulletin's BID with its
// place, so that the database points to the last copy of each.
//
// A reorganisation holds the named lock "purgereorg" from start to end: a
// request while a purge or another reorganisation runs - or while the
// caller itself holds the lock - does nothing at all. Each directory is
// locked only while its own index is rebuilt, and the rebuild pauses after
// every directory, so users keep working.
#pragma once

#include <cstddef>

namespace tarn {

constexpr size_t REORG_ARG_MAX = 19;          // characters of the argument that count
constexpr size_t REORG_USERDIRS_MAX = 2000;   // user directories one run works through
constexpr int REORG_CPUTIME_FORMAT = 3;       // durstr kind of the closing line

// The reorganisation in the current task (which needs a mailbox state); the
// argument is the REORG letter, empty (or null) for a full run. Gives the
// task sysop rights for the run and names it after the step at work; resets
// the repair counters at the end.
void reorg(const char* argument);

// Rebuilds the index of one board (a board path of the board tree) or user
// directory (a call) with a createdirlist mode: REBUILD_CHECKED only when
// it differs from the directory, REBUILD_DUPES or REBUILD_REFILE always,
// with their BID work. A name without a directory is passed over.
void reorgboard(const char* name, int mode);

// Task entry of the reorganisation: the parameter is the REORG letter.
void reorg_task(char* letters);

// Starts the reorganisation as a background mailbox task. Its id, or -1
// when the task table is full.
int reorg_start(const char* letters);

}  // namespace tarn
