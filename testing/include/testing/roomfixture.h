#pragma once
// A conference core wired to the loopback conference server: a real session
// manager, the data container with its services, the login and the room
// chosen, and an action recorder. Shared by the room start-up, room switch
// and in-room tests; the login and entrance tests use the variant on a main
// loop of its own. Header-only; only conference tests include it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "conference/msgmgr.h"
#include "conference/startuproomaction.h"
#include "servers/conference/confserver.h"
#include "platform/mainloop.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/fakedevices.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace testing_support {

// Records what an action tells its UI.
class RecordingStartupNotify : public IStartupRoomNotify {
 public:
  void OnActionResult(int32_t result) override { results.push_back(result); }
  void OnUserCancel() override { ++cancels; }
  void OnSessionClosed() override { ++sessionClosed; }
  void OnSessionCreateFailed() override { ++sessionCreateFailed; }
  void OnState(int32_t stage) override {
    states.push_back(stage);
    if (onState) onState(stage);
  }
  void OnModuleLoginResult(int32_t module, int32_t result) override { modules.emplace_back(module, result); }
  bool InputRoomPassword() override {
    ++passwordRequests;
    return true;
  }

  bool Finished() const {
    return !results.empty() || passwordRequests > 0 || sessionClosed > 0 || sessionCreateFailed > 0;
  }
  bool Saw(int32_t stage) const {
    for (int32_t s : states)
      if (s == stage) return true;
    return false;
  }

  std::vector<int32_t> results;
  std::vector<int32_t> states;
  std::vector<std::pair<int32_t, int32_t>> modules;
  int cancels = 0;
  int sessionClosed = 0;
  int sessionCreateFailed = 0;
  int passwordRequests = 0;
  std::function<void(int32_t)> onState;
};

// Fake devices and media processor, with the framework's services behind.
class MediaFactory : public FakeDeviceFactory {
 public:
  explicit MediaFactory(IComponentFactory* services) : services_(services) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IComponentFactory) return FakeDeviceFactory::QueryInterface(iid, out);
    return services_->QueryInterface(iid, out);
  }
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) override {
    const HRESULT hr = FakeDeviceFactory::CreateComponent(clsid, iid, outer, out);
    return hr == E_NOINTERFACE ? services_->CreateComponent(clsid, iid, outer, out) : hr;
  }

 private:
  IComponentFactory* services_;
};

