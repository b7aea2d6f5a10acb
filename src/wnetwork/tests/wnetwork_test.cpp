/*
 * Exercises the network component through CFWNetwork with real loopback sockets and local proxy
 * servers. The fixture counts open descriptors before the test body, releases the network after it
 * and compares the count, so a socket left open fails the test that left it. Traffic tests follow
 * one path: create sockets with an Inbox as notify target, send, wait for the announcement, pop
 * the event by socket id, check it and give it back. The managers and the send counters are
 * reached through free functions and belong to the process, not to one test, so tests read
 * starting values rather than assume them.
 */
#include "wnetwork/wnetwork.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/wtime.h"
#include "testing/proxyservers.h"
#include "testing/socketfixtures.h"
#include "testing/temphome.h"
#include "wnetwork/ping.h"
#include "wnetwork/socketlisteners.h"

using namespace WNET_NETWORK;
using testing_support::CountOpenDescriptors;
using testing_support::FreeLoopbackPort;
using testing_support::WaitUntil;

namespace {

uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

using testing_support::CapturingLog;

// Records every announcement (event type, socket id) made to it.
struct Inbox {
  // Guards told: Tell may run on a thread of the layer while the test thread polls Saw.
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint64_t>> told;
  WBASE_NOTIFY notify{};
  Inbox() {
    notify.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify, &Inbox::Tell);
    notify.msgId = 201;
    // Tell is static and finds its Inbox through this pointer, so an Inbox must stay at its
    // address for as long as a socket may still announce to it.
    notify.user = this;
  }
  static bool Tell(uint32_t, uint32_t event, uint64_t param, uint64_t, void* user) {
    Inbox* self = static_cast<Inbox*>(user);
    std::lock_guard<std::mutex> g(self->mu);
    self->told.emplace_back(event, param);
    return true;
  }
  bool Saw(uint32_t event) {
    std::lock_guard<std::mutex> g(mu);
    // Looks at the whole history, not just the newest entry, so an announcement made before the
    // wait began still counts.
    return std::any_of(told.begin(), told.end(), [&](const auto& t) { return t.first == event; });
  }
};

// One fixture object is built per test. log_ is declared before net_ and so is destroyed after it,
// which keeps the logger valid while the component goes away.
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fdsBefore_ = CountOpenDescriptors();
    WNET_SetLogger(&log_, 9);
  }
  void TearDown() override {
    net_.ReleaseNetwork();
    // Locals of the test body, such as echo and proxy servers, are destroyed before TearDown runs,
    // so a difference here comes from what outlived the body or the release.
    EXPECT_EQ(CountOpenDescriptors(), fdsBefore_);
  }
  // Logging is forgotten when the layer stops; set it again for each start.
  bool Start(uint32_t tcp, uint32_t udp, uint32_t maxTcp = 1000, uint32_t maxUdp = 1000) {
    WNET_SetLogger(&log_, 9);
    return net_.Init(tcp, udp, maxTcp, maxUdp, "");
  }
  CapturingLog log_;
  CFWNetwork net_{nullptr, nullptr};
  int fdsBefore_ = 0;
};

}  // namespace

