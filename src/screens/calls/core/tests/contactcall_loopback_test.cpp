// Two contact-call view models over real presence adaptors and online
// managers against the loopback platform server: a call rings at the
// callee with its notification and ring, the answer joins both to the
// room of the invitation's code; a refusal ends the caller's call with
// "inviteeReject"; the caller's cancel reaches the callee as a hang-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/paasonlineadaptor.h"
#include "engine/frameworkobject.h"
#include "framework/componentids.h"
#include "platform/mainloop.h"
#include "screens/calls/contactcallservices.h"
#include "servers/platform/platformserver.h"
#include "testing/faketicks.h"
#include "testing/temphome.h"
#include "wmultiavmp/sessionexecutor.h"

namespace {

constexpr uint32_t kCallBound = 30000;
constexpr const char* kCallAppId = "app-1";

class LoopRing : public platform::RingPlayer {
 public:
  explicit LoopRing(std::vector<std::string>* plays) : plays_(plays) {}
  bool Play(const std::string& path) override {
    plays_->push_back(path);
    return true;
  }
  void Stop() override {}
  bool playing() const override { return false; }

 private:
  std::vector<std::string>* plays_;
};

// One signed-in user: an online manager as the conference container makes
// it, its presence adaptors, and a contact-call model whose screens record
// what they are asked to show.
struct CallUser {
  CallUser(IComponentFactory* factory, uint32_t id, std::string name) : id(id), name(std::move(name)) {
    void* out = nullptr;
    if (factory->CreateComponent(CLSID_OnlineManager, onlinemanager::IID_IOnlineManager, nullptr, &out) != S_OK) return;
    engine = static_cast<onlinemanager::IOnlineManager*>(out);
    if (engine->Initialize(nullptr) != S_OK) return;
    manager = bridge::PresenceOnlineMgrAdaptor::initWithOnlineMgr(engine);
    paas = manager->paasOnlineAdaptor();
    online = paas->userOnlineAdaptor();
    onlineSub = paas->online.Connect([this] { loggedIn = true; });
    calls::ContactCallPorts p;
    calls::FillPresencePorts(p, online);
    p.createInstantMeeting = [this](const bridge::tagCreateInstantRoomInfoObj& room,
                                    calls::ContactCallPorts::CreateReply reply) {
      created.push_back(room);
      // The web API's reply: the instant room 8123, made by this user.
      platform::MainLoop::Main().Post([this, reply] {
        bridge::tagInstantRoomDetailInfoObj r;
        r.rep.nCode = 1;
        r.info.inviteCode = "8123";
        r.info.creatorId = this->id;
        r.info.meetingCreateTime = 1700000000;
        reply(7, &r);
      });
      return int64_t(7);
    };
    p.cancelTask = [](int64_t) {};
    p.selfUserId = [this] { return int64_t(this->id); };
    p.selfCompanyId = [] { return 77; };
    p.isOnMeetingRoom = [] { return false; };
    p.isDoNotDisturbInMeeting = [] { return true; };
    p.lastNickName = [this] { return this->name; };
    p.text = [](const std::string& key) { return key == "inviteYouToJoinTheMeeting" ? " invites you" : key; };
    p.showTransientText = [this](const std::string& t) { Record("hud " + t); };
    p.showCallView = [this] {
      Record("view");
      vm->shakeSoundPlay();
    };
    p.removeCallView = [this] { Record("view gone"); };
    p.removeCalledWindowSubViews = [] {};
    p.postNotification = [this](const std::string& t) { Record("notify " + t); };
    p.prepareJoin = [this](const std::string& room, const std::string&, const std::string& nick) {
      Record("join " + room + " as " + nick);
    };
    p.executeJoin = [this] { Record("execute"); };
    p.postMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
    p.makeShakeSoundManager = [this] {
      return std::make_unique<calls::ShakeSoundManager>([this] { return std::make_unique<LoopRing>(&rings); },
                                                        "/bundle/");
    };
    p.vibration = &vibration;
    p.ticks = &ticks;
    vm = shell::ViewModel::Create<calls::ContactCallViewModel>(std::move(p));
    calls::BindPresence(vm, online);
    ok = true;
  }
  ~CallUser() {
    vm.reset();
    onlineSub.Dispose();
    if (manager) manager->destroy();
    online.reset();
    paas.reset();
    manager.reset();
    if (engine != nullptr) engine->Release();
  }

  bool LogIn(const std::string& server) {
    bridge::PaasLoginParamObj p;
    p.userId = id;
    p.companyId = 77;
    p.bRegisterUser = true;
    p.mutexTerminal = "pc";
    p.terminalType = 1;
    p.deviceId = "dev-" + std::to_string(id);
    p.appId = kCallAppId;
    p.token = "tok-" + std::to_string(id);
    p.serverAddrLink = server;
    return paas->login(p, false);
  }
  void Record(const std::string& e) { seen.push_back(e); }
  bool Saw(const std::string& e) const { return std::find(seen.begin(), seen.end(), e) != seen.end(); }

