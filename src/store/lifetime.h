// SETLIFETIME and LT: a new kept lifetime for a stored message.
//
// The kept lifetime (`lifetime_eff`) counts from the arrival, so a new one
// of n days from now is n + the days since arrival, at most 999. It lives in
// three places, each rewritten in place with its own length: the second
// number after " #" in line 1 of the message file, bytes 51-53 of the index
// record and, for a bulletin, the same bytes of its check-list record.
#pragma once

#include <cstdint>

namespace tarn {

// The kept lifetime for days more days from now of a message that arrived
// at arrival (now: the current time): days + whole days since arrival, at
// most LIFETIME_UNLIMITED, never below 0.
int lifetime_from_now(int days, int32_t arrival, int32_t now);

// Rewrites the kept lifetime of the current message (`mailpath`, `fname`,
// `listpath`) to keep it days more days. Missing places are traced; the
// others are still updated.
void marklifetime(int days);

}  // namespace tarn
