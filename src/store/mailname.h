// Time-coded message file names.
//
// Every message file, and every scratch file that must not collide with
// another, is named by time2f: seven characters, each one digit of the local
// time at which the name was made, the seventh a sequence number:
//
//   pos  0     1      2    3     4         5                          6
//        year  month  day  hour  minute/2  (minute&1)*15 + second/4   sequence
//
// A digit is '0'..'9' for 0..9 and 'A'..'Z' for 10..35. Years from 1990 to
// 2025 are the digits 0..35; later years continue with characters that sort
// after 'Z', are left alone by upper- and lower-casing and are safe in a
// file name: "[]^_`{|}~" for 2026 to 2034, then the bytes from 0x80 on for
// 2035 up to the end of 32-bit time in 2038. So names keep sorting in time
// order (byte order, as the index search compares them) and survive the
// lower-casing of paths.
//
// One mailbox makes at most 36 names per 4-second slot; the 37th request in
// a slot sleeps until the next slot. Names of one mailbox therefore are
// unique and sort in the order they were made.
#pragma once

#include <cstdint>

namespace tarn {

constexpr int MAILNAME_LEN = 7;
constexpr int MAILNAME_SEQUENCES = 36;   // names per 4-second slot
constexpr int MAILNAME_SLOT_SECONDS = 4;

// A new unique name when t is 0 (may sleep while the slot's 36 names are
// used up); for t != 0 the name of that time with the current sequence
// number, slot and sequence left alone. Static buffer, overwritten by the
// next call.
const char* time2f(int32_t t);
// The UTC time coded in a name: its minute, with the sequence number in
// place of the seconds. A name longer than 8 characters or beginning with a
// blank is a level-3 trace ("%s too long").
int32_t f2time(const char* name);
// Forgets slot and sequence number (program start; tests).
void time2f_reset();

}  // namespace tarn
