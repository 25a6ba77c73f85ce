// The routing cascade. One attempt (weiterleiten4) scans the destination
// names of fwd.trn once for the best match (an exact mailbox call beats
// every area, a longer area beats a shorter one) and for a forced entry
// ("*BOARD" or "*CALL"), tries active routing from the address database,
// and falls back to prefix patterns ("N0B*") and the default route "**".
// The partner selection then applies option -R: a partner with -R gets
// bulletins only where a forced entry names it, every other partner never
// gets a bulletin of a board forced onto another partner.
#include "post/route.h"

#include <cstdio>
#include <cstring>

#include "connection/taskstate.h"
#include "post/fwdconfig.h"
#include "post/hadr.h"
#include "kernel/boxparams.h"
#include "kernel/task.h"
#include "kernel/timedate.h"
#include "util/callsign.h"
#include "store/convert.h"
#include "util/textscan.h"
#include "users/userdb.h"

namespace tarn {

namespace {

constexpr int CALLPART_MAX = 8;
constexpr int DESTNAME_MAX = 39;
constexpr uint32_t OPTION_R = 1u << ('R' - 'A');
constexpr const char* DEFAULT_ROUTE = "**";
constexpr const char* NO_ACTIVE_NET = "DLNET";

template <size_t N>
void copy(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

// The call part of an address (up to '.', at most 8 characters); an own call
// with SSID counts as the own call.
void callpart(const char* address, char (&c)[CALLPART_MAX + 1]) {
    size_t n = 0;
    while (address[n] && address[n] != '.' && n < size_t(CALLPART_MAX)) n++;
    std::memcpy(c, address, n);
    c[n] = 0;
    ascii_upcase(c);
    if (boxparams.boxcall[0] && std::strstr(c, boxparams.boxcall)) subst1(c, '-', 0);
}

bool validcall(const char* s) {
    char c[CALLPART_MAX + 1];
    copy(c, s);
    return std::strlen(s) <= 6 && callok(c);
}

bool ends_with(const char* text, const char* tail) {
    size_t a = std::strlen(text), b = std::strlen(tail);
    return b <= a && std::strcmp(text + a - b, tail) == 0;
}

// Walks the destination names of the loaded table: f(name, mask).
template <typename F>
void each_destination(F f) {
    const char* p = fwdtab.destlist;
    for (int i = 0; p && *p && i < fwdtab.destcount; i++) {
        char name[DESTNAME_MAX + 1];
        size_t n = std::strcspn(p, " ");
        size_t k = n < size_t(DESTNAME_MAX) ? n : size_t(DESTNAME_MAX);
        std::memcpy(name, p, k);
        name[k] = 0;
        f(name, fwdtab.destmask ? fwdtab.destmask[i] : 0u);
        p += n;
        while (*p == ' ') p++;
    }
}

// What the first scan found.
struct scan_t {
    int best = 0;
    uint32_t mask = 0;     // M: the best-matching destination
    uint32_t forced = 0;   // F: "*BOARD" or "*CALL"
};

scan_t scan_destinations(const char* S, const char* C, const char* T) {
    scan_t s;
    const size_t L = std::strlen(T);
    each_destination([&](const char* name, uint32_t m) {
        char starc[CALLPART_MAX + 2];
        std::snprintf(starc, sizeof starc, "*%s", C);
        if (*S && std::strcmp(name, S) == 0 && m) s.forced = m;
        else if (*C && std::strcmp(name, starc) == 0) s.forced = m;
        int len = int(std::strlen(name));
        if (len <= s.best || !m) return;
        if (*C && std::strcmp(name, C) == 0) {
            s.best = ROUTE_BEST_CALL;
            s.mask = m;
        } else if (*T && (std::strcmp(name, T) == 0 ||
                          (size_t(len) < L && (name[0] == '.' || validcall(name)) && ends_with(T, name)))) {
            s.best = len;
            s.mask = m;
        }
    });
    return s;
}

// The second scan, for a name without match: "**" and prefix patterns.
void scan_patterns(const char* X, scan_t& s) {
    each_destination([&](const char* name, uint32_t m) {
        if (std::strcmp(name, DEFAULT_ROUTE) == 0) {
            if (s.best == 0 && m) s.mask = m;
            return;
        }
        const char* star = name[0] ? std::strchr(name + 1, '*') : nullptr;
        if (!star || !m) return;
        int len = int(star - name);
        if (len > s.best && std::strncmp(X, name, size_t(len)) == 0) {
            s.best = len;
            s.mask = m;
        }
    });
}

// Active routing: the neighbour the routing protocol names for C, when it
// is a configured partner and the data is fresh.
bool active_route(const char* C, char* list, size_t size) {
    hadr_t rec;
    if (!hadr_lookup(C, rec, 0)) return false;
    rec.adr[sizeof rec.adr - 1] = 0;
    rec.wprotcall[sizeof rec.wprotcall - 1] = 0;
    char own[HADR_ADRLEN + 1];
    copy(own, boxparams.boxcall);
    expand_hadr(own, 3);
    if (std::strstr(own, NO_ACTIVE_NET) && std::strstr(rec.adr, NO_ACTIVE_NET)) return false;
    int32_t now = utcnow();
    if (rec.wprotquality < 1 || rec.wprotquality > uint32_t(ROUTE_ACTIVE_MAXQUALITY)) return false;
    if (rec.wprottime > now || now - rec.wprottime >= ROUTE_ACTIVE_MAXAGE) return false;
    if (!rec.wprotcall[0] || fwd_index(rec.wprotcall) < 0) return false;
    std::snprintf(list, size, "%s ", rec.wprotcall);
    return true;
}

// The partners of the masks, in table order.
void select_partners(bool personal, uint32_t M, uint32_t F, char* list, size_t size) {
    size_t len = std::strlen(list);
    for (int p = 0; p < fwdtab.partnercount && p < FWD_MAXPARTNERS && p < 32; p++) {
        const fwdpartner_t& partner = fwdtab.partners[p];
        if (!partner.call[0]) break;
        uint32_t bit = 1u << p;
        if (F & bit) M &= ~bit;
        if (!((M | F) & bit)) continue;
        bool r = (partner.options & OPTION_R) != 0;
        if (!(personal || ((F & bit) && r) || (!(F & bit) && !r))) continue;
        size_t add = std::strlen(partner.call) + 1;
        if (len + add >= size_t(ROUTE_LIST_MAX) || len + add >= size) continue;
        std::snprintf(list + len, size - len, "%s ", partner.call);
        len += add;
    }
}

}  // namespace

int weiterleiten4(int learn, const char* addressee, int level) {
    lastfunc("weiterleiten4");
    taskstate_t* ts = curstate();
    if (!ts || !addressee) return ROUTE_UNKNOWN;
    ts->fwdlist[0] = 0;
    const bool personal = validcall(addressee);
    char A[HADR_ADRLEN + 1];
    copy(A, ts->atbbs);
    ascii_upcase(A);
    if (A[0] && addrtype(A) == 0) return ROUTE_UNKNOWN;
    if (personal && A[0] && addrtype(A) != 1) return ROUTE_UNKNOWN;

    char C[CALLPART_MAX + 1];
    callpart(A, C);
    if (C[0] && std::strcmp(C, boxparams.boxcall) == 0 && ts->fwdmode != 0) A[0] = 0;
    if (personal && (!A[0] || learn)) {
        // Fills an empty address from the home mailbox; a given one may
        // become the addressee's home mailbox when none is known.
        user_mybbs(addressee, A, sizeof A, A[0] ? 1 : 0);
        if (A[0]) copy(ts->atbbs, A);
    }
    if (!A[0]) return personal ? ROUTE_UNKNOWN : ROUTE_LOCAL;

    callpart(A, C);
    char X[HADR_ADRLEN + 1];
    copy(X, A);
    const bool Ccall = validcall(C);
    if (Ccall) {
        if (std::strcmp(C, boxparams.boxcall) == 0) return ROUTE_LOCAL;
        copy(X, C);
        expand_hadr(X, level);
        if (std::strchr(X, '.')) copy(ts->atbbs, X);
        else copy(X, A);
    }
    strip_hadr(X);
    const char* dot = std::strchr(X, '.');
    char T[HADR_ADRLEN + 1];
    copy(T, dot ? dot : X);
    char S[CALLPART_MAX + 2] = "";
    if (!personal) std::snprintf(S, sizeof S, "*%.8s", addressee);

    scan_t s = scan_destinations(S, C, T);
    if (Ccall && active_route(C, ts->fwdlist, sizeof ts->fwdlist)) return ROUTE_ACTIVE;
    if (s.mask == 0) {
        subst1(X, '.', 0);
        if (!X[0]) return ROUTE_UNKNOWN;
        scan_patterns(X, s);
        if (s.mask == 0) return ROUTE_UNKNOWN;
    }
    select_partners(personal, s.mask, s.forced, ts->fwdlist, sizeof ts->fwdlist);
    return ts->fwdlist[0] ? ROUTE_PARTNERS : ROUTE_UNKNOWN;
}

int weiterleiten(int learn, const char* addressee) {
    lastfunc("weiterleiten");
    taskstate_t* ts = curstate();
    if (!ts || !addressee) return ROUTE_UNKNOWN;
    char who[sizeof ts->dest];
    copy(who, addressee);
    int r = weiterleiten4(learn, who, 2);
    if (r) return r;
    if (addrtype(ts->atbbs) == 0) return ROUTE_UNKNOWN;

    char saved[sizeof ts->atbbs];
    copy(saved, ts->atbbs);
    char converted[sizeof ts->atbbs];
    copy(converted, ts->atbbs);
    convat(converted);
    if (std::strcmp(converted, saved) != 0) {
        copy(ts->atbbs, converted);
        r = weiterleiten4(learn, who, 3);
        if (r) return r;
    }
    copy(ts->atbbs, saved);
    if (!validcall(who)) return ROUTE_UNKNOWN;

    user_t u;
    if (loaduser(who, u, 0) && u.mybbs[0]) {
        u.mybbs[sizeof u.mybbs - 1] = 0;
        copy(ts->atbbs, u.mybbs);
        r = weiterleiten4(learn, who, 3);
        if (r) return r;
        copy(ts->atbbs, saved);
    }
    ts->fwdlist[0] = 0;
    return ROUTE_UNKNOWN;
}

void route_install() {
    hadr_hooks.route = [](const char* addressee, char* partners, int size) {
        taskstate_t* ts = curstate();
        if (!ts || !partners || size <= 0) return int(ROUTE_UNKNOWN);
        int r = weiterleiten(0, addressee);
        std::snprintf(partners, size_t(size), "%s", ts->fwdlist);
        return r;
    };
}

}  // namespace tarn
