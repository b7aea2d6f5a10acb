#pragma once
// The framework's timer service: a hashed timing wheel of 0x40000 slots of
// 10 ms over a fixed table of 20000 timer nodes, driven by its own thread.
// Expiries are delivered through KvTimerNotify records.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "framework/wnotify.h"
#include "framework/wthread.h"
#include "framework/wtypes.h"

// Expiry target of a wheel timer: a WBASE_NOTIFY followed by one parameter.
struct KvTimerNotify {
  uint32_t nNotifyMode;  // 4 callback object, 5 function, 6 System V message queue
  // Mode 4: the IKvTimerCallback*; mode 5: the WBASE_NOTIFY_FUNC; mode 6: the
  // queue id (low 32 bits, -1 = none) followed by the message type (high 32 bits).
  uint64_t target;
  uint32_t msgId;
  void* user;
  uint64_t param;
};
static_assert(sizeof(KvTimerNotify) == 40, "timer notify layout");

inline constexpr uint32_t KV_TIMER_NOTIFY_CALLBACK = 4;

// Target of a mode-4 record; 0 = delivered.
struct IKvTimerCallback {
  virtual int32_t OnTimerOut(uint32_t timerId, const KvTimerNotify& notify) = 0;
};

// The caller's function of an AllocTimer record (mode 5): function(timer id, user).
typedef void (*KV_ALLOC_TIMER_FUNC)(uint32_t timerId, void* user);

inline constexpr uint32_t KV_TIMER_ONESHOT = 0;
inline constexpr uint32_t KV_TIMER_PERIODIC = 1;

struct IKvTimer {
  virtual bool SetTimer(uint32_t type, uint32_t ms, const KvTimerNotify& notify) = 0;
  virtual bool KillTimer() = 0;
  virtual bool IsActive() = 0;
  virtual bool IsMyId(uint32_t id) = 0;
  virtual ~IKvTimer() = default;
};

struct IKvGroupTimer {
  virtual bool SetTimer(uint32_t index, uint32_t type, uint32_t ms, const KvTimerNotify& notify) = 0;
  virtual bool KillTimer(uint32_t index) = 0;
  virtual bool IsActive(uint32_t index) = 0;
  virtual bool IsMyId(uint32_t id) = 0;
  virtual uint32_t GetIndex(uint32_t id) = 0;
  virtual ~IKvGroupTimer() = default;
};

struct IKvTimerManager : public IUnknown {
  virtual std::shared_ptr<IKvTimer> CreateTimer() = 0;
  virtual std::shared_ptr<IKvGroupTimer> CreateGroupTimer(uint32_t row, uint32_t count) = 0;
  virtual bool DumpFreeCount() = 0;
  virtual bool DumpTimers() = 0;
  virtual void ReleaseTimer(std::shared_ptr<IKvTimer>& timer) = 0;
};

struct ITimerAllocator : public IUnknown {
  // Periodic timer of max(ms, 100) ms; id, or 0 when ms is 0, the record is
  // null or no node is free.
  virtual uint32_t AllocTimer(uint32_t ms, const WBASE_NOTIFY* notify) = 0;
  virtual HRESULT FreeTimer(uint32_t id) = 0;
};

// The timing wheel over fixed node and slot tables.
template <typename Notify>
class RosTimer {
 public:
  static constexpr uint32_t kSlotCount = 0x40000;
  static constexpr uint32_t kSlotMask = kSlotCount - 1;
  static constexpr int32_t kNodeCount = 20000;
  static constexpr uint32_t kGroupRows = 200;
  static constexpr uint32_t kMaxGroupMembers = 60000;
  static constexpr uint32_t kMaxCatchUp = 200;
  static constexpr uint32_t kMaxDelayMs = 2621430;
  static constexpr uint32_t kMinPeriodMs = 10;
  static constexpr uint8_t kSingleGroup = 255;

  enum : uint8_t { kFree = 0, kAllocated = 1, kArmed = 2 };

  typedef void (*ExpiryCallback)(void* context, uint8_t group, uint32_t index, const Notify& notify);

  RosTimer();
  virtual ~RosTimer();
  RosTimer(const RosTimer&) = delete;
  RosTimer& operator=(const RosTimer&) = delete;

  // The wheel's clock: monotonic milliseconds modulo 2^32.
  virtual uint32_t GetTickMs() = 0;

  void SetExpiryCallback(ExpiryCallback callback, void* context);

  // Puts the wheel at the slot of the given clock reading (ticks of 10 ms).
  void ResetWheelClock(uint32_t nowTicks);

  // One advance of the wheel for a clock reading in ticks.
  void AdvanceToTick(uint32_t nowTicks);