// Sends one datagram from socket A to socket B and checks that payload, sender address and user
// data arrive in the event popped from B.
TEST_F(NetworkTest, UdpDatagramBetweenTwoSocketsOfTheComponent) {
  ASSERT_TRUE(Start(1, 1));
  Inbox a, b;
  const uint32_t lo = Ip("127.0.0.1");
  // A port seen free may be taken by a test running beside this one before
  // the socket binds it: such a refusal is retried on another port (a
  // refused creation gives no id, so the ids still count from 1).
  auto bindFree = [&](Inbox* inbox, uint64_t user, uint16_t* port) {
    // 0 means no socket was created, so it serves both as the start value and as the condition to
    // try again, at most 20 times.
    uint32_t id = 0;
    for (int attempt = 0; attempt < 20 && id == 0; ++attempt) {
      *port = FreeLoopbackPort(true);
      id = net_.CreateUdpSock(lo, *port, 0, &inbox->notify, user);
    }
    return id;
  };
  uint16_t portA = 0;
  uint16_t portB = 0;
  const uint32_t idA = bindFree(&a, 0xA, &portA);
  const uint32_t idB = bindFree(&b, 0xB, &portB);
  EXPECT_EQ(idA, 1u);
  EXPECT_EQ(idB, 2u);

  std::vector<uint8_t> payload(200);
  // Multiplying by 7 and keeping the low byte gives 200 different values (index 37 gives 259,
  // stored as 3), so a shifted or repeated byte fails the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(net_.SendUdp(idA, payload.data(), static_cast<uint32_t>(payload.size()), lo, portB), 0u);
  // Delivery is asynchronous and a pop on an empty queue answers null, so the announcement is
  // awaited before popping.
  ASSERT_TRUE(WaitUntil([&] { return b.Saw(WNET_EVENT_UDP_RECV_DATA); }));
  WNET_EVENT* ev = net_.PopUdpEvent(idB, 0);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->eventId, WNET_EVENT_UDP_RECV_DATA);
  EXPECT_EQ(ev->sockId, idB);
  ASSERT_EQ(ev->dataLen, payload.size());
  EXPECT_EQ(std::memcmp(ev->data, payload.data(), payload.size()), 0);
  EXPECT_EQ(ev->remoteIp, lo);
  EXPECT_EQ(ev->remotePort, portA);
  // The value passed at creation comes back with the event, which lets a receiver serving several
  // sockets tell them apart.
  EXPECT_EQ(ev->userData, 0xBu);
  EXPECT_EQ(net_.ReleaseUdpEvent(idB, ev), 0u);
  // One datagram makes exactly one receive event; after it the queue is empty again.
  EXPECT_EQ(net_.PopUdpEvent(idB, 0), nullptr);

  // The order is packets sent, packets received, bytes sent, bytes received. The 9s make sure that
  // the 0 expected in tcp[0] was written by the call.
  uint32_t tcp[4] = {9, 9, 9, 9}, udp[4] = {};
  ASSERT_EQ(net_.GetStatistics(tcp, udp), 0u);
  EXPECT_GE(udp[0], 1u);
  EXPECT_GE(udp[1], 1u);
  EXPECT_GE(udp[2], 200u);
  EXPECT_GE(udp[3], 200u);
  EXPECT_EQ(tcp[0], 0u);

  // Both sockets are closed while a and b still exist, because their notify records lead into
  // those objects.
  EXPECT_EQ(net_.CloseUdpSock(idA), 0u);
  EXPECT_EQ(net_.CloseUdpSock(idB), 0u);
}

