// UDP manager and socket worker threads: id hand-out, worker placement,
// per-socket call rules, statistics, close retries by the timer, Stop,
// pacing switches, descriptors above 1023 and descriptor hygiene.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "framework/wtime.h"
#include "testing/proxyservers.h"
#include "testing/socketfixtures.h"
#include "testing/temphome.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/udpmanager.h"
#include "wnetwork/wnetdefine.h"

using namespace WNET_NETWORK;
using testing_support::WaitUntil;

namespace {

// Drives a CEventUdpManager with real loopback sockets. The fixture brings up the library globals
// but leaves mgr_ null, so a test calls Start with a slot maximum before it uses the manager.
// Create then hands the manager a Recorder's notify record; datagrams come back as events which
// the test pops by socket id and must release. Expected results are literal codes: in these tests
// 5 rejects bad Start arguments, 3 an id outside 1 to the maximum, and 1 a call on an empty slot.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// Announcements to a UDP socket's owner.
struct Recorder : testing_support::CountingRecorder {
  Recorder() { closeEvent = WNET_EVENT_UDP_CLOSED; }
};

WBASE_NOTIFY MakeNotify(Recorder* r) { return r->Notify(202); }

class UdpManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0u, WNET_InitGlobals()); }
  void TearDown() override {
    // The manager goes first: it was started with the allocator and timer manager that belong to
    // the globals freed next.
    mgr_.reset();
    WNET_FreeGlobals();
  }
  // A socket's owner; it outlives the manager, whose threads may still announce
  // a datagram while the test ends.
  Recorder& NewRecorder() { return recorders_.emplace_back(); }
  void Start(uint32_t maximum) {
    mgr_ = std::make_unique<CEventUdpManager>();
    ASSERT_EQ(0u, mgr_->Start(WNET_GetMemoryAllocator(), WNET_GetTimerManager(), maximum));
  }
  // Creates a socket on a port that was free a moment ago; *port receives it.
  uint32_t Create(Recorder* rec, uint16_t* port = nullptr, bool own = false, uint64_t user = 0) {
    WBASE_NOTIFY n = MakeNotify(rec);
    // Another process can take the port between the probe and the bind, so a failed creation is
    // tried again with a new port, up to 20 times. After that the answer is 0 and *port stays
    // untouched.
    for (int i = 0; i < 20; ++i) {
      const uint16_t p = testing_support::FreeLoopbackPort(true);
      const uint32_t id = mgr_->CreateSock(0, p, own, &n, user);
      if (id != 0) {
        if (port != nullptr) *port = p;
        return id;
      }
    }
    return 0;
  }
  WNET_EVENT* WaitEvent(uint32_t id) {
    WNET_EVENT* ev = nullptr;
    // The assignment inside the condition keeps the popped event, since a pop removes it from the
    // queue. The caller has to release it; on time-out the result is nullptr.
    WaitUntil([&] { return (ev = mgr_->PopEvent(id, 0)) != nullptr; });
    return ev;
  }

  // A deque, because emplace_back must not move earlier recorders: tests hold references and
  // notify records are made from their addresses. Declared before mgr_, so it is also destroyed
  // after it.
  std::deque<Recorder> recorders_;
  std::unique_ptr<CEventUdpManager> mgr_;
};

