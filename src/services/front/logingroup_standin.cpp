// Stand-in of the records, login-parameter, login and start-up operations,
// so that the other groups build before those land: it keeps the records in
// memory and answers empty signals. Removed when the real operations land.
#include "services/frontservice.h"

namespace services {

// Empty, but it must be a complete type for make_shared in loginState.
struct MeetingFrontService::LoginState {};

MeetingFrontService::MeetingFrontService() = default;
MeetingFrontService::~MeetingFrontService() = default;

// Each call makes a separate service. Handing it to a shared_ptr at once is what makes
// weak_from_this usable on it.
std::shared_ptr<MeetingFrontService> MeetingFrontService::Create() {
  return std::shared_ptr<MeetingFrontService>(new MeetingFrontService());
}
std::shared_ptr<MeetingFrontService> MeetingFrontService::instance() {
  // Made on the first call, which the language guards against threads racing for it, and held
  // until the process exits.
  static const std::shared_ptr<MeetingFrontService> one = Create();
  return one;
}
MeetingFrontService::LoginState& MeetingFrontService::loginState() {
  // Made on first use and then kept, so repeated calls answer the same object.
  if (!login_) login_ = std::make_shared<LoginState>();
  return *login_;
}

// The last record is the current one. The pointer leads into loginInfoArray, so ask again after
// the array changes instead of keeping it.
LoginServerInfo* MeetingFrontService::currentInfo() { return loginInfoArray.empty() ? nullptr : &loginInfoArray.back(); }
// Without a record this is false, so false alone does not prove that a private server is set.
bool MeetingFrontService::bPublicLogin() { return currentInfo() && currentInfo()->serverType != LoginServerInfo::kPrivate; }
// Also false when there is no record at all.
bool MeetingFrontService::bSetAddress() { return currentInfo() && !currentInfo()->bDefServer; }
void MeetingFrontService::loginInfoDidChange() {}
void MeetingFrontService::saveLoginServerInfo() {}
void MeetingFrontService::updateZulqInfo() {}
// The record is appended, not edited in place, which makes it the current one while the earlier
// ones stay below it. Giving the same address twice therefore leaves two records. As the type is
// private, bPublicLogin answers false afterwards.
void MeetingFrontService::updateCurrentServerAddr(const std::string& address, const std::string& port) {
  LoginServerInfo info;
  info.address = address;
  info.port = port;
  info.serverType = LoginServerInfo::kPrivate;
  loginInfoArray.push_back(info);
}
void MeetingFrontService::resetServerAddrToDefault() {}
void MeetingFrontService::insertURLLoginInfoWithDic(const std::map<std::string, std::string>&, uint64_t) {}
void MeetingFrontService::clearMark() {}
void MeetingFrontService::recoveryLoginInfo() {}
// False tells the caller that nothing was read; the object passed in keeps the values it had.
bool MeetingFrontService::getConfigLoginParam(bridge::LoginParamObj*) { return false; }
bool MeetingFrontService::getCachedLoginParam(bridge::LoginParamObj*) { return false; }
// Nothing is kept, so getCachedLoginParam answers false even straight after a save.
void MeetingFrontService::saveLoginParam2Cache(bridge::LoginParamObj) {}
void MeetingFrontService::saveLoginParam2Config(const bridge::LoginParamObj&) {}
void MeetingFrontService::saveLoginInfoCacheToConfigOnLoginAction() {}
void MeetingFrontService::saveLoginInfoCacheToConfigOnStartupAction() {}
bool MeetingFrontService::resetCachedLoginParamByConfig() { return false; }
MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::loginWithUserName(const std::string&,
                                                                                             const std::string&) {
  // An empty signal completes at once with no value and no error, so a subscriber waiting for the
  // end of the login is not left hanging.
  return Signal<Unit>::Empty();
}
// The clock is not consulted, so no date bars a login here.
bool MeetingFrontService::checkHTTPSTime() { return true; }
MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::loginWithOpenID(const std::string&,
                                                                                           const std::string&,
                                                                                           uint64_t) {
  return Signal<Unit>::Empty();
}
// Completes without reporting a step or asking for a password, so inputMeetingPwd has no start-up
// to resume and does nothing.
MeetingFrontService::Signal<int64_t> MeetingFrontService::joinMeetingWithRoomID(const std::string&,
                                                                                const std::string&,
                                                                                const std::string&) {
  return Signal<int64_t>::Empty();
}
void MeetingFrontService::inputMeetingPwd(const std::string&) {}
void MeetingFrontService::initLoginAction() {}
void MeetingFrontService::startupSuccess() {}
void MeetingFrontService::cancelStartup() {}
void MeetingFrontService::clearMarkOfAnonymousUrlLogin() {}
MeetingFrontService::Signal<int64_t> MeetingFrontService::joinMeetingWithRoomInfo(const bridge::TagRoomInfoObj&, bool,
                                                                                  const std::optional<std::string>&) {
  // Ends like the join by room number, with no step for the subscriber to show.
  return Signal<int64_t>::Empty();
}
void MeetingFrontService::inputMeetingPassword(const std::string&) {}
void MeetingFrontService::initStartupRoomAction() {}
MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::veriyfyUser() {
  return Signal<Unit>::Empty();
}
MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::fetchMeetingRoomSampleInfoWithRoomID(
    const std::string&) {
  return Signal<Unit>::Empty();
}
// Completion here means only that the call ended: no authorisation data has been stored for a
// later loginPaasWithRegister.
MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::fetchRegisterPaasAuthInfo() {
  return Signal<Unit>::Empty();
}
MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::fetchAnonymousPaasAuthInfo() {
  return Signal<Unit>::Empty();
}
// Neither flag changes the outcome, and no value is sent before the completion.
MeetingFrontService::Signal<int64_t> MeetingFrontService::loginPaasWithRegister(bool, bool) {
  return Signal<int64_t>::Empty();
}

}  // namespace services