// Takes a connection through its whole life inside one component: listen, connect, send, accept,
// receive, close. The id ranges checked on the way are what the component routes by: 1 to 63 for
// listen sockets, 256 and up for connections.
TEST_F(NetworkTest, TcpConnectToAListenSocketOfTheComponent) {
  ASSERT_TRUE(Start(1, 1));
  Inbox listener, client;
  const uint16_t port = FreeLoopbackPort();
  const uint32_t lo = Ip("127.0.0.1");
  const uint32_t listenId = net_.AddListen(lo, port, &listener.notify);
  ASSERT_GE(listenId, 1u);
  ASSERT_LE(listenId, 63u);

  // Listen ids reach the listen manager: only it knows the accept time-out option.
  uint32_t timeout = 5000, len = 4;
  EXPECT_EQ(net_.SetTcpSockOpt(listenId, WNET_LISTEN_OPT_ACCEPT_TIMEOUT, &timeout, &len), 0u);
  // Cleared so that the 5000 read back must come from the listen manager and not from the
  // variable's old content.
  timeout = 0;
  len = 4;
  EXPECT_EQ(net_.GetTcpSockOpt(listenId, WNET_LISTEN_OPT_ACCEPT_TIMEOUT, &timeout, &len), 0u);
  EXPECT_EQ(timeout, 5000u);

  const uint32_t sock = net_.ConnectTcpSock(lo, port, 5000, &client.notify, 0xC);
  ASSERT_GE(sock, 256u);
  // TCP ids reach the TCP manager, which does not know that option.
  len = 4;
  EXPECT_EQ(net_.SetTcpSockOpt(sock, WNET_LISTEN_OPT_ACCEPT_TIMEOUT, &timeout, &len), WNET_OPT_NOT_SUPPORTED);

  const std::string hello = "hello over loopback";
  // No connect event is awaited first, so 0 here means the data was accepted for sending. Arrival
  // is checked further down, on the accepted socket.
  ASSERT_EQ(net_.SendTcp(sock, reinterpret_cast<const uint8_t*>(hello.data()), hello.size()), 0u);
  ASSERT_TRUE(WaitUntil([&] { return listener.Saw(WNET_EVENT_TCP_ACCEPTED); }));
  // The accept event is queued under the listen id, but its sockId names the new connection.
  WNET_EVENT* ev = net_.PopTcpEvent(listenId, 0);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->eventId, WNET_EVENT_TCP_ACCEPTED);
  // Copied out before the event is released, since the record must not be read after that.
  const uint32_t accepted = ev->sockId;
  EXPECT_GE(accepted, 256u);
  EXPECT_EQ(ev->remoteIp, lo);
  EXPECT_EQ(ev->localPort, port);
  net_.ReleaseTcpEvent(0, ev);

  Inbox server;
  EXPECT_EQ(net_.SetTcpSockNotify(accepted, &server.notify), 0u);
  std::string got;
  // TCP is a byte stream, so the 19 bytes may come in several events and are collected until
  // enough have arrived. Popping directly instead of asking the server Inbox also finds data that
  // arrived before its notify was set. Using >= ends the wait on surplus bytes too, which the
  // comparison below then reports.
  ASSERT_TRUE(WaitUntil([&] {
    while (WNET_EVENT* e = net_.PopTcpEvent(accepted, 0)) {
      if (e->eventId == WNET_EVENT_TCP_RECV_DATA) got.append(reinterpret_cast<const char*>(e->data), e->dataLen);
      net_.ReleaseTcpEvent(accepted, e);
    }
    return got.size() >= hello.size();
  }));
  EXPECT_EQ(got, hello);

  uint32_t tcp[4] = {}, udp[4] = {};
  ASSERT_EQ(net_.GetStatistics(tcp, udp), 0u);
  EXPECT_GE(tcp[0], 1u);
  EXPECT_GE(tcp[2], hello.size());

  EXPECT_EQ(net_.CloseTcpSock(sock), 0u);
  EXPECT_EQ(net_.CloseTcpSock(accepted), 0u);
  EXPECT_EQ(net_.RemoveListen(listenId), 0u);
}

// Probes both sides of the border between the two id ranges and tells from the answers which
// manager was reached.
TEST_F(NetworkTest, IdRoutingBetweenListenAndTcpManagers) {
  ASSERT_TRUE(Start(1, 1));
  Inbox in;
  uint32_t value = 1000, len = 4;
  // 63 and 255 go to the listen manager: a free entry and an id it never has.
  EXPECT_EQ(net_.SetTcpSockNotify(63, &in.notify), WNET_FAILED);
  EXPECT_EQ(net_.SetTcpSockNotify(255, &in.notify), WNET_FAILED);
  EXPECT_EQ(net_.SetTcpSockOpt(255, WNET_LISTEN_OPT_ACCEPT_TIMEOUT, &value, &len), WNET_FAILED);
  EXPECT_EQ(net_.PopTcpEvent(63, 0), nullptr);
  // 256 goes to the TCP manager.
  len = 4;
  // Compared with a direct call to the TCP manager, so the check proves the route without fixing
  // which code that manager gives for an unknown id.
  EXPECT_EQ(net_.SetTcpSockOpt(256, WNET_LISTEN_OPT_ACCEPT_TIMEOUT, &value, &len),
            WNET_GetTcpManager()->SetSockOpt(256, WNET_LISTEN_OPT_ACCEPT_TIMEOUT, &value, &len));
  // WNET_NO_OBJECT is the answer for a manager that does not exist; any other result shows that
  // the TCP manager was there to be asked.
  EXPECT_NE(net_.SetTcpSockNotify(256, &in.notify), WNET_NO_OBJECT);
}

