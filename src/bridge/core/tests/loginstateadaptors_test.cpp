// The login-phase state adaptors end to end: the process's conference core
// against the loopback conference server, driven only through the
// adaptors, with every outcome reaching a recording receiver on the main
// loop, rooms converted into app objects.
#include "bridge/loginstateadaptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "servers/conference/confserver.h"
#include "stateadaptorfixture.h"

namespace {

using bridge_states_test::StateAdaptorFixture;
using bridge_states_test::StepRecorder;

using LoginLog = std::vector<std::string>;

// Two rooms give "rooms:800=Daily;801=Weekly;" and an empty list gives just "rooms:", so a list
// that arrived empty still differs from one that never arrived.
std::string RoomsEntry(const char* name, const std::vector<bridge::RoomInfoObj>& rooms) {
  std::string entry = std::string(name) + ":";
  for (const bridge::RoomInfoObj& room : rooms) entry += std::to_string(room.dwRoomID) + "=" + room.strRoomName + ";";
  return entry;
}

// The parts are the force flag as 1 or 0, the version, then each address after a comma. A forced
// update with no version and no addresses reads "update:1:".
std::string UpdateEntry(bool force, const std::string& version, const std::vector<std::string>& urls) {
  std::string entry = std::string("update:") + (force ? "1" : "0") + ":" + version;
  for (const std::string& url : urls) entry += "," + url;
  return entry;
}

// Records every message as text, and whether each came on the test's
// (main-loop) thread.
class LoginRecordingBase {
 public:
  explicit LoginRecordingBase(std::function<bool()> onMainLoop) : onMainLoop_(std::move(onMainLoop)) {}
  void Add(const std::string& entry) {
    log.push_back(entry);
    // Once set, the flag is never cleared, not even when a test clears the log, so one check at
    // the end of a test covers every message before it.
    if (!onMainLoop_()) offThread = true;
  }
  LoginLog log;
  bool offThread = false;
  // Returned to the engine side by both update questions; a test changes it to see that the
  // receiver's own answer is passed back.
  bool answer = true;

