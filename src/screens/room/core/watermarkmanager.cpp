/*
 * Tells its subscribers when the watermark is to be shown and hidden. OnSetWaterMark starts a
 * phase at once and repeats it every period; within a phase the show signal is repeated until the
 * hidden timer ends it. Three timer IDs hold the state, with 0 meaning not running, and each is
 * stopped before it is started again. Turning the setting off and leaving the room both end in
 * turnOff. Callbacks reach the manager through a shared cell that the destructor clears, so a late
 * tick finds nothing to call.
 */
#include "screens/room/watermarkmanager.h"

#include <limits>
#include <utility>

#include "platform/reactive/observable.h"
#include "services/roomservice.h"

namespace room {

// Without a current room or a handler the result is an empty Disposable, and onLeave is never
// called. Both callbacks passed to Subscribe lead to onLeave, so it must bear being called twice.
platform::reactive::Disposable WaterMarkManager::WatchCurrentRoomExit(std::function<void()> onLeave) {
  auto room = services::MeetingRoomService::existing();
  if (!room || !onLeave) return platform::reactive::Disposable();
  return room->exitMeetingRoomSubject.Subscribe([onLeave](const platform::reactive::Unit&) { onLeave(); },
                                                [onLeave] { onLeave(); });
}

const std::shared_ptr<WaterMarkManager>& WaterMarkManager::instance() {
  static const std::shared_ptr<WaterMarkManager> manager = std::make_shared<WaterMarkManager>();
  return manager;
}

WaterMarkManager::WaterMarkManager(shell::TickSource& ticks, RoomExitWatch watchRoomExit)
    : ticks_(ticks), watchRoomExit_(std::move(watchRoomExit)), self_(std::make_shared<WaterMarkManager*>(this)) {}

// The shared cell is cleared first, so a callback that still runs during the teardown no longer
// reaches this object.
WaterMarkManager::~WaterMarkManager() {
  *self_ = nullptr;
  roomExit_.Dispose();
  stop(waterMarkTimer_);
  stop(hiddenTimer_);
  stop(showTimer_);
}

// Minutes to milliseconds, 5 giving 300000. The longest period that fits 32 bits is 71582 minutes;
// longer ones are held at the maximum instead of wrapping to a short interval. Zero or less means
// no period.
uint32_t WaterMarkManager::PeriodMs(int64_t periodMinutes) {
  if (periodMinutes <= 0) return 0;
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  if (periodMinutes > static_cast<int64_t>(kMax / 60000)) return kMax;
  return static_cast<uint32_t>(periodMinutes * 60000);
}

// Takes the ID by reference and zeroes it, so stopping a second time does nothing.
void WaterMarkManager::stop(uint64_t& timer) {
  if (timer != 0) ticks_.Stop(timer);
  timer = 0;
}

// The tick holds only a weak reference to the cell, so a running timer does not prolong the
// manager's life.
uint64_t WaterMarkManager::start(uint32_t ms, void (WaterMarkManager::*action)()) {
  std::weak_ptr<WaterMarkManager*> weak = self_;
  return ticks_.StartRepeating(ms, [weak, action] {
    if (auto self = weak.lock(); self && *self) ((**self).*action)();
  });
}

void WaterMarkManager::OnSetWaterMark(bool on, int64_t periodMinutes) {
  stop(waterMarkTimer_);
  if (!on) {
    turnOff();
    return;
  }
  // Leaving this room ends the watermark even when the room never sends
  // the setting off.
  roomExit_.Dispose();
  if (watchRoomExit_) {
    std::weak_ptr<WaterMarkManager*> weak = self_;
    // Set when the exit callback runs inside watchRoomExit_ itself, before this method goes on. It
    // is shared because the callback can also run long after this call has returned.
    auto left = std::make_shared<bool>(false);
    roomExit_ = watchRoomExit_([weak, left] {
      *left = true;
      if (auto self = weak.lock(); self && *self) (*self)->roomLeft();
    });
    // A room already left when the setting comes shows nothing.
    if (*left) return;
  }
  // Without a positive period the phase runs once: a repeating timer of
  // no interval would fire without pause.
  if (const uint32_t period = PeriodMs(periodMinutes); period > 0)
    waterMarkTimer_ = start(period, &WaterMarkManager::waterMarkAction);
  // The first phase starts now and does not wait for the first period to pass.
  waterMarkAction();
}

void WaterMarkManager::roomLeft() {
  stop(waterMarkTimer_);
  turnOff();
}

// Leaves the period timer alone, so a caller has to stop that one first or the next tick would
// start a new phase. The hidden signal goes out even if nothing was displayed.
void WaterMarkManager::turnOff() {
  roomExit_.Dispose();
  stop(hiddenTimer_);
  stop(showTimer_);
  isDisplayed_ = false;
  displaySubject_.OnNext(false);
}

// Both inner timers start afresh, so a phase that begins before the last one ended gets its full
// length.
void WaterMarkManager::waterMarkAction() {
  stop(hiddenTimer_);
  hiddenTimer_ = start(kHiddenAfterMs, &WaterMarkManager::hiddenWaterMarkAction);
  stop(showTimer_);
  showTimer_ = start(kShowEveryMs, &WaterMarkManager::showWaterMarkAction);
  showWaterMarkAction();
}

void WaterMarkManager::showWaterMarkAction() {
  isDisplayed_ = true;
  displaySubject_.OnNext(true);
}

void WaterMarkManager::hiddenWaterMarkAction() {
  // Stopped before the hidden signal, or the next show tick would bring the watermark back.
  stop(showTimer_);
  isDisplayed_ = false;
  displaySubject_.OnNext(false);
  // A one-shot timer: the ticks repeat, so it ends itself here.
  stop(hiddenTimer_);
}

}  // namespace room
