#include "host/clientrunner.h"

#include "framework/wnotify.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <random>
#include <cstdlib>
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
#include "confserver/confserver.h"
#include "fileserver/fileserver.h"
#include "framework/wtime.h"
#include "host/demoplatformuser.h"
#include "host/demowhiteboard.h"
#include "host/demoweb.h"
#include "host/websignin.h"
#include "meetingmanager/meetingfrontmanager.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "onlinemanager/onlinemanager.h"
#include "onlinemanager/useronlineimp.h"
#include "platformserver/platformserver.h"
#include "webrequest/webrequest.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "testing/mediaserver.h"
#include "testing/screenshareserver.h"
#include "wbserver/wbserver.h"
#include "wvncmp/vncviewmp.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "platform/camera/videocapture.h"
#include "wavdevice/audioengine.h"
#include "wavdevice/caudiodevice.h"
#include "wavdevice/standindevices.h"
// The demo's media publisher is a header-only test peer that the program
// shares with the tests (it needs no test library).
#include "testing/mediabot.h"

namespace host {

// Tells the user how the platform login goes, who joins and leaves the
// meeting's group, and the participants' platform status. The platform's
// events come on its connection's thread; they are handled on the main loop.
class ClientRunner::PlatformEvents final : public onlinemanager::IPaasOnlineNotify,
                                            public onlinemanager::IMeetingTunnelNotify,
                                            public onlinemanager::IUserOnlineNotify {
 public:
  explicit PlatformEvents(ClientRunner* runner) : runner_(runner) {}
  void OnOnline() override {
    Run([](ClientRunner* r) {
      r->PrintLine("platform: logged in");
      r->OnPlatformOnline(true);
    });
  }
  void OnOffline(uint32_t code) override {
    Run([code](ClientRunner* r) {
      r->PrintLine("platform: offline (code " + std::to_string(code) + ")");
      r->OnPlatformOnline(false);
    });
  }
  void OnReadyReconnect(int32_t) override {}
  void OnReconnectStart(int32_t tunnelType) override {
    Print(std::string("platform: reconnecting the ") + (tunnelType == 1 ? "platform" : "gateway") + " connection");
  }
  void OnReconnectSucess(int32_t tunnelType) override {
    Print(std::string("platform: the ") + (tunnelType == 1 ? "platform" : "gateway") + " connection is back");
  }
  void OnReconnectFail(int32_t tunnelType, uint32_t code) override {
    Print(std::string("platform: the ") + (tunnelType == 1 ? "platform" : "gateway") +
          " connection did not come back (code " + std::to_string(code) + ")");
  }
  // The meeting's group.
  void OnJoinMeetingResult(int32_t code) override {
    Run([code](ClientRunner* r) { r->OnGroupJoinResult(code); });
  }
  void OnLeaveMeetingResult(int32_t) override {}
  void OnGroupUserJoined(uint32_t userId) override {
    Run([userId](ClientRunner* r) { r->OnGroupUser(userId, true); });
  }
  void OnGroupUserLeaved(uint32_t userId) override {
    Run([userId](ClientRunner* r) { r->OnGroupUser(userId, false); });
  }
  // Presence.
  void OnUserStatusChanged(const std::vector<uint32_t>& userIds) override {
    Run([userIds](ClientRunner* r) { r->ShowPlatformStatus(userIds); });
  }
  // Reported for company refreshes only; the runner refreshes users.
  void OnRefreshUserStatusFinished(uint32_t, int32_t) override {}
  void OnInviteIncome(uint32_t, uint32_t, const onlinemanager::InviteData&) override {}
  void OnInviteAccepted(uint32_t, uint32_t) override {}
  void OnInviteRejected(uint32_t, uint32_t, int32_t) override {}
  void OnAbandonInvite(uint32_t, uint32_t, int32_t) override {}
  void OnQueryUserStatus(const onlinemanager::UserOnlineInfo&) override {}

 private:
  template <typename F>
  void Run(F f) {
    ClientRunner* runner = runner_;
    platform::MainLoop::Main().Post([runner, f = std::move(f)] { f(runner); });
  }
  void Print(std::string line) {
    Run([line = std::move(line)](ClientRunner* r) { r->PrintLine(line); });
  }
  ClientRunner* runner_;
};

namespace {

// Text from the server is printed on one line: control characters (line
// ends, terminal escapes) become spaces.
std::string OneLine(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return s;
}

const char* OnOff(uint8_t state) { return state == 2 ? "on" : "off"; }

// What a failed start-up module takes away, and its name in the lines.
const char* ModuleName(int32_t module) {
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

const char* ModuleService(int32_t module) { return module == startupmodule::kFileServer ? "files" : "media"; }

uint64_t StreamKey(uint32_t userId, bool video, uint32_t channel) {
  return (static_cast<uint64_t>(userId) << 32) | (video ? 0x80000000u : 0u) | (channel & 0x7FFFFFFFu);
}

}  // namespace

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
    if (r_->remoteVideo_) r_->remoteVideo_->HideUser(userId);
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
    r_->RememberStreams(user);
    r_->PrintLine("enter: " + r_->UserName(user.dwUserID));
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

// The room's screen-share viewer reports through the room's hub (record
// 207: event and its first value); the room itself acts on the same records
// (it restarts a viewer whose stream broke).
class ClientRunner::ShareEvents final : public MsgHandler {
 public:
  explicit ShareEvents(ClientRunner* r) : r_(r) {}
  int OnMsg(HandlerMsg& msg) override {
    if (msg.id != hubmsg::kVncEvent) return 0;
    r_->OnViewerEvent(static_cast<uint32_t>(msg.type));
    return 1;
  }

