/*
 * Runs the sign-in as a chain of asynchronous steps behind the screen's commands. initialize
 * builds the commands, and executing the login command checks the form, then connects entrance
 * configuration, server addresses, account login, net features, an optional platform login and the
 * update check, one after the other. The steps share a Run, which carries their connections and
 * the waiting subscriber, so undoing the execution ends whatever is under way. The chain's result
 * travels through onUpdateInfo_: a record without a new version completes the execution and leads
 * to the home screen. The model must be owned by a shared_ptr when initialize is called, and the
 * commands exist from then on.
 */
#include "screens/signin/signinviewmodel.h"

#include <utility>

#include "diaglog/logmanager.h"
#include "screens/signin/signinrules.h"
#include "services/errors.h"
#include "screens/signin/weblinks.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"

namespace signin {

namespace {

using platform::reactive::CompositeDisposable;
using platform::reactive::Disposable;
using platform::reactive::Error;
using platform::reactive::Observable;
using platform::reactive::Subscriber;
using platform::reactive::SubscriberPtr;

// A function-local static is built on first use, so the order in which other files initialise
// their globals does not matter. The setter and the getter below share this one object.
SignInHooks& ProcessHooks() {
  static SignInHooks hooks;
  return hooks;
}

std::function<FrontSteps()>& ProcessSteps() {
  static std::function<FrontSteps()> make;
  return make;
}

// The errors the view model makes itself: the text of the key in a message
// box.
Error SignInError(const std::string& key) { return shell::ViewModel::KeyError(key); }

// An empty text is blank as well, because the search finds no other character in it and gives
// npos.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Replaces the whole process-wide set instead of merging into it. Hooks() reads the set again on
// each use, so view models that already exist see the change.
void SetSignInHooks(SignInHooks hooks) { ProcessHooks() = std::move(hooks); }

const SignInHooks& CurrentSignInHooks() { return ProcessHooks(); }

void SetDefaultFrontSteps(std::function<FrontSteps()> make) { ProcessSteps() = std::move(make); }

// The installed maker runs anew on each call. With none installed, the steps of the front service
// are used.
FrontSteps DefaultFrontSteps() { return ProcessSteps() ? ProcessSteps()() : FrontServiceSteps(); }

// One run of the chain: every connection made, so that undoing the run ends
// them all, and the execution's subscriber (held weakly: the run must not
// keep a finished execution alive).
struct SignInViewModel::Run {
  CompositeDisposable connections;
  std::weak_ptr<Subscriber<int64_t>> subscriber;
  // Read once when the run is wired, so a switch of service during the run does not change how a
  // failed entrance configuration is judged.
  bool publicAtWiring = true;

