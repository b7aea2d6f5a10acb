/*
 * Keeps timers in a ring of slots, one per 10 ms tick, and fires those whose slot the clock
 * reaches. Nodes live in a fixed table and move between a free and a used list linked by index,
 * with -1 as the end. Arming puts a node's number in the list of its due slot; AdvanceToTick walks
 * the slots passed, and ProcessSlot and Fire hand each expiry to the callback. An armed node is
 * counted in armedCount_ and queued under its dueSlot. Public methods take wheelLock_ themselves;
 * the Locked ones and the helpers for arming, queueing and firing rely on the caller holding it.
 */
#include "framework/timermanager.h"

#include <new>

// The timing wheel: node and slot tables, arming, taking out and firing.

template <typename Notify>
RosTimer<Notify>::RosTimer()
    : slots_(kSlotCount, nullptr), nodes_(kNodeCount) {
  for (int32_t k = 0; k < kNodeCount; ++k) {
    nodes_[k].prev = k - 1;
    nodes_[k].next = k + 1 < kNodeCount ? k + 1 : -1;
  }
}

template <typename Notify>
RosTimer<Notify>::~RosTimer() {
  for (auto*& s : slots_) {
    delete s;
    s = nullptr;
  }
  // Spare lists are no longer in any slot, because DropList clears the slot first, so no list is
  // deleted twice.
  for (auto* s : spareLists_) delete s;
  for (auto& g : groups_) {
    delete[] g.members;
    g.members = nullptr;
  }
}

template <typename Notify>
void RosTimer<Notify>::SetExpiryCallback(ExpiryCallback callback, void* context) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  expiryCallback_ = callback;
  expiryContext_ = context;
}

template <typename Notify>
void RosTimer<Notify>::ResetWheelClock(uint32_t nowTicks) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  currentSlot_ = nowTicks & kSlotMask;
  clockOffset_ = 0;
}

template <typename Notify>
void RosTimer<Notify>::AdvanceToTick(uint32_t nowTicks) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  uint32_t target = nowTicks + clockOffset_;
  // The masked difference stays correct when the slot number wraps round the ring.
  if (((target - currentSlot_) & kSlotMask) <= kMaxCatchUp) {
    target &= kSlotMask;
    if (target != currentSlot_) {
      uint32_t slot = currentSlot_;
      // Moved before anything fires, so timers armed by callbacks count from the new time and not
      // from the slot being worked off.
      currentSlot_ = target;
      for (;;) {
        // The starting slot is included, as a zero-delay timer may have been queued there since
        // the last advance. Going from 100 to 103 processes 100, 101, 102 and 103.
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

template <typename Notify>
uint32_t RosTimer<Notify>::CurrentSlot() {
  WBASELIB::WAutoLock guard(&wheelLock_);
  return currentSlot_;
}

template <typename Notify>
uint32_t RosTimer<Notify>::ArmedCount() {
  WBASELIB::WAutoLock guard(&wheelLock_);
  return armedCount_;
}

// Counts from the current slot, so 0 means something is due now. kNoneDue covers both an empty
// wheel and timers beyond the limit; PlanSleepLocked tells them apart by ArmedCount.
template <typename Notify>
uint32_t RosTimer<Notify>::SlotsToNextDue(uint32_t limit) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  if (armedCount_ == 0) return kNoneDue;
  for (uint32_t k = 0; k <= limit; ++k) {
    const SlotList* list = slots_[(currentSlot_ + k) & kSlotMask];
    if (list != nullptr && !list->Empty()) return k;
  }
  return kNoneDue;
}

template <typename Notify>
int32_t RosTimer<Notify>::FreeCount() {
  WBASELIB::WAutoLock guard(&wheelLock_);
  return freeCount_;
}

// Only periodic timers have a lower bound; a one-shot may have zero delay. Nodes store no count of
// turns, so kMaxDelayMs has to stay within one turn of the ring.
template <typename Notify>
bool RosTimer<Notify>::LimitsOk(uint32_t type, uint32_t ms) {
  if (type > 1 || ms > kMaxDelayMs) return false;
  if (type == KV_TIMER_PERIODIC && ms < kMinPeriodMs) return false;
  return true;
}

// Moves the head of the free list to the head of the used list in constant time, or returns -1
// when no node is left.
template <typename Notify>
int32_t RosTimer<Notify>::AllocNode() {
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

// Arms a single node, replacing a timer already running on it. Group members are refused; they go
// through SetGroupTimer.
template <typename Notify>
bool RosTimer<Notify>::SetNodeTimer(int32_t n, uint32_t type, uint32_t ms, const Notify& notify) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  if (n < 0 || n >= kNodeCount || !LimitsOk(type, ms)) return false;
  Node& node = nodes_[n];
  if (node.State() == kFree || node.group != kSingleGroup) return false;
  Arm(n, type, ms, notify);
  return true;
}

// False means nothing was armed, for instance because a one-shot has already fired. The node stays
// allocated and can be armed again. Callbacks run under the same lock, so after a return on
// another thread none is still running for this timer.
template <typename Notify>
bool RosTimer<Notify>::KillNodeTimer(int32_t n) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  if (n < 0 || n >= kNodeCount || nodes_[n].State() != kArmed) return false;
  TakeOut(n);
  return true;
}

template <typename Notify>
bool RosTimer<Notify>::IsNodeActive(int32_t n) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  return n >= 0 && n < kNodeCount && nodes_[n].State() == kArmed;
}

