#pragma once
// A command of the join view model: executing it makes the
// signal of its work at once and subscribes to it on a later turn of the
// main loop; one execution at a time (a request while one runs is refused
// and changes nothing). The execution's values, its error and its
// completion reach the command's subjects on the main thread. A running
// execution can be cut off: its work is disposed and it counts as
// completed. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/property.h"
#include "platform/reactive/scheduler.h"
#include "platform/reactive/subject.h"

namespace home {

template <typename T>
class JoinCommand {
 public:
  using Work = std::function<platform::reactive::Observable<T>()>;
  using Error = platform::reactive::Error;
  using Unit = platform::reactive::Unit;

  // main: where the work is subscribed and its events delivered (the main
  // loop unless a test gives another).
  explicit JoinCommand(Work work,
                       std::shared_ptr<platform::reactive::Scheduler> main = platform::reactive::MainThreadScheduler())
      : work_(std::move(work)), main_(std::move(main)), state_(std::make_shared<State>()) {}
  // A running execution ends without further events; the subjects complete.
  ~JoinCommand() {
    state_->running.Dispose();
    state_->values.OnCompleted();
    state_->errors.OnCompleted();
    state_->completions.OnCompleted();
    state_->started.OnCompleted();
  }
  JoinCommand(const JoinCommand&) = delete;
  JoinCommand& operator=(const JoinCommand&) = delete;

  // Starts an execution; false (and nothing done) while one runs.
  bool execute() {
    if (state_->executing.Get()) return false;
    const uint64_t generation = ++state_->generation;
    state_->executing.Set(true);
    platform::reactive::Observable<T> signal = work_ ? work_() : platform::reactive::Observable<T>::Empty();
    state_->started.OnNext({});
    std::weak_ptr<State> weak = state_;
    auto current = [weak, generation]() -> std::shared_ptr<State> {
      auto st = weak.lock();
      return st && st->generation == generation && st->executing.Get() ? st : nullptr;
    };
    platform::reactive::Disposable subscription = signal.SubscribeOn(main_).DeliverOn(main_).Subscribe(
        [current](const T& v) {
          if (auto st = current()) st->values.OnNext(v);
        },
        [current](const Error& e) {
          if (auto st = current()) {
            st->executing.Set(false);
            st->errors.OnNext(e);
          }
        },
        [current] {
          if (auto st = current()) {
            st->executing.Set(false);
            st->completions.OnNext({});
          }
        });
    // An execution that ended already (or one started from its callbacks)
    // is not kept, so that it cannot end a later one.
    if (state_->executing.Get() && state_->generation == generation) state_->running = std::move(subscription);
    return true;
  }

  // Ends the running execution as completed: its work is disposed, later
  // events of it are dropped. Nothing when none runs.
  void cutOff() {
    if (!state_->executing.Get()) return;
    ++state_->generation;
    platform::reactive::Disposable running = std::move(state_->running);
    state_->executing.Set(false);
    running.Dispose();
    state_->completions.OnNext({});
  }

  bool isExecuting() const { return state_->executing.Get(); }
  // The executing state now, then each change.
  platform::reactive::Observable<bool> executing() const { return state_->executing.Signal(); }
  // The values of the executions, the error that ended one, the end of each
  // execution that ended without one (also by cutOff), and each start.
  platform::reactive::Subject<T>& values() { return state_->values; }
  platform::reactive::Subject<Error>& errors() { return state_->errors; }
  platform::reactive::Subject<Unit>& completions() { return state_->completions; }
  platform::reactive::Subject<Unit>& started() { return state_->started; }

 private:
  struct State {
    platform::reactive::Property<bool> executing{false};
    uint64_t generation = 0;
    platform::reactive::Disposable running;
    platform::reactive::Subject<T> values;
    platform::reactive::Subject<Error> errors;
    platform::reactive::Subject<Unit> completions;
    platform::reactive::Subject<Unit> started;
  };

  Work work_;
  std::shared_ptr<platform::reactive::Scheduler> main_;
  std::shared_ptr<State> state_;
};

}  // namespace home
