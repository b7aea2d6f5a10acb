/*
 * Takes the action, or the composite's whole list, out of its holder under the lock and runs it
 * after unlocking, so that each action runs at most once, whichever thread comes first.
 */
#include "platform/reactive/disposable.h"

#include <utility>

namespace platform::reactive {

Disposable::Disposable(Disposable&& other) noexcept {
  std::lock_guard<std::mutex> g(other.mu_);
  action_ = std::move(other.action_);
  // A moved-from std::function has an unspecified value; clearing it keeps other from running the
  // action too.
  other.action_ = nullptr;
}

Disposable& Disposable::operator=(Disposable&& other) noexcept {
  if (this == &other) return *this;
  // Ends the subscription held so far. The two locks are never held together, so opposite
  // assignments cannot deadlock.
  Dispose();
  std::function<void()> taken;
  {
    std::lock_guard<std::mutex> g(other.mu_);
    taken = std::move(other.action_);
    other.action_ = nullptr;
  }
  std::lock_guard<std::mutex> g(mu_);
  action_ = std::move(taken);
  return *this;
}

void Disposable::Dispose() {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> g(mu_);
    action = std::move(action_);
    action_ = nullptr;
  }
  // Runs unlocked: the action may wait for a delivery that disposes this
  // very object again.
  if (action) action();
}

bool Disposable::Active() const {
  std::lock_guard<std::mutex> g(mu_);
  return static_cast<bool>(action_);
}

void CompositeDisposable::Add(Disposable d) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!disposed_) {
      items_.push_back(std::move(d));
      return;
    }
  }
  d.Dispose();
}

void CompositeDisposable::Dispose() {
  std::vector<Disposable> items;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Set under the same lock as the swap: a concurrent Add either gets into the swapped list or
    // disposes its item itself.
    disposed_ = true;
    items.swap(items_);
  }
  for (auto& d : items) d.Dispose();
}

bool CompositeDisposable::Disposed() const {
  std::lock_guard<std::mutex> g(mu_);
  return disposed_;
}

}  // namespace platform::reactive
