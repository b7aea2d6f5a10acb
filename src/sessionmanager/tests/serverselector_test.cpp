/*
 * Checks how a server address is chosen: a link text is parsed into items, their addresses are
 * measured with UDP probes, and Select returns the entries in order of preference. The ordering
 * and readiness rules are tested as plain functions on made-up items, the rest against the real
 * socket layer on loopback, with ProbePeer playing the server. Measured values stay in the
 * selector's cache, so a later Select on the same items depends on the earlier one. The network
 * has to be initialised before the writer and the selector that use it, and released after them.
 */
#include "sessionmanager/serverselector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/memoryallocator.h"
#include "sessionmanager/msgwriter.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "testing/wakeups.h"
#include "wnetwork/wnetwork.h"

using namespace WNET_NETWORK;
using testing_support::WaitUntil;

namespace {

// Takes numeric addresses only and returns them in network byte order, the form in which the items
// hold them.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// The real socket layer, with ICMP echo and the proxy setting under the
// test's control so that results do not depend on the machine's rights.
class TestNetwork : public CFWNetwork {
 public:
  TestNetwork() : CFWNetwork(nullptr, nullptr) {}
  // While this is set no ICMP echo is sent and Ping reports WNET_NO_OBJECT, so a measured time can
  // only come from a UDP probe.
  bool noPing = true;
  uint32_t proxyType = WNET_PROXY_NONE;
  uint32_t Ping(uint32_t ip, const WBASE_NOTIFY* notify) override {
    return noPing ? WNET_NO_OBJECT : CFWNetwork::Ping(ip, notify);
  }
  uint32_t GetProxy(WNET_PROXY_SETTINGS* s) override {
    uint32_t r = CFWNetwork::GetProxy(s);
    // Overwrites the type after the base call, so the test's choice wins over whatever the base
    // class filled in.
    if (s != nullptr) s->type = proxyType;
    return r;
  }
};

// A UDP peer on 127.0.0.1 that answers probes with probe replies.
struct ProbePeer {
  TestNetwork* net;
  CMsgWriter* writer;
  uint32_t sock = 0;
  uint16_t port = 0;
  // Written by the peer's thread and read by the test's, hence atomic, like the fields below.
  std::atomic<int> probes{0};
  std::atomic<uint32_t> lastWord1{0};
  std::atomic<bool> answer{true};
  std::atomic<bool> done{false};
  std::thread thread;

  // Does nothing with a notification because the peer's thread pops the events itself.
  static bool Ignore(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

  ProbePeer(TestNetwork* n, CMsgWriter* w) : net(n), writer(w) {
    WBASE_NOTIFY notify{};
    notify.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify, &Ignore);
    // Another program can take a port between the moment it is found free and the moment it is
    // opened, hence up to 20 tries. If all fail, sock stays 0, which the tests check before they
    // go on.
    for (int i = 0; i < 20 && sock == 0; ++i) {
      port = testing_support::FreeLoopbackPort(true);
      sock = net->CreateUdpSock(Ip("127.0.0.1"), port, 0, &notify, 0);
    }
    // Started last, since the loop uses sock from its first round.
    thread = std::thread([this] {
      while (!done) {
        WNET_EVENT* ev = net->PopUdpEvent(sock, 0);
        if (ev == nullptr) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        uint32_t w1 = 0, w2 = 0;
        if (ev->eventId == WNET_EVENT_UDP_RECV_DATA &&
            ReadProbe(ev->data, ev->dataLen, SESSION_PACKET_PROBE, &w1, &w2)) {
          ++probes;
          lastWord1 = w1;
          // Sends both words back unchanged to the address the probe came from. With answer off
          // the probe is still counted, which lets a test see that probing goes on.
          if (answer) writer->WriteProbeRep(sock, w1, w2, ev->remoteIp, ev->remotePort);
        }
        // Each popped event goes back to the network, whether it was a probe or not.
        net->ReleaseUdpEvent(sock, ev);
      }
    });
  }
  // The thread has to end before the socket it reads is closed. Tests declare the peer as a local,
  // so it is gone before TearDown releases the network.
  ~ProbePeer() {
    done = true;
    thread.join();
    net->CloseUdpSock(sock);
  }
};

struct SelectorTest : ::testing::Test {
  SelectorTest() : alloc(new CMemoryAllocator(nullptr, nullptr)) {
    // Lifetime goes by reference count: this reference is dropped in the destructor, and nothing
    // here deletes the allocator.
    alloc->NonDelegatingAddRef();
    alloc->Init(128, 0x40000, 2);
  }
  void SetUp() override {
    ASSERT_TRUE(net.Init(1, 1, 1000, 1000, ""));
    ASSERT_TRUE(writer.Init(&net, alloc));
    ASSERT_TRUE(selector.Init(&net, &writer, nullptr));
  }
  // Stops the selector before the writer and the network it works with go away. A test may already
  // have called StopAndClear, so a second call has to be harmless.
  void TearDown() override {
    selector.StopAndClear();
    writer.Clear();
    net.ReleaseNetwork();
  }
  ~SelectorTest() override { alloc->NonDelegatingRelease(); }

