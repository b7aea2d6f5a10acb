// Platform login end to end: the online manager with the real platform
// connection against the loopback platform server, the access point on the
// HTTPS test server. Login over both address forms, refused access answers,
// result mapping, conflicting and forced logins, logout, and reconnection of
// a dropped platform or gateway session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvp_port/kvpconnectionimpl.h"
#include "onlinemanager/onlinelog.h"
#include "onlinemanager/useronlineimp.h"
#include "platformclients.h"

namespace onlinemanager::e2e {
namespace {

// The meeting of these tests and the group id the platform tunnel joins.
constexpr GUID kMeeting = {0x0a1b2c3d, 0x0405, 0x0607, {0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}};
const char* const kGroup = "0a1b2c3d-0405-0607-0809-0a0b0c0d0e0f";

// The login request as it travels on the wire.
std::string LoginText(const std::string& user, const std::string& device, int force) {
  return "{\"business\":\"BASE\",\"id\":10000,\"app_id\":\"app-1\",\"token\":\"tok-" + user + "\",\"user_id\":\"" + user +
         "\",\"protocol_version\":\"0.0.2\",\"company_id\":\"77\",\"mutex_type\":\"pc\",\"extend_info\":\"{\\\"tt\\\":1}\","
         "\"force_login\":" +
         std::to_string(force) + ",\"registered_user\":1,\"os_type\":\"ios\",\"client_guid\":\"" + device + "\"}";
}

std::string Property(IPaasOnline* paas, int32_t key) {
  char buffer[256] = {};
  if (!paas->GetConnectProperty(key, buffer, sizeof(buffer))) return "(none)";
  return buffer;
}

using PlatformLoginTest = PlatformFixture;

// The online manager's module logger goes with the framework that made it:
// a framework started again in the same process (the app signing in anew)
// starts cleanly and the online manager logs to the new one.
TEST(OnlineManagerFrameworkTest, TheFrameworkStartsAgainAfterOneWithAnOnlineManager) {
  testing_support::TempHome home;
  const std::wstring wide(home.path().begin(), home.path().end());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    IComponentFactory* factory = nullptr;
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, wide.c_str(), &factory));
    {
      PlatformClient client(factory, nullptr, 1001, "dev-1001");
      ASSERT_TRUE(client.ok());
      EXPECT_NE(nullptr, g_onlineManagerLog.mgr.load());
    }
    wmultiavmp::CSessionExecutorCenter::GetInstance().Uninitialize();
    ASSERT_EQ(S_OK, ReleaseFrameWork());
    EXPECT_EQ(nullptr, g_onlineManagerLog.mgr.load());
  }
}

