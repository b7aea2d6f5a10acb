#include "screens/calls/contactcallviewmodel.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "diaglog/logmanager.h"
#include "services/shellstandins.h"
#include "shell/appdelegate.h"

namespace calls {

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ",";
    out += names[i];
  }
  return out;
}

// The integer value of a decimal text: leading blanks and a sign allowed,
// reading stops at the first other character, 0 when there is no number;
// out of range is clamped to 32 bits.
int32_t IntegerValue(const std::string& text) {
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

ContactCallViewModel::ContactCallViewModel(ContactCallPorts ports) : ports_(std::move(ports)) {}

ContactCallViewModel::~ContactCallViewModel() {
  subscriptions_.Dispose();
  *alive_ = false;
  if (stopObserving_) stopObserving_();
  if (ports_.vibration && contactCallType_ == 1 && countdownTimer_ && countdownTimer_->running())
    ports_.vibration->stopShake();
}

std::string ContactCallViewModel::Text(const std::string& key) const { return ports_.text ? ports_.text(key) : key; }

void ContactCallViewModel::Log(const std::string& level, const std::string& text) const {
  if (ports_.log) return ports_.log(level, text);
  if (level == "warning")
    KV_APP_LOG_WARN("%s", text.c_str());
  else if (level == "error")
    KV_APP_LOG_ERROR("%s", text.c_str());
  else if (level == "verbose")
    KV_APP_LOG_VERBOSE("%s", text.c_str());
  else
    KV_APP_LOG_INFO("%s", text.c_str());
}

void ContactCallViewModel::Post(std::function<void()> fn) {
  if (!ports_.postMain) return fn();
  // The post keeps the model alive until it has run, so that a call ended
  // by the logout's destory still takes its view away.
  std::shared_ptr<ViewModel> self;
  try {
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
  }
  ports_.postMain([self, alive = alive_, fn = std::move(fn)] {
    if (*alive) fn();
  });
}

void ContactCallViewModel::ShowTransient(const std::string& key) {
  if (ports_.showTransientText) ports_.showTransientText(Text(key));
}

void ContactCallViewModel::initialize() {
  receiveRejectNum_ = 0;
  inviting_ = false;
  adding_ = false;
  createUserName_ = ports_.lastNickName ? ports_.lastNickName() : std::string();
  if (createUserName_.empty() && ports_.lastUserName) createUserName_ = ports_.lastUserName();
  createRoomName_ = createUserName_ + Text("instantMeetingRoomNameSuffix");
}

void ContactCallViewModel::destory() {
  // The delegate may hold the last reference: keep this alive to the end.
  std::shared_ptr<shell::ContactCallPort> keep;
  auto& app = shell::AppDelegate::Shared();
  if (app.contactCallViewModel.get() == static_cast<shell::ContactCallPort*>(this)) {
    keep = std::move(app.contactCallViewModel);
    app.contactCallViewModel.reset();
  }
  presence_ = false;
  inviteReponseDealwith();
}

bool ContactCallViewModel::isPaasOnlineReconnecting() {
  if (!ports_.isPaasOnlineReconnecting || !ports_.isPaasOnlineReconnecting()) return false;
  if (ports_.sendJoinError) ports_.sendJoinError(Text("paasReconnectingTips"), 0);
  return true;
}

// ---- Outgoing calls ----

void ContactCallViewModel::createInstantMeetingWithTagOnlineUserInfoObj(const bridge::tagOnlineUserInfoObj& user) {
  createInstantMeetingWithRoomName(createRoomName_, 3, std::string(), {user});
}

void ContactCallViewModel::createInstantMeetingWithGroupInfoObj(const bridge::tagGroupInfoObj& group) {
  createInstantMeetingWithRoomName(createRoomName_, 3, group.name, group.userList);
}

void ContactCallViewModel::createInstantMeetingWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>& users) {
  createInstantMeetingWithRoomName(createRoomName_, 3, std::string(), users);
}

