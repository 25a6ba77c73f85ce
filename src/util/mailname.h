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
// A slot of 4 seconds holds 36 names (sequence 0..35). Names are handed out
// in strictly rising order: the next name is the current slot's next
// sequence number, and once a slot's 36 are used the following slot's,
// without waiting. During a burst of more than 9 names a second the name's
// time therefore runs ahead of the clock, by 4 seconds per 36 names beyond
// that rate (an import of 5,000 messages in 5 seconds ends about 9 minutes
// ahead). The lead is bounded: a name is never more than MAILNAME_MAX_LEAD
// seconds ahead of the latest clock reading seen, and only a burst that
// would go past it (more than 32,000 names beyond the clock's rate) waits
// for the clock. A clock that steps back does not count as lead: names go
// on rising from the last one made.
//
// Across restarts the names go on from a floor (time2f_floor): the newest
// name stored before, so that a restart within one slot, or a clock set
// back, never makes a name again.
#pragma once

#include <cstdint>

namespace tarn {

constexpr int MAILNAME_LEN = 7;
constexpr int MAILNAME_SEQUENCES = 36;   // names per 4-second slot
constexpr int MAILNAME_SLOT_SECONDS = 4;
constexpr int MAILNAME_MAX_LEAD = 3600;  // seconds a name may run ahead of the clock

// A new unique name when t is 0, greater than every name made or floored
// before; for t != 0 the name of that time with the current sequence
// number, slot and sequence left alone. Static buffer, overwritten by the
// next call.
const char* time2f(int32_t t);
// Every later new name is greater than name (a name found on disk). A name
// that is not 7 characters is ignored.
void time2f_floor(const char* name);
// The UTC time coded in a name: its minute, with the sequence number in
// place of the seconds. A name longer than 8 characters or beginning with a
// blank is a level-3 trace ("%s too long").
int32_t f2time(const char* name);
// Forgets slot and sequence number (program start; tests).
void time2f_reset();

}  // namespace tarn
