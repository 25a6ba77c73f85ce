// PATH, FIND, FWDCHECK and the address listing.
//
// The texts are the mailbox's own and fixed; the numbered ones come from the
// user's language. The listing reads hadr4.trn from front to back with a
// long read (writers are not held up) and yields after every record.
#include "post/hadrcmd.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "kernel/sharedfile.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "connection/cmdoptions.h"
#include "util/textscan.h"
#include "users/langtext.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int TEXT_ROUTE = 12;
constexpr int TEXT_UNKNOWN = 13;
constexpr int TEXT_VIA = 14;
constexpr int TEXT_HERE = 16;
constexpr int TEXT_SYNTAX = 17;
constexpr int PARTNERS_SIZE = 168;
constexpr size_t PARTNERS_INLINE = 37;   // a longer partner list goes on a line of its own
constexpr int32_t MINDELAY_START = 8640000;
constexpr int TIME_FORMAT_DATE = 12;
constexpr int DUR_SHORT = 1;
constexpr int HOPS_START = 1000;
constexpr const char* BROWSE_ADDRESSEE = "3DA";   // routes like a personal mail to the mailbox
constexpr int BROWSE_BUFFER = 4096;
constexpr int EDIT_BVERSION = 10;

bool has(uint32_t options, char letter) { return (options & optbit(letter)) != 0; }

// The address argument: one leading '@' and blanks skipped, the first word
// upper-cased and cut to 39 characters.
bool take_address(const char* args, char (&addr)[HADR_ADRLEN + 1]) {
    const char* p = args ? args : "";
    while (*p == ' ') p++;
    if (*p == '@') p++;
    while (*p == ' ') p++;
    size_t n = 0;
    while (p[n] && (unsigned char)p[n] > ' ' && n < size_t(HADR_ADRLEN)) n++;
    std::memcpy(addr, p, n);
    addr[n] = 0;
    ascii_upcase(addr);
    return n > 0;
}

// The route to address for the addressee, the partner list in partners.
int route(const char* address, const char* addressee, char (&partners)[PARTNERS_SIZE]) {
    partners[0] = 0;
    taskstate_t* ts = curstate();
    if (!ts || !hadr_hooks.route) return ROUTE_UNKNOWN;
    std::snprintf(ts->atbbs, sizeof ts->atbbs, "%s", address);
    int r = hadr_hooks.route(addressee, partners, PARTNERS_SIZE);
    partners[PARTNERS_SIZE - 1] = 0;
    return r;
}

bool slot_used(const hadr_t& rec, int i) { return rec.call[i][0] != 0; }
bool slot_partner(const hadr_t& rec, int i) { return slot_used(rec, i) && fwd_index(rec.call[i]) >= 0; }

int32_t smallest_delay(const hadr_t& rec) {
    int32_t m = MINDELAY_START;
    for (int i = 0; i < HADR_NEIGHBOURS; i++)
        if (slot_used(rec, i) && rec.delay[i] < m) m = rec.delay[i];
    return m;
}

// One row of the neighbour table, with the heading before the first.
void neighbour_row(const hadr_t& rec, int i, int32_t mindelay, bool& heading, const listsink_t& out) {
    if (!heading) sink_put(out, "Neighbour Count Update +Delay Hops\n");
    heading = true;
    int32_t now = utcnow();
    sink_printf(out, "%-9s%6d%7s%7s%5d\n", rec.call[i], rec.count[i], durstr(now - rec.lastupdate[i], DUR_SHORT),
           durstr(rec.delay[i] - mindelay, DUR_SHORT), rec.hops[i]);
}

// Mails seen and the newest slot update.
int32_t newest_update(const hadr_t& rec) {
    int32_t newest = 0;
    for (int i = 0; i < HADR_NEIGHBOURS; i++)
        if (slot_used(rec, i) && rec.lastupdate[i] > newest) newest = rec.lastupdate[i];
    return newest;
}

// Counts of the listing.
struct browsecount_t {
    unsigned searched = 0, found = 0;
    long active = 0, fwd = 0, unknown = 0, local = 0;
    bool heading = false;
};