template <typename Notify>
bool RosTimer<Notify>::IsSingleNodeInUse(int32_t n) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  return n >= 0 && n < kNodeCount && nodes_[n].State() != kFree && nodes_[n].group == kSingleGroup;
}

template <typename Notify>
bool RosTimer<Notify>::FreeNode(int32_t n) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  if (n < 0 || n >= kNodeCount) return false;
  Node& node = nodes_[n];
  // TakeOut leaves the node allocated, so an armed node passes the next test while one already
  // free is refused.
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

// Takes count nodes from the front of the free list as one run. From 4, 5, 6, 7 a group of 3 gets
// 4, 5 and 6, and the free list then starts at 7. New nodes enter the used list only at its head,
// so the run stays together and FreeGroup can unlink it by its two ends.
template <typename Notify>
bool RosTimer<Notify>::CreateGroup(uint32_t row, uint32_t count) {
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
    // The check against freeCount_ ensures that the chain holds enough nodes for this walk.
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

// Turns a row and member index into a node number, or -1 if the row is unused or the index too
// large.
template <typename Notify>
int32_t RosTimer<Notify>::GroupMember(uint32_t row, uint32_t index) {
  if (row >= kGroupRows || groups_[row].members == nullptr || index >= groups_[row].count) return -1;
  return groups_[row].members[index];
}

template <typename Notify>
bool RosTimer<Notify>::SetGroupTimer(uint32_t row, uint32_t index, uint32_t type, uint32_t ms, const Notify& notify) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  const int32_t n = GroupMember(row, index);
  if (n < 0 || !LimitsOk(type, ms) || nodes_[n].State() == kFree) return false;
  Arm(n, type, ms, notify);
  return true;
}

template <typename Notify>
bool RosTimer<Notify>::KillGroupTimer(uint32_t row, uint32_t index) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  const int32_t n = GroupMember(row, index);
  if (n < 0 || nodes_[n].State() != kArmed) return false;
  TakeOut(n);
  return true;
}

template <typename Notify>
bool RosTimer<Notify>::IsGroupTimerActive(uint32_t row, uint32_t index) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  const int32_t n = GroupMember(row, index);
  return n >= 0 && nodes_[n].State() == kArmed;
}

template <typename Notify>
bool RosTimer<Notify>::FreeGroup(uint32_t row) {
  WBASELIB::WAutoLock guard(&wheelLock_);
  if (row >= kGroupRows || groups_[row].members == nullptr) return false;
  GroupRow& g = groups_[row];
  for (uint32_t i = 0; i < g.count; ++i) {
    const int32_t n = g.members[i];
    // All members are disarmed before any link changes, so the early return leaves the lists
    // intact.
    if (nodes_[n].State() == kArmed) TakeOut(n);
    if (nodes_[n].State() != kAllocated) return false;
  }
  const int32_t first = g.members[0];
  const int32_t last = g.members[g.count - 1];
  // Only the outer links are rewritten; those between members serve unchanged in the free list.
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
    // Free nodes carry the single mark, and a later CreateGroup overwrites it with its row.
    node.group = kSingleGroup;
  }
  freeCount_ += g.count;
  delete[] g.members;
  g.members = nullptr;
  g.count = 0;
  return true;
}

