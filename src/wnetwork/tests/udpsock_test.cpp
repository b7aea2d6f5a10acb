// UDP socket: creation rules, the bounded send queue, options, receive
// events and their announcement, dropped sends and datagrams, the SOCKS5
// relay header and the real relay through dante.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "testing/proxyservers.h"
#include "testing/socketfixtures.h"
#include "testing/temphome.h"
#include "wnetwork/eventudpsock.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/pacedsender.h"
#include "wnetwork/udpsock.h"
#include "wnetwork/wnetdefine.h"

using namespace WNET_NETWORK;
using testing_support::WaitUntil;

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// Announcements to a UDP socket's owner.
struct Recorder : testing_support::CountingRecorder {
  Recorder() { closeEvent = WNET_EVENT_UDP_CLOSED; }
};

WBASE_NOTIFY MakeNotify(Recorder* r) { return r->Notify(202); }

// A plain UDP socket on 127.0.0.1 for the other end of the conversation.
struct Peer {
  int fd = -1;
  uint16_t port = 0;
  Peer() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~Peer() { close(fd); }
  void SendTo(uint16_t to, const void* data, size_t len) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    a.sin_port = htons(to);
    ASSERT_EQ(static_cast<ssize_t>(len), sendto(fd, data, len, 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  }
  // Bytes of the next datagram (bounded wait), -1 on time-out.
  ssize_t Recv(std::vector<uint8_t>* out, uint16_t* from = nullptr) {
    out->assign(2048, 0);
    sockaddr_in a{};
    socklen_t l = sizeof(a);
    ssize_t n = recvfrom(fd, out->data(), out->size(), 0, reinterpret_cast<sockaddr*>(&a), &l);
    if (n >= 0) out->resize(static_cast<size_t>(n));
    if (from != nullptr) *from = ntohs(a.sin_port);
    return n;
  }
};

// Exposes the relay fields so that the relay header can be checked against
// a plain peer standing in for the relay.
class RelaySock : public CEventUdpSock {
 public:
  void UseRelay(uint32_t ip, uint16_t port) {
    relayInUse_ = 1;
    relayIp_ = ip;
    relayPort_ = port;
  }
};

class UdpSockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, WNET_InitGlobals());
    packets_.SetMemoryAllocator(WNET_GetMemoryAllocator());
  }
  void TearDown() override {
    for (auto& s : socks_) s->Close();
    socks_.clear();
    packets_.Clear();
    WNET_FreeGlobals();
  }

  template <typename T = CEventUdpSock>
  T* NewSock(uint32_t id) {
    auto* s = new T();
    s->SetSockId(id);
    socks_.emplace_back(s);
    return s;
  }

  // Creates the socket on a port that was free a moment ago (retried when
  // another process took it meanwhile). Answers the port, 0 on failure.
  uint16_t Create(CEventUdpSock* s, Recorder* rec, PacedSender* pacer = nullptr, bool own = false,
                  uint32_t ip = 0) {
    WBASE_NOTIFY n = MakeNotify(rec);
    for (int i = 0; i < 20; ++i) {
      const uint16_t port = testing_support::FreeLoopbackPort(true);
      if (s->SetAllocator(&packets_, pacer) != 0) return 0;
      if (s->Create(ip, port, own, &n, 77) == 0) return port;
    }
    return 0;
  }

  CUdpPackAllocator packets_;
  std::vector<std::unique_ptr<CEventUdpSock>> socks_;
};