 private:
  ClientRunner* r_;
};

// ---- life

ClientRunner::ClientRunner(const ClientOptions& options, FILE* out, FILE* err)
    : options_(options), out_(out), err_(err) {
  roomPasswordPrompt_ = [this](const std::string& prompt, std::string* secret, std::string* error) {
    return ReadSecretFromTerminal("/dev/tty", prompt, secret, error, [this] { return stopRequested_.load(); });
  };
}

ClientRunner::~ClientRunner() {
  console_.Stop();
  StopEngine();
}

namespace {

const char* Environment(const char* name) { return std::getenv(name); }

}  // namespace

bool ClientRunner::StartEngine() {
  const std::string docs = platform::DocumentsFolder();
  container_ = std::make_unique<CConfDataContainer>();
  if (!container_->Init("", docs.c_str())) return false;
  // The web client logs into the engine's log like every module.
  webLogRegistered_ = meetingmanager::RegisterMeetingMgrLog(container_->GetComponentFactory());
  // The platform login object of the container's online manager.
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
  // The feature switches go in before the room: the audio device and its
  // encoder read theirs when the room creates them. Engine parts read a
  // switch either as the service's value or as a local value of the device,
  // so each is stored as both (a local value without conditions).
  ConfigChannel* config = container_->GetConfigChannel();
  for (const auto& [key, value] : options_.features) {
    if (config == nullptr || config->Set(key.c_str(), value.c_str()) == 0 ||
        config->LocalSet(key.c_str(), nullptr, 0, value.c_str()) == 0)
      PrintError("feature " + OneLine(key) + " could not be set");
  }
  // Devices chosen by name are the room's saved choice: the room start-up
  // looks each name up in the device lists (the first device when none has
  // it).
  if (!options_.microphone.empty() || !options_.speaker.empty()) {
    if (CConfConfig* settings = container_->GetConfConfig()) {
      AudioParam audio;
      settings->ReadAudioParam(&audio);
      if (!options_.microphone.empty()) audio.LastCapDevName = options_.microphone;
      if (!options_.speaker.empty()) audio.LastPlayDevName = options_.speaker;
      settings->WriteAudioParam(audio);
    }
  }
  return true;
}

bool ClientRunner::StartDemoServer(std::string* link) {
  // The media server comes first: the room login reply names it as the
  // room's "AVServer".
  mediaServer_ = std::make_unique<testing_support::TestMediaServer>(container_->GetComponentFactory());
  testing_support::TestMediaServer::Options media;
  media.appId = kDemoMediaAppId;
  if (!mediaServer_->Start(media)) return false;
  // The room's meeting is at the demo platform's gateway, which grants the
  // audio and camera streams at the media server (with tokens it checks).
  platformServer_ = std::make_unique<testing_support::TestPlatformServer>(container_->GetComponentFactory());
  testing_support::TestPlatformServer::Options platform;
  platform.appId = kDemoMediaAppId;
  platform.media = {{1, "0"}, {2, "0"}};
  platform.streamServer = mediaServer_->AddrLink();
  platform.mediaServer = mediaServer_.get();
  platform.cpVersion = "1.0";
  if (!platformServer_->Start(platform)) return false;
  server_ = std::make_unique<confserver::ConfServer>(container_->GetComponentFactory());
  confserver::ConfServer::Options opts;
  opts.allowGuests = true;
  opts.avServer.addr = platformServer_->AddrLink();
  opts.avServer.appId = kDemoMediaAppId;
  opts.avServer.guid = kDemoMeetingGuid;
  // The participant's desktop is served from the start too, as the room's
  // "VNCServer" (the login reply names it); a demo without its media shares
  // nothing.
  if (options_.demoMedia) {
    shareServer_ = std::make_unique<testing_support::ScreenShareServer>(container_->GetComponentFactory());
    testing_support::ScreenShareServer::Script script;
    script.width = kDemoShareWidth;
    script.height = kDemoShareHeight;
    script.seed = kDemoShareSeed;
    script.name = "Bob's desktop";
    script.encodings = {16};  // ZRLE
    shareServer_->SetScript(script);
    if (shareServer_->Start(kDemoShareAppId)) {
      opts.vncServer.addr = shareServer_->TcpLink();
      opts.vncServer.appId = kDemoShareAppId;
    } else {
      // The meeting goes on without the shared desktop.
      PrintError("the demo screen share did not start");
      shareServer_.reset();
    }
  }
  // The room's file list and whiteboard are served from the start too; the
  // meeting goes on without them when they cannot start.
  if (!StartDemoFileServers(&opts.filesServer, &opts.wbServer)) {
    PrintError("the demo file and whiteboard servers did not start");
    opts.noFilesServer = true;
  }
  if (!server_->Start(opts)) return false;
  if (options_.hasPassword) {
    confserver::Account account;
    account.userName = options_.user;
    account.password = options_.password;
    account.displayName = options_.user;
    server_->AddAccount(account);
  }
  confserver::RoomSpec room;
  room.roomId = options_.roomId;
  room.name = kDemoRoomName;
  room.password = options_.roomPassword;
  server_->AddRoom(room);
  *link = server_->AddrLink();
  return true;
}

void ClientRunner::StopEngine() {
  platform::MainLoop& loop = platform::MainLoop::Main();
  StopWeb();
  // The camera and the views go before the room releases the device and the
  // render manager they use.
  StopVideo();
  roomFiles_.reset();
  if (container_) {
    auto* room = static_cast<MainRoomConfState*>(container_->GetStateController()->GetState(confstate::kMainRoom));
    if (room != nullptr && room->GetConfMainAction() != nullptr) room->ExitMeetingRoom();
    container_->ExitRoom();
  }
  if (shareEvents_ && container_) container_->GetHub()->RemoveHandler(shareEvents_.get());
  shareEvents_.reset();
  // The demo servers go before the framework whose services they use; the
  // publisher goes first, so the media server sees it log out.
  StopDemoShare();
  StopDemoMedia();
  if (demoPlatformUser_) {
    demoPlatformUser_->Stop();
    demoPlatformUser_.reset();
  }
  if (platformServer_) {
    platformServer_->SetMediaServer(nullptr);
    platformServer_->Stop();
    platformServer_.reset();
  }
  if (mediaServer_) {
    mediaServer_->Stop();
    mediaServer_.reset();
  }
  if (server_) {
    server_->Stop();
    server_.reset();
  }
  // The participant's whiteboard goes before its server.
  demoWhiteboard_.reset();
  StopDemoFileServers();
  if (container_) {
    container_->Release();
    container_.reset();
  }
  // The room's whiteboard, which told this object its events, is gone.
  roomWhiteboard_.reset();
  if (phase_ != Phase::kDone) phase_ = Phase::kDone;
  // Records still queued for handlers that are gone are dropped here.
  loop.RunUntil([&loop] { return loop.Pending() == 0; }, 2000);
}

int ClientRunner::Run(int inputFd) {
  ConsoleInput::BlockStopSignals();
  if (!StartEngine()) {
    PrintError("the engine did not start (logs are in " + platform::DocumentsFolder() + "log/)");
    StopEngine();
    return kExitError;
  }
  link_ = options_.server;
  if (options_.demo()) {
    if (!StartDemoServer(&link_)) {
      PrintError("the demo conference server did not start");
      StopEngine();
      return kExitError;
    }
    PrintLine("demo meeting at " + link_ + " in room " + std::to_string(options_.roomId) + " \"" + kDemoRoomName + "\"");
    // The meeting goes on without the demo's web sign-in when it cannot
    // start; the line says so.
    StartDemoWeb();
  } else if (options_.web()) {
    const int code = StartWeb(options_.webConfig, options_.webCa);
    if (code != kExitOk) {
      StopEngine();
      return code;
    }
  }

  LoginParam login;
  container_->GetLoginInfoFromCache(&login);
  if (options_.hasPassword) {
    login.LastUserName = options_.user;
    login.LastNickName.clear();
    login.UserPwd = options_.password;
    login.UnRegister = 0;
  } else {
    login.LastUserName.clear();
    login.LastNickName = options_.user;
    login.UserPwd.clear();
    login.UnRegister = 1;
  }
  login.RoomPwd = options_.roomPassword;
  login.LoginAddrLink = link_;
  container_->SetLoginInfoToCache(login);

  frontView_ = std::make_unique<FrontView>(this);
  startupView_ = std::make_unique<StartupView>(this);
  roomView_ = std::make_unique<RoomView>(this);
  ConfStateController* ctl = container_->GetStateController();
  static_cast<LoginFrontServerConfState*>(ctl->GetState(confstate::kLoginFrontServer))->SetUICallback(frontView_.get());
  static_cast<StartupRoomConfState*>(ctl->GetState(confstate::kStartupRoom))->SetUICallback(startupView_.get());
  static_cast<MainRoomConfState*>(ctl->GetState(confstate::kMainRoom))->SetUICallback(roomView_.get());
  shareEvents_ = std::make_unique<ShareEvents>(this);
  container_->GetHub()->AddHandler(shareEvents_.get());

  platform::MainLoop& loop = platform::MainLoop::Main();
  ConsoleInput::Callbacks cb;
  cb.onLine = [this, &loop](const std::string& line) { loop.Post([this, line] { OnInputLine(line); }); };
  cb.onEnd = [this, &loop] { loop.Post([this] { OnInputEnd(); }); };
  cb.onSignal = [this, &loop](int) {
    // Seen at once by a password prompt that holds the main loop.
    stopRequested_ = true;
    loop.Post([this] { OnStopSignal(); });
  };
  if (!console_.Start(inputFd, std::move(cb))) {
    PrintError("cannot watch standard input and signals");
    StopEngine();
    return kExitError;
  }

  if (webFrontInitialised_) {
    // The web sign-in comes first; the room (if any) follows it.
    phase_ = Phase::kWeb;
    phaseStartMs_ = WBASELIB::GetTickMs();
    webSignIn_ = std::make_unique<WebSignIn>(
        webFront_.get(), platformLogin_, platformServer_ ? platformServer_->AddrLink() : std::string(),
        "korvana-" + std::to_string(getpid()), [this](const std::string& line) { PrintLine(line); },
        [this](bool ok, const std::string& error) { OnWebDone(ok, error); });
    webSignIn_->Start(options_.user, options_.demo() ? demoWebPassword_ : options_.password);
  } else {
    StartLogin();
  }
  while (!finished_) {
    // On the way in, on the way out and until the demo's media shows, the
    // loop looks at the time limits and the frame counts five times a
    // second; in the room with nothing to watch it sleeps until a post
    // comes (a leave or the demo's media wakes it through Rewatch).
    loop.RunFor(Watching() ? 200 : kIdleWaitMs);
    CheckDeadline();
    CheckDemoMedia();
    CheckScreenShare();
  }
  console_.Stop();
  StopEngine();
  frontView_.reset();
  startupView_.reset();
  roomView_.reset();
  return exitCode_;
}

// ---- the web sign-in

bool ClientRunner::StartDemoWeb() {
  // A made-up password unless one was given: the demo server is thrown away
  // with the run.
  if (options_.hasPassword) {
    demoWebPassword_ = options_.password;
  } else {
    std::random_device rd;
    demoWebPassword_ = std::to_string(rd()) + std::to_string(rd());
  }
  DemoWebService::Account account;
  account.user = options_.user;
  account.password = demoWebPassword_;
  account.roomId = options_.roomId;
  account.roomName = kDemoRoomName;
  demoWeb_ = std::make_unique<DemoWebService>();
  std::string error;
  if (!demoWeb_->Start(platform::DocumentsFolder() + DemoWebService::kFolderName + "/", account, &error)) {
    PrintError("the demo web service did not start: " + error);
    demoWeb_.reset();
    return false;
  }
  // The demo platform knows the web account's platform credentials.
  if (platformServer_) {
    platformServer_->AddAccount(std::to_string(DemoWebService::kDemoUserId), DemoWebService::kDemoAppId,
                                demoWeb_->PlatformToken());
  }
  StartDemoPlatformUser();
  if (StartWeb(demoWeb_->ConfigPath(), demoWeb_->CaFile()) != kExitOk) {
    demoWeb_.reset();
    return false;
  }
  return true;
}

int ClientRunner::StartWeb(const std::string& configPath, const std::string& caFile) {
  webrequest::IWebRequest* web = container_->GetWebRequest();
  if (web == nullptr) {
    PrintError("the web request component did not start");
    return kExitError;
  }
  if (!caFile.empty() && access(caFile.c_str(), R_OK) != 0) {
    PrintError("web CA file: cannot read " + caFile);
    return kExitUsage;
  }
  if (access(configPath.c_str(), R_OK) != 0) {
    PrintError("web config: cannot read " + configPath);
    return kExitUsage;
  }
  // The service's certificate and host name are always checked; a private
  // service's CA is trusted through the setting.
  webrequest::WebRequestSettings settings;
  settings.caFile = caFile;
  web->SetSettings(settings);
  webFront_ = std::make_unique<meetingmanager::CMeetingFrontManager>();
  if (!webFront_->Init(web, configPath, kWebLanguageId)) {
    PrintError("web config: " + configPath +
               " cannot be used (it needs a \"root\" element with OauthKey, OauthSecret and Language)");
    return kExitUsage;
  }
  for (const char* key : {meetingmanager::OAUTH_GET_TOKEN, meetingmanager::INTERFACE_QUERY_USERINFO,
                          meetingmanager::INTERFACE_QUERY_ALLMEETINGROOM,
                          meetingmanager::INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO}) {
    std::string url;
    meetingmanager::CMeetingMgrDataContainer::GetInstance().GetInterfaceUrl(key, url);
    if (url.empty()) {
      PrintError("web config: " + configPath + " names no URL for " + key);
      return kExitUsage;
    }
  }
  webFrontInitialised_ = true;
  return kExitOk;
}

void ClientRunner::StopWeb() {
  // The sign-in's request is dropped; the request thread stops and no
  // callback runs after it; then no reply is waited for any more.
  webSignIn_.reset();
  if (webFront_) webFront_->Exit();
  webFrontInitialised_ = false;
  if (container_ && container_->GetWebRequest()) container_->GetWebRequest()->Uninit();
  webFront_.reset();
  if (demoWeb_) demoWeb_->Stop();
  demoWeb_.reset();
  LeavePlatformMeeting();
  if (presence_ && platformEvents_) presence_->RemoveNotify(platformEvents_.get());
  presence_ = nullptr;
  if (platformLogin_) {
    platformLogin_->Logout();
    if (platformEvents_) platformLogin_->RemoveNotify(platformEvents_.get());
  }
  platformLogin_ = nullptr;
  if (webLogRegistered_) meetingmanager::UnregisterMeetingMgrLog();
  webLogRegistered_ = false;
}

void ClientRunner::OnWebDone(bool ok, const std::string& error) {
  if (phase_ != Phase::kWeb) return;
  if (!ok) return Fail(error);
  if (!RoomWanted()) return Leave(kExitOk);
  StartLogin();
}

void ClientRunner::StartLogin() {
  phase_ = Phase::kLogin;
  phaseStartMs_ = WBASELIB::GetTickMs();
  static_cast<LoginFrontServerConfState*>(container_->GetStateController()->GetState(confstate::kLoginFrontServer))
      ->LoginServer();
}

// ---- the platform login's side of the room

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

// ---- login (state 4)

void ClientRunner::OnFrontResult(int32_t result) {
  if (phase_ != Phase::kLogin && phase_ != Phase::kRoomList) return;
  if (result != 0) {
    Fail(std::string(phase_ == Phase::kLogin ? "login refused by the server" : "room list refused by the server") +
         " (code " + std::to_string(result) + ")");
    return;
  }
  if (phase_ != Phase::kLogin) return;
  phase_ = Phase::kRoomList;
  static_cast<LoginFrontServerConfState*>(container_->GetStateController()->GetState(confstate::kLoginFrontServer))
      ->QueryRoomList();
}

void ClientRunner::OnRoomList(bool found) {
  if (phase_ != Phase::kRoomList) return;
  if (!found) {
    Fail("room " + std::to_string(options_.roomId) + " not found on the server");
    return;
  }
  container_->SetCurrentRoomInfoByID(options_.roomId, frontView_->nodeId);
  phase_ = Phase::kStartup;
  static_cast<LoginFrontServerConfState*>(container_->GetStateController()->GetState(confstate::kLoginFrontServer))
      ->StartupRoom();
}

void ClientRunner::OnFrontSelected() {
  if (phase_ != Phase::kStartup) return;
  static_cast<StartupRoomConfState*>(container_->GetStateController()->GetState(confstate::kStartupRoom))
      ->StartupMeetingRoomWhenUserSelectedRoom();
}

// ---- start-up (state 5)

void ClientRunner::OnStartupStage(int32_t stage) {
  if (phase_ != Phase::kStartup) return;
  if (stage == startupstage::kAudioInit) {
    // The room is about to choose its microphone and speaker, by name where
    // one was chosen before: the device lists it looks names up in are read
    // now, as a client showing its devices would.
    container_->GetDeviceManager()->LoadAudioDevice();
    return;
  }
  if (stage != startupstage::kRoomSetUp) return;
  // Without a meeting platform nobody reports the meeting join; the host
  // stands in for it so the start-up does not wait for a report that never
  // comes.
  if (container_->GetOnlineStatusMode() == 0) container_->GetHub()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
}

void ClientRunner::OnModuleResult(int32_t module, int32_t result) {
  if (phase_ != Phase::kStartup) return;
  for (const auto& failure : moduleFailures_) {
    if (failure.first == module) return;
  }
  moduleFailures_.emplace_back(module, result);
  PrintLine(std::string("start-up: ") + ModuleName(module) + " failed (code " + std::to_string(result) + ")");
}

void ClientRunner::OnStartupResult(int32_t result) {
  if (phase_ != Phase::kStartup) return;
  // A failed module leaves the room itself usable (chat, the user list): the
  // room is entered and the failures are named there.
  if (result == startupresult::kOk || result == startupresult::kModuleFailed) {
    static_cast<StartupRoomConfState*>(container_->GetStateController()->GetState(confstate::kStartupRoom))
        ->StartupSuccess();
    return;
  }
  std::string why;
  switch (result) {
    case startupresult::kNeedRoomPassword:
      why = options_.hasRoomPassword ? "room password refused" : "room wants a password";
      break;
    case startupresult::kTimeout:
      why = "the room server did not answer in time";
      break;
    case startupresult::kModuleFailed:
      why = "a room module failed to start";
      break;
    default:
      why = "refused by the server";
      break;
  }
  Fail("cannot enter room " + std::to_string(options_.roomId) + ": " + why + " (code " + std::to_string(result) + ")");
}

void ClientRunner::OnRoomPasswordWanted() {
  if (phase_ != Phase::kStartup || roomPasswordAsked_) return;
  // Asked as a turn of its own: the start-up action is still reporting.
  roomPasswordAsked_ = true;
  platform::MainLoop::Main().Post([this] { AskRoomPassword(); });
}

void ClientRunner::AskRoomPassword() {
  roomPasswordAsked_ = false;
  if (phase_ != Phase::kStartup || leavePosted_) return;
  std::string password;
  std::string error;
  bool given = false;
  if (roomPasswordPrompt_ && roomPasswordPrompts_ < kRoomPasswordPrompts) {
    ++roomPasswordPrompts_;
    // The console watcher must not take the typed password as a chat line.
    console_.Pause();
    given = roomPasswordPrompt_(std::string(options_.hasRoomPassword ? "Password refused; room " : "Room ") +
                                    std::to_string(options_.roomId) + " password: ",
                                &password, &error);
    console_.Resume();
  }
  if (!given) {
    if (error == "interrupted") return;  // the stop signal ends the run
    OnStartupResult(startupresult::kNeedRoomPassword);
    return;
  }
  options_.roomPassword = password;
  options_.hasRoomPassword = true;
  LoginParam login;
  container_->GetLoginInfoFromCache(&login);
  login.RoomPwd = password;
  container_->SetLoginInfoToCache(login);
  static_cast<StartupRoomConfState*>(container_->GetStateController()->GetState(confstate::kStartupRoom))
      ->StartupMeetingRoomWhenInputRoomPassWord();
}

void ClientRunner::OnStartupDone() {
  if (phase_ != Phase::kStartup) return;
  static_cast<MainRoomConfState*>(container_->GetStateController()->GetState(confstate::kMainRoom))
      ->StartMeetingRoom();
}

// ---- in the room (state 6)

void ClientRunner::OnRoomStarted() {
  if (phase_ != Phase::kStartup) return;
  phase_ = Phase::kInRoom;
  CUserManager* users = container_->GetUserManager();
  localUserId_ = users->GetLocalUserID();
  const ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  PrintLine("joined room " + std::to_string(options_.roomId) + " \"" + OneLine(room.strRoomName) + "\" as " +
            UserName(localUserId_));
  // One line per service a failed module took away; the room works without.
  for (const char* service : {"media", "files"}) {
    std::string why;
    for (const auto& [module, result] : moduleFailures_) {
      if (std::string(ModuleService(module)) != service) continue;
      why += (why.empty() ? "" : ", ") + std::string(ModuleName(module)) + " failed (code " +
             std::to_string(result) + ")";
    }
    if (!why.empty()) PrintLine(std::string(service) + " unavailable: " + why + "; chat still works");
  }
  // The room's file list: its files are printed as the list names them, and
  // the file commands act on it.
  roomFiles_ = std::make_unique<RoomFiles>(
      container_.get(), platform::DocumentsFolder() + "downloads/", [this](const std::string& l) { PrintLine(l); },
      [this](const std::string& l) { PrintError(l); }, [this](uint32_t userId) { return UserName(userId); },
      localUserId_);
  roomFiles_->Start();
  // The room's whiteboard session starts now; its events are printed.
  roomWhiteboard_ = std::make_unique<RoomWhiteboard>([this](const std::string& l) { PrintLine(l); },
                                                     [this](const std::string& l) { PrintError(l); });
  if (container_->GetWhiteBoard() != nullptr && container_->CreateWhiteBoard(roomWhiteboard_.get()) == nullptr)
    PrintLine("whiteboard unavailable: the whiteboard did not start; chat still works");
  if (IVideoRenderManager* renders = container_->GetRemoteRenderManager(); renders != nullptr && VideoWanted()) {
    CConfDataContainer* c = container_.get();
    remoteVideo_ = std::make_unique<RemoteVideo>(
        renders,
        [c](uint32_t userId, uint32_t renderId, uint32_t channelId) {
          return c->StartRecvVideo(userId, renderId, channelId);
        },
        [c](uint32_t userId, uint32_t channelId) { c->StopRecvVideo(userId, channelId); });
  }
  {
    CConfDataContainer* c = container_.get();
    remoteScreen_ = std::make_unique<RemoteScreen>(
        [c](uint32_t userId, const vncview::VNCViewConfig& config) {
          return c->StartVncViewEx(userId, config, nullptr) != nullptr;
        },
        [c] { c->StopVncView(); },
        [c](vncview::VNCViewConfig* config) {
          IVncViewMP* viewer = c->GetVncViewer();
          return viewer != nullptr && SUCCEEDED(viewer->GetConfig(config));
        });
  }
  RoomUserList present;
  users->GetUserList(present, 0);
  for (const RoomUserInfo& u : present) {
    if (u.dwUserID == localUserId_) continue;
    RememberStreams(u);
    PrintLine("present: " + UserName(u.dwUserID));
    for (const auto& [channelId, channel] : u.vclMgr.GetChannelMap())
      if (channel.bState == 2) FollowVideo(u.dwUserID, channelId, true);
    if (u.bVNCState == kShareStateOn) FollowShare(u.dwUserID, kShareStateOn);
  }
  for (const auto& [key, on] : earlyVideo_)
    FollowVideo(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key & 0x7FFFFFFFu), on);
  earlyVideo_.clear();
  for (const auto& [userId, state] : earlyShares_) FollowShare(userId, state);
  earlyShares_.clear();
  FollowPlatform();
  NameMissingDevices();
  OpenLocalAudio();
  OpenLocalVideo();
  while (!waitingLines_.empty()) {
    RoomLine(waitingLines_.front());
    waitingLines_.pop_front();
  }
  if (inputEnded_) return Leave(kExitOk);
  if (server_) StartDemoScript();
}

void ClientRunner::NameMissingDevices() {
  CConfConfig* settings = container_->GetConfConfig();
  if (settings == nullptr) return;
  AudioParam audio;
  settings->ReadAudioParam(&audio);
  if (!options_.microphone.empty() && audio.LastCapDevName != options_.microphone)
    PrintError("no microphone \"" + OneLine(options_.microphone) + "\"; using \"" + OneLine(audio.LastCapDevName) + "\"");
  if (!options_.speaker.empty() && audio.LastPlayDevName != options_.speaker)
    PrintError("no speaker \"" + OneLine(options_.speaker) + "\"; using \"" + OneLine(audio.LastPlayDevName) + "\"");
}

bool ClientRunner::RoomHasMedia() const {
  for (const auto& failure : moduleFailures_) {
    if (std::string(ModuleService(failure.first)) == "media") return false;
  }
  return container_ && container_->GetMultiAVMP() != nullptr;
}

bool ClientRunner::VideoWanted() const {
  // A demo without its media (as the idle benchmark runs it) keeps the
  // camera closed and shows nobody: nothing would come, and a render waits
  // for frames every few milliseconds.
  return RoomHasMedia() && (!server_ || options_.demoMedia);
}

void ClientRunner::OpenLocalAudio() {
  // A meeting client opens its microphone in a room with media: the room
  // start-up has captured it and started the speaker; asking the room for
  // the open audio state publishes it, and the other participants start
  // hearing it once the server announces the state. A room whose media
  // module failed has nobody to hear it.
  if (!RoomHasMedia()) return;
  RoomUserInfo local;
  if (container_->GetMultiAVMP() == nullptr || container_->GetUserManager()->GetLocalUser(local) == 0 ||
      local.audioChannel.bHasAudio == 0)
    return;
  auto* room = static_cast<MainRoomConfState*>(container_->GetStateController()->GetState(confstate::kMainRoom));
  IConfMainAction* action = room != nullptr ? room->GetConfMainAction() : nullptr;
  // A request that cannot be sent means the connection is going: its loss
  // is reported by itself.
  if (action != nullptr) action->UserAudioState(localUserId_, local.audioChannel.bID, kAudioStateOpen);
}

void ClientRunner::OpenLocalVideo() {
  // The room start-up made a video device per camera and gave each its
  // parameters; the media processor publishes camera 0's encoded frames.
  // The camera's pictures go into that device, and asking the room for the
  // open video state tells the others to view it.
  if (!VideoWanted() || camera_) return;
  RoomUserInfo local;
  VideoChannel channel;
  if (container_->GetUserManager()->GetLocalUser(local) == 0 || !local.vclMgr.GetChannel(0, channel) ||
      channel.bHasVideo == 0)
    return;
  IVideoDevice* device = container_->GetVideoCapture(static_cast<int>(channel.nCapDevIndex));
  if (device == nullptr) return;
  const platform::camera::CameraConfig cameraConfig = platform::camera::CameraConfigFromEnvironment();
  // The user keeps the camera closed: the others see no video of ours.
  if (cameraConfig.mode == platform::camera::CameraConfig::Mode::kOff) return;
  std::vector<std::string> errors;
  const CameraWriteSettings settings = CameraWriteSettingsFrom(&Environment, &errors);
  for (const std::string& e : errors) PrintError(OneLine(e));
  camera_ = std::make_unique<LocalCamera>(device, settings, cameraConfig);
  if (!camera_->Start()) {
    PrintError("the camera did not start");
    camera_.reset();
    return;
  }
  auto* room = static_cast<MainRoomConfState*>(container_->GetStateController()->GetState(confstate::kMainRoom));
  IConfMainAction* action = room != nullptr ? room->GetConfMainAction() : nullptr;
  if (action != nullptr) action->UserVideoState(localUserId_, channel.bID, kVideoStateOpen);
}

void ClientRunner::FollowVideo(uint32_t userId, uint32_t channelId, bool on) {
  if (userId == localUserId_ || !remoteVideo_) return;
  if (!on) return remoteVideo_->Hide(userId, channelId);
  if (!remoteVideo_->Show(userId, channelId))
    PrintError("cannot show the video of " + UserName(userId) + " (camera " + std::to_string(channelId) + ")");
}

void ClientRunner::PrintVideoReport() {
  if (!remoteVideo_) return;
  for (const RemoteVideo::Stream& s : remoteVideo_->Streams()) {
    const RemoteVideo::Counts c = remoteVideo_->CountsOf(s.userId, s.channelId);
    PrintLine("video: " + UserName(s.userId) + " (camera " + std::to_string(s.channelId) + "): received " +
              std::to_string(c.received) + " frames, decoded " + std::to_string(c.decoded) + ", drawn " +
              std::to_string(c.drawn));
  }
}

void ClientRunner::StopVideo() {
  HideShare();
  remoteScreen_.reset();
  if (camera_) {
    camera_->Stop();
    camera_.reset();
  }
  if (remoteVideo_) {
    remoteVideo_->HideAll();
    remoteVideo_.reset();
  }
}

void ClientRunner::StartDemoScript() {
  if (demoStep_ != 0) return;
  demoStep_ = 1;
  confserver::ScriptedUser peer;
  peer.userId = kDemoPeerId;
  peer.name = "bob";
  peer.displayName = "Bob";
  // Microphone and camera start closed; the script opens them one by one.
  peer.audioState = 1;
  peer.videoState = 1;
  server_->EnterScripted(options_.roomId, peer);
}

void ClientRunner::AdvanceDemoScript() {
  if (!server_ || phase_ != Phase::kInRoom) return;
  const uint32_t room = options_.roomId;
  RoomUserInfo bob;
  const bool known = container_->GetUserManager()->GetUser(kDemoPeerId, bob) != 0;
  if (!known) return;
  // Each step follows what the client has seen of the previous one.
  if (demoStep_ == 1) {
    demoStep_ = 2;
    server_->ScriptedAudioState(room, kDemoPeerId, 0, 2);
  } else if (demoStep_ == 2 && streamOn_[StreamKey(kDemoPeerId, false, 0)]) {
    demoStep_ = 3;
    server_->ScriptedVideoState(room, kDemoPeerId, 0, 2);
  } else if (demoStep_ == 3 && streamOn_[StreamKey(kDemoPeerId, true, 0)]) {
    demoStep_ = 4;
    server_->ScriptedChat(room, kDemoPeerId,
                          "Hello " + options_.user +
                              ", welcome to the demo room! Type a line to chat, \"/files\" to list the room's files, "
                              "\"/get N\" to download one, \"/put PATH\" to upload; end of input leaves.");
    ShareDemoFile();
    StartDemoWhiteboard();
    StartDemoMedia();
  } else if (demoStep_ == 4 && DemoMediaShown()) {
    // Once every media line is out, the participant shares its desktop.
    demoStep_ = 5;
    StartDemoShare();
  }
}

// ---- demo files

bool ClientRunner::StartDemoFileServers(confserver::ServerEntry* files, confserver::ServerEntry* wb) {
  IComponentFactory* factory = container_->GetComponentFactory();
  // The store is thrown away with the run: what an earlier run left is gone.
  demoFileStore_ = platform::DocumentsFolder() + "demo-files/";
  std::error_code ec;
  std::filesystem::remove_all(demoFileStore_, ec);
  std::filesystem::create_directories(demoFileStore_, ec);
  std::filesystem::permissions(demoFileStore_, std::filesystem::perms::owner_all, ec);
  fileServer_ = std::make_unique<testing_support::TestFileServer>(factory);
  testing_support::TestFileServer::Options fo;
  fo.storeFolder = demoFileStore_;
  wbServer_ = std::make_unique<testing_support::TestWBServer>(factory);
  if (!fileServer_->Start(fo) || !wbServer_->Start()) {
    StopDemoFileServers();
    return false;
  }
  files->addr = fileServer_->ListLink();
  files->appId = fo.listAppId;
  wb->addr = wbServer_->AddrLink();
  wb->appId = testing_support::TestWBServer::Options{}.appId;
  return true;
}

void ClientRunner::StopDemoFileServers() {
  if (fileServer_) fileServer_->Stop();
  fileServer_.reset();
  if (wbServer_) wbServer_->Stop();
  wbServer_.reset();
  if (!demoFileStore_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(demoFileStore_, ec);
    demoFileStore_.clear();
  }
}

void ClientRunner::ShareDemoFile() {
  if (!fileServer_) return;
  testing_support::TestFileServer::FileSpec file;
  file.displayName = "welcome.txt";
  file.fileName = "welcome";
  file.exName = "TXT";
  file.creatorId = kDemoPeerId;
  std::string text = "Welcome to the Korvana demo room.\n";
  for (int i = 1; i <= 200; ++i) text += "Line " + std::to_string(i) + " of the file Bob shared.\n";
  file.subFiles.emplace_back("welcome.txt", text, true);
  fileServer_->AddFile(file, static_cast<int>(options_.roomId));
}

void ClientRunner::StartDemoWhiteboard() {
  if (!wbServer_ || demoWhiteboard_) return;
  const RoomServerEntry& entry = container_->GetCurrentRoomInfo().servers.WBDoc;
  DemoWhiteboardUser::Options o;
  o.addrLink = entry.Addr;
  o.appId = entry.AppID;
  o.room = entry.Guid;
  o.userId = kDemoPeerId;
  o.checkCode = entry.CheckCode;
  o.folder = demoFileStore_ + "whiteboard/";
  demoWhiteboard_ = std::make_unique<DemoWhiteboardUser>(container_->GetComponentFactory());
  if (!demoWhiteboard_->Start(o)) {
    PrintError("the demo participant's whiteboard did not start");
    demoWhiteboard_.reset();
  }
}

// ---- screen share

void ClientRunner::FollowShare(uint32_t userId, uint8_t state) {
  if (userId == localUserId_ || !remoteScreen_) return;
  auto it = std::find(sharers_.begin(), sharers_.end(), userId);
  if (state == kShareStateOn) {
    if (it != sharers_.end()) return;
    sharers_.push_back(userId);
    PrintLine("screen share: " + UserName(userId) + " is sharing");
    ShowShare(userId);
    return;
  }
  if (state != kShareStateOff || it == sharers_.end()) return;
  sharers_.erase(it);
  const bool shown = remoteScreen_->Shown() == userId;
  if (shown) HideShare();
  PrintLine("screen share: " + UserName(userId) + " stopped sharing");
  // Back to the share before it, when that one is still on.
  if (shown && !sharers_.empty()) ShowShare(sharers_.back());
}

void ClientRunner::ShowShare(uint32_t userId) {
  // The room holds one viewer: the share shown so far gives way.
  HideShare();
  if (!remoteScreen_->Show(userId)) {
    PrintError("cannot show the screen share of " + UserName(userId));
    return;
  }
  shareReports_[userId].name = UserName(userId);
  Rewatch();
}

void ClientRunner::HideShare() {
  if (!remoteScreen_ || remoteScreen_->Shown() == 0) return;
  ShareReport& report = shareReports_[remoteScreen_->Shown()];
  report.drawn += remoteScreen_->Drawn();
  if (remoteScreen_->width() > 0) {
    report.width = remoteScreen_->width();
    report.height = remoteScreen_->height();
    report.shrunk = remoteScreen_->shrunk();
  }
  remoteScreen_->Hide();
}

void ClientRunner::OnViewerEvent(uint32_t event) {
  if (phase_ != Phase::kInRoom || !remoteScreen_ || remoteScreen_->Shown() == 0) return;
  const uint32_t userId = remoteScreen_->Shown();
  switch (event) {
    case 2:  // the screen-share server refused the viewer, or was not reached
      PrintError("cannot show the screen share of " + UserName(userId) + ": the screen-share server refused it");
      HideShare();
      return;
    case 6:  // the stream broke; the room has restarted the viewer
      // What the broken viewer drew is noted while its view is still there.
      remoteScreen_->Drawn();
      return;
    case 5:  // the view's size changed: the viewer drew
      remoteScreen_->OnViewerDrew();
      CheckScreenShare();
      if (remoteScreen_->Awaiting()) Rewatch();
      return;
    default:
      return;
  }
}

void ClientRunner::CheckScreenShare() {
  if (phase_ != Phase::kInRoom || !remoteScreen_) return;
  int width = 0;
  int height = 0;
  if (!remoteScreen_->TakeFirstPicture(&width, &height)) return;
  const std::string name = UserName(remoteScreen_->Shown());
  if (width <= 0) return PrintLine("screen share: " + name + "'s screen is shown");
  PrintLine("screen share: " + name + "'s screen " + std::to_string(width) + "x" + std::to_string(height) +
            (remoteScreen_->shrunk() ? " (shrunk to fit)" : ""));
}

void ClientRunner::PrintShareReport() {
  for (const auto& [userId, r] : shareReports_) {
    std::string line = "screen share: " + r.name + ": " + std::to_string(r.drawn) + " updates drawn";
    if (r.width > 0)
      line += ", " + std::to_string(r.width) + "x" + std::to_string(r.height) + (r.shrunk ? " (shrunk to fit)" : "");
    PrintLine(line);
  }
}

void ClientRunner::StartDemoShare() {
  if (!shareServer_ || !server_->ScriptedVNCState(options_.roomId, kDemoPeerId, kShareStateOn)) return;
  // A few rectangles of the desktop change every second, so that the
  // update rate shows.
  shareChanger_ = std::thread([this] {
    uint32_t seed = kDemoShareSeed;
    std::unique_lock<std::mutex> lock(shareChangerLock_);
    while (!shareChangerWake_.wait_for(lock, std::chrono::milliseconds(kDemoShareChangeMs),
                                       [this] { return shareChangerStop_; })) {
      for (int i = 0; i < 3; ++i) {
        ++seed;
        const int w = 96;
        const int h = 64;
        const int x = static_cast<int>((seed * 131u) % (kDemoShareWidth - w));
        const int y = static_cast<int>((seed * 71u) % (kDemoShareHeight - h));
        shareServer_->Change(x, y, w, h, seed);
      }
    }
  });
}

void ClientRunner::StopDemoShare() {
  if (shareChanger_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(shareChangerLock_);
      shareChangerStop_ = true;
    }
    shareChangerWake_.notify_all();
    shareChanger_.join();
  }
  if (shareServer_) {
    shareServer_->Stop();
    shareServer_.reset();
  }
}

