/*
 * Turns the nanoseconds since the first reading into ticks, 182 per 10 seconds, and a future tick
 * into a millisecond wait.
 */
#include "kernel/ticks.h"

#include "platform/clock.h"

namespace tarn {

namespace {
int64_t start_ns = -1;
}

static int64_t elapsed_ns() {
    int64_t now = platform::monotonic_ns();
    if (start_ns < 0) start_ns = now;
    return now - start_ns;
}

uint32_t ticks() { return uint32_t(elapsed_ns() * 182 / 10000000000LL); }

int ms_until_tick(uint32_t tick) {
    int32_t diff = int32_t(tick - ticks());
    if (diff <= 0) return 0;
    // First nanosecond at which the tick count reaches `tick`.
    int64_t target_ns = ((int64_t(ticks()) + diff) * 10000000000LL + 181) / 182;
    int64_t wait = target_ns - elapsed_ns();
    // Rounds up so a sleeper doesn't wake early: 54945055 ns becomes 55 ms.
    return wait <= 0 ? 0 : int((wait + 999999) / 1000000);
}

void ticks_reset() { start_ns = -1; }

}  // namespace tarn
