// The presence adaptors over real online managers against the loopback
// platform server: login, logout and the state hooks, reconnection with the
// custom status published again, the notification at the hundredth failed
// reconnection, the conflicting-login check, custom status and invitations
// between two clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/paasonlineadaptor.h"
#include "bridge/platformmeetingwatch.h"
#include "engine/frameworkobject.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "servers/platform/platformserver.h"
#include "testing/temphome.h"
#include "wmultiavmp/sessionexecutor.h"

namespace bridge {
namespace {

using servers::platform::PlatformServer;
using testing_support::WaitUntil;
using PresenceTexts = std::vector<std::string>;

// An upper limit for the waits in these tests. PumpUntil narrows it to a 32-bit count, 30000, so
// keep any new value within that range.
constexpr auto kPresenceBound = std::chrono::milliseconds(30000);
// NewClient registers accounts under this id and Params logs in with it, so both sides have to
// share the one constant.
constexpr const char* kPresenceAppId = "app-1";

// Events from any thread, as short texts.
class PresenceEvents {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(std::move(event));
  }
  // Hands back a copy made under the lock, in order of arrival, so callers can walk it while hooks
  // on other threads go on adding.
  PresenceTexts Events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  // Compares whole texts: "fail:7" does not match a search for "fail:". Use CountPrefix when the
  // number at the end is not known.
  bool Has(const std::string& event) {
    const PresenceTexts all = Events();
    return std::find(all.begin(), all.end(), event) != all.end();
  }
  // rfind with position 0 can match at the start only, which makes it a starts-with test: "online"
  // counts "online" but not "offline:0". The prefix "fail:" counts failures whatever their code.
  size_t CountPrefix(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& e : Events()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Looks at everything recorded so far, so an event from before the call satisfies it at once.
  // Call Clear first when the same text may be left from an earlier step.
  bool Wait(const std::string& event) { return WaitUntil([&] { return Has(event); }, kPresenceBound); }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  PresenceTexts events_;
};

// One client: an online manager made by the framework as the conference
// container makes it, reached only through the adaptors, with every hook
// signal recorded.
class PresenceClient {
 public:
  // Each failed step returns early and leaves ok_ false, with the later members still null. The
  // engine is initialized before the adaptor is built on it, and the hooks are connected last,
  // once both inner adaptors are known to have an engine interface behind them.
  PresenceClient(IComponentFactory* factory, uint32_t userId, std::string device)
      : userId_(userId), device_(std::move(device)) {
    void* out = nullptr;
    if (factory->CreateComponent(CLSID_OnlineManager, onlinemanager::IID_IOnlineManager, nullptr, &out) != S_OK) return;
    // The cast from void* is valid because the pointer was asked for by the id of this same
    // interface. The destructor gives the reference back.
    engine_ = static_cast<onlinemanager::IOnlineManager*>(out);
    if (engine_->Initialize(nullptr) != S_OK) return;
    manager = PresenceOnlineMgrAdaptor::initWithOnlineMgr(engine_);
    paas = manager->paasOnlineAdaptor();
    user = paas->userOnlineAdaptor();
    if (paas->paasOnline() == nullptr || user->userOnline() == nullptr) return;
    // The connections are collected in keep_ so the destructor can drop them together before
    // anything they write to goes away.
    keep_.push_back(paas->online.Connect([this] { paasEvents.Add("online"); }));
    keep_.push_back(paas->offline.Connect([this](uint64_t r) { paasEvents.Add("offline:" + std::to_string(r)); }));
    keep_.push_back(paas->readyReconnect.Connect([this] { paasEvents.Add("ready"); }));
    keep_.push_back(paas->reconnectStart.Connect([this] { paasEvents.Add("start"); }));
    keep_.push_back(paas->reconnectSucess.Connect([this] { paasEvents.Add("success"); }));
    keep_.push_back(paas->reconnectFail.Connect([this](uint64_t r) { paasEvents.Add("fail:" + std::to_string(r)); }));
    keep_.push_back(user->userStatusChanged.Connect([this](const std::vector<uint64_t>& ids) {
      for (uint64_t id : ids) userEvents.Add("changed:" + std::to_string(id));
    }));
    // The data is stored before the event is added. A test that has seen "income:..." can
    // therefore call LastInvite and get that invitation, not the one before it.
    keep_.push_back(user->inviteIncome.Connect([this](uint64_t from, int64_t id, const InviteDataObj& data) {
      {
        // The inner scope gives up this lock before Add takes the lock of the event list, so the
        // two are not held together.
        std::lock_guard<std::mutex> hold(inviteMutex_);
        lastInvite_ = data;
      }
      userEvents.Add("income:" + std::to_string(from) + ":" + std::to_string(id));
    }));
    keep_.push_back(user->inviteAccepted.Connect([this](int64_t u, int64_t id) {
      userEvents.Add("accepted:" + std::to_string(u) + ":" + std::to_string(id));
    }));
    keep_.push_back(user->inviteRejected.Connect([this](int64_t u, int64_t id, uint64_t r) {
      userEvents.Add("rejected:" + std::to_string(u) + ":" + std::to_string(id) + ":" + std::to_string(r));
    }));
    keep_.push_back(user->abandonInvite.Connect([this](int64_t u, int64_t id, uint64_t r) {
      userEvents.Add("abandon:" + std::to_string(u) + ":" + std::to_string(id) + ":" + std::to_string(r));
    }));
    ok_ = true;
  }
  // The order matters. The hooks capture this, so they go first; then the manager is told to
  // destroy itself, the adaptors are let go from the inner ones to the outer one, and the engine
  // they were built on is released last. The null checks cover a constructor that returned early.
  ~PresenceClient() {
    keep_.clear();
    if (manager) manager->destroy();
    user.reset();
    paas.reset();
    manager.reset();
    if (engine_ != nullptr) engine_->Release();
  }
  // The connected lambdas hold the address of this object, so a copy would leave them reporting to
  // the original.
  PresenceClient(const PresenceClient&) = delete;
  PresenceClient& operator=(const PresenceClient&) = delete;

