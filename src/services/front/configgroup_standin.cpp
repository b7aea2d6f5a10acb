// Stand-in of the feature, entrance, server-address and update operations,
// so that the other groups build before those land: every switch is off and
// every signal completes at once. Removed when the real operations land.
#include "services/frontservice.h"

namespace services {

struct MeetingFrontService::ConfigState {};

MeetingFrontService::ConfigState& MeetingFrontService::configState() {
  if (!config_) config_ = std::make_shared<ConfigState>();
  return *config_;
}

MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::fetchLocalFeature() {
  return Signal<Unit>::Empty();
}
MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::fetchNetFeature() {
  return Signal<Unit>::Empty();
}
bool MeetingFrontService::checkKVPConfig(std::map<std::string, std::string>&) { return true; }
bool MeetingFrontService::isSupportKVPLogin() { return false; }
bool MeetingFrontService::isSupportKVPSS() { return false; }
MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::requestEntranceConfig() {
  return Signal<Unit>::Empty();
}
void MeetingFrontService::initEntranceConfigAction() {}
MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::fetchServerAddr() {
  return Signal<Unit>::Empty();
}
void MeetingFrontService::updateLocalURL() {}
MeetingFrontService::Signal<MeetingFrontService::UpdateInformation> MeetingFrontService::checkUpdate() {
  return Signal<UpdateInformation>::Just(UpdateInformation{{"hasNewVersion", "0"}});
}
void MeetingFrontService::initUpdateAction() {}

}  // namespace services