// ---- demo media

void ClientRunner::StartDemoMedia() {
  if (!mediaServer_ || demoMediaStarted_ || !options_.demoMedia) return;
  demoMediaStarted_ = true;
  Rewatch();
  mediaBot_ = std::make_unique<testing_support::MediaBot>(container_->GetComponentFactory());
  testing_support::MediaBot::Options bot;
  // The participant joins the meeting at the platform's gateway as the
  // client does; its streams are granted there.
  bot.platformAddr = platformServer_ ? platformServer_->AddrLink() : std::string();
  bot.meeting = kDemoMeeting;
  bot.gatewayAppId = kDemoMediaAppId;
  if (bot.platformAddr.empty()) {
    bot.addrLink = mediaServer_->AddrLink();
    bot.appId = kDemoMediaAppId;
  }
  bot.userId = std::to_string(kDemoPeerId);
  // The participant's camera is the pattern camera; the participant listens
  // to the client's microphone stream and watches its camera.
  bot.videoPatternSeed = kDemoPeerPatternSeed;
  bot.hearUserId = std::to_string(localUserId_);
  bot.seeUserId = std::to_string(localUserId_);
  if (!mediaBot_->Start(bot)) {
    PrintError("the demo participant's media did not start");
    mediaBot_.reset();
  }
  // The default microphone feeds the local audio stream and the default
  // speaker plays the participant (a virtual device when there is no sound
  // server); the participant's audio is received by the room itself once it
  // reports its audio on, its camera is played here as a viewer would.
  CAvDataContainer* devices = container_->GetDeviceManager()->Devices();
  if (devices->StartCapture(av_device::kAudioDefaultDevice) < 0) PrintError("local audio capture did not start");
  if (devices->StartPlay(av_device::kAudioDefaultDevice) < 0) PrintError("local audio play did not start");
  // The participant's camera shows in a view of its own since the room
  // said it is on, as every other participant's does.
}