TEST_F(PlatformLoginTest, LogsInThroughTheAccessPointOrAnAddressLink) {
  struct Case {
    const char* name;
    bool accessPoint;
    bool upperScheme;
    Strings statuses;
  };
  const Strings viaAccess = {"CONN_STATUS_UNCONNECT>CONN_STATUS_ACCESSQUERYING",
                             "CONN_STATUS_ACCESSQUERYING>CONN_STATUS_CP_CONNECTING",
                             "CONN_STATUS_CP_CONNECTING>CONN_STATUS_CP_CONNECTED",
                             "CONN_STATUS_CP_CONNECTED>CONN_STATUS_LOGINED"};
  const Strings direct = {"CONN_STATUS_UNCONNECT>CONN_STATUS_CP_CONNECTING",
                          "CONN_STATUS_CP_CONNECTING>CONN_STATUS_CP_CONNECTED",
                          "CONN_STATUS_CP_CONNECTED>CONN_STATUS_LOGINED"};
  const std::vector<Case> cases = {
      {"https access point", true, false, viaAccess},
      {"HTTPS in capitals", true, true, viaAccess},
      {"bare address link", false, false, direct},
  };
  PlatformClient* client = NewClient(1001);
  CaptureConnectionLog();
  int queries = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    avLog_.Take();
    server_->ClearRecords();
    client->paasNotify.Take();
    std::string address = server_->AddrLink();
    if (c.accessPoint) {
      address = AccessUrl();
      if (c.upperScheme) address.replace(0, 5, "HTTPS");
    }
    ASSERT_TRUE(client->LogIn(address));
    EXPECT_EQ(Strings{"online"}, client->paasNotify.Events());
    // Only the moves between different statuses.
    Strings moves;
    for (const std::string& m : StatusChanges()) {
      const size_t gt = m.find('>');
      if (m.substr(0, gt) != m.substr(gt + 1)) moves.push_back(m);
    }
    EXPECT_EQ(c.statuses, moves);
    if (c.accessPoint) {
      ++queries;
      const servers::webapi::Fields query = accessPoint_.lastQuery();
      const servers::webapi::Fields expected = {{"appType", "3"}, {"appId", kAppId}, {"ver", "0.0.2"},
                                       {"comid", "77"},  {"os", "ios"}};
      EXPECT_EQ(expected, query);
    }
    EXPECT_EQ(queries, accessPoint_.queries());
    EXPECT_EQ(Strings{LoginText("1001", "dev-1001", 0)}, ReceivedTexts(10000, ""));
    EXPECT_TRUE(server_->IsLoggedIn("1001"));
    EXPECT_EQ("true", Property(client->paas(), kPropertyLoggedIn));
    EXPECT_EQ(nerova::kKvpStatusLoggedIn, static_cast<int>(client->Connection()->GetStatus()));
    // The token never reaches the log in the clear.
    EXPECT_EQ(0, avLog_.Count("tok-1001"));
    EXPECT_GT(avLog_.Count("***"), 0);
    ASSERT_TRUE(client->paas()->Logout());
    ASSERT_TRUE(client->WaitPaas("offline:0"));
  }
}

// Values of the access query reach the access point as they were, however
// they are written.
TEST_F(PlatformLoginTest, AccessQueryValuesArriveIntact) {
  const std::string app = "app 1&x=y#z";
  accessPoint_.SetAddress(app, server_->AddrLink());
  PlatformClient* client = NewClient(1001);
  server_->AddAccount("1001", app, "tok-1001");  // in place of the default app id
  client->appId = app;
  ASSERT_TRUE(client->LogIn(AccessUrl()));
  const servers::webapi::Fields expected = {{"appType", "3"}, {"appId", app}, {"ver", "0.0.2"}, {"comid", "77"}, {"os", "ios"}};
  EXPECT_EQ(expected, accessPoint_.lastQuery());
}

TEST_F(PlatformLoginTest, RefusedAccessAnswersGiveThirty) {
  struct Case {
    const char* name;
    const char* reply;  // null: no such page
  };
  const std::vector<Case> cases = {
      {"failure code", R"({"code":1,"result":"TCP:127.0.0.1:1;"})"},
      {"code as text", nullptr},
      {"empty result", R"({"code":0,"result":""})"},
      {"no result", R"({"code":0})"},
      {"result not text", R"({"code":0,"result":5})"},
      {"not json", "<html>no</html>"},
      {"no such page", nullptr},
  };
  PlatformClient* client = NewClient(1001);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->paasNotify.Take();
    std::string url = AccessUrl();
    if (std::string(c.name) == "code as text") {
      accessPoint_.SetFixedReply("{\"code\":\"0\",\"result\":\"" + server_->AddrLink() + "\"}");
    } else if (c.reply != nullptr) {
      accessPoint_.SetFixedReply(std::string(c.reply));
    } else {
      accessPoint_.SetFixedReply(std::nullopt);
      url = web_.BaseUrl() + "/nothing-here";
    }
    ASSERT_TRUE(client->paas()->Login(client->Params(url), false));
    ASSERT_TRUE(client->WaitPaas("offline:30"));
    EXPECT_EQ(Strings{"offline:30"}, client->paasNotify.Events());
    EXPECT_EQ("false", Property(client->paas(), kPropertyLoggedIn));
  }
  EXPECT_TRUE(server_->Received(10000).empty());
  EXPECT_EQ(0u, server_->OpenSessions());
}

