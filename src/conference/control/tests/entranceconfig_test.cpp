// The entrance configuration request end to end against the loopback
// conference server, and its failure paths.
#include "conference/entranceconfig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "servers/conference/confserver.h"
#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "conference/frontrecords.h"
#include "platform/mainloop.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/roomfixture.h"
#include "testing/temphome.h"

namespace {

using servers::conference::ConfServer;

constexpr uint32_t kBound = 20000;

// Keeps what a request reports. Most waits end on a reply or a failure, so an unexpected failure
// shows up as a failed check at once and not as a timeout.
class Recorder : public IEntranceConfigNotify {
 public:
  void OnEntranceConfigFailed(int32_t code) override { failures.push_back(code); }
  void OnEntranceConfigRep(const char* platformType, const char* configCenterAddr,
                           const EntranceConfigInfo& info) override {
    // The pointers are copied into strings, which must not be done with null, so this relies on
    // the request reporting a missing field as a failure instead. The reply count is raised last,
    // after the fields are filled.
    platform = platformType;
    center = configCenterAddr;
    last = info;
    ++replies;
  }
  // The overload without the configuration info is counted apart, so a test can prove that the
  // full one was used alone.
  void OnEntranceConfigRep(const char*, const char*) override { ++shortReplies; }

  std::vector<int32_t> failures;
  std::string platform;
  std::string center;
  EntranceConfigInfo last;
  int replies = 0;
  int shortReplies = 0;
};

// Prepares a client core on the test's own loop but starts no server, so that a test can pick the
// platform type or run with nothing listening.
class EntranceTest : public testing_support::OwnLoopCoreFixture {
 protected:
  Recorder ui;

  void StartServer(const std::string& platformType) {
    ConfServer::Options options;
    options.platformType = platformType;
    options.configCenterAddr = "https://cc.example:8443/config";
    // A number, a colon and comma-separated values: the first entry comes back as a resolve with
    // Key 1 and two Values.
    options.configCenterResolve = {"1:10.0.0.1,10.0.0.2", "2:10.0.0.3"};
    ASSERT_TRUE(server.Start(options));
  }

  void SetUp() override {
    // A failed ASSERT inside StartCore returns from StartCore alone, so the wrapper is needed to
    // stop the setup here too.
    ASSERT_NO_FATAL_FAILURE(StartCore());
    ClientConfig config;
    // Read, change one field and write back, so the rest of the configuration is kept.
    box->GetConfConfig()->ReadClientConfig(&config);
    config.EntranceSrvAppID = 21;  // the server's entrance application
    box->GetConfConfig()->WriteClientConfig(config);
  }

  void SetLink(const std::string& link) {
    LoginParam login;
    // The cached login is read first for the same reason: the link alone is replaced.
    box->GetLoginInfoFromCache(&login);
    login.LoginAddrLink = link;
    box->SetLoginInfoToCache(login);
  }

  EntranceConfig* Entrance() { return box->GetEntranceConfig(); }
  bool RunUntil(const std::function<bool()>& pred) { return loop.RunUntil(pred, kBound); }
};

TEST_F(EntranceTest, ReplyReachesTheNotifyWhileARoomStateIsCurrent) {
  StartServer("korvana");
  SetLink(server.AddrLink());
  // The entrance session's events are routed by its own key, whatever the
  // current state.
  box->GetStateController()->SetCurrentStateID(6);
  // The answer 1 means that the request is under way. The session id and its routing are already
  // in place before the loop has run once, while the reply needs the loop.
  ASSERT_EQ(1, Entrance()->StartRequest(&ui));
  const uint16_t session = Entrance()->GetSessionID();
  ASSERT_NE(0, session);
  EXPECT_EQ(session, box->GetSessionMsgHandler()->GetEntranceSessionID());
  ASSERT_TRUE(RunUntil([&] { return ui.replies > 0 || !ui.failures.empty(); }));
  EXPECT_TRUE(ui.failures.empty());
  EXPECT_EQ("korvana", ui.platform);
  EXPECT_EQ("https://cc.example:8443/config", ui.center);
  EXPECT_EQ("cc.example:8443/config", ui.last.ConfigCenterAddr);
  ASSERT_EQ(2u, ui.last.Resolves.size());
  EXPECT_EQ(1, ui.last.Resolves[0].Key);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), ui.last.Resolves[0].Values);
  EXPECT_EQ(0, ui.shortReplies);

  // Done closes the session and stops the routing; the state is untouched.
  EXPECT_EQ(1, Entrance()->RequestDone());
  EXPECT_EQ(0, Entrance()->GetSessionID());
  EXPECT_EQ(0, box->GetSessionMsgHandler()->GetEntranceSessionID());
  EXPECT_EQ(nullptr, box->GetSessionDispatcher(kEntranceRouteKey)->GetSink());
  EXPECT_EQ(6, box->GetStateController()->GetCurrentStateID());
}

