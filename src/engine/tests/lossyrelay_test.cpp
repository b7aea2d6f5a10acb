// The lossy relay that session tests put between their two ends.
#include "testing/lossyrelay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "servers/sessionhost/netlayer.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"

using servers::sessionhost::LoopbackAddress;
using testing_support::LossyRelay;
using testing_support::LossyRelayCounters;
using testing_support::LossyRelayOptions;
using testing_support::RelayKind;
using testing_support::WaitUntil;

namespace {

// Asks the kernel which port a bound socket got and returns it in host byte order. The sockets
// here bind to port 0, so the number is known only after bind.
uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Binding to loopback port 0 lets the kernel pick a free port, so tests running side by side don't
// collide. The caller owns the descriptor and closes it.
int UdpSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = servers::sessionhost::LoopbackAddress(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  // 4 << 20 asks for 4194304 bytes of receive buffer. The kernel may grant less, so PumpNumbered
  // still drains in small batches.
  int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  return fd;
}

void SendTo(int fd, uint16_t port, const void* data, size_t len) {
  sockaddr_in to = servers::sessionhost::LoopbackAddress(port);
  sendto(fd, data, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// Receives one datagram within ms; answers its size (-1: none) and its source port.
ssize_t RecvWithin(int fd, void* buf, size_t len, int ms, uint16_t* fromPort = nullptr) {
  pollfd p{fd, POLLIN, 0};
  // A timeout and a poll error both give -1, and fromPort then stays untouched. With ms at 0 the
  // call returns at once, which lets callers drain whatever has already arrived.
  if (poll(&p, 1, ms) <= 0) return -1;
  sockaddr_in from{};
  socklen_t fl = sizeof(from);
  const ssize_t n = recvfrom(fd, buf, len, 0, reinterpret_cast<sockaddr*>(&from), &fl);
  if (fromPort) *fromPort = ntohs(from.sin_port);
  return n;
}

// An echo server on its own thread: every datagram goes back to its sender.
class UdpEcho {
 public:
  UdpEcho() : fd_(UdpSocket()), thread_([this] { Run(); }) {}
  // The order matters: the flag ends the loop, join waits for it, and only then is the descriptor
  // closed. Closing earlier would leave Run polling a dead or reused number.
  ~UdpEcho() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return PortOf(fd_); }
  // Returns a copy made under the lock, because Run may be inserting at the same moment.
  std::set<uint16_t> sources() {
    std::lock_guard<std::mutex> g(mu_);
    return sources_;
  }

 private:
  void Run() {
    char buf[2048];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit makes the loop look at stop_ again even when no traffic comes, which
      // bounds how long the destructor waits in join.
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t fl = sizeof(from);
      const ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 0) continue;
      {
        // The source port is recorded before the reply goes out, so a client that holds its echo
        // can count on finding its address in sources(). The inner scope releases the lock before
        // sendto.
        std::lock_guard<std::mutex> g(mu_);
        sources_.insert(ntohs(from.sin_port));
      }
      sendto(fd_, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::set<uint16_t> sources_;
  // Must stay the last member: members are initialised in declaration order, and the thread starts
  // using fd_, stop_, mu_ and sources_ as soon as it is constructed.
  std::thread thread_;
};

// Sends count numbered datagrams through the relay to a plain receiver and
// answers the sequence numbers that arrived, in arrival order.
std::vector<uint32_t> PumpNumbered(const LossyRelayOptions& o, uint32_t count) {
  const int server = UdpSocket();
  const int client = UdpSocket();
  std::vector<uint32_t> got;
  {
    // Each call builds a fresh relay, so counters start anew and two runs with the same options
    // can be compared. The inner scope destroys it before the sockets it talks to are closed.
    LossyRelay relay(RelayKind::Udp, PortOf(server), o);
    EXPECT_TRUE(relay.ok());
    uint32_t v;
    // Small batches, drained as they come, so that no socket buffer overflows.
    for (uint32_t i = 0; i < count; ++i) {
      SendTo(client, relay.port(), &i, sizeof(i));
      // With a count of 300 this drains after i = 19, 39 and so on up to 299. The second condition
      // catches a last batch shorter than 20.
      if (i % 20 == 19 || i + 1 == count) {
        // Waits until the relay has read the whole batch before more is sent. Datagrams it still
        // holds back are picked up by a later drain.
        EXPECT_TRUE(WaitUntil([&] { return relay.counters().received == i + 1; }));
        while (RecvWithin(server, &v, sizeof(v), 0) == ssize_t(sizeof(v))) got.push_back(v);
      }
    }
    // Everything the relay took in is either dropped or sent once its delay passes.
    EXPECT_TRUE(WaitUntil([&] {
      // One snapshot keeps the sum consistent. For example, 300 received, 60 lost, 10 lost in
      // bursts and 25 duplicated must end at 255 forwarded.
      const LossyRelayCounters c = relay.counters();
      return c.forwarded == c.received - c.lost - c.burstLost + c.duplicated;
    }));
    while (RecvWithin(server, &v, sizeof(v), 50) == ssize_t(sizeof(v))) got.push_back(v);
    const LossyRelayCounters c = relay.counters();
    // Ties the relay's own count to what really came out of the socket, so a datagram lost outside
    // the relay fails here and isn't mistaken for an impairment.
    EXPECT_EQ(got.size(), c.forwarded);
  }
  close(server);
  close(client);
  return got;
}

TEST(LossyRelayUdp, PassesDatagramsBothWaysAndKeepsClientsApart) {
  UdpEcho echo;
  LossyRelay relay(RelayKind::Udp, echo.port());
  ASSERT_TRUE(relay.ok());
  const int a = UdpSocket();
  const int b = UdpSocket();
  SendTo(a, relay.port(), "from-a", 6);
  SendTo(b, relay.port(), "from-b", 6);
  char buf[64];
  uint16_t from = 0;
  ASSERT_EQ(RecvWithin(a, buf, sizeof(buf), 5000, &from), 6);
  EXPECT_EQ(std::string(buf, 6), "from-a");
  // Replies must come from the port the client sent to, not from the socket the relay uses towards
  // the server.
  EXPECT_EQ(from, relay.port());
  ASSERT_EQ(RecvWithin(b, buf, sizeof(buf), 5000), 6);
  EXPECT_EQ(std::string(buf, 6), "from-b");
  // Each client reaches the server from its own address.
  EXPECT_EQ(echo.sources().size(), 2u);
  EXPECT_EQ(relay.counters().flows, 2u);
  close(a);
  close(b);
}

TEST(LossyRelayUdp, SameSeedSameFateDifferentSeedOtherFate) {
  LossyRelayOptions o;
  o.seed = 7;
  o.lossRate = 0.2;
  o.burstRate = 0.02;
  o.burstLength = 5;
  o.duplicateRate = 0.1;
  const auto first = PumpNumbered(o, 400);
  const auto second = PumpNumbered(o, 400);
  // Compares the full vectors, so losses, duplicates and arrival order must all repeat, not just
  // the totals.
  EXPECT_EQ(first, second);
  o.seed = 8;
  EXPECT_NE(PumpNumbered(o, 400), first);
}

TEST(LossyRelayUdp, EachImpairmentDoesWhatItSays) {
  struct Case {
    const char* name;
    LossyRelayOptions o;
  };
  // Every case starts from default options and sets one kind of impairment, so the checks below
  // can attribute the effect to it.
  std::vector<Case> cases(4);
  cases[0] = {"loss", {}};
  cases[0].o.lossRate = 0.3;
  cases[1] = {"burst", {}};
  cases[1].o.burstRate = 0.05;
  cases[1].o.burstLength = 6;
  cases[2] = {"duplicate", {}};
  cases[2].o.duplicateRate = 0.3;
  cases[3] = {"reorder", {}};
  cases[3].o.reorderRate = 0.2;
  cases[3].o.reorderDelayMs = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = PumpNumbered(c.o, 300);
    // The set strips repeats: a set smaller than 300 means loss, and a vector larger than the set
    // means duplicates.
    std::set<uint32_t> unique(got.begin(), got.end());
    bool inOrder = std::is_sorted(got.begin(), got.end());
    if (std::string(c.name) == "loss") {
      // At a rate of 0.3 about 210 of 300 should survive. The bounds of 270 and 150 leave wide
      // room around that.
      EXPECT_LT(unique.size(), 300u * 9 / 10);
      EXPECT_GT(unique.size(), 300u / 2);
      EXPECT_EQ(unique.size(), got.size());
    } else if (std::string(c.name) == "burst") {
      EXPECT_LT(unique.size(), 300u);
      // A burst drops a run of at least its length.
      uint32_t run = 0, longest = 0;
      for (uint32_t i = 0; i < 300; ++i) {
        // Counts consecutive missing numbers: if 10 to 15 are absent, run climbs from 1 to 6 and
        // falls back to 0 at 16.
        run = unique.count(i) ? 0 : run + 1;
        longest = std::max(longest, run);
      }
      EXPECT_GE(longest, 6u);
    } else if (std::string(c.name) == "duplicate") {
      EXPECT_EQ(unique.size(), 300u);
      EXPECT_GT(got.size(), 300u);
    } else {
      EXPECT_EQ(unique.size(), 300u);
      EXPECT_EQ(got.size(), 300u);
      // Held-back datagrams are overtaken by later ones, so nothing is missing or repeated but the
      // sequence is no longer sorted.
      EXPECT_FALSE(inOrder);
    }
  }
}

TEST(LossyRelayUdp, LinkDownDropsEverythingUntilUp) {
  UdpEcho echo;
  LossyRelay relay(RelayKind::Udp, echo.port());
  const int c = UdpSocket();
  char buf[16];
  SendTo(c, relay.port(), "up", 2);
  ASSERT_EQ(RecvWithin(c, buf, sizeof(buf), 5000), 2);
  relay.SetLinkDown(true);
  SendTo(c, relay.port(), "down", 4);
  // The drop must be counted before the link comes up again; otherwise the relay might read "down"
  // only after SetLinkDown(false) and pass it on.
  ASSERT_TRUE(WaitUntil([&] { return relay.counters().droppedLinkDown >= 1; }));
  EXPECT_EQ(RecvWithin(c, buf, sizeof(buf), 50), -1);
  relay.SetLinkDown(false);
  SendTo(c, relay.port(), "again", 5);
  EXPECT_EQ(RecvWithin(c, buf, sizeof(buf), 5000), 5);

  // 60000 ms far outlasts the test, so it is BreakFor(0) below that ends the outage, not the
  // clock.
  relay.BreakFor(60000);
  SendTo(c, relay.port(), "gone", 4);
  // The counter is cumulative: the first drop came from SetLinkDown, the second from this outage.
  ASSERT_TRUE(WaitUntil([&] { return relay.counters().droppedLinkDown >= 2; }));
  relay.BreakFor(0);
  SendTo(c, relay.port(), "back", 4);
  EXPECT_EQ(RecvWithin(c, buf, sizeof(buf), 5000), 4);
  close(c);
}

TEST(LossyRelayUdp, RebindGivesTheClientANewAddress) {
  UdpEcho echo;
  LossyRelay relay(RelayKind::Udp, echo.port());
  const int c = UdpSocket();
  char buf[16];
  SendTo(c, relay.port(), "one", 3);
  ASSERT_EQ(RecvWithin(c, buf, sizeof(buf), 5000), 3);
  relay.RebindUdpFlows();
  // The rebind is taken over before the next datagram is read.
  ASSERT_TRUE(WaitUntil([&] {
    // Sends again on every try, since UDP gives no delivery promise. The echo keeps the old port
    // in its set, so a size of 2 shows that a datagram arrived from a new one.
    SendTo(c, relay.port(), "two", 3);
    return RecvWithin(c, buf, sizeof(buf), 100) == 3 && echo.sources().size() == 2;
  }));
  close(c);
}

// ---- TCP ----

int TcpListener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = servers::sessionhost::LoopbackAddress(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  // The backlog lets the kernel complete connections before accept is called, so a test can
  // connect and accept in turn on one thread.
  listen(fd, 16);
  return fd;
}

int TcpConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = servers::sessionhost::LoopbackAddress(port);
  // Success only means the kernel finished the handshake. The relay may still close the connection
  // afterwards, which callers check with ClosedWithin.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int AcceptWithin(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return -1;
  return accept(listener, nullptr, nullptr);
}

// Reads exactly len bytes within a generous bound; answers what came.
std::string ReadExactly(int fd, size_t len) {
  std::string out;
  char buf[4096];
  while (out.size() < len) {
    pollfd p{fd, POLLIN, 0};
    // The 10 seconds apply to each wait, not to the whole read. On timeout, end of stream or error
    // the partial text is returned, and the caller's comparison fails.
    if (poll(&p, 1, 10000) <= 0) break;
    // The limit keeps bytes beyond len in the socket for a later read.
    const ssize_t n = recv(fd, buf, std::min(sizeof(buf), len - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

// Whether the peer closed (end of stream or reset) within ms.
bool ClosedWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char c;
  // 0 is an orderly end and -1 covers a reset; poll wakes for both. Pending data makes the answer
  // false and costs one byte of it.
  return recv(fd, &c, 1, 0) <= 0;
}

TEST(LossyRelayTcp, StreamArrivesWholeAndInOrderEvenInPiecesAndWithJitter) {
  const int listener = TcpListener();
  LossyRelayOptions o;
  o.seed = 3;
  o.delayMs = 1;
  // Jitter larger than the base delay gives pieces differing delays, so they would overtake one
  // another if the relay didn't keep stream order.
  o.jitterMs = 10;
  o.tcpMaxChunk = 7;
  LossyRelay relay(RelayKind::Tcp, PortOf(listener), o);
  ASSERT_TRUE(relay.ok());
  const int c = TcpConnect(relay.port());
  ASSERT_GE(c, 0);
  const int s = AcceptWithin(listener, 10000);
  ASSERT_GE(s, 0);
  std::string payload;
  // The alphabet repeats every 26 bytes, which is no multiple of the 7-byte chunk, so a lost or
  // swapped neighbouring chunk shows up in the comparison.
  for (int i = 0; i < 20000; ++i) payload.push_back(char('a' + i % 26));
  ASSERT_EQ(send(c, payload.data(), payload.size(), 0), ssize_t(payload.size()));
  EXPECT_EQ(ReadExactly(s, payload.size()), payload);
  ASSERT_EQ(send(s, "pong", 4, 0), 4);
  EXPECT_EQ(ReadExactly(c, 4), "pong");
  // 20000 / 7 is 2857, and 2857 chunks carry only 19999 bytes, so pieces of at most 7 bytes need
  // at least 2858 forwards.
  EXPECT_GT(relay.counters().forwarded, payload.size() / 7);
  EXPECT_EQ(relay.counters().connectionsAccepted, 1u);
  // The end of the stream is passed on.
  shutdown(c, SHUT_WR);
  EXPECT_TRUE(ClosedWithin(s, 10000));
  close(c);
  close(s);
  close(listener);
}

TEST(LossyRelayTcp, CloseConnectionsClosesBothEndsAndNewOnesStillWork) {
  const int listener = TcpListener();
  LossyRelay relay(RelayKind::Tcp, PortOf(listener));
  const int c = TcpConnect(relay.port());
  // Accepting first proves that the relay has joined both halves, so CloseConnections has a
  // complete pair to close.
  const int s = AcceptWithin(listener, 10000);
  ASSERT_GE(s, 0);
  relay.CloseConnections();
  EXPECT_TRUE(ClosedWithin(c, 10000));
  EXPECT_TRUE(ClosedWithin(s, 10000));
  EXPECT_TRUE(WaitUntil([&] { return relay.counters().connectionsBroken == 1; }));
  const int c2 = TcpConnect(relay.port());
  const int s2 = AcceptWithin(listener, 10000);
  ASSERT_GE(s2, 0);
  ASSERT_EQ(send(c2, "hi", 2, 0), 2);
  EXPECT_EQ(ReadExactly(s2, 2), "hi");
  for (int fd : {c, s, c2, s2, listener}) close(fd);
}

TEST(LossyRelayTcp, LinkDownClosesPairsAndRefusesNewOnesForAWhile) {
  const int listener = TcpListener();
  LossyRelay relay(RelayKind::Tcp, PortOf(listener));
  const int c = TcpConnect(relay.port());
  const int s = AcceptWithin(listener, 10000);
  ASSERT_GE(s, 0);
  relay.BreakFor(60000);
  EXPECT_TRUE(ClosedWithin(c, 10000));
  EXPECT_TRUE(ClosedWithin(s, 10000));
  // A new connection is reset and never reaches the server.
  const int refused = TcpConnect(relay.port());
  // Either outcome is fine: connect may fail outright, or succeed in the kernel and be closed by
  // the relay right after.
  if (refused >= 0) {
    EXPECT_TRUE(ClosedWithin(refused, 10000));
    close(refused);
  }
  EXPECT_TRUE(WaitUntil([&] { return relay.counters().connectionsRefused >= 1; }));
  // Checked after the refusal is counted, so the relay has already decided and a connection to the
  // server would have had its chance to show.
  EXPECT_EQ(AcceptWithin(listener, 50), -1);
  relay.BreakFor(0);
  const int c2 = TcpConnect(relay.port());
  const int s2 = AcceptWithin(listener, 10000);
  ASSERT_GE(s2, 0);
  ASSERT_EQ(send(s2, "ok", 2, 0), 2);
  EXPECT_EQ(ReadExactly(c2, 2), "ok");
  for (int fd : {c, s, c2, s2, listener}) close(fd);
}

TEST(LossyRelayTcp, TargetNotListeningClosesTheClient) {
  const int listener = TcpListener();
  // The port is noted while the listener is open and then freed, which yields a target where
  // nothing listens.
  const uint16_t port = PortOf(listener);
  close(listener);
  LossyRelay relay(RelayKind::Tcp, port);
  const int c = TcpConnect(relay.port());
  ASSERT_GE(c, 0);
  EXPECT_TRUE(ClosedWithin(c, 10000));
  close(c);
}

TEST(LossyRelay, DestructionLeavesNoThreadOrDescriptor) {
  // Both baselines are taken before any relay or socket exists, so the comparison at the end
  // covers everything the inner scope created.
  const int threads = testing_support::CountThreads();
  const int fds = testing_support::CountOpenDescriptors();
  {
    const int listener = TcpListener();
    LossyRelay udp(RelayKind::Udp, 9);
    LossyRelay tcp(RelayKind::Tcp, PortOf(listener));
    const int c = TcpConnect(tcp.port());
    const int s = AcceptWithin(listener, 10000);
    const int u = UdpSocket();
    SendTo(u, udp.port(), "x", 1);
    // Waits until the relay has set up the flow, so its destructor has real per-client state to
    // tear down.
    ASSERT_TRUE(WaitUntil([&] { return udp.counters().flows == 1; }));
    // Closes only the test's own ends. The relays go at the end of the scope, tcp before udp, and
    // must release the rest themselves.
    for (int fd : {c, s, u, listener}) close(fd);
  }
  EXPECT_EQ(testing_support::CountThreads(), threads);
  EXPECT_EQ(testing_support::CountOpenDescriptors(), fds);
}

}  // namespace
