// End-to-end tests of the session manager over 127.0.0.1: one manager
// listens with a registered application, another connects.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/wtime.h"
#include "notify_recorder.h"
#include "sessionmanager/kcp.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

using testing_support::WaitUntil;

namespace {

using session_test::Recorder;
using servers::sessionhost::FreePort;

uint32_t Loopback() { return servers::sessionhost::LoopbackIp(); }

// Pulled events of one session.
struct Pulled {
  std::vector<uint32_t> codes;
  std::vector<std::string> data;
  bool Has(uint32_t code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
};

void Pull(ISessionManager* mgr, uint16_t id, Pulled* out) {
  while (SESSION_EVENT2* e = mgr->GetSessionEvent(id)) {
    out->codes.push_back(e->event);
    if (e->event == SESSION_EVENT_DATA) {
      EXPECT_NE(e->data, nullptr);
      EXPECT_TRUE((e->netEvent == nullptr) != (e->buffer == nullptr));
      out->data.emplace_back(reinterpret_cast<const char*>(e->data), e->length);
    }
    mgr->ReleaseSessionEvent(id, e);
  }
}

CWSessionManager* NewManager() {
  auto* m = new CWSessionManager(nullptr, nullptr);
  m->NonDelegatingAddRef();
  return m;
}

// Session packet building for wire-level checks.
std::vector<uint8_t> SessionRequest(uint16_t appId, uint16_t srcId, uint8_t sessionType,
                                    std::vector<uint8_t> offered) {
  std::vector<uint8_t> p(10 + offered.size());
  const uint16_t size = static_cast<uint16_t>(p.size());
  p[0] = size >> 8;
  p[1] = size & 0xFF;
  p[2] = p[3] = 0;
  p[4] = static_cast<uint8_t>((1 << 4) | 3);
  p[5] = static_cast<uint8_t>((offered.size() << 4) | sessionType);
  p[6] = appId >> 8;
  p[7] = appId & 0xFF;
  p[8] = srcId >> 8;
  p[9] = srcId & 0xFF;
  if (!offered.empty()) std::memcpy(p.data() + 10, offered.data(), offered.size());
  return p;
}

class PlainUdp {
 public:
  PlainUdp() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Loopback();
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~PlainUdp() { close(fd_); }
  void SendTo(uint16_t port, const std::vector<uint8_t>& data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Loopback();
    to.sin_port = htons(port);
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  // One datagram within ms, or empty.
  std::vector<uint8_t> Recv(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return {};
    std::vector<uint8_t> buf(65536);
    const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }

 private:
  int fd_;
};

class SessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    server_ = NewManager();
    client_ = NewManager();
    ASSERT_EQ(S_OK, server_->Start(&factory_, 1));
    ASSERT_EQ(S_OK, client_->Start(&factory_, 0));
  }
  void TearDown() override {
    client_->Stop();
    server_->Stop();
    client_->NonDelegatingRelease();
    server_->NonDelegatingRelease();
  }
  // Listens on free UDP and TCP ports of 127.0.0.1.
  void Listen() {
    for (int i = 0; i < 20 && udpListen_ == 0; ++i) {
      udpPort_ = FreePort(SOCK_DGRAM);
      udpListen_ = server_->StartUdpListen(Loopback(), udpPort_, 0);
    }
    for (int i = 0; i < 20 && tcpListen_ == 0; ++i) {
      tcpPort_ = FreePort(SOCK_STREAM);
      tcpListen_ = server_->StartTcpListen(Loopback(), tcpPort_, 0);
    }
    ASSERT_NE(0u, udpListen_);
    ASSERT_NE(0u, tcpListen_);
  }
  // Listens and registers application 7, told through rec_[0].
  void ListenWithApp(uint8_t security) {
    Listen();
    appNotify_ = rec_[0].Notify();
    ASSERT_EQ(S_OK, server_->RegisterApplication(7, &appNotify_, security));
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  // Notification targets outlive the managers (sessions may tell them
  // until Stop).
  Recorder rec_[3];
  WBASE_NOTIFY appNotify_{};
  CWSessionManager* server_ = nullptr;
  CWSessionManager* client_ = nullptr;
  uint32_t udpListen_ = 0, tcpListen_ = 0;
  uint16_t udpPort_ = 0, tcpPort_ = 0;
};

struct LinkCase {
  const char* proto;
  uint16_t sessionType;
  uint8_t security;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.proto << " type " << c.sessionType << " security " << static_cast<int>(c.security);
}

class SessionLinkTest : public SessionManagerTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SessionLinkTest, EstablishesExchangesDataAndCloses) {
  const LinkCase c = GetParam();
  Listen();
  Recorder& serverApp = rec_[0];
  Recorder& clientOwner = rec_[1];
  WBASE_NOTIFY appNotify = serverApp.Notify();
  ASSERT_EQ(S_OK, server_->RegisterApplication(7, &appNotify, c.security));

  const uint16_t port = std::string(c.proto) == "TCP" ? tcpPort_ : udpPort_;
  const std::string link = std::string(c.proto) + ":127.0.0.1:" + std::to_string(port) + ";";
  WBASE_NOTIFY ownerNotify = clientOwner.Notify();
  const uint16_t cid = client_->CreateSession(link.c_str(), c.sessionType, 7, &ownerNotify);
  ASSERT_NE(0, cid);

