/*
 * Fills a set of callbacks through which share views reach the app state, the data area service,
 * the meeting hub and the main loop. Work posted for an owner is wrapped first, and the wrapper
 * tests the owner's alive flag when the work runs, not when it is posted.
 */
#include "screens/data/shareviewlinks.h"

#include <memory>
#include <optional>

#include "bridge/meetinginsidemanager.h"
#include "platform/mainloop.h"
#include "services/dataareaservice.h"
#include "shell/appdelegate.h"

namespace dataarea {

ShareViewLinks ShareViewLinks::Default() {
  ShareViewLinks links;
  links.isAppActived = [] { return shell::AppDelegate::Shared().isAppActived; };
  links.networkSettingReceive = [] {
    // The setting's observable gives its current value first.
    const auto& setting = services::DataAreaServiceLinks().networkSettingReceive;
    if (!setting) return true;
    auto value = std::make_shared<std::optional<bool>>();
    platform::reactive::Disposable once = setting().Subscribe([value](const bool& v) {
      // Only the first value is kept, so a change that arrives before Dispose cannot replace it.
      if (!value->has_value()) *value = v;
    });
    once.Dispose();
    // If Subscribe delivered nothing, the answer is true, the same as when no setting is linked.
    return value->value_or(true);
  };
  links.subscribeReceiveData = [](std::function<void(int)> onValue) {
    return services::DataAreaService::instance()->signalReceiveData().Subscribe(
        [onValue = std::move(onValue)](const int& v) { onValue(v); });
  };
  links.subscribeSession = [](std::function<void(int32_t)> onValue) {
    return bridge::MeetingInsideManager::instance()->signalSession.Subscribe(
        [onValue = std::move(onValue)](const int32_t& v) { onValue(v); });
  };
  links.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
  links.postDelayedToMain = [](uint32_t ms, std::function<void()> fn) {
    platform::MainLoop::Main().PostDelayed(ms, std::move(fn));
  };
  return links;
}

namespace {

std::function<void()> WhileAlive(const std::weak_ptr<bool>& alive, std::function<void()> fn) {
  return [alive, fn = std::move(fn)] {
    // An expired pointer and a flag set to false both drop the work; the lock holds the flag
    // itself until fn returns.
    auto a = alive.lock();
    if (a && *a) fn();
  };
}

}  // namespace

void ShareViewLinks::postWhileAlive(const std::weak_ptr<bool>& alive, std::function<void()> fn) const {
  auto run = WhileAlive(alive, std::move(fn));
  // Without a poster the work runs at once in the caller, whereas postDelayedWhileAlive drops it.
  if (postToMain)
    postToMain(std::move(run));
  else
    run();
}

void ShareViewLinks::postDelayedWhileAlive(uint32_t ms, const std::weak_ptr<bool>& alive,
                                           std::function<void()> fn) const {
  if (postDelayedToMain) postDelayedToMain(ms, WhileAlive(alive, std::move(fn)));
}

}  // namespace dataarea