TEST_F(EntranceTest, RequestAfterTheContainersReleaseStillGetsItsAnswer) {
  StartServer("korvana");
  SetLink(server.AddrLink());
  ASSERT_EQ(1, Entrance()->StartRequest(&ui));
  ASSERT_TRUE(RunUntil([&] { return ui.replies > 0; }));
  Entrance()->RequestDone();
  // The release replaces the session routes; the request object lives on
  // and must route through the new ones.
  box->Release();
  // The services and the link are supplied again after the release, so the second request starts
  // from the same ground as the first.
  box->AttachServices(&factory, factory.network(), static_cast<ISessionManager2*>(sessions));
  SetLink(server.AddrLink());
  Recorder again;
  ASSERT_EQ(1, Entrance()->StartRequest(&again));
  // The dispatcher is looked up afresh, because one fetched before the release would belong to the
  // replaced routes. Its sink must be the same request object as before.
  EXPECT_EQ(Entrance(), box->GetSessionDispatcher(kEntranceRouteKey)->GetSink());
  ASSERT_TRUE(RunUntil([&] { return again.replies > 0 || !again.failures.empty(); }));
  EXPECT_EQ(1, again.replies);
  Entrance()->RequestDone();
}

// Presence is decided by the pointer and not by the length: an empty string is delivered as a
// reply, whereas a null one gives failure -1.
TEST_F(EntranceTest, EmptyPlatformTypeStillCountsAsPresent) {
  StartServer("");
  SetLink(server.AddrLink());
  ASSERT_EQ(1, Entrance()->StartRequest(&ui));
  ASSERT_TRUE(RunUntil([&] { return ui.replies > 0 || !ui.failures.empty(); }));
  EXPECT_TRUE(ui.failures.empty());
  EXPECT_EQ(1, ui.replies);
  EXPECT_EQ("", ui.platform);
  Entrance()->CancelRequest();
}

TEST_F(EntranceTest, SecondRequestReplacesTheFirstSession) {
  StartServer("korvana");
  SetLink(server.AddrLink());
  Recorder first;
  ASSERT_EQ(1, Entrance()->StartRequest(&first));
  const uint16_t firstSession = Entrance()->GetSessionID();
  // Started without ending the first request. The new session takes over the entrance routing, and
  // the first recorder must hear nothing, not even a failure for its dropped session.
  ASSERT_EQ(1, Entrance()->StartRequest(&ui));
  const uint16_t secondSession = Entrance()->GetSessionID();
  EXPECT_NE(firstSession, secondSession);
  EXPECT_EQ(secondSession, box->GetSessionMsgHandler()->GetEntranceSessionID());
  ASSERT_TRUE(RunUntil([&] { return ui.replies > 0 || !ui.failures.empty(); }));
  EXPECT_EQ(1, ui.replies);
  EXPECT_TRUE(ui.failures.empty());
  EXPECT_EQ(0, first.replies);
  EXPECT_TRUE(first.failures.empty());
  // Cancel after the reply ends the request as Done does.
  Entrance()->CancelRequest();
  EXPECT_EQ(0, Entrance()->GetSessionID());
  EXPECT_EQ(0, box->GetSessionMsgHandler()->GetEntranceSessionID());
}