 private:
  std::function<bool()> onMainLoop_;
};

// The messages both login receivers have.
template <class Delegate>
class LoginRecordingOf : public Delegate, public LoginRecordingBase {
 public:
  using LoginRecordingBase::LoginRecordingBase;
  void OnActionResult(int32_t result) override { Add("result:" + std::to_string(result)); }
  void OnSessionClosed() override { Add("closed"); }
  void OnSessionCreateFailed() override { Add("createFailed"); }
  bool OnNotNeedUpdate() override {
    Add("noUpdate");
    return answer;
  }
  bool OnNeedUpdate(bool force, std::string version, std::vector<std::string> urls) override {
    Add(UpdateEntry(force, version, urls));
    return answer;
  }
};

class FrontLoginRecording : public LoginRecordingOf<bridge::LoginExStateDelegate> {
 public:
  using LoginRecordingOf::LoginRecordingOf;
  void OnLoadRoomList(std::vector<bridge::RoomInfoObj> list) override {
    // The objects are kept as well because the text entry holds only id and name. They are stored
    // before the entry is added, so a test that waits for the entry finds them ready.
    rooms = list;
    Add(RoomsEntry("rooms", list));
  }
  void OnLoadRoomFailed(int32_t code) override { Add("roomsFailed:" + std::to_string(code)); }
  std::vector<bridge::RoomInfoObj> rooms;
};

using AccountLoginRecording = LoginRecordingOf<bridge::LoginStateDelegate>;

class SelectRecording : public bridge::SelectRoomStateDelegate, public LoginRecordingBase {
 public:
  using LoginRecordingBase::LoginRecordingBase;
  void OnActionResult(int32_t result) override { Add("result:" + std::to_string(result)); }
  void OnSessionClosed() override { Add("closed"); }
  void LoadRoomList(std::vector<bridge::RoomInfoObj> list) override { Add(RoomsEntry("rooms", list)); }
  void ResetRoomList() override { Add("reset"); }
};

class NoneRecording : public bridge::NoneStateDelegate, public LoginRecordingBase {
 public:
  using LoginRecordingBase::LoginRecordingBase;
  void enterIntoLoginView() override { Add("loginView"); }
};

class LoginStateAdaptors : public StateAdaptorFixture {
 protected:
  template <class T>
  std::shared_ptr<T> Recording() {
    // The test's shared pointer is what keeps a receiver alive. An adaptor does not hold on to it:
    // once the test resets the pointer, messages go to no one.
    return std::make_shared<T>([this] { return OnTestThread(); });
  }
  void AddRooms() {
    // A test that does not call this works with a server without rooms and gets the entry
    // "rooms:".
    server_.AddRoom({800, "Daily", 16, false, ""});
    server_.AddRoom({801, "Weekly", 16, false, ""});
  }
};

// Follows one session from login over the room list to the start-up and the cancel. Each operation
// only posts a step, so results are read after the loop has been pumped.
TEST_F(LoginStateAdaptors, PrivateServerLoginListsRoomsAsAppObjectsAndGoesOn) {
  AddRooms();
  auto receiver = Recording<FrontLoginRecording>();
  bridge::LoginExStateAdaptor adaptor(receiver);
  adaptor.loginServer();
  EXPECT_EQ(confstate::kLoginFrontServer, Ctl()->GetCurrentStateID());
  EXPECT_TRUE(receiver->log.empty());  // the login runs as a posted step
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  EXPECT_EQ(LoginLog{"result:0"}, receiver->log);
  EXPECT_NE(0, Box()->GetLoginSessionID());

  adaptor.queryRoomList();
  ASSERT_TRUE(Pump([&] { return receiver->log.size() >= 2; }));
  // Pump returns once its condition holds. Draining afterwards gives a second, unwanted message
  // the chance to arrive before the whole log is compared.
  Drain();
  EXPECT_EQ((LoginLog{"result:0", "rooms:800=Daily;801=Weekly;"}), receiver->log);
  ASSERT_EQ(2u, receiver->rooms.size());
  EXPECT_EQ(server_.GetOptions().roomNodeId, receiver->rooms[0].strRoomNodeID);

  // Going on to a room leaves the login session open for the start-up.
  StepRecorder steps;
  // The recorder was created only now, after the login and the list query had run, so it holds
  // nothing but step 8 from this call and step 22 from the cancel.
  adaptor.startupRoom();
  ASSERT_TRUE(Pump([&] { return !steps.steps.empty(); }));
  EXPECT_NE(0, Box()->GetLoginSessionID());
  // Cancelling closes it and leaves the current state as it was.
  adaptor.cancelLogin();
  EXPECT_EQ(confstate::kLoginFrontServer, Ctl()->GetCurrentStateID());
  ASSERT_TRUE(Pump([&] { return steps.steps.size() >= 2; }));
  Drain();
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{8, 0}, {22, 0}}), steps.steps);
  // The session is checked only after step 22 has been seen.
  EXPECT_EQ(0, Box()->GetLoginSessionID());
  // Neither going on nor cancelling sends the receiver a message: the log still has its two
  // entries, with no "closed" among them.
  EXPECT_EQ(2u, receiver->log.size());
  EXPECT_FALSE(receiver->offThread);
}

TEST_F(LoginStateAdaptors, EmptyRoomListArrivesAsAnEmptyArray) {
  auto receiver = Recording<FrontLoginRecording>();
  bridge::LoginExStateAdaptor adaptor(receiver);
  adaptor.loginServer();
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  adaptor.queryRoomList();
  ASSERT_TRUE(Pump([&] { return receiver->log.size() >= 2; }));
  // An empty list is still delivered, so a receiver need not treat silence as "no rooms".
  EXPECT_EQ((LoginLog{"result:0", "rooms:"}), receiver->log);
}

