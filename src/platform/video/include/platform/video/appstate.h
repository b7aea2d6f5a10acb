#pragma once
// The application's visibility events, in place of the platform's
// application-state notifications: the app (or a test) posts them when its
// windows are shown, hidden or about to close, and the GL renderers pause
// their drawing while the application is not active. Observers run on the
// thread that posts, in the order they were added.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::video {

enum class AppEvent {
  kWillEnterForeground,
  kDidBecomeActive,
  kWillResignActive,
  kDidEnterBackground,
  kWillTerminate,
};

// The application's state as the platform reports it (0 active, 1 inactive,
// 2 in the background).
enum class AppActivity : int { kActive = 0, kInactive = 1, kBackground = 2 };

class AppState {
 public:
  using Observer = std::function<void(AppEvent)>;

  // The process's one instance.
  static AppState& Default();

  // Registers an observer and gives its id for removal.
  uint64_t AddObserver(Observer observer);
  // After this returns the observer is not running and will not run again
  // (a post in progress on another thread is waited for). May be called from
  // inside an observer.
  void RemoveObserver(uint64_t id);

  // Records the state the event leads to and tells every observer.
  void Post(AppEvent event);
  AppActivity activity() const;

 private:
  AppState() = default;
  struct Entry {
    uint64_t id;
    std::shared_ptr<Observer> fn;
  };
  // Held for a whole post, so that removal waits for a post in progress.
  std::recursive_mutex dispatch_;
  mutable std::mutex mu_;
  std::vector<Entry> observers_;
  uint64_t nextId_ = 1;
  AppActivity activity_ = AppActivity::kActive;
};

}  // namespace platform::video
