// The platform login, its platform tunnel and the gateway tunnel over a
// recording connection: what they ask the connection, what they report to
// their notify objects, and how they vote on the connection's reconnection.
#include "onlinemanager/paasonlineimp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fakeplatform.h"
#include "onlinemanager/gwconnectionimp.h"
#include "onlinemanager/onlinelog.h"
#include "onlinemanager/texthelpers.h"
#include "recorders.h"
#include "testing/capturinglog.h"
#include "testing/temphome.h"
#include "webrequest/webrequest.h"

namespace onlinemanager {
namespace {

using testfakes::FakeConnection;
using testfakes::FixedStrategy;
using testfakes::PaasRecorder;
using testfakes::TunnelRecorder;
using testing_support::WaitUntil;
using Strings = std::vector<std::string>;

// Answers the web request interface so that the HTTP helper can be set up;
// the login tests never let it send.
class InertWebRequest : public webrequest::IWebRequest {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == webrequest::IID_IWebRequest || iid == IID_IUnknown) {
      *out = static_cast<webrequest::IWebRequest*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  // Counts only and deletes nothing, since the object is a fixture member; the count starts at 1
  // for the fixture itself.
  uint32_t Release() override { return --refs; }
  HRESULT Init(webrequest::IRespondNotify*) override { return S_OK; }
  uint32_t SetProxy(const webrequest::ProxyParam*) override { return 1; }
  HRESULT SetHostResolve(const char*, uint32_t, const char*) override { return S_OK; }
  HRESULT SetHeaders(const webrequest::HeaderList*) override { return S_OK; }
  uint32_t SynRequest(const webrequest::RequestParam*, webrequest::Respond*) override { return 0; }
  uint32_t AsynRequestEx(const webrequest::RequestParam*) override { return 0; }
  uint32_t AsynRequestExNotify(const webrequest::RequestParam*, webrequest::IRespondNotify*) override { return 0; }
  uint32_t AsynRequest(const webrequest::RequestParam*, const WBASE_NOTIFY*) override { return 0; }
  HRESULT Uninit() override { return S_OK; }
  HRESULT SetSettings(const webrequest::WebRequestSettings&) override { return S_OK; }
  std::atomic<uint32_t> refs{1};
};

PaasLoginParam Params() {
  PaasLoginParam p;
  // Above the largest signed 32-bit value, 2147483647, so an id turned to text through a signed
  // type would come out negative.
  p.userId = 4000000001u;
  p.companyId = 77;
  p.bRegisterUser = true;
  p.mutexTerminal = "mobile";
  p.terminalType = 5;
  p.deviceId = "device-9";
  p.appId = "app-1";
  p.token = "secret-token-xyz";
  p.serverAddrLink = "TCP:127.0.0.1:9000;";
  return p;
}

class PaasOnlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.level = 0;
    savedLog_ = g_onlineManagerLog;
    g_onlineManagerLog = ModuleLogHandle(&log_, 1);
    fake_ = new FakeConnection();
    // PaasOnlineImp is given the address of this field, not the connection itself, so the field
    // has to live as long as paas_.
    connection_ = fake_;
    paas_ = std::make_unique<PaasOnlineImp>(&connection_, &web_);
    ASSERT_TRUE(paas_->InitModel(nullptr));
    paas_->AddNotify(&notify_);
    IMeetingTunnel* tunnel = nullptr;
    // Borrowed from the login object: nothing here releases it, so it is not to be used once paas_
    // is gone.
    ASSERT_EQ(S_OK, paas_->GetMeetingTunnel(&tunnel));
    tunnel_ = tunnel;
    tunnel_->AddNotify(&tunnelNotify_);
  }
  void TearDown() override {
    // The login object goes first, while the connection it logs out of and stops listening to
    // still exists; the release after it gives back the reference from new.
    paas_.reset();
    fake_->Release();
    g_onlineManagerLog = savedLog_;
  }

