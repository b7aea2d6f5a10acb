#pragma once
// A serial executor: one thread that runs submitted work in submission order,
// standing for the private dispatch queue a GL context's owner runs all its GL
// work on. Synchronous submissions from the queue's own thread run inline, so
// nested calls cannot wait on themselves.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::video {

class SerialQueue {
 public:
  // Starts the queue's thread (named after the label, cut to what the system
  // keeps).
  explicit SerialQueue(std::string label);
  // Runs what is still queued, then joins the thread. Must not be called from
  // the queue's own thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  // The calling thread is this queue's thread.
  bool IsCurrent() const { return std::this_thread::get_id() == id_; }

  // Queues fn and returns at once.
  void Async(std::function<void()> fn);

  // Runs fn on the queue and returns when it has run; inline when called on
  // the queue itself. Nothing is allocated: fn stays on the caller's stack.
  template <typename F>
  void Sync(F&& fn) {
    using Fn = std::remove_reference_t<F>;
    if (IsCurrent()) {
      fn();
      return;
    }
    SyncCall([](void* p) { (*static_cast<Fn*>(p))(); }, &fn);
  }

 private:
  struct Item {
    std::function<void()> async;
    void (*call)(void*) = nullptr;
    void* ctx = nullptr;
    bool* done = nullptr;
  };
  // Shared with the thread, so that a queue ended from one of its own items
  // (which cannot wait for itself) leaves the thread something to finish on.
  struct State {
    std::mutex mu;
    std::condition_variable cv;    // work queued or stop asked
    std::condition_variable done;  // a synchronous item finished
    std::vector<Item> ring;
    size_t head = 0;
    size_t count = 0;
    bool stop = false;
    void PushLocked(Item&& item);
  };
  void SyncCall(void (*call)(void*), void* ctx);
  static void Loop(const std::shared_ptr<State>& st);

  const std::string label_;
  std::shared_ptr<State> st_;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace platform::video
