// The records of the white-pages and routing exchange and their lines.
//
// Routing-protocol lines (see wpqueue.h for the checksum) carry times as UTC
// minus WP_TIMESHIFT; the parsers here add it back. Words are read with
// nextword (blanks separate, double quotes group), each cut to the length
// of its field, and every field is then checked against the receiver's
// limits; a line that breaks one is refused as a whole:
//
//   "XX B box version vtext sysop hwtype hwaddr time hops"
//   "XX M call address bid time origin hops \"name\" zip \"qth\""
//   "XX E distribution box noticebid erasedbid user hops \"reason\""
//   "XX R address version time hops quality"
//
// The plain white-pages line of partners without the routing protocol:
//   "On yymmdd CALL/U @ ADDRESS zip ZIP NAME QTH"
// with the UTC date and blanks inside name and qth turned into '-'.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr int32_t WP_TIMESHIFT = 18000;     // wire time = UTC - WP_TIMESHIFT
constexpr int32_t WP_MAXAGE = 2529000;      // M and "On" records older than this are dropped
constexpr int WP_VERSION = 10;              // the routing protocol's version
constexpr int WP_MAXHOPS = 50;              // hops an R record may have travelled
constexpr int32_t WP_QUALITY_LIMIT = 32768; // an R record's quality must be below
constexpr int32_t WP_QUALITY_ZERO = 100;    // how a received quality 0 is read
constexpr const char* WP_MISSING = "?";

// One white-pages or routing record. Texts that are missing are "?".
struct wprec_t {
    char call[7];
    char bid[13];
    char address[40];    // home mailbox (M) or the mailbox of an R record
    char deliverer[7];   // login call that delivered it
    char origin[7];
    char name[15];
    char zip[9];
    char qth[31];
    char box[40];        // the mailbox of a B record
    char vtext[21];
    char sysop[7];
    char hwtype[11];
    char hwaddr[50];
    int32_t time;        // UTC
    int16_t hops;
    int32_t quality;
    int32_t version;
};

// An erase notice (E record).
struct wperase_t {
    char distribution[40];
    char box[7];
    char noticebid[13];
    char erasedbid[13];
    char user[7];
    int16_t hops;
    char reason[100];
};

// A record with every text "?" and every number 0.
void wprec_clear(wprec_t& r);

// Parsers of a routing-protocol line (checksum, blank and kind letter in
// front, line end removed). now is the receiver's time. True when every
// field keeps its limit; out is then filled.
bool wp_parse_b(const char* line, wprec_t& out);
bool wp_parse_m(const char* line, int32_t now, wprec_t& out);
bool wp_parse_e(const char* line, wperase_t& out);
bool wp_parse_r(const char* line, int32_t now, wprec_t& out);
// The version of a V line; -1 when it is no number.
long wp_parse_v(const char* line);

// The plain line of a record (call, address, zip, name, qth, time) into
// buffer, line feed included. The length, or -1 when it does not fit.
int wp_format_on(char* buffer, size_t size, const wprec_t& r);
// A plain "On" line into out (origin, bid, deliverer left "?"). True when
// date, call and address keep their limits.
bool wp_parse_on(const char* line, int32_t now, wprec_t& out);

}  // namespace tarn
