#include "util/mailname.h"

#include <cstring>
#include <ctime>

#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int BASE_YEAR = 1990;
constexpr int SLOT_SLEEP_MS = 117;
constexpr char BASE36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Year digits after 'Z' (2026 on): ASCII that sorts after 'Z', without the
// backslash (a path separator) and the lower-case letters (folded by paths),
// then the high bytes.
constexpr char YEAR_ASCII[] = "[]^_`{|}~";
constexpr int YEAR_ASCII_COUNT = sizeof YEAR_ASCII - 1;
constexpr int YEAR_HIGH_FIRST = 0x80;
constexpr int YEAR_HIGH_LAST = 0xFE;
constexpr int YEAR_MAX = 36 + YEAR_ASCII_COUNT + (YEAR_HIGH_LAST - YEAR_HIGH_FIRST);

int32_t last_slot = 0;
int sequence = 0;

char year_digit(int years) {
    if (years < 0) years = 0;
    if (years > YEAR_MAX) years = YEAR_MAX;
    if (years < 36) return BASE36[years];
    years -= 36;
    if (years < YEAR_ASCII_COUNT) return YEAR_ASCII[years];
    return char(YEAR_HIGH_FIRST + years - YEAR_ASCII_COUNT);
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 0;
}

int year_value(char c) {
    unsigned char u = c;
    if (u >= YEAR_HIGH_FIRST && u <= YEAR_HIGH_LAST) return 36 + YEAR_ASCII_COUNT + (u - YEAR_HIGH_FIRST);
    const char* hit = u ? std::strchr(YEAR_ASCII, c) : nullptr;
    if (hit) return 36 + int(hit - YEAR_ASCII);
    return digit_value(c);
}

int32_t slot_of(int32_t t) { return t / MAILNAME_SLOT_SECONDS; }

// The latest clock reading seen (or the time of the floor): the lead of the
// names is measured from it, so that a clock stepping back is no lead.
int32_t latest_now = 0;

// Takes the next name: the current slot's next sequence number, or the
// following slot's once 36 are used. Returns the slot's time.
int32_t take_sequence() {
    int32_t now = utcnow();
    if (now > latest_now) latest_now = now;
    // Only a burst past the bound waits, and only inside a task.
    while (current_task && (last_slot + 1) * MAILNAME_SLOT_SECONDS - latest_now > MAILNAME_MAX_LEAD &&
           sequence == MAILNAME_SEQUENCES - 1) {
        if (wdelay(SLOT_SLEEP_MS)) break;
        now = utcnow();
        if (now > latest_now) latest_now = now;
    }
    if (slot_of(now) > last_slot) {
        last_slot = slot_of(now);
        sequence = 0;
    } else if (++sequence == MAILNAME_SEQUENCES) {
        last_slot++;
        sequence = 0;
    }
    return last_slot * MAILNAME_SLOT_SECONDS;
}

// The slot and sequence number of a name; false when it is no name.
bool name_slot(const char* name, int32_t* slot, int* seq) {
    if (strnlen(name, MAILNAME_LEN + 1) != size_t(MAILNAME_LEN)) return false;
    char text[MAILNAME_LEN + 1];
    std::memcpy(text, name, sizeof text);
    ascii_upcase(text);
    int d5 = digit_value(text[5]);
    struct tm tm {};
    tm.tm_year = year_value(text[0]) + BASE_YEAR - 1900;
    tm.tm_mon = digit_value(text[1]) - 1;
    tm.tm_mday = digit_value(text[2]);
    tm.tm_hour = digit_value(text[3]);
    tm.tm_min = digit_value(text[4]) * 2 + d5 / 15;
    tm.tm_sec = (d5 % 15) * MAILNAME_SLOT_SECONDS;
    int64_t t = tm_to_secs(&tm) - localoffset();
    if (t < 0 || t > INT32_MAX) return false;
    *slot = slot_of(int32_t(t));
    *seq = digit_value(text[6]);
    return true;
}

}  // namespace

const char* time2f(int32_t t) {
    static char name[MAILNAME_LEN + 1];
    lastfunc("time2f");
    if (t == 0) t = take_sequence();
    struct tm tm {};
    if (!secs_to_tm(int64_t(t) + localoffset(), &tm)) std::memset(&tm, 0, sizeof tm);
    name[0] = year_digit(tm.tm_year + 1900 - BASE_YEAR);
    name[1] = BASE36[(tm.tm_mon + 1) % 36];
    name[2] = BASE36[tm.tm_mday % 36];
    name[3] = BASE36[tm.tm_hour % 36];
    name[4] = BASE36[(tm.tm_min / 2) % 36];
    name[5] = BASE36[((tm.tm_min & 1) * 15 + tm.tm_sec / 4) % 36];
    name[6] = BASE36[sequence % 36];
    name[7] = 0;
    return name;
}

int32_t f2time(const char* name) {
    lastfunc("f2time");
    char text[9];
    size_t len = strnlen(name, 9);
    if (len > 8 || name[0] == ' ') {
        trace(T_FATAL, "f2time", "%s too long", name);
        if (len > 8) len = 8;
    }
    std::memcpy(text, name, len);
    std::memset(text + len, 0, sizeof text - len);
    ascii_upcase(text);
    struct tm tm {};
    tm.tm_year = year_value(text[0]) + BASE_YEAR - 1900;
    tm.tm_mon = digit_value(text[1]) - 1;
    tm.tm_mday = digit_value(text[2]);
    tm.tm_hour = digit_value(text[3]);
    tm.tm_min = digit_value(text[4]) * 2 + digit_value(text[5]) / 15;
    tm.tm_sec = digit_value(text[6]);
    int64_t t = tm_to_secs(&tm) - localoffset();
    return t >= INT32_MIN && t <= INT32_MAX ? int32_t(t) : 0;   // beyond 32-bit time: no time
}

void time2f_floor(const char* name) {
    int32_t slot;
    int seq;
    if (!name || !name_slot(name, &slot, &seq)) return;
    if (slot > last_slot || (slot == last_slot && seq > sequence)) {
        last_slot = slot;
        sequence = seq;
    }
    if (slot * MAILNAME_SLOT_SECONDS > latest_now) latest_now = slot * MAILNAME_SLOT_SECONDS;
}

void time2f_reset() {
    last_slot = 0;
    sequence = 0;
    latest_now = 0;
}

}  // namespace tarn