  Pulled clientEvents;
  ASSERT_TRUE(WaitUntil([&] {
    Pull(client_, cid, &clientEvents);
    return clientEvents.Has(SESSION_EVENT_CREATED) || clientEvents.Has(SESSION_EVENT_CREATE_FAILED);
  }, std::chrono::milliseconds(60000)));
  ASSERT_TRUE(clientEvents.Has(SESSION_EVENT_CREATED));


  SESSION_INFO info{};
  ASSERT_EQ(S_OK, client_->GetSessionInfo(cid, &info));
  EXPECT_EQ(c.sessionType, info.sessionType);

  // Plain UDP sessions carry one datagram per message; the others cut.
  const std::string big(c.sessionType == 1 ? 1000 : 3000, 'z');
  ASSERT_EQ(S_OK, client_->SetSessionParam(cid, 11, 22));
  ASSERT_EQ(S_OK, client_->SendData(cid, reinterpret_cast<const uint8_t*>("hello"), 5));
  // Over UDP the accepting side makes its session on the first data (or
  // heartbeat) after the response, so the data goes first.
  uint16_t sid = 0;
  ASSERT_TRUE(WaitUntil([&] { return (sid = serverApp.FirstSession(SESSION_EVENT_ACCEPTED)) != 0; }));
  Pulled serverEvents;
  Pull(server_, sid, &serverEvents);
  EXPECT_TRUE(serverEvents.Has(SESSION_EVENT_ACCEPTED));
  ASSERT_TRUE(WaitUntil([&] {
    Pull(server_, sid, &serverEvents);
    return !serverEvents.data.empty();
  }));
  EXPECT_EQ("hello", serverEvents.data[0]);

