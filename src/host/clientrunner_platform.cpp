#include "clientrunner_platformevents.h"

#include <random>

#include "host/demoplatformuser.h"
#include "host/demoweb.h"
#include "onlinemanager/useronlineimp.h"
#include "platformserver/platformserver.h"

namespace host {

// ---- the platform login's side of the room

// The platform login object of the container's online manager: its events
// and the participants' presence are printed.
void ClientRunner::WatchPlatformLogin() {
  if (onlinemanager::IOnlineManager* online = container_->GetOnlineManager()) {
    onlinemanager::IPaasOnline* paas = nullptr;
    if (online->GetPaasOnline(&paas) == S_OK && paas != nullptr) {
      platformLogin_ = paas;
      platformEvents_ = std::make_unique<PlatformEvents>(this);
      platformLogin_->AddNotify(platformEvents_.get());
      onlinemanager::IUserOnline* presence = nullptr;
      if (platformLogin_->GetUserOnline(&presence) == S_OK && presence != nullptr) {
        presence_ = presence;
        presence_->AddNotify(platformEvents_.get());
      }
    }
  }
}

void ClientRunner::OnPlatformOnline(bool online) {
  platformOnline_ = online;
  if (online) return FollowPlatform();
  // The group membership ended with the login; a new login joins again.
  if (groupTunnel_ && platformEvents_) groupTunnel_->RemoveNotify(platformEvents_.get());
  groupTunnel_ = nullptr;
  groupJoinedHere_ = false;
  group_ = Group::kNone;
}

void ClientRunner::FollowPlatform() {
  if (!platformOnline_ || phase_ != Phase::kInRoom || platformLogin_ == nullptr || !container_) return;
  if (groupTunnel_ == nullptr) {
    onlinemanager::IMeetingTunnel* tunnel = nullptr;
    if (platformLogin_->GetMeetingTunnel(&tunnel) == S_OK && tunnel != nullptr) {
      groupTunnel_ = tunnel;
      groupTunnel_->AddNotify(platformEvents_.get());
      if (container_->GetOnlineStatusMode() == onlinemanager::kTunnelPlatform) {
        // The room joined the meeting's group through this login.
        group_ = Group::kJoined;
      } else if (server_) {
        // The demo room's media runs through the gateway, whose connection
        // carries no member events: the platform login joins the meeting's
        // group as well, to see who comes and goes.
        onlinemanager::MeetingJoinInfo join;
        join.guid = container_->GetCurrentRoomInfo().platform.addr.Guid;
        group_ = Group::kJoining;
        groupJoinedHere_ = groupTunnel_->JoinMeeting(&join);
        if (!groupJoinedHere_) {
          group_ = Group::kNone;
          PrintError("platform: the meeting's group could not be joined");
        }
      }
    }
  }
  std::vector<uint32_t> ids;
  RoomUserList present;
  container_->GetUserManager()->GetUserList(present, 0);
  for (const RoomUserInfo& u : present)
    if (u.dwUserID != localUserId_) ids.push_back(u.dwUserID);
  RefreshPlatformStatus(ids);
}

void ClientRunner::OnGroupJoinResult(int32_t code) {
  if (group_ != Group::kJoining) return;
  if (code != 0) {
    group_ = Group::kNone;
    groupJoinedHere_ = false;
    PrintError("platform: the meeting's group could not be joined (code " + std::to_string(code) + ")");
    return;
  }
  group_ = Group::kJoined;
  AdvanceDemoPlatformUser();
}

void ClientRunner::OnGroupUser(uint32_t userId, bool joined) {
  if (groupTunnel_ == nullptr || phase_ == Phase::kDone) return;
  // The platform's user ids are the room's: the name is the room's when the
  // user is in it.
  std::string who = "user " + std::to_string(userId);
  RoomUserInfo u;
  if (container_ && container_->GetUserManager()->GetUser(userId, u) != 0) who += " (" + UserName(userId) + ")";
  PrintLine("platform: " + who + (joined ? " joined" : " left") + " the meeting's group");
}

void ClientRunner::RefreshPlatformStatus(const std::vector<uint32_t>& userIds) {
  if (presence_ == nullptr || userIds.empty()) return;
  // What the platform said so far (its refresh at login and its pushes),
  // then a fresh look: a refresh reports only the users whose status
  // changed.
  ShowPlatformStatus(userIds);
  uint32_t requestId = 0;
  presence_->RefreshUserStatus(userIds, &requestId);
}

void ClientRunner::ShowPlatformStatus(const std::vector<uint32_t>& userIds) {
  if (presence_ == nullptr || phase_ != Phase::kInRoom || !container_) return;
  CUserManager* users = container_->GetUserManager();
  std::vector<uint32_t> participants;
  for (uint32_t id : userIds) {
    RoomUserInfo u;
    if (id != localUserId_ && users->GetUser(id, u) != 0) participants.push_back(id);
  }
  std::vector<std::pair<uint32_t, std::string>> states;
  presence_->QueryUserStatus(participants, [&states](const onlinemanager::UserOnlineInfo& info) {
    bool inMeeting = false;
    for (const onlinemanager::UserTerminalInfo& t : info.terminalInfos)
      if (t.status == 1 && onlinemanager::PaasStatusUtil::ExistWithCustomInfo(
                               t.customInfo.c_str(), onlinemanager::PaasStatusUtil::kInMeeting))
        inMeeting = true;
    states.emplace_back(info.userId, info.status != 1 ? "offline" : inMeeting ? "online (in a meeting)" : "online");
  });
  for (const auto& [id, state] : states) {
    std::string& shown = platformStatus_[id];
    if (shown == state) continue;
    shown = state;
    PrintLine("platform: " + UserName(id) + " is " + state);
  }
}

void ClientRunner::LeavePlatformMeeting() {
  if (groupTunnel_ == nullptr) return;
  if (platformEvents_) groupTunnel_->RemoveNotify(platformEvents_.get());
  if (groupJoinedHere_) groupTunnel_->LeaveMeeting();
  groupTunnel_ = nullptr;
  groupJoinedHere_ = false;
  group_ = Group::kNone;
}

void ClientRunner::StartDemoPlatformUser() {
  if (!platformServer_ || !options_.demoMedia) return;
  // A made-up token for the run, as the client's own.
  std::random_device rd;
  DemoPlatformUser::Options user;
  user.platformAddr = platformServer_->AddrLink();
  user.userId = std::to_string(kDemoPeerId);
  user.appId = DemoWebService::kDemoAppId;
  user.token = std::to_string(rd()) + std::to_string(rd());
  platformServer_->AddAccount(user.userId, user.appId, user.token);
  demoPlatformUser_ = std::make_unique<DemoPlatformUser>(container_->GetComponentFactory());
  const bool started = demoPlatformUser_->Start(user, [this](DemoPlatformUser::Event event) {
    platform::MainLoop::Main().Post([this, event] { OnDemoPlatformUser(static_cast<int>(event)); });
  });
  if (!started) {
    demoPlatformUser_.reset();
    PrintError("the demo participant's platform login did not start");
    return;
  }
  demoUser_ = DemoUser::kLoggingIn;
}

void ClientRunner::OnDemoPlatformUser(int event) {
  if (!demoPlatformUser_) return;
  switch (static_cast<DemoPlatformUser::Event>(event)) {
    case DemoPlatformUser::Event::kLoggedIn:
      if (demoUser_ == DemoUser::kLoggingIn) demoUser_ = DemoUser::kLoggedIn;
      AdvanceDemoPlatformUser();
      return;
    case DemoPlatformUser::Event::kJoined:
      if (demoUser_ != DemoUser::kJoining) return;
      demoUser_ = DemoUser::kJoined;
      demoPlatformUser_->SetInMeeting();
      return;
    default:
      demoUser_ = DemoUser::kFailed;
      PrintError("the demo participant's platform login failed");
      return;
  }
}

void ClientRunner::AdvanceDemoPlatformUser() {
  // The participant joins the meeting's group once it is in the room and
  // the client follows the group, so the client sees it come.
  if (!demoPlatformUser_ || demoUser_ != DemoUser::kLoggedIn || group_ != Group::kJoined ||
      phase_ != Phase::kInRoom)
    return;
  RoomUserInfo peer;
  if (container_->GetUserManager()->GetUser(kDemoPeerId, peer) == 0) return;
  demoUser_ = DemoUser::kJoining;
  if (!demoPlatformUser_->JoinMeeting(
          DemoPlatformUser::GroupIdOf(container_->GetCurrentRoomInfo().platform.addr.Guid))) {
    demoUser_ = DemoUser::kFailed;
    PrintError("the demo participant could not join the meeting's group");
  }
}

}  // namespace host
