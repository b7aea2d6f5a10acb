// Room start-up: front user and room login, the room's main session, the
// room login and the room set-up (modules, devices, video parameters).
#include "conference/startuproomaction.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "conference/avdevicemanager.h"
#include "conference/confdataaccess.h"
#include "conference/conflog.h"
#include "conference/confmsgprocessor.h"
#include "conference/joinstage.h"
#include "conference/usermanager.h"
#include "conference/videosize.h"
#include "action_internal.h"
#include "filetransfer/filemanager.h"
#include "framework/textutil.h"
#include "sessionmanager/sessionmanager.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"

namespace {

// Hub message by which the time-limit thread wakes the main thread; the
// value names the action, the type the armed generation.
constexpr uint32_t kDeadlineMsg = 0x53544C4Du;

// Join stages this action marks.
constexpr int kStageFrontConnect = 4;
// These numbers are positions, counted from 0, in the name tables of the join report: 9 is
// "meeting_connect" and 12 is "media". Reordering the names there would mislabel the stages here.
constexpr int kStageMeetingConnect = 9;
constexpr int kStageMedia = 12;
constexpr int kStageFileMgr = 13;
constexpr int kStageLocalAudio = 15;
constexpr int kStageLocalVideo = 16;

// Gives each time-limit object a key of its own, so a message still queued from a destroyed one
// does not match a later action.
std::atomic<uint64_t> g_nextActionKey{1};

}  // namespace

// Wakes the main thread when an armed time limit runs out. The waiting
// thread only posts a hub message; every decision is taken on the main
// thread, where the message is matched against the generation still armed.
class StartupDeadline : public MsgHandler {
 public:
  StartupDeadline(CStartupRoomAction* action, MsgMgr* hub)
      : action_(action), hub_(hub), key_(g_nextActionKey.fetch_add(1)) {
    hub_->AddHandler(this);
  }

  // The thread has to end before the members it uses go. The mutex is released before the join
  // because Run needs it to see stop_ and leave its loop.
  ~StartupDeadline() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    hub_->RemoveHandler(this);
  }

  // Replaces any limit armed before: a sleeping thread is woken and waits for the new time. The
  // thread starts with the first limit and is then reused.
  void Arm(uint64_t generation, uint32_t ms) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      generation_ = generation;
      // The steady clock keeps a change of the system time from shortening or stretching the
      // limit.
      when_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      armed_ = true;
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    cv_.notify_all();
  }

  // The thread is not woken; it sleeps to the old time, finds nothing armed and goes idle. A
  // message already posted is not called back, and the action refuses it by its generation.
  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }

  int OnMsg(HandlerMsg& msg) override {
    // Every time-limit object listens for the same message id, so the key decides whose limit ran
    // out.
    if (msg.id != kDeadlineMsg || msg.value != key_) return 0;
    action_->OnDeadlineMsg(msg.type);
    return 1;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (!armed_) {
        // Idle: sleeps until armed again or stopped (both notify under the
        // lock, so neither is missed).
        cv_.wait(lock, [this] { return stop_ || armed_; });
        continue;
      }
      if (std::chrono::steady_clock::now() >= when_) {
        // Disarmed before posting, so that one arming posts one message.
        armed_ = false;
        const uint64_t generation = generation_;
        // The generation is copied first because Arm may overwrite it once the lock is free.
        // Posting without the lock lets the main thread arm or disarm meanwhile.
        lock.unlock();
        hub_->Post(kDeadlineMsg, generation, key_, nullptr);
        lock.lock();
        continue;
      }
      // This can return early, after Arm or for no reason at all, so the loop checks the flags and
      // the time again.
      cv_.wait_until(lock, when_);
    }
  }

  CStartupRoomAction* action_;
  MsgMgr* hub_;
  const uint64_t key_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool armed_ = false;
  uint64_t generation_ = 0;
  std::chrono::steady_clock::time_point when_{};
  std::thread thread_;
};

// Null arguments fall back to the shared container and to that container's hub, so container_ has
// to be initialised before hub_.
CStartupRoomAction::CStartupRoomAction(IConfDataAccess* container, MsgMgr* hub)
    : container_(container != nullptr ? container : ConfDataAccessInstance()),
      hub_(hub != nullptr ? hub : container_->GetHub()) {}

CStartupRoomAction::~CStartupRoomAction() {
  // The state deletes the action; nothing may call back into it afterwards.
  if (dispatcher_ != nullptr && dispatcher_->GetSink() == this) dispatcher_->SetSink(nullptr);
  msgHandler_.reset();
  deadline_.reset();
}

MsgMgr* CStartupRoomAction::Hub() const { return hub_ != nullptr ? hub_ : MsgMgr::GetInstance(); }

// ---------------------------------------------------------------- time limit

void CStartupRoomAction::ArmTimeLimit() {
  // Gives the step just begun the full limit again, so the limit bounds one wait for a reply and
  // not the whole start-up. A limit of 0 switches it off, and generation 0 voids an expiry still
  // under way.
  if (timeLimitMs_ == 0) {
    armedGeneration_ = 0;
    return;
  }
  if (!deadline_) deadline_ = std::make_shared<StartupDeadline>(this, Hub());
  // Each arming gets a new number. If limit 3 runs out just as limit 4 is armed, the message
  // carrying 3 no longer matches and is ignored.
  armedGeneration_ = ++nextGeneration_;
  deadline_->Arm(armedGeneration_, timeLimitMs_);
}

void CStartupRoomAction::DisarmTimeLimit() {
  armedGeneration_ = 0;
  if (deadline_) deadline_->Disarm();
}

