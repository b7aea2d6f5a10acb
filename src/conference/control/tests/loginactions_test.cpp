// The login phase end to end: the states of the container's controller
// drive the login actions over loopback against the loopback conference
// server. The test pumps the main loop itself, so every step visibly runs
// as a posted step and the UI callbacks see the steps in order.
#include "conference/loginactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "servers/conference/confserver.h"
#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "conference/selectroomaction.h"
#include "platform/mainloop.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/roomfixture.h"
#include "testing/temphome.h"

namespace {

using servers::conference::ConfServer;

// The limit handed to the loop for each wait of the fixture; the predicate is what normally ends
// the wait.
constexpr uint32_t kBound = 20000;
constexpr uint32_t kRoomA = 800;
constexpr uint32_t kRoomB = 801;
constexpr uint32_t kLockedRoom = 802;
// Full from the start: it is added with 0 where the other rooms have 8.
constexpr uint32_t kFullRoom = 803;

using Log = std::vector<std::string>;

// Matches a whole entry and ignores its position, so tests that care about order compare the log
// itself.
bool Has(const Log& log, const std::string& entry) { return std::find(log.begin(), log.end(), entry) != log.end(); }

// Builds "update:", then 1 for forced or 0 for optional, the version, and each URL after a comma.
// Forced 3.0 without URLs would give "update:1:3.0".
std::string UpdateOffer(bool force, const std::string& version, const std::vector<std::string>& urls) {
  std::string entry = std::string("update:") + (force ? "1" : "0") + ":" + version;
  for (const std::string& url : urls) entry += "," + url;
  return entry;
}

// The answers of a login state's update check, as log entries.
template <class Interface>
class UpdateAnswerRecorder : public Interface {
 public:
  bool OnNotNeedUpdate() override {
    log_->push_back("noUpdate");
    return true;
  }
  bool OnNeedUpdate(bool force, const std::string& version, const std::vector<std::string>& urls) override {
    log_->push_back(UpdateOffer(force, version, urls));
    return true;
  }

 protected:
  // Protected, so that only a recorder for a concrete interface can be created. The log is
  // borrowed and must outlive the recorder.
  explicit UpdateAnswerRecorder(Log* log) : log_(log) {}
  Log* log_;
};

// Turns each callback into one log entry. The number after the colon is the result code or the
// message type, so a test can check with one comparison both which callback came and what it
// carried.
class LoginRecorder : public UpdateAnswerRecorder<ILoginActionNotify> {
 public:
  explicit LoginRecorder(Log* log) : UpdateAnswerRecorder(log) {}
  void OnActionResult(int32_t result) override { log_->push_back("result:" + std::to_string(result)); }
  void OnSessionClosed() override { log_->push_back("closed"); }
  void OnSessionCreateFailed() override { log_->push_back("createFailed"); }
  void OnStateStep1(const HandlerMsg& msg) override { log_->push_back("step1:" + std::to_string(msg.type)); }
  void OnStateStep2(const HandlerMsg& msg) override { log_->push_back("step2:" + std::to_string(msg.type)); }
};

// Writes the same entries as LoginRecorder for the front-server login, and adds the two outcomes
// of a room list request.
class FrontRecorder : public UpdateAnswerRecorder<ILoginFrontServerActionNotify> {
 public:
  explicit FrontRecorder(Log* log) : UpdateAnswerRecorder(log) {}
  void OnActionResult(int32_t result) override { log_->push_back("result:" + std::to_string(result)); }
  void OnSessionClosed() override { log_->push_back("closed"); }
  void OnSessionCreateFailed() override { log_->push_back("createFailed"); }
  // Rooms 800 and 801 alone would give "rooms:800=Daily,801=Weekly," with the comma kept at the
  // end. The copy in rooms is replaced by each list, so it can be compared in size with the
  // container's own list.
  void OnLoadRoomList(const std::vector<ConfRoomInfo>& list, bool) override {
    std::string entry = "rooms:";
    for (const ConfRoomInfo& room : list) entry += std::to_string(room.dwRoomID) + "=" + room.strRoomName + ",";
    log_->push_back(entry);
    rooms = list;
  }
  void OnStateStep1(const HandlerMsg& msg) override { log_->push_back("step1:" + std::to_string(msg.type)); }
  void OnStateStep2(const HandlerMsg& msg) override { log_->push_back("step2:" + std::to_string(msg.type)); }
  void OnLoadRoomFailed(int32_t code) override { log_->push_back("roomsFailed:" + std::to_string(code)); }
  std::vector<ConfRoomInfo> rooms;
};

// Logs a room list only by its size, unlike FrontRecorder; the select test cares that a list came,
// not what is in it.
class SelectRecorder : public SelectRoomConfStateCallback {
 public:
  explicit SelectRecorder(Log* log) : log_(log) {}
  void OnActionResult(int32_t result) override { log_->push_back("result:" + std::to_string(result)); }
  void OnSessionClosed() override { log_->push_back("closed"); }
  void LoadRoomList(const std::vector<ConfRoomInfo>& list, bool) override {
    log_->push_back("rooms:" + std::to_string(list.size()));
  }
  void OnStartSelectRoom(const HandlerMsg& msg) override { log_->push_back("start:" + std::to_string(msg.type)); }
  void OnSelectedRoom(const HandlerMsg& msg) override { log_->push_back("selected:" + std::to_string(msg.type)); }
  void OnCancelSelectRoom(const HandlerMsg& msg) override { log_->push_back("cancel:" + std::to_string(msg.type)); }