  // Logs in and lets the connection report success.
  void GoOnline() {
    ASSERT_TRUE(paas_->Login(Params(), false));
    fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLoginResult(0, nullptr, nullptr, nullptr); });
    // A fatal failure here returns only from GoOnline; the calling test runs on.
    ASSERT_EQ(kPaasOnline, paas_->GetState());
    // Drops the online event so that a test sees only what happens after the login.
    notify_.Take();
  }
  std::string Property(int32_t key) {
    char buffer[256] = {};
    // Keeps a refused property apart from one stored as empty text, which comes back as an empty
    // string.
    if (!paas_->GetConnectProperty(key, buffer, sizeof(buffer))) return "(none)";
    return buffer;
  }
  // The presence object's record of a user: its status.
  int32_t PresenceStatus(uint32_t userId) {
    IUserOnline* presence = nullptr;
    EXPECT_EQ(S_OK, paas_->GetUserOnline(&presence));
    // Stays -1 if the query does not call back for the user. The lambda writes to this local, so
    // the answer has to arrive before QueryUserStatus returns.
    int32_t status = -1;
    presence->QueryUserStatus({userId}, [&](const UserOnlineInfo& info) { status = info.status; });
    return status;
  }

  testing_support::TempHome home_;
  testing_support::CapturingLog log_;
  ModuleLogHandle savedLog_;
  InertWebRequest web_;
  FakeConnection* fake_ = nullptr;
  nerova::IKvpConnection* connection_ = nullptr;
  std::unique_ptr<PaasOnlineImp> paas_;
  IMeetingTunnel* tunnel_ = nullptr;
  // Declared after paas_, so on plain member destruction the recorders would go first; the reset
  // in TearDown ends paas_ while they still exist.
  PaasRecorder notify_;
  TunnelRecorder tunnelNotify_;
};

TEST_F(PaasOnlineTest, LoginHandsTheConnectionItsParametersInOrderAndHidesTheToken) {
  ASSERT_TRUE(paas_->Login(Params(), true));
  ASSERT_EQ(1u, fake_->Logins().size());
  const testfakes::LoginCall call = fake_->Logins()[0];
  EXPECT_EQ("TCP:127.0.0.1:9000;", call.serverAddr);
  EXPECT_EQ(paas_->GetHttpHelper(), call.httpClient);  // also for a plain address
  EXPECT_NE(nullptr, call.httpClient);
  EXPECT_EQ("app-1", call.appId);
  EXPECT_EQ("secret-token-xyz", call.token);
  EXPECT_EQ("device-9", call.clientGuid);
  EXPECT_EQ("77", call.companyId);
  EXPECT_EQ("4000000001", call.userId);
  EXPECT_EQ("mobile", call.mutexType);
  EXPECT_EQ(R"({"tt":5})", call.extendInfo);
  EXPECT_TRUE(call.force);
  EXPECT_TRUE(call.registered);
  // The call only starts the login; the state becomes online when the connection reports result 0.
  EXPECT_EQ(kPaasLoggingIn, paas_->GetState());

  EXPECT_TRUE(log_.Contains("Paas login param: server=TCP:127.0.0.1:9000;, appid=app-1, token=***.\n"));
  EXPECT_TRUE(log_.Contains("Paas login param: deviceid=device-9, companyid=77, userid=4000000001.\n"));
  EXPECT_TRUE(log_.Contains("Paas login param: force=1, registeruser=1.\n"));
  // The token reached the connection above but is written to the log as ***, so it must not occur
  // in any line.
  EXPECT_FALSE(log_.Contains("secret-token-xyz"));
}

// A notify object that uses the presence object as soon as it hears that the
// login succeeded finds it logged in.
TEST_F(PaasOnlineTest, ThePresenceObjectIsReadyWhenOnlineIsReported) {
  IUserOnline* presence = nullptr;
  ASSERT_EQ(S_OK, paas_->GetUserOnline(&presence));
  struct UsesPresence : PaasRecorder {
    IUserOnline* presence = nullptr;
    bool accepted = false;
    // Calls back into the presence object from inside the report. It is accepted only if the
    // presence object was told of the login before the notify objects were.
    void OnOnline() override { accepted = presence->SetSelfCustomInfo("1"); }
  } user;
  user.presence = presence;
  paas_->AddNotify(&user);
  ASSERT_TRUE(paas_->Login(Params(), false));
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLoginResult(0, nullptr, nullptr, nullptr); });
  EXPECT_TRUE(user.accepted);
  EXPECT_FALSE(log_.Contains("SetSelfCustomInfo call failed, current not logged in.\n"));
  // user is a local and is destroyed before TearDown ends the login object, so it has to be taken
  // off the list here.
  paas_->RemoveNotify(&user);
}