void CStartupRoomAction::OnDeadlineMsg(uint64_t generation) {
  if (generation == 0 || generation != armedGeneration_) return;  // re-armed or ended meanwhile
  armedGeneration_ = 0;
  OnTimeLimit();
}

// Before the room login a time-out ends the attempt. After it the user stays in the room, and what
// is still awaited is written down as timed out: with the join and the file login missing, both
// get kTimeout and the start-up reports kModuleFailed.
void CStartupRoomAction::OnTimeLimit() {
  CONF_LOG(4, "CStartupRoomAction::OnTimeLimit mode:%u, modules:%d, logged in:%d.\n", mode_, moduleCount_,
           roomLoggedIn_ ? 1 : 0);
  if (roomLoggedIn_) {
    // In the room already: the results still missing count as failures, so
    // the start-up ends with the module-failure result.
    if (awaitingJoin_) {
      awaitingJoin_ = false;
      joinResult_ = startupresult::kTimeout;
      if (notify_ != nullptr) notify_->OnModuleLoginResult(startupmodule::kMeetingJoin, startupresult::kTimeout);
    }
    if (awaitingAvmp_) {
      awaitingAvmp_ = false;
      avmpResult_ = startupresult::kTimeout;
      JoinStageTimer::End(kStageMedia, startupresult::kTimeout);
      if (notify_ != nullptr) notify_->OnModuleLoginResult(startupmodule::kMediaProcessor, startupresult::kTimeout);
    }
    if (awaitingFile_) {
      awaitingFile_ = false;
      fileResult_ = startupresult::kTimeout;
      JoinStageTimer::End(kStageFileMgr, startupresult::kTimeout);
      if (notify_ != nullptr) notify_->OnModuleLoginResult(startupmodule::kFileServer, startupresult::kTimeout);
    }
    // Nothing is awaited any more, and the report below goes out only at 0. A result arriving
    // later finds its flag cleared and cannot take the count below zero.
    moduleCount_ = 0;
    OnInitCompleteNotifyServer();
    return;
  }
  // A reply that never came: give the sessions up and report.
  if (dispatcher_ != nullptr && dispatcher_->GetSink() == this) dispatcher_->SetSink(nullptr);
  // The sink is already unbound, so the closing of these sessions cannot come back here as a
  // second outcome.
  if (container_->GetMainSessionID() != 0) container_->CloseMainSession();
  if (container_->GetLoginSessionID() != 0) container_->CloseLoginSession();
  container_->ExitRoom();
  ReportResult(startupresult::kTimeout);
}

void CStartupRoomAction::ReportResult(int32_t result) {
  DisarmTimeLimit();
  // Set before the callback, because the state may call Done from inside it, and Done hands the
  // session over only after a report. It also keeps OnInitCompleteNotifyServer from reporting
  // twice.
  reported_ = true;
  if (notify_ != nullptr) notify_->OnActionResult(result);
}

// ------------------------------------------------------------------ helpers

void CStartupRoomAction::DeleteModuleMsgHandler() { msgHandler_.reset(); }

bool CStartupRoomAction::StartupRoute() {
  // Only the start-up proper hands its route's session to the in-room
  // action; the room switches share the in-room action's route.
  return dispatcher_ != nullptr && dispatcher_ == container_->GetSessionDispatcher(confstate::kStartupRoom);
}

void CStartupRoomAction::RenewModuleMsgHandler() {
  // The old handler leaves the hub before the new one joins it. Two registered at once could
  // deliver one result to this action twice.
  msgHandler_.reset();
  msgHandler_ = std::make_unique<CommonMsgHandler>(this, Hub());
}

// --------------------------------------------------------------- the steps

int CStartupRoomAction::SetModeAndExcute(uint32_t mode) {
  mode_ = mode;
  return Excute();
}

void CStartupRoomAction::ExitStartup() {
  Cancel();
  if (ConfStateController* controller = container_->GetStateController())
    controller->SetCurrentStateID(confstate::kNone);
}

// Enters the chain of steps at the first one that the mode and the open sessions call for; the
// replies then drive it on: login session, front user, front room, main session, room login,
// set-up. The reply handlers read mode_ to decide whether to continue. With SS_VERIFYROOM and
// SS_LOGINROOM and an open login session, it starts at LoginFrontRoom, whose reply leads to
// CreateMainSession. Without a callback it answers 0, as no outcome could be told.
int CStartupRoomAction::Excute() {
  CONF_LOG(1, "CStartupRoomAction::Excute %d.\n", mode_);
  CONF_LOG(1, "RoomID:%d\n", container_->GetCurrentRoomInfo().dwRoomID);
  if (notify_ == nullptr) return 0;
  // What an earlier start-up kept for an in-room action that never came is
  // not this one's.
  if (dispatcher_ != nullptr && dispatcher_->Holding()) dispatcher_->DropHeld();
  reported_ = false;
  // The time limit and Done take this flag to mean that the user is in the room, so it must not
  // survive into a new room login.
  if ((mode_ & SS_LOGINROOM) != 0) roomLoggedIn_ = false;
  if ((mode_ & (SS_VERIFYUSER | SS_VERIFYROOM)) != 0) {
    if (container_->GetLoginSessionID() == 0) {
      CreateLoginSession();
    } else if ((mode_ & SS_VERIFYUSER) != 0) {
      CONF_LOG(1, "CStartupRoomAction::Excute. SS_VERIFYUSER \n");
      // A user login starts on a fresh session. The request itself goes out when OnSessionCreated
      // arrives for the new one.
      container_->CloseLoginSession();
      CreateLoginSession();
    } else {
      CONF_LOG(1, "CStartupRoomAction::Excute. SS_VERIFYROOM \n");
      LoginFrontRoom();
    }
  } else if ((mode_ & SS_LOGINROOM) != 0) {
    if (container_->GetMainSessionID() == 0)
      CreateMainSession();
    else
      LoginRoom();
  }
  return 1;
}

