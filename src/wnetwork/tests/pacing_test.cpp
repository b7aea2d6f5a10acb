// Paced sending: the pacer's budget rules on a simulated clock, the paced
// send threads' registration, and a paced manager holding its bitrate on a
// real loopback stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "wnetwork/eventudpsock.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/pacedsender.h"
#include "wnetwork/pacedsenderthread.h"
#include "wnetwork/udpmanager.h"

using namespace WNET_NETWORK;
using testing_support::WaitUntil;

namespace {

// A clock far from zero, like the monotonic clock of a running machine.
constexpr uint64_t kT0 = 5000000000ull;

// A UDP socket bound to a free loopback port, its address in *addr; -1 when
// it cannot be made.
int BoundLoopbackUdp(sockaddr_in* addr) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  *addr = sockaddr_in{};
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(*addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(addr), sizeof(*addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(PacedSenderTest, OffLetsEverythingThrough) {
  PacedSender p;
  EXPECT_FALSE(p.IsPaced());
  for (uint32_t size : {1u, 1440u, 100000u, 0xFFFFFFFFu}) EXPECT_TRUE(p.CanSendAt(size, kT0));
  p.setBitrate(false, 1000);
  EXPECT_EQ(2000u, p.GetCheckInterval());
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(p.CanSendAt(1440, kT0));
}

// The call that opens a window (the first one, or one after a pause) lets
// its packet go uncharged; the tests open the window first.
TEST(PacedSenderTest, ChargeBlocksUntilTheAllowanceCatchesUp) {
  PacedSender p;
  p.setBitrate(true, 8000000);  // one byte per microsecond
  EXPECT_TRUE(p.CanSendAt(1, kT0));
  EXPECT_EQ(0u, p.GetChargedBytes());
  EXPECT_TRUE(p.CanSendAt(1000, kT0));
  EXPECT_FALSE(p.CanSendAt(1000, kT0 + 1));  // 1000 charged, 1 allowed
  EXPECT_FALSE(p.CanSendAt(1000, kT0 + 999));
  EXPECT_TRUE(p.CanSendAt(1000, kT0 + 1000));
  EXPECT_EQ(2000u, p.GetChargedBytes());
  EXPECT_FALSE(p.CanSendAt(1000, kT0 + 1500));
  // After 2000 µs the window restarts; only bytes beyond the old window's
  // allowance stay charged.
  EXPECT_TRUE(p.CanSendAt(10, kT0 + 2000));
  EXPECT_EQ(10u, p.GetChargedBytes());
  EXPECT_TRUE(p.CanSendAt(1000, kT0 + 2010));
  EXPECT_FALSE(p.CanSendAt(1000, kT0 + 2011));
}

TEST(PacedSenderTest, PacketLargerThanAllowanceGoesOnAnEmptyWindow) {
  PacedSender p;
  p.setBitrate(true, 8000);  // one byte per millisecond
  EXPECT_TRUE(p.CanSendAt(1, kT0));
  EXPECT_TRUE(p.CanSendAt(1440, kT0));
  EXPECT_FALSE(p.CanSendAt(1440, kT0 + 3000));
  // After a pause long enough to pay the debt the next one goes at once.
  EXPECT_TRUE(p.CanSendAt(1440, kT0 + 10000000));
}

TEST(PacedSenderTest, RefundOnlyWhenSmallerThanTheCharge) {
  PacedSender p;
  p.setBitrate(true, 8000000);
  ASSERT_TRUE(p.CanSendAt(1, kT0));
  ASSERT_TRUE(p.CanSendAt(1000, kT0));
  p.Refund(1000);  // not smaller: kept
  EXPECT_EQ(1000u, p.GetChargedBytes());
  p.Refund(5000);
  EXPECT_EQ(1000u, p.GetChargedBytes());
  p.Refund(400);
  EXPECT_EQ(600u, p.GetChargedBytes());
}

TEST(PacedSenderTest, HugeElapsedTimeDoesNotOverflow) {
  PacedSender p;
  p.setBitrate(true, 0xFFFFFFFFu);
  ASSERT_TRUE(p.CanSendAt(1, kT0));
  ASSERT_TRUE(p.CanSendAt(1000, kT0));
  // 2^44 µs times a 32-bit bitrate wraps to 0 in 64 bits.
  EXPECT_TRUE(p.CanSendAt(1000, kT0 + (1ull << 44)));
}

// Polls the pacer like a send thread (every stepUs) with a full queue of
// packets, on a simulated clock, and answers the bytes let out in durationUs.
uint64_t SimulatedBytes(uint32_t bitrate, uint32_t packet, uint64_t stepUs, uint64_t durationUs) {
  PacedSender p;
  p.setBitrate(true, bitrate);
  uint64_t sent = 0;
  for (uint64_t t = 0; t < durationUs; t += stepUs) {
    while (p.CanSendAt(packet, kT0 + t)) sent += packet;
  }
  return sent;
}

TEST(PacedSenderTest, LongRunRateMatchesTheBitrate) {
  struct Case {
    uint32_t bitrate;
    uint32_t packet;
    uint64_t stepUs;
  } cases[] = {
      {8000000, 1000, 200}, {1000000, 1000, 200}, {300000, 1440, 200},
      {50000000, 1200, 200}, {8000000, 1000, 7},  {2000000, 200, 1000},
  };
  const uint64_t duration = 2000000;  // 2 s simulated
  for (const Case& c : cases) {
    const double expected = static_cast<double>(c.bitrate) / 8.0 * (duration / 1e6);
    const double got = static_cast<double>(SimulatedBytes(c.bitrate, c.packet, c.stepUs, duration));
    EXPECT_LE(got, expected * 1.05 + 2 * c.packet) << c.bitrate << " " << c.packet << " " << c.stepUs;
    EXPECT_GE(got, expected * 0.95 - 2 * c.packet) << c.bitrate << " " << c.packet << " " << c.stepUs;
  }
}

TEST(PacedSendThreadTest, BusyModeFollowsTheLastAddedSocket) {
  ASSERT_EQ(0u, WNET_InitGlobals());
  {
    CEventUdpSock a, b, c;
    CUdpPackAllocator packets;
    packets.SetMemoryAllocator(WNET_GetMemoryAllocator());
    WBASE_NOTIFY n{};
    a.SetSockId(1);
    b.SetSockId(3);
    c.SetSockId(5);
    // Only the own-sender flag matters here; it is set by creation.
    uint16_t port = testing_support::FreeLoopbackPort(true);
    b.SetAllocator(&packets, nullptr);
    PacedSender pacer;
    b.SetAllocator(&packets, &pacer);
    ASSERT_EQ(0u, b.Create(0, port, true, &n, 0));

    CEpolSendThread t;
    EXPECT_FALSE(t.IsRunning());
    t.AddSock(&a);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(200u, t.GetSleepUs());
    t.AddSock(&b);
    EXPECT_EQ(0u, t.GetSleepUs());
    t.AddSock(&c);
    EXPECT_EQ(200u, t.GetSleepUs());
    t.AddSock(&c);  // once only
    EXPECT_EQ(3u, t.GetSockCount());

    t.RemoveSock(&a);
    t.RemoveSock(&b);
    EXPECT_TRUE(t.IsRunning());
    t.RemoveSock(&c);
    EXPECT_FALSE(t.IsRunning());
    t.AddSock(&a);
    EXPECT_TRUE(t.IsRunning());
    t.RemoveSock(&a);
    EXPECT_FALSE(t.IsRunning());
    b.Close();
  }
  WNET_FreeGlobals();
}

// With nothing queued the send thread sleeps instead of running a round
// every 200 µs; a queued datagram wakes it at once.
TEST(PacedSendThreadTest, SleepsWhileNothingIsQueuedAndWakesForADatagram) {
  ASSERT_EQ(0u, WNET_InitGlobals());
  {
    CUdpPackAllocator packets;
    packets.SetMemoryAllocator(WNET_GetMemoryAllocator());
    PacedSender pacer;
    pacer.setBitrate(true, 8000000);
    CEventUdpSock tx;
    tx.SetSockId(1);
    tx.SetAllocator(&packets, &pacer);
    WBASE_NOTIFY n{};
    ASSERT_EQ(0u, tx.Create(0, testing_support::FreeLoopbackPort(true), false, &n, 0));

    sockaddr_in a{};
    const int rx = BoundLoopbackUdp(&a);
    ASSERT_GE(rx, 0);
    timeval tv{20, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    CEpolSendThread t;
    t.AddSock(&tx);
    ASSERT_TRUE(WaitUntil([&] { return t.GetRoundCount() >= 1; }, std::chrono::seconds(20)));
    // Idle for a while: polling would run hundreds of rounds here (one per
    // 200 µs); a sleeping thread runs none (its bounded sleep is 1 s).
    const uint64_t before = t.GetRoundCount();
    timespec idle{0, 200 * 1000 * 1000};
    nanosleep(&idle, nullptr);
    EXPECT_LE(t.GetRoundCount() - before, 1u) << "the send thread polls an empty queue";

    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(0u, tx.Send(data, sizeof(data), htonl(INADDR_LOOPBACK), ntohs(a.sin_port)));
    uint8_t buf[16];
    // Well within the 20 s bound, and long before the idle sleep's own bound
    // could have let it out on a slow machine.
    EXPECT_EQ(4, recv(rx, buf, sizeof(buf), 0));
    close(rx);
    t.RemoveSock(&tx);
    EXPECT_FALSE(t.IsRunning());
    tx.Close();
  }
  WNET_FreeGlobals();
}

bool CountNotify(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

uint64_t MonoUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000ull;
}

TEST(PacedManagerTest, PacedStreamKeepsToTheBitrate) {
  ASSERT_EQ(0u, WNET_InitGlobals());
  {
    CEventUdpManager mgr;
    ASSERT_EQ(0u, mgr.Start(WNET_GetMemoryAllocator(), WNET_GetTimerManager(), 100));
    const uint32_t bitrate = 800000;  // 100,000 bytes per second
    mgr.SetPaced(true, bitrate);
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &CountNotify);

    uint32_t tx = 0;
    for (int i = 0; i < 20 && tx == 0; ++i) tx = mgr.CreateSock(0, testing_support::FreeLoopbackPort(true), false, &n, 0);
    ASSERT_NE(0u, tx);
    ASSERT_NE(nullptr, mgr.GetSock(tx)->GetPacer());

    // The receiver timestamps each datagram on the monotonic clock.
    sockaddr_in a{};
    const int rx = BoundLoopbackUdp(&a);
    ASSERT_GE(rx, 0);
    int big = 4 << 20;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    timeval tv{10, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    const int count = 120;
    const uint32_t size = 1000;
    std::vector<uint8_t> data(size, 7);
    for (int i = 0; i < count; ++i) ASSERT_EQ(0u, mgr.Send(tx, data.data(), size, htonl(INADDR_LOOPBACK), ntohs(a.sin_port)));

    std::vector<uint8_t> buf(2048);
    uint64_t first = 0, last = 0;
    int got = 0;
    for (; got < count; ++got) {
      const ssize_t r = recv(rx, buf.data(), buf.size(), 0);
      if (r < 0) break;
      last = MonoUs();
      if (got == 0) first = last;
    }
    close(rx);
    ASSERT_EQ(count, got);
    // Bytes after the first datagram cannot leave faster than the bitrate
    // allows (a slower machine only stretches the span).
    const double spanS = static_cast<double>(last - first) / 1e6;
    const double minSpanS = static_cast<double>(count - 1) * size * 8.0 / bitrate;  // 1.19 s
    EXPECT_GE(spanS, minSpanS * 0.8) << "bytes left faster than the bitrate";
    mgr.Stop();
  }
  WNET_FreeGlobals();
}

}  // namespace