void ClientRunner::DemoFrames(uint64_t* audio, uint64_t* video) {
  *audio = 0;
  *video = 0;
  if (!container_) return;
  RoomUserInfo peer;
  IAudioDevice* device = container_->GetAudioDevice();
  if (device != nullptr && container_->GetUserManager()->GetUser(kDemoPeerId, peer) != 0 &&
      peer.audioChannel.dwSourceID != 0)
    *audio = StandinFramesReceived(device, peer.audioChannel.dwSourceID);
  if (remoteVideo_) *video = remoteVideo_->CountsOf(kDemoPeerId, 0).received;
}

void ClientRunner::CheckDemoMedia() {
  if (!demoMediaStarted_ || phase_ != Phase::kInRoom) return;
  if (!demoMediaHeard_ && mediaBot_ && mediaBot_->MsHeard() >= kDemoHeardMs) {
    demoMediaHeard_ = true;
    PrintLine("media: " + UserName(kDemoPeerId) + " is receiving your audio");
  }
  if (!demoMediaSeen_ && mediaBot_ && mediaBot_->PicturesSeen() >= kDemoSeenPictures) {
    demoMediaSeen_ = true;
    PrintLine("media: " + UserName(kDemoPeerId) + " is receiving your video");
  }
  if (!demoMediaPlaying_) {
    uint64_t audio = 0;
    uint64_t video = 0;
    DemoFrames(&audio, &video);
    if (audio == 0 || video == 0) return;
    demoMediaPlaying_ = true;
    PrintLine("media: receiving audio and video from " + UserName(kDemoPeerId));
  }
  AdvanceDemoScript();
}