TEST_F(UdpManagerTest, CallsBeforeStartAndBadIds) {
  CEventUdpManager m;
  Recorder& rec = NewRecorder();
  WBASE_NOTIFY n = MakeNotify(&rec);
  EXPECT_EQ(0u, m.CreateSock(0, testing_support::FreeLoopbackPort(true), false, &n, 0));
  uint8_t d[4] = {};
  EXPECT_EQ(1u, m.Send(1, d, 4, kLoopback, 9));
  EXPECT_EQ(nullptr, m.PopEvent(1, 0));
  // Each of these three calls has exactly one bad argument: no allocator, no timer manager, then a
  // maximum of zero.
  EXPECT_EQ(5u, m.Start(nullptr, WNET_GetTimerManager(), 10));
  EXPECT_EQ(5u, m.Start(WNET_GetMemoryAllocator(), nullptr, 10));
  EXPECT_EQ(5u, m.Start(WNET_GetMemoryAllocator(), WNET_GetTimerManager(), 0));

  Start(10);
  uint32_t sp, rp, sb, rb;
  // Id 0 answers 3 yet still counts as a sent packet.
  EXPECT_EQ(3u, mgr_->Send(0, d, 4, kLoopback, 9));
  // With a maximum of 10, id 11 is the first one past the end. Together with the send to id 0 that
  // makes 2 packets of 4 bytes, hence the 2 and 8 expected below, although nothing was sent.
  EXPECT_EQ(3u, mgr_->Send(11, d, 4, kLoopback, 9));
  EXPECT_EQ(0u, mgr_->GetStatistics(&sp, &rp, &sb, &rb));
  EXPECT_EQ(2u, sp);
  EXPECT_EQ(8u, sb);
  // All four result pointers are required; a single null one makes the call answer 1.
  EXPECT_EQ(1u, mgr_->GetStatistics(&sp, nullptr, &sb, &rb));
  // Empty slots answer 1 (none for the pop).
  uint32_t len = 4, v = 0;
  EXPECT_EQ(1u, mgr_->Send(5, d, 4, kLoopback, 9));
  EXPECT_EQ(1u, mgr_->SetSockOpt(5, 0x2000, &v, &len));
  EXPECT_EQ(1u, mgr_->GetSockOpt(5, 0x2000, &v, &len));
  EXPECT_EQ(1u, mgr_->SetSockUserData(5, 1));
  EXPECT_EQ(1u, mgr_->SetSockNotify(5, &n));
  EXPECT_EQ(1u, mgr_->JoinGroup(5, inet_addr("239.1.1.1")));
  EXPECT_EQ(1u, mgr_->LeaveGroup(5, inet_addr("239.1.1.1")));
  EXPECT_EQ(1u, mgr_->CloseSock(5));
  EXPECT_EQ(3u, mgr_->CloseSock(0));
  EXPECT_EQ(nullptr, mgr_->PopEvent(5, 0));
  EXPECT_EQ(nullptr, mgr_->PopEvent(0, 0));
}

TEST_F(UdpManagerTest, DatagramsBetweenTwoSocketsAndStatistics) {
  Start(50);
  Recorder& ra = NewRecorder();
  Recorder& rb = NewRecorder();
  uint16_t pa = 0, pb = 0;
  const uint32_t a = Create(&ra, &pa, false, 11);
  const uint32_t b = Create(&rb, &pb, true, 22);
  ASSERT_NE(0u, a);
  ASSERT_NE(0u, b);
  const char m1[] = "from a";
  const char m2[] = "from b, a bit longer";
  ASSERT_EQ(0u, mgr_->Send(a, reinterpret_cast<const uint8_t*>(m1), sizeof(m1), kLoopback, pb));
  ASSERT_EQ(0u, mgr_->Send(b, reinterpret_cast<const uint8_t*>(m2), sizeof(m2), kLoopback, pa));
  // Sends return before the worker thread has read the datagrams at the other end. Waiting for
  // both announcements lets the pops below run without polling.
  ASSERT_TRUE(WaitUntil([&] { return rb.count > 0 && ra.count > 0; }));

  WNET_EVENT* ev = mgr_->PopEvent(b, 0);
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(WNET_EVENT_UDP_RECV_DATA, ev->eventId);
  EXPECT_EQ(b, ev->sockId);
  EXPECT_EQ(22u, ev->userData);
  EXPECT_EQ(pa, ev->remotePort);
  EXPECT_EQ(kLoopback, ev->remoteIp);
  ASSERT_EQ(sizeof(m1), ev->dataLen);
  EXPECT_EQ(0, std::memcmp(ev->data, m1, sizeof(m1)));
  WNET_ReleaseEvent(ev);
  // The datagram for a is already waiting, created under user data 11. That the event still shows
  // 33 proves the value is stamped when popped, not when received.
  EXPECT_EQ(0u, mgr_->SetSockUserData(a, 33));
  ev = mgr_->PopEvent(a, 0);
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(33u, ev->userData);
  WNET_ReleaseEvent(ev);

  // A close event is popped but not counted as a received packet.
  mgr_->GetSock(a)->OnClose();
  ev = mgr_->PopEvent(a, 0);
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(WNET_EVENT_UDP_CLOSED, ev->eventId);
  WNET_ReleaseEvent(ev);

  uint32_t sp, rp, sb, rb2;
  ASSERT_EQ(0u, mgr_->GetStatistics(&sp, &rp, &sb, &rb2));
  EXPECT_EQ(2u, sp);
  EXPECT_EQ(2u, rp);
  // Both sizes include the terminating zero: 7 + 21 = 28 bytes in each direction.
  EXPECT_EQ(sizeof(m1) + sizeof(m2), sb);
  EXPECT_EQ(sizeof(m1) + sizeof(m2), rb2);

  // Options go through the manager.
  uint32_t limit = 4096, len = 4;
  EXPECT_EQ(0u, mgr_->SetSockOpt(b, 0x2000, &limit, &len));
  // Cleared so that the 4096 checked below can only come from the manager.
  limit = 0;
  EXPECT_EQ(0u, mgr_->GetSockOpt(b, 0x2000, &limit, &len));
  EXPECT_EQ(4096u, limit);
  EXPECT_EQ(7u, mgr_->GetSockOpt(b, 0x2001, &limit, &len));
}

