/*
 * Keeps the app's activity state and passes app events on to observers. Post updates the state
 * under mu_ and calls the observers without it, so they may query the state or add observers.
 * dispatch_ is held for the whole post, which keeps posts from different threads apart, and is
 * taken before mu_ wherever both are needed.
 */
#include "platform/video/appstate.h"

#include <algorithm>

namespace platform::video {

AppState& AppState::Default() {
  static AppState* instance = new AppState;  // lives as long as the process
  return *instance;
}

uint64_t AppState::AddObserver(Observer observer) {
  std::lock_guard<std::mutex> g(mu_);
  uint64_t id = nextId_++;
  observers_.push_back({id, std::make_shared<Observer>(std::move(observer))});
  return id;
}

void AppState::RemoveObserver(uint64_t id) {
  // Waits for a post running on another thread to finish. The mutex is recursive, so an observer
  // can remove itself from within its own call.
  std::lock_guard<std::recursive_mutex> d(dispatch_);
  std::lock_guard<std::mutex> g(mu_);
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [&](const Entry& e) { return e.id == id; }),
                   observers_.end());
}

void AppState::Post(AppEvent event) {
  std::lock_guard<std::recursive_mutex> d(dispatch_);
  std::vector<Entry> snapshot;
  {
    std::lock_guard<std::mutex> g(mu_);
    switch (event) {
      case AppEvent::kWillEnterForeground:
      case AppEvent::kWillResignActive:
        activity_ = AppActivity::kInactive;
        break;
      case AppEvent::kDidBecomeActive:
        activity_ = AppActivity::kActive;
        break;
      case AppEvent::kDidEnterBackground:
      case AppEvent::kWillTerminate:
        activity_ = AppActivity::kBackground;
        break;
    }
    // An observer added during this post isn't in the copy and first hears the next event.
    snapshot = observers_;
  }
  for (const Entry& e : snapshot) {
    {
      // An observer removed by an earlier one in this post is skipped.
      std::lock_guard<std::mutex> g(mu_);
      if (std::none_of(observers_.begin(), observers_.end(), [&](const Entry& o) { return o.id == e.id; })) continue;
    }
    (*e.fn)(event);
  }
}

AppActivity AppState::activity() const {
  std::lock_guard<std::mutex> g(mu_);
  return activity_;
}

}  // namespace platform::video
