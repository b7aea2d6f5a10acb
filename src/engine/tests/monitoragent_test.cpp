// The monitor agent end to end over loopback against test access and analysis servers.
#include "engine/monitoragent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/frameworkobject.h"
#include "testing/agentservers.h"
#include "testing/temphome.h"

namespace {

using testing_support::AgentServer;
using testing_support::AgentServerPair;
using testing_support::WaitUntil;

// Ceiling for each single wait on the servers' or the agent's threads. It leaves room for a slow
// machine and is not an expected duration.
constexpr std::chrono::milliseconds kBoundMs{20000};

// Gives each test a fresh home folder, an initialised framework and a stopped agent. The agent is
// built with null arguments and gets its component provider in SetUp, because the factory does not
// exist before then. Members are destroyed in reverse order, so home_ outlives agent_.
class MonitorAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widens the path byte by byte, which is correct for ASCII paths.
    std::string p = home_.path();
    std::wstring wide(p.begin(), p.end());
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, wide.c_str(), &factory_));
    agent_.SetComponentProvider(factory_);
    MonitorAgent::Timings t;
    t.stepMs = 300;  // quick reconnects keep the test short
    t.heartbeatMs = 200;
    // Longer than kBoundMs, so the silence limit does not cut a link in the middle of a wait. The
    // silence test sets its own shorter value.
    t.silenceMs = 90000;
    agent_.SetTimings(t);
  }
  void TearDown() override {
    // The agent stops first because it works with the factory that ReleaseFrameWork gives up. Some
    // tests have stopped it already, so a second Stop has to be harmless.
    agent_.Stop();
    EXPECT_EQ(S_OK, ReleaseFrameWork());
  }
  ::testing::AssertionResult Online() {
    // Returns an AssertionResult so that a timed-out wait prints the state the agent was stuck in.
    if (WaitUntil([&] { return agent_.GetState() == MonitorAgent::kOnline; }, kBoundMs))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "agent state " << agent_.GetState();
  }

  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  MonitorAgent agent_{nullptr, nullptr};
};

// Each Start here lacks one thing, a provider or a text, and must be refused before a thread or
// connection exists. The port is therefore just a filler.
TEST_F(MonitorAgentTest, StartNeedsProviderAndAllTexts) {
  MonitorAgent bare(nullptr, nullptr);
  EXPECT_FALSE(bare.Start("127.0.0.1", 1, "a", "t", "u"));
  EXPECT_FALSE(agent_.Start(nullptr, 1, "a", "t", "u"));
  EXPECT_FALSE(agent_.Start("127.0.0.1", 1, "a", nullptr, "u"));
  EXPECT_EQ(MonitorAgent::kStopped, agent_.GetState());
  EXPECT_FALSE(agent_.Report("{}", "qos"));
}

TEST_F(MonitorAgentTest, LogsInFollowsRedirectAuthenticatesReportsAndHeartbeats) {
  AgentServerPair servers;
  ASSERT_TRUE(agent_.Start("127.0.0.1", servers.access.port(), "app7", "tok", "user9"));
  // A running agent refuses a second Start, even with the same arguments.
  EXPECT_FALSE(agent_.Start("127.0.0.1", servers.access.port(), "app7", "tok", "user9"));
  ASSERT_TRUE(Online());

  auto login = servers.access.messages();
  ASSERT_FALSE(login.empty());
  // The login, id 1, goes to the access server and the authentication, id 2, to the analysis
  // server it redirects to. The frame id is repeated as msgId in the JSON.
  EXPECT_EQ(1u, login[0].id);
  EXPECT_EQ("{\"msgId\":1,\"appid\":\"app7\",\"userid\":\"user9\",\"type\":4}", login[0].json);
  auto auth = servers.analysis.messages();
  ASSERT_FALSE(auth.empty());
  EXPECT_EQ(2u, auth[0].id);
  EXPECT_EQ("{\"msgId\":2,\"appid\":\"app7\",\"token\":\"tok\",\"userid\":\"user9\",\"type\":4}", auth[0].json);

  ASSERT_TRUE(agent_.Report("{\"a\":\"x\\\"y\"}", "qos"));
  ASSERT_TRUE(WaitUntil([&] { return servers.analysis.CountOf(5) == 1; }, kBoundMs));
  for (const auto& m : servers.analysis.messages()) {
    if (m.id == 5) {
      // The report travels as a JSON string inside JSON, so its quotes and backslashes are escaped
      // once more: the two characters \" in the input arrive as \\\". The second argument, qos,
      // ends up as the tail of dest.
      EXPECT_EQ("{\"msgId\":5,\"dest\":\"/service/analysis/qos\",\"payload\":\"{\\\"a\\\":\\\"x\\\\\\\"y\\\"}\"}", m.json);
    }
  }

  // Two heartbeats rather than one show that the timer repeats.
  ASSERT_TRUE(WaitUntil([&] { return servers.analysis.CountOf(9) >= 2; }, kBoundMs));
  EXPECT_EQ(MonitorAgent::kOnline, agent_.GetState());

  agent_.Stop();
  EXPECT_EQ(MonitorAgent::kStopped, agent_.GetState());
  ASSERT_TRUE(WaitUntil([&] { return servers.analysis.CountOf(8) == 1; }, kBoundMs));
  EXPECT_FALSE(agent_.Report("{}", "qos"));
}