TEST_F(PaasOnlineTest, LoginRefusalsAndHttpAddresses) {
  struct Case {
    const char* name;
    std::string address;
    uint32_t userId;
    bool withHelper;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"empty address", "", 1, true, false},
      {"user id 0", "TCP:127.0.0.1:9000;", 0, true, false},
      {"https without helper", "https://ap.test/q", 1, false, false},
      {"HTTPS in capitals without helper", "HTTPS://ap.test/q", 1, false, false},
      {"Http mixed case without helper", "Http://ap.test/q", 1, false, false},
      {"https with helper", "HTTPS://ap.test/q", 1, true, true},
      {"address link without helper", "TCP:127.0.0.1:9000;", 1, false, true},
      {"scheme-like host without helper", "httpx://ap.test", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnection* fake = new FakeConnection();
    nerova::IKvpConnection* connection = fake;
    PaasOnlineImp paas(&connection, c.withHelper ? &web_ : nullptr);
    ASSERT_TRUE(paas.InitModel(nullptr));
    PaasLoginParam p = Params();
    p.serverAddrLink = c.address;
    p.userId = c.userId;
    EXPECT_EQ(c.accepted, paas.Login(p, false));
    EXPECT_EQ(c.accepted ? 1u : 0u, fake->Logins().size());
    EXPECT_EQ(c.accepted ? kPaasLoggingIn : kPaasOffline, paas.GetState());
    // paas is destroyed only at the end of the loop body, after fake is released, so it has to let
    // go of the connection here.
    paas.UninitModel();
    fake->Release();
  }
  // No connection at all.
  nerova::IKvpConnection* none = nullptr;
  // The field exists but holds null: the three calls below find no connection behind it and answer
  // false.
  PaasOnlineImp paas(&none, &web_);
  EXPECT_FALSE(paas.InitModel(nullptr));
  EXPECT_FALSE(paas.Login(Params(), false));
  EXPECT_FALSE(paas.Logout());
}

TEST(HttpAddressTest, CaseInsensitiveSchemePrefixOnly) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"http://a", true},     {"https://a", true},  {"HTTPS://a", true}, {"hTtP://a", true},
      {"https:/a", false},    {"http:a", false},    {"xhttp://a", false}, {"TCP:http://a:1;", false},
      {"", false},            {nullptr, false},     {"https", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text != nullptr ? text : "(null)");
    EXPECT_EQ(expected, IsHttpAddress(text));
  }
}

TEST_F(PaasOnlineTest, ReloginByState) {
  // Before any login: nothing to log in with.
  EXPECT_FALSE(paas_->Relogin(false));
  EXPECT_EQ(0u, fake_->Logins().size());

  // Logging in: refused.
  ASSERT_TRUE(paas_->Login(Params(), false));
  EXPECT_FALSE(paas_->Relogin(false));
  EXPECT_EQ(1u, fake_->Logins().size());

  // Online: true without asking the connection.
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLoginResult(0, nullptr, nullptr, nullptr); });
  EXPECT_TRUE(paas_->Relogin(false));
  EXPECT_EQ(1u, fake_->Logins().size());

  // Offline: logs in again with the stored parameters and the new force flag.
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLogouted(0); });
  EXPECT_TRUE(paas_->Relogin(true));
  ASSERT_EQ(2u, fake_->Logins().size());
  EXPECT_EQ("4000000001", fake_->Logins()[1].userId);
  // The first login passed false, so this value comes from Relogin's argument and not from the
  // stored login.
  EXPECT_TRUE(fake_->Logins()[1].force);
}

TEST_F(PaasOnlineTest, LoginTheConnectionRefusesLeavesTheStateLoggingIn) {
  fake_->loginResult = E_INVALIDARG;
  EXPECT_FALSE(paas_->Login(Params(), false));
  EXPECT_EQ(kPaasLoggingIn, paas_->GetState());
  // The refused call raised no login result, so the state stays logging in, and in that state
  // Relogin refuses.
  EXPECT_FALSE(paas_->Relogin(false));
  EXPECT_TRUE(log_.Contains("Login PaaS failed, ret(0x80070057).\n"));
  EXPECT_TRUE(notify_.Events().empty());
}

TEST_F(PaasOnlineTest, LoginResults) {
  struct Case {
    int32_t code;
    Strings events;
    std::string loggedIn;
    std::string conflictState;
    std::string conflictGuid;
    int32_t state;
  };
  // The same texts are sent with 36, 33 and 30, but only 36 stores them: the callback's second
  // argument becomes the conflict guid, the third the conflict custom state.
  const std::vector<Case> cases = {
      {0, {"online"}, "true", "(none)", "(none)", kPaasOnline},
      {36, {"offline:36"}, "false", "1", "other-device", kPaasOffline},
      {33, {"offline:33"}, "false", "(none)", "(none)", kPaasOffline},
      {30, {"offline:30"}, "false", "(none)", "(none)", kPaasOffline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A fresh login object and connection per case, since stored properties and the refresh count
    // would carry over.
    TearDown();
    SetUp();
    // The recorder is a fixture member and is not renewed by SetUp, so the last case's events are
    // dropped here.
    notify_.Take();
    ASSERT_TRUE(paas_->Login(Params(), false));
    const int32_t code = c.code;
    fake_->Fire([code](nerova::IKvpConnectionListener* l) {
      l->OnLoginResult(code, code == 0 ? nullptr : "other-device", code == 0 ? nullptr : "1",
                       code == 0 ? nullptr : "{}");
    });
    EXPECT_EQ(c.events, notify_.Events());
    EXPECT_EQ(c.loggedIn, Property(kPropertyLoggedIn));
    EXPECT_EQ(c.conflictState, Property(kPropertyConflictCustomState));
    EXPECT_EQ(c.conflictGuid, Property(kPropertyConflictClientGuid));
    EXPECT_EQ(c.state, paas_->GetState());
    // Only a successful login starts the presence object's company refresh.
    EXPECT_EQ(c.code == 0 ? 1 : 0, fake_->online.refreshes.load());
  }
}

TEST_F(PaasOnlineTest, GetConnectPropertyNeedsRoomForTheTerminator) {
  ASSERT_TRUE(paas_->Login(Params(), false));
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLoginResult(36, "abcd", "12", nullptr); });
  char buffer[8];
  EXPECT_FALSE(paas_->GetConnectProperty(kPropertyConflictClientGuid, buffer, 4));  // "abcd": no room for 0
  ASSERT_TRUE(paas_->GetConnectProperty(kPropertyConflictClientGuid, buffer, 5));
  EXPECT_STREQ("abcd", buffer);
  EXPECT_FALSE(paas_->GetConnectProperty(kPropertyConflictClientGuid, nullptr, 5));
  EXPECT_FALSE(paas_->GetConnectProperty(kPropertyConflictClientGuid, buffer, 0));
  EXPECT_FALSE(paas_->GetConnectProperty(99, buffer, sizeof(buffer)));
  // A conflict without texts stores empty ones.
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLoginResult(36, nullptr, nullptr, nullptr); });
  // Empty text, not (none): the property exists and is overwritten, so abcd does not survive the
  // second conflict.
  EXPECT_EQ("", Property(kPropertyConflictClientGuid));
}

