#pragma once
// An observable value (what key-path observation gives the app's objects):
// Get and Set it from any thread; Signal() sends the current value first,
// then each value set, on the setting thread, and completes when the
// property is destroyed. Setting the same value again is a change too (as
// key-path observation reports each set); DistinctUntilChanged drops it.
#include <memory>
#include <utility>

#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/observable.h"

namespace platform::reactive {

template <typename T>
class Property {
 public:
  explicit Property(T initial = T{}) : state_(std::make_shared<detail::LatestValue<T>>(std::move(initial))) {}
  ~Property() { state_->End(); }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  T Get() const { return state_->Get(); }
  // Tells the observers before it returns, on this thread.
  void Set(T v) { state_->Set(std::move(v)); }
  Observable<T> Signal() const { return detail::LatestValue<T>::Signal(state_); }

 private:
  std::shared_ptr<detail::LatestValue<T>> state_;
};

}  // namespace platform::reactive
