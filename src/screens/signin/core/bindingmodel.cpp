/*
 * Runs one account binding from the button press to the server's reply, as a chain of callbacks
 * over FrontSteps and BindingWeb. bind() checks the input, opens an attempt and links the steps;
 * afterFeatures() then either ends the sign-in at once or goes on through loginPaas(). Success and
 * failure both end in onSignInResult(), which closes the attempt and, on success, leads to
 * onUserInfo() and onBindReply(). The attempt_ composite covers just the sign-in part: the two web
 * calls come after it is disposed and are tied to the model by a weak pointer.
 */
#include "screens/signin/bindingmodel.h"

#include "bridge/meetingfrontmanager.h"
#include "screens/signin/weblinks.h"
#include "services/frontservice.h"

namespace signin {

using platform::reactive::CompositeDisposable;
using platform::reactive::Observable;

BindingWeb FrontManagerBindingWeb(std::shared_ptr<bridge::MeetingFrontManager> manager,
                                  std::shared_ptr<services::MeetingFrontService> service) {
  // A null argument falls back to the process-wide instance. The lambdas capture weak pointers, so
  // a stored BindingWeb does not prolong the life of the manager or the service.
  std::weak_ptr<bridge::MeetingFrontManager> weakManager = manager ? manager : bridge::MeetingFrontManager::instance();
  std::weak_ptr<services::MeetingFrontService> weakService =
      service ? service : services::MeetingFrontService::instance();
  BindingWeb web;
  web.queryUserInfo = [weakManager](BindingWeb::UserInfoReply reply) {
    auto m = weakManager.lock();
    if (!m) return;
    m->queryUserInfo([reply = std::move(reply)](int64_t, const bridge::tagUserInfoObj* info) { reply(info); });
  };
  web.bindUser = [weakManager](int32_t userId, const std::string& openId, int32_t type, const std::string& token,
                               BindingWeb::BindReply reply) {
    auto m = weakManager.lock();
    if (!m) return;
    m->bindUser(userId, openId, type, token,
                [reply = std::move(reply)](int64_t, const bridge::tagRespondInfoObj* rep) { reply(rep); });
  };
  web.bindInfo = [weakService]() -> bridge::BindInfoObj {
    auto s = weakService.lock();
    return s ? s->bindInfo : bridge::BindInfoObj{};
  };
  return web;
}

// The constructor is private, so std::make_shared could not reach it. The model must live in a
// shared_ptr: otherwise weak_from_this() gives an empty pointer and the step callbacks return
// without doing anything.
std::shared_ptr<BindingModel> BindingModel::Create(BindingSources sources) {
  return std::shared_ptr<BindingModel>(new BindingModel(std::move(sources)));
}

BindingModel::BindingModel(BindingSources sources) : sources_(std::move(sources)) {
  if (!sources_.background) sources_.background = platform::reactive::BackgroundScheduler();
  if (!sources_.main) sources_.main = platform::reactive::MainThreadScheduler();
}

BindingModel::~BindingModel() {
  if (attempt_) attempt_->Dispose();
}

void BindingModel::post(const std::string& name) {
  if (sources_.postEvent) sources_.postEvent(name);
}

void BindingModel::didAppear() { post(kBindLoadEvent); }

std::string BindingModel::forgetPassword() {
  post(kBindForgetEvent);
  return ResetPasswordUrl();
}

void BindingModel::bind(const std::string& user, const std::string& password) {
  post(kBindBindEvent);
  const bool internet = sources_.steps.isEnableInterNet && sources_.steps.isEnableInterNet();
  const BindingRefusal refusal = CheckBinding(internet, user, password);
  // A refusal returns before anything is touched: an earlier attempt, the state and the stored
  // user and password stay as they were.
  if (refusal != BindingRefusal::kNone) {
    if (screen_) screen_->showAlert(BindingRefusalKey(refusal));
    return;
  }
  // A new attempt: whatever is left of the last one stops reporting.
  if (attempt_) attempt_->Dispose();
  // The new composite must be in place before the first connect(), which subscribes into whatever
  // attempt_ holds. It is also the attempt's identity: late callbacks of an older one compare
  // unequal and are ignored.
  attempt_ = std::make_shared<CompositeDisposable>();
  user_ = user;
  password_ = password;
  state_ = State::kSigningIn;
  if (screen_) screen_->showBusy(kBindingBusyKey);

  const FrontSteps& steps = sources_.steps;
  std::weak_ptr<BindingModel> weak = weak_from_this();
  // Each step function is called once the step before it has completed, so the login is not asked
  // for until the server address has been fetched. The lambdas capture the model weakly: it owns
  // attempt_, which holds the subscriptions, and a strong capture would close a cycle that keeps
  // the model alive.
  connect(steps.requestEntranceConfig(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->connect(self->sources_.steps.fetchServerAddr(), [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->connect(self->sources_.steps.loginWithUserName(self->user_, self->password_), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->connectFeature(self->sources_.steps.fetchLocalFeature, [weak] {
          auto self = weak.lock();
          if (!self) return;
          self->connectFeature(self->sources_.steps.fetchNetFeature, [weak] {
            if (auto self = weak.lock()) self->afterFeatures();
          });
        });
      });
    });
  });
}