TEST_F(UdpManagerTest, IdsRoundRobinAndWrap) {
  Start(4);
  Recorder& rec = NewRecorder();
  const uint32_t a = Create(&rec);
  const uint32_t b = Create(&rec);
  EXPECT_EQ(1u, a);
  EXPECT_EQ(2u, b);
  EXPECT_EQ(0u, mgr_->CloseSock(a));
  EXPECT_EQ(1u, mgr_->CloseSock(a));  // already empty
  EXPECT_EQ(3u, Create(&rec));         // not the freed 1
  EXPECT_EQ(4u, Create(&rec));
  EXPECT_EQ(1u, Create(&rec));  // wrapped
  EXPECT_EQ(4u, mgr_->GetOpenCount());
  // Full: creation fails and frees what it took.
  WBASE_NOTIFY n = MakeNotify(&rec);
  EXPECT_EQ(0u, mgr_->CreateSock(0, testing_support::FreeLoopbackPort(true), false, &n, 0));
  EXPECT_EQ(0u, mgr_->CloseSock(3));
  // The search goes on after the last id handed out, 1: slot 2 is taken, so the freed 3 is the
  // next match.
  EXPECT_EQ(3u, Create(&rec));
}

TEST_F(UdpManagerTest, FailedCreationFreesItsId) {
  Start(4);
  Recorder& rec = NewRecorder();
  WBASE_NOTIFY n = MakeNotify(&rec);
  EXPECT_EQ(0u, mgr_->CreateSock(0, 0, false, &n, 0));
  EXPECT_EQ(0u, mgr_->CreateSock(0, 4000, false, nullptr, 0));
  // Neither a zero port nor a missing notify record may leave a slot occupied.
  EXPECT_EQ(0u, mgr_->GetOpenCount());
  // Binding a port already in use fails too.
  uint16_t port = 0;
  ASSERT_NE(0u, Create(&rec, &port));
  EXPECT_EQ(0u, mgr_->CreateSock(0, port, false, &n, 0));
  EXPECT_EQ(1u, mgr_->GetOpenCount());
}

TEST_F(UdpManagerTest, SocketsLandInWorkersBy63) {
  Start(1000);
  // Workers are sized by rounding up: 1000 sockets at 63 each need 16, as 15 would hold only 945.
  EXPECT_EQ(16u, mgr_->GetWorkerCount());
  Recorder& rec = NewRecorder();
  std::vector<uint32_t> ids;
  for (int i = 0; i < 63; ++i) {
    ids.push_back(Create(&rec));
    ASSERT_EQ(static_cast<uint32_t>(i + 1), ids.back());
  }
  // A worker's thread starts with its first socket. Ids 1 to 63 belong to worker 0, so worker 1
  // stays idle until id 64 arrives.
  EXPECT_TRUE(mgr_->GetWorker(0)->IsRunning());
  EXPECT_FALSE(mgr_->GetWorker(1)->IsRunning());
  EXPECT_EQ(63u, mgr_->GetWorker(0)->GetSockCount());
  ids.push_back(Create(&rec));
  ASSERT_EQ(64u, ids.back());
  EXPECT_TRUE(mgr_->GetWorker(1)->IsRunning());
  EXPECT_TRUE(mgr_->GetWorker(1)->HasSock(mgr_->GetSock(64)));
  EXPECT_EQ(0u, mgr_->CloseSock(64));
  EXPECT_EQ(0u, mgr_->GetWorker(1)->GetSockCount());
  EXPECT_TRUE(mgr_->GetWorker(1)->IsRunning());  // workers keep running
}