void browse_heading(uint32_t options, browsecount_t& n, const listsink_t& out) {
    if (n.heading) return;
    n.heading = true;
    if (has(options, 'R')) {
        sink_put(out, "   Time  Address                                 Forward  Qlty Hops\n");
        return;
    }
    sink_put(out, "Mails Since Address");
    if (has(options, 'F')) sink_put(out, "                                Forward\n");
    else if (has(options, 'H')) sink_put(out, "                Header\n");
    else sink_put(out, "/Header\n");
}

// One record of the listing.
void browse_record(const hadr_t& rec, const char* text, uint32_t options, browsecount_t& n, const listsink_t& out) {
    int hits = 0;
    if (!text[0]) hits = 1;
    else {
        if (!has(options, 'P') && stristr(rec.rheader, text)) hits++;
        if (!has(options, 'H') && std::strstr(rec.adr, text)) hits++;
        if (has(options, 'R')) hits++;
    }
    if (!hits) return;
    n.found++;
    int32_t newest = newest_update(rec);
    char partners[PARTNERS_SIZE] = "";
    int r = ROUTE_UNKNOWN;
    if (has(options, 'F') || has(options, 'R')) {
        r = route(rec.adr, BROWSE_ADDRESSEE, partners);
        switch (r) {
        case ROUTE_ACTIVE: n.active++; break;
        case ROUTE_PARTNERS: n.fwd++; break;
        case ROUTE_LOCAL: n.local++; break;
        default: n.unknown++; break;
        }
    }
    if (has(options, 'R') && r != ROUTE_ACTIVE) {
        n.found--;
        return;
    }
    if (has(options, 'N') && !(has(options, 'F') && r == ROUTE_UNKNOWN)) return;
    if (has(options, 'C')) return;
    int32_t now = utcnow();
    if (has(options, 'R')) {
        if (text[0] && !std::strstr(partners, text)) {
            n.found--;
            return;
        }
        browse_heading(options, n, out);
        sink_printf(out, "%7s: %-39s %-6.6s  %5ld %3d\n", durstr(now - rec.wprottime, DUR_SHORT), rec.adr, partners,
               long(rec.wprotquality), rec.wprothops);
        return;
    }
    browse_heading(options, n, out);
    long mails = long(rec.bulletins) + long(rec.usermails);
    if (has(options, 'H')) sink_printf(out, "%5ld%5s: %-22.22s", mails, durstr(now - newest, DUR_SHORT), rec.adr);
    else sink_printf(out, "%5ld%5s: %-39s", mails, durstr(now - newest, DUR_SHORT), rec.adr);
    if (has(options, 'F')) {
        switch (r) {
        case ROUTE_PARTNERS: sink_printf(out, "%s\n", partners); break;
        case ROUTE_ACTIVE: sink_printf(out, "%s (Active Routing)\n", partners); break;
        case ROUTE_UNKNOWN: sink_put(out, "-unknown-\n"); break;
        case ROUTE_LOCAL: sink_put(out, "-here-\n"); break;
        default: sink_put(out, "???\n"); break;
        }
    } else if (has(options, 'H')) {
        sink_printf(out, " %1.44s\n", rec.rheader);
    } else {
        sink_printf(out, "\n            %1.44s\n", rec.rheader);
    }
}

}  // namespace

