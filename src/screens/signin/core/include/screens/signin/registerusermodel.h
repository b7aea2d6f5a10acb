#pragma once
// The logic of the phone registration screen and of its success page. The
// screen has the user type a company, a nick name and a mobile number, asks
// the service to send a password by text message (then counts 60 seconds
// down on the send button), and registers with the password typed in; on
// success it presents the success page, which writes the new account into
// the front service's current login record and goes back to sign-in.
//
// The model reaches the web client, the network state, analytics, the named
// timers and the main loop only through its ports, so that tests run it with
// fakes and a fake clock. Main thread, apart from the countdown's ticks,
// which run on the named timers' worker and reach the model through the
// main loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/meetingfrontmanager.h"
#include "screens/signin/frontsteps.h"

namespace signin {

// The countdown's named timer.
inline constexpr char kSendMessageTimerName[] = "SendMessageGCDTimer";

// The web client's calls the screen makes (bridge::MeetingFrontManager's).
struct RegisterWebClient {
  std::function<int64_t(const std::string& mobile, int32_t type, bridge::RequestBlock<bridge::tagRespondInfoObj>)>
      queryMobileCode;
  std::function<int64_t(const std::string& nickName, const std::string& company, const std::string& phoneNum,
                        const std::string& verifyCode, bridge::RequestBlock<bridge::tagRespondInfoObj>)>
      regUserV2;
  std::function<void(unsigned int taskId, bridge::tagRespondErrorInfoObj* error)> getErrorInfo;
  std::function<void(bridge::TimeOutBlock)> setTimeOutBlock;
  // Drops the task's reply (the user gave up the wait).
  std::function<void(int64_t taskId)> cancelTask;
  // The registration's server (host:port) and the client's request
  // time-out in seconds, which the failures name.
  std::function<std::string()> registrationServer;
  std::function<double()> requestTimeOut;
};
// The calls over a manager (the process's one when none is given).
RegisterWebClient FrontManagerWebClient(std::shared_ptr<bridge::MeetingFrontManager> manager = nullptr);

// Timers known by name whose actions run on a worker thread.
class NamedWorkerTimers {
 public:
  virtual ~NamedWorkerTimers() = default;
  // Arms the named timer to run action every seconds, the first time one
  // interval from now; a timer of that name already armed runs only this
  // action from now on.
  virtual void scheduleRepeating(const std::string& name, double seconds, std::function<void()> action) = 0;
  // Stops the named timer; nothing for a name without one. Callable from
  // its own action.
  virtual void cancel(const std::string& name) = 0;
};
// The process's named timers (platform::NamedTimers) on their background
// loop.
std::shared_ptr<NamedWorkerTimers> SharedNamedWorkerTimers();

struct RegisterUserPorts {
  RegisterWebClient web;
  std::function<bool()> isEnableInterNet;
  std::function<void(const std::string& event)> postEvent;
  std::shared_ptr<NamedWorkerTimers> timers;
  // Runs a closure later on the main thread (any thread may post).
  std::function<void(std::function<void()>)> postToMain;
};
// The product's ports: the process's web client, network state, analytics
// agent, named timers and main loop.
RegisterUserPorts ProductRegisterUserPorts();

// What the screen does when the model asks (main thread). Texts handed to
// messageBox and showTip are text keys or the service's own texts (a text
// that is no key shows as it is).
struct RegisterUserDisplay {
  // The buttons' state or the send button's titles changed.
  std::function<void()> changed;
  std::function<void(const std::string& text)> messageBox;
  std::function<void(const std::string& text)> showTip;
  // The busy overlay over the window with the text of the key.
  std::function<void(const std::string& titleKey)> showBusy;
  std::function<void()> stopAnyLoading;
  // The mobile and password fields give up the keyboard.
  std::function<void()> endMobileAndPasswordEditing;
  // Presents the success page for the new account.
  std::function<void(const std::string& user, const std::string& password)> presentSuccess;
};

class RegisterUserModel : public std::enable_shared_from_this<RegisterUserModel> {
 public:
  static std::shared_ptr<RegisterUserModel> Create(RegisterUserPorts ports);
  RegisterUserModel(const RegisterUserModel&) = delete;
  RegisterUserModel& operator=(const RegisterUserModel&) = delete;