 private:
  Log* log_;
};

// The callbacks with empty bodies leave no trace in the log, so an exit or a cancel of the
// start-up cannot be waited for through it.
class StartupRecorder : public StartuptRoomConfStateCallback {
 public:
  explicit StartupRecorder(Log* log) : log_(log) {}
  void OnActionResult(int32_t result) override { log_->push_back("result:" + std::to_string(result)); }
  void OnSessionClosed() override { log_->push_back("closed"); }
  void OnSessionCreateFailed() override { log_->push_back("createFailed"); }
  void OnState(int32_t stage) override { log_->push_back("state:" + std::to_string(stage)); }
  // Logs the message's value, where the other recorders log its type; the "start:12" expected
  // below is therefore a value.
  void OnStartupMeetingRoom(const HandlerMsg& msg) override { log_->push_back("start:" + std::to_string(msg.value)); }
  void OnStartupMeetingRoomWhenInputRoomPassWord(const HandlerMsg&) override {}
  void OnStartupMeetingRoomWhenUpdateLater(const HandlerMsg&) override {}
  void OnCancelStartup(const HandlerMsg&) override {}
  void OnStartupSuccess(const HandlerMsg&) override {}
  void OnExitStartupMeetingRoom(const HandlerMsg&) override {}

 private:
  Log* log_;
};

// A started conference core (services handed in) and a loopback server.
class FrontLoginTest : public testing_support::OwnLoopCoreFixture {
 protected:
  // The id the server gave the account, later compared with the local user id the container holds
  // after login.
  uint32_t anaId = 0;
  // Shared by all recorders of a test, so callbacks of different states appear in one sequence. As
  // a fixture member it outlives the recorders, which are locals of the tests.
  Log log;

  void SetUp() override {
    ASSERT_TRUE(factory.ok());
    ConfServer::Options options;
    // The guest case of the first login test depends on this.
    options.allowGuests = true;
    ASSERT_TRUE(server.Start(options));
    anaId = server.AddAccount({"ana", "pw-a", 0, "Ana", 3});
    server.AddRoom({kRoomA, "Daily", 8, false, ""});
    server.AddRoom({kRoomB, "Weekly", 8, false, ""});
    server.AddRoom({kLockedRoom, "Board", 8, true, ""});
    server.AddRoom({kFullRoom, "Closet", 0, false, ""});

    // A fatal assertion inside StartCore only returns from StartCore; this wrapper makes SetUp
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(StartCore());
    SetAccount("ana", "pw-a", false);
  }

