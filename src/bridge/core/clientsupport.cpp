/*
 * Small entry points through which the app reaches the conference container's device manager,
 * config channel or message hub. Each looks the container up anew and checks the pointers on the
 * way, so a call made before they exist does nothing or answers false.
 */
#include "bridge/clientsupport.h"

#include "conference/avdevicemanager.h"
#include "conference/configchannel.h"
#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "conference/startuproomaction.h"

namespace bridge {

// The bridge's startup constants must equal the engine's; a change on one side only then fails the
// build.
static_assert(kStartupStageAudioInit == startupstage::kAudioInit && kStartupStageRoomSetUp == startupstage::kRoomSetUp);
static_assert(kStartupResultOk == startupresult::kOk && kStartupResultModuleFailed == startupresult::kModuleFailed &&
              kStartupResultNeedRoomPassword == startupresult::kNeedRoomPassword &&
              kStartupResultTimeout == startupresult::kTimeout);
static_assert(kStartupModuleMeetingJoin == startupmodule::kMeetingJoin &&
              kStartupModuleMediaProcessor == startupmodule::kMediaProcessor &&
              kStartupModuleFileServer == startupmodule::kFileServer);

void LoadAudioDeviceLists() {
  CConfDataContainer* box = CConfDataContainer::GetInstance();
  if (box != nullptr && box->GetDeviceManager() != nullptr) box->GetDeviceManager()->LoadAudioDevice();
}

bool SetServiceFeatureText(const std::string& key, const std::string& value) {
  CConfDataContainer* box = CConfDataContainer::GetInstance();
  ConfigChannel* config = box != nullptr ? box->GetConfigChannel() : nullptr;
  return config != nullptr && config->Set(key.c_str(), value.c_str()) != 0;
}

bool ReportMeetingJoinWithoutPlatform() {
  CConfDataContainer* box = CConfDataContainer::GetInstance();
  // Only mode 0 goes on to post. True means the message was handed to the hub, as Post's own
  // outcome is not looked at.
  if (box == nullptr || box->GetOnlineStatusMode() != 0 || box->GetHub() == nullptr) return false;
  box->GetHub()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  return true;
}

}  // namespace bridge