TEST_F(UdpSockTest, CreateRefusesBadArgumentsAndHttpOrSocks4Proxy) {
  Recorder rec;
  WBASE_NOTIFY n = MakeNotify(&rec);
  CEventUdpSock* s = NewSock(1);
  ASSERT_EQ(0u, s->SetAllocator(&packets_, nullptr));
  EXPECT_EQ(5u, s->Create(0, 0, false, &n, 0));
  EXPECT_EQ(5u, s->Create(0, 4000, false, nullptr, 0));
  EXPECT_EQ(5u, s->SetAllocator(nullptr, nullptr));

  for (uint32_t type : {WNET_PROXY_HTTP, WNET_PROXY_SOCKS4}) {
    WNET_PROXY_SETTINGS p{};
    p.type = type;
    std::strcpy(p.host, "127.0.0.1");
    p.port = 1;
    WNET_SetProxySettings(&p);
    EXPECT_EQ(1u, s->Create(0, testing_support::FreeLoopbackPort(true), false, &n, 0)) << type;
    EXPECT_EQ(-1, s->GetSocket());
  }
  WNET_SetProxySettings(nullptr);
}

TEST_F(UdpSockTest, SendArgumentsAndDatagramSizeLimit) {
  CEventUdpSock* never = NewSock(9);
  uint8_t data[1500] = {};
  EXPECT_EQ(4u, never->Send(data, 10, kLoopback, 5000));

  Recorder rec;
  Peer peer;
  CEventUdpSock* s = NewSock(1);
  ASSERT_NE(0, Create(s, &rec));
  struct Case {
    const uint8_t* data;
    uint32_t len;
    uint32_t ip;
    uint16_t port;
    uint32_t want;
  } cases[] = {
      {nullptr, 10, kLoopback, peer.port, 5}, {data, 0, kLoopback, peer.port, 5}, {data, 10, 0, peer.port, 5},
      {data, 10, kLoopback, 0, 5},           {data, 1441, kLoopback, peer.port, 5},
      {data, 1440, kLoopback, peer.port, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, s->Send(c.data, c.len, c.ip, c.port)) << c.len << " " << c.port;
  std::vector<uint8_t> got;
  ASSERT_EQ(1440, peer.Recv(&got));
}

TEST_F(UdpSockTest, DatagramsTravelBothWaysWithAddresses) {
  Recorder rec;
  Peer peer;
  CEventUdpSock* s = NewSock(3);
  const uint16_t port = Create(s, &rec);
  ASSERT_NE(0, port);
  if (WNET_IsIpv6Available()) {
    EXPECT_EQ(AF_INET6, s->GetAddressFamily());
  }

  const char out[] = "hello peer";
  ASSERT_EQ(0u, s->Send(reinterpret_cast<const uint8_t*>(out), sizeof(out), kLoopback, peer.port));
  std::vector<uint8_t> got;
  uint16_t from = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof(out)), peer.Recv(&got, &from));
  EXPECT_EQ(0, std::memcmp(got.data(), out, sizeof(out)));
  EXPECT_EQ(port, from);

  const char back[] = "hello socket";
  peer.SendTo(port, back, sizeof(back));
  ASSERT_TRUE(WaitUntil([&] {
    s->ReceiveAll();
    return s->GetEventCount() == 1;
  }));
  s->SetUserData(99);
  WNET_EVENT* ev = s->PopEvent(0);
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(WNET_EVENT_UDP_RECV_DATA, ev->eventId);
  EXPECT_EQ(3u, ev->sockId);
  ASSERT_EQ(sizeof(back), ev->dataLen);
  EXPECT_EQ(0, std::memcmp(ev->data, back, sizeof(back)));
  EXPECT_EQ(kLoopback, ev->remoteIp);  // IPv4 source even on a dual-stack socket
  EXPECT_EQ(peer.port, ev->remotePort);
  EXPECT_EQ(port, ev->localPort);
  EXPECT_EQ(99u, ev->userData);  // stamped at pop time
  EXPECT_NE(nullptr, ev->buffer);
  WNET_ReleaseEvent(ev);
  EXPECT_EQ(nullptr, s->PopEvent(0));
}

