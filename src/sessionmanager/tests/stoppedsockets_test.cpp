// A stopped and released session manager leaves no accepted connection open
// behind it. An accepted TCP connection that belongs to no session yet (its
// first bytes still incomplete, or its announcement still waiting on the
// manager's working thread when Stop came) notifies the manager's thread of
// whatever the peer sends next: left open, it would post into the released
// manager (AddressSanitizer reports the use after free), and its peer would
// wait for an answer or a close that never comes.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace stoppedsockets_test {
namespace {

using testing_support::WaitUntil;

constexpr uint16_t kAppId = 7;

// A session request of application 7 (type 0, offering no security).
std::vector<uint8_t> WholeRequest(uint16_t srcId) {
  return {0x00, 0x0B, 0x00, 0x00, 0x13, 0x10, 0x00, kAppId, static_cast<uint8_t>(srcId >> 8),
          static_cast<uint8_t>(srcId & 0xFF), 0x00};
}

// A reconnect request for a session the manager does not know (refused).
const std::vector<uint8_t> kUnknownReconnect = {0x00, 0x0C, 0x23, 0x45, 0x43, 0x00,
                                                0x00, 0x07, 0x04, 0x56, 0x00, 0x09};

// The first byte of a request alone: the manager holds it and waits for more.
const std::vector<uint8_t> kPartial = {0x00};

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  sockaddr_in to = servers::sessionhost::LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the server's end closed the connection by the deadline: reads (and
// drops) whatever the server answered until the end of the stream or a reset.
bool ClosedByServer(int fd, std::chrono::steady_clock::time_point end) {
  char buf[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return true;  // reset
  }
}

class StoppedSocketsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(factory_.ok()); }

  // A started manager listening on a free TCP port of 127.0.0.1 with
  // application 7 registered; null when it could not listen.
  CWSessionManager* StartListening(uint16_t* port) {
    auto* mgr = new CWSessionManager(nullptr, nullptr);
    mgr->NonDelegatingAddRef();
    auto* m = static_cast<ISessionManager2*>(mgr);
    if (m->Start(&factory_, 0) != S_OK) {
      mgr->NonDelegatingRelease();
      return nullptr;
    }
    *port = 0;
    for (int attempt = 0; attempt < 20 && *port == 0; ++attempt) {
      const uint16_t candidate = servers::sessionhost::FreePort(SOCK_STREAM);
      const uint32_t id = m->StartTcpListen(servers::sessionhost::LoopbackIp(), candidate, 1);
      if (id != 0 && id < 0x80000000u) *port = candidate;
    }
    if (*port == 0 || m->RegisterApplication(kAppId, &appNotify_, 0) != S_OK) {
      m->Stop();
      mgr->NonDelegatingRelease();
      return nullptr;
    }
    return mgr;
  }

  static bool Ignore(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  WBASE_NOTIFY appNotify_ = [] {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &StoppedSocketsTest::Ignore);
    n.msgId = 300;
    return n;
  }();
};

// A connection whose first bytes the manager holds, waiting for the rest of
// a request, is closed when the manager stops; what its peer sends after the
// manager is gone reaches no one.
TEST_F(StoppedSocketsTest, ConnectionWithHeldFirstBytesIsClosedByStop) {
  uint16_t port = 0;
  CWSessionManager* mgr = StartListening(&port);
  ASSERT_NE(nullptr, mgr);
  const int fd = Connect(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(1, send(fd, kPartial.data(), kPartial.size(), MSG_NOSIGNAL));
  ASSERT_TRUE(WaitUntil([&] { return mgr->HeldFirstBytesCount() == 1; }));

  static_cast<ISessionManager2*>(mgr)->Stop();
  EXPECT_EQ(0u, mgr->HeldFirstBytesCount());
  mgr->NonDelegatingRelease();
  // The rest of the request, written to a connection still open, would be
  // announced to the released manager.
  send(fd, WholeRequest(1).data() + 1, 10, MSG_NOSIGNAL);
  EXPECT_TRUE(ClosedByServer(fd, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  close(fd);
}

// Peers connect and write (nothing, a held first byte, a refused reconnect
// request, a whole session request) without pause while the manager stops:
// every connection it took in is closed once Stop returns, also those whose
// announcement was still queued on its working thread, and nothing the peers
// send afterwards reaches the released manager.
TEST_F(StoppedSocketsTest, StopClosesEveryAcceptedConnectionWhilePeersKeepComing) {
  constexpr int kRounds = 30;
  constexpr int kPeers = 4;
  constexpr size_t kMaxPerPeer = 64;
  constexpr int kConnectedBeforeStop = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    uint16_t port = 0;
    CWSessionManager* mgr = StartListening(&port);
    ASSERT_NE(nullptr, mgr);
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::mutex fdsLock;
    std::vector<int> fds;
    std::vector<std::thread> peers;
    for (int p = 0; p < kPeers; ++p) {
      peers.emplace_back([&, p] {
        for (size_t i = 0; i < kMaxPerPeer && !stop.load(); ++i) {
          const int fd = Connect(port);
          if (fd < 0) continue;  // refused once the listen is closed
          switch ((i + static_cast<size_t>(p)) % 4) {
            case 0:
              break;
            case 1:
              send(fd, kPartial.data(), kPartial.size(), MSG_NOSIGNAL);
              break;
            case 2:
              send(fd, kUnknownReconnect.data(), kUnknownReconnect.size(), MSG_NOSIGNAL);
              break;
            default: {
              const std::vector<uint8_t> req = WholeRequest(static_cast<uint16_t>(100 + p * 100 + i));
              send(fd, req.data(), req.size(), MSG_NOSIGNAL);
              break;
            }
          }
          ++connected;
          std::lock_guard<std::mutex> g(fdsLock);
          fds.push_back(fd);
        }
      });
    }
    const bool busy = WaitUntil([&] { return connected.load() >= kConnectedBeforeStop; });
    static_cast<ISessionManager2*>(mgr)->Stop();
    mgr->NonDelegatingRelease();
    stop = true;
    for (auto& t : peers) t.join();
    ASSERT_TRUE(busy);

    // Written after the manager is gone: a connection it left open
    // announces these bytes to it.
    const std::vector<uint8_t> more = WholeRequest(9);
    for (int fd : fds) send(fd, more.data(), more.size(), MSG_NOSIGNAL);
    size_t open = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int fd : fds) {
      if (!ClosedByServer(fd, deadline)) ++open;
      close(fd);
    }
    EXPECT_EQ(0u, open) << "of " << fds.size() << " connections";
  }
}

}  // namespace
}  // namespace stoppedsockets_test
