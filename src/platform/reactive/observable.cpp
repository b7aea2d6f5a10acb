#include "platform/reactive/observable.h"

#include <thread>

#include "platform/mainloop.h"

namespace platform::reactive {
namespace {

class MainLoopScheduler : public Scheduler {
 public:
  void Schedule(std::function<void()> work) override { platform::MainLoop::Main().Post(std::move(work)); }
};

// Each piece of work on a thread of its own: the work scheduled here waits
// on the network (bounded waits), so it must never queue behind another
// piece's wait.
class ThreadScheduler : public Scheduler {
 public:
  void Schedule(std::function<void()> work) override { std::thread(std::move(work)).detach(); }
};

}  // namespace

std::shared_ptr<Scheduler> MainThreadScheduler() {
  static const std::shared_ptr<Scheduler> scheduler = std::make_shared<MainLoopScheduler>();
  return scheduler;
}

std::shared_ptr<Scheduler> BackgroundScheduler() {
  static const std::shared_ptr<Scheduler> scheduler = std::make_shared<ThreadScheduler>();
  return scheduler;
}

}  // namespace platform::reactive
