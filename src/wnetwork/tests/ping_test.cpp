#include "wnetwork/ping.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "framework/wtime.h"
#include "testing/temphome.h"
#include "testing/wakeups.h"
#include "wnetwork/netevent.h"
#include "wnetwork/wnetdefine.h"

using namespace WNET_NETWORK;

namespace {

uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

int CountFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

struct Told {
  std::atomic<int> count{0};
  std::atomic<uint32_t> event{0};
  std::atomic<uint64_t> param{0};
};

bool OnTold(uint32_t, uint32_t event, uint64_t param, uint64_t, void* user) {
  Told* t = static_cast<Told*>(user);
  t->event = event;
  t->param = param;
  ++t->count;
  return true;
}

WBASE_NOTIFY NotifyTo(Told* t, uint32_t msgId = 200) {
  WBASE_NOTIFY n{};
  n.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&n, &OnTold);
  n.msgId = msgId;
  n.user = t;
  return n;
}

// A ping object whose "socket" cannot reach any network (a local datagram
// pair, so every echo fails to send) and whose clock the test sets; replies
// are handed in through OnReply.
class OfflinePing : public CPing {
 public:
  std::atomic<uint32_t> now{50000};
  bool refuseSocket = false;
  ~OfflinePing() override {
    Stop();
    if (peer_ != -1) close(peer_);
  }

 protected:
  int OpenSocket() override {
    if (refuseSocket) {
      errno = EPERM;
      return -1;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) return -1;
    peer_ = fds[1];
    return fds[0];
  }
  uint32_t NowMs() override { return now.load(); }

 private:
  int peer_ = -1;
};

// An IPv4 packet with a 20-byte header and an ICMP message behind it.
std::vector<uint8_t> Reply(uint32_t sentAt, uint8_t type = 0, uint16_t id = CPing::Identifier(), size_t size = 64) {
  std::vector<uint8_t> p(size, 0);
  p[0] = 0x45;
  if (size >= 28) {
    p[20] = type;
    std::memcpy(&p[24], &id, 2);
  }
  if (size >= 32) std::memcpy(&p[28], &sentAt, 4);
  return p;
}

void Deliver(CPing& ping, const std::vector<uint8_t>& packet, uint32_t from) {
  ping.OnReply(packet.data(), static_cast<int>(packet.size()), from);
}

}  // namespace

TEST(Ping, EchoRequestLayoutAndChecksum) {
  uint8_t echo[CPing::kEchoSize];
  CPing::BuildEcho(echo, 2, 0x01020304u);
  EXPECT_EQ(echo[0], 8);
  EXPECT_EQ(echo[1], 0);
  uint16_t id, seq;
  uint32_t ts;
  std::memcpy(&id, echo + 4, 2);
  std::memcpy(&seq, echo + 6, 2);
  std::memcpy(&ts, echo + 8, 4);
  EXPECT_EQ(id, static_cast<uint16_t>(getpid() & 0xFFFF));
  EXPECT_EQ(seq, 2);
  EXPECT_EQ(ts, 0x01020304u);
  for (size_t i = 12; i < CPing::kEchoSize; ++i) EXPECT_EQ(echo[i], 0x45);
  EXPECT_EQ(CPing::Checksum(echo, sizeof(echo)), 0);  // a valid sum folds to zero
}

TEST(Ping, LoopbackRoundTripWithThreeEchoes) {
  const int fdsBefore = CountFds();
  {
    // A second raw socket sees the echo requests the ping object sends.
    const int watch = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_GE(watch, 0) << "raw ICMP sockets need root or CAP_NET_RAW";
    CPing ping;
    ASSERT_TRUE(ping.Start());
    Told told;
    WBASE_NOTIFY n = NotifyTo(&told);
    const uint32_t lo = Ip("127.0.0.1");
    ASSERT_EQ(ping.Ping(lo, &n), WNET_OK);

    std::set<uint16_t> sequences;
    uint8_t buf[2048];
    const uint32_t until = WBASELIB::GetTickMs() + 10000;
    while (sequences.size() < 3 && static_cast<int32_t>(until - WBASELIB::GetTickMs()) > 0) {
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t len = recv(watch, buf, sizeof(buf), 0);
      if (len < 20 + 8) continue;
      const uint8_t* icmp = buf + (buf[0] & 0x0F) * 4;
      uint16_t id, seq;
      std::memcpy(&id, icmp + 4, 2);
      std::memcpy(&seq, icmp + 6, 2);
      if (icmp[0] == 8 && id == CPing::Identifier()) sequences.insert(seq);
    }
    close(watch);
    EXPECT_EQ(sequences, (std::set<uint16_t>{0, 1, 2}));

    ASSERT_TRUE(testing_support::WaitUntil([&] { return told.count.load() >= 1; }));
    EXPECT_EQ(told.event.load(), WNET_EVENT_PING_RESULT);
    EXPECT_EQ(told.param.load(), lo);
    int mn = -1, mx = -1, avg = -1;
    ASSERT_EQ(ping.GetResult(lo, &mn, &mx, &avg), WNET_OK);
    EXPECT_LT(mx, 15000);
    EXPECT_LE(mn, avg);
    EXPECT_LE(avg, mx);
    EXPECT_EQ(told.count.load(), 1);  // only the first reply of a round tells

    // A fresh result is answered at once.
    ASSERT_EQ(ping.Ping(lo, &n), WNET_OK);
    EXPECT_EQ(told.count.load(), 2);
    ping.Stop();
    EXPECT_EQ(ping.Ping(lo, &n), WNET_NO_OBJECT);
  }
  EXPECT_EQ(CountFds(), fdsBefore);
}