void ContactCallViewModel::createInstantMeetingWithRoomName(const std::string& name, uint32_t verifyMode,
                                                            const std::vector<bridge::tagOnlineUserInfoObj>& users) {
  createInstantMeetingWithRoomName(name, verifyMode, std::string(), users);
}

void ContactCallViewModel::createInstantMeetingWithRoomName(const std::string& name, uint32_t verifyMode,
                                                            const std::string& groupName,
                                                            const std::vector<bridge::tagOnlineUserInfoObj>& users) {
  Log("verbose", "createInstantMeeting");
  if (ports_.isEnableInterNet && !ports_.isEnableInterNet()) {
    if (ports_.sendJoinError) ports_.sendJoinError(Text("noInternetTip"), 0);
    return;
  }
  if (isPaasOnlineReconnecting() || inviting_) return;
  // A call to nobody would make a room no one is asked into.
  if (users.empty()) return;
  inviting_ = true;
  bridge::tagCreateInstantRoomInfoObj room;
  room.roomName = name;
  room.verifyMode = static_cast<int32_t>(verifyMode);
  std::vector<std::string> names;
  for (const auto& user : users) {
    room.userList.push_back(user.ID);
    names.push_back(user.nickname);
  }
  contactCallType_ = 0;
  if (room.userList.size() > 1) {
    contactCallObj_ = 1;
    callGroupName_ = groupName;
    callManyPeoplesName_ = Joined(names);
  } else {
    contactCallObj_ = 0;
    callName_ = Joined(names);
  }
  namesChanged();
  contactCallView_ = true;
  Post([this] {
    if (ports_.showCallView) ports_.showCallView();
  });
  const uint64_t generation = ++createGeneration_;
  const std::vector<int64_t> ids = room.userList;
  if (!ports_.createInstantMeeting) return;
  createTaskId_ = ports_.createInstantMeeting(
      room, [this, alive = alive_, generation, ids](int64_t, const bridge::tagInstantRoomDetailInfoObj* reply) {
        // The reply of a call that has ended since is not this call's.
        if (!*alive || generation != createGeneration_ || !inviting_) return;
        CreateReply(reply, ids);
      });
}

void ContactCallViewModel::CreateReply(const bridge::tagInstantRoomDetailInfoObj* reply,
                                       const std::vector<int64_t>& ids) {
  if (reply && reply->rep.nCode == 1) {
    bridge::InviteDataObj data;
    data.inviteCode = IntegerValue(reply->info.inviteCode);
    data.roomCompanyId = ports_.selfCompanyId ? ports_.selfCompanyId() : 0;
    data.roomCreateTime = static_cast<int32_t>(reply->info.meetingCreateTime);
    data.inviter.userId = static_cast<int32_t>(reply->info.creatorId);
    data.inviter.userName = createUserName_;
    const int64_t id = presence_ && ports_.inviteUsers ? ports_.inviteUsers(ids, data) : -1;
    inviting_ = false;
    if (id < 0) {
      Log("error", "invite_failed");
      ShowTransient("serverConnectionFailedPleaseTryAgainLater");
      inviteReponseDealwith();
      return;
    }
    calling_ = true;
    receiveRejectNum_ = 0;
    inviteNum_ = static_cast<int64_t>(ids.size());
    userids_ = ids;
    inviteId_ = static_cast<uint64_t>(id);
    inviteDataObj_ = data;
    Log("info", "self.receiveRejectNum--" + std::to_string(receiveRejectNum_) + ", self.inviteNum--" +
                    std::to_string(inviteNum_));
    return;
  }
  if (reply && reply->rep.nCode == 20820) {
    if (ports_.showTransientText)
      ports_.showTransientText(Text(services::LocalizedStrings::ErrorMessageKey(true, 20820)));
  } else {
    ShowTransient("callInvitationFailure");
  }
  inviting_ = false;
  inviteReponseDealwith();
}

// ---- Adding users in a room ----

void ContactCallViewModel::addMeetingUserWithTagOnlineUserInfoObj(const bridge::tagOnlineUserInfoObj& user) {
  addMeetingUserWithUserList({user});
}

