#pragma once
// A reactive command of the main screen's view model: executing it runs the
// signal its work makes for the input, one execution at a time (a request
// while one runs is refused and changes nothing). The execution's values and
// errors reach the command's subjects, where the bound screen listens; the
// start and the end of each execution reach executingChanges (a button of
// the command is disabled in between). Executions run on the calling
// thread. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"

namespace room {

template <typename In, typename Out>
class ReactiveCommand {
 public:
  using Work = std::function<platform::reactive::Observable<Out>(const In&)>;

  explicit ReactiveCommand(Work work) : work_(std::move(work)), state_(std::make_shared<State>()) {}
  // A running execution ends without further events; the subjects complete.
  ~ReactiveCommand() {
    running_.Dispose();
    values.OnCompleted();
    errors.OnCompleted();
    completions.OnCompleted();
    executingChanges.OnCompleted();
  }
  ReactiveCommand(const ReactiveCommand&) = delete;
  ReactiveCommand& operator=(const ReactiveCommand&) = delete;

  // Starts an execution; false (and nothing done) while one runs.
  bool execute(const In& input) {
    if (state_->executing || !work_) return false;
    state_->executing = true;
    const uint64_t generation = ++state_->generation;
    executingChanges.OnNext(true);
    platform::reactive::Observable<Out> signal = work_(input);
    std::weak_ptr<State> weak = state_;
    // The end is told before the error or completion, so that what these
    // start again is told after it.
    auto ended = [this, weak] {
      if (auto s = weak.lock()) s->executing = false;
      executingChanges.OnNext(false);
    };
    // The subjects outlive the subscription: it is ended in the destructor
    // before they go.
    platform::reactive::Disposable subscription = signal.Subscribe([this](const Out& v) { values.OnNext(v); },
                                                                   [this, ended](const platform::reactive::Error& e) {
                                                                     ended();
                                                                     errors.OnNext(e);
                                                                   },
                                                                   [this, ended] {
                                                                     ended();
                                                                     completions.OnNext({});
                                                                   });
    // An execution that ended at once (or a later one started from its
    // callbacks) is not kept, so that it cannot end the later one.
    if (state_->executing && state_->generation == generation) running_ = std::move(subscription);
    return true;
  }
  bool executing() const { return state_->executing; }

  // Every execution's values, its errors, and the completion of each
  // execution that ends without one.
  platform::reactive::Subject<Out> values;
  platform::reactive::Subject<platform::reactive::Error> errors;
  platform::reactive::Subject<platform::reactive::Unit> completions;
  // true when an execution starts, false when it ends (error or completion).
  platform::reactive::Subject<bool> executingChanges;

 private:
  struct State {
    bool executing = false;
    uint64_t generation = 0;
  };
  Work work_;
  std::shared_ptr<State> state_;
  platform::reactive::Disposable running_;
};

}  // namespace room
