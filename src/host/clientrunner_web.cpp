#include "clientrunner_internal.h"
#include "clientrunner_platformevents.h"

#include <unistd.h>

#include <random>

#include "bridge/meetingfrontmanager.h"
#include "demo/demoweb.h"
#include "host/websignin.h"
#include "platform/documents.h"
#include "platformserver/platformserver.h"

namespace host {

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
  if (!caFile.empty() && access(caFile.c_str(), R_OK) != 0) {
    PrintError("web CA file: cannot read " + caFile);
    return kExitUsage;
  }
  if (access(configPath.c_str(), R_OK) != 0) {
    PrintError("web config: cannot read " + configPath);
    return kExitUsage;
  }
  // A manager of the runner's own: its pending tasks and their time-out
  // checks end with the web use at StopWeb, before the engine is released.
  webFront_ = bridge::MeetingFrontManager::create();
  // The service's certificate and host name are always checked; a private
  // service's CA is trusted through the setting.
  switch (webFront_->initManagerWithFile(configPath, kWebLanguageId, caFile)) {
    case bridge::WebClientStart::kStarted:
      break;
    case bridge::WebClientStart::kNoWebRequest:
      PrintError("the web request component did not start");
      webFront_.reset();
      return kExitError;
    case bridge::WebClientStart::kConfigRefused:
      PrintError("web config: " + configPath +
                 " cannot be used (it needs a \"root\" element with OauthKey, OauthSecret and Language)");
      return kExitUsage;
  }
  for (const char* key : {bridge::kWebKeyAccessToken, bridge::kWebKeyUserInfo, bridge::kWebKeyRoomList,
                          bridge::kWebKeyPlatformAuth}) {
    if (bridge::MeetingFrontManager::interfaceUrl(key).empty()) {
      PrintError("web config: " + configPath + " names no URL for " + key);
      return kExitUsage;
    }
  }
  webFrontInitialised_ = true;
  StartWebReachability();
  return kExitOk;
}

void ClientRunner::StopWeb() {
  // The sign-in's request is dropped; the request thread stops and no
  // callback runs after it; then no reply is waited for any more.
  webSignIn_.reset();
  StopWebReachability();
  if (webFront_) webFront_->exit();
  webFrontInitialised_ = false;
  bridge::MeetingFrontManager::uninitWebRequest();
  webFront_.reset();
  if (demoWeb_) demoWeb_->Stop();
  demoWeb_.reset();
  StopPlatformLogin();
  if (webLogRegistered_) bridge::MeetingFrontManager::unregisterLog();
  webLogRegistered_ = false;
}

void ClientRunner::OnWebDone(bool ok, const std::string& error) {
  if (phase_ != Phase::kWeb) return;
  if (!ok) return Fail(error);
  if (!RoomWanted()) return Leave(kExitOk);
  StartLogin();
}

// The web client logs into the engine's log like every module.
void ClientRunner::AttachWebClient() {
  webLogRegistered_ = bridge::MeetingFrontManager::registerLog();
}

void ClientRunner::StartLogin() {
  phase_ = Phase::kLogin;
  phaseStartMs_ = PhaseClockMs();
  frontState_->loginServer();
}

}  // namespace host
