/*
 * Drives the timing wheel from a thread of its own in ticks of 10 ms and delivers expiries to
 * their receivers. Timers are armed through handle objects or through plain numeric ids; both end
 * in the wheel's node tables. The thread plans a sleep up to the next due slot, waits, then
 * advances the wheel, which calls back into CTimerOutCallBack for each expiry. wheelLock_ guards
 * the wheel and the sleep plan, while wakeMu_ guards only the wake flag. Public calls take
 * wheelLock_ again while it is already held, so it has to be recursive.
 */
#include "framework/timermanager.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "framework/modulelog.h"
#include "framework/wtime.h"

TimerManager::TimerManager(IUnknown* outer, IComponentFactory* factory)
    : FRAMEWORKSDK::CFrameUnknown("TimerManager", outer, factory) {
  SetExpiryCallback(&TimerManager::CTimerOutCallBack, this);
}

TimerManager::~TimerManager() {
  // The wheel thread runs on this object: it must end before the tables go.
  if (IsRunning()) StopThread();
}

HRESULT TimerManager::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IKvTimerManager) return GetInterface(static_cast<IKvTimerManager*>(this), out);
  if (iid == IID_ITimerAllocator) return GetInterface(static_cast<ITimerAllocator*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

uint32_t TimerManager::GetTickMs() { return WBASELIB::GetTickMs(); }

bool TimerManager::Start() {
  // The wheel is set to the present tick before the thread exists, so the first advance does not
  // meet the time passed before the start as a gap.
  ResetWheelClock(GetTickMs() / 10);
  SetExpiryCallback(&TimerManager::CTimerOutCallBack, this);
  return StartThread();
}

void TimerManager::Stop() { StopThread(); }

void TimerManager::Advance() { AdvanceToTick(GetTickMs() / 10); }

uint32_t TimerManager::PlanSleepLocked() {
  // Set under the wheel lock before the wait begins, so a timer armed between planning and waiting
  // already sees a sleeper and wakes it.
  sleeping_ = true;
  uint32_t k = SlotsToNextDue(kMaxSleepSlots);
  if (k == kNoneDue) {
    // With nothing armed there is no wake slot, and the first timer armed will wake the thread
    // whatever its delay. If timers exist but lie beyond the search limit, the thread sleeps for
    // the limit and plans again.
    if (ArmedCount() == 0) {
      wakeSlotSet_ = false;
      return kIdleSleepMs;
    }
    k = kMaxSleepSlots;
  }
  wakeSlotSet_ = true;
  wakeSlot_ = SlotAheadLocked(k);
  return MsUntilSlotLocked(k, GetTickMs());
}

void TimerManager::BeforeArmLocked() {
  // The wheel stood still while its thread slept: bring it to the clock so
  // that the new timer counts from now.
  if (sleeping_) CatchUpIdleLocked(GetTickMs() / 10);
}

void TimerManager::OnArmedLocked(uint32_t distance) {
  if (!sleeping_) return;
  // A timer due no earlier than the planned wake needs no signal. With the wake 50 slots away, a
  // new timer at 60 returns here, while one at 20 moves the wake slot and wakes the thread.
  if (wakeSlotSet_ && distance >= SlotDistanceLocked(wakeSlot_)) return;
  wakeSlotSet_ = true;
  wakeSlot_ = SlotAheadLocked(distance);
  Wake();
}

void TimerManager::Wake() {
  {
    // Setting the flag under the mutex keeps it from slipping in between the waiter's test and its
    // wait. This may run with wheelLock_ held, so wheelLock_ must not be requested while holding
    // wakeMu_.
    std::lock_guard<std::mutex> guard(wakeMu_);
    wakePending_ = true;
  }
  wakeCv_.notify_one();
}

void TimerManager::SignalStop() {
  // The stop is raised before the wake, because the woken thread tests IsStopping and would
  // otherwise go back to sleep.
  WThread::SignalStop();
  Wake();
}

uint32_t TimerManager::ThreadProcEx() {
  while (!IsStopping()) {
    uint32_t waitMs;
    {
      WBASELIB::WAutoLock guard(&wheelLock_);
      waitMs = PlanSleepLocked();
    }
    if (waitMs > 0) {
      std::unique_lock<std::mutex> lock(wakeMu_);
      // The predicate also catches a wake sent before the wait began, and it ignores spurious
      // wakeups.
      wakeCv_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return wakePending_ || IsStopping(); });
      wakePending_ = false;
    }
    WBASELIB::WAutoLock guard(&wheelLock_);
    // Cleared before the advance: timers armed by callbacks then neither shift the wheel nor
    // signal, since this thread plans afresh on the next round.
    sleeping_ = false;
    if (IsStopping()) break;
    // Skips the empty slots slept through, so a long idle period is not taken for a clock jump by
    // the advance.
    CatchUpIdleLocked(GetTickMs() / 10);
    Advance();
    advances_.fetch_add(1, std::memory_order_relaxed);
  }
  return 0;
}

