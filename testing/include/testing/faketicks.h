#pragma once
// Repeating ticks on a clock the test moves (milliseconds from 0). Ticks
// due at the same moment fire in the order they were started; a tick may
// stop its own timer or start others.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "shell/timers.h"

namespace testing_support {

class FakeTicks : public shell::TickSource {
 public:
  uint64_t StartRepeating(uint32_t ms, std::function<void()> tick) override {
    const uint64_t id = ++last_;
    timers_[id] = Timer{ms == 0 ? 1 : ms, now_ + (ms == 0 ? 1 : ms), std::move(tick)};
    return id;
  }
  void Stop(uint64_t id) override { timers_.erase(id); }

  // Moves the clock to t, firing every tick due on the way.
  void AdvanceTo(uint64_t t) {
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= t && (next == timers_.end() || it->second.due < next->second.due)) next = it;
      if (next == timers_.end()) break;
      now_ = next->second.due;
      next->second.due += next->second.ms;
      std::function<void()> tick = next->second.tick;
      tick();
    }
    now_ = t;
  }
  void Advance(uint64_t ms) { AdvanceTo(now_ + ms); }
  uint64_t now() const { return now_; }
  size_t running() const { return timers_.size(); }

 private:
  struct Timer {
    uint32_t ms = 0;
    uint64_t due = 0;
    std::function<void()> tick;
  };
  std::map<uint64_t, Timer> timers_;
  uint64_t now_ = 0;
  uint64_t last_ = 0;
};

}  // namespace testing_support