// Does not subscribe when the attempt is missing or already disposed, so a chain cancelled between
// two steps goes no further. The step's values are ignored; completion and failure are what count.
void BindingModel::connect(const Observable<Unit>& step, std::function<void()> done) {
  auto attempt = attempt_;
  if (!attempt || attempt->Disposed()) return;
  std::weak_ptr<BindingModel> weak = weak_from_this();
  std::weak_ptr<CompositeDisposable> weakAttempt = attempt;
  attempt->Add(step.Subscribe([](const Unit&) {},
                              [weak, weakAttempt](const Error& error) {
                                auto self = weak.lock();
                                // attempt_ is replaced but never reset to null, so this comparison
                                // fails for a callback left from an earlier attempt: its composite
                                // is either gone (lock gives null) or a different object. After
                                // cancel() the pointer still matches, and the Disposed() checks in
                                // connect() and finishChain() stop the chain instead.
                                if (self && self->attempt_ == weakAttempt.lock()) self->fail(error);
                              },
                              [weak, weakAttempt, done = std::move(done)] {
                                auto self = weak.lock();
                                if (self && self->attempt_ == weakAttempt.lock()) done();
                              }));
}

void BindingModel::connectFeature(std::function<Observable<Unit>()> step, std::function<void()> done) {
  if (!step) {
    fail(Error{"QvDefaultErrorDomain", 0, "", 0});
    return;
  }
  // The feature queries wait for web replies by blocking their thread:
  // they start on the background scheduler, and what follows them runs on
  // the main one.
  connect(step().SubscribeOn(sources_.background).DeliverOn(sources_.main), std::move(done));
}

void BindingModel::afterFeatures() {
  const FrontSteps& steps = sources_.steps;
  if (!steps.isSupportKVPLogin || !steps.isSupportKVPLogin()) {
    onSignInResult(true, Error{});
    return;
  }
  std::weak_ptr<BindingModel> weak = weak_from_this();
  connect(steps.fetchRegisterPaasAuthInfo(), [weak] {
    if (auto self = weak.lock()) self->loginPaas();
  });
}

// Subscribes by itself instead of through connect(), because the int64_t values matter here as
// well as the completion.
void BindingModel::loginPaas() {
  auto attempt = attempt_;
  if (!attempt || attempt->Disposed()) return;
  std::weak_ptr<BindingModel> weak = weak_from_this();
  std::weak_ptr<CompositeDisposable> weakAttempt = attempt;
  auto current = [weak, weakAttempt]() -> std::shared_ptr<BindingModel> {
    auto self = weak.lock();
    return self && self->attempt_ == weakAttempt.lock() ? self : nullptr;
  };
  attempt->Add(sources_.steps.loginPaasWithRegister(true, false)
                   .DeliverOn(sources_.main)
                   .Subscribe(
                       [current](const int64_t& value) {
                         auto self = current();
                         // Other values are ignored and the wait goes on. The 36 leaves this
                         // subscription in place too: the attempt stays active while the user
                         // decides, and forceLogin() needs it active.
                         if (!self || value != 36) return;
                         // Signed in on another device: the user may force the sign-in.
                         self->state_ = State::kAskingForceLogin;
                         if (self->screen_) {
                           self->screen_->hideBusy();
                           self->screen_->askForceLogin(self->user_);
                         }
                       },
                       [current](const Error& error) {
                         if (auto self = current()) self->fail(error);
                       },
                       [current] {
                         if (auto self = current()) self->onSignInResult(true, Error{});
                       }));
}

