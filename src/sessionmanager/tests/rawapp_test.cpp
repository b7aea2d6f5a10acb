// Raw applications: non-session traffic on the session layer's sockets goes
// to the application whose prefix it starts with.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "notify_recorder.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

using testing_support::WaitUntil;

namespace {

using servers::sessionhost::FreePort;
using servers::sessionhost::LoopbackIp;

using session_test::Recorder;

RAW_APP_DESC Desc(const char* prefix, uint8_t exact, uint8_t tcp, uint8_t udp) {
  RAW_APP_DESC d{};
  d.prefixLen = static_cast<uint32_t>(std::strlen(prefix));
  std::memcpy(d.prefix, prefix, d.prefixLen);
  d.exact = exact;
  d.tcp = tcp;
  d.udp = udp;
  return d;
}

void SendUdp(uint16_t port, const std::string& text) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = servers::sessionhost::LoopbackIp();
  to.sin_port = htons(port);
  sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  close(fd);
}

class RawAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    mgr_ = new CWSessionManager(nullptr, nullptr);
    mgr_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, mgr_->Start(&factory_, 1));
    for (int i = 0; i < 20 && udpListen_ == 0; ++i) {
      udpPort_ = FreePort(SOCK_DGRAM);
      udpListen_ = mgr_->StartUdpListen(servers::sessionhost::LoopbackIp(), udpPort_, 0);
    }
    for (int i = 0; i < 20 && tcpListen_ == 0; ++i) {
      tcpPort_ = FreePort(SOCK_STREAM);
      tcpListen_ = mgr_->StartTcpListen(servers::sessionhost::LoopbackIp(), tcpPort_, 0);
    }
    ASSERT_NE(0u, udpListen_);
    ASSERT_NE(0u, tcpListen_);
  }
  void TearDown() override {
    mgr_->Stop();
    mgr_->NonDelegatingRelease();
  }
  // Pulls every queued record of the application as text.
  std::vector<std::string> Drain(uint32_t id) {
    std::vector<std::string> out;
    while (WNET_NETWORK::WNET_EVENT* e = mgr_->GetRawAppEvent(id)) {
      if (e->data != nullptr) out.emplace_back(reinterpret_cast<const char*>(e->data), e->dataLen);
      mgr_->FreeRawAppEvent(id, e);
    }
    return out;
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  Recorder rec_[3];
  CWSessionManager* mgr_ = nullptr;
  uint32_t udpListen_ = 0, tcpListen_ = 0;
  uint16_t udpPort_ = 0, tcpPort_ = 0;
};

TEST_F(RawAppTest, RegistrationChecksAndIds) {
  WBASE_NOTIFY n = rec_[0].Notify();
  RAW_APP_DESC d = Desc("abc", 1, 0, 1);
  EXPECT_EQ(0u, mgr_->RegisterRawApplication(nullptr, &n));
  EXPECT_EQ(0u, mgr_->RegisterRawApplication(&d, nullptr));
  RAW_APP_DESC tooLong = d;
  tooLong.prefixLen = 33;
  EXPECT_EQ(0u, mgr_->RegisterRawApplication(&tooLong, &n));
  const uint32_t a = mgr_->RegisterRawApplication(&d, &n);
  EXPECT_EQ(65536u, a);
  EXPECT_EQ(S_OK, mgr_->UnregisterRawApplication(a));
  EXPECT_EQ(65537u, mgr_->RegisterRawApplication(&d, &n));  // ids are not reused
  EXPECT_EQ(nullptr, mgr_->GetRawAppEvent(12345));
  EXPECT_EQ(S_OK, mgr_->FreeRawAppEvent(0, nullptr));
}

TEST_F(RawAppTest, DatagramsMatchByPrefix) {
  WBASE_NOTIFY n0 = rec_[0].Notify(), n1 = rec_[1].Notify();
  RAW_APP_DESC loose = Desc("HELLO", 0, 0, 1);
  RAW_APP_DESC exact = Desc("PING", 1, 0, 1);
  const uint32_t looseId = mgr_->RegisterRawApplication(&loose, &n0);
  const uint32_t exactId = mgr_->RegisterRawApplication(&exact, &n1);
  ASSERT_NE(0u, looseId);
  ASSERT_NE(0u, exactId);

  SendUdp(udpPort_, "hello world");  // case ignored
  SendUdp(udpPort_, "HELLO");        // as long as the prefix: not matched
  SendUdp(udpPort_, "ping me");      // exact: not matched
  SendUdp(udpPort_, "PING me");
  ASSERT_TRUE(WaitUntil([&] { return rec_[0].Count() >= 1 && rec_[1].Count() >= 1; }));
  EXPECT_EQ(WNET_NETWORK::WNET_EVENT_UDP_RECV_DATA, rec_[0].Told()[0].first);
  // Give the unmatched ones the same chance to arrive, then check nothing more came.
  SendUdp(udpPort_, "HELLO again");
  ASSERT_TRUE(WaitUntil([&] { return rec_[0].Count() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"hello world", "HELLO again"}), Drain(looseId));
  EXPECT_EQ((std::vector<std::string>{"PING me"}), Drain(exactId));

  // Without a UDP application datagrams are no longer offered.
  ASSERT_EQ(S_OK, mgr_->UnregisterRawApplication(looseId));
  ASSERT_EQ(S_OK, mgr_->UnregisterRawApplication(exactId));
  SendUdp(udpPort_, "PING again");
  EXPECT_EQ(nullptr, mgr_->GetRawAppEvent(exactId));
}

