// The TCP socket manager: socket ids and their reuse order, id ranges, the
// stopped state, worker threads per 63 ids, traffic counters and the idle
// sweep on the layer's timer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "framework/wnotify.h"
#include "testing/proxyservers.h"
#include "testing/socketfixtures.h"
#include "testing/temphome.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/netevent.h"
#include "wnetwork/tcpmanager.h"

using namespace WNET_NETWORK;
using testing_support::WaitUntil;

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

bool CountingNotify(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

WBASE_NOTIFY MakeNotify() {
  WBASE_NOTIFY n{};
  n.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&n, &CountingNotify);
  n.msgId = 300;
  return n;
}

// Backlog for many connects at once.
struct RawListener : testing_support::RawListener {
  RawListener() : testing_support::RawListener(256) {}
};

class TcpManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fdsBefore_ = testing_support::CountOpenDescriptors();
    ASSERT_EQ(WNET_InitGlobals(), 0u);
    notify_ = MakeNotify();
  }
  void TearDown() override {
    mgr_.Stop();
    WNET_FreeGlobals();
    EXPECT_EQ(testing_support::CountOpenDescriptors(), fdsBefore_) << "descriptor leaked";
  }
  uint32_t Connect() { return mgr_.ConnectSock(kLoopback, peer_.port, 5000, &notify_, 0); }

  int fdsBefore_ = 0;
  RawListener peer_;
  WBASE_NOTIFY notify_{};
  CEventTcpManager mgr_;
};

TEST_F(TcpManagerTest, StartNeedsAnAllocatorAndACount) {
  EXPECT_EQ(mgr_.Start(nullptr, 10), 5u);
  EXPECT_EQ(mgr_.Start(WNET_GetMemoryAllocator(), 0), 5u);
  EXPECT_FALSE(mgr_.IsStarted());
  EXPECT_EQ(mgr_.ConnectSock(kLoopback, peer_.port, 5000, &notify_, 0), 0u);
}

TEST_F(TcpManagerTest, IdsStartAt256AndAClosedIdComesBackOnlyAfterTheOthers) {
  ASSERT_EQ(mgr_.Start(WNET_GetMemoryAllocator(), 3), 0u);
  const uint32_t a = Connect();
  const uint32_t b = Connect();
  EXPECT_EQ(a, 256u);
  EXPECT_EQ(b, 257u);
  ASSERT_EQ(mgr_.CloseSock(a), 0u);
  EXPECT_EQ(Connect(), 258u);  // not the id just closed
  ASSERT_EQ(mgr_.CloseSock(b), 0u);
  // Every id is given out: closed ones come back in the order they were closed,
  // although the pool still holds objects that never got an id.
  EXPECT_EQ(Connect(), 256u);
  EXPECT_EQ(Connect(), 257u);
  // At the maximum of open sockets the next connect fails.
  EXPECT_EQ(Connect(), 0u);
  EXPECT_EQ(mgr_.OpenCount(), 3u);
}

