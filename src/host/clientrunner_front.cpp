#include "clientrunner_internal.h"

#include "bridge/confdatacontaineradaptor.h"

namespace host {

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
  frontState_->queryRoomList();
}

void ClientRunner::OnRoomList(bool found) {
  if (phase_ != Phase::kRoomList) return;
  if (!found) {
    Fail("room " + std::to_string(options_.roomId) + " not found on the server");
    return;
  }
  bridge::ConfDataContainerAdaptor::getInstance()->setCurrentRoomInfoByID(options_.roomId, frontView_->nodeId);
  phase_ = Phase::kStartup;
  frontState_->startupRoom();
  // The start-up follows once the login's last step has run.
  platform::MainLoop::Main().Post([this] { OnFrontSelected(); });
}

void ClientRunner::OnFrontSelected() {
  if (phase_ != Phase::kStartup) return;
  startupState_->StartupMeetingRoomWhenUserSelectedRoom();
}

// ---- start-up (state 5)

void ClientRunner::OnStartupStage(int32_t stage) {
  if (phase_ != Phase::kStartup) return;
  if (stage == bridge::kStartupStageAudioInit) {
    // The room is about to choose its microphone and speaker, by name where
    // one was chosen before: the device lists it looks names up in are read
    // now, as a client showing its devices would.
    bridge::LoadAudioDeviceLists();
    return;
  }
  if (stage != bridge::kStartupStageRoomSetUp) return;
  // Without a meeting platform nobody reports the meeting join; the host
  // stands in for it so the start-up does not wait for a report that never
  // comes.
  bridge::ReportMeetingJoinWithoutPlatform();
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
  if (result == bridge::kStartupResultOk || result == bridge::kStartupResultModuleFailed) {
    startupState_->StartupSuccess();
    // The room starts once the start-up's last step has run.
    platform::MainLoop::Main().Post([this] { OnStartupDone(); });
    return;
  }
  std::string why;
  switch (result) {
    case bridge::kStartupResultNeedRoomPassword:
      // Said with how to give one: without a terminal the prompt cannot.
      why = options_.hasRoomPassword
                ? "room password refused (give the right one with --room-password-file FILE or " +
                      std::string(kRoomPasswordVariable) + ")"
                : "room wants a password (give it with --room-password-file FILE or " +
                      std::string(kRoomPasswordVariable) + ")";
      break;
    case bridge::kStartupResultTimeout:
      why = "the room server did not answer in time";
      break;
    case bridge::kStartupResultModuleFailed:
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
    OnStartupResult(bridge::kStartupResultNeedRoomPassword);
    return;
  }
  options_.roomPassword = password;
  options_.hasRoomPassword = true;
  bridge::ConfDataContainerAdaptor* core = bridge::ConfDataContainerAdaptor::getInstance();
  bridge::LoginParamObj login;
  core->getLoginParamFromCache(&login);
  login.strRoomPassword = password;
  core->setLoginParamToCache(&login);
  startupState_->StartupMeetingRoomWhenInputRoomPassWord();
}

void ClientRunner::OnStartupDone() {
  if (phase_ != Phase::kStartup) return;
  roomState_->startMeetingRoom();
  // The room is entered once the steps its start posted have run.
  platform::MainLoop::Main().Post([this] { OnRoomStarted(); });
}

}  // namespace host
