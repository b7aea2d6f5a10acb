// Loopback costs of the socket layer next to plain sockets in the same
// program: UDP datagrams (send, receive, give the event back) and TCP
// messages (send, collect all bytes on the accepted side).
//
// Like with like: the socket layer receives on its worker thread (poll, then
// read) and the benchmark thread polls the socket's events. The plain side of
// every row does the same with a reader thread in poll() and recv() that puts
// what it read in a queue the benchmark thread polls. Both sides send the
// same payloads in the same batches for at least kMinSeconds. Each row
// prints beside its own rate the plain rate ("raw", per second), their ratio
// ("x_raw") and the goal for the ratio ("goal": at least 0.7 datagrams per
// second of plain UDP; 0 where none is set).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/wtime.h"
#include "servers/sessionhost/netlayer.h"
#include "wnetwork/wnetwork.h"

using namespace WNET_NETWORK;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWaitMs = 2000;
constexpr int kBatch = 32;  // datagrams or messages in flight per round
constexpr double kMinSeconds = 1.0;

using servers::sessionhost::FreePort;
using servers::sessionhost::LoopbackIp;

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

// The plain receiving side: a reader thread waits in poll() and reads (one
// datagram, or up to 8 KiB of a stream, at a time) into a queue of lengths;
// Take, on the benchmark thread, polls that queue.
class PlainReader {
 public:
  PlainReader(int fd, size_t bufferLen) : fd_(fd), buf_(bufferLen), thread_([this] { Loop(); }) {}
  ~PlainReader() {
    stop_ = true;
    thread_.join();
  }
  // Bytes of the next read; -1 on time-out.
  int64_t Take() {
    const uint32_t start = WBASELIB::GetTickMs();
    for (;;) {
      {
        std::lock_guard<std::mutex> g(m_);
        if (count_ > 0) {
          const uint32_t n = ring_[head_];
          head_ = (head_ + 1) % kRing;
          --count_;
          return n;
        }
      }
      if (WBASELIB::GetTickMs() - start > kWaitMs) return -1;
      sched_yield();
    }
  }