TEST_F(PaasOnlineTest, LoggedOutReportsOfflineAndForcedLogoutAs50002) {
  GoOnline();
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLogouted(36); });
  // 36 becomes 50002 only on a logout; the same code in a login result is passed on unchanged as
  // offline:36.
  EXPECT_EQ(Strings{"offline:50002"}, notify_.Take());
  EXPECT_EQ("false", Property(kPropertyLoggedIn));
  EXPECT_EQ(kPaasOffline, paas_->GetState());
  GoOnline();
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLogouted(0); });
  EXPECT_EQ(Strings{"offline:0"}, notify_.Take());
}

TEST_F(PaasOnlineTest, TriggerNotifyReportsTheStateOnItsOwnThread) {
  ASSERT_TRUE(paas_->Login(Params(), false));
  ASSERT_TRUE(paas_->TriggerNotify());
  // Logging in counts as offline here and is reported with 30. The report comes from another
  // thread, so the test has to wait for it.
  ASSERT_TRUE(WaitUntil([&] { return notify_.Has("offline:30"); }));
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLoginResult(0, nullptr, nullptr, nullptr); });
  // Removes the online event of the login itself; otherwise the wait below would be satisfied
  // before the thread reports.
  notify_.Take();
  ASSERT_TRUE(paas_->TriggerNotify());
  ASSERT_TRUE(WaitUntil([&] { return notify_.Has("online"); }));
}

