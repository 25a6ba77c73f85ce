// Time and date.
//
// The platform clock is read through platform::wall_seconds(). With PCISUTC 0
// the "PC clock" is the system's local time (wall + the system zone's
// offset), with PCISUTC 1 it is UTC. clocknow() smooths that reading: the
// result never runs backwards, and after the clock was set back a
// correction is paid off one second for every two that pass. utcnow() takes
// the smoothed clock back to UTC with the mailbox's own summer-time rule and
// STIMEOFFSET, so the system zone only matters for what the PC clock shows.
//
// All calendar work uses secs_to_tm()/tm_to_secs(), exact proleptic
// Gregorian conversions that apply no zone rule of the platform.
//
// These are leaf helpers called from inside other functions, many times a
// second; they do not record their names with lastfunc(), which would hide
// the caller's name in the process list and crash reports.
#include "kernel/timedate.h"

#include <cstdio>
#include <cstring>

#include "kernel/boxparams.h"
#include "kernel/ticks.h"
#include "platform/clock.h"

namespace tarn {

const char* const weekday_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void (*timedate_baddate)() = nullptr;

namespace {

constexpr int64_t DAY = 86400;
constexpr uint32_t REREAD_TICKS = 17;  // ~0.93 s between platform readings
constexpr int TICK_MS = 55;            // length of a timer tick in durations

// Clock smoothing state.
struct smoothing_t {
    bool started;
    int64_t last;        // last platform reading L
    int64_t correction;  // K, >= 0: seconds the result is ahead of the reading
    int64_t changed;     // T: reading at the last change of K
    uint32_t tick;       // tick count of the last reading
};
smoothing_t clk;

// Results of timestr() and durstr(): a small ring, so that a caller may
// format two times into one line. 40 bytes hold the longest text of any
// time in 32-bit range and of any duration.
constexpr int RING = 4;
constexpr size_t TEXTLEN = 40;
char ring[RING][TEXTLEN];
int ringpos = 0;

char* nextbuf() {
    ringpos = (ringpos + 1) % RING;
    ring[ringpos][0] = 0;
    return ring[ringpos];
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The platform reading: what the PC clock shows.
int64_t platform_reading() {
    int64_t wall = platform::wall_seconds();
    if (!boxparams.pcisutc) wall += platform::zone_offset(wall);
    return wall;
}

// Folds a fresh reading c into the smoothing state.
void smooth(int64_t c) {
    int64_t& L = clk.last;
    int64_t& K = clk.correction;
    int64_t& T = clk.changed;
    if (c < L) {
        // Set back: the result stands still at L + K. K grows rather than
        // being replaced, so a second setback before the first is paid off
        // cannot take the result back either.
        K += L - c;
        T = c;
    }
    if (c > L + 1) {
        // A jump forward (or a long pause between readings) pays off as much
        // of K as it covers; the result stands still or moves on, never back.
        K = (c - L < K) ? K - (c - L) : 0;
        T = c;
    }
    if (K > 0 && c > T + 1) {
        K -= 1;
        T = c;
    }
    L = c;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads a decimal number at p and moves p past all its digits. The value
// stops growing at 100000, which is outside every valid field.
int read_number(const char*& p) {
    int v = 0;
    for (; is_digit(*p); ++p)
        if (v < 100000) v = v * 10 + (*p - '0');
    return v;
}

// The mailbox's summer-time rule on the calendar fields of the PC clock:
// April to September; from 02:00 on the last Sunday of March; until 03:59
// on the last Sunday of October. d - w is the day of the Sunday on or
// before day d; a Sunday from the 25th on is the month's last.
bool summer_fields(const struct tm& t) {
    int d = t.tm_mday, w = t.tm_wday, h = t.tm_hour;
    switch (t.tm_mon) {
    case 2: return d - w >= 25 && !(w == 0 && h < 2);
    case 9: return d - w <= 24 || (w == 0 && h <= 3);
    default: return t.tm_mon >= 3 && t.tm_mon <= 8;
    }
}

int32_t summer_at(int64_t clock) {
    struct tm t;
    if (!secs_to_tm(clock, &t) || !summer_fields(t)) return 0;
    return int32_t(boxparams.summertime) * 3600;
}

int32_t zone_at(int64_t clock) {
    if (boxparams.pcisutc) return 0;
    return summer_at(clock) + int32_t(boxparams.stimeoffset) * 3600;
}

// Kind 1: the largest unit that keeps the number small.
void dur_short(char* out, int64_t v) {
    if (v < 240) std::snprintf(out, TEXTLEN, "%llds", (long long)v);
    else if (v < 14400) std::snprintf(out, TEXTLEN, "%lldm", (long long)(v / 60));
    else if (v < 345600) std::snprintf(out, TEXTLEN, "%lldh", (long long)(v / 3600));
    else if (v < 31536000) std::snprintf(out, TEXTLEN, "%lldd", (long long)(v / 86400));
    else if (uint64_t(v) >= 788400000) out[0] = 0;
    else std::snprintf(out, TEXTLEN, "%lldy", (long long)(v / 31536000));
}

}  // namespace

bool secs_to_tm(int64_t secs, struct tm* out) {
    int64_t days = floor_div(secs, DAY);
    int64_t rem = secs - days * DAY;
    // Civil date from the day count (eras of 400 years from 0000-03-01).
    int64_t z = days + 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int d = int(doy - (153 * mp + 2) / 5 + 1);
    int m = int(mp < 10 ? mp + 3 : mp - 9);
    int64_t y = yoe + era * 400 + (m <= 2);
    if (y - 1900 > 2147483647LL || y - 1900 < -2147483647LL) return false;
    std::memset(out, 0, sizeof *out);
    out->tm_sec = int(rem % 60);
    out->tm_min = int(rem / 60 % 60);
    out->tm_hour = int(rem / 3600);
    out->tm_mday = d;
    out->tm_mon = m - 1;
    out->tm_year = int(y - 1900);
    out->tm_wday = int(floor_mod(days + 4, 7));  // 1970-01-01 was a Thursday
    out->tm_yday = int(days - days_from_civil(y, 1, 1));
    return true;
}

int64_t tm_to_secs(const struct tm* in) {
    int64_t year = int64_t(in->tm_year) + 1900 + floor_div(in->tm_mon, 12);
    int mon = int(floor_mod(in->tm_mon, 12));
    int64_t days = days_from_civil(year, mon + 1, 1) + int64_t(in->tm_mday) - 1;
    return days * DAY + int64_t(in->tm_hour) * 3600 + int64_t(in->tm_min) * 60 + in->tm_sec;
}

int32_t clocknow() {
    uint32_t now = ticks();
    bool due = !clk.started || now < clk.tick || now - clk.tick >= REREAD_TICKS;
    if (due) {
        int64_t c = platform_reading();
        clk.tick = now;
        if (!clk.started) {
            clk = smoothing_t{true, c, 0, c, now};
        } else {
            smooth(c);
        }
    }
    return int32_t(clk.last + clk.correction);
}

int32_t summeroffset() { return summer_at(clocknow()); }

int32_t localoffset() { return zone_at(clocknow()); }

int32_t utcnow() {
    int64_t c = clocknow();
    return int32_t(c - zone_at(c));
}

unsigned ms_to_next_minute() {
    // A little after the start, so that the clock read then shows the new minute.
    constexpr unsigned MARGIN_MS = 100;
    int64_t local = int64_t(utcnow()) + localoffset();
    int64_t second = ((local % 60) + 60) % 60;
    return unsigned(60 - second) * 1000u + MARGIN_MS;
}

int32_t boxtime(int64_t systime) { return int32_t(systime + (int64_t(utcnow()) - platform::wall_seconds())); }

int64_t systime(int32_t boxtime) { return int64_t(boxtime) - (int64_t(utcnow()) - platform::wall_seconds()); }

const char* timestr(int32_t utc, int format) {
    char* s = nextbuf();
    int32_t offset = localoffset();
    struct tm t;
    if (format < 0 || format >= TIMESTR_FORMATS || !secs_to_tm(int64_t(utc) + offset, &t)) return s;
    char zone = offset ? 'l' : 'z';
    int year = t.tm_year + 1900, yy = year % 100, mon = t.tm_mon + 1, day = t.tm_mday;
    int h = t.tm_hour, m = t.tm_min, sec = t.tm_sec;
    const char* wname = weekday_names[t.tm_wday];
    const char* mname = month_names[t.tm_mon];
    if (yy < 0) yy = -yy;  // years before 0 AD: never for 32-bit times, but keep the width
    switch (format) {
    case 0: std::snprintf(s, TEXTLEN, "%02d.%02d", day, mon); break;
    case 1: std::snprintf(s, TEXTLEN, "%02d.%02d.%02d", day, mon, yy); break;
    case 2: std::snprintf(s, TEXTLEN, "%02d.%02d.%04d", day, mon, year); break;
    case 3: std::snprintf(s, TEXTLEN, "%02d:%02d%c", h, m, zone); break;
    case 4: std::snprintf(s, TEXTLEN, "%02d:%02d:%02d%c", h, m, sec, zone); break;
    case 5: std::snprintf(s, TEXTLEN, "%02d%02d%02d/%02d%02d", yy, mon, day, h, m); break;
    case 6: std::snprintf(s, TEXTLEN, "%04d%02d%02d%02d%02d%02d", year, mon, day, h, m, sec); break;
    case 7: std::snprintf(s, TEXTLEN, "%02d%02d%02d%02d%02d", day, mon, yy, h, m); break;
    case 8: std::snprintf(s, TEXTLEN, "%02d%02d%02d", yy, mon, day); break;
    case 9: std::snprintf(s, TEXTLEN, "%4d%02d%02d", year, mon, day); break;
    case 10: std::snprintf(s, TEXTLEN, "%02d.%02d.%02d %02d:%02d%c", day, mon, yy, h, m, zone); break;
    case 11: std::snprintf(s, TEXTLEN, "%02d.%02d.%02d %02d:%02d:%02d%c", day, mon, yy, h, m, sec, zone); break;
    case 12: std::snprintf(s, TEXTLEN, "%02d.%02d.%04d %02d:%02d:%02d%c", day, mon, year, h, m, sec, zone); break;
    case 13: std::snprintf(s, TEXTLEN, "%s, %d %s %d %02d:%02d:%02d", wname, day, mname, year, h, m, sec); break;
    case 14:
        std::snprintf(s, TEXTLEN, "%s, %04d-%s-%02d %02d:%02d:%02d%c", wname, year, mname, day, h, m, sec, zone);
        break;
    case 15: std::snprintf(s, TEXTLEN, "%04d-%02d-%02d %02d:%02d:%02d%c", year, mon, day, h, m, sec, zone); break;
    case 16: std::snprintf(s, TEXTLEN, "%1d%02d%02d", yy % 10, mon, day); break;
    case 17: std::snprintf(s, TEXTLEN, "%02d%02d/%02d%02d", mon, day, h, m); break;
    case 18: std::snprintf(s, TEXTLEN, "%s, %d-%s-%d %02d:%02d:%02d GMT", wname, day, mname, year, h, m, sec); break;
    }
    return s;
}

int samedate(int32_t a, int32_t b) {
    if (!a || !b) return 1;
    char first[TEXTLEN];
    std::snprintf(first, sizeof first, "%s", timestr(a, 1));
    return std::strcmp(first, timestr(b, 1)) != 0;
}

const char* durstr(int32_t value, int kind) {
    char* s = nextbuf();
    switch (kind) {
    case 0: {
        uint32_t v = uint32_t(value);
        uint32_t days = v / 86400, rest = v % 86400;
        if (days >= 1000) std::snprintf(s, TEXTLEN, "-:--");
        else if (days) std::snprintf(s, TEXTLEN, "%u.%02u:%02u", days, rest / 3600, rest / 60 % 60);
        else std::snprintf(s, TEXTLEN, "%02u:%02u", rest / 3600, rest / 60 % 60);
        break;
    }
    case 1: dur_short(s, value); break;
    case 2: {
        int64_t ms = int64_t(value) * TICK_MS;
        if (ms >= 0 && ms < 10000) std::snprintf(s, TEXTLEN, "%u.%us", unsigned(ms / 1000), unsigned(ms % 1000 / 100));
        else dur_short(s, ms / 1000);
        break;
    }
    case 3: {
        uint64_t ms = uint64_t(uint32_t(value)) * TICK_MS;
        std::snprintf(s, TEXTLEN, "%u.%02u", unsigned(ms / 1000), unsigned(ms % 1000 / 10));
        break;
    }
    }
    return s;
}

int32_t parsedate(char* text) {
    // Today as the user sees it (the date of the local clock), at 00:00.
    int64_t clock = clocknow();
    int32_t offset = zone_at(clock);
    struct tm t;
    secs_to_tm(clock, &t);
    t.tm_hour = t.tm_min = t.tm_sec = 0;

    const char* p = text;
    while (*p && !is_digit(*p) && !is_letter(*p)) ++p;
    bool bad = false;
    if (is_digit(*p)) {
        int day = read_number(p);
        int mon = t.tm_mon + 1;
        int year = -1;
        if (*p) ++p;  // one separator of any kind
        if (is_digit(*p)) {
            mon = read_number(p);
            if (*p) ++p;
            if (is_digit(*p)) year = read_number(p);
        }
        bad = day < 1 || day > 31 || mon < 1 || mon > 12;
        t.tm_mday = day;
        t.tm_mon = mon - 1;
        if (year >= 0) t.tm_year = year < 70 ? 100 + year : year > 1900 ? year - 1900 : year;
    }
    std::memset(text, ' ', size_t(p - text));

    int64_t result = tm_to_secs(&t) - offset;
    // A year that 32-bit time cannot hold is as invalid as a bad day.
    if (bad || result > INT32_MAX || result < INT32_MIN) {
        if (timedate_baddate) timedate_baddate();
        return 0;
    }
    return int32_t(result);
}

int32_t parseyymmdd(const char* text) {
    for (int i = 0; i < 6; ++i)
        if (!is_digit(text[i])) return 0;
    auto two = [text](int i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
    int yy = two(0), mon = two(2), day = two(4);
    if (mon < 1 || mon > 12 || day < 1 || day > 31) return 0;
    struct tm t {};
    t.tm_year = yy < 70 ? 100 + yy : yy;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    int64_t secs = tm_to_secs(&t);
    return secs > INT32_MAX ? 0 : int32_t(secs);
}

uint32_t dostime(int32_t seconds) {
    struct tm t;
    if (!secs_to_tm(seconds, &t)) return 0;
    uint32_t date = (uint32_t(t.tm_year + 1900 - 1980) & 0x7F) << 9 | uint32_t(t.tm_mon + 1) << 5 | uint32_t(t.tm_mday);
    uint32_t time = uint32_t(t.tm_hour) << 11 | uint32_t(t.tm_min) << 5 | uint32_t(t.tm_sec / 2);
    return date << 16 | time;
}

int32_t undostime(uint32_t packed) {
    uint32_t date = packed >> 16, time = packed & 0xFFFF;
    struct tm t = {};
    t.tm_year = int(date >> 9) + 1980 - 1900;
    t.tm_mon = int((date >> 5) & 0x0F) - 1;
    t.tm_mday = int(date & 0x1F);
    t.tm_hour = int(time >> 11);
    t.tm_min = int((time >> 5) & 0x3F);
    t.tm_sec = int(time & 0x1F) * 2;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 58)
        return 0;
    int64_t secs = tm_to_secs(&t);
    return secs > 0 && secs <= INT32_MAX ? int32_t(secs) : 0;
}

void clock_reset() { clk = smoothing_t{}; }

}  // namespace tarn
