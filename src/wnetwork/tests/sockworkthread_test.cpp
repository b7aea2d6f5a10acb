// Socket worker thread: slot checks, handler calls by readiness, failure and
// removal, descriptors above 1023, the wake that serves a socket without
// waiting for the end of a round, and a socket that wants only the close bit.
#include "wnetwork/sockworkthread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "framework/wtime.h"
#include "testing/proxyservers.h"
#include "testing/socketfixtures.h"
#include "testing/temphome.h"

using namespace WNET_NETWORK;
using testing_support::FakeSock;
using testing_support::UdpPair;
using testing_support::WaitUntil;

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// Lets the worker finish the round it is in and one more, seen through a
// marker socket in another slot: anything the worker was going to do about
// data that arrived before the call has been done when it returns. Waits on
// the worker itself, never on the clock.
class RoundMarker {
 public:
  explicit RoundMarker(CSockWorkThread& w, uint32_t slot = 1) : w_(w), slot_(slot) { w_.AddSock(slot_, &sock_); }
  ~RoundMarker() { w_.RemoveSock(slot_, &sock_); }
  bool PassRounds(int rounds = 2) {
    for (int i = 0; i < rounds; ++i) {
      const int before = sock_.reads.load();
      pair_.Poke();
      if (!WaitUntil([&] { return sock_.reads.load() > before; })) return false;
    }
    return true;
  }

 private:
  CSockWorkThread& w_;
  uint32_t slot_;
  UdpPair pair_;
  FakeSock sock_{pair_.rx};
};

TEST(SockWorkThreadTest, SlotAndArgumentChecks) {
  CSockWorkThread w;
  UdpPair p;
  FakeSock s(p.rx);
  bool taken = true;
  EXPECT_EQ(5u, w.AddSock(63, &s, &taken));
  EXPECT_FALSE(taken);
  EXPECT_EQ(5u, w.AddSock(0, nullptr));
  EXPECT_EQ(5u, w.RemoveSock(63, &s));
  FakeSock none(-1);
  taken = true;
  EXPECT_EQ(1u, w.AddSock(0, &none, &taken));  // cannot be made non-blocking: not taken
  EXPECT_FALSE(taken);
  EXPECT_EQ(0u, w.GetSockCount());
  EXPECT_EQ(1u, w.AddSock(0, &s, &taken));
  EXPECT_TRUE(taken);
  taken = false;
  EXPECT_EQ(1u, w.AddSock(0, &s, &taken));  // already served, and once only
  EXPECT_TRUE(taken);
  EXPECT_EQ(1u, w.GetSockCount());
  EXPECT_NE(0, fcntl(p.rx, F_GETFL) & O_NONBLOCK);
  w.StopWork();
  EXPECT_EQ(0u, w.GetSockCount());
}

TEST(SockWorkThreadTest, ReadinessCallsHandlersAndFailureClosesOnce) {
  CSockWorkThread w;
  ASSERT_EQ(0u, w.StartWork());
  UdpPair p;
  FakeSock s(p.rx);
  w.AddSock(0, &s);
  p.Poke();
  ASSERT_TRUE(WaitUntil([&] { return s.reads > 0; }));
  EXPECT_EQ(0, s.closes.load());
  // Write readiness only when asked for.
  EXPECT_EQ(0, s.writes.load());
  s.events = WSOCK_EVENT_READ | WSOCK_EVENT_WRITE | WSOCK_EVENT_CLOSE;
  ASSERT_TRUE(WaitUntil([&] { return s.writes > 0; }));
  s.events = WSOCK_EVENT_READ | WSOCK_EVENT_CLOSE;

  // A negative answer closes the socket and drops it from the list.
  s.readAnswer = -1;
  p.Poke();
  ASSERT_TRUE(WaitUntil([&] { return s.closes > 0; }));
  EXPECT_FALSE(w.HasSock(&s));
  const int reads = s.reads;
  RoundMarker marker(w);
  p.Poke();
  ASSERT_TRUE(marker.PassRounds());  // nothing may happen to the dropped socket meanwhile
  EXPECT_EQ(reads, s.reads.load());
  EXPECT_EQ(1, s.closes.load());
  w.StopWork();
  EXPECT_FALSE(w.IsRunning());
}