  bool ok() const { return ok_; }

  // The token has to equal the one NewClient registers: user 1001 gets "tok-1001" in both places.
  // An empty serverAddr is allowed here and is how a test provokes a local refusal.
  PaasLoginParamObj Params(const std::string& serverAddr) const {
    PaasLoginParamObj p;
    p.userId = userId_;
    p.companyId = 77;
    p.bRegisterUser = true;
    p.mutexTerminal = "pc";
    p.terminalType = 1;
    p.deviceId = device_;
    p.appId = kPresenceAppId;
    p.token = "tok-" + std::to_string(userId_);
    p.serverAddrLink = serverAddr;
    return p;
  }
  // Returns false at once when the adaptor refuses the call, otherwise waits for the online hook.
  // Since Wait sees old events too, a second LogIn on the same client needs paasEvents cleared
  // first.
  bool LogIn(const std::string& serverAddr, bool force = false) {
    if (!paas->login(Params(serverAddr), force)) return false;
    return paasEvents.Wait("online");
  }
  // The presence this client holds of another user.
  UserOnlineInfoObj Status(int64_t userId) {
    // The answer comes through a signal, not a return value, and is read as soon as the query
    // returns. If nothing was delivered by then the caller gets a default object, which is why
    // tests poll Status inside WaitUntil.
    UserOnlineInfoObj out;
    auto connection = user->queryUserStatus.Connect([&](const UserOnlineInfoObj& info) { out = info; });
    user->queryUserStatusWithUserList({userId});
    return out;
  }
  InviteDataObj LastInvite() {
    std::lock_guard<std::mutex> hold(inviteMutex_);
    return lastInvite_;
  }

  std::shared_ptr<PresenceOnlineMgrAdaptor> manager;
  std::shared_ptr<PaasOnlineAdaptor> paas;
  std::shared_ptr<UserOnlineAdaptor> user;
  PresenceEvents paasEvents;
  PresenceEvents userEvents;