TEST_F(PlatformLoginTest, PlatformResultsMapToTheConnectionsCodes) {
  const std::vector<std::pair<int, uint32_t>> cases = {
      {1000000, 32}, {1000001, 33}, {1000002, 33}, {1000003, 301}, {1000004, 71}, {1000005, 72},
      {1000006, 1},  {1000007, 70}, {1000008, 34}, {1000009, 301}, {1000010, 36}, {1000011, 301},
      {999999, 301}, {5, 301},
  };
  PlatformClient* client = NewClient(1001);
  for (const auto& [result, code] : cases) {
    SCOPED_TRACE(result);
    client->paasNotify.Take();
    server_->ScriptLogin("1001", result, "other-device", "1", "{\"tt\":2}");
    ASSERT_TRUE(client->paas()->Login(client->Params(server_->AddrLink()), false));
    const std::string expected = "offline:" + std::to_string(code);
    ASSERT_TRUE(client->WaitPaas(expected));
    EXPECT_EQ(Strings{expected}, client->paasNotify.Events());
    EXPECT_EQ("false", Property(client->paas(), kPropertyLoggedIn));
    if (code == 36) {
      EXPECT_EQ("1", Property(client->paas(), kPropertyConflictCustomState));
      EXPECT_EQ("other-device", Property(client->paas(), kPropertyConflictClientGuid));
    }
  }
  // The refused sessions are closed.
  EXPECT_TRUE(WaitUntil([&] { return server_->OpenSessions() == 0; }, kBound));
  server_->ClearLoginScript("1001");
  client->paasNotify.Take();
  EXPECT_TRUE(client->LogIn(server_->AddrLink()));
}

// A second device of the same account is refused with 36 and learns that the
// first is in a meeting; logging in with force then pushes the first out.
TEST_F(PlatformLoginTest, ConflictingLoginThenForcedLoginPushesTheFirstOut) {
  PlatformClient* first = NewClient(1001, "dev-a");
  PlatformClient* second = NewClient(1001, "dev-b");
  ASSERT_TRUE(first->LogIn(server_->AddrLink()));
  std::string inMeeting;
  ASSERT_TRUE(PaasStatusUtil::MakeWithStatus(PaasStatusUtil::kInMeeting, &inMeeting));
  ASSERT_TRUE(first->presence()->SetSelfCustomInfo(inMeeting.c_str()));
  ASSERT_TRUE(server_->WaitForReceived(12006));

  ASSERT_TRUE(second->paas()->Login(second->Params(server_->AddrLink()), false));
  ASSERT_TRUE(second->WaitPaas("offline:36"));
  EXPECT_EQ(Strings{"offline:36"}, second->paasNotify.Take());
  EXPECT_EQ("dev-a", Property(second->paas(), kPropertyConflictClientGuid));
  const std::string state = Property(second->paas(), kPropertyConflictCustomState);
  EXPECT_TRUE(PaasStatusUtil::ExistWithCustomInfo(state.c_str(), PaasStatusUtil::kInMeeting)) << state;
  EXPECT_EQ(Strings{"online"}, first->paasNotify.Events());

  ASSERT_TRUE(second->LogIn(server_->AddrLink(), true));
  ASSERT_TRUE(first->WaitPaas("offline:50002"));
  EXPECT_EQ((Strings{"online", "offline:50002"}), first->paasNotify.Events());
  EXPECT_EQ((Strings{LoginText("1001", "dev-a", 0), LoginText("1001", "dev-b", 0), LoginText("1001", "dev-b", 1)}),
            ReceivedTexts(10000, ""));
  EXPECT_EQ("false", Property(first->paas(), kPropertyLoggedIn));
}