void ContactCallViewModel::addMeetingUserWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>& users) {
  Log("verbose", "addMeetingUser");
  if (ports_.isEnableInterNet && !ports_.isEnableInterNet()) {
    if (ports_.sendJoinError) ports_.sendJoinError(Text("noInternetTip"), 0);
    return;
  }
  if (isPaasOnlineReconnecting() || adding_) return;
  if (users.empty()) return;
  adding_ = true;
  std::vector<int64_t> ids;
  for (const auto& user : users) ids.push_back(user.ID);
  const CallRoomInfo room = ports_.currentRoom ? ports_.currentRoom() : CallRoomInfo{};
  ShowTransient("inviteSended");
  auto done = [this, alive = alive_, ids, room] {
    if (!*alive) return;
    bridge::InviteDataObj data;
    data.inviteCode = static_cast<int32_t>(ports_.roomInviteCode ? ports_.roomInviteCode() : 0);
    data.roomCompanyId = static_cast<int32_t>(room.companyId);
    data.inviter.userName = createUserName_;
    data.inviter.userId = static_cast<int32_t>(room.roomUserId);
    const int64_t id = presence_ && ports_.inviteUsers ? ports_.inviteUsers(ids, data) : -1;
    // An incoming invitation being answered keeps its own id and data:
    // answering it must join the inviter's room, not this one.
    if (inviterUserId_.load() == 0) {
      inviteDataObj_ = data;
      if (id > 0) inviteId_ = static_cast<uint64_t>(id);
    }
    adding_ = false;
  };
  if (!ports_.addInstantMeetingUser) return done();
  ports_.addInstantMeetingUser(static_cast<int32_t>(room.realRoomId), ids, done);
}

// ---- Commands ----

void ContactCallViewModel::cancelCommand() {
  const bool invitationsOut = calling_;
  calling_ = false;
  inviteReponseDealwith();
  if (inviting_) {
    if (ports_.cancelTask) ports_.cancelTask(createTaskId_);
    inviting_ = false;
    ++createGeneration_;
  }
  // Only this call's invitations are withdrawn: cancelling while the room is
  // still being made sent none.
  if (invitationsOut && !userids_.empty() && presence_ && ports_.abandonInvite)
    ports_.abandonInvite(inviteId_.load(), userids_);
}

void ContactCallViewModel::rejectCallCommand() {
  if (presence_ && ports_.acceptInvite) ports_.acceptInvite(inviterUserId_.load(), inviteId_.load(), false);
  inviteReponseDealwith();
}

void ContactCallViewModel::acceptCallCommand() {
  const bool ok = presence_ && ports_.acceptInvite && ports_.acceptInvite(inviterUserId_.load(), inviteId_.load(), true);
  inviteReponseDealwith();
  if (!ok) return;
  const bool wasInRoom = ports_.isOnMeetingRoom && ports_.isOnMeetingRoom();
  const bool isPublic = !ports_.isPublicLogin || ports_.isPublicLogin();
  if (wasInRoom) {
    if (ports_.exitMeetingRoom) ports_.exitMeetingRoom();
    // The user chose the inviter's room: the list's sign-in after leaving
    // must not enter the room just left again.
    if (ports_.clearPendingJoin) ports_.clearPendingJoin();
    if (!isPublic && ports_.observe && !stopObserving_)
      stopObserving_ = ports_.observe(kPrivateJoinNotification, [this, alive = alive_] {
        if (*alive) onMeetingPrivateJoinMeeting();
      });
  }
  if (ports_.removeCalledWindowSubViews) ports_.removeCalledWindowSubViews();
  PrepareJoin();
  if (isPublic || !wasInRoom) {
    if (ports_.executeJoin) ports_.executeJoin();
  }
}

void ContactCallViewModel::onMeetingPrivateJoinMeeting() {
  if (auto stop = std::move(stopObserving_)) {
    stopObserving_ = nullptr;
    stop();
  }
  if (ports_.executeJoin) ports_.executeJoin();
}

