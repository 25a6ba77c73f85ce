/*
 * Sends each time query to one replaceable source, at first the system clock. After use_clock,
 * ticks, wall time, zone offset and idling follow the new source together, which must stay alive
 * until it is replaced.
 */
#include "platform/clock.h"

#include <ctime>

namespace tarn::platform {

namespace {

class SystemClock : public ClockSource {
public:
    int64_t monotonic_ns() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }
    int64_t wall_seconds() override { return int64_t(time(nullptr)); }
    int32_t zone_offset(int64_t utc) override {
        time_t t = time_t(utc);
        struct tm local;
        if (!localtime_r(&t, &local)) return 0;
        return int32_t(local.tm_gmtoff);
    }
};

SystemClock system_clock;
ClockSource* current = &system_clock;

}  // namespace

int64_t monotonic_ns() { return current->monotonic_ns(); }
int64_t wall_seconds() { return current->wall_seconds(); }
int32_t zone_offset(int64_t utc) { return current->zone_offset(utc); }
bool clock_idle(int timeout_ms) { return current->idle(timeout_ms); }

void use_clock(ClockSource* source) { current = source ? source : &system_clock; }

// Even a zero or negative timeout moves time on by 1 ms, so a loop that polls without waiting
// still sees the clock advance.
bool ManualClock::idle(int timeout_ms) {
    advance_ms(timeout_ms > 0 ? timeout_ms : 1);
    return true;
}

}  // namespace tarn::platform