TEST_F(UdpSockTest, OwnSenderThreadDeliversInOrder) {
  Recorder rec;
  Peer peer;
  CEventUdpSock* s = NewSock(1);
  ASSERT_NE(0, Create(s, &rec, nullptr, true));
  EXPECT_TRUE(s->IsRunning());
  for (uint32_t i = 0; i < 50; ++i) ASSERT_EQ(0u, s->Send(reinterpret_cast<uint8_t*>(&i), 4, kLoopback, peer.port));
  std::vector<uint8_t> got;
  for (uint32_t i = 0; i < 50; ++i) {
    ASSERT_EQ(4, peer.Recv(&got)) << i;
    uint32_t v;
    std::memcpy(&v, got.data(), 4);
    EXPECT_EQ(i, v);
  }
  s->Close();
  EXPECT_FALSE(s->IsRunning());
}

// Holds the first datagram's system call until released, as a slow or
// descheduled send would.
class HeldSendSock : public RelaySock {
 public:
  std::atomic<bool> inside{false}, release{false}, fdOpenAfter{false};

 protected:
  ssize_t SendDatagram(int fd, const iovec* parts, int count, const sockaddr* to, socklen_t toLen) override {
    if (!held_.exchange(true)) {
      inside = true;
      while (!release.load()) std::this_thread::yield();
      fdOpenAfter = fcntl(fd, F_GETFD) != -1;
    }
    return RelaySock::SendDatagram(fd, parts, count, to, toLen);
  }

 private:
  std::atomic<bool> held_{false};
};

TEST_F(UdpSockTest, SendingWaitsForNoOtherSendersSystemCall) {
  Recorder rec;
  Peer peer;
  HeldSendSock* s = NewSock<HeldSendSock>(1);
  ASSERT_NE(0, Create(s, &rec));
  const uint32_t first = 1, second = 2;
  std::thread sender([&] { s->Send(reinterpret_cast<const uint8_t*>(&first), 4, kLoopback, peer.port); });
  EXPECT_TRUE(WaitUntil([&] { return s->inside.load(); }));
  std::atomic<bool> queued{false};
  uint32_t rc = 99;
  std::thread other([&] {
    rc = s->Send(reinterpret_cast<const uint8_t*>(&second), 4, kLoopback, peer.port);
    queued = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return queued.load(); })) << "a second sender waits for the first one's sendto";
  s->release = true;
  sender.join();
  other.join();
  EXPECT_EQ(0u, rc);
  // The sender in the system call takes the queued datagram along, in order.
  std::vector<uint8_t> got;
  for (uint32_t want : {first, second}) {
    ASSERT_EQ(4, peer.Recv(&got));
    uint32_t v;
    std::memcpy(&v, got.data(), 4);
    EXPECT_EQ(want, v);
  }
  EXPECT_EQ(0u, s->GetQueuedBytes());
}

TEST_F(UdpSockTest, CloseKeepsTheDescriptorWhileASendIsInItsSystemCall) {
  Recorder rec;
  Peer peer;
  HeldSendSock* s = NewSock<HeldSendSock>(1);
  ASSERT_NE(0, Create(s, &rec));
  const uint32_t value = 7;
  std::thread sender([&] { s->Send(reinterpret_cast<const uint8_t*>(&value), 4, kLoopback, peer.port); });
  EXPECT_TRUE(WaitUntil([&] { return s->inside.load(); }));
  std::thread closer([&] { s->Close(); });
  // Close has taken the descriptor away from the socket: the number must
  // stay open until the sender is out of its system call.
  EXPECT_TRUE(WaitUntil([&] { return s->GetSocket() == -1; }));
  s->release = true;
  sender.join();
  closer.join();
  EXPECT_TRUE(s->fdOpenAfter.load());
  EXPECT_EQ(0u, s->GetQueuedBytes());
}