  // Caches the login record that the next login will use. The name goes into the user name for an
  // account or the nickname for a guest, and the other field is emptied, so a guest "Visitor" has
  // an empty user name and UnRegister 1. An empty link stands for the loopback server's own.
  void SetAccount(const std::string& name, const std::string& password, bool guest,
                  const std::string& link = "") {
    LoginParam login;
    // Starts from the cached record, so fields not set here keep their values.
    box->GetLoginInfoFromCache(&login);
    login.LastUserName = guest ? "" : name;
    login.LastNickName = guest ? name : "";
    login.UserPwd = password;
    login.UnRegister = guest ? 1 : 0;
    login.LoginAddrLink = link.empty() ? server.AddrLink() : link;
    box->SetLoginInfoToCache(login);
  }

  ConfStateController* Ctl() { return box->GetStateController(); }
  template <typename T>
  T* State(int id) {
    // The cast is unchecked: the caller must pair the id with the right class, such as kLogin with
    // LoginConfState.
    return static_cast<T*>(Ctl()->GetState(id));
  }
  bool RunUntil(const std::function<bool()>& pred) { return loop.RunUntil(pred, kBound); }
  // Returns once the entry is present, whatever else has been logged before or after it.
  bool RunUntilLogged(const std::string& entry) {
    return RunUntil([&] { return Has(log, entry); });
  }
  // Counts entries of any kind, including those logged before the call, so tests clear the log or
  // raise the number and then check the content.
  bool RunUntilLogSize(size_t n) {
    return RunUntil([&] { return log.size() >= n; });
  }
};

TEST_F(FrontLoginTest, AccountAndGuestLoginsReachTheCallbackAsPostedSteps) {
  struct Case {
    const char* name;
    const char* password;
    bool guest;
  } cases[] = {{"ana", "pw-a", false}, {"Visitor", "", true}};
  LoginRecorder ui{&log};
  auto* state = State<LoginConfState>(confstate::kLogin);
  state->SetUICallback(&ui);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // The first pass leaves its session open. It is closed here so that the check for id 0 after
    // LoginServer holds in the second pass too.
    box->CloseLoginSession();
    SetAccount(c.name, c.password, c.guest);
    state->LoginServer();
    // Nothing ran inside the call: the session is opened by the posted step.
    EXPECT_EQ(confstate::kLogin, Ctl()->GetCurrentStateID());
    EXPECT_EQ(0, box->GetLoginSessionID());
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(RunUntilLogSize(1));
    // The whole log is compared, so an additional callback up to this point would fail the test as
    // well.
    EXPECT_EQ((Log{"result:0"}), log);
    EXPECT_NE(0, box->GetLoginSessionID());
    EXPECT_EQ(server.GetOptions().localNodeId, box->GetFrontLocalNodeID());
    // The id belongs to the account, so there is nothing to compare it with for the guest.
    if (!c.guest) {
      EXPECT_EQ(anaId, box->GetCurrentRoomInfo().dwLocalUserID);
    }
    // The login is done: the route no longer feeds the action.
    EXPECT_EQ(nullptr, box->GetSessionDispatcher(confstate::kLogin)->GetSink());
  }
}

