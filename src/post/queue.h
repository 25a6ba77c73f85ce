// Forward queues and hold: the queue files of every partner in "fwd", the
// hold rules applied when a mail is queued, the hold log, and the listing
// STATUS FORWARD (DIR OUTSTANDING reads the same files in store/listing).
// Layout: docs/formats/fwd-queue.md.
//
//   fwd/u_<call>.trn   personal mails for partner <call>
//   fwd/i_<call>.trn   bulletins for partner <call>
//   fwd/m_<call>.trn   prepared message lines (white-pages exchange)
//   fwd/w_<call>.trn   white-pages lines
//
// A line of a u_ or i_ file is "<dir>/<name> <size>[ <held until>]\n"; a
// line whose first character is a blank is done. Lines are never removed
// from a file in use, only blanked in place; a file without live lines is
// deleted. Every change of a queue file runs under the named lock of its
// file name, so appending, blanking and rewriting never interleave;
// rewrites go through a copy that is renamed into place, so a reader sees
// the old or the new file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "users/userlist.h"

namespace tarn {

constexpr const char* QUEUE_DIR = "fwd";
constexpr const char* HOLDLOG_FILE = "sfhold.trn";      // in "trace"
constexpr int QUEUE_LINEMAX = 299;       // characters of a queue line
constexpr int QUEUE_TRASHLEN = 10;       // a live line this short is rubbish
constexpr int QUEUE_CLEAN_LINEMAX = 50;  // longer lines are dropped by a clean
constexpr int QUEUE_CLEAN_CHECKED = 8;   // kept lines whose mail a clean looks at
constexpr int QUEUE_RECORD_BYTES = 80;   // STATUS FORWARD counts each entry with this
constexpr int QUEUE_SORT_YIELD = 200;    // lines between two yields of a -O insertion
constexpr char QUEUE_DONE = ' ';

// Kind letters of the queue files.
enum : char { QK_USER = 'u', QK_INFO = 'i', QK_MESSAGE = 'm', QK_WP = 'w' };

// Hooks to the subsystems above; a null hook leaves the step out.
struct queue_hooks_t {
    // Starts a forward task to the partner at once (a mail was queued in
    // forward time and the link is good).
    void (*startfwd)(const char* call) = nullptr;
    // Writes a system mail (command line of a SEND line and its text).
    void (*genmail)(const char* cmdline, const char* text) = nullptr;
};
extern queue_hooks_t queue_hooks;

// The queue file of a partner and kind into path ("fwd/u_n0bbs.trn").
// False when it does not fit.
bool queue_path(const char* call, char kind, char* path, size_t size);

// Queues the task's current mail (`dirname`, `fname`, `bytes`) for every
// partner of `fwdlist`, applying the hold rules of reject.trn. fromcall is
// the partner it came from (a bulletin never goes back to it); holdminutes
// the sender's forward hold, 0 = none; with requeue QUEUE_REQUEUE only
// partners that had it queued before get it again. Older entries of the
// mail are blanked first, except for QUEUE_NEWMAIL: a mail just stored has
// a name never used before and so no older entries, and its line is one
// append, however long the queue.
void add_fwdfile(const char* fromcall, int holdminutes, int requeue);

enum : int { QUEUE_MAIL = 0, QUEUE_REQUEUE = 1, QUEUE_NEWMAIL = 2 };

// The task's current mail (`dirname`, `fname`, `bytes`) is queued for each
// partner call in partners that has no live entry of it yet (start-up, after
// a crash cut a save short). Returns the number of entries added.
int queue_missing(const char* partners);

// Appends text (one or more whole lines, line ends included) to a queue
// file under the file's named lock; the directory "fwd" is made when the
// first open fails, and an open that fails again is traced at level 2 under
// the name who ("fopen %s errno=%d %s"). True when written.
bool queue_append(const char* file, const char* text, const char* who);

// Blanks the live lines of a queue file that name mail file name. Returns
// the number blanked.
int remove_oldentry(const char* queuefile, const char* name);

// Drops the entries of a u_ or i_ file whose mail was erased or forwarded.
void killforwarded(const char* queuefile);

// Up to maximum entries of the partner's queue of kind into buffer (size
// bytes), each ended by a NUL. Returns the number copied. Entries still
// held, locked or gone are passed over.
int getfwdlistentry(const char* call, char kind, int maximum, char* buffer, size_t size);

// Blanks the entry ("dir/name" or an m entry) in the queue of the task's
// partner. Returns the number of lines blanked.
int delfwdlistentry(const char* entry);

// Marks the task's current mail (`mailpath`) as sent to the task's partner
// in its forward line.
void markfwd();

// Appends the hold-log line for the task's mail with reason; with notify a
// notice goes to the sender when the rules allow one.
void add_hold(const char* reason, int notify);

// The board name of a mail path (the directory before the last '/'), at
// most 8 characters; "??" without one. Static buffer.
const char* board_aus_path(const char* path);
// Selects the board of an entry "BOARD/NAME" and sets `mailpath`,
// `listpath` and `fname`. 1 when the board is known.
int setfullpath(const char* entry);

// STATUS FORWARD: the partners whose call contains text ("" = all).
void fwdstat(const char* text, const listsink_t& out);

}  // namespace tarn
