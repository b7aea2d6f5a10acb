// TCP sockets over 127.0.0.1: connect modes, data both ways, close events and
// their order, the bounded send queue, options, paused reading, the idle
// sweep, hostile peers (refusing, silent, resetting) and connections through
// real HTTP and SOCKS proxies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/wnotify.h"
#include "framework/wtime.h"
#include "holdingtcpmanager.h"
#include "testing/proxyservers.h"
#include "testing/socketfixtures.h"
#include "testing/temphome.h"
#include "wnetwork/eventtcpsock.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/netaddr.h"
#include "wnetwork/netevent.h"
#include "wnetwork/tcpmanager.h"

using namespace WNET_NETWORK;
using testing_support::WaitUntil;

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// Records every announcement the sockets make to their owner.
using Owner = testing_support::NotifyRecorder;

struct Ev {
  uint32_t id;
  uint32_t sockId;
  std::string data;
  uint32_t remoteIp, localIp;
  uint16_t remotePort, localPort;
  uint64_t user;
};

// Pops every waiting event of a socket into out, giving the records back.
void Drain(ITcpManager& m, uint32_t id, std::vector<Ev>* out) {
  while (WNET_EVENT* e = m.PopupMsg(id)) {
    Ev ev{e->eventId, e->sockId, std::string(reinterpret_cast<const char*>(e->data), e->data ? e->dataLen : 0),
          e->remoteIp, e->localIp, e->remotePort, e->localPort, e->userData};
    out->push_back(ev);
    WNET_ReleaseEvent(e);
  }
}

int CountOf(const std::vector<Ev>& evs, uint32_t id) {
  int n = 0;
  for (auto& e : evs) n += e.id == id ? 1 : 0;
  return n;
}

std::string DataOf(const std::vector<Ev>& evs) {
  std::string s;
  for (auto& e : evs)
    if (e.id == WNET_EVENT_TCP_RECV_DATA) s += e.data;
  return s;
}

using testing_support::RawListener;

// Reads exactly n bytes (bounded), or fewer when the peer closes or time runs out.
std::string ReadN(int fd, size_t n, int ms = 10000) {
  std::string s;
  char buf[65536];
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (s.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    const ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - s.size()), 0);
    if (r <= 0) break;
    s.append(buf, static_cast<size_t>(r));
  }
  return s;
}

class TcpSockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fdsBefore_ = testing_support::CountOpenDescriptors();
    ASSERT_EQ(WNET_InitGlobals(), 0u);
    ASSERT_EQ(mgr_.Start(WNET_GetMemoryAllocator(), 1000), 0u);
  }
  void TearDown() override {
    mgr_.Stop();
    WNET_FreeGlobals();
    // Peers in helper threads (the echo server's side of a proxied
    // connection) close their ends a moment after ours: a leak is a count
    // that stays up, not one that is still coming down.
    WaitUntil([&] { return testing_support::CountOpenDescriptors() == fdsBefore_; }, std::chrono::seconds(5));
    EXPECT_EQ(testing_support::CountOpenDescriptors(), fdsBefore_) << "descriptor leaked";
  }

  // Pops events of id until pred holds over everything popped so far.
  bool WaitEvents(uint32_t id, std::vector<Ev>* evs, const std::function<bool(const std::vector<Ev>&)>& pred,
                  int ms = 10000) {
    return WaitUntil(
        [&] {
          Drain(mgr_, id, evs);
          return pred(*evs);
        },
        std::chrono::milliseconds(ms));
  }

  uint32_t ConnectedPair(RawListener& peer, int* peerFd, int32_t timeoutMs = 5000, uint64_t user = 0) {
    const uint32_t id = mgr_.ConnectSock(kLoopback, peer.port, timeoutMs, &owner_.rec, user);
    *peerFd = peer.Accept();
    return id;
  }

  uint32_t SetOpt(uint32_t id, uint32_t option, int32_t value) {
    uint32_t len = 4;
    return mgr_.SetSockOpt(id, option, &value, &len);
  }

  int fdsBefore_ = 0;
  wnetwork_tests::HoldingTcpManager mgr_;
  Owner owner_;
};

