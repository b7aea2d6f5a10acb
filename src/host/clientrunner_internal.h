#pragma once
// What the client runner's source files share: the room hub's
// subscriptions, each forwarding to the runner, and the helpers that shape
// its lines.
#include "host/clientrunner.h"
#include "host/oneline.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/clientsupport.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "bridge/roomobjects.h"
#include "demo/democalls.h"
#include "demo/demomeeting.h"
#include "platform/mainloop.h"
#include "platform/reactive/disposable.h"


namespace host {

// The runner's phase clock: monotonic milliseconds.
inline uint32_t PhaseClockMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

inline const char* OnOff(uint8_t state) { return state == 2 ? "on" : "off"; }

// What a failed start-up module takes away, and its name in the lines.
inline const char* ModuleName(int32_t module) {
  switch (module) {
    case bridge::kStartupModuleMeetingJoin:
      return "meeting join";
    case bridge::kStartupModuleMediaProcessor:
      return "media processor";
    case bridge::kStartupModuleFileServer:
      return "file server";
    default:
      return "room module";
  }
}

inline const char* ModuleService(int32_t module) { return module == bridge::kStartupModuleFileServer ? "files" : "media"; }

inline uint64_t StreamKey(uint32_t userId, bool video, uint32_t channel) {
  return (static_cast<uint64_t>(userId) << 32) | (video ? 0x80000000u : 0u) | (channel & 0x7FFFFFFFu);
}

// The room's events as the room's hub publishes them, one subscription per
// kind the client shows, each forwarding to the runner; the users come as
// the room's user objects. Subscribed for the runner's life, dropped before
// the engine goes.
class ClientRunner::RoomView final {
 public:
  explicit RoomView(ClientRunner* r) : r_(r) {
    bridge::MeetingInsideManager& hub = *bridge::MeetingInsideManager::instance();
    subs_.push_back(hub.signalUserEnter.Subscribe([this](const bridge::RoomUserInfoObj& u) { Entered(u); }));
    subs_.push_back(hub.signalUserOnline.Subscribe([this](const bridge::RoomUserInfoObj& u) { Entered(u); }));
    subs_.push_back(hub.signalUserLeave.Subscribe([this](uint64_t userId) { Left(static_cast<uint32_t>(userId)); }));
    subs_.push_back(hub.signalUserVNCState.Subscribe([this](const bridge::insideOnVNCState& e) {
      ShareState(static_cast<uint32_t>(e.dwStateUserID), e.bVNCState);
    }));
    subs_.push_back(hub.signalUserAudioState.Subscribe([this](const bridge::insideUserAudioState& e) {
      AudioState(static_cast<uint32_t>(e.dwStateUserID), e.bMediaID, e.bAudioState);
    }));
    subs_.push_back(hub.signalUserVideoState.Subscribe([this](const bridge::insideOnUserVideoState& e) {
      VideoState(static_cast<uint32_t>(e.dwStateUserID), e.bState, e.bID);
    }));
    subs_.push_back(hub.signalUserDataState.Subscribe([this](const bridge::insideOnUserDataState& e) {
      DataState(static_cast<uint32_t>(e.dwStateUserID), e.bDataState);
    }));
    subs_.push_back(hub.signalChatMsg.Subscribe([this](const bridge::insideOnChatMsgState& e) { Chat(e.chatMsg); }));
    subs_.push_back(hub.signalStartVote.Subscribe([this](const std::shared_ptr<bridge::CVoteInfoObj>& vote) {
      if (InRoom() && vote) r_->OnVoteAsked(vote);
    }));
    subs_.push_back(hub.signalBrdVoteResult.Subscribe([this](const std::shared_ptr<bridge::CVoteInfoObj>& vote) {
      if (InRoom() && vote) r_->OnVoteResults(vote);
    }));
    subs_.push_back(hub.signalUserKicked.Subscribe([this](uint64_t userId) { Kicked(static_cast<uint32_t>(userId)); }));
    subs_.push_back(hub.signalCloseRoom.Subscribe([this](int64_t) {
      if (InRoom()) r_->OnRoomClosed();
    }));
    subs_.push_back(hub.signalSession.Subscribe([this](int32_t state) {
      if (state == 0) r_->OnReconnecting();
      else if (state == 1) r_->OnReconnected();
      else r_->OnConnectionLost("connection to the room was lost");
    }));
  }

