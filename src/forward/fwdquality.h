// The link-quality measurement after each mail sent to a partner: a sample
// of seconds per 100000 bytes, aged by the time since the last one and
// averaged into the partner's `quality`, logged in the partner's routing
// log fwd/wlog/r_<call>.trn; every five hours the result is offered as a
// routing record for the partner.
#pragma once

#include <cstdint>

#include "post/fwdconfig.h"

namespace tarn {

constexpr int32_t QUALITY_NONE = 32767;

struct fwdquality_hooks_t {
    // Propagates a routing record (address, version, time, hops, quality).
    // The address database logs the record it is offered on a line of the
    // address's routing log (without a line in front of it: the caller
    // begins that line). Null: no routing records are produced.
    const char* (*rline)(const char* address, int version, int32_t time, int hops, int32_t quality) = nullptr;
};
extern fwdquality_hooks_t fwdquality_hooks;

// One measurement: bytes sent in seconds to partner p.
void fwd_quality(fwdpartner_t& p, long bytes, long seconds);

// Hands the routing record of partner p (version 10, hops 1, time and
// quality as given) on, and logs it in the partner's routing log on a line
// that begins with mark ("C " for a measurement, "D " for a lost link).
// Without the hook the line holds only the mark.
void partner_rline(const fwdpartner_t& p, const char* mark, int32_t time, int32_t quality);

// Appends text to the routing log of call.
void routelog(const char* call, const char* text);

}  // namespace tarn
