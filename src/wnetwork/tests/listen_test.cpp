// Listen sockets and the accept thread: the first-data hand-over, silent and
// early-closing clients, listen ids, the accept time-out option and removal
// of a listen socket with connections still waiting.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "framework/wnotify.h"
#include "holdingtcpmanager.h"
#include "testing/proxyservers.h"
#include "testing/socketfixtures.h"
#include "testing/temphome.h"
#include "testing/wakeups.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/netevent.h"
#include "wnetwork/socketlisteners.h"
#include "wnetwork/tcpmanager.h"

using namespace WNET_NETWORK;
using testing_support::WaitUntil;

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// Records every announcement to the owner.
struct Owner : testing_support::NotifyRecorder {
  Owner() : NotifyRecorder(301) {}
};

// A blocking client socket connected to 127.0.0.1:port, or -1.
int Client(uint16_t port, uint16_t* localPort = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = kLoopback;
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  if (localPort != nullptr) {
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    *localPort = ntohs(a.sin_port);
  }
  return fd;
}

// Whether the peer ended the connection (bounded wait).
bool SeesEnd(int fd, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[256];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    const ssize_t r = recv(fd, buf, sizeof(buf), 0);
    if (r <= 0) return true;
  }
  return false;
}

class ListenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fdsBefore_ = testing_support::CountOpenDescriptors();
    ASSERT_EQ(WNET_InitGlobals(), 0u);
    ASSERT_EQ(tcp_.Start(WNET_GetMemoryAllocator(), 100), 0u);
    ASSERT_EQ(lm_.Start(&tcp_), 0u);
  }
  void TearDown() override {
    lm_.Stop();
    tcp_.Stop();
    WNET_FreeGlobals();
    EXPECT_EQ(testing_support::CountOpenDescriptors(), fdsBefore_) << "descriptor leaked";
  }
  uint32_t Listen(uint16_t* port) {
    *port = testing_support::FreeLoopbackPort();
    return lm_.AddListen(kLoopback, *port, &owner_.rec);
  }
  uint32_t SetAcceptTimeout(uint32_t listenId, uint32_t ms) {
    uint32_t len = 4;
    return lm_.SetSockOpt(listenId, WNET_LISTEN_OPT_ACCEPT_TIMEOUT, &ms, &len);
  }
  // Pops the listen queue until a 4102 event comes; its copy, or id 0.
  WNET_EVENT WaitAccepted(uint32_t listenId) {
    WNET_EVENT got{};
    WaitUntil([&] {
      WNET_EVENT* e = lm_.PopupMsg(listenId);
      if (e == nullptr) return false;
      got = *e;
      WNET_ReleaseEvent(e);
      return got.eventId == WNET_EVENT_TCP_ACCEPTED;
    });
    return got;
  }
  std::string WaitData(uint32_t sockId, size_t n, std::vector<uint32_t>* ids = nullptr) {
    std::string data;
    WaitUntil([&] {
      while (WNET_EVENT* e = tcp_.PopupMsg(sockId)) {
        if (ids != nullptr) ids->push_back(e->eventId);
        if (e->eventId == WNET_EVENT_TCP_RECV_DATA) data.append(reinterpret_cast<char*>(e->data), e->dataLen);
        WNET_ReleaseEvent(e);
      }
      return data.size() >= n && (ids == nullptr || (!ids->empty() && ids->back() == WNET_EVENT_TCP_CLOSED));
    });
    return data;
  }

  // A client that connects, sends "last words" and closes at once: the owner
  // gets the connection, then the data, then one close.
  void ExpectLastWordsHandedOver() {
    uint16_t port = 0;
    const uint32_t lid = Listen(&port);
    ASSERT_GE(lid, 1u);
    const int c = Client(port);
    ASSERT_GE(c, 0);
    ASSERT_EQ(send(c, "last words", 10, 0), 10);
    close(c);
    const WNET_EVENT accepted = WaitAccepted(lid);
    ASSERT_EQ(accepted.eventId, WNET_EVENT_TCP_ACCEPTED);
    std::vector<uint32_t> ids;
    EXPECT_EQ(WaitData(accepted.sockId, 10, &ids), "last words");
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), WNET_EVENT_TCP_CLOSED);
    int closes = 0;
    for (uint32_t id : ids) closes += id == WNET_EVENT_TCP_CLOSED ? 1 : 0;
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(tcp_.CloseSock(accepted.sockId), 0u);
  }

  int fdsBefore_ = 0;
  Owner owner_;
  wnetwork_tests::HoldingTcpManager tcp_;
  CListenManager lm_;
};

