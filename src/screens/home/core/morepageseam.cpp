// The More page's calls over the process's services.
#include "analytics/agent.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "screens/home/morepagemodel.h"
#include "services/features.h"
#include "services/frontservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"

namespace home {

MorePageSeam MorePageProductSeam() {
  MorePageSeam seam;
  seam.localUser = []() -> std::optional<bridge::RoomUserInfoObj> {
    auto users = services::UsersService::existing();
    auto user = users ? users->localUser() : nullptr;
    if (!user) return std::nullopt;
    return user->userInfo;
  };
  seam.watchLocalUser = [](std::function<void()> changed) {
    auto users = services::UsersService::shareInstance();
    return users->localUserChanged().Subscribe([changed](const std::shared_ptr<services::BaseUser>&) { changed(); });
  };
  seam.meetingCallType = [] {
    auto users = services::UsersService::existing();
    auto user = users ? users->localUser() : nullptr;
    return user ? user->meetingCallType() : 0;
  };
  seam.roomLocalUser = [] { return bridge::MeetingInsideManager::instance()->getLocalUser(); };
  seam.sendUserDataState = [](uint64_t userId, uint8_t state) {
    auto room = services::MeetingRoomService::existing();
    if (auto* adaptor = room ? room->adaptor_MeetingRoomState() : nullptr) adaptor->UserDataState(userId, state);
  };
  seam.postEvent = [](const std::string& name) {
    if (analytics::AnalyticsAgent* agent = services::FrontConfig().agent) agent->PostEvent(name);
  };
  seam.isSupportKVPLogin = [] { return services::MeetingFrontService::instance()->isSupportKVPLogin(); };
  seam.isLogOut = [] { return shell::AppDelegate::Shared().isLogOut; };
  return seam;
}

}  // namespace home
