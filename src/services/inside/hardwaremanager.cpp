#include "services/hardwaremanager.h"

#include <mutex>
#include <utility>

namespace services {

namespace {

std::mutex& ManagerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<MeetingHardwareManager>& Installed() {
  // Never deleted, so the slot stays usable while other statics are destroyed at exit.
  static auto* manager = new std::shared_ptr<MeetingHardwareManager>();
  return *manager;
}

}  // namespace

std::shared_ptr<MeetingHardwareManager> MeetingHardwareManager::instance() {
  std::lock_guard<std::mutex> g(ManagerMutex());
  if (!Installed()) Installed() = std::make_shared<MeetingHardwareManagerStandIn>();
  return Installed();
}

void MeetingHardwareManager::setInstance(std::shared_ptr<MeetingHardwareManager> manager) {
  std::lock_guard<std::mutex> g(ManagerMutex());
  Installed() = std::move(manager);
}

}  // namespace services
