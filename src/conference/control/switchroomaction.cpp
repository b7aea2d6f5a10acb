// Moving into a group room and back to the main room. Both actions reuse
// the start-up action's session opening, failure handling and module
// results; the container has prepared the move before Excute runs.
#include "conference/avdevicemanager.h"
#include "conference/confdataaccess.h"
#include "conference/conflog.h"
#include "conference/confmsgprocessor.h"
#include "conference/joinstage.h"
#include "conference/startuproomaction.h"
#include "conference/usermanager.h"
#include "action_internal.h"
#include "filetransfer/filemanager.h"
#include "framework/textutil.h"
#include "mediacommon/videodevice.h"

namespace {
constexpr int kStageMeetingConnect = 9;
constexpr int kStageMedia = 12;

// Puts the main room's session, kept open during the group-room stay, back
// as the room's main session, when the container offers the move.
template <typename Container>
void RestoreKeptMainSession(Container* container) {
  if constexpr (requires { container->RestoreMainRoomSession(); }) container->RestoreMainRoomSession();
}
}  // namespace

// ------------------------------------------------------- into a group room

int CSwitchGroupRoomAction::Excute() {
  if (notify_ == nullptr) return 0;
  reported_ = false;
  roomLoggedIn_ = false;
  awaitingAvmp_ = awaitingFile_ = awaitingJoin_ = false;
  avmpResult_ = 0;
  RenewModuleMsgHandler();
  if (dispatcher_ != nullptr) dispatcher_->SetSink(this);
  CreateMainSession();
  notify_->OnState(startupstage::kGroupSwitchStarted);
  return 1;
}

int CSwitchGroupRoomAction::Cancel() {
  // The room is not left: the main room's session stays kept.
  return Done();
}

int CSwitchGroupRoomAction::Done() {
  DisarmTimeLimit();
  DeleteModuleMsgHandler();
  // Only this action's own binding is undone: the route may already serve
  // the next phase's action.
  if (dispatcher_ != nullptr && dispatcher_->GetSink() == this) dispatcher_->SetSink(nullptr);
  return 1;
}

void CSwitchGroupRoomAction::OnSessionCreated(uint16_t sessionId) {
  if (sessionId == 0 || sessionId != container_->GetMainSessionID()) return;
  JoinStageTimer::End(kStageMeetingConnect, 0);
  // No group-room short number is known to the client: 0, not sent.
  confaction::WriteRoomLoginReq(container_, 0);
  ArmTimeLimit();
}

void CSwitchGroupRoomAction::OnSessionClosed(uint16_t /*sessionId*/) {
  DisarmTimeLimit();
  if (notify_ != nullptr) notify_->OnSessionClosed();
}

void CSwitchGroupRoomAction::OnSessionCreateFailed(uint16_t /*sessionId*/) {
  DisarmTimeLimit();
  if (notify_ != nullptr) notify_->OnSessionCreateFailed();
}

void CSwitchGroupRoomAction::OnLoginRep(int32_t result, const std::vector<ConfNodeInfo>& nodes,
                                        const std::vector<ConfNodeInfo>& depts, const RoomInfo& roomInfo,
                                        const RoomConfig& config, const RoomUserInfo& localUser,
                                        const AVSetting& avSetting, const RoomServerInfo& servers) {
  CONF_LOG(1, "OnLoginRoom Response,Result = %d.\n", result);
  if (result != 0) {
    OnLoginFailed(result);
    return;
  }
  DisarmTimeLimit();
  roomLoggedIn_ = true;
  avmpResult_ = 0;

  ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  // Company, H.323 settings and template stay those of the main room.
  confaction::TakeRoomSettings(roomInfo, &room);
  room.avSetting = avSetting;
  if (container_->GetRoomList().empty()) container_->AddRoomListInfo({room});

  ClientConfig client;
  if (CConfConfig* cfg = container_->GetConfConfig()) {
    cfg->AdjustByRoomConfig(config);
    cfg->ReadClientConfig(&client);
  }
  LoginParam login;
  container_->GetLoginInfoFromCache(&login);

  RoomUserInfo local = confaction::LocalUserRecord(localUser, room.dwRoomUserID, client, login.UnRegister != 0);
  local.strUserName = login.LastUserName;
  local.nDefVideoDevID = 0;

  CUserManager* users = container_->GetUserManager();
  confaction::ListRoomUsers(users, nodes, depts, local);

  room.servers = servers;
  // The room runs on the service platform when its server records say so;
  // the meeting join then goes through the platform login when enabled.
  room.platform.bPlatformFlag = servers.SupportKVP != 0 ? 1 : 0;

  moduleCount_ = 0;
  if (!msgHandler_) RenewModuleMsgHandler();
  WBASE_NOTIFY avmpNotify{};
  msgHandler_->GetAVMPNotify(&avmpNotify);
  container_->SwitchGroupRoom();
  if (container_->GetMultiAVMP() != nullptr) {
    moduleCount_ = 1;
    awaitingAvmp_ = true;
    JoinStageTimer::Begin(kStageMedia);
  }

  if (client.Room.EnableAudio != 0) local.audioChannel.bHasAudio = 1;
  bool videoAdded = false;
  if (client.Room.EnableVideo != 0) {
    if (IVideoDevice* video = container_->GetVideoCapture(0)) {
      const uint32_t count = video->GetCapDevicesCount();
      for (uint32_t i = 0; i < count; ++i) {
        VideoChannel channel;
        channel.bID = static_cast<uint8_t>(i);
        channel.nCapDevIndex = i;
        if (client.UseVirtualChannel == 0) confaction::ReadCameraName(video, i, &channel.strName);
        local.vclMgr.AddChannel(channel);
        videoAdded = true;
      }
    }
  }
  if (local.audioChannel.bHasAudio != 0 || videoAdded) users->ModifyUser(local.dwUserID, local);

  if (moduleCount_ > 0) ArmTimeLimit();
  OnInitCompleteNotifyServer();
}