TEST_F(RawAppTest, TcpConnectionIsTakenOverByPrefix) {
  WBASE_NOTIFY n = rec_[0].Notify();
  RAW_APP_DESC d = Desc("GET ", 1, 1, 0);
  const uint32_t id = mgr_->RegisterRawApplication(&d, &n);
  ASSERT_NE(0u, id);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = servers::sessionhost::LoopbackIp();
  to.sin_port = htons(tcpPort_);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  const std::string first = "GET /index HTTP/1.0\r\n";
  ASSERT_EQ(static_cast<ssize_t>(first.size()), send(fd, first.data(), first.size(), 0));
  std::vector<std::string> got;
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& s : Drain(id)) got.push_back(s);
    return !got.empty();
  }));
  EXPECT_EQ(first, got[0]);
  // Later data on the same connection comes to the application directly.
  const std::string second = "more";
  ASSERT_EQ(4, send(fd, second.data(), second.size(), 0));
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& s : Drain(id)) got.push_back(s);
    return got.size() >= 2;
  }));
  EXPECT_EQ(second, got[1]);
  close(fd);

  // A connection whose first data matches nothing is closed.
  const int other = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(other, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  ASSERT_GT(send(other, "POST /x", 7, 0), 0);
  pollfd p{other, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 10000));
  char buf[16];
  EXPECT_LE(recv(other, buf, sizeof(buf), 0), 0);
  close(other);
}

// Data sent right behind the first bytes is popped by the session layer's
// thread and the application's own around the hand-over; it still reaches
// the owner in the order it was sent, on every connection.
TEST_F(RawAppTest, DataRightBehindTheFirstBytesKeepsItsOrder) {
  WBASE_NOTIFY n = rec_[0].Notify();
  RAW_APP_DESC d = Desc("SEQ:", 1, 1, 0);
  const uint32_t id = mgr_->RegisterRawApplication(&d, &n);
  ASSERT_NE(0u, id);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = servers::sessionhost::LoopbackIp();
  to.sin_port = htons(tcpPort_);
  constexpr int kConnections = 40;
  constexpr int kPieces = 30;
  for (int c = 0; c < kConnections; ++c) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // The first bytes are longer than the prefix, as a match needs.
    std::string sent = "SEQ:go";
    ASSERT_EQ(6, send(fd, sent.data(), sent.size(), MSG_NOSIGNAL));
    for (int i = 0; i < kPieces; ++i) {
      const std::string piece = "<" + std::to_string(i) + ">";
      ASSERT_EQ(static_cast<ssize_t>(piece.size()), send(fd, piece.data(), piece.size(), MSG_NOSIGNAL));
      sent += piece;
    }
    std::string got;
    ASSERT_TRUE(WaitUntil([&] {
      for (auto& s : Drain(id)) got += s;
      return got.size() >= sent.size();
    })) << "connection " << c << " got " << got;
    EXPECT_EQ(sent, got) << "connection " << c;
    close(fd);
  }
}

WNET_NETWORK::WNET_EVENT* NumberedEvent(IWNetwork* net, uint32_t eventId, uint64_t number) {
  WNET_NETWORK::WNET_EVENT* e = net->AllocTcpEvent();
  e->eventId = eventId;
  e->sockId = 300;
  e->data = nullptr;
  e->dataLen = static_cast<uint32_t>(number);  // tells the events apart
  e->userData2 = number;
  return e;
}

