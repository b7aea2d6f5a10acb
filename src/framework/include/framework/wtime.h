#pragma once
// Millisecond clocks and sleeps.
#include <cstdint>

namespace WBASELIB {

// Monotonic milliseconds modulo 2^32: for local time-outs, timers and intervals,
// so that a wall-clock step cannot fire or stall them.
uint32_t GetTickMs();
// Wall-clock milliseconds (seconds * 1000 + microseconds / 1000) modulo 2^32:
// for values a peer compares with its own clock.
uint32_t GetWallTickMs();
// Wall-clock microseconds since the epoch.
int64_t GetTimeUs();
// Monotonic microseconds.
int64_t GetMonotonicUs();
void SleepMs(uint32_t ms);

}  // namespace WBASELIB
