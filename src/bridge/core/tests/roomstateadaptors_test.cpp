// The room start-up and switch state adaptors end to end: the process's
// conference core against the loopback conference server, driven only
// through the adaptors, with the outcomes reaching a recording receiver on
// the main loop.
#include "bridge/roomstateadaptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conference/confeventcallback.h"
#include "conference/msgmgr.h"
#include "stateadaptorfixture.h"
#include "platform/linelog.h"
#include "testing/capturedlines.h"

namespace {

using bridge_states_test::StateAdaptorFixture;
using bridge_states_test::StepRecorder;

constexpr uint32_t kDailyRoom = 800;
constexpr uint32_t kSecretRoom = 801;

bool HasUserIn(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// How often the state adaptors' log has had line since it was cleared.
size_t SwitchViewLines(const std::string& line) {
  const std::string text = testing_support::CapturedLines::Text();
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
  return count;
}

// The four room-view lines of the switch callback objects.
const char* const kSwitchViewLines[] = {
    "SwitchGroupRoomNotify::enterIntoGroupRoomView",
    "SwitchGroupRoomNotify::backToMainRoom",
    "SwitchMainRoomNotify::enterIntoMainRoomView",
    "SwitchMainRoomNotify::backToGroupRoom",
};

// Captures the state adaptors' log lines while it lives.
class SwitchViewCapture {
 public:
  SwitchViewCapture() {
    testing_support::CapturedLines::Clear();
    bridge::StateAdaptorLog().Set(&testing_support::CapturedLines::Add);
  }
  ~SwitchViewCapture() { bridge::StateAdaptorLog().Set(nullptr); }
  SwitchViewCapture(const SwitchViewCapture&) = delete;
  SwitchViewCapture& operator=(const SwitchViewCapture&) = delete;
  // True when line came once and no other view line came.
  static bool OnlyOnce(const std::string& line) {
    for (const char* other : kSwitchViewLines) {
      if (SwitchViewLines(other) != (line == other ? 1u : 0u)) return false;
    }
    return true;
  }
};

// Keeps every message of the start-up receiver as text, and whether each
// came on the test's (main-loop) thread.
class StartupRecording : public bridge::StartupRoomStateDelegate {
 public:
  explicit StartupRecording(std::function<bool()> onMainLoop) : onMainLoop_(std::move(onMainLoop)) {}
  void OnUserCancel() override { Add("cancel"); }
  void OnSessionClosed() override { Add("closed"); }
  void OnSessionCreateFailed() override { Add("createFailed"); }
  void OnState(int32_t state) override {
    states.push_back(state);
    CheckThread();
    // The platform's meeting join answers once the room is set up, as the
    // online manager would.
    if (state == startupstage::kRoomSetUp) MsgMgr::GetInstance()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  bool InputRoomPassword() override {
    Add("password");
    return answer;
  }
  bool OnNeedUpdate(bool force, std::string version, std::vector<std::string> urls) override {
    std::string entry = std::string("update:") + (force ? "1" : "0") + ":" + version;
    for (const std::string& url : urls) entry += "," + url;
    Add(entry);
    return answer;
  }
  void OnActionResult(int32_t result) override { Add("result:" + std::to_string(result)); }

  bool Saw(int32_t state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
  size_t Count(const std::string& entry) const { return std::count(log.begin(), log.end(), entry); }

  std::vector<std::string> log;
  std::vector<int32_t> states;
  bool answer = true;
  bool offThread = false;

 private:
  void Add(const std::string& entry) {
    log.push_back(entry);
    CheckThread();
  }
  void CheckThread() {
    if (!onMainLoop_()) offThread = true;
  }
  std::function<bool()> onMainLoop_;
};

// Stands in for the in-room action between the start-up and the switches:
// keeps the group-room invitations the main room route delivers.
class RoomRouteSink : public IConfEventCallback {
 public:
  void OnEnterGroupRoomReq(uint32_t, const GroupRoomInfo& room, uint8_t) override { invites.push_back(room); }
  std::vector<GroupRoomInfo> invites;
};

class RoomStateAdaptors : public StateAdaptorFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StateAdaptorFixture::SetUp());
    server_.AddRoom({kDailyRoom, "Daily", 16, false, ""});
    server_.AddRoom({kSecretRoom, "Secret", 16, false, "s3cret"});
  }

  std::shared_ptr<StartupRecording> NewRecording() {
    return std::make_shared<StartupRecording>([this] { return OnTestThread(); });
  }

  bool Entered(uint32_t roomId) const { return HasUserIn(server_.RoomUsers(roomId), anaId_); }
};

TEST_F(RoomStateAdaptors, StartupWithRoomPasswordAsksOnceThenEntersTheRoom) {
  ChooseRoom(kSecretRoom);
  SetLogin("ana", "pw-a", "wrong");
  auto receiver = NewRecording();
  bridge::StartUpRoomStateAdaptor adaptor(receiver);

  adaptor.StartupMeetingRoom();
  // The step runs later, on the main loop.
  EXPECT_EQ(confstate::kStartupRoom, Ctl()->GetCurrentStateID());
  EXPECT_TRUE(receiver->log.empty());
  EXPECT_TRUE(receiver->states.empty());
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"password"}, receiver->log);

  SetLogin("ana", "pw-a", "s3cret");
  adaptor.StartupMeetingRoomWhenInputRoomPassWord();
  ASSERT_TRUE(Pump([&] { return receiver->Count("result:0") > 0; }));
  adaptor.StartupSuccess();
  Drain();
  EXPECT_EQ((std::vector<std::string>{"password", "result:0"}), receiver->log);
  EXPECT_TRUE(receiver->Saw(startupstage::kRoomLoginAccepted));
  EXPECT_FALSE(receiver->offThread);
  EXPECT_TRUE(Entered(kSecretRoom));
  EXPECT_EQ("Secret", Box()->GetCurrentRoomInfo().strRoomName);
}

