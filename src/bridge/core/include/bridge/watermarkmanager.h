#pragma once
// The room screen's watermark as the room event hub drives it: the room
// server switches it on with a period in minutes, or off. Set at start-up;
// the stand-in remembers the last command. Main thread only.
#include <cstdint>

namespace bridge {

class WaterMarkManager {
 public:
  virtual ~WaterMarkManager() = default;
  // On: shows the watermark now and again every period minutes; off:
  // hides it.
  virtual void OnSetWaterMark(bool on, int64_t periodMinutes) = 0;
};

class WaterMarkManagerStandIn : public WaterMarkManager {
 public:
  void OnSetWaterMark(bool on, int64_t periodMinutes) override {
    this->on = on;
    this->periodMinutes = periodMinutes;
    ++commands;
  }

  bool on = false;
  int64_t periodMinutes = 0;
  int commands = 0;
};

}  // namespace bridge
