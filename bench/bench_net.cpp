// Loopback costs of the socket layer next to plain sockets in the same
// program: UDP datagrams (send, receive, give the event back) and TCP
// messages (send, collect all bytes on the accepted side).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "framework/wtime.h"
#include "testing/netlayer.h"
#include "wnetwork/wnetwork.h"

using namespace WNET_NETWORK;

namespace {

constexpr uint32_t kWaitMs = 2000;

using testing_support::FreePort;
using testing_support::LoopbackIp;

bool Ignore(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

WBASE_NOTIFY QuietNotify() {
  WBASE_NOTIFY n{};
  n.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&n, &Ignore);
  n.msgId = 201;
  return n;
}

// One started layer for the whole program.
CFWNetwork& Net() {
  static CFWNetwork* net = [] {
    CFWNetwork* n = new CFWNetwork(nullptr, nullptr);
    n->Init(1, 1, 1000, 1000, "");
    return n;
  }();
  return *net;
}

void BM_UdpComponent(benchmark::State& state) {
  CFWNetwork& net = Net();
  const WBASE_NOTIFY n = QuietNotify();
  const uint16_t portB = FreePort(SOCK_DGRAM);
  const uint32_t a = net.CreateUdpSock(LoopbackIp(), FreePort(SOCK_DGRAM), 0, &n, 0);
  const uint32_t b = net.CreateUdpSock(LoopbackIp(), portB, 0, &n, 0);
  if (a == 0 || b == 0) {
    state.SkipWithError("cannot create UDP sockets");
    return;
  }
  std::vector<uint8_t> payload(state.range(0), 0x5A);
  for (auto _ : state) {
    if (net.SendUdp(a, payload.data(), static_cast<uint32_t>(payload.size()), LoopbackIp(), portB) != 0) {
      state.SkipWithError("send failed");
      break;
    }
    const uint32_t start = WBASELIB::GetTickMs();
    WNET_EVENT* ev = nullptr;
    while ((ev = net.PopUdpEvent(b, 0)) == nullptr) {
      if (WBASELIB::GetTickMs() - start > kWaitMs) break;
      sched_yield();
    }
    if (ev == nullptr) {
      state.SkipWithError("datagram lost");
      break;
    }
    benchmark::DoNotOptimize(ev->data);
    net.ReleaseUdpEvent(b, ev);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
  net.CloseUdpSock(a);
  net.CloseUdpSock(b);
}
BENCHMARK(BM_UdpComponent)->Arg(200)->Arg(1200)->Arg(1440)->UseRealTime();

void BM_UdpPlain(benchmark::State& state) {
  const int a = socket(AF_INET, SOCK_DGRAM, 0);
  const int b = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = LoopbackIp();
  bind(b, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  socklen_t len = sizeof(to);
  getsockname(b, reinterpret_cast<sockaddr*>(&to), &len);
  timeval tv{2, 0};
  setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::vector<uint8_t> payload(state.range(0), 0x5A), in(2048);
  for (auto _ : state) {
    sendto(a, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    if (recvfrom(b, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen) <= 0) {
      state.SkipWithError("datagram lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
  close(a);
  close(b);
}
BENCHMARK(BM_UdpPlain)->Arg(200)->Arg(1200)->Arg(1440)->UseRealTime();

// Reads events of a TCP socket until want bytes arrived.
bool Collect(CFWNetwork& net, uint32_t sock, size_t want) {
  size_t got = 0;
  const uint32_t start = WBASELIB::GetTickMs();
  while (got < want) {
    WNET_EVENT* ev = net.PopTcpEvent(sock, 0);
    if (ev == nullptr) {
      if (WBASELIB::GetTickMs() - start > kWaitMs) return false;
      sched_yield();
      continue;
    }
    if (ev->eventId == WNET_EVENT_TCP_RECV_DATA) got += ev->dataLen;
    net.ReleaseTcpEvent(sock, ev);
  }
  return true;
}

void BM_TcpComponent(benchmark::State& state) {
  CFWNetwork& net = Net();
  const WBASE_NOTIFY n = QuietNotify();
  const uint16_t port = FreePort(SOCK_STREAM);
  const uint32_t listenId = net.AddListen(LoopbackIp(), port, &n);
  const uint32_t client = listenId == 0 ? 0 : net.ConnectTcpSock(LoopbackIp(), port, 2000, &n, 0);
  if (client == 0) {
    state.SkipWithError("cannot connect");
    if (listenId != 0) net.RemoveListen(listenId);
    return;
  }
  // The listen side hands the connection over once its first bytes arrive.
  const uint8_t first = 1;
  net.SendTcp(client, &first, 1);
  uint32_t server = 0;
  const uint32_t start = WBASELIB::GetTickMs();
  while (server == 0 && WBASELIB::GetTickMs() - start < kWaitMs) {
    if (WNET_EVENT* ev = net.PopTcpEvent(listenId, 0)) {
      if (ev->eventId == WNET_EVENT_TCP_ACCEPTED) server = ev->sockId;
      net.ReleaseTcpEvent(listenId, ev);
    } else {
      sched_yield();
    }
  }
  if (server == 0 || !Collect(net, server, 1)) {
    state.SkipWithError("no accepted connection");
  } else {
    std::vector<uint8_t> message(state.range(0), 0x5A);
    for (auto _ : state) {
      if (net.ForceSendTcp(client, message.data(), static_cast<uint32_t>(message.size())) != 0 ||
          !Collect(net, server, message.size())) {
        state.SkipWithError("message lost");
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
    net.CloseTcpSock(server);
  }
  net.CloseTcpSock(client);
  net.RemoveListen(listenId);
}
// A message must be shorter than 64 KiB, so the large case is 64 KiB - 1.
BENCHMARK(BM_TcpComponent)->Arg(1024)->Arg(65535)->UseRealTime();

void BM_TcpPlain(benchmark::State& state) {
  const int lst = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = LoopbackIp();
  bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
  listen(lst, 1);
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  const int s = accept(lst, nullptr, nullptr);
  const int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  timeval tv{2, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::vector<uint8_t> message(state.range(0), 0x5A), in(65536);
  for (auto _ : state) {
    size_t sent = 0, got = 0;
    bool ok = true;
    // Interleave so a message larger than the socket buffers cannot stall.
    while (ok && got < message.size()) {
      if (sent < message.size()) {
        const ssize_t w = send(c, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) sent += static_cast<size_t>(w);
      }
      const ssize_t r = recv(s, in.data(), in.size(), sent < message.size() ? MSG_DONTWAIT : 0);
      if (r > 0) got += static_cast<size_t>(r);
      if (r == 0) ok = false;
    }
    if (!ok) {
      state.SkipWithError("connection lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
  close(c);
  close(s);
  close(lst);
}
BENCHMARK(BM_TcpPlain)->Arg(1024)->Arg(65535)->UseRealTime();

}  // namespace
