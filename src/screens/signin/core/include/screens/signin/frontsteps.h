#pragma once
// The front service's operations the sign-in screens chain, as one set of
// calls: the product's set reaches the process's front service; tests put
// fakes in their place (each step a signal they end when they like).
// Main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/reactive/observable.h"

namespace services {
class MeetingFrontService;
}

namespace signin {

using platform::reactive::Observable;
using platform::reactive::Unit;
// The update check's one dictionary ("newVersion", "desc", "flag",
// "optionalUpdate", "hasNewVersion", "updateUrl"), every value as text.
using UpdateInformation = std::map<std::string, std::string>;

struct FrontSteps {
  // The chain's cold signals, in the order a sign-in runs them.
  std::function<Observable<Unit>()> requestEntranceConfig;
  std::function<Observable<Unit>()> fetchServerAddr;
  std::function<Observable<Unit>(const std::string& user, const std::string& password)> loginWithUserName;
  std::function<Observable<Unit>()> fetchLocalFeature;
  std::function<Observable<Unit>()> fetchNetFeature;
  std::function<Observable<Unit>()> fetchRegisterPaasAuthInfo;
  // Sends 36 while the account is signed in elsewhere; completes online.
  std::function<Observable<int64_t>(bool registered, bool force)> loginPaasWithRegister;
  std::function<Observable<UpdateInformation>()> checkUpdate;

  // The state the chain reads as it goes.
  std::function<bool()> bPublicLogin;
  std::function<bool()> isSupportKVPLogin;
  std::function<bool()> isEnableInterNet;
  std::function<uint64_t()> meetingStep;
  std::function<bool()> bLoginByURL;
  // The current record's last user name and password, as the screens fill
  // their fields with them.
  std::function<std::string()> lastUserName;
  std::function<std::string()> lastPwd;
  // The cached login parameters name a login without an account.
  std::function<bool()> loginWithUnRegister;
  // clearMark of the front service.
  std::function<void()> clearMark;
  // The current login record's last user name, password and meeting step
  // (with onlyWhenZero, the step only when the record holds 0), then
  // loginInfoDidChange.
  std::function<void(const std::string& user, const std::string& password, uint64_t step, bool onlyWhenZero)>
      saveCurrentLogin;
};

// The set over the given front service (held weakly: a step of a service
// that is gone errs with a plain error, state reads answer false or 0).
FrontSteps FrontServiceSteps(const std::shared_ptr<services::MeetingFrontService>& service);
// The same over the process's front service.
FrontSteps FrontServiceSteps();

}  // namespace signin