  // Parses the loopback link of a probe peer on `port`: its UDP address, and
  // its TCP address too when `withTcp`.
  bool ParsePeerLink(uint16_t port, bool withTcp, std::vector<ServerAddrItem>* items) {
    std::string link = "UDP:127.0.0.1:" + std::to_string(port);
    if (withTcp) link += ";TCP:127.0.0.1:" + std::to_string(port);
    // Mask 15 admits all four address types: TCP 1, UDP 2, HTTP 4 and KCP 8.
    return selector.Parse(link.c_str(), 15, items);
  }

  TestNetwork net;
  CMemoryAllocator* alloc;
  CMsgWriter writer;
  CServerSelector selector;
};

// By default a connectable, numeric, not preferred item. Address and port are the same for each,
// so comparisons turn on the ranking fields alone.
ServerAddrItem Item(uint16_t type, uint32_t value, uint8_t domain = 0, uint8_t preferred = 0, uint8_t able = 1) {
  ServerAddrItem i{};
  i.ip = Ip("10.0.0.1");
  i.port = 80;
  i.addrType = type;
  i.pingValue = value;
  i.ableConnected = able;
  i.preferred = preferred;
  i.domain = domain;
  return i;
}

}  // namespace

TEST_F(SelectorTest, ParsesAddressLinks) {
  struct Expect {
    const char* ip;
    uint16_t port, type;
    uint8_t domain;
  };
  struct Case {
    const char* link;
    // One bit per address type; mask 9 is 1 + 8 and lets only TCP and KCP items through.
    uint16_t mask;
    std::vector<Expect> items;
  };
  // Both IPv6 forms carry an IPv4 address in their last 32 bits, so a00:1 becomes 10.0.0.1. A port
  // is cut to 16 bits: 70000 - 65536 = 4464. An item with port 0, no port or an unknown type is
  // skipped without spoiling the others, and repeated items are kept once.
  const Case cases[] = {
      {"udp:127.0.0.1:5000;TCP:127.0.0.1:6000", 15, {{"127.0.0.1", 5000, 2, 0}, {"127.0.0.1", 6000, 1, 0}}},
      {"tCp:[64:ff9b::a00:1]:443;", 15, {{"10.0.0.1", 443, 1, 0}}},
      {"TCP:[::ffff:1.2.3.4]:80", 15, {{"1.2.3.4", 80, 1, 0}}},
      {"TCP:1.2.3.4:0;TCP:1.2.3.4;TCP:1.2.3.4:80;TCP:1.2.3.4:80;", 15, {{"1.2.3.4", 80, 1, 0}}},
      {"UDP:1.2.3.4:1;KCP:1.2.3.4:2", 1, {}},
      {"UDP:1.2.3.4:1;KCP:1.2.3.4:2;http:1.2.3.4:3;TCP:1.2.3.4:4", 9, {{"1.2.3.4", 2, 8, 0}, {"1.2.3.4", 4, 1, 0}}},
      {"HTTP:1.2.3.4:70000", 15, {{"1.2.3.4", 4464, 4, 0}}},
      {";;TCP:1.2.3.4:80;;", 15, {{"1.2.3.4", 80, 1, 0}}},
      {"FTP:1.2.3.4:21;garbage;TCP:;:::;TCP:1.2.3.4:x80", 15, {}},
      {"", 15, {}},
      {"TCP:255.255.255.255:80", 15, {}},
      {"KCP:localhost:9000", 15, {{"127.0.0.1", 9000, 8, 1}}},
      // The numeric item takes the name's mark; the resolved duplicate is not added.
      {"UDP:127.0.0.1:80;udp:localhost:80;TCP:localhost:81", 15,
       {{"127.0.0.1", 80, 2, 1}, {"127.0.0.1", 81, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // Starts with a leftover item: Parse replaces the contents, and leaves the list empty when
    // nothing in the link is usable.
    std::vector<ServerAddrItem> out{Item(1, 1)};
    EXPECT_EQ(selector.Parse(c.link, c.mask, &out), !c.items.empty());
    ASSERT_EQ(out.size(), c.items.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].ip, Ip(c.items[i].ip)) << i;
      EXPECT_EQ(out[i].port, c.items[i].port) << i;
      EXPECT_EQ(out[i].addrType, c.items[i].type) << i;
      EXPECT_EQ(out[i].domain, c.items[i].domain) << i;
      // A parsed item starts out unmeasured and counts as connectable until a connection fails.
      EXPECT_EQ(out[i].pingValue, kNoPingValue);
      EXPECT_EQ(out[i].ableConnected, 1);
    }
  }
  std::vector<ServerAddrItem> out;
  EXPECT_FALSE(selector.Parse(nullptr, 15, &out));
}

TEST_F(SelectorTest, NamesBehindAProxyAreDroppedOnceAnItemExists) {
  net.proxyType = WNET_PROXY_HTTP;
  std::vector<ServerAddrItem> out;
  EXPECT_TRUE(selector.Parse("TCP:1.2.3.4:80;TCP:localhost:80", 15, &out));
  EXPECT_EQ(out.size(), 1u);
  // The order in the link matters: here the name comes first, when the list is still empty, so it
  // is resolved and kept, and the number joins it.
  EXPECT_TRUE(selector.Parse("TCP:localhost:80;TCP:1.2.3.4:80", 15, &out));
  EXPECT_EQ(out.size(), 2u);
}

TEST(SelectorRules, OrderingRule) {
  struct Case {
    const char* what;
    ServerAddrItem a, b;
    // The result in each direction; both false means that neither item goes before the other.
    bool aFirst, bFirst;
  };
  // Criteria apply in turn: preferred, connectable, type (UDP, KCP, TCP, HTTP), then the lower
  // value. Between a name and a number the name may take up to twice as long: against 50 a name at
  // 90 wins, at 110 it loses, and at 100 neither is first.
  const Case cases[] = {
      {"preferred slow HTTP beats fast UDP", Item(4, 900, 0, 1), Item(2, 5), true, false},
      {"able HTTP beats unreachable UDP", Item(4, 900), Item(2, 5, 0, 0, 0), true, false},
      {"UDP at 500 beats TCP at 5", Item(2, 500), Item(1, 5), true, false},
      {"KCP beats TCP", Item(8, 500), Item(1, 5), true, false},
      {"TCP beats HTTP", Item(1, 500), Item(4, 5), true, false},
      {"UDP beats KCP", Item(2, 500), Item(8, 5), true, false},
      {"same type: lower value", Item(2, 30), Item(2, 80), true, false},
      {"both from names: lower value", Item(2, 80, 1), Item(2, 30, 1), false, true},
      {"name at 90 beats number at 50", Item(2, 90, 1), Item(2, 50), true, false},
      {"name at 110 loses to number at 50", Item(2, 110, 1), Item(2, 50), false, true},
      {"name at exactly twice: neither first", Item(2, 100, 1), Item(2, 50), false, false},
      {"silent address after answering one", Item(2, 2000), Item(2, 30), false, true},
      {"equal items: neither first", Item(2, 30), Item(2, 30), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CServerSelector::ComparePriority(c.a, c.b), c.aFirst) << c.what;
    EXPECT_EQ(CServerSelector::ComparePriority(c.b, c.a), c.bFirst) << c.what;
  }
}

TEST(SelectorRules, ReadinessRule) {
  auto cand = [](const char* ip, uint32_t value, uint8_t domain) {
    ServerAddrItem i = Item(2, value, domain);
    i.ip = Ip(ip);
    return i;
  };
  // A fixed clock; pending pings are given as start times before it, so now - 40 has waited 40 ms.
  const uint32_t now = 100000;
  struct Case {
    const char* what;
    std::vector<ServerAddrItem> candidates;
    std::vector<PendingPing> pending;
    // With waitAll each candidate needs a value, and the no-answer value 2000 counts as one.
    bool waitAll, ready;
  };
  // Without waitAll, waiting ends once no open ping can still beat the best known value. With 30
  // known, an address that has waited 10 may yet be faster, while one that has waited 40 cannot.
  // When a candidate comes from a name, only names count: the number at 5 does not end the wait,
  // but a name at 50 does once the open name has waited 60.
  const Case cases[] = {
      {"wait-all with one open", {cand("1.1.1.1", 30, 0), cand("2.2.2.2", kNoPingValue, 0)}, {}, true, false},
      {"wait-all all known", {cand("1.1.1.1", 30, 0), cand("2.2.2.2", 2000, 0)}, {}, true, true},
      {"best 30 while the open one waited 10",
       {cand("1.1.1.1", 30, 0), cand("2.2.2.2", kNoPingValue, 0)}, {{Ip("2.2.2.2"), now - 10}}, false, false},
      {"best 30 while the open one waited 40",
       {cand("1.1.1.1", 30, 0), cand("2.2.2.2", kNoPingValue, 0)}, {{Ip("2.2.2.2"), now - 40}}, false, true},
      {"nothing known yet", {cand("2.2.2.2", kNoPingValue, 0)}, {{Ip("2.2.2.2"), now - 40}}, false, false},
      {"open without pending ping does not count", {cand("2.2.2.2", kNoPingValue, 0)}, {}, false, true},
      {"names only: fast number ignored while a name is open",
       {cand("1.1.1.1", 5, 0), cand("3.3.3.3", kNoPingValue, 1)}, {{Ip("3.3.3.3"), now - 100}}, false, false},
      {"names only: known name beats the open name's wait",
       {cand("1.1.1.1", 5, 0), cand("3.3.3.3", 50, 1), cand("4.4.4.4", kNoPingValue, 1)},
       {{Ip("4.4.4.4"), now - 60}}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CServerSelector::IsSelectionReady(c.candidates, c.pending, now, c.waitAll), c.ready) << c.what;
  }
}

TEST_F(SelectorTest, ProbesAnsweredByALoopbackPeerGiveAValue) {
  // Parallel test programs compete for the fixed probe ports: this one needs
  // a probe socket, so it takes a port nobody holds.
  selector.SetProbePorts(testing_support::FreeLoopbackPort(true), 1);
  ASSERT_TRUE(selector.Start());
  ASSERT_NE(selector.ProbeSocket(), 0u);
  ProbePeer peer(&net, &writer);
  ASSERT_NE(peer.sock, 0u);
  std::vector<ServerAddrItem> items;
  ASSERT_TRUE(ParsePeerLink(peer.port, true, &items));
  std::vector<ServerAddrEntry> out;
  selector.Select(items, &out, true);
  ASSERT_EQ(out.size(), 2u);
  // Both items share one IP address, so the type decides and UDP goes before TCP.
  EXPECT_EQ(out[0].addrType, ADDR_TYPE_UDP);
  EXPECT_EQ(out[1].addrType, ADDR_TYPE_TCP);
  EXPECT_EQ(out[0].ip, Ip("127.0.0.1"));
  EXPECT_EQ(out[0].port, peer.port);
  // The selection ends with the first answer; the other probes may still be
  // on their way to the peer.
  EXPECT_TRUE(WaitUntil([&] { return peer.probes.load() == static_cast<int>(kProbeCount); }));
  // One round of probes serves both items, since they have the same IP address; a round for each
  // would give twice kProbeCount.
  EXPECT_EQ(peer.probes.load(), static_cast<int>(kProbeCount));
  EXPECT_EQ(peer.lastWord1.load(), ProbeAddressWord(Ip("127.0.0.1")));
  std::vector<ServerAddrItem> cache = selector.CacheSnapshot();
  ASSERT_EQ(cache.size(), 2u);
  // Below kPingNoAnswer means that a reply was really measured, for the TCP item as well as for
  // the UDP one.
  for (const ServerAddrItem& c : cache) EXPECT_LT(c.pingValue, kPingNoAnswer);

  // The cached value is reused: no new probes.
  selector.Select(items, &out, true);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(peer.probes.load(), static_cast<int>(kProbeCount));

  // A failed connection moves the item behind every connectable one.
  selector.UpdateAbleConnected(out[0], false);
  selector.Select(items, &out, true);
  ASSERT_EQ(out.size(), 2u);
  // Being connectable ranks above the type, so TCP now leads. The failed item is moved back but
  // not removed.
  EXPECT_EQ(out[0].addrType, ADDR_TYPE_TCP);
  EXPECT_EQ(out[1].addrType, ADDR_TYPE_UDP);
}

TEST_F(SelectorTest, SilentAddressGetsTheNoAnswerValue) {
  ASSERT_TRUE(selector.Start());
  ProbePeer peer(&net, &writer);
  ASSERT_NE(peer.sock, 0u);
  // Set before Select sends the first probe, so no probe gets a reply.
  peer.answer = false;
  std::vector<ServerAddrItem> items;
  ASSERT_TRUE(ParsePeerLink(peer.port, false, &items));
  std::vector<ServerAddrEntry> out;
  selector.Select(items, &out, false);
  // A silent address is still returned: no answer worsens its rank but does not rule it out.
  ASSERT_EQ(out.size(), 1u);
  std::vector<ServerAddrItem> cache = selector.CacheSnapshot();
  ASSERT_EQ(cache.size(), 1u);
  // Differs from kNoPingValue, which marks an item whose measurement is still open.
  EXPECT_EQ(cache[0].pingValue, kPingNoAnswer);
  EXPECT_EQ(selector.PendingCount(), 0u);
}

TEST_F(SelectorTest, SelectWithoutARunningThreadReturns) {
  // Never started: the caller must not wait for an answer that cannot come.
  std::vector<ServerAddrItem> items;
  ASSERT_TRUE(selector.Parse("UDP:127.0.0.1:9", 15, &items));
  // Filled beforehand, so the empty result shows that Select cleared the list and did not merely
  // leave it alone.
  std::vector<ServerAddrEntry> out{{1, 2, 3}};
  selector.Select(items, &out, true);
  EXPECT_TRUE(out.empty());
  // Empty input leaves the output alone.
  out = {{1, 2, 3}};
  selector.Select({}, &out, true);
  EXPECT_EQ(out.size(), 1u);
}

TEST_F(SelectorTest, StopWhileACallerWaitsReleasesTheCaller) {
  // Waits for the probes, so it needs a probe socket of its own.
  selector.SetProbePorts(testing_support::FreeLoopbackPort(true), 1);
  ASSERT_TRUE(selector.Start());
  ASSERT_NE(selector.ProbeSocket(), 0u);
  ProbePeer peer(&net, &writer);
  ASSERT_NE(peer.sock, 0u);
  // Without replies the selection stays open, which keeps the caller waiting inside Select.
  peer.answer = false;
  std::vector<ServerAddrItem> items;
  ASSERT_TRUE(ParsePeerLink(peer.port, false, &items));
  std::atomic<bool> returned{false};
  std::vector<ServerAddrEntry> out;
  std::thread caller([&] {
    selector.Select(items, &out, true);
    returned = true;
  });
  // A probe at the peer proves that the caller is already inside Select, so the stop below meets a
  // waiting call. This and the next check are EXPECTs because leaving the test before join would
  // destroy a running std::thread, which ends the program.
  EXPECT_TRUE(WaitUntil([&] { return peer.probes.load() > 0; }));
  selector.StopAndClear();
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(5000)));
  caller.join();
  // Nothing was measured before the stop.
  EXPECT_TRUE(out.empty());
  // Operations after the stop answer at once.
  selector.UpdateAbleConnected({Ip("127.0.0.1"), peer.port, ADDR_TYPE_UDP}, false);
  selector.Select(items, &out, true);
  EXPECT_TRUE(out.empty());
}

