#pragma once
// What the client runner's source files share: the UI callbacks of the
// conference states, the platform login's events and the room's hub, each
// forwarding to the runner, and the helpers that shape its lines.
#include "host/clientrunner.h"

#include <cstdint>
#include <string>
#include <vector>

#include "conference/avdatacontainer.h"
#include "conference/avdevicemanager.h"
#include "conference/confconfig.h"
#include "conference/configchannel.h"
#include "conference/confdatacontainer.h"
#include "conference/confmainaction.h"
#include "conference/confrecords.h"
#include "conference/confstate.h"
#include "conference/loginactions.h"
#include "conference/msgmgr.h"
#include "conference/roomuserinfo.h"
#include "conference/startuproomaction.h"
#include "conference/usermanager.h"
#include "framework/wnotify.h"
#include "onlinemanager/onlinemanager.h"
#include "platform/mainloop.h"
#include "wmultiavmp/multiavmp.h"

namespace host {

// Text from the server is printed on one line: control characters (line
// ends, terminal escapes) become spaces.
inline std::string OneLine(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return s;
}

inline const char* OnOff(uint8_t state) { return state == 2 ? "on" : "off"; }

// What a failed start-up module takes away, and its name in the lines.
inline const char* ModuleName(int32_t module) {
  switch (module) {
    case startupmodule::kMeetingJoin:
      return "meeting join";
    case startupmodule::kMediaProcessor:
      return "media processor";
    case startupmodule::kFileServer:
      return "file server";
    default:
      return "room module";
  }
}

inline const char* ModuleService(int32_t module) { return module == startupmodule::kFileServer ? "files" : "media"; }

inline uint64_t StreamKey(uint32_t userId, bool video, uint32_t channel) {
  return (static_cast<uint64_t>(userId) << 32) | (video ? 0x80000000u : 0u) | (channel & 0x7FFFFFFFu);
}

// ---- the UI callbacks of the three states, forwarding to the runner

class ClientRunner::FrontView final : public ILoginFrontServerActionNotify {
 public:
  explicit FrontView(ClientRunner* r) : r_(r) {}
  void OnActionResult(int32_t result) override { r_->OnFrontResult(result); }
  void OnSessionClosed() override { r_->OnConnectionLost("connection to the server was lost"); }
  void OnSessionCreateFailed() override { r_->Fail("cannot reach the server at " + r_->link_); }
  void OnLoadRoomList(const std::vector<ConfRoomInfo>& rooms, bool /*topNode*/) override {
    for (const ConfRoomInfo& room : rooms) {
      if (room.dwRoomID != r_->options_.roomId) continue;
      nodeId = room.strRoomNodeID;
      r_->OnRoomList(true);
      return;
    }
    r_->OnRoomList(false);
  }
  void OnStateStep1(const HandlerMsg& /*msg*/) override { r_->OnFrontSelected(); }
  void OnStateStep2(const HandlerMsg& /*msg*/) override {}
  std::string nodeId;

 private:
  ClientRunner* r_;
};

class ClientRunner::StartupView final : public StartuptRoomConfStateCallback {
 public:
  explicit StartupView(ClientRunner* r) : r_(r) {}
  void OnActionResult(int32_t result) override { r_->OnStartupResult(result); }
  void OnSessionClosed() override { r_->OnConnectionLost("connection to the room server was lost"); }
  void OnSessionCreateFailed() override { r_->Fail("cannot reach the room server"); }
  void OnState(int32_t stage) override { r_->OnStartupStage(stage); }
  void OnModuleLoginResult(int32_t module, int32_t result) override { r_->OnModuleResult(module, result); }
  bool InputRoomPassword() override {
    r_->OnRoomPasswordWanted();
    return true;
  }
  void OnStartupMeetingRoom(const HandlerMsg& /*msg*/) override {}
  void OnStartupMeetingRoomWhenInputRoomPassWord(const HandlerMsg& /*msg*/) override {}
  void OnStartupMeetingRoomWhenUpdateLater(const HandlerMsg& /*msg*/) override {}
  void OnCancelStartup(const HandlerMsg& /*msg*/) override {}
  void OnStartupSuccess(const HandlerMsg& /*msg*/) override { r_->OnStartupDone(); }
  void OnExitStartupMeetingRoom(const HandlerMsg& /*msg*/) override {}