TEST_F(TcpManagerTest, IdsOutsideTheRangeAnswer3AndEmptyEntriesAnswer1) {
  ASSERT_EQ(mgr_.Start(WNET_GetMemoryAllocator(), 10), 0u);
  const uint8_t byte = 1;
  int32_t value = 4;
  uint32_t len = 4;
  for (uint32_t id : {255u, 266u, 0u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(mgr_.Send(id, &byte, 1, 0), 3u);
    EXPECT_EQ(mgr_.SetSockOpt(id, WNET_TCP_OPT_TIMEOUT, &value, &len), 3u);
    EXPECT_EQ(mgr_.GetSockOpt(id, WNET_TCP_OPT_TIMEOUT, &value, &len), 3u);
    EXPECT_EQ(mgr_.PauseRecv(id, 1), 3u);
    EXPECT_EQ(mgr_.SetSockUserData(id, 1), 3u);
    EXPECT_EQ(mgr_.SetSockNotify(id, &notify_), 3u);
    EXPECT_EQ(mgr_.CloseSock(id), 3u);
    EXPECT_EQ(mgr_.PopupMsg(id), nullptr);
  }
  // 265 is the last valid id; its entry is empty.
  EXPECT_EQ(mgr_.Send(265, &byte, 1, 0), 1u);
  EXPECT_EQ(mgr_.CloseSock(265), 1u);
  EXPECT_EQ(mgr_.PopupMsg(265), nullptr);
}

TEST_F(TcpManagerTest, StopClosesEverySocketAndEveryOperationAnswers1UntilStartedAgain) {
  ASSERT_EQ(mgr_.Start(WNET_GetMemoryAllocator(), 10), 0u);
  const uint32_t id = Connect();
  ASSERT_EQ(id, 256u);
  const int pfd = peer_.Accept();
  ASSERT_GE(pfd, 0);
  ASSERT_EQ(mgr_.Stop(), 0u);
  // The peer sees the end of the connection.
  pollfd p{pfd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char c;
  EXPECT_EQ(recv(pfd, &c, 1, 0), 0);
  close(pfd);

  const uint8_t byte = 1;
  EXPECT_EQ(mgr_.Send(id, &byte, 1, 0), 1u);
  EXPECT_EQ(mgr_.CloseSock(id), 1u);
  EXPECT_EQ(mgr_.PauseRecv(id, 1), 1u);
  EXPECT_EQ(mgr_.SetSockNotify(id, &notify_), 1u);
  EXPECT_EQ(mgr_.PopupMsg(id), nullptr);
  // A failed connect answers 0, never an id-like 1.
  EXPECT_EQ(Connect(), 0u);
  EXPECT_EQ(mgr_.AttachAcceptedSock(nullptr), 0u);

  ASSERT_EQ(mgr_.Start(WNET_GetMemoryAllocator(), 10), 0u);
  EXPECT_EQ(Connect(), 256u);
}

TEST_F(TcpManagerTest, EachWorkerThreadServes63ConsecutiveIds) {
  ASSERT_EQ(mgr_.Start(WNET_GetMemoryAllocator(), 200), 0u);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 63; ++i) {
    ids.push_back(Connect());
    ASSERT_NE(ids.back(), 0u);
  }
  EXPECT_EQ(mgr_.RunningWorkers(), 1u);
  ids.push_back(Connect());  // id 319: the second worker
  ASSERT_EQ(ids.back(), 319u);
  EXPECT_EQ(mgr_.RunningWorkers(), 2u);
  for (uint32_t id : ids) EXPECT_EQ(mgr_.CloseSock(id), 0u);
  // Drain the peer's accept queue.
  while (true) {
    const int fd = peer_.Accept(0);
    if (fd < 0) break;
    close(fd);
  }
}

TEST_F(TcpManagerTest, StatisticsCountEverySendAndEachPoppedDataEvent) {
  ASSERT_EQ(mgr_.Start(WNET_GetMemoryAllocator(), 10), 0u);
  uint32_t sp = 0, rp = 0, sb = 0, rb = 0;
  EXPECT_EQ(mgr_.GetStatistics(&sp, &rp, &sb, nullptr), 1u);
  const uint32_t id = Connect();
  ASSERT_NE(id, 0u);
  const int pfd = peer_.Accept();
  ASSERT_GE(pfd, 0);
  const uint8_t data[10] = {};
  // Counted even when the send fails.
  EXPECT_EQ(mgr_.Send(300, data, 7, 0), 3u);
  EXPECT_EQ(mgr_.Send(id, data, 10, 0), 0u);
  ASSERT_EQ(send(pfd, "abcd", 4, 0), 4);
  uint32_t popped = 0;
  ASSERT_TRUE(WaitUntil([&] {
    while (WNET_EVENT* e = mgr_.PopupMsg(id)) {
      if (e->eventId == WNET_EVENT_TCP_RECV_DATA) popped += e->dataLen;
      WNET_ReleaseEvent(e);
    }
    return popped == 4;
  }));
  ASSERT_EQ(mgr_.GetStatistics(&sp, &rp, &sb, &rb), 0u);
  EXPECT_EQ(sp, 2u);
  EXPECT_EQ(sb, 17u);
  EXPECT_GE(rp, 1u);
  EXPECT_EQ(rb, 4u);
  close(pfd);
}

// The sweep runs by itself on the layer's timer manager.
TEST(TcpManagerSweepTest, IdleSocketIsClosedByTheTimerDrivenSweep) {
  ASSERT_EQ(WNET_InitGlobals(), 0u);
  {
    RawListener peer;
    WBASE_NOTIFY notify = MakeNotify();
    CEventTcpManager mgr(100);
    ASSERT_EQ(mgr.Start(WNET_GetMemoryAllocator(), 10), 0u);
    EXPECT_NE(mgr.SweepTimerId(), 0u);
    const uint32_t id = mgr.ConnectSock(kLoopback, peer.port, 5000, &notify, 0);
    ASSERT_NE(id, 0u);
    int32_t timeout = 50;
    uint32_t len = 4;
    ASSERT_EQ(mgr.SetSockOpt(id, WNET_TCP_OPT_TIMEOUT, &timeout, &len), 0u);
    bool closed = false;
    // The layer's timer manager checks its timers every 10 s.
    EXPECT_TRUE(WaitUntil(
        [&] {
          while (WNET_EVENT* e = mgr.PopupMsg(id)) {
            closed = closed || e->eventId == WNET_EVENT_TCP_CLOSED;
            WNET_ReleaseEvent(e);
          }
          return closed;
        },
        std::chrono::milliseconds(60000)));
    mgr.Stop();
    EXPECT_EQ(mgr.SweepTimerId(), 0u);
  }
  WNET_FreeGlobals();
}

}  // namespace
