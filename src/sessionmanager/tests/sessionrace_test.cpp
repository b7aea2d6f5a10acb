// A session used from several threads at once: the owner's sends, the
// reconnector's new link and the closing of the session meet without mixing
// their halves. Each test holds one thread at a chosen point, lets the other
// finish, and then looks at the result; nothing depends on scheduling luck.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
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

#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/sessionsecurity.h"
#include "sessionmanager/wsession.h"
#include "testing/proxyservers.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

using namespace WNET_NETWORK;
using testing_support::WaitUntil;

namespace {

constexpr uint16_t kOwnId = 0x0101;
constexpr uint16_t kPeerId = 0x0202;
constexpr uint16_t kAppId = 77;

uint32_t Lo() { return htonl(INADDR_LOOPBACK); }

// A plain UDP socket of the test standing for one end of a link.
struct UdpEnd {
  UdpEnd() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Lo();
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~UdpEnd() { close(fd); }
  // The next datagram, empty when none came within the bound.
  std::string Next(int ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return {};
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  int fd = -1;
  uint16_t port = 0;
};

// A key of its own (every byte XOR 0x5A) that, when armed, holds the
// encrypting thread until released.
class HoldingSecurity : public ISessionSecurity {
 public:
  uint8_t GetType() override { return SESSION_SECURITY_XOR; }
  bool IsValid() override { return true; }
  void Release() override {}
  bool Encrypt(const uint8_t* in, uint32_t inLen, uint32_t* inUsed, uint8_t* out, uint32_t outCap,
               uint32_t* outLen) override {
    if (in == nullptr || out == nullptr || outLen == nullptr || outCap < inLen) return false;
    for (uint32_t i = 0; i < inLen; ++i) out[i] = static_cast<uint8_t>(in[i] ^ 0x5A);
    *outLen = inLen;
    if (inUsed != nullptr) *inUsed = inLen;
    std::unique_lock<std::mutex> lock(m_);
    if (armed_) {
      armed_ = false;
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    return true;
  }
  bool Decrypt(const uint8_t*, uint32_t, uint32_t*, uint8_t*, uint32_t, uint32_t*) override { return false; }

  void Arm() {
    std::lock_guard<std::mutex> g(m_);
    armed_ = true;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return held_; });
  }
  void ReleaseHeld() {
    std::lock_guard<std::mutex> g(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool held_ = false;
  bool released_ = false;
};

class SessionRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_EQ(config_.Init(&factory_, false), S_OK);
  }
  void TearDown() override { config_.Release(); }

  // A UDP socket of the network layer on 127.0.0.1 (its events go nowhere).
  uint32_t NetworkSocket() {
    WBASE_NOTIFY none{};
    uint32_t sock = 0;
    for (int i = 0; i < 20 && sock == 0; ++i)
      sock = config_.network->CreateUdpSock(Lo(), testing_support::FreeLoopbackPort(true), 0, &none, 0);
    return sock;
  }
  // Starts s connecting to a port nobody answers, which keeps it in set-up;
  // the test then plays the connector's part.
  bool StartConnecting(CWSession& s, uint16_t port, const WBASE_NOTIFY* owner) {
    s.SetSessionId(kOwnId);
    WBASE_NOTIFY none{};
    KvTimerNotify timerNotify{};
    if (!s.Init(&config_, &queue_, &none, &none, &timerNotify)) return false;
    const std::string link = "UDP:127.0.0.1:" + std::to_string(port) + ";";
    return s.Connect(link.c_str(), SESSION_TYPE_UDP, kAppId, owner, 0, 0) &&
           s.GetState() == SESSION_STATE_CONNECTING;
  }
  static ServerAddrEntry Item(uint16_t port) {
    ServerAddrEntry e{};
    e.ip = Lo();
    e.port = port;
    e.addrType = SESSION_LINK_UDP;
    return e;
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  CGlobalConfig config_;
  CSessionEventQueue queue_;
};

// A send that has built its packet with the old link's key when the
// reconnector hands over a new link must not go out on the new link: a peer
// would get a packet under a key the link does not use. The new link's first
// datagram is the first packet sent after the hand-over.
TEST_F(SessionRaceTest, PacketBuiltBeforeAReconnectionNeverGoesOnTheNewLink) {
  UdpEnd oldPeer;
  UdpEnd newPeer;
  CWSession s;
  WBASE_NOTIFY owner{};
  ASSERT_TRUE(StartConnecting(s, oldPeer.port, &owner));

  HoldingSecurity oldKey;
  const uint32_t oldSock = NetworkSocket();
  ASSERT_NE(oldSock, 0u);
  s.OnConnected(Item(oldPeer.port), &oldKey, 3, SESSION_SECURITY_XOR, kPeerId, oldSock, Lo(), 0);
  ASSERT_EQ(s.GetState(), SESSION_STATE_CONNECTED);

  oldKey.Arm();
  std::atomic<HRESULT> heldResult{S_OK};
  std::thread sender([&] {
    const std::string m = "before";
    heldResult = s.SendData(reinterpret_cast<const uint8_t*>(m.data()), static_cast<uint32_t>(m.size()));
  });
  struct Joiner {
    std::thread* t;
    HoldingSecurity* key;
    ~Joiner() {
      key->ReleaseHeld();
      if (t->joinable()) t->join();
    }
  } joiner{&sender, &oldKey};
  ASSERT_TRUE(oldKey.WaitHeld());

  // The link breaks and a new one, with another key, takes over.
  s.OnUdpSockClosed(oldSock);
  ASSERT_EQ(s.GetState(), SESSION_STATE_RECONNECTING);
  const uint32_t newSock = NetworkSocket();
  ASSERT_NE(newSock, 0u);
  s.OnReconnected(Item(newPeer.port), GetSecurityByType(SESSION_SECURITY_NONE), SESSION_SECURITY_NONE, 0, newSock,
                  Lo(), 0);
  ASSERT_EQ(s.GetState(), SESSION_STATE_CONNECTED);

  oldKey.ReleaseHeld();
  sender.join();
  const std::string after = "after";
  ASSERT_EQ(s.SendData(reinterpret_cast<const uint8_t*>(after.data()), static_cast<uint32_t>(after.size())), S_OK);

  const std::string first = newPeer.Next();
  ASSERT_GE(first.size(), 5u);
  EXPECT_EQ(first.substr(5), after) << "the new link carried a packet under the old key";
  s.Reset();
}

// The owner's notification function: counts the closed events it is told
// of and, when armed, holds the first one's thread until released.
class HoldingOwner {
 public:
  HoldingOwner() {
    notify.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify, &HoldingOwner::OnNotify);
    notify.msgId = 200;
    notify.user = this;
  }
  void ArmOnClosed() {
    std::lock_guard<std::mutex> g(m_);
    armed_ = true;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return held_; });
  }
  void ReleaseHeld() {
    std::lock_guard<std::mutex> g(m_);
    released_ = true;
    cv_.notify_all();
  }
  int Closed() {
    std::lock_guard<std::mutex> g(m_);
    return closed_;
  }
  int Created() {
    std::lock_guard<std::mutex> g(m_);
    return created_;
  }

  WBASE_NOTIFY notify{};

 private:
  static bool OnNotify(uint32_t, uint32_t event, uint64_t, uint64_t, void* user) {
    HoldingOwner* self = static_cast<HoldingOwner*>(user);
    std::unique_lock<std::mutex> lock(self->m_);
    if (event == SESSION_EVENT_CREATED) ++self->created_;
    if (event != SESSION_EVENT_CLOSED) return true;
    ++self->closed_;
    if (self->armed_) {
      self->armed_ = false;
      self->held_ = true;
      self->cv_.notify_all();
      self->cv_.wait(lock, [&] { return self->released_; });
    }
    return true;
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool held_ = false;
  bool released_ = false;
  int closed_ = 0;
  int created_ = 0;
};

