#pragma once
// The talk timer of the audio and video service: while a telephone call is
// connected it ticks once at its start and then every second, each tick
// handed to the main loop. Starting and stopping are posted to one serial
// queue, "com.timerQueue" (a worker thread of the timer's own), so that they
// take effect in the order called from any thread. The clock that fires the
// ticks is injectable: the product's runs on the monotonic clock, tests
// drive their own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace services {

class TalkTimer {
 public:
  // What fires the ticks.
  class Clock {
   public:
    virtual ~Clock() = default;
    // Calls fire at once and then every periodMs until the answered timer
    // is cancelled; fire runs on the clock's own thread (or the thread that
    // drives a test clock). Never 0.
    virtual uint64_t StartRepeating(uint32_t periodMs, std::function<void()> fire) = 0;
    // After it returns, that timer fires no more.
    virtual void Cancel(uint64_t id) = 0;
  };
  // A clock on the monotonic clock with one thread of its own.
  static std::shared_ptr<Clock> SteadyClock();

  // onTick runs on the main loop for each tick of a running timer; a tick
  // that reaches the main loop after a later stop or start is dropped.
  TalkTimer(std::shared_ptr<Clock> clock, std::function<void()> onTick);
  // Cancels the timer and ends the queue; no tick runs afterwards.
  ~TalkTimer();
  TalkTimer(const TalkTimer&) = delete;
  TalkTimer& operator=(const TalkTimer&) = delete;

  static constexpr uint32_t kPeriodMs = 1000;

  // Cancel a running timer, then start a new one (on the queue).
  void start();
  // Cancel a running timer (on the queue).
  void stop();
  // Whether a timer runs, as of the operations the queue has carried out.
  bool running() const { return timerId_.load() != 0; }

 private:
  struct Queue;
  void StartOnQueue(uint64_t generation);
  void StopOnQueue();

  std::shared_ptr<Clock> clock_;
  // Shared with the ticks queued on the main loop, which may outlive the timer.
  struct TickTarget {
    std::function<void()> onTick;
    std::atomic<uint64_t> generation{0};
  };
  std::shared_ptr<TickTarget> target_;
  std::atomic<uint64_t> timerId_{0};  // touched on the queue only, read anywhere
  std::unique_ptr<Queue> queue_;
};

}  // namespace services
