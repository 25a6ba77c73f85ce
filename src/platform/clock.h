// The platform clock: a monotonic source for the tick counter and the
// system's wall clock. Everything in the mailbox reads time through these two
// functions, so a test can install its own source and run time at will.
#pragma once

#include <cstdint>

namespace tarn::platform {

class ClockSource {
public:
    virtual ~ClockSource() = default;
    // Nanoseconds since an arbitrary fixed start; never goes backwards.
    virtual int64_t monotonic_ns() = 0;
    // Seconds since 1970-01-01 UTC as the system clock shows it.
    virtual int64_t wall_seconds() = 0;
    // Seconds east of UTC of the system's local zone at the given UTC time.
    virtual int32_t zone_offset(int64_t utc) = 0;
    // Called when the scheduler has nothing to do for up to timeout_ms
    // milliseconds; a test clock advances itself instead of sleeping.
    // Returns true when it took the idle time itself (no real sleep wanted).
    virtual bool idle(int timeout_ms) { (void)timeout_ms; return false; }
};

int64_t monotonic_ns();
int64_t wall_seconds();
int32_t zone_offset(int64_t utc);
bool clock_idle(int timeout_ms);

// Installs a source (null restores the system clock). The caller keeps ownership.
void use_clock(ClockSource* source);

// A clock for tests: starts at the given wall time and moves only when told,
// or by the idle time the scheduler asks for.
class ManualClock : public ClockSource {
public:
    explicit ManualClock(int64_t wall = 1783000000, int32_t zone = 0) : wall_ns_(wall * 1000000000LL), zone_(zone) {}
    int64_t monotonic_ns() override { return mono_ns_; }
    int64_t wall_seconds() override { return wall_ns_ / 1000000000LL; }
    int32_t zone_offset(int64_t) override { return zone_; }
    bool idle(int timeout_ms) override;
    void advance_ms(int64_t ms) { advance_ns(ms * 1000000LL); }
    void advance_ns(int64_t ns) { mono_ns_ += ns; wall_ns_ += ns; }
    // Moves only the wall clock (as when the operator sets the clock).
    void set_wall(int64_t wall) { wall_ns_ = wall * 1000000000LL; }
    void set_zone(int32_t zone) { zone_ = zone; }

private:
    int64_t mono_ns_ = 0;
    int64_t wall_ns_;
    int32_t zone_;
};

}  // namespace tarn::platform
