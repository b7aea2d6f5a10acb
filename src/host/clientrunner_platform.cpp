#include "clientrunner_platformevents.h"

#include <random>
#include <thread>

#include "demo/demoplatformuser.h"
#include "demo/demoweb.h"
#include "servers/platform/platformserver.h"

namespace host {

// ---- the platform login's side of the room

// The platform login of the container's online manager: its events and the
// participants' presence are printed.
void ClientRunner::WatchPlatformLogin() {
  // The start-up installed the presence adaptor before the engine started.
  std::shared_ptr<bridge::PresenceOnlineMgrAdaptor> online = bridge::PresenceOnlineMgr();
  if (!online) return;
  std::shared_ptr<bridge::PaasOnlineAdaptor> login = online->paasOnlineAdaptor();
  if (login->paasOnline() == nullptr) return;
  // A reconnected login publishes the in-meeting status again as this
  // state says.
  presenceState_ = std::make_shared<bridge::PresenceAppStateStandIn>();
  bridge::SetPresenceAppServices(presenceState_);
  platformLogin_ = login;
  platformEvents_ = std::make_unique<PlatformEvents>(this);
  platformEvents_->WatchLogin(*platformLogin_);
  platformWatch_ = std::make_unique<bridge::PlatformMeetingWatch>(platformLogin_);
  platformEvents_->WatchMeeting(*platformWatch_);
  std::shared_ptr<bridge::UserOnlineAdaptor> presence = platformLogin_->userOnlineAdaptor();
  if (presence->userOnline() != nullptr) {
    presence_ = presence;
    platformEvents_->WatchPresence(*presence_);
  }
}

void ClientRunner::OnPlatformOnline(bool online) {
  platformOnline_ = online;
  if (online) return FollowPlatform();
  // The group membership ended with the login; a new login joins again.
  groupFollowed_ = false;
  groupJoinedHere_ = false;
  group_ = Group::kNone;
}

void ClientRunner::FollowPlatform() {
  if (presenceState_) presenceState_->onMeetingRoom = phase_ == Phase::kInRoom;
  if (!platformOnline_ || phase_ != Phase::kInRoom || !platformLogin_ || !platformWatch_) return;
  if (!groupFollowed_) {
    groupFollowed_ = true;
    if (bridge::PlatformMeetingWatch::roomJoinedThroughPlatform()) {
      // The room joined the meeting's group through this login.
      group_ = Group::kJoined;
    } else if (server_) {
      // The demo room's media runs through the gateway, whose connection
      // carries no member events: the platform login joins the meeting's
      // group as well, to see who comes and goes.
      group_ = Group::kJoining;
      groupJoinedHere_ = platformWatch_->joinMeeting(bridge::PlatformMeetingWatch::roomMeetingGuid());
      if (!groupJoinedHere_) {
        group_ = Group::kNone;
        PrintError("platform: the meeting's group could not be joined");
      }
    }
  }
  std::vector<uint32_t> ids;
  std::vector<bridge::RoomUserInfoObj> present;
  if (const auto& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr) users->getUserList(&present);
  for (const bridge::RoomUserInfoObj& u : present)
    if (u.dwUserID != localUserId_) ids.push_back(static_cast<uint32_t>(u.dwUserID));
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

namespace {

// Whether the user is in the room now.
bool UserInRoom(uint32_t userId) {
  const auto& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  bridge::RoomUserInfoObj user;
  return users && users->getUser(userId, &user);
}

}  // namespace

void ClientRunner::OnGroupUser(uint32_t userId, bool joined) {
  if (!groupFollowed_ || phase_ == Phase::kDone) return;
  // The platform's user ids are the room's: the name is the room's when the
  // user is in it.
  std::string who = "user " + std::to_string(userId);
  if (UserInRoom(userId)) who += " (" + UserName(userId) + ")";
  PrintLine("platform: " + who + (joined ? " joined" : " left") + " the meeting's group");
}

void ClientRunner::RefreshPlatformStatus(const std::vector<uint32_t>& userIds) {
  if (!presence_ || userIds.empty()) return;
  // What the platform said so far (its refresh at login and its pushes),
  // then a fresh look: a refresh reports only the users whose status
  // changed.
  ShowPlatformStatus(userIds);
  uint32_t requestId = 0;
  presence_->refreshUserStatusWithUserList(std::vector<int64_t>(userIds.begin(), userIds.end()), &requestId);
}

void ClientRunner::ShowPlatformStatus(const std::vector<uint32_t>& userIds) {
  if (!presence_ || phase_ != Phase::kInRoom) return;
  std::vector<int64_t> participants;
  for (uint32_t id : userIds)
    if (id != localUserId_ && UserInRoom(id)) participants.push_back(id);
  if (participants.empty()) return;
  // The stored presence comes to the query's signal before the query
  // returns, on this thread; reports of other threads are not this query's.
  std::vector<std::pair<uint32_t, std::string>> states;
  const std::thread::id here = std::this_thread::get_id();
  platform::reactive::Disposable answers =
      presence_->queryUserStatus.Connect([&states, here](const bridge::UserOnlineInfoObj& info) {
        if (std::this_thread::get_id() != here) return;
        states.emplace_back(static_cast<uint32_t>(info.userId), info.status != 1   ? "offline"
                                                                : info.isInMeeting() ? "online (in a meeting)"
                                                                                     : "online");
      });
  presence_->queryUserStatusWithUserList(participants);
  answers.Dispose();
  for (const auto& [id, state] : states) {
    std::string& shown = platformStatus_[id];
    if (shown == state) continue;
    shown = state;
    PrintLine("platform: " + UserName(id) + " is " + state);
  }
}

void ClientRunner::LeavePlatformMeeting() {
  if (!groupFollowed_) return;
  if (groupJoinedHere_ && platformLogin_) platformLogin_->meetingTunnelAdaptor()->leaveMeeting();
  groupFollowed_ = false;
  groupJoinedHere_ = false;
  group_ = Group::kNone;
}

void ClientRunner::StopPlatformLogin() {
  LeavePlatformMeeting();
  if (platformLogin_) platformLogin_->logout();
  // No report is handled any more; then the engine objects are let go.
  if (platformEvents_) platformEvents_->Stop();
  platformWatch_.reset();
  presence_.reset();
  platformLogin_.reset();
  if (presenceState_) bridge::SetPresenceAppServices(nullptr);
  presenceState_.reset();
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
  demoPlatformUser_ = std::make_unique<DemoPlatformUser>();
  const bool started = demoPlatformUser_->Start(user, [this](DemoPlatformUser::Event event) {
    platform::MainLoop::Main().Post([this, event] { OnDemoPlatformUser(static_cast<int>(event)); });
  });
  if (!started) {
    demoPlatformUser_.reset();
    PrintError("the demo participant's platform login did not start");
    return;
  }
  demoUser_ = DemoUser::kLoggingIn;
  // His calls and answers as the script says; the text client takes no
  // calls, so he calls it whatever room it is in.
  demo::DemoCaller::Parts parts;
  parts.user = demoPlatformUser_.get();
  parts.conference = server_;
  parts.platform = platformServer_;
  parts.participantId = kDemoPeerId;
  parts.participantName = "Bob";
  parts.userId = DemoWebService::kDemoUserId;
  // The web service may stop before him: it is looked up at each call.
  parts.createInstantMeeting = [this](const std::string& name) {
    return demoWeb_ ? demoWeb_->CreateInstantMeeting(name) : 0u;
  };
  parts.line = [this](const std::string& line) { PrintLine(line); };
  demoCaller_ = demo::DemoCaller::Scripted(std::move(parts), [this](const std::string& line) { PrintError(line); });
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
  if (!UserInRoom(kDemoPeerId)) return;
  demoUser_ = DemoUser::kJoining;
  if (!demoPlatformUser_->JoinMeeting(DemoPlatformUser::CurrentMeetingGroupId())) {
    demoUser_ = DemoUser::kFailed;
    PrintError("the demo participant could not join the meeting's group");
  }
}

}  // namespace host
