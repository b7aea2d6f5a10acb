#include "screens/home/joinmeetingviewmodel.h"

#include <utility>

#include "diaglog/logmanager.h"
#include "screens/home/joinrules.h"
#include "services/errors.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"

namespace home {

namespace {

using platform::reactive::CompositeDisposable;
using platform::reactive::Disposable;
using platform::reactive::Error;
using platform::reactive::Subscriber;
using platform::reactive::SubscriberPtr;

JoinHooks& ProcessHooks() {
  static JoinHooks hooks;
  return hooks;
}

std::function<JoinSteps()>& ProcessSteps() {
  static std::function<JoinSteps()> make;
  return make;
}

// The errors the view model makes itself: the text of the key in a message
// box.
Error JoinError(const std::string& key) { return shell::ViewModel::KeyError(key); }

template <typename T>
Observable<T> StepOrEmpty(const std::function<Observable<T>()>& step) {
  return step ? step() : Observable<T>::Empty();
}

}  // namespace

void SetJoinHooks(JoinHooks hooks) { ProcessHooks() = std::move(hooks); }

const JoinHooks& CurrentJoinHooks() { return ProcessHooks(); }

void SetDefaultJoinSteps(std::function<JoinSteps()> make) { ProcessSteps() = std::move(make); }

JoinSteps DefaultJoinSteps() { return ProcessSteps() ? ProcessSteps()() : FrontJoinSteps(); }

// One join by number: every step connection made, so that undoing the run
// ends them all; the execution's subscriber (held weakly: the run must not
// keep a finished execution alive); and what the run fixed when it was set
// up.
struct JoinMeetingViewModel::Run {
  CompositeDisposable connections;
  std::weak_ptr<Subscriber<int64_t>> subscriber;
  bool publicLogin = true;
  bool loggedOut = true;
  std::string roomID, roomPwd, nickName;
  bool entered = false;