TEST_F(UdpManagerTest, TimerRepeatsAnUnheardCloseEvent) {
  Start(10);
  Recorder& rec = NewRecorder();
  const uint32_t id = Create(&rec);
  ASSERT_NE(0u, id);
  ASSERT_NE(0u, mgr_->GetTimerId());
  // With the recorder refusing, OnClose queues its event but cannot mark the close as announced,
  // which is the state the timer looks for.
  rec.fail = true;
  mgr_->GetSock(id)->OnClose();
  EXPECT_FALSE(mgr_->GetSock(id)->IsCloseAnnounced());
  rec.fail = false;
  mgr_->OnTimer(mgr_->GetTimerId() + 1);  // someone else's timer: nothing
  EXPECT_EQ(0, rec.closes.load());
  mgr_->OnTimer(mgr_->GetTimerId());
  EXPECT_EQ(1, rec.closes.load());
  mgr_->OnTimer(mgr_->GetTimerId());  // heard: no more
  EXPECT_EQ(1, rec.closes.load());
  int closes = 0;
  while (WNET_EVENT* ev = mgr_->PopEvent(id, 0)) {
    closes += ev->eventId == WNET_EVENT_UDP_CLOSED;
    WNET_ReleaseEvent(ev);
  }
  // One event comes from the refused OnClose and one from the timer's repeat, so an owner can pop
  // more close events than it was told of. The last OnTimer added none.
  EXPECT_EQ(2, closes);
  EXPECT_EQ(0u, mgr_->CloseSock(id));
}

TEST_F(UdpManagerTest, StopRemovesTimerAndPacedThreadsAndCanRestart) {
  WBASELIB::WTimerManager* timers = WNET_GetTimerManager();
  // Both baselines are taken before Start, so the checks after Stop cover whatever the manager
  // itself acquired as well as its sockets.
  const size_t timersBefore = timers->TimerCount();
  const int fdsBefore = testing_support::CountOpenDescriptors();
  Start(10);
  EXPECT_EQ(timersBefore + 1, timers->TimerCount());
  // Must precede Create, since a socket gets its pacer at creation. Ids 1 and 2 then fall to send
  // threads 0 and 1, one each.
  mgr_->SetPaced(true, 10000000);
  Recorder& rec = NewRecorder();
  const uint32_t a = Create(&rec);
  const uint32_t b = Create(&rec);
  ASSERT_NE(0u, a);
  ASSERT_NE(0u, b);
  EXPECT_TRUE(mgr_->GetSendThread(0)->IsRunning());
  EXPECT_TRUE(mgr_->GetSendThread(1)->IsRunning());

  // Both sockets are still open here: Stop has to close them itself for the descriptor count to
  // return to its baseline.
  EXPECT_EQ(0u, mgr_->Stop());
  EXPECT_FALSE(mgr_->IsStarted());
  EXPECT_EQ(timersBefore, timers->TimerCount());
  EXPECT_EQ(nullptr, mgr_->GetSendThread(0));
  EXPECT_EQ(0u, mgr_->GetWorkerCount());
  EXPECT_EQ(fdsBefore, testing_support::CountOpenDescriptors());
  uint8_t d[4] = {};
  EXPECT_EQ(1u, mgr_->Send(a, d, 4, kLoopback, 9));
  EXPECT_EQ(nullptr, mgr_->PopEvent(a, 0));

  // Started again it works as new.
  ASSERT_EQ(0u, mgr_->Start(WNET_GetMemoryAllocator(), WNET_GetTimerManager(), 10));
  uint16_t pa = 0, pb = 0;
  const uint32_t c = Create(&rec, &pa);
  const uint32_t e = Create(&rec, &pb);
  // Numbering begins at 1 again instead of continuing after the ids used before Stop.
  EXPECT_EQ(1u, c);
  ASSERT_EQ(0u, mgr_->Send(c, d, 4, kLoopback, pb));
  WNET_EVENT* ev = WaitEvent(e);
  ASSERT_NE(nullptr, ev);
  WNET_ReleaseEvent(ev);
}