  uint32_t CurrentSlot();
  // Armed timers (single and group members).
  uint32_t ArmedCount();

  static constexpr uint32_t kNoneDue = 0xFFFFFFFFu;
  // Slots from the current one to the first that holds a timer, looking at
  // most `limit` slots ahead; kNoneDue when none does (or none is armed).
  uint32_t SlotsToNextDue(uint32_t limit);
  int32_t FreeCount();

 protected:
  struct Node {
    int32_t prev = -1;
    int32_t next = -1;
    uint8_t stateType = kFree;  // low 4 bits state, high 4 bits type
    uint8_t group = kSingleGroup;
    uint16_t index = 0;
    uint32_t interval = 0;
    uint32_t dueSlot = 0;
    uint32_t armedPass = 0;  // slot pass during which the node was last queued
    Notify notify{};
    uint8_t State() const { return stateType & 0x0F; }
    uint8_t Type() const { return stateType >> 4; }
    void SetState(uint8_t s) { stateType = static_cast<uint8_t>((stateType & 0xF0) | s); }
    void SetType(uint8_t t) { stateType = static_cast<uint8_t>((stateType & 0x0F) | (t << 4)); }
  };
  struct GroupRow {
    uint16_t count = 0;
    int32_t* members = nullptr;
  };

  static bool LimitsOk(uint32_t type, uint32_t ms);

  // Index of a newly allocated single node, -1 when none is free.
  int32_t AllocNode();

  bool SetNodeTimer(int32_t n, uint32_t type, uint32_t ms, const Notify& notify);

  bool KillNodeTimer(int32_t n);

  bool IsNodeActive(int32_t n);

  bool IsSingleNodeInUse(int32_t n);

  bool FreeNode(int32_t n);

  bool CreateGroup(uint32_t row, uint32_t count);

  // Member node of a group, -1 when the row or index is not in use.
  int32_t GroupMember(uint32_t row, uint32_t index);

  bool SetGroupTimer(uint32_t row, uint32_t index, uint32_t type, uint32_t ms, const Notify& notify);

  bool KillGroupTimer(uint32_t row, uint32_t index);

  bool IsGroupTimerActive(uint32_t row, uint32_t index);

  // Gives the members back to the free list; the row can be created again.
  bool FreeGroup(uint32_t row);

  // Armed nodes for the dump: (slot, group, index, node, interval ticks).
  template <typename F>
  void ForEachArmed(uint32_t slotCount, F f) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    for (uint32_t k = 0; k < slotCount; ++k) {
      const uint32_t slot = (currentSlot_ + k) & kSlotMask;
      if (slots_[slot] == nullptr) continue;
      const SlotList& list = *slots_[slot];
      for (size_t i = list.head; i < list.items.size(); ++i) {
        const int32_t n = list.items[i];
        const Node& node = nodes_[n];
        f(slot, node.group, node.index, n, node.interval);
      }
    }
  }

  // Brings the wheel to the clock reading after its thread slept: the
  // slots passed over are empty (the thread sleeps only until the first
  // slot that holds a timer), so the wheel moves up to the reading, or up to
  // a slot that holds a timer, without processing anything; that slot is
  // processed by the next advance. The current slot counts too: an earlier
  // catch-up (an arm while the thread slept) may have stopped at a due slot
  // that no advance has processed yet, and moving past it would lose its
  // timers for good. Caller holds the lock.
  void CatchUpIdleLocked(uint32_t nowTicks);

  // Milliseconds from the clock reading nowMs until the slot k slots ahead of
  // the current one comes due; 0 when it is due already (or the clock
  // jumped: the next advance deals with that). Caller holds the lock.
  uint32_t MsUntilSlotLocked(uint32_t k, uint32_t nowMs) const;
  uint32_t SlotAheadLocked(uint32_t k) const;
  uint32_t SlotDistanceLocked(uint32_t slot) const;

  // Called, lock held, after a node was armed at a slot `distance` slots
  // ahead of the current one; the timer thread wakes when it sleeps past it.
  virtual void OnArmedLocked(uint32_t distance);
  // Called, lock held, before a node is armed.
  virtual void BeforeArmLocked();

  WBASELIB::WLock wheelLock_;

 private:
  // Node indices due in a slot; entries before head were already taken off.
  struct SlotList {
    std::vector<int32_t> items;
    size_t head = 0;
    bool Empty() const { return head == items.size(); }
  };

  void Arm(int32_t n, uint32_t type, uint32_t ms, const Notify& notify);

  void Append(uint32_t slot, int32_t n);

  void DropList(uint32_t slot);

  void TakeOut(int32_t n);

  void ProcessSlot(uint32_t slot);

  void Fire(int32_t n);

  std::vector<SlotList*> slots_;
  std::vector<SlotList*> spareLists_;
  std::vector<Node> nodes_;
  GroupRow groups_[kGroupRows];
  int32_t freeHead_ = 0;
  int32_t usedHead_ = -1;
  uint32_t currentSlot_ = 0;
  int32_t freeCount_ = kNodeCount;
  uint32_t clockOffset_ = 0;
  uint32_t pass_ = 0;
  uint32_t armedCount_ = 0;
  ExpiryCallback expiryCallback_ = nullptr;
  void* expiryContext_ = nullptr;
};

