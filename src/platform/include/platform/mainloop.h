#pragma once
// The process's main run loop: a queue of closures that any thread may post
// to without waiting, drained in posting order by the one thread that pumps
// the loop (the main program, or a test). Storage is a ring that only grows,
// so steady traffic of small closures allocates nothing.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

class MainLoop {
 public:
  MainLoop();
  // Closures still queued are destroyed without being run.
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // The process-wide loop, built on first use.
  static MainLoop& Main();

  // Queues fn to run on the pumping thread; never waits for it. An empty
  // closure is ignored.
  void Post(std::function<void()> fn);

  // Runs the closures queued at the moment of the call (not those they post
  // themselves); answers how many ran.
  size_t RunOnce();
  // Runs closures as they arrive until ms milliseconds (monotonic) have
  // passed or Quit is called; answers how many ran.
  size_t RunFor(uint32_t ms);
  // Runs closures until pred holds (checked before each wait and after each
  // closure) or ms milliseconds have passed; answers whether pred held.
  bool RunUntil(const std::function<bool()>& pred, uint32_t ms);
  // Runs closures until Quit is called.
  void Run();
  // Makes Run or RunFor return after the closure in progress; a Quit made
  // while nothing pumps ends the next Run at once. Callable from any thread.
  void Quit();

  // Closures waiting to run.
  size_t Pending();

 private:
  // Takes the oldest closure into out; false when the queue is empty.
  bool PopLocked(std::function<void()>& out);
  void GrowLocked();
  // Waits until a closure is queued, Quit is called or the deadline passes.
  void WaitLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool quit_ = false;
};

}  // namespace platform
