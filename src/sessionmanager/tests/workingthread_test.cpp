// Session working threads: draining socket events on announcements, pausing,
// and the choice of UDP threads as sessions grow.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "framework/wtime.h"
#include "sessionmanager/workingthreadmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

using testing_support::WaitUntil;

namespace {

struct Receiver : INetworkMsgCallback {
  std::mutex mu;
  std::vector<std::string> udp;
  std::atomic<int> tcp{0};
  bool keep = false;
  std::vector<WNET_NETWORK::WNET_EVENT*> kept;
  void OnUdpRecvComplete(uint32_t, WNET_NETWORK::WNET_EVENT* e, bool* release) override {
    std::lock_guard<std::mutex> g(mu);
    if (e->eventId == WNET_NETWORK::WNET_EVENT_UDP_RECV_DATA)
      udp.emplace_back(reinterpret_cast<const char*>(e->data), e->dataLen);
    if (keep) {
      *release = false;
      kept.push_back(e);
    }
  }
  void OnTcpEvent(uint32_t, WNET_NETWORK::WNET_EVENT*, bool*) override { ++tcp; }
  size_t UdpCount() {
    std::lock_guard<std::mutex> g(mu);
    return udp.size();
  }
  std::vector<std::string> Udp() {
    std::lock_guard<std::mutex> g(mu);
    return udp;
  }
};

class WorkingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(factory_.ok()); }
  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  WBASELIB::WElementAllocator<WBASE_MSG> pool_{100};
};

TEST_F(WorkingThreadTest, StartRefusesMissingArguments) {
  CWorkingThread t;
  Receiver r;
  EXPECT_FALSE(t.Start(nullptr, &r, &pool_));
  EXPECT_FALSE(t.Start(factory_.network(), nullptr, &pool_));
  EXPECT_FALSE(t.Start(factory_.network(), &r, nullptr));
  t.Stop();  // never ran: returns at once
}