TEST_F(MonitorAgentTest, ReconnectsAfterServerDropsIt) {
  AgentServerPair servers;
  ASSERT_TRUE(agent_.Start("127.0.0.1", servers.access.port(), "a", "t", "u"));
  ASSERT_TRUE(Online());
  servers.analysis.DropClient();
  // A reconnect begins again at the access server, so both accept counts must grow. This wait has
  // to come before Online(), which could otherwise succeed on the old state before the agent
  // notices the drop.
  ASSERT_TRUE(WaitUntil([&] { return servers.access.accepted() >= 2 && servers.analysis.accepted() >= 2; }, kBoundMs));
  ASSERT_TRUE(Online());
  EXPECT_TRUE(agent_.Report("{}", "evt"));
}

TEST_F(MonitorAgentTest, RefusedLoginDropsTheLinkAtOnce) {
  AgentServerPair servers;
  servers.access.SetLoginResult(3);
  MonitorAgent::Timings slow;
  slow.stepMs = 600000;  // only the refusal, never a time-out, can end the step
  agent_.SetTimings(slow);
  ASSERT_TRUE(agent_.Start("127.0.0.1", servers.access.port(), "a", "t", "u"));
  ASSERT_TRUE(WaitUntil([&] { return agent_.GetState() == MonitorAgent::kWaitReconnect; }, kBoundMs));
  // One login and no more: with the long step the agent stays in kWaitReconnect, so these counts
  // hold still while they are read.
  EXPECT_EQ(1u, servers.access.CountOf(1));
  EXPECT_EQ(0u, servers.access.CountOf(8));  // not logged in, so no logout
  EXPECT_EQ(0, servers.analysis.accepted());
}

TEST_F(MonitorAgentTest, ReportWhileAuthenticatingIsRefused) {
  AgentServerPair servers;
  // Leaving the authentication unanswered holds the agent between login and online, the state in
  // which Report must refuse.
  servers.analysis.SetAnswerAuth(false);
  ASSERT_TRUE(agent_.Start("127.0.0.1", servers.access.port(), "a", "t", "u"));
  ASSERT_TRUE(WaitUntil([&] { return servers.analysis.CountOf(2) == 1; }, kBoundMs));
  EXPECT_FALSE(agent_.Report("{}", "qos"));
  agent_.Stop();
  // Logout is sent from authentication too; the server counts it on its own
  // thread, so it is awaited rather than read at once.
  EXPECT_TRUE(WaitUntil([&] { return servers.analysis.CountOf(8) == 1; }, kBoundMs));
  EXPECT_EQ(1u, servers.analysis.CountOf(8));
  EXPECT_EQ(0u, servers.analysis.CountOf(5));
}