// Fixes the three forms of the answer when a manager is absent: id-returning calls give 0,
// pointer-returning calls give null, and the remaining calls give WNET_NO_OBJECT, apart from
// GetStatistics, which gives 1.
TEST_F(NetworkTest, MissingManagersAnswer17ZeroOrNone) {
  Inbox in;
  uint8_t byte = 1;
  int v = 0;
  // Nothing started at all.
  EXPECT_EQ(net_.CreateUdpSock(Ip("127.0.0.1"), 5000, 0, &in.notify, 0), 0u);
  EXPECT_EQ(net_.SendUdp(1, &byte, 1, Ip("127.0.0.1"), 5000), WNET_NO_OBJECT);
  EXPECT_EQ(net_.PopUdpEvent(1, 0), nullptr);
  EXPECT_EQ(net_.Ping(Ip("127.0.0.1"), &in.notify), WNET_NO_OBJECT);
  EXPECT_EQ(net_.GetPingResult(Ip("127.0.0.1"), &v, &v, &v), WNET_NO_OBJECT);
  EXPECT_EQ(net_.AllocUdpEvent(), nullptr);

  // With TCP switched off, the listen manager is absent too: it comes and goes with the TCP side.
  ASSERT_TRUE(Start(0, 1));
  EXPECT_EQ(WNET_GetTcpManager(), nullptr);
  EXPECT_EQ(WNET_GetListenManager(), nullptr);
  EXPECT_EQ(net_.ConnectTcpSock(Ip("127.0.0.1"), 5000, 0, &in.notify, 0), 0u);
  EXPECT_EQ(net_.SendTcp(256, &byte, 1), WNET_NO_OBJECT);
  EXPECT_EQ(net_.ForceSendTcp(256, &byte, 1), WNET_NO_OBJECT);
  EXPECT_EQ(net_.AddListen(0, FreeLoopbackPort(), &in.notify), 0u);
  EXPECT_EQ(net_.RemoveListen(1), WNET_NO_OBJECT);
  // 5 lies in the listen range and 300 in the TCP range, so both routes are tried with their
  // manager absent.
  EXPECT_EQ(net_.SetTcpSockNotify(5, &in.notify), WNET_NO_OBJECT);
  EXPECT_EQ(net_.SetTcpSockNotify(300, &in.notify), WNET_NO_OBJECT);
  EXPECT_EQ(net_.PopTcpEvent(300, 0), nullptr);
  EXPECT_EQ(net_.CloseTcpSock(300), WNET_NO_OBJECT);
  EXPECT_EQ(net_.PauseTcpRecv(300, 1), WNET_NO_OBJECT);
  uint32_t tcp[4], udp[4];
  // One absent manager is enough for the 1, although the UDP manager is running.
  EXPECT_EQ(net_.GetStatistics(tcp, udp), 1u);
  // The UDP side works.
  const uint32_t id = net_.CreateUdpSock(Ip("127.0.0.1"), FreeLoopbackPort(true), 0, &in.notify, 0);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(net_.CloseUdpSock(id), 0u);
}

TEST_F(NetworkTest, ProxySettingsCopyRules) {
  ASSERT_TRUE(Start(1, 1));
  WNET_PROXY_SETTINGS s{};
  ASSERT_EQ(net_.GetProxy(&s), 0u);
  EXPECT_EQ(s.type, WNET_PROXY_NONE);
  EXPECT_EQ(net_.GetProxy(nullptr), WNET_INVALID_ARG);

  s.type = WNET_PROXY_SOCKS5;
  std::strcpy(s.host, "127.0.0.1");
  s.port = 1080;
  std::strcpy(s.user, "u");
  std::strcpy(s.password, "p");
  EXPECT_EQ(net_.SetProxy(&s), 0u);
  s = WNET_PROXY_SETTINGS{};  // the layer keeps its own copy
  ASSERT_EQ(net_.GetProxy(&s), 0u);
  EXPECT_EQ(s.type, WNET_PROXY_SOCKS5);
  EXPECT_STREQ(s.host, "127.0.0.1");

  // A null argument only sets the type to none. Host, port and user of the earlier call stay, as
  // the checks below show.
  EXPECT_EQ(net_.SetProxy(nullptr), 0u);
  ASSERT_EQ(net_.GetProxy(&s), 0u);
  EXPECT_EQ(s.type, WNET_PROXY_NONE);
  EXPECT_STREQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 1080);
  EXPECT_STREQ(s.user, "u");
}