// A notify object held inside TriggerNotify's call while the login object
// is destroyed: destruction waits for the thread.
class BlockingNotify : public PaasRecorder {
 public:
  // Runs on TriggerNotify's thread. entered is set before the wait and returned after the record,
  // so the test can tell being inside the call from having left it. The 30 second limit ends the
  // wait if the release never comes.
  void OnOffline(uint32_t code) override {
    entered.store(true);
    WaitUntil([&] { return release.load(); }, std::chrono::seconds(30));
    PaasRecorder::OnOffline(code);
    returned.store(true);
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
};

TEST_F(PaasOnlineTest, TriggerNotifyThreadDoesNotOutliveItsObject) {
  BlockingNotify blocking;
  paas_->AddNotify(&blocking);
  ASSERT_TRUE(paas_->TriggerNotify());
  // Destroying the object earlier could miss the case, as the thread might not have reached the
  // notify object yet.
  ASSERT_TRUE(WaitUntil([&] { return blocking.entered.load(); }));
  // Destruction logs out first; only then is the notify object let go.
  fake_->onLogout = [&] { blocking.release.store(true); };
  // The logout inside lets the notify object go; waiting for the thread before logging out would
  // hold here until the 30 second limit. returned being true afterwards shows that the destructor
  // waited for the call to end.
  paas_.reset();
  EXPECT_TRUE(blocking.returned.load());
  EXPECT_TRUE(blocking.Has("offline:30"));
}

TEST_F(PaasOnlineTest, ReconnectVotesByStrategy) {
  struct Case {
    const char* name;
    int32_t strategy;  // -1: none set
    int32_t vote;
    Strings events;
    int32_t state;
  };
  const std::vector<Case> cases = {
      {"no strategy", -1, 0, {"ready:1", "logout", "fail:1:50010"}, kPaasOffline},
      {"go on", 1, 1, {"ready:1", "start:1"}, kPaasLoggingIn},
      {"not now", 0, 0, {"ready:1"}, kPaasLoggingIn},
      {"not now (other value)", 7, 0, {"ready:1"}, kPaasLoggingIn},
      {"stop", 2, 0, {"ready:1", "logout", "fail:1:50010"}, kPaasOffline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FixedStrategy strategy(c.strategy);
    // -1 leaves the strategy unset, which has the same result as strategy 2: giving up with 50010.
    if (c.strategy >= 0) paas_->SetReconnectionStrategy(&strategy);
    GoOnline();
    // A user the company refresh reported online.
    fake_->online.DeliverPage(fake_->online.lastSeq.load(),
                              {nerova::KvpUserOnline{"42", {nerova::KvpTerminalState{"pc", 1, "", ""}}}});
    // Confirms that user 42 is in the table, so that 0 after the vote means it was emptied and not
    // that the user was never there.
    ASSERT_EQ(1, PresenceStatus(42));
    // The connection's logout, in line with what the notify objects hear.
    fake_->onLogout = [&] { notify_.Add("logout"); };

    // The login object's own listener always votes 1; the tunnel decides.
    // Giving up, the tunnel logs the connection out itself before the stop
    // is reported, and answers "not now" so that the connection does not
    // log out once more after a login the report may have started.
    EXPECT_EQ((std::vector<int32_t>{1, c.vote}), fake_->Vote());
    EXPECT_EQ(c.events, notify_.Take());
    EXPECT_EQ(c.state, paas_->GetState());
    // Given up: the presence table is emptied.
    const bool stopped = c.state == kPaasOffline;
    EXPECT_EQ(stopped ? 0 : 1, PresenceStatus(42));
    fake_->onLogout = nullptr;
    // strategy ends with the loop body while paas_ lives on until the next TearDown.
    paas_->SetReconnectionStrategy(nullptr);
  }
}

TEST_F(PaasOnlineTest, ReconnectAnnouncesTheOutageOnceAndEndsOnSuccessOrFailure) {
  FixedStrategy strategy(1);
  paas_->SetReconnectionStrategy(&strategy);
  GoOnline();
  const int refreshesBefore = fake_->online.refreshes.load();
  fake_->Vote();
  fake_->Vote();
  // Two votes during one outage give one ready but one start for each attempt.
  EXPECT_EQ((Strings{"ready:1", "start:1", "start:1"}), notify_.Take());
  // A failed attempt changes nothing but is reported.
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnReconnectFailed(31, "x"); });
  EXPECT_EQ(Strings{"fail:1:31"}, notify_.Take());
  EXPECT_EQ(kPaasLoggingIn, paas_->GetState());
  // Success: online again, the presence object refreshes the company.
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnReconnectSucess(); });
  EXPECT_EQ(Strings{"success:1"}, notify_.Take());
  EXPECT_EQ(kPaasOnline, paas_->GetState());
  EXPECT_EQ(refreshesBefore + 1, fake_->online.refreshes.load());
}

TEST_F(PaasOnlineTest, UninitModelLogsOutWithoutOnLogoutedReachingNotifyObjects) {
  // The connection reports the logout synchronously, as the real one does
  // from a logged-in state.
  fake_->onLogout = [&] { fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLogouted(0); }); };
  GoOnline();
  ASSERT_TRUE(paas_->Logout());
  EXPECT_EQ(Strings{"offline:0"}, notify_.Take());  // the hook does report while listening
  GoOnline();
  const int logoutsBefore = fake_->logouts.load();
  ASSERT_TRUE(paas_->UninitModel());
  EXPECT_EQ(logoutsBefore + 1, fake_->logouts.load());
  EXPECT_EQ(0u, fake_->ListenerCount());
  // The hook fired OnLogouted during that logout, but no listener was registered any more:
  // UninitModel stops listening before it logs out.
  EXPECT_TRUE(notify_.Events().empty());
  IUserOnline* presence = nullptr;
  EXPECT_EQ(E_FAIL, paas_->GetUserOnline(&presence));
  EXPECT_TRUE(fake_->online.Listeners().empty());
}

TEST_F(PaasOnlineTest, GettersRefuseNullOut) {
  EXPECT_EQ(E_FAIL, paas_->GetUserOnline(nullptr));
  EXPECT_EQ(E_FAIL, paas_->GetMeetingTunnel(nullptr));
}

// --- platform tunnel

MeetingJoinInfo SampleJoin() {
  MeetingJoinInfo info;
  // Neighbouring bytes differ, so a swapped one changes the text: the first two of the last eight
  // bytes, 08 and 09, form the fourth group and the other six the fifth.
  info.guid = {0x0A1B2C3D, 0x0405, 0x0607, {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}};
  info.userId = 4000000000u;
  info.checkCode = 123456;
  info.destAppId = 7;
  info.serverAddr = "TCP:127.0.0.1:9100;";
  return info;
}