TEST(SockWorkThreadTest, RemovedSocketGetsNoMoreCalls) {
  CSockWorkThread w;
  ASSERT_EQ(0u, w.StartWork());
  UdpPair p;
  FakeSock s(p.rx);
  w.AddSock(0, &s);
  for (int i = 0; i < 20; ++i) p.Poke();
  ASSERT_TRUE(WaitUntil([&] { return s.reads > 0; }));
  w.RemoveSock(0, &s);
  const int reads = s.reads;
  RoundMarker marker(w);
  p.Poke();
  ASSERT_TRUE(marker.PassRounds());
  EXPECT_EQ(reads, s.reads.load());
  w.StopWork();
}

TEST(SockWorkThreadTest, RefusedConnectIsAFailure) {
  CSockWorkThread w;
  ASSERT_EQ(0u, w.StartWork());
  const testing_support::RefusingPort refusing;
  const uint16_t closedPort = refusing.port();
  ASSERT_NE(closedPort, 0);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = kLoopback;
  a.sin_port = htons(closedPort);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  FakeSock s(fd);
  s.events = WSOCK_EVENT_CONNECT;
  w.AddSock(0, &s);
  ASSERT_TRUE(WaitUntil([&] { return s.closes > 0; }));
  EXPECT_EQ(1, s.closes.load());
  EXPECT_FALSE(w.HasSock(&s));
  w.StopWork();
  close(fd);
}

TEST(SockWorkThreadTest, DescriptorsAbove1023Work) {
  rlimit lim{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
  if (lim.rlim_cur < 2100) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
  }
  UdpPair p;
  const int high = fcntl(p.rx, F_DUPFD_CLOEXEC, 2000);
  ASSERT_GE(high, 2000) << "cannot raise the descriptor limit";
  CSockWorkThread w;
  ASSERT_EQ(0u, w.StartWork());
  FakeSock s(high);
  w.AddSock(0, &s);
  p.Poke();
  EXPECT_TRUE(WaitUntil([&] { return s.reads > 0; }));
  w.StopWork();
  close(high);
}

// Waits until the worker has asked the socket for its mask at least n times
// (it asks once per round while building its poll set).
bool WaitForQueries(FakeSock& s, int n) {
  return WaitUntil([&] { return s.eventQueries.load() >= n; });
}

// A running worker and a stand-in socket on a UDP pair; Serve puts the
// socket in and waits until the worker sits in a round that includes it.
class SockWorkerTest : public ::testing::Test {
 protected:
  explicit SockWorkerTest(int roundMs = CSockWorkThread::kRoundMs) : w(roundMs) {}
  void SetUp() override { ASSERT_EQ(0u, w.StartWork()); }
  void TearDown() override { w.StopWork(); }
  void Serve(FakeSock* sock, uint32_t slot = 0) {
    w.AddSock(slot, sock);
    ASSERT_TRUE(WaitForQueries(*sock, 1));
  }

  CSockWorkThread w;
  UdpPair p;
  FakeSock s{p.rx};
};

// A round far longer than any wait of these tests: whatever the worker does
// within the bound happened because it was woken, not because a round ended.
class SockWorkerEndlessRoundTest : public SockWorkerTest {
 protected:
  SockWorkerEndlessRoundTest() : SockWorkerTest(600000) {}
};

TEST_F(SockWorkerEndlessRoundTest, NewWriteInterestIsServedAtOnce) {
  Serve(&s);  // the round waits for read readiness only
  s.events = WSOCK_EVENT_READ | WSOCK_EVENT_WRITE | WSOCK_EVENT_CLOSE;
  w.Wake();
  EXPECT_TRUE(WaitUntil([&] { return s.writes > 0; }));
}

