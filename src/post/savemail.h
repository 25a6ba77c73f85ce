// Saving mail: the message file of an accepted message, its text as it is
// received, the index record, the forward queues and what the mailbox tells
// or writes automatically about it.
//
// A message is written into a scratch file in "temp" (emptied at every
// start) and gets its name only once its text is complete and line 1
// carries the real sizes: under its directory's semaphore it is moved in
// without replacing any file, and its index record (with the check list and
// the BID for a bulletin) is appended right after (store/mailcommit). A
// crash therefore leaves either no message file in the store, or a complete
// one, which start-up lists from the journal of new mail; the user is told
// "Saved" (a forward partner gets its next line) only after file, record
// and queue entries are synced to disk.
//
// Text end marks: Ctrl-Z anywhere; from a user "/EX" at the beginning of a
// line or "nnnn", "NNNN" or "***end" before a line end; from an import only
// the line "nnnn"; from a forward partner only Ctrl-Z or the end of input.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarn {

constexpr int TEXT_LINEMAX = 300;               // characters read per piece of text
constexpr uint32_t DISKFULL_USER_KB = 500;
constexpr uint32_t DISKFULL_BOARD_KB = 1000;
constexpr const char* SWAPLOG_FILE = "swap.trn";
constexpr const char* UNKNOWNLOG_FILE = "unknown.trn";
constexpr const char* FILTERLOG_FILE = "m_filter.trn";
constexpr int BINHEADER_LEN = 80;               // the block before a binary part

// Filter exit codes.
enum : int { FILTER_DROP = 1, FILTER_HOLD = 2 };

// What saving needs of the layers above; a null hook leaves the step out.
struct savemail_hooks_t {
    // Writes a generated mail (a SEND line and its text) for the import path.
    void (*genmail)(const char* cmdline, const char* text) = nullptr;
    // Tells a connected addressee of new mail ("%s %lu": sender, number).
    void (*notify_addressee)(const char* call, const char* text) = nullptr;
    // Starts the user forward of call when it has a forward path and mail.
    void (*userforward)(const char* call) = nullptr;
    // The white-pages scan of the message just saved.
    void (*wpscan)() = nullptr;
    // Starts the TELL ("T") or PING responder for the message just saved.
    void (*responder)(const char* board) = nullptr;
    // The new call of call (chains followed) into out (7 bytes); 1 when it
    // has one. Null: the user record's own field, one step.
    int (*newcall)(const char* call, char* out) = nullptr;
    // Free kilobytes of the file system of path. Null: the system's figure.
    uint32_t (*diskfree)(const char* path) = nullptr;
};
extern savemail_hooks_t savemail_hooks;

constexpr uint32_t MSGSIZE_DEFAULT = 2097152;   // parameter maxmsgsize when unset

// The largest message accepted (text and binary part), in bytes. A longer
// text is read to its end but not stored: a user gets MSGSIZE_REFUSED, a
// forward partner's is logged in rejlog.trn ("too large").
uint32_t message_size_limit();
constexpr const char* MSGSIZE_REFUSED = "Message too large: at most %lu bytes are accepted, not saved.\n";

// Stores the message described by the task's mail fields; its text is read
// from the task's input. Returns the message's number in its directory, 0
// when nothing was stored (the user is then told so).
uint32_t savemail();

// Receives the text into file and closes it; sets `lines`, `bytes`,
// `binstart` and the Cont flag (`bytes` 0: drop the message). Returns 1
// when the author asked for an acknowledgement ("/ack").
int writetext(FILE*& file);

// Appends a binary part announced by the "#BIN#" line to the file named by
// `mailpath` (file is closed first). Returns the bytes received, 0 after a
// CRC error.
uint32_t writebin(const char* line, FILE*& file);

// New-call redirection, address update and the away and notification
// replies, before acceptance.
void update_mail();
// Notice to the sender and unknown.trn line for a message without route.
void add_unknown();
// Acknowledgement to sender that addressee received the message title.
void generate_ack(const char* sender, const char* addressee, const char* title);
// 1 when the disk of the destination is too full (sets `disable`).
int diskfull();

// The 7PLUS line check of one code line (without line end).
int sevenplus_line_ok(const char* line, size_t len);

}  // namespace tarn