void ContactCallViewModel::PrepareJoin() {
  if (inviteDataObj_.inviteCode == 0) Log("error", "onAccepted_invitecode_error");
  if (ports_.prepareJoin) ports_.prepareJoin(std::to_string(inviteDataObj_.inviteCode), std::string(), createUserName_);
}

// ---- Ring and the countdown ----

void ContactCallViewModel::shakeSoundPlay() {
  const bool inRoom = ports_.isOnMeetingRoom && ports_.isOnMeetingRoom();
  if (contactCallType_ == 0 || !inRoom) {
    shakeSoundManager_ = ports_.makeShakeSoundManager ? ports_.makeShakeSoundManager() : nullptr;
    if (shakeSoundManager_) shakeSoundManager_->startPlaySound();
  }
  if (contactCallType_ == 1 && ports_.vibration) ports_.vibration->startShake();
  if (!ports_.ticks) return;
  countdownTimer_ = std::make_unique<shell::CountdownTimer>(*ports_.ticks);
  countdownTimer_->startWithBlock([this, alive = alive_](bool) {
    if (*alive) CountdownFinished();
  });
}

void ContactCallViewModel::inviteReponseDealwith() {
  if (countdownTimer_) countdownTimer_->countdownFinished();
}

void ContactCallViewModel::CountdownFinished() {
  if (shakeSoundManager_) shakeSoundManager_->stopPlaySound();
  if (contactCallType_ == 1 && ports_.vibration) ports_.vibration->stopShake();
  Post([this] {
    // The alert goes whenever it is shown: left up, it would refuse every
    // later invitation of the room as busy.
    if (inviteAlert_) {
      if (ports_.dismissInviteAlert) ports_.dismissInviteAlert();
      inviteAlert_ = false;
      resetValue();
      return;
    }
    if (contactCallView_ && ports_.removeCallView) ports_.removeCallView();
    contactCallView_ = false;
    if (calling_) {
      if (presence_ && ports_.abandonInvite) ports_.abandonInvite(inviteId_.load(), userids_);
      ShowTransient("userHasNoResponse");
      calling_ = false;
    }
    // A create request still out when its call ended belongs to no call.
    if (inviting_) {
      if (ports_.cancelTask) ports_.cancelTask(createTaskId_);
      inviting_ = false;
      ++createGeneration_;
    }
    resetValue();
  });
}

// ---- Presence events ----

void ContactCallViewModel::OnInviteIncome(uint64_t inviterUserId, uint64_t inviteId,
                                          const bridge::InviteDataObj& data) {
  if (!presence_) return;
  const uint64_t handled = inviterUserId_.load();
  Log("info", "self.inviterUserId--" + std::to_string(handled) + ", inviterUserId--" + std::to_string(inviterUserId) +
                  ", self.inviteId--" + std::to_string(inviteId_.load()) + ", inviteId--" + std::to_string(inviteId));
  const int64_t self = ports_.selfUserId ? ports_.selfUserId() : 0;
  if (static_cast<int64_t>(inviterUserId) == self) {
    Log("warning", "invite_self");
    return;
  }
  if (inviterUserId == handled) {
    Log("warning", "invite_manytimes");
    return;
  }
  Post([this, inviterUserId, inviteId, data] { IncomeOnMain(inviterUserId, inviteId, data); });
}

void ContactCallViewModel::TakeInvitation(uint64_t inviterUserId, uint64_t inviteId,
                                          const bridge::InviteDataObj& data) {
  inviterUserId_.store(inviterUserId);
  inviteId_ = inviteId;
  inviteDataObj_ = data;
  contactCallType_ = 1;
}

