/*
 * Forwards named notifications to a registry of observers; Default() offers one process-wide
 * center, built on first use, and the id from AddObserver is what RemoveObserver takes.
 */
#include "platform/notificationcenter.h"

#include <utility>

namespace platform {

NotificationCenter& NotificationCenter::Default() {
  static NotificationCenter center;
  return center;
}

uint64_t NotificationCenter::AddObserver(const std::string& name, Observer fn) {
  return observers_.Add(name, std::move(fn));
}

void NotificationCenter::RemoveObserver(uint64_t id) { observers_.Remove(id); }

void NotificationCenter::Post(const std::string& name, Value::Dictionary userInfo) {
  const Notification note{name, std::move(userInfo)};
  observers_.Notify(name, note);
}

}  // namespace platform
