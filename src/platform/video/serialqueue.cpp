#include "platform/video/serialqueue.h"

#include <pthread.h>

namespace platform::video {

namespace {
constexpr size_t kInitialSlots = 16;
}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), st_(std::make_shared<State>()) {
  st_->ring.resize(kInitialSlots);
  // The thread waits for the lock until its id and name are set.
  std::unique_lock<std::mutex> lk(st_->mu);
  thread_ = std::thread([st = st_] { Loop(st); });
  id_ = thread_.get_id();
  // Thread names are limited to 15 bytes; keep the end, where the label is
  // most specific.
  std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> g(st_->mu);
    st_->stop = true;
  }
  st_->cv.notify_all();
  if (!thread_.joinable()) return;
  // Ended from one of its own items: the thread cannot wait for itself; it
  // finds the stop request when that item returns.
  if (IsCurrent()) thread_.detach();
  else thread_.join();
}

void SerialQueue::State::PushLocked(Item&& item) {
  if (count == ring.size()) {
    std::vector<Item> bigger(ring.size() * 2);
    for (size_t i = 0; i < count; ++i) bigger[i] = std::move(ring[(head + i) % ring.size()]);
    ring.swap(bigger);
    head = 0;
  }
  ring[(head + count) % ring.size()] = std::move(item);
  ++count;
}

void SerialQueue::Async(std::function<void()> fn) {
  if (!fn) return;
  // Notified under the lock: once it is released the item may already have
  // run and ended this queue, so nothing of it is touched afterwards.
  std::lock_guard<std::mutex> g(st_->mu);
  Item it;
  it.async = std::move(fn);
  st_->PushLocked(std::move(it));
  st_->cv.notify_one();
}

void SerialQueue::SyncCall(void (*call)(void*), void* ctx) {
  bool done = false;
  std::unique_lock<std::mutex> lk(st_->mu);
  Item it;
  it.call = call;
  it.ctx = ctx;
  it.done = &done;
  st_->PushLocked(std::move(it));
  st_->cv.notify_one();
  // The caller's work touches the caller's stack, so this wait cannot be cut
  // short; the queue only ever runs bounded GL work and never waits on
  // another thread, so it always comes back.
  st_->done.wait(lk, [&] { return done; });
}

void SerialQueue::Loop(const std::shared_ptr<State>& st) {
  std::unique_lock<std::mutex> lk(st->mu);
  for (;;) {
    st->cv.wait(lk, [&] { return st->count > 0 || st->stop; });
    if (st->count == 0) return;  // stop asked and nothing left
    Item it = std::move(st->ring[st->head]);
    st->ring[st->head] = Item{};
    st->head = (st->head + 1) % st->ring.size();
    --st->count;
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
      st->done.notify_all();
    }
  }
}

}  // namespace platform::video
