#pragma once
// Timers known by name whose actions run on a main loop. Arming a name that
// has a timer restarts that timer with the new interval; a timer that does
// not repeat ends after it has fired once. Any thread may arm, cancel or
// query, actions included: the registry is locked, and a firing that lost a
// race with a newer arming of its name finds a timer that is not its own and
// does nothing (it never ends the newer timer).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class MainLoop;

// What arming a name does with the timer's handler.
enum class TimerActionOption : int {
  // The timer runs only the action of this call, at every firing; actions
  // waiting under the name are dropped.
  kReplacePrevious = 0,
  // The action joins the actions waiting under the name; the next firing
  // runs all of them in the order added and drops them, so a repeating
  // timer runs nothing more until new actions are merged.
  kMergePrevious = 1,
  // The timer is re-armed with the new interval; its handler (and the
  // action of this call) is left as it was. Any value other than 0 and 1
  // acts so.
  kKeepHandler = 2,
};

class NamedTimers {
 public:
  using Action = std::function<void()>;

  NamedTimers();
  // Timers still armed never fire afterwards.
  ~NamedTimers();
  NamedTimers(const NamedTimers&) = delete;
  NamedTimers& operator=(const NamedTimers&) = delete;

  // The process-wide manager, built on first use.
  static NamedTimers& Shared();
  // The loop of timers armed without one: a loop of its own pumped by a
  // background thread, started on first use and kept for the process.
  static MainLoop& BackgroundLoop();

  // Arms the timer of that name to fire after seconds and then every
  // seconds while it repeats. A new name's timer runs its actions on loop,
  // which must outlive the timer; a name that has a timer keeps the loop it
  // was first armed with. A negative or not-a-number interval counts as 0;
  // intervals are kept to whole milliseconds, at most 2^32 - 1. An empty
  // name arms nothing; so does an empty action, except with kKeepHandler,
  // which takes none.
  void Schedule(const std::string& name, double seconds, MainLoop& loop, bool repeats, TimerActionOption option,
                Action action);
  // The same on BackgroundLoop(): the actions run on a background thread.
  void Schedule(const std::string& name, double seconds, bool repeats, TimerActionOption option, Action action);
  // Stops the named timer and drops the actions waiting under the name; a
  // name without a timer does nothing.
  void Cancel(const std::string& name);
  // Whether a timer of that name is armed.
  bool Exists(const std::string& name) const;
  // Appends an action to the ones waiting under the name for the next
  // firing of a merging timer. An empty name or action does nothing.
  void CacheAction(const std::string& name, Action action);
  // Drops the actions waiting under the name, if any.
  void RemoveActionCache(const std::string& name);

 private:
  using SharedAction = std::shared_ptr<const Action>;
  enum class Handler { kNone, kRunAction, kRunWaiting };
  struct Timer {
    MainLoop* loop = nullptr;
    uint32_t intervalMs = 0;
    bool repeats = false;
    Handler handler = Handler::kNone;
    SharedAction action;
    // Told apart from an earlier timer of the same name.
    uint64_t generation = 0;
    uint64_t postId = 0;
  };
  struct State {
    mutable std::mutex mu;
    std::map<std::string, Timer> timers;
    // Actions waiting for the next firing of a merging timer, by name.
    std::map<std::string, std::vector<SharedAction>> waiting;
    uint64_t lastGeneration = 0;
  };
  static void Fire(const std::weak_ptr<State>& weak, const std::string& name, uint64_t generation);
  static void ArmLocked(const std::shared_ptr<State>& state, const std::string& name, Timer& timer);

  std::shared_ptr<State> state_;
};

}  // namespace platform
