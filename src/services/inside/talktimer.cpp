/*
 * Delivers a repeating tick to a callback on the main loop. start() and stop() raise a generation
 * counter at once and leave the clock work to a serial queue thread; the clock's own thread then
 * posts each firing to the main loop. There the generation is compared again, which drops ticks
 * that were already on their way when the timer was stopped or restarted. Destruction goes through
 * the queue too and waits for it to end.
 */
#include "services/talktimer.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/mainloop.h"

namespace services {

namespace {

// Ticks on the monotonic clock, every timer on one thread; the thread runs
// while any timer exists.
class SteadyTalkClock : public TalkTimer::Clock {
 public:
  ~SteadyTalkClock() override {
    {
      std::lock_guard<std::mutex> g(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  uint64_t StartRepeating(uint32_t periodMs, std::function<void()> fire) override {
    std::lock_guard<std::mutex> g(mu_);
    const uint64_t id = ++lastId_;
    // The first firing is due at once, not after one period: with a period of 1000 ms the firings
    // fall due 0, 1000 and 2000 ms after this call.
    timers_[id] = Timer{std::chrono::milliseconds(periodMs), Clock::now(), std::move(fire)};
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    cv_.notify_all();
    return id;
  }

  // A firing may cancel its own timer: the clock's thread is let past the wait, as it would
  // otherwise wait for itself. Other callers must not hold a lock the firing needs.
  void Cancel(uint64_t id) override {
    std::unique_lock<std::mutex> g(mu_);
    timers_.erase(id);
    // A firing of that timer in progress ends before Cancel returns.
    firedDone_.wait(g, [&] { return firing_ != id || std::this_thread::get_id() == thread_.get_id(); });
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point next;
    std::function<void()> fire;
  };

  void Run() {
    pthread_setname_np(pthread_self(), "talk-clock");
    std::unique_lock<std::mutex> g(mu_);
    while (!ending_) {
      if (timers_.empty()) {
        cv_.wait(g);
        continue;
      }
      auto due = timers_.begin();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.next < due->second.next) due = it;
      }
      // A copy: the timer may be cancelled while this waits.
      const Clock::time_point next = due->second.next;
      if (Clock::now() < next) {
        cv_.wait_until(g, next);
        continue;
      }
      // Counted from the due time, not from now, so lateness does not add up; a thread that fell
      // behind fires several times in a row to catch up.
      due->second.next += due->second.period;
      firing_ = due->first;
      std::function<void()> fire = due->second.fire;
      g.unlock();
      fire();
      g.lock();
      firing_ = 0;
      firedDone_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable firedDone_;
  std::map<uint64_t, Timer> timers_;
  uint64_t lastId_ = 0;
  uint64_t firing_ = 0;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<TalkTimer::Clock> TalkTimer::SteadyClock() { return std::make_shared<SteadyTalkClock>(); }

// The serial queue "com.timerQueue".
struct TalkTimer::Queue {
  Queue() : thread([this] { Run(); }) {}
  ~Queue() {
    {
      std::lock_guard<std::mutex> g(mu);
      ending = true;
    }
    cv.notify_all();
    thread.join();
  }
  void Post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> g(mu);
      tasks.push_back(std::move(fn));
    }
    cv.notify_all();
  }
  // Runs every task posted before the end was asked.
  void Run() {
    pthread_setname_np(pthread_self(), "com.timerQueue");
    std::unique_lock<std::mutex> g(mu);
    for (;;) {
      cv.wait(g, [&] { return ending || !tasks.empty(); });
      if (tasks.empty()) return;
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      g.unlock();
      task();
      g.lock();
    }
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool ending = false;
  // Declared last, so the mutex, condition variable and task list exist before the thread starts
  // to use them.
  std::thread thread;
};

TalkTimer::TalkTimer(std::shared_ptr<Clock> clock, std::function<void()> onTick)
    : clock_(clock ? std::move(clock) : SteadyClock()), target_(std::make_shared<TickTarget>()) {
  target_->onTick = std::move(onTick);
  queue_ = std::make_unique<Queue>();
}

TalkTimer::~TalkTimer() {
  ++target_->generation;
  // The bare this stays valid for the task because resetting the queue joins its thread before any
  // member is destroyed.
  queue_->Post([this] { StopOnQueue(); });
  queue_.reset();  // runs what was posted, then ends
}

void TalkTimer::start() {
  // Ticks of the timer this start replaces are dropped from now on.
  const uint64_t generation = ++target_->generation;
  queue_->Post([this, generation] { StartOnQueue(generation); });
}

void TalkTimer::stop() {
  ++target_->generation;
  queue_->Post([this] { StopOnQueue(); });
}

void TalkTimer::StartOnQueue(uint64_t generation) {
  StopOnQueue();
  std::weak_ptr<TickTarget> weak = target_;
  timerId_ = clock_->StartRepeating(kPeriodMs, [weak, generation] {
    platform::MainLoop::Main().Post([weak, generation] {
      auto target = weak.lock();
      if (target && target->generation.load() == generation && target->onTick) target->onTick();
    });
  });
}

void TalkTimer::StopOnQueue() {
  // Taking the id and leaving 0 makes a second stop do nothing. SteadyTalkClock numbers its timers
  // from 1, so 0 can stand for no timer.
  const uint64_t id = timerId_.exchange(0);
  if (id != 0) clock_->Cancel(id);
}

}  // namespace services
