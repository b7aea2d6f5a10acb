#pragma once
// Where work or delivery runs: the main loop, a small shared pool of worker
// threads, or one serial worker of a name.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform::reactive {

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void Schedule(std::function<void()> work) = 0;
};

// The main loop (platform::MainLoop::Main()): work posted in order.
std::shared_ptr<Scheduler> MainThreadScheduler();
// The shared background pool (a WorkerPool of at most 8 threads): the waits
// of network queries block one of its threads, never the main loop; each of
// those waits is bounded by its caller. Pieces of work may run at once and in
// any order.
std::shared_ptr<Scheduler> BackgroundScheduler();
// A new serial worker: one thread of that name (cut to 15 bytes) runs the
// work in the order scheduled. When the last reference goes, the work
// already scheduled still runs, then the thread ends (the release waits for
// it, unless it happens on that thread itself).
std::shared_ptr<Scheduler> SerialScheduler(const std::string& name);

// Worker threads made on demand up to a limit; work beyond it waits in
// order for a free thread; a thread idle for idleTime ends. Destroying the
// pool drops the work not yet started and waits for the running pieces.
class WorkerPool : public Scheduler {
 public:
  WorkerPool(size_t maxThreads, std::chrono::milliseconds idleTime);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Schedule(std::function<void()> work) override;
  // Threads alive now (running work or idle).
  size_t Threads() const;

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& st);
  std::shared_ptr<State> state_;
};

}  // namespace platform::reactive
