// The timer tick: 18.2 per second, counted from the program's start and
// derived from the platform's monotonic clock.
#pragma once

#include <cstdint>

namespace tarn {

constexpr double TICKS_PER_SECOND = 18.2;

// Ticks since start (wraps after about 7.5 years).
uint32_t ticks();
// Milliseconds until the given tick, 0 when it has come.
int ms_until_tick(uint32_t tick);
// Restarts the count at 0 (tests, after a clock source change).
void ticks_reset();

}  // namespace tarn