bool ClientRunner::DemoMediaShown() const {
  // Playing, and the participant said it hears the client (and sees it,
  // when the client has a camera open).
  return demoMediaPlaying_ && (!mediaBot_ || (demoMediaHeard_ && (demoMediaSeen_ || !camera_)));
}

void ClientRunner::PrintDemoMedia() {
  if (!demoMediaStarted_) return;
  uint64_t audio = 0;
  uint64_t video = 0;
  DemoFrames(&audio, &video);
  PrintLine("media: " + UserName(kDemoPeerId) + " (id " + std::to_string(kDemoPeerId) + "): audio " +
            std::to_string(audio) + " frames, video " + std::to_string(video) + " frames");
  // Both ways of the audio: packets and level (0 to 100) of the microphone
  // sent, and of the participant heard.
  IAudioDevice* device = container_ ? container_->GetAudioDevice() : nullptr;
  auto* real = dynamic_cast<av_device::CAudioDevice*>(device);
  if (real == nullptr) return;
  int32_t heard = 0;
  int32_t spoken = 0;
  real->GetPlayEnergy(&heard, nullptr, nullptr);
  real->GetCapEnergy(&spoken, nullptr, nullptr);
  PrintLine("audio: sent " + std::to_string(real->PacketsSent()) + " packets (level " + std::to_string(spoken) +
            "), received " + std::to_string(audio) + " packets (level " + std::to_string(heard) + ")");
  // What the participant heard of the client's microphone: packets, level
  // (0 to 100) and the dominant tone, when one stands out.
  if (mediaBot_) {
    const uint32_t tone = mediaBot_->HeardToneHz();
    PrintLine("media: " + UserName(kDemoPeerId) + " heard " + std::to_string(mediaBot_->PacketsHeard()) +
              " packets (level " + std::to_string(mediaBot_->HeardLevel()) + ", " +
              (tone != 0 ? "tone " + std::to_string(tone) + " Hz" : std::string("no tone")) + ")");
    // What the participant saw of the client's camera: frames received,
    // pictures decoded and whether the last is the pattern camera's.
    uint32_t seed = 0;
    const bool pattern = mediaBot_->PatternSeen(&seed);
    PrintLine("media: " + UserName(kDemoPeerId) + " saw " + std::to_string(mediaBot_->FramesSeen()) +
              " video frames (decoded " + std::to_string(mediaBot_->PicturesSeen()) + ", " +
              (pattern ? "pattern " + std::to_string(seed) : std::string("no pattern")) + ")");
  }
}