TEST_F(SelectorTest, WaitLimitBoundsACallerEvenWhileTheThreadRuns) {
  ASSERT_TRUE(selector.Start());
  // Bounds how long the caller waits, not the measurement, which goes on in the selector's thread.
  selector.SetWaitLimitMs(200);
  ProbePeer peer(&net, &writer);
  ASSERT_NE(peer.sock, 0u);
  peer.answer = false;
  std::vector<ServerAddrItem> items;
  ASSERT_TRUE(ParsePeerLink(peer.port, false, &items));
  std::vector<ServerAddrEntry> out;
  selector.Select(items, &out, true);  // returns after the limit, before the 2 s no-answer value
  EXPECT_TRUE(out.empty());
  // The measurement still completes and a later selection uses it.
  ASSERT_TRUE(WaitUntil([&] { return selector.CacheSnapshot().size() == 1; }));
  selector.SetWaitLimitMs(kSelectWaitLimitMs);
  // The cached value is the no-answer one, yet it is enough for the item to be listed.
  selector.Select(items, &out, true);
  EXPECT_EQ(out.size(), 1u);
}

namespace {

// When no probe port can be had (other programs hold them all), the selector
// runs without probes and still orders the items.
TEST_F(SelectorTest, WithoutAProbePortSelectionStillAnswers) {
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 in the zeroed address lets the system pick a free port, and binding it on all
  // interfaces keeps the selector from opening it on any of them. getsockname then tells which
  // port it was.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // The range is this one occupied port, so the selector has no other to fall back on.
  selector.SetProbePorts(ntohs(a.sin_port), 1);
  ASSERT_TRUE(selector.Start());
  EXPECT_EQ(selector.ProbeSocket(), 0u);
  ProbePeer peer(&net, &writer);
  ASSERT_NE(peer.sock, 0u);
  std::vector<ServerAddrItem> items;
  ASSERT_TRUE(ParsePeerLink(peer.port, true, &items));
  std::vector<ServerAddrEntry> out;
  selector.Select(items, &out, true);
  // With neither probe nor ICMP echo no ping is pending, and an open item without a pending ping
  // does not hold up the selection, so both are returned unmeasured.
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(peer.probes.load(), 0);
  close(holder);
}

}  // namespace

