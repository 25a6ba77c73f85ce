// TRANSFER and CP: filing a stored message a second time under another
// destination. The selection, the rights and the answers are mbchange's
// (store/erase.h); mbtransfer writes the new message from the current one.
//
// A personal mail copied to a user keeps its text but becomes a message of
// this mailbox: its routing lines give way to this mailbox's, followed by
//
//   X-Transfer: <now, format 12> by <login call> @ <boxaddress>
//   X-Original-Date: <creation time of the source, format 10>
//
// and its header block (the lines up to the first empty line) with the ID
// lines renamed ("X-MID: " -> "X-Old-MID: ", "X-BID: " -> "X-Old-BID: ").
// When a user other than the sender (and not the sysop) makes the copy, the
// title becomes "CP <call>: <old title>" and the address lines (from, de,
// fm, to) are kept as "X-Originally <line>". The copy gets a new BID and a
// new file name; the source stays where it is.
//
// A bulletin keeps its addressee, BID and text; only its board changes. A
// move into a board erases the source with the letter T, and the check list
// follows the bulletin: its record is taken over by the copy when the copy
// keeps the file name, and marked T when the copy got a new one. A bulletin
// erased with T is never transferred again.
//
// The new file is written in "temp" and moved into its directory only once
// it is complete, its index record is appended right after: a crash leaves
// no file, or a complete one that the index check lists.
#pragma once

namespace tarn {

constexpr int TRANSFER_PIECE = 255;          // bytes copied between two yields
constexpr const char* TRANSFER_STAGING_EXT = ".trf";

// Results of mbtransfer.
enum : int { TRANSFER_FAILED = 0, TRANSFER_DONE = 1, TRANSFER_NOTHING = -1 };

// Test hooks; null: nothing happens.
struct transfer_hooks_t {
    // Called at the steps that change files ("written", "renamed", "indexed").
    void (*fault)(const char* point) = nullptr;
};
extern transfer_hooks_t transfer_hooks;

// Transfers the current message (`fname`, `mailpath`, `usermail` of its
// directory) to target: a board or call, optionally "@" and an address;
// upper-cased in place. TRANSFER_DONE, TRANSFER_NOTHING (an
// acknowledgement, a bulletin moved already, or the target is the
// message's own directory) or TRANSFER_FAILED. The task's mailbox state
// comes back as it was, except `usermail` (the target's kind) and the
// conversation queue.
int mbtransfer(char* target);

}  // namespace tarn