// The loopback server with one account ("ana") and one room, a started
// session manager and a container logged in as ana with that room chosen.
class RoomFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kRoomId = 800;
  static constexpr uint32_t kBotId = 4242;
  static constexpr uint32_t kWaitMs = 20000;

  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(server_.Start());
    anaId_ = server_.AddAccount({"ana", "pw-a", 0, "Ana", 3});
    server_.AddRoom({kRoomId, "Daily", 16, false, ""});
    mgr_ = new CWSessionManager(nullptr, nullptr);
    mgr_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager2*>(mgr_)->Start(&factory_, 0));
    container_ = std::make_unique<CConfDataContainer>();
    container_->AttachServices(Components(), factory_.network(), static_cast<ISessionManager2*>(mgr_));
    SetLogin("ana", "pw-a");
    ChooseRoom(kRoomId);
  }

  // The factory the container creates its components with.
  virtual IComponentFactory* Components() { return &factory_; }

  void TearDown() override {
    actions_.clear();
    if (container_) container_->ExitRoom();
    container_.reset();
    if (mgr_ != nullptr) {
      static_cast<ISessionManager2*>(mgr_)->Stop();
      mgr_->NonDelegatingRelease();
      mgr_ = nullptr;
    }
    server_.Stop();
    // Records still queued for handlers that are gone are dropped.
    platform::MainLoop::Main().RunFor(10);
  }

  void SetLogin(const std::string& user, const std::string& password, const std::string& roomPassword = "") {
    LoginParam login;
    container_->GetLoginInfoFromCache(&login);
    login.LastUserName = user;
    login.UserPwd = password;
    login.RoomPwd = roomPassword;
    login.UnRegister = 0;
    login.LoginAddrLink = server_.AddrLink();
    container_->SetLoginInfoToCache(login);
  }

  void ChooseRoom(uint32_t roomId) {
    ConfRoomInfo& room = container_->GetCurrentRoomInfo();
    room.dwRoomID = roomId;
    room.strRoomNodeID = server_.GetOptions().roomNodeId;
  }

  // An action of T bound to the route of state, current state set.
  template <typename T>
  T* MakeAction(int state, IStartupRoomNotify* notify) {
    auto action = std::make_unique<T>(container_.get());
    action->SetDispatcher(container_->GetSessionDispatcher(state));
    action->SetUICallback(notify);
    container_->GetStateController()->SetCurrentStateID(state);
    T* raw = action.get();
    actions_.push_back(std::move(action));
    return raw;
  }

  bool Pump(const std::function<bool()>& until, uint32_t ms = kWaitMs) {
    return platform::MainLoop::Main().RunUntil(until, ms);
  }

  // The platform's meeting-join report, as the online manager would post it.
  void PostJoinResult(int32_t result) {
    container_->GetHub()->Post(hubmsg::kJoinMeeting, static_cast<uint64_t>(static_cast<uint32_t>(result)), 0, nullptr);
  }

  // Starts the room with the full start-up (front user, front room, room
  // login) and answers the meeting join; the final result is returned.
  int32_t StartRoom(RecordingStartupNotify* notify, CStartupRoomAction** out = nullptr) {
    auto* action = MakeAction<CStartupRoomAction>(confstate::kStartupRoom, notify);
    if (out != nullptr) *out = action;
    notify->onState = [this](int32_t stage) {
      if (stage == startupstage::kRoomSetUp) PostJoinResult(0);
    };
    action->SetModeAndExcute(SS_VERIFYUSER | SS_VERIFYROOM | SS_LOGINROOM);
    if (!Pump([&] { return notify->Finished(); })) return -1;
    return notify->results.empty() ? -1 : notify->results.back();
  }

  TempHome home_;
  ServiceFactory factory_;
  servers::conference::ConfServer server_{&factory_};
  CWSessionManager* mgr_ = nullptr;
  std::unique_ptr<CConfDataContainer> container_;
  std::vector<std::unique_ptr<CStartupRoomAction>> actions_;
  uint32_t anaId_ = 0;
};

// A conference core whose hub posts to a main loop of its own, with a
// started session manager and the loopback server (each test starts the
// server as it needs it). Tests call StartCore from their SetUp.
class OwnLoopCoreFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kDrainMs = 20000;

  void StartCore() {
    ASSERT_TRUE(factory.ok());
    sessions = new CWSessionManager(nullptr, nullptr);
    sessions->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager2*>(sessions)->Start(&factory, 0));
    box = std::make_unique<CConfDataContainer>(hub.get());
    box->AttachServices(&factory, factory.network(), static_cast<ISessionManager2*>(sessions));
  }

  void TearDown() override {
    box.reset();
    if (sessions != nullptr) {
      static_cast<ISessionManager2*>(sessions)->Stop();
      sessions->NonDelegatingRelease();
      sessions = nullptr;
    }
    server.Stop();
    // Deliver what is still queued, so no record outlives the hub.
    loop.RunUntil([&] { return loop.Pending() == 0; }, kDrainMs);
  }

  TempHome home;
  platform::MainLoop loop;
  std::unique_ptr<MsgMgr> hub = std::make_unique<MsgMgr>(&loop);
  ServiceFactory factory;
  servers::conference::ConfServer server{&factory};
  CWSessionManager* sessions = nullptr;
  std::unique_ptr<CConfDataContainer> box;
};

}  // namespace testing_support
