// Reliable sessions across broken links: the acknowledgement buffer is sent
// again after reconnection so that every message arrives once and in order,
// and a link that stays dead ends the session within its reconnect window.
#include "session_fixture.h"
#include "testing/sessiontimes.h"

namespace session_test {
namespace {

using WSessionReconnectTest = TwoManagers;

TEST_F(WSessionReconnectTest, ReliableDataSurvivesLinkBreaksWholeAndInOrder) {
  const uint16_t port = Listen(true, 2);
  ASSERT_NE(port, 0);
  testing_support::LossyRelayOptions options;
  options.seed = 7;
  options.tcpMaxChunk = 97;  // packets cut at every place
  testing_support::LossyRelay relay(testing_support::RelayKind::Tcp, port, options);
  ASSERT_TRUE(relay.ok());
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("TCP", relay.port()), 0, &cid, &sid));

  std::vector<std::string> sent;
  const uint32_t total = 300;
  for (uint32_t i = 0; i < total; ++i) {
    sent.push_back(Message(i, 100 + (i * 37) % 3000));
    ASSERT_TRUE(SendAll(Client(), &clientOwner_, cid, sent.back())) << i;
    if (i == 100 || i == 200) {
      relay.CloseConnections();  // both TCP connections die mid-stream
    }
    if (i % 50 == 0) serverOwner_.Drain(Server());
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        serverOwner_.Drain(Server());
        clientOwner_.Drain(Client());
        return serverOwner_.Data(sid).size() >= total;
      },
      std::chrono::milliseconds(60000)));
  const std::vector<std::string> got = serverOwner_.Data(sid);
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], sent[i]) << "message " << i;
  EXPECT_GE(clientOwner_.Count(SESSION_EVENT_RECONNECTING, cid), 1u);
  EXPECT_GE(clientOwner_.Count(SESSION_EVENT_RECONNECTED, cid), 1u);
  EXPECT_EQ(clientOwner_.Count(SESSION_EVENT_CLOSED, cid), 0u);
}

// After a resumption the whole buffer is resent in one go while the peer's
// acknowledgements of its first packets already come back: none of those
// packets may be skipped or sent twice. The accepting owner fetches nothing
// until the connecting side reports the resumption, so the burst of small
// packets, read in few large reads, runs past the accepting session's queue:
// what was read before reading paused must still reach the owner.
TEST_F(WSessionReconnectTest, AResendRacingItsAcknowledgementsSkipsNothing) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  testing_support::LossyRelay relay(testing_support::RelayKind::Tcp, port);
  ASSERT_TRUE(relay.ok());
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("TCP", relay.port()), 0, &cid, &sid));

  std::vector<std::string> sent;
  for (int round = 0; round < 3; ++round) {
    relay.BreakFor(1000);
    ASSERT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_RECONNECTING, cid));
    const uint32_t reconnectedBefore = clientOwner_.Count(SESSION_EVENT_RECONNECTED, cid);
    for (uint32_t i = 0; i < 1500; ++i) {
      sent.push_back(Message(static_cast<uint32_t>(sent.size()), 16));
      ASSERT_TRUE(SendAll(Client(), &clientOwner_, cid, sent.back()));
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
          clientOwner_.Drain(Client());
          return clientOwner_.Count(SESSION_EVENT_RECONNECTED, cid) > reconnectedBefore;
        },
        std::chrono::milliseconds(60000)));
    ASSERT_TRUE(WaitUntil(
        [&] {
          serverOwner_.Drain(Server());
          clientOwner_.Drain(Client());
          return serverOwner_.Data(sid).size() >= sent.size();
        },
        std::chrono::milliseconds(60000)))
        << "round " << round << ": " << serverOwner_.Data(sid).size() << " of " << sent.size() << " arrived";
  }
  const std::vector<std::string> got = serverOwner_.Data(sid);
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], sent[i]) << "message " << i;
}

