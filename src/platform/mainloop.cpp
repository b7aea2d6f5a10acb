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
  delayed_.clear();
  delayedDue_.clear();
  promoted_.clear();
}

MainLoop& MainLoop::Main() {
  static MainLoop loop;
  return loop;
}

void MainLoop::Post(std::function<void()> fn) {
  if (!fn) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    PushLocked(std::move(fn));
  }
  cv_.notify_one();
  Wake();
}

void MainLoop::Wake() {
  // Under the hook's own lock: a hook being removed (its owner going away)
  // is never called after SetWakeHook returns.
  std::lock_guard<std::mutex> g(wakeMu_);
  if (wakeHook_) wakeHook_(wakeContext_);
}

void MainLoop::PushLocked(std::function<void()> fn) {
  if (count_ == ring_.size()) GrowLocked();
  ring_[(head_ + count_) % ring_.size()] = std::move(fn);
  ++count_;
}

uint64_t MainLoop::PostDelayed(uint32_t ms, std::function<void()> fn) {
  if (!fn) return 0;
  const auto due = Clock::now() + std::chrono::milliseconds(ms);
  uint64_t id;
  {
    std::lock_guard<std::mutex> g(mu_);
    id = ++lastDelayedId_;
    delayed_.emplace(std::make_pair(due, id), std::move(fn));
    delayedDue_.emplace(id, due);
  }
  // A pump waiting for a later moment must wake to wait for this one.
  cv_.notify_one();
  Wake();
  return id;
}

bool MainLoop::Cancel(uint64_t id) {
  std::function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard<std::mutex> g(mu_);
  auto due = delayedDue_.find(id);
  if (due != delayedDue_.end()) {
    auto it = delayed_.find(std::make_pair(due->second, id));
    dropped = std::move(it->second);
    delayed_.erase(it);
    delayedDue_.erase(due);
    return true;
  }
  auto queued = promoted_.find(id);
  if (queued == promoted_.end()) return false;
  // The queue keeps a stand-in that finds nothing to run.
  dropped = std::move(queued->second);
  promoted_.erase(queued);
  return true;
}

void MainLoop::PromoteDueLocked(Clock::time_point now) {
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    auto node = delayed_.extract(delayed_.begin());
    const uint64_t id = node.key().second;
    delayedDue_.erase(id);
    promoted_.emplace(id, std::move(node.mapped()));
    PushLocked([this, id] { RunDelayed(id); });
  }
}

void MainLoop::RunDelayed(uint64_t id) {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = promoted_.find(id);
    if (it == promoted_.end()) return;
    fn = std::move(it->second);
    promoted_.erase(it);
  }
  fn();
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
    PromoteDueLocked(Clock::now());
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

void MainLoop::WaitLocked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
  // Delayed posts may arrive while waiting, so the earliest due time is read
  // anew at each wake-up.
  for (;;) {
    const auto now = Clock::now();
    PromoteDueLocked(now);
    if (count_ != 0 || quit_ || now >= deadline) return;
    auto until = deadline;
    if (!delayed_.empty()) until = std::min(until, delayed_.begin()->first.first);
    const uint64_t lastId = lastDelayedId_;
    cv_.wait_until(lock, until, [&] { return count_ != 0 || quit_ || lastDelayedId_ != lastId; });
  }
}

size_t MainLoop::RunFor(uint32_t ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  size_t ran = 0;
  std::function<void()> fn;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (quit_) {
        quit_ = false;
        return ran;
      }
      PromoteDueLocked(Clock::now());
      if (count_ == 0) {
        if (Clock::now() >= deadline) return ran;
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
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  std::function<void()> fn;
  for (;;) {
    if (pred()) return true;
    {
      std::unique_lock<std::mutex> lock(mu_);
      PromoteDueLocked(Clock::now());
      if (count_ == 0) {
        if (Clock::now() >= deadline) return false;
        // The predicate may also turn true through another thread, so the
        // wait is cut into short steps.
        WaitLocked(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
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
      // A year at a time: the clock's far end does not convert safely.
      while (count_ == 0 && !quit_) WaitLocked(lock, Clock::now() + std::chrono::hours(24 * 365));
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

void MainLoop::SetWakeHook(WakeHook hook, void* context) {
  std::lock_guard<std::mutex> g(wakeMu_);
  wakeHook_ = hook;
  wakeContext_ = context;
}

int64_t MainLoop::MillisUntilNextDelayed() {
  std::lock_guard<std::mutex> g(mu_);
  if (delayed_.empty()) return -1;
  const auto left = delayed_.begin()->first.first - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

size_t MainLoop::Pending() {
  std::lock_guard<std::mutex> g(mu_);
  return count_;
}

}  // namespace platform
