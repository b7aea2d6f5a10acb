/*
 * Reads the monotonic and wall clocks as 32-bit milliseconds or 64-bit microseconds, and sleeps
 * for a given number of milliseconds.
 */
#include "framework/wtime.h"

#include <sys/time.h>
#include <time.h>

namespace WBASELIB {

uint32_t GetTickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The 32-bit result wraps after about 49.7 days, so compare two readings by unsigned
  // subtraction.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint32_t GetWallTickMs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

int64_t GetTimeUs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t GetMonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SleepMs(uint32_t ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal ends nanosleep early and leaves the remaining time in req, so the loop sleeps just
  // that.
  while (nanosleep(&req, &req) != 0) {
  }
}

}  // namespace WBASELIB