int CStartupRoomAction::CreateLoginSession() {
  // Results of modules from an earlier run must not be counted in this one, so their handler goes
  // first.
  DeleteModuleMsgHandler();
  SessionMsgHandler* sessions = container_->GetSessionMsgHandler();
  ISessionManager2* sm = container_->GetSessionManager();
  WBASE_NOTIFY notify{};
  if (sessions != nullptr) sessions->GetNotify(&notify);
  if (dispatcher_ != nullptr) dispatcher_->SetSink(this);

  LoginParam login;
  ClientConfig client;
  confaction::ReadLoginSessionParams(container_, &login, &client);

  JoinStageTimer::Begin(kStageFrontConnect);
  uint16_t sid = 0;
  // A missing session manager, handler or address leaves the id at 0 and takes the same way out as
  // a refused session.
  if (sm != nullptr && sessions != nullptr && !login.LoginAddrLink.empty())
    sid = sm->CreateSession(login.LoginAddrLink.c_str(), 0, client.FrontSrvAppID, &notify);
  if (sid != 0) {
    if (dispatcher_ != nullptr) dispatcher_->SetSessionID(sid);
    // The container has to hold the id before the created event is handled, because
    // OnSessionCreated tells the login session from the main one by it.
    container_->SetLoginSessionID(sid);
    ArmTimeLimit();
    if (notify_ != nullptr) notify_->OnState(startupstage::kSessionRequested);
    return 1;
  }
  if (dispatcher_ != nullptr) dispatcher_->SetSink(nullptr);
  OnSessionCreateFailed(0);
  return 0;
}

void CStartupRoomAction::OnSessionCreated(uint16_t sessionId) {
  CONF_LOG(1, "CStartupRoomAction::OnSessionCreated D:%ld, m_startupMode:%d .\n", static_cast<long>(sessionId),
           mode_);
  // Without this test, id 0 would match a session the container does not have.
  if (sessionId == 0) return;
  if (sessionId == container_->GetMainSessionID()) {
    JoinStageTimer::End(kStageMeetingConnect, 0);
    CONF_LOG(1, "CStartupRoomAction::OnSessionCreated GetMainSessionID.\n");
    if (notify_ != nullptr) notify_->OnState(startupstage::kMainSessionCreated);
    LoginRoom();
  } else if (sessionId == container_->GetLoginSessionID()) {
    JoinStageTimer::End(kStageFrontConnect, 0);
    // When both checks are wanted the user comes first, and the reply to that login goes on to the
    // room.
    if ((mode_ & SS_VERIFYUSER) != 0)
      LoginFrontUser();
    else if ((mode_ & SS_VERIFYROOM) != 0)
      LoginFrontRoom();
  }
}

int CStartupRoomAction::LoginFrontUser() {
  CONF_LOG(1, "CStartupRoomAction::LoginFrontUser.\n");
  confaction::WriteFrontUserLoginReq(container_, container_->GetLoginSessionID());
  ArmTimeLimit();
  return 1;
}

void CStartupRoomAction::OnFrontUserLoginRep(int32_t result, const FrontUserLoginInfo& info) {
  CONF_LOG(1, "CStartupRoomAction::OnFrontUserLoginRep,result = %d,userid = %d.\n", result,
           static_cast<int32_t>(info.LocalUserID));
  if ((mode_ & SS_VERIFYUSER) == 0) return;
  if (result != 0) {
    container_->ExitRoom();
    ReportResult(result);
    return;
  }
  ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  room.dwLocalUserID = info.LocalUserID;
  room.strLocalNodeID = info.LocalNodeID;
  container_->GetUserManager()->SetLocalUserID(info.LocalUserID);
  // The room login names the room by node and number, so a room without a node is looked for on
  // the user's own.
  if (room.strRoomNodeID.empty()) room.strRoomNodeID = room.strLocalNodeID;
  // A start-up that verifies just the user stops here without ReportResult, so the limit must not
  // stay armed. If the room follows, LoginFrontRoom arms it again.
  DisarmTimeLimit();
  if (notify_ != nullptr) notify_->OnState(startupstage::kFrontUserLoggedIn);
  if ((mode_ & SS_VERIFYROOM) != 0) LoginFrontRoom();
}

int CStartupRoomAction::LoginFrontRoom() {
  CONF_LOG(1, "CStartupRoomAction::LoginFrontRoom.\n");
  const uint16_t loginSid = container_->GetLoginSessionID();
  // The login session can be gone by the time this step is reached. The state then hears of a
  // closed session rather than of a result.
  if (loginSid == 0) {
    DisarmTimeLimit();
    if (notify_ != nullptr) notify_->OnSessionClosed();
    return 0;
  }
  if (dispatcher_ != nullptr) {
    // Excute can come straight here with a session that another action opened, so the route has to
    // be given both the sink and the id.
    dispatcher_->SetSink(this);
    dispatcher_->SetSessionID(loginSid);
  }
  ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  if (room.strRoomNodeID.empty()) room.strRoomNodeID = room.strLocalNodeID;
  CONF_LOG(1, "CStartupRoomAction::LoginFrontRoom:ID->%d\n", room.dwRoomID);
  ClientConfig client;
  PreferServerParam prefer;
  if (CConfConfig* config = container_->GetConfConfig()) {
    config->ReadClientConfig(&client);
    config->ReadPreferServer(&prefer);
  }
  CConfMsgProcessor* writer = container_->GetConfMsgProcessor();
  writer->SetSessionID(loginSid);
  writer->WriteFrontRoomLoginReq(room.strRoomNodeID, room.dwRoomID, client.RoomAppID,
                                 prefer.Enable != 0 ? prefer.PreferServer.c_str() : nullptr);
  ArmTimeLimit();
  return 1;
}