TEST_F(PaasOnlineTest, PlatformJoinNeedsTheLoginAndSendsTheGroupIdWithoutBraces) {
  const MeetingJoinInfo info = SampleJoin();
  EXPECT_FALSE(tunnel_->JoinMeeting(&info));  // offline
  ASSERT_TRUE(paas_->Login(Params(), false));
  EXPECT_FALSE(tunnel_->JoinMeeting(&info));  // logging in
  EXPECT_TRUE(log_.Contains("JoinMeeting failed, current not logged in.\n"));
  EXPECT_FALSE(tunnel_->LeaveMeeting());
  // The refusals so far were made before the connection was asked to join.
  EXPECT_TRUE(fake_->Joins().empty());

  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLoginResult(0, nullptr, nullptr, nullptr); });
  EXPECT_FALSE(tunnel_->JoinMeeting(nullptr));
  ASSERT_TRUE(tunnel_->JoinMeeting(&info));
  EXPECT_EQ(Strings{"0a1b2c3d-0405-0607-0809-0a0b0c0d0e0f"}, fake_->Joins());
  auto* kvpTunnel = static_cast<PaasOnlineImp::KvpTunnel*>(tunnel_);
  // Pending from the accepted request until OnJoinGroupResult; a connection loss in between has to
  // answer it.
  EXPECT_TRUE(kvpTunnel->JoinPending());
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnJoinGroupResult(0); });
  EXPECT_FALSE(kvpTunnel->JoinPending());
  EXPECT_EQ(Strings{"join:0"}, tunnelNotify_.Take());

  EXPECT_TRUE(tunnel_->LeaveMeeting());
  EXPECT_EQ(1, fake_->leaves.load());
  fake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLeaveGroupResult(0); });
  EXPECT_EQ(Strings{"leave:0"}, tunnelNotify_.Take());
  fake_->leaveResult = E_FAIL;
  EXPECT_FALSE(tunnel_->LeaveMeeting());
}

TEST_F(PaasOnlineTest, PlatformJoinPendingWhenTheConnectionDropsIsAnswered50001) {
  FixedStrategy strategy(0);
  paas_->SetReconnectionStrategy(&strategy);
  GoOnline();
  const MeetingJoinInfo info = SampleJoin();
  ASSERT_TRUE(tunnel_->JoinMeeting(&info));
  // The first vote answers the open join with 50001 and closes it, so the second adds nothing.
  fake_->Vote();
  fake_->Vote();
  EXPECT_EQ(Strings{"join:50001"}, tunnelNotify_.Take());
}