  uint32_t id;
  std::string name;
  bool ok = false;
  std::atomic<bool> loggedIn{false};
  onlinemanager::IOnlineManager* engine = nullptr;
  std::shared_ptr<bridge::PresenceOnlineMgrAdaptor> manager;
  std::shared_ptr<bridge::PaasOnlineAdaptor> paas;
  std::shared_ptr<bridge::UserOnlineAdaptor> online;
  platform::reactive::Disposable onlineSub;
  std::vector<std::string> seen;  // main thread
  std::vector<std::string> rings;
  std::vector<bridge::tagCreateInstantRoomInfoObj> created;
  testing_support::FakeTicks ticks;
  platform::CountingAttention attention;
  calls::VibrationLoop vibration{attention, ticks};
  std::shared_ptr<calls::ContactCallViewModel> vm;
};

class ContactCallLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring wide(home_.path().begin(), home_.path().end());
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, wide.c_str(), &factory_));
    server_ = std::make_unique<servers::platform::PlatformServer>(factory_);
    ASSERT_TRUE(server_->Start());
    app_ = std::make_shared<bridge::PresenceAppStateStandIn>();
    bridge::SetPresenceAppServices(app_);
    for (auto [id, name] : {std::pair{1001u, std::string("Ann")}, std::pair{9001u, std::string("Bob")}}) {
      server_->AddAccount(std::to_string(id), kCallAppId, "tok-" + std::to_string(id));
      users_.push_back(std::make_unique<CallUser>(factory_, id, name));
      ASSERT_TRUE(users_.back()->ok);
      ASSERT_TRUE(users_.back()->LogIn(server_->AddrLink()));
    }
    ASSERT_TRUE(Pump([&] { return users_[0]->loggedIn && users_[1]->loggedIn; }));
  }
  void TearDown() override {
    // The models' posts run while their users live.
    while (platform::MainLoop::Main().Pending() > 0) platform::MainLoop::Main().RunOnce();
    users_.clear();
    while (platform::MainLoop::Main().Pending() > 0) platform::MainLoop::Main().RunOnce();
    bridge::SetPresenceAppServices(nullptr);
    if (server_) server_->Stop();
    server_.reset();
    wmultiavmp::CSessionExecutorCenter::GetInstance().Uninitialize();
    if (factory_ != nullptr) EXPECT_EQ(S_OK, ReleaseFrameWork());
  }
  bool Pump(const std::function<bool()>& done) { return platform::MainLoop::Main().RunUntil(done, kCallBound); }
  CallUser& Ann() { return *users_[0]; }
  CallUser& Bob() { return *users_[1]; }

  bridge::tagOnlineUserInfoObj BobContact() {
    bridge::tagOnlineUserInfoObj c;
    c.ID = 9001;
    c.nickname = "Bob";
    return c;
  }

  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  std::unique_ptr<servers::platform::PlatformServer> server_;
  std::shared_ptr<bridge::PresenceAppStateStandIn> app_;
  std::vector<std::unique_ptr<CallUser>> users_;
};

TEST_F(ContactCallLoopbackTest, AnAnsweredCallTakesBothIntoTheInstantRoom) {
  Ann().vm->createInstantMeetingWithTagOnlineUserInfoObj(BobContact());
  ASSERT_TRUE(Pump([&] { return Bob().Saw("view"); }));
  EXPECT_TRUE(Bob().Saw("notify Ann invites you"));
  EXPECT_EQ(Bob().rings, std::vector<std::string>{"/bundle/ring.mp3"});
  EXPECT_EQ(Bob().attention.requests(), 1u);
  EXPECT_EQ(Bob().vm->callName(), "Ann");
  EXPECT_EQ(Bob().vm->inviterUserId(), 1001u);
  EXPECT_EQ(Bob().vm->inviteDataObj().inviteCode, 8123);
  ASSERT_EQ(Ann().created.size(), 1u);
  EXPECT_EQ(Ann().created[0].verifyMode, 3);
  EXPECT_TRUE(Ann().vm->isCallingCountDownEnd());

  Bob().vm->acceptCallCommand();
  ASSERT_TRUE(Pump([&] { return Ann().Saw("execute"); }));
  EXPECT_TRUE(Ann().Saw("join 8123 as Ann"));
  EXPECT_TRUE(Pump([&] { return Ann().Saw("view gone"); }));
  EXPECT_TRUE(Bob().Saw("join 8123 as Bob"));
  EXPECT_TRUE(Bob().Saw("execute"));
  ASSERT_TRUE(Pump([&] { return Bob().Saw("view gone"); }));
}

TEST_F(ContactCallLoopbackTest, ARefusalEndsTheCallersCall) {
  Ann().vm->createInstantMeetingWithTagOnlineUserInfoObj(BobContact());
  ASSERT_TRUE(Pump([&] { return Bob().Saw("view") && Ann().vm->isCallingCountDownEnd(); }));
  Bob().vm->rejectCallCommand();
  ASSERT_TRUE(Pump([&] { return Ann().Saw("hud inviteeReject"); }));
  EXPECT_TRUE(Pump([&] { return Ann().Saw("view gone"); }));
  EXPECT_FALSE(Ann().Saw("execute"));
  EXPECT_FALSE(Bob().Saw("execute"));
}

TEST_F(ContactCallLoopbackTest, TheCallersCancelStopsTheRinging) {
  Ann().vm->createInstantMeetingWithTagOnlineUserInfoObj(BobContact());
  ASSERT_TRUE(Pump([&] { return Bob().Saw("view") && Ann().vm->isCallingCountDownEnd(); }));
  Ann().vm->cancelCommand();
  ASSERT_TRUE(Pump([&] { return Bob().Saw("view gone"); }));
  EXPECT_EQ(Bob().vm->inviterUserId(), 0u);
  EXPECT_FALSE(Bob().vibration.running());
}

}  // namespace