TEST_F(WorkingThreadTest, DrainsUdpEventsOfTheAnnouncedSocketAndHonoursPause) {
  CWorkingThread t;
  Receiver r;
  ASSERT_TRUE(t.Start(factory_.network(), &r, &pool_));
  WBASE_NOTIFY notify{};
  t.GetUdpNotify(&notify);
  EXPECT_EQ(WORKING_MSG_UDP, notify.msgId);
  const uint16_t port = [] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    close(fd);
    return ntohs(a.sin_port);
  }();
  const uint32_t sock = factory_.network()->CreateUdpSock(htonl(INADDR_LOOPBACK), port, 0, &notify, 0);
  ASSERT_NE(0u, sock);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  for (const char* m : {"one", "two", "three"}) sendto(fd, m, std::strlen(m), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ASSERT_TRUE(WaitUntil([&] { return r.UdpCount() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), r.Udp());

  // Paused: at most the message being handled (or the next one) gets
  // through; after that nothing until resumed. Which of the two depends on
  // where the thread was when the flag was set.
  t.SetPaused(true);
  sendto(fd, "four", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ASSERT_TRUE(WaitUntil([&] { return t.IsHolding(); }));
  const size_t held = r.UdpCount();
  EXPECT_GE(held, 3u);
  EXPECT_LE(held, 4u);
  // The announcement of "five" waits in the thread's queue, unread.
  sendto(fd, "five", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ASSERT_TRUE(WaitUntil([&] { return t.PendingMsgCount() > 0; }));
  EXPECT_TRUE(t.IsHolding());
  EXPECT_EQ(r.UdpCount(), held);
  t.SetPaused(false);
  ASSERT_TRUE(WaitUntil([&] { return r.UdpCount() == 5; }));
  close(fd);
  t.Stop();
  factory_.network()->CloseUdpSock(sock);
}

// Finishing, the thread handles every announcement queued before it was
// asked, even while paused, before it stops: the events of those sockets are
// handed over, not left behind in a stopped thread.
TEST_F(WorkingThreadTest, FinishHandlesWhatWasQueuedThenStops) {
  CWorkingThread t;
  Receiver r;
  ASSERT_TRUE(t.Start(factory_.network(), &r, &pool_));
  WBASE_NOTIFY notify{};
  t.GetUdpNotify(&notify);
  const uint16_t port = servers::sessionhost::FreePort(SOCK_DGRAM);
  const uint32_t sock = factory_.network()->CreateUdpSock(htonl(INADDR_LOOPBACK), port, 0, &notify, 0);
  ASSERT_NE(0u, sock);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = servers::sessionhost::LoopbackAddress(port);
  sendto(fd, "one", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ASSERT_TRUE(WaitUntil([&] { return r.UdpCount() == 1; }));
  t.SetPaused(true);
  sendto(fd, "two", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ASSERT_TRUE(WaitUntil([&] { return t.IsHolding(); }));
  // "three" is announced while the thread holds: it waits in the queue.
  const size_t held = r.UdpCount();
  sendto(fd, "three", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  ASSERT_TRUE(WaitUntil([&] { return t.PendingMsgCount() > 0; }));
  EXPECT_EQ(held, r.UdpCount());

  EXPECT_TRUE(t.Finish(10000));
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), r.Udp());
  // A stopped thread finishes at once.
  EXPECT_TRUE(t.Finish(10000));
  close(fd);
  factory_.network()->CloseUdpSock(sock);
}

TEST_F(WorkingThreadTest, UdpThreadChoiceFollowsSessionCount) {
  Receiver r;
  CWorkingThreadManager m;
  ASSERT_TRUE(m.Start(factory_.network(), &r, &pool_));
  WBASE_NOTIFY n{};
  uint16_t index = 9;

  m.SetSessionCount(20);
  m.GetUdpNotify(&n, &index);
  EXPECT_EQ(0, index);
  EXPECT_EQ(1u, m.StartedUdpThreads());
  m.UpdateRefSessionCount(index, 1, true);

  m.SetSessionCount(21);
  m.GetUdpNotify(&n, &index);
  EXPECT_EQ(1, index);  // started now, and its set is empty
  EXPECT_EQ(2u, m.StartedUdpThreads());
  EXPECT_TRUE(m.UdpThreadRunning(1));

  // 5 on thread 0 and 3 on thread 1: the smaller one wins.
  m.SetSessionCount(0);
  for (uint16_t id = 2; id <= 5; ++id) m.UpdateRefSessionCount(0, id, true);
  for (uint16_t id = 10; id <= 12; ++id) m.UpdateRefSessionCount(1, id, true);
  m.GetUdpNotify(&n, &index);
  EXPECT_EQ(1, index);
  // 4 and 4: the lower index wins.
  m.UpdateRefSessionCount(0, 2, false);
  m.UpdateRefSessionCount(1, 13, true);
  m.GetUdpNotify(&n, &index);
  EXPECT_EQ(0, index);

  // Removal erases from every set; an add beyond index 3 changes nothing.
  m.UpdateRefSessionCount(2, 3, true);
  m.UpdateRefSessionCount(0, 3, false);
  EXPECT_EQ(0u, m.RefCount(2));
  EXPECT_EQ(3u, m.RefCount(0));
  m.UpdateRefSessionCount(4, 99, true);
  size_t total = 0;
  for (uint32_t i = 0; i < WORKING_UDP_THREADS; ++i) total += m.RefCount(i);
  EXPECT_EQ(7u, total);

  // No fifth thread, whatever the count.
  m.SetSessionCount(100000);
  for (int i = 0; i < 6; ++i) m.GetUdpNotify(&n, &index);
  EXPECT_EQ(WORKING_UDP_THREADS, m.StartedUdpThreads());
  EXPECT_LT(index, WORKING_UDP_THREADS);
  m.Stop();
}

// A manager that grew to several UDP threads and was stopped must start
// again with only running threads to choose from, else sockets of the new
// run are announced to a thread that no longer reads them.
TEST_F(WorkingThreadTest, RestartChoosesOnlyRunningUdpThreads) {
  Receiver r;
  CWorkingThreadManager m;
  ASSERT_TRUE(m.Start(factory_.network(), &r, &pool_));
  WBASE_NOTIFY n{};
  uint16_t index = 9;
  m.UpdateRefSessionCount(0, 1, true);
  m.SetSessionCount(100);
  m.GetUdpNotify(&n, &index);
  ASSERT_EQ(2u, m.StartedUdpThreads());
  m.Stop();

  ASSERT_TRUE(m.Start(factory_.network(), &r, &pool_));
  EXPECT_EQ(1u, m.StartedUdpThreads());
  EXPECT_EQ(0u, m.RefCount(0));
  m.GetUdpNotify(&n, &index);
  EXPECT_EQ(0, index);
  EXPECT_TRUE(m.UdpThreadRunning(index));

  // A socket announced to the chosen thread after the restart is read.
  const uint32_t lo = htonl(INADDR_LOOPBACK);
  uint16_t port = 0;
  {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = lo;
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &l);
    close(probe);
    port = ntohs(a.sin_port);
  }
  const uint32_t sock = factory_.network()->CreateUdpSock(lo, port, 0, &n, 0);
  ASSERT_NE(0u, sock);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = lo;
  to.sin_port = htons(port);
  ASSERT_EQ(5, sendto(fd, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  EXPECT_TRUE(WaitUntil([&] { return r.UdpCount() == 1; }));
  close(fd);
  factory_.network()->CloseUdpSock(sock);
  m.Stop();
}

}  // namespace