TEST(Ping, WithoutRawSocketRightEveryOperationAnswers17) {
  // Drop CAP_NET_RAW in a child process and try to start there.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0) _exit(10);
    data[0].effective &= ~(1u << CAP_NET_RAW);
    data[0].permitted &= ~(1u << CAP_NET_RAW);
    if (syscall(SYS_capset, &hdr, data) != 0) _exit(11);
    CPing ping;
    if (ping.Start()) _exit(12);
    Told told;
    WBASE_NOTIFY n = NotifyTo(&told);
    int v = 0;
    if (ping.Ping(Ip("127.0.0.1"), &n) != WNET_NO_OBJECT) _exit(13);
    if (ping.GetResult(Ip("127.0.0.1"), &v, &v, &v) != WNET_NO_OBJECT) _exit(14);
    if (ping.CancelNotify(Ip("127.0.0.1"), &n) != WNET_NO_OBJECT) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Ping, RefusedSocketLeavesNoDescriptorAndMissingRecordIs5) {
  OfflinePing ping;
  ping.refuseSocket = true;
  EXPECT_FALSE(ping.Start());
  EXPECT_FALSE(ping.HasDescriptor());
  Told told;
  WBASE_NOTIFY n = NotifyTo(&told);
  EXPECT_EQ(ping.Ping(1, &n), WNET_NO_OBJECT);
  EXPECT_EQ(ping.Ping(1, nullptr), WNET_INVALID_ARG);
  EXPECT_EQ(ping.CancelNotify(1, nullptr), WNET_INVALID_ARG);
}

TEST(Ping, RoundStatisticsFreshnessAndNewRound) {
  OfflinePing ping;
  ASSERT_TRUE(ping.Start());
  const uint32_t addr = Ip("10.20.30.40");  // nothing is sent anywhere
  int mn = 0, mx = 0, avg = 0;
  EXPECT_EQ(ping.GetResult(addr, &mn, &mx, &avg), WNET_FAILED);

  Told told;
  WBASE_NOTIFY n = NotifyTo(&told);
  ASSERT_EQ(ping.Ping(addr, &n), WNET_OK);
  ASSERT_EQ(ping.GetResult(addr, &mn, &mx, &avg), WNET_OK);
  EXPECT_EQ((std::vector<int>{mn, mx, avg}), (std::vector<int>{15000, 15000, 15000}));
  EXPECT_EQ(told.count.load(), 0);

  const uint32_t t = ping.now;
  for (uint32_t rtt : {20u, 30u, 25u}) Deliver(ping, Reply(t - rtt), addr);
  ASSERT_EQ(ping.GetResult(addr, &mn, &mx, &avg), WNET_OK);
  EXPECT_EQ((std::vector<int>{mn, mx, avg}), (std::vector<int>{20, 30, 25}));
  EXPECT_EQ(told.count.load(), 1);
  EXPECT_EQ(told.param.load(), addr);

  ping.now += CPing::kFreshMs - 1;
  ASSERT_EQ(ping.Ping(addr, &n), WNET_OK);  // fresh: told at once
  EXPECT_EQ(told.count.load(), 2);
  EXPECT_EQ(ping.WaitingCount(addr), 0u);

  ping.now += 1;
  ASSERT_EQ(ping.Ping(addr, &n), WNET_OK);  // stale: a new round waits
  EXPECT_EQ(told.count.load(), 2);
  EXPECT_EQ(ping.WaitingCount(addr), 1u);
  Deliver(ping, Reply(ping.now - 40), addr);
  ASSERT_EQ(ping.GetResult(addr, &mn, &mx, &avg), WNET_OK);
  EXPECT_EQ((std::vector<int>{mn, mx, avg}), (std::vector<int>{40, 40, 40}));
  EXPECT_EQ(told.count.load(), 3);
}