// The return value separates a bad argument, a failed test and a working proxy, while the
// connection count of the target shows whether traffic really reached it.
TEST_F(NetworkTest, TestProxyOutcomes) {
  ASSERT_TRUE(Start(1, 1));
  testing_support::TcpEchoServer target;
  const char* lo = "127.0.0.1";
  EXPECT_EQ(net_.TestProxy(nullptr, lo, target.port()), WNET_INVALID_ARG);

  WNET_PROXY_SETTINGS s{};
  std::strcpy(s.host, lo);
  // While the type is none or unknown, the proxy port is the target's own, so a connection to
  // either address would show up in accepted().
  s.port = target.port();
  s.type = WNET_PROXY_NONE;
  EXPECT_EQ(net_.TestProxy(&s, lo, target.port()), 0u);
  s.type = 0x4010;
  EXPECT_EQ(net_.TestProxy(&s, lo, target.port()), WNET_FAILED);
  EXPECT_EQ(target.accepted(), 0);  // neither opened a connection

  s.type = WNET_PROXY_SOCKS5;
  const testing_support::RefusingPort noProxy;
  // Connections to this port are refused, so the type is valid but no proxy can be reached.
  s.port = noProxy.port();
  EXPECT_EQ(net_.TestProxy(&s, lo, target.port()), WNET_FAILED);

  testing_support::DanteServer dante(testing_support::DanteServer::Auth::kNone);
  ASSERT_TRUE(dante.Start());
  s.port = dante.port();
  for (uint32_t type : {WNET_PROXY_SOCKS5, WNET_PROXY_SOCKS4}) {
    s.type = type;
    EXPECT_EQ(net_.TestProxy(&s, lo, target.port()), 0u) << type;
  }
  // One connection for each of the two proxy types, on top of the 0 checked earlier. The server
  // counts on its own schedule, hence the wait.
  EXPECT_TRUE(WaitUntil([&] { return target.accepted() == 2; }));
  // The test used the given settings, not the layer's own.
  WNET_PROXY_SETTINGS own{};
  net_.GetProxy(&own);
  EXPECT_EQ(own.type, WNET_PROXY_NONE);
}

// Runs without Start: the lookup needs no manager. Unlike most calls of the component, it answers
// 1 for success and 0 for failure.
TEST_F(NetworkTest, LocalAddressTowardsADestination) {
  uint32_t ip = 7;
  uint16_t port = 7;
  const uint32_t zero = 0;
  const uint16_t somePort = 9;
  // The 7s put in beforehand show that a destination of 0 does not leave the outputs alone but
  // overwrites them with 0.
  EXPECT_EQ(net_.GetLocalAddress(&ip, &port, &zero, &somePort), 0u);
  EXPECT_EQ(ip, 0u);
  EXPECT_EQ(port, 0);

  const uint32_t lo = Ip("127.0.0.1");
  const uint16_t dest = FreeLoopbackPort(true);
  // Nothing listens on dest, and the call still succeeds: finding the local address needs no peer.
  ASSERT_EQ(net_.GetLocalAddress(&ip, &port, &lo, &dest), 1u);
  EXPECT_EQ(ip, lo);
  EXPECT_NE(port, 0);

  const uint32_t broadcast = 0xFFFFFFFFu;
  ip = 7;
  port = 7;
  // Success does not promise a usable address: for the broadcast destination the answer is 1 while
  // ip and port are both 0.
  ASSERT_EQ(net_.GetLocalAddress(&ip, &port, &broadcast, &dest), 1u);
  EXPECT_EQ(ip, 0u);  // the unconnected socket's own address
  EXPECT_EQ(port, 0);
}

