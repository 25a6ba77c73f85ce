// Parsing and formatting the records of the white-pages exchange. See
// wprecord.h.
#include "forward/wprecord.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "kernel/timedate.h"
#include "util/callsign.h"
#include "util/textscan.h"

namespace tarn {

namespace {

constexpr int WP_FIELDS_AT = 4;     // the first field after checksum, blank, kind letter
constexpr int NUMBER_MAX = 12;      // characters of a number word
constexpr int ON_DATELEN = 6;
constexpr int ON_CALLWORD = 20;

// Reads the words of one line in order; the first word that is missing or
// malformed makes the whole line bad.
class WordReader {
public:
    explicit WordReader(const char* s) : p_(s) {}

    // The next word cut to the field; required words must not be missing.
    template <size_t N>
    WordReader& text(char (&dest)[N], bool required = true) {
        dest[0] = 0;
        if (bad_) return *this;
        if (!*p_) {
            bad_ = required;
            return *this;
        }
        const char* start = p_;
        bool quoted = *p_ == '"';
        p_ = nextword(p_, dest, int(N - 1));
        // An '@' ends an unquoted word and stays: no field of a record holds
        // one (a line written from it could not be read back).
        if (!quoted && *p_ == '@' && (p_ == start || p_[-1] != ' ')) bad_ = true;
        if (quoted && std::strchr(dest, '@')) bad_ = true;
        return *this;
    }

    // The next word as a decimal number (optional minus sign).
    WordReader& number(long& value) {
        value = 0;
        char word[NUMBER_MAX + 1];
        text(word);
        if (bad_) return *this;
        // The minus sign is stepped over before the digit check, so a lone "-" has nothing left
        // and is bad.
        const char* s = word + (word[0] == '-');
        if (!*s) bad_ = true;
        for (; *s && !bad_; s++)
            if (!ascii_isdigit((unsigned char)*s)) bad_ = true;
        if (!bad_) value = std::strtol(word, nullptr, 10);
        return *this;
    }

