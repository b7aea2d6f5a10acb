// The state controller and the states' step handling, without servers: the
// controller of a container that was never started, on a hub and loop of
// the test's own, with recording UI callbacks. An action step that needs a
// session fails at once here (and says so through the callback).
#include "conference/confstate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "conference/confdatacontainer.h"
#include "conference/confmainaction.h"
#include "conference/loginactions.h"
#include "conference/selectroomaction.h"
#include "conference/startuproomaction.h"
#include "platform/mainloop.h"
#include "testing/temphome.h"

namespace {

constexpr uint32_t kBound = 20000;

using Log = std::vector<std::string>;

std::string Entry(const char* who, const HandlerMsg& msg) {
  return std::string(who) + ":" + std::to_string(msg.type) + "/" + std::to_string(msg.value);
}

class NoneRecorder : public NoneConfStateCallBack {
 public:
  explicit NoneRecorder(Log* log) : log_(log) {}
  void OnStateStep0(const HandlerMsg& msg) override { log_->push_back(Entry("none.0", msg)); }
  void OnStateStep1(const HandlerMsg& msg) override { log_->push_back(Entry("none.1", msg)); }
  void EnterIntoLoginView() override { log_->push_back("none.view"); }

 private:
  Log* log_;
};

class LoginRecorder : public ILoginActionNotify {
 public:
  explicit LoginRecorder(Log* log) : log_(log) {}
  void OnActionResult(int32_t result) override { log_->push_back("login.result:" + std::to_string(result)); }
  void OnSessionClosed() override { log_->push_back("login.closed"); }
  void OnSessionCreateFailed() override { log_->push_back("login.createFailed"); }
  void OnStateStep1(const HandlerMsg& msg) override { log_->push_back(Entry("login.step1", msg)); }
  void OnStateStep2(const HandlerMsg& msg) override { log_->push_back(Entry("login.step2", msg)); }

 private:
  Log* log_;
};

class FrontRecorder : public ILoginFrontServerActionNotify {
 public:
  explicit FrontRecorder(Log* log) : log_(log) {}
  void OnActionResult(int32_t result) override { log_->push_back("front.result:" + std::to_string(result)); }
  void OnSessionClosed() override { log_->push_back("front.closed"); }
  void OnSessionCreateFailed() override { log_->push_back("front.createFailed"); }
  void OnLoadRoomList(const std::vector<ConfRoomInfo>& rooms, bool) override {
    log_->push_back("front.rooms:" + std::to_string(rooms.size()));
  }
  void OnStateStep1(const HandlerMsg& msg) override { log_->push_back(Entry("front.step1", msg)); }
  void OnStateStep2(const HandlerMsg& msg) override { log_->push_back(Entry("front.step2", msg)); }

 private:
  Log* log_;
};

class SelectRecorder : public SelectRoomConfStateCallback {
 public:
  explicit SelectRecorder(Log* log) : log_(log) {}
  void OnActionResult(int32_t result) override { log_->push_back("select.result:" + std::to_string(result)); }
  void OnSessionClosed() override { log_->push_back("select.closed"); }
  void LoadRoomList(const std::vector<ConfRoomInfo>& rooms, bool) override {
    log_->push_back("select.rooms:" + std::to_string(rooms.size()));
  }
  void OnStartSelectRoom(const HandlerMsg& msg) override { log_->push_back(Entry("select.start", msg)); }
  void OnSelectedRoom(const HandlerMsg& msg) override { log_->push_back(Entry("select.selected", msg)); }
  void OnCancelSelectRoom(const HandlerMsg& msg) override { log_->push_back(Entry("select.cancel", msg)); }