void ClientRunner::StopDemoMedia() {
  if (mediaBot_) {
    mediaBot_->Stop();
    mediaBot_.reset();
  }
}

void ClientRunner::OnRoomLeft() {
  if (phase_ != Phase::kLeaving) return;
  if (leaveCode_ == kExitOk) PrintLine("left room " + std::to_string(options_.roomId));
  Finish(leaveCode_);
}

void ClientRunner::OnLocalKicked() {
  PrintError("removed from room " + std::to_string(options_.roomId) + " by the server");
  Leave(kExitError);
}

void ClientRunner::OnRoomClosed() {
  PrintLine("room closed");
  Leave(kExitOk);
}

void ClientRunner::OnConnectionLost(const char* what) {
  if (phase_ == Phase::kLeaving || phase_ == Phase::kDone) return;
  Fail(what);
}

void ClientRunner::OnReconnecting() {
  if (phase_ != Phase::kInRoom || reconnecting_) return;
  reconnecting_ = true;
  PrintLine("connection to the room lost, reconnecting");
}

void ClientRunner::OnReconnected() {
  if (phase_ != Phase::kInRoom || !reconnecting_) return;
  reconnecting_ = false;
  PrintLine("connection to the room is back");
}

void ClientRunner::RememberStreams(const RoomUserInfo& user) {
  if (user.audioChannel.bHasAudio != 0)
    streamOn_[StreamKey(user.dwUserID, false, user.audioChannel.bID)] = user.audioChannel.bState == 2;
  for (const auto& [channelId, channel] : user.vclMgr.GetChannelMap())
    streamOn_[StreamKey(user.dwUserID, true, channelId)] = channel.bState == 2;
}

