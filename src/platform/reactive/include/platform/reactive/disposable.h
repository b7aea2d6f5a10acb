#pragma once
// Ownership of a subscription: disposing it (explicitly or by destruction)
// ends the subscription once. Disposables move but do not copy.
#include <functional>
#include <mutex>
#include <vector>

namespace platform::reactive {

class Disposable {
 public:
  Disposable() = default;
  // Runs action on the first Dispose or on destruction.
  explicit Disposable(std::function<void()> action) : action_(std::move(action)) {}
  ~Disposable() { Dispose(); }
  Disposable(Disposable&& other) noexcept;
  Disposable& operator=(Disposable&& other) noexcept;
  Disposable(const Disposable&) = delete;
  Disposable& operator=(const Disposable&) = delete;

  // Ends the subscription; later calls do nothing. Safe from any thread,
  // also while another thread disposes the same object.
  void Dispose();
  // Whether the subscription is still held.
  bool Active() const;

 private:
  // Guards action_, so that two disposers run it once.
  mutable std::mutex mu_;
  std::function<void()> action_;
};

// Disposables held together: disposing the composite disposes each, in the
// order added. One added after the composite was disposed is disposed at once.
class CompositeDisposable {
 public:
  CompositeDisposable() = default;
  ~CompositeDisposable() { Dispose(); }
  CompositeDisposable(const CompositeDisposable&) = delete;
  CompositeDisposable& operator=(const CompositeDisposable&) = delete;

  void Add(Disposable d);
  CompositeDisposable& operator+=(Disposable d) {
    Add(std::move(d));
    return *this;
  }
  void Dispose();
  bool Disposed() const;

 private:
  mutable std::mutex mu_;
  bool disposed_ = false;
  std::vector<Disposable> items_;
};

}  // namespace platform::reactive