// The one wheel in use; its members are defined in timermanager_wheel.cpp.
extern template class RosTimer<KvTimerNotify>;

class TimerManager : public FRAMEWORKSDK::CFrameUnknown,
                     public IKvTimerManager,
                     public ITimerAllocator,
                     public RosTimer<KvTimerNotify>,
                     public WBASELIB::WThread {
 public:
  TimerManager(IUnknown* outer, IComponentFactory* factory);
  // Stops the wheel thread when it still runs.
  ~TimerManager() override;

  FRAMEWORK_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IKvTimerManager
  std::shared_ptr<IKvTimer> CreateTimer() override;
  std::shared_ptr<IKvGroupTimer> CreateGroupTimer(uint32_t row, uint32_t count) override;
  bool DumpFreeCount() override;
  bool DumpTimers() override;
  void ReleaseTimer(std::shared_ptr<IKvTimer>& timer) override;

  // ITimerAllocator
  uint32_t AllocTimer(uint32_t ms, const WBASE_NOTIFY* notify) override;
  HRESULT FreeTimer(uint32_t id) override;

  uint32_t GetTickMs() override;

  // Puts the wheel at the clock's slot, sets the expiry callback and starts
  // the wheel thread.
  bool Start();
  void Stop();
  // One advance with the wheel's own clock.
  void Advance();

  // The thread advances the wheel when a slot that holds a timer comes due
  // and sleeps in between: with nothing armed until a timer is armed.
  uint32_t ThreadProcEx() override;
  // Also wakes the thread from its sleep.
  void SignalStop() override;
  // Advances the thread has made (diagnostics and tests).
  uint64_t GetAdvanceCount() const { return advances_.load(); }

  // Longest sleep while timers are armed, in slots: well inside the
  // catch-up bound, so that a late wake-up is never taken for a clock jump.
  static constexpr uint32_t kMaxSleepSlots = 100;
  // Bound of the sleep while nothing is armed; arming a timer ends it.
  static constexpr uint32_t kIdleSleepMs = 60000;

  static void CTimerOutCallBack(void* self, uint8_t group, uint32_t index, const KvTimerNotify& notify);
  static bool WrapperMsgCallback(uint32_t msgId, uint32_t timerId, uint64_t param, uint64_t reserved, void* user);

  class CTimer : public IKvTimer {
   public:
    CTimer(TimerManager* manager, int32_t node)
        : manager_(manager), node_(node), id_(0xFF000000u + static_cast<uint32_t>(node)) {}
    ~CTimer() override;
    bool SetTimer(uint32_t type, uint32_t ms, const KvTimerNotify& notify) override;
    bool KillTimer() override;
    bool IsActive() override;
    bool IsMyId(uint32_t id) override { return id == id_; }
    uint32_t Id() const { return id_; }

   private:
    TimerManager* manager_;
    int32_t node_;
    uint32_t id_;
  };

  class CGroupTimer : public IKvGroupTimer {
   public:
    CGroupTimer(TimerManager* manager, uint32_t row) : manager_(manager), row_(row) {}
    ~CGroupTimer() override;
    bool SetTimer(uint32_t index, uint32_t type, uint32_t ms, const KvTimerNotify& notify) override;
    bool KillTimer(uint32_t index) override;
    bool IsActive(uint32_t index) override;
    bool IsMyId(uint32_t id) override { return (id >> 24) == row_; }
    uint32_t GetIndex(uint32_t id) override { return id & 0xFFFF; }

   private:
    TimerManager* manager_;
    uint32_t row_;
  };
 protected:
  void OnArmedLocked(uint32_t distance) override;
  void BeforeArmLocked() override;

 private:
  // Milliseconds until the first due slot (0 when one is due), under the
  // wheel lock; marks the thread as sleeping.
  uint32_t PlanSleepLocked();
  void Wake();

  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  bool wakePending_ = false;    // under wakeMu_
  // Under the wheel lock: the thread sleeps, and the slot at which it means
  // to wake (none: it sleeps until woken).
  bool sleeping_ = false;
  bool wakeSlotSet_ = false;
  uint32_t wakeSlot_ = 0;
  std::atomic<uint64_t> advances_{0};
};
