/*
 * Runs the session connector and reconnector against real sockets on the loopback address. The
 * fixture builds the network, writer and selector they need, while UDP and TCP peers answer from
 * their own threads as their PeerMode says. Outcomes arrive in SessionStub, whose atomic counters
 * the tests wait on before they stop the worker and look at the stored values. The peers also
 * record requests, so tests can check both the bytes sent and the number of resends. Two further
 * tests check plain calculations without a network.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/memoryallocator.h"
#include "framework/wtime.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/serverselector.h"
#include "sessionmanager/sessionconnector.h"
#include "sessionmanager/sessionreconnector.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "wnetwork/wnetwork.h"

using namespace WNET_NETWORK;
using testing_support::WaitUntil;

namespace {

constexpr uint16_t kPeerSessionId = 0x1234;
constexpr uint16_t kLocalSessionId = 0x0BCD;
constexpr uint16_t kAppId = 77;

// Network byte order, as both sockaddr_in and the address entries here expect.
uint32_t Lo() { return htonl(INADDR_LOOPBACK); }

// Builds a 10-byte response: size, destination session, type and version, security and result,
// responder, sequence. Numbers of two bytes are big-endian.
std::vector<uint8_t> Rep(uint16_t dst, uint8_t security, uint8_t result, uint16_t responder, uint16_t seq) {
  std::vector<uint8_t> r(10);
  WriteBe16(&r[0], 10);
  WriteBe16(&r[2], dst);
  // Packet type 2 in the high half, version 3 in the low half.
  r[4] = 0x23;
  r[5] = static_cast<uint8_t>((security << 4) | (result & 0x0F));
  WriteBe16(&r[6], responder);
  WriteBe16(&r[8], seq);
  return r;
}

// How a peer answers requests.
struct PeerMode {
  // The fields are atomic because a test changes them while the peer's thread may be reading.
  std::atomic<bool> answer{true};
  std::atomic<uint8_t> security{SESSION_SECURITY_XOR};
  std::atomic<uint8_t> result{0};
  std::atomic<uint16_t> responder{kPeerSessionId};
  std::atomic<uint16_t> seq{0};
};

// Builds the reply to a session request or a reconnect request.
bool Answer(const uint8_t* d, size_t n, const PeerMode& mode, std::vector<uint8_t>* reply) {
  // The type sits in byte 4, so anything shorter cannot be classified.
  if (n < 5) return false;
  const uint8_t type = d[4] >> 4;
  // Probes are echoed with a new type byte even when answer is false. A silent peer therefore
  // still looks reachable to the selector, and only the session requests go unanswered.
  if (type == SESSION_PACKET_PROBE && n == 13) {
    reply->assign(d, d + 13);
    (*reply)[4] = 0x83;
    return true;
  }
  if (!mode.answer) return false;
  // The requester's session id is at offset 8 and becomes the destination of the reply. A session
  // response carries sequence 0.
  if (type == SESSION_PACKET_REQ && n >= 10) {
    *reply = Rep(ReadBe16(d + 8), mode.security, mode.result, mode.responder, 0);
    return true;
  }
  // The reconnect request needs 12 bytes because the last received sequence follows the session
  // id.
  if (type == SESSION_PACKET_RECONNECT_REQ && n >= 12) {
    *reply = Rep(ReadBe16(d + 8), mode.security, mode.result, mode.responder, mode.seq);
    return true;
  }
  return false;
}

// A UDP peer on 127.0.0.1 answering probes, session and reconnect requests.
struct UdpPeer {
  int fd = -1;
  uint16_t port = 0;
  PeerMode mode;
  std::mutex mu;
  // Filled by the peer's thread and read by the test, so access goes through mu.
  std::vector<std::vector<uint8_t>> requests;  // session and reconnect requests
  std::atomic<bool> done{false};
  std::thread thread;
  UdpPeer() {
    // The port is left at 0 so that the system picks a free one, which getsockname then reads
    // back. The thread starts last, when fd and port are final.
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Lo();
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    thread = std::thread([this] { Run(); });
  }
  ~UdpPeer() {
    // The thread is joined before the socket is closed, since Run polls fd until it sees done.
    done = true;
    thread.join();
    close(fd);
  }
  void Run() {
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      // The short timeout lets the loop notice done within about 10 ms when nothing arrives.
      if (poll(&p, 1, 10) <= 0) continue;
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t l = sizeof(from);
      ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &l);
      // Also covers a receive error, where n is -1.
      if (n < 5) continue;
      const uint8_t type = buf[4] >> 4;
      // Probes are left out, so RequestCount tells how often a session was really asked for. The
      // request is stored before the reply goes out, so a test that sees the outcome will find it.
      if (type == SESSION_PACKET_REQ || type == SESSION_PACKET_RECONNECT_REQ) {
        std::lock_guard<std::mutex> g(mu);
        requests.emplace_back(buf, buf + n);
      }
      std::vector<uint8_t> reply;
      if (Answer(buf, static_cast<size_t>(n), mode, &reply))
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), l);
    }
  }
  size_t RequestCount() {
    std::lock_guard<std::mutex> g(mu);
    return requests.size();
  }
  std::vector<uint8_t> Request(size_t i) {
    // Returns a copy, because the vector may grow as soon as the lock is gone; an index out of
    // range throws.
    std::lock_guard<std::mutex> g(mu);
    return requests.at(i);
  }
};

// A TCP peer on 127.0.0.1: accepts, reads requests and answers them (or
// closes each connection at once).
struct TcpPeer {
  int fd = -1;
  uint16_t port = 0;
  PeerMode mode;
  // Accepts connections but closes them before reading, so the client loses the link without an
  // answer.
  std::atomic<bool> closeAtOnce{false};
  std::atomic<int> accepted{0};
  std::mutex mu;
  std::vector<std::vector<uint8_t>> requests;
  std::atomic<bool> done{false};
  std::thread thread;
  TcpPeer() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Lo();
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    // Listening starts before the constructor returns, so a client may connect even before the
    // thread first polls.
    listen(fd, 8);
    thread = std::thread([this] { Run(); });
  }
  ~TcpPeer() {
    done = true;
    thread.join();
    close(fd);
  }
  void Run() {
    // conns and pending share their indexes. Connections are therefore kept in place until the
    // end, even after the other side has closed.
    std::vector<int> conns;
    std::vector<std::vector<uint8_t>> pending;
    while (!done) {
      std::vector<pollfd> fds{{fd, POLLIN, 0}};
      for (int c : conns) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      // Counted before accept may add a connection, because a new one has no entry in fds during
      // this pass.
      const size_t polled = fds.size() - 1;
      if (fds[0].revents & POLLIN) {
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0) {
          ++accepted;
          if (closeAtOnce) {
            close(c);
          } else {
            conns.push_back(c);
            pending.emplace_back();
          }
        }
      }
      for (size_t i = 0; i < polled; ++i) {
        if (!(fds[i + 1].revents & (POLLIN | POLLHUP))) continue;
        uint8_t buf[512];
        ssize_t n = recv(conns[i], buf, sizeof(buf), 0);
        if (n <= 0) continue;
        pending[i].insert(pending[i].end(), buf, buf + n);
        // TCP keeps no packet borders, so the size field cuts the stream. Two 12-byte requests
        // received together are handled in two passes, and a partial one waits in pending.
        while (pending[i].size() >= 5 && pending[i].size() >= ReadBe16(pending[i].data())) {
          const size_t size = ReadBe16(pending[i].data());
          // A size of 0 would remove nothing from pending and keep this loop running forever, so
          // the stream's data is dropped.
          if (size < 5) {
            pending[i].clear();
            break;
          }
          std::vector<uint8_t> packet(pending[i].begin(), pending[i].begin() + static_cast<long>(size));
          pending[i].erase(pending[i].begin(), pending[i].begin() + static_cast<long>(size));
          {
            std::lock_guard<std::mutex> g(mu);
            // Stored before the reply is sent, so a test that sees the outcome can already read
            // the request.
            requests.push_back(packet);
          }
          std::vector<uint8_t> reply;
          if (Answer(packet.data(), packet.size(), mode, &reply)) send(conns[i], reply.data(), reply.size(), 0);
        }
      }
    }
    for (int c : conns) close(c);
  }
  size_t RequestCount() {
    std::lock_guard<std::mutex> g(mu);
    return requests.size();
  }
  std::vector<uint8_t> Request(size_t i) {
    std::lock_guard<std::mutex> g(mu);
    return requests.at(i);
  }
};

// The session side: records what the connector or reconnector tells it.
struct SessionStub : IConnectorNotify, IReconnectorNotify {
  std::mutex mu;
  // Tests wait on these counters. The callbacks with data raise them last, so a test that sees 1
  // finds the other fields filled.
  std::atomic<int> connected{0}, failed{0}, reconnected{0}, reconnectFailed{0};
  ServerAddrEntry entry{};
  ISessionSecurity* security = nullptr;
  uint8_t version = 0, securityType = 0;
  uint16_t peerId = 0, peerSeq = 0;
  uint32_t sock = 0, localIp = 0;
  uint16_t localPort = 0;
  void OnConnected(const ServerAddrEntry& e, ISessionSecurity* s, uint8_t v, uint8_t st, uint16_t peer, uint32_t so,
                   uint32_t ip, uint16_t port) override {
    std::lock_guard<std::mutex> g(mu);
    Keep(e, s, st, so, ip, port);
    version = v;
    peerId = peer;
    ++connected;
  }
  // Carries no data, so the counter alone is enough and mu is not needed.
  void OnConnectFailed() override { ++failed; }
  void OnReconnected(const ServerAddrEntry& e, ISessionSecurity* s, uint8_t st, uint16_t seq, uint32_t so,
                     uint32_t ip, uint16_t port) override {
    std::lock_guard<std::mutex> g(mu);
    Keep(e, s, st, so, ip, port);
    peerSeq = seq;
    ++reconnected;
  }
  // What both outcomes report alike; the caller holds mu.
  void Keep(const ServerAddrEntry& e, ISessionSecurity* s, uint8_t st, uint32_t so, uint32_t ip, uint16_t port) {
    entry = e;
    security = s;
    securityType = st;
    sock = so;
    localIp = ip;
    localPort = port;
  }
  void OnReconnectFailed() override { ++reconnectFailed; }
};

struct ConnectorTest : ::testing::Test {
  // The allocator is reference-counted: one reference is taken here and given back in the
  // destructor, which runs after TearDown has cleared the writer.
  ConnectorTest() : alloc(new CMemoryAllocator(nullptr, nullptr)) {
    alloc->NonDelegatingAddRef();
    alloc->Init(128, 0x40000, 2);
  }
  void SetUp() override {
    // The order matters: the writer is given the network, and the selector is given both. TearDown
    // goes the opposite way.
    ASSERT_TRUE(net.Init(1, 1, 1000, 1000, ""));
    ASSERT_TRUE(writer.Init(&net, alloc));
    ASSERT_TRUE(selector.Init(&net, &writer, nullptr));
    ASSERT_TRUE(selector.Start());
    ctx.network = &net;
    ctx.writer = &writer;
    ctx.selector = &selector;
  }
  void TearDown() override {
    selector.StopAndClear();
    writer.Clear();
    net.ReleaseNetwork();
  }
  ~ConnectorTest() override { alloc->NonDelegatingRelease(); }
  // Starts r on the UDP peer at port as session type 1, version 3, no
  // security, receive sequence 0, with the session's budget.
  int StartUdpReconnect(CSessionReconnector& r, uint16_t port, uint32_t budgetMs) {
    const ServerAddrEntry entry{Lo(), port, ADDR_TYPE_UDP};
    // A socket id of 0 means that the session brings no UDP socket of its own.
    return r.Start(&candidates, &entry, 1, kAppId, kLocalSessionId, kPeerSessionId, 3, 0, 0, budgetMs, 0, false);
  }
  // Waits for the first request to the silent peer, then stops `worker`:
  // it must end at once.
  template <typename Worker>
  void StopOnceAsked(Worker& worker, UdpPeer& peer) {
    // Waiting for a request makes sure that Stop meets a worker in the middle of an exchange. A
    // failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(WaitUntil([&] { return peer.RequestCount() >= 1; }));
    worker.Stop();
    EXPECT_FALSE(worker.IsActive());
  }
  void CloseSessionSock(bool tcp) {
    // After a success the socket belongs to the session, here the stub, so the test has to close
    // it. 0 means that none was handed over.
    if (stub.sock == 0) return;
    if (tcp)
      net.CloseTcpSock(stub.sock);
    else
      net.CloseUdpSock(stub.sock);
  }

  // Declared before the writer and selector that point to it, so it is destroyed after them.
  CFWNetwork net{nullptr, nullptr};
  CMemoryAllocator* alloc;
  CMsgWriter writer;
  CServerSelector selector;
  ConnectorContext ctx;
  SessionStub stub;
  std::vector<ServerAddrEntry> candidates;
};

std::string Item(const char* proto, uint16_t port) { return std::string(proto) + ":127.0.0.1:" + std::to_string(port) + ";"; }

}  // namespace

TEST(ConnectorRules, AddressMaskBySessionType) {
  EXPECT_EQ(AddrMaskForSessionType(0), 1);
  // As bits, 11 is 1 + 2 + 8 while 9 is 1 + 8, so type 2 lacks the 2 that type 1 has.
  EXPECT_EQ(AddrMaskForSessionType(1), 11);
  EXPECT_EQ(AddrMaskForSessionType(2), 9);
  EXPECT_EQ(AddrMaskForSessionType(7), 3);
}

TEST_F(ConnectorTest, InitAndStartRefuseMissingArguments) {
  CSessionConnector c;
  // The casts choose between the two Init overloads; a bare nullptr would fit both.
  EXPECT_EQ(c.Init(static_cast<const ConnectorContext*>(nullptr), &stub), 0);
  EXPECT_EQ(c.Init(static_cast<CGlobalConfig*>(nullptr), &stub), 0);
  ASSERT_EQ(c.Init(&ctx, &stub), 1);
  EXPECT_EQ(c.Start(nullptr, &candidates, 0, kAppId, kLocalSessionId, 0, false), 0);
  EXPECT_EQ(c.Start("TCP:127.0.0.1:1", nullptr, 0, kAppId, kLocalSessionId, 0, false), 0);
  CSessionReconnector r;
  EXPECT_EQ(r.Init(static_cast<const ConnectorContext*>(nullptr), &stub), 0);
  ASSERT_EQ(r.Init(&ctx, &stub), 1);
  // Start refuses the missing entry before it touches the thread, although Init has succeeded.
  EXPECT_EQ(r.Start(&candidates, nullptr, 0, kAppId, 1, 2, 3, 0, 0, 0, 0, false), 0);
}

TEST_F(ConnectorTest, TcpSessionConnectsOverTheTcpItemOnly) {
  TcpPeer peer;
  UdpPeer udp;
  CSessionConnector c;
  ASSERT_EQ(c.Init(&ctx, &stub), 1);
  // The UDP item comes first, so passing it over is the session type's doing and not the order's.
  // The lower-case name shows that the protocol is matched without regard to case.
  const std::string link = Item("UDP", udp.port) + Item("tcp", peer.port);
  ASSERT_EQ(c.Start(link.c_str(), &candidates, 0, kAppId, kLocalSessionId, 0, false), 1);
  ASSERT_TRUE(WaitUntil([&] { return stub.connected.load() == 1; }, std::chrono::milliseconds(20000)));
  // Ends the worker before the stub's fields are read without the lock.
  c.Stop();
  EXPECT_EQ(stub.failed.load(), 0);
  EXPECT_EQ(stub.entry.addrType, ADDR_TYPE_TCP);
  EXPECT_EQ(stub.entry.port, peer.port);
  EXPECT_EQ(stub.peerId, kPeerSessionId);
  EXPECT_EQ(stub.securityType, SESSION_SECURITY_XOR);
  ASSERT_NE(stub.security, nullptr);
  EXPECT_EQ(stub.security->GetType(), SESSION_SECURITY_XOR);
  EXPECT_EQ(stub.version, 3);
  EXPECT_EQ(stub.localIp, Lo());
  EXPECT_NE(stub.localPort, 0);
  EXPECT_NE(stub.sock, 0u);
  EXPECT_EQ(udp.RequestCount(), 0u);  // type 0 never uses the UDP item
  ASSERT_EQ(peer.RequestCount(), 1u);
  const std::vector<uint8_t> req = peer.Request(0);
  // Ten fixed bytes and one for each of the three offered security types.
  ASSERT_EQ(req.size(), 13u);
  // Packet type 1, version 3.
  EXPECT_EQ(req[4], 0x13);
  EXPECT_EQ(req[5], 0x30);  // three offered types, session type 0
  EXPECT_EQ(ReadBe16(&req[6]), kAppId);
  EXPECT_EQ(ReadBe16(&req[8]), kLocalSessionId);
  CloseSessionSock(true);
}

TEST_F(ConnectorTest, UdpAndKcpSessionsConnectOverUdp) {
  struct Case {
    const char* proto;
    uint32_t sessionType;
    uint16_t addrType;
  };
  // Type 1 accepts both UDP and KCP items, and the protocol name may be in either case. Both kinds
  // are served by the same UDP peer.
  const Case cases[] = {{"UDP", 1, ADDR_TYPE_UDP}, {"kcp", 2, ADDR_TYPE_KCP}, {"KCP", 1, ADDR_TYPE_KCP}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.proto);
    UdpPeer peer;
    // Differs from the peer's default, so the value checked below must have come from the
    // response.
    peer.mode.security = SESSION_SECURITY_AES;
    // A new stub for each case starts its counters at 0.
    SessionStub s;
    CSessionConnector c;
    ASSERT_EQ(c.Init(&ctx, &s), 1);
    const std::string link = Item(cs.proto, peer.port);
    ASSERT_EQ(c.Start(link.c_str(), &candidates, cs.sessionType, kAppId, kLocalSessionId, 0, false), 1);
    ASSERT_TRUE(WaitUntil([&] { return s.connected.load() == 1; }, std::chrono::milliseconds(20000)));
    c.Stop();
    EXPECT_EQ(s.entry.addrType, cs.addrType);
    EXPECT_EQ(s.securityType, SESSION_SECURITY_AES);
    EXPECT_EQ(s.peerId, kPeerSessionId);
    EXPECT_NE(s.sock, 0u);
    const std::vector<uint8_t> req = peer.Request(0);
    // The low half of byte 5 carries the session type.
    EXPECT_EQ(req[5] & 0x0F, cs.sessionType);
    net.CloseUdpSock(s.sock);
  }
}

TEST_F(ConnectorTest, TriesItemsInOrderUntilOneAccepts) {
  TcpPeer refusing, closing, accepting;
  // The first peer answers with a refusal, the second drops the connection, and only the third
  // accepts. This covers two ways for a candidate to fail before a good one.
  refusing.mode.result = kSessionRepRefused;
  closing.closeAtOnce = true;
  CSessionConnector c;
  ASSERT_EQ(c.Init(&ctx, &stub), 1);
  const std::string link = Item("TCP", refusing.port) + Item("TCP", closing.port) + Item("TCP", accepting.port);
  ASSERT_EQ(c.Start(link.c_str(), &candidates, 0, kAppId, kLocalSessionId, 0, false), 1);
  ASSERT_TRUE(WaitUntil([&] { return stub.connected.load() == 1; }, std::chrono::milliseconds(30000)));
  c.Stop();
  EXPECT_EQ(stub.entry.port, accepting.port);
  // Exactly one request shows that a refused candidate is not asked again before the connector
  // moves on.
  EXPECT_EQ(refusing.RequestCount(), 1u);
  EXPECT_EQ(closing.accepted.load(), 1);
  EXPECT_EQ(accepting.RequestCount(), 1u);
  EXPECT_EQ(stub.failed.load(), 0);
  CloseSessionSock(true);
}

TEST_F(ConnectorTest, FailurePaths) {
  UdpPeer udp;
  // The temporary peer is destroyed at the end of this statement. Only its port number remains,
  // and nobody listens there.
  const uint16_t closedPort = TcpPeer().port;  // closed again at once
  UdpPeer unknownSecurity;
  unknownSecurity.mode.security = 7;
  struct Case {
    const char* what;
    std::string link;
    uint32_t sessionType;
  };
  const Case cases[] = {
      {"nothing usable for the session type: failure without any socket", Item("UDP", udp.port), 0},
      {"nobody listens: the TCP connection fails and so does the session", Item("TCP", closedPort), 0},
      {"a response with an unknown security type counts as a failure", Item("UDP", unknownSecurity.port), 1},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    SessionStub s;
    CSessionConnector c;
    ASSERT_EQ(c.Init(&ctx, &s), 1);
    ASSERT_EQ(c.Start(cs.link.c_str(), &candidates, cs.sessionType, kAppId, kLocalSessionId, 0, false), 1);
    // Waits for the failure report itself, so a connector that gave up without telling the session
    // would not pass.
    ASSERT_TRUE(WaitUntil([&] { return s.failed.load() == 1; }, std::chrono::milliseconds(20000)));
    c.Stop();
    EXPECT_EQ(s.connected.load(), 0);
  }
  // The first case named this peer, but session type 0 must not send it a session request.
  EXPECT_EQ(udp.RequestCount(), 0u);
}

TEST_F(ConnectorTest, SilentUdpCandidateIsAbandonedAfterItsTimeLimit) {
  UdpPeer peer;
  peer.mode.answer = false;  // probes answered, requests not
  CSessionConnector c;
  ASSERT_EQ(c.Init(&ctx, &stub), 1);
  c.SetCandidateTimeout(3000);
  // Taken before Start, so the measured time covers the whole run and the lower bound below holds.
  const uint32_t start = WBASELIB::GetTickMs();
  ASSERT_EQ(c.Start(Item("UDP", peer.port).c_str(), &candidates, 1, kAppId, kLocalSessionId, 0, false), 1);
  ASSERT_TRUE(WaitUntil([&] { return stub.failed.load() == 1; }, std::chrono::milliseconds(20000)));
  const uint32_t took = WBASELIB::GetTickMs() - start;
  c.Stop();
  EXPECT_GE(took, 3000u);
  // The first request and then at most one more per second of the time
  // the connector actually took (a slow machine sends fewer, never more);
  // in three seconds a resend was due twice, so at least one went out.
  EXPECT_GE(peer.RequestCount(), 2u);
  // With 3400 ms taken, the limit is 1 + 3 = 4 requests.
  EXPECT_LE(peer.RequestCount(), 1u + took / 1000u);
}

TEST_F(ConnectorTest, StopEndsAConnectorSilently) {
  UdpPeer peer;
  peer.mode.answer = false;
  CSessionConnector c;
  ASSERT_EQ(c.Init(&ctx, &stub), 1);
  ASSERT_EQ(c.Start(Item("UDP", peer.port).c_str(), &candidates, 1, kAppId, kLocalSessionId, 0, false), 1);
  ASSERT_NO_FATAL_FAILURE(StopOnceAsked(c, peer));
  // Both counters must stay at 0: the stop was the session's own wish, so it is not reported as a
  // failure.
  EXPECT_EQ(stub.failed.load(), 0);
  EXPECT_EQ(stub.connected.load(), 0);
}

// The session's own UDP socket: its events reach the session's owner, which
// hands them to the connector as message 203.
TEST_F(ConnectorTest, SessionSocketEventsHandedOverAsRecords) {
  UdpPeer peer;
  struct Forwarder {
    CFWNetwork* net;
    // Atomic because the test changes the target while the network may be calling Fn.
    std::atomic<WBASELIB::WThread*> to{nullptr};
    static bool Fn(uint32_t, uint32_t, uint64_t sock, uint64_t, void* user) {
      auto* self = static_cast<Forwarder*>(user);
      // Takes out the waiting events until none is left. Each one goes either to the connector or
      // straight back to the network; when PostMsg fails, the event is still ours and must be
      // released here.
      while (WNET_EVENT* ev = self->net->PopUdpEvent(static_cast<uint32_t>(sock), 0)) {
        WBASELIB::WThread* t = self->to.load();
        if (t == nullptr || !t->PostMsg(CONNECTOR_MSG_EVENT_RECORD, reinterpret_cast<uintptr_t>(ev), 0))
          self->net->ReleaseUdpEvent(static_cast<uint32_t>(sock), ev);
      }
      return true;
    }
  } fwd{&net};
  WBASE_NOTIFY notify{};
  notify.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&notify, &Forwarder::Fn);
  // Fn gets this pointer back as its user argument, so fwd must outlive the socket's
  // notifications.
  notify.user = &fwd;
  uint32_t own = 0;
  // Another process may take the free port before the socket is created, hence up to 20 tries.
  for (int i = 0; i < 20 && own == 0; ++i) own = net.CreateUdpSock(Lo(), testing_support::FreeLoopbackPort(true), 0, &notify, 0);
  ASSERT_NE(own, 0u);
  CSessionConnector c;
  // Set before Start so that the first reply already finds its way to the connector.
  fwd.to = &c;
  ASSERT_EQ(c.Init(&ctx, &stub), 1);
  ASSERT_EQ(c.Start(Item("UDP", peer.port).c_str(), &candidates, 1, kAppId, kLocalSessionId, own, false), 1);
  ASSERT_TRUE(WaitUntil([&] { return stub.connected.load() == 1; }, std::chrono::milliseconds(20000)));
  c.Stop();
  // Events that arrive from now on are released by the forwarder instead of being posted to a
  // stopped connector.
  fwd.to = nullptr;
  // The link was made over the session's own socket, not over a new one.
  EXPECT_EQ(stub.sock, own);
  EXPECT_EQ(net.CloseUdpSock(own), 0u);  // still open: the connector never closes the session's socket
}

TEST(ReconnectorRules, AttemptsAndIntervalsFromTheBudget) {
  struct Case {
    uint32_t budget, attempts, interval;
  };
  // Covers both sides of the 20000 ms limit: 19999 stays one attempt, while 20000 is split into
  // two. For 45000 the division gives 4, and 45000 / 4 = 11250.
  const Case cases[] = {{15000, 1, 15000}, {45000, 4, 11250}, {19999, 1, 19999}, {20000, 2, 10000}, {3000, 1, 3000}};
  for (const Case& c : cases) {
    uint32_t a = 0, i = 0;
    CSessionReconnector::PlanAttempts(c.budget, &a, &i);
    EXPECT_EQ(a, c.attempts) << c.budget;
    EXPECT_EQ(i, c.interval) << c.budget;
  }
}

TEST_F(ConnectorTest, ReconnectorResumesOverUdpAndTcp) {
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "udp");
    UdpPeer udp;
    TcpPeer tcpPeer;
    PeerMode& mode = tcp ? tcpPeer.mode : udp.mode;
    // Differs from the sequence 99 sent in the request, so a mix-up of the two directions would
    // show.
    mode.seq = 4321;
    mode.security = SESSION_SECURITY_AES;
    SessionStub s;
    CSessionReconnector r;
    ASSERT_EQ(r.Init(&ctx, &s), 1);
    // The entry names the address to resume on; the reconnector goes straight to it and does not
    // choose among candidates.
    const ServerAddrEntry entry{Lo(), tcp ? tcpPeer.port : udp.port, tcp ? ADDR_TYPE_TCP : ADDR_TYPE_UDP};
    ASSERT_EQ(r.Start(&candidates, &entry, tcp ? 0 : 1, kAppId, kLocalSessionId, kPeerSessionId, 3,
                      SESSION_SECURITY_AES, 99, 15000, 0, false),
              1);
    ASSERT_TRUE(WaitUntil([&] { return s.reconnected.load() == 1; }, std::chrono::milliseconds(20000)));
    r.Stop();
    EXPECT_EQ(s.peerSeq, 4321);
    EXPECT_EQ(s.securityType, SESSION_SECURITY_AES);
    EXPECT_TRUE(s.entry == entry);
    const std::vector<uint8_t> req = tcp ? tcpPeer.Request(0) : udp.Request(0);
    // Two bytes follow the session id for the last received sequence. There is no list of offered
    // types, since the session already has its security type.
    ASSERT_EQ(req.size(), 12u);
    EXPECT_EQ(ReadBe16(&req[2]), kPeerSessionId);
    // Packet type 4, version 3.
    EXPECT_EQ(req[4], 0x43);
    // Security type in the high half, session type in the low half.
    EXPECT_EQ(req[5], static_cast<uint8_t>((SESSION_SECURITY_AES << 4) | (tcp ? 0 : 1)));
    EXPECT_EQ(ReadBe16(&req[6]), kAppId);
    EXPECT_EQ(ReadBe16(&req[8]), kLocalSessionId);
    EXPECT_EQ(ReadBe16(&req[10]), 99);
    if (tcp)
      net.CloseTcpSock(s.sock);
    else
      net.CloseUdpSock(s.sock);
  }
}

TEST_F(ConnectorTest, RefusalEndsTheReconnectionAtTheFirstAttempt) {
  UdpPeer peer;
  peer.mode.result = kSessionRepRefused;
  CSessionReconnector r;
  ASSERT_EQ(r.Init(&ctx, &stub), 1);
  // A budget of 45000 ms would allow four attempts, so the single request counted below shows that
  // the refusal ended the run and not a lack of time.
  ASSERT_EQ(StartUdpReconnect(r, peer.port, 45000), 1);
  ASSERT_TRUE(WaitUntil([&] { return stub.reconnectFailed.load() == 1; }));
  r.Stop();
  EXPECT_EQ(peer.RequestCount(), 1u);
  EXPECT_EQ(stub.reconnected.load(), 0);
}

TEST_F(ConnectorTest, SilenceAndForeignResponsesSpendTheBudget) {
  UdpPeer peer;
  // The reconnector compares this id with kPeerSessionId and goes on waiting when they differ, so
  // for it the peer is as good as silent.
  peer.mode.responder = 0x7777;  // not the peer session: ignored
  CSessionReconnector r;
  // A short pause keeps the test quick if an attempt ends just before the budget does and another
  // one has to follow.
  r.SetPauseMs(100);
  ASSERT_EQ(r.Init(&ctx, &stub), 1);
  const uint32_t start = WBASELIB::GetTickMs();
  // 3000 ms is below the limit for splitting, so one attempt gets the whole budget.
  ASSERT_EQ(StartUdpReconnect(r, peer.port, 3000), 1);
  ASSERT_TRUE(WaitUntil([&] { return stub.reconnectFailed.load() == 1; }, std::chrono::milliseconds(20000)));
  const uint32_t took = WBASELIB::GetTickMs() - start;
  r.Stop();
  EXPECT_GE(took, 3000u);
  EXPECT_EQ(stub.reconnected.load(), 0);
  // Resent every fifth of the 3000 ms interval: at most one request per
  // 600 ms of the time the reconnector actually took, after the first, and
  // at least one resend in the five that were due.
  EXPECT_GE(peer.RequestCount(), 2u);
  // With 3100 ms taken, the limit is 1 + 5 = 6 requests.
  EXPECT_LE(peer.RequestCount(), 1u + took / 600u);
}

TEST_F(ConnectorTest, StopEndsAReconnectorSilently) {
  UdpPeer peer;
  peer.mode.answer = false;
  CSessionReconnector r;
  ASSERT_EQ(r.Init(&ctx, &stub), 1);
  // The long budget rules out that the run ends by itself before the stop.
  ASSERT_EQ(StartUdpReconnect(r, peer.port, 45000), 1);
  ASSERT_NO_FATAL_FAILURE(StopOnceAsked(r, peer));
  // A stopped attempt makes Run return before it reaches the failure report.
  EXPECT_EQ(stub.reconnectFailed.load(), 0);
  EXPECT_EQ(stub.reconnected.load(), 0);
}

TEST_F(ConnectorTest, StoppedSelectorCannotHangAConnector) {
  TcpPeer peer;
  // TearDown calls this once more, so a second call on a stopped selector has to be harmless.
  selector.StopAndClear();
  CSessionConnector c;
  ASSERT_EQ(c.Init(&ctx, &stub), 1);
  ASSERT_EQ(c.Start(Item("TCP", peer.port).c_str(), &candidates, 0, kAppId, kLocalSessionId, 0, false), 1);
  // No measurement can finish: the connector gives up instead of waiting forever.
  ASSERT_TRUE(WaitUntil([&] { return stub.failed.load() == 1; }, std::chrono::milliseconds(15000)));
  c.Stop();
  EXPECT_EQ(stub.connected.load(), 0);
}