std::shared_ptr<IKvTimer> TimerManager::CreateTimer() {
  const int32_t node = AllocNode();
  if (node < 0) return nullptr;
  auto timer = std::shared_ptr<CTimer>(new (std::nothrow) CTimer(this, node));
  // Normally the handle's destructor gives the node back; without a handle it must be done here.
  if (!timer) FreeNode(node);
  return timer;
}

std::shared_ptr<IKvGroupTimer> TimerManager::CreateGroupTimer(uint32_t row, uint32_t count) {
  if (!CreateGroup(row, count)) return nullptr;
  auto group = std::shared_ptr<CGroupTimer>(new (std::nothrow) CGroupTimer(this, row));
  if (!group) FreeGroup(row);
  return group;
}

bool TimerManager::DumpFreeCount() {
  std::fprintf(stderr, "\r\nFree Timer node num = %d--------------\r\n", FreeCount());
  return true;
}

bool TimerManager::DumpTimers() {
  std::fprintf(stderr, "\r\n  trackid  grpnum  grp-idx  timerid  len(ms)\r");
  // Intervals are kept in ticks, so a timer set to 255 ms is listed as 250.
  ForEachArmed(18000, [](uint32_t slot, uint8_t group, uint16_t index, int32_t node, uint32_t interval) {
    std::fprintf(stderr, "  %7d  %6d  %7d  %7d  %7d\r\n", static_cast<int>(slot), static_cast<int>(group),
                static_cast<int>(index), static_cast<int>(node), static_cast<int>(interval * 10));
  });
  std::fflush(stderr);
  return true;
}

void TimerManager::ReleaseTimer(std::shared_ptr<IKvTimer>& timer) { timer.reset(); }

// Arms a periodic timer and returns its id, or 0 on failure. Periods under 100 ms are raised to
// 100, so 30 becomes 100.
uint32_t TimerManager::AllocTimer(uint32_t ms, const WBASE_NOTIFY* notify) {
  if (ms == 0 || notify == nullptr) return 0;
  KvTimerNotify record{};
  record.nNotifyMode = notify->kind;
  record.target = notify->target;
  record.msgId = notify->msgId;
  record.user = notify->user;
  record.param = 0;
  if (record.nNotifyMode == WBASE_NOTIFY_FUNCTION) {
    // The caller's function is called as function(timer id, user).
    record.param = notify->target;
    record.target = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&TimerManager::WrapperMsgCallback));
  }
  WBASELIB::WAutoLock guard(&wheelLock_);
  const int32_t node = AllocNode();
  if (node < 0) return 0;
  if (!SetNodeTimer(node, KV_TIMER_PERIODIC, ms < 100 ? 100 : ms, record)) {
    FreeNode(node);
    return 0;
  }
  // Node 5 gives 0xFF000005; FreeTimer takes the top byte as the single-timer mark and the low 24
  // bits as the node.
  return 0xFF000000u + static_cast<uint32_t>(node);
}

HRESULT TimerManager::FreeTimer(uint32_t id) {
  // Only single-timer ids: a group member's id must not free a stranger's node.
  if (id == 0 || (id >> 24) != 0xFF) return E_UNEXPECTED;
  const int32_t node = static_cast<int32_t>(id & 0xFFFFFF);
  // Held over both the check and the release, so the node cannot change hands in between.
  WBASELIB::WAutoLock guard(&wheelLock_);
  if (!IsSingleNodeInUse(node)) return E_UNEXPECTED;
  return FreeNode(node) ? S_OK : E_UNEXPECTED;
}