TEST_F(LoginStateAdaptors, RefusedLoginReportsTheServersCode) {
  // The refusal comes from the password, which must be set before loginServer posts its step.
  SetLogin("ana", "nope");
  auto receiver = Recording<FrontLoginRecording>();
  bridge::LoginExStateAdaptor adaptor(receiver);
  adaptor.loginServer();
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  Drain();
  ASSERT_FALSE(receiver->log.empty());
  EXPECT_EQ("result:" + std::to_string(servers::conference::kResultWrongPassword), receiver->log.front());
  // Only the result is counted, not the whole log: the code must come first and exactly once,
  // while other messages may follow it.
  EXPECT_EQ(1, std::count(receiver->log.begin(), receiver->log.end(), receiver->log.front()));
}

TEST_F(LoginStateAdaptors, TheLaterOfTwoFrontLoginAdaptorsReceivesAndOutlivesTheEarlier) {
  auto first = Recording<FrontLoginRecording>();
  auto second = Recording<FrontLoginRecording>();
  auto earlier = std::make_unique<bridge::LoginExStateAdaptor>(first);
  bridge::LoginExStateAdaptor later(second);
  // Both adaptors work on the one front login state, which holds a single callback, and creating
  // the second adaptor replaced the first one's. So a login started through the earlier adaptor
  // reports to the later one's receiver.
  earlier->loginServer();
  ASSERT_TRUE(Pump([&] { return !second->log.empty(); }));
  EXPECT_TRUE(first->log.empty());
  // The earlier adaptor goes: the later one's callback stays installed.
  earlier.reset();
  later.queryRoomList();
  ASSERT_TRUE(Pump([&] { return second->log.size() >= 2; }));
  // The later receiver gets the list, so releasing the earlier adaptor removed only a callback of
  // its own, not the one installed after it.
  EXPECT_EQ((LoginLog{"result:0", "rooms:"}), second->log);
  EXPECT_TRUE(first->log.empty());
}

TEST_F(LoginStateAdaptors, ReleasedFrontLoginAdaptorGetsNoCallback) {
  auto receiver = Recording<FrontLoginRecording>();
  auto adaptor = std::make_unique<bridge::LoginExStateAdaptor>(receiver);
  // Set again by the login's reply (an earlier login may have left one).
  Box()->SetFrontLocalNodeID("");
  adaptor->loginServer();
  // Gone before the login runs; the login itself goes on in the engine.
  adaptor.reset();
  // An empty log proves something only after the login has succeeded. The wait therefore needs
  // both an open session and the node id from the reply, which was emptied above so that an old
  // one cannot satisfy it.
  ASSERT_TRUE(Pump([&] { return Box()->GetLoginSessionID() != 0 && !Box()->GetFrontLocalNodeID().empty(); }));
  Drain();
  EXPECT_TRUE(receiver->log.empty());
  EXPECT_EQ(confstate::kLoginFrontServer, Ctl()->GetCurrentStateID());
}

// An engine restarted in the same process: the container's release deletes
// the states an adaptor was bound to. Its steps then do nothing (they used
// to call into the deleted state), and binding a receiver again takes the
// new controller's state, on which the login runs as before.
TEST_F(LoginStateAdaptors, FrontLoginAdaptorOutlivingAnEngineRestartBindsToTheNewState) {
  auto receiver = Recording<FrontLoginRecording>();
  bridge::LoginExStateAdaptor adaptor(receiver);
  // The release comes while the adaptor is still bound. Services and login data are then set up
  // again, so what keeps the next four calls silent is the adaptor's lost binding, not a missing
  // server or login.
  Box()->Release();
  Box()->AttachServices(&factory_, factory_.network(), Sessions());
  SetLogin("ana", "pw-a");
  adaptor.cancelLogin();
  adaptor.loginServer();
  adaptor.queryRoomList();
  adaptor.startupRoom();
  Drain();
  EXPECT_TRUE(receiver->log.empty());
  // The four calls have not brought a new front login state into being either; binding the
  // receiver below does that.
  EXPECT_EQ(nullptr, Ctl()->FindState(confstate::kLoginFrontServer));

  // The receiver is the same object as before. Passing it again is still needed, because this call
  // is what binds the adaptor to the new state.
  adaptor.setUICallback(receiver);
  adaptor.loginServer();
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  EXPECT_EQ(LoginLog{"result:0"}, receiver->log);
  EXPECT_EQ(confstate::kLoginFrontServer, Ctl()->GetCurrentStateID());
}