bool ClientRunner::StreamChanged(uint32_t userId, bool video, uint32_t channel, bool on) {
  const auto [it, inserted] = streamOn_.emplace(StreamKey(userId, video, channel), on);
  if (inserted) return true;
  if (it->second == on) return false;
  it->second = on;
  return true;
}

// ---- console

void ClientRunner::OnInputLine(const std::string& line) {
  if (line.empty()) return;
  if (phase_ == Phase::kInRoom && reconnecting_) {
    // Nothing reaches the room until the connection is back; say so rather
    // than let the line vanish.
    PrintError("not sent (reconnecting): " + OneLine(line));
    return;
  }
  if (phase_ == Phase::kInRoom) return RoomLine(line);
  if ((phase_ == Phase::kWeb && RoomWanted()) || phase_ == Phase::kLogin || phase_ == Phase::kRoomList ||
      phase_ == Phase::kStartup) {
    // Kept until the room is entered; bounded so a flood before the join
    // cannot grow without limit.
    if (waitingLines_.size() < 256) waitingLines_.push_back(line);
  }
}

void ClientRunner::OnInputEnd() {
  inputEnded_ = true;
  if (phase_ == Phase::kInRoom) return Leave(kExitOk);
  // Lines typed before the room was entered are still sent once inside;
  // without any, there is nothing to wait for.
  // A web sign-in without a room ends by itself.
  if (phase_ == Phase::kWeb && !RoomWanted()) return;
  if ((phase_ == Phase::kWeb || phase_ == Phase::kLogin || phase_ == Phase::kRoomList || phase_ == Phase::kStartup) &&
      waitingLines_.empty() && !leavePosted_) {
    PrintLine("end of input: not entering room " + std::to_string(options_.roomId));
    Leave(kExitOk);
  }
}

