#pragma once
// A command of the room form: executing it makes the signal of its work at
// once and subscribes to it on a later turn of the main loop; one execution
// at a time (a request while one runs is refused and changes nothing). The
// execution's error and completion reach the command's subjects on the main
// thread. Main thread only.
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

class EditRoomInfoCommand {
 public:
  using Unit = platform::reactive::Unit;
  using Error = platform::reactive::Error;
  using Work = std::function<platform::reactive::Observable<Unit>()>;

  explicit EditRoomInfoCommand(
      Work work, std::shared_ptr<platform::reactive::Scheduler> main = platform::reactive::MainThreadScheduler())
      : work_(std::move(work)), main_(std::move(main)), state_(std::make_shared<State>()) {}
  // A running execution ends without further events; the subjects complete.
  ~EditRoomInfoCommand() {
    state_->running.Dispose();
    state_->errors.OnCompleted();
    state_->completions.OnCompleted();
  }
  EditRoomInfoCommand(const EditRoomInfoCommand&) = delete;
  EditRoomInfoCommand& operator=(const EditRoomInfoCommand&) = delete;

  // Starts an execution; false (and nothing done) while one runs.
  bool execute() {
    if (state_->executing.Get()) return false;
    const uint64_t generation = ++state_->generation;
    state_->executing.Set(true);
    platform::reactive::Observable<Unit> signal = work_ ? work_() : platform::reactive::Observable<Unit>::Empty();
    std::weak_ptr<State> weak = state_;
    auto current = [weak, generation]() -> std::shared_ptr<State> {
      auto st = weak.lock();
      return st && st->generation == generation && st->executing.Get() ? st : nullptr;
    };
    platform::reactive::Disposable subscription =
        signal.SubscribeOn(main_).DeliverOn(main_).Subscribe([](const Unit&) {},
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
    if (state_->executing.Get() && state_->generation == generation) state_->running = std::move(subscription);
    return true;
  }

  bool isExecuting() const { return state_->executing.Get(); }
  // The executing state now, then each change.
  platform::reactive::Observable<bool> executing() const { return state_->executing.Signal(); }
  // The error that ended an execution; the end of each execution without one.
  platform::reactive::Subject<Error>& errors() { return state_->errors; }
  platform::reactive::Subject<Unit>& completions() { return state_->completions; }

 private:
  struct State {
    platform::reactive::Property<bool> executing{false};
    uint64_t generation = 0;
    platform::reactive::Disposable running;
    platform::reactive::Subject<Error> errors;
    platform::reactive::Subject<Unit> completions;
  };

  Work work_;
  std::shared_ptr<platform::reactive::Scheduler> main_;
  std::shared_ptr<State> state_;
};

}  // namespace home