void CSwitchGroupRoomAction::OnInitCompleteNotifyServer() {
  CONF_LOG(1, "CSwitchGroupRoomAction::OnInitCompleteNotifyServer :%d.\n", moduleCount_);
  if (reported_ || moduleCount_ != 0 || notify_ == nullptr) return;
  CONF_LOG(1, "Finished to startup room.\n");
  ReportResult(avmpResult_ != 0 ? startupresult::kModuleFailed : startupresult::kOk);
}

void CSwitchGroupRoomAction::OnTimeLimit() {
  CONF_LOG(4, "CSwitchGroupRoomAction::OnTimeLimit logged in:%d.\n", roomLoggedIn_ ? 1 : 0);
  if (roomLoggedIn_) {
    if (awaitingAvmp_) {
      awaitingAvmp_ = false;
      avmpResult_ = startupresult::kTimeout;
      JoinStageTimer::End(kStageMedia, startupresult::kTimeout);
      if (notify_ != nullptr) notify_->OnModuleLoginResult(startupmodule::kMediaProcessor, startupresult::kTimeout);
    }
    moduleCount_ = 0;
    OnInitCompleteNotifyServer();
    return;
  }
  // The group room did not answer: its session is given up; the main
  // room's kept session stays for the way back.
  if (container_->GetMainSessionID() != 0) container_->CloseMainSession();
  ReportResult(startupresult::kTimeout);
}

// ------------------------------------------------------ back to the main room

int CSwitchMainRoomAction::Excute() {
  if (notify_ == nullptr) return 0;
  reported_ = false;
  roomLoggedIn_ = true;  // the main room's login still holds
  awaitingAvmp_ = awaitingFile_ = awaitingJoin_ = false;
  avmpResult_ = 0;
  fileResult_ = 0;
  moduleCount_ = 0;
  notify_->OnState(startupstage::kMainSwitchStarted);

  ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  if (CConfConfig* cfg = container_->GetConfConfig()) cfg->AdjustByRoomConfig(room.roomConfig);

  // The kept lists do not carry the local user's id: look the record up by
  // the main room's user id when the kept list has no local user set.
  RoomUserInfo local;
  CUserManager* kept = container_->GetMainRoomUserManager();
  if (kept->GetLocalUser(local) != 0 || kept->GetUser(room.dwRoomUserID, local) != 0) {
    CUserManager* users = container_->GetUserManager();
    users->SetLocalUserID(local.dwUserID);
    users->AddUser(local);
  }

  RenewModuleMsgHandler();
  WBASE_NOTIFY avmpNotify{};
  msgHandler_->GetAVMPNotify(&avmpNotify);
  container_->SwitchMainRoom();

  // The main room's session was kept open during the stay: it serves the
  // main room again, so its traffic reaches the room's action.
  RestoreKeptMainSession(container_);
  const uint16_t mainSid = container_->GetMainSessionID();
  if (mainSid != 0) {
    container_->GetConfMsgProcessor()->SetSessionID(mainSid);
    if (SessionDispatcher* route = container_->GetSessionDispatcher(confstate::kMainRoom))
      route->SetSessionID(mainSid);
  }

  if (container_->GetMultiAVMP() == nullptr) {
    ReportResult(startupresult::kOk);
  } else {
    awaitingAvmp_ = true;
    moduleCount_ = 1;
    ArmTimeLimit();
  }
  return 1;
}

void CSwitchMainRoomAction::OnAVMPLoginResult(int32_t result) {
  CONF_LOG(1, "Login AV Server result = %d.\n", result);
  if (awaitingAvmp_) {
    awaitingAvmp_ = false;
    moduleCount_ = 0;
  }
  avmpResult_ = result;
  if (result == 0) {
    container_->AddAudioDevice();
  } else if (notify_ != nullptr) {
    notify_->OnModuleLoginResult(startupmodule::kMediaProcessor, result);
  }
  if (reported_ || notify_ == nullptr) return;
  // A failed module is a failed return, not a success.
  ReportResult(avmpResult_ != 0 || fileResult_ != 0 ? startupresult::kModuleFailed : startupresult::kOk);
}

void CSwitchMainRoomAction::OnFileServerLoginResult(int32_t result) {
  CONF_LOG(1, "CSwitchMainRoomAction::OnFileServerLoginResult result = %d.\n", result);
  fileResult_ = result;
  if (result == 0) return;
  StopFileLogin();
  if (notify_ != nullptr) notify_->OnModuleLoginResult(startupmodule::kFileServer, result);
  // Still waiting for the media processor: its report ends the return and
  // carries this failure. Otherwise the failure above is the whole report.
}

void CSwitchMainRoomAction::OnTimeLimit() {
  CONF_LOG(4, "CSwitchMainRoomAction::OnTimeLimit.\n");
  if (!awaitingAvmp_) return;
  awaitingAvmp_ = false;
  moduleCount_ = 0;
  avmpResult_ = startupresult::kTimeout;
  if (notify_ != nullptr) notify_->OnModuleLoginResult(startupmodule::kMediaProcessor, startupresult::kTimeout);
  ReportResult(startupresult::kModuleFailed);
}