void ClientRunner::OnStopSignal() {
  if (leavePosted_ || phase_ == Phase::kLeaving || phase_ == Phase::kDone) return;
  if (phase_ == Phase::kInRoom) return Leave(kExitOk);
  PrintError(RoomWanted() ? "interrupted before the room was entered" : "interrupted before the web sign-in ended");
  Leave(kExitError);
}

void ClientRunner::RoomLine(const std::string& line) {
  if (roomFiles_ && roomFiles_->Command(line)) return;
  SendChat(line);
}

void ClientRunner::SendChat(const std::string& text) {
  auto* state = static_cast<MainRoomConfState*>(container_->GetStateController()->GetState(confstate::kMainRoom));
  IConfMainAction* action = state != nullptr ? state->GetConfMainAction() : nullptr;
  if (action == nullptr) return;
  ChatMsgInfo msg;
  msg.SrcUserID = localUserId_;
  msg.DstUserID = 0;
  msg.Text = text;
  if (FAILED(action->ChatMsg(msg))) {
    PrintError("chat message not sent");
    return;
  }
  if (server_) server_->ScriptedChat(options_.roomId, kDemoPeerId, "You said: " + text);
}

// ---- ending

void ClientRunner::Leave(int code) {
  // Called from inside the engine's callbacks too: the leave itself runs as
  // its own turn of the loop, so the action that reported is not torn down
  // under its own feet.
  if (leavePosted_) return;
  leavePosted_ = true;
  platform::MainLoop::Main().Post([this, code] { LeaveNow(code); });
}

void ClientRunner::LeaveNow(int code) {
  ConfStateController* ctl = container_ ? container_->GetStateController() : nullptr;
  switch (phase_) {
    case Phase::kInRoom: {
      phase_ = Phase::kLeaving;
      leaveCode_ = code;
      phaseStartMs_ = WBASELIB::GetTickMs();
      Rewatch();
      // Counted before the leave releases the players; the camera and the
      // views go before the room releases the device and the renders.
      PrintDemoMedia();
      PrintVideoReport();
      HideShare();
      PrintShareReport();
      StopVideo();
      // Transfers end before the room releases its file list; whiteboard
      // events are not news any more.
      if (roomFiles_) roomFiles_->Stop();
      if (roomWhiteboard_) roomWhiteboard_->Mute();
      auto* room = static_cast<MainRoomConfState*>(ctl->GetState(confstate::kMainRoom));
      room->ExitMeetingRoom();
      return;
    }
    case Phase::kWeb:
      if (webSignIn_) webSignIn_->Cancel();
      return Finish(code);
    case Phase::kLogin:
    case Phase::kRoomList:
      static_cast<LoginFrontServerConfState*>(ctl->GetState(confstate::kLoginFrontServer))->CancelLogin();
      return Finish(code);
    case Phase::kStartup:
      static_cast<StartupRoomConfState*>(ctl->GetState(confstate::kStartupRoom))->ExitStartupMeetingRoom();
      return Finish(code);
    case Phase::kLeaving:
    case Phase::kDone:
      return;
  }
}

void ClientRunner::Fail(const std::string& message) {
  if (leavePosted_ || phase_ == Phase::kLeaving || phase_ == Phase::kDone) return;
  PrintError(message);
  Leave(kExitError);
}

void ClientRunner::Finish(int code) {
  if (finished_) return;
  finished_ = true;
  exitCode_ = code;
  phase_ = Phase::kDone;
  platform::MainLoop::Main().Quit();
}

bool ClientRunner::Watching() const {
  if (phase_ != Phase::kInRoom) return true;
  if (remoteScreen_ && remoteScreen_->Awaiting()) return true;
  return demoMediaStarted_ && (!demoMediaPlaying_ || (mediaBot_ && (!demoMediaHeard_ || !demoMediaSeen_)));
}

void ClientRunner::Rewatch() {
  // Ends a long sleep of the loop in Run; it then watches again.
  platform::MainLoop::Main().Quit();
}

void ClientRunner::CheckDeadline() {
  if (finished_) return;
  const uint32_t elapsed = WBASELIB::GetTickMs() - phaseStartMs_;
  if (phase_ == Phase::kLeaving) {
    if (elapsed > kLeaveLimitMs) Finish(leaveCode_);
    return;
  }
  if (phase_ == Phase::kWeb && elapsed > kJoinLimitMs) return Fail("the web service did not answer in time");
  if (phase_ != Phase::kInRoom && elapsed > kJoinLimitMs) Fail("the server did not let us into the room in time");
}

// ---- output

void ClientRunner::PrintLine(const std::string& line) {
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void ClientRunner::PrintError(const std::string& line) {
  std::fprintf(err_, "korvana: %s\n", line.c_str());
  std::fflush(err_);
}

std::string ClientRunner::UserName(uint32_t userId) {
  RoomUserInfo u;
  if (container_ && container_->GetUserManager()->GetUser(userId, u) != 0) {
    if (!u.strNickName.empty()) return OneLine(u.strNickName);
    if (!u.strUserName.empty()) return OneLine(u.strUserName);
  }
  return "user " + std::to_string(userId);
}

}  // namespace host
