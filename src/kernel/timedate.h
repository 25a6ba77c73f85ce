// Time and date.
//
// Every time the mailbox stores or compares is UTC seconds since 1970 (32-bit
// signed). The platform clock is smoothed so that it never runs backwards;
// the mailbox's own summer-time rule and zone offset turn UTC into the local
// time shown to users. timestr() gives the fixed text formats written into
// files, logs and listings; durstr() formats durations; parsedate() and
// parseyymmdd() read the dates users type.
#pragma once

#include <cstdint>
#include <ctime>

namespace tarn {

// The smoothed platform clock (local time when PCISUTC is 0, else UTC).
int32_t clocknow();
int32_t summeroffset();
int32_t localoffset();
// "Now" for the whole program.
int32_t utcnow();
// Text in a shared static buffer, valid until the next call.
const char* timestr(int32_t utc, int format);
int samedate(int32_t a, int32_t b);
const char* durstr(int32_t value, int kind);
// Date typed at the start of text; the consumed characters are blanked.
// 0 (after text 89 to the user) for an invalid date.
int32_t parsedate(char* text);
int32_t parseyymmdd(const char* text);
uint32_t dostime(int32_t seconds);

// Exact conversions between seconds and calendar fields, no zone applied.
bool secs_to_tm(int64_t secs, struct tm* out);
int64_t tm_to_secs(const struct tm* in);

extern const char* const weekday_names[7];
extern const char* const month_names[12];

// Forgets the smoothing state (tests, and the clock source being replaced).
void clock_reset();

// Called by parsedate for an invalid date: shows text 89 to the user.
extern void (*timedate_baddate)();

}  // namespace tarn