void CStartupRoomAction::OnFrontRoomLoginRep(int32_t result, const FrontRoomLoginInfo& info) {
  CONF_LOG(1, "CStartupRoomAction::OnFrontRoomLoginRep Result:%d,RoomID:%u,Room:%s.\n", result, info.RoomID,
           info.RoomNodeID.c_str());
  // An accepted login without servers leaves CreateMainSession no address to connect to. It is
  // turned into kNoServiceList here and handled below like a refusal.
  if (result == 0 && info.Servers.empty()) {
    CONF_LOG(3, "CStartupRoomAction::OnFrontRoomLoginRep Not Found Service List.\n");
    result = startupresult::kNoServiceList;
  }
  if ((mode_ & SS_VERIFYROOM) == 0) return;
  ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  if (result != 0) {
    CConfMsgProcessor* writer = container_->GetConfMsgProcessor();
    writer->SetSessionID(container_->GetLoginSessionID());
    writer->WriteFrontRoomLoginOutReq(room.strRoomNodeID, room.dwRoomID);
    container_->ExitRoom();
    ReportResult(result);
    return;
  }
  room.dwRoomID = info.RoomID;
  room.dwRealRoomID = info.RealRoomID;
  // An empty node in the reply keeps the one the request was sent with.
  if (!info.RoomNodeID.empty()) room.strRoomNodeID = info.RoomNodeID;
  room.nVerifyMode = info.RoomVerifyMode;
  room.bUserRight = info.UserRight;
  room.dwRoomUserID = info.RoomUserID;
  room.strToken = info.Token;
  room.strRoomSrvNodeID = info.RoomSrvNodeID;
  // Cleared first, so that servers from an earlier login do not end up in the address list built
  // for the main session.
  room.lsService.clear();
  for (const FrontServerInfo& s : info.Servers) room.lsService.push_back(RoomServiceEntry{s.SrvAddr, s.SrvName});
  NetworkParam net;
  container_->GetLoginNetworkParamFromCache(&net);
  container_->ApplyLoginNetworkParam(net);
  // The login session has done its work once the servers and the token are in the room record; the
  // following steps run on the main session.
  container_->CloseLoginSession();
  DisarmTimeLimit();
  if (notify_ != nullptr) notify_->OnState(startupstage::kFrontRoomLoggedIn);
  if ((mode_ & SS_LOGINROOM) != 0) CreateMainSession();
}

int CStartupRoomAction::CreateMainSession() {
  CONF_LOG(1, "CStartupRoomAction::CreateMainSession.\n");
  ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  if (room.lsService.empty()) {
    CONF_LOG(4, "CStartupRoomAction::CreateMainSession Fail.\n");
    OnSessionCreateFailed(0);
    return 0;
  }
  if (dispatcher_ != nullptr) dispatcher_->SetSink(this);
  SessionMsgHandler* sessions = container_->GetSessionMsgHandler();
  WBASE_NOTIFY notify{};
  if (sessions != nullptr) sessions->GetNotify(&notify);
  std::string link;
  // Joins the addresses into one string in which each ends with a semicolon, and skips empty ones:
  // "A" and "B;" become "A;B;".
  for (const RoomServiceEntry& s : room.lsService) {
    if (s.strSrvAddr.empty()) continue;
    link += s.strSrvAddr;
    if (link.back() != ';') link += ';';
  }
  CONF_LOG(1, "CStartupRoomAction::CreateMainSession:%s.\n", link.c_str());
  JoinStageTimer::Begin(kStageMeetingConnect);
  uint16_t appId = room.wRoomAppID;
  // The room's own application id is preferred; 0 counts as not given, and the configured id takes
  // its place.
  if (appId == 0) {
    ClientConfig client;
    if (CConfConfig* config = container_->GetConfConfig()) config->ReadClientConfig(&client);
    appId = client.RoomAppID;
  }
  ISessionManager2* sm = container_->GetSessionManager();
  uint16_t sid = 0;
  if (sm != nullptr && sessions != nullptr && !link.empty()) sid = sm->CreateSession(link.c_str(), 0, appId, &notify);
  if (sid != 0) {
    container_->SetMainSessionID(sid);
    if (dispatcher_ != nullptr) {
      dispatcher_->SetSessionID(sid);
      dispatcher_->SetSink(this);
    }
    ArmTimeLimit();
    if (notify_ != nullptr) notify_->OnState(startupstage::kSessionRequested);
    return 1;
  }
  CONF_LOG(4, "CStartupRoomAction::CreateMainSession Fail 2.\n");
  if (dispatcher_ != nullptr) dispatcher_->SetSink(nullptr);
  OnSessionCreateFailed(0);
  return 0;
}

int CStartupRoomAction::LoginRoom() {
  confaction::WriteRoomLoginReq(container_, container_->GetCurrentRoomInfo().dwShortNumber);
  ArmTimeLimit();
  return 1;
}