TEST_F(ListenTest, FirstDataHandsTheConnectionToTheOwner) {
  uint16_t port = 0;
  const uint32_t lid = Listen(&port);
  ASSERT_GE(lid, 1u);
  uint16_t clientPort = 0;
  const int c = Client(port, &clientPort);
  ASSERT_GE(c, 0);
  ASSERT_EQ(send(c, "hello", 5, 0), 5);

  const WNET_EVENT accepted = WaitAccepted(lid);
  ASSERT_EQ(accepted.eventId, WNET_EVENT_TCP_ACCEPTED);
  const uint32_t sid = accepted.sockId;
  EXPECT_GE(sid, WNET_TCP_FIRST_ID);
  EXPECT_EQ(accepted.remoteIp, kLoopback);
  EXPECT_EQ(accepted.remotePort, clientPort);
  EXPECT_EQ(accepted.localIp, kLoopback);
  EXPECT_EQ(accepted.localPort, port);
  EXPECT_EQ(accepted.userData, 0u);
  EXPECT_GE(owner_.Count(WNET_EVENT_TCP_ACCEPTED), 1);

  // The first data waits on the new socket, announced to the owner.
  EXPECT_EQ(WaitData(sid, 5), "hello");
  EXPECT_TRUE(WaitUntil([&] { return owner_.Count(WNET_EVENT_TCP_RECV_DATA) >= 1; }));
  EXPECT_EQ(lm_.PopupMsg(lid), nullptr);

  ASSERT_EQ(tcp_.Send(sid, reinterpret_cast<const uint8_t*>("back"), 4, 0), 0u);
  char buf[8] = {};
  pollfd p{c, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(recv(c, buf, sizeof(buf), 0), 4);
  EXPECT_STREQ(buf, "back");
  EXPECT_EQ(tcp_.CloseSock(sid), 0u);
  EXPECT_TRUE(SeesEnd(c));
  close(c);
}

TEST_F(ListenTest, DataThenImmediateCloseGivesAcceptedThenDataThenClose) { ExpectLastWordsHandedOver(); }

// The same client at the worst timing: the worker reads the data, meets the
// close and lets go of the socket before the accept thread has finished
// taking the connection. The socket is the connection all the same.
TEST_F(ListenTest, DataAndCloseServedBeforeTheAttachEndsStillReachTheOwner) {
  tcp_.holdUntilDropped = true;
  ExpectLastWordsHandedOver();
  EXPECT_EQ(tcp_.heldThrough.load(), 1);
}

TEST_F(ListenTest, SilentClientIsClosedAfterTheAcceptTimeoutWithoutTheOwnerSeeingIt) {
  uint16_t port = 0;
  const uint32_t lid = Listen(&port);
  ASSERT_GE(lid, 1u);
  ASSERT_EQ(SetAcceptTimeout(lid, 200), 0u);
  const int c = Client(port);
  ASSERT_GE(c, 0);
  EXPECT_TRUE(WaitUntil([&] { return tcp_.OpenCount() == 1; }));
  EXPECT_TRUE(SeesEnd(c));
  EXPECT_TRUE(WaitUntil([&] { return tcp_.OpenCount() == 0 && lm_.AcceptingCount() == 0; }));
  EXPECT_EQ(lm_.PopupMsg(lid), nullptr);
  EXPECT_EQ(owner_.Count(WNET_EVENT_TCP_ACCEPTED), 0);
  close(c);
}

TEST_F(ListenTest, ClientClosingBeforeAnyDataIsDroppedUnseen) {
  uint16_t port = 0;
  const uint32_t lid = Listen(&port);
  ASSERT_GE(lid, 1u);
  const int c = Client(port);
  ASSERT_GE(c, 0);
  EXPECT_TRUE(WaitUntil([&] { return tcp_.OpenCount() == 1; }));
  close(c);
  EXPECT_TRUE(WaitUntil([&] { return tcp_.OpenCount() == 0 && lm_.AcceptingCount() == 0; }));
  EXPECT_EQ(lm_.PopupMsg(lid), nullptr);
  EXPECT_EQ(owner_.Count(WNET_EVENT_TCP_ACCEPTED), 0);
}

// A client closing before any data, its close met by the worker before the
// accept thread has finished taking the connection: still dropped unseen,
// and nothing stays open.
TEST_F(ListenTest, CloseServedBeforeTheAttachEndsIsDroppedUnseen) {
  tcp_.holdUntilDropped = true;
  uint16_t port = 0;
  const uint32_t lid = Listen(&port);
  ASSERT_GE(lid, 1u);
  const int c = Client(port);
  ASSERT_GE(c, 0);
  close(c);
  ASSERT_TRUE(WaitUntil([&] { return tcp_.refusedAccepts.load() == 1; }));
  EXPECT_EQ(tcp_.heldThrough.load(), 1);
  EXPECT_EQ(tcp_.OpenCount(), 0u);
  EXPECT_EQ(lm_.AcceptingCount(), 0u);
  EXPECT_EQ(lm_.PopupMsg(lid), nullptr);
  EXPECT_EQ(owner_.Count(WNET_EVENT_TCP_ACCEPTED), 0);
}

// A silent client closes just as its accept time-out ends it, and the next
// connection takes the freed socket id (one socket at a time here): the
// first one's close notice, still on its way to the accept thread, is not
// taken for the second one's, which reaches the owner with its data.
TEST_F(ListenTest, CloseNoticeOfATimedOutConnectionDoesNotEndTheNextOneUnderItsId) {
  lm_.Stop();
  tcp_.Stop();
  ASSERT_EQ(tcp_.Start(WNET_GetMemoryAllocator(), 1), 0u);
  ASSERT_EQ(lm_.Start(&tcp_), 0u);
  // Written on one thread and read on the other.
  std::atomic<int> first{-1};
  std::atomic<int> second{-1};
  uint16_t port = 0;
  struct Closer {
    std::atomic<int>* fd;
    ~Closer() {
      if (fd->load() >= 0) close(fd->load());
    }
  } closeSecond{&second};
  std::atomic<bool> timedOut{false};
  std::atomic<bool> noticePending{false};
  tcp_.beforeComplete = [&](uint32_t, uint32_t accept) {
    if (accept != 0 || timedOut.exchange(true)) return;
    // On the accept thread, at the time-out: the client closes now, and the
    // next one connects and speaks before the thread looks at its messages.
    close(first);
    noticePending = WaitUntil([&] { return lm_.PendingMsgCount() >= 1; });
    const int c = Client(port);
    if (c >= 0) (void)!send(c, "next words", 10, 0);
    second = c;
  };
  const uint32_t lid = Listen(&port);
  ASSERT_GE(lid, 1u);
  ASSERT_EQ(SetAcceptTimeout(lid, 300), 0u);
  first = Client(port);
  ASSERT_GE(first.load(), 0);
  ASSERT_TRUE(WaitUntil([&] { return timedOut.load() && second >= 0; }));
  EXPECT_TRUE(noticePending.load());
  const WNET_EVENT accepted = WaitAccepted(lid);
  ASSERT_EQ(accepted.eventId, WNET_EVENT_TCP_ACCEPTED);
  EXPECT_EQ(WaitData(accepted.sockId, 10), "next words");
  EXPECT_EQ(tcp_.OpenCount(), 1u);
  EXPECT_EQ(tcp_.CloseSock(accepted.sockId), 0u);
}

TEST_F(ListenTest, ListenIdsRunFrom1To63AndAFreedIdIsReused) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 63; ++i) {
    uint16_t port = 0;
    ids.push_back(Listen(&port));
    ASSERT_EQ(ids.back(), static_cast<uint32_t>(i + 1));
  }
  uint16_t port = 0;
  EXPECT_EQ(Listen(&port), 0u);
  EXPECT_EQ(lm_.RemoveListen(5), 0u);
  EXPECT_EQ(lm_.RemoveListen(5), 1u);
  EXPECT_EQ(Listen(&port), 5u);
  for (uint32_t bad : {0u, 64u, 255u}) {
    EXPECT_EQ(lm_.RemoveListen(bad), 1u);
    EXPECT_EQ(lm_.PopupMsg(bad), nullptr);
    EXPECT_EQ(lm_.SetNotify(bad, &owner_.rec), 1u);
  }
}

