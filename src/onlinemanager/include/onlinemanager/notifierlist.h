#pragma once
// The list of notify objects every object of the online manager calls its
// notify interface through.
//
// Entries keep the order in which they were first added. Removing an entry
// only marks it inactive, so a walk in progress stays valid; inactive entries
// are unlinked at the start of the next notification.
//
// A walk holds the list's recursive lock for its whole length. Notifications
// come on the thread of each event, so two threads may notify one list at
// once; holding the lock makes the second wait instead of compacting the list
// under the first. It also means that once RemoveNotify or ClearNotify has
// returned on one thread, no other thread is still inside a call to the
// removed object, so its owner may destroy it. A notify object may add or
// remove objects of the same list (even notify it again) from inside a call:
// the lock is recursive, and nested walks leave unlinking to the outermost.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

namespace onlinemanager {

template <typename NotifyT>
class NotifierList {
 public:
  NotifierList() = default;
  NotifierList(const NotifierList&) = delete;
  NotifierList& operator=(const NotifierList&) = delete;

  // A null pointer is ignored; a pointer already listed becomes active again
  // in its place, otherwise it is appended.
  void Add(NotifyT* notify) {
    if (notify == nullptr) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (Entry& entry : entries_) {
      if (entry.notify == notify) {
        entry.active = true;
        return;
      }
    }
    entries_.push_back(Entry{true, notify});
    ++count_;
  }

  // Marks the pointer's entry inactive; a walk in progress skips it from now.
  void Remove(NotifyT* notify) {
    if (notify == nullptr) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (Entry& entry : entries_) {
      if (entry.notify == notify) entry.active = false;
    }
  }

  // Drops every entry. Inside a walk the entries are emptied instead and
  // unlinked when the outermost walk ends, so that walk stays valid and a
  // pointer added again afterwards gets a new entry at the end.
  void Clear() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (depth_ == 0) {
      entries_.clear();
      count_ = 0;
      return;
    }
    for (Entry& entry : entries_) {
      entry.active = false;
      entry.notify = nullptr;
    }
  }

  // Calls call(notify) on every entry active when the walk reaches it.
  template <typename Call>
  void Notify(Call&& call) {
    if (enabled_.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (depth_ == 0) Compact();
    struct Depth {
      explicit Depth(uint32_t& d) : depth(d) { ++depth; }
      ~Depth() { --depth; }
      uint32_t& depth;
    } walking(depth_);
    // Entries appended during the walk are reached too; erasing waits for
    // the outermost walk, so the iterator stays valid.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->active && it->notify != nullptr) call(it->notify);
    }
  }

  // Number of linked entries, inactive ones included.
  uint64_t Count() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return count_;
  }

  // Whether the pointer has an active entry.
  bool Contains(NotifyT* notify) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const Entry& entry : entries_) {
      if (entry.notify == notify && entry.active) return true;
    }
    return false;
  }

 private:
  struct Entry {
    bool active;
    NotifyT* notify;
  };

  void Compact() {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (!it->active || it->notify == nullptr) {
        it = entries_.erase(it);
        --count_;
      } else {
        ++it;
      }
    }
  }

  std::atomic<uint8_t> enabled_{1};
  std::recursive_mutex lock_;
  std::list<Entry> entries_;
  uint64_t count_ = 0;
  uint32_t depth_ = 0;  // walks in progress on the thread holding the lock
};

}  // namespace onlinemanager
