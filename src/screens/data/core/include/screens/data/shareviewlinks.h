#pragma once
// What the media-share and screen-share views reach outside themselves: the
// app's foreground state, the network setting, the receive signal, the
// room session's state and the main loop. Each slot of Default() reads the
// process's own (the app delegate, the data-area service, the room's event
// hub, the main loop); tests put their own in.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/reactive/disposable.h"

namespace dataarea {

struct ShareViewLinks {
  // The app is in the foreground.
  std::function<bool()> isAppActived;
  // The network-use setting allows receiving media now.
  std::function<bool()> networkSettingReceive;
  // The data-area service's receive signal: 1 while media may be received
  // and the app is active, else 0; its current value comes at once.
  std::function<platform::reactive::Disposable(std::function<void(int)>)> subscribeReceiveData;
  // The room session's state: 0 reconnecting, 1 reconnected, -1 closed.
  std::function<platform::reactive::Disposable(std::function<void(int32_t)>)> subscribeSession;
  // Runs fn on the main loop after the current pass; and after ms
  // milliseconds.
  std::function<void(std::function<void()>)> postToMain;
  std::function<void(uint32_t ms, std::function<void()>)> postDelayedToMain;

  static ShareViewLinks Default();

  // Runs fn through postToMain (at once without it) unless alive has gone
  // or turned false by then: a view model posts with its own life flag.
  void postWhileAlive(const std::weak_ptr<bool>& alive, std::function<void()> fn) const;
  // The same after ms milliseconds through postDelayedToMain; nothing
  // without it.
  void postDelayedWhileAlive(uint32_t ms, const std::weak_ptr<bool>& alive, std::function<void()> fn) const;
};

}  // namespace dataarea
