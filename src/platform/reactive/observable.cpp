#include "platform/reactive/observable.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/mainloop.h"

namespace platform::reactive {
namespace {

class MainLoopScheduler : public Scheduler {
 public:
  void Schedule(std::function<void()> work) override { platform::MainLoop::Main().Post(std::move(work)); }
};

// One thread that runs its work in order. The thread holds the state, so a
// release on the thread itself (a piece of work holding the last reference)
// lets it finish on its own.
class SerialWorker : public Scheduler {
 public:
  explicit SerialWorker(std::string name) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    if (state_->name.size() > 15) state_->name.resize(15);
  }
  ~SerialWorker() override {
    std::thread thread;
    {
      std::lock_guard<std::mutex> g(state_->mu);
      state_->stopping = true;
      thread = std::move(state_->thread);
    }
    state_->cv.notify_all();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }

  void Schedule(std::function<void()> work) override {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->queue.push_back(std::move(work));
    if (!state_->thread.joinable()) {
      state_->thread = std::thread([state = state_] { Run(state); });
    } else {
      state_->cv.notify_one();
    }
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::string name;
    std::thread thread;
  };

  static void Run(const std::shared_ptr<State>& state) {
    if (!state->name.empty()) pthread_setname_np(pthread_self(), state->name.c_str());
    std::unique_lock<std::mutex> lk(state->mu);
    for (;;) {
      state->cv.wait(lk, [&] { return !state->queue.empty() || state->stopping; });
      if (state->queue.empty()) return;  // stopping, and all work done
      std::function<void()> work = std::move(state->queue.front());
      state->queue.pop_front();
      lk.unlock();
      work();
      work = nullptr;
      lk.lock();
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace

struct WorkerPool::State {
  explicit State(size_t max, std::chrono::milliseconds idle) : maxThreads(max == 0 ? 1 : max), idleTime(idle) {}
  const size_t maxThreads;
  const std::chrono::milliseconds idleTime;
  std::mutex mu;
  std::condition_variable work;  // work queued or the pool stopping
  std::condition_variable ended;  // a thread ended
  std::deque<std::function<void()>> queue;
  size_t idle = 0;
  bool stopping = false;
  // Handles of the running threads, and of ended ones not yet joined.
  std::unordered_map<std::thread::id, std::thread> live;
  std::vector<std::thread> exited;
};

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::milliseconds idleTime)
    : state_(std::make_shared<State>(maxThreads, idleTime)) {}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> joinable;
  {
    std::unique_lock<std::mutex> lk(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->queue);
    state_->work.notify_all();
    // A release on a worker of this pool cannot wait for that worker.
    const bool onWorker = state_->live.count(std::this_thread::get_id()) != 0;
    state_->ended.wait(lk, [&] { return state_->live.size() == (onWorker ? 1u : 0u); });
    if (onWorker) {
      auto self = state_->live.find(std::this_thread::get_id());
      self->second.detach();
      state_->live.erase(self);
    }
    joinable.swap(state_->exited);
  }
  dropped.clear();
  for (std::thread& t : joinable) t.join();
}

void WorkerPool::Schedule(std::function<void()> work) {
  std::vector<std::thread> reaped;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(work));
    reaped.swap(state_->exited);
    if (state_->queue.size() <= state_->idle) {
      // An idle thread takes it.
      state_->work.notify_one();
    } else if (state_->live.size() < state_->maxThreads) {
      // Made under the lock: the new thread finds its handle registered.
      std::thread t([st = state_] { Run(st); });
      const auto id = t.get_id();
      state_->live.emplace(id, std::move(t));
    }
    // Else it waits for a thread to finish its piece.
  }
  for (std::thread& t : reaped) t.join();
}

size_t WorkerPool::Threads() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->live.size();
}

void WorkerPool::Run(const std::shared_ptr<State>& st) {
  std::unique_lock<std::mutex> lk(st->mu);
  for (;;) {
    if (!st->queue.empty()) {
      std::function<void()> work = std::move(st->queue.front());
      st->queue.pop_front();
      lk.unlock();
      work();
      work = nullptr;
      lk.lock();
      continue;
    }
    if (st->stopping) break;
    ++st->idle;
    const bool woken = st->work.wait_for(lk, st->idleTime, [&] { return !st->queue.empty() || st->stopping; });
    --st->idle;
    if (!woken) break;  // idle too long
  }
  // The handle moves to the ended ones, joined by the next Schedule or the
  // pool's end.
  auto self = st->live.find(std::this_thread::get_id());
  if (self != st->live.end()) {
    st->exited.push_back(std::move(self->second));
    st->live.erase(self);
  }
  st->ended.notify_all();
}

std::shared_ptr<Scheduler> MainThreadScheduler() {
  static const std::shared_ptr<Scheduler> scheduler = std::make_shared<MainLoopScheduler>();
  return scheduler;
}

std::shared_ptr<Scheduler> BackgroundScheduler() {
  // Idle threads end after a few seconds; the pool's end at exit waits for
  // the pieces still running (each bounded by its caller). The main loop is
  // made first, so that it is destroyed after the pool: a piece finishing at
  // exit may still post its result to it.
  static const std::shared_ptr<Scheduler> scheduler = [] {
    platform::MainLoop::Main();
    return std::make_shared<WorkerPool>(8, std::chrono::seconds(5));
  }();
  return scheduler;
}

std::shared_ptr<Scheduler> SerialScheduler(const std::string& name) { return std::make_shared<SerialWorker>(name); }

}  // namespace platform::reactive
