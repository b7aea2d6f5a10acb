/*
 * Answers questions from the web client, the login front, the app-open check and the presence
 * state by forwarding them to the front service or reading the shell's appDelegate flags. The
 * service is locked anew on each call that needs it, and a fallback is used once it is gone.
 * Nothing is cached here, so a changed flag or record shows at the next call.
 */
#include "services/frontadapters.h"

#include "services/frontservice.h"
#include "services/shellstandins.h"

namespace services {

// Without a service this answers true, while FrontMeetingLoginFront::bPublicLogin answers false.
bool FrontWebClientServices::bPublicLogin() {
  auto service = service_.lock();
  return !service || service->bPublicLogin();
}

// With no enableInterNet callback set, the answer is true.
bool FrontWebClientServices::isEnableInterNet() { return !enableInterNet || enableInterNet(); }

std::string FrontWebClientServices::KVPAccessStr() {
  auto service = service_.lock();
  return service ? service->KVPAccessStr : std::string();
}

bool FrontWebClientServices::isLogOut() { return Shell().appDelegate.isLogOut; }

bool FrontWebClientServices::openByLinkMD5() { return Shell().appDelegate.openByLinkMD5; }

bool FrontMeetingLoginFront::bPublicLogin() {
  auto service = service_.lock();
  return service && service->bPublicLogin();
}

void FrontMeetingLoginFront::getConfigLoginParam(bridge::LoginParamObj* param) {
  if (auto service = service_.lock()) service->getConfigLoginParam(param);
}

void FrontMeetingLoginFront::saveLoginParam2Config(const bridge::LoginParamObj& param) {
  if (auto service = service_.lock()) service->saveLoginParam2Config(param);
}

void FrontMeetingLoginFront::getCachedLoginParam(bridge::LoginParamObj* param) {
  if (auto service = service_.lock()) service->getCachedLoginParam(param);
}

// Negative steps are dropped before the cast, which would turn -1 into a huge number above the
// service's in-room threshold. Only the record changes until loginInfoDidChange copies and saves
// it.
void FrontMeetingLoginFront::setMeetingStep(int32_t step) {
  auto service = service_.lock();
  if (!service || step < 0) return;
  if (LoginServerInfo* info = service->currentInfo()) info->meetingStep = static_cast<uint64_t>(step);
}

void FrontMeetingLoginFront::loginInfoDidChange() {
  if (auto service = service_.lock()) service->loginInfoDidChange();
}

bool FrontAppOpenSource::openWithUrl() { return Shell().appDelegate.openWithUrl; }
bool FrontAppOpenSource::openByLink() { return Shell().appDelegate.openByLink; }
bool FrontAppOpenSource::openByApps() { return Shell().appDelegate.openByApps; }

bool FrontPresenceAppState::isLogOut() { return Shell().appDelegate.isLogOut; }
bool FrontPresenceAppState::isOnMeetingRoom() { return Shell().appDelegate.isOnMeetingRoom; }
bool FrontPresenceAppState::isSupportKVPLogin() {
  auto service = service_.lock();
  return service && service->isSupportKVPLogin();
}

}  // namespace services
