#pragma once
// Thread-driven timer manager with per-decade levels (for example 10, 100,
// 1000 and 10000 ms): timers of a level are checked when that level's period
// comes round, and call a function or an ITimer object.
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "framework/welementallocator.h"
#include "framework/wlock.h"
#include "framework/wmsgqueue.h"
#include "framework/wthread.h"

namespace WBASELIB {

struct ITimer {
  // Answer 1 to end the timer.
  virtual uint32_t OnTimer(uint32_t id) = 0;
  virtual ~ITimer() = default;
};

// function(id, user); answer 1 to end the timer.
typedef uint32_t (*WTIMER_FUNC)(uint32_t id, void* user);

class ITimerManager {
 public:
  virtual ~ITimerManager() = default;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual uint32_t AddTimer(ITimer* timer, uint32_t ms) = 0;
  virtual uint32_t AddTimer(WTIMER_FUNC func, void* user, uint32_t ms) = 0;
  virtual void RemoveTimer(uint32_t id) = 0;
};

class WTimerManager : public WThread, public ITimerManager {
 public:
  static constexpr uint32_t kMaxLevels = 10;
  static constexpr uint32_t kMsgRemove = 200;
  static constexpr uint32_t kMsgStop = 201;
  static constexpr uint32_t kMsgProcessLevel = 202;

  struct TimerMsg {
    uint32_t id;
    uint32_t param1;
    uint32_t param2;
  };

  struct TimerNode {
    uint32_t id;  // kept across reuse of the node
    uint32_t intervalMs;
    uint32_t level;
    uint32_t startMs;
    ITimer* object;
    WTIMER_FUNC func;
    void* user;
    bool active;
    bool linked;
    TimerNode* prev;
    TimerNode* next;
  };

  // levels = floor(log10(longestMs / baseMs)) + 1; level k has period base * 10^k.
  WTimerManager(uint32_t baseMs, uint32_t longestMs, uint32_t reserved);
  ~WTimerManager() override;

  bool Start() override;
  void Stop() override;
  // 0 when the target is null or the manager is not started.
  uint32_t AddTimer(ITimer* timer, uint32_t ms) override;
  uint32_t AddTimer(WTIMER_FUNC func, void* user, uint32_t ms) override;
  void RemoveTimer(uint32_t id) override;

  uint32_t LevelCount() const { return levelCount_; }
  uint32_t LevelPeriod(uint32_t k) const { return k < levelCount_ ? levels_[k].period : 0; }
  // The level an interval goes to.
  uint32_t ChooseLevel(uint32_t ms) const;
  // Live timers (for tests and diagnostics).
  size_t TimerCount();

  uint32_t ThreadProcEx() override;

 private:
  struct Level {
    uint32_t period = 0;
    uint32_t half = 1;
    uint32_t counter = 0;
    TimerNode* head = nullptr;
    WLock lock;
  };

  uint32_t Add(ITimer* object, WTIMER_FUNC func, void* user, uint32_t ms);
  void Tick();
  bool LevelHasTimers(uint32_t k);
  void ProcessLevel(uint32_t k);
  void PostTimerMsg(uint32_t id, uint32_t p1, uint32_t p2);
  // Unlinks a node from its level and returns it to the pool (map and level locks held).
  void Unlink(TimerNode* node);
  void RemoveNow(uint32_t id, bool onlyInactive);
  void Forget();

  uint32_t levelCount_ = 0;
  Level levels_[kMaxLevels];
  WLock mapLock_;
  std::unordered_map<uint32_t, TimerNode*> timers_;
  WMsgQueue<TimerMsg> queue_;
  WElementAllocator<TimerMsg> msgPool_;
  WElementAllocator<TimerNode> nodePool_;
  uint32_t nextId_ = 1;
  std::atomic<bool> started_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> inCallback_{false};
  uint32_t baseMs_;
  uint32_t longestMs_;
  uint32_t reserved_;
};

}  // namespace WBASELIB