 private:
  uint32_t userId_;
  std::string device_;
  bool ok_ = false;
  // A counted reference held as a raw pointer; it stays null when the component could not be
  // created.
  onlinemanager::IOnlineManager* engine_ = nullptr;
  std::vector<platform::reactive::Disposable> keep_;
  std::mutex inviteMutex_;
  InviteDataObj lastInvite_;
};

class PresenceE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring wide(home_.path().begin(), home_.path().end());
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, wide.c_str(), &factory_));
    void* out = nullptr;
    // QueryInterface hands over a reference, which TearDown has to release before the framework
    // goes.
    ASSERT_EQ(S_OK, factory_->QueryInterface(IID_IConfigCenter, &out));
    config_ = static_cast<IConfigCenter*>(out);
    // Reconnection votes come every tick: a short tick makes a hundred
    // failed reconnections quick.
    config_->Set("kvp.connection.tickms", "10");
    server_ = std::make_unique<servers::platform::PlatformServer>(factory_);
    ASSERT_TRUE(server_->Start());
    app_ = std::make_shared<PresenceAppStateStandIn>();
    SetPresenceAppServices(app_);
    // The callback captures the fixture, so TearDown removes this observer before anything else.
    watch_ = platform::NotificationCenter::Default().AddObserver(
        kPaasOnlineReconnectFail, [this](const platform::Notification&) { ++reconnectFailPosts_; });
  }

  // GoogleTest runs this even when an ASSERT in SetUp failed, hence the null checks. Teardown goes
  // from users to what they use: clients, their posted work, application services, server,
  // configuration, executors and last the framework.
  void TearDown() override {
    platform::NotificationCenter::Default().RemoveObserver(watch_);
    // The clients release their engines here, while the server and the framework are still up.
    clients_.clear();
    // What the clients posted goes with them.
    while (platform::MainLoop::Main().Pending() > 0) platform::MainLoop::Main().RunOnce();
    SetPresenceAppServices(nullptr);
    if (server_) server_->Stop();
    server_.reset();
    if (config_ != nullptr) config_->Release();
    config_ = nullptr;
    wmultiavmp::CSessionExecutorCenter::GetInstance().Uninitialize();
    // A null factory means InitFrameWork did not deliver one, so there is nothing to balance with
    // a release.
    if (factory_ != nullptr) {
      EXPECT_EQ(S_OK, ReleaseFrameWork());
    }
  }

  // Registers the account before building the client, so that the login can be accepted. With no
  // device given, user 1001 gets "dev-1001"; two clients of one user need different names. The
  // pointer belongs to clients_ and stays valid as the vector grows, because the vector moves only
  // the owning pointers. A failed setup is recorded but still returns the client.
  PresenceClient* NewClient(uint32_t userId, const std::string& device = "") {
    server_->AddAccount(std::to_string(userId), kPresenceAppId, "tok-" + std::to_string(userId));
    clients_.push_back(
        std::make_unique<PresenceClient>(factory_, userId, device.empty() ? "dev-" + std::to_string(userId) : device));
    if (!clients_.back()->ok()) ADD_FAILURE() << "client " << userId << " not set up";
    return clients_.back().get();
  }

  // The custom states the server received from a user, in order.
  PresenceTexts CustomStates(const std::string& user) {
    PresenceTexts out;
    // The mark ends with the opening quote of the value, so the text after it up to the next quote
    // is the state. A record holding "custom_state":"1" yields "1", and one holding
    // "custom_state":"" yields an empty text that still counts as an entry. Escaped quotes are not
    // handled; the states used here have none.
    const std::string mark = "\"custom_state\":\"";
    for (const servers::platform::PlatformServer::Record& r : server_->Received(12006)) {
      if (r.userId != user) continue;
      const size_t at = r.text.find(mark);
      if (at == std::string::npos) continue;
      const size_t from = at + mark.size();
      out.push_back(r.text.substr(from, r.text.find('"', from) - from));
    }
    return out;
  }

  // Runs the main loop on the calling thread while it waits. Use it, not WaitUntil, when the
  // condition depends on work posted to that loop.
  bool PumpUntil(const std::function<bool()>& done) {
    return platform::MainLoop::Main().RunUntil(done, static_cast<uint32_t>(kPresenceBound.count()));
  }

  // Declared first and so destroyed last, after the members that may still use the directory.
  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  IConfigCenter* config_ = nullptr;
  std::unique_ptr<servers::platform::PlatformServer> server_;
  // Shared with the presence code, so a test can change its fields at any time to alter what the
  // adaptors are told.
  std::shared_ptr<PresenceAppStateStandIn> app_;
  std::vector<std::unique_ptr<PresenceClient>> clients_;
  uint64_t watch_ = 0;
  // Atomic because the observer's increment and the test's read need not happen on the same
  // thread.
  std::atomic<int> reconnectFailPosts_{0};
};

