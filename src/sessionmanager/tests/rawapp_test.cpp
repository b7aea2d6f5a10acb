// Raw applications: non-session traffic on the session layer's sockets goes
// to the application whose prefix it starts with.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "notify_recorder.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

using testing_support::WaitUntil;

namespace {

using testing_support::FreePort;
using testing_support::LoopbackIp;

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
  to.sin_addr.s_addr = LoopbackIp();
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
      udpListen_ = mgr_->StartUdpListen(LoopbackIp(), udpPort_, 0);
    }
    for (int i = 0; i < 20 && tcpListen_ == 0; ++i) {
      tcpPort_ = FreePort(SOCK_STREAM);
      tcpListen_ = mgr_->StartTcpListen(LoopbackIp(), tcpPort_, 0);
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
  to.sin_addr.s_addr = LoopbackIp();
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