TEST_F(PaasOnlineTest, PlatformJoinResultsBeforeJoinGroupReturnsLeaveNothingPending) {
  struct Case {
    int32_t reported;  // result raised from inside JoinGroup
    int32_t answered;  // JoinGroup's answer
    bool accepted;
  };
  const std::vector<Case> cases = {{0, 0, true}, {30, 30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    TearDown();
    SetUp();
    FixedStrategy strategy(0);
    paas_->SetReconnectionStrategy(&strategy);
    GoOnline();
    const int32_t reported = c.reported;
    // The result arrives while JoinMeeting is still inside JoinGroup. If the join were marked
    // pending only after the call returned, it would stay open with no result to close it.
    fake_->onJoin = [&, reported] {
      fake_->Fire([reported](nerova::IKvpConnectionListener* l) { l->OnJoinGroupResult(reported); });
    };
    fake_->joinResult = c.answered;
    const MeetingJoinInfo info = SampleJoin();
    EXPECT_EQ(c.accepted, tunnel_->JoinMeeting(&info));
    EXPECT_EQ(Strings{"join:" + std::to_string(c.reported)}, tunnelNotify_.Take());
    // A connection drop answers a pending join with 50001, so an empty recorder after this vote
    // shows that none was left.
    fake_->Vote();
    EXPECT_TRUE(tunnelNotify_.Events().empty());  // no stale 50001
  }
}

TEST_F(PaasOnlineTest, JoinGroupRefusedAnswersFalse) {
  GoOnline();
  fake_->joinResult = nerova::kKvpCodeNotLoggedIn;
  const MeetingJoinInfo info = SampleJoin();
  EXPECT_FALSE(tunnel_->JoinMeeting(&info));
  EXPECT_TRUE(log_.Contains("JoinMeeting failed, code(35).\n"));
  // A refused join is not kept pending, so a later drop has nothing to answer.
  EXPECT_FALSE(static_cast<PaasOnlineImp::KvpTunnel*>(tunnel_)->JoinPending());
}

TEST_F(PaasOnlineTest, GroupUserTextsOnBothTunnels) {
  nerova::IKvpConnection* gwField = fake_;
  // Not initialised, so it is not registered as a listener; the callbacks are called on both
  // tunnels by hand with the same text.
  GwConnectionImp gw(&gwField, paas_.get());
  TunnelRecorder gwNotify;
  gw.AddNotify(&gwNotify);
  struct Case {
    const char* text;
    Strings platform;
    Strings gateway;
  };
  // Text that is no number reads as 0. The platform tunnel reports user 0, the gateway tunnel
  // drops it. 4294967295 is the largest 32-bit id and has to pass whole.
  const std::vector<Case> cases = {
      {"12345", {"joined:12345", "left:12345"}, {"joined:12345", "left:12345"}},
      {"0", {"joined:0", "left:0"}, {}},
      {"abc", {"joined:0", "left:0"}, {}},
      {"", {"joined:0", "left:0"}, {}},
      {"4294967295", {"joined:4294967295", "left:4294967295"}, {"joined:4294967295", "left:4294967295"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Already added in SetUp and added again for each case; one event per call shows that repeats
    // do not double the reports.
    tunnel_->AddNotify(&tunnelNotify_);
    auto* kvpTunnel = static_cast<PaasOnlineImp::KvpTunnel*>(tunnel_);
    kvpTunnel->OnGroupUserJoined(c.text);
    kvpTunnel->OnGroupUserLeaved(c.text);
    gw.OnGroupUserJoined(c.text);
    gw.OnGroupUserLeaved(c.text);
    EXPECT_EQ(c.platform, tunnelNotify_.Take());
    EXPECT_EQ(c.gateway, gwNotify.Take());
  }
  gw.OnGroupUserJoined(nullptr);
  EXPECT_TRUE(gwNotify.Events().empty());
  EXPECT_TRUE(log_.Contains("GwConnectionImp::OnGroupUserJoined param error.\n"));
}

// --- gateway tunnel

class GwTunnelTest : public PaasOnlineTest {
 protected:
  void SetUp() override {
    // The platform login object comes first because the gateway tunnel is given a pointer to it;
    // TearDown goes the other way round.
    PaasOnlineTest::SetUp();
    gwFake_ = new FakeConnection();
    gwField_ = gwFake_;
    gw_ = std::make_unique<GwConnectionImp>(&gwField_, paas_.get());
    ASSERT_TRUE(gw_->InitModel());
    gw_->AddNotify(&gwNotify_);
  }
  void TearDown() override {
    // UninitModelStopsListening has already made this call, so a second one must be accepted.
    gw_->UninitModel();
    gw_.reset();
    gwFake_->Release();
    PaasOnlineTest::TearDown();
  }
  void LoginResult(int32_t code) {
    gwFake_->Fire([code](nerova::IKvpConnectionListener* l) { l->OnLoginResult(code, nullptr, nullptr, nullptr); });
  }

  FakeConnection* gwFake_ = nullptr;
  nerova::IKvpConnection* gwField_ = nullptr;
  std::unique_ptr<GwConnectionImp> gw_;
  TunnelRecorder gwNotify_;
};

TEST_F(GwTunnelTest, JoinLogsTheGatewayConnectionInWithTheMeetingIdentity) {
  EXPECT_EQ(1u, gwFake_->ListenerCount());
  EXPECT_FALSE(gw_->JoinMeeting(nullptr));
  const MeetingJoinInfo info = SampleJoin();
  ASSERT_TRUE(gw_->JoinMeeting(&info));
  ASSERT_EQ(1u, gwFake_->GwLogins().size());
  const testfakes::GwLoginCall call = gwFake_->GwLogins()[0];
  EXPECT_EQ(0, std::memcmp(&info.guid, &call.guid, sizeof(GUID)));
  EXPECT_EQ("4000000000", call.userId);
  EXPECT_EQ(123456u, call.checkCode);
  EXPECT_EQ(7u, call.destAppId);
  EXPECT_EQ("TCP:127.0.0.1:9100;", call.serverAddr);
  // Joining on the gateway is a login on its connection: LoginOldGw being accepted gives joining,
  // login result 0 gives joined.
  EXPECT_EQ(kGwJoining, gw_->GetState());
  EXPECT_TRUE(gw_->JoinPending());

  LoginResult(0);
  EXPECT_EQ(Strings{"join:0"}, gwNotify_.Take());
  EXPECT_EQ(kGwJoined, gw_->GetState());
  EXPECT_FALSE(gw_->JoinPending());

  // Leave = log out; the logout report is the leave result.
  gwFake_->onLogout = [&] {
    gwFake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnLogouted(0); });
  };
  EXPECT_TRUE(gw_->LeaveMeeting());
  EXPECT_EQ(Strings{"leave:0"}, gwNotify_.Take());
  EXPECT_EQ(kGwNotJoined, gw_->GetState());
}

TEST_F(GwTunnelTest, RefusedJoins) {
  const MeetingJoinInfo info = SampleJoin();
  gwFake_->loginResult = E_INVALIDARG;
  EXPECT_FALSE(gw_->JoinMeeting(&info));
  EXPECT_EQ(kGwNotJoined, gw_->GetState());
  EXPECT_TRUE(log_.Contains("GwConnectionImp::JoinMeeting LoginOldGw failed.\n"));
  // gw_ holds the address of this field, so clearing it takes the connection away from an existing
  // tunnel.
  gwField_ = nullptr;
  EXPECT_FALSE(gw_->JoinMeeting(&info));
  EXPECT_FALSE(gw_->LeaveMeeting());
  // Put back for TearDown, where UninitModel needs the connection to stop listening on it.
  gwField_ = gwFake_;
}

TEST_F(GwTunnelTest, FailedJoinThenTickGivesUp) {
  const MeetingJoinInfo info = SampleJoin();
  ASSERT_TRUE(gw_->JoinMeeting(&info));
  LoginResult(5);
  EXPECT_EQ(Strings{"join:5"}, gwNotify_.Take());
  EXPECT_EQ(kGwNotJoined, gw_->GetState());
  // After a failed join there is no meeting to return to, so the tunnel votes 2 and the login
  // object's notify objects hear nothing.
  EXPECT_EQ(std::vector<int32_t>{2}, gwFake_->Vote());
  EXPECT_TRUE(notify_.Events().empty());
}

TEST_F(GwTunnelTest, JoinFailingInsideLoginOldGwLeavesNothingPending) {
  // The failure is reported before LoginOldGw returns. JoinMeeting still answers true, since the
  // request was accepted, but must not set the state back to joining afterwards.
  gwFake_->onLogin = [&] { LoginResult(30); };
  const MeetingJoinInfo info = SampleJoin();
  ASSERT_TRUE(gw_->JoinMeeting(&info));
  EXPECT_EQ(Strings{"join:30"}, gwNotify_.Take());
  EXPECT_EQ(kGwNotJoined, gw_->GetState());
  EXPECT_FALSE(gw_->JoinPending());
  // The vote is 2 as after a late failure, and no 50001 follows because the join was already
  // answered.
  EXPECT_EQ(std::vector<int32_t>{2}, gwFake_->Vote());
  EXPECT_TRUE(gwNotify_.Events().empty());
}

TEST_F(GwTunnelTest, ReconnectionIsReportedThroughTheLoginObjectAsType2) {
  const MeetingJoinInfo info = SampleJoin();
  ASSERT_TRUE(gw_->JoinMeeting(&info));
  LoginResult(0);
  gwNotify_.Take();
  EXPECT_EQ(std::vector<int32_t>{1}, gwFake_->Vote());
  EXPECT_EQ(std::vector<int32_t>{1}, gwFake_->Vote());
  // The second vote belongs to the same outage: ready:2 comes once, start:2 with each vote.
  EXPECT_EQ((Strings{"ready:2", "start:2", "start:2"}), notify_.Take());
  EXPECT_EQ(kGwJoining, gw_->GetState());
  gwFake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnReconnectFailed(30, nullptr); });
  gwFake_->Fire([](nerova::IKvpConnectionListener* l) { l->OnReconnectSucess(); });
  EXPECT_EQ((Strings{"fail:2:30", "success:2"}), notify_.Take());
  EXPECT_EQ(kGwJoined, gw_->GetState());
  // The join was answered before the outage, so the tunnel's own notify object gets neither a
  // 50001 nor a second join result.
  EXPECT_TRUE(gwNotify_.Events().empty());
}

TEST_F(GwTunnelTest, JoinPendingWhenTheConnectionDropsIsAnswered50001) {
  const MeetingJoinInfo info = SampleJoin();
  ASSERT_TRUE(gw_->JoinMeeting(&info));
  EXPECT_EQ(std::vector<int32_t>{1}, gwFake_->Vote());
  EXPECT_EQ(Strings{"join:50001"}, gwNotify_.Take());
  // No ready:2 here, unlike an outage after joining: the connection dropped before the meeting was
  // joined.
  EXPECT_EQ(Strings{"start:2"}, notify_.Take());
  EXPECT_EQ(std::vector<int32_t>{1}, gwFake_->Vote());
  EXPECT_TRUE(gwNotify_.Events().empty());
}

TEST_F(GwTunnelTest, UninitModelStopsListening) {
  gw_->UninitModel();
  EXPECT_EQ(0u, gwFake_->ListenerCount());
  EXPECT_TRUE(log_.Contains("GwConnectionImp Unregister kvp connection listen successed.\n"));
}

}  // namespace
}  // namespace onlinemanager