TEST_F(UdpSockTest, AnnouncesOncePerBatchAndAgainAfterDrain) {
  Recorder rec;
  Peer peer;
  CEventUdpSock* s = NewSock(1);
  const uint16_t port = Create(s, &rec);
  ASSERT_NE(0, port);
  peer.SendTo(port, "a", 1);
  peer.SendTo(port, "b", 1);
  ASSERT_TRUE(WaitUntil([&] {
    s->ReceiveAll();
    return s->GetEventCount() == 2;
  }));
  EXPECT_EQ(1, rec.count.load());
  EXPECT_EQ(1u, rec.lastSock.load());
  WNET_ReleaseEvent(s->PopEvent(0));
  WNET_ReleaseEvent(s->PopEvent(0));
  peer.SendTo(port, "c", 1);
  ASSERT_TRUE(WaitUntil([&] {
    s->ReceiveAll();
    return s->GetEventCount() == 1;
  }));
  EXPECT_EQ(2, rec.count.load());

  // A failed announcement is repeated by the next datagram.
  rec.fail = true;
  WNET_ReleaseEvent(s->PopEvent(0));
  peer.SendTo(port, "d", 1);
  ASSERT_TRUE(WaitUntil([&] {
    s->ReceiveAll();
    return s->GetEventCount() == 1;
  }));
  rec.fail = false;
  peer.SendTo(port, "e", 1);
  ASSERT_TRUE(WaitUntil([&] {
    s->ReceiveAll();
    return s->GetEventCount() == 2;
  }));
  EXPECT_EQ(3, rec.count.load());
}

TEST_F(UdpSockTest, NewNotifyRecordHearsOfWaitingEventsAtOnce) {
  Recorder rec, rec2;
  Peer peer;
  CEventUdpSock* s = NewSock(1);
  const uint16_t port = Create(s, &rec);
  ASSERT_NE(0, port);
  WBASE_NOTIFY n2 = MakeNotify(&rec2);
  EXPECT_EQ(0u, s->SetNotify(&n2));
  EXPECT_EQ(0, rec2.count.load());  // nothing waits
  peer.SendTo(port, "x", 1);
  ASSERT_TRUE(WaitUntil([&] {
    s->ReceiveAll();
    return s->GetEventCount() == 1;
  }));
  EXPECT_EQ(1, rec2.count.load());
  WBASE_NOTIFY n1 = MakeNotify(&rec);
  EXPECT_EQ(0u, s->SetNotify(&n1));
  EXPECT_EQ(1, rec.count.load());
  EXPECT_EQ(WNET_EVENT_UDP_RECV_DATA, rec.lastEvent.load());
  EXPECT_EQ(5u, s->SetNotify(nullptr));
}

TEST_F(UdpSockTest, BoundedSendQueueAnswers8WhenFull) {
  // A pacer that no send thread serves stands for a network that takes
  // nothing: datagrams stay queued.
  PacedSender pacer;
  Recorder rec;
  CEventUdpSock* s = NewSock(1);
  ASSERT_NE(0, Create(s, &rec, &pacer));
  uint8_t data[1440] = {};
  int accepted = 0;
  uint32_t rc = 0;
  while ((rc = s->Send(data, sizeof(data), kLoopback, 9)) == 0) ++accepted;
  EXPECT_EQ(8u, rc);
  // Sends are accepted while the queue does not exceed 524,288 bytes.
  EXPECT_EQ(365, accepted);
  EXPECT_GT(s->GetQueuedBytes(), 0x80000u);
  EXPECT_EQ(8u, s->Send(data, 10, kLoopback, 9));
  // The paced send thread sends, so the worker is not asked for write readiness.
  EXPECT_EQ(WSOCK_EVENT_READ | WSOCK_EVENT_CLOSE, s->GetEvents());

  // A smaller limit applies at once; closing empties the queue and restores the default.
  uint32_t limit = 1000, len = 4;
  EXPECT_EQ(0u, s->SetSockOpt(WNET_SOCKOPT_SEND_BUFFER_MAX, &limit, &len));
  EXPECT_EQ(8u, s->Send(data, 10, kLoopback, 9));
  s->Close();
  EXPECT_EQ(0u, s->GetQueuedBytes());
  EXPECT_EQ(kUdpSendQueueLimit, s->GetSendQueueLimit());
}