  bool Ended() const {
    auto s = subscriber.lock();
    return connections.Disposed() || !s || s->Stopped();
  }
  void Fail(const Error& e) const {
    if (auto s = subscriber.lock()) s->SendError(e);
  }
  void Next(int64_t value) const {
    if (auto s = subscriber.lock()) s->SendNext(value);
  }
};

JoinMeetingViewModel::JoinMeetingViewModel() : JoinMeetingViewModel(DefaultJoinSteps(), JoinHooks{}) {}

JoinMeetingViewModel::JoinMeetingViewModel(JoinSteps steps, JoinHooks hooks,
                                           std::shared_ptr<platform::reactive::Scheduler> worker)
    : steps_(std::move(steps)),
      hooks_(std::move(hooks)),
      worker_(worker ? std::move(worker) : platform::reactive::BackgroundScheduler()) {}

JoinMeetingViewModel::~JoinMeetingViewModel() {
  subscriptions_.Dispose();
  // The commands go first: a run still under way is undone while the
  // subject it reports to is there.
  cancel_.reset();
  join_.reset();
  callJoin_.reset();
  settings_.reset();
}

JoinHooks JoinMeetingViewModel::Hooks() const {
  JoinHooks h = CurrentJoinHooks();
  if (hooks_.postEvent) h.postEvent = hooks_.postEvent;
  if (hooks_.openRoute) h.openRoute = hooks_.openRoute;
  if (hooks_.pushSettings) h.pushSettings = hooks_.pushSettings;
  return h;
}

void JoinMeetingViewModel::post(const std::string& event) const {
  const JoinHooks h = Hooks();
  if (h.postEvent) h.postEvent(event);
}

void JoinMeetingViewModel::initialize() {
  std::weak_ptr<JoinMeetingViewModel> weak = std::static_pointer_cast<JoinMeetingViewModel>(shared_from_this());

  join_ = std::make_unique<JoinCommand<int64_t>>([weak]() -> Observable<int64_t> {
    auto self = weak.lock();
    return self ? self->JoinByNumberSignal() : Observable<int64_t>::Empty();
  });
  callJoin_ = std::make_unique<JoinCommand<int64_t>>([weak]() -> Observable<int64_t> {
    auto self = weak.lock();
    return self ? self->DirectJoinSignal() : Observable<int64_t>::Empty();
  });
  cancel_ = std::make_unique<JoinCommand<Unit>>([weak]() -> Observable<Unit> {
    return Observable<Unit>::Create([weak](const SubscriberPtr<Unit>& s) {
      if (auto self = weak.lock()) {
        if (self->steps_.cancelStartup) self->steps_.cancelStartup();
        if (self->steps_.clearMark) self->steps_.clearMark();
      }
      s->SendCompleted();
    });
  });
  settings_ = std::make_unique<JoinCommand<Unit>>([weak]() -> Observable<Unit> {
    if (auto self = weak.lock()) {
      const JoinHooks h = self->Hooks();
      if (h.pushSettings)
        h.pushSettings(0, "before_join");
      else if (h.openRoute)
        h.openRoute(shell::routes::kPushSettings);
      else
        shell::Router::instance().open(shell::routes::kPushSettings);
    }
    return Observable<Unit>::Empty();
  });

  // A cancel cuts a running join off at once; undoing the run ends every
  // step it connected.
  subscriptions_.Add(cancel_->started().Subscribe([weak](const Unit&) {
    auto self = weak.lock();
    if (!self) return;
    self->join_->cutOff();
    self->callJoin_->cutOff();
  }));

  // A failed join by number drops the marks of a launch, so that it does
  // not start again on the next appearance; a direct join's failure leaves
  // them. Every join's failure is the screen's to show.
  auto clearMark = [weak](const Error&) {
    if (auto self = weak.lock())
      if (self->steps_.clearMark) self->steps_.clearMark();
  };
  auto show = [weak](const Error& e) {
    if (auto self = weak.lock()) self->errors()->OnNext(e);
  };
  subscriptions_.Add(join_->errors().Subscribe(clearMark));
  subscriptions_.Add(cancel_->errors().Subscribe(clearMark));
  subscriptions_.Add(settings_->errors().Subscribe(show));
  subscriptions_.Add(join_->errors().Subscribe(show));
  subscriptions_.Add(callJoin_->errors().Subscribe(show));

  // A join pending from a launch or a link (a meeting step of 2 this view
  // model did not set) starts by itself with the fields the screen
  // restored.
  subscriptions_.Add(didAppearSignal()->Subscribe([weak](const Unit&) {
    auto self = weak.lock();
    if (!self) return;
    if (self->enteredRoom_) {
      // Back from the room this view model's join entered: that join is
      // over, not pending.
      self->enteredRoom_ = false;
      const bool loggedOut = !self->steps_.isLogOut || self->steps_.isLogOut();
      if (self->steps_.setMeetingStep) self->steps_.setMeetingStep(loggedOut ? 0 : 1);
      return;
    }
    if (self->steps_.meetingStep && self->steps_.meetingStep() >= 2) self->join_->execute();
  }));
}

std::optional<std::string> JoinMeetingViewModel::CheckFailure() const {
  JoinCheckInput input;
  input.internet = !steps_.isEnableInterNet || steps_.isEnableInterNet();
  input.roomID = roomID.Get();
  input.nickName = nickName.Get();
  input.platformReconnecting = steps_.isPaasOnlineReconnecting && steps_.isPaasOnlineReconnecting();
  return JoinCheckFailure(input);
}

bridge::LoginParamObj JoinMeetingViewModel::PrepareJoin(JoinKind kind) {
  bridge::LoginParamObj cached = steps_.cachedLoginParam ? steps_.cachedLoginParam() : bridge::LoginParamObj{};
  const bool byUrl = steps_.bLoginByURL && steps_.bLoginByURL();
  bridge::LoginParamObj param =
      JoinLoginParam(std::move(cached), kind, roomID.Get(), roomPwd.Get(), nickName.Get(), byUrl);
  const uint64_t serverType = steps_.serverType ? steps_.serverType() : 0;
  bridge::RoomInfoObj room;
  room.strRoomNodeID = JoinRoomNodeID(param, serverType);
  room.dwRoomID = param.dwLoginRoomID;
  if (steps_.setCurrentRoomInfo) steps_.setCurrentRoomInfo(room);
  if (steps_.saveLoginParam) steps_.saveLoginParam(param);
  return param;
}

Observable<int64_t> JoinMeetingViewModel::JoinByNumberSignal() {
  post("home_join");
  const bool loggedOut = !steps_.isLogOut || steps_.isLogOut();
  std::weak_ptr<JoinMeetingViewModel> weak = std::static_pointer_cast<JoinMeetingViewModel>(shared_from_this());
  return Observable<int64_t>::Create([weak, loggedOut](const SubscriberPtr<int64_t>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    if (auto failure = self->CheckFailure()) return s->SendError(JoinError(*failure));
    self->PrepareJoin(JoinKind::kByNumber);
    auto run = std::make_shared<Run>();
    run->subscriber = s;
    run->publicLogin = !self->steps_.bPublicLogin || self->steps_.bPublicLogin();
    run->loggedOut = loggedOut;
    run->roomID = self->roomID.Get();
    run->roomPwd = self->roomPwd.Get();
    run->nickName = self->nickName.Get();
    s->AddCleanup(self->StartChain(run));
  });
}

Observable<int64_t> JoinMeetingViewModel::DirectJoinSignal() {
  std::weak_ptr<JoinMeetingViewModel> weak = std::static_pointer_cast<JoinMeetingViewModel>(shared_from_this());
  return Observable<int64_t>::Create([weak](const SubscriberPtr<int64_t>& s) {
    auto self = weak.lock();
    if (!self) return s->SendCompleted();
    if (auto failure = self->CheckFailure()) return s->SendError(JoinError(*failure));
    const bridge::LoginParamObj param = self->PrepareJoin(JoinKind::kDirect);
    bridge::TagRoomInfoObj room;
    room.roomId = static_cast<int64_t>(param.dwLoginRoomID);
    room.nodeID = JoinRoomNodeID(param, self->steps_.serverType ? self->steps_.serverType() : 0);
    if (!self->steps_.joinMeetingWithRoomInfo) return s->SendError(JoinError("RoomLoginFailedMsg"));
    std::weak_ptr<Subscriber<int64_t>> weakSub = s;
    s->AddCleanup(self->steps_.joinMeetingWithRoomInfo(room, true, self->roomPwd.Get())
                      .Subscribe(
                          [weakSub](const int64_t& v) {
                            if (auto sub = weakSub.lock()) sub->SendNext(v);
                          },
                          [weakSub](const Error& e) {
                            if (auto sub = weakSub.lock()) sub->SendError(e);
                          },
                          [weak, weakSub] {
                            auto sub = weakSub.lock();
                            if (!sub || sub->Stopped()) return;
                            if (auto self = weak.lock()) self->enterMeetingRoom(true);
                            sub->SendCompleted();
                          }));
  });
}

// Each step below connects the next when it completes; a step that ran on
// the worker hands over to the main thread first, so that the run's
// connections and the front service's state are only touched there.
Disposable JoinMeetingViewModel::StartChain(const std::shared_ptr<Run>& run) {
  std::weak_ptr<JoinMeetingViewModel> weakSelf = std::static_pointer_cast<JoinMeetingViewModel>(shared_from_this());
  std::weak_ptr<Run> weakRun = run;
  auto fail = [weakRun](const Error& e) {
    if (auto r = weakRun.lock()) r->Fail(e);
  };
  // Entrance configuration and sub-server addresses: their failures end
  // the join on the public service only; a private server's go on as the
  // service itself does there, unless the server could not be reached at
  // all (the join would only wait on it again).
  auto afterServerAddr = [weakSelf, weakRun] {
    auto self = weakSelf.lock();
    auto run = weakRun.lock();
    if (self && run && !run->Ended()) self->ConnectFeatures(run);
  };
  auto afterEntrance = [weakSelf, weakRun, fail, afterServerAddr] {
    auto self = weakSelf.lock();
    auto run = weakRun.lock();
    if (!self || !run || run->Ended()) return;
    KV_APP_LOG_INFO("%s", "join_fetchServerConnection_connect");
    const bool publicLogin = run->publicLogin;
    run->connections.Add(StepOrEmpty(self->steps_.fetchServerAddr)
                             .Subscribe([](const Unit&) {},
                                        [fail, publicLogin, afterServerAddr](const Error& e) {
                                          if (publicLogin || services::IsServerUnreachable(e))
                                            fail(e);
                                          else
                                            afterServerAddr();
                                        },
                                        afterServerAddr));
  };
  KV_APP_LOG_INFO("%s", "join_entranceConfigConnection_connect");
  const bool publicLogin = run->publicLogin;
  run->connections.Add(StepOrEmpty(steps_.requestEntranceConfig)
                           .Subscribe([](const Unit&) {},
                                      [fail, publicLogin, afterEntrance](const Error& e) {
                                        if (publicLogin || services::IsServerUnreachable(e))
                                          fail(e);
                                        else
                                          afterEntrance();
                                      },
                                      afterEntrance));
  return Disposable([weakSelf, run] {
    if (auto self = weakSelf.lock()) self->onUpdateInfo_.OnNext(std::nullopt);
    run->connections.Dispose();
  });
}

namespace {

// Runs next on the main thread while the run is under way.
template <typename Self, typename Run, typename Next>
std::function<void()> OnMain(std::weak_ptr<Self> weakSelf, std::weak_ptr<Run> weakRun, Next next) {
  return [weakSelf, weakRun, next] {
    platform::reactive::MainThreadScheduler()->Schedule([weakSelf, weakRun, next] {
      auto self = weakSelf.lock();
      auto run = weakRun.lock();
      if (self && run && !run->Ended()) next(*self, run);
    });
  };
}

}  // namespace

void JoinMeetingViewModel::ConnectFeatures(const std::shared_ptr<Run>& run) {
  KV_APP_LOG_INFO("%s", "join_fetchLocalConnection_connect");
  std::weak_ptr<JoinMeetingViewModel> weakSelf = std::static_pointer_cast<JoinMeetingViewModel>(shared_from_this());
  std::weak_ptr<Run> weakRun = run;
  // The local switches failing ends nothing: the join goes on with those
  // it has.
  auto next = OnMain(weakSelf, weakRun,
                     [](JoinMeetingViewModel& self, const std::shared_ptr<Run>& r) { self.ConnectNetFeature(r); });
  run->connections.Add(StepOrEmpty(steps_.fetchLocalFeature)
                           .SubscribeOn(worker_)
                           .Subscribe([](const Unit&) {}, [next](const Error&) { next(); }, next));
}

void JoinMeetingViewModel::ConnectNetFeature(const std::shared_ptr<Run>& run) {
  KV_APP_LOG_INFO("%s", "join_fetchNetConnection_connect");
  std::weak_ptr<JoinMeetingViewModel> weakSelf = std::static_pointer_cast<JoinMeetingViewModel>(shared_from_this());
  std::weak_ptr<Run> weakRun = run;
  auto done = OnMain(weakSelf, weakRun,
                     [](JoinMeetingViewModel& self, const std::shared_ptr<Run>& r) { self.ChoosePlatformBranch(r); });
  run->connections.Add(
      StepOrEmpty(steps_.fetchNetFeature)
          .SubscribeOn(worker_)
          .Subscribe([](const Unit&) {},
                     [weakSelf, weakRun](const Error& e) {
                       OnMain(weakSelf, weakRun,
                              [e](JoinMeetingViewModel&, const std::shared_ptr<Run>& r) { r->Fail(e); })();
                     },
                     done));
}

void JoinMeetingViewModel::ChoosePlatformBranch(const std::shared_ptr<Run>& run) {
  // Read now: the switches the network features just brought decide.
  const bool kvp = steps_.isSupportKVPLogin && steps_.isSupportKVPLogin();
  if (!JoinTakesPlatformBranch(kvp, run->loggedOut)) return ConnectJoin(run);
  ConnectPlatformLogin(run);
}

void JoinMeetingViewModel::ConnectPlatformLogin(const std::shared_ptr<Run>& run) {
  std::weak_ptr<JoinMeetingViewModel> weakSelf = std::static_pointer_cast<JoinMeetingViewModel>(shared_from_this());
  std::weak_ptr<Run> weakRun = run;
  auto fail = [weakRun](const Error& e) {
    if (auto r = weakRun.lock()) r->Fail(e);
  };
  // Each of the four steps starts the next when it completes; any failure
  // (also of the room information or the user check) ends the join, so that
  // it never waits for nothing.
  auto platformLogin = [weakSelf, weakRun, fail] {
    auto self = weakSelf.lock();
    auto run = weakRun.lock();
    if (!self || !run || run->Ended()) return;
    KV_APP_LOG_INFO("%s", "join_loginPaasConnection_connect");
    Observable<int64_t> step = self->steps_.loginPaasWithRegister ? self->steps_.loginPaasWithRegister(false, false)
                                                                  : Observable<int64_t>::Empty();
    run->connections.Add(step.Subscribe(
        // An anonymous user cannot be signed in elsewhere: any answer but
        // completion is a failed platform login.
        [fail](const int64_t&) { fail(JoinError("LoginFailedMsg")); }, fail,
        [weakSelf, weakRun] {
          auto self = weakSelf.lock();
          auto run = weakRun.lock();
          if (self && run && !run->Ended()) self->ConnectJoin(run);
        }));
  };
  auto auth = [weakSelf, weakRun, fail, platformLogin] {
    auto self = weakSelf.lock();
    auto run = weakRun.lock();
    if (!self || !run || run->Ended()) return;
    KV_APP_LOG_INFO("%s", "join_fetchPaasAuthInfoConnection_connect");
    run->connections.Add(
        StepOrEmpty(self->steps_.fetchAnonymousPaasAuthInfo).Subscribe([](const Unit&) {}, fail, platformLogin));
  };
  auto verify = [weakSelf, weakRun, fail, auth] {
    auto self = weakSelf.lock();
    auto run = weakRun.lock();
    if (!self || !run || run->Ended()) return;
    KV_APP_LOG_INFO("%s", "join_verifyUserConnection_connect");
    run->connections.Add(StepOrEmpty(self->steps_.veriyfyUser).Subscribe([](const Unit&) {}, fail, auth));
  };
  KV_APP_LOG_INFO("%s", "join_roomSampleInfoConnection_connect");
  Observable<Unit> sample =
      steps_.fetchMeetingRoomSampleInfo ? steps_.fetchMeetingRoomSampleInfo(run->roomID) : Observable<Unit>::Empty();
  run->connections.Add(sample.Subscribe([](const Unit&) {}, fail, verify));
}

void JoinMeetingViewModel::ConnectJoin(const std::shared_ptr<Run>& run) {
  KV_APP_LOG_INFO("%s", "join_joinMeetingConnection_connect");
  std::weak_ptr<JoinMeetingViewModel> weakSelf = std::static_pointer_cast<JoinMeetingViewModel>(shared_from_this());
  std::weak_ptr<Run> weakRun = run;
  Observable<int64_t> step = steps_.joinMeetingWithRoomID
                                 ? steps_.joinMeetingWithRoomID(run->roomID, run->roomPwd, run->nickName)
                                 : Observable<int64_t>::Empty();
  run->connections.Add(step.Subscribe(
      [weakRun](const int64_t& value) {
        if (auto r = weakRun.lock()) r->Next(value);
      },
      [weakRun](const Error& e) {
        if (auto r = weakRun.lock()) r->Fail(e);
      },
      // The start-up completes inside the engine's message handling (its
      // lock held): the check, and the meeting's entry after it, go on a
      // later turn of the main loop, never under that lock.
      OnMain(weakSelf, weakRun,
             [](JoinMeetingViewModel& self, const std::shared_ptr<Run>& run) { self.ConnectUpdateCheck(run); })));
}

void JoinMeetingViewModel::ConnectUpdateCheck(const std::shared_ptr<Run>& run) {
  KV_APP_LOG_INFO("%s", "join_checkUpdateConnection_connect");
  std::weak_ptr<JoinMeetingViewModel> weakSelf = std::static_pointer_cast<JoinMeetingViewModel>(shared_from_this());
  std::weak_ptr<Run> weakRun = run;
  // No result from before this check may let the meeting be entered.
  onUpdateInfo_.OnNext(std::nullopt);
  run->connections.Add(onUpdateInfo_.Signal()
                           .DeliverOnMainThread()
                           .Filter([](const UpdateInfo& info) { return JoinUpdateLetsEnter(info); })
                           .Subscribe([weakSelf, weakRun](const UpdateInfo&) {
                             auto run = weakRun.lock();
                             if (!run || run->Ended() || run->entered) return;
                             run->entered = true;
                             if (auto s = run->subscriber.lock()) s->SendCompleted();
                             if (auto self = weakSelf.lock()) self->enterMeetingRoom(false);
                           }));
  auto send = [weakSelf, weakRun](const UpdateInfo& info) {
    auto self = weakSelf.lock();
    auto run = weakRun.lock();
    if (self && run && !run->Ended()) self->onUpdateInfo_.OnNext(info);
  };
  run->connections.Add(StepOrEmpty(steps_.checkUpdate)
                           .SubscribeOn(worker_)
                           .DeliverOnMainThread()
                           .Subscribe([send](const UpdateInformation& info) { send(info); },
                                      // A check that failed finds no newer version: the
                                      // meeting is entered all the same.
                                      [send](const Error&) { send(JoinNoNewVersion()); },
                                      [send] { send(std::nullopt); }));
}

void JoinMeetingViewModel::enterMeetingRoom(bool direct) {
  if (!direct) {
    if (steps_.recordEnteredRoom) steps_.recordEnteredRoom(roomID.Get(), nickName.Get());
    enteredRoom_ = true;
  }
  if (steps_.startupSuccess) steps_.startupSuccess();
  const JoinHooks h = Hooks();
  if (h.openRoute)
    h.openRoute(shell::routes::kPushMeetingMain);
  else
    shell::Router::instance().open(shell::routes::kPushMeetingMain);
}

}  // namespace home