TEST_F(NetworkTest, StatisticsNeedBothPointers) {
  ASSERT_TRUE(Start(1, 1));
  uint32_t counters[4];
  EXPECT_EQ(net_.GetStatistics(counters, nullptr), 1u);
  EXPECT_EQ(net_.GetStatistics(nullptr, counters), 1u);
}

// Drives the process-wide counters to one below the period, checks that no line was written, then
// adds the success that triggers the line and clears both counts.
TEST_F(NetworkTest, SendStatisticsLineEveryMillionSuccesses) {
  ASSERT_TRUE(Start(0, 1));
  // The line divides by the elapsed time; let the clock move past the base.
  const uint32_t base = WBASELIB::GetTickMs();
  ASSERT_TRUE(WaitUntil([&] { return WBASELIB::GetTickMs() != base; }));
  // Earlier sends of this process count too: start from where the counts are.
  uint32_t ok = 0, failed = 0;
  WNET_GetSendStatistics(&ok, &failed);
  const uint32_t failedBefore = failed;
  // A non-zero result code counts as a failure; failures do not move the success count towards the
  // period.
  for (int i = 0; i < 3; ++i) WNET_CountUdpSend(WNET_QUEUE_FULL);
  // Stops one short of the period: starting from ok = 0 it makes 999999 calls, so the next success
  // is number 1000000.
  for (uint32_t i = ok; i + 1 < kSendStatisticsPeriod; ++i) WNET_CountUdpSend(0);
  EXPECT_FALSE(log_.Has("Send succceed"));
  WNET_GetSendStatistics(&ok, &failed);
  EXPECT_EQ(ok, kSendStatisticsPeriod - 1);
  EXPECT_EQ(failed, failedBefore + 3);
  WNET_CountUdpSend(0);
  EXPECT_TRUE(log_.Has("Send succceed 1000000 packets, failed " + std::to_string(failedBefore + 3) +
                       " packets, use "));
  WNET_GetSendStatistics(&ok, &failed);
  EXPECT_EQ(ok, 0u);
  EXPECT_EQ(failed, 0u);

  // A real send counts too, by its result.
  uint8_t byte = 1;
  // Id 999 was never created, so both sends fail with the same code. They follow the reset above,
  // which makes the failed count exactly 2.
  EXPECT_EQ(net_.SendUdp(999, &byte, 1, Ip("127.0.0.1"), 9), net_.SendUdp(999, &byte, 1, Ip("127.0.0.1"), 9));
  WNET_GetSendStatistics(&ok, &failed);
  EXPECT_EQ(failed, 2u);
}

// A start that fails must leave nothing behind, neither what it created itself nor what an earlier
// successful start had left running.
TEST_F(NetworkTest, FailedStartUndoesEverything) {
  // A TCP maximum of 0 makes the TCP manager refuse to start.
  EXPECT_FALSE(Start(1, 1, 0, 1000));
  EXPECT_TRUE(log_.Has("Start tcp manager failed."));
  EXPECT_TRUE(log_.Has("WNET_Init failed."));
  EXPECT_EQ(WNET_GetTcpManager(), nullptr);
  EXPECT_EQ(WNET_GetUdpManager(), nullptr);
  EXPECT_EQ(WNET_GetListenManager(), nullptr);
  EXPECT_EQ(WNET_GetPing(), nullptr);
  EXPECT_FALSE(WNET_GlobalsStarted());

  // A failure after the UDP manager is already running stops it before it goes.
  ASSERT_TRUE(Start(0, 1));
  Inbox in;
  const uint32_t id = net_.CreateUdpSock(Ip("127.0.0.1"), FreeLoopbackPort(true), 0, &in.notify, 0);
  ASSERT_NE(id, 0u);
  // Asks for TCP alone with a maximum of 0. The failure also takes down the UDP manager of the
  // previous start, together with its open socket.
  EXPECT_FALSE(Start(1, 0, 0, 0));
  EXPECT_EQ(WNET_GetUdpManager(), nullptr);
  EXPECT_FALSE(WNET_GlobalsStarted());
  // Checked here as well as in TearDown, because ReleaseNetwork has not run yet: the failed start
  // itself must have closed the socket.
  EXPECT_EQ(CountOpenDescriptors(), fdsBefore_);
}