// Turns an accepted room login into a running room: it fills the room record, fits the
// configuration to the room, lists the users, creates the components, joins the meeting and opens
// the devices. The start-up is complete only when moduleCount_ is back at 0, which
// OnInitCompleteNotifyServer checks after each module result.
void CStartupRoomAction::OnLoginRep(int32_t result, const std::vector<ConfNodeInfo>& nodes,
                                    const std::vector<ConfNodeInfo>& depts, const RoomInfo& roomInfo,
                                    const RoomConfig& config, const RoomUserInfo& localUser,
                                    const AVSetting& avSetting, const RoomServerInfo& servers) {
  CONF_LOG(1, "CStartupRoomAction::OnLoginRep Result:%d.\n", result);
  if (result != 0) {
    OnLoginFailed(result);
    return;
  }
  DisarmTimeLimit();
  roomLoggedIn_ = true;
  // In the room now: the room's own commands (chat, states, users leaving)
  // are the in-room action's, kept for it until it takes the session over.
  // The start-up reads only the user and department lists, the init-complete
  // reply and group-room invitations itself.
  if (StartupRoute() && dispatcher_->GetSink() == this && container_->GetMainSessionID() != 0 &&
      dispatcher_->GetSessionID() == container_->GetMainSessionID())
    dispatcher_->KeepForNextPhase({6602, 6603, 6617, 6624});
  // Results and flags of an earlier room login are cleared before InitRoom and the join set them
  // again, or an old failure would show in the new result.
  avmpResult_ = 0;
  fileResult_ = 0;
  joinResult_ = 0;
  awaitingJoin_ = false;
  awaitingFile_ = false;
  awaitingAvmp_ = false;

  ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  confaction::TakeRoomSettings(roomInfo, &room);
  room.dwCompanyID = roomInfo.CompanyID;
  room.bH323VideoMode = roomInfo.H323VideoMode;
  room.bH323VideoNum = roomInfo.H323VideoNum;
  room.strTemplateCode = roomInfo.TemplateCode;
  if (container_->GetRoomList().empty()) container_->AddRoomListInfo({room});

  CConfConfig* cfg = container_->GetConfConfig();
  ClientConfig client;
  if (cfg != nullptr) cfg->ReadClientConfig(&client);
  RoomConfig roomConfig = config;
  // For an upright camera the room's limits are turned as well: 1280 x 720 becomes 720 x 1280,
  // while limits that are already upright stay as they are.
  if (client.CameraVerticalMode != 0 && roomConfig.MaxVideoWidth > roomConfig.MaxVideoHeight)
    std::swap(roomConfig.MaxVideoWidth, roomConfig.MaxVideoHeight);
  room.roomConfig = roomConfig;
  room.avSetting = avSetting;
  if (cfg != nullptr) {
    // The order counts: the room's limits go on top of the reloaded configuration, and client is
    // then read again so that the steps below see the adjusted values.
    cfg->ReloadClientConfig();
    cfg->AdjustByRoomConfig(roomConfig);
    cfg->ReadClientConfig(&client);
  }
  room.servers = servers;
  // The room runs on the service platform when its server records say so;
  // the meeting join then goes through the platform login when enabled.
  room.platform.bPlatformFlag = servers.SupportKVP != 0 ? 1 : 0;

  LoginParam login;
  container_->GetLoginInfoFromCache(&login);
  const bool unregistered = login.UnRegister != 0;
  RoomUserInfo local = confaction::LocalUserRecord(localUser, room.dwRoomUserID, client, unregistered);
  // These states start at 0 on entry, whatever LocalUserRecord put there.
  local.bUserState = 0;
  local.bVNCAudioID = localUser.bVNCAudioID;
  // An unregistered user goes by the nickname the server returned, a registered one by the name
  // kept from the login.
  local.strUserName = unregistered ? localUser.strNickName : login.LastUserName;
  local.bDataState = 0;
  local.bPrivateTalkState = 0;
  local.dwPrivateTalkDstUserID = 0;
  local.bAudioShareID = 0;
  local.bVideoShareID = 0;
  local.bAudioOutMute = 0;
  local.bGroupState = 0;
  local.bWBMarkState = 0;
  local.bEnableOnlineInvitation = localUser.bEnableOnlineInvitation;
  local.audioChannel.nCapDevIndex = 0;

  CUserManager* users = container_->GetUserManager();
  confaction::ListRoomUsers(users, nodes, depts, local);

  if (notify_ != nullptr) notify_->OnState(startupstage::kRoomLoginAccepted);
  // Has to be reset before InitRoom, which counts the file login. The join is added after it, so
  // with both under way the count is 2.
  moduleCount_ = 0;

  // The media processor is created on the chosen tunnel's connection and
  // listens there before the join goes out: the platform's stream grants
  // follow the join at once, and a grant nobody listens to is lost.
  container_->SelectMeetingTunnel();
  InitRoom();

  if (container_->UpdateMeetingOnlineStatus(true) == 0) {
    CONF_LOG(4, "CStartupRoomAction::OnLoginRep join meeting Fail.\n");
    if (notify_ != nullptr) notify_->OnModuleLoginResult(startupmodule::kMeetingJoin, -1);
  }
  CONF_LOG(1, "CStartupRoomAction::OnLoginRep need wait join meeting.\n");
  // The count and the flag go up together. OnJoinMeetingResult takes both down when the result
  // comes, or the time limit does if it does not.
  ++moduleCount_;
  awaitingJoin_ = true;

  ApplyRoomVideoParams();
  JoinStageTimer::Begin(kStageLocalAudio);
  InitAudioDevices(&local);
  JoinStageTimer::End(kStageLocalAudio, 0);
  JoinStageTimer::Begin(kStageLocalVideo);
  InitVideoDevices(&local);
  JoinStageTimer::End(kStageLocalVideo, 0);

  if (notify_ != nullptr) notify_->OnState(startupstage::kRoomSetUp);
  CONF_LOG(1, "Starting initialize room.\n");
  // The users were listed before the devices were opened, so the local record is written again
  // once it has audio or a camera channel.
  if (local.audioChannel.bHasAudio != 0 || local.vclMgr.GetChannelCount() > 0)
    users->ModifyUser(local.dwUserID, local);

  // The module results may never come (a platform that does not answer the
  // join): the time limit covers them too.
  if (moduleCount_ > 0) ArmTimeLimit();
  OnInitCompleteNotifyServer();
  CONF_LOG(1, "CStartupRoomAction::OnLoginRep Finished.\n");
}

