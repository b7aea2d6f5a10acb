#include "clientrunner_internal.h"
#include "clientrunner_platformevents.h"

#include <unistd.h>

#include <random>

#include "demo/demoweb.h"
#include "host/websignin.h"
#include "conference/confdatacontainer.h"
#include "meetingmanager/meetingfrontmanager.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "platform/documents.h"
#include "platformserver/platformserver.h"
#include "webrequest/webrequest.h"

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
  StopPlatformLogin();
  if (webLogRegistered_) meetingmanager::UnregisterMeetingMgrLog();
  webLogRegistered_ = false;
}

void ClientRunner::OnWebDone(bool ok, const std::string& error) {
  if (phase_ != Phase::kWeb) return;
  if (!ok) return Fail(error);
  if (!RoomWanted()) return Leave(kExitOk);
  StartLogin();
}

// The web sign-in and the room's files still reach the engine's container
// themselves; the web client logs into the engine's log like every module.
void ClientRunner::AttachWebClient() {
  container_ = CConfDataContainer::GetInstance();
  webLogRegistered_ = meetingmanager::RegisterMeetingMgrLog(container_->GetComponentFactory());
}

void ClientRunner::StartLogin() {
  phase_ = Phase::kLogin;
  phaseStartMs_ = PhaseClockMs();
  frontState_->loginServer();
}

}  // namespace host
