#pragma once
// The room's watermark timer. The room switches the watermark on with a
// period in minutes (or off); while it is on, every period starts a visible
// phase of 30 seconds in which the manager sends true every 4 seconds (each
// screen then places its label anew and shows it), and ends it with false
// (the screens hide their labels) until the next period.
//
// One shared manager for the app; the room event hub passes it the room's
// setting (the bridge's WaterMarkManager interface) and the in-meeting
// screens read displaySubject and isDisplayed. Leaving the room switches it
// off, so that no screen outside a meeting shows the name. Main thread only;
// the timers run on the main loop (tests give their own ticks).
#include <cstdint>
#include <functional>
#include <memory>

#include "bridge/watermarkmanager.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/subject.h"
#include "shell/timers.h"

namespace room {

class WaterMarkManager : public bridge::WaterMarkManager {
 public:
  // The visible phase and the step between placements.
  static constexpr uint32_t kHiddenAfterMs = 30000;
  static constexpr uint32_t kShowEveryMs = 4000;

  // Watches the room being left: calls onLeave once it is, until the
  // answered disposable ends. The default watches the current room
  // service's exit subject (a value, or its end when the service goes).
  using RoomExitWatch = std::function<platform::reactive::Disposable(std::function<void()> onLeave)>;
  static platform::reactive::Disposable WatchCurrentRoomExit(std::function<void()> onLeave);

  // The app's manager, on the main loop's ticks; made on first use.
  static const std::shared_ptr<WaterMarkManager>& instance();

  // ticks must outlive the manager.
  explicit WaterMarkManager(shell::TickSource& ticks = shell::MainLoopTickSource::Main(),
                            RoomExitWatch watchRoomExit = WatchCurrentRoomExit);
  ~WaterMarkManager() override;
  WaterMarkManager(const WaterMarkManager&) = delete;
  WaterMarkManager& operator=(const WaterMarkManager&) = delete;

  // The room's setting. On: the period restarts now and repeats every
  // periodMinutes minutes; a period of 0 or less shows one visible phase
  // and does not repeat. Off: hides at once and stops every timer.
  void OnSetWaterMark(bool on, int64_t periodMinutes) override;
  // The room was left: the same as the setting off.
  void roomLeft();

  // true: place the label anew and show it; false: hide it.
  platform::reactive::Subject<bool>& displaySubject() { return displaySubject_; }
  // The last value sent; false at first.
  bool isDisplayed() const { return isDisplayed_; }

  // The period in milliseconds for a number of minutes: minutes x 60 s,
  // at most 2^32 - 1 ms (about 49 days); 0 for 0 minutes or less.
  static uint32_t PeriodMs(int64_t periodMinutes);

 private:
  void waterMarkAction();
  void showWaterMarkAction();
  void hiddenWaterMarkAction();
  void turnOff();
  void stop(uint64_t& timer);
  uint64_t start(uint32_t ms, void (WaterMarkManager::*action)());

  shell::TickSource& ticks_;
  RoomExitWatch watchRoomExit_;
  platform::reactive::Subject<bool> displaySubject_;
  bool isDisplayed_ = false;
  uint64_t waterMarkTimer_ = 0;
  uint64_t hiddenTimer_ = 0;
  uint64_t showTimer_ = 0;
  platform::reactive::Disposable roomExit_;
  // Told to the ticks, so that a tick arriving after the manager is gone
  // does nothing.
  std::shared_ptr<WaterMarkManager*> self_;
};

}  // namespace room