TEST_F(UdpSockTest, OptionTable) {
  Recorder rec;
  CEventUdpSock* s = NewSock(1);
  ASSERT_NE(0, Create(s, &rec));
  uint32_t v = 0, len = 2;
  // Send-queue limit: short or missing value answers 1 and asks for 4 bytes.
  EXPECT_EQ(1u, s->SetSockOpt(0x2000, &v, &len));
  EXPECT_EQ(4u, len);
  len = 4;
  EXPECT_EQ(1u, s->SetSockOpt(0x2000, nullptr, &len));
  EXPECT_EQ(1u, s->SetSockOpt(0x2000, &v, nullptr));
  v = 123456;
  len = 4;
  EXPECT_EQ(0u, s->SetSockOpt(0x2000, &v, &len));
  v = 0;
  EXPECT_EQ(0u, s->GetSockOpt(0x2000, &v, &len));
  EXPECT_EQ(123456u, v);

  for (uint32_t type : {0x2001u, 0x2002u, 0x2006u, 0x2009u, 0x1234u}) {
    len = 4;
    EXPECT_EQ(7u, s->SetSockOpt(type, &v, &len)) << type;
    EXPECT_EQ(7u, s->GetSockOpt(type, &v, &len)) << type;
  }
  // System buffers (the kernel doubles what it is given).
  for (uint32_t type : {0x2007u, 0x2008u}) {
    int size = 65536;
    len = 4;
    EXPECT_EQ(0u, s->SetSockOpt(type, &size, &len));
    size = 0;
    len = 4;
    EXPECT_EQ(0u, s->GetSockOpt(type, &size, &len));
    EXPECT_GE(size, 65536) << type;
  }
  // Multicast TTL and loop, broadcast: straight to the system.
  struct {
    uint32_t type;
    int value;
  } sys[] = {{0x2003, 5}, {0x2004, 1}, {0x2005, 1}, {0x2005, 0}};
  for (auto& c : sys) {
    int in = c.value;
    len = 4;
    EXPECT_EQ(0u, s->SetSockOpt(c.type, &in, &len)) << c.type;
    int out = -1;
    len = 4;
    EXPECT_EQ(0u, s->GetSockOpt(c.type, &out, &len)) << c.type;
    EXPECT_EQ(c.value, out) << c.type;
    EXPECT_EQ(1u, s->GetSockOpt(c.type, &out, nullptr));
  }
}

TEST_F(UdpSockTest, PacedOwnSenderLimitIsRaisedToBitrateShare) {
  PacedSender pacer;
  pacer.setBitrate(true, 8000000);
  Recorder rec;
  CEventUdpSock* own = NewSock(1);
  ASSERT_NE(0, Create(own, &rec, &pacer, true));
  EXPECT_FALSE(own->IsRunning());  // a paced socket has no sending thread of its own
  CEventUdpSock* plain = NewSock(2);
  ASSERT_NE(0, Create(plain, &rec, &pacer, false));
  uint32_t v = 100000, len = 4;
  EXPECT_EQ(0u, own->SetSockOpt(0x2000, &v, &len));
  EXPECT_EQ(400000u, own->GetSendQueueLimit());
  EXPECT_EQ(0u, plain->SetSockOpt(0x2000, &v, &len));
  EXPECT_EQ(100000u, plain->GetSendQueueLimit());
}

TEST_F(UdpSockTest, RefusedSendIsDroppedAndCountedNotRetried) {
  Recorder rec;
  Peer peer;
  CEventUdpSock* s = NewSock(1);
  ASSERT_NE(0, Create(s, &rec));
  // Broadcast is switched off at creation, so the system refuses this one.
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(0u, s->Send(data, 8, 0xFFFFFFFFu, 9999));
  EXPECT_EQ(1u, s->GetDroppedSends());
  EXPECT_EQ(0u, s->GetQueuedBytes());
  EXPECT_EQ(WSOCK_EVENT_READ | WSOCK_EVENT_CLOSE, s->GetEvents());
  // The queue is not held up: the next datagram leaves.
  EXPECT_EQ(0u, s->Send(data, 8, kLoopback, peer.port));
  std::vector<uint8_t> got;
  EXPECT_EQ(8, peer.Recv(&got));
}

