// The hierarchical-address database: one record per mailbox ever seen in a
// routing line, with its full address, the comment of its routing line,
// counters of the mails it originated, statistics per neighbour of this
// mailbox (how mails from it arrived through each) and the white-pages and
// routing-protocol data other parts learn about it. Layout: post/hadrrec.h.
//
// Every operation opens both files, works and closes them again; no record
// is cached and no handle is kept between operations. Nothing read from the
// files is trusted: chain walks are bounded, a broken chain reads as "not
// found" (a creating lookup then appends a duplicate that the rebuild
// removes), strings are terminated inside their fields before use, and
// record numbers beyond the 16-bit range are never written.
#pragma once

#include <cstdint>

#include "post/hadrrec.h"

namespace tarn {

// Process-wide state of the database.
struct hadr_state_t {
    int fd = -1;               // hadr4.trn while an operation runs
    int hfd = -1;              // hadrhash.trn while an operation runs
    bool firstopen = true;     // the next open is the first since start
    bool hashdamaged = false;  // the first open found the hash file missing or short
    uint32_t repairs = 0;      // broken chains met since the last rebuild
};
extern hadr_state_t hadrdb;

// A white-pages record of a mailbox (fed by the white-pages exchange).
struct hadr_wpinfo_t {
    char adr[40];
    int32_t time;
    char sysop[7];
    char hwtype[11];
    char hwaddr[50];
    char bvstring[21];
    int32_t bversion;
    int16_t hops;
};

// Routing results, as the forward routing gives them.
enum : int { ROUTE_UNKNOWN = 0, ROUTE_PARTNERS = 1, ROUTE_LOCAL = 2, ROUTE_ACTIVE = 4 };

struct hadr_hooks_t {
    // The routing cascade for the current task's at address (`atbbs`) and
    // the addressee; writes the partner calls, each followed by one blank,
    // into partners (size bytes) and returns a ROUTE_ value. Installed by
    // the forward routing; without it every route reads as unknown.
    int (*route)(const char* addressee, char* partners, int size) = nullptr;
};
extern hadr_hooks_t hadr_hooks;

// The key of an address (call part, at most 8 characters, cut at '.'),
// upper-cased, into key.
void hadr_key(const char* address, char (&key)[HADR_KEYLEN + 1]);
// Chain slot of a key: CRC-16, polynomial 0xA097, most significant bit
// first, start 0, no final XOR.
uint16_t hadr_hash(const char* key);

// Opens both files into hadrdb.fd/hfd (creating them on the first open since
// start); true when both are open. hadr_close closes whatever is open.
bool hadr_open();
void hadr_close();

// Finds the record whose key equals the key of address and reads it into
// rec. Returns its number, or 0 when the call part is no valid call, the
// files cannot be opened or the chain is broken; with create set, a missing
// record is appended holding only adr = address (upper case).
uint32_t hadr_lookup(const char* address, hadr_t& rec, int create);
// Appends rec on the given descriptors at the head of its chain (sets
// rec.next). The new record number, or 0 when a read or write failed or the
// file already holds the most records a 16-bit number can address.
uint32_t newhadr(hadr_t& rec, int fd, int hfd);

// Writes rec back as record n, provided the file still holds the record
// whose key is key there (a rebuild may have moved it). 1 when written.
int hadr_rewrite(uint32_t n, const char* key, const hadr_t& rec);

// Learns from one routing line (CR LF removed) of a mail the current task
// is saving: hop is its position from the top (0 = written by the partner
// the mail came from; -1 refreshes only this mailbox's own record), origin
// is set for the bottom line. 1 when a record was written, else 0 (also for
// a line without address or readable date).
int update_hadr(const char* line, int hop, int origin);
// Completes an address in place (buffer of at least 40 bytes) to the stored
// full address: level 2 completes addresses without '.', level 3 any.
void expand_hadr(char* address, int level);
// Applies a white-pages record. 0 when unknown, not newer or too many hops
// away, else the number of changes (1 or 2, plus 1 for a refresh).
int wpupdate_hadr(const hadr_wpinfo_t& wp);
// Routing-protocol data about address from the current task's partner:
// time c, quality q, hops h, version v. Logged to the address's routing
// log; 1 when the record took the new route.
int hadr_wprotupdate(const char* address, int32_t c, uint32_t q, int16_t h, int32_t v);
// lastwp of the record, lastheader when lastwp is 0, or 0 when unknown.
int32_t hadr_lasttime(const char* address);

// Refreshes this mailbox's own record from its own routing line.
void hadr_ownentry();
// Rebuilds both files (old ones kept as .bak), dropping deleted, stale,
// damaged and duplicate records. Changes nothing when the disk is too full
// or a file cannot be opened.
void reorghadr();
// Start-up: converts hadr2.trn when it is newer than hadr4.trn, and
// rebuilds the hash file when it was missing or short beside records.
void hadr_convert();

// Back to the state at program start (for start-up and tests).
void hadr_reset();

}  // namespace tarn
