/*
 * Runs the registration by phone: it asks the service to send a password to the mobile number,
 * counts down until the next request is allowed, and registers the user with the password entered.
 * The field setters keep the texts and evaluate both buttons again; the display is told through
 * callbacks that may be unset. Replies, timer ticks and the time-out come back through weak
 * references and carry the run number of their press, so that an older press cannot alter the
 * state of a newer one. Ticks arrive on a worker and reach the model through postToMain.
 */
#include "screens/signin/registerusermodel.h"

#include "analytics/agent.h"
#include "platform/mainloop.h"
#include "platform/namedtimers.h"
#include "screens/signin/registerrules.h"
#include "services/errors.h"
#include "services/features.h"
#include "services/networkuse.h"
#include "services/shellstandins.h"

namespace signin {

namespace {

// The message the service sends carries the password (not a bare code).
constexpr int32_t kCodeCarriesPassword = 1;
constexpr int64_t kReplySuccess = 1;

class PlatformNamedWorkerTimers : public NamedWorkerTimers {
 public:
  // The name is the key: kReplacePrevious lets a new countdown take the place of one still
  // scheduled under the same name.
  void scheduleRepeating(const std::string& name, double seconds, std::function<void()> action) override {
    platform::NamedTimers::Shared().Schedule(name, seconds, true, platform::TimerActionOption::kReplacePrevious,
                                             std::move(action));
  }
  void cancel(const std::string& name) override { platform::NamedTimers::Shared().Cancel(name); }
};

void PostAnalyticsEvent(const std::string& name) {
  if (analytics::AnalyticsAgent* agent = services::FrontConfig().agent) agent->PostEvent(name);
}

}  // namespace

// A null manager means the shared instance. The closures that use the manager share its ownership,
// so it lives at least as long as any of them does.
RegisterWebClient FrontManagerWebClient(std::shared_ptr<bridge::MeetingFrontManager> manager) {
  if (!manager) manager = bridge::MeetingFrontManager::instance();
  RegisterWebClient web;
  web.queryMobileCode = [manager](const std::string& mobile, int32_t type,
                                  bridge::RequestBlock<bridge::tagRespondInfoObj> block) {
    return manager->queryMobileCode(mobile, type, std::move(block));
  };
  web.regUserV2 = [manager](const std::string& nickName, const std::string& company, const std::string& phoneNum,
                            const std::string& verifyCode, bridge::RequestBlock<bridge::tagRespondInfoObj> block) {
    return manager->regUserV2(nickName, company, phoneNum, verifyCode, std::move(block));
  };
  web.getErrorInfo = [manager](unsigned int taskId, bridge::tagRespondErrorInfoObj* error) {
    manager->getErrorInfo(taskId, error);
  };
  web.setTimeOutBlock = [manager](bridge::TimeOutBlock block) { manager->setTimeOutBlock(std::move(block)); };
  web.cancelTask = [manager](int64_t taskId) { manager->cancelTask(taskId); };
  web.registrationServer = [] {
    return services::ServerOfUrl(bridge::MeetingFrontManager::interfaceUrl(meetingmanager::INTERFACE_CREATE_USER_V2));
  };
  web.requestTimeOut = [manager] { return manager->mgrTimeOut(); };
  return web;
}

// The static reference outlives the models, so a countdown whose model is gone can still lock the
// timers and cancel itself at zero.
std::shared_ptr<NamedWorkerTimers> SharedNamedWorkerTimers() {
  static const std::shared_ptr<NamedWorkerTimers> timers = std::make_shared<PlatformNamedWorkerTimers>();
  return timers;
}

RegisterUserPorts ProductRegisterUserPorts() {
  RegisterUserPorts ports;
  ports.web = FrontManagerWebClient();
  ports.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  ports.postEvent = PostAnalyticsEvent;
  ports.timers = SharedNamedWorkerTimers();
  ports.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
  return ports;
}

// The model has to be owned by a shared_ptr, since sendMessage() and registerUser() call
// weak_from_this(); without an owner those references would be empty and the replies would be
// dropped.
std::shared_ptr<RegisterUserModel> RegisterUserModel::Create(RegisterUserPorts ports) {
  auto model = std::shared_ptr<RegisterUserModel>(new RegisterUserModel(std::move(ports)));
  // The fields start empty: both buttons are evaluated off.
  model->evaluateButtons();
  return model;
}

RegisterUserModel::RegisterUserModel(RegisterUserPorts ports) : ports_(std::move(ports)) {}

void RegisterUserModel::changed() {
  if (display_.changed) display_.changed();
}

void RegisterUserModel::evaluateButtons() {
  // While a countdown runs, the send button stays off whatever is typed into the mobile field.
  if (!isOnReigster_) sendEnabled_ = SendMessageAllowed(mobile_);
  registerEnabled_ = RegisterAllowed(company_, nickName_, mobile_, password_);
  changed();
}

void RegisterUserModel::companyNameChanged(const std::string& text) {
  company_ = text;
  evaluateButtons();
}

void RegisterUserModel::nickNameChanged(const std::string& text) {
  nickName_ = text;
  evaluateButtons();
}

// Returns the settled text, which can differ from what was typed, so that the caller can show in
// the field exactly what the model will send.
std::string RegisterUserModel::mobileChanged(const std::string& text) {
  mobile_ = SettledMobileText(text);
  evaluateButtons();
  return mobile_;
}

std::string RegisterUserModel::passwordChanged(const std::string& text) {
  password_ = SettledPasswordText(text);
  evaluateButtons();
  return password_;
}

void RegisterUserModel::appeared() {
  if (ports_.postEvent) ports_.postEvent("phone_register_load");
}

void RegisterUserModel::sendMessage() {
  if (ports_.isEnableInterNet && !ports_.isEnableInterNet()) {
    if (display_.messageBox) display_.messageBox("noInternetTip");
    return;
  }
  // The state is set before the request because a reply may arrive within the call; set
  // afterwards, it would undo the reset that a refusal makes and leave the button off.
  isOnReigster_ = true;
  sendEnabled_ = false;
  const uint64_t run = ++countdownRun_;
  changed();
  std::weak_ptr<RegisterUserModel> weak = weak_from_this();
  if (ports_.web.queryMobileCode) {
    ports_.web.queryMobileCode(mobile_, kCodeCarriesPassword,
                               [weak, run](int64_t, const bridge::tagRespondInfoObj* reply) {
                                 if (auto self = weak.lock()) self->codeReplied(run, reply);
                               });
  }
  // A reply without network may have ended the countdown already.
  if (isOnReigster_ && countdownRun_ == run) startCountdown();
  if (ports_.postEvent) ports_.postEvent("phone_register_getpwd");
}

void RegisterUserModel::startCountdown() {
  if (!ports_.timers) return;
  const uint64_t run = countdownRun_;
  // The counter belongs to this press; only the timer's worker touches it.
  auto counter = std::make_shared<int>(kCountdownSeconds);
  std::weak_ptr<RegisterUserModel> weak = weak_from_this();
  std::weak_ptr<NamedWorkerTimers> timers = ports_.timers;
  auto post = ports_.postToMain;
  // With a counter of 2 the ticks show "2s", then "1s", and the third tick cancels the timer and
  // posts the end, so the button returns one tick after "1s". The timers are held weakly because
  // they keep this action themselves, and an owning copy would tie the two together.
  ports_.timers->scheduleRepeating(kSendMessageTimerName, 1.0, [counter, weak, timers, post, run] {
    if (*counter != 0) {
      std::string title = CountdownTitle(*counter);
      if (post)
        post([weak, run, title] {
          if (auto self = weak.lock()) self->showCountdown(run, title);
        });
      --*counter;
      return;
    }
    if (auto t = timers.lock()) t->cancel(kSendMessageTimerName);
    if (post)
      post([weak, run] {
        if (auto self = weak.lock()) self->countdownEnded(run);
      });
  });
}

void RegisterUserModel::showCountdown(uint64_t run, const std::string& title) {
  // A title posted before a refusal can run after it. The flag drops it then, and the run number
  // drops it once the user has pressed again.
  if (!isOnReigster_ || run != countdownRun_) return;
  sendCountdownTitle_ = title;
  changed();
}

void RegisterUserModel::countdownEnded(uint64_t run) {
  if (!isOnReigster_ || run != countdownRun_) return;
  resetSendButton();
}

void RegisterUserModel::resetSendButton() {
  sendTitleKey_ = "reget";
  sendCountdownTitle_.clear();
  // Has to come before evaluateButtons(), which would otherwise leave sendEnabled_ off.
  isOnReigster_ = false;
  evaluateButtons();
}

// A success leaves the countdown running, so the password cannot be asked for again at once. A
// late reply of an older press still shows its tip, but the timer and the button are touched only
// when run is the current press.
void RegisterUserModel::codeReplied(uint64_t run, const bridge::tagRespondInfoObj* reply) {
  if (reply != nullptr && reply->nCode == kReplySuccess) {
    if (display_.showTip) display_.showTip("getPwdSuccess");
    return;
  }
  // Refused, or not sent for want of network: the countdown ends at once.
  if (ports_.timers && run == countdownRun_) ports_.timers->cancel(kSendMessageTimerName);
  if (display_.showTip) display_.showTip(reply != nullptr ? reply->strMessage : "NetworkAbnormalMsg");
  if (isOnReigster_ && run == countdownRun_) resetSendButton();
}

void RegisterUserModel::registerUser() {
  if (ports_.isEnableInterNet && !ports_.isEnableInterNet()) {
    if (display_.messageBox) display_.messageBox("noInternetTip");
    return;
  }
  if (display_.showBusy) display_.showBusy("registering");
  if (display_.endMobileAndPasswordEditing) display_.endMobileAndPasswordEditing();
  if (ports_.postEvent) ports_.postEvent("sign_up");
  // Set before the request, as in sendMessage(): the reply may come inside regUserV2(), and
  // registerReplied() accepts it only while registering_ is true.
  registerAnswered_ = false;
  registering_ = true;
  const uint64_t run = ++registerRun_;
  std::weak_ptr<RegisterUserModel> weak = weak_from_this();
  int64_t task = 0;
  if (ports_.web.regUserV2) {
    task = ports_.web.regUserV2(nickName_, company_, mobile_, password_,
                                [weak, run](int64_t taskId, const bridge::tagRespondInfoObj* reply) {
                                  if (auto self = weak.lock()) self->registerReplied(run, taskId, reply);
                                });
  }
  if (run == registerRun_ && registering_) registerTask_ = task;
  if (ports_.web.setTimeOutBlock) {
    ports_.web.setTimeOutBlock([weak, run] {
      if (auto self = weak.lock()) self->registerTimedOut(run);
    });
  }
  // The web client sends nothing (and never answers) when the login server
  // is no longer the public service: the busy overlay must not stay up.
  if (task == 0 && !registerAnswered_ && run == registerRun_ && registering_) {
    registering_ = false;
    if (display_.stopAnyLoading) display_.stopAnyLoading();
    if (display_.showTip) display_.showTip("NetworkAbnormalMsg");
  }
}

void RegisterUserModel::cancelRegistration() {
  if (!registering_) return;
  // The flag and the run number change before cancelTask(), so that an answer delivered during or
  // after it is ignored by registerReplied(). A task id of 0 means there is nothing to cancel.
  registering_ = false;
  ++registerRun_;
  if (registerTask_ != 0 && ports_.web.cancelTask) ports_.web.cancelTask(registerTask_);
  registerTask_ = 0;
  if (display_.stopAnyLoading) display_.stopAnyLoading();
}

// registering_ settles the race between the reply and the time-out: the first to arrive clears it,
// and the other then returns without touching the display.
void RegisterUserModel::registerTimedOut(uint64_t run) {
  if (run != registerRun_ || !registering_) return;
  registering_ = false;
  registerTask_ = 0;
  if (display_.stopAnyLoading) display_.stopAnyLoading();
  // No answer in the client's time: said as such, naming the server, when
  // one is known.
  const std::string server = ports_.web.registrationServer ? ports_.web.registrationServer() : std::string();
  if (server.empty()) {
    if (display_.showTip) display_.showTip("NetworkAbnormalMsg");
    return;
  }
  // Adding 0.999 before the cast below rounds a fraction up and leaves whole seconds alone: 14.2
  // gives 15, and 15.0 gives 15 too.
  const double seconds = ports_.web.requestTimeOut ? ports_.web.requestTimeOut() : 15.0;
  if (display_.showTip)
    display_.showTip(services::ServerUnreachableError(0, services::ServerFailure::kNoAnswer, server,
                                                      static_cast<uint32_t>(seconds + 0.999),
                                                      [](const std::string& key) {
                                                        return services::Shell().strings->CommonString(key);
                                                      })
                         .description);
}

// An empty result makes registerReplied() fall back to the error's own message. It is returned for
// a code that is not positive (0 is success in libcurl), for a code that matches no known failure,
// and when the server is unknown, since the sentence has to name it.
std::string RegisterUserModel::unreachableText(const bridge::tagRespondErrorInfoObj& error) const {
  if (error.curlCode <= 0) return std::string();
  const std::optional<services::ServerFailure> why =
      services::ServerFailureOfTransport(static_cast<uint32_t>(error.curlCode));
  if (!why) return std::string();
  const std::string server = ports_.web.registrationServer ? ports_.web.registrationServer() : std::string();
  if (server.empty()) return std::string();
  const double seconds = ports_.web.requestTimeOut ? ports_.web.requestTimeOut() : 15.0;
  return services::ServerUnreachableError(0, *why, server, static_cast<uint32_t>(seconds + 0.999),
                                          [](const std::string& key) {
                                            return services::Shell().strings->CommonString(key);
                                          })
      .description;
}

void RegisterUserModel::registerReplied(uint64_t run, int64_t taskId, const bridge::tagRespondInfoObj* reply) {
  // A registration given up (Cancel) ends with nothing more to see.
  if (run != registerRun_ || !registering_) return;
  registerAnswered_ = true;
  registering_ = false;
  registerTask_ = 0;
  if (display_.stopAnyLoading) display_.stopAnyLoading();
  if (reply == nullptr) {
    // Not sent: the network went away between the check and the request.
    if (display_.showTip) display_.showTip("NetworkAbnormalMsg");
    return;
  }
  if (reply->nCode == kReplySuccess) {
    if (ports_.postEvent) ports_.postEvent("sign_up_ok");
    if (display_.presentSuccess) display_.presentSuccess(mobile_, password_);
    return;
  }
  // The reason is fetched separately, by task id. A transport failure is looked for first because
  // its wording takes precedence over errInfo.
  bridge::tagRespondErrorInfoObj error;
  if (ports_.web.getErrorInfo) ports_.web.getErrorInfo(static_cast<unsigned int>(taskId), &error);
  // No answer came at all (refused, untrusted certificate, no answer in
  // time): said in words, not the transport's own text.
  const std::string unreachable = unreachableText(error);
  if (!unreachable.empty()) {
    if (display_.showTip) display_.showTip(unreachable);
    return;
  }
  // begin() of an empty container must not be dereferenced; with no message the busy overlay
  // closes without a tip.
  if (error.errInfo.empty()) return;
  if (display_.showTip) display_.showTip(error.errInfo.begin()->second);
}

RegisterTipPorts ProductRegisterTipPorts() {
  RegisterTipPorts ports;
  ports.saveCurrentLogin = FrontServiceSteps().saveCurrentLogin;
  ports.postEvent = PostAnalyticsEvent;
  return ports;
}

// Either step is skipped when its port is unset, independently of the other, so the event is
// posted even if nothing is there to save the login.
void SaveRegisteredLogin(const RegisterTipPorts& ports, const std::string& user, const std::string& password) {
  if (ports.saveCurrentLogin) ports.saveCurrentLogin(user, password, 1, false);
  if (ports.postEvent) ports.postEvent("register_ok_start");
}

}  // namespace signin