void ContactCallViewModel::IncomeOnMain(uint64_t inviterUserId, uint64_t inviteId,
                                        const bridge::InviteDataObj& data) {
  if (!presence_) return;
  ++invitationsDecided_;
  const bool inRoom = ports_.isOnMeetingRoom && ports_.isOnMeetingRoom();
  if (inRoom && ports_.roomInviteCode && ports_.roomInviteCode() == static_cast<int64_t>(data.inviteCode)) {
    Log("info", "invite_isOnMeetingRoom");
    return;
  }
  const bool dnd = !ports_.isDoNotDisturbInMeeting || ports_.isDoNotDisturbInMeeting();
  if (dnd && inRoom) {
    Log("info", "DoNotDisturbInMeeting");
    return;
  }
  if (ports_.postNotification) ports_.postNotification(data.inviter.userName + Text("inviteYouToJoinTheMeeting"));
  const std::string where = inRoom ? "OnMeetingRoom" : "NotOnMeetingRoom";
  Log("info", where);
  if (inRoom && !inviteAlert_) {
    Log("info", "inviteAlert");
    TakeInvitation(inviterUserId, inviteId, data);
    shakeSoundPlay();
    inviteAlert_ = true;
    if (ports_.showInviteAlert) ports_.showInviteAlert(data.inviter.userName);
    return;
  }
  if (!inRoom && !contactCallView_) {
    Log("info", "contactCallView");
    TakeInvitation(inviterUserId, inviteId, data);
    contactCallObj_ = 0;
    callName_ = data.inviter.userName;
    namesChanged();
    contactCallView_ = true;
    Post([this] {
      if (ports_.showCallView) ports_.showCallView();
    });
    return;
  }
  Log("info", where + "_invite_same");
  if (inviterUserId_.load() != inviterUserId) {
    Log("info", where + "_invite_notsame");
    if (presence_ && ports_.acceptInvite) ports_.acceptInvite(inviterUserId, inviteId, false);
  }
}

void ContactCallViewModel::OnInviteAccepted(int64_t userId, int64_t inviteId) {
  (void)userId;
  if (!presence_) return;
  Post([this, inviteId] {
    if (!presence_) return;
    // An acceptance of another invitation than the one of this call (an
    // earlier call's late answer) changes nothing.
    if (static_cast<uint64_t>(inviteId) != inviteId_.load()) {
      Log("warning", "onAccepted_otherInvite");
      return;
    }
    const bool inRoom = ports_.isOnMeetingRoom && ports_.isOnMeetingRoom();
    if (inRoom) {
      Log("info", "OnMeetingRoom");
      if (inviteAlert_) inviteReponseDealwith();
      return;
    }
    if (calling_) {
      Log("info", "NotOnMeetingRoom");
      calling_ = false;
      inviteReponseDealwith();
      if (ports_.removeCalledWindowSubViews) ports_.removeCalledWindowSubViews();
      PrepareJoin();
      if (ports_.executeJoin) ports_.executeJoin();
      return;
    }
    Log("warning", "onAccepted_many");
  });
}

void ContactCallViewModel::OnInviteRejected(int64_t userId, int64_t inviteId, uint64_t reason) {
  (void)userId;
  if (!presence_) return;
  if (static_cast<uint64_t>(inviteId) != inviteId_.load()) {
    Log("warning", "onRejected_otherInvite");
    return;
  }
  if (reason == 2) {
    Log("warning", "onRejected_timeout");
    return;
  }
  ++receiveRejectNum_;
  Log("info", "self.receiveRejectNum--" + std::to_string(receiveRejectNum_) + ", self.inviteNum--" +
                  std::to_string(inviteNum_));
  if (receiveRejectNum_ == inviteNum_ && contactCallView_) {
    calling_ = false;
    ShowTransient("inviteeReject");
    inviteReponseDealwith();
  }
}

void ContactCallViewModel::OnAbandonInvite(int64_t userId, int64_t inviteId, uint64_t reason) {
  (void)inviteId;
  if (!presence_) return;
  if (reason == 2) {
    Log("warning", "abandon_timeout");
    return;
  }
  const uint64_t handled = inviterUserId_.load();
  Log("info", "self.inviterUserId--" + std::to_string(handled) + ", inviterUserId--" + std::to_string(userId));
  if (static_cast<uint64_t>(userId) != handled || handled == 0) return;
  if (reason == 0) ShowTransient("callHungUp");
  inviteReponseDealwith();
}

}  // namespace calls
