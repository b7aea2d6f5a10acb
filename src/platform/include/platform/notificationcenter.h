#pragma once
// Notifications by name: a poster hands a name and a dictionary of user
// information to every observer of that name, synchronously on the posting
// thread. Observers may be added and removed from any thread, from inside a
// delivery too (see ObserverList).
#include <cstdint>
#include <functional>
#include <string>

#include "platform/observerlist.h"
#include "platform/value.h"

namespace platform {

struct Notification {
  std::string name;
  Value::Dictionary userInfo;
};

class NotificationCenter {
 public:
  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide centre, built on first use.
  static NotificationCenter& Default();

  using Observer = std::function<void(const Notification&)>;
  // Calls fn with every notification of that name; answers an id for
  // RemoveObserver (0 for an empty fn).
  uint64_t AddObserver(const std::string& name, Observer fn);
  // Once this returns the observer is not called again.
  void RemoveObserver(uint64_t id);

  // Delivers the notification to the observers of its name, in the order
  // they were added, before returning.
  void Post(const std::string& name, Value::Dictionary userInfo = {});

 private:
  KeyedObserverLists<std::string, const Notification&> observers_;
};

}  // namespace platform