TEST_F(TcpSockTest, AsyncConnectReportsOneConnectedEventAndCarriesDataBothWays) {
  RawListener peer;
  int pfd = -1;
  const uint32_t id = ConnectedPair(peer, &pfd, 0, 77);
  ASSERT_GE(id, WNET_TCP_FIRST_ID);
  ASSERT_GE(pfd, 0);
  std::vector<Ev> evs;
  ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return CountOf(e, WNET_EVENT_TCP_CONNECTED) == 1; }));
  // The owner is told just after the event is queued, on the worker thread.
  EXPECT_TRUE(WaitUntil([&] { return owner_.Count(WNET_EVENT_TCP_CONNECTED) == 1; }));
  EXPECT_EQ(evs[0].user, 77u);

  ASSERT_EQ(mgr_.Send(id, reinterpret_cast<const uint8_t*>("hello"), 5, 0), 0u);
  EXPECT_EQ(ReadN(pfd, 5), "hello");

  ASSERT_EQ(send(pfd, "world", 5, 0), 5);
  ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return DataOf(e) == "world"; }));
  const Ev& data = evs.back();
  EXPECT_EQ(data.sockId, id);
  EXPECT_EQ(data.remoteIp, kLoopback);
  EXPECT_EQ(data.remotePort, peer.port);
  EXPECT_EQ(data.localIp, kLoopback);
  EXPECT_NE(data.localPort, 0);
  EXPECT_EQ(data.user, 77u);

  // The owner value is stamped when popped.
  ASSERT_EQ(mgr_.SetSockUserData(id, 99), 0u);
  ASSERT_EQ(send(pfd, "!", 1, 0), 1);
  ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return DataOf(e) == "world!"; }));
  EXPECT_EQ(evs.back().user, 99u);
  EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_CONNECTED), 1);
  close(pfd);
}

// Large reads travel in the buffer they were read into and small ones are
// copied: either way the stream arrives whole and in order, and a held event
// keeps its bytes while the socket reads on.
TEST_F(TcpSockTest, LargeAndSmallReadsDeliverTheStreamInOrder) {
  RawListener peer;
  int pfd = -1;
  const uint32_t id = ConnectedPair(peer, &pfd);
  ASSERT_GE(id, WNET_TCP_FIRST_ID);
  ASSERT_GE(pfd, 0);
  std::string stream;
  for (size_t i = 0; stream.size() < 300000; ++i) {
    // Runs of every length from tiny to several receive buffers.
    stream.append(static_cast<size_t>((i * 7919) % 20000 + 1), static_cast<char>('a' + i % 26));
  }
  std::vector<WNET_EVENT*> held;
  std::string got;
  size_t sent = 0;
  const bool done = WaitUntil([&] {
    if (sent < stream.size()) {
      const ssize_t w = send(pfd, stream.data() + sent, std::min<size_t>(stream.size() - sent, 30000), MSG_DONTWAIT);
      if (w > 0) sent += static_cast<size_t>(w);
    }
    while (WNET_EVENT* e = mgr_.PopupMsg(id)) {
      if (e->eventId == WNET_EVENT_TCP_RECV_DATA) {
        got.append(reinterpret_cast<const char*>(e->data), e->dataLen);
        if (held.size() < 8) {
          held.push_back(e);  // given back only at the end
          continue;
        }
      }
      WNET_ReleaseEvent(e);
    }
    return got.size() >= stream.size();
  });
  EXPECT_TRUE(done);
  EXPECT_TRUE(got == stream) << "stream differs after " << got.size() << " bytes";
  // The held records still show the bytes they were delivered with.
  size_t at = 0;
  for (WNET_EVENT* e : held) {
    EXPECT_EQ(0, std::memcmp(e->data, stream.data() + at, e->dataLen));
    at += e->dataLen;
    WNET_ReleaseEvent(e);
  }
  close(pfd);
}

TEST_F(TcpSockTest, ConnectWithTimeoutIsConnectedOnReturnWithoutEvent) {
  RawListener peer;
  const uint32_t id = mgr_.ConnectSock(kLoopback, peer.port, 5000, &owner_.rec, 0);
  ASSERT_NE(id, 0u);
  // Connected on return: a send goes out at once.
  ASSERT_EQ(mgr_.Send(id, reinterpret_cast<const uint8_t*>("now"), 3, 0), 0u);
  const int pfd = peer.Accept();
  ASSERT_GE(pfd, 0);
  EXPECT_EQ(ReadN(pfd, 3), "now");
  ASSERT_EQ(send(pfd, "ok", 2, 0), 2);
  std::vector<Ev> evs;
  ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return DataOf(e) == "ok"; }));
  EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_CONNECTED), 0);
  EXPECT_EQ(owner_.Count(WNET_EVENT_TCP_CONNECTED), 0);
  close(pfd);
}

