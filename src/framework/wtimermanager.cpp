/*
 * Runs periodic timers on one thread, keeping them in lists whose walk periods grow by a factor of
 * ten. Adding a timer picks a list from its interval; the thread turns elapsed time into ticks,
 * the ticks post messages to its own queue, and such a message has one list walked and its due
 * callbacks run. Callbacks run with the map lock and that list's lock held, so they may add or
 * remove timers themselves but must not wait for another thread that does.
 */
#include "framework/wtimermanager.h"

#include "framework/wtime.h"

namespace WBASELIB {

WTimerManager::WTimerManager(uint32_t baseMs, uint32_t longestMs, uint32_t reserved)
    : queue_(1000), msgPool_(100), nodePool_(100), baseMs_(baseMs), longestMs_(longestMs), reserved_(reserved) {
  queue_.SetAllocator(&msgPool_);
  if (baseMs_ != 0) {
    // floor(log10(q)) + 1 is the number of decimal digits of q.
    for (uint32_t q = longestMs_ / baseMs_; q != 0 && levelCount_ < kMaxLevels; q /= 10) ++levelCount_;
  }
  // With a base of 10 ms and a longest time of 10000 ms the quotient 1000 has four digits, giving
  // periods of 10, 100, 1000 and 10000 ms if kMaxLevels allows four levels.
  uint64_t period = baseMs_;
  for (uint32_t k = 0; k < levelCount_; ++k) {
    levels_[k].period = static_cast<uint32_t>(period);
    levels_[k].half = period / 2 < 1 ? 1 : static_cast<uint32_t>(period / 2);
    period *= 10;
  }
}

WTimerManager::~WTimerManager() { Stop(); }

bool WTimerManager::Start() {
  // Without a level the base may be zero, and the thread divides by it.
  if (levelCount_ == 0) return false;
  paused_ = false;
  stopping_ = false;
  inCallback_ = false;
  started_ = StartThread();
  return started_;
}

void WTimerManager::Stop() {
  // Cleared first so that new calls to add or remove a timer are refused from here on. The stop
  // message then wakes a thread that is waiting in GetMsg.
  started_ = false;
  if (IsRunning()) {
    stopping_ = true;
    PostTimerMsg(kMsgStop, 0, 0);
    StopThread();
  }
  Forget();
}

void WTimerManager::Forget() {
  WAutoLock mapGuard(&mapLock_);
  timers_.clear();
  // The list heads are cleared before the pool takes back the nodes they point to.
  for (uint32_t k = 0; k < levelCount_; ++k) {
    WAutoLock guard(&levels_[k].lock);
    levels_[k].head = nullptr;
    levels_[k].counter = 0;
  }
  while (TimerMsg* m = queue_.GetMsg(0)) msgPool_.Free(m);
  msgPool_.FreeAll();
  nodePool_.FreeAll();
  nextId_ = 1;
}

uint32_t WTimerManager::AddTimer(ITimer* timer, uint32_t ms) {
  if (timer == nullptr) return 0;
  return Add(timer, nullptr, nullptr, ms);
}

uint32_t WTimerManager::AddTimer(WTIMER_FUNC func, void* user, uint32_t ms) {
  if (func == nullptr) return 0;
  return Add(nullptr, func, user, ms);
}

// Looks for a coarse level that still fits the interval's digits. With periods 10, 100 and 1000,
// an interval of 700 gets level 1 at once (at least 5 times 100), 200 gets level 1 because its
// tens digit is 0, 250 ends at level 0, and 2700 gets level 1 because its remainder 700 is at
// least 500.
uint32_t WTimerManager::ChooseLevel(uint32_t ms) const {
  if (levelCount_ == 0) return 0;
  uint32_t i = 0;
  for (uint32_t q = ms / baseMs_; q >= 10; q /= 10) ++i;
  if (i > levelCount_ - 1) i = levelCount_ - 1;
  const auto P = [this](uint32_t k) { return static_cast<uint64_t>(levels_[k].period); };
  if (i == 0 || ms >= 5 * P(i)) return i;
  uint32_t j = i - 1;
  uint64_t d = ms;
  uint64_t upper = P(i);
  for (;;) {
    if ((d / P(j)) % 10 == 0) return j + 1;
    if (j == 0) return 0;
    d = ms % upper;
    if (d >= 5 * P(j)) return j;
    upper = P(j);
    --j;
  }
}

uint32_t WTimerManager::Add(ITimer* object, WTIMER_FUNC func, void* user, uint32_t ms) {
  // An id of 0 means failure: not started, or no node left in the pool.
  if (!started_) return 0;
  WAutoLock mapGuard(&mapLock_);
  TimerNode* node = nodePool_.Alloc();
  if (node == nullptr) return 0;
  // A node keeps the id it had from earlier use; fresh (zeroed) nodes take the next id.
  if (node->id == 0) node->id = nextId_++;
  node->intervalMs = ms;
  node->level = ChooseLevel(ms);
  node->startMs = GetTickMs();
  node->object = object;
  node->func = func;
  node->user = user;
  node->active = true;
  node->prev = nullptr;
  node->next = nullptr;
  timers_[node->id] = node;
  Level& level = levels_[node->level];
  WAutoLock levelGuard(&level.lock);
  // Nodes go in at the head, so a timer that a callback adds to the list being walked waits for
  // that list's next walk.
  node->next = level.head;
  if (level.head != nullptr) level.head->prev = node;
  level.head = node;
  node->linked = true;
  return node->id;
}

void WTimerManager::RemoveTimer(uint32_t id) {
  if (!started_) return;
  WAutoLock mapGuard(&mapLock_);
  if (inCallback_) {
    // Called from a callback while a level is being walked: the thread removes it later.
    auto it = timers_.find(id);
    // Marking the timer inactive stops further callbacks at once. Whichever comes first, the next
    // walk of its list or the posted message, unlinks the node.
    if (it != timers_.end()) it->second->active = false;
    PostTimerMsg(kMsgRemove, id, 0);
    return;
  }
  RemoveNow(id, false);
}

void WTimerManager::RemoveNow(uint32_t id, bool onlyInactive) {
  WAutoLock mapGuard(&mapLock_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  TimerNode* node = it->second;
  // A deferred removal must not hit a new timer that reuses the node and its id.
  if (onlyInactive && node->active) return;
  node->active = false;
  WAutoLock levelGuard(&levels_[node->level].lock);
  Unlink(node);
}

// The caller holds the map lock and the node's level lock. The node goes back to the pool here, so
// read its next pointer before the call.
void WTimerManager::Unlink(TimerNode* node) {
  auto it = timers_.find(node->id);
  if (it != timers_.end() && it->second == node) timers_.erase(it);
  if (node->linked) {
    Level& level = levels_[node->level];
    if (node->prev != nullptr)
      node->prev->next = node->next;
    else
      level.head = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    node->linked = false;
  }
  node->prev = node->next = nullptr;
  nodePool_.Free(node);
}

size_t WTimerManager::TimerCount() {
  WAutoLock mapGuard(&mapLock_);
  return timers_.size();
}

void WTimerManager::PostTimerMsg(uint32_t id, uint32_t p1, uint32_t p2) {
  TimerMsg* m = msgPool_.Alloc();
  if (m == nullptr) return;
  m->id = id;
  m->param1 = p1;
  m->param2 = p2;
  if (!queue_.PostMsg(m)) msgPool_.Free(m);
}

bool WTimerManager::LevelHasTimers(uint32_t k) {
  WAutoLock guard(&levels_[k].lock);
  return levels_[k].head != nullptr;
}

// Level 0 is due on every tick. A higher counter advances only when the one below it completes
// ten, so level 2 is due once in 100 ticks; the break stops at the first counter that is not full.
void WTimerManager::Tick() {
  if (LevelHasTimers(0)) PostTimerMsg(kMsgProcessLevel, 0, 0);
  for (uint32_t k = 1; k < levelCount_; ++k) {
    if (++levels_[k].counter < 10) break;
    levels_[k].counter = 0;
    if (LevelHasTimers(k)) PostTimerMsg(kMsgProcessLevel, k, 0);
  }
}

void WTimerManager::ProcessLevel(uint32_t k) {
  if (k >= levelCount_) return;
  // Map lock before level lock everywhere, so removals from other threads
  // cannot deadlock against a walk.
  WAutoLock mapGuard(&mapLock_);
  Level& level = levels_[k];
  WAutoLock levelGuard(&level.lock);
  const uint32_t now = GetTickMs();
  TimerNode* node = level.head;
  while (node != nullptr && !stopping_) {
    TimerNode* next = node->next;
    if (!node->active) {
      Unlink(node);
      node = next;
      continue;
    }
    const uint32_t elapsed = now - node->startMs;
    // A timer also fires early when less than half a period is left, as the next walk would be
    // further off. With a period of 100 and an interval of 200, it fires at 160 elapsed (40 left)
    // but not at 150.
    if (elapsed >= node->intervalMs || node->intervalMs - elapsed < level.half) {
      inCallback_ = true;
      const uint32_t answer = node->object != nullptr ? node->object->OnTimer(node->id) : node->func(node->id, node->user);
      inCallback_ = false;
      // The next interval counts from this walk, not from the moment the timer was due.
      node->startMs = now;
      // Removals during the callback were deferred, so next is still linked.
      next = node->next;
      if (answer == 1) Unlink(node);
    }
    node = next;
  }
}

uint32_t WTimerManager::ThreadProcEx() {
  uint32_t start = GetTickMs();
  while (!stopping_ && !IsStopping()) {
    TimerMsg* m = queue_.GetMsg(baseMs_);
    if (!paused_) {
      // Count whole base periods since the last count; the start moves with
      // them so that the 32-bit clock's wrap does not stall the ticks.
      const uint32_t elapsed = GetTickMs() - start;
      // With a base of 10 and 37 ms elapsed this gives 3 ticks; start moves by 30 and the other 7
      // ms count towards the next round.
      const uint32_t ticks = elapsed / baseMs_;
      for (uint32_t t = 0; t < ticks && !stopping_; ++t) Tick();
      start += ticks * baseMs_;
    }
    if (m != nullptr) {
      switch (m->id) {
        case kMsgProcessLevel:
          ProcessLevel(m->param1);
          break;
        case kMsgStop:
          stopping_ = true;
          break;
        case kMsgRemove:
          RemoveNow(m->param1, true);
          break;
        default:
          break;
      }
      msgPool_.Free(m);
    }
  }
  return 0;
}

}  // namespace WBASELIB
