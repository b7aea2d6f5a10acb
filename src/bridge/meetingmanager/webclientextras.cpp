// The text client's web sign-in: pass-throughs to the engine's web client
// that the app's screens do not need. The text client names its own
// configuration file and CA file, shows the address of a request that
// failed, and logs the web client into the engine's log.
#include "bridge/meetingfrontmanager.h"
#include "conference/confdatacontainer.h"

namespace bridge {

WebClientStart MeetingFrontManager::initManagerWithFile(const std::string& configPath, int languageId,
                                                        const std::string& caFile) {
  return initManagerWithFile(CConfDataContainer::GetInstance()->GetWebRequest(), configPath, languageId, caFile);
}

WebClientStart MeetingFrontManager::initManagerWithFile(webrequest::IWebRequest* web, const std::string& configPath,
                                                        int languageId, const std::string& caFile) {
  if (web == nullptr) return WebClientStart::kNoWebRequest;
  // Certificates and host names are always checked; the setting only adds
  // a private service's CA to the trusted ones.
  webrequest::WebRequestSettings settings;
  settings.caFile = caFile;
  web->SetSettings(settings);
  return pMeetingMgr_->Init(web, configPath, languageId) ? WebClientStart::kStarted
                                                         : WebClientStart::kConfigRefused;
}

std::string MeetingFrontManager::interfaceUrl(const std::string& key) {
  std::string url;
  meetingmanager::CMeetingMgrDataContainer::GetInstance().GetInterfaceUrl(key, url);
  return url;
}

bool MeetingFrontManager::registerLog() {
  IComponentFactory* factory = CConfDataContainer::GetInstance()->GetComponentFactory();
  return factory != nullptr && meetingmanager::RegisterMeetingMgrLog(factory);
}

void MeetingFrontManager::unregisterLog() { meetingmanager::UnregisterMeetingMgrLog(); }

void MeetingFrontManager::uninitWebRequest() {
  if (webrequest::IWebRequest* web = CConfDataContainer::GetInstance()->GetWebRequest()) web->Uninit();
}

}  // namespace bridge