// An unknown account is expected to get the same code as a wrong password. The passes need no
// clean-up between them, because each refusal must itself bring the session id back to 0.
TEST_F(FrontLoginTest, RefusedLoginsReportTheServersCodeAndCloseTheSession) {
  struct Case {
    const char* what;
    const char* name;
    const char* password;
    bool refuseAll;
    int32_t code;
  } cases[] = {
      {"wrong password", "ana", "nope", false, servers::conference::kResultWrongPassword},
      {"unknown account", "zed", "pw", false, servers::conference::kResultWrongPassword},
      {"refusing server", "ana", "pw-a", true, servers::conference::kResultRefused},
  };
  LoginRecorder ui{&log};
  auto* state = State<LoginConfState>(confstate::kLogin);
  state->SetUICallback(&ui);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    // Set in every pass, so the two password cases meet a server that really looks at the account.
    server.SetRefuseAll(c.refuseAll);
    SetAccount(c.name, c.password, false);
    state->LoginServer();
    ASSERT_TRUE(RunUntilLogSize(1));
    EXPECT_EQ((Log{"result:" + std::to_string(c.code)}), log);
    EXPECT_EQ(0, box->GetLoginSessionID());
  }
  server.SetRefuseAll(false);
}

TEST_F(FrontLoginTest, UnreachableServerReportsCreateFailed) {
  LoginRecorder ui{&log};
  auto* state = State<LoginConfState>(confstate::kLogin);
  state->SetUICallback(&ui);
  // Nothing is expected to listen on a port that was just found free, so the connection attempt
  // has no server to reach.
  const uint16_t port = servers::sessionhost::FreePort(SOCK_STREAM);
  SetAccount("ana", "pw-a", false, "tcp:127.0.0.1:" + std::to_string(port) + ";");
  state->LoginServer();
  ASSERT_TRUE(RunUntilLogSize(1));
  EXPECT_EQ((Log{"createFailed"}), log);
  EXPECT_EQ(0, box->GetLoginSessionID());
}

// With no link cached, the login has to make one from the server address and port. The result 0
// shows that the link leads to the server, and the last check shows that it was written back to
// the cache.
TEST_F(FrontLoginTest, EmptyAddressLinkIsBuiltAndKept) {
  LoginRecorder ui{&log};
  State<LoginConfState>(confstate::kLogin)->SetUICallback(&ui);
  NetworkParam net;
  box->GetLoginNetworkParamFromCache(&net);
  net.SetServerPort = 1;
  net.ServerPort = server.Port();
  box->SetLoginNetworkParamToCache(net);
  LoginParam login;
  box->GetLoginInfoFromCache(&login);
  login.SetServerAddr = 1;
  login.LastServerAddr = "127.0.0.1";
  // SetUp has cached a working link; without clearing it the login would have no link to build.
  login.LoginAddrLink.clear();
  box->SetLoginInfoToCache(login);

  State<LoginConfState>(confstate::kLogin)->LoginServer();
  ASSERT_TRUE(RunUntilLogSize(1));
  EXPECT_EQ((Log{"result:0"}), log);
  box->GetLoginInfoFromCache(&login);
  EXPECT_NE(std::string::npos, login.LoginAddrLink.find(std::to_string(server.Port())));
}

TEST_F(FrontLoginTest, CancelDuringLoginStopsTheLoginAndALaterLoginWorks) {
  LoginRecorder ui{&log};
  auto* state = State<LoginConfState>(confstate::kLogin);
  state->SetUICallback(&ui);
  state->LoginServer();
  // Run just the login step: the session is requested, no answer yet.
  ASSERT_TRUE(RunUntil([&] { return box->GetLoginSessionID() != 0; }));
  // Confirms that the cancel below comes before any answer, which is the case under test.
  EXPECT_TRUE(log.empty());
  state->CancelLogin();
  // The session is closed inside the cancel call, while the UI hears of it only through a step
  // that the loop runs later.
  EXPECT_EQ(0, box->GetLoginSessionID());
  ASSERT_TRUE(RunUntilLogged("step1:22"));

  // A second login runs to its answer; the cancelled one never answered.
  state->LoginServer();
  ASSERT_TRUE(RunUntilLogged("result:0"));
  // Only one result may be present, and it stands after the cancel; an answer to the first login
  // would show up as another entry.
  EXPECT_EQ((Log{"step1:22", "result:0"}), log);
}