void show_hadr(const char* address, uint32_t options, const listsink_t& out) {
    lastfunc("show_hadr");
    hadr_t rec;
    if (!hadr_lookup(address, rec, 0)) return;
    sink_printf(out, "\nH-Addr:      %s\n", rec.adr);
    sink_printf(out, "R-Header:    %s\n", rec.rheader);
    if (rec.lastbid[0]) sink_printf(out, "Last BID:    %s\n", rec.lastbid);
    if (rec.lastboard[0]) sink_printf(out, "Last Board:  %s\n", rec.lastboard);
    if (rec.lastuser[0]) sink_printf(out, "Last User:   %s\n", rec.lastuser);
    sink_printf(out, "Header Date: %s\n", timestr(rec.lastheader, TIME_FORMAT_DATE));
    if (rec.sysop[0]) {
        user_t u;
        const char* name = loaduser(rec.sysop, u, 0) ? u.name : "";
        sink_printf(out, "Sysop:       %s %s\n", rec.sysop, name);
    }
    if (rec.hwtype[0] && rec.hwaddr[0]) sink_printf(out, "HW-Address:  %s: %s\n", rec.hwtype, rec.hwaddr);
    if (rec.bversion && rec.bvstring[0] && rec.lastwp)
        sink_printf(out, "BVersion:    %ld %s (%s)\n", long(rec.bversion), rec.bvstring, timestr(rec.lastwp, TIME_FORMAT_DATE));
    if (rec.bulletins) sink_printf(out, "Bulletins:   %ld\n", long(rec.bulletins));
    if (rec.usermails) sink_printf(out, "Usermails:   %ld\n", long(rec.usermails));
    int32_t mindelay = smallest_delay(rec);
    bool heading = false;
    for (int i = 0; i < HADR_NEIGHBOURS; i++)
        if (slot_partner(rec, i)) neighbour_row(rec, i, mindelay, heading, out);
    if (has(options, 'R') && rec.wprottime)
        sink_printf(out, "WPROT Routing Info:\n%-6.6s hops: %d, quality: %ld (%s)\n", rec.wprotcall, rec.wprothops,
               long(rec.wprotquality), timestr(rec.wprottime, TIME_FORMAT_DATE));
}

void showpath(char* args, int mode, uint32_t options, const listsink_t& out) {
    lastfunc("showpath");
    const taskstate_t* ts = curstate();
    if (mode == 1 && has(options, 'S')) {
        browse_hadr(args ? args : "", options, out);
        return;
    }
    if (mode == 1 && has(options, 'E') && ts && ts->sysop) {
        hadr_edit(options, args ? args : "", out);
        return;
    }
    char addr[HADR_ADRLEN + 1];
    if (!take_address(args, addr)) {
        sink_put(out, ms(TEXT_SYNTAX));
        return;
    }
    char partners[PARTNERS_SIZE];
    int r = route(addr, addr, partners);
    if (mode || r == ROUTE_UNKNOWN) sink_printf(out, ms(TEXT_ROUTE), addr);
    switch (r) {
    case ROUTE_UNKNOWN: sink_put(out, ms(TEXT_UNKNOWN)); break;
    case ROUTE_PARTNERS:
    case ROUTE_ACTIVE:
        if (!mode) break;
        sink_put(out, ms(TEXT_VIA));
        if (std::strlen(partners) > PARTNERS_INLINE) sink_put(out, ":\n");
        sink_put(out, partners);
        if (r == ROUTE_ACTIVE) sink_put(out, " (Active Routing)");
        sink_put(out, "\n");
        break;
    case ROUTE_LOCAL:
        if (mode) sink_put(out, ms(TEXT_HERE));
        break;
    default: break;
    }
    if (mode == 2 || (mode == 1 && has(options, 'A'))) show_hadr(addr, options, out);
}

void browse_hadr(const char* text, uint32_t options, const listsink_t& out) {
    lastfunc("browse_hadr");
    char search[HADR_ADRLEN + 1];
    while (text && *text == ' ') text++;
    std::snprintf(search, sizeof search, "%s", text ? text : "");
    cut_blank(search);
    ascii_upcase(search);
    browsecount_t n;
    FILE* f = s_fopen(HADR_FILE, "lrb");
    if (f) {
        std::setvbuf(f, nullptr, _IOFBF, BROWSE_BUFFER);
        hadr_t rec;
        // Record 0 is the placeholder.
        bool ok = std::fread(&rec, HADR_RECSIZE, 1, f) == 1;
        while (ok && std::fread(&rec, HADR_RECSIZE, 1, f) == 1) {
            rec.adr[sizeof rec.adr - 1] = 0;
            rec.rheader[sizeof rec.rheader - 1] = 0;
            if (rec.adr[0]) {
                n.searched++;
                browse_record(rec, search, options, n, out);
            }
            waitfor(WF_YIELD);
            if (sink_interrupted(out)) break;
        }
        s_fclose(f);
    }
    if (has(options, 'F') && n.found > 0)
        sink_printf(out, "%ld active-routing, %ld fwd, %ld unknown, %ld nofwd, ", n.active, n.fwd, n.unknown, n.local);
    sink_printf(out, "\n%u searched, %u found.\n", n.searched, n.found);
}