TEST_F(ListenTest, AddListenRefusesBadArgumentsAndABusyPort) {
  uint16_t port = testing_support::FreeLoopbackPort();
  EXPECT_EQ(lm_.AddListen(kLoopback, 0, &owner_.rec), 0u);
  EXPECT_EQ(lm_.AddListen(kLoopback, port, nullptr), 0u);
  const uint32_t first = lm_.AddListen(kLoopback, port, &owner_.rec);
  ASSERT_EQ(first, 1u);
  // Another listener on the same address and port cannot bind.
  EXPECT_EQ(lm_.AddListen(kLoopback, port, &owner_.rec), 0u);
  EXPECT_EQ(lm_.RemoveListen(first), 0u);
}

TEST_F(ListenTest, AcceptTimeoutOptionNeedsALengthOfExactly4) {
  uint16_t port = 0;
  const uint32_t lid = Listen(&port);
  ASSERT_GE(lid, 1u);
  struct Case {
    uint32_t option;
    uint32_t len;
    uint32_t rc;
  };
  const Case cases[] = {{WNET_LISTEN_OPT_ACCEPT_TIMEOUT, 3, 1},
                        {WNET_LISTEN_OPT_ACCEPT_TIMEOUT, 8, 1},
                        {WNET_TCP_OPT_SEND_LIMIT, 4, 1},
                        {WNET_LISTEN_OPT_ACCEPT_TIMEOUT, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << " len " << c.len);
    uint64_t value = 4321;
    uint32_t len = c.len;
    EXPECT_EQ(lm_.SetSockOpt(lid, c.option, &value, &len), c.rc);
    len = c.len;
    EXPECT_EQ(lm_.GetSockOpt(lid, c.option, &value, &len), c.rc);
  }
  uint32_t value = 0;
  uint32_t len = 4;
  ASSERT_EQ(lm_.GetSockOpt(lid, WNET_LISTEN_OPT_ACCEPT_TIMEOUT, &value, &len), 0u);
  EXPECT_EQ(value, 4321u);
  EXPECT_EQ(lm_.SetSockOpt(lid + 1, WNET_LISTEN_OPT_ACCEPT_TIMEOUT, &value, &len), 1u);
}