// checkNeedUpdate asks the update server (posting no step) and its one
// answer reaches the receiver on the main loop; a failed check answers "no
// update", so that the sign-in can go on.
TEST_F(LoginStateAdaptors, UpdateCheckAnswersReachTheReceiverOnce) {
  ClientConfig client;
  // The settings are read first and written back whole, so that only the version changes.
  Box()->GetConfConfig()->ReadClientConfig(&client);
  client.Version = "2.1.3";
  Box()->GetConfConfig()->WriteClientConfig(client);
  auto front = Recording<FrontLoginRecording>();
  auto account = Recording<AccountLoginRecording>();
  bridge::LoginExStateAdaptor frontAdaptor(front);
  bridge::LoginStateAdaptor accountAdaptor(account);
  // The pointer to the common recording base lets both kinds of receiver stand in one table,
  // though their delegate types differ.
  struct Asker {
    const char* name;
    LoginRecordingBase* recording;
    std::function<void()> check;
  } askers[] = {
      {"front", front.get(), [&] { frontAdaptor.checkNeedUpdate(); }},
      {"account", account.get(), [&] { accountAdaptor.checkNeedUpdate(); }},
  };
  // The last field is the complete log entry expected. For the optional answer the first version,
  // 2.2, is passed on and the second, 2.0, is not.
  struct Answer {
    const char* name;
    servers::conference::UpdateAnswer answer;
    std::string heard;
  } answers[] = {
      {"up to date", servers::conference::UpdateAnswer::UpToDate("2.1.3"), "noUpdate"},
      {"optional", servers::conference::UpdateAnswer::Optional("2.2", "2.0", {"http://u/1", "http://u/2"}),
       "update:0:2.2,http://u/1,http://u/2"},
      {"forced", servers::conference::UpdateAnswer::Forced("3.0", "3.0", {"http://u/3"}), "update:1:3.0,http://u/3"},
      {"no answer", servers::conference::UpdateAnswer::Failure(), "noUpdate"},
  };
  uint32_t requests = server_.UpdateRequests();
  for (const Asker& asker : askers) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(asker.name) + ": " + a.name);
      // Both logs are cleared, not just the asker's, because the check at the end of the round
      // adds up their sizes and expects 1.
      front->log.clear();
      account->log.clear();
      server_.SetUpdateAnswer(a.answer);
      StepRecorder steps;
      asker.check();
      ASSERT_TRUE(Pump([&] { return !asker.recording->log.empty(); }));
      Drain();
      EXPECT_EQ(LoginLog{a.heard}, asker.recording->log);
      // The count starts from what the server had already seen and goes up by one per round, so a
      // check that asked twice, or not at all, would fail here.
      EXPECT_EQ(++requests, server_.UpdateRequests());
      EXPECT_TRUE(steps.steps.empty());
      // The answer went to the adaptor that asked, and to no other.
      EXPECT_EQ(1u, front->log.size() + account->log.size());
    }
  }
  EXPECT_FALSE(front->offThread || account->offThread);
}

// An adaptor released while its check runs is not called when the answer
// comes: the state no longer holds its callback object.
TEST_F(LoginStateAdaptors, AdaptorReleasedDuringItsUpdateCheckGetsNoAnswer) {
  server_.SetUpdateAnswer(servers::conference::UpdateAnswer::Forced("9.0", "9.0", {"http://u/9"}));
  auto receiver = Recording<FrontLoginRecording>();
  auto adaptor = std::make_unique<bridge::LoginExStateAdaptor>(receiver);
  // This recorder listens for the update result instead of the default steps. The receiver stays
  // silent in this test, so the recorder is the only sign that the answer has come.
  StepRecorder results(hubmsg::kUpdateResult);
  adaptor->checkNeedUpdate();
  adaptor.reset();
  // The check's result has reached the engine on the loop.
  ASSERT_TRUE(Pump([&] { return !results.steps.empty(); }));
  Drain();
  EXPECT_TRUE(receiver->log.empty());
  // A later adaptor of the state gets its own check's answer.
  bridge::LoginExStateAdaptor later(receiver);
  later.checkNeedUpdate();
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  // The same receiver hears exactly one entry, from the second check; the answer to the first is
  // not delivered late.
  EXPECT_EQ(LoginLog{"update:1:9.0,http://u/9"}, receiver->log);
}

