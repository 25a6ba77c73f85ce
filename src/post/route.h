// Forward routing: which partners of fwd.trn get a message, decided from
// its addressee and @ address with the destination table, the address
// database (completed addresses and active-routing data), the address
// conversion table and the addressee's home mailbox.
//
// Routing works on the current task's mail fields and writes its result
// into `fwdlist`: the partner calls, each followed by one blank. It may
// complete `atbbs` (a mailbox call becomes its full address, an empty
// address of a personal mail the addressee's home mailbox).
#pragma once

namespace tarn {

constexpr int ROUTE_LIST_MAX = 168;           // characters of the partner list
constexpr int ROUTE_BEST_CALL = 39;           // weight of an exact mailbox-call match
constexpr int ROUTE_ACTIVE_MAXAGE = 259200;   // seconds routing-protocol data stays usable
constexpr int ROUTE_ACTIVE_MAXQUALITY = 32766;

// One routing attempt for addressee at the task's `atbbs`, with the
// address-database completion level (2 or 3). learn lets a personal mail's
// address become the addressee's home mailbox. Returns a ROUTE_ value of
// post/hadr.h; `fwdlist` holds the partners for ROUTE_PARTNERS and
// ROUTE_ACTIVE and is empty otherwise.
int weiterleiten4(int learn, const char* addressee, int level);

// The whole cascade: the address as given, then converted by convat.trn,
// then the addressee's home mailbox. `atbbs` is kept as the first attempt
// that found a route left it; a failed conversion is undone.
int weiterleiten(int learn, const char* addressee);

// Installs hadr_hooks.route, through which PATH and FIND route.
void route_install();

}  // namespace tarn