TEST_F(PlatformLoginTest, ForcedLogoutIsReportedAndNotReconnected) {
  PlatformClient* client = NewClient(1001);
  ASSERT_TRUE(client->LogIn(server_->AddrLink()));
  IMeetingTunnel* tunnel = client->tunnel();
  MeetingJoinInfo info;
  info.guid = kMeeting;
  ASSERT_TRUE(tunnel->JoinMeeting(&info));
  ASSERT_TRUE(client->WaitTunnel("join:0"));

  auto* connection = static_cast<kvp_port::KvpConnectionImpl*>(client->Connection());
  ASSERT_TRUE(server_->ForceLogout("1001"));
  ASSERT_TRUE(client->WaitPaas("offline:50002"));
  // The platform asked it to go: its ticks go on, but none of them asks to
  // reconnect or logs in again; its own later Relogin does.
  const uint32_t ticks = connection->TickCount();
  ASSERT_TRUE(WaitUntil([&] { return connection->TickCount() >= ticks + 20; }, kBound));
  EXPECT_EQ((Strings{"online", "offline:50002"}), client->paasNotify.Events());
  EXPECT_EQ(1u, server_->Received(10000).size());
  EXPECT_TRUE(client->paas()->Relogin(false));
  ASSERT_TRUE(WaitUntil([&] { return client->paasNotify.Events().size() == 3; }, kBound));
  EXPECT_EQ((Strings{"online", "offline:50002", "online"}), client->paasNotify.Events());
  EXPECT_EQ(2u, server_->Received(10000).size());
  EXPECT_TRUE(server_->Received(10002).empty());
}

TEST_F(PlatformLoginTest, LogoutLeavesTheGroupAndLogsOut) {
  PlatformClient* client = NewClient(1001);
  ASSERT_TRUE(client->LogIn(server_->AddrLink()));
  MeetingJoinInfo info;
  info.guid = kMeeting;
  ASSERT_TRUE(client->tunnel()->JoinMeeting(&info));
  ASSERT_TRUE(client->WaitTunnel("join:0"));
  EXPECT_EQ(Strings{"1001"}, server_->GroupMembers(kGroup));
  EXPECT_EQ(Strings{std::string("{\"business\":\"GS\",\"id\":14100,\"group_id\":\"") + kGroup + "\"}"},
            ReceivedTexts(14100, "1001"));

  ASSERT_TRUE(client->paas()->Logout());
  ASSERT_TRUE(client->WaitPaas("offline:0"));
  ASSERT_TRUE(server_->WaitForReceived(10002));
  EXPECT_EQ(Strings{"{\"business\":\"GS\",\"id\":14102}"}, ReceivedTexts(14102, "1001"));
  EXPECT_EQ(Strings{"{\"business\":\"BASE\",\"id\":10002}"}, ReceivedTexts(10002, "1001"));
  // Leave before logout.
  EXPECT_LT(server_->Received(14102)[0].order, server_->Received(10002)[0].order);
  EXPECT_TRUE(WaitUntil([&] { return !server_->IsLoggedIn("1001"); }, kBound));
  EXPECT_TRUE(server_->GroupMembers(kGroup).empty());
  EXPECT_EQ("false", Property(client->paas(), kPropertyLoggedIn));
  EXPECT_EQ(nerova::kKvpStatusUnconnected, static_cast<int>(client->Connection()->GetStatus()));
}

TEST_F(PlatformLoginTest, DroppedSessionInAGroupLogsInAgainAndRejoins) {
  PlatformClient* client = NewClient(1001);
  // A forced login at first: the reconnect asks without force.
  ASSERT_TRUE(client->LogIn(server_->AddrLink(), true));
  MeetingJoinInfo info;
  info.guid = kMeeting;
  ASSERT_TRUE(client->tunnel()->JoinMeeting(&info));
  ASSERT_TRUE(client->WaitTunnel("join:0"));
  ASSERT_EQ(nerova::kKvpStatusGroupJoined, static_cast<int>(client->Connection()->GetStatus()));
  client->paasNotify.Take();
  server_->ClearRecords();

  ASSERT_TRUE(server_->DropSession("1001"));
  ASSERT_TRUE(client->WaitPaas("success:1"));
  EXPECT_EQ((Strings{"ready:1", "start:1", "success:1"}), client->paasNotify.Events());
  EXPECT_EQ(Strings{LoginText("1001", "dev-1001", 0)}, ReceivedTexts(10000, "1001"));
  EXPECT_EQ(Strings{std::string("{\"business\":\"GS\",\"id\":14100,\"group_id\":\"") + kGroup + "\"}"},
            ReceivedTexts(14100, "1001"));
  EXPECT_EQ(Strings{"1001"}, server_->GroupMembers(kGroup));
  EXPECT_EQ(nerova::kKvpStatusGroupJoined, static_cast<int>(client->Connection()->GetStatus()));
  // The tunnel's join is not reported again; the presence refreshes.
  EXPECT_EQ(Strings{"join:0"}, client->tunnelNotify.Events());
  EXPECT_TRUE(server_->WaitForReceived(12119));
}