TEST_F(TcpSockTest, RefusedConnectIsAFailureNeverConnected) {
  const testing_support::RefusingPort refusing;
  const uint16_t port = refusing.port();
  ASSERT_NE(port, 0);
  // Waiting modes fail at once.
  EXPECT_EQ(mgr_.ConnectSock(kLoopback, port, 3000, &owner_.rec, 0), 0u);
  EXPECT_EQ(mgr_.ConnectSock(kLoopback, port, -1, &owner_.rec, 0), 0u);
  // The asynchronous mode reports 4097, not 4096.
  const uint32_t id = mgr_.ConnectSock(kLoopback, port, 0, &owner_.rec, 0);
  ASSERT_NE(id, 0u);
  std::vector<Ev> evs;
  ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return CountOf(e, WNET_EVENT_TCP_CONNECT_FAILED) == 1; }));
  EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_CONNECTED), 0);
  EXPECT_TRUE(WaitUntil([&] { return owner_.Count(WNET_EVENT_TCP_CONNECT_FAILED) == 1; }));
  EXPECT_EQ(owner_.Count(WNET_EVENT_TCP_CONNECTED), 0);
  EXPECT_EQ(mgr_.Send(id, reinterpret_cast<const uint8_t*>("x"), 1, 0), 16u);
  EXPECT_EQ(mgr_.CloseSock(id), 0u);
  EXPECT_EQ(mgr_.OpenCount(), 0u);
}

// The worker meets the refusal and lets go of the socket before the connect
// call has finished registering it: the call still answers the id whose
// failure the owner is told of.
TEST_F(TcpSockTest, RefusalServedBeforeTheConnectReturnsStillAnswersItsId) {
  const testing_support::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  mgr_.holdUntilDropped = true;
  const uint32_t id = mgr_.ConnectSock(kLoopback, refusing.port(), 0, &owner_.rec, 0);
  EXPECT_EQ(mgr_.heldThrough.load(), 1);
  ASSERT_NE(id, 0u);
  std::vector<Ev> evs;
  ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return CountOf(e, WNET_EVENT_TCP_CONNECT_FAILED) == 1; }));
  {
    std::lock_guard<std::mutex> g(owner_.mu);
    ASSERT_EQ(owner_.notes.size(), 1u);
    EXPECT_EQ(owner_.notes[0].first, static_cast<uint32_t>(WNET_EVENT_TCP_CONNECT_FAILED));
    EXPECT_EQ(owner_.notes[0].second, id);
  }
  EXPECT_EQ(mgr_.OpenCount(), 1u);
  EXPECT_EQ(mgr_.CloseSock(id), 0u);
  EXPECT_EQ(mgr_.OpenCount(), 0u);
}

TEST_F(TcpSockTest, InvalidConnectArgumentsFail) {
  EXPECT_EQ(mgr_.ConnectSock(0, 80, 0, &owner_.rec, 0), 0u);
  EXPECT_EQ(mgr_.ConnectSock(kLoopback, 0, 0, &owner_.rec, 0), 0u);
  EXPECT_EQ(mgr_.ConnectSock(kLoopback, 80, 0, nullptr, 0), 0u);
  EXPECT_EQ(mgr_.OpenCount(), 0u);
}

// The peer ends the connection after sending: all its data comes first, then
// exactly one close, whether it closed fully or only its sending half.
TEST_F(TcpSockTest, PeerCloseGivesAllDataThenExactlyOneClose) {
  for (bool halfClose : {false, true}) {
    SCOPED_TRACE(halfClose ? "shutdown(SHUT_WR)" : "close()");
    RawListener peer;
    int pfd = -1;
    const uint32_t id = ConnectedPair(peer, &pfd);
    ASSERT_NE(id, 0u);
    ASSERT_GE(pfd, 0);
    ASSERT_EQ(send(pfd, "abc", 3, 0), 3);
    ASSERT_EQ(send(pfd, "def", 3, 0), 3);
    if (halfClose) {
      shutdown(pfd, SHUT_WR);
    } else {
      close(pfd);
    }
    std::vector<Ev> evs;
    ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return CountOf(e, WNET_EVENT_TCP_CLOSED) == 1; }));
    EXPECT_EQ(DataOf(evs), "abcdef");
    EXPECT_EQ(evs.back().id, WNET_EVENT_TCP_CLOSED);
    // Another sweep or failure report adds nothing once the close was delivered.
    mgr_.OnTimer(mgr_.SweepTimerId());
    Drain(mgr_, id, &evs);
    EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_CLOSED), 1);
    EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_CONNECT_FAILED), 0);
    EXPECT_EQ(mgr_.Send(id, reinterpret_cast<const uint8_t*>("x"), 1, 0), 16u);
    EXPECT_EQ(mgr_.CloseSock(id), 0u);
    EXPECT_EQ(mgr_.CloseSock(id), 1u);
    if (halfClose) close(pfd);
  }
}

bool RefusingNotify(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return false; }

