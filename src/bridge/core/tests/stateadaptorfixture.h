#pragma once
// The state adaptors' tests: the process's conference data container (the
// one the adaptors reach) wired to a started session manager and the
// loopback conference server, pumped on the process's main loop, plus a
// record of the state steps posted to the hub. Header-only; the login and
// room adaptor tests share it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/roomstateadaptors.h"
#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "conference/msgmgr.h"
#include "servers/conference/confserver.h"
#include "platform/mainloop.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace bridge_states_test {

// Keeps every state step (message 1125) the hub delivers, as (type, value);
// given another message id, every message of that id.
class StepRecorder : public MsgHandler {
 public:
  explicit StepRecorder(uint32_t id = hubmsg::kStateStep) : id_(id) { MsgMgr::GetInstance()->AddHandler(this); }
  ~StepRecorder() override { MsgMgr::GetInstance()->RemoveHandler(this); }
  StepRecorder(const StepRecorder&) = delete;
  StepRecorder& operator=(const StepRecorder&) = delete;
  int OnMsg(HandlerMsg& msg) override {
    if (msg.id == id_) steps.emplace_back(msg.type, msg.value);
    return 0;
  }
  std::vector<std::pair<uint64_t, uint64_t>> steps;

 private:
  uint32_t id_;
};

// Answers the room's start-up as the platform would once the room is set
// up (the meeting join), and keeps the start-up's results.
class JoiningStartupReceiver : public bridge::StartupRoomStateDelegate {
 public:
  void OnState(int32_t state) override {
    if (state == startupstage::kRoomSetUp) MsgMgr::GetInstance()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  void OnActionResult(int32_t result) override { results.push_back(result); }
  std::vector<int32_t> results;
};

class StateAdaptorFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kWaitMs = 20000;

  void SetUp() override {
    testThread_ = std::this_thread::get_id();
    ASSERT_TRUE(factory_.ok());
    servers::conference::ConfServer::Options options;
    options.allowGuests = true;
    ASSERT_TRUE(server_.Start(options));
    anaId_ = server_.AddAccount({"ana", "pw-a", 0, "Ana", 3});
    sessions_ = new CWSessionManager(nullptr, nullptr);
    sessions_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, Sessions()->Start(&factory_, 0));
    Box()->AttachServices(&factory_, factory_.network(), Sessions());
    attached_ = true;
    SetLogin("ana", "pw-a");
  }

  // The adaptors of a test are gone by now (they live in the test body).
  void TearDown() override {
    if (attached_) Box()->Release();
    if (sessions_ != nullptr) {
      Sessions()->Stop();
      sessions_->NonDelegatingRelease();
      sessions_ = nullptr;
    }
    server_.Stop();
    // Records still queued for handlers that are gone are dropped.
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, kWaitMs);
  }

  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  static ConfStateController* Ctl() { return Box()->GetStateController(); }
  ISessionManager2* Sessions() { return static_cast<ISessionManager2*>(sessions_); }

  void SetLogin(const std::string& user, const std::string& password, const std::string& roomPassword = "") {
    LoginParam login;
    Box()->GetLoginInfoFromCache(&login);
    login.LastUserName = user;
    login.UserPwd = password;
    login.RoomPwd = roomPassword;
    login.UnRegister = 0;
    login.LoginAddrLink = server_.AddrLink();
    Box()->SetLoginInfoToCache(login);
  }

  void ChooseRoom(uint32_t roomId) {
    ConfRoomInfo& room = Box()->GetCurrentRoomInfo();
    room.dwRoomID = roomId;
    room.strRoomNodeID = server_.GetOptions().roomNodeId;
  }

  // Enters the current room through the start-up adaptor; the start-up's
  // results (one 0 on success).
  std::vector<int32_t> EnterCurrentRoom() {
    auto receiver = std::make_shared<JoiningStartupReceiver>();
    bridge::StartUpRoomStateAdaptor startup(receiver);
    startup.StartupMeetingRoom();
    if (!Pump([&] { return !receiver->results.empty(); })) return {};
    startup.StartupSuccess();
    Drain();
    return receiver->results;
  }

  bool Pump(const std::function<bool()>& until) { return platform::MainLoop::Main().RunUntil(until, kWaitMs); }
  // Runs what is queued on the main loop now (and what that queues).
  void Drain() {
    Pump([] { return platform::MainLoop::Main().Pending() == 0; });
  }
  // Runs call with a current state that no step of the login and room
  // phases means anything to, so that what call posts is only recorded:
  // the steps it posted (none of them run inside the call) and the current
  // state right after the call (-1 when it left the state as it was).
  struct Posted {
    std::vector<std::pair<uint64_t, uint64_t>> steps;
    int current = -1;
    bool ranInside = false;
  };
  Posted PostedBy(const std::function<void()>& call, size_t expectSteps = 1) {
    StepRecorder recorder;
    Posted posted;
    Ctl()->SetCurrentStateID(confstate::kGroupRoom);
    call();
    posted.ranInside = !recorder.steps.empty();
    if (Ctl()->GetCurrentStateID() != confstate::kGroupRoom) posted.current = Ctl()->GetCurrentStateID();
    Ctl()->SetCurrentStateID(confstate::kGroupRoom);
    Pump([&] { return recorder.steps.size() >= expectSteps; });
    Drain();
    posted.steps = recorder.steps;
    return posted;
  }

  bool OnTestThread() const { return std::this_thread::get_id() == testThread_; }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  servers::conference::ConfServer server_{&factory_};
  CWSessionManager* sessions_ = nullptr;
  bool attached_ = false;
  uint32_t anaId_ = 0;
  std::thread::id testThread_;
};

}  // namespace bridge_states_test
