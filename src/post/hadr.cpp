// The hierarchical-address database: files, lookups and learning.
//
// hadr4.trn holds the records, hadrhash.trn the first record of each hash
// chain (layout in post/hadrrec.h). A lookup reads one slot and walks the
// chain; a new record is appended and made the head of its chain, the
// record written before the slot points at it, so that a crash in between
// leaves an unreferenced record rather than a slot pointing past the end.
//
// Damage is expected and survived: a chain walk stops after 500 records or
// at a record it cannot read, counts the repair and answers "not found"; a
// hash file found missing or short beside records at start makes the start
// routine rebuild both files from the records; the rebuild itself reads the
// records one by one, never through chains, and drops what is unsound.
#include "post/hadr.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "kernel/boxparams.h"
#include "kernel/recordfile.h"
#include "kernel/sharedfile.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/encodings.h"
#include "util/fileutil.h"
#include "store/rline.h"
#include "util/textscan.h"

namespace tarn {

hadr_state_t hadrdb;
hadr_hooks_t hadr_hooks;

namespace {

constexpr int LOOKUP_MAXSTEPS = 500;
constexpr int REORG_MAXSTEPS = 200;
constexpr int HASH_BLOCK = 16384;
constexpr int32_t DELAY_BIAS = 7200;             // added to every measured delay
constexpr int32_t SLOT_STALE = 2529000;          // a neighbour slot this old may be replaced
constexpr int32_t WP_REFRESH = 2529000;          // white pages count as a change after this
constexpr int32_t WPROT_STALE = 259200;          // routing-protocol data this old may be replaced
constexpr int32_t WPROT_PARTNER_GAP = 18000;
constexpr int32_t REORG_HEADER_AGE = 15552000;   // 180 days
constexpr int32_t REORG_WP_AGE = 62208000;       // 720 days
constexpr int COUNT_HALVE = 50;
constexpr int COMMENT_MIN = 10;
constexpr int WP_MAXHOPS = 50;
constexpr int OWN_BVERSION = 10;
constexpr int TIME_FORMAT_DATE = 12;

// Every string field with its width; the last byte of each is padding in a
// sound record.
struct strfield_t { uint16_t off; uint16_t width; };
#define HSTR(f) strfield_t{offsetof(hadr_t, f), sizeof(hadr_t::f)}
constexpr strfield_t hadr_strings[] = {
    HSTR(adr), HSTR(rheader), HSTR(lastbid), HSTR(lastboard), HSTR(lastuser), HSTR(bvstring),
    HSTR(sysop), HSTR(hwtype), HSTR(hwaddr), HSTR(wprotcall),
};
#undef HSTR

// The fields of a 256-byte hadr2.trn record and their place in hadr_t.
struct oldfield_t { uint16_t oldoff; uint16_t newoff; uint16_t size; uint16_t count; };
#define HOLD(f, off, n) oldfield_t{off, offsetof(hadr_t, f), uint16_t(sizeof(hadr_t::f) / (n)), n}
constexpr oldfield_t hadr2_fields[] = {
    HOLD(adr, 0, 1),          HOLD(call, 40, HADR_NEIGHBOURS),  // 5 slots of 7 bytes
    HOLD(count, 75, HADR_NEIGHBOURS), HOLD(delay, 85, HADR_NEIGHBOURS),
    HOLD(lastupdate, 105, HADR_NEIGHBOURS), HOLD(hops, 125, HADR_NEIGHBOURS),
    HOLD(bulletins, 135, 1),  HOLD(usermails, 139, 1), HOLD(lastheader, 143, 1),
    HOLD(rheader, 147, 1),    HOLD(lastbid, 208, 1),   HOLD(lastboard, 221, 1),
    HOLD(lastuser, 230, 1),   HOLD(next, 254, 1),
};
#undef HOLD

// ---------------------------------------------------------------------------
// Small helpers

template <size_t N>
void setstr(char (&dst)[N], const char* src, size_t maxlen = N - 1) {
    size_t n = strnlen(src, maxlen < N - 1 ? maxlen : N - 1);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, N - n);
}

void terminate_strings(hadr_t& rec) {
    char* base = reinterpret_cast<char*>(&rec);
    for (const auto& f : hadr_strings) base[f.off + f.width - 1] = 0;
    for (auto& c : rec.call) c[sizeof c - 1] = 0;
}

// Upper-case copy of at most 39 characters of an address.
void normaddr(const char* address, char (&out)[HADR_ADRLEN + 1]) {
    setstr(out, address ? address : "");
    ascii_upcase(out);
}

// True when the key is a call that may name a record.
bool valid_key(const char* key) {
    char c[HADR_KEYLEN + 1];
    setstr(c, key);
    return std::strlen(c) <= size_t(HADR_CALLLEN) && callok(c);
}

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

// ---------------------------------------------------------------------------
// File access



bool readrec(int fd, uint32_t n, hadr_t& rec) { return read_record(fd, n, &rec, HADR_RECSIZE); }

bool writerec(int fd, uint32_t n, const hadr_t& rec) { return write_record(fd, n, &rec, HADR_RECSIZE); }



// Zero-fills a hash file up to its full length; a longer file stays as it is.
bool hash_fill(int hfd) {
    static const char zeros[HASH_BLOCK] = {};
    int64_t len = fd_size(hfd);
    while (len < HADR_HASHSIZE) {
        int64_t n = HADR_HASHSIZE - len;
        if (n > HASH_BLOCK) n = HASH_BLOCK;
        if (pwrite(hfd, zeros, size_t(n), off_t(len)) != n) {
            trace(T_SERIOUS, "hadr", "hash write errno=%d", errno);
            return false;
        }
        len += n;
    }
    return true;
}

void count_repair(const char* fname, const char* what, const char* key, uint32_t n) {
    hadrdb.repairs++;
    trace(T_SERIOUS, fname, "%s %s %u", what, key, unsigned(n));
}

// Walks the chain of key. The record number with the record in rec, 0 at
// the end of the chain, or -1 for a broken chain (traced and counted).
int64_t chainwalk(const char* key, int fd, int hfd, hadr_t& rec, int maxsteps, const char* fname) {
    uint16_t n = 0;
    if (!read_slot16(hfd, hadr_hash(key), n)) return -1;
    for (int step = 1; n != 0; step++) {
        if (step > maxsteps) {
            count_repair(fname, "loop", key, n);
            return -1;
        }
        if (!readrec(fd, n, rec)) {
            count_repair(fname, "read", key, n);
            return -1;
        }
        char k[HADR_KEYLEN + 1];
        char adr[HADR_ADRLEN + 1];
        setstr(adr, rec.adr);
        hadr_key(adr, k);
        if (std::strcmp(k, key) == 0) return n;
        n = rec.next;
    }
    return 0;
}

// Lookup on the open files; see hadr_lookup.
uint32_t lookup_open(const char* address, hadr_t& rec, int create) {
    char addr[HADR_ADRLEN + 1];
    normaddr(address, addr);
    char key[HADR_KEYLEN + 1];
    hadr_key(addr, key);
    if (!valid_key(key) || hadrdb.fd < 0 || hadrdb.hfd < 0) return 0;
    int64_t n = chainwalk(key, hadrdb.fd, hadrdb.hfd, rec, LOOKUP_MAXSTEPS, "hadr_lookup");
    if (n > 0) {
        terminate_strings(rec);
        return uint32_t(n);
    }
    if (!create) return 0;
    std::memset(&rec, 0, sizeof rec);
    setstr(rec.adr, addr);
    return newhadr(rec, hadrdb.fd, hadrdb.hfd);
}

// Replaces target by scratch, keeping the old file as bak.
void install_rebuilt(const char* scratch, const char* target, const char* bak) {
    s_remove(bak);
    if (::link(fsname(target).c_str(), fsname(bak).c_str()) != 0) {
        // No hard links here: keep a copy instead, so the target never goes missing.
        filecopy(target, bak);
    }
    if (s_rename(scratch, target) != 0) trace(T_SERIOUS, "hadr", "rename %s errno=%d", scratch, errno);
}

// ---------------------------------------------------------------------------
// Learning from a routing line

// The comment of a routing line: the text behind its address, without the
// bulletin ID and lifetime items, trailing blanks and control bytes.
void line_comment(const char* line, char* out, size_t size) {
    out[0] = 0;
    const char* at = std::strchr(line, '@');
    if (!at) at = std::strchr(line, '&');
    if (!at) return;
    at++;
    if (*at == ':') at++;
    char word[HADR_ADRLEN + 1];
    const char* rest = nextword(at, word, HADR_ADRLEN);
    std::snprintf(out, size, "%s", rest);
    if (char* p = std::strstr(out, "$:")) *p = 0;
    if (char* p = std::strstr(out, "LT:")) *p = 0;
    for (char* p = out; *p; p++)
        if ((unsigned char)*p < 0x20) *p = ' ';
    cut_blank(out);
}

// Counts the mail in its origin mailbox's record.
void count_origin(hadr_t& rec, const taskstate_t* ts) {
    if (!ts) return;
    if (ts->mailflags[0] != 'B') {
        rec.usermails++;
        setstr(rec.lastuser, ts->dest);
    } else {
        rec.bulletins++;
        setstr(rec.lastboard, ts->dest);
    }
    char key[HADR_KEYLEN + 1];
    hadr_key(rec.adr, key);
    if (ts->bid[0] && std::strstr(ts->bid, key)) setstr(rec.lastbid, ts->bid);
}

// The neighbour slot for call, or -1 when every slot is taken by a fresher
// or better neighbour.
int neighbour_slot(hadr_t& rec, const char* call, int hop, int32_t delay, int32_t now) {
    for (int i = 0; i < HADR_NEIGHBOURS; i++)
        if (std::strcmp(rec.call[i], call) == 0) return i;
    int s = -1;
    for (int i = 0; i < HADR_NEIGHBOURS && s < 0; i++)
        if (!rec.call[i][0]) s = i;
    if (s < 0) {
        int32_t best = now;
        for (int i = 0; i < HADR_NEIGHBOURS; i++) {
            bool worse = rec.hops[i] > hop || rec.delay[i] > delay;
            if ((rec.lastupdate[i] < best && worse) || int64_t(rec.lastupdate[i]) < int64_t(now) - SLOT_STALE) {
                best = rec.lastupdate[i];
                s = i;
            }
        }
        if (s < 0) return -1;
        rec.count[s] = 0;
    }
    setstr(rec.call[s], call);
    return s;
}

// The neighbour statistics and the address and comment of the line. A line
// of a mail that came from no partner teaches no neighbour slot. False when
// no slot was free or replaceable.
bool neighbour_update(hadr_t& rec, const char* line, const char* addr, const char* neighbour, int hop,
                      int origin, int32_t t, int32_t delay, int32_t now) {
    // The address as written replaces the stored one, but a bare call never
    // overwrites a hierarchical address learnt before.
    if (std::strchr(addr, '.') || !std::strchr(rec.adr, '.')) setstr(rec.adr, addr);
    if (neighbour[0]) {
        int s = neighbour_slot(rec, neighbour, hop, delay, now);
        if (s < 0) return false;
        if (++rec.count[s] > COUNT_HALVE)
            for (auto& c : rec.count) c = int16_t(c >> 1);
        rec.delay[s] = delay;
        rec.lastupdate[s] = now;
        rec.hops[s] = int16_t(hop);
    }
    rec.lastheader = t;
    char comment[128];
    line_comment(line, comment, sizeof comment);
    if (std::strlen(comment) > size_t(COMMENT_MIN) && (origin || !std::strstr(rec.rheader, "TRNM")))
        setstr(rec.rheader, comment, HADR_RHEADERLEN);
    return true;
}

// This mailbox's own record as it describes itself.
void own_record(hadr_t& rec, int32_t t) {
    rline(1);   // cuts the box header to what fits into the routing line
    char header[HADR_RHEADERLEN + 1];
    tarn::fmt_text(header, sizeof header, "[%.45s] TRNM%s", boxparams.boxheader, VERSION + 1);
    setstr(rec.rheader, header);
    rec.lastheader = rec.lastwp = t;
    setstr(rec.sysop, boxparams.sysopcall, HADR_CALLLEN);
    setstr(rec.hwtype, "AX25");
    setstr(rec.hwaddr, boxparams.mycall[0]);
    rec.bversion = OWN_BVERSION;
    setstr(rec.bvstring, "0");
}

// A valid neighbour call of the current task, or "".
const char* neighbour_call(const taskstate_t* ts) {
    if (!ts || !ts->logincall[0]) return "";
    char c[8];
    setstr(c, ts->logincall);
    return callok(c) ? ts->logincall : "";
}

// Reads an open file's record and hands it to change; writes it back when
// change returns true. 1 when written.
template <typename F>
int modify(const char* address, F change) {
    hadr_t rec;
    int written = 0;
    if (hadr_open()) {
        uint32_t n = lookup_open(address, rec, 0);
        if (n && change(rec)) written = writerec(hadrdb.fd, n, rec) ? 1 : 0;
    }
    hadr_close();
    return written;
}

bool take_purgereorg() {
    while (!lock_set("purgereorg"))
        if (wdelay(100)) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys, files, lookup

void hadr_key(const char* address, char (&key)[HADR_KEYLEN + 1]) {
    size_t n = 0;
    for (; address[n] && address[n] != '.' && n < size_t(HADR_KEYLEN); n++) key[n] = ascii_toupper(address[n]);
    key[n] = 0;
}

uint16_t hadr_hash(const char* key) { return strcrc(key); }

bool hadr_open() {
    lastfunc("hadr_open");
    if (hadrdb.fd < 0) {
        if (path_size(HADR_FILE) > 0) {
            hadrdb.fd = s_open(HADR_FILE, "sr+b");
        } else if (hadrdb.firstopen) {
            s_remove(HADR_HASHFILE);
            int fd = s_open(HADR_FILE, "sw+b");
            hadr_t zero{};
            if (fd < 0 || !writerec(fd, 0, zero)) trace(T_ABORT, "hadr_tryopen", "can't create");
            if (fd >= 0) s_close(fd);
            hadrdb.fd = s_open(HADR_FILE, "sr+b");
        }
    }
    if (hadrdb.hfd < 0) {
        // An update open creates a missing file, so ask first: only the
        // first open since start may create the hash file.
        int64_t hlen = path_size(HADR_HASHFILE);
        if (hlen >= 0 || hadrdb.firstopen) hadrdb.hfd = s_open(HADR_HASHFILE, hlen >= 0 ? "sr+b" : "sw+b");
        if (hadrdb.firstopen && hadrdb.hfd >= 0 && hlen < HADR_HASHSIZE) {
            // Lost slots make records unreachable: the start routine rebuilds.
            if (hadrdb.fd >= 0 && fd_size(hadrdb.fd) > HADR_RECSIZE) hadrdb.hashdamaged = true;
            hash_fill(hadrdb.hfd);
        }
    }
    hadrdb.firstopen = false;
    return hadrdb.fd >= 0 && hadrdb.hfd >= 0;
}

void hadr_close() {
    if (hadrdb.fd >= 0) s_close(hadrdb.fd);
    if (hadrdb.hfd >= 0) s_close(hadrdb.hfd);
    hadrdb.fd = hadrdb.hfd = -1;
}

uint32_t hadr_lookup(const char* address, hadr_t& rec, int create) {
    lastfunc("hadr_lookup");
    uint32_t n = hadr_open() ? lookup_open(address, rec, create) : 0;
    hadr_close();
    return n;
}

uint32_t newhadr(hadr_t& rec, int fd, int hfd) {
    lastfunc("newhadr");
    char key[HADR_KEYLEN + 1];
    hadr_key(rec.adr, key);
    uint16_t h = hadr_hash(key), head = 0;
    if (fd < 0 || hfd < 0 || !read_slot16(hfd, h, head)) return 0;
    int64_t n = fd_size(fd) / HADR_RECSIZE;
    if (n < 1) n = 1;   // record 0 is the placeholder
    if (n > int64_t(HADR_MAXRECORDS)) {
        trace(T_SERIOUS, "newhadr", "file full %s", key);
        return 0;
    }
    rec.next = head;
    if (!writerec(fd, uint32_t(n), rec) || !write_slot16(hfd, h, uint16_t(n))) {
        trace(T_SERIOUS, "newhadr", "write %s errno=%d", key, errno);
        return 0;
    }
    return uint32_t(n);
}

int hadr_rewrite(uint32_t n, const char* key, const hadr_t& rec) {
    lastfunc("hadr_rewrite");
    int written = 0;
    hadr_t there;
    if (n && hadr_open() && readrec(hadrdb.fd, n, there)) {
        char k[HADR_KEYLEN + 1];
        char adr[HADR_ADRLEN + 1];
        setstr(adr, there.adr);
        hadr_key(adr, k);
        if (std::strcmp(k, key) == 0) written = writerec(hadrdb.fd, n, rec) ? 1 : 0;
    }
    hadr_close();
    return written;
}

// ---------------------------------------------------------------------------
// Learning and completion

int update_hadr(const char* line, int hop, int origin) {
    lastfunc("update_hadr");
    if (!line) return 0;
    char copy[256];
    setstr(copy, line);   // the own refresh below reuses the routing-line buffer
    const char* a = rline_addr(copy);
    if (!a || !*a) return 0;
    char addr[HADR_ADRLEN + 1];
    normaddr(a, addr);
    int32_t t = rline_time(copy);
    if (t == 0) return 0;   // no readable date: no delay, no age, nothing to learn
    int32_t now = utcnow();
    int32_t delay = clamp32(int64_t(now) - t + DELAY_BIAS);
    waitfor(WF_YIELD);
    const taskstate_t* ts = curstate();
    hadr_t rec;
    int written = 0;
    uint32_t n = hadr_open() ? lookup_open(addr, rec, 1) : 0;
    if (n) {
        if (origin) count_origin(rec, ts);
        if (t > now) t = now;
        const char* neighbour = neighbour_call(ts);
        bool keep = true;
        if (hop >= 0 && rec.lastheader <= t)
            keep = neighbour_update(rec, copy, addr, neighbour, hop, origin, t, delay, now);
        char key[HADR_KEYLEN + 1];
        hadr_key(addr, key);
        if (keep && std::strcmp(key, boxparams.boxcall) == 0) own_record(rec, t);
        if (keep) written = writerec(hadrdb.fd, n, rec) ? 1 : 0;
    }
    hadr_close();
    return written;
}

void expand_hadr(char* address, int level) {
    lastfunc("expand_hadr");
    char addr[HADR_ADRLEN + 1];
    normaddr(address, addr);
    char key[HADR_KEYLEN + 1];
    hadr_key(addr, key);
    char bare[HADR_KEYLEN + 1];
    setstr(bare, key);
    subst(bare, '-', 0);
    if (boxparams.boxcall[0] && std::strcmp(bare, boxparams.boxcall) == 0) {
        char first[10];
        setstr(first, boxparams.mycall[0]);
        ascii_upcase(first);
        if (!std::strchr(addr, '-') || std::strcmp(key, first) == 0) setstr(addr, boxparams.boxadress);
    } else if (level > 1 && (!std::strchr(addr, '.') || level > 2)) {
        hadr_t rec;
        uint32_t n = hadr_lookup(addr, rec, 0);
        if (!n) {
            waitfor(WF_YIELD);
            n = hadr_lookup(addr, rec, 0);
            if (n) trace(T_LOG, "expand_hadr", "load retry %s", addr);
        }
        if (n && std::strlen(rec.adr) > 9 && std::strchr(rec.adr, '.')) setstr(addr, rec.adr);
    }
    size_t len = std::strlen(addr);
    if (len >= 5 && std::strcmp(addr + len - 5, ".EURO") == 0) addr[len - 2] = 0;
    std::memcpy(address, addr, std::strlen(addr) + 1);
}

int wpupdate_hadr(const hadr_wpinfo_t& wp) {
    lastfunc("wpupdate_hadr");
    int changes = 0;
    bool found = false;
    const int32_t now = utcnow();
    modify(wp.adr, [&](hadr_t& rec) {
        if (rec.lastwp >= wp.time) return false;
        found = true;
        rec.lastwp = wp.time;
        if (wp.adr[0]) {
            char addr[HADR_ADRLEN + 1];
            normaddr(wp.adr, addr);
            setstr(rec.adr, addr);
        }
        char sysop[7];
        setstr(sysop, wp.sysop);
        ascii_upcase(sysop);
        if (sysop[0]) {
            if (std::strcmp(sysop, rec.sysop) != 0) changes++;
            setstr(rec.sysop, sysop);
        }
        if (wp.hwtype[0] && wp.hwaddr[0]) {
            if (strncasecmp(wp.hwtype, rec.hwtype, sizeof rec.hwtype) != 0 ||
                strncasecmp(wp.hwaddr, rec.hwaddr, sizeof rec.hwaddr) != 0)
                changes++;
            setstr(rec.hwtype, wp.hwtype);
            setstr(rec.hwaddr, wp.hwaddr);
        }
        if (wp.bvstring[0]) setstr(rec.bvstring, wp.bvstring);
        rec.bversion = wp.bversion;
        if (changes > 0 || int64_t(rec.wpchange) < int64_t(now) - WP_REFRESH) {
            rec.wpchange = now;
            changes++;
        }
        return true;
    });
    if (!found || wp.hops > WP_MAXHOPS) return 0;
    return changes;
}

int hadr_wprotupdate(const char* address, int32_t c, uint32_t q, int16_t h, int32_t v) {
    lastfunc("hadr_wprotupdate");
    char addr[HADR_ADRLEN + 1];
    normaddr(address, addr);
    char key[HADR_KEYLEN + 1];
    hadr_key(addr, key);
    // The address names the log file: only a call may do that.
    if (!valid_key(key)) return 0;
    const taskstate_t* ts = curstate();
    char partner[7];
    setstr(partner, ts ? ts->logincall : "");
    const int32_t now = utcnow();
    char logname[40];
    std::snprintf(logname, sizeof logname, "fwd/wlog/r_%s.trn", key);
    ascii_lowcase(logname);
    FILE* log = s_fopen(logname, "sat");
    if (log)
        std::fprintf(log, "%-6.6s %-6.6s %s (%ld) %ld %-3d %-5ld", addr, partner, timestr(c, TIME_FORMAT_DATE),
                     long(c), long(v), int(h), long(q));
    // For an address that is itself a partner, the measurements of the
    // partner this news comes from decide whether it may be taken.
    int pi = fwd_index(partner);
    fwdpartner_t* pe = fwd_index(key) >= 0 && pi >= 0 ? &fwdtab.partners[pi] : nullptr;
    int changed = modify(addr, [&](hadr_t& rec) {
        bool replaceable = std::strncmp(rec.wprotcall, partner, 6) == 0 || rec.wprotquality >= q ||
                           rec.wprotquality == 0 || int64_t(now) - rec.wprottime > WPROT_STALE;
        bool newer = rec.wprottime < c || (rec.wprottime == c && rec.wprotquality >= q);
        if (!replaceable || !newer || q == 0 || q > 32767 || c > now) return false;
        if (pe && !(c >= pe->qualtime && (int64_t(c) - pe->qualtime > WPROT_PARTNER_GAP || pe->qualsent == pe->qualtime)))
            return false;
        rec.wprottime = c;
        setstr(rec.wprotcall, partner, HADR_CALLLEN);
        rec.bversion = v;
        rec.wprothops = h;
        rec.wprotquality = q;
        if (pe) {
            pe->qualcount = 1;
            pe->quality = int32_t(q);
            pe->qualtime = c;
        }
        return true;
    });
    if (log) {
        if (changed) std::fputs(" UPDATE HADR", log);
        std::fputs("\n", log);
        s_fclose(log);
    }
    return changed;
}

int32_t hadr_lasttime(const char* address) {
    lastfunc("hadr_lasttime");
    hadr_t rec;
    if (!hadr_lookup(address, rec, 0)) return 0;
    return rec.lastwp ? rec.lastwp : rec.lastheader;
}

void hadr_ownentry() {
    lastfunc("hadr_ownentry");
    if (!boxparams.boxcall[0]) return;
    update_hadr(rline(1), -1, 0);
}

// ---------------------------------------------------------------------------
// Rebuild and conversion

void reorghadr() {
    lastfunc("reorghadr");
    trace(T_LOG, "reorg", "hadr");
    s_remove(HADR_REORG_TMP);
    s_remove(HADR_HASH_REORG_TMP);
    int in = s_open(HADR_FILE, "lrb");
    if (in < 0) {
        trace(T_SERIOUS, "reorghadr", "can't open %s", HADR_FILE);
        return;
    }
    int64_t inlen = fd_size(in);
    if (lowspace(uint32_t(inlen > UINT32_MAX ? UINT32_MAX : inlen) + HADR_HASHSIZE)) {
        s_close(in);
        trace(T_SERIOUS, "reorghadr", "disk full");
        return;
    }
    int out = s_open(HADR_REORG_TMP, "lw+b");
    int hout = s_open(HADR_HASH_REORG_TMP, "lw+b");
    bool ok = out >= 0 && hout >= 0 && ftruncate(out, 0) == 0 && ftruncate(hout, 0) == 0 && hash_fill(hout);
    hadr_t rec{};
    ok = ok && writerec(out, 0, rec);
    const int32_t now = utcnow();
    unsigned kept = 0, errors = 0;
    for (uint32_t r = 1; ok; r++) {
        waitfor(WF_YIELD);
        if (!readrec(in, r, rec)) break;
        if (char* p = static_cast<char*>(std::memchr(rec.rheader, '\r', sizeof rec.rheader))) *p = 0;
        if (char* p = static_cast<char*>(std::memchr(rec.rheader, '\n', sizeof rec.rheader))) *p = 0;
        if (!rec.adr[0]) continue;
        if (int64_t(rec.lastheader) < int64_t(now) - REORG_HEADER_AGE && int64_t(rec.lastwp) < int64_t(now) - REORG_WP_AGE)
            continue;
        char key[HADR_KEYLEN + 1];
        hadr_key(rec.adr, key);
        hadr_t other;
        if (strnlen(rec.adr, sizeof rec.adr) == sizeof rec.adr || !valid_key(key) ||
            chainwalk(key, out, hout, other, REORG_MAXSTEPS, "reorghadr") != 0) {
            errors++;
            continue;
        }
        terminate_strings(rec);
        if (std::strlen(rec.rheader) < size_t(COMMENT_MIN)) std::memset(rec.rheader, 0, sizeof rec.rheader);
        if (!newhadr(rec, out, hout)) ok = false;
        else kept++;
    }
    s_close(in);
    if (out >= 0) s_close(out);
    if (hout >= 0) s_close(hout);
    if (!ok) {
        trace(T_SERIOUS, "reorghadr", "write failed, old files kept");
        s_remove(HADR_REORG_TMP);
        s_remove(HADR_HASH_REORG_TMP);
        return;
    }
    trace(T_LOG, "reorghadr", "%u hadrs, %u errors", kept, errors);
    install_rebuilt(HADR_REORG_TMP, HADR_FILE, HADR_BAK);
    install_rebuilt(HADR_HASH_REORG_TMP, HADR_HASHFILE, HADR_HASH_BAK);
    hadrdb.repairs = 0;
    hadrdb.hashdamaged = false;
}

namespace {

// One hadr2.trn record in the current layout.
void convert_old(const uint8_t* old, hadr_t& rec) {
    std::memset(&rec, 0, sizeof rec);
    char* base = reinterpret_cast<char*>(&rec);
    for (const auto& f : hadr2_fields)
        for (int i = 0; i < (f.count == 1 ? 1 : HADR_OLD_NEIGHBOURS); i++)
            std::memcpy(base + f.newoff + i * f.size, old + f.oldoff + i * f.size, f.size);
    terminate_strings(rec);
}

void convert_hadr2() {
    trace(T_LOG, "hadr", "converting format");
    {
        SharedFile in(HADR_OLDFILE, "srb");
        SharedFile out(HADR_REORG_TMP, "swb");
        if (!in || !out) return;
        uint8_t old[HADR_OLD_RECSIZE];
        hadr_t rec;
        while (std::fread(old, HADR_OLD_RECSIZE, 1, in.get()) == 1) {
            convert_old(old, rec);
            if (std::fwrite(&rec, HADR_RECSIZE, 1, out.get()) != 1) {
                trace(T_SERIOUS, "hadr", "write %s", HADR_REORG_TMP);
                out.close();
                s_remove(HADR_REORG_TMP);
                return;
            }
        }
        if (std::fflush(out.get()) != 0) return;
    }
    if (path_size(HADR_FILE) >= 0) install_rebuilt(HADR_REORG_TMP, HADR_FILE, HADR_BAK);
    else if (s_rename(HADR_REORG_TMP, HADR_FILE) != 0) trace(T_SERIOUS, "hadr", "rename errno=%d", errno);
}

}  // namespace

void hadr_convert() {
    lastfunc("hadr_convert");
    int32_t oldtime = regfiletime(HADR_OLDFILE);
    if (oldtime > regfiletime(HADR_FILE)) convert_hadr2();
    hadr_open();
    hadr_close();
    if (hadrdb.hashdamaged && take_purgereorg()) {
        trace(T_SERIOUS, "hadr", "%s damaged, rebuilding", HADR_HASHFILE);
        reorghadr();
        lock_clr("purgereorg");
    }
}

void hadr_reset() {
    hadr_close();
    hadrdb = hadr_state_t{};
}

}  // namespace tarn
