#include "clientrunner_internal.h"
#include "clientrunner_platformevents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "bridge/meetingfrontmanager.h"
#include "demo/democollector.h"
#include "host/reports.h"
#include "services/features.h"
#include "platform/resources.h"
#include "platform/userdefaults.h"
#include "demo/demoweb.h"
#include "host/websignin.h"
#include "platform/documents.h"
#include "servers/platform/platformserver.h"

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
  // The service knows the app by the public service's OAuth client, which
  // the server addresses write into the web client's configuration.
  const services::FrontKeySettings keys = services::FrontConfig().keys;
  account.oauthKey = keys.publicOauthKey;
  account.oauthSecret = keys.publicOauthSecret;
  // An anonymous user's platform token is the platform's to check.
  servers::platform::PlatformServer* platform = platformServer_;
  account.anonymousGrant = [platform](const std::string& userId, const std::string& token) {
    if (platform) platform->AddAccount(userId, DemoWebService::kDemoAppId, token);
  };
  // A contact call's instant meeting is a new room of the demo's server.
  account.makeInstantRoom = DemoWebService::InstantRoomsAt(server_, DemoWebService::kFirstInstantRoom);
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
    // The platform's company table lists the directory's people.
    std::vector<servers::platform::PlatformServer::CompanyUser> company;
    for (int64_t id : DemoWebService::DirectoryUserIds()) company.push_back({std::to_string(id), {}});
    platformServer_->SetCompany(company);
  }
  StartDemoPlatformUser();
  // The front service's web client trusts the demo service's CA besides
  // the system's (on the configuration it was started on).
  bridge::MeetingFrontManager::instance()->initManagerWithFile(
      platform::DocumentsFolder() + services::kMeetingMgrCfgName, kWebLanguageId, demoWeb_->CaFile());
  // The demo's configuration centre hands out the demo web service's and
  // platform's addresses (and answers the features and the update).
  if (demo::DemoCollector* centre = reports_ ? reports_->DemoCollector() : nullptr) {
    demo::DemoCollector::FrontAnswers answers;
    answers.webBase = demoWeb_->BaseUrl();
    answers.platformAddr = platformServer_ ? platformServer_->AddrLink() : std::string();
    // The demo's centre may be told to misbehave, to show how the client
    // takes it.
    if (const char* script = std::getenv(kDemoCentreVariable)) {
      const std::string what = script;
      answers.refuseAddresses = what == "no-addresses";
      answers.platformLogin = what != "no-platform";
      if (what == "offer-update" || what == "require-update") {
        answers.updateVersion = "9.0";
        answers.updateRequired = what == "require-update";
        answers.updateUrl = "https://updates.invalid/korvana-9.0";
      }
    }
    centre->ServeFront(answers);
    WriteDemoCaBundle({demoWeb_->CaFile(), centre->CaFile()});
  }
  return true;
}

void ClientRunner::WriteDemoCaBundle(const std::vector<std::string>& caFiles) {
  // A client in another program trusts the demo's services through its
  // --web-ca: one file with both CAs, the user's own like the rest.
  std::string pem;
  for (const std::string& file : caFiles) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return PrintError("the demo's CA file " + file + " cannot be read");
    pem.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string path = platform::DocumentsFolder() + kDemoCaBundleName;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return PrintError("the demo's CA file " + path + " cannot be written");
  const bool written = write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  close(fd);
  if (!written) {
    std::remove(path.c_str());
    return PrintError("the demo's CA file " + path + " cannot be written");
  }
  demoCaBundle_ = path;
}

int ClientRunner::StartWeb(const std::string& configPath, const std::string& caFile) {
  // The CA file was found readable at the start of Run.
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
  // The sign-in's request is dropped; the request threads stop and no
  // callback runs after them (the front service's web client's too); then
  // no reply is waited for any more.
  webSignIn_.reset();
  StopWebReachability();
  if (webFront_) webFront_->exit();
  bridge::MeetingFrontManager::instance()->exit();
  webFrontInitialised_ = false;
  bridge::MeetingFrontManager::uninitWebRequest();
  webFront_.reset();
  if (demoWeb_) demoWeb_->Stop();
  demoWeb_.reset();
  if (!demoCaBundle_.empty()) std::remove(demoCaBundle_.c_str());
  demoCaBundle_.clear();
  StopPlatformLogin();
  if (webLogRegistered_) bridge::MeetingFrontManager::unregisterLog();
  webLogRegistered_ = false;
}

void ClientRunner::OnWebDone(bool ok, const std::string& error) {
  if (phase_ != Phase::kWeb) return;
  if (!ok) return Fail(error);
  if (!RoomWanted()) return Leave(kExitOk);
  // The web sign-in's answers to the web client give way to the front
  // service's (the server given may be a private one) once it has ended,
  // outside its own report.
  platform::MainLoop::Main().Post([this] {
    if (phase_ != Phase::kWeb || leavePosted_) return;
    webSignIn_.reset();
    StartSignIn();
  });
}

// The web client logs into the engine's log like every module; the front
// service's web client starts as the app's launch starts it, on the
// configuration kept in the documents folder (the shipped one at first),
// or on the one given with --web-config, which is then left as it is.
void ClientRunner::AttachWebClient() {
  webLogRegistered_ = bridge::MeetingFrontManager::registerLog();
  if (options_.web()) {
    bridge::MeetingFrontManager::instance()->initManagerWithFile(options_.webConfig, kWebLanguageId, options_.webCa);
    return;
  }
  const std::string bundle = platform::ResourcesFolder();
  const std::string config = platform::DocumentsFolder() + services::kMeetingMgrCfgName;
  bridge::SyncMeetingFrontURL(platform::UserDefaults::Standard(), bundle + services::kMeetingFrontURLKey + ".json");
  bridge::SyncConfigXML(bundle + services::kMeetingMgrCfgName, config);
  // A documents folder that cannot be used holds no copy: the shipped
  // configuration is read where it is.
  if (bridge::MeetingFrontManager::instance()->initManagerWithFile(config, kWebLanguageId, "") !=
      bridge::WebClientStart::kStarted)
    bridge::MeetingFrontManager::instance()->initManagerWithFile(bundle + services::kMeetingMgrCfgName, kWebLanguageId,
                                                                 "");
}

}  // namespace host