TEST_F(RoomStateAdaptors, CancelKeepsTheStartupCurrentAndExitMakesNoneCurrentAtOnce) {
  ChooseRoom(kDailyRoom);
  auto receiver = NewRecording();
  bridge::StartUpRoomStateAdaptor adaptor(receiver);
  adaptor.VeriyfyUser();
  ASSERT_TRUE(Pump([&] { return receiver->Saw(startupstage::kFrontUserLoggedIn); }));
  ASSERT_NE(0, Box()->GetLoginSessionID());

  adaptor.CancelStartup();
  // The user gave up: the sessions are closed, the state stays the
  // start-up's.
  EXPECT_EQ(confstate::kStartupRoom, Ctl()->GetCurrentStateID());
  EXPECT_EQ(0, Box()->GetLoginSessionID());
  adaptor.ExitStartupMeetingRoom();
  EXPECT_EQ(confstate::kNone, Ctl()->GetCurrentStateID());
  Drain();
  EXPECT_EQ(0, receiver->Count("result:0"));
  EXPECT_FALSE(Entered(kDailyRoom));
  EXPECT_FALSE(receiver->offThread);
}

TEST_F(RoomStateAdaptors, EachStepOperationPostsItsStepAndSetsItsState) {
  struct Case {
    const char* name;
    std::function<void(bridge::StartUpRoomStateAdaptor&, bridge::SwitchGroupRoomStateAdaptor&,
                       bridge::SwitchMainRoomStateAdaptor&)>
        call;
    int current;  // -1: the current state is left as it was
    uint64_t step;
    uint64_t value;
  } cases[] = {
      {"VeriyfyUser", [](auto& s, auto&, auto&) { s.VeriyfyUser(); }, confstate::kStartupRoom, 9, 2},
      {"StartupMeetingRoom", [](auto& s, auto&, auto&) { s.StartupMeetingRoom(); }, confstate::kStartupRoom, 9, 14},
      {"WhenUserSelectedRoom", [](auto& s, auto&, auto&) { s.StartupMeetingRoomWhenUserSelectedRoom(); },
       confstate::kStartupRoom, 9, 12},
      {"WhenUpdateLater", [](auto& s, auto&, auto&) { s.StartupMeetingRoomWhenUpdateLater(); },
       confstate::kStartupRoom, 11, 14},
      {"WhenInputRoomPassWord", [](auto& s, auto&, auto&) { s.StartupMeetingRoomWhenInputRoomPassWord(); },
       confstate::kStartupRoom, 10, 8},
      {"CancelStartup", [](auto& s, auto&, auto&) { s.CancelStartup(); }, -1, 6, 0},
      {"ExitStartupMeetingRoom", [](auto& s, auto&, auto&) { s.ExitStartupMeetingRoom(); }, confstate::kNone, 22, 0},
      {"StartupSuccess", [](auto& s, auto&, auto&) { s.StartupSuccess(); }, -1, 12, 0},
      {"group CancelSwitch", [](auto&, auto& g, auto&) { g.CancelSwitch(); }, -1, 12, 0},
      {"group SwitchSuccess", [](auto&, auto& g, auto&) { g.SwitchSuccess(); }, -1, 17, 0},
      {"main CancelSwitch", [](auto&, auto&, auto& m) { m.CancelSwitch(); }, -1, 17, 0},
      {"main SwitchSuccess", [](auto&, auto&, auto& m) { m.SwitchSuccess(); }, -1, 12, 0},
  };
  auto receiver = NewRecording();
  bridge::StartUpRoomStateAdaptor startup(receiver);
  bridge::SwitchGroupRoomStateAdaptor group(receiver);
  bridge::SwitchMainRoomStateAdaptor main(receiver);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Posted posted = PostedBy([&] { c.call(startup, group, main); });
    EXPECT_FALSE(posted.ranInside);
    EXPECT_EQ(c.current, posted.current);
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{c.step, c.value}}), posted.steps);
  }
  EXPECT_TRUE(receiver->log.empty());
}

