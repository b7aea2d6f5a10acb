#pragma once
// A hook that observers connect to: firing it calls each connected observer
// synchronously on the firing thread, in the order connected. Connecting and
// disconnecting are safe from any thread and during delivery; once a
// connection's Dispose returns, its observer is not called again.
#include <functional>
#include <memory>
#include <utility>

#include "platform/observerlist.h"
#include "platform/reactive/disposable.h"

namespace platform::reactive {

template <typename... Args>
class Signal {
 public:
  Signal() : observers_(std::make_shared<ObserverList<Args...>>()) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Connected until the answered disposable is disposed or destroyed.
  [[nodiscard]] Disposable Connect(std::function<void(Args...)> fn) {
    const uint64_t id = observers_->Add(std::move(fn));
    if (id == 0) return Disposable();
    std::weak_ptr<ObserverList<Args...>> weak = observers_;
    return Disposable([weak, id] {
      if (auto observers = weak.lock()) observers->Remove(id);
    });
  }

  template <typename... CallArgs>
  void Fire(CallArgs&&... args) const {
    // Kept alive through the delivery even if an observer ends the signal's
    // owner.
    auto observers = observers_;
    observers->Notify(std::forward<CallArgs>(args)...);
  }
  template <typename... CallArgs>
  void operator()(CallArgs&&... args) const {
    Fire(std::forward<CallArgs>(args)...);
  }

 private:
  std::shared_ptr<ObserverList<Args...>> observers_;
};

}  // namespace platform::reactive