TEST_F(NetworkTest, SecondInitCreatesOnlyWhatIsMissing) {
  ASSERT_TRUE(Start(0, 1));
  IUdpManager* udp = WNET_GetUdpManager();
  ASSERT_TRUE(Start(1, 1));
  // The same pointer shows that the running UDP manager was kept, so ids handed out before the
  // second start stay valid.
  EXPECT_EQ(WNET_GetUdpManager(), udp);
  EXPECT_NE(WNET_GetTcpManager(), nullptr);
  EXPECT_NE(WNET_GetListenManager(), nullptr);
  EXPECT_TRUE(log_.Has("Init network library success,tcp = 1,udp = 1,max tcp count = 1000,max udp count = 1000."));
}

TEST_F(NetworkTest, PingThroughTheComponent) {
  ASSERT_TRUE(Start(1, 1));
  Inbox in;
  const uint32_t lo = Ip("127.0.0.1");
  ASSERT_EQ(net_.Ping(lo, &in.notify), 0u);
  ASSERT_TRUE(WaitUntil([&] { return in.Saw(WNET_EVENT_PING_RESULT); }));
  int mn = 0, mx = 0, avg = 0;
  ASSERT_EQ(net_.GetPingResult(lo, &mn, &mx, &avg), 0u);
  EXPECT_LT(mx, 15000);
  // An address that was never pinged gives 1, distinct from the WNET_NO_OBJECT given when there is
  // no ping object.
  EXPECT_EQ(net_.GetPingResult(Ip("127.0.0.2"), &mn, &mx, &avg), 1u);
  // Cancelled with the same address and notify record as the request, while the Inbox still
  // exists.
  EXPECT_EQ(net_.CancelPing(lo, &in.notify), 0u);
  EXPECT_EQ(net_.Ping(lo, nullptr), WNET_INVALID_ARG);
}

// Event records do not depend on the TCP manager: only UDP is started, and AllocTcpEvent still
// delivers. Releasing takes 0 as socket id, and a null event is accepted.
TEST_F(NetworkTest, EventRecordsFromThePool) {
  ASSERT_TRUE(Start(0, 1));
  WNET_EVENT* a = net_.AllocTcpEvent();
  WNET_EVENT* b = net_.AllocUdpEvent();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->buffer, nullptr);
  EXPECT_EQ(net_.ReleaseTcpEvent(0, a), 0u);
  EXPECT_EQ(net_.ReleaseUdpEvent(0, b), 0u);
  EXPECT_EQ(net_.ReleaseUdpEvent(0, nullptr), 0u);
}

// Uses a heap object instead of the fixture's member, because the reference count decides its
// lifetime.
TEST(NetworkComponent, QueryInterface) {
  CFWNetwork* net = new CFWNetwork(nullptr, nullptr);
  net->NonDelegatingAddRef();
  EXPECT_EQ(net->NonDelegatingQueryInterface(IID_IWNetwork, nullptr), E_POINTER);
  void* out = nullptr;
  ASSERT_EQ(net->NonDelegatingQueryInterface(IID_IWNetwork, &out), S_OK);
  // Compared after a cast to the interface, since a base class part may lie at another address
  // than the object itself.
  EXPECT_EQ(out, static_cast<IWNetwork*>(net));
  // One reference from NonDelegatingAddRef and one added by the successful query; the caller owes
  // a Release for the second.
  EXPECT_EQ(net->RefCount(), 2u);
  static_cast<IWNetwork*>(out)->Release();
  const GUID other = {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
  out = nullptr;
  EXPECT_EQ(net->NonDelegatingQueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Gives back the last reference, which ends the object; a delete after it would be a second one.
  net->NonDelegatingRelease();
}