TEST_F(RoomStateAdaptors, GroupSwitchAndBackReportOnceEachOnTheMainLoop) {
  ChooseRoom(kDailyRoom);
  auto receiver = NewRecording();
  bridge::StartUpRoomStateAdaptor startup(receiver);
  startup.StartupMeetingRoom();
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  ASSERT_EQ(std::vector<std::string>{"result:0"}, receiver->log);
  startup.StartupSuccess();

  // The in-room action would take the main session over; a sink stands in
  // for it and asks for a group room with the local user in it.
  RoomRouteSink sink;
  SessionDispatcher* route = Box()->GetSessionDispatcher(confstate::kMainRoom);
  route->SetSink(&sink);
  route->SetSessionID(Box()->GetMainSessionID());
  Box()->GetConfMsgProcessor()->SetSessionID(Box()->GetMainSessionID());
  Ctl()->SetCurrentStateID(confstate::kMainRoom);
  GroupRoomInfo breakout;
  breakout.strTheme = "Break-out";
  breakout.mapUser[anaId_] = 3;
  Box()->GetConfMsgWriter()->WriteCreateGroupRoom({breakout});
  ASSERT_TRUE(Pump([&] { return !sink.invites.empty(); }));
  Box()->UpdateGroupRoomInfo(sink.invites.front());
  const uint32_t groupId = sink.invites.front().dwRoomID;
  ASSERT_TRUE(Box()->ReadySwitchGroupRoom(groupId));

  auto into = NewRecording();
  bridge::SwitchGroupRoomStateAdaptor group(into);
  group.Switch();
  EXPECT_EQ(confstate::kSwitchGroup, Ctl()->GetCurrentStateID());
  ASSERT_TRUE(Pump([&] { return !into->log.empty(); }));
  {
    // The finished switch shows the group room, once.
    SwitchViewCapture views;
    group.SwitchSuccess();
    Drain();
    EXPECT_TRUE(SwitchViewCapture::OnlyOnce("SwitchGroupRoomNotify::enterIntoGroupRoomView"))
        << testing_support::CapturedLines::Text();
  }
  EXPECT_EQ(std::vector<std::string>{"result:0"}, into->log);
  EXPECT_TRUE(into->Saw(startupstage::kGroupSwitchStarted));
  EXPECT_TRUE(HasUserIn(server_.RoomUsers(groupId), anaId_));
  EXPECT_EQ("Break-out", Box()->GetCurrentRoomInfo().strRoomName);

  ASSERT_EQ(1, Box()->ReadySwitchMainRoom());
  auto back = NewRecording();
  bridge::SwitchMainRoomStateAdaptor main(back);
  main.Switch();
  EXPECT_EQ(confstate::kSwitchMain, Ctl()->GetCurrentStateID());
  ASSERT_TRUE(Pump([&] { return !back->log.empty(); }));
  {
    SwitchViewCapture views;
    main.SwitchSuccess();
    Drain();
    EXPECT_TRUE(SwitchViewCapture::OnlyOnce("SwitchMainRoomNotify::enterIntoMainRoomView"))
        << testing_support::CapturedLines::Text();
  }
  EXPECT_EQ(std::vector<std::string>{"result:0"}, back->log);
  EXPECT_TRUE(back->Saw(startupstage::kMainSwitchStarted));
  EXPECT_EQ("Daily", Box()->GetCurrentRoomInfo().strRoomName);
  EXPECT_FALSE(Box()->IsInGroupRoom());
  // Each receiver heard only its own phase.
  EXPECT_EQ(std::vector<std::string>{"result:0"}, receiver->log);
  EXPECT_FALSE(receiver->offThread || into->offThread || back->offThread);
  route->SetSink(nullptr);
}