// The receive thread sweeps with the time it read before taking the lock: a
// round started in between is younger than that time and must keep its
// callers (they were released unanswered when the age wrapped).
TEST(Ping, SweepWithAnOlderClockKeepsAFreshRound) {
  OfflinePing ping;
  ASSERT_TRUE(ping.Start());
  const uint32_t addr = Ip("10.20.30.44");
  Told told;
  WBASE_NOTIFY n = NotifyTo(&told);
  ASSERT_EQ(ping.Ping(addr, &n), WNET_OK);
  const uint32_t start = ping.now;
  ping.ReleaseSilentWaiters(start - 1);
  EXPECT_EQ(ping.WaitingCount(addr), 1u);
  ping.ReleaseSilentWaiters(start + CPing::kWaitLimitMs - 1);
  EXPECT_EQ(ping.WaitingCount(addr), 1u);
  ping.ReleaseSilentWaiters(start + CPing::kWaitLimitMs);
  EXPECT_EQ(ping.WaitingCount(addr), 0u);
  EXPECT_EQ(told.count.load(), 0);
}

TEST(Ping, ForeignAndMalformedPacketsChangeNothing) {
  OfflinePing ping;
  ASSERT_TRUE(ping.Start());
  const uint32_t addr = Ip("10.20.30.41");
  Told told;
  WBASE_NOTIFY n = NotifyTo(&told);
  ASSERT_EQ(ping.Ping(addr, &n), WNET_OK);
  const uint32_t t = ping.now - 5;
  Deliver(ping, Reply(t, 0, static_cast<uint16_t>(CPing::Identifier() + 1)), addr);  // another process
  Deliver(ping, Reply(t, 3), addr);                                               // not an echo reply
  Deliver(ping, Reply(t, 0, CPing::Identifier(), 27), addr);                      // 20-byte header, 7 bytes
  Deliver(ping, Reply(t), Ip("10.20.30.42"));                                     // never pinged
  std::vector<uint8_t> badHeader = Reply(t);
  badHeader[0] = 0x4F;  // claims a 60-byte header in a 64-byte packet
  Deliver(ping, badHeader, addr);
  ping.OnReply(nullptr, 0, addr);
  int mn = 0, mx = 0, avg = 0;
  ASSERT_EQ(ping.GetResult(addr, &mn, &mx, &avg), WNET_OK);
  EXPECT_EQ((std::vector<int>{mn, mx, avg}), (std::vector<int>{15000, 15000, 15000}));
  EXPECT_EQ(told.count.load(), 0);
  EXPECT_EQ(ping.GetResult(Ip("10.20.30.42"), &mn, &mx, &avg), WNET_FAILED);
}

TEST(Ping, CancelRemovesOnlyAnEqualRecord) {
  OfflinePing ping;
  ASSERT_TRUE(ping.Start());
  const uint32_t addr = Ip("10.20.30.43");
  Told a, b;
  WBASE_NOTIFY na = NotifyTo(&a), nb = NotifyTo(&b);
  ASSERT_EQ(ping.Ping(addr, &na), WNET_OK);
  ASSERT_EQ(ping.Ping(addr, &nb), WNET_OK);
  WBASE_NOTIFY other = NotifyTo(&a, 201);  // differs in the message id only
  EXPECT_EQ(ping.CancelNotify(addr, &other), WNET_OK);
  EXPECT_EQ(ping.WaitingCount(addr), 2u);
  EXPECT_EQ(ping.CancelNotify(addr, &na), WNET_OK);
  EXPECT_EQ(ping.WaitingCount(addr), 1u);
  Deliver(ping, Reply(ping.now - 1), addr);
  EXPECT_EQ(a.count.load(), 0);
  EXPECT_EQ(b.count.load(), 1);
}

TEST(Ping, WaitersOfASilentAddressAreBoundedAndReleased) {
  OfflinePing ping;
  ASSERT_TRUE(ping.Start());
  const uint32_t addr = Ip("10.20.30.44");
  Told told;
  WBASE_NOTIFY n = NotifyTo(&told);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ping.Ping(addr, &n), WNET_OK);
  EXPECT_EQ(ping.WaitingCount(addr), 1u);  // the same caller waits once

  std::vector<Told> many(CPing::kMaxWaiting + 10);
  for (Told& t : many) {
    WBASE_NOTIFY m = NotifyTo(&t);
    ASSERT_EQ(ping.Ping(addr, &m), WNET_OK);
  }
  EXPECT_EQ(ping.WaitingCount(addr), CPing::kMaxWaiting);

  // The ping thread forgets them once the round has gone unanswered too long.
  ping.now += CPing::kWaitLimitMs;
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ping.WaitingCount(addr) == 0; }));
  int mn = 0, mx = 0, avg = 0;
  EXPECT_EQ(ping.GetResult(addr, &mn, &mx, &avg), WNET_OK);
  EXPECT_EQ(mx, 15000);
}