// A room list the server refuses reaches the receiver as the server's
// result and as a failed list, once each.
TEST_F(LoginStateAdaptors, RefusedRoomListReportsAFailedList) {
  auto receiver = Recording<FrontLoginRecording>();
  bridge::LoginExStateAdaptor adaptor(receiver);
  adaptor.loginServer();
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  // Refusal is switched on only after the login has succeeded, since it is the list query that
  // must fail.
  server_.SetRefuseAll(true);
  adaptor.queryRoomList();
  // Three entries are awaited: the login's result, then the refusal as a result and again as a
  // failed list. A receiver that handles both messages hears of the same failure twice.
  ASSERT_TRUE(Pump([&] { return receiver->log.size() >= 3; }));
  Drain();
  server_.SetRefuseAll(false);
  const std::string refused = std::to_string(servers::conference::kResultRefused);
  EXPECT_EQ((LoginLog{"result:0", "result:" + refused, "roomsFailed:" + refused}), receiver->log);
  EXPECT_FALSE(receiver->offThread);
}

TEST_F(LoginStateAdaptors, AccountLoginAndCancelMakeTheLoginStateCurrent) {
  auto receiver = Recording<AccountLoginRecording>();
  bridge::LoginStateAdaptor adaptor(receiver);
  adaptor.loginServer();
  // The state changes inside the call, before the posted login step has run.
  EXPECT_EQ(confstate::kLogin, Ctl()->GetCurrentStateID());
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  EXPECT_EQ(LoginLog{"result:0"}, receiver->log);

  // Moved away from the login state first, so that the next check shows cancelLogin setting it by
  // itself.
  Ctl()->SetCurrentStateID(confstate::kNone);
  adaptor.cancelLogin();
  EXPECT_EQ(confstate::kLogin, Ctl()->GetCurrentStateID());
  // Read without running the loop again: the session id is already 0 when cancelLogin returns.
  EXPECT_EQ(0, Box()->GetLoginSessionID());
  adaptor.loginDone();
  Drain();
  EXPECT_EQ(LoginLog{"result:0"}, receiver->log);
  EXPECT_FALSE(receiver->offThread);
}

TEST_F(LoginStateAdaptors, RoomSelectionListsOnTheOpenSessionAndCancelLogsOut) {
  AddRooms();
  auto front = Recording<FrontLoginRecording>();
  bridge::LoginExStateAdaptor login(front);
  login.loginServer();
  ASSERT_TRUE(Pump([&] { return !front->log.empty(); }));
  // Room selection does not log in by itself here; it uses the session that the front login
  // opened.
  ASSERT_NE(0, Box()->GetLoginSessionID());

  auto receiver = Recording<SelectRecording>();
  bridge::SelectRoomStateAdaptor adaptor(receiver);
  // Starting the selection also fetches the list, with no separate query as in the front login.
  adaptor.StartSelectRoom();
  EXPECT_EQ(confstate::kSelectRoom, Ctl()->GetCurrentStateID());
  ASSERT_TRUE(Pump([&] { return !receiver->log.empty(); }));
  EXPECT_EQ(LoginLog{"rooms:800=Daily;801=Weekly;"}, receiver->log);

  adaptor.CancelSelectRoom();
  // As with the account login's cancel, the id is 0 as soon as the call returns.
  EXPECT_EQ(0, Box()->GetLoginSessionID());
  adaptor.SelectedRoom();
  Drain();
  EXPECT_EQ(LoginLog{"rooms:800=Daily;801=Weekly;"}, receiver->log);
  // The front login's receiver hears nothing of the selection or the logout, although its adaptor
  // opened the session and still exists.
  EXPECT_EQ(LoginLog{"result:0"}, front->log);
  EXPECT_FALSE(receiver->offThread);
}