TEST_F(RawAppTest, HandedOverSocketQueuesEventsInTheirOrder) {
  constexpr uint32_t kData = WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA;
  constexpr uint32_t kClosed = WNET_NETWORK::WNET_EVENT_TCP_CLOSED;
  struct Case {
    const char* name;
    uint64_t first;
    std::vector<std::pair<uint32_t, uint64_t>> arrive;  // (event, number)
    std::vector<uint64_t> queued;                       // numbers, in queue order
  } cases[] = {
      {"in order", 1, {{kData, 1}, {kData, 2}, {kData, 3}}, {1, 2, 3}},
      {"second before first", 1, {{kData, 2}, {kData, 1}, {kData, 3}}, {1, 2, 3}},
      {"three waiting", 4, {{kData, 7}, {kData, 6}, {kData, 5}, {kData, 4}}, {4, 5, 6, 7}},
      {"close waits for data", 1, {{kClosed, 3}, {kData, 1}, {kData, 2}}, {1, 2, 3}},
      // A gap that is never filled keeps what follows it out of the queue.
      {"gap", 1, {{kData, 1}, {kData, 3}}, {1}},
  };
  IWNetwork* net = factory_.network();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WBASE_NOTIFY n = rec_[0].Notify();
    RAW_APP_DESC d = Desc("X", 1, 1, 0);
    WBASELIB::WElementAllocator<WBASE_MSG> pool(100);
    RawApplication app(d, n, net);
    ASSERT_TRUE(app.Start(&pool));
    app.BeginTcpSock(300, c.first);
    for (const auto& [eventId, number] : c.arrive) {
      bool release = true;
      app.OnTcpEvent(300, NumberedEvent(net, eventId, number), &release);
      EXPECT_FALSE(release);
    }
    std::vector<uint64_t> queued;
    while (WNET_NETWORK::WNET_EVENT* e = app.PopEvent()) {
      queued.push_back(e->userData2);
      net->ReleaseTcpEvent(300, e);
    }
    EXPECT_EQ(c.queued, queued);
    // What still waits is handed back when the application goes (the leak
    // checker sees it otherwise).
  }
}

TEST_F(RawAppTest, SocketHandedOverAgainStartsAfresh) {
  IWNetwork* net = factory_.network();
  WBASE_NOTIFY n = rec_[0].Notify();
  RAW_APP_DESC d = Desc("X", 1, 1, 0);
  WBASELIB::WElementAllocator<WBASE_MSG> pool(100);
  RawApplication app(d, n, net);
  ASSERT_TRUE(app.Start(&pool));
  bool release = true;
  // The first connection ends with a close; the socket's next connection
  // numbers its events from 1 again. A third one follows a connection that
  // this side closed while an event still waited.
  app.BeginTcpSock(300, 1);
  app.OnTcpEvent(300, NumberedEvent(net, WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA, 1), &release);
  app.OnTcpEvent(300, NumberedEvent(net, WNET_NETWORK::WNET_EVENT_TCP_CLOSED, 2), &release);
  app.BeginTcpSock(300, 1);
  app.OnTcpEvent(300, NumberedEvent(net, WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA, 1), &release);
  // This side closed the second connection with an event still waiting.
  app.OnTcpEvent(300, NumberedEvent(net, WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA, 5), &release);
  app.BeginTcpSock(300, 2);
  app.OnTcpEvent(300, NumberedEvent(net, WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA, 3), &release);
  app.OnTcpEvent(300, NumberedEvent(net, WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA, 2), &release);
  std::vector<uint64_t> queued;
  while (WNET_NETWORK::WNET_EVENT* e = app.PopEvent()) {
    queued.push_back(e->userData2);
    net->ReleaseTcpEvent(300, e);
  }
  EXPECT_EQ((std::vector<uint64_t>{1, 2, 1, 2, 3}), queued);
}

TEST_F(RawAppTest, FullTcpQueuePausesAndResumesReading) {
  WBASE_NOTIFY n = rec_[0].Notify();
  RAW_APP_DESC d = Desc("X", 1, 1, 0);
  WBASELIB::WElementAllocator<WBASE_MSG> pool(100);
  RawApplication app(d, n, factory_.network());
  app.id = 77;
  ASSERT_TRUE(app.Start(&pool));
  for (uint32_t i = 0; i < RAW_APP_QUEUE_LIMIT; ++i) {
    bool release = true;
    WNET_NETWORK::WNET_EVENT* e = factory_.network()->AllocTcpEvent();
    ASSERT_NE(nullptr, e);
    e->eventId = WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA;
    e->sockId = 1;
    e->data = nullptr;
    e->dataLen = 0;
    app.OnTcpEvent(1, e, &release);
    EXPECT_FALSE(release);
  }
  EXPECT_FALSE(app.IsPaused());
  bool release = true;
  WNET_NETWORK::WNET_EVENT* extra = factory_.network()->AllocTcpEvent();
  extra->eventId = WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA;
  extra->data = nullptr;
  extra->dataLen = 0;
  app.OnTcpEvent(1, extra, &release);
  EXPECT_FALSE(release);  // still queued, never dropped
  EXPECT_TRUE(app.IsPaused());
  EXPECT_EQ(RAW_APP_QUEUE_LIMIT + 1, app.Count());
  while (app.Count() > RAW_APP_RESUME_LEVEL + 1) {
    factory_.network()->ReleaseTcpEvent(1, app.PopEvent());
    EXPECT_TRUE(app.IsPaused());
  }
  factory_.network()->ReleaseTcpEvent(1, app.PopEvent());
  EXPECT_FALSE(app.IsPaused());
  // The rest is handed back to the socket layer when the application goes.
}

}  // namespace