// An owner that, told of the close, holds the worker in its handler until
// the test has tried a send: the send meets the socket exactly as the owner
// finds it when told.
struct HoldOnClose {
  static bool OnNotify(uint32_t, uint32_t event, uint64_t, uint64_t, void* user) {
    auto* self = static_cast<HoldOnClose*>(user);
    if (event != WNET_EVENT_TCP_CLOSED) return true;
    std::unique_lock<std::mutex> lock(self->m);
    self->told = true;
    self->cv.notify_all();
    self->cv.wait_for(lock, std::chrono::seconds(20), [&] { return self->tried; });
    return true;
  }
  std::mutex m;
  std::condition_variable cv;
  bool told = false;
  bool tried = false;
};

TEST_F(TcpSockTest, OwnerToldOfTheCloseFindsTheSocketClosed) {
  RawListener peer;
  HoldOnClose owner;
  WBASE_NOTIFY n{};
  n.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&n, &HoldOnClose::OnNotify);
  n.user = &owner;
  const uint32_t id = mgr_.ConnectSock(kLoopback, peer.port, 5000, &n, 0);  // connected on return
  ASSERT_NE(id, 0u);
  const int pfd = peer.Accept();
  ASSERT_GE(pfd, 0);
  close(pfd);
  {
    std::unique_lock<std::mutex> lock(owner.m);
    ASSERT_TRUE(owner.cv.wait_for(lock, std::chrono::seconds(20), [&] { return owner.told; }));
  }
  // Sent with no lock of the test held, while the worker is still in the handler.
  const uint32_t answer = mgr_.Send(id, reinterpret_cast<const uint8_t*>("x"), 1, 0);
  {
    std::lock_guard<std::mutex> lock(owner.m);
    owner.tried = true;
  }
  owner.cv.notify_all();
  EXPECT_EQ(answer, 16u);
  std::vector<Ev> evs;
  Drain(mgr_, id, &evs);
  EXPECT_EQ(mgr_.CloseSock(id), 0u);
}

// While the owner cannot be told, every sweep queues the close again, and it
// stays a close (4101), never turning into a failed connect (4097).
TEST_F(TcpSockTest, CloseThatCouldNotBeAnnouncedIsRepeatedByTheSweepUnchanged) {
  RawListener peer;
  WBASE_NOTIFY refusing{};
  refusing.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&refusing, &RefusingNotify);
  const uint32_t id = mgr_.ConnectSock(kLoopback, peer.port, 5000, &refusing, 0);
  ASSERT_NE(id, 0u);
  const int pfd = peer.Accept();
  ASSERT_GE(pfd, 0);
  close(pfd);
  std::vector<Ev> evs;
  ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return CountOf(e, WNET_EVENT_TCP_CLOSED) == 1; }));
  mgr_.OnTimer(mgr_.SweepTimerId());
  mgr_.OnTimer(mgr_.SweepTimerId());
  Drain(mgr_, id, &evs);
  EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_CLOSED), 3);
  EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_CONNECT_FAILED), 0);
  // Once the owner can be told, the repetition ends.
  ASSERT_EQ(mgr_.SetSockNotify(id, &owner_.rec), 0u);
  mgr_.OnTimer(mgr_.SweepTimerId());
  mgr_.OnTimer(mgr_.SweepTimerId());
  Drain(mgr_, id, &evs);
  EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_CLOSED), 4);
  EXPECT_EQ(mgr_.CloseSock(id), 0u);
}

