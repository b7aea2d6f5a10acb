#pragma once
// The binding screen without widgets. A user who signed in with an external
// account (QQ or WeChat) binds it to an existing account of the service:
// the screen checks the network and the fields, signs in with the typed
// user ID and password through the front-service steps of the ordinary
// sign-in (no update check), then asks the web client for the account's
// user information, saves the user ID and password in the current login
// record and asks the web client to bind the external account with the
// binding values the front service kept from the external sign-in.
//
// One attempt at a time: its chain of steps, each connected once the one
// before it completed, is held by one composite disposable; cancelling or a
// new attempt disposes it. The feature steps run on the background
// scheduler (they block their thread on web replies); everything the screen
// sees happens on the main scheduler. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/webobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/scheduler.h"
#include "screens/signin/bindingrules.h"
#include "screens/signin/frontsteps.h"

namespace bridge {
class MeetingFrontManager;
}
namespace services {
class MeetingFrontService;
}

namespace signin {

// The web client's calls of the binding, and the binding values. Replies
// come on the main thread; a null reply is a request that got no record
// (no network).
struct BindingWeb {
  using UserInfoReply = std::function<void(const bridge::tagUserInfoObj* info)>;
  using BindReply = std::function<void(const bridge::tagRespondInfoObj* reply)>;
  std::function<void(UserInfoReply reply)> queryUserInfo;
  std::function<void(int32_t userId, const std::string& openId, int32_t type, const std::string& token,
                     BindReply reply)>
      bindUser;
  // The binding values of the last external-account sign-in (empty values
  // and type 0 until one happened).
  std::function<bridge::BindInfoObj()> bindInfo;
};

// Over the given web client and front service (the process's ones when
// none are given; both held weakly: a call after they are gone does
// nothing, the values read empty).
BindingWeb FrontManagerBindingWeb(std::shared_ptr<bridge::MeetingFrontManager> manager = nullptr,
                                  std::shared_ptr<services::MeetingFrontService> service = nullptr);

struct BindingSources {
  FrontSteps steps;
  BindingWeb web;
  // Posts an analytics event; may be unset.
  std::function<void(const std::string& name)> postEvent;
  // Where the feature steps are subscribed, and where the chain's events
  // are delivered (the background pool and the main loop by default).
  std::shared_ptr<platform::reactive::Scheduler> background;
  std::shared_ptr<platform::reactive::Scheduler> main;
};

// What the model asks of its screen (main thread).
class BindingScreen {
 public:
  virtual ~BindingScreen() = default;
  // The alert titled "AlertViewTitleInfo" with the text of a key and the
  // one button "iknow".
  virtual void showAlert(const std::string& messageKey) = 0;
  // The same with a text that is already the user's language.
  virtual void showAlertText(const std::string& text) = 0;
  // The busy indicator over the main window with the text of the key.
  virtual void showBusy(const std::string& titleKey) = 0;
  virtual void hideBusy() = 0;
  // The account is signed in on another device: the force-login alert
  // ("forceLoginTips" with the user ID), whose "continueLogin" calls
  // forceLogin and "Cancel" cancel.
  virtual void askForceLogin(const std::string& userId) = 0;
  // The binding worked: pop to the sign-in screen, present the success
  // page.
  virtual void bindingSucceeded() = 0;
};

class BindingModel : public std::enable_shared_from_this<BindingModel> {
 public:
  enum class State { kIdle, kSigningIn, kAskingForceLogin, kBinding };

  static std::shared_ptr<BindingModel> Create(BindingSources sources);
  // Disposes an attempt under way.
  ~BindingModel();
  BindingModel(const BindingModel&) = delete;
  BindingModel& operator=(const BindingModel&) = delete;

  // The screen, kept as a plain pointer (it owns the model); null stops
  // every report.
  void setScreen(BindingScreen* screen) { screen_ = screen; }

  // The screen appeared ("bind_load").
  void didAppear();
  // The bind button ("bind_bind"): the checks, then a new attempt.
  void bind(const std::string& user, const std::string& password);
  // "continueLogin" of the force-login alert.
  void forceLogin();
  // "Cancel" of the force-login alert: the attempt is disposed.
  void cancel();
  // The reset-password page ("bind_forget"): its address.
  std::string forgetPassword();

  State state() const { return state_; }
  // Whether the attempt's steps are still connected.
  bool attemptActive() const { return attempt_ && !attempt_->Disposed(); }

 private:
  explicit BindingModel(BindingSources sources);

  using Error = platform::reactive::Error;
  using Unit = platform::reactive::Unit;

  void post(const std::string& name);
  // Subscribes a step into the attempt; done runs on its completion, a
  // failure ends the attempt.
  void connect(const platform::reactive::Observable<Unit>& step, std::function<void()> done);
  void connectFeature(std::function<platform::reactive::Observable<Unit>()> step, std::function<void()> done);
  void afterFeatures();
  void loginPaas();
  void fail(const Error& error);
  // The end of the sign-in chain: signed in, or failed with the error.
  void onSignInResult(bool signedIn, const Error& error);
  void onUserInfo(const bridge::tagUserInfoObj* info);
  void onBindReply(const bridge::tagRespondInfoObj* reply);
  // The chain of this attempt is over (its subscriptions disposed).
  bool finishChain();

  BindingSources sources_;
  BindingScreen* screen_ = nullptr;
  State state_ = State::kIdle;
  std::shared_ptr<platform::reactive::CompositeDisposable> attempt_;
  std::string user_;
  std::string password_;
};

}  // namespace signin