TEST_F(PresenceE2ETest, LoginTriggerAndLogoutReachTheHooksAndTheState) {
  PresenceClient* a = NewClient(1001);
  EXPECT_EQ(0u, a->paas->currentPaasOnlineStatus());
  // Refused by the engine before anything is sent: no server address.
  EXPECT_FALSE(a->paas->login(a->Params(""), false));
  ASSERT_TRUE(a->LogIn(server_->AddrLink()));
  EXPECT_EQ(1u, a->paas->currentPaasOnlineStatus());
  std::string state;
  EXPECT_TRUE(a->paas->getConnectProperty(0, &state));
  EXPECT_EQ("true", state);
  // These two fields feed isPaasOnlineReconnecting. With both set this way it answers false while
  // online and, further down, true once the connection is gone.
  app_->logOut = false;
  app_->supportKVPLogin = true;
  EXPECT_FALSE(a->paas->isPaasOnlineReconnecting());

  a->paas->triggerNotify();
  // Two, because the first "online" came from the login itself.
  ASSERT_TRUE(WaitUntil([&] { return a->paasEvents.CountPrefix("online") == 2; }, kPresenceBound));

  a->paas->logout();
  ASSERT_TRUE(a->paasEvents.Wait("offline:0"));
  // Comparing the whole list also proves that the refused login raised no hook.
  EXPECT_EQ((PresenceTexts{"online", "online", "offline:0"}), a->paasEvents.Events());
  EXPECT_EQ(0u, a->paas->currentPaasOnlineStatus());
  EXPECT_TRUE(a->paas->isPaasOnlineReconnecting());
  // The local offline hook does not show that the server has handled the logout, so its side is
  // waited for separately.
  ASSERT_TRUE(WaitUntil([&] { return !server_->IsLoggedIn("1001"); }, kPresenceBound));

  // Offline now: relogin logs in with the stored parameters.
  a->paas->relogin(false);
  ASSERT_TRUE(WaitUntil([&] { return a->paasEvents.CountPrefix("online") == 3; }, kPresenceBound));
  EXPECT_EQ(1u, a->paas->currentPaasOnlineStatus());
  // Two login requests in all, from LogIn and relogin. The refused login and triggerNotify sent
  // none, although triggerNotify raised the online hook.
  EXPECT_EQ(2u, server_->Received(10000).size());
}

