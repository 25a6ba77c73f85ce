// The mail beacon: unproto frames that tell on the radio which users have
// new mail here, and the list of users with mail of DIR USERS.
//
// beachead.trn (text, home directory): the head of the beacon text, at most
// 150 characters, with percent macros (users/macros.h).
// beacon.trn (text, home directory): one address line per line, at most 69
// characters: the call the frame comes from, then its destination call and
// digipeaters, as the link layer's UI sender takes the line apart.
//
// The beacon text is built in one buffer of BEACON_BUFSIZE bytes as frames
// separated by a NUL and ended by two NULs; every frame goes out once behind
// every address line, its line feeds turned into carriage returns.
#pragma once

#include <cstddef>

namespace tarn {

constexpr const char* BEACON_FILE = "beacon.trn";
constexpr const char* BEACON_HEAD_FILE = "beachead.trn";
constexpr size_t BEACON_BUFSIZE = 3000;
constexpr size_t BEACON_HEADMAX = 150;     // characters of beachead.trn
constexpr size_t BEACON_MACROLIMIT = 2900; // macros are expanded while the text stays below this
constexpr size_t BEACON_ADDRMAX = 69;      // characters of a beacon.trn line
constexpr size_t BEACON_LINEMAX = 244;     // characters of a line of calls
constexpr size_t BEACON_FRAMESTART = 220;  // a line starting beyond this begins a new frame
constexpr int BEACON_CALLS_PER_LINE = 10;
constexpr const char* BEACON_LOCK = "beacon";

struct beacon_hooks_t {
    // Sends one unproto frame (link layer). Null: nothing is sent, the
    // frames are still counted.
    void (*sendui)(const char* addressline, const char* text) = nullptr;
};
extern beacon_hooks_t beacon_hooks;

// The users with mail. buffer null: prints language text 36 and every user
// with a visible message, "%-7s" ten to a line (DIR USERS). With a buffer
// (BEACON_BUFSIZE bytes): the beacon text of the users with new, unread mail
// younger than `oldestbeacon` days whose home is here and who have not
// logged in since; "NONE\n" when there is none and `mailbeacon` is set.
// Returns the number of users listed.
int beaconusers(char* buffer);

// The body of the beacon task: builds the text and sends it behind every
// address line of beacon.trn, unless another beacon runs, the mailbox is
// disabled or purge or reorganisation runs.
void mailbeacon(char* param);

}  // namespace tarn