int CStartupRoomAction::InitRoom() {
  CONF_LOG(1, "CStartupRoomAction::InitRoom.\n");
  if (container_->CreateRoomComponents() == 0) return 0;
  // The results of the logins below arrive through this handler, so it has to be registered with
  // the hub before they start.
  RenewModuleMsgHandler();
  WBASE_NOTIFY notify{};
  msgHandler_->GetAVMPNotify(&notify);

  CONF_LOG(1, "LoginMediaAVMP.\n");
  JoinStageTimer::Begin(kStageMedia);
  // The media login is timed but not counted. Its result is taken whenever it comes and does not
  // hold up the end of the start-up.
  if (container_->LoginMediaAVMP())
    CONF_LOG(1, "CStartupRoomAction::OnLoginRep LoginMediaAVMP:%d\n", moduleCount_);
  else
    JoinStageTimer::End(kStageMedia, -1);

  CONF_LOG(1, "Initializing file manager component.\n");
  JoinStageTimer::Begin(kStageFileMgr);
  // Counted only if the file login was started; otherwise no result would come to lower the count
  // again.
  if (container_->InitFileComponent() != 0) {
    ++moduleCount_;
    awaitingFile_ = true;
    CONF_LOG(1, "CStartupRoomAction::OnLoginRep InitFileComponent:%d\n", moduleCount_);
  } else {
    JoinStageTimer::End(kStageFileMgr, -1);
  }

  CONF_LOG(1, "Initializing whiteboard component.\n");
  container_->InitWBComponent();
  CONF_LOG(1, "CStartupRoomAction::InitRoom Finished.\n");
  return 1;
}

// Writes the room's video settings for each camera when the user or the room differs from the pair
// recorded last. On a return to the same room with the same user, the stored parameters are left
// as they are.
void CStartupRoomAction::ApplyRoomVideoParams() {
  CConfConfig* cfg = container_->GetConfConfig();
  CAvDeviceManager* devices = container_->GetDeviceManager();
  if (cfg == nullptr) return;
  const ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  const uint32_t userId = container_->GetUserManager()->GetLocalUserID();
  ClientConfig client;
  cfg->ReadClientConfig(&client);
  const bool portrait = client.CameraVerticalMode != 0;
  UserLastConfigInfo last;
  cfg->ReadUserLastConfigInfo(&last);
  const bool sameRoom = last.UserID == userId && last.RoomID == room.dwRoomID;
  const int count = devices != nullptr ? devices->GetVideoDeviceCount() : 0;
  for (int i = 0; !sameRoom && i < count; ++i) {
    VideoParam param;
    // With this flag the settings the server sent apply, cut to the room's limits. Without it the
    // limits themselves become the values.
    if (room.bUserSrvAVSetting != 0) {
      cfg->ReadVideoParam(&param, static_cast<uint32_t>(i));
      AVSetting av = room.avSetting;
      // Turned before the limits are applied, because width and height are each cut by a limit of
      // their own.
      SetSizeOrientation(av, portrait);
      param.VideoEncoder = static_cast<uint32_t>(std::max(av.VideoCodec, 0));
      param.EncoderMode = 2;
      param.FrameRate = client.Room.MaxFrameRate;
      param.VBRQuality = static_cast<uint32_t>(std::max(av.VideoQuality, 0));
      // A negative value is raised to 0 before the cast; as an unsigned number -1 would be huge
      // and end up as the limit. The rate is cut first and then multiplied: 2000 against a limit
      // of 1500 gives 1500000.
      param.Bitrate = std::min(static_cast<uint32_t>(std::max(av.VideoBitrate, 0)), client.Room.MaxVideoBitrate) * 1000;
      param.VideoWidth = std::min(static_cast<uint32_t>(std::max(av.VideoWidth, 0)), client.Room.MaxVideoWidth);
      param.VideoHeight = std::min(static_cast<uint32_t>(std::max(av.VideoHeight, 0)), client.Room.MaxVideoHeight);
    } else {
      cfg->GetDefaultVideoParam(&param);
      param.VideoWidth = client.Room.MaxVideoWidth;
      param.VideoHeight = client.Room.MaxVideoHeight;
      param.Bitrate = client.Room.MaxVideoBitrate * 1000;
      param.FrameRate = client.Room.MaxFrameRate;
    }
    // The size is snapped lying down and turned upright again afterwards, so an upright 720 x 1280
    // goes through SnapVideoSize as 1280 x 720.
    SetSizeOrientation(param, false);
    SnapVideoSize(param);
    if (portrait) SetSizeOrientation(param, true);
    cfg->WriteVideoParam(param, static_cast<uint32_t>(i));
    cfg->SaveConfig();
  }
  if (!sameRoom) {
    last.UserID = userId;
    last.RoomID = room.dwRoomID;
    cfg->WriteUserLastConfigInfo(last);
    cfg->SaveConfig();
  }
}