TEST_F(TcpSockTest, ResetInTheMiddleOfASendGivesACloseAndNoSignal) {
  // Sends must not raise SIGPIPE even where the process does not ignore it.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);

  RawListener peer;
  int pfd = -1;
  const uint32_t id = ConnectedPair(peer, &pfd);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(SetOpt(id, WNET_TCP_OPT_SEND_LIMIT, 64 << 20), 0u);
  std::vector<uint8_t> chunk(60000, 0x5A);
  // More than loopback buffers hold, so part of it waits in the send queue.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(mgr_.Send(id, chunk.data(), chunk.size(), 0), 0u);
  linger lg{1, 0};
  setsockopt(pfd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  close(pfd);  // RST

  std::vector<Ev> evs;
  ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return CountOf(e, WNET_EVENT_TCP_CLOSED) == 1; }));
  const uint32_t rc = mgr_.Send(id, chunk.data(), 100, 0);
  EXPECT_TRUE(rc == 16u || rc == 9u) << rc;
  EXPECT_EQ(mgr_.CloseSock(id), 0u);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(TcpSockTest, SendQueueOverItsLimitRefusesThenReportsCompletionOnce) {
  // Small fixed system buffers: nothing moves while the peer does not read.
  RawListener peer(16, 16384);
  int pfd = -1;
  const uint32_t id = ConnectedPair(peer, &pfd);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(SetOpt(id, WNET_TCP_OPT_SNDBUF, 16384), 0u);
  ASSERT_EQ(SetOpt(id, WNET_TCP_OPT_SEND_LIMIT, 0), 0u);
  std::vector<uint8_t> chunk(60000, 0x33);
  size_t accepted = 0;
  uint32_t rc = 0;
  // The peer does not read: once bytes wait in the queue the next send is refused.
  for (int i = 0; i < 2000 && rc == 0; ++i) {
    rc = mgr_.Send(id, chunk.data(), chunk.size(), 0);
    if (rc == 0) accepted += chunk.size();
  }
  ASSERT_EQ(rc, 8u);
  // A forced send is queued past the limit.
  ASSERT_EQ(mgr_.Send(id, chunk.data(), chunk.size(), 1), 0u);
  accepted += chunk.size();
  EXPECT_EQ(mgr_.Send(id, chunk.data(), chunk.size(), 0), 8u);

  std::vector<Ev> evs;
  Drain(mgr_, id, &evs);
  EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_SEND_COMPLETE), 0);
  // Everything accepted arrives whole once the peer reads.
  EXPECT_EQ(ReadN(pfd, accepted, 30000).size(), accepted);
  ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return CountOf(e, WNET_EVENT_TCP_SEND_COMPLETE) >= 1; }));
  Drain(mgr_, id, &evs);
  EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_SEND_COMPLETE), 1);
  EXPECT_TRUE(WaitUntil([&] { return owner_.Count(WNET_EVENT_TCP_SEND_COMPLETE) == 1; }));
  // Sending works again.
  EXPECT_EQ(mgr_.Send(id, chunk.data(), 10, 0), 0u);
  EXPECT_EQ(ReadN(pfd, 10).size(), 10u);
  close(pfd);
}

// An owner that does not pop for a while: reading stops when its event queue
// is full, and not one byte of the stream is lost.
TEST_F(TcpSockTest, LaggingOwnerLosesNoReceivedBytes) {
  RawListener peer;
  int pfd = -1;
  const uint32_t id = ConnectedPair(peer, &pfd);
  ASSERT_NE(id, 0u);
  constexpr size_t kTotal = 48u << 20;  // far more than 1000 events of 8192 bytes and the system buffers
  std::atomic<size_t> sent{0};
  std::thread sender([&] {
    std::vector<uint8_t> block(65536);
    size_t off = 0;
    while (off < kTotal) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>((off + i) % 251);
      const ssize_t n = send(pfd, block.data(), std::min(block.size(), kTotal - off), MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
      sent = off;
    }
    shutdown(pfd, SHUT_WR);
  });
  // Wait until the sender is held up by the full pipeline.
  size_t last = ~size_t{0};
  ASSERT_TRUE(WaitUntil([&] {
    const size_t now = sent.load();
    const bool stuck = now == last && now < kTotal;
    last = now;
    WBASELIB::SleepMs(200);
    return stuck;
  }, std::chrono::milliseconds(30000)));
  std::string all;
  bool closed = false;
  ASSERT_TRUE(WaitUntil([&] {
    while (WNET_EVENT* e = mgr_.PopupMsg(id)) {
      if (e->eventId == WNET_EVENT_TCP_RECV_DATA) all.append(reinterpret_cast<char*>(e->data), e->dataLen);
      closed = closed || e->eventId == WNET_EVENT_TCP_CLOSED;
      WNET_ReleaseEvent(e);
    }
    return closed;
  }, std::chrono::milliseconds(60000)));
  sender.join();
  ASSERT_EQ(all.size(), kTotal);
  for (size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(all[i]), static_cast<uint8_t>(i % 251)) << "at byte " << i;
  close(pfd);
}

TEST_F(TcpSockTest, MessageSizeAndArgumentBounds) {
  RawListener peer;
  int pfd = -1;
  const uint32_t id = ConnectedPair(peer, &pfd);
  ASSERT_NE(id, 0u);
  std::vector<uint8_t> big(65536, 1);
  EXPECT_EQ(mgr_.Send(id, big.data(), 65535, 0), 0u);
  EXPECT_EQ(mgr_.Send(id, big.data(), 65536, 0), 5u);
  EXPECT_EQ(mgr_.Send(id, nullptr, 10, 0), 5u);
  EXPECT_EQ(mgr_.Send(id, big.data(), 0, 0), 5u);
  EXPECT_EQ(ReadN(pfd, 65535).size(), 65535u);
  close(pfd);
}