TEST_F(PlatformLoginTest, AStrategyAnsweringTwoStopsTheReconnection) {
  PlatformClient* client = NewClient(1001);
  PlatformClient* other = NewClient(1002);
  ASSERT_TRUE(other->LogIn(server_->AddrLink()));
  ASSERT_TRUE(client->LogIn(server_->AddrLink()));
  // Its presence table knows the other user.
  ASSERT_TRUE(WaitUntil([&] { return client->Status(1002).status == 1; }, kBound));
  client->strategy.answer = 2;
  client->paasNotify.Take();
  server_->ClearRecords();

  ASSERT_TRUE(server_->DropSession("1001"));
  ASSERT_TRUE(client->WaitPaas("fail:1:50010"));
  EXPECT_EQ((Strings{"ready:1", "fail:1:50010"}), client->paasNotify.Events());
  EXPECT_EQ(0, client->Status(1002).status);  // the table was cleared
  EXPECT_TRUE(client->Status(1002).terminalInfos.empty());
  EXPECT_TRUE(ReceivedTexts(10000, "").empty());
  EXPECT_EQ(nerova::kKvpStatusUnconnected, static_cast<int>(client->Connection()->GetStatus()));
  // Offline now: a Relogin logs in again.
  client->strategy.answer = 1;
  EXPECT_TRUE(client->paas()->Relogin(false));
  ASSERT_TRUE(client->WaitPaas("online"));
}

// Keeps the connection's thread inside the report that the reconnection
// stopped until the test lets it go, and notes the connection's tick count
// there: the tick that gave up has ended once the count is past it.
class HoldingStopRecorder : public testfakes::PaasRecorder {
 public:
  explicit HoldingStopRecorder(kvp_port::KvpConnectionImpl* connection) : connection_(connection) {}
  void OnReconnectFail(int32_t type, uint32_t code) override {
    testfakes::PaasRecorder::OnReconnectFail(type, code);
    if (code != kCodeReconnectStopped) return;
    tick.store(connection_->TickCount());
    stopped.store(true);
    WaitUntil([&] { return release.load(); }, kBound);
  }
  std::atomic<bool> stopped{false};
  std::atomic<bool> release{false};
  std::atomic<uint32_t> tick{0};

 private:
  kvp_port::KvpConnectionImpl* connection_;
};

// The user logs in again as soon as the stop is reported, while the
// connection's thread is still in the tick that gave up: the end of that
// tick leaves the new login alone.
TEST_F(PlatformLoginTest, ALoginRightAfterTheStopIsNotUndoneByTheEndOfTheReconnection) {
  PlatformClient* client = NewClient(1001);
  ASSERT_TRUE(client->LogIn(server_->AddrLink()));
  auto* connection = static_cast<kvp_port::KvpConnectionImpl*>(client->Connection());
  HoldingStopRecorder holding(connection);
  client->paas()->AddNotify(&holding);
  // Let go and unhooked however the test ends (removal waits for a call in
  // progress).
  struct Unhook {
    IPaasOnline* paas;
    HoldingStopRecorder* holding;
    ~Unhook() {
      holding->release.store(true);
      paas->RemoveNotify(holding);
    }
  } unhook{client->paas(), &holding};
  client->strategy.answer = 2;
  client->paasNotify.Take();
  server_->ClearRecords();

  ASSERT_TRUE(server_->DropSession("1001"));
  ASSERT_TRUE(WaitUntil([&] { return holding.stopped.load(); }, kBound));
  client->strategy.answer = 1;
  const bool relogin = client->paas()->Relogin(false);
  holding.release.store(true);
  EXPECT_TRUE(relogin);
  ASSERT_TRUE(WaitUntil([&] { return connection->TickCount() > holding.tick.load(); }, kBound));
  ASSERT_TRUE(WaitUntil([&] { return client->paasNotify.Has("online") || client->HasOffline(); }, kBound));
  EXPECT_EQ((Strings{"ready:1", "fail:1:50010", "online"}), client->paasNotify.Events());
  EXPECT_EQ(Strings{LoginText("1001", "dev-1001", 0)}, ReceivedTexts(10000, "1001"));
  EXPECT_TRUE(server_->Received(10002).empty());
  EXPECT_TRUE(server_->IsLoggedIn("1001"));
  EXPECT_EQ(nerova::kKvpStatusLoggedIn, static_cast<int>(client->Connection()->GetStatus()));
  EXPECT_EQ("true", Property(client->paas(), kPropertyLoggedIn));
}