void hadr_edit(uint32_t options, const char* args, const listsink_t& out) {
    lastfunc("hadr_edit");
    char addr[HADR_ADRLEN + 1];
    const char* rest = nextword(args ? args : "", addr, HADR_ADRLEN);
    ascii_upcase(addr);
    char key[HADR_KEYLEN + 1];
    hadr_key(addr, key);
    hadr_t rec;
    uint32_t n = hadr_lookup(addr, rec, 0);
    const int32_t now = utcnow();
    if (n) {
        if (has(options, 'D')) {
            std::memset(rec.adr, 0, sizeof rec.adr);
            std::memset(rec.rheader, 0, sizeof rec.rheader);
        } else if (has(options, 'W')) {
            rec.wprottime = 0;
            rec.wprotspare = 0;
            std::snprintf(rec.wprotcall, sizeof rec.wprotcall, "%.6s", addr);
            rec.bversion = EDIT_BVERSION;
            rec.wprothops = 1;
            rec.wprotquality = 0;
        } else if (has(options, 'H')) {
            std::snprintf(rec.rheader, sizeof rec.rheader, "%.60s", rest);
            rec.lastheader = now;
        } else if (has(options, 'A')) {
            std::snprintf(rec.adr, sizeof rec.adr, "%s", addr);
            rec.lastheader = now;
        } else if (has(options, 'T')) {
            char date[80];
            std::snprintf(date, sizeof date, "%s", rest);
            // A date that cannot be read (the user has been told) changes nothing.
            if (int32_t t = parsedate(date)) rec.lastheader = t;
        }
        hadr_rewrite(n, key, rec);
    } else if (has(options, 'A') && (n = hadr_lookup(addr, rec, 1)) != 0) {
        rec.lastheader = now;
        hadr_rewrite(n, key, rec);
    } else if (!n) {
        sink_printf(out, "edit_hadr: %s not found.\n", addr);
    }
    show_hadr(addr, options, out);
}

void fwdcheck(char* args, uint32_t options, const listsink_t& out) {
    lastfunc("fwdcheck");
    char addr[HADR_ADRLEN + 1];
    if (!take_address(args, addr)) return;
    char partners[PARTNERS_SIZE];
    int r = route(addr, addr, partners);
    if (r == ROUTE_UNKNOWN || r == ROUTE_LOCAL) {
        sink_printf(out, "%s ", addr);
        sink_put(out, ms(r == ROUTE_UNKNOWN ? TEXT_UNKNOWN : TEXT_HERE));
        return;
    }
    cut_blank(partners);
    hadr_t rec;
    if (!hadr_lookup(addr, rec, 0)) return;
    sink_printf(out, "Fwd-Check:        %s (%s)\n\n", addr, rec.adr);
    char possible[HADR_NEIGHBOURS * 8 + 1] = "";
    int best = HOPS_START;
    int32_t mindelay = smallest_delay(rec);
    bool heading = false;
    for (int i = 0; i < HADR_NEIGHBOURS; i++) {
        if (!slot_partner(rec, i)) continue;
        if (rec.hops[i] < best) {
            best = rec.hops[i];
            std::snprintf(possible, sizeof possible, "%s", rec.call[i]);
        } else if (rec.hops[i] == best) {
            size_t len = std::strlen(possible);
            std::snprintf(possible + len, sizeof possible - len, " %s", rec.call[i]);
        }
        if (has(options, 'A')) neighbour_row(rec, i, mindelay, heading, out);
    }
    if (has(options, 'A')) sink_put(out, "\n");
    sink_printf(out, "Current Routing:        %s\n", partners);
    sink_printf(out, "Possible best Routing:  %s\n", possible);
    if (std::strcmp(partners, possible) != 0) sink_put(out, "\nChange fwd.trn or switch on autorouter!\n");
}

}  // namespace tarn