TEST_F(FrontLoginTest, ServerVanishingDuringLoginIsReportedAndLeavesNoSession) {
  LoginRecorder ui{&log};
  auto* state = State<LoginConfState>(confstate::kLogin);
  state->SetUICallback(&ui);
  state->LoginServer();
  ASSERT_TRUE(RunUntil([&] { return box->GetLoginSessionID() != 0; }));
  // Stopped after the session was requested but before the loop runs on, so the loss falls in the
  // middle of the login.
  server.Stop();
  // Which of the two callbacks comes depends on how far the connection got, so either is accepted.
  ASSERT_TRUE(RunUntil([&] { return Has(log, "closed") || Has(log, "createFailed"); }));
  EXPECT_FALSE(Has(log, "result:0"));
  EXPECT_EQ(0, box->GetLoginSessionID());
  EXPECT_EQ(confstate::kLogin, Ctl()->GetCurrentStateID());

  // Clean state: a new attempt runs again and reports its own failure.
  log.clear();
  state->LoginServer();
  ASSERT_TRUE(RunUntilLogSize(1));
  // The server is still down, so the second attempt must fail to connect, and must say so exactly
  // once.
  EXPECT_EQ((Log{"createFailed"}), log);
}

// Walks the front-server state through login, list, repeated list, start-up and cancel. Each
// action is expected to add one entry, so waiting for log sizes 1 to 5 keeps the steps apart.
TEST_F(FrontLoginTest, FrontServerStateLogsInListsRoomsAndGoesOn) {
  FrontRecorder ui{&log};
  auto* state = State<LoginFrontServerConfState>(confstate::kLoginFrontServer);
  state->SetUICallback(&ui);
  state->LoginServer();
  ASSERT_TRUE(RunUntilLogSize(1));
  state->QueryRoomList();
  ASSERT_TRUE(RunUntilLogSize(2));
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("result:0", log[0]);
  // An rfind limited to position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(0u, log[1].rfind("rooms:", 0));
  EXPECT_NE(std::string::npos, log[1].find("800=Daily"));
  EXPECT_NE(std::string::npos, log[1].find("801=Weekly"));
  const size_t listed = box->GetRoomList().size();
  EXPECT_EQ(ui.rooms.size(), listed);

  // Asking again replaces the container's list instead of adding to it.
  state->QueryRoomList();
  ASSERT_TRUE(RunUntilLogSize(3));
  // An appended second list would have doubled this size.
  EXPECT_EQ(listed, box->GetRoomList().size());

  // Going on to a room leaves the session open for the start-up.
  state->StartupRoom();
  ASSERT_TRUE(RunUntilLogSize(4));
  EXPECT_EQ("step1:8", log[3]);
  EXPECT_NE(0, box->GetLoginSessionID());
  // The session stays open, but its messages no longer go to this state's action, leaving the
  // route free of it when the start-up takes over.
  EXPECT_EQ(nullptr, box->GetSessionDispatcher(confstate::kLoginFrontServer)->GetSink());

  state->CancelLogin();
  ASSERT_TRUE(RunUntilLogSize(5));
  // Message 22 arrives as step 2 here, while the same message in the plain login state is logged
  // as step 1.
  EXPECT_EQ("step2:22", log[4]);
  EXPECT_EQ(0, box->GetLoginSessionID());
}