// A switch's end reaches its callback object once it runs: a cancelled
// switch goes back to the room it left, a finished one shows the room it
// reached, each once, on the loop.
TEST_F(RoomStateAdaptors, SwitchEndsShowTheirRoomViewOnce) {
  auto receiver = NewRecording();
  bridge::SwitchGroupRoomStateAdaptor group(receiver);
  bridge::SwitchMainRoomStateAdaptor main(receiver);
  struct Case {
    const char* name;
    int state;
    std::function<void()> call;
    const char* line;
  } cases[] = {
      {"group cancelled", confstate::kSwitchGroup, [&] { group.CancelSwitch(); },
       "SwitchGroupRoomNotify::backToMainRoom"},
      {"group finished", confstate::kSwitchGroup, [&] { group.SwitchSuccess(); },
       "SwitchGroupRoomNotify::enterIntoGroupRoomView"},
      {"main cancelled", confstate::kSwitchMain, [&] { main.CancelSwitch(); },
       "SwitchMainRoomNotify::backToGroupRoom"},
      {"main finished", confstate::kSwitchMain, [&] { main.SwitchSuccess(); },
       "SwitchMainRoomNotify::enterIntoMainRoomView"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchViewCapture views;
    Ctl()->SetCurrentStateID(c.state);
    StepRecorder steps;
    c.call();
    EXPECT_EQ(0u, SwitchViewLines(c.line));  // not inside the call
    ASSERT_TRUE(Pump([&] { return !steps.steps.empty(); }));
    Drain();
    EXPECT_TRUE(SwitchViewCapture::OnlyOnce(c.line)) << testing_support::CapturedLines::Text();
  }
  EXPECT_TRUE(receiver->log.empty());
}

TEST_F(RoomStateAdaptors, ReleasedAdaptorGetsNothingAndLeavesTheLaterAdaptorInPlace) {
  ChooseRoom(kDailyRoom);
  auto first = NewRecording();
  auto second = NewRecording();
  auto released = std::make_unique<bridge::StartUpRoomStateAdaptor>(first);
  bridge::StartUpRoomStateAdaptor later(second);
  // The earlier adaptor goes while the later one's callback is installed:
  // that one stays.
  released.reset();
  later.StartupMeetingRoom();
  ASSERT_TRUE(Pump([&] { return !second->log.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"result:0"}, second->log);
  EXPECT_TRUE(first->log.empty());
  EXPECT_TRUE(first->states.empty());
  later.CancelStartup();
  Drain();
}

TEST_F(RoomStateAdaptors, AdaptorReleasedWhileItsStartupRunsIsNotCalledAgain) {
  ChooseRoom(kDailyRoom);
  auto receiver = NewRecording();
  auto adaptor = std::make_unique<bridge::StartUpRoomStateAdaptor>(receiver);
  adaptor->StartupMeetingRoom();
  ASSERT_TRUE(Pump([&] { return receiver->Saw(startupstage::kFrontUserLoggedIn); }));
  const std::vector<int32_t> heard = receiver->states;
  // Gone in the middle of the start-up, which goes on in the engine (the
  // release cancels nothing) and reports its later stages to no one.
  adaptor.reset();
  ASSERT_TRUE(Pump([&] { return Entered(kDailyRoom); }));
  Drain();
  EXPECT_EQ(heard, receiver->states);
  EXPECT_TRUE(receiver->log.empty());
  EXPECT_EQ(confstate::kStartupRoom, Ctl()->GetCurrentStateID());
}

TEST_F(RoomStateAdaptors, AdaptorReleasedBeforeItsStepRunsIsNotCalled) {
  ChooseRoom(kDailyRoom);
  auto receiver = NewRecording();
  StepRecorder steps;
  auto adaptor = std::make_unique<bridge::StartUpRoomStateAdaptor>(receiver);
  adaptor->StartupMeetingRoom();
  adaptor.reset();
  ASSERT_TRUE(Pump([&] { return !steps.steps.empty(); }));
  Drain();
  // The state has no callback left, so the step starts nothing.
  EXPECT_TRUE(receiver->states.empty());
  EXPECT_TRUE(receiver->log.empty());
  EXPECT_EQ(0, Box()->GetLoginSessionID());
}

TEST_F(RoomStateAdaptors, AdaptorOutlivingTheContainersReleaseLeavesTheNewStatesAlone) {
  auto receiver = NewRecording();
  auto adaptor = std::make_unique<bridge::StartUpRoomStateAdaptor>(receiver);
  auto* before = static_cast<StartupRoomConfState*>(Ctl()->GetState(confstate::kStartupRoom));
  ASSERT_EQ(adaptor->Notify(), before->GetAction()->GetUICallback());
  // The container goes first (the app's exit): its states go with it.
  Box()->Release();
  attached_ = false;
  adaptor.reset();
  // The new controller made no state for the adaptor's release.
  EXPECT_EQ(nullptr, Ctl()->FindState(confstate::kStartupRoom));
}

// The three callback objects answer the engine's questions with the
// receiver's answer, and no when the receiver has gone.
TEST_F(RoomStateAdaptors, QuestionsAnswerTheReceiversAnswerAndNoWithoutReceiver) {
  auto receiver = NewRecording();
  bridge::StartUpRoomStateAdaptor startup(receiver);
  bridge::SwitchGroupRoomStateAdaptor group(receiver);
  bridge::SwitchMainRoomStateAdaptor main(receiver);
  struct Asker {
    const char* name;
    std::function<bool()> password;
    std::function<bool(bool, const std::string&, const std::vector<std::string>&)> update;
  } askers[] = {
      {"startup", [&] { return startup.Notify()->InputRoomPassword(); },
       [&](bool f, const std::string& v, const std::vector<std::string>& u) {
         return startup.Notify()->OnNeedUpdate(f, v, u);
       }},
      {"group", [&] { return group.Notify()->InputRoomPassword(); },
       [&](bool f, const std::string& v, const std::vector<std::string>& u) {
         return group.Notify()->OnNeedUpdate(f, v, u);
       }},
      {"main", [&] { return main.Notify()->InputRoomPassword(); },
       [&](bool f, const std::string& v, const std::vector<std::string>& u) {
         return main.Notify()->OnNeedUpdate(f, v, u);
       }},
  };
  for (const Asker& a : askers) {
    SCOPED_TRACE(a.name);
    receiver->log.clear();
    for (bool answer : {true, false}) {
      receiver->answer = answer;
      EXPECT_EQ(answer, a.password());
      // A malformed version text reaches the app as an empty string.
      EXPECT_EQ(answer, a.update(true, "\xC3\x28", {"http://a/1", ""}));
    }
    EXPECT_EQ((std::vector<std::string>{"password", "update:1:,http://a/1,", "password", "update:1:,http://a/1,"}),
              receiver->log);
    receiver->answer = true;
    EXPECT_TRUE(a.update(false, "2.1", {}));
    EXPECT_EQ("update:0:2.1", receiver->log.back());
  }
  receiver->answer = true;
  receiver.reset();
  for (const Asker& a : askers) {
    SCOPED_TRACE(a.name);
    EXPECT_FALSE(a.password());
    EXPECT_FALSE(a.update(true, "2.1", {"http://a/1"}));
  }
}

TEST_F(RoomStateAdaptors, NewReceiverTakesOverOnTheSameCallbackObject) {
  auto before = NewRecording();
  auto after = NewRecording();
  bridge::StartUpRoomStateAdaptor adaptor(before);
  bridge::CStartupRoomNotify* notify = adaptor.Notify();
  adaptor.setUICallback(after);
  EXPECT_EQ(notify, adaptor.Notify());
  notify->OnActionResult(7);
  notify->OnState(3);
  notify->OnModuleLoginResult(1, 9);  // not passed on
  EXPECT_TRUE(before->log.empty());
  EXPECT_EQ(std::vector<std::string>{"result:7"}, after->log);
  EXPECT_EQ(std::vector<int32_t>{3}, after->states);
}

}  // namespace