TEST_F(SockWorkerEndlessRoundTest, AddedSocketIsServedAtOnce) {
  Serve(&s);
  UdpPair other;
  FakeSock added(other.rx);
  other.Poke();
  w.AddSock(1, &added);
  EXPECT_TRUE(WaitUntil([&] { return added.reads > 0; }));
}

TEST_F(SockWorkerEndlessRoundTest, StopEndsTheRound) {
  Serve(&s);
  w.StopWork();  // would wait for the whole round without the wake
  EXPECT_FALSE(w.IsRunning());
}

// With nothing to send the worker sleeps between packets instead of going
// round every 10 ms, and a datagram after a quiet spell is still read at once.
TEST_F(SockWorkerTest, IdleWorkerSleepsAndReadsADatagramAtOnceAfterwards) {
  s.rounds = false;  // a socket that wakes the worker on every change
  Serve(&s);
  const int before = s.eventQueries.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the quiet spell observed
  EXPECT_LE(s.eventQueries.load() - before, 5) << "the idle worker goes round by the clock";
  p.Poke();
  EXPECT_TRUE(WaitUntil([&] { return s.reads > 0; }));
}

// Wakes racing with the worker's own draining of them must never leave it
// deaf: it sleeps without a time limit, so a lost wake would leave a socket
// added afterwards unserved for good.
TEST_F(SockWorkerTest, WakesRacingTheDrainStillWakeTheWorkerLater) {
  s.rounds = false;  // no rounds that would cover a lost wake
  Serve(&s);
  for (int round = 0; round < 100; ++round) {
    std::thread waker([&] {
      for (int i = 0; i < 5000; ++i) w.Wake();
    });
    for (int i = 0; i < 5; ++i) p.Poke();  // keeps the worker going round meanwhile
    waker.join();
    UdpPair other;
    FakeSock added(other.rx);
    added.rounds = false;
    other.Poke();
    w.AddSock(1, &added);  // seen only through the add's wake
    ASSERT_TRUE(WaitUntil([&] { return added.reads > 0; })) << "round " << round;
    w.RemoveSock(1, &added);
  }
}

TEST_F(SockWorkerTest, WakesDoNotPileUp) {
  Serve(&s);
  for (int i = 0; i < 100000; ++i) w.Wake();
  // Still serving: the wake counter never fills up or blocks a caller.
  p.Poke();
  EXPECT_TRUE(WaitUntil([&] { return s.reads > 0; }));
}

// A socket asking only for the close bit has no handler for readable data:
// unread data must not wake the worker round after round.
TEST_F(SockWorkerEndlessRoundTest, CloseOnlySocketIgnoresUnreadData) {
  s.events = WSOCK_EVENT_CLOSE;
  Serve(&s);
  RoundMarker marker(w);
  ASSERT_TRUE(marker.PassRounds(1));
  p.Poke();  // stays unread: nobody may consume it
  const int before = s.eventQueries.load();
  // Rounds never end by themselves here, so a quiet worker goes round once or
  // twice per marker wake; one that spins on the unread data goes round many
  // times while the test waits between two wakes.
  ASSERT_TRUE(marker.PassRounds(10));
  EXPECT_LE(s.eventQueries.load() - before, 2 * 10 + 2) << "the worker spins on data it never reads";
  EXPECT_EQ(0, s.reads.load());
  EXPECT_EQ(0, s.closes.load());
  EXPECT_TRUE(w.HasSock(&s));
}

TEST_F(SockWorkerTest, CloseOnlySocketIsClosedOnHangUp) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
  FakeSock hung(sv[0]);
  hung.events = WSOCK_EVENT_CLOSE;
  Serve(&hung);
  close(sv[1]);  // the peer goes away: a hang-up on sv[0]
  ASSERT_TRUE(WaitUntil([&] { return hung.closes > 0; }));
  EXPECT_EQ(1, hung.closes.load());
  EXPECT_FALSE(w.HasSock(&hung));
  EXPECT_EQ(0, hung.reads.load());
  w.StopWork();
  close(sv[0]);
}