// A refused room list closes the session and tells the UI twice: the
// server's result, and that the list failed.
TEST_F(FrontLoginTest, RefusedRoomListIsReportedAsAFailedList) {
  FrontRecorder ui{&log};
  auto* state = State<LoginFrontServerConfState>(confstate::kLoginFrontServer);
  state->SetUICallback(&ui);
  state->LoginServer();
  ASSERT_TRUE(RunUntilLogged("result:0"));
  // Switched on only after the login has succeeded, so that the list request is the first thing
  // refused.
  server.SetRefuseAll(true);
  state->QueryRoomList();
  const std::string refused = std::to_string(servers::conference::kResultRefused);
  ASSERT_TRUE(RunUntilLogged("roomsFailed:" + refused));
  server.SetRefuseAll(false);
  // The order matters too: the general result comes first, then the failed list, both with the
  // same code.
  EXPECT_EQ((Log{"result:0", "result:" + refused, "roomsFailed:" + refused}), log);
  EXPECT_EQ(0, box->GetLoginSessionID());
}

// Both login states ask the update server when told to, with the cached
// login record's address link, and hand its one answer to their callback:
// a failed check counts as no update, so that the sign-in can go on.
TEST_F(FrontLoginTest, UpdateCheckOfTheLoginStatesAnswersTheirCallback) {
  ClientConfig client;
  // Read first so that only the version changes when the configuration is written back.
  box->GetConfConfig()->ReadClientConfig(&client);
  client.Version = "2.1.3";
  box->GetConfConfig()->WriteClientConfig(client);
  LoginRecorder account{&log};
  FrontRecorder front{&log};
  State<LoginConfState>(confstate::kLogin)->SetUICallback(&account);
  State<LoginFrontServerConfState>(confstate::kLoginFrontServer)->SetUICallback(&front);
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
  // Lets the same four answers run against both states, which gives eight checks in all.
  struct Asker {
    const char* name;
    std::function<void()> check;
  } askers[] = {
      {"login", [&] { State<LoginConfState>(confstate::kLogin)->CheckNeedUpdate(); }},
      {"front-server login",
       [&] { State<LoginFrontServerConfState>(confstate::kLoginFrontServer)->CheckNeedUpdate(); }},
  };
  // Taken before the loop and raised by one in each pass, so a check that sent no request, or two,
  // fails at once.
  uint32_t requests = server.UpdateRequests();
  for (const Asker& asker : askers) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(asker.name) + ": " + a.name);
      log.clear();
      server.SetUpdateAnswer(a.answer);
      asker.check();
      // The answer comes later, on the loop.
      EXPECT_TRUE(log.empty());
      ASSERT_TRUE(RunUntilLogSize(1));
      // One entry exactly. The failed check must give the same "noUpdate" as the up-to-date
      // answer.
      EXPECT_EQ(Log{a.heard}, log);
      EXPECT_EQ(++requests, server.UpdateRequests());
    }
  }
  // No login session was opened for the checks.
  EXPECT_EQ(0, box->GetLoginSessionID());
}

TEST_F(FrontLoginTest, RoomListWithoutSessionSendsNothing) {
  FrontRecorder ui{&log};
  auto* state = State<LoginFrontServerConfState>(confstate::kLoginFrontServer);
  state->SetUICallback(&ui);
  // Asks the action directly for its return value, 0 when there is no session; the call after it
  // takes the way through the state.
  EXPECT_EQ(0, state->GetAction()->RequestRoomList());
  state->QueryRoomList();
  // The skipped request gives nothing to wait for, so the cancel's entry serves as the end mark.
  // The log must hold that entry alone.
  state->CancelLogin();
  ASSERT_TRUE(RunUntilLogged("step2:22"));
  EXPECT_EQ((Log{"step2:22"}), log);
}