// Moves the wheel towards the clock without firing anything. An empty wheel jumps straight there;
// otherwise it stops at the first occupied slot, so no due timer is passed over. From 100 towards
// 120 with a timer at 110, it stops at 110 and the next advance fires it.
template <typename Notify>
void RosTimer<Notify>::CatchUpIdleLocked(uint32_t nowTicks) {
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

// Gives the time until the start of the slot k ahead, allowing for a wheel that lags behind the
// clock. At 1234 ms, with no offset, wheel slot 120 and k 10, the wheel is 3 behind and the result
// is 7 * 10 - 4 = 66 ms. A slot already reached or a clock jump gives 0, so the thread advances at
// once.
template <typename Notify>
uint32_t RosTimer<Notify>::MsUntilSlotLocked(uint32_t k, uint32_t nowMs) const {
  const uint32_t cur = (nowMs / 10 + clockOffset_) & kSlotMask;
  const uint32_t behind = (cur - currentSlot_) & kSlotMask;
  if (behind > kMaxCatchUp || k <= behind) return 0;
  return (k - behind) * 10 - nowMs % 10;
}

template <typename Notify>
uint32_t RosTimer<Notify>::SlotAheadLocked(uint32_t k) const {
  return (currentSlot_ + k) & kSlotMask;
}

template <typename Notify>
uint32_t RosTimer<Notify>::SlotDistanceLocked(uint32_t slot) const {
  return (slot - currentSlot_) & kSlotMask;
}

template <typename Notify>
void RosTimer<Notify>::OnArmedLocked(uint32_t distance) {
  (void)distance;
}

template <typename Notify>
void RosTimer<Notify>::BeforeArmLocked() {
}

template <typename Notify>
void RosTimer<Notify>::Arm(int32_t n, uint32_t type, uint32_t ms, const Notify& notify) {
  // Comes first because it may move currentSlot_, from which the due slot is counted.
  BeforeArmLocked();
  Node& node = nodes_[n];
  // Must precede the change of dueSlot, by which TakeOut finds the old entry.
  if (node.State() == kArmed) TakeOut(n);
  node.SetType(static_cast<uint8_t>(type));
  // Rounds down to whole ticks: 255 ms becomes 25, so a timer armed at slot 100 is due at slot
  // 125.
  node.interval = ms / 10;
  node.notify = notify;
  node.dueSlot = (node.interval + currentSlot_) & kSlotMask;
  Append(node.dueSlot, n);
  node.SetState(kArmed);
  ++armedCount_;
  OnArmedLocked(node.interval);
}

template <typename Notify>
void RosTimer<Notify>::Append(uint32_t slot, int32_t n) {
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
  // Marks the pass in which the node was queued, which ProcessSlot uses to recognise newcomers.
  nodes_[n].armedPass = pass_;
}

template <typename Notify>
void RosTimer<Notify>::DropList(uint32_t slot) {
  SlotList* list = slots_[slot];
  slots_[slot] = nullptr;
  // clear keeps the vector's capacity for the next slot that takes this list.
  list->items.clear();
  list->head = 0;
  spareLists_.push_back(list);
}

template <typename Notify>
void RosTimer<Notify>::TakeOut(int32_t n) {
  Node& node = nodes_[n];
  SlotList* list = slots_[node.dueSlot];
  if (list != nullptr) {
    auto& items = list->items;
    // Entries before head have already been fired; erasing them would make head point past a
    // waiting node. Going backwards keeps the indices still to be visited valid.
    for (size_t i = items.size(); i-- > list->head;) {
      if (items[i] == n) items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (list->Empty()) DropList(node.dueSlot);
  }
  if (node.State() == kArmed) --armedCount_;
  node.SetState(kAllocated);
}

template <typename Notify>
void RosTimer<Notify>::ProcessSlot(uint32_t slot) {
  // Nodes queued on this slot by the callbacks of this pass (a zero-delay
  // one-shot re-armed from its own callback) wait for the next pass, so
  // that a pass always ends.
  const uint32_t pass = ++pass_;
  for (;;) {
    // Read again on each round, because a callback may empty the slot through TakeOut, which drops
    // the list, or may cause a new one to be attached.
    SlotList* list = slots_[slot];
    if (list == nullptr) return;
    if (list->Empty()) {
      DropList(slot);
      return;
    }
    const int32_t n = list->items[list->head];
    // Entries stand in queueing order, so the first one from this pass means that the rest are new
    // too. If 7 and 9 fired and 7 re-armed itself, the list is 7, 9, 7 with head 2; the fired part
    // is erased and the last 7 waits.
    if (nodes_[n].armedPass == pass) {
      list->items.erase(list->items.begin(), list->items.begin() + static_cast<std::ptrdiff_t>(list->head));
      list->head = 0;
      return;
    }
    // Stepped before firing, so that a callback which kills or re-arms this timer does not touch
    // the entry being fired.
    ++list->head;
    Fire(n);
  }
}

template <typename Notify>
void RosTimer<Notify>::Fire(int32_t n) {
  Node& node = nodes_[n];
  // Copied because the callback may re-arm or free the node and so overwrite its record.
  const Notify copy = node.notify;
  const uint8_t group = node.group;
  const uint32_t index = group == kSingleGroup ? static_cast<uint32_t>(n) : node.index;
  if (node.Type() == KV_TIMER_PERIODIC) {
    // Counts from the old due slot, not from the clock, so late handling causes no drift: due at
    // 125 with interval 25, the next is 150 even if the wheel is at 128. Queueing before the
    // callback lets the callback kill its own timer.
    node.dueSlot = (node.dueSlot + node.interval) & kSlotMask;
    Append(node.dueSlot, n);
  } else {
    // A one-shot is already inactive when its callback runs, which may therefore arm it again.
    node.SetState(kAllocated);
    --armedCount_;
  }
  if (expiryCallback_ != nullptr) expiryCallback_(expiryContext_, group, index, copy);
}

// The member bodies are in this source file, so each notify type used elsewhere needs an explicit
// instantiation here.
template class RosTimer<KvTimerNotify>;