 private:
  Log* log_;
};

class StartupRecorder : public StartuptRoomConfStateCallback {
 public:
  explicit StartupRecorder(Log* log) : log_(log) {}
  void OnActionResult(int32_t result) override { log_->push_back("startup.result:" + std::to_string(result)); }
  void OnStartupMeetingRoom(const HandlerMsg& msg) override { log_->push_back(Entry("startup.start", msg)); }
  void OnStartupMeetingRoomWhenInputRoomPassWord(const HandlerMsg& msg) override {
    log_->push_back(Entry("startup.password", msg));
  }
  void OnStartupMeetingRoomWhenUpdateLater(const HandlerMsg& msg) override {
    log_->push_back(Entry("startup.later", msg));
  }
  void OnCancelStartup(const HandlerMsg& msg) override { log_->push_back(Entry("startup.cancel", msg)); }
  void OnStartupSuccess(const HandlerMsg& msg) override { log_->push_back(Entry("startup.success", msg)); }
  void OnExitStartupMeetingRoom(const HandlerMsg& msg) override { log_->push_back(Entry("startup.exit", msg)); }

 private:
  Log* log_;
};

class SwitchMainRecorder : public SwitchMainConfStateCallback {
 public:
  explicit SwitchMainRecorder(Log* log) : log_(log) {}
  void OnActionResult(int32_t result) override { log_->push_back("main.result:" + std::to_string(result)); }
  void OnSwitch(const HandlerMsg& msg) override { log_->push_back(Entry("main.switch", msg)); }
  void OnCancelSwitch(const HandlerMsg& msg) override { log_->push_back(Entry("main.cancel", msg)); }
  void OnSwitchSuccess(const HandlerMsg& msg) override { log_->push_back(Entry("main.success", msg)); }
  void EnterIntoMainRoomView() override { log_->push_back("main.view"); }
  void BackToGroupRoom() override { log_->push_back("main.back"); }

 private:
  Log* log_;
};

class StartupStepRecorder : public SwitchGroupConfStateCallback {
 public:
  explicit StartupStepRecorder(Log* log) : log_(log) {}
  void OnActionResult(int32_t result) override { log_->push_back("group.result:" + std::to_string(result)); }
  void OnStateStep1(const HandlerMsg& msg) override { log_->push_back(Entry("group.step1", msg)); }
  void OnStateStep2(const HandlerMsg& msg) override { log_->push_back(Entry("group.step2", msg)); }
  void OnStateStep3(const HandlerMsg& msg) override { log_->push_back(Entry("group.step3", msg)); }
  void EnterIntoGroupRoomView() override { log_->push_back("group.view"); }
  void BackToMainRoom() override { log_->push_back("group.back"); }

 private:
  Log* log_;
};

class RoomRecorder : public IConfMainNotify {
 public:
  explicit RoomRecorder(Log* log) : log_(log) {}
  void OnStateStep1(const HandlerMsg& msg) override { log_->push_back(Entry("room.step1", msg)); }
  void OnStateStep2(const HandlerMsg& msg) override { log_->push_back(Entry("room.step2", msg)); }
  void OnStateStep3(const HandlerMsg& msg) override { log_->push_back(Entry("room.step3", msg)); }
  void OnStateStep4(const HandlerMsg& msg) override { log_->push_back(Entry("room.step4", msg)); }

 private:
  Log* log_;
};

class ControllerTest : public ::testing::Test {
 protected:
  testing_support::TempHome home;
  platform::MainLoop loop;
  std::unique_ptr<MsgMgr> hub = std::make_unique<MsgMgr>(&loop);
  std::unique_ptr<CConfDataContainer> box = std::make_unique<CConfDataContainer>(hub.get());
  // A controller of the test's own over the container (the container's own
  // one stays on state 0 without callbacks, so it handles no step); it goes
  // before the container.
  std::unique_ptr<ConfStateController> ctl = std::make_unique<ConfStateController>(box.get(), hub.get());
  Log log;
  NoneRecorder none{&log};
  LoginRecorder login{&log};
  FrontRecorder front{&log};
  SelectRecorder select{&log};