TEST_F(LoginStateAdaptors, NoneStateStartsAtStepZeroAndShowsTheLoginView) {
  auto receiver = Recording<NoneRecording>();
  bridge::NoneStateAdaptor adaptor(receiver);
  StepRecorder steps;
  // Set to another state first, so that the change to the none state is visible.
  Ctl()->SetCurrentStateID(confstate::kLogin);
  adaptor.StartLoginServer();
  EXPECT_EQ(confstate::kNone, Ctl()->GetCurrentStateID());
  EXPECT_TRUE(receiver->log.empty());  // the step runs later, on the loop
  ASSERT_TRUE(Pump([&] { return !steps.steps.empty(); }));
  Drain();
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}), steps.steps);
  // Step 0 shows the login view, once.
  EXPECT_EQ(LoginLog{"loginView"}, receiver->log);
  EXPECT_FALSE(receiver->offThread);
  receiver.reset();
  // There is nothing to compare here: the call only has to return normally once the receiver has
  // gone.
  adaptor.Notify()->EnterIntoLoginView();  // to no one
}

TEST_F(LoginStateAdaptors, EachStepOperationPostsItsStepAndSetsItsState) {
  auto none = Recording<NoneRecording>();
  auto account = Recording<AccountLoginRecording>();
  auto select = Recording<SelectRecording>();
  auto front = Recording<FrontLoginRecording>();
  bridge::NoneStateAdaptor noneAdaptor(none);
  bridge::LoginStateAdaptor accountAdaptor(account);
  bridge::SelectRoomStateAdaptor selectAdaptor(select);
  bridge::LoginExStateAdaptor frontAdaptor(front);
  struct Case {
    const char* name;
    std::function<void()> call;
    int current;  // -1: the current state is left as it was
    std::vector<std::pair<uint64_t, uint64_t>> steps;
  } cases[] = {
      {"StartLoginServer", [&] { noneAdaptor.StartLoginServer(); }, confstate::kNone, {{0, 0}}},
      {"login loginServer", [&] { accountAdaptor.loginServer(); }, confstate::kLogin, {{2, 0}}},
      {"login cancelLogin", [&] { accountAdaptor.cancelLogin(); }, confstate::kLogin, {{22, 0}}},
      {"login loginDone",
       [&] {
         // loginDone posts nothing, which cannot be waited for. The loginServer after it supplies
         // a step to wait for, and finding {2, 0} alone shows that loginDone added none.
         accountAdaptor.loginDone();
         accountAdaptor.loginServer();  // the one step that is posted
       },
       confstate::kLogin,
       {{2, 0}}},
      {"StartSelectRoom", [&] { selectAdaptor.StartSelectRoom(); }, confstate::kSelectRoom, {{5, 0}}},
      {"SelectedRoom", [&] { selectAdaptor.SelectedRoom(); }, -1, {{8, 0}}},
      {"CancelSelectRoom", [&] { selectAdaptor.CancelSelectRoom(); }, -1, {{6, 0}}},
      {"front loginServer", [&] { frontAdaptor.loginServer(); }, confstate::kLoginFrontServer, {{2, 0}}},
      {"front loginServer twice",
       [&] {
         // Two calls give two steps; a repeated login is not merged into the one still waiting.
         frontAdaptor.loginServer();
         frontAdaptor.loginServer();
       },
       confstate::kLoginFrontServer,
       {{2, 0}, {2, 0}}},
      {"queryRoomList", [&] { frontAdaptor.queryRoomList(); }, confstate::kLoginFrontServer, {{3, 0}}},
      {"front cancelLogin", [&] { frontAdaptor.cancelLogin(); }, -1, {{22, 0}}},
      {"startupRoom", [&] { frontAdaptor.startupRoom(); }, -1, {{8, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected number of steps is passed in, so a row with an empty step list would have
    // nothing to wait for.
    const Posted posted = PostedBy(c.call, c.steps.size());
    EXPECT_FALSE(posted.ranInside);
    EXPECT_EQ(c.current, posted.current);
    EXPECT_EQ(c.steps, posted.steps);
  }
  // Posting alone sends no message. Had one of the login steps been carried out by now, a result
  // entry would stand in a log.
  EXPECT_TRUE(none->log.empty() && account->log.empty() && select->log.empty() && front->log.empty());
}

// The callback objects' own messages, called directly: the receiver's
// answer, no once the receiver has gone, a malformed version text as an
// empty string.
TEST_F(LoginStateAdaptors, UpdateQuestionsAnswerTheReceiverAndNoWithoutOne) {
  auto front = Recording<FrontLoginRecording>();
  auto account = Recording<AccountLoginRecording>();
  bridge::LoginExStateAdaptor frontAdaptor(front);
  bridge::LoginStateAdaptor accountAdaptor(account);
  struct Asker {
    const char* name;
    LoginRecordingBase* recording;
    std::function<bool()> notNeeded;
    std::function<bool(bool, const std::string&, const std::vector<std::string>&)> needed;
  } askers[] = {
      {"front", front.get(), [&] { return frontAdaptor.Notify()->OnNotNeedUpdate(); },
       [&](bool f, const std::string& v, const std::vector<std::string>& u) {
         return frontAdaptor.Notify()->OnNeedUpdate(f, v, u);
       }},
      {"account", account.get(), [&] { return accountAdaptor.Notify()->OnNotNeedUpdate(); },
       [&](bool f, const std::string& v, const std::vector<std::string>& u) {
         return accountAdaptor.Notify()->OnNeedUpdate(f, v, u);
       }},
  };
  for (const Asker& a : askers) {
    SCOPED_TRACE(a.name);
    // Two rounds, one for yes and one for no, so an answer fixed on the adaptor's side would fail
    // one of them. The log therefore holds the same three entries twice.
    for (bool answer : {true, false}) {
      a.recording->answer = answer;
      EXPECT_EQ(answer, a.notNeeded());
      EXPECT_EQ(answer, a.needed(false, "3.2.1", {"http://u/1", "http://u/2"}));
      EXPECT_EQ(answer, a.needed(true, "\xFF\xFE", {}));
    }
    EXPECT_EQ((LoginLog{"noUpdate", "update:0:3.2.1,http://u/1,http://u/2", "update:1:", "noUpdate",
                        "update:0:3.2.1,http://u/1,http://u/2", "update:1:"}),
              a.recording->log);
    // The loop ended on "no". With the answer back at yes, the "no" expected further down cannot
    // be the receiver's own.
    a.recording->answer = true;
  }
  frontAdaptor.Notify()->OnLoadRoomFailed(-7);
  EXPECT_EQ("roomsFailed:-7", front->log.back());

  // After these two lines the recording pointers in the table point to destroyed objects, so the
  // loop below may use only the two functions, which go through the adaptors.
  front.reset();
  account.reset();
  for (const Asker& a : askers) {
    SCOPED_TRACE(a.name);
    EXPECT_FALSE(a.notNeeded());
    EXPECT_FALSE(a.needed(true, "3.2.1", {"http://u/1"}));
  }
}

TEST_F(LoginStateAdaptors, NewReceiverTakesOverOnTheSameCallbackObject) {
  AddRooms();
  auto before = Recording<FrontLoginRecording>();
  auto after = Recording<FrontLoginRecording>();
  bridge::LoginExStateAdaptor adaptor(before);
  bridge::CLoginServerExNotify* notify = adaptor.Notify();
  // The receiver is exchanged inside the existing callback object, so a pointer taken from
  // Notify() before the change stays the current one, and the engine side needs no new callback.
  adaptor.setUICallback(after);
  EXPECT_EQ(notify, adaptor.Notify());
  adaptor.loginServer();
  ASSERT_TRUE(Pump([&] { return !after->log.empty(); }));
  EXPECT_EQ(LoginLog{"result:0"}, after->log);
  // The change was made before the login, so the former receiver must not hear even its first
  // result.
  EXPECT_TRUE(before->log.empty());
}

}  // namespace
