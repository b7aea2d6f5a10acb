// The session layer's listen items: numbering, stopping, lending a UDP
// listen socket, re-listening after a failure and the listen address link.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "sessionmanager/sessionlisteners.h"
#include "sessionmanager/workingthread.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

using servers::sessionhost::FreePort;
using servers::sessionhost::LoopbackIp;

// Drives a CListenManager directly, with no session manager above it. Each test starts a fresh
// manager on the factory's network, opens loopback listeners through Udp and Tcp, and then checks
// the ids, return codes and counters that the manager reports.
class SessionListenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(lm_.Start(factory_.network(), &factory_));
    notify_.kind = WBASE_NOTIFY_FUNCTION;
  }
  // Closing here ends the listeners while notify_ still exists; as a member declared after lm_, it
  // is destroyed before the manager.
  void TearDown() override { lm_.CloseAll(); }
  // FreePort only proposes a port, which may be taken before the listen call, so an id of 0 leads
  // to another port, up to 20 times. After success *port is the bound port; a return of 0 means
  // that no attempt worked.
  uint32_t Udp(uint32_t flag, uint16_t* port) {
    uint32_t id = 0;
    for (int i = 0; i < 20 && id == 0; ++i) {
      *port = FreePort(SOCK_DGRAM);
      id = lm_.UdpListen(servers::sessionhost::LoopbackIp(), *port, &notify_, flag);
    }
    return id;
  }
  uint32_t Tcp(uint32_t flag, uint16_t* port) {
    uint32_t id = 0;
    for (int i = 0; i < 20 && id == 0; ++i) {
      *port = FreePort(SOCK_STREAM);
      id = lm_.TcpListen(servers::sessionhost::LoopbackIp(), *port, &notify_, flag);
    }
    return id;
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  CListenManager lm_;
  WBASE_NOTIFY notify_{};
};

TEST_F(SessionListenTest, IdsStartAtTwoAndStopsAnswerAsTheyShould) {
  uint16_t up = 0, tp = 0;
  const uint32_t u = Udp(0, &up);
  const uint32_t t = Tcp(0, &tp);
  // UDP and TCP items draw from one sequence, so the order of the two calls above decides which
  // gets 2 and which 3.
  EXPECT_EQ(2u, u);
  EXPECT_EQ(3u, t);
  // Preset to 9 so that the 0 read back proves the call wrote it.
  uint32_t flag = 9;
  EXPECT_NE(0u, lm_.GetUdpListenSock(u, &flag));
  EXPECT_EQ(0u, flag);
  EXPECT_EQ(0u, lm_.GetUdpListenSock(t, nullptr));  // not a UDP item
  // The two stops differ on an unknown id: UDP reports an error, TCP answers S_OK.
  EXPECT_EQ(E_INVALIDARG, lm_.StopUdpListen(99));
  EXPECT_EQ(S_OK, lm_.StopTcpListen(99));
  EXPECT_EQ(S_OK, lm_.StopUdpListen(u));
  EXPECT_EQ(E_INVALIDARG, lm_.StopUdpListen(u));
  EXPECT_EQ(S_OK, lm_.StopTcpListen(t));
  EXPECT_EQ(0u, lm_.ActiveCount());
  // A port in use fails with 0.
  uint16_t again = 0;
  const uint32_t first = Udp(0, &again);
  ASSERT_NE(0u, first);
  EXPECT_EQ(0u, lm_.UdpListen(servers::sessionhost::LoopbackIp(), again, &notify_, 0));
}

TEST_F(SessionListenTest, FailedSocketIsReopenedOnlyWithTheRelistenFlag) {
  uint16_t p1 = 0, p2 = 0;
  const uint32_t withFlag = Udp(1, &p1);
  const uint32_t without = Udp(0, &p2);
  ASSERT_NE(0u, withFlag);
  ASSERT_NE(0u, without);
  uint32_t flag = 7;
  // Socket ids must be fetched now: once the closure is reported, the lookup by listen id gives 0.
  const uint32_t s1 = lm_.GetUdpListenSock(withFlag, nullptr);
  const uint32_t s2 = lm_.GetUdpListenSock(without, nullptr);
  EXPECT_TRUE(lm_.OnUdpSockClosed(s1, &flag));
  EXPECT_EQ(1u, flag);
  EXPECT_TRUE(lm_.OnUdpSockClosed(s2, &flag));
  EXPECT_EQ(0u, flag);
  // The first report detached s2 from its item, so a repeat matches nothing.
  EXPECT_FALSE(lm_.OnUdpSockClosed(s2, &flag));
  // Both items wait here, flag or not; only the flagged one leaves, taking the count from 2 to 1.
  EXPECT_EQ(2u, lm_.RetryCount());
  EXPECT_EQ(0u, lm_.GetUdpListenSock(withFlag, nullptr));
  // The socket layer lets go of the old socket on its own thread; the
  // manager retries every 10 s, the test as soon as it can.
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    lm_.RetryFailedListens();
    return lm_.ActiveCount() == 1;
  }));
  EXPECT_EQ(0u, lm_.GetUdpListenSock(withFlag, nullptr));  // under a new id
  EXPECT_EQ(1u, lm_.RetryCount());   // the item without the flag stays
  lm_.RetryFailedListens();
  EXPECT_EQ(1u, lm_.RetryCount());
}

TEST_F(SessionListenTest, ListenAddrLinkNamesTheListeningAddresses) {
  uint16_t up = 0, tp = 0;
  ASSERT_NE(0u, Udp(0, &up));
  ASSERT_NE(0u, Tcp(0, &tp));
  char text[512];
  uint32_t len = sizeof(text);
  // len goes in as the buffer's capacity and comes back as the text length without the terminator.
  ASSERT_EQ(S_OK, lm_.GetListenAddrLink(text, &len, 1, 1));
  const std::string link(text);
  EXPECT_EQ(link.size(), len);
  EXPECT_NE(std::string::npos, link.find("UDP:127.0.0.1:" + std::to_string(up) + ";")) << link;
  // One UDP listener yields two entries, UDP and KCP, on the same port.
  EXPECT_NE(std::string::npos, link.find("KCP:127.0.0.1:" + std::to_string(up) + ";")) << link;
  EXPECT_NE(std::string::npos, link.find("TCP:127.0.0.1:" + std::to_string(tp) + ";")) << link;

  // The previous call overwrote len, so the capacity is set again.
  len = sizeof(text);
  ASSERT_EQ(S_OK, lm_.GetListenAddrLink(text, &len, 1, 0));
  EXPECT_EQ(std::string::npos, std::string(text).find("UDP:")) << text;

  // Too small for the first item: empty text, length 0.
  len = 5;
  // S_OK comes back even when nothing fits, so a caller has to look at len.
  ASSERT_EQ(S_OK, lm_.GetListenAddrLink(text, &len, 1, 1));
  EXPECT_EQ(0u, len);
  EXPECT_EQ('\0', text[0]);
  EXPECT_EQ(E_POINTER, lm_.GetListenAddrLink(nullptr, &len, 1, 1));
  EXPECT_EQ(E_POINTER, lm_.GetListenAddrLink(text, nullptr, 1, 1));
}

}  // namespace