TEST_F(FrontLoginTest, SelectRoomListsOnTheOpenSessionAndCancelLogsOut) {
  FrontRecorder front{&log};
  State<LoginFrontServerConfState>(confstate::kLoginFrontServer)->SetUICallback(&front);
  State<LoginFrontServerConfState>(confstate::kLoginFrontServer)->LoginServer();
  ASSERT_TRUE(RunUntilLogged("result:0"));
  // Remembered to show below that the selection works on this session and does not log in again.
  const uint16_t session = box->GetLoginSessionID();
  ASSERT_NE(0, session);

  log.clear();
  SelectRecorder ui{&log};
  auto* state = State<SelectRoomConfState>(confstate::kSelectRoom);
  state->SetUICallback(&ui);
  state->StartSelectRoom();
  // The state changes inside the call, before the loop has run the step that logs "start:5".
  EXPECT_EQ(confstate::kSelectRoom, Ctl()->GetCurrentStateID());
  ASSERT_TRUE(RunUntilLogSize(2));
  EXPECT_EQ("start:5", log[0]);
  EXPECT_EQ(0u, log[1].rfind("rooms:", 0));
  EXPECT_EQ(session, box->GetLoginSessionID());

  state->CancelSelectRoom();
  // As with the login, the session is gone when the cancel returns, and the UI entry follows from
  // the loop.
  EXPECT_EQ(0, box->GetLoginSessionID());
  ASSERT_TRUE(RunUntilLogSize(3));
  EXPECT_EQ("cancel:6", log[2]);

  // Without a login session the selection asks nothing.
  log.clear();
  state->StartSelectRoom();
  ASSERT_TRUE(RunUntilLogSize(1));
  state->SelectedRoom();
  ASSERT_TRUE(RunUntilLogSize(2));
  // Comparing the whole log proves that no "rooms:" entry came between the two steps.
  EXPECT_EQ((Log{"start:5", "selected:8"}), log);
}

// The front room login runs in the start-up (state 5) on the session the
// front login left open; the server refuses a locked or full room at the
// room login, and the start-up's callback gets its code.
TEST_F(FrontLoginTest, FrontRoomLoginAfterTheRoomList) {
  // An open room is recognised by a stage report, the refused ones by a result code: 12295 for the
  // locked room and 12296 for the full one.
  struct Case {
    uint32_t room;
    const char* expect;
  } cases[] = {
      {kRoomA, "state:12"},
      {kLockedRoom, "result:12295"},
      {kFullRoom, "result:12296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    log.clear();
    FrontRecorder front{&log};
    auto* login = State<LoginFrontServerConfState>(confstate::kLoginFrontServer);
    login->SetUICallback(&front);
    login->LoginServer();
    ASSERT_TRUE(RunUntilLogged("result:0"));
    login->QueryRoomList();
    ASSERT_TRUE(RunUntilLogSize(2));
    // The room is chosen after the list has arrived and before the start-up, which takes its room
    // from the container.
    ASSERT_EQ(1, box->SetCurrentRoomInfoByID(c.room, server.GetOptions().roomNodeId));
    login->StartupRoom();
    // Waits for the front state's last step before the log is cleared; otherwise that entry could
    // land among those of the start-up.
    ASSERT_TRUE(RunUntilLogged("step1:8"));

    log.clear();
    StartupRecorder startup{&log};
    auto* start = State<StartupRoomConfState>(confstate::kStartupRoom);
    start->SetUICallback(&startup);
    start->StartupMeetingRoomWhenUserSelectedRoom();
    // A lost or failed connection also ends the wait, so a failing case stops early and the check
    // after it reports the missing entry.
    ASSERT_TRUE(RunUntil([&] { return Has(log, c.expect) || Has(log, "closed") || Has(log, "createFailed"); }));
    // The 12 here is the value of the start message; "state:12" is a stage number from another
    // callback, and the two entries are checked separately.
    EXPECT_EQ("start:12", log.front());
    EXPECT_TRUE(Has(log, c.expect));
    start->ExitStartupMeetingRoom();
    // Runs the posted steps out while both recorders still exist, since they are destroyed at the
    // end of this pass.
    ASSERT_TRUE(RunUntil([&] { return loop.Pending() == 0; }));
    // The next pass logs in afresh, so neither the front session nor the main one may remain from
    // this room.
    box->CloseLoginSession();
    box->CloseMainSession();
  }
}

}  // namespace
