// The conference data container's stop, and the loading of the
// configuration and the device-priority list.
#include <cwchar>

#include "webrequest/webrequest.h"
#include "conference/audioenergy.h"
#include "conference/clientupdate.h"
#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "conference/configchannel.h"
#include "conference/avdatacontainer.h"
#include "conference/avdevicemanager.h"
#include "conference/conflog.h"
#include "framework/componentids.h"
#include "framework/textutil.h"
#include "onlinemanager/onlinemanager.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/wnetwork.h"

int CConfDataContainer::LoadDevPriorList(const char* configFile, const char* folder) {
  if (!config_) return 0;
  config_->SetConfigFilePath(configFile ? configFile : "", folder ? folder : "");
  const int loaded = config_->LoadClientConfig();
  if (!loaded) return loaded;
  config_->LoadConfig();
  devPriorList_.Load(CDevPriorList::PathInFolder(UserDataDir()).c_str());
  return 1;
}

void CConfDataContainer::Release() {
  ExitRoom();
  // A viewer stopped on leaving is still stopping on the release worker,
  // with its session manager's events in hand.
  if (!WaitForViewerReleases(kViewerReleaseWaitMs))
    CONF_LOG(4, "CConfDataContainer::Release: a screen-share viewer is still stopping.\n");
  // The update check's thread uses the session manager: it stops first.
  if (clientUpdate_) clientUpdate_->Stop();
  if (audioEnergy_) audioEnergy_->Clear();

  const bool ours = frameworkStarted_ && !servicesAttached_;
  if (sessionManager_ && ours) sessionManager_->Stop();
  if (onlineManager_) {
    onlineManager_->Destroy();
    onlineManager_->Release();
    onlineManager_ = nullptr;
  }
  if (webRequest_) {
    webRequest_->Uninit();
    webRequest_->Release();
    webRequest_ = nullptr;
  }
  writer_.Release();

  // The states' actions are bound to the routes: they are torn down before
  // the routes, and a fresh controller (no actions yet) takes their place.
  const bool hadController = stateController_ != nullptr;
  stateController_.reset();
  // The handlers and routes point at the session manager: they go before it.
  commonMsgHandler_.reset();
  sessionMsgHandler_.reset();
  routes_.reset();
  if (hadController) stateController_ = std::make_unique<ConfStateController>(this, hub_);
  clientUpdate_.reset();

  if (ours) {
    if (sessionManager_) sessionManager_->Release();
    if (network_) network_->Release();
  }
  sessionManager_ = nullptr;
  network_ = nullptr;
  if (logCreated_) {
    const uint64_t id = conflog::g_confLog.id;
    conflog::g_confLog.mgr = nullptr;
    conflog::g_confLog.id = 0;
    UnregisterModuleLogger(id);
    logCreated_ = false;
  }
  // The channel borrows the framework's configuration centre.
  configChannel_ = std::make_unique<ConfigChannel>();
  if (deviceManager_) deviceManager_->Devices()->SetComponentFactory(nullptr);
  if (ours && frameworkRelease_) frameworkRelease_();
  frameworkRelease_ = nullptr;
  frameworkStarted_ = false;
  servicesAttached_ = false;
  factory_ = nullptr;
}
