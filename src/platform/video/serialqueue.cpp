#include "platform/video/serialqueue.h"

#include <pthread.h>

namespace platform::video {

namespace {
constexpr size_t kInitialSlots = 16;
}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), ring_(kInitialSlots) {
  // The thread waits for the lock until its id and name are set.
  std::unique_lock<std::mutex> lk(mu_);
  thread_ = std::thread([this] { Loop(); });
  id_ = thread_.get_id();
  // Thread names are limited to 15 bytes; keep the end, where the label is
  // most specific.
  std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::PushLocked(Item&& item) {
  if (count_ == ring_.size()) {
    std::vector<Item> bigger(ring_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_.swap(bigger);
    head_ = 0;
  }
  ring_[(head_ + count_) % ring_.size()] = std::move(item);
  ++count_;
}

void SerialQueue::Async(std::function<void()> fn) {
  if (!fn) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    Item it;
    it.async = std::move(fn);
    PushLocked(std::move(it));
  }
  cv_.notify_one();
}

void SerialQueue::SyncCall(void (*call)(void*), void* ctx) {
  bool done = false;
  std::unique_lock<std::mutex> lk(mu_);
  Item it;
  it.call = call;
  it.ctx = ctx;
  it.done = &done;
  PushLocked(std::move(it));
  cv_.notify_one();
  // The caller's work touches the caller's stack, so this wait cannot be cut
  // short; the queue only ever runs bounded GL work and never waits on
  // another thread, so it always comes back.
  done_.wait(lk, [&] { return done; });
}

void SerialQueue::Loop() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return count_ > 0 || stop_; });
    if (count_ == 0) return;  // stop asked and nothing left
    Item it = std::move(ring_[head_]);
    ring_[head_] = Item{};
    head_ = (head_ + 1) % ring_.size();
    --count_;
    lk.unlock();
    if (it.call) {
      it.call(it.ctx);
    } else if (it.async) {
      it.async();
      it.async = nullptr;  // destroy captures off the lock
    }
    lk.lock();
    if (it.done) {
      *it.done = true;
      done_.notify_all();
    }
  }
}

}  // namespace platform::video
