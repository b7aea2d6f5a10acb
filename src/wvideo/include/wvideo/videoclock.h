#pragma once
// The clocks and the monitor the sending side of the video module uses.
// Every pacing and statistics window reads a millisecond clock that an
// object may be given in place of the project's monotonic clock (tests drive
// frame-rate control and statistics with a clock of their own); the frame
// header's time field keeps the wall clock, since the receiver compares it
// with its own.
#include <cstdint>

namespace monitor {
struct IMonitor;
}

namespace WVideo {

// Milliseconds modulo 2^32; ctx is the value given with the function.
using VideoClockFn = uint32_t (*)(void* ctx);

struct VideoClock {
  VideoClockFn fn = nullptr;  // null: the project's monotonic clock
  void* ctx = nullptr;
  uint32_t Now() const;
};

// The same, for the wall clock (null: the project's wall clock).
struct VideoWallClock {
  VideoClockFn fn = nullptr;
  void* ctx = nullptr;
  uint32_t Now() const;
};

// The monitor the processor and encoder thread report quality figures to:
// set by the module's set-up once it has one, cleared on release. Null
// means no reports. The caller keeps the reference.
void SetReportMonitor(monitor::IMonitor* monitor);
monitor::IMonitor* ReportMonitor();

}  // namespace WVideo
