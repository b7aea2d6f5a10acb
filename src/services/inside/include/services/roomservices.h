#pragma once
// Puts the in-meeting services behind the room event hub: the hub's user
// list becomes the users service (whichever one the room has at the time:
// the service is made on first use and destroyed when the room screen
// leaves), and the room service binds to this hub when it is made. The
// program calls InstallRoomServices once at start-up. Main thread only.
#include <memory>

#include "bridge/usersservice.h"

namespace bridge {
class MeetingInsideManager;
}

namespace services {

// Installs the users service link on the hub and makes the hub the one the
// room service binds to. Installing again replaces the earlier hub.
void InstallRoomServices(const std::shared_ptr<bridge::MeetingInsideManager>& hub);

// The hub the in-meeting services use: the installed one, else the shared
// hub (bridge::MeetingInsideManager::instance()).
std::shared_ptr<bridge::MeetingInsideManager> RoomServicesHub();

// The hub's view of the users service: each call goes to the current
// service (UsersService::shareInstance), so a service destroyed with the
// room is replaced by the next room's.
class UsersServiceHubLink : public bridge::UsersService {
 public:
  void addUser(const bridge::RoomUserInfoObj* user) override;
  void removeUserByUserId(uint64_t userId) override;
  void updateByUserId(uint64_t userId) override;
  void updateByUserInfo(const bridge::RoomUserInfoObj* user) override;
  std::shared_ptr<const bridge::BaseUser> localUser() override;
  void setLastAudioState(uint64_t state) override;
  void setLastDataState(uint64_t state) override;
};

}  // namespace services
