#pragma once
// A meeting room of the loopback conference server with this process's
// conference core signed in as "ana", the room's chair: the server, the
// session manager, the data container attached to them, the room started
// through the start-up adaptor, the room services installed over a hub, the
// local user listed and the room entered; then a participant the server
// plays. Stop undoes it in the order the services need (the room left before
// its services go, the core released before the session manager stops, the
// server last).
//
// Header-only: each test program that includes it already links the
// conference core, the services and the loopback servers, and testing/ must
// not link them itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configadaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "bridge/roomstateadaptors.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "conference/startuproomaction.h"
#include "conference/usermanager.h"
#include "platform/mainloop.h"
#include "servers/conference/confserver.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace testing_support {

// Joins the meeting once the room is set up, as the platform does, and
// keeps the start-up's results.
class LoopbackStartupReceiver : public bridge::StartupRoomStateDelegate {
 public:
  void OnState(int32_t state) override {
    if (state == startupstage::kRoomSetUp) MsgMgr::GetInstance()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  void OnActionResult(int32_t result) override { results.push_back(result); }
  std::vector<int32_t> results;
};

class LoopbackRoom {
 public:
  static constexpr uint32_t kWaitMs = 20000;

  // Runs the process's main loop until nothing is pending.
  static void Drain() {
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, kWaitMs);
  }
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }

  // What a test may change before Start. Widget tests wait through their
  // toolkit's event loop (pump, settle), which also runs the main loop.
  servers::conference::ConfServer::Options serverOptions;
  // The hub the room services are installed over; StartUp makes one of the
  // room's own unless a test names one.
  std::shared_ptr<bridge::MeetingInsideManager> hub;
  std::function<bool(const std::function<bool()>&)> pump = [](const std::function<bool()>& until) {
    return platform::MainLoop::Main().RunUntil(until, kWaitMs);
  };
  std::function<void()> settle = [] { Drain(); };
  // The client configuration the room service reads (video on).
  bool attachConfig = false;
  // Drops the network-use service the room's services made.
  bool destroyNetworkUse = false;

  LoopbackRoom() = default;
  LoopbackRoom(const LoopbackRoom&) = delete;
  LoopbackRoom& operator=(const LoopbackRoom&) = delete;

  bool Pump(const std::function<bool()>& until) { return pump(until); }
  servers::conference::ConfServer& Server() { return server_; }
  ServiceFactory& Factory() { return factory_; }
  ISessionManager2* Sessions() { return static_cast<ISessionManager2*>(sessions_); }
  uint32_t ChairId() const { return chairId_; }

  // The whole way in, the guest entered last and waited for in the users
  // service. Failures are gtest fatal failures: call it inside
  // ASSERT_NO_FATAL_FAILURE.
  void Start(uint32_t roomId, const std::string& roomName, const servers::conference::ScriptedUser& guest) {
    ASSERT_NO_FATAL_FAILURE(StartUp(roomId, roomName));
    ASSERT_NO_FATAL_FAILURE(JoinRoom());
    ASSERT_NO_FATAL_FAILURE(EnterGuest(guest));
  }

  // The server with the chair's account and the room, the core attached and
  // signed in, the room started; the user manager adaptor set.
  void StartUp(uint32_t roomId, const std::string& roomName) {
    if (!hub) hub = std::make_shared<bridge::MeetingInsideManager>();
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(server_.Start(serverOptions));
    roomId_ = roomId;
    chairId_ = server_.AddAccount({"ana", "pw-a", 0, "Ana", 3});
    server_.AddRoom({roomId, roomName, 16, false, ""});
    sessions_ = new CWSessionManager(nullptr, nullptr);
    sessions_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, Sessions()->Start(&factory_, 0));
    Box()->AttachServices(&factory_, factory_.network(), Sessions());
    attached_ = true;

    LoginParam login;
    Box()->GetLoginInfoFromCache(&login);
    login.LastUserName = "ana";
    login.UserPwd = "pw-a";
    login.UnRegister = 0;
    login.LoginAddrLink = server_.AddrLink();
    Box()->SetLoginInfoToCache(login);
    ConfRoomInfo& room = Box()->GetCurrentRoomInfo();
    room.dwRoomID = roomId;
    room.strRoomNodeID = server_.GetOptions().roomNodeId;
    auto receiver = std::make_shared<LoopbackStartupReceiver>();
    {
      bridge::StartUpRoomStateAdaptor startup(receiver);
      startup.StartupMeetingRoom();
      ASSERT_TRUE(Pump([&] { return !receiver->results.empty(); }));
      ASSERT_EQ(std::vector<int32_t>{0}, receiver->results);
      startup.StartupSuccess();
      settle();
    }
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr =
        std::make_shared<bridge::UserMgrAdaptor>(Box()->GetUserManager());
  }

  // The room services over the hub, the local user listed, the room entered.
  void JoinRoom() {
    if (attachConfig)
      bridge::ConfDataContainerAdaptor::getInstance()->config =
          std::make_shared<bridge::ConfConfigAdaptor>(Box()->GetConfConfig());
    services::InstallRoomServices(hub);
    bridge::RoomUserInfoObj local = services::UsersService::shareInstance()->localUserInfo();
    services::UsersService::shareInstance()->addUser(&local);
    services::MeetingRoomService::shareInstance()->adaptor_MeetingRoomState()->startMeetingRoom();
    settle();
  }

  // A participant the server plays, waited for in the users service.
  void EnterGuest(const servers::conference::ScriptedUser& guest) {
    ASSERT_TRUE(server_.EnterScripted(roomId_, guest));
    const uint64_t id = guest.userId;
    ASSERT_TRUE(Pump([id] { return services::UsersService::shareInstance()->queryUserByUserId(id) != nullptr; }));
  }

  // Leaves the room and drops its services, then StopServer. Safe after a
  // Start that stopped half-way.
  void Stop() {
    if (services::MeetingRoomService::existing())
      services::MeetingRoomService::existing()->adaptor_MeetingRoomState()->exitMeetingRoom();
    settle();
    services::UsersService::destroy();
    services::MeetingRoomService::destroy();
    if (destroyNetworkUse) services::NetworkUseService::shareInstance()->destroy();
    if (hub != bridge::MeetingInsideManager::instance())
      services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    if (attachConfig) bridge::ConfDataContainerAdaptor::getInstance()->config.reset();
    Drain();
    StopServer();
  }

  // Releases the core, stops the session manager and the server.
  void StopServer() {
    if (attached_) Box()->Release();
    attached_ = false;
    if (sessions_ != nullptr) {
      Sessions()->Stop();
      sessions_->NonDelegatingRelease();
      sessions_ = nullptr;
    }
    server_.Stop();
  }

 private:
  TempHome home_;
  ServiceFactory factory_;
  servers::conference::ConfServer server_{&factory_};
  CWSessionManager* sessions_ = nullptr;
  bool attached_ = false;
  uint32_t roomId_ = 0;
  uint32_t chairId_ = 0;
};

}  // namespace testing_support
