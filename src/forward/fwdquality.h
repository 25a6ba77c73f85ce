// The link-quality measurement after each mail sent to a partner: a sample
// of seconds per 100000 bytes, aged by the time since the last one and
// averaged into the partner's `quality`, logged in the partner's routing
// log fwd/wlog/r_<call>.trn; every five hours the result is offered as a
// routing record for the partner.
#pragma once

#include <cstdint>

#include "forward/fwdconfig.h"

namespace tarn {

constexpr int32_t QUALITY_NONE = 32767;

struct fwdquality_hooks_t {
    // Propagates a routing record (address, version, time, hops, quality)
    // and returns its line for the routing log ("" = none). Null: no
    // routing records are produced.
    const char* (*rline)(const char* address, int version, int32_t time, int hops, int32_t quality) = nullptr;
};
extern fwdquality_hooks_t fwdquality_hooks;

// One measurement: bytes sent in seconds to partner p.
void fwd_quality(fwdpartner_t& p, long bytes, long seconds);

// Appends text to the routing log of call.
void routelog(const char* call, const char* text);

}  // namespace tarn