namespace {

// Counts the wake-ups of the threads the fixture starts.
class SelectorIdleTest : public SelectorTest {
 protected:
  // Constructed before SetUp runs, so it is in place before the network and selector threads
  // start.
  testing_support::WakeupCounter wakeups_;
};

}  // namespace

// With no ping in flight and no selection waiting the selector thread sleeps
// until a selection comes, and one that comes after a quiet spell is answered
// from the probes as before.
TEST_F(SelectorIdleTest, IdleSelectorSleepsAndSelectsAtOnceAfterwards) {
  selector.SetProbePorts(testing_support::FreeLoopbackPort(true), 1);
  ASSERT_TRUE(selector.Start());
  // A thread that woke every 100 ms would add about 10 wake-ups in this second and break the limit
  // of 8.
  EXPECT_LE(wakeups_.OverPause(1000), 8u) << "the idle selector or network threads wake by the clock";
  ProbePeer peer(&net, &writer);  // its reader looks every millisecond: started after the pause
  ASSERT_NE(peer.sock, 0u);
  std::vector<ServerAddrItem> items;
  ASSERT_TRUE(ParsePeerLink(peer.port, false, &items));
  std::vector<ServerAddrEntry> out;
  selector.Select(items, &out, true);
  ASSERT_EQ(out.size(), 1u);
  std::vector<ServerAddrItem> cache = selector.CacheSnapshot();
  ASSERT_EQ(cache.size(), 1u);
  // A value below kPingNoAnswer shows that the sleeping thread woke, sent its probes and took in a
  // reply.
  EXPECT_LT(cache[0].pingValue, kPingNoAnswer);
}
