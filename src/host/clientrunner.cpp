#include "clientrunner_internal.h"
#include "clientrunner_platformevents.h"

#include <unistd.h>

#include "analytics/deviceinfo.h"
#include "bridge/clientsupport.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configadaptor.h"
#include "bridge/configchanneladapter.h"
#include "bridge/paasonlineadaptor.h"
#include "servers/conference/confserver.h"
#include "servers/files/fileserver.h"
#include "demo/demoplatformuser.h"
#include "demo/demowhiteboard.h"
#include "demo/demoweb.h"
#include "diaglog/logmanager.h"
#include "host/reports.h"
#include "host/roomlines.h"
#include "host/websignin.h"
#include "servers/platform/platformserver.h"
#include "platform/documents.h"
#include "servers/media/mediaserver.h"
#include "servers/screenshare/screenshareserver.h"
#include "servers/whiteboard/wbserver.h"
#include "platform/camera/videocapture.h"
#include "services/networkuse.h"
// The demo's media publisher: the media server's header-only bot, which the
// program shares with the tests.
#include "servers/media/mediabot.h"

namespace host {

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

bool ClientRunner::StartEngine() {
  // The engine is started through the bridge, as the app starts it: the
  // bundle's configuration, the documents folder as the local folder.
  // The online manager is seen through the presence layer's adaptor.
  bridge::InstallPresenceOnlineMgrAdaptor();
  bridge::ConfDataContainerAdaptor* core = bridge::ConfDataContainerAdaptor::getInstance();
  core->str_localDirPath = platform::DocumentsFolder();
  if (!core->initDataContainer() || !core->lastStart().engineStarted) {
    if (core->config) core->releaseDataContainer();
    return false;
  }
  engineStarted_ = true;
  // The entrance request names the device by the id of its usage reports
  // (the one their kit keeps in the documents folder's secret store).
  const std::string deviceId = analytics::StoredZulqUDID(platform::DocumentsFolder());
  if (!deviceId.empty() && core->config) core->config->SetDeviceID(deviceId);
  AttachWebClient();
  WatchPlatformLogin();
  // The feature switches go in before the room: the audio device and its
  // encoder read theirs when the room creates them.
  ApplyFeatureSwitches();
  // Devices chosen by name are the room's saved choice: the room start-up
  // looks each name up in the device lists (the first device when none has
  // it).
  if (!options_.microphone.empty() || !options_.speaker.empty()) {
    if (const std::shared_ptr<bridge::ConfConfigAdaptor>& settings = core->config) {
      bridge::AudioParamObj audio;
      settings->ReadAudioParam(&audio);
      if (!options_.microphone.empty()) audio.strLastCapDevName = options_.microphone;
      if (!options_.speaker.empty()) audio.strLastPlayDevName = options_.speaker;
      settings->WriteAudioParam(&audio);
    }
  }
  return true;
}

void ClientRunner::ApplyFeatureSwitches() {
  // Engine parts read a switch either as the service's value or as a local
  // value of the device, so each is stored as both (a local value without
  // conditions).
  for (const auto& [key, value] : options_.features) {
    if (!bridge::SetServiceFeatureText(key, value) ||
        !bridge::ConfigChannelAdapter::getInstance()->localSet(key, {}, 0, value))
      PrintError("feature " + OneLine(key) + " could not be set");
  }
}

void ClientRunner::StopEngine() {
  platform::MainLoop& loop = platform::MainLoop::Main();
  // The app services let go of the usage reports' agent before the reports
  // stop.
  ReleaseAgentLinks();
  // A report on its way is seen to its end, and the usage reports send what
  // they hold, while the engine they use still runs.
  // The way in lets go of the front service's signals first.
  StopChain();
  if (reports_) reports_->Stop();
  reports_.reset();
  StopWeb();
  // The whiteboard's adaptor is let go while the room's whiteboard it
  // reaches is there: leaving the room frees it.
  StopRoomWhiteboard();
  // The camera and the views go before the room releases the device and the
  // render manager they use.
  StopWatchingMediaLink();
  StopVideo();
  roomFiles_.reset();
  // The data area goes while the room holds its whiteboard, the audio and
  // video service before the room releases its audio.
  EndRoomDataAndAV();
  if (engineStarted_) {
    // Nothing happens here when no room runs.
    if (bridge::MeetingRoomStateAdaptor* room = RoomAdaptor()) room->exitMeetingRoom();
  }
  // The room's services end; the room service's adaptor goes before the
  // engine it reports from.
  StopAppServices();
  if (engineStarted_) bridge::ConfDataContainerAdaptor::getInstance()->exitRoom();
  StopWatchingViewerEvents();
  StopDemoServers();
  // The hub's events are no news any more.
  roomView_.reset();
  if (engineStarted_) {
    bridge::ConfDataContainerAdaptor::getInstance()->releaseDataContainer();
    engineStarted_ = false;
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
  if (!options_.webCa.empty() && access(options_.webCa.c_str(), R_OK) != 0) {
    PrintError("web CA file: cannot read " + options_.webCa);
    StopEngine();
    return kExitUsage;
  }
  Reports::Settings reporting;
  reporting.demoAnalytics = options_.demo();
  reporting.reportServer = options_.reportServer;
  reporting.reportPassword = options_.reportPassword;
  reporting.reportCa = options_.reportCa;
  reporting.centreQueries = !options_.demo();
  reporting.centreCa = options_.webCa;
  reports_ = std::make_unique<Reports>(
      reporting, [this](const std::string& l) { PrintLine(l); }, [this](const std::string& l) { PrintError(l); });
  reports_->Start();
  // The program's start-up puts the app services behind the bridge.
  StartAppServices();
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

  // The login server is the front service's current record: the login
  // parameters the core uses come from it.
  if (RoomWanted() && !UseLoginServer(link_)) {
    PrintError("no login server in " + link_);
    StopEngine();
    return kExitError;
  }

  // The room's events come through the room's hub, which the room service's
  // adaptor reports to once the room starts.
  roomView_ = std::make_unique<RoomView>(this);
  WatchViewerEvents();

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
    phaseStartMs_ = PhaseClockMs();
    webSignIn_ = std::make_unique<WebSignIn>(
        webFront_.get(), platformLogin_, platformServer_ ? platformServer_->AddrLink() : std::string(),
        "korvana-" + std::to_string(getpid()), [this](const std::string& line) { PrintLine(line); },
        [this](bool ok, const std::string& error) { OnWebDone(ok, error); });
    webSignIn_->Start(options_.user, options_.password);
  } else {
    StartSignIn();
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
  return exitCode_;
}

// ---- console

void ClientRunner::OnInputLine(const std::string& line) {
  // Nothing typed after "/quit" counts.
  if (line.empty() || inputEnded_) return;
  if (line == "/quit") return OnInputEnd();
  if (line == "/users" && phase_ == Phase::kInRoom) return PrintUsers();
  if (line == "/help") return PrintLine("commands:\n" + RoomCommandList().substr(0, RoomCommandList().size() - 1));
  if (phase_ == Phase::kInRoom && reconnecting_) {
    // Nothing reaches the room until the connection is back; say so rather
    // than let the line vanish.
    PrintError("not sent (reconnecting): " + OneLine(line));
    return;
  }
  if (phase_ == Phase::kInRoom) return RoomLine(line);
  if ((phase_ == Phase::kWeb && RoomWanted()) || phase_ == Phase::kSignIn || phase_ == Phase::kStartup) {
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
  if ((phase_ == Phase::kWeb || phase_ == Phase::kSignIn || phase_ == Phase::kStartup) &&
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
  if (roomWhiteboard_ && roomWhiteboard_->Command(line)) return;
  if (line == "/present") return AskToPresent();
  if (reports_ && reports_->Command(line)) return;
  if (VoteLine(line) || PrivateChatLine(line)) return;
  if (line[0] == '/') {
    // A mistyped command must not reach the room as chat.
    return PrintError("unknown command \"" + OneLine(line.substr(0, line.find(' '))) + "\", not sent (commands: " +
                      RoomCommandNames() + ")");
  }
  // Chat goes out as UTF-8 text only.
  if (const size_t bad = FirstInvalidUtf8(line); bad != line.size())
    return PrintError("not sent: the line is not UTF-8 text (byte " + std::to_string(bad + 1) + " of " +
                      std::to_string(line.size()) + ")");
  SendChat(line);
}

void ClientRunner::AskToPresent() {
  bridge::RoomUserInfoObj self;
  const auto& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  if (users && users->getUser(localUserId_, &self) && self.bDataState == 2)
    return PrintError("presenter: you are the presenter already");
  bridge::MeetingRoomStateAdaptor* room = RoomAdaptor();
  if (room == nullptr) return PrintError("presenter: the room cannot be asked");
  // Applying (1): the chair answers by making the user presenter (2).
  room->UserDataState(localUserId_, 1);
  PrintLine("presenter: you asked to present");
}

void ClientRunner::SendChat(const std::string& text) {
  // Public chat: to nobody in particular, in the room's own colour.
  if (bridge::MeetingRoomStateAdaptor* room = RoomAdaptor()) room->ChatMsg(localUserId_, 0, nullptr, text);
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
  switch (phase_) {
    case Phase::kInRoom: {
      if (reports_) reports_->RoomLeft();
      phase_ = Phase::kLeaving;
      leaveCode_ = code;
      phaseStartMs_ = PhaseClockMs();
      Rewatch();
      // Counted before the leave releases the players; the camera and the
      // views go before the room releases the device and the renders.
      PrintDemoMedia();
      PrintVideoReport();
      HideShare();
      PrintShareReport();
      StopWatchingMediaLink();
      StopVideo();
      // Transfers end before the room releases its file list; whiteboard
      // events are not news any more.
      if (roomFiles_) roomFiles_->Stop();
      if (roomWhiteboard_) roomWhiteboard_->Mute();
      // The audio and video service goes before the room releases its audio.
      LeaveRoomAVService();
      // How the connection was while the room still runs.
      if (bridge::MeetingRoomStateAdaptor* room = RoomAdaptor()) {
        PrintLine(NetworkLevelLine(room->checkNetState()));
        room->exitMeetingRoom();
      }
      // The room is gone once the steps it posted have run.
      platform::MainLoop::Main().Post([this] { OnRoomLeft(); });
      return;
    }
    case Phase::kWeb:
      if (webSignIn_) webSignIn_->Cancel();
      return Finish(code);
    case Phase::kSignIn:
    case Phase::kStartup:
      // The link or the join on its way is given up.
      StopChain();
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
  const uint32_t elapsed = PhaseClockMs() - phaseStartMs_;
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
  KV_APP_LOG_ERROR("%s", line.c_str());
  std::fprintf(err_, "korvana: %s\n", line.c_str());
  std::fflush(err_);
}

std::string ClientRunner::UserName(uint32_t userId) {
  bridge::RoomUserInfoObj u;
  const std::shared_ptr<bridge::UserMgrAdaptor>& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
  if (users && users->getUser(userId, &u)) {
    if (!u.strNickName.empty()) return OneLine(u.strNickName);
    if (!u.strUserName.empty()) return OneLine(u.strUserName);
  }
  return "user " + std::to_string(userId);
}

}  // namespace host
