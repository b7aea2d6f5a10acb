#pragma once
// Small timing utilities of the app: a fixed 60-second countdown that calls
// its block once, and a weak forwarder so that a repeating timer does not
// keep its owner alive. Named timers (the process-wide registry of timers
// known by name) are platform::NamedTimers.
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {
class MainLoop;
}

namespace shell {

// A source of repeating ticks: the main loop by default, a fake in tests.
class TickSource {
 public:
  virtual ~TickSource() = default;
  // Calls tick every ms until Stop(id); answers an id (never 0).
  virtual uint64_t StartRepeating(uint32_t ms, std::function<void()> tick) = 0;
  virtual void Stop(uint64_t id) = 0;
};

// Ticks posted to a main loop (which must outlive the ticks).
class MainLoopTickSource : public TickSource {
 public:
  explicit MainLoopTickSource(platform::MainLoop& loop);
  ~MainLoopTickSource() override;
  uint64_t StartRepeating(uint32_t ms, std::function<void()> tick) override;
  void Stop(uint64_t id) override;
  // The process's main loop.
  static MainLoopTickSource& Main();

 private:
  struct State;
  static void PostTick(const std::shared_ptr<State>& state, uint64_t id, uint32_t ms,
                       std::shared_ptr<std::function<void()>> tick);
  std::shared_ptr<State> state_;
};

// A 60-second countdown in one-second ticks. Main thread only.
class CountdownTimer {
 public:
  static constexpr int64_t kSeconds = 60;
  using Callback = std::function<void(bool finished)>;

  // Ticks from ticks, which must outlive the countdown; the main loop's
  // by default.
  explicit CountdownTimer(TickSource& ticks = MainLoopTickSource::Main());
  // A running countdown stops without calling its block.
  ~CountdownTimer();
  CountdownTimer(const CountdownTimer&) = delete;
  CountdownTimer& operator=(const CountdownTimer&) = delete;

  // Starts the countdown unless one runs (then the call is ignored and the
  // running one keeps its block).
  void startWithBlock(Callback block);
  // The one-second step: count grows by one; at 60 the countdown finishes.
  void clockTick();
  // Ends a running countdown at once: count becomes 0, the ticks stop and
  // the block is called with true. Nothing when none runs, so the block is
  // called at most once per start.
  void countdownFinished();

  int64_t count() const { return count_; }
  bool running() const { return tickId_ != 0; }

 private:
  TickSource& ticks_;
  int64_t count_ = 0;
  uint64_t tickId_ = 0;
  Callback callback_;
  // Told to the ticks so that a tick arriving after the countdown is gone
  // does nothing.
  std::shared_ptr<CountdownTimer*> self_;
};

// Holds its target weakly and passes calls on while it lives; once it is
// gone a call does nothing and answers the result type's zero value. Used
// by repeating timers whose owner may go away first:
//   ticks.StartRepeating(40, WeakProxy(screen).Bind(&Screen::Tick));
template <typename T>
class WeakProxy {
 public:
  explicit WeakProxy(const std::shared_ptr<T>& target) : target_(target) {}
  static WeakProxy proxyWithTarget(const std::shared_ptr<T>& target) { return WeakProxy(target); }

  // The target, or none once it is gone.
  std::shared_ptr<T> target() const { return target_.lock(); }

  // Calls method on the target with args; the result type's zero value
  // (default-constructed) when the target is gone.
  template <typename R, typename C, typename... P, typename... A>
  R call(R (C::*method)(P...), A&&... args) const {
    if (auto t = target_.lock()) return ((*t).*method)(std::forward<A>(args)...);
    if constexpr (!std::is_void_v<R>) return R{};
  }

  // A callable that forwards to method while the target lives.
  template <typename R, typename C, typename... P>
  std::function<R(P...)> Bind(R (C::*method)(P...)) const {
    std::weak_ptr<T> weak = target_;
    return [weak, method](P... args) -> R {
      if (auto t = weak.lock()) return ((*t).*method)(std::forward<P>(args)...);
      if constexpr (!std::is_void_v<R>) return R{};
    };
  }

 private:
  std::weak_ptr<T> target_;
};

}  // namespace shell