TEST_F(UdpManagerTest, PacingAppliesOnlyToSocketsCreatedAfterwards) {
  Start(10);
  Recorder& rec = NewRecorder();
  const uint32_t before = Create(&rec);
  mgr_->SetPaced(true, 8000000);
  const uint32_t after = Create(&rec);
  EXPECT_EQ(nullptr, mgr_->GetSock(before)->GetPacer());
  EXPECT_NE(nullptr, mgr_->GetSock(after)->GetPacer());
  // Send threads are chosen by (id - 1) % 2. Here the paced socket has id 2 and goes to thread 1,
  // while id 1 would map to thread 0.
  CEpolSendThread* t = mgr_->GetSendThread((after - 1) % 2);
  EXPECT_TRUE(t->HasSock(mgr_->GetSock(after)));
  EXPECT_FALSE(mgr_->GetSendThread((before - 1) % 2)->HasSock(mgr_->GetSock(before)));
  // Switched off meanwhile, the paced socket still leaves its send thread.
  mgr_->SetPaced(false, 0);
  // Fetched before CloseSock empties the slot, because HasSock needs the pointer afterwards.
  CEventUdpSock* s = mgr_->GetSock(after);
  EXPECT_EQ(0u, mgr_->CloseSock(after));
  EXPECT_FALSE(t->HasSock(s));
  // Unlike a receive worker, a send thread ends once its last socket has left.
  EXPECT_FALSE(t->IsRunning());
}

TEST_F(UdpManagerTest, ManySocketsOpenAndCloseWithoutLeaks) {
  Start(200);
  // Counted after Start, so only what sockets and newly started workers leave behind would show up
  // as a difference.
  const int before = testing_support::CountOpenDescriptors();
  Recorder& rec = NewRecorder();
  for (int round = 0; round < 2; ++round) {
    std::vector<uint32_t> ids;
    // 70 is more than one worker's 63, so each round spreads over two workers. Every seventh
    // socket has its own sending thread, which covers that way of closing too.
    for (int i = 0; i < 70; ++i) {
      ids.push_back(Create(&rec, nullptr, i % 7 == 0));
      ASSERT_NE(0u, ids.back());
    }
    for (uint32_t id : ids) ASSERT_EQ(0u, mgr_->CloseSock(id));
  }
  EXPECT_EQ(before, testing_support::CountOpenDescriptors());
  EXPECT_EQ(0u, mgr_->GetOpenCount());
}

TEST_F(UdpManagerTest, ManagerSocketOnHighDescriptorReceives) {
  rlimit lim{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
  if (lim.rlim_cur < 1300) {
    rlimit raised = lim;
    // Only the soft limit is raised, to 4096 or to the hard limit if that is lower, which needs no
    // privileges.
    raised.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
  }
  // Fill the low descriptors so the manager's sockets get numbers above 1023.
  std::vector<int> filler;
  while (true) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    filler.push_back(fd);
    // open returns the lowest free number, so once 1100 is reached all lower ones are taken. The
    // manager is started only after this, and its sockets must land above 1023, beyond what
    // select's fd_set can hold.
    if (fd >= 1100) break;
  }
  Start(10);
  Recorder& ra = NewRecorder();
  Recorder& rb = NewRecorder();
  uint16_t pa = 0, pb = 0;
  const uint32_t a = Create(&ra, &pa);
  const uint32_t b = Create(&rb, &pb);
  ASSERT_NE(0u, a);
  ASSERT_NE(0u, b);
  EXPECT_GT(mgr_->GetSock(b)->GetSocket(), 1023);
  uint8_t d[3] = {1, 2, 3};
  ASSERT_EQ(0u, mgr_->Send(a, d, 3, kLoopback, pb));
  WNET_EVENT* ev = WaitEvent(b);
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(3u, ev->dataLen);
  WNET_ReleaseEvent(ev);
  mgr_->Stop();
  for (int fd : filler) close(fd);
}

}  // namespace