TEST_F(EntranceTest, FailuresReportTheirCodes) {
  // Nothing listens on the port: the session cannot be established.
  const uint16_t port = servers::sessionhost::FreePort(SOCK_STREAM);
  SetLink("tcp:127.0.0.1:" + std::to_string(port) + ";");
  // Starting still succeeds, because the refused connection is noticed later, on the loop.
  ASSERT_EQ(1, Entrance()->StartRequest(&ui));
  ASSERT_TRUE(RunUntil([&] { return !ui.failures.empty(); }));
  EXPECT_EQ((std::vector<int32_t>{4098}), ui.failures);
  // The routing is already cleared by the failure itself, before RequestDone is called.
  EXPECT_EQ(0, box->GetSessionMsgHandler()->GetEntranceSessionID());
  Entrance()->RequestDone();

  // The server goes away after its answer: the closed session is reported.
  ui.failures.clear();
  StartServer("korvana");
  SetLink(server.AddrLink());
  ASSERT_EQ(1, Entrance()->StartRequest(&ui));
  ASSERT_TRUE(RunUntil([&] { return ui.replies > 0; }));
  // RequestDone has not been called yet, so the session is still open when the server stops. That
  // loss gives 4099, where a session that was never established gives 4098.
  server.Stop();
  ASSERT_TRUE(RunUntil([&] { return !ui.failures.empty(); }));
  EXPECT_EQ((std::vector<int32_t>{4099}), ui.failures);
  Entrance()->RequestDone();
  EXPECT_EQ(0, Entrance()->GetSessionID());
}

TEST_F(EntranceTest, RefusedSessionIsReportedInsideTheCall) {
  // A stopped session manager refuses every session.
  SetLink("tcp:127.0.0.1:9;");
  static_cast<ISessionManager2*>(sessions)->Stop();
  // The loop does not run between the call and the checks, so the failure must have been reported
  // before StartRequest returned 0.
  EXPECT_EQ(0, Entrance()->StartRequest(&ui));
  EXPECT_EQ((std::vector<int32_t>{4098}), ui.failures);
  EXPECT_EQ(0, Entrance()->GetSessionID());
}

// The container gets no services and the loop is never run, so the 4098 has to come from inside
// the call.
TEST(EntranceUnstarted, WithoutACoreTheRequestFailsAtOnce) {
  testing_support::TempHome home;
  platform::MainLoop loop;
  MsgMgr hub(&loop);
  CConfDataContainer box(&hub);
  Recorder ui;
  EXPECT_EQ(0, box.GetEntranceConfig()->StartRequest(&ui));
  EXPECT_EQ((std::vector<int32_t>{4098}), ui.failures);
}

// Calls the reply handler directly on a request object of the test's own, which allows null fields
// without a server.
TEST(EntranceReply, MissingFieldGivesMinusOneAndNoNotifyGivesNothing) {
  testing_support::TempHome home;
  platform::MainLoop loop;
  MsgMgr hub(&loop);
  CConfDataContainer box(&hub);
  EntranceConfig entrance(&box);
  EntranceConfigInfo info;
  entrance.OnEntranceConfigRep("p", "c", info);  // no notify: nothing happens
  Recorder ui;
  entrance.StartRequest(&ui);  // fails (core not started) but keeps the notify
  ui.failures.clear();
  // For example, "p" with a null center gives no reply and the single failure -1, while two empty
  // strings give one reply and no failure.
  struct Case {
    const char* platform;
    const char* center;
    bool delivered;
  } cases[] = {{nullptr, "c", false}, {"p", nullptr, false}, {nullptr, nullptr, false}, {"", "", true}};
  for (const Case& c : cases) {
    // Both results are cleared for each case, so the expected values do not add up over the loop.
    ui.failures.clear();
    ui.replies = 0;
    entrance.OnEntranceConfigRep(c.platform, c.center, info);
    EXPECT_EQ(c.delivered ? 1 : 0, ui.replies);
    EXPECT_EQ(c.delivered ? std::vector<int32_t>{} : std::vector<int32_t>{-1}, ui.failures);
  }
}

}  // namespace
