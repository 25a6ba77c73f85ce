// Receiving the white-pages and routing exchange: the update message a
// partner sent (scan_wp, run on every message just saved) and the erase
// notices of other mailboxes (remerase, from an E record or an "E" system
// message).
//
// An update message to "W" is read as routing protocol only when it came
// from a forward partner that announced 'W'; one to "WP" from anybody else
// is read as plain "On" lines. The message itself is marked erased with 'W'
// once it is read. Malformed lines are skipped; a V line with an unknown
// version ends the reading.
#pragma once

#include <cstdint>

namespace tarn {

constexpr int WP_SKIPLINES = 6;          // lines of a message file before the records
constexpr int WP_READMAX = 254;          // characters of a line read
constexpr int32_t WP_ON_AGE = 86400;     // a plain record counts as a day older

// The white-pages scan of the task's message just saved. 1 when it was an
// update message and was read, else 0.
int scan_wp();

// A received erase: the notice is registered and passed on unless its BID
// is known or being received; the erased bulletin, when the BID database
// names it, is marked erased with 'L' (as parameter remerase allows). The
// task's mail fields are kept. 1 when a message was marked.
int remerase(const char* distribution, const char* noticebid, const char* box, const char* erasedbid,
             const char* deliverer, const char* user, int hops, const char* reason);

}  // namespace tarn
