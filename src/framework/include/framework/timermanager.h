#pragma once
// The framework's timer service: a hashed timing wheel of 0x40000 slots of
// 10 ms over a fixed table of 20000 timer nodes, driven by its own thread.
// Expiries are delivered through KvTimerNotify records.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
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

  RosTimer() : slots_(kSlotCount, nullptr), nodes_(kNodeCount) {
    for (int32_t k = 0; k < kNodeCount; ++k) {
      nodes_[k].prev = k - 1;
      nodes_[k].next = k + 1 < kNodeCount ? k + 1 : -1;
    }
  }
  virtual ~RosTimer() {
    for (auto*& s : slots_) {
      delete s;
      s = nullptr;
    }
    for (auto* s : spareLists_) delete s;
    for (auto& g : groups_) {
      delete[] g.members;
      g.members = nullptr;
    }
  }
  RosTimer(const RosTimer&) = delete;
  RosTimer& operator=(const RosTimer&) = delete;

  // The wheel's clock: monotonic milliseconds modulo 2^32.
  virtual uint32_t GetTickMs() = 0;

  void SetExpiryCallback(ExpiryCallback callback, void* context) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    expiryCallback_ = callback;
    expiryContext_ = context;
  }

  // Puts the wheel at the slot of the given clock reading (ticks of 10 ms).
  void ResetWheelClock(uint32_t nowTicks) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    currentSlot_ = nowTicks & kSlotMask;
    clockOffset_ = 0;
  }

  // One advance of the wheel for a clock reading in ticks.
  void AdvanceToTick(uint32_t nowTicks) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    uint32_t target = nowTicks + clockOffset_;
    if (((target - currentSlot_) & kSlotMask) <= kMaxCatchUp) {
      target &= kSlotMask;
      if (target != currentSlot_) {
        uint32_t slot = currentSlot_;
        currentSlot_ = target;
        for (;;) {
          ProcessSlot(slot);
          if (slot == target) break;
          slot = (slot + 1) & kSlotMask;
        }
      } else {
        ProcessSlot(currentSlot_);
      }
    } else {
      // The clock went backwards or leapt forward: go on from the current slot.
      clockOffset_ = (currentSlot_ - nowTicks) & kSlotMask;
      ProcessSlot(currentSlot_);
    }
  }

  uint32_t CurrentSlot() {
    WBASELIB::WAutoLock guard(&wheelLock_);
    return currentSlot_;
  }
  // Armed timers (single and group members).
  uint32_t ArmedCount() {
    WBASELIB::WAutoLock guard(&wheelLock_);
    return armedCount_;
  }

  static constexpr uint32_t kNoneDue = 0xFFFFFFFFu;
  // Slots from the current one to the first that holds a timer, looking at
  // most `limit` slots ahead; kNoneDue when none does (or none is armed).
  uint32_t SlotsToNextDue(uint32_t limit) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    if (armedCount_ == 0) return kNoneDue;
    for (uint32_t k = 0; k <= limit; ++k) {
      const SlotList* list = slots_[(currentSlot_ + k) & kSlotMask];
      if (list != nullptr && !list->Empty()) return k;
    }
    return kNoneDue;
  }
  int32_t FreeCount() {
    WBASELIB::WAutoLock guard(&wheelLock_);
    return freeCount_;
  }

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

  static bool LimitsOk(uint32_t type, uint32_t ms) {
    if (type > 1 || ms > kMaxDelayMs) return false;
    if (type == KV_TIMER_PERIODIC && ms < kMinPeriodMs) return false;
    return true;
  }

  // Index of a newly allocated single node, -1 when none is free.
  int32_t AllocNode() {
    WBASELIB::WAutoLock guard(&wheelLock_);
    if (freeCount_ == 0 || freeHead_ < 0) return -1;
    const int32_t n = freeHead_;
    Node& node = nodes_[n];
    freeHead_ = node.next;
    if (freeHead_ >= 0) nodes_[freeHead_].prev = -1;
    node.group = kSingleGroup;
    node.index = 0;
    node.prev = -1;
    node.next = usedHead_;
    if (usedHead_ >= 0) nodes_[usedHead_].prev = n;
    usedHead_ = n;
    node.stateType = kAllocated;
    --freeCount_;
    return n;
  }

  bool SetNodeTimer(int32_t n, uint32_t type, uint32_t ms, const Notify& notify) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    if (n < 0 || n >= kNodeCount || !LimitsOk(type, ms)) return false;
    Node& node = nodes_[n];
    if (node.State() == kFree || node.group != kSingleGroup) return false;
    Arm(n, type, ms, notify);
    return true;
  }

  bool KillNodeTimer(int32_t n) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    if (n < 0 || n >= kNodeCount || nodes_[n].State() != kArmed) return false;
    TakeOut(n);
    return true;
  }

  bool IsNodeActive(int32_t n) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    return n >= 0 && n < kNodeCount && nodes_[n].State() == kArmed;
  }

  bool IsSingleNodeInUse(int32_t n) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    return n >= 0 && n < kNodeCount && nodes_[n].State() != kFree && nodes_[n].group == kSingleGroup;
  }

  bool FreeNode(int32_t n) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    if (n < 0 || n >= kNodeCount) return false;
    Node& node = nodes_[n];
    if (node.State() == kArmed) TakeOut(n);
    if (node.State() != kAllocated) return false;
    if (node.prev >= 0)
      nodes_[node.prev].next = node.next;
    else
      usedHead_ = node.next;
    if (node.next >= 0) nodes_[node.next].prev = node.prev;
    node.prev = -1;
    node.next = freeHead_;
    if (freeHead_ >= 0) nodes_[freeHead_].prev = n;
    freeHead_ = n;
    node.stateType = kFree;
    ++freeCount_;
    return true;
  }

  bool CreateGroup(uint32_t row, uint32_t count) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    if (row >= kGroupRows || count < 1 || count > kMaxGroupMembers) return false;
    if (static_cast<int32_t>(count) > freeCount_ || groups_[row].members != nullptr) return false;
    int32_t* members = new (std::nothrow) int32_t[count];
    if (members == nullptr) return false;
    int32_t n = freeHead_;
    for (uint32_t i = 0; i < count; ++i) {
      members[i] = n;
      Node& node = nodes_[n];
      node.group = static_cast<uint8_t>(row);
      node.index = static_cast<uint16_t>(i);
      node.stateType = kAllocated;
      n = node.next;
    }
    // Detach the run from the free list and splice it at the used-list head.
    const int32_t first = members[0];
    const int32_t last = members[count - 1];
    freeHead_ = nodes_[last].next;
    if (freeHead_ >= 0) nodes_[freeHead_].prev = -1;
    nodes_[first].prev = -1;
    nodes_[last].next = usedHead_;
    if (usedHead_ >= 0) nodes_[usedHead_].prev = last;
    usedHead_ = first;
    freeCount_ -= static_cast<int32_t>(count);
    groups_[row].members = members;
    groups_[row].count = static_cast<uint16_t>(count);
    return true;
  }

  // Member node of a group, -1 when the row or index is not in use.
  int32_t GroupMember(uint32_t row, uint32_t index) {
    if (row >= kGroupRows || groups_[row].members == nullptr || index >= groups_[row].count) return -1;
    return groups_[row].members[index];
  }

  bool SetGroupTimer(uint32_t row, uint32_t index, uint32_t type, uint32_t ms, const Notify& notify) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    const int32_t n = GroupMember(row, index);
    if (n < 0 || !LimitsOk(type, ms) || nodes_[n].State() == kFree) return false;
    Arm(n, type, ms, notify);
    return true;
  }

  bool KillGroupTimer(uint32_t row, uint32_t index) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    const int32_t n = GroupMember(row, index);
    if (n < 0 || nodes_[n].State() != kArmed) return false;
    TakeOut(n);
    return true;
  }

  bool IsGroupTimerActive(uint32_t row, uint32_t index) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    const int32_t n = GroupMember(row, index);
    return n >= 0 && nodes_[n].State() == kArmed;
  }

  // Gives the members back to the free list; the row can be created again.
  bool FreeGroup(uint32_t row) {
    WBASELIB::WAutoLock guard(&wheelLock_);
    if (row >= kGroupRows || groups_[row].members == nullptr) return false;
    GroupRow& g = groups_[row];
    for (uint32_t i = 0; i < g.count; ++i) {
      const int32_t n = g.members[i];
      if (nodes_[n].State() == kArmed) TakeOut(n);
      if (nodes_[n].State() != kAllocated) return false;
    }
    const int32_t first = g.members[0];
    const int32_t last = g.members[g.count - 1];
    const int32_t before = nodes_[first].prev;
    const int32_t after = nodes_[last].next;
    if (before >= 0)
      nodes_[before].next = after;
    else
      usedHead_ = after;
    if (after >= 0) nodes_[after].prev = before;
    nodes_[first].prev = -1;
    nodes_[last].next = freeHead_;
    if (freeHead_ >= 0) nodes_[freeHead_].prev = last;
    freeHead_ = first;
    for (uint32_t i = 0; i < g.count; ++i) {
      Node& node = nodes_[g.members[i]];
      node.stateType = kFree;
      node.group = kSingleGroup;
    }
    freeCount_ += g.count;
    delete[] g.members;
    g.members = nullptr;
    g.count = 0;
    return true;
  }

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
  void CatchUpIdleLocked(uint32_t nowTicks) {
    const uint32_t target = (nowTicks + clockOffset_) & kSlotMask;
    const uint32_t distance = (target - currentSlot_) & kSlotMask;
    if (distance == 0) return;
    if (armedCount_ == 0) {
      currentSlot_ = target;
      return;
    }
    if (distance > kMaxCatchUp) return;  // a clock jump: the next advance handles it
    for (uint32_t k = 0; k <= distance; ++k) {
      const uint32_t slot = (currentSlot_ + k) & kSlotMask;
      const SlotList* list = slots_[slot];
      if (list != nullptr && !list->Empty()) {
        currentSlot_ = slot;
        return;
      }
    }
    currentSlot_ = target;
  }

  // Milliseconds from the clock reading nowMs until the slot k slots ahead of
  // the current one comes due; 0 when it is due already (or the clock
  // jumped: the next advance deals with that). Caller holds the lock.
  uint32_t MsUntilSlotLocked(uint32_t k, uint32_t nowMs) const {
    const uint32_t cur = (nowMs / 10 + clockOffset_) & kSlotMask;
    const uint32_t behind = (cur - currentSlot_) & kSlotMask;
    if (behind > kMaxCatchUp || k <= behind) return 0;
    return (k - behind) * 10 - nowMs % 10;
  }
  uint32_t SlotAheadLocked(uint32_t k) const { return (currentSlot_ + k) & kSlotMask; }
  uint32_t SlotDistanceLocked(uint32_t slot) const { return (slot - currentSlot_) & kSlotMask; }

  // Called, lock held, after a node was armed at a slot `distance` slots
  // ahead of the current one; the timer thread wakes when it sleeps past it.
  virtual void OnArmedLocked(uint32_t distance) { (void)distance; }
  // Called, lock held, before a node is armed.
  virtual void BeforeArmLocked() {}

  WBASELIB::WLock wheelLock_;

 private:
  // Node indices due in a slot; entries before head were already taken off.
  struct SlotList {
    std::vector<int32_t> items;
    size_t head = 0;
    bool Empty() const { return head == items.size(); }
  };

  void Arm(int32_t n, uint32_t type, uint32_t ms, const Notify& notify) {
    BeforeArmLocked();
    Node& node = nodes_[n];
    if (node.State() == kArmed) TakeOut(n);
    node.SetType(static_cast<uint8_t>(type));
    node.interval = ms / 10;
    node.notify = notify;
    node.dueSlot = (node.interval + currentSlot_) & kSlotMask;
    Append(node.dueSlot, n);
    node.SetState(kArmed);
    ++armedCount_;
    OnArmedLocked(node.interval);
  }

  void Append(uint32_t slot, int32_t n) {
    SlotList*& list = slots_[slot];
    if (list == nullptr) {
      // Slot lists are recycled so that steady arming allocates nothing.
      if (!spareLists_.empty()) {
        list = spareLists_.back();
        spareLists_.pop_back();
      } else {
        list = new SlotList;
        list->items.reserve(4);
      }
    }
    list->items.push_back(n);
    nodes_[n].armedPass = pass_;
  }

  void DropList(uint32_t slot) {
    SlotList* list = slots_[slot];
    slots_[slot] = nullptr;
    list->items.clear();
    list->head = 0;
    spareLists_.push_back(list);
  }

  void TakeOut(int32_t n) {
    Node& node = nodes_[n];
    SlotList* list = slots_[node.dueSlot];
    if (list != nullptr) {
      auto& items = list->items;
      for (size_t i = items.size(); i-- > list->head;) {
        if (items[i] == n) items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (list->Empty()) DropList(node.dueSlot);
    }
    if (node.State() == kArmed) --armedCount_;
    node.SetState(kAllocated);
  }

  void ProcessSlot(uint32_t slot) {
    // Nodes queued on this slot by the callbacks of this pass (a zero-delay
    // one-shot re-armed from its own callback) wait for the next pass, so
    // that a pass always ends.
    const uint32_t pass = ++pass_;
    for (;;) {
      SlotList* list = slots_[slot];
      if (list == nullptr) return;
      if (list->Empty()) {
        DropList(slot);
        return;
      }
      const int32_t n = list->items[list->head];
      if (nodes_[n].armedPass == pass) {
        list->items.erase(list->items.begin(), list->items.begin() + static_cast<std::ptrdiff_t>(list->head));
        list->head = 0;
        return;
      }
      ++list->head;
      Fire(n);
    }
  }

  void Fire(int32_t n) {
    Node& node = nodes_[n];
    const Notify copy = node.notify;
    const uint8_t group = node.group;
    const uint32_t index = group == kSingleGroup ? static_cast<uint32_t>(n) : node.index;
    if (node.Type() == KV_TIMER_PERIODIC) {
      node.dueSlot = (node.dueSlot + node.interval) & kSlotMask;
      Append(node.dueSlot, n);
    } else {
      node.SetState(kAllocated);
      --armedCount_;
    }
    if (expiryCallback_ != nullptr) expiryCallback_(expiryContext_, group, index, copy);
  }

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