TEST_F(UdpSockTest, OversizedDatagramIsDroppedNotCut) {
  Recorder rec;
  Peer peer;
  CEventUdpSock* s = NewSock(1);
  const uint16_t port = Create(s, &rec);
  ASSERT_NE(0, port);
  std::vector<uint8_t> big(2000, 0xAB), full(1500, 0xCD);
  peer.SendTo(port, big.data(), big.size());
  peer.SendTo(port, full.data(), full.size());
  peer.SendTo(port, "", 0);
  ASSERT_TRUE(WaitUntil([&] {
    s->ReceiveAll();
    return s->GetEventCount() == 2;
  }));
  EXPECT_EQ(1u, s->GetTruncatedDrops());
  WNET_EVENT* ev = s->PopEvent(0);
  ASSERT_NE(nullptr, ev);
  ASSERT_EQ(1500u, ev->dataLen);
  EXPECT_EQ(0, std::memcmp(ev->data, full.data(), 1500));
  WNET_ReleaseEvent(ev);
  ev = s->PopEvent(0);
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(0u, ev->dataLen);
  WNET_ReleaseEvent(ev);
}

TEST_F(UdpSockTest, EventQueueHolds8000AndDropsTheRest) {
  Recorder rec;
  Peer peer;
  CEventUdpSock* s = NewSock(1);
  const uint16_t port = Create(s, &rec);
  ASSERT_NE(0, port);
  uint32_t sent = 0;
  while (sent < 8100) {
    // Small batches, so that the system receive buffer never overflows.
    for (int i = 0; i < 100; ++i, ++sent) peer.SendTo(port, &sent, 4);
    const uint32_t want = sent < 8000 ? sent : 8000;
    ASSERT_TRUE(WaitUntil([&] {
      s->ReceiveAll();
      return s->GetEventCount() >= want;
    }));
  }
  EXPECT_EQ(8000u, s->GetEventCount());
  EXPECT_EQ(1, rec.count.load());
  // The first 8000 are kept in order.
  for (uint32_t i = 0; i < 8000; ++i) {
    WNET_EVENT* ev = s->PopEvent(0);
    ASSERT_NE(nullptr, ev);
    uint32_t v;
    std::memcpy(&v, ev->data, 4);
    ASSERT_EQ(i, v);
    WNET_ReleaseEvent(ev);
  }
}

TEST_F(UdpSockTest, CloseEventIsQueuedAnnouncedAndRetriedUntilHeard) {
  Recorder rec;
  CEventUdpSock* s = NewSock(4);
  ASSERT_NE(0, Create(s, &rec));
  rec.fail = true;
  s->OnClose();
  EXPECT_TRUE(s->IsClosed());
  EXPECT_FALSE(s->IsCloseAnnounced());
  EXPECT_EQ(1u, s->GetEventCount());
  rec.fail = false;
  s->OnClose();  // what the manager's timer does
  EXPECT_TRUE(s->IsCloseAnnounced());
  EXPECT_EQ(2u, s->GetEventCount());
  s->OnClose();  // heard: nothing more
  EXPECT_EQ(2u, s->GetEventCount());
  EXPECT_EQ(0, s->OnRead());  // closed sockets ignore readiness
  WNET_EVENT* ev = s->PopEvent(0);
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(WNET_EVENT_UDP_CLOSED, ev->eventId);
  EXPECT_EQ(4u, ev->sockId);
  EXPECT_EQ(0u, ev->dataLen);
  EXPECT_EQ(nullptr, ev->data);
  EXPECT_EQ(0u, ev->remoteIp);
  WNET_ReleaseEvent(ev);
}

