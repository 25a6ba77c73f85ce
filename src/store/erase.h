// Changing stored messages: ERASE, UNERASE, FORWARD, SETLIFETIME, UNREAD,
// HOLD and the answers REPLY and COMMENT share one selection routine
// (mbchange), which picks messages by board or user name, range, search text
// and options like READ does.
//
// Messages are never deleted here. An erase writes the erase letter in three
// places: byte 14 of the index record (list.trn), the same byte of the
// check-list record (check.trn, bulletins only), and line 2 of the message
// file, which becomes '*', the letter and dots up to its old length; the
// Erase flag of line 1 holds the letter. Every rewrite keeps the length of
// the line or record it changes, so concurrent readers see old or new bytes.
// The purge removes marked messages later; UNERASE puts '>' back.
//
// A bulletin that its sender (or the sysop with letter K) erases after it
// has left this mailbox is erased at the neighbours too: a routing-protocol
// E record goes to the white-pages partners and the system message
// "E @ THEBOX < <box> $<notice bid> <erased bid>" to the partners that the
// routing gives for THEBOX.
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

// Pseudo-address and kind letter of the erase request's system message.
constexpr const char* ERASE_NOTICE_ADDRESS = "THEBOX";
constexpr char ERASE_NOTICE_KIND = 'E';
constexpr char ERASE_NOTICE_FILE = 'm';   // the partners' prepared command files

// Hooks of the subsystems above. Null: the step is left out.
struct erase_hooks_t {
    // Queues the current message again for the partners that had it (the
    // forward decision, then the queues in requeue mode): HOLD -U.
    void (*requeue)() = nullptr;
    // The forward decision for the task's `atbbs` and addressee (a board
    // name or user call): fills `fwdlist`, may complete `atbbs`. Returns the
    // routing result, 0 for no route (FORWARD then refuses the address).
    int (*route)(const char* addressee) = nullptr;
    // Queues the current message for the partners of `fwdlist`; fromcall is
    // the partner it came from ("" for none): FORWARD.
    void (*queue)(const char* fromcall) = nullptr;
    // Passes an erase on to the white-pages partners as a routing-protocol
    // E record (distribution, erasing mailbox, notice BID, erased BID, user,
    // hop count, reason).
    void (*wp_erase)(const char* distribution, const char* box, const char* noticebid, const char* erasedbid,
                     const char* user, int hops, const char* reason) = nullptr;
    // Appends a system-message command line to the file (letter) of every
    // partner the routing gives for pseudo-address with addressee kind,
    // except exclude. Returns the number of partners.
    int (*emfile)(const char* line, const char* exclude, char file, char kind, const char* pseudo) = nullptr;
    // Files the current message a second time under target (changed):
    // 1 done, -1 nothing to do, 0 failed (TRANSFER). Null: every
    // transfer fails.
    int (*transfer)(char* target) = nullptr;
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
// check-list entry. An erase (E or K) of a bulletin that a partner has
// received already, by its sender or with K, is sent on to the neighbours
// (see above). 1 when done; 0 when the sysop declined a global erase of
// somebody else's bulletin, the message was erased already, or a remote
// erase (L) was refused by parameter `remerase`.
int markerased(char c, int unerase, int flag2);

// HOLD of the current message: without option U a message not held gets
// Hold 'X'; with U a held one is released and queued again (hook).
// 1 when something changed.
int hold();

// The shared routine of the commands above: argument line (changed), kind,
// verbose flag (reports to the user). Only the user's own mail is changed;
// any message may be answered. FORWARD gives messages the address after
// '@' when the routing knows it: bulletins, messages whose new address is
// a mailbox and messages to SYSOP, held ones only with option H (which
// releases them); see change_address. TRANSFER files the messages again
// under the destination after '>' (hook transfer), which must be one the
// user may send to; a failed transfer ends the command with 0.
// Returns the number of messages changed.
int mbchange(char* argument, int kind, int verbose);

// A remote erase request of another mailbox (a system message to "E"):
// the newest bulletin with the BID bid is erased with letter L, as parameter
// `remerase` allows (see markerased). kind, sender and login name the
// request. The task's mail fields are kept. 1 when the bulletin was erased.
int remote_erase(const char* bid, const char* kind, const char* sender, const char* login);

}  // namespace tarn