// The reconnector giving up and the check timer finding the session over
// may both close it at once; the owner hears of the end once. One closer is
// held while it tells the owner; the other then closes the session too.
TEST_F(SessionRaceTest, TwoClosersAtOnceTellTheOwnerOnce) {
  UdpEnd peer;
  HoldingOwner owner;
  CWSession s;
  ASSERT_TRUE(StartConnecting(s, peer.port, &owner.notify));
  const uint32_t sock = NetworkSocket();
  ASSERT_NE(sock, 0u);
  s.OnConnected(Item(peer.port), GetSecurityByType(SESSION_SECURITY_NONE), 3, SESSION_SECURITY_NONE, kPeerId, sock,
                Lo(), 0);
  ASSERT_EQ(s.GetState(), SESSION_STATE_CONNECTED);

  owner.ArmOnClosed();
  std::thread first([&] { s.OnReconnectFailed(); });
  struct Joiner {
    std::thread* t;
    HoldingOwner* owner;
    ~Joiner() {
      owner->ReleaseHeld();
      if (t->joinable()) t->join();
    }
  } joiner{&first, &owner};
  ASSERT_TRUE(owner.WaitHeld());
  std::thread second([&] { s.OnReconnectFailed(); });
  second.join();
  owner.ReleaseHeld();
  first.join();

  EXPECT_EQ(s.GetState(), SESSION_STATE_CLOSED);
  EXPECT_EQ(owner.Closed(), 1);
  s.Reset();
}

// The owner closes a session on its thread while the connector, on its own,
// is finishing the set-up. The late answer must not bring the closed session
// back: no connected state (which starts the heartbeat and check timers), no
// "created" event, and the link's socket is given back.
TEST_F(SessionRaceTest, SetUpFinishingAfterTheOwnerClosedLeavesTheSessionClosed) {
  UdpEnd peer;
  HoldingOwner owner;
  CWSession s;
  ASSERT_TRUE(StartConnecting(s, peer.port, &owner.notify));
  s.Close();
  ASSERT_EQ(s.GetState(), SESSION_STATE_CLOSED);

  const uint32_t sock = NetworkSocket();
  ASSERT_NE(sock, 0u);
  s.OnConnected(Item(peer.port), GetSecurityByType(SESSION_SECURITY_NONE), 3, SESSION_SECURITY_NONE, kPeerId, sock,
                Lo(), 0);
  EXPECT_EQ(s.GetState(), SESSION_STATE_CLOSED);
  EXPECT_EQ(owner.Created(), 0);
  EXPECT_EQ(s.GetSocket(), 0u);
  s.Reset();
}

}  // namespace
