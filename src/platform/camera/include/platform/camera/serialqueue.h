#pragma once
// A serial queue: one thread that runs closures one at a time in the order
// they were queued. `async` returns at once; `sync` waits until its closure
// has run and queues nothing on the heap, so a per-frame hand-over through it
// allocates nothing. A closure queued from the queue's own thread with `sync`
// runs at once.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform::camera {

class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  // Closes the queue (closures still queued are dropped) and joins its
  // thread. Must not be destroyed from its own thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }
  // Queues fn; false (fn dropped) once the queue is closed.
  bool async(std::function<void()> fn);
  // Runs fn on the queue and waits for it; false when the queue was closed
  // before fn ran (fn did not run).
  template <typename F>
  bool sync(F&& fn) {
    using Fn = std::remove_reference_t<F>;
    return SyncRaw([](void* p) { (*static_cast<Fn*>(p))(); }, &fn);
  }
  // Whether the caller runs on the queue's thread.
  bool onQueue() const { return std::this_thread::get_id() == threadId_; }
  // Refuses further closures and drops the queued ones; the closure running
  // now finishes. Does not wait.
  void close();
  bool closed() const;

 private:
  struct Node {
    std::function<void()> fn;  // async
    void (*call)(void*) = nullptr;  // sync
    void* ctx = nullptr;
    Node* next = nullptr;
    bool done = false;
    bool ran = false;
  };
  bool SyncRaw(void (*call)(void*), void* ctx);
  void Push(Node* node);
  void Run();

  const std::string name_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  bool closed_ = false;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace platform::camera
