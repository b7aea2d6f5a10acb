#pragma once
// The process's main run loop: a queue of closures that any thread may post
// to without waiting, drained in posting order by the one thread that pumps
// the loop (the main program, or a test). Storage is a ring that only grows,
// so steady traffic of small closures allocates nothing. Delayed posts wait
// on the monotonic clock and join the queue when they fall due.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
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

  // Queues fn to run on the pumping thread once ms milliseconds (monotonic)
  // have passed, after the closures queued before it fell due; never waits.
  // Posts falling due at the same moment run in posting order. Answers an id
  // for Cancel (never 0); an empty closure is ignored and answers 0.
  uint64_t PostDelayed(uint32_t ms, std::function<void()> fn);
  // Withdraws a delayed post that has not started: it never runs and its
  // closure is destroyed. Answers whether it was withdrawn (false once it
  // has started or been withdrawn, and for ids never given). Callable from
  // any thread, also from inside the closures the loop runs.
  bool Cancel(uint64_t id);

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

  // Closures waiting to run, delayed posts that are not yet due left out.
  size_t Pending();

  // Lets another event loop (the window app's) drive this one: the hook is
  // called, from the posting thread and without the loop's lock, after every
  // Post and PostDelayed, so that the other loop wakes and calls RunOnce and
  // re-reads MillisUntilNextDelayed. It must be cheap, callable from any
  // thread and must not post; nullptr removes it. Once SetWakeHook returns,
  // the hook it replaced is no longer being called on any thread, so that
  // its context may go (a thread of a library still posting at the end).
  using WakeHook = void (*)(void* context);
  void SetWakeHook(WakeHook hook, void* context);
  // Milliseconds (rounded up) until the earliest delayed post falls due, 0
  // when one is due already, -1 when none waits.
  int64_t MillisUntilNextDelayed();

 private:
  // Takes the oldest closure into out; false when the queue is empty.
  bool PopLocked(std::function<void()>& out);
  void GrowLocked();
  using Clock = std::chrono::steady_clock;
  // Waits until a closure is queued, Quit is called, a delayed post falls
  // due or the deadline passes; then queues the delayed posts that are due.
  void WaitLocked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
  void PushLocked(std::function<void()> fn);
  // Moves the delayed posts that are due into the queue.
  void PromoteDueLocked(Clock::time_point now);
  // Runs a delayed post that reached the front of the queue unless it was
  // cancelled meanwhile.
  void RunDelayed(uint64_t id);

  std::mutex mu_;
  std::condition_variable cv_;
  // Calls the wake hook, if any, under wakeMu_.
  void Wake();
  // Held while the hook is called or replaced; never with mu_.
  std::mutex wakeMu_;
  WakeHook wakeHook_ = nullptr;
  void* wakeContext_ = nullptr;
  std::vector<std::function<void()>> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool quit_ = false;

  uint64_t lastDelayedId_ = 0;
  // Delayed posts not yet due, by due time then id (posting order).
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> delayed_;
  std::unordered_map<uint64_t, Clock::time_point> delayedDue_;
  // Delayed posts queued but not yet started, by id.
  std::unordered_map<uint64_t, std::function<void()>> promoted_;
};

}  // namespace platform
