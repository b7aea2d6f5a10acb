#include "platform/mainloop.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {
constexpr size_t kInitialSlots = 256;
}  // namespace

MainLoop::MainLoop() : ring_(kInitialSlots) {}

MainLoop::~MainLoop() {
  std::lock_guard<std::mutex> g(mu_);
  ring_.clear();
  head_ = count_ = 0;
}

MainLoop& MainLoop::Main() {
  static MainLoop loop;
  return loop;
}

void MainLoop::Post(std::function<void()> fn) {
  if (!fn) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (count_ == ring_.size()) GrowLocked();
    ring_[(head_ + count_) % ring_.size()] = std::move(fn);
    ++count_;
  }
  cv_.notify_one();
}

void MainLoop::GrowLocked() {
  // Unrolls the ring into a larger one; happens only while the backlog
  // exceeds every earlier backlog.
  std::vector<std::function<void()>> bigger(ring_.empty() ? kInitialSlots : ring_.size() * 2);
  for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
  ring_.swap(bigger);
  head_ = 0;
}

bool MainLoop::PopLocked(std::function<void()>& out) {
  if (count_ == 0) return false;
  out = std::move(ring_[head_]);
  ring_[head_] = nullptr;
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return true;
}

size_t MainLoop::RunOnce() {
  size_t batch;
  {
    std::lock_guard<std::mutex> g(mu_);
    batch = count_;
  }
  size_t ran = 0;
  std::function<void()> fn;
  for (; ran < batch; ++ran) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!PopLocked(fn)) break;
    }
    // Runs without the lock so that the closure may post again.
    fn();
    fn = nullptr;
  }
  return ran;
}

void MainLoop::WaitLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
  cv_.wait_until(lock, deadline, [this] { return count_ != 0 || quit_; });
}

size_t MainLoop::RunFor(uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  size_t ran = 0;
  std::function<void()> fn;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (quit_) {
        quit_ = false;
        return ran;
      }
      if (count_ == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return ran;
        WaitLocked(lock, deadline);
        continue;
      }
      PopLocked(fn);
    }
    fn();
    fn = nullptr;
    ++ran;
  }
}

bool MainLoop::RunUntil(const std::function<bool()>& pred, uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::function<void()> fn;
  for (;;) {
    if (pred()) return true;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (count_ == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The predicate may also turn true through another thread, so the
        // wait is cut into short steps.
        WaitLocked(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
        continue;
      }
      PopLocked(fn);
    }
    fn();
    fn = nullptr;
  }
}

void MainLoop::Run() {
  std::function<void()> fn;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return count_ != 0 || quit_; });
      if (quit_) {
        quit_ = false;
        return;
      }
      PopLocked(fn);
    }
    fn();
    fn = nullptr;
  }
}

void MainLoop::Quit() {
  {
    std::lock_guard<std::mutex> g(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

size_t MainLoop::Pending() {
  std::lock_guard<std::mutex> g(mu_);
  return count_;
}

}  // namespace platform