void CStartupRoomAction::InitAudioDevices(RoomUserInfo* local) {
  ClientConfig client;
  if (CConfConfig* cfg = container_->GetConfConfig()) cfg->ReadClientConfig(&client);
  // In a room without audio neither capture nor playback is started, and the record's audio fields
  // stay untouched.
  if (client.Room.EnableAudio == 0) return;
  if (notify_ != nullptr) notify_->OnState(startupstage::kAudioInit);
  CONF_LOG(1, "Starting initialize audio device.\n");
  container_->UpdateAudioDevice();
  if (IAudioDevice* audio = container_->GetAudioDevice()) {
    local->audioChannel.bHasAudio = audio->GetCapDevicesCount() > 0 ? 1 : 0;
    // Capture needs a device, but the player below starts in either case, so a user without a
    // microphone can still hear the room.
    if (local->audioChannel.bHasAudio != 0) container_->StartAudioCapture();
  }
  container_->StartAudioPlayer();
  container_->UpdateAudioDeviceParam();
  CONF_LOG(1, "Finished initialize audio device HasAudio = %d. \n", local->audioChannel.bHasAudio);
}

void CStartupRoomAction::InitVideoDevices(RoomUserInfo* local) {
  ClientConfig client;
  if (CConfConfig* cfg = container_->GetConfConfig()) cfg->ReadClientConfig(&client);
  LoginParam login;
  container_->GetLoginInfoFromCache(&login);
  // The local user then enters without any camera channel, even if cameras are present.
  if (client.Room.EnableVideo == 0 || login.MeetingModel == 1) return;
  if (notify_ != nullptr) notify_->OnState(startupstage::kVideoInit);
  CONF_LOG(1, "Starting initialize video device.\n");
  CAvDeviceManager* devices = container_->GetDeviceManager();
  IVideoDevice* video = container_->GetVideoCapture(0);
  if (video != nullptr && devices != nullptr) {
    // One channel per capture device the device manager holds; the names
    // come from the camera list every device reports.
    const int count = devices->GetVideoDeviceCount();
    // A negative device count is raised to 0 before the cast, which would otherwise turn it into a
    // very long loop.
    for (uint32_t i = 0; i < static_cast<uint32_t>(std::max(count, 0)); ++i) {
      VideoChannel channel;
      channel.bID = static_cast<uint8_t>(i);
      channel.nCapDevIndex = i;
      confaction::ReadCameraName(video, i, &channel.strName);
      // A camera that does not take its parameters still gets a channel, marked as having no
      // video, so that channel ids keep matching the device indexes.
      channel.bHasVideo = container_->SetVideoDeviceParam(i) != 0 ? 1 : 0;
      local->vclMgr.AddChannel(channel);
    }
  }
  CONF_LOG(1, "Finished initialize video device.\n");
}

// ------------------------------------------------------ module results

void CStartupRoomAction::StopFileLogin() {
  if (IFileManager* files = container_->GetFileManager()) files->Logout();
}

void CStartupRoomAction::OnAVMPLoginResult(int32_t result) {
  // Only an awaited result lowers the count: an unawaited report must not
  // end the start-up while other results are still outstanding.
  if (awaitingAvmp_) {
    awaitingAvmp_ = false;
    --moduleCount_;
  }
  CONF_LOG(1, "CStartupRoomAction::OnAVMPLoginResult result:%d, count:%d.\n", result, moduleCount_);
  avmpResult_ = result;
  JoinStageTimer::End(kStageMedia, result);
  if (result != 0) {
    if (notify_ != nullptr) notify_->OnModuleLoginResult(startupmodule::kMediaProcessor, result);
  } else {
    // OnJoinMeetingResult makes the same call, as the two results may arrive in either order.
    container_->AddAudioDeviceToAVMP();
  }
  OnInitCompleteNotifyServer();
}

void CStartupRoomAction::OnFileServerLoginResult(int32_t result) {
  // A failed file login does not stop the start-up. It is kept in fileResult_ and turns the final
  // result into kModuleFailed.
  if (awaitingFile_) {
    awaitingFile_ = false;
    --moduleCount_;
  }
  CONF_LOG(1, "CStartupRoomAction::OnFileServerLoginResult result:%d, count:%d.\n", result, moduleCount_);
  fileResult_ = result;
  JoinStageTimer::End(kStageFileMgr, result);
  if (result != 0) {
    StopFileLogin();
    if (notify_ != nullptr) notify_->OnModuleLoginResult(startupmodule::kFileServer, result);
  }
  OnInitCompleteNotifyServer();
}

void CStartupRoomAction::OnJoinMeetingResult(int32_t result) {
  if (awaitingJoin_) {
    awaitingJoin_ = false;
    --moduleCount_;
  }
  CONF_LOG(1, "CStartupRoomAction::OnJoinMeetingResult result:%d, count:%d.\n", result, moduleCount_);
  // Kept even when it was not awaited, so a failure that arrives before the report still counts in
  // it.
  joinResult_ = result;
  if (result != 0) {
    if (notify_ != nullptr) notify_->OnModuleLoginResult(startupmodule::kMeetingJoin, result);
  } else {
    container_->AddAudioDeviceToAVMP();
  }
  OnInitCompleteNotifyServer();
}

// Ends a start-up that has reached the room. It reports to the callback and sends nothing to the
// server itself. It is called after each module result and passes only if no result is outstanding
// and none was reported: with the join and the file login awaited the count goes 2, 1, 0, and the
// report goes out at 0.
void CStartupRoomAction::OnInitCompleteNotifyServer() {
  CONF_LOG(1, "CStartupRoomAction::OnInitCompleteNotifyServer :%d.\n", moduleCount_);
  if (reported_ || moduleCount_ != 0 || container_->GetMainSessionID() == 0 || notify_ == nullptr) return;
  CONF_LOG(1, "Finished to startup room.\n");
  const bool failed = avmpResult_ != 0 || fileResult_ != 0 || joinResult_ != 0;
  ReportResult(failed ? startupresult::kModuleFailed : startupresult::kOk);
}

