// Call signs and mailbox addresses.
//
// A call sign is the mailbox's most common untrusted input: it names a user,
// a user directory (userpath/<call>), a record of the user database and a
// forward partner. callok() therefore accepts only 1 to 6 letters and digits
// in one of the known shapes, so that a call can never carry a path
// separator, a dot or a control byte into a file name. Parameter
// `callformat` chooses amateur calls (0), CB calls (1) or both (2).
//
// Hierarchical addresses ("N0BBS.#NCA.CA.USA.NOAM") are split here: the
// first component is the mailbox call (atcall), a first component that is
// no call is a region or distribution name (addrtype 2).
#pragma once

namespace tarn {

// 1 when s is a valid call: 1 to 6 letters and digits that begin with "3DA"
// or pass callok_cb / callok_ham as `callformat` selects. Upper-cases s in
// place when it has 1 to 6 characters; longer strings stay untouched.
int callok(char* s);
// The amateur call test on an upper-cased string (digit count, digit
// positions, letter suffix); positions beyond the sixth are not looked at,
// the digit count covers the whole string.
int callok_ham(const char* s);
// The CB call test: one of the fixed letter/digit shapes, matched from the
// first character.
int callok_cb(const char* s);
// 'P' when dest is a valid call (a user), else 'B' (a board). dest is not changed.
char desttype(const char* dest);
// 0 for an unusable address (shorter than 2 or longer than 39 characters, or
// a first component longer than 6), 1 for a mailbox address, 2 for a region
// or distribution name.
int addrtype(const char* address);
// The call part of an address: at most 9 characters, cut at the first '.'.
// Static buffer, overwritten by the next call.
const char* atcall(const char* address);
// 2 for an empty address, 1 when its call part is this mailbox's call, else 0.
int isownbox(const char* address);

}  // namespace tarn
