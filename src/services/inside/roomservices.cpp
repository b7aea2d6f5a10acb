/*
 * Chooses the hub the room's services work on and lets that hub reach the users service. The link
 * handed to the hub stores no users service: each of its calls asks UsersService::shareInstance()
 * again and passes its arguments on unchanged.
 */
#include "services/roomservices.h"

#include "bridge/meetinginsidemanager.h"
#include "services/usersservice.h"

namespace services {

namespace {
std::shared_ptr<bridge::MeetingInsideManager>& HubSlot() {
  static std::shared_ptr<bridge::MeetingInsideManager> hub;
  return hub;
}
}  // namespace

void InstallRoomServices(const std::shared_ptr<bridge::MeetingInsideManager>& hub) {
  if (!hub) return;
  HubSlot() = hub;
  hub->setUsersService(std::make_shared<UsersServiceHubLink>());
}

// An installed hub takes precedence over the manager's own instance. Since InstallRoomServices()
// ignores null, a hub once installed can be replaced but not removed, and the fallback is used
// only before the first installation.
std::shared_ptr<bridge::MeetingInsideManager> RoomServicesHub() {
  if (HubSlot()) return HubSlot();
  return bridge::MeetingInsideManager::instance();
}

void UsersServiceHubLink::addUser(const bridge::RoomUserInfoObj* user) { services::UsersService::shareInstance()->addUser(user); }

void UsersServiceHubLink::removeUserByUserId(uint64_t userId) {
  services::UsersService::shareInstance()->removeUserByUserId(userId);
}

void UsersServiceHubLink::updateByUserId(uint64_t userId) { services::UsersService::shareInstance()->updateByUserId(userId); }

void UsersServiceHubLink::updateByUserInfo(const bridge::RoomUserInfoObj* user) {
  services::UsersService::shareInstance()->updateByUserInfo(user);
}

std::shared_ptr<const bridge::BaseUser> UsersServiceHubLink::localUser() {
  return services::UsersService::shareInstance()->localUser();
}

void UsersServiceHubLink::setLastAudioState(uint64_t state) { services::UsersService::shareInstance()->setLastAudioState(state); }

void UsersServiceHubLink::setLastDataState(uint64_t state) { services::UsersService::shareInstance()->setLastDataState(state); }

}  // namespace services