  void setDisplay(RegisterUserDisplay display) { display_ = std::move(display); }

  // The fields' texts after each edit. The mobile and password fields
  // answer the text they settle on (see registerrules.h), which the field
  // shows from then on.
  void companyNameChanged(const std::string& text);
  void nickNameChanged(const std::string& text);
  std::string mobileChanged(const std::string& text);
  std::string passwordChanged(const std::string& text);

  // The screen has appeared (an analytics event).
  void appeared();
  // The send button: asks for the text message and starts the countdown.
  void sendMessage();
  // The register button.
  void registerUser();
  // The busy overlay's Cancel (or Esc): the running registration is given
  // up, its reply and time-out change nothing, the overlay goes.
  void cancelRegistration();
  // A registration waits for its answer.
  bool isRegistering() const { return registering_; }

  // ---- State (main thread)
  const std::string& companyName() const { return company_; }
  const std::string& nickName() const { return nickName_; }
  const std::string& mobile() const { return mobile_; }
  const std::string& password() const { return password_; }
  // A countdown runs: the send button stays disabled whatever is typed.
  bool isOnReigster() const { return isOnReigster_; }
  bool sendEnabled() const { return sendEnabled_; }
  bool registerEnabled() const { return registerEnabled_; }
  // The text key of the send button's title ("getPwd", after a countdown
  // "reget").
  const std::string& sendTitleKey() const { return sendTitleKey_; }
  // The disabled send button's title while counting ("60s" ... "1s");
  // empty: the title of sendTitleKey.
  const std::string& sendCountdownTitle() const { return sendCountdownTitle_; }

 private:
  explicit RegisterUserModel(RegisterUserPorts ports);
  void evaluateButtons();
  void changed();
  void startCountdown();
  void showCountdown(uint64_t run, const std::string& title);
  void countdownEnded(uint64_t run);
  void resetSendButton();
  void codeReplied(uint64_t run, const bridge::tagRespondInfoObj* reply);
  void registerReplied(uint64_t run, int64_t taskId, const bridge::tagRespondInfoObj* reply);
  void registerTimedOut(uint64_t run);
  // The words of a registration that could not reach its server, or
  // nothing when the error says no such thing.
  std::string unreachableText(const bridge::tagRespondErrorInfoObj& error) const;

  RegisterUserPorts ports_;
  RegisterUserDisplay display_;
  std::string company_, nickName_, mobile_, password_;
  bool isOnReigster_ = false;
  bool sendEnabled_ = false;
  bool registerEnabled_ = false;
  std::string sendTitleKey_ = "getPwd";
  std::string sendCountdownTitle_;
  // Numbers the countdowns, so that a tick posted before a countdown ended
  // changes nothing afterwards.
  uint64_t countdownRun_ = 0;
  // The registration sent last has been answered.
  bool registerAnswered_ = false;
  // Numbers the registrations, so that the reply or time-out of one given
  // up changes nothing; the running one's task id.
  uint64_t registerRun_ = 0;
  bool registering_ = false;
  int64_t registerTask_ = 0;
};

// ---- The success page
struct RegisterTipPorts {
  // The front service's current login record: last user name, password and
  // meeting step, then loginInfoDidChange (FrontSteps::saveCurrentLogin).
  std::function<void(const std::string& user, const std::string& password, uint64_t step, bool onlyWhenZero)>
      saveCurrentLogin;
  std::function<void(const std::string& event)> postEvent;
};
RegisterTipPorts ProductRegisterTipPorts();

// The success page's way out before it is dismissed: the new account
// becomes the current login record with meeting step 1, which the sign-in
// screen signs in with on its next appearance.
void SaveRegisteredLogin(const RegisterTipPorts& ports, const std::string& user, const std::string& password);

}  // namespace signin