// Runs inside the wheel's advance with wheelLock_ held, so a slow receiver delays the other
// timers. The id puts the group in the top byte: group 3, index 7 gives 0x03000007. Success
// differs by mode: 0 for a callback object or a queue, true for a function.
void TimerManager::CTimerOutCallBack(void* /*self*/, uint8_t group, uint32_t index, const KvTimerNotify& notify) {
  const uint32_t timerId = index + static_cast<uint32_t>(group) * 0x1000000u;
  int64_t result = 0;
  bool delivered = false;
  switch (notify.nNotifyMode) {
    case KV_TIMER_NOTIFY_CALLBACK: {
      auto* callback = reinterpret_cast<IKvTimerCallback*>(static_cast<uintptr_t>(notify.target));
      if (callback != nullptr) {
        result = callback->OnTimerOut(timerId, notify);
        delivered = result == 0;
      }
      break;
    }
    case WBASE_NOTIFY_FUNCTION: {
      auto fn = reinterpret_cast<WBASE_NOTIFY_FUNC>(static_cast<uintptr_t>(notify.target));
      if (fn != nullptr) {
        result = fn(notify.msgId, timerId, notify.param, 0, notify.user) ? 1 : 0;
        delivered = (result & 1) != 0;
      }
      break;
    }
    case WBASE_NOTIFY_MSGQUEUE: {
      // The target packs two values: the queue id in the low 32 bits and the message type in the
      // high 32 bits.
      const int32_t qid = static_cast<int32_t>(notify.target & 0xFFFFFFFFu);
      if (qid != -1) {
        WBASE_NOTIFY_IPCMSG msg{};
        msg.mtype = static_cast<int32_t>(notify.target >> 32);
        const uint64_t id64 = timerId;
        std::memcpy(msg.mtext, &id64, sizeof(id64));
        std::memcpy(msg.mtext + 8, &notify.param, sizeof(notify.param));
        // msgsnd accepts only positive types, and IPC_NOWAIT makes a full queue fail at once
        // instead of blocking the wheel.
        result = msg.mtype > 0 ? msgsnd(qid, &msg, sizeof(msg.mtext), IPC_NOWAIT) : -1;
        delivered = result == 0;
      }
      break;
    }
    default:
      break;
  }
  if (!delivered) {
    FW_LOG(2, "Failed to notify timer out event, Notify.nNotifyMode: %d, groupnum = %d, id_idx = %d, result: %d.\n",
           static_cast<int>(notify.nNotifyMode), static_cast<int>(group), static_cast<int>(index),
           static_cast<int>(result));
  }
}

bool TimerManager::WrapperMsgCallback(uint32_t /*msgId*/, uint32_t timerId, uint64_t param, uint64_t /*reserved*/,
                                      void* user) {
  auto fn = reinterpret_cast<KV_ALLOC_TIMER_FUNC>(static_cast<uintptr_t>(param));
  if (fn != nullptr) fn(timerId, user);
  // The function reports no outcome, so the expiry counts as delivered.
  return true;
}

// Dropping the last reference frees the node and disarms its timer; the manager must still be
// alive then.
TimerManager::CTimer::~CTimer() { manager_->FreeNode(node_); }

bool TimerManager::CTimer::SetTimer(uint32_t type, uint32_t ms, const KvTimerNotify& notify) {
  return manager_->SetNodeTimer(node_, type, ms, notify);
}

bool TimerManager::CTimer::KillTimer() { return manager_->KillNodeTimer(node_); }

bool TimerManager::CTimer::IsActive() { return manager_->IsNodeActive(node_); }

TimerManager::CGroupTimer::~CGroupTimer() { manager_->FreeGroup(row_); }

bool TimerManager::CGroupTimer::SetTimer(uint32_t index, uint32_t type, uint32_t ms, const KvTimerNotify& notify) {
  return manager_->SetGroupTimer(row_, index, type, ms, notify);
}

bool TimerManager::CGroupTimer::KillTimer(uint32_t index) { return manager_->KillGroupTimer(row_, index); }

bool TimerManager::CGroupTimer::IsActive(uint32_t index) { return manager_->IsGroupTimerActive(row_, index); }