TEST_F(TcpSockTest, OptionsFollowTheirLengthRules) {
  RawListener peer;
  int pfd = -1;
  const uint32_t id = ConnectedPair(peer, &pfd);
  ASSERT_NE(id, 0u);
  struct Case {
    bool set;
    uint32_t option;
    uint32_t len;
    uint32_t rc;
    uint32_t lenAfter;
  };
  const Case cases[] = {
      {true, WNET_TCP_OPT_RECV_BUFSIZE, 4, 7, 4},  {false, WNET_TCP_OPT_RECV_BUFSIZE, 4, 7, 4},
      {true, 0x2003, 4, 7, 4},                     {false, 0x9999, 4, 7, 4},
      {true, WNET_TCP_OPT_SEND_LIMIT, 2, 1, 4},    {false, WNET_TCP_OPT_TIMEOUT, 3, 1, 4},
      {true, WNET_TCP_OPT_SEND_LIMIT, 8, 0, 4},    {true, WNET_TCP_OPT_SNDBUF, 4, 0, 4},
      {false, WNET_TCP_OPT_SNDBUF, 4, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.set ? "set " : "get ") << c.option << " len " << c.len);
    int64_t value = 100000;
    uint32_t len = c.len;
    const uint32_t rc = c.set ? mgr_.SetSockOpt(id, c.option, &value, &len) : mgr_.GetSockOpt(id, c.option, &value, &len);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(len, c.lenAfter);
  }
  ASSERT_EQ(SetOpt(id, WNET_TCP_OPT_TIMEOUT, 1234), 0u);
  int32_t v = 0;
  uint32_t len = 4;
  ASSERT_EQ(mgr_.GetSockOpt(id, WNET_TCP_OPT_TIMEOUT, &v, &len), 0u);
  EXPECT_EQ(v, 1234);
  ASSERT_EQ(mgr_.GetSockOpt(id, WNET_TCP_OPT_SEND_LIMIT, &v, &len), 0u);
  EXPECT_EQ(v, 100000);
  close(pfd);
}

TEST_F(TcpSockTest, PausedReadingLeavesDataWaitingUntilResumed) {
  RawListener peer;
  int pfd = -1;
  const uint32_t id = ConnectedPair(peer, &pfd);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(mgr_.PauseRecv(id, 1), 0u);
  ASSERT_EQ(send(pfd, "held", 4, 0), 4);
  std::vector<Ev> evs;
  // Absence can only be shown over a while: nothing is read while paused.
  EXPECT_FALSE(WaitEvents(id, &evs, [](auto& e) { return !e.empty(); }, 300));
  ASSERT_EQ(mgr_.PauseRecv(id, 0), 0u);
  ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return DataOf(e) == "held"; }));
  close(pfd);
}

TEST_F(TcpSockTest, IdleSocketIsClosedByTheSweepUnlessItsTimeoutIsNever) {
  RawListener peer;
  int pfd1 = -1, pfd2 = -1;
  const uint32_t idle = ConnectedPair(peer, &pfd1);
  const uint32_t never = ConnectedPair(peer, &pfd2);
  ASSERT_NE(idle, 0u);
  ASSERT_NE(never, 0u);
  ASSERT_EQ(SetOpt(idle, WNET_TCP_OPT_TIMEOUT, 50), 0u);
  ASSERT_EQ(SetOpt(never, WNET_TCP_OPT_TIMEOUT, -1), 0u);
  std::vector<Ev> evs;
  ASSERT_TRUE(WaitUntil([&] {
    // Sending does not count as activity: only received data does.
    mgr_.Send(idle, reinterpret_cast<const uint8_t*>("x"), 1, 0);
    mgr_.OnTimer(mgr_.SweepTimerId());
    Drain(mgr_, idle, &evs);
    return CountOf(evs, WNET_EVENT_TCP_CLOSED) == 1;
  }));
  std::vector<Ev> other;
  mgr_.OnTimer(mgr_.SweepTimerId());
  Drain(mgr_, never, &other);
  EXPECT_EQ(CountOf(other, WNET_EVENT_TCP_CLOSED), 0);
  // The idle socket's peer sees the end of the connection.
  char c;
  ReadN(pfd1, 1 << 20, 5000);
  EXPECT_EQ(recv(pfd1, &c, 1, MSG_DONTWAIT), 0);
  close(pfd1);
  close(pfd2);
}

