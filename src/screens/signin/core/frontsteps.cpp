/*
 * Wraps a MeetingFrontService in a table of callables, so that the sign-in models can run its
 * steps without holding the service. Each callable that needs the service locks a weak pointer
 * when it is called. Once the service is gone, the steps that return an observable fail with
 * FrontStepsGone(), the queries give false, 0 or an empty string, and the writers do nothing.
 */
#include "screens/signin/frontsteps.h"

#include "services/frontservice.h"
#include "services/networkuse.h"

namespace signin {

namespace {

using services::MeetingFrontService;

platform::reactive::Error FrontStepsGone() {
  // The description is not empty, so BindingModel::onSignInResult() shows this text instead of its
  // general sign-in error.
  return platform::reactive::Error{"QvDefaultErrorDomain", 0, "The front service is gone.", 0};
}

// A step of the service while it lives; an error once it is gone.
template <typename T, typename Make>
std::function<Observable<T>()> FrontStep(std::weak_ptr<MeetingFrontService> weak, Make make) {
  // The lock is taken at each call, not when the step is made, and the local shared_ptr keeps the
  // service alive until make has returned its observable.
  return [weak, make] {
    auto service = weak.lock();
    return service ? make(*service) : Observable<T>::Fail(FrontStepsGone());
  };
}

}  // namespace

FrontSteps FrontServiceSteps(const std::shared_ptr<MeetingFrontService>& service) {
  // A null service is accepted: the weak pointer is then expired from the start, and the callables
  // behave as they do once the service is gone.
  std::weak_ptr<MeetingFrontService> weak = service;
  FrontSteps steps;
  steps.requestEntranceConfig = FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.requestEntranceConfig(); });
  steps.fetchServerAddr = FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.fetchServerAddr(); });
  steps.loginWithUserName = [weak](const std::string& user, const std::string& password) {
    auto s = weak.lock();
    return s ? s->loginWithUserName(user, password) : Observable<Unit>::Fail(FrontStepsGone());
  };
  steps.fetchLocalFeature = FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.fetchLocalFeature(); });
  steps.fetchNetFeature = FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.fetchNetFeature(); });
  steps.fetchRegisterPaasAuthInfo =
      FrontStep<Unit>(weak, [](MeetingFrontService& s) { return s.fetchRegisterPaasAuthInfo(); });
  steps.loginPaasWithRegister = [weak](bool registered, bool force) {
    auto s = weak.lock();
    return s ? s->loginPaasWithRegister(registered, force) : Observable<int64_t>::Fail(FrontStepsGone());
  };
  steps.checkUpdate = FrontStep<UpdateInformation>(weak, [](MeetingFrontService& s) { return s.checkUpdate(); });
  steps.bPublicLogin = [weak] {
    auto s = weak.lock();
    return s && s->bPublicLogin();
  };
  steps.isSupportKVPLogin = [weak] {
    auto s = weak.lock();
    return s && s->isSupportKVPLogin();
  };
  // A static query that captures nothing, so it answers even when the service no longer exists.
  steps.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  steps.meetingStep = [weak]() -> uint64_t {
    auto s = weak.lock();
    return s ? s->meetingStep : 0;
  };
  steps.bLoginByURL = [weak] {
    auto s = weak.lock();
    return s && s->bLoginByURL;
  };
  steps.lastUserName = [weak] {
    auto s = weak.lock();
    return s ? s->lastUserName : std::string();
  };
  steps.lastPwd = [weak] {
    auto s = weak.lock();
    return s ? s->lastPwd : std::string();
  };
  steps.loginWithUnRegister = [weak] {
    auto s = weak.lock();
    if (!s) return false;
    bridge::LoginParamObj param;
    s->getCachedLoginParam(&param);
    return param.bLoginWithUnRegister;
  };
  steps.clearMark = [weak] {
    if (auto s = weak.lock()) s->clearMark();
  };
  steps.saveCurrentLogin = [weak](const std::string& user, const std::string& password, uint64_t step,
                                  bool onlyWhenZero) {
    auto s = weak.lock();
    if (!s) return;
    // Without a current record nothing is stored, yet loginInfoDidChange() still runs. The name
    // and password are written whatever onlyWhenZero says, as it guards the step alone: with step
    // 5, a stored 2 stays 2 when it is true and becomes 5 when it is false.
    if (services::LoginServerInfo* info = s->currentInfo()) {
      info->lastUserName = user;
      info->lastPwd = password;
      if (!onlyWhenZero || info->meetingStep == 0) info->meetingStep = step;
    }
    s->loginInfoDidChange();
  };
  return steps;
}

FrontSteps FrontServiceSteps() { return FrontServiceSteps(MeetingFrontService::instance()); }

}  // namespace signin
