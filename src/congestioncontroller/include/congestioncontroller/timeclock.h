#pragma once
// The time source of the congestion controller. Every part reads time
// through this interface so that tests can drive a simulated clock.
#include <cstdint>

namespace webrtc {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the epoch (not a wrapping 32-bit tick).
  virtual int64_t NowMs() = 0;
  virtual int64_t NowUs() = 0;
  virtual int64_t CurrentNtpTime() = 0;
  virtual int64_t CurrentNtpInMilliseconds() = 0;
};

}  // namespace webrtc

namespace bitrate_controller {

// Wall-clock time: the congestion controller compares send and arrival
// times on one time base, and the wall clock is what that base is built on.
class KvTimeClock : public webrtc::Clock {
 public:
  ~KvTimeClock() override = default;
  int64_t NowMs() override;
  int64_t NowUs() override;
  int64_t CurrentNtpTime() override { return 0; }
  int64_t CurrentNtpInMilliseconds() override { return 0; }
};

}  // namespace bitrate_controller
