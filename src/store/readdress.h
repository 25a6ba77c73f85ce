// A new @ address for a stored message (FORWARD, the post-forward job).
//
// The message keeps its file and its place; what changes, each in place and
// with its old length:
//
//   line 1   the @ field, for a personal message or with option F: the new
//            address left-justified, 39 wide in a field of the present
//            layout (the next item begins more than 40 characters after the
//            '@'), 24 wide in the older narrow one (an address longer than
//            24 is cut to its mailbox call). A personal message whose mailbox
//            call changed gets a new BID in its '$' field, when one fits.
//   line 2   the forward line: `fwdlist`, padded with '.' to 168 characters
//            (same messages as line 1)
//   index    bytes 31-36 the mailbox call of the new address, bytes 38-49
//            the new BID when one was made
//
// Then the message is queued for the partners of `fwdlist` (erase_hooks.queue).
#pragma once

namespace tarn {

constexpr int READDRESS_WIDE = 39;     // @ field of the present header layout
constexpr int READDRESS_NARROW = 24;   // @ field of the older layout
constexpr int READDRESS_WIDE_GAP = 40; // the next item lies further than this behind '@' in a wide field

// Cuts an address given by a user at its first blank, control byte or '@':
// the @ field of line 1 holds one word, and anything behind it would be read
// back as the start of the title, hiding the BID, lifetimes and flags.
void address_word(char* s);

// Gives the current message (`mailpath`, `listpath`, `fname` and the fields
// of its index record) the address a and queues it for forwarding. A
// mailbox call longer than 6 characters is traced (level 2, "call %s too
// long") and leaves the index and the queues alone.
void change_address(const char* a);

}  // namespace tarn