 private:
  bool InRoom() const { return r_->phase_ == Phase::kInRoom; }
  void Entered(const bridge::RoomUserInfoObj& user) {
    const auto userId = static_cast<uint32_t>(user.dwUserID);
    if (!InRoom() || userId == r_->localUserId_) return;
    r_->PrintLine("enter: " + r_->UserName(userId));
    r_->PrintRoles(user);
    r_->AnnounceStreams(user);
    if (r_->platformOnline_) r_->RefreshPlatformStatus({userId});
    r_->AdvanceDemoPlatformUser();
    r_->FollowOpenVideo(user);
    // Someone who comes in sharing (or is announced again while sharing).
    if (user.bVNCState == kShareStateOn) r_->FollowShare(userId, kShareStateOn);
    r_->AdvanceDemoScript();
  }
  void Left(uint32_t userId) {
    if (!InRoom() || userId == r_->localUserId_) return;
    if (r_->remoteVideo_) {
      r_->PrintVideoReport(userId, 0xFFFFFFFFu);
      r_->remoteVideo_->HideUser(userId);
    }
    r_->FollowShare(userId, kShareStateOff);
    if (userId == presenter_) presenter_ = 0;
    r_->PrintLine("leave: " + r_->UserName(userId));
  }
  // One line when the room's presenter changes (the local user too), with
  // the new presenter's roles as "enter:" has them.
  void DataState(uint32_t userId, uint8_t state) {
    if (InRoom() && userId == r_->localUserId_ && r_->roomWhiteboard_) {
      // The local user's rights on the boards follow the presenter role.
      bridge::RoomUserInfoObj self;
      const auto& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
      const bool known = users && users->getUser(userId, &self);
      r_->roomWhiteboard_->SetRights(state == 2, known && self.bUserRight == 3, known && self.bWBMarkState == 2);
    }
    if (!InRoom() || (state == 2) == (userId == presenter_)) return;  // the presenter stays
    presenter_ = state == 2 ? userId : 0;
    if (presenter_ == 0) return;
    r_->PrintLine("presenter: " + r_->UserName(userId));
    bridge::RoomUserInfoObj user;
    const auto& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    if (users && users->getUser(userId, &user)) r_->PrintRoles(user);
  }
  void ShareState(uint32_t userId, uint8_t state) {
    if (!InRoom()) {
      // Said before the room was entered: followed once it is.
      if (r_->phase_ == Phase::kStartup) r_->earlyShares_[userId] = state;
      return;
    }
    r_->FollowShare(userId, state);
  }
  void AudioState(uint32_t userId, uint8_t mediaId, uint8_t state) {
    if (!InRoom() || !r_->StreamChanged(userId, false, mediaId, state == 2)) return;
    r_->PrintLine("audio: " + r_->UserName(userId) + " " + OnOff(state));
    r_->AdvanceDemoScript();
  }
  void VideoState(uint32_t userId, uint8_t state, uint32_t channelId) {
    if (!InRoom()) {
      // Said before the room was entered (the start-up hands the room the
      // events that came meanwhile): followed once it is.
      if (r_->phase_ == Phase::kStartup) r_->earlyVideo_[StreamKey(userId, true, channelId)] = state == 2;
      return;
    }
    r_->FollowVideo(userId, channelId, state == 2);
    if (!r_->StreamChanged(userId, true, channelId, state == 2)) return;
    r_->PrintLine("video: " + r_->UserName(userId) + " " + OnOff(state) + " (camera " + std::to_string(channelId) +
                  ")");
    r_->AdvanceDemoScript();
  }
  void Chat(const bridge::ChatMsgInfoObj& msg) {
    if (!InRoom()) return;
    const std::string to = msg.dst_user_id != 0 ? " (to you)" : "";
    r_->PrintLine("chat " + r_->UserName(static_cast<uint32_t>(msg.src_user_id)) + to + ": " + OneLine(msg.msg));
  }
  void Kicked(uint32_t userId) {
    if (!InRoom()) return;
    if (userId == r_->localUserId_) return r_->OnLocalKicked();
    r_->PrintLine("kicked: " + r_->UserName(userId));
  }
  ClientRunner* r_;
  uint32_t presenter_ = 0;  // as the last presenter line named it; 0 none
  std::vector<platform::reactive::Disposable> subs_;
};

// What the client has seen of the participant, for his script.
class ClientRunner::DemoScriptProgram final : public demo::DemoScript::Program {
 public:
  explicit DemoScriptProgram(ClientRunner* r) : r_(r) {}
  bool SeesPeer() override {
    // The client has seen the participant enter.
    const std::shared_ptr<bridge::UserMgrAdaptor> users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    bridge::RoomUserInfoObj bob;
    return users && users->getUser(kDemoPeerId, &bob);
  }
  bool SeesPeerAudio() override { return r_->streamOn_[StreamKey(kDemoPeerId, false, 0)]; }
  bool SeesPeerVideo() override { return r_->streamOn_[StreamKey(kDemoPeerId, true, 0)]; }
  bool PeerMediaShown() override { return r_->DemoMediaShown(); }
  bool PeerMediaWanted() override { return !r_->demoMediaStarted_ && r_->options_.demoMedia; }
  // The client shows votes and answers them ("/vote").
  bool VoteWanted() override { return true; }
  uint32_t LocalUserId() override { return r_->localUserId_; }
  std::string Greeting() override {
    return "Hello " + r_->options_.user +
           ", welcome to the demo room! Type a line to chat, \"/files\" to list the room's files, "
           "\"/get N\" to download one, \"/put PATH\" to upload, \"/help\" for the commands; "
           "\"/quit\" or end of input leaves.";
  }
  void PeerMediaStarting() override {
    r_->demoMediaStarted_ = true;
    r_->Rewatch();
  }
  void PeerMediaStarted(bool started) override {
    if (started) r_->mediaBot_ = r_->demo_->Bot();
    r_->StartDemoAudio();
  }
  void Error(const std::string& line) override { r_->PrintError(line); }
  void Said(const std::string& line) override { r_->PrintLine(line); }

 private:
  ClientRunner* r_;
};

}  // namespace host