  void Pump() {
    ASSERT_TRUE(loop.RunUntil([&] { return hub->OutstandingRecords() == 0 && loop.Pending() == 0; }, kBound));
  }
  template <typename T>
  T* State(int id) {
    return static_cast<T*>(ctl->GetState(id));
  }
  void InstallCallbacks() {
    State<NoneConfState>(0)->SetUICallback(&none);
    State<LoginConfState>(2)->SetUICallback(&login);
    State<SelectRoomConfState>(3)->SetUICallback(&select);
    State<LoginFrontServerConfState>(4)->SetUICallback(&front);
  }
  static HandlerMsg Step(uint64_t step, uint64_t value = 0) { return HandlerMsg{hubmsg::kStateStep, step, value, nullptr}; }
};

TEST_F(ControllerTest, GetStateCreatesEachKnownIdOnceAndRefusesOthers) {
  for (int id : {0, 2, 3, 4, 5, 6, 7, 8, 9}) {
    SCOPED_TRACE(id);
    ConfState* state = ctl->GetState(id);
    ASSERT_NE(nullptr, state);
    EXPECT_EQ(id, state->GetStateID());
    EXPECT_EQ(state, ctl->GetState(id));
  }
  for (int id : {1, 10, 11, 12, -1, 1125}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(nullptr, ctl->GetState(id));
    EXPECT_EQ(nullptr, ctl->GetState(id));
  }
}

TEST_F(ControllerTest, CurrentStateStartsAtNoneAndElevenIsRefused) {
  EXPECT_EQ(0, ctl->GetCurrentStateID());
  ctl->SetCurrentStateID(4);
  ctl->SetCurrentStateID(11);
  EXPECT_EQ(4, ctl->GetCurrentStateID());
  ctl->SetCurrentStateID(6);
  EXPECT_EQ(6, ctl->GetCurrentStateID());
}

TEST_F(ControllerTest, ControllerPassesOnlyStepsToTheCurrentState) {
  InstallCallbacks();
  ctl->SetCurrentStateID(2);
  HandlerMsg other{200, 4, 0, nullptr};
  EXPECT_EQ(0, ctl->OnMsg(other));
  HandlerMsg step = Step(4);
  EXPECT_EQ(1, ctl->OnMsg(step));
  ctl->SetCurrentStateID(4);
  step = Step(8);
  EXPECT_EQ(1, ctl->OnMsg(step));
  EXPECT_EQ((Log{"login.step2:4/0", "front.step1:8/0"}), log);
  // A current id without a state handles nothing.
  ctl->SetCurrentStateID(1);
  step = Step(0);
  EXPECT_EQ(0, ctl->OnMsg(step));
}

// Each state's OnMsg, message by message: what it answers and which UI
// operation it reaches.
TEST_F(ControllerTest, StatesDispatchTheirStepCodes) {
  InstallCallbacks();
  struct Case {
    int state;
    uint32_t id;
    uint64_t step;
    int handled;
    Log reached;  // empty when nothing is called
  } cases[] = {
      {0, 1125, 0, 1, {"none.0:0/7", "none.view"}},
      {0, 1125, 1, 1, {"none.1:1/7"}},
      {0, 1125, 22, 1, {}},  // consumed without effect
      {0, 200, 0, 0, {}},
      {2, 1125, 4, 1, {"login.step2:4/7"}},
      {2, 1125, 22, 1, {"login.step1:22/7"}},
      {2, 1125, 3, 0, {}},
      {2, 1125, 8, 0, {}},
      {2, 1126, 4, 0, {}},
      {3, 1125, 8, 1, {"select.selected:8/7"}},
      {3, 1125, 6, 1, {"select.cancel:6/7"}},
      {3, 1125, 22, 0, {}},
      {4, 1125, 8, 1, {"front.step1:8/7"}},
      {4, 1125, 22, 1, {"front.step2:22/7"}},
      {4, 1125, 4, 0, {}},
      {4, 1125, 6, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " id " + std::to_string(c.id) + " step " + std::to_string(c.step));
    log.clear();
    HandlerMsg msg{c.id, c.step, 7, nullptr};
    EXPECT_EQ(c.handled, ctl->GetState(c.state)->OnMsg(msg));
    EXPECT_EQ(c.reached, log);
  }
}

TEST_F(ControllerTest, WithoutCallbackNoneAndSelectRoomHandleNothing) {
  HandlerMsg msg = Step(0);
  EXPECT_EQ(0, ctl->GetState(0)->OnMsg(msg));
  for (uint64_t step : {5, 6, 8}) {
    msg = Step(step);
    EXPECT_EQ(0, ctl->GetState(3)->OnMsg(msg));
  }
  // Login and LoginFrontServer take their steps even without a callback.
  msg = Step(22);
  EXPECT_EQ(1, ctl->GetState(2)->OnMsg(msg));
  EXPECT_EQ(1, ctl->GetState(4)->OnMsg(msg));
}

// The methods only post; the steps run on the loop, in posting order, and
// reach the state current at that time.
TEST_F(ControllerTest, MethodsPostStepsThatRunLaterInOrder) {
  InstallCallbacks();
  State<NoneConfState>(0)->StartLoginServer();
  State<LoginConfState>(2)->CancelLogin();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(2, ctl->GetCurrentStateID());
  Pump();
  // Step 0 arrived while Login was current: Login does not list it.
  EXPECT_EQ((Log{"login.step1:22/0"}), log);

  log.clear();
  State<SelectRoomConfState>(3)->StartSelectRoom();
  EXPECT_EQ(3, ctl->GetCurrentStateID());
  State<SelectRoomConfState>(3)->SelectedRoom();
  State<SelectRoomConfState>(3)->CancelSelectRoom();
  EXPECT_TRUE(log.empty());
  Pump();
  EXPECT_EQ((Log{"select.start:5/0", "select.selected:8/0", "select.cancel:6/0"}), log);
}

TEST_F(ControllerTest, StepIsRunByTheStateCurrentWhenItArrives) {
  InstallCallbacks();
  // Login posts step 2; LoginFrontServer becomes current before it runs, so
  // its action (not Login's) runs the login and reports the failure.
  State<LoginConfState>(2)->LoginServer();
  ctl->SetCurrentStateID(4);
  Pump();
  EXPECT_EQ((Log{"front.createFailed"}), log);

  log.clear();
  State<LoginFrontServerConfState>(4)->StartupRoom();
  State<LoginFrontServerConfState>(4)->CancelLogin();
  EXPECT_EQ(4, ctl->GetCurrentStateID());
  Pump();
  EXPECT_EQ((Log{"front.step1:8/0", "front.step2:22/0"}), log);
}

TEST_F(ControllerTest, RoomListWithoutLoginSessionSendsNothingAndReportsNothing) {
  InstallCallbacks();
  State<LoginFrontServerConfState>(4)->QueryRoomList();
  EXPECT_EQ(4, ctl->GetCurrentStateID());
  Pump();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(0, State<LoginFrontServerConfState>(4)->GetAction()->RequestRoomList());
  EXPECT_EQ(0, State<SelectRoomConfState>(3)->GetAction()->Excute());
}

TEST_F(ControllerTest, ControllerRegistersForItsLifeAndOwnsItsStates) {
  const size_t before = hub->HandlerCount();
  {
    ConfStateController extra(box.get(), hub.get());
    EXPECT_EQ(before + 1, hub->HandlerCount());
    for (int id : {0, 2, 3, 4, 5, 6, 7, 8, 9}) ASSERT_NE(nullptr, extra.GetState(id));
  }
  EXPECT_EQ(before, hub->HandlerCount());
}

// A state first needed by a step the hub delivers is made inside the hub's
// delivery, and its room action registers with the hub; the controller then
// deletes it, and the action unregisters. The hub's lock and the
// controller's are taken in one order on both paths (a ThreadSanitizer run
// reports an inversion), and both registrations balance.
TEST_F(ControllerTest, StateMadeDuringADeliveryAndDeletedWithTheController) {
  const size_t before = hub->HandlerCount();
  auto extra = std::make_unique<ConfStateController>(box.get(), hub.get());
  extra->SetCurrentStateID(5);
  hub->Post(hubmsg::kStateStep, 0x7FFF, 0, nullptr);  // a step no state acts on
  Pump();
  auto* state = static_cast<StartupRoomConfState*>(extra->GetState(5));
  ASSERT_NE(nullptr, state);
  CStartupRoomAction* action = state->GetAction();
  ASSERT_NE(nullptr, action);
  // The front login of a user check arms the start-up's time limit, whose
  // waker registers with the hub until the action goes.
  action->SetStartupMode(2);
  action->SetTimeLimitMs(600000);
  box->SetLoginSessionID(77);
  action->OnSessionCreated(77);
  EXPECT_EQ(before + 2, hub->HandlerCount());
  extra.reset();
  EXPECT_EQ(before, hub->HandlerCount());
}

TEST_F(ControllerTest, StartupStepsRunTheActionWithTheStepValueAsMode) {
  StartupRecorder startup{&log};
  auto* state = State<StartupRoomConfState>(5);
  state->SetUICallback(&startup);
  CStartupRoomAction* action = state->GetAction();
  ASSERT_NE(nullptr, action);
  EXPECT_EQ(box->GetSessionDispatcher(5), action->GetDispatcher());

  struct Case {
    void (StartupRoomConfState::*method)();
    const char* first;
    uint32_t mode;
  } cases[] = {
      {&StartupRoomConfState::VerifyUser, "startup.start:9/2", 2},
      {&StartupRoomConfState::StartupMeetingRoom, "startup.start:9/14", 14},
      {&StartupRoomConfState::StartupMeetingRoomWhenUserSelectedRoom, "startup.start:9/12", 12},
      {&StartupRoomConfState::StartupMeetingRoomWhenUpdateLater, "startup.later:11/14", 14},
      {&StartupRoomConfState::StartupMeetingRoomWhenInputRoomPassWord, "startup.password:10/8", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    log.clear();
    ctl->SetCurrentStateID(0);
    action->SetStartupMode(0);
    (state->*c.method)();
    EXPECT_EQ(5, ctl->GetCurrentStateID());
    EXPECT_TRUE(log.empty());
    Pump();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(c.first, log.front());
    EXPECT_EQ(c.mode, action->GetStartupMode());
  }
}

TEST_F(ControllerTest, StartupEndStepsAndExitLeavesNoneCurrent) {
  StartupRecorder startup{&log};
  auto* state = State<StartupRoomConfState>(5);
  state->SetUICallback(&startup);
  State<NoneConfState>(0)->SetUICallback(&none);
  ctl->SetCurrentStateID(5);
  state->CancelStartup();
  state->StartupSuccess();
  Pump();
  EXPECT_EQ((Log{"startup.cancel:6/0", "startup.success:12/0"}), log);

  log.clear();
  state->ExitStartupMeetingRoom();
  EXPECT_EQ(0, ctl->GetCurrentStateID());
  Pump();
  // Step 22 reached None, which consumes it without a call.
  EXPECT_TRUE(log.empty());
}

TEST_F(ControllerTest, MainRoomStepsNeedARunningRoomAndACallback) {
  RoomRecorder room{&log};
  auto* state = State<MainRoomConfState>(6);
  EXPECT_EQ(nullptr, state->GetConfMainAction());
  // Without a room nothing is handled, even with a callback.
  state->SetUICallback(&room);
  HandlerMsg msg = Step(13);
  EXPECT_EQ(0, state->OnMsg(msg));

  // Started and left before the loop ran: the start step finds no room any
  // more, but the room's UI still hears that it was left.
  state->StartMeetingRoom();
  EXPECT_EQ(6, ctl->GetCurrentStateID());
  EXPECT_NE(nullptr, state->GetConfMainAction());
  state->ExitMeetingRoom();
  EXPECT_EQ(nullptr, state->GetConfMainAction());
  Pump();
  EXPECT_EQ((Log{"room.step4:22/0"}), log);
  log.clear();

  state->StartMeetingRoom();
  Pump();
  EXPECT_EQ((Log{"room.step1:13/0"}), log);
  log.clear();
  for (uint64_t step : {14, 15, 22, 18}) {
    msg = Step(step);
    state->OnMsg(msg);
  }
  EXPECT_EQ((Log{"room.step2:14/0", "room.step3:15/0", "room.step4:22/0"}), log);
  log.clear();
  state->ExitMeetingRoom();
  Pump();
  EXPECT_EQ((Log{"room.step4:22/0"}), log);
}

TEST_F(ControllerTest, ExitNotificationReachesTheRoomThatWasLeft) {
  Log otherLog;
  RoomRecorder left{&log};
  RoomRecorder next{&otherLog};
  auto* state = State<MainRoomConfState>(6);
  state->SetUICallback(&left);
  state->StartMeetingRoom();
  Pump();
  log.clear();
  state->ExitMeetingRoom();
  // The app installs the next room's callback before the loop turns.
  state->SetUICallback(&next);
  Pump();
  EXPECT_EQ((Log{"room.step4:22/0"}), log);
  EXPECT_TRUE(otherLog.empty());
}

TEST_F(ControllerTest, GroupRoomNeedsACallback) {
  RoomRecorder room{&log};
  auto* state = State<GroupRoomConfState>(7);
  for (uint64_t step : {18, 19, 22}) {
    HandlerMsg msg = Step(step);
    EXPECT_EQ(0, state->OnMsg(msg));
  }
  state->SetUICallback(&room);
  for (uint64_t step : {18, 19, 22, 13}) {
    HandlerMsg msg = Step(step);
    EXPECT_EQ(step == 13 ? 0 : 1, state->OnMsg(msg));
  }
  EXPECT_EQ((Log{"room.step1:18/0", "room.step2:19/0", "room.step3:22/0"}), log);
}

TEST_F(ControllerTest, SwitchStatesReportCancelAndSuccessOnlyWithACallback) {
  auto* group = State<SwitchGroupConfState>(8);
  auto* back = State<SwitchMainConfState>(9);
  ASSERT_NE(nullptr, group->GetAction());
  ASSERT_NE(nullptr, back->GetAction());
  // Both switch actions run on the main room's route.
  EXPECT_EQ(box->GetSessionDispatcher(6), group->GetAction()->GetDispatcher());
  EXPECT_EQ(box->GetSessionDispatcher(6), back->GetAction()->GetDispatcher());

  ctl->SetCurrentStateID(8);
  group->CancelSwitch();
  group->SwitchSuccess();
  Pump();
  EXPECT_TRUE(log.empty());

  StartupStepRecorder steps{&log};
  group->SetUICallback(&steps);
  group->CancelSwitch();
  group->SwitchSuccess();
  Pump();
  // A cancelled switch goes back to the room it left; a finished one shows
  // the room it reached.
  EXPECT_EQ((Log{"group.step2:12/0", "group.back", "group.step3:17/0", "group.view"}), log);

  log.clear();
  SwitchMainRecorder main{&log};
  back->SetUICallback(&main);
  ctl->SetCurrentStateID(9);
  back->CancelSwitch();
  back->SwitchSuccess();
  Pump();
  EXPECT_EQ((Log{"main.cancel:17/0", "main.back", "main.success:12/0", "main.view"}), log);
}

}  // namespace
