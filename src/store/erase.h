// Changing stored messages: ERASE, UNERASE, SETLIFETIME, UNREAD, HOLD and
// the answers REPLY and COMMENT share one selection routine (mbchange), which picks messages by board or
// user name, range, search text and options like READ does.
//
// Messages are never deleted here. An erase writes the erase letter in three
// places: byte 14 of the index record (list.trn), the same byte of the
// check-list record (check.trn, bulletins only), and line 2 of the message
// file, which becomes '*', the letter and dots up to its old length; the
// Erase flag of line 1 holds the letter. Every rewrite keeps the length of
// the line or record it changes, so concurrent readers see old or new bytes.
// The purge removes marked messages later; UNERASE puts '>' back.
//
// The erase log "trace/eraselog.trn" gets one line per erase whose kind is
// selected by the bit mask of parameter `eraselog`:
//   "%6s: #%c %6s>%-8s %s %.40s"  erasing call, letter, sender, dest, bid,
//   subject; at most 80 characters.
#pragma once

namespace tarn {

constexpr const char* ERASELOG_FILE = "eraselog.trn";
constexpr int ERASELOG_LINEMAX = 80;
constexpr int CHANGE_VALUEMAX = 60;     // characters of the command's value
constexpr int CHANGE_SEARCHMAX = 30;    // characters of a quoted search text

// Hooks of the subsystems above. Null: the step is left out.
struct erase_hooks_t {
    // Queues the current message again for the partners that had it (the
    // forward decision, then the queues in requeue mode): HOLD -U.
    void (*requeue)() = nullptr;
};
extern erase_hooks_t erase_hooks;

// Kinds of mbchange.
enum : int {
    CHANGE_ERASE = 0, CHANGE_UNERASE = 1, CHANGE_FORWARD = 2, CHANGE_TRANSFER = 3, CHANGE_LIFETIME = 4,
    CHANGE_REPLY = 5, CHANGE_COMMENT = 6, CHANGE_UNREAD = 7, CHANGE_HOLD = 8
};

// The bit of parameter `eraselog` that selects letter c for the log, or 0
// for a letter outside the table (always logged).
int eraselog_bit(char c);

// Writes one line of the erase log for the current message (letter c, call
// w) when parameter `eraselog` asks for it. A blank letter is logged as U,
// E by the sysop as S.
void eraselog(char c, const char* w);

// Marks the current message (`mailpath`, `fname`, `listpath`) erased with
// letter c, or restores it (unerase set). flag2 lets letter T also mark the
// check-list entry. 1 when done; 0 when the sysop declined a global erase
// of somebody else's bulletin, the message was erased already, or a remote
// erase (L) was refused by parameter `remerase`.
int markerased(char c, int unerase, int flag2);

// HOLD of the current message: without option U a message not held gets
// Hold 'X'; with U a held one is released and queued again (hook).
// 1 when something changed.
int hold();

// The shared routine of the commands above: argument line (changed), kind,
// verbose flag (reports to the user). Only the user's own mail is changed;
// any message may be answered. FORWARD and TRANSFER are refused (0).
// Returns the number of messages changed.
int mbchange(char* argument, int kind, int verbose);

// A remote erase request of another mailbox (a system message to "E"):
// the newest bulletin with the BID bid is erased with letter L, as parameter
// `remerase` allows (see markerased). kind, sender and login name the
// request. The task's mail fields are kept. 1 when the bulletin was erased.
int remote_erase(const char* bid, const char* kind, const char* sender, const char* login);

}  // namespace tarn