TEST_F(PlatformLoginTest, AStrategyAnsweringLaterWaitsThenGoesOn) {
  PlatformClient* client = NewClient(1001);
  ASSERT_TRUE(client->LogIn(server_->AddrLink()));
  client->strategy.answer = 0;
  client->paasNotify.Take();
  ASSERT_TRUE(server_->DropSession("1001"));
  ASSERT_TRUE(client->WaitPaas("ready:1"));
  // Each tick asks again; nothing logs in while the answer is "not now".
  ASSERT_TRUE(WaitUntil([&] { return client->strategy.asked.load() >= 5; }, kBound));
  EXPECT_EQ(1u, server_->Received(10000).size());
  client->strategy.answer = 1;
  ASSERT_TRUE(client->WaitPaas("success:1"));
  EXPECT_EQ((Strings{"ready:1", "start:1", "success:1"}), client->paasNotify.Events());
  EXPECT_EQ(2u, server_->Received(10000).size());
}

TEST_F(PlatformLoginTest, AGatewayLoginReconnectsToo) {
  PlatformClient* client = NewClient(1001);
  IMeetingTunnel* gateway = nullptr;
  ASSERT_EQ(S_OK, client->manager()->GetMeetingTunnel(kTunnelGateway, &gateway));
  MeetingJoinInfo info;
  info.guid = kMeeting;
  info.userId = 1001;
  info.checkCode = 987654321;
  info.destAppId = 1;
  info.serverAddr = server_->AddrLink();
  CaptureConnectionLog();
  ASSERT_TRUE(gateway->JoinMeeting(&info));
  ASSERT_TRUE(WaitUntil([&] { return client->gatewayNotify.Has("join:0"); }, kBound));
  const std::string login =
      "<cmd id=\"8701\"><Guid val=\"{0a1b2c3d-0405-0607-0809-0a0b0c0d0e0f}\" /><FrontUserID val=\"1001\" />"
      "<CheckCode val=\"987654321\" /><ClientVersion val=\"gwcp\" /></cmd>";
  EXPECT_EQ(Strings{login}, ReceivedTexts(8701, ""));
  EXPECT_EQ(0, avLog_.Count("987654321"));  // the check code is not logged
  nerova::IKvpConnection* connection = client->Connection();
  ASSERT_NE(nullptr, connection);
  EXPECT_EQ(0u, connection->GetServerType());
  EXPECT_EQ("7001", connection->GetMixerUserId());

  ASSERT_TRUE(server_->DropSession("1001"));
  ASSERT_TRUE(client->WaitPaas("success:2"));
  EXPECT_EQ((Strings{"ready:2", "start:2", "success:2"}), client->paasNotify.Events());
  EXPECT_EQ((Strings{login, login}), ReceivedTexts(8701, ""));
  EXPECT_EQ(Strings{"join:0"}, client->gatewayNotify.Events());
  // The platform login was never touched.
  EXPECT_TRUE(server_->Received(10000).empty());

  ASSERT_TRUE(gateway->LeaveMeeting());
  ASSERT_TRUE(WaitUntil([&] { return client->gatewayNotify.Has("leave:0"); }, kBound));
}

}  // namespace
}  // namespace onlinemanager::e2e