  ASSERT_EQ(S_OK, server_->SendData(sid, reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  ASSERT_TRUE(WaitUntil([&] {
    Pull(client_, cid, &clientEvents);
    return !clientEvents.data.empty();
  }));
  EXPECT_EQ(big, clientEvents.data[0]);

  EXPECT_EQ(S_OK, client_->CloseSession(cid));
  EXPECT_EQ(nullptr, client_->GetSessionEvent(cid));
  EXPECT_EQ(E_FAIL, client_->SendData(cid, reinterpret_cast<const uint8_t*>("x"), 1));
  // The id stays reserved while the object lingers on the closing list.
  EXPECT_TRUE(client_->IsIdTaken(cid));
  EXPECT_EQ(S_OK, server_->CloseSession(sid));
}

INSTANTIATE_TEST_SUITE_P(AllLinks, SessionLinkTest,
                         ::testing::Values(LinkCase{"TCP", 0, 0}, LinkCase{"TCP", 0, 1}, LinkCase{"TCP", 0, 2},
                                           LinkCase{"UDP", 1, 0}, LinkCase{"UDP", 1, 1}, LinkCase{"UDP", 1, 2},
                                           LinkCase{"KCP", 2, 0}, LinkCase{"KCP", 2, 1}, LinkCase{"KCP", 2, 2}),
                         [](const ::testing::TestParamInfo<LinkCase>& i) {
                           return std::string(i.param.proto) + "_security" + std::to_string(i.param.security);
                         });

TEST_F(SessionManagerTest, UnknownApplicationIsRefusedOnTheWire) {
  ASSERT_NO_FATAL_FAILURE(ListenWithApp(2));
  struct Case {
    uint16_t appId;
    std::vector<uint8_t> offered;
    uint8_t result;
  } cases[] = {
      {9, {0, 1, 2}, 0x0F},  // not registered
      {7, {0, 1}, 0x0F},     // no acceptable security type
      {7, {}, 0x0F},         // nothing offered
      {7, {0, 1, 2}, 0x00},  // accepted with type 2
  };
  uint16_t src = 100;
  for (const Case& c : cases) {
    PlainUdp peer;
    peer.SendTo(udpPort_, SessionRequest(c.appId, ++src, 1, c.offered));
    const std::vector<uint8_t> rep = peer.Recv(5000);
    ASSERT_EQ(10u, rep.size()) << c.appId;
    EXPECT_EQ(2, rep[4] >> 4);                       // session response
    EXPECT_EQ(src, (rep[2] << 8) | rep[3]);          // to the requester's id
    EXPECT_EQ(c.result, rep[5] & 0x0F) << c.appId;   // accepted / refused
    if (c.appId == 7) {
      EXPECT_EQ(2, rep[5] >> 4);  // the application's type
    }
    const uint16_t responder = static_cast<uint16_t>((rep[6] << 8) | rep[7]);
    if (c.result == 0) {
      EXPECT_NE(0, responder);
    } else {
      EXPECT_EQ(0, responder);
    }
  }
  EXPECT_EQ(1u, server_->AcceptItemCount());
  EXPECT_EQ(0u, server_->SessionCount());
}

TEST_F(SessionManagerTest, ClientSeesCreateFailedWhenApplicationUnknown) {
  Listen();
  Recorder& owner = rec_[1];
  WBASE_NOTIFY n = owner.Notify();
  const std::string link = "TCP:127.0.0.1:" + std::to_string(tcpPort_) + ";";
  const uint16_t cid = client_->CreateSession(link.c_str(), 0, 55, &n);
  ASSERT_NE(0, cid);
  Pulled events;
  ASSERT_TRUE(WaitUntil(
      [&] {
        Pull(client_, cid, &events);
        return events.Has(SESSION_EVENT_CREATE_FAILED) || events.Has(SESSION_EVENT_CREATED);
      },
      std::chrono::milliseconds(60000)));
  EXPECT_TRUE(events.Has(SESSION_EVENT_CREATE_FAILED));
  EXPECT_EQ(0u, server_->SessionCount());
}

// An owner that reads a session's events only when told of them, on the
// thread that tells it, as a server-mode owner must: there only the first
// event into an empty queue is announced.
struct ReadsWhenTold {
  ISessionManager2* mgr = nullptr;
  std::mutex mu;
  std::vector<std::pair<uint16_t, uint32_t>> read;  // (session, event)
  int told = 0;
  static bool Callback(uint32_t, uint32_t, uint64_t param, uint64_t, void* user) {
    auto* self = static_cast<ReadsWhenTold*>(user);
    const auto id = static_cast<uint16_t>(param);
    std::vector<std::pair<uint16_t, uint32_t>> got;
    while (SESSION_EVENT2* e = self->mgr->GetSessionEvent(id)) {
      got.emplace_back(id, e->event);
      self->mgr->ReleaseSessionEvent(id, e);
    }
    std::lock_guard<std::mutex> g(self->mu);
    ++self->told;
    self->read.insert(self->read.end(), got.begin(), got.end());
    return true;
  }
  WBASE_NOTIFY Notify() {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &ReadsWhenTold::Callback);
    n.user = this;
    return n;
  }
  int Told() {
    std::lock_guard<std::mutex> g(mu);
    return told;
  }
  bool Read(uint16_t id, uint32_t event) {
    std::lock_guard<std::mutex> g(mu);
    return std::find(read.begin(), read.end(), std::make_pair(id, event)) != read.end();
  }
};

// A connect can end before the creating call returns: here its thread
// cannot start (no thread can while the default stack is larger than the
// memory), so the failure is reported from inside the call. The owner, told
// at once, must find the event by the new id; an event left behind would
// never be announced again.
TEST_F(SessionManagerTest, FirstEventOfANewSessionIsFoundWhenItsOwnerIsTold) {
  ReadsWhenTold owner;
  owner.mgr = server_;
  WBASE_NOTIFY n = owner.Notify();
  pthread_attr_t saved;
  ASSERT_EQ(0, pthread_getattr_default_np(&saved));
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  ASSERT_EQ(0, pthread_attr_setstacksize(&huge, size_t{1} << 42));
  ASSERT_EQ(0, pthread_setattr_default_np(&huge));
  const uint16_t id = server_->CreateSession("TCP:127.0.0.1:9;", 0, 55, &n);
  EXPECT_EQ(0, pthread_setattr_default_np(&saved));
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  ASSERT_NE(0, id);
  ASSERT_TRUE(WaitUntil([&] { return owner.Told() >= 1; }));
  EXPECT_EQ(1, owner.Told());
  EXPECT_TRUE(owner.Read(id, SESSION_EVENT_CREATE_FAILED));
  server_->CloseSession(id);
}

TEST_F(SessionManagerTest, RepeatedUdpRequestKeepsOneAcceptItemAndItExpires) {
  ASSERT_NO_FATAL_FAILURE(ListenWithApp(0));
  PlainUdp peer;
  peer.SendTo(udpPort_, SessionRequest(7, 500, 1, {0}));
  const auto a = peer.Recv(5000);
  peer.SendTo(udpPort_, SessionRequest(7, 500, 1, {0}));
  const auto b = peer.Recv(5000);
  ASSERT_EQ(10u, a.size());
  ASSERT_EQ(10u, b.size());
  EXPECT_EQ(a[6], b[6]);
  EXPECT_EQ(a[7], b[7]);
  EXPECT_EQ(1u, server_->AcceptItemCount());
  const uint16_t reserved = static_cast<uint16_t>((a[6] << 8) | a[7]);
  EXPECT_TRUE(server_->IsIdTaken(reserved));

  CWSessionManager::Times t;
  t.acceptItemTimeout = 50;
  t.acceptSweepInterval = 50;
  server_->SetTimes(t);
  // The sweep drops the item and then gives its id back: wait for both.
  ASSERT_TRUE(WaitUntil([&] { return server_->AcceptItemCount() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return !server_->IsIdTaken(reserved); }));
}

TEST_F(SessionManagerTest, UdpAcceptCompletesOnlyOnTheRequestsSocket) {
  Listen();
  uint16_t otherPort = 0;
  uint32_t other = 0;
  for (int i = 0; i < 20 && other == 0; ++i) other = server_->StartUdpListen(Loopback(), otherPort = FreePort(SOCK_DGRAM), 0);
  ASSERT_NE(0u, other);
  Recorder& app = rec_[0];
  WBASE_NOTIFY n = app.Notify();
  ASSERT_EQ(S_OK, server_->RegisterApplication(7, &n, 0));
  PlainUdp peer;
  peer.SendTo(udpPort_, SessionRequest(7, 900, 1, {0}));
  const auto rep = peer.Recv(5000);
  ASSERT_EQ(10u, rep.size());
  const uint8_t hi = rep[6], lo = rep[7];
  const std::vector<uint8_t> heartbeat = {0, 5, hi, lo, 0x63};
  peer.SendTo(otherPort, heartbeat);  // wrong socket: dropped, item kept
  peer.SendTo(otherPort, {0, 13, 0, 0, 0x73, 1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(13u, peer.Recv(5000).size());  // handled after the heartbeat
  EXPECT_EQ(1u, server_->AcceptItemCount());
  EXPECT_EQ(0u, server_->SessionCount());
  peer.SendTo(udpPort_, heartbeat);
  ASSERT_TRUE(WaitUntil([&] { return app.FirstSession(SESSION_EVENT_ACCEPTED) != 0; }));
  EXPECT_EQ((hi << 8) | lo, app.FirstSession(SESSION_EVENT_ACCEPTED));
  EXPECT_EQ(0u, server_->AcceptItemCount());
  EXPECT_EQ(1u, server_->SessionCount());
}

TEST_F(SessionManagerTest, RequestFloodIsCappedAndLeavesSessionIds) {
  ASSERT_NO_FATAL_FAILURE(ListenWithApp(0));
  CWSessionManager::Times keep;
  keep.acceptItemTimeout = 600000;  // nothing expires during the flood, however slow the run
  server_->SetTimes(keep);
  // Requests from many (address, id) pairs: three sources, a thousand ids each.
  PlainUdp peers[3];
  const uint32_t limit = CWSessionManager::kDefaultAcceptItemLimit;
  const uint16_t perPeer = 1000;
  ASSERT_GT(3u * perPeer, limit);
  size_t accepted = 0, refused = 0;
  std::vector<uint16_t> acceptedIds;
  for (uint16_t base = 1; base <= perPeer; base += 50) {
    // A batch at a time, every answer awaited, so that no datagram is lost
    // to a full loopback buffer.
    for (PlainUdp& peer : peers) {
      for (uint16_t i = base; i < base + 50; ++i) peer.SendTo(udpPort_, SessionRequest(7, i, 1, {0}));
      for (int i = 0; i < 50; ++i) {
        const std::vector<uint8_t> rep = peer.Recv(10000);
        ASSERT_EQ(10u, rep.size());
        if ((rep[5] & 0x0F) == 0) {
          ++accepted;
          acceptedIds.push_back(static_cast<uint16_t>((rep[6] << 8) | rep[7]));
        } else {
          ++refused;
        }
      }
    }
  }
  EXPECT_EQ(limit, accepted);
  EXPECT_EQ(3u * perPeer - limit, refused);
  EXPECT_EQ(limit, server_->AcceptItemCount());
  EXPECT_EQ(0u, server_->SessionCount());

  // A waiting requester that asks again keeps its item and id.
  peers[0].SendTo(udpPort_, SessionRequest(7, 1, 1, {0}));
  const std::vector<uint8_t> again = peers[0].Recv(10000);
  ASSERT_EQ(10u, again.size());
  EXPECT_EQ(0, again[5] & 0x0F);
  EXPECT_EQ(acceptedIds.front(), static_cast<uint16_t>((again[6] << 8) | again[7]));

  // Session ids are left for other sessions: a TCP session is accepted meanwhile.
  Recorder& owner = rec_[1];
  WBASE_NOTIFY on = owner.Notify();
  const std::string link = "TCP:127.0.0.1:" + std::to_string(tcpPort_) + ";";
  const uint16_t cid = client_->CreateSession(link.c_str(), 0, 7, &on);
  ASSERT_NE(0, cid);
  Pulled events;
  ASSERT_TRUE(WaitUntil([&] {
    Pull(client_, cid, &events);
    return events.Has(SESSION_EVENT_CREATED) || events.Has(SESSION_EVENT_CREATE_FAILED);
  }));
  EXPECT_TRUE(events.Has(SESSION_EVENT_CREATED));

  // Unanswered items expire, their ids come back, and new requests are taken again.
  CWSessionManager::Times t;
  t.acceptItemTimeout = 200;
  t.acceptSweepInterval = 100;
  server_->SetTimes(t);
  ASSERT_TRUE(WaitUntil([&] { return server_->AcceptItemCount() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return !server_->IsIdTaken(acceptedIds.back()); }));
  peers[2].SendTo(udpPort_, SessionRequest(7, 5000, 1, {0}));
  const std::vector<uint8_t> later = peers[2].Recv(10000);
  ASSERT_EQ(10u, later.size());
  EXPECT_EQ(0, later[5] & 0x0F);
}

TEST_F(SessionManagerTest, AcceptItemLimitIsASetting) {
  ASSERT_NO_FATAL_FAILURE(ListenWithApp(0));
  server_->SetAcceptItemLimit(5);
  PlainUdp peer;
  size_t accepted = 0;
  for (uint16_t i = 1; i <= 8; ++i) {
    peer.SendTo(udpPort_, SessionRequest(7, i, 1, {0}));
    const std::vector<uint8_t> rep = peer.Recv(10000);
    ASSERT_EQ(10u, rep.size());
    if ((rep[5] & 0x0F) == 0) ++accepted;
  }
  EXPECT_EQ(5u, accepted);
  EXPECT_EQ(5u, server_->AcceptItemCount());
}

// The accepted end of a loopback TCP connection, found among this process's
// descriptors by its peer address (the server runs in the test's process):
// lets a test see when the server has read what was written.
int AcceptedEndOf(int clientFd) {
  sockaddr_in local{};
  socklen_t l = sizeof(local);
  if (getsockname(clientFd, reinterpret_cast<sockaddr*>(&local), &l) != 0) return -1;
  for (int fd = 3; fd < 4096; ++fd) {
    if (fd == clientFd) continue;
    sockaddr_in peer{};
    socklen_t pl = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 || peer.sin_family != AF_INET) continue;
    if (peer.sin_port == local.sin_port && peer.sin_addr.s_addr == local.sin_addr.s_addr) return fd;
  }
  return -1;
}

// Bytes written to the connection and not yet read by the server.
int Unread(int serverFd) {
  int n = 0;
  return ioctl(serverFd, FIONREAD, &n) == 0 ? n : 0;  // a closed end has nothing left to read
}

// A raw TCP peer that writes a packet in pieces, each read by the server on
// its own before the next is written, and reads the 10-byte answer.
class PieceWriter {
 public:
  explicit PieceWriter(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in to = servers::sessionhost::LoopbackAddress(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 &&
                 WaitUntil([&] { return (serverFd_ = AcceptedEndOf(fd_)) >= 0; });
  }
  ~PieceWriter() { close(fd_); }
  bool Write(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces) {
    if (!connected_) return false;
    size_t off = 0;
    for (size_t piece : pieces) {
      if (off + piece > bytes.size() || send(fd_, bytes.data() + off, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece))
        return false;
      off += piece;
      if (!WaitUntil([&] { return Unread(serverFd_) == 0; })) return false;
    }
    return off == bytes.size();
  }
  // The server's 10-byte answer; empty when the connection closed first
  // (closed is then set) or nothing came in time.
  std::vector<uint8_t> Answer(bool* closed = nullptr) {
    std::vector<uint8_t> rep(10);
    size_t got = 0;
    while (got < rep.size()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return {};
      const ssize_t n = recv(fd_, rep.data() + got, rep.size() - got, 0);
      if (n <= 0) {
        if (closed != nullptr) *closed = true;
        return {};
      }
      got += static_cast<size_t>(n);
    }
    return rep;
  }

 private:
  int fd_ = -1;
  int serverFd_ = -1;
  bool connected_ = false;
};

TEST_F(SessionManagerTest, TcpSessionRequestInPiecesIsReadWhole) {
  ASSERT_NO_FATAL_FAILURE(ListenWithApp(0));
  // Where the request is cut.
  const std::vector<std::vector<size_t>> cuts = {
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // a byte at a time
      {1, 10},                            // the size's first byte alone
      {5, 6},                             // the head alone
      {10, 1},                            // all but the offered type
  };
  uint16_t src = 300;
  size_t sessions = 0;
  for (const auto& pieces : cuts) {
    SCOPED_TRACE(pieces.size());
    PieceWriter peer(tcpPort_);
    ASSERT_TRUE(peer.Write(SessionRequest(7, ++src, 0, {0}), pieces));
    // The whole request is answered: accepted, to our id.
    const std::vector<uint8_t> rep = peer.Answer();
    ASSERT_EQ(10u, rep.size()) << "the connection was closed";
    EXPECT_EQ(2, rep[4] >> 4);
    EXPECT_EQ(src, (rep[2] << 8) | rep[3]);
    EXPECT_EQ(0, rep[5] & 0x0F);
    ++sessions;
    EXPECT_TRUE(WaitUntil([&] { return server_->SessionCount() == sessions; }));
  }
}

TEST_F(SessionManagerTest, TcpReconnectRequestInPiecesIsReadWhole) {
  ASSERT_NO_FATAL_FAILURE(ListenWithApp(0));
  // A reconnect request for a session the server does not know, written by
  // hand: size 12, destination 0x2345, type 4 version 3, security 0 and
  // session type 0, application 7, source 0x0456, last received 9.
  const std::vector<uint8_t> req = {0x00, 0x0C, 0x23, 0x45, 0x43, 0x00, 0x00, 0x07, 0x04, 0x56, 0x00, 0x09};
  PieceWriter peer(tcpPort_);
  ASSERT_TRUE(peer.Write(req, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  // Read whole, it is refused on the wire rather than dropped unanswered.
  const std::vector<uint8_t> rep = peer.Answer();
  ASSERT_EQ(10u, rep.size()) << "the connection was closed unanswered";
  EXPECT_EQ(2, rep[4] >> 4);
  EXPECT_EQ(0x0456, (rep[2] << 8) | rep[3]);
  EXPECT_EQ(0x0F, rep[5] & 0x0F);
  EXPECT_EQ(0x2345, (rep[6] << 8) | rep[7]);
}

// A reliable session whose peer comes back on a new connection: the peer
// acknowledges what it got and resends in one write, as our own sessions do
// when they resume. The acknowledgement ahead of the data must not make the
// accepting side throw the whole read, and the data with it, away.
TEST_F(SessionManagerTest, TcpResumptionWithAnAckAheadOfTheDataKeepsTheData) {
  ASSERT_NO_FATAL_FAILURE(ListenWithApp(0));
  const uint16_t src = 500;
  auto data = [](uint16_t dst, uint16_t seq, const std::string& text) {
    std::vector<uint8_t> p(7 + text.size());
    p[0] = static_cast<uint8_t>(p.size() >> 8);
    p[1] = static_cast<uint8_t>(p.size() & 0xFF);
    p[2] = dst >> 8;
    p[3] = dst & 0xFF;
    p[4] = 0x03;  // data, version 3
    p[5] = seq >> 8;
    p[6] = seq & 0xFF;
    std::memcpy(p.data() + 7, text.data(), text.size());
    return p;
  };
  uint16_t sid = 0;
  Pulled events;
  {
    PieceWriter first(tcpPort_);
    const std::vector<uint8_t> req = SessionRequest(7, src, 0, {0});
    ASSERT_TRUE(first.Write(req, {req.size()}));
    const std::vector<uint8_t> rep = first.Answer();
    ASSERT_EQ(10u, rep.size());
    ASSERT_EQ(0, rep[5] & 0x0F);
    sid = static_cast<uint16_t>((rep[6] << 8) | rep[7]);
    const std::vector<uint8_t> before = data(sid, 0, "before");
    ASSERT_TRUE(first.Write(before, {before.size()}));
    ASSERT_TRUE(WaitUntil([&] {
      Pull(server_, sid, &events);
      return events.data.size() == 1;
    }));
  }  // the link breaks
  ASSERT_TRUE(WaitUntil([&] {
    Pull(server_, sid, &events);
    return events.Has(SESSION_EVENT_RECONNECTING);
  }));

  PieceWriter second(tcpPort_);
  // Reconnect request: size 12, to sid, type 4 version 3, security 0 and
  // session type 0, application 7, from src, nothing received yet.
  const std::vector<uint8_t> req = {0x00, 0x0C, static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(sid & 0xFF),
                                    0x43, 0x00, 0x00, 0x07, src >> 8, src & 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(second.Write(req, {req.size()}));
  const std::vector<uint8_t> rep = second.Answer();
  ASSERT_EQ(10u, rep.size());
  ASSERT_EQ(0, rep[5] & 0x0F) << "the reconnection was refused";
  // Data acknowledgement (size 8, type 5, nothing of the server's received)
  // and the next data packet, in one write.
  std::vector<uint8_t> both = {0x00, 0x08, static_cast<uint8_t>(sid >> 8), static_cast<uint8_t>(sid & 0xFF),
                               0x53, 0x01, 0xFF, 0xFF};
  const std::vector<uint8_t> after = data(sid, 1, "after");
  both.insert(both.end(), after.begin(), after.end());
  ASSERT_TRUE(second.Write(both, {both.size()}));
  ASSERT_TRUE(WaitUntil([&] {
    Pull(server_, sid, &events);
    return events.data.size() == 2;
  })) << "the data behind the acknowledgement was lost";
  EXPECT_EQ("after", events.data[1]);
  EXPECT_FALSE(events.Has(SESSION_EVENT_CLOSED));
}

TEST_F(SessionManagerTest, TcpBytesThatCannotStartARequestAreNotHeld) {
  ASSERT_NO_FATAL_FAILURE(ListenWithApp(0));
  // A first byte that makes the size 256 or more, and a size beyond any
  // request: the connection is refused at once, as before any assembly.
  const std::vector<std::vector<uint8_t>> starts = {{0x01}, {0x00, 0x40}};
  for (const auto& bytes : starts) {
    PieceWriter peer(tcpPort_);
    ASSERT_TRUE(peer.Write(bytes, {bytes.size()}));
    bool closed = false;
    EXPECT_TRUE(peer.Answer(&closed).empty());
    EXPECT_TRUE(closed) << "the bytes were held instead of refused";
  }
  EXPECT_EQ(0u, server_->SessionCount());
}

// A peer that speaks KCP by hand inside the data packets of a UDP session of
// type 2 (5-byte head, no security). Its engine has no message limit, so it
// sends what our own sessions refuse to send.
class RawKcpPeer {
 public:
  explicit RawKcpPeer(uint16_t port) : port_(port) {
    kcp_.reset(WNET_NETWORK::CreateSessionKcp(this, &RawKcpPeer::Out, WBASELIB::GetTickMs()));
    kcp_->SetMaxMessage(0);
  }
  // Asks for a session of application 7 and completes it with a heartbeat.
  bool Open() {
    udp_.SendTo(port_, SessionRequest(7, 4321, 2, {0}));
    const std::vector<uint8_t> rep = udp_.Recv(5000);
    if (rep.size() != 10 || (rep[5] & 0x0F) != 0) return false;
    serverId_ = static_cast<uint16_t>((rep[6] << 8) | rep[7]);
    udp_.SendTo(port_, {0, 5, rep[6], rep[7], 0x63});
    return serverId_ != 0;
  }
  bool Send(const std::vector<uint8_t>& msg) {
    return kcp_->Send(msg.data(), static_cast<uint32_t>(msg.size())) == 0;
  }
  // Feeds what the server sent back and drives the engine.
  void Pump() {
    for (std::vector<uint8_t> d = udp_.Recv(5); !d.empty(); d = udp_.Recv(0)) {
      if (d.size() > 5 && (d[4] >> 4) == WNET_NETWORK::SESSION_PACKET_DATA)
        kcp_->Input(d.data() + 5, static_cast<uint32_t>(d.size() - 5));
    }
    kcp_->Update(WBASELIB::GetTickMs());
  }
  uint64_t Unacked() const { return kcp_->UnackedBytes(); }
  uint16_t serverId() const { return serverId_; }

 private:
  static int Out(const char* data, int len, WNET_NETWORK::CKcp*, void* user) {
    auto* self = static_cast<RawKcpPeer*>(user);
    std::vector<uint8_t> p(5 + static_cast<size_t>(len));
    p[0] = static_cast<uint8_t>(p.size() >> 8);
    p[1] = static_cast<uint8_t>(p.size() & 0xFF);
    p[2] = static_cast<uint8_t>(self->serverId_ >> 8);
    p[3] = static_cast<uint8_t>(self->serverId_ & 0xFF);
    p[4] = static_cast<uint8_t>((WNET_NETWORK::SESSION_PACKET_DATA << 4) | 3);
    std::memcpy(p.data() + 5, data, static_cast<size_t>(len));
    self->udp_.SendTo(self->port_, p);
    return 0;
  }

  uint16_t port_;
  uint16_t serverId_ = 0;
  PlainUdp udp_;
  std::unique_ptr<WNET_NETWORK::CKcp> kcp_;
};

TEST_F(SessionManagerTest, KcpMessagesTooLargeToTakeAreDroppedAndTheNextArrives) {
  ASSERT_NO_FATAL_FAILURE(ListenWithApp(0));
  RawKcpPeer peer(udpPort_);
  ASSERT_TRUE(peer.Open());
  ASSERT_TRUE(WaitUntil([&] { return rec_[0].FirstSession(SESSION_EVENT_ACCEPTED) == peer.serverId(); }));
  const uint16_t sid = peer.serverId();

  auto bytes = [](size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
  };
  // Longer than the receive buffer; more fragments than the receive window.
  ASSERT_TRUE(peer.Send(bytes(70000, 1)));
  ASSERT_TRUE(peer.Send(bytes(200000, 2)));
  const std::vector<uint8_t> small = bytes(300, 3);
  ASSERT_TRUE(peer.Send(small));

  Pulled events;
  ASSERT_TRUE(WaitUntil(
      [&] {
        peer.Pump();
        Pull(server_, sid, &events);
        return !events.data.empty() && peer.Unacked() == 0;
      },
      std::chrono::milliseconds(30000)));
  ASSERT_EQ(1u, events.data.size());
  EXPECT_EQ(std::string(small.begin(), small.end()), events.data[0]);
  EXPECT_FALSE(events.Has(SESSION_EVENT_CLOSED));

  // The session keeps working both ways.
  const std::vector<uint8_t> more = bytes(5000, 4);
  ASSERT_TRUE(peer.Send(more));
  ASSERT_TRUE(WaitUntil([&] {
    peer.Pump();
    Pull(server_, sid, &events);
    return events.data.size() == 2;
  }));
  EXPECT_EQ(std::string(more.begin(), more.end()), events.data[1]);
}

TEST_F(SessionManagerTest, GarbageFromUnknownSourcesIsDropped) {
  ASSERT_NO_FATAL_FAILURE(ListenWithApp(0));
  PlainUdp peer;
  const std::vector<std::vector<uint8_t>> junk = {
      {},
      {1, 2, 3},
      {0, 5, 0, 9, 0x03},                                  // data for an unknown id
      {0, 5, 0, 9, 0x63},                                  // heartbeat for an unknown id
      {0, 9, 0, 9, 0x03, 1, 2},                            // size field lies
      {0, 12, 0, 9, 0x43, 0, 0, 7, 0, 1, 0xFF, 0xFF},      // reconnect for an unknown id
      {0, 10, 0, 0, 0x13, 0x21, 0, 7, 0, 1},               // request claiming 2 types, has none
      {0, 6, 0, 0, 0x13, 0x00},                            // request too small
      {0, 13, 0, 9, 0x83, 0, 0, 0, 0, 0, 0, 0, 0},         // probe reply
      {0, 5, 0, 9, 0xF3},                                  // unknown type
  };
  for (const auto& j : junk) peer.SendTo(udpPort_, j);
  // Only the reconnect request is answered (refused); nothing else comes back.
  std::vector<uint8_t> rep = peer.Recv(3000);
  ASSERT_EQ(10u, rep.size());
  EXPECT_EQ(2, rep[4] >> 4);
  EXPECT_EQ(0x0F, rep[5] & 0x0F);
  EXPECT_TRUE(peer.Recv(300).empty());
  EXPECT_EQ(0u, server_->SessionCount());
  EXPECT_EQ(0u, server_->AcceptItemCount());

  // TCP garbage on an accepted connection: the connection is closed.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = Loopback();
  to.sin_port = htons(tcpPort_);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  const char garbage[] = "\x00\x20garbage that is not a session packet";
  ASSERT_GT(send(fd, garbage, sizeof(garbage), 0), 0);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 10000));
  char buf[64];
  EXPECT_LE(recv(fd, buf, sizeof(buf), 0), 0);
  close(fd);

  // A real session still works afterwards.
  Recorder& owner = rec_[1];
  WBASE_NOTIFY on = owner.Notify();
  const std::string link = "UDP:127.0.0.1:" + std::to_string(udpPort_) + ";";
  const uint16_t cid = client_->CreateSession(link.c_str(), 1, 7, &on);
  Pulled events;
  ASSERT_TRUE(WaitUntil([&] {
    Pull(client_, cid, &events);
    return events.Has(SESSION_EVENT_CREATED);
  }));
}

TEST_F(SessionManagerTest, ProbeRequestsAreAnsweredOnlyWhenWhole) {
  Listen();
  PlainUdp peer;
  std::vector<uint8_t> probe = {0, 13, 0, 0, 0x73, 1, 2, 3, 4, 5, 6, 7, 8};
  peer.SendTo(udpPort_, probe);
  const auto rep = peer.Recv(5000);
  ASSERT_EQ(13u, rep.size());
  EXPECT_EQ(8, rep[4] >> 4);
  EXPECT_TRUE(std::equal(probe.begin() + 5, probe.end(), rep.begin() + 5));
  std::vector<uint8_t> shortProbe = {0, 12, 0, 0, 0x73, 1, 2, 3, 4, 5, 6, 7};
  peer.SendTo(udpPort_, shortProbe);
  EXPECT_TRUE(peer.Recv(300).empty());
}

TEST_F(SessionManagerTest, ArgumentChecksAndUnknownSessions) {
  Recorder& owner = rec_[1];
  WBASE_NOTIFY n = owner.Notify();
  EXPECT_EQ(0, client_->CreateSession("TCP:127.0.0.1:1;", 3, 7, &n));
  EXPECT_EQ(0, client_->CreateSession(nullptr, 0, 7, &n));
  EXPECT_EQ(0, client_->CreateSession("TCP:127.0.0.1:1;", 0, 7, nullptr));
  EXPECT_EQ(E_FAIL, client_->SendData(1234, reinterpret_cast<const uint8_t*>("x"), 1));
  SESSION_INFO info{};
  EXPECT_EQ(E_FAIL, client_->GetSessionInfo(1234, &info));
  EXPECT_EQ(E_POINTER, client_->GetSessionInfo(1234, nullptr));
  EXPECT_EQ(E_FAIL, client_->SetSessionParam(1234, 1, 2));
  EXPECT_EQ(E_FAIL, client_->SetSessionTimeout(1234, 20000));
  EXPECT_EQ(E_POINTER, client_->SetSessionNotify(1234, nullptr));
  EXPECT_EQ(nullptr, client_->GetSessionEvent(1234));
  EXPECT_EQ(S_OK, client_->CloseSession(1234));
  EXPECT_EQ(S_OK, client_->ReleaseSessionEvent(0, nullptr));
  uint32_t v = 1, len = 4;
  EXPECT_EQ(E_INVALIDARG, client_->SetSessionOption(1234, 4096, nullptr, 4));
  uint32_t outLen = 0;
  EXPECT_EQ(E_INVALIDARG, client_->GetSessionOption(1234, 4096, nullptr, &outLen));
  EXPECT_EQ(4u, outLen);
  EXPECT_EQ(E_FAIL, client_->GetSessionOption(1234, 4096, &v, &len));
  EXPECT_EQ(S_OK, client_->RegisterApplication(3, &n, 0));
  EXPECT_EQ(E_FAIL, client_->RegisterApplication(3, &n, 1));
  EXPECT_EQ(E_FAIL, client_->RegisterApplication(4, &n, 3));
  EXPECT_EQ(E_POINTER, client_->RegisterApplication(5, nullptr, 0));
}

TEST_F(SessionManagerTest, NetTypeListenerIsToldAtOnce) {
  Recorder& listener = rec_[2];
  WBASE_NOTIFY n = listener.Notify();
  EXPECT_EQ(0, client_->GetNetType());
  EXPECT_EQ(1u, client_->RegisterNetTypeNotify(1, &n));
  ASSERT_EQ(1u, listener.Count());
  EXPECT_EQ(SESSION_EVENT_NET_TYPE, listener.Told()[0].first);
  EXPECT_EQ(2u, listener.Told()[0].second);
  EXPECT_EQ(1u, client_->UnregisterNetTypeNotify(1));
  EXPECT_EQ(0u, client_->UnregisterNetTypeNotify(1));
  EXPECT_EQ(S_OK, client_->StopNetTypeUpdate());
}

TEST_F(SessionManagerTest, StopEndsSessionsSilentlyAndStartWorksAgain) {
  Listen();
  Recorder& app = rec_[0];
  Recorder& owner = rec_[1];
  WBASE_NOTIFY an = app.Notify(), on = owner.Notify();
  ASSERT_EQ(S_OK, server_->RegisterApplication(7, &an, 0));
  const std::string link = "TCP:127.0.0.1:" + std::to_string(tcpPort_) + ";";
  const uint16_t cid = client_->CreateSession(link.c_str(), 0, 7, &on);
  Pulled events;
  ASSERT_TRUE(WaitUntil([&] {
    Pull(client_, cid, &events);
    return events.Has(SESSION_EVENT_CREATED);
  }));
  const size_t toldBefore = owner.Count();
  EXPECT_EQ(S_OK, client_->Stop());
  EXPECT_EQ(toldBefore, owner.Count());
  EXPECT_EQ(nullptr, client_->GetSessionEvent(cid));
  EXPECT_EQ(S_OK, client_->Stop());
  ASSERT_EQ(S_OK, client_->Start(&factory_, 0));
  EXPECT_EQ(0u, client_->SessionCount());
}

TEST(SessionManagerStartTest, StartReportsMissingServices) {
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  CWSessionManager* m = NewManager();
  EXPECT_EQ(E_POINTER, m->Start(nullptr, 0));
  factory.Withhold(IID_IKvTimerManager);
  EXPECT_EQ(E_NOINTERFACE, m->Start(&factory, 0));
  m->Stop();
  // Before Start the listen operations answer safely.
  EXPECT_EQ(static_cast<uint32_t>(E_POINTER), m->StartUdpListen(0, 0));
  EXPECT_EQ(E_POINTER, m->StopUdpListen(2));
  EXPECT_EQ(E_POINTER, m->StopTcpListen(2));
  EXPECT_EQ(0u, m->StartTcpListen(0, 0));
  void* p = nullptr;
  EXPECT_EQ(S_OK, m->QueryInterface(IID_ISessionManager2, &p));
  EXPECT_EQ(static_cast<ISessionManager2*>(m), p);
  static_cast<ISessionManager2*>(p)->Release();
  EXPECT_EQ(E_POINTER, m->QueryInterface(IID_ISessionManager, nullptr));
  m->NonDelegatingRelease();
}

}  // namespace