TEST_F(ListenTest, RemoveListenClosesConnectionsTheOwnerHasNotCollected) {
  uint16_t port = 0;
  const uint32_t lid = Listen(&port);
  ASSERT_GE(lid, 1u);
  const int talker = Client(port);
  ASSERT_GE(talker, 0);
  ASSERT_EQ(send(talker, "x", 1, 0), 1);
  ASSERT_TRUE(WaitUntil([&] { return owner_.Count(WNET_EVENT_TCP_ACCEPTED) >= 1; }));
  const int silent = Client(port);
  ASSERT_GE(silent, 0);
  ASSERT_TRUE(WaitUntil([&] { return lm_.AcceptingCount() == 1; }));

  ASSERT_EQ(lm_.RemoveListen(lid), 0u);
  EXPECT_TRUE(SeesEnd(talker));
  EXPECT_TRUE(SeesEnd(silent));
  EXPECT_TRUE(WaitUntil([&] { return tcp_.OpenCount() == 0; }));
  EXPECT_EQ(lm_.PopupMsg(lid), nullptr);
  EXPECT_LT(Client(port), 0);  // nobody listens any more
  close(talker);
  close(silent);
}

TEST(ListenStartTest, StartNeedsACallback) {
  CListenManager lm;
  EXPECT_EQ(lm.Start(nullptr), 5u);
  WBASE_NOTIFY n{};
  EXPECT_EQ(lm.AddListen(kLoopback, 4000, &n), 0u);  // not started
}

}  // namespace

namespace {

// Counts the wake-ups of the threads the fixture starts.
class ListenIdleTest : public ListenTest {
 protected:
  testing_support::WakeupCounter wakeups_;
};

// With no connection waiting to be handed over the accept thread sleeps
// until a client comes; one that comes after a quiet spell is handed over at
// once, its first data with it.
TEST_F(ListenIdleTest, IdleAcceptThreadSleepsAndHandsOverAClientAtOnceAfterwards) {
  uint16_t port = 0;
  const uint32_t lid = Listen(&port);
  ASSERT_GE(lid, 1u);
  EXPECT_LE(wakeups_.OverPause(1000), 8u) << "the idle accept thread wakes by the clock";  // 100 when it looks every 10 ms
  const int c = Client(port);
  ASSERT_GE(c, 0);
  ASSERT_EQ(send(c, "hello", 5, 0), 5);
  const WNET_EVENT accepted = WaitAccepted(lid);
  ASSERT_EQ(accepted.eventId, WNET_EVENT_TCP_ACCEPTED);
  EXPECT_EQ(WaitData(accepted.sockId, 5), "hello");
  tcp_.CloseSock(accepted.sockId);
  close(c);
}

}  // namespace