// A peer whose listen queue is full never answers the handshake.
TEST_F(TcpSockTest, PeerThatNeverAnswersFailsTheConnect) {
  RawListener peer(0);
  std::vector<int> fillers;
  bool silent = false;
  for (int i = 0; i < 16 && !silent; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kLoopback;
    a.sin_port = htons(peer.port);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    pollfd p{c, POLLOUT, 0};
    silent = poll(&p, 1, 300) == 0;
    fillers.push_back(c);
  }
  ASSERT_TRUE(silent) << "could not make a silent peer";

  // A waiting connect gives up after its time-out.
  EXPECT_EQ(mgr_.ConnectSock(kLoopback, peer.port, 300, &owner_.rec, 0), 0u);
  // An asynchronous one is failed by the idle sweep.
  const uint32_t id = mgr_.ConnectSock(kLoopback, peer.port, 0, &owner_.rec, 0);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(SetOpt(id, WNET_TCP_OPT_TIMEOUT, 100), 0u);
  std::vector<Ev> evs;
  ASSERT_TRUE(WaitUntil([&] {
    mgr_.OnTimer(mgr_.SweepTimerId());
    Drain(mgr_, id, &evs);
    return CountOf(evs, WNET_EVENT_TCP_CONNECT_FAILED) == 1;
  }));
  EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_CONNECTED), 0);
  EXPECT_EQ(mgr_.CloseSock(id), 0u);
  for (int c : fillers) close(c);
}

// Several threads sending on one socket: every message arrives whole.
TEST_F(TcpSockTest, ConcurrentSendersNeverInterleaveMessages) {
  RawListener peer;
  int pfd = -1;
  const uint32_t id = ConnectedPair(peer, &pfd);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(SetOpt(id, WNET_TCP_OPT_SEND_LIMIT, 64 << 20), 0u);
  constexpr int kThreads = 4, kMessages = 200, kSize = 3000;
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      std::vector<uint8_t> msg(kSize, static_cast<uint8_t>('A' + t));
      for (int i = 0; i < kMessages; ++i)
        if (mgr_.Send(id, msg.data(), kSize, 0) != 0) ++failures;
    });
  }
  const std::string all = ReadN(pfd, static_cast<size_t>(kThreads) * kMessages * kSize, 60000);
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads) * kMessages * kSize);
  for (size_t off = 0; off < all.size(); off += kSize) {
    const size_t bad = all.find_first_not_of(all[off], off);
    ASSERT_TRUE(bad == std::string::npos || bad >= off + kSize) << "a message was split at " << off;
  }
  close(pfd);
}

// A socket that counts the system calls that hand bytes to the system.
class CountingTcpSock : public CEventTcpSock {
 public:
  std::atomic<int> calls{0};

 protected:
  ssize_t SysSend(int fd, const struct msghdr* msg) override {
    ++calls;
    return CEventTcpSock::SysSend(fd, msg);
  }
};

// A message the socket can take whole leaves in one system call, not in
// pieces; and messages that waited in the queue leave together, fewer calls
// than messages, in their order.
TEST_F(TcpSockTest, WholeMessagesLeaveInOneCallAndQueuedOnesTogether) {
  RawListener peer(16, 16384);
  CountingTcpSock s;
  s.SetAllocator(WNET_GetMemoryAllocator());
  s.SetSockId(WNET_TCP_FIRST_ID);
  bool established = false;
  ASSERT_EQ(s.Connect(kLoopback, peer.port, 5000, &owner_.rec, 0, &established), 0u);
  ASSERT_TRUE(established);
  const int pfd = peer.Accept();
  ASSERT_GE(pfd, 0);

  std::vector<uint8_t> big(16000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(s.Send(big.data(), static_cast<uint32_t>(big.size()), false), 0u);
  EXPECT_EQ(s.calls.load(), 1);
  EXPECT_EQ(ReadN(pfd, big.size()), std::string(big.begin(), big.end()));

  // The peer stops reading: later messages wait in the queue.
  ASSERT_TRUE(WNET_SetNonBlocking(s.GetSocket(), true));
  uint32_t len = 4;
  int32_t limit = 64 << 20;
  ASSERT_EQ(s.SetSockOpt(WNET_TCP_OPT_SEND_LIMIT, &limit, &len), 0u);
  int32_t sndbuf = 16384;
  ASSERT_EQ(s.SetSockOpt(WNET_TCP_OPT_SNDBUF, &sndbuf, &len), 0u);
  std::string expected;
  int queued = 0;
  for (int i = 0; i < 4000 && queued < 64; ++i) {
    std::vector<uint8_t> msg(1000, static_cast<uint8_t>(i));
    ASSERT_EQ(s.Send(msg.data(), static_cast<uint32_t>(msg.size()), false), 0u);
    expected.append(msg.begin(), msg.end());
    if (s.HasQueuedSend()) ++queued;
  }
  ASSERT_GE(queued, 32);
  std::string got;
  s.calls = 0;
  // Flushed as the worker would on write readiness, while the peer reads.
  ASSERT_TRUE(WaitUntil([&] {
    if (s.FlushSendQueue() < 0) return true;
    std::string more = ReadN(pfd, expected.size() - got.size(), 20);
    got += more;
    return !s.HasQueuedSend();
  }));
  got += ReadN(pfd, expected.size() - got.size());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the stream lost its order";
  EXPECT_LT(s.calls.load(), queued / 2) << "queued messages left one call at a time";
  s.Close();
  close(pfd);
}

// Through real proxies the socket reaches a loopback echo server.
class TcpSockProxyTest : public TcpSockTest {
 protected:
  void TearDown() override {
    WNET_SetProxySettings(nullptr);
    TcpSockTest::TearDown();
  }
  void UseProxy(uint32_t type, const testing_support::ProxyServerProcess& server, const char* user,
                const char* password) {
    WNET_PROXY_SETTINGS s{};
    s.type = type;
    std::snprintf(s.host, sizeof(s.host), "%s", server.host());
    s.port = server.port();
    std::snprintf(s.user, sizeof(s.user), "%s", user);
    std::snprintf(s.password, sizeof(s.password), "%s", password);
    WNET_SetProxySettings(&s);
  }
  // Connects through the configured proxy and checks an echo round trip.
  void ExpectEchoThroughProxy(uint16_t echoPort) {
    const uint32_t id = mgr_.ConnectSock(kLoopback, echoPort, 0, &owner_.rec, 5);
    ASSERT_NE(id, 0u);
    std::vector<Ev> evs;
    ASSERT_TRUE(WaitEvents(id, &evs, [](auto& e) { return CountOf(e, WNET_EVENT_TCP_CONNECTED) == 1; }));
    const std::string msg = "through the proxy and back";
    ASSERT_EQ(mgr_.Send(id, reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), 0), 0u);
    ASSERT_TRUE(WaitEvents(id, &evs, [&](auto& e) { return DataOf(e) == msg; }, 20000)) << DataOf(evs);
    EXPECT_EQ(evs.back().remoteIp, kLoopback);
    EXPECT_EQ(evs.back().remotePort, echoPort);
    // Established during the call: the manager and the worker report it once between them.
    EXPECT_EQ(CountOf(evs, WNET_EVENT_TCP_CONNECTED), 1);
    EXPECT_EQ(mgr_.CloseSock(id), 0u);
  }
  testing_support::TcpEchoServer echo_;
};