// Acts only on an open question: a second call finds kSigningIn and returns, so no second forced
// sign-in starts. The new subscription joins the same attempt, so one Dispose() ends both
// sign-ins.
void BindingModel::forceLogin() {
  auto attempt = attempt_;
  if (state_ != State::kAskingForceLogin || !attempt || attempt->Disposed()) return;
  state_ = State::kSigningIn;
  std::weak_ptr<BindingModel> weak = weak_from_this();
  std::weak_ptr<CompositeDisposable> weakAttempt = attempt;
  auto current = [weak, weakAttempt]() -> std::shared_ptr<BindingModel> {
    auto self = weak.lock();
    return self && self->attempt_ == weakAttempt.lock() ? self : nullptr;
  };
  // The forced sign-in's online event completes the pending unforced one
  // too; whichever completion comes first ends the chain. A failure of the
  // forced sign-in ends it as failed.
  attempt->Add(sources_.steps.loginPaasWithRegister(true, true)
                   .DeliverOn(sources_.main)
                   .Subscribe([](const int64_t&) {},
                              [current](const Error& error) {
                                if (auto self = current()) self->fail(error);
                              },
                              [current] {
                                if (auto self = current()) self->onSignInResult(true, Error{});
                              }));
}

void BindingModel::cancel() {
  if (attempt_) attempt_->Dispose();
  state_ = State::kIdle;
}

void BindingModel::fail(const Error& error) { onSignInResult(false, error); }

// Returns true once per attempt: the first result disposes the composite, and later ones find it
// disposed and get false. With an unforced and a forced sign-in both pending, two completions thus
// lead to one queryUserInfo call.
bool BindingModel::finishChain() {
  if (!attempt_ || attempt_->Disposed()) return false;
  attempt_->Dispose();
  return true;
}

void BindingModel::onSignInResult(bool signedIn, const Error& error) {
  if (!finishChain()) return;
  if (screen_) screen_->hideBusy();
  if (!signedIn) {
    state_ = State::kIdle;
    if (!screen_) return;
    // For example, the error of FrontStepsGone() carries a text, which is shown as it is; the one
    // made in connectFeature() has none, so the general key is used.
    if (error.description.empty()) {
      screen_->showAlert(kErrorLoginKey);
    } else {
      screen_->showAlertText(error.description);
    }
    return;
  }
  state_ = State::kBinding;
  if (!sources_.web.queryUserInfo) {
    state_ = State::kIdle;
    return;
  }
  std::weak_ptr<BindingModel> weak = weak_from_this();
  sources_.web.queryUserInfo([weak](const bridge::tagUserInfoObj* info) {
    if (auto self = weak.lock()) self->onUserInfo(info);
  });
}

void BindingModel::onUserInfo(const bridge::tagUserInfoObj* info) {
  if (!info) {
    // No record came (no network): there is no user to bind.
    state_ = State::kIdle;
    if (screen_) screen_->showAlert(kNoInternetKey);
    return;
  }
  // The step stays as it is: only the account's name and password change.
  if (sources_.steps.saveCurrentLogin) sources_.steps.saveCurrentLogin(user_, password_, 0, true);
  const bridge::BindInfoObj values = sources_.web.bindInfo ? sources_.web.bindInfo() : bridge::BindInfoObj{};
  if (!sources_.web.bindUser) {
    state_ = State::kIdle;
    return;
  }
  std::weak_ptr<BindingModel> weak = weak_from_this();
  sources_.web.bindUser(static_cast<int32_t>(info->userId), values.bindingOpenId, static_cast<int32_t>(values.type),
                        values.bindingToken, [weak](const bridge::tagRespondInfoObj* reply) {
                          if (auto self = weak.lock()) self->onBindReply(reply);
                        });
}

void BindingModel::onBindReply(const bridge::tagRespondInfoObj* reply) {
  state_ = State::kIdle;
  if (screen_) screen_->hideBusy();
  if (!screen_) return;
  if (!reply) {
    screen_->showAlert(kNoInternetKey);
    return;
  }
  if (reply->nCode == 1) {
    screen_->bindingSucceeded();
    return;
  }
  // Refused: the screen stays for another try. An unreadable reply (-1)
  // says nothing; the server's own refusal shows its text.
  if (reply->nCode != -1 && !reply->strMessage.empty()) screen_->showAlertText(reply->strMessage);
}

}  // namespace signin
