#pragma once
// A hot subject: each value sent reaches the subscribers of that moment,
// synchronously on the sending thread; a subscriber gets nothing sent before
// it subscribed. Completion reaches every subscriber once and ends the
// subject: later values are dropped and a later subscriber is told at once.
// Subscribing and disposing are safe from any thread and during delivery;
// once a subscription's Dispose returns, its callbacks are not called again
// (a callback that disposes its own subscription finishes its call).
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/observerlist.h"
#include "platform/reactive/disposable.h"

namespace platform::reactive {

template <typename T>
class Subject {
 public:
  Subject() : state_(std::make_shared<State>()) {}
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  // Subscribes until the answered disposable is disposed or destroyed, or
  // the subject ends. Either callback may be empty.
  [[nodiscard]] Disposable Subscribe(std::function<void(const T&)> onNext, std::function<void()> onCompleted = {}) {
    auto callback = [onNext = std::move(onNext), onCompleted = std::move(onCompleted)](const T* value) {
      if (value) {
        if (onNext) onNext(*value);
      } else if (onCompleted) {
        onCompleted();
      }
    };
    std::function<void()> lateCompletion;
    uint64_t id = 0;
    {
      std::lock_guard<std::mutex> g(state_->mu);
      if (state_->completed)
        lateCompletion = [callback] { callback(nullptr); };
      else
        id = state_->observers.Add(std::move(callback));
    }
    if (lateCompletion) {
      lateCompletion();
      return Disposable();
    }
    std::weak_ptr<State> weak = state_;
    return Disposable([weak, id] {
      if (auto state = weak.lock()) state->observers.Remove(id);
    });
  }

  void OnNext(const T& value) {
    // Kept alive through the delivery even if a subscriber ends the subject's
    // owner.
    auto state = state_;
    {
      std::lock_guard<std::mutex> g(state->mu);
      if (state->completed) return;
    }
    state->observers.Notify(&value);
  }

  void OnCompleted() {
    auto state = state_;
    {
      std::lock_guard<std::mutex> g(state->mu);
      if (state->completed) return;
      state->completed = true;
    }
    state->observers.Notify(static_cast<const T*>(nullptr));
    state->observers.Clear();
  }

  bool Completed() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->completed;
  }

 private:
  struct State {
    std::mutex mu;
    bool completed = false;
    // A null value is the completion.
    ObserverList<const T*> observers;
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform::reactive