TEST_F(TcpSockProxyTest, HttpProxyWithBasicAuthentication) {
  testing_support::TinyproxyServer proxy("korvana", "basic-secret");
  ASSERT_TRUE(proxy.Start());
  UseProxy(WNET_PROXY_HTTP, proxy, "korvana", "basic-secret");
  ExpectEchoThroughProxy(echo_.port());
  // Wrong credentials: the connect fails and nothing is left open.
  UseProxy(WNET_PROXY_HTTP, proxy, "korvana", "wrong");
  EXPECT_EQ(mgr_.ConnectSock(kLoopback, echo_.port(), 0, &owner_.rec, 0), 0u);
  EXPECT_EQ(mgr_.OpenCount(), 0u);
}

TEST_F(TcpSockProxyTest, HttpProxyWithNtlmAuthentication) {
  testing_support::SquidServer proxy(true);
  ASSERT_TRUE(proxy.Start()) << proxy.LogTail();
  UseProxy(WNET_PROXY_HTTP, proxy, "korvana", "ntlm-secret");
  ExpectEchoThroughProxy(echo_.port());
}

TEST_F(TcpSockProxyTest, Socks4Proxy) {
  testing_support::DanteServer proxy(testing_support::DanteServer::Auth::kUserPasswordOrNone);
  ASSERT_TRUE(proxy.Start());
  UseProxy(WNET_PROXY_SOCKS4, proxy, "", "");
  ExpectEchoThroughProxy(echo_.port());
}

TEST_F(TcpSockProxyTest, Socks5ProxyWithUserAndPassword) {
  testing_support::DanteServer proxy(testing_support::DanteServer::Auth::kUserPassword);
  ASSERT_TRUE(proxy.Start());
  UseProxy(WNET_PROXY_SOCKS5, proxy, testing_support::DanteServer::user(), testing_support::DanteServer::password());
  ExpectEchoThroughProxy(echo_.port());
  UseProxy(WNET_PROXY_SOCKS5, proxy, testing_support::DanteServer::user(), "not-the-password");
  EXPECT_EQ(mgr_.ConnectSock(kLoopback, echo_.port(), 0, &owner_.rec, 0), 0u);
}

TEST_F(TcpSockProxyTest, UnknownProxyTypeFailsTheConnect) {
  WNET_PROXY_SETTINGS s{};
  s.type = 0x4010;
  std::snprintf(s.host, sizeof(s.host), "127.0.0.1");
  s.port = echo_.port();
  WNET_SetProxySettings(&s);
  EXPECT_EQ(mgr_.ConnectSock(kLoopback, echo_.port(), 0, &owner_.rec, 0), 0u);
}

}  // namespace
