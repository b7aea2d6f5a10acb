/*
 * Runs the presence adaptors over scripted engine objects that record what they are asked. The
 * tests build the chain from the online manager's adaptor down to the login, user and tunnel
 * adaptors, then drive it from both ends: calls on an adaptor must reach the fake engine, and
 * calls on the callback object registered there must come out as signals, state changes or
 * notifications. Return codes, numbers at the edge of 32 bits and the order of teardown get
 * special attention. Notifications are counted after draining the main loop, so a test sees those
 * posted before it looks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bridge/paasonlineadaptor.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"

namespace bridge {
namespace {

using onlinemanager::IMeetingTunnel;
using onlinemanager::InviteData;
using onlinemanager::IUserOnline;
using onlinemanager::IUserOnlineNotify;
using onlinemanager::UserOnlineInfo;

// Records what the adaptor asks; answers as scripted.
class FakeUserOnline : public IUserOnline {
 public:
  // There is one slot, so a second registration would replace the first; tests read it to call
  // back as the engine would.
  void AddNotify(IUserOnlineNotify* n) override { notify = n; }
  void RemoveNotify(IUserOnlineNotify* n) override {
    // Removing some other callback object leaves the registered one in place, so an adaptor that
    // passes the wrong pointer is caught by the tests that expect null.
    if (notify == n) notify = nullptr;
  }
  void ClearNotify() override { notify = nullptr; }
  bool QueryUserStatus(const std::vector<uint32_t>& ids,
                       const std::function<void(const UserOnlineInfo&)>& callback) override {
    // Reports are made before the call returns, one per id in the order given, with duplicates
    // repeated. An empty function is refused.
    if (!callback) return false;
    for (uint32_t id : ids) {
      UserOnlineInfo info;
      info.userId = id;
      callback(info);
    }
    return true;
  }
  // Writes its number through requestId without a check, even when answer is false, so the adaptor
  // has to pass a real address also when its own caller gave null. The number 41 here and 42 below
  // tell the two refreshes apart.
  bool RefreshCompanyUserStatus(uint32_t* requestId) override {
    *requestId = 41;
    return answer;
  }
  bool RefreshUserStatus(const std::vector<uint32_t>& ids, uint32_t* requestId) override {
    lastIds = ids;
    *requestId = 42;
    return answer;
  }
  bool SetSelfCustomInfo(const char* info) override {
    // Recorded before answering, so a refused text is listed as well.
    published.push_back(info);
    return answer;
  }
  bool GetSelfCustomInfo(char* buffer, uint32_t size) override {
    if (buffer == nullptr || size == 0) return false;
    const std::string last = published.empty() ? "" : published.back();
    // Copies no terminator and leaves the rest of a larger buffer alone: with "1234" and a size of
    // 4 the buffer is exactly full.
    std::memcpy(buffer, last.data(), std::min<size_t>(size, last.size()));
    return true;
  }
  // Keeps the ids and the invitation as they arrive at the engine, after the adaptor's conversion,
  // so tests can check the narrowed values.
  bool InviteUsers(const std::vector<uint32_t>& ids, const InviteData& data, uint32_t* inviteId) override {
    lastIds = ids;
    lastInvite = data;
    *inviteId = nextInviteId;
    return answer;
  }
  bool AcceptInvite(uint32_t inviterId, uint32_t inviteId, bool accept) override {
    // Also recorded when answer is false; accepting invitation 5001 from user 1001 gives
    // "1001:5001:yes".
    accepted.push_back(std::to_string(inviterId) + ":" + std::to_string(inviteId) + ":" + (accept ? "yes" : "no"));
    return answer;
  }
  bool RejectAllInvite(uint32_t, const std::vector<uint32_t>&) override { return false; }
  bool AbandonInvite(uint32_t inviteId, const std::vector<uint32_t>& ids) override {
    lastIds = ids;
    abandoned = inviteId;
    return answer;
  }

  IUserOnlineNotify* notify = nullptr;
  // Shared by the scripted calls of this fake: setting it to false makes the refreshes, publishing
  // and invitation calls all refuse until it is set back.
  bool answer = true;
  // Zero is a usable invitation id, which is why the default can stand for a success.
  uint32_t nextInviteId = 0;
  std::vector<uint32_t> lastIds;
  InviteData lastInvite;
  std::vector<std::string> published;
  std::vector<std::string> accepted;
  uint32_t abandoned = 0;
};

// Counts departures and drops the callback registrations, so nothing here tells whether the
// adaptor registered with the tunnel.
class FakeTunnel : public IMeetingTunnel {
 public:
  void AddNotify(onlinemanager::IMeetingTunnelNotify*) override {}
  void RemoveNotify(onlinemanager::IMeetingTunnelNotify*) override {}
  void ClearNotify() override {}
  bool JoinMeeting(const onlinemanager::MeetingJoinInfo*) override { return true; }
  bool LeaveMeeting() override {
    ++leaves;
    return true;
  }
  bool InitModel() override { return true; }
  bool UninitModel() override { return true; }
  int leaves = 0;
};

class FakePaasOnline : public onlinemanager::IPaasOnline {
 public:
  void AddNotify(onlinemanager::IPaasOnlineNotify* n) override { notify = n; }
  void RemoveNotify(onlinemanager::IPaasOnlineNotify* n) override {
    if (notify == n) notify = nullptr;
  }
  void ClearNotify() override { notify = nullptr; }
  bool InitModel(IComponentFactory*) override { return true; }
  bool UninitModel() override { return true; }
  bool Login(const onlinemanager::PaasLoginParam& param, bool force) override {
    // A login for user 7 is kept as "7", a forced one as "7:force".
    logins.push_back(std::to_string(param.userId) + (force ? ":force" : ""));
    // Accepts whatever arrives, so a false from the adaptor's login means that the call never got
    // this far.
    return true;
  }
  bool Relogin(bool) override { return true; }
  bool Logout() override {
    ++logouts;
    return true;
  }
  bool GetConnectProperty(int32_t key, char* buffer, uint32_t size) override {
    auto it = properties.find(key);
    // The text and its terminator have to fit, so a text as long as size is already too long. A
    // refusal leaves the buffer untouched.
    if (it == properties.end() || buffer == nullptr || it->second.size() >= size) return false;
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return true;
  }
  bool TriggerNotify() override { return true; }
  HRESULT GetUserOnline(IUserOnline** out) override {
    // Counted so that a test can prove the adaptor asks once and keeps the object.
    ++userOnlineAsked;
    *out = &userOnline;
    return 0;
  }
  HRESULT GetMeetingTunnel(IMeetingTunnel** out) override {
    *out = &tunnel;
    return 0;
  }
  void SetReconnectionStrategy(onlinemanager::IReconnectionStrategy* s) override { strategy = s; }

  onlinemanager::IPaasOnlineNotify* notify = nullptr;
  onlinemanager::IReconnectionStrategy* strategy = nullptr;
  std::map<int32_t, std::string> properties;
  std::vector<std::string> logins;
  int logouts = 0;
  int userOnlineAsked = 0;
  // The user and tunnel objects are parts of this fake, so pointers handed out stay valid for as
  // long as the fake itself lives.
  FakeUserOnline userOnline;
  FakeTunnel tunnel;
};

// Lives on the test's stack: the fixed answers of AddRef and Release keep no count, and the test's
// scope decides its lifetime. Each test must therefore declare it before the adaptors that point
// to it.
class FakeOnlineManager : public onlinemanager::IOnlineManager {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return 1; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT Initialize(IUnknown*) override { return 0; }
  HRESULT GetKvpConnectionForAVMP(nerova::IKvpConnection**) override { return 1; }
  HRESULT GetPaasOnline(onlinemanager::IPaasOnline** out) override {
    // When present is false the call still reports success but leaves the output untouched, so the
    // adaptor must start from a null pointer and check it.
    if (present) *out = &paas;
    return 0;
  }
  HRESULT GetMeetingTunnel(int32_t type, IMeetingTunnel**) override {
    tunnelTypes.push_back(type);
    // Types 1 and 2 succeed and others fail, so both answers can be seen passing through the
    // adaptor. The type is recorded in either case.
    return type == 1 || type == 2 ? 0 : 1;
  }
  HRESULT Destroy() override {
    ++destroyed;
    return 0;
  }
  bool present = true;
  FakePaasOnline paas;
  std::vector<int32_t> tunnelTypes;
  int destroyed = 0;
};

// Counts the notification; the main loop is drained before each look.
class ReconnectFailWatch {
 public:
  // The observer holds this object's address, so the watch must stay where it was made until the
  // destructor removes the observer.
  ReconnectFailWatch()
      : id_(platform::NotificationCenter::Default().AddObserver(kPaasOnlineReconnectFail,
                                                                 [this](const platform::Notification&) { ++posts_; })) {}
  ~ReconnectFailWatch() { platform::NotificationCenter::Default().RemoveObserver(id_); }
  // Runs the main loop until nothing is pending, including work that was queued by the work being
  // run, and then gives the total since the watch was made, not the number since the last look.
  int Posts() {
    while (platform::MainLoop::Main().Pending() > 0) platform::MainLoop::Main().RunOnce();
    return posts_;
  }

 private:
  // Declared before id_, so the count is already 0 when the observer is added.
  int posts_ = 0;
  uint64_t id_;
};

// Starts from a null manager and walks down the whole chain: each adaptor must still be created,
// and its calls must answer with a failure value instead of reaching for an engine object.
TEST(PresenceAdaptors, WithoutEngineObjectsEveryOperationAnswersMinusOneOrNo) {
  auto manager = PresenceOnlineMgrAdaptor::initWithOnlineMgr(nullptr);
  EXPECT_EQ(-1, manager->getMeetingTunnel(1));
  EXPECT_EQ(-1, manager->destroy());
  auto paas = manager->paasOnlineAdaptor();
  ASSERT_TRUE(paas);
  EXPECT_EQ(nullptr, paas->paasOnline());
  EXPECT_FALSE(paas->login(PaasLoginParamObj{}, true));
  paas->relogin(true);
  paas->logout();
  paas->triggerNotify();
  // A failed read must leave the caller's text as it was.
  std::string text = "kept";
  EXPECT_FALSE(paas->getConnectProperty(0, &text));
  EXPECT_EQ("kept", text);
  EXPECT_FALSE(paas->isOtherAccountInMeeting());
  paas->meetingTunnelAdaptor()->leaveMeeting();

  auto user = paas->userOnlineAdaptor();
  ASSERT_TRUE(user);
  // The 7 has to survive both refreshes, which shows that a failed call writes no request id.
  uint32_t requestId = 7;
  char buffer[8] = {};
  EXPECT_EQ(-1, user->queryUserStatusWithUserList({1}));
  EXPECT_EQ(-1, user->refreshCompanyUserStatusWithRequestId(&requestId));
  EXPECT_EQ(-1, user->refreshUserStatusWithUserList({1}, &requestId));
  EXPECT_EQ(-1, user->setSelfCustomInfoWithCustomInfo("1"));
  EXPECT_EQ(-1, user->getSelfCustomInfoWith(buffer, sizeof buffer));
  EXPECT_EQ(-1, user->inviteUsersWithUserIds({1}, InviteDataObj{}));
  EXPECT_FALSE(user->acceptInviteWithInviterUserId(1, 2, true));
  EXPECT_FALSE(user->abandonInviteWithInviteId(2, {1}));
  EXPECT_EQ(7u, requestId);
  // Neither call returns anything; getting through them without an engine object is the check.
  user->setInMeeting();
  user->setOutMeeting();
}

// Asks for each link twice and expects the same object. Creating the adaptors also registers their
// callback objects and the reconnection strategy with the engine, so callbacks can arrive as soon
// as the link exists.
TEST(PresenceAdaptors, EachLinkIsMadeOnceAndKept) {
  FakeOnlineManager engine;
  auto manager = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine);
  auto paas = manager->paasOnlineAdaptor();
  EXPECT_EQ(paas, manager->paasOnlineAdaptor());
  EXPECT_EQ(&engine.paas, paas->paasOnline());
  EXPECT_EQ(paas->p_Notify(), engine.paas.notify);
  ASSERT_NE(nullptr, engine.paas.strategy);
  EXPECT_EQ(1, engine.paas.strategy->ShouldReconnect());
  auto user = paas->userOnlineAdaptor();
  EXPECT_EQ(user, paas->userOnlineAdaptor());
  // Two calls of userOnlineAdaptor led to a single request to the engine.
  EXPECT_EQ(1, engine.paas.userOnlineAsked);
  EXPECT_EQ(user->p_Notify(), engine.paas.userOnline.notify);
  auto tunnel = paas->meetingTunnelAdaptor();
  EXPECT_EQ(tunnel, paas->meetingTunnelAdaptor());
  tunnel->leaveMeeting();
  EXPECT_EQ(1, engine.paas.tunnel.leaves);
  // The engine's own result comes back unchanged: 0 for type 2 and 1 for type 7.
  EXPECT_EQ(0, manager->getMeetingTunnel(2));
  EXPECT_EQ(1, manager->getMeetingTunnel(7));
  // Just the two explicit requests are listed, so building the chain asked the manager for no
  // tunnel.
  EXPECT_EQ((std::vector<int32_t>{2, 7}), engine.tunnelTypes);
}

TEST(PresenceAdaptors, AMissingPresenceObjectStillGivesAnAdaptor) {
  FakeOnlineManager engine;
  // The engine answers with success but gives no object, which differs from having no manager at
  // all.
  engine.present = false;
  auto manager = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine);
  auto paas = manager->paasOnlineAdaptor();
  ASSERT_TRUE(paas);
  EXPECT_EQ(nullptr, paas->paasOnline());
  EXPECT_FALSE(paas->login(PaasLoginParamObj{}, false));
}

TEST(PresenceAdaptors, DestroyAndDetachUnregisterBeforeTheEngineObjectsGo) {
  FakeOnlineManager engine;
  {
    // The adaptors are held by the test, so they outlive the call to destroy() and can be tried
    // afterwards.
    auto manager = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine);
    auto paas = manager->paasOnlineAdaptor();
    auto user = paas->userOnlineAdaptor();
    auto tunnel = paas->meetingTunnelAdaptor();
    EXPECT_EQ(0, manager->destroy());
    EXPECT_EQ(1, engine.destroyed);
    // Had a callback object stayed registered, the engine could still call into it after teardown.
    EXPECT_EQ(nullptr, engine.paas.notify);
    EXPECT_EQ(nullptr, engine.paas.userOnline.notify);
    // The kept adaptors now answer as without their objects.
    EXPECT_FALSE(paas->login(PaasLoginParamObj{}, false));
    EXPECT_EQ(-1, user->setSelfCustomInfoWithCustomInfo("1"));
    tunnel->leaveMeeting();
    EXPECT_EQ(0, engine.paas.tunnel.leaves);
    // The fakes are still alive here and would have recorded a call, so the empty lists prove that
    // the adaptors had really let go.
    EXPECT_TRUE(engine.paas.logins.empty());
    EXPECT_TRUE(engine.paas.userOnline.published.empty());
  }
  // An adaptor that goes while its engine objects stay unregisters itself.
  {
    auto manager = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine);
    // The returned pointers are dropped at once, yet both callbacks are still registered below:
    // each adaptor is kept alive by the one above it, up to manager.
    manager->paasOnlineAdaptor()->userOnlineAdaptor();
    EXPECT_NE(nullptr, engine.paas.notify);
    EXPECT_NE(nullptr, engine.paas.userOnline.notify);
  }
  // Leaving the block destroyed manager and with it the chain, and no destroy() was needed for the
  // callbacks to go.
  EXPECT_EQ(nullptr, engine.paas.notify);
  EXPECT_EQ(nullptr, engine.paas.userOnline.notify);
}

TEST(PresenceAdaptors, ConnectPropertiesAppendTextThatFits) {
  FakeOnlineManager engine;
  // The manager's adaptor is a temporary and is gone after this statement; the login adaptor goes
  // on working without it.
  auto paas = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine)->paasOnlineAdaptor();
  // The lengths 255 and 256 lie on either side of the limit. The fake needs room for the
  // terminator, so the 255 characters that pass and the 256 that do not mean that the adaptor
  // offers a buffer of 256 bytes.
  engine.paas.properties = {{0, "true"}, {1, ""}, {2, std::string(255, 'g')}, {3, std::string(256, 'h')}};
  struct Case {
    uint64_t key;
    bool held;
    std::string appended;
  };
  const Case cases[] = {{0, true, "true"}, {1, true, ""}, {2, true, std::string(255, 'g')}, {3, false, ""}, {9, false, ""}};
  for (const Case& c : cases) {
    // Starting with one character tells appending from replacing: key 0 gives "xtrue", while a
    // refused key leaves "x".
    std::string text = "x";
    EXPECT_EQ(c.held, paas->getConnectProperty(c.key, &text)) << c.key;
    EXPECT_EQ("x" + c.appended, text) << c.key;
  }
}

TEST(PresenceAdaptors, OtherAccountIsInAMeetingWhenItsStatusCarriesTheFlag) {
  FakeOnlineManager engine;
  auto paas = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine)->paasOnlineAdaptor();
  // The flag is the lowest bit: "3" has it next to another bit and counts, "2" lacks it, and an
  // empty text counts as no flag.
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"3", true}, {"2", false}, {"0", false}, {"", false}};
  for (const auto& [state, inMeeting] : cases) {
    engine.paas.properties[1] = state;
    EXPECT_EQ(inMeeting, paas->isOtherAccountInMeeting()) << state;
  }
  // Without the property there is no state to read, and the answer is no instead of the last one
  // known.
  engine.paas.properties.erase(1);
  EXPECT_FALSE(paas->isOtherAccountInMeeting());
}

TEST(PresenceAdaptors, ReconnectingNeedsASignedInUserWithPlatformLoginAndNoOnlineState) {
  FakeOnlineManager engine;
  auto paas = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine)->paasOnlineAdaptor();
  // Holds the two settings that the state is judged by; the test keeps its own pointer so that it
  // can change them between events.
  auto app = std::make_shared<PresenceAppStateStandIn>();
  SetPresenceAppServices(app);
  struct Case {
    bool logOut;
    bool kvp;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*event)(onlinemanager::IPaasOnlineNotify*);
    bool reconnecting;
  };
  // The rows run in order on the same adaptor, so each starts from the state the one before left.
  // A reconnect start and an offline report count as reconnecting while the user is signed in with
  // platform login; taking away either condition makes the answer no for the same event.
  const Case cases[] = {
      {false, true, [](onlinemanager::IPaasOnlineNotify* n) { n->OnReconnectStart(1); }, true},
      {false, true, [](onlinemanager::IPaasOnlineNotify* n) { n->OnReconnectSucess(1); }, false},
      {false, true, [](onlinemanager::IPaasOnlineNotify* n) { n->OnOffline(0); }, true},
      {true, true, [](onlinemanager::IPaasOnlineNotify* n) { n->OnReconnectStart(1); }, false},
      {false, false, [](onlinemanager::IPaasOnlineNotify* n) { n->OnReconnectStart(1); }, false},
      {false, true, [](onlinemanager::IPaasOnlineNotify* n) { n->OnOnline(); }, false},
  };
  for (const Case& c : cases) {
    // The settings are changed before the event is delivered, so the event and the question after
    // it both see them.
    app->logOut = c.logOut;
    app->supportKVPLogin = c.kvp;
    c.event(engine.paas.notify);
    EXPECT_EQ(c.reconnecting, paas->isPaasOnlineReconnecting()) << c.logOut << c.kvp;
  }
  // The last row was an online report, which leaves the status at 1.
  EXPECT_EQ(1u, paas->currentPaasOnlineStatus());
  // The services are shared by the whole process and are put back here. The loop is then drained
  // so that work queued by these events does not run in a later test.
  SetPresenceAppServices(nullptr);
  while (platform::MainLoop::Main().Pending() > 0) platform::MainLoop::Main().RunOnce();
}

TEST(PresenceAdaptors, EveryHundredthFailureInARowPostsOnce) {
  FakeOnlineManager engine;
  auto paas = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine)->paasOnlineAdaptor();
  ReconnectFailWatch watch;
  onlinemanager::IPaasOnlineNotify* notify = engine.paas.notify;
  ASSERT_NE(nullptr, notify);
  // The 99th failure is the last one that must stay silent; the count is still kept at that point.
  for (int i = 0; i < 99; ++i) notify->OnReconnectFail(1, 7);
  EXPECT_EQ(0, watch.Posts());
  EXPECT_EQ(99, paas->reconnectFailCount());
  // The hundredth failure posts and sets the count back to 0 in one go, so the next post needs a
  // full hundred again.
  notify->OnReconnectFail(1, 7);
  EXPECT_EQ(1, watch.Posts());
  EXPECT_EQ(0, paas->reconnectFailCount());
  EXPECT_EQ(0u, paas->currentPaasOnlineStatus());
  for (int i = 0; i < 100; ++i) notify->OnReconnectFail(1, 7);
  // The total has gone from 1 to 2, so the second hundred posted once as well.
  EXPECT_EQ(2, watch.Posts());
  // An online report starts the count again.
  for (int i = 0; i < 50; ++i) notify->OnReconnectFail(1, 7);
  // Without the fresh start here the 50 failures before and the 99 after would make 149 and post a
  // third time.
  notify->OnOnline();
  for (int i = 0; i < 99; ++i) notify->OnReconnectFail(1, 7);
  EXPECT_EQ(2, watch.Posts());
  // A successful reconnect starts the count again too: with 99 already counted, the first failure
  // after it would otherwise have been the hundredth.
  notify->OnReconnectSucess(1);
  for (int i = 0; i < 99; ++i) notify->OnReconnectFail(1, 7);
  EXPECT_EQ(2, watch.Posts());
}

// Four threads report 100 failures each, 400 in all, which must give exactly 4 posts and a count
// of 0. A lost increment would leave a post short, and two threads seeing the same hundredth would
// give one too many.
TEST(PresenceAdaptors, FailuresFromSeveralThreadsPostOncePerHundred) {
  FakeOnlineManager engine;
  auto paas = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine)->paasOnlineAdaptor();
  ReconnectFailWatch watch;
  onlinemanager::IPaasOnlineNotify* notify = engine.paas.notify;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([notify] {
      for (int i = 0; i < 100; ++i) notify->OnReconnectFail(1, 7);
    });
  // The threads use a plain pointer to the callback object, so they must end before the adaptor
  // goes; it also makes the totals below final.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(4, watch.Posts());
  EXPECT_EQ(0, paas->reconnectFailCount());
}

TEST(PresenceAdaptors, HooksFireTheirSignalsAndAGoneReceiverGetsNothing) {
  FakeOnlineManager engine;
  auto manager = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine);
  auto paas = manager->paasOnlineAdaptor();
  std::vector<std::string> seen;
  // Holds the connections until the test ends. It is declared after seen, so it is destroyed first
  // and no handler is left writing to a list that is gone.
  std::vector<platform::reactive::Disposable> keep;
  keep.push_back(paas->online.Connect([&] { seen.push_back("online"); }));
  keep.push_back(paas->offline.Connect([&](uint64_t r) { seen.push_back("offline:" + std::to_string(r)); }));
  keep.push_back(paas->readyReconnect.Connect([&] { seen.push_back("ready"); }));
  keep.push_back(paas->reconnectStart.Connect([&] { seen.push_back("start"); }));
  keep.push_back(paas->reconnectSucess.Connect([&] { seen.push_back("success"); }));
  keep.push_back(paas->reconnectFail.Connect([&](uint64_t r) { seen.push_back("fail:" + std::to_string(r)); }));
  onlinemanager::IPaasOnlineNotify* notify = engine.paas.notify;
  notify->OnOnline();
  // The largest 32-bit reason must arrive as 4294967295; widening it with its sign would give a
  // huge different number.
  notify->OnOffline(0xFFFFFFFFu);
  notify->OnReadyReconnect(2);
  notify->OnReconnectStart(1);
  notify->OnReconnectSucess(1);
  // The signal carries the code 50010 and not the tunnel type 1.
  notify->OnReconnectFail(1, 50010);
  // The main loop has not been run yet, so the signals were delivered inside the callbacks
  // themselves, once each and in order.
  EXPECT_EQ((std::vector<std::string>{"online", "offline:4294967295", "ready", "start", "success", "fail:50010"}), seen);

  // A callback object whose adaptor is gone delivers nothing.
  PaasOnlineNotify orphan;
  {
    // The receiver's last pointer outside the callback object ends with this block, so the
    // callback object must not keep it alive or go on using its address.
    auto receiver = std::make_shared<PaasOnlineDelegate>();
    orphan.setReceiver(receiver);
  }
  // There is nothing to compare: the calls must simply come back without touching the receiver.
  orphan.OnOnline();
  orphan.OnReconnectFail(1, 1);
  while (platform::MainLoop::Main().Pending() > 0) platform::MainLoop::Main().RunOnce();
}

TEST(UserOnlineAdaptorCalls, CustomStatusInvitationsAndQueries) {
  FakeOnlineManager engine;
  // Only the user adaptor is kept; the two adaptors above it end with this statement, and the
  // calls below still reach the engine.
  auto user = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine)->paasOnlineAdaptor()->userOnlineAdaptor();
  FakeUserOnline& fake = engine.paas.userOnline;

  user->setInMeeting();
  user->setOutMeeting();
  // Leaving a meeting publishes an empty text, not a "0".
  EXPECT_EQ((std::vector<std::string>{"1", ""}), fake.published);
  // Four bytes for a four-character text leave no room for a terminator, so the comparison below
  // goes by bytes and not as a string.
  char buffer[4] = {'z', 'z', 'z', 'z'};
  user->setSelfCustomInfoWithCustomInfo("1234");
  EXPECT_EQ(1, user->getSelfCustomInfoWith(buffer, sizeof buffer));
  EXPECT_EQ(0, std::memcmp(buffer, "1234", 4));

  // The invite id, 0 included, on success; -1 on failure.
  InviteDataObj invite;
  invite.inviteCode = 880;
  invite.inviter.userName = "Ann";
  // The second id is 2 to the power of 32 plus 3; its low 32 bits are kept, so the engine sees 3.
  // The answer 0 is the invitation's id, not a failure.
  EXPECT_EQ(0, user->inviteUsersWithUserIds({1002, 0x100000003}, invite));
  EXPECT_EQ((std::vector<uint32_t>{1002, 3}), fake.lastIds);
  EXPECT_EQ(880u, fake.lastInvite.inviteCode);
  EXPECT_EQ("Ann", fake.lastInvite.inviter.userName);
  fake.nextInviteId = 0xFFFFFFF0u;
  // The id comes back as the positive number 4294967280, so no id can be mistaken for the -1 of a
  // failure.
  EXPECT_EQ(0xFFFFFFF0, user->inviteUsersWithUserIds({1002}, invite));
  fake.answer = false;
  EXPECT_EQ(-1, user->inviteUsersWithUserIds({1002}, invite));
  EXPECT_FALSE(user->acceptInviteWithInviterUserId(1001, 5001, false));
  // A refusal by the engine answers 0, while having no engine object answers -1.
  EXPECT_EQ(0, user->setSelfCustomInfoWithCustomInfo("1"));
  fake.answer = true;
  EXPECT_TRUE(user->acceptInviteWithInviterUserId(1001, 5001, true));
  // The first entry was refused by the engine but still recorded, so the order and both values of
  // the accept flag can be checked.
  EXPECT_EQ((std::vector<std::string>{"1001:5001:no", "1001:5001:yes"}), fake.accepted);
  EXPECT_TRUE(user->abandonInviteWithInviteId(5002, {1003}));
  EXPECT_EQ(5002u, fake.abandoned);
  uint32_t requestId = 0;
  EXPECT_EQ(1, user->refreshUserStatusWithUserList({9}, &requestId));
  EXPECT_EQ(42u, requestId);
  EXPECT_EQ(1, user->refreshCompanyUserStatusWithRequestId(&requestId));
  EXPECT_EQ(41u, requestId);
  // The caller may leave out the request id. The fake writes to its pointer unchecked, so the
  // adaptor must have put its own variable there.
  EXPECT_EQ(1, user->refreshCompanyUserStatusWithRequestId(nullptr));

  // Query results come through the signal once per id, before the call returns.
  std::vector<int32_t> queried;
  auto connection = user->queryUserStatus.Connect([&](const UserOnlineInfoObj& info) { queried.push_back(info.userId); });
  EXPECT_EQ(1, user->queryUserStatusWithUserList({5, 6, 5}));
  // The ids are already here without running the main loop, and the repeated 5 is reported twice,
  // just as it was asked.
  EXPECT_EQ((std::vector<int32_t>{5, 6, 5}), queried);
  // An empty list succeeds and reports nobody, so the total stays at 3.
  EXPECT_EQ(1, user->queryUserStatusWithUserList({}));
  EXPECT_EQ(3u, queried.size());
}

// Drives the callback object as the engine would, with values at the edge of 32 bits. Each signal
// is turned into one text, so a single comparison checks the values, the order and that nothing
// came twice.
TEST(UserOnlineAdaptorCalls, EngineCallbacksReachTheSignalsWidened) {
  FakeOnlineManager engine;
  auto user = PresenceOnlineMgrAdaptor::initWithOnlineMgr(&engine)->paasOnlineAdaptor()->userOnlineAdaptor();
  IUserOnlineNotify* notify = engine.paas.userOnline.notify;
  ASSERT_NE(nullptr, notify);
  std::vector<std::string> seen;
  std::vector<platform::reactive::Disposable> keep;
  keep.push_back(user->userStatusChanged.Connect([&](const std::vector<uint64_t>& ids) {
    std::string s = "changed";
    for (uint64_t id : ids) s += ":" + std::to_string(id);
    seen.push_back(s);
  }));
  keep.push_back(user->refreshUserStatusFinished.Connect(
      [&](uint64_t id, uint64_t err) { seen.push_back("finished:" + std::to_string(id) + ":" + std::to_string(err)); }));
  keep.push_back(user->inviteIncome.Connect([&](uint64_t from, int64_t id, const InviteDataObj& data) {
    seen.push_back("income:" + std::to_string(from) + ":" + std::to_string(id) + ":" + data.inviter.userName + ":" +
                   data.inviter.terminal + ":" + std::to_string(data.inviteCode));
  }));
  keep.push_back(user->inviteAccepted.Connect(
      [&](int64_t u, int64_t id) { seen.push_back("accepted:" + std::to_string(u) + ":" + std::to_string(id)); }));
  keep.push_back(user->inviteRejected.Connect([&](int64_t u, int64_t id, uint64_t r) {
    seen.push_back("rejected:" + std::to_string(u) + ":" + std::to_string(id) + ":" + std::to_string(r));
  }));
  keep.push_back(user->abandonInvite.Connect([&](int64_t u, int64_t id, uint64_t r) {
    seen.push_back("abandon:" + std::to_string(u) + ":" + std::to_string(id) + ":" + std::to_string(r));
  }));
  notify->OnUserStatusChanged({7, 0xFFFFFFFFu});
  // The error -1 is passed on as unsigned and becomes 4294967295.
  notify->OnRefreshUserStatusFinished(3, -1);
  InviteData data;
  data.inviteCode = 880;
  data.inviter = {1001, "Ann", "pc"};
  // The invitation id has all 32 bits set and must arrive positive in the signed 64-bit argument,
  // while the invitation's own fields pass through the converters.
  notify->OnInviteIncome(1001, 0xFFFFFFFFu, data);
  notify->OnInviteAccepted(0xFFFFFFFFu, 5);
  notify->OnInviteRejected(1002, 5, 3);
  // The reason -2 becomes 4294967294 by the same unsigned widening.
  notify->OnAbandonInvite(1001, 5, -2);
  EXPECT_EQ((std::vector<std::string>{"changed:7:4294967295", "finished:3:4294967295", "income:1001:4294967295:Ann:pc:880",
                                      "accepted:4294967295:5", "rejected:1002:5:3", "abandon:1001:5:4294967294"}),
            seen);
}

}  // namespace
}  // namespace bridge
