#pragma once
// Timers known by name whose actions run on a main loop. Arming a name that
// has a timer restarts that timer with the new interval; a timer that does
// not repeat ends after its action has run once. Any thread may arm or
// cancel, actions included.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class MainLoop;

// What arming a name that already has actions does with them.
enum class TimerActionOption : int {
  kReplacePrevious = 0,  // the new action replaces the earlier ones
  kMergePrevious = 1,    // the new action runs after the earlier ones
};

class NamedTimers {
 public:
  NamedTimers();
  // Timers still armed never fire afterwards.
  ~NamedTimers();
  NamedTimers(const NamedTimers&) = delete;
  NamedTimers& operator=(const NamedTimers&) = delete;

  // The process-wide manager, built on first use.
  static NamedTimers& Shared();

  // Arms the timer of that name to fire after seconds (and every seconds
  // when it repeats), its actions running on loop, which must outlive the
  // timer. A negative or not-a-number interval counts as 0; intervals are
  // kept to whole milliseconds, at most 2^32 - 1. An empty name or action
  // arms nothing.
  void Schedule(const std::string& name, double seconds, MainLoop& loop, bool repeats, TimerActionOption option,
                std::function<void()> action);
  // Stops the named timer; a name without a timer does nothing.
  void Cancel(const std::string& name);

 private:
  struct Timer {
    MainLoop* loop = nullptr;
    uint32_t intervalMs = 0;
    bool repeats = false;
    // Told apart from an earlier timer of the same name.
    uint64_t generation = 0;
    uint64_t postId = 0;
    std::vector<std::shared_ptr<const std::function<void()>>> actions;
  };
  struct State {
    std::mutex mu;
    std::map<std::string, Timer> timers;
    uint64_t lastGeneration = 0;
  };
  static void Fire(const std::weak_ptr<State>& weak, const std::string& name, uint64_t generation);
  static void ArmLocked(const std::shared_ptr<State>& state, const std::string& name, Timer& timer);

  std::shared_ptr<State> state_;
};

}  // namespace platform