TEST_F(WSessionReconnectTest, SendingWhileDisconnectedGoesOutAfterReconnection) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  testing_support::LossyRelay relay(testing_support::RelayKind::Tcp, port);
  ASSERT_TRUE(relay.ok());
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("TCP", relay.port()), 0, &cid, &sid));

  relay.BreakFor(1500);
  ASSERT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_RECONNECTING, cid));
  std::vector<std::string> sent;
  for (uint32_t i = 0; i < 5; ++i) {
    sent.push_back(Message(i, 64));
    // Accepted while the link is down: kept in the acknowledgement buffer.
    EXPECT_EQ(Client()->SendData(cid, reinterpret_cast<const uint8_t*>(sent.back().data()), 64), S_OK);
  }
  ASSERT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_RECONNECTED, cid, std::chrono::milliseconds(60000)));
  ASSERT_TRUE(WaitUntil([&] {
    serverOwner_.Drain(Server());
    return serverOwner_.Data(sid).size() >= sent.size();
  }));
  EXPECT_EQ(serverOwner_.Data(sid), sent);
}

class WSessionDeadLinkTest : public TwoManagers {
 protected:
  void SetUp() override {
    // Sessions are born with a 1000 ms session timeout: reconnect window 3000 ms.
    SetSessionTimes(testing_support::ShortReconnectWindow());
    TwoManagers::SetUp();
  }
};

TEST_F(WSessionDeadLinkTest, ALinkThatStaysDownEndsTheSessionOnBothSides) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  testing_support::LossyRelay relay(testing_support::RelayKind::Tcp, port);
  ASSERT_TRUE(relay.ok());
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("TCP", relay.port()), 0, &cid, &sid));
  const std::string hello = Message(1, 10);
  ASSERT_TRUE(SendAll(Client(), &clientOwner_, cid, hello));
  ASSERT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_DATA, sid));

  relay.SetLinkDown(true);
  ASSERT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_RECONNECTING, cid));
  ASSERT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_RECONNECTING, sid));
  // The accepting side gives up after its reconnect window, the connecting
  // side when its reconnector's budget is spent; neither reports a resumption.
  EXPECT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_CLOSED, sid, std::chrono::milliseconds(30000)));
  EXPECT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_CLOSED, cid, std::chrono::milliseconds(60000)));
  EXPECT_EQ(clientOwner_.Count(SESSION_EVENT_RECONNECTED, cid), 0u);
  EXPECT_EQ(serverOwner_.Count(SESSION_EVENT_RECONNECTED, sid), 0u);
  const std::vector<uint32_t> codes = serverOwner_.Codes(sid);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), SESSION_EVENT_CLOSED);
}

TEST_F(WSessionDeadLinkTest, AnAcceptedSessionThatHearsNoDataIsClosed) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("TCP", port), 0, &cid, &sid));
  EXPECT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_CLOSED, sid));
  // The connecting side learns of it through the closed connection and
  // keeps trying until its own window ends.
  EXPECT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_RECONNECTING, cid));
}

TEST_F(WSessionReconnectTest, UdpKcpSessionSurvivesLossAndALinkBreak) {
  const uint16_t port = Listen(false, 1);
  ASSERT_NE(port, 0);
  testing_support::LossyRelayOptions lossy;
  lossy.seed = 11;
  lossy.lossRate = 0.05;
  lossy.duplicateRate = 0.02;
  lossy.reorderRate = 0.02;
  testing_support::LossyRelay relay(testing_support::RelayKind::Udp, port, lossy);
  ASSERT_TRUE(relay.ok());
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("KCP", relay.port()), 2, &cid, &sid));
  std::vector<std::string> sent;
  for (uint32_t i = 0; i < 100; ++i) {
    sent.push_back(Message(i, 50 + (i * 53) % 4000));
    ASSERT_TRUE(SendAll(Client(), &clientOwner_, cid, sent.back()));
    if (i == 50) relay.BreakFor(300);
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        serverOwner_.Drain(Server());
        return serverOwner_.Data(sid).size() >= sent.size();
      },
      std::chrono::milliseconds(60000)));
  EXPECT_EQ(serverOwner_.Data(sid), sent);
}

}  // namespace
}  // namespace session_test
