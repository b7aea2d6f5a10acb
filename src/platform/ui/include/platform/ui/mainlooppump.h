#pragma once
// Qt's event loop drives our main loop: a post from any thread wakes the Qt
// loop (one queued wake-up however many posts arrive before it runs), which
// then runs the closures queued; the earliest delayed post arms a timer.
// The window app keeps one pump for its life; widget tests install one too.
#include <memory>

namespace platform {
class MainLoop;
}

namespace platform::ui {

class MainLoopPump {
 public:
  // Needs a QCoreApplication; becomes the loop's wake hook at once and runs
  // what is already queued on the next turn of the Qt loop.
  explicit MainLoopPump(platform::MainLoop& loop);
  // Removes the wake hook; closures still queued stay queued.
  ~MainLoopPump();
  MainLoopPump(const MainLoopPump&) = delete;
  MainLoopPump& operator=(const MainLoopPump&) = delete;

  // How many closures the pump has run so far.
  size_t ran() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui
