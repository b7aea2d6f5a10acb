#pragma once
// A hot subject that remembers its latest value: a new subscriber gets that
// value at once, then every later one. Completion as Subject: it reaches
// every subscriber once and ends the subject; later values are dropped; a
// later subscriber gets the last value and then the completion at once.
//
// Values reach the subscribers synchronously on the sending thread. A new
// subscriber's first value always comes before any later one: sending and
// subscribing take turns under one lock (recursive: a subscriber may send
// again from its callback; the newer value then reaches everybody, and the
// older one's delivery stops, so that each subscriber's last value is the
// subject's). Reading the latest value takes a lock of its own, held only
// for the copy: a read never waits for a delivery under way on another
// thread, and a subscriber that reads other subjects from its callback
// (while they deliver to it in turn) makes no lock-order cycle with them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"

namespace platform::reactive {
namespace detail {

// The latest value and the subscriptions that follow it (shared by
// BehaviorSubject and Property).
template <typename T>
class LatestValue {
 public:
  explicit LatestValue(T initial) : value_(std::move(initial)) {}

  T Get() const {
    std::lock_guard<std::mutex> g(valueMu_);
    return value_;
  }

  // Stores v and tells every subscriber; false (nothing stored) once ended.
  bool Set(T v) {
    std::lock_guard<std::recursive_mutex> g(mu_);
    if (ended_) return false;
    // The value it replaces is let go outside the value's lock: its
    // destruction may read subjects too.
    [[maybe_unused]] T previous = [&] {
      std::lock_guard<std::mutex> value(valueMu_);
      return std::exchange(value_, std::move(v));
    }();
    const uint64_t version = ++version_;
    // A copy: a subscriber may subscribe or dispose from its callback.
    std::vector<SubscriberPtr<T>> targets;
    targets.reserve(subscribers_.size());
    for (const auto& [id, s] : subscribers_) targets.push_back(s);
    const T sent = value_;
    for (const SubscriberPtr<T>& s : targets) {
      // A newer value, set from a callback, has reached everybody already.
      if (version_ != version) break;
      s->SendNext(sent);
    }
    return true;
  }

  // Completes every subscription once; later ones get the last value and
  // the completion at once.
  void End() {
    std::vector<SubscriberPtr<T>> targets;
    {
      std::lock_guard<std::recursive_mutex> g(mu_);
      if (ended_) return;
      ended_ = true;
      for (auto& [id, s] : subscribers_) targets.push_back(std::move(s));
      subscribers_.clear();
    }
    for (const SubscriberPtr<T>& s : targets) s->SendCompleted();
  }

  bool Ended() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return ended_;
  }

  // The current value, then each change, then the completion at the end.
  static Observable<T> Signal(const std::shared_ptr<LatestValue>& state) {
    std::weak_ptr<LatestValue> weak = state;
    return Observable<T>::Create([weak](const SubscriberPtr<T>& s) {
      auto state = weak.lock();
      if (!state) {
        s->SendCompleted();
        return;
      }
      std::unique_lock<std::recursive_mutex> g(state->mu_);
      const T current = state->value_;
      if (state->ended_) {
        g.unlock();
        s->SendNext(current);
        s->SendCompleted();
        return;
      }
      const uint64_t id = ++state->lastId_;
      state->subscribers_.emplace(id, s);
      // Under the lock: no later value can come before this one.
      s->SendNext(current);
      g.unlock();
      s->AddCleanup(Disposable([weak, id] {
        if (auto st = weak.lock()) {
          std::lock_guard<std::recursive_mutex> lock(st->mu_);
          st->subscribers_.erase(id);
        }
      }));
    });
  }

 private:
  // Held through a delivery: sending, subscribing and ending take turns.
  mutable std::recursive_mutex mu_;
  // Guards value_ alone (written under both locks, so read under either);
  // nothing else is locked or called while it is held.
  mutable std::mutex valueMu_;
  T value_;
  uint64_t version_ = 0;
  bool ended_ = false;
  uint64_t lastId_ = 0;
  std::map<uint64_t, SubscriberPtr<T>> subscribers_;
};

}  // namespace detail

template <typename T>
class BehaviorSubject {
 public:
  explicit BehaviorSubject(T initial = T{}) : state_(std::make_shared<detail::LatestValue<T>>(std::move(initial))) {}
  BehaviorSubject(const BehaviorSubject&) = delete;
  BehaviorSubject& operator=(const BehaviorSubject&) = delete;

  // Subscribes until the answered disposable is disposed or destroyed, or
  // the subject ends. Either callback may be empty.
  [[nodiscard]] Disposable Subscribe(std::function<void(const T&)> onNext, std::function<void()> onCompleted = {}) {
    return Signal().Subscribe(std::move(onNext), {}, std::move(onCompleted));
  }
  // The same as a cold signal, for the operators: each subscription gets
  // the latest value first. It completes when the subject ends or is gone.
  Observable<T> Signal() const { return detail::LatestValue<T>::Signal(state_); }

  void OnNext(const T& value) { state_->Set(value); }
  void OnCompleted() { state_->End(); }
  bool Completed() const { return state_->Ended(); }
  // The latest value.
  T Value() const { return state_->Get(); }

 private:
  std::shared_ptr<detail::LatestValue<T>> state_;
};

}  // namespace platform::reactive