 private:
  static constexpr size_t kRing = 8192;
  void Loop() {
    while (!stop_) {
      pollfd pf{fd_, POLLIN, 0};
      if (poll(&pf, 1, 10) != 1) continue;
      for (;;) {
        const ssize_t n = recv(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(m_);
        if (count_ < kRing) ring_[(head_ + count_++) % kRing] = static_cast<uint32_t>(n);
      }
    }
  }

  const int fd_;
  std::vector<uint8_t> buf_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  uint32_t ring_[kRing] = {};
  size_t head_ = 0, count_ = 0;
  std::thread thread_;
};

// Prints the plain reference beside the row's own rate (items per second).
void Compare(benchmark::State& state, double seconds, double plainPerSecond, double goal) {
  if (state.iterations() == 0 || seconds <= 0) return;
  const double perSecond = static_cast<double>(state.iterations() * kBatch) / seconds;
  state.counters["raw"] = plainPerSecond;
  state.counters["x_raw"] = plainPerSecond > 0 ? perSecond / plainPerSecond : 0;
  state.counters["goal"] = goal;
}

// Plain UDP datagrams per second, in rounds of kBatch, over sockets with the
// layer's 1 MiB buffers; 0 when a datagram went missing.
double PlainUdpPerSecond(size_t n) {
  const int a = socket(AF_INET, SOCK_DGRAM, 0);
  const int b = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = servers::sessionhost::LoopbackAddress(0);
  bind(b, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  socklen_t len = sizeof(to);
  getsockname(b, reinterpret_cast<sockaddr*>(&to), &len);
  const int buf = 0x100000;
  for (int fd : {a, b}) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
  }
  std::vector<uint8_t> payload(n, 0x5A);
  int64_t rounds = 0;
  double secs = 0;
  bool ok = true;
  {
    PlainReader reader(b, 2048);
    const auto t0 = Clock::now();
    do {
      for (int i = 0; i < kBatch; ++i)
        sendto(a, payload.data(), n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      for (int i = 0; i < kBatch && ok; ++i) ok = reader.Take() >= 0;
      ++rounds;
      secs = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (ok && secs < kMinSeconds);
  }
  close(a);
  close(b);
  return ok && secs > 0 ? static_cast<double>(rounds * kBatch) / secs : 0;
}

void BM_UdpComponent(benchmark::State& state) {
  CFWNetwork& net = Net();
  const WBASE_NOTIFY n = QuietNotify();
  const uint16_t portB = FreePort(SOCK_DGRAM);
  const uint32_t a = net.CreateUdpSock(servers::sessionhost::LoopbackIp(), FreePort(SOCK_DGRAM), 0, &n, 0);
  const uint32_t b = net.CreateUdpSock(servers::sessionhost::LoopbackIp(), portB, 0, &n, 0);
  if (a == 0 || b == 0) {
    state.SkipWithError("cannot create UDP sockets");
    return;
  }
  std::vector<uint8_t> payload(state.range(0), 0x5A);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    bool ok = true;
    for (int i = 0; i < kBatch && ok; ++i)
      ok = net.SendUdp(a, payload.data(), static_cast<uint32_t>(payload.size()), servers::sessionhost::LoopbackIp(), portB) == 0;
    if (!ok) {
      state.SkipWithError("send failed");
      break;
    }
    for (int i = 0; i < kBatch && ok; ++i) {
      const uint32_t start = WBASELIB::GetTickMs();
      WNET_EVENT* ev = nullptr;
      while ((ev = net.PopUdpEvent(b, 0)) == nullptr) {
        if (WBASELIB::GetTickMs() - start > kWaitMs) break;
        sched_yield();
      }
      ok = ev != nullptr;
      if (ok) {
        benchmark::DoNotOptimize(ev->data);
        net.ReleaseUdpEvent(b, ev);
      }
    }
    if (!ok) {
      state.SkipWithError("datagram lost");
      break;
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  net.CloseUdpSock(a);
  net.CloseUdpSock(b);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(payload.size()));
  Compare(state, secs, PlainUdpPerSecond(payload.size()), 0.7);
}
BENCHMARK(BM_UdpComponent)->Arg(200)->Arg(1200)->Arg(1440)->MinTime(kMinSeconds)->UseRealTime();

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

// Plain TCP messages per second, in rounds of kBatch; 0 on failure.
double PlainTcpPerSecond(size_t n) {
  const int lst = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = servers::sessionhost::LoopbackAddress(0);
  bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
  listen(lst, 1);
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  const int s = accept(lst, nullptr, nullptr);
  close(lst);
  const int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  std::vector<uint8_t> message(n, 0x5A);
  int64_t rounds = 0;
  double secs = 0;
  bool ok = s >= 0;
  if (ok) {
    PlainReader reader(s, 8192);
    const auto t0 = Clock::now();
    do {
      for (int i = 0; i < kBatch && ok; ++i) {
        size_t sent = 0;
        while (ok && sent < n) {
          const ssize_t w = send(c, message.data() + sent, n - sent, MSG_NOSIGNAL);
          ok = w > 0;
          if (ok) sent += static_cast<size_t>(w);
        }
      }
      size_t got = 0;
      while (ok && got < n * kBatch) {
        const int64_t r = reader.Take();
        ok = r > 0;
        if (ok) got += static_cast<size_t>(r);
      }
      ++rounds;
      secs = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (ok && secs < kMinSeconds);
  }
  close(c);
  if (s >= 0) close(s);
  return ok && secs > 0 ? static_cast<double>(rounds * kBatch) / secs : 0;
}

void BM_TcpComponent(benchmark::State& state) {
  CFWNetwork& net = Net();
  const WBASE_NOTIFY n = QuietNotify();
  const uint16_t port = FreePort(SOCK_STREAM);
  const uint32_t listenId = net.AddListen(servers::sessionhost::LoopbackIp(), port, &n);
  const uint32_t client = listenId == 0 ? 0 : net.ConnectTcpSock(servers::sessionhost::LoopbackIp(), port, 2000, &n, 0);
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
    const auto t0 = Clock::now();
    for (auto _ : state) {
      bool ok = true;
      for (int i = 0; i < kBatch && ok; ++i)
        ok = net.ForceSendTcp(client, message.data(), static_cast<uint32_t>(message.size())) == 0;
      if (!ok || !Collect(net, server, message.size() * kBatch)) {
        state.SkipWithError("message lost");
        break;
      }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(message.size()));
    net.CloseTcpSock(server);
    Compare(state, secs, PlainTcpPerSecond(message.size()), 0);
  }
  net.CloseTcpSock(client);
  net.RemoveListen(listenId);
}
// A message must be shorter than 64 KiB, so the large case is 64 KiB - 1.
BENCHMARK(BM_TcpComponent)->Arg(1024)->Arg(65535)->MinTime(kMinSeconds)->UseRealTime();

}  // namespace