TEST_F(UdpSockTest, CloseReleasesEverythingAndLeaksNoDescriptor) {
  const int before = testing_support::CountOpenDescriptors();
  Recorder rec;
  Peer peer;
  for (int round = 0; round < 3; ++round) {
    CEventUdpSock* s = NewSock(1);
    const uint16_t port = Create(s, &rec, nullptr, true);
    ASSERT_NE(0, port);
    peer.SendTo(port, "x", 1);
    ASSERT_TRUE(WaitUntil([&] {
      s->ReceiveAll();
      return s->GetEventCount() == 1;
    }));
    s->Close();
    EXPECT_EQ(-1, s->GetSocket());
    EXPECT_EQ(0u, s->GetEventCount());
    EXPECT_EQ(nullptr, s->PopEvent(0));  // the queue is off until the next SetAllocator
    EXPECT_EQ(4u, s->Send(reinterpret_cast<const uint8_t*>("x"), 1, kLoopback, peer.port));
  }
  socks_.clear();
  EXPECT_EQ(before + 1, testing_support::CountOpenDescriptors());  // the peer
}

TEST_F(UdpSockTest, RelayHeaderOutAndIn) {
  Recorder rec;
  Peer relay;
  auto* s = NewSock<RelaySock>(1);
  const uint16_t port = Create(s, &rec);
  ASSERT_NE(0, port);
  s->UseRelay(kLoopback, relay.port);

  const uint32_t dest = inet_addr("10.1.2.3");
  uint8_t payload[1431];
  for (size_t i = 0; i < sizeof(payload); ++i) payload[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(5u, s->Send(payload, 1431, dest, 0x1234));
  ASSERT_EQ(0u, s->Send(payload, 1430, dest, 0x1234));
  std::vector<uint8_t> got;
  ASSERT_EQ(1440, relay.Recv(&got));
  const uint8_t head[10] = {0, 0, 0, 1, 10, 1, 2, 3, 0x12, 0x34};
  EXPECT_EQ(0, std::memcmp(got.data(), head, 10));
  EXPECT_EQ(0, std::memcmp(got.data() + 10, payload, 1430));

  // From the relay: IPv4 header gives the real source; other address types
  // and datagrams too short for a header are not delivered.
  const uint8_t good[] = {0, 0, 0, 1, 192, 168, 7, 9, 0x0F, 0xA0, 'o', 'k'};
  const uint8_t v6[] = {0, 0, 0, 4, 192, 168, 7, 9, 0x0F, 0xA0, 'n', 'o'};
  const uint8_t shortOne[] = {0, 0, 0, 1, 1};
  relay.SendTo(port, v6, sizeof(v6));
  relay.SendTo(port, shortOne, sizeof(shortOne));
  relay.SendTo(port, good, sizeof(good));
  ASSERT_TRUE(WaitUntil([&] {
    s->ReceiveAll();
    return s->GetEventCount() >= 1;
  }));
  WNET_EVENT* ev = s->PopEvent(0);
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(inet_addr("192.168.7.9"), ev->remoteIp);
  EXPECT_EQ(4000, ev->remotePort);
  ASSERT_EQ(2u, ev->dataLen);
  EXPECT_EQ(0, std::memcmp(ev->data, "ok", 2));
  WNET_ReleaseEvent(ev);
  EXPECT_EQ(nullptr, s->PopEvent(0));
  EXPECT_EQ(1, rec.count.load());
}

// With nothing queued the caller's thread sends from the caller's bytes: no
// packet is taken from the pool (here one that has no memory to give).
TEST_F(UdpSockTest, SendsFromTheCallersBytesWhenNothingIsQueued) {
  Recorder rec;
  Peer peer;
  CUdpPackAllocator empty;  // no memory allocator: every packet request fails
  CEventUdpSock* s = NewSock(1);
  WBASE_NOTIFY n = MakeNotify(&rec);
  uint16_t port = 0;
  for (int i = 0; i < 20 && port == 0; ++i) {
    const uint16_t p = testing_support::FreeLoopbackPort(true);
    ASSERT_EQ(0u, s->SetAllocator(&empty, nullptr));
    if (s->Create(0, p, false, &n, 0) == 0) port = p;
  }
  ASSERT_NE(0, port);
  for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(0u, s->Send(reinterpret_cast<uint8_t*>(&i), 4, kLoopback, peer.port)) << i;
  std::vector<uint8_t> got;
  for (uint32_t i = 0; i < 20; ++i) {
    ASSERT_EQ(4, peer.Recv(&got));
    uint32_t v;
    std::memcpy(&v, got.data(), 4);
    EXPECT_EQ(i, v);
  }
  s->Close();
}

// The relay header is the same whether a datagram leaves from the caller's
// bytes or from the queue (queued here behind a send held in its call).
TEST_F(UdpSockTest, RelayHeaderSentAtOnceAndQueuedAlike) {
  Recorder rec;
  Peer relay;
  HeldSendSock* s = NewSock<HeldSendSock>(1);
  ASSERT_NE(0, Create(s, &rec));
  s->UseRelay(kLoopback, relay.port);
  const uint32_t dest = inet_addr("10.1.2.3");
  const uint8_t first[] = {'o', 'n', 'e'}, second[] = {'t', 'w', 'o', '!'};
  std::thread sender([&] { s->Send(first, sizeof(first), dest, 0x1234); });
  EXPECT_TRUE(WaitUntil([&] { return s->inside.load(); }));
  EXPECT_EQ(0u, s->Send(second, sizeof(second), dest, 0x1234));
  EXPECT_GT(s->GetQueuedBytes(), 0u);
  s->release = true;
  sender.join();
  const uint8_t head[10] = {0, 0, 0, 1, 10, 1, 2, 3, 0x12, 0x34};
  std::vector<uint8_t> got;
  ASSERT_EQ(13, relay.Recv(&got));
  EXPECT_EQ(std::vector<uint8_t>({0, 0, 0, 1, 10, 1, 2, 3, 0x12, 0x34, 'o', 'n', 'e'}), got);
  ASSERT_EQ(14, relay.Recv(&got));
  EXPECT_EQ(0, std::memcmp(got.data(), head, 10));
  EXPECT_EQ(0, std::memcmp(got.data() + 10, second, sizeof(second)));
}

TEST_F(UdpSockTest, Socks5RelayThroughDante) {
  testing_support::DanteServer dante(testing_support::DanteServer::Auth::kUserPasswordOrNone);
  ASSERT_TRUE(dante.Start());
  testing_support::UdpEchoPeer echo;
  WNET_PROXY_SETTINGS p{};
  p.type = WNET_PROXY_SOCKS5;
  std::strcpy(p.host, dante.host());
  p.port = dante.port();
  std::strcpy(p.user, testing_support::DanteServer::user());
  std::strcpy(p.password, testing_support::DanteServer::password());
  WNET_SetProxySettings(&p);

  const int before = testing_support::CountOpenDescriptors();
  Recorder rec;
  CEventUdpSock* s = NewSock(1);
  ASSERT_NE(0, Create(s, &rec));
  WNET_SetProxySettings(nullptr);
  ASSERT_TRUE(s->UsesRelay());

  const char msg[] = "through the relay";
  WNET_EVENT* ev = nullptr;
  // Datagrams may be lost; resend until one comes back (bounded).
  ASSERT_TRUE(WaitUntil(
      [&] {
        s->Send(reinterpret_cast<const uint8_t*>(msg), sizeof(msg), kLoopback, echo.port());
        WaitUntil([&] {
          s->ReceiveAll();
          return s->GetEventCount() > 0;
        }, std::chrono::milliseconds(300));
        ev = s->PopEvent(0);
        return ev != nullptr;
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(kLoopback, ev->remoteIp);
  EXPECT_EQ(echo.port(), ev->remotePort);
  ASSERT_EQ(sizeof(msg), ev->dataLen);
  EXPECT_EQ(0, std::memcmp(ev->data, msg, sizeof(msg)));
  WNET_ReleaseEvent(ev);
  s->Close();
  EXPECT_FALSE(s->UsesRelay());
  EXPECT_EQ(before, testing_support::CountOpenDescriptors());  // socket and relay control closed
}

}  // namespace