TEST_F(PresenceE2ETest, AReconnectionPublishesTheCustomStatusAgain) {
  PresenceClient* a = NewClient(1001);
  ASSERT_TRUE(a->LogIn(server_->AddrLink()));
  struct Case {
    bool inRoom;
    const char* published;
  };
  const Case cases[] = {{true, "1"}, {false, ""}};
  // Runs over both rounds because the server keeps earlier records: one state after the first
  // reconnection, two after the second. The exact comparison also means the first login must not
  // have published a state.
  size_t published = 0;
  for (const Case& c : cases) {
    app_->onMeetingRoom = c.inRoom;
    // Without this the second round would be satisfied by the "success" of the first.
    a->paasEvents.Clear();
    ASSERT_TRUE(server_->DropSession("1001"));
    ASSERT_TRUE(a->paasEvents.Wait("success"));
    EXPECT_EQ((PresenceTexts{"ready", "start", "success"}), a->paasEvents.Events());
    EXPECT_EQ(1u, a->paas->currentPaasOnlineStatus());
    EXPECT_EQ(0, a->paas->reconnectFailCount());
    // The status goes out from the main loop.
    ++published;
    ASSERT_TRUE(PumpUntil([&] { return CustomStates("1001").size() == published; })) << c.inRoom;
    EXPECT_EQ(c.published, CustomStates("1001").back());
    // Filled with x so that a call which wrote nothing cannot be taken for the state "1".
    char own[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    ASSERT_EQ(1, a->user->getSelfCustomInfoWith(own, sizeof own));
    EXPECT_EQ(std::string(c.published), std::string(own, std::strlen(c.published))) << c.inRoom;
  }
}

TEST_F(PresenceE2ETest, TheHundredthFailedReconnectionInARowPostsTheNotification) {
  PresenceClient* a = NewClient(1001);
  ASSERT_TRUE(a->LogIn(server_->AddrLink()));
  a->paasEvents.Clear();
  // Nothing answers any more: every reconnection fails.
  server_->Stop();
  // Pumped, because the notification is delivered through the main loop.
  ASSERT_TRUE(PumpUntil([&] { return reconnectFailPosts_.load() == 1; }));
  // The hook of the hundredth failure may still be on its way.
  ASSERT_TRUE(WaitUntil([&] { return a->paasEvents.CountPrefix("fail:") >= 100u; }, kPresenceBound));
  EXPECT_EQ(0u, a->paasEvents.CountPrefix("success"));
  // The count started again at the notification.
  EXPECT_LT(a->paas->reconnectFailCount(), 100);
  const size_t failsAtFirst = a->paasEvents.CountPrefix("fail:");
  ASSERT_TRUE(PumpUntil([&] { return reconnectFailPosts_.load() == 2; }));
  // The second notification needs another hundred failures, but the hook of the last one may not
  // have arrived yet, so one is allowed to be missing: 100 at the first notification means at
  // least 199 now.
  EXPECT_GE(a->paasEvents.CountPrefix("fail:"), failsAtFirst + 100 - 1);
  EXPECT_EQ(0u, a->paasEvents.CountPrefix("success"));
}

TEST_F(PresenceE2ETest, ARefusedLoginTellsWhetherTheOtherTerminalIsInAMeeting) {
  PresenceClient* first = NewClient(1001, "dev-a");
  // The same account on a second device, which makes the two logins conflict.
  PresenceClient* second = NewClient(1001, "dev-b");
  ASSERT_TRUE(first->LogIn(server_->AddrLink()));
  struct Case {
    bool inMeeting;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    if (c.inMeeting) {
      first->user->setInMeeting();
    } else {
      first->user->setOutMeeting();
    }
    const std::string expected = c.inMeeting ? "1" : "";
    // The second login may start only once the server holds the new state, since its answer is
    // judged against that. The empty check must come first, as back() on an empty vector is
    // undefined.
    ASSERT_TRUE(WaitUntil([&] {
      const PresenceTexts states = CustomStates("1001");
      return !states.empty() && states.back() == expected;
    }, kPresenceBound));
    // The refusal text is the same in both rounds, so the first round's event has to be removed.
    second->paasEvents.Clear();
    // A true result only says that the attempt began; the refusal arrives later through the
    // offline hook. LogIn is no use here, as it would wait for an "online" that does not come.
    ASSERT_TRUE(second->paas->login(second->Params(server_->AddrLink()), false));
    ASSERT_TRUE(second->paasEvents.Wait("offline:36"));
    std::string device;
    EXPECT_TRUE(second->paas->getConnectProperty(2, &device));
    EXPECT_EQ("dev-a", device);
    EXPECT_EQ(c.inMeeting, second->paas->isOtherAccountInMeeting());
  }
}

TEST_F(PresenceE2ETest, CustomStatusAndInvitationsBetweenTwoClients) {
  PresenceClient* a = NewClient(1001);
  PresenceClient* b = NewClient(1002);
  ASSERT_TRUE(b->LogIn(server_->AddrLink()));
  ASSERT_TRUE(a->LogIn(server_->AddrLink()));
  // Both directions are checked, as each client has to learn of the other before the changes below
  // mean anything.
  ASSERT_TRUE(WaitUntil([&] { return a->Status(1002).status == 1 && b->Status(1001).status == 1; }, kPresenceBound));

  // In a meeting and out again, as the other client sees it.
  b->user->setInMeeting();
  ASSERT_TRUE(WaitUntil([&] { return a->Status(1002).isInMeeting(); }, kPresenceBound));
  const UserOnlineInfoObj seen = a->Status(1002);
  EXPECT_EQ(1002, seen.userId);
  ASSERT_EQ(1u, seen.terminalInfos.size());
  EXPECT_EQ("1", seen.terminalInfos[0].customInfo);
  EXPECT_EQ("pc", seen.terminalInfos[0].mutexTerminal);
  b->user->setOutMeeting();
  ASSERT_TRUE(WaitUntil([&] { return !a->Status(1002).isInMeeting(); }, kPresenceBound));
  EXPECT_EQ("", a->Status(1002).terminalInfos.at(0).customInfo);
  // Exactly one publication for each change: entering sends "1" and leaving sends an empty state.
  EXPECT_EQ((PresenceTexts{"1", ""}), CustomStates("1002"));
  // A lower bound, since the login of the other user may have been reported as a change too.
  EXPECT_GE(a->userEvents.CountPrefix("changed:1002"), 2u);

  InviteDataObj invite;
  invite.inviteCode = 880011;
  invite.roomCreateTime = 1700000000;
  invite.roomCompanyId = 77;
  invite.inviter.userId = 1001;
  // Ends in one three-byte UTF-8 character, to show that a name outside ASCII arrives byte for
  // byte.
  invite.inviter.userName = "Ann \xe6\x9d\x8e";
  invite.inviter.terminal = "pc";
  // Sends one invitation from a to b; the id b saw.
  auto inviteB = [&](int64_t* sent) -> int64_t {
    // Counted before sending, so the wait below cannot be met by an earlier invitation.
    const size_t before = b->userEvents.CountPrefix("income:");
    *sent = a->user->inviteUsersWithUserIds({1002}, invite);
    EXPECT_GE(*sent, 0);
    EXPECT_TRUE(WaitUntil([&] { return b->userEvents.CountPrefix("income:") > before; }, kPresenceBound));
    const PresenceTexts events = b->userEvents.Events();
    // Searched from the end to find the newest invitation. "income:1001:" is 12 characters long,
    // so substr(12) of "income:1001:5" is "5", the id.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->rfind("income:1001:", 0) == 0) return std::stoll(it->substr(12));
    // Reached when no invitation from 1001 was recorded.
    return -1;
  };

  // The id a got from sending and the id b saw are kept apart. Calls and events on a's side use
  // the sent one, those on b's side the received one; nothing here assumes that they are equal.
  int64_t sent = 0;
  const int64_t first = inviteB(&sent);
  ASSERT_GT(first, 0);
  const InviteDataObj got = b->LastInvite();
  EXPECT_EQ(880011, got.inviteCode);
  EXPECT_EQ(1700000000, got.roomCreateTime);
  EXPECT_EQ(1001, got.inviter.userId);
  EXPECT_EQ("Ann \xe6\x9d\x8e", got.inviter.userName);
  EXPECT_EQ("pc", got.inviter.terminal);
  EXPECT_TRUE(b->user->acceptInviteWithInviterUserId(1001, first, true));
  ASSERT_TRUE(a->userEvents.Wait("accepted:1002:" + std::to_string(sent)));

  int64_t sent2 = 0;
  const int64_t second = inviteB(&sent2);
  EXPECT_TRUE(b->user->acceptInviteWithInviterUserId(1001, second, false));
  // The third argument of the answer was false, so a gets the rejected hook instead of the
  // accepted one, with reason 0.
  ASSERT_TRUE(a->userEvents.Wait("rejected:1002:" + std::to_string(sent2) + ":0"));

  int64_t sent3 = 0;
  const int64_t third = inviteB(&sent3);
  // The inviter withdraws with its own id, while b is told about it under the id it received.
  EXPECT_TRUE(a->user->abandonInviteWithInviteId(sent3, {1002}));
  ASSERT_TRUE(b->userEvents.Wait("abandon:1001:" + std::to_string(third) + ":1"));

  // Nobody to invite: refused, -1.
  EXPECT_EQ(-1, a->user->inviteUsersWithUserIds({}, invite));
  // Logged out: every call but the query and the own status is refused.
  a->paas->logout();
  // Waiting for the hook makes sure that the refusals below come from the logged-out state and not
  // from a logout still under way.
  ASSERT_TRUE(a->paasEvents.Wait("offline:0"));
  EXPECT_EQ(-1, a->user->inviteUsersWithUserIds({1002}, invite));
  EXPECT_EQ(0, a->user->setSelfCustomInfoWithCustomInfo("1"));
  uint32_t requestId = 0;
  EXPECT_EQ(0, a->user->refreshCompanyUserStatusWithRequestId(&requestId));
  EXPECT_EQ(1, a->user->queryUserStatusWithUserList({1002}));
}

// ---- the platform login's meeting group and which connection reconnects

// A watch's reports as texts.
class RecordedMeetingWatch {
 public:
  // Builds the watch on a login adaptor and records each signal as a text with its numbers, such
  // as "fail:1:7" for connection 1 and code 7.
  explicit RecordedMeetingWatch(const std::shared_ptr<PaasOnlineAdaptor>& login)
      : watch(std::make_unique<PlatformMeetingWatch>(login)) {
    keep_.push_back(watch->reconnectStart.Connect([this](int32_t c) { events.Add("start:" + std::to_string(c)); }));
    keep_.push_back(watch->reconnectSucess.Connect([this](int32_t c) { events.Add("back:" + std::to_string(c)); }));
    keep_.push_back(watch->reconnectFail.Connect(
        [this](int32_t c, uint32_t code) { events.Add("fail:" + std::to_string(c) + ":" + std::to_string(code)); }));
    keep_.push_back(watch->joinMeetingResult.Connect([this](int32_t r) { events.Add("join:" + std::to_string(r)); }));
    keep_.push_back(watch->groupUserJoined.Connect([this](uint32_t u) { events.Add("joined:" + std::to_string(u)); }));
    keep_.push_back(watch->groupUserLeaved.Connect([this](uint32_t u) { events.Add("left:" + std::to_string(u)); }));
  }

  // Public so that a test can destroy the watch alone and keep the recorded events.
  std::unique_ptr<PlatformMeetingWatch> watch;
  PresenceEvents events;

 private:
  // Declared last and so destroyed first: the connections go before the events they write to and
  // before the watch.
  std::vector<platform::reactive::Disposable> keep_;
};

// The clients of the group test all join with this one value, which puts them in the same group.
constexpr const char* kGroupMeetingGuid = "4b6f7276,616e,6144,65,6d,6f,4d,65,65,74,01";

TEST_F(PresenceE2ETest, TheMeetingGroupReportsItsJoinResultAndItsMembers) {
  PresenceClient* a = NewClient(1001);
  PresenceClient* b = NewClient(1002);
  ASSERT_TRUE(a->LogIn(server_->AddrLink()));
  ASSERT_TRUE(b->LogIn(server_->AddrLink()));
  RecordedMeetingWatch wa(a->paas);
  RecordedMeetingWatch wb(b->paas);
  ASSERT_TRUE(wa.watch->joinMeeting(kGroupMeetingGuid));
  // Client a has to be in the group before b joins, or its "joined:1002" would not be assured.
  ASSERT_TRUE(wa.events.Wait("join:0"));
  ASSERT_TRUE(wb.watch->joinMeeting(kGroupMeetingGuid));
  ASSERT_TRUE(wb.events.Wait("join:0"));
  ASSERT_TRUE(wa.events.Wait("joined:1002"));
  b->paas->meetingTunnelAdaptor()->leaveMeeting();
  ASSERT_TRUE(wa.events.Wait("left:1002"));
  // The exact list also shows that a gets no "joined" report for itself.
  EXPECT_EQ((PresenceTexts{"join:0", "joined:1002", "left:1002"}), wa.events.Events());
  // A refused join comes with the server's code.
  PresenceClient* c = NewClient(1003);
  ASSERT_TRUE(c->LogIn(server_->AddrLink()));
  // Set before the join is sent, so that the answer to it carries the scripted result.
  server_->ScriptJoinResult("1003", 7);
  RecordedMeetingWatch wc(c->paas);
  ASSERT_TRUE(wc.watch->joinMeeting(kGroupMeetingGuid));
  // Waits for any result, then checks that it is not the success one. The wait also guarantees the
  // first element that the failure message reads.
  ASSERT_TRUE(WaitUntil([&] { return wc.events.CountPrefix("join:") == 1; }, kPresenceBound));
  EXPECT_FALSE(wc.events.Has("join:0")) << wc.events.Events()[0];
}

TEST_F(PresenceE2ETest, AReconnectionNamesThePlatformConnectionUntilTheWatchGoes) {
  PresenceClient* a = NewClient(1001);
  ASSERT_TRUE(a->LogIn(server_->AddrLink()));
  // Held by pointer together with its events, which have to outlive the watch that is destroyed
  // halfway through.
  auto recorded = std::make_unique<RecordedMeetingWatch>(a->paas);
  ASSERT_TRUE(server_->DropSession("1001"));
  ASSERT_TRUE(recorded->events.Wait("back:1"));
  EXPECT_EQ((PresenceTexts{"start:1", "back:1"}), recorded->events.Events());
  // Without the watch the engine's reports reach the login adaptor only.
  PresenceEvents* left = &recorded->events;
  // Taken before the watch goes, as the state that the second reconnection must leave unchanged.
  const PresenceTexts before = left->Events();
  recorded->watch.reset();
  // The first reconnection left a "success" here, which would end the wait below too early.
  a->paasEvents.Clear();
  ASSERT_TRUE(server_->DropSession("1001"));
  // The login adaptor's hook marks the end of the second reconnection, so the comparison that
  // follows is made after there was something to report.
  ASSERT_TRUE(a->paasEvents.Wait("success"));
  EXPECT_EQ(before, left->Events());
}

}  // namespace
}  // namespace bridge