  // A run is over when its connections are disposed, when its subscriber is gone or when that
  // subscriber has stopped. Steps ask this before they connect the next one, so a late completion
  // cannot carry on a cancelled chain.
  bool Ended() const {
    auto s = subscriber.lock();
    return connections.Disposed() || !s || s->Stopped();
  }
  // Errors of several steps end here. If the execution has already gone, the error is dropped.
  void Fail(const Error& e) const {
    if (auto s = subscriber.lock()) s->SendError(e);
  }
};

SignInViewModel::SignInViewModel() : SignInViewModel(DefaultFrontSteps(), SignInHooks{}) {}

// An empty clock or worker is replaced by the system clock or the background scheduler, so later
// code uses both without a check.
SignInViewModel::SignInViewModel(FrontSteps steps, SignInHooks hooks, Clock clock,
                                 std::shared_ptr<platform::reactive::Scheduler> worker)
    : steps_(std::move(steps)),
      hooks_(std::move(hooks)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      worker_(worker ? std::move(worker) : platform::reactive::BackgroundScheduler()) {}

SignInViewModel::~SignInViewModel() {
  // The handlers are cut off before the commands go. The weak pointers in the closures no longer
  // lock at this point, so a callback that still fires finds no model.
  subscriptions_.Dispose();
  // The commands go first: a run still under way is undone while the
  // subject it reports to is there.
  cancel_.reset();
  login_.reset();
  forceLogin_.reset();
  qq_.reset();
  wechat_.reset();
}

void SignInViewModel::post(const std::string& event) const {
  // The hooks are merged for each event; without a postEvent hook the event is dropped.
  const SignInHooks h = Hooks();
  if (h.postEvent) h.postEvent(event);
}

bool SignInViewModel::checkHTTPSTime() const { return CheckHTTPSTime(clock_()); }

// Copies the front service's saved account and kind of service into the properties, setting a
// property only when its value differs. A missing lastUserName or lastPwd step leaves its property
// as it is, while a missing bPublicLogin counts as the public service.
void SignInViewModel::refreshFrontState() {
  if (steps_.lastUserName) {
    const std::string name = steps_.lastUserName();
    if (name != savedUserName.Get()) savedUserName.Set(name);
  }
  if (steps_.lastPwd) {
    const std::string pwd = steps_.lastPwd();
    if (pwd != savedPassword.Get()) savedPassword.Set(pwd);
  }
  const bool isPublic = !steps_.bPublicLogin || steps_.bPublicLogin();
  if (isPublic != publicLogin.Get()) publicLogin.Set(isPublic);
}

// Merges hook by hook, the model's own hook winning over the process-wide one. A model given just
// showHome still uses the process's postEvent. A hook added to SignInHooks needs its own line
// here, or the model's value for it is ignored.
SignInHooks SignInViewModel::Hooks() const {
  SignInHooks h = CurrentSignInHooks();
  if (hooks_.postEvent) h.postEvent = hooks_.postEvent;
  if (hooks_.openRoute) h.openRoute = hooks_.openRoute;
  if (hooks_.pushRegister) h.pushRegister = hooks_.pushRegister;
  if (hooks_.pushWebPage) h.pushWebPage = hooks_.pushWebPage;
  if (hooks_.pushSettings) h.pushSettings = hooks_.pushSettings;
  if (hooks_.showHome) h.showHome = hooks_.showHome;
  if (hooks_.stopBusyHUD) h.stopBusyHUD = hooks_.stopBusyHUD;
  if (hooks_.handleURLLoginParam) h.handleURLLoginParam = hooks_.handleURLLoginParam;
  return h;
}

void SignInViewModel::initialize() {
  // The closures below are stored in commands that this object owns. A strong pointer in them
  // would form a cycle and keep the model alive for good.
  std::weak_ptr<SignInViewModel> weak = std::static_pointer_cast<SignInViewModel>(shared_from_this());
  // A command whose work is a step of the hooks, completing at once.
  auto now = [weak](std::function<void(const SignInHooks&)> step) {
    // The hooks are looked up when the command runs, not when it is built, so hooks installed
    // after initialize still take effect.
    return [weak, step]() -> Observable<Unit> {
      if (auto self = weak.lock()) step(self->Hooks());
      return Observable<Unit>::Empty();
    };
  };

  // LoginSignal is called for each execution, so a second tap checks the form as it stands then.
  login_ = std::make_unique<Command<int64_t>>([weak]() -> Observable<int64_t> {
    auto self = weak.lock();
    if (!self) return Observable<int64_t>::Empty();
    return self->LoginSignal();
  });
  // Calls the platform login directly, outside the chain and its Run. The second argument is what
  // differs from the chain's own call, which passes false there. Without the step the command
  // completes at once.
  forceLogin_ = std::make_unique<Command<int64_t>>([weak]() -> Observable<int64_t> {
    auto self = weak.lock();
    if (!self || !self->steps_.loginPaasWithRegister) return Observable<int64_t>::Empty();
    return self->steps_.loginPaasWithRegister(true, true);
  });
  // The two social buttons only count their taps; their executions last
  // until a cancel.
  auto social = [weak](const char* event) {
    return [weak, event]() -> Observable<Unit> {
      if (auto self = weak.lock()) self->post(event);
      return Observable<Unit>::Never();
    };
  };
  qq_ = std::make_unique<Command<Unit>>(social("login_qq"));
  wechat_ = std::make_unique<Command<Unit>>(social("login_wechat"));
  forget_ = std::make_unique<Command<Unit>>(now([](const SignInHooks& h) {
    if (h.pushWebPage) h.pushWebPage(ResetPasswordUrl());
    if (h.postEvent) h.postEvent("login_forget");
  }));
  register_ = std::make_unique<Command<Unit>>(now([](const SignInHooks& h) {
    if (h.postEvent) h.postEvent("login_register");
    if (h.pushRegister) h.pushRegister();
  }));
  // Falls back in three stages: the pushSettings hook, then the openRoute hook, then the router
  // itself. The arguments 1 and "before_login" reach just the first; the other two open the bare
  // route.
  settings_ = std::make_unique<Command<Unit>>(now([](const SignInHooks& h) {
    if (h.pushSettings)
      h.pushSettings(1, "before_login");
    else if (h.openRoute)
      h.openRoute(shell::routes::kPushSettings);
    else
      shell::Router::instance().open(shell::routes::kPushSettings);
  }));
  // Completes even when the model is gone, so a cancel does not stay executing. The marks are
  // cleared before the completion is sent, and whoever waits for the end finds them dropped.
  cancel_ = std::make_unique<Command<Unit>>([weak]() -> Observable<Unit> {
    return Observable<Unit>::Create([weak](const SubscriberPtr<Unit>& s) {
      if (auto self = weak.lock())
        if (self->steps_.clearMark) self->steps_.clearMark();
      s->SendCompleted();
    });
  });

  // A cancel cuts the running sign-in (and a waiting social button) off at
  // once; the run's undoing ends every step it connected.
  subscriptions_.Add(cancel_->started().Subscribe([weak](const Unit&) {
    auto self = weak.lock();
    if (!self) return;
    self->login_->cutOff();
    self->qq_->cutOff();
    self->wechat_->cutOff();
  }));

  // A failed sign-in drops the marks of a launch, so that it does not
  // start again on the next appearance; every failure but a cancel's is the
  // screen's to show.
  auto failed = [weak](bool clearMark) {
    // Built once per command; clearMark is fixed at that point and decides whether a failure also
    // drops the marks. They are dropped before the error is passed on, so the screen reacts with
    // them already gone.
    return [weak, clearMark](const Error& e) {
      auto self = weak.lock();
      if (!self) return;
      if (clearMark && self->steps_.clearMark) self->steps_.clearMark();
      self->errors()->OnNext(e);
    };
  };
  subscriptions_.Add(login_->errors().Subscribe(failed(true)));
  subscriptions_.Add(forceLogin_->errors().Subscribe(failed(true)));
  subscriptions_.Add(qq_->errors().Subscribe(failed(true)));
  subscriptions_.Add(wechat_->errors().Subscribe(failed(true)));
  // These three commands take no part in signing in, so their failure is shown but leaves a
  // pending launch step in place.
  subscriptions_.Add(register_->errors().Subscribe(failed(false)));
  subscriptions_.Add(forget_->errors().Subscribe(failed(false)));
  subscriptions_.Add(settings_->errors().Subscribe(failed(false)));

  // Runs on every appearance, not just the first. The automatic sign-in goes through the login
  // command, so it meets the same form checks and the same error handling as a tap.
  subscriptions_.Add(didAppearSignal()->Subscribe([weak](const Unit&) {
    auto self = weak.lock();
    if (!self) return;
    self->post("login_load");
    const SignInHooks h = self->Hooks();
    if (h.stopBusyHUD) h.stopBusyHUD(false);
    // A pending step signs in without a tap, but only with something to
    // sign in with: a form that a link or the saved record left empty
    // waits for the user instead of answering with "enter your user ID".
    if (self->steps_.meetingStep && self->steps_.meetingStep() != 0 && !IsBlank(self->userID.Get()) &&
        !IsBlank(self->password.Get()))
      self->login_->execute();
  }));

  // Fills savedUserName and savedPassword, not the form's userID and password, which the automatic
  // sign-in above looks at.
  refreshFrontState();
}

// The event is posted when the signal is made, so a refused form is counted too. The form is read
// later, inside Create, when the execution subscribes.
Observable<int64_t> SignInViewModel::LoginSignal() {
  post("login_login");
  std::weak_ptr<SignInViewModel> weak = std::static_pointer_cast<SignInViewModel>(shared_from_this());
  return Observable<int64_t>::Create([weak](const SubscriberPtr<int64_t>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    SignInInput input;
    // A missing network check counts as being online, so the chain starts and its steps report
    // what goes wrong.
    input.internet = !self->steps_.isEnableInterNet || self->steps_.isEnableInterNet();
    input.userID = self->userID.Get();
    input.password = self->password.Get();
    input.dateTrusted = self->checkHTTPSTime();
    const auto failure = SignInCheckFailure(input);
    // The refusal leaves as an error of the execution and reaches the screen through the handler
    // wired in initialize. No step has been started by then.
    if (failure) return s->SendError(SignInError(*failure));
    if (!self->steps_.loginWithUserName) return s->SendError(SignInError("LoginFailedMsg"));
    Observable<Unit> connection = self->steps_.loginWithUserName(input.userID, input.password);
    // Ties the run to the execution: when the subscriber ends or is cut off, the returned
    // Disposable undoes the steps.
    s->AddCleanup(self->loginWithConnection(std::move(connection), s));
  });
}

// Builds the chain from its end to its start, because each closure captures the one that follows
// it. Nothing of the chain runs until the entrance step is subscribed at the bottom; before that,
// just the listener for the update record is in place, so a chain that finishes at once still
// finds it.
Disposable SignInViewModel::loginWithConnection(Observable<Unit> connection, const SubscriberPtr<int64_t>& subscriber) {
  auto run = std::make_shared<Run>();
  run->subscriber = subscriber;
  run->publicAtWiring = !steps_.bPublicLogin || steps_.bPublicLogin();
  std::weak_ptr<SignInViewModel> weakSelf = std::static_pointer_cast<SignInViewModel>(shared_from_this());
  std::weak_ptr<Run> weakRun = run;

  // No earlier run's result may complete this one.
  onUpdateInfo_.OnNext(std::nullopt);
  // Shared latch that lets the success path run once, even if a second update record without a new
  // version arrives.
  auto done = std::make_shared<bool>(false);
  // The record, not the end of the update check, completes the sign-in. A record with
  // hasNewVersion "1" is held back by the filter and the execution goes on waiting; the same
  // record after WithoutNewVersion carries "0" and gets through.
  run->connections.Add(
      onUpdateInfo_.Signal()
          .DeliverOnMainThread()
          .Filter([](const UpdateInfo& info) { return info.has_value() && !UpdateTruth(*info, "hasNewVersion"); })
          .Subscribe([weakSelf, weakRun, done](const UpdateInfo&) {
            auto run = weakRun.lock();
            if (*done || !run || run->Ended()) return;
            *done = true;
            // Completing may undo the run and release its owner, but the local pointer keeps it
            // alive to the end of this handler. The execution is over before loginSuccess changes
            // the screen.
            if (auto s = run->subscriber.lock()) s->SendCompleted();
            if (auto self = weakSelf.lock()) self->loginSuccess();
          }));

  auto fail = [weakRun](const Error& e) {
    if (auto r = weakRun.lock()) r->Fail(e);
  };
  auto log = [](const char* text) { KV_APP_LOG_INFO("%s", text); };

  // Account login, and beside it the local features (never waited for).
  auto afterServerAddr = [weakSelf, weakRun, connection, fail, log] {
    auto self = weakSelf.lock();
    auto run = weakRun.lock();
    // The addresses may arrive after a cancel; without this check the account login would still be
    // sent.
    if (!self || !run || run->Ended()) return;
    log("login_loginConnection_fetchLocalConnection_connect");
    // Values are ignored and completion alone moves the chain on, so an account login that ends
    // without a value still counts as done.
    run->connections.Add(connection.Subscribe([](const Unit&) {}, fail,
                                              [weakSelf, weakRun] {
                                                auto self = weakSelf.lock();
                                                auto run = weakRun.lock();
                                                if (self && run && !run->Ended()) self->ConnectNetFeature(run);
                                              }));
    // No error handler is passed, so a failure of the local features does not reach the run. The
    // connection is still kept with the others, so undoing the run ends it too.
    if (self->steps_.fetchLocalFeature)
      run->connections.Add(self->steps_.fetchLocalFeature().SubscribeOn(self->worker_).Subscribe([](const Unit&) {}));
  };
  // Sub-server addresses.
  auto afterEntrance = [weakSelf, weakRun, fail, log, afterServerAddr] {
    auto self = weakSelf.lock();
    auto run = weakRun.lock();
    if (!self || !run || run->Ended()) return;
    log("login_fetchServerConnection_connect");
    // A step that is not provided is replaced by one that completes at once, and the chain passes
    // over it. The later steps follow the same rule.
    Observable<Unit> step = self->steps_.fetchServerAddr ? self->steps_.fetchServerAddr() : Observable<Unit>::Empty();
    run->connections.Add(step.Subscribe([](const Unit&) {}, fail, afterServerAddr));
  };
  // Entrance configuration: its failure ends the sign-in on the public
  // service only; on a private server the chain goes on as the service
  // itself does there.
  Observable<Unit> entrance = steps_.requestEntranceConfig ? steps_.requestEntranceConfig() : Observable<Unit>::Empty();
  // Copied out as a plain bool, so the error handler needs no pointer to the run.
  const bool publicAtWiring = run->publicAtWiring;
  // On a private server a refused configuration continues with afterEntrance, while an unreachable
  // server calls fail. On the public service both call fail.
  run->connections.Add(entrance.Subscribe([](const Unit&) {},
                                          [fail, publicAtWiring, afterEntrance](const Error& e) {
                                            // A login server that cannot be reached ends it on a
                                            // private server too: the account login would wait on it.
                                            if (publicAtWiring || services::IsServerUnreachable(e))
                                              fail(e);
                                            else
                                              afterEntrance();
                                          },
                                          afterEntrance));

  // This closure holds the lasting strong pointer to the Run; the steps hold weak ones. Dropping
  // it therefore lets the Run go, without a cycle through its own connections. The update record
  // is reset first, so a finished run leaves no result behind.
  return Disposable([weakSelf, run] {
    if (auto self = weakSelf.lock()) self->onUpdateInfo_.OnNext(std::nullopt);
    run->connections.Dispose();
  });
}

// Entered once the account login has completed. The step is subscribed on the worker, so its
// completion may come on that thread and has to be carried back.
void SignInViewModel::ConnectNetFeature(const std::shared_ptr<Run>& run) {
  KV_APP_LOG_INFO("%s", "login_fetchNetConnection_connect");
  std::weak_ptr<SignInViewModel> weakSelf = std::static_pointer_cast<SignInViewModel>(shared_from_this());
  std::weak_ptr<Run> weakRun = run;
  Observable<Unit> step = steps_.fetchNetFeature ? steps_.fetchNetFeature() : Observable<Unit>::Empty();
  run->connections.Add(step.SubscribeOn(worker_).Subscribe([](const Unit&) {},
                                                           [weakRun](const Error& e) {
                                                             if (auto r = weakRun.lock()) r->Fail(e);
                                                           },
                                                           [weakSelf, weakRun] {
                                                             // The switches the step just fetched are read on the main
                                                             // thread, where the front service keeps them.
                                                             platform::reactive::MainThreadScheduler()->Schedule(
                                                                 [weakSelf, weakRun] {
                                                                   // Checked again after the change of thread, because
                                                                   // a cancel can come between scheduling this task and
                                                                   // running it.
                                                                   auto self = weakSelf.lock();
                                                                   auto run = weakRun.lock();
                                                                   if (self && run && !run->Ended())
                                                                     self->ChoosePlatformBranch(run);
                                                                 });
                                                           }));
}

void SignInViewModel::ChoosePlatformBranch(const std::shared_ptr<Run>& run) {
  // Without the feature, or without the step that tells, the platform login is passed over and the
  // update check follows directly.
  if (!steps_.isSupportKVPLogin || !steps_.isSupportKVPLogin()) return ConnectUpdateCheck(run);
  KV_APP_LOG_INFO("%s", "login_fetchPaasAuthInfoConnection_connect");
  std::weak_ptr<SignInViewModel> weakSelf = std::static_pointer_cast<SignInViewModel>(shared_from_this());
  std::weak_ptr<Run> weakRun = run;
  auto fail = [weakRun](const Error& e) {
    if (auto r = weakRun.lock()) r->Fail(e);
  };
  Observable<Unit> auth =
      steps_.fetchRegisterPaasAuthInfo ? steps_.fetchRegisterPaasAuthInfo() : Observable<Unit>::Empty();
  // The platform login is connected only after the authorisation information has completed; if
  // that fails, the run ends and the login is not tried.
  run->connections.Add(auth.Subscribe([](const Unit&) {}, fail,
                                      [weakSelf, weakRun, fail] {
                                        auto self = weakSelf.lock();
                                        auto run = weakRun.lock();
                                        if (!self || !run || run->Ended()) return;
                                        KV_APP_LOG_INFO("%s", "login_loginPaasConnection_connect");
                                        Observable<int64_t> platformLogin =
                                            self->steps_.loginPaasWithRegister
                                                ? self->steps_.loginPaasWithRegister(true, false)
                                                : Observable<int64_t>::Empty();
                                        // A value is passed on without ending the step. While the
                                        // user is being asked, this login stays subscribed, and
                                        // the update check starts only once it completes.
                                        run->connections.Add(platformLogin.Subscribe(
                                            [weakRun](const int64_t& value) {
                                              // 36: signed in elsewhere; the screen asks whether to go on.
                                              if (auto r = weakRun.lock())
                                                if (auto s = r->subscriber.lock()) s->SendNext(value);
                                            },
                                            fail,
                                            [weakSelf, weakRun] {
                                              auto self = weakSelf.lock();
                                              auto run = weakRun.lock();
                                              if (self && run && !run->Ended()) self->ConnectUpdateCheck(run);
                                            }));
                                      }));
}

// Last step of the chain. It publishes the record on onUpdateInfo_ instead of completing the run
// itself; the subscription made in loginWithConnection takes it from there on the main thread.
void SignInViewModel::ConnectUpdateCheck(const std::shared_ptr<Run>& run) {
  KV_APP_LOG_INFO("%s", "login_checkUpdateConnection_connect");
  std::weak_ptr<SignInViewModel> weakSelf = std::static_pointer_cast<SignInViewModel>(shared_from_this());
  Observable<UpdateInformation> step =
      steps_.checkUpdate ? steps_.checkUpdate() : Observable<UpdateInformation>::Empty();
  run->connections.Add(step.SubscribeOn(worker_).Subscribe([weakSelf](const UpdateInformation& info) {
    if (auto self = weakSelf.lock()) self->onUpdateInfo_.OnNext(info);
  }));
}

void SignInViewModel::loginSuccess() {
  post("login_ok");
  // By URL, step 0 goes into the saved record; otherwise step 1 does. A missing step counts as no
  // URL.
  const bool byUrl = steps_.bLoginByURL && steps_.bLoginByURL();
  // A launch by URL keeps the step it set; otherwise a record still at 0
  // now shows a sign-in.
  if (steps_.saveCurrentLogin) steps_.saveCurrentLogin(userID.Get(), password.Get(), byUrl ? 0 : 1, true);
  // Comes after the save, so the properties are read from the record as it stands after this
  // sign-in, and before the home screen is shown.
  refreshFrontState();
  const SignInHooks h = Hooks();
  if (h.showHome) h.showHome();
}

PendingRoute AutoSignUp(const FrontSteps& steps, const SignInHooks& hooks, bool launchedByUrlOrLink) {
  // Must come before meetingStep is read, since handling the launch parameters may be what sets
  // the step.
  if (launchedByUrlOrLink && hooks.handleURLLoginParam) hooks.handleURLLoginParam();
  const uint64_t step = steps.meetingStep ? steps.meetingStep() : 0;
  if (step == 0) return PendingRoute::kNone;
  const bool anonymous = steps.loginWithUnRegister && steps.loginWithUnRegister();
  // Step 0 has already returned, so the route here is one of two. Step 2 with an anonymous login
  // opens the meeting page; step 1, or a registered login, opens the sign-in page.
  const PendingRoute route = PendingRouteFor(step, anonymous);
  const char* path = route == PendingRoute::kJoinMeeting ? shell::routes::kPushJoinMeeting : shell::routes::kPushSignIn;
  if (hooks.openRoute)
    hooks.openRoute(path);
  else
    shell::Router::instance().open(path);
  return route;
}

}  // namespace signin