// ------------------------------------------------------------ failures

void CStartupRoomAction::OnLoginFailed(int32_t result) {
  CONF_LOG(3, "CStartupRoomAction::OnLoginFailed Result:%d.\n", result);
  DisarmTimeLimit();
  container_->CloseMainSession();
  // A missing room password is not a final result: the state is asked for one and nothing is
  // reported. The main session is already closed, so a new attempt has to create another.
  if (result == startupresult::kNeedRoomPassword) {
    if (notify_ != nullptr) notify_->InputRoomPassword();
    return;
  }
  LoginParam login;
  container_->GetLoginInfoFromCache(&login);
  // The cached password is dropped so that the next login does not repeat one that may have been
  // refused.
  login.RoomPwd.clear();
  container_->SetLoginInfoToCache(login);
  if (const uint16_t loginSid = container_->GetLoginSessionID(); loginSid != 0) {
    const ConfRoomInfo& room = container_->GetCurrentRoomInfo();
    CConfMsgProcessor* writer = container_->GetConfMsgProcessor();
    writer->SetSessionID(loginSid);
    writer->WriteFrontRoomLoginOutReq(room.strRoomNodeID, room.dwRoomID);
    container_->CloseLoginSession();
  }
  ReportResult(result);
}

void CStartupRoomAction::OnSessionClosed(uint16_t sessionId) {
  CONF_LOG(3, "OnSessionClosed :wSessionID:%ld .\n", static_cast<long>(sessionId));
  // Only the session the route holds can end the start-up. A late close of the login session,
  // which the main session has replaced by then, is ignored.
  if (dispatcher_ == nullptr || sessionId == 0 || sessionId != dispatcher_->GetSessionID()) return;
  DisarmTimeLimit();
  // Unbound before ExitRoom, so that session events set off by leaving do not reach this action
  // again.
  dispatcher_->SetSink(nullptr);
  container_->ExitRoom();
  if (notify_ != nullptr) notify_->OnSessionClosed();
}

void CStartupRoomAction::OnSessionCreateFailed(uint16_t sessionId) {
  CONF_LOG(4, "OnSessionCreateFailed :wSessionID:%ld .\n", static_cast<long>(sessionId));
  const bool login = sessionId != 0 && sessionId == container_->GetLoginSessionID();
  JoinStageTimer::End(login ? kStageFrontConnect : kStageMeetingConnect, -1);
  DisarmTimeLimit();
  container_->ExitRoom();
  // Told through a callback of its own instead of ReportResult. reported_ stays false, and Done
  // will not hand over a session.
  if (notify_ != nullptr) notify_->OnSessionCreateFailed();
}

void CStartupRoomAction::OnUserEnter(const std::vector<RoomUserInfo>& users) {
  CUserManager* list = container_->GetUserManager();
  const uint32_t localId = list->GetLocalUserID();
  for (const RoomUserInfo& user : users) {
    // The local user's record is the one built from the login reply.
    if (user.dwUserID == localId && localId != 0) continue;
    list->AddUser(user);
  }
}

void CStartupRoomAction::OnInitCompleteRep() {
  // Just a mark of progress: the end of the start-up depends on the module results and does not
  // wait for this reply.
  if (notify_ != nullptr) notify_->OnState(startupstage::kInitCompleteReply);
}

void CStartupRoomAction::OnEnterGroupRoomReq(uint32_t /*srcUserId*/, const GroupRoomInfo& room, uint8_t /*right*/) {
  groupRoomFlag_ = 1;
  groupRoomId_ = room.dwRoomID;
  container_->UpdateGroupRoomInfo(room);
}

// -------------------------------------------------------------- IAction

int CStartupRoomAction::Cancel() {
  CONF_LOG(1, "CStartupRoomAction::Cancel.\n");
  // The room is left before Done runs, because Done hands a session over only while the container
  // still has a main session.
  container_->ExitRoom();
  Done();
  return 1;
}

int CStartupRoomAction::Done() {
  CONF_LOG(1, "CStartupRoomAction::Done.\n");
  DisarmTimeLimit();
  // A start-up that ended in the room hands its session to the in-room
  // action, which binds it only on a later turn of the main loop: what the
  // room server sends meanwhile is kept for it, not dropped.
  const uint16_t mainSid = container_->GetMainSessionID();
  // A hand-over needs a reported start-up that reached the room, on the start-up's own route, with
  // this action and the main session still bound. It is worked out here because the lines below
  // clear what it is read from.
  const bool handOver = roomLoggedIn_ && reported_ && mainSid != 0 && StartupRoute() &&
                        dispatcher_->GetSink() == this && dispatcher_->GetSessionID() == mainSid;
  roomLoggedIn_ = false;
  DeleteModuleMsgHandler();
  // Only this action's own binding is undone: the route may already serve
  // the next phase's action.
  if (dispatcher_ != nullptr && dispatcher_->GetSink() == this) {
    dispatcher_->SetSink(nullptr);
    // Holding starts in the same turn as the sink goes, since DispatchEvent would drop the
    // session's events between the two. Without a hand-over nobody will collect what was kept, so
    // it is discarded.
    if (handOver)
      dispatcher_->HoldEvents();
    else if (dispatcher_->Holding())
      dispatcher_->DropHeld();
  }
  return 1;
}
