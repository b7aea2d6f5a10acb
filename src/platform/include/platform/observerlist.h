#pragma once
// A list of callbacks that any thread may add to, remove from or notify.
//
// Notify calls each callback registered when it starts, synchronously on the
// notifying thread, without holding the list's lock: a callback may add or
// remove callbacks (its own included) or notify again. Once Remove returns,
// the removed callback is not called again and no call of it is still
// running on another thread; a callback that removes itself finishes its own
// call. (A callback must therefore not remove, from inside its call, a
// callback whose running call waits for the first one to end.)
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

template <typename... Args>
class ObserverList {
 public:
  using Callback = std::function<void(Args...)>;

  ObserverList() = default;
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  // Registers fn and answers its id (never 0). An empty fn is not registered
  // and answers 0.
  uint64_t Add(Callback fn) {
    if (!fn) return 0;
    auto slot = std::make_shared<Slot>(std::move(fn));
    std::lock_guard<std::mutex> g(mu_);
    slot->id = ++lastId_;
    auto next = std::make_shared<Slots>(*slots_);
    next->push_back(slot);
    slots_ = std::move(next);
    return slot->id;
  }

  // Unregisters the callback of that id; answers whether it was registered.
  // Waits for its calls running on other threads to end.
  bool Remove(uint64_t id) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto next = std::make_shared<Slots>();
      next->reserve(slots_->size());
      for (auto& s : *slots_) {
        if (s->id == id)
          slot = s;
        else
          next->push_back(s);
      }
      if (!slot) return false;
      slots_ = std::move(next);
    }
    slot->Retire();
    return true;
  }

  // Unregisters every callback, as Remove does for each.
  void Clear() {
    std::shared_ptr<const Slots> old;
    {
      std::lock_guard<std::mutex> g(mu_);
      old = std::move(slots_);
      slots_ = std::make_shared<Slots>();
    }
    for (auto& s : *old) s->Retire();
  }

  // Calls every callback registered at the start, in registration order,
  // skipping those removed meanwhile.
  template <typename... CallArgs>
  void Notify(CallArgs&&... args) const {
    std::shared_ptr<const Slots> snapshot;
    {
      std::lock_guard<std::mutex> g(mu_);
      snapshot = slots_;
    }
    for (auto& s : *snapshot) {
      if (!s->Enter()) continue;
      // Leaves the slot even when the callback throws.
      struct Leave {
        Slot& slot;
        ~Leave() { slot.Leave(); }
      } leave{*s};
      s->fn(args...);
    }
  }

  bool Empty() const {
    std::lock_guard<std::mutex> g(mu_);
    return slots_->empty();
  }

 private:
  struct Slot {
    explicit Slot(Callback f) : fn(std::move(f)) {}

    // Marks the call started; false once the slot is retired.
    bool Enter() {
      std::lock_guard<std::mutex> g(m);
      if (retired) return false;
      callers.push_back(std::this_thread::get_id());
      return true;
    }
    void Leave() {
      {
        std::lock_guard<std::mutex> g(m);
        for (auto it = callers.begin(); it != callers.end(); ++it) {
          if (*it == std::this_thread::get_id()) {
            callers.erase(it);
            break;
          }
        }
      }
      cv.notify_all();
    }
    // No call starts after this; waits until the calls of other threads end.
    void Retire() {
      std::unique_lock<std::mutex> lock(m);
      retired = true;
      const auto self = std::this_thread::get_id();
      cv.wait(lock, [&] {
        for (auto& t : callers)
          if (t != self) return false;
        return true;
      });
    }

    Callback fn;
    uint64_t id = 0;
    std::mutex m;
    std::condition_variable cv;
    bool retired = false;
    // One entry per running call (a thread may appear more than once when a
    // callback notifies its own list again).
    std::vector<std::thread::id> callers;
  };
  using Slots = std::vector<std::shared_ptr<Slot>>;

  mutable std::mutex mu_;
  std::shared_ptr<const Slots> slots_ = std::make_shared<Slots>();
  uint64_t lastId_ = 0;
};

// Observer lists by key: each callback observes one key, and notifying a
// key calls that key's callbacks as ObserverList does. Ids are unique across
// keys.
template <typename Key, typename... Args>
class KeyedObserverLists {
 public:
  using Callback = typename ObserverList<Args...>::Callback;

  KeyedObserverLists() = default;
  KeyedObserverLists(const KeyedObserverLists&) = delete;
  KeyedObserverLists& operator=(const KeyedObserverLists&) = delete;

  // Answers the callback's id (never 0), or 0 for an empty fn.
  uint64_t Add(const Key& key, Callback fn) {
    if (!fn) return 0;
    std::lock_guard<std::mutex> g(mu_);
    auto& list = lists_[key];
    if (!list) list = std::make_shared<ObserverList<Args...>>();
    const uint64_t inner = list->Add(std::move(fn));
    const uint64_t id = ++lastId_;
    ids_.emplace(id, Entry{key, list, inner});
    return id;
  }

  // As ObserverList::Remove.
  bool Remove(uint64_t id) {
    Entry entry;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = ids_.find(id);
      if (it == ids_.end()) return false;
      entry = std::move(it->second);
      ids_.erase(it);
    }
    entry.list->Remove(entry.inner);
    std::lock_guard<std::mutex> g(mu_);
    // A list left empty goes, unless a callback was added to it meanwhile.
    auto it = lists_.find(entry.key);
    if (it != lists_.end() && it->second == entry.list && entry.list->Empty()) lists_.erase(it);
    return true;
  }

  template <typename... CallArgs>
  void Notify(const Key& key, CallArgs&&... args) const {
    std::shared_ptr<ObserverList<Args...>> list;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = lists_.find(key);
      if (it == lists_.end()) return;
      list = it->second;
    }
    list->Notify(std::forward<CallArgs>(args)...);
  }

 private:
  struct Entry {
    Key key{};
    std::shared_ptr<ObserverList<Args...>> list;
    uint64_t inner = 0;
  };
  mutable std::mutex mu_;
  std::map<Key, std::shared_ptr<ObserverList<Args...>>> lists_;
  std::map<uint64_t, Entry> ids_;
  uint64_t lastId_ = 0;
};

}  // namespace platform