    bool bad() const { return bad_; }
    bool at_end() const { return *p_ == 0; }
    const char* rest() const { return p_; }
    // Steps over n characters without looking for the line end, so the caller must know they are
    // there.
    void advance(size_t n) { p_ += n; while (*p_ == ' ') p_++; }

private:
    const char* p_;
    bool bad_ = false;
};

// The fields of a routing-protocol line, or null for a line too short.
const char* fields(const char* line) {
    // In "XX B box" offset 2 is the blank and offset 3 the kind letter. The letter is not checked
    // here, so the caller must pick the parser that fits it.
    if (!line || std::strlen(line) <= size_t(WP_FIELDS_AT) || line[2] != ' ') return nullptr;
    return line + WP_FIELDS_AT;
}

bool valid_call(char* call) { return call[0] && std::strlen(call) <= 6 && callok(call); }
bool valid_box(char* address) {
    ascii_upcase(address);
    return addrtype(address) == 1;
}
bool valid_bid(char* bid) {
    ascii_upcase(bid);
    return std::strlen(bid) > 4;
}
// An empty text (or a name that kept a double quote) counts as missing.
template <size_t N>
void missing_mark(char (&text)[N]) {
    if (!text[0] || text[0] == '"') copyfield(text, WP_MISSING);
}

bool fits_i16(long v) { return v >= INT16_MIN && v <= INT16_MAX; }
bool fits_i32(long v) { return v >= INT32_MIN && v <= INT32_MAX; }

// UTC time from a wire time; 0 for wire time 0 or one out of range.
int32_t from_wire(long wire) {
    // Wire 982000 gives 1000000. Wire 0 would give 18000, a valid-looking time, so it is tested by
    // itself; callers refuse the line on 0.
    long t = wire + WP_TIMESHIFT;
    return wire == 0 || !fits_i32(wire) || !fits_i32(t) ? 0 : int32_t(t);
}

template <size_t N>
void dashes(char (&dest)[N], const char* src) {
    // The plain line separates its fields by blanks, so "New York" must become "New-York" to be
    // read back as one word.
    copyfield(dest, src && *src ? src : WP_MISSING);
    subst(dest, ' ', '-');
}

}  // namespace

void wprec_clear(wprec_t& r) {
    std::memset(&r, 0, sizeof r);
    for (char* f : {r.call, r.bid, r.address, r.deliverer, r.origin, r.name, r.zip, r.qth, r.box, r.vtext, r.sysop,
                    r.hwtype, r.hwaddr})
        std::strcpy(f, WP_MISSING);
}

long wp_parse_v(const char* line) {
    const char* f = fields(line);
    if (!f) return -1;
    long v = 0;
    WordReader w(f);
    w.number(v);
    // A line that really says -1 cannot be told from an unreadable one.
    return w.bad() ? -1 : v;
}

bool wp_parse_b(const char* line, wprec_t& out) {
    const char* f = fields(line);
    if (!f) return false;
    // The fields are collected in a local record, so out stays untouched when the line is refused.
    wprec_t r;
    wprec_clear(r);
    long version = 0, wire = 0, hops = 0;
    WordReader w(f);
    w.text(r.box).number(version).text(r.vtext).text(r.sysop).text(r.hwtype).text(r.hwaddr).number(wire).number(hops);
    if (w.bad() || !valid_box(r.box) || version == 0 || !fits_i32(version) || !fits_i16(hops) || hops == 0) return false;
    r.time = from_wire(wire);
    if (r.time == 0) return false;
    r.version = int32_t(version);
    r.hops = int16_t(hops);
    ascii_upcase(r.sysop);
    out = r;
    return true;
}

bool wp_parse_m(const char* line, int32_t now, wprec_t& out) {
    const char* f = fields(line);
    if (!f) return false;
    wprec_t r;
    wprec_clear(r);
    long wire = 0, hops = 0;
    WordReader w(f);
    w.text(r.call).text(r.address).text(r.bid).number(wire).text(r.origin).number(hops);
    // These three may be missing at the line end. text() then empties the "?" set by wprec_clear,
    // which is why missing_mark has to restore it below.
    w.text(r.name, false).text(r.zip, false).text(r.qth, false);
    if (w.bad() || !valid_call(r.call) || !valid_box(r.address) || !valid_bid(r.bid) || hops == 0 || !fits_i16(hops))
        return false;
    r.time = from_wire(wire);
    // The age is taken in 64 bits because the difference of two 32-bit times can overflow. The
    // limit is a little over 29 days; a time ahead of now gives a negative age and passes.
    if (r.time == 0 || int64_t(now) - r.time > WP_MAXAGE) return false;
    r.hops = int16_t(hops);
    ascii_upcase(r.origin);
    missing_mark(r.name);
    missing_mark(r.zip);
    missing_mark(r.qth);
    missing_mark(r.origin);
    out = r;
    return true;
}

bool wp_parse_e(const char* line, wperase_t& out) {
    const char* f = fields(line);
    if (!f) return false;
    wperase_t e{};
    long hops = 0;
    WordReader w(f);
    w.text(e.distribution).text(e.box).text(e.noticebid).text(e.erasedbid).text(e.user).number(hops);
    // A missing reason stays empty here and is not turned into "?".
    w.text(e.reason, false);
    if (w.bad() || !valid_bid(e.noticebid) || !valid_bid(e.erasedbid) || hops == 0 || !fits_i16(hops)) return false;
    ascii_upcase(e.distribution);
    ascii_upcase(e.box);
    ascii_upcase(e.user);
    e.hops = int16_t(hops);
    out = e;
    return true;
}

bool wp_parse_r(const char* line, int32_t now, wprec_t& out) {
    const char* f = fields(line);
    if (!f) return false;
    wprec_t r;
    wprec_clear(r);
    long version = 0, wire = 0, hops = 0, quality = 0;
    WordReader w(f);
    w.text(r.address).number(version).number(wire).number(hops).number(quality);
    // Exactly five words are taken: unlike in the other parsers, anything after the last field
    // refuses the line.
    if (w.bad() || !w.at_end() || !valid_box(r.address) || version == 0 || !fits_i32(version)) return false;
    if (hops < 1 || hops > WP_MAXHOPS || quality < 0 || quality >= WP_QUALITY_LIMIT) return false;
    r.time = from_wire(wire);
    // A record dated after the receiver's clock is refused, but there is no age limit as for M
    // records.
    if (r.time == 0 || r.time > now) return false;
    r.version = int32_t(version);
    r.hops = int16_t(hops);
    r.quality = quality == 0 ? WP_QUALITY_ZERO : int32_t(quality);
    out = r;
    return true;
}

int wp_format_on(char* buffer, size_t size, const wprec_t& r) {
    struct tm tm{};
    if (!buffer || size == 0 || !secs_to_tm(r.time, &tm)) return -1;
    char name[sizeof r.name], qth[sizeof r.qth], zip[sizeof r.zip];
    dashes(name, r.name);
    dashes(qth, r.qth);
    dashes(zip, r.zip);
    // tm_year counts from 1900 and tm_mon from 0, so year 124 and month 0 print as "2401".
    int n = std::snprintf(buffer, size, "On %02d%02d%02d %s/U @ %s zip %s %s %s\n", tm.tm_year % 100, tm.tm_mon + 1,
                          tm.tm_mday, r.call, r.address, zip, name, qth);
    // snprintf returns the length it needed, so n >= size means the line was cut. The buffer is
    // emptied so that no partial line is left in it.
    if (n < 0 || size_t(n) >= size) {
        buffer[0] = 0;
        return -1;
    }
    return n;
}

bool wp_parse_on(const char* line, int32_t now, wprec_t& out) {
    if (!line) return false;
    wprec_t r;
    wprec_clear(r);
    // first and date hold one character more than a valid word, so that a longer one is noticed:
    // "Only" is cut to "Onl" and fails, and a seven-digit date fails the length check.
    char first[4], date[ON_DATELEN + 2], callword[ON_CALLWORD + 1];
    WordReader w(line);
    w.text(first).text(date).text(callword);
    if (w.bad() || std::strcmp(first, "On") != 0 || std::strlen(date) > size_t(ON_DATELEN)) return false;
    int32_t t = parseyymmdd(date);
    if (t == 0 || int64_t(now) - t > WP_MAXAGE) return false;
    // "CALL/U" is cut at the slash to "CALL"; a word without "/U" refuses the line.
    char* slash = std::strstr(callword, "/U");
    if (!slash) return false;
    *slash = 0;
    if (std::strlen(callword) > 6 || !valid_call(callword)) return false;
    copyfield(r.call, callword);
    // text() would call a word starting with '@' bad, so the sign is checked and stepped over by
    // hand.
    if (w.rest()[0] != '@' || w.rest()[1] != ' ') return false;
    w.advance(1);
    w.text(r.address);
    if (w.bad() || !valid_box(r.address)) return false;
    char zipword[8];
    w.text(zipword, false);
    // Without the word "zip" the rest of the line is ignored, yet the record is still accepted
    // with its call, address and date.
    if (!w.bad() && strcasecmp(zipword, "zip") == 0) {
        w.text(r.zip, false).text(r.name, false).text(r.qth, false);
        if (w.bad()) return false;
        missing_mark(r.zip);
        missing_mark(r.name);
        missing_mark(r.qth);
    } else {
        copyfield(r.zip, WP_MISSING);
        copyfield(r.name, WP_MISSING);
        copyfield(r.qth, WP_MISSING);
    }
    // The date is already UTC, so no WP_TIMESHIFT is added as from_wire does.
    r.time = t;
    out = r;
    return true;
}

}  // namespace tarn