 private:
  ClientRunner* r_;
};

class ClientRunner::RoomView final : public IConfMainNotify {
 public:
  explicit RoomView(ClientRunner* r) : r_(r) {}
  void OnStateStep1(const HandlerMsg& /*msg*/) override { r_->OnRoomStarted(); }
  void OnStateStep4(const HandlerMsg& /*msg*/) override { r_->OnRoomLeft(); }
  void OnUserEnter(const RoomUserInfo& user) override { Entered(user); }
  void OnUserOnline(const RoomUserInfo& user) override { Entered(user); }
  void OnUserListEnter(const std::vector<RoomUserInfo>& users) override {
    for (const RoomUserInfo& u : users) Entered(u);
  }
  void OnUserLeave(uint32_t userId) override {
    if (!InRoom() || userId == r_->localUserId_) return;
    if (r_->remoteVideo_) {
      r_->PrintVideoReport(userId, 0xFFFFFFFFu);
      r_->remoteVideo_->HideUser(userId);
    }
    r_->FollowShare(userId, kShareStateOff);
    r_->PrintLine("leave: " + r_->UserName(userId));
  }
  void OnUserVNCState(uint32_t userId, uint8_t state) override {
    if (!InRoom()) {
      // Said before the room was entered: followed once it is.
      if (r_->phase_ == Phase::kStartup) r_->earlyShares_[userId] = state;
      return;
    }
    r_->FollowShare(userId, state);
  }
  void OnUserAudioState(uint32_t userId, uint8_t mediaId, uint8_t state) override {
    if (!InRoom() || !r_->StreamChanged(userId, false, mediaId, state == 2)) return;
    r_->PrintLine("audio: " + r_->UserName(userId) + " " + OnOff(state));
    r_->AdvanceDemoScript();
  }
  void OnUserVideoState(uint32_t userId, uint8_t state, uint32_t channelId) override {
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
  void OnChatMsg(const ChatMsgInfo& msg) override {
    if (!InRoom()) return;
    const std::string to = msg.DstUserID != 0 ? " (to you)" : "";
    r_->PrintLine("chat " + r_->UserName(msg.SrcUserID) + to + ": " + OneLine(msg.Text));
  }
  void OnUserKicked(uint32_t userId) override {
    if (!InRoom()) return;
    if (userId == r_->localUserId_) return r_->OnLocalKicked();
    r_->PrintLine("kicked: " + r_->UserName(userId));
  }
  void OnCloseRoom(int32_t /*reason*/) override {
    if (InRoom()) r_->OnRoomClosed();
  }
  void OnSessionClosed(uint16_t /*sessionId*/) override { r_->OnConnectionLost("connection to the room was lost"); }
  void OnSessionReconnecting(uint16_t /*sessionId*/) override { r_->OnReconnecting(); }
  void OnSessionReconnected(uint16_t /*sessionId*/) override { r_->OnReconnected(); }

 private:
  bool InRoom() const { return r_->phase_ == Phase::kInRoom; }
  void Entered(const RoomUserInfo& user) {
    if (!InRoom() || user.dwUserID == r_->localUserId_) return;
    r_->PrintLine("enter: " + r_->UserName(user.dwUserID));
    r_->AnnounceStreams(user);
    if (r_->platformOnline_) r_->RefreshPlatformStatus({user.dwUserID});
    r_->AdvanceDemoPlatformUser();
    for (const auto& [channelId, channel] : user.vclMgr.GetChannelMap())
      if (channel.bState == 2) r_->FollowVideo(user.dwUserID, channelId, true);
    // Someone who comes in sharing (or is announced again while sharing).
    if (user.bVNCState == kShareStateOn) r_->FollowShare(user.dwUserID, kShareStateOn);
    r_->AdvanceDemoScript();
  }
  ClientRunner* r_;
};

}  // namespace host