TEST(SockWorkThreadTest, KeepsNoDescriptorAfterDestruction) {
  const int before = testing_support::CountOpenDescriptors();
  {
    CSockWorkThread w;
    ASSERT_EQ(0u, w.StartWork());
    w.StopWork();
  }
  EXPECT_EQ(before, testing_support::CountOpenDescriptors());
}

}  // namespace

// A stand-in socket whose read handler holds the worker until released, the
// way a handler does while it waits for a lock or a slow system call.
class HoldingSock : public FakeSock {
 public:
  using FakeSock::FakeSock;
  int OnRead() override {
    inside = true;
    while (!release.load()) std::this_thread::yield();
    const int r = FakeSock::OnRead();
    finished = true;
    return r;
  }
  std::atomic<bool> inside{false}, release{false}, finished{false};
};

// Calls fn on its own thread; done is set when it returns.
class Caller {
 public:
  template <typename Fn>
  explicit Caller(Fn fn) : t_([this, fn] {
      fn();
      done = true;
    }) {}
  ~Caller() { t_.join(); }
  std::atomic<bool> done{false};

 private:
  std::thread t_;
};

TEST_F(SockWorkerTest, ListCallsDoNotWaitForAnotherSocketsHandler) {
  HoldingSock held(p.rx);
  Serve(&held);
  p.Poke();
  ASSERT_TRUE(WaitUntil([&] { return held.inside.load(); }));
  UdpPair other;
  FakeSock added(other.rx);
  bool found = false;
  uint32_t count = 0;
  {
    Caller c([&] {
      w.AddSock(1, &added);
      found = w.HasSock(&added);
      count = w.GetSockCount();
    });
    EXPECT_TRUE(WaitUntil([&] { return c.done.load(); })) << "the list is locked while a handler runs";
    held.release = true;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(2u, count);
  // The other socket is served once the held handler returns.
  other.Poke();
  EXPECT_TRUE(WaitUntil([&] { return added.reads > 0; }));
  w.RemoveSock(1, &added);
  w.RemoveSock(0, &held);
}

TEST_F(SockWorkerTest, RemovalWaitsForTheSocketsRunningHandler) {
  HoldingSock held(p.rx);
  Serve(&held);
  p.Poke();
  ASSERT_TRUE(WaitUntil([&] { return held.inside.load(); }));
  bool finishedFirst = false;
  std::atomic<bool> removing{false};
  {
    Caller c([&] {
      removing = true;
      w.RemoveSock(0, &held);
      // The owner may free the socket from here on.
      finishedFirst = held.finished.load();
    });
    // Released while the removal is under way: it may return only after
    // the handler.
    EXPECT_TRUE(WaitUntil([&] { return removing.load(); }));
    held.release = true;
  }
  EXPECT_TRUE(finishedFirst);
}

// A handler that drops its own socket from the worker (an owner closing on
// an event it was told about) must not wait for itself.
TEST_F(SockWorkerTest, HandlerMayRemoveItsOwnSocket) {
  class SelfRemoving : public FakeSock {
   public:
    SelfRemoving(int fd, CSockWorkThread* w) : FakeSock(fd), w_(w) {}
    int OnRead() override {
      const int r = FakeSock::OnRead();
      w_->RemoveSock(0, this);
      return r;
    }
    CSockWorkThread* w_;
  } self(p.rx, &w);
  Serve(&self);
  p.Poke();
  ASSERT_TRUE(WaitUntil([&] { return self.reads > 0 && !w.HasSock(&self); }));
  RoundMarker marker(w);
  EXPECT_TRUE(marker.PassRounds());
}