// Without callers waiting for a reply the receive thread sleeps until a
// packet comes; a ping sent after a quiet spell still has its silent round
// swept.
TEST(Ping, IdleThreadSleepsAndSweepsARoundStartedAfterwards) {
  testing_support::WakeupCounter wakeups;
  OfflinePing ping;
  ASSERT_TRUE(ping.Start());
  EXPECT_LE(wakeups.OverPause(1000), 8u) << "the idle ping thread wakes by the clock";  // 100 when it looks every 10 ms
  const uint32_t addr = Ip("10.20.30.45");
  Told told;
  WBASE_NOTIFY n = NotifyTo(&told);
  ASSERT_EQ(ping.Ping(addr, &n), WNET_OK);
  EXPECT_EQ(ping.WaitingCount(addr), 1u);
  ping.now += CPing::kWaitLimitMs;
  EXPECT_TRUE(testing_support::WaitUntil([&] { return ping.WaitingCount(addr) == 0; }));
}

namespace {

// Sends ICMP packets to 127.0.0.1 from a raw socket of the test's own, one at
// a time: each is awaited on a second raw socket before the next goes, so
// that every packet would wake a listening thread on its own.
class IcmpTraffic {
 public:
  IcmpTraffic() : send_(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP)), watch_(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP)) {}
  ~IcmpTraffic() {
    if (send_ >= 0) close(send_);
    if (watch_ >= 0) close(watch_);
  }
  bool Ok() const { return send_ >= 0 && watch_ >= 0; }

  // An ICMP message of `type` with an echo header (identifier, sequence);
  // true once the watcher saw the packet that ends the exchange: the echo
  // reply the host sends for a request, else the message itself.
  bool Exchange(uint8_t type, uint16_t id, uint16_t seq) {
    uint8_t msg[CPing::kEchoSize];
    CPing::BuildEcho(msg, seq, 0);
    msg[0] = type;
    msg[1] = type == 3 ? 3 : 0;  // port unreachable
    std::memcpy(msg + 4, &id, 2);
    msg[2] = msg[3] = 0;
    const uint16_t sum = CPing::Checksum(msg, sizeof(msg));
    std::memcpy(msg + 2, &sum, 2);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Ip("127.0.0.1");
    if (sendto(send_, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != sizeof(msg)) return false;
    const uint8_t awaited = type == 8 ? 0 : type;
    const uint32_t until = WBASELIB::GetTickMs() + 5000;
    uint8_t buf[2048];
    while (static_cast<int32_t>(until - WBASELIB::GetTickMs()) > 0) {
      pollfd p{watch_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t len = recv(watch_, buf, sizeof(buf), 0);
      if (len < 20 + 8) continue;
      const uint8_t* icmp = buf + (buf[0] & 0x0F) * 4;
      uint16_t gotId, gotSeq;
      std::memcpy(&gotId, icmp + 4, 2);
      std::memcpy(&gotSeq, icmp + 6, 2);
      if (icmp[0] == awaited && gotId == id && gotSeq == seq) return true;
    }
    return false;
  }

 private:
  int send_;
  int watch_;
};

}  // namespace

// The raw socket would be handed every ICMP packet of the host (port
// unreachables for other programs' datagrams, their pings and replies): an
// idle ping thread sleeps through them, and still measures its own echoes.
TEST(Ping, IdleThreadIsNotWokenByOtherProgramsIcmp) {
  IcmpTraffic traffic;
  ASSERT_TRUE(traffic.Ok()) << "raw ICMP sockets need root or CAP_NET_RAW";
  testing_support::WakeupCounter wakeups;
  CPing ping;
  ASSERT_TRUE(ping.Start());
  const uint16_t foreign = static_cast<uint16_t>(CPing::Identifier() + 1);
  const uint64_t before = wakeups.Count();
  for (uint16_t seq = 0; seq < 20; ++seq) {
    ASSERT_TRUE(traffic.Exchange(8, foreign, seq)) << "echo request " << seq;  // request and its reply
    ASSERT_TRUE(traffic.Exchange(3, foreign, seq)) << "unreachable " << seq;
  }
  // One wake-up per packet makes 60; the filter lets none of them through.
  EXPECT_LE(wakeups.Count() - before, 5u) << "the idle ping thread woke for other programs' ICMP";

  Told told;
  WBASE_NOTIFY n = NotifyTo(&told);
  ASSERT_EQ(ping.Ping(Ip("127.0.0.1"), &n), WNET_OK);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return told.count.load() >= 1; })) << "our own echo reply was dropped";
  ping.Stop();
}
