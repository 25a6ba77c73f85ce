// Time and date.
//
// Every time the mailbox stores or compares is UTC seconds since 1970 (32-bit
// signed). The platform clock is smoothed so that it never runs backwards;
// the mailbox's own summer-time rule and zone offset turn UTC into the local
// time shown to users. timestr() gives the fixed text formats written into
// files, logs and listings; durstr() formats durations; parsedate() and
// parseyymmdd() read the dates users and peers type.
#pragma once

#include <cstdint>
#include <ctime>

namespace tarn {

// Number of timestr() formats (0 .. TIMESTR_FORMATS - 1).
constexpr int TIMESTR_FORMATS = 19;

// The smoothed platform clock: local time when PCISUTC is 0, else UTC. Never
// runs backwards; after the clock was set back it runs at half speed until
// it has caught up. Re-reads the platform clock at most every 17 ticks.
int32_t clocknow();
// SUMMERTIME x 3600 while the date of clocknow() lies in summer time, else 0.
int32_t summeroffset();
// Seconds that local time is ahead of UTC: 0 when PCISUTC is 1, else
// summeroffset() + STIMEOFFSET hours.
int32_t localoffset();
// "Now" for the whole program: clocknow() taken back to UTC.
int32_t utcnow();
// Milliseconds from now until just after the next minute of the local time
// begins: the pause of a task whose work comes in whole minutes (the
// crontab, the console's clock).
unsigned ms_to_next_minute();
// A time of the operating system (UTC seconds, such as a file's time stamp)
// on the scale of utcnow(), and back. The two scales differ when the clock
// settings do not match the zone the machine runs in, and while a clock
// that was set back is caught up; every file time the mailbox compares with
// its own times or shows goes through these.
int32_t boxtime(int64_t systime);
int64_t systime(int32_t boxtime);

// The UTC time shifted by localoffset() in the given format (0..18). An
// unknown format gives "". The text lives in a static ring of a few
// buffers: it stays valid for the next three calls, so that one formatting
// call may use two results.
const char* timestr(int32_t utc, int format);
// 0 when both times fall on the same displayed date, else non-zero; 1 when
// either time is 0.
int samedate(int32_t a, int32_t b);
// A duration: kind 0 days.hh:mm of seconds, kind 1 short unit form of
// seconds, kind 2 short form of timer ticks, kind 3 seconds.hundredths of
// ticks; "" for an unknown kind. Same buffer ring as timestr().
const char* durstr(int32_t value, int kind);

// Date typed at the start of text ("dd.mm.yy", "dd.mm.", "dd", a word for
// today): UTC seconds of that local day at 00:00. The consumed characters
// are overwritten with blanks. An invalid date calls timedate_baddate and
// gives 0.
int32_t parsedate(char* text);
// Six digits yymmdd at 00:00 with no zone shift (years below 70 are 20xx);
// 0 when the text is not six digits of a valid month 1..12 and day 1..31.
int32_t parseyymmdd(const char* text);
// DOS packed date (high word) and time (low word) of the calendar fields of
// the time as given, no zone shift.
uint32_t dostime(int32_t seconds);
// The seconds of a DOS packed date and time (as dostime makes it, no zone
// shift); 0 for 0 or a value whose fields are no valid date.
int32_t undostime(uint32_t packed);

// Exact conversions between seconds and calendar fields, no zone applied.
// secs_to_tm fills every field (tm_isdst 0); false only when the year does
// not fit the record. tm_to_secs normalises fields out of range as timegm
// does (month 12 is January of the next year, day 0 the last of the month
// before, and so on).
bool secs_to_tm(int64_t secs, struct tm* out);
int64_t tm_to_secs(const struct tm* in);

extern const char* const weekday_names[7];
extern const char* const month_names[12];

// Forgets the smoothing state: the next clocknow() takes a fresh reading
// (tests, and the clock source being replaced).
void clock_reset();

// Called by parsedate for an invalid date: shows text 89 to the user. Null
// (the default) shows nothing.
extern void (*timedate_baddate)();

}  // namespace tarn