TEST_F(MonitorAgentTest, SilentServerIsLeftAndReconnected) {
  MonitorAgent::Timings t;
  t.stepMs = 200;
  t.heartbeatMs = 100;
  // Room for about four heartbeats of 100 ms before the silence counts as a lost server, which is
  // why the test can ask for at least three.
  t.silenceMs = 400;
  agent_.SetTimings(t);
  AgentServerPair servers;
  ASSERT_TRUE(agent_.Start("127.0.0.1", servers.access.port(), "a", "t", "u"));
  ASSERT_TRUE(Online());
  servers.analysis.SetAnswerHeartbeats(false);
  // The agent says logout, id 8, on the silent link before it leaves it and starts over at the
  // access server.
  ASSERT_TRUE(WaitUntil([&] { return servers.analysis.CountOf(8) >= 1; }, kBoundMs));
  ASSERT_TRUE(WaitUntil([&] { return servers.access.accepted() >= 2; }, kBoundMs));
  EXPECT_GE(servers.analysis.CountOf(9), 3u);  // heartbeats went out while it waited
}

// Bad frames from the server are dropped; the agent stays usable.
TEST_F(MonitorAgentTest, BadFramesAreDroppedWithoutCrash) {
  // One bad frame, with whether the agent must give up the connection over it or just skip it.
  struct Case {
    const char* what;
    std::string bytes;
    bool dropsLink;
  };
  // A frame starts with a four-byte length and a four-byte id, high byte first. A bad body leaves
  // the frame borders known, so reading can go on; a length of 2, too small for the id, or of
  // 0x7fffffff loses them, so the link must go. The explicit size 8 keeps the zero bytes in the
  // string.
  const Case cases[] = {
      {"not JSON", AgentServer::Frame(4, "{not json"), false},
      {"other id", AgentServer::Frame(7, "{\"action\":2,\"result\":1}"), false},
      {"no action", AgentServer::Frame(4, "{\"result\":1}"), false},
      {"length below id", std::string("\0\0\0\2\0\0\0\4", 8), true},
      {"length beyond buffer", std::string("\x7f\xff\xff\xff\0\0\0\4", 8), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentServerPair servers;
    ASSERT_TRUE(agent_.Start("127.0.0.1", servers.access.port(), "a", "t", "u"));
    ASSERT_TRUE(Online());
    const int before = servers.analysis.accepted();
    servers.analysis.SendRaw(c.bytes);
    // A heartbeat answer after the bad frame shows whether the stream stayed in step.
    const size_t beats = servers.analysis.CountOf(9);
    if (c.dropsLink) {
      ASSERT_TRUE(WaitUntil([&] { return servers.analysis.accepted() > before; }, kBoundMs));
    } else {
      // Two further heartbeats, since one may already have been on its way when the bad frame
      // arrived.
      ASSERT_TRUE(WaitUntil([&] { return servers.analysis.CountOf(9) >= beats + 2; }, kBoundMs));
      EXPECT_EQ(before, servers.analysis.accepted());
    }
    ASSERT_TRUE(Online());
    EXPECT_TRUE(agent_.Report("{}", "qos"));
    // The same agent is started again for the next case, so this also covers reuse after Stop.
    agent_.Stop();
  }
}

TEST_F(MonitorAgentTest, TwoMessagesInOneReadAndOneSplitOverReads) {
  AgentServerPair servers;
  ASSERT_TRUE(agent_.Start("127.0.0.1", servers.access.port(), "a", "t", "u"));
  ASSERT_TRUE(Online());
  // Answers of its own would land inside the split frame below.
  servers.analysis.SetAnswerHeartbeats(false);
  const std::string beat = AgentServer::Frame(4, "{\"action\":9,\"result\":0}");
  // Five bytes of this frame go out first: the whole length and one byte of the id. The agent must
  // keep them until the rest arrives.
  const std::string refuse = AgentServer::Frame(4, "{\"action\":2,\"result\":1}");
  // The split refusal must take effect only once whole: online until then.
  servers.analysis.SendRaw(beat + beat + refuse.substr(0, 5));
  ASSERT_TRUE(WaitUntil([&] { return servers.analysis.CountOf(9) >= 2; }, kBoundMs));
  EXPECT_EQ(MonitorAgent::kOnline, agent_.GetState());
  const int before = servers.analysis.accepted();
  servers.analysis.SendRaw(refuse.substr(5));
  // With the frame complete the refusal counts: the agent logs out and then connects anew.
  ASSERT_TRUE(WaitUntil([&] { return servers.analysis.CountOf(8) >= 1; }, kBoundMs));
  ASSERT_TRUE(WaitUntil([&] { return servers.analysis.accepted() > before; }, kBoundMs));
}

}  // namespace
