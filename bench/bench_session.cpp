// Session throughput and latency over loopback for reliable TCP, UDP and KCP
// sessions, next to a plain socket pair doing the same in the same program,
// and KCP goodput through the lossy relay at 1 %, 5 % and 10 % loss.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/wtime.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/lossyrelay.h"
#include "testing/netlayer.h"
#include "testing/servicefactory.h"

namespace {

constexpr uint32_t kWaitMs = 5000;
constexpr uint16_t kAppId = 7;
constexpr int kBatch = 32;  // messages in flight per throughput round

using testing_support::FreePort;
using testing_support::LoopbackIp;

std::atomic<uint16_t> g_lastAccepted{0};

bool OnAccepted(uint32_t, uint32_t event, uint64_t param, uint64_t, void*) {
  if (event == SESSION_EVENT_ACCEPTED) g_lastAccepted = static_cast<uint16_t>(param);
  return true;
}
bool Ignore(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

WBASE_NOTIFY MakeNotify(WBASE_NOTIFY_FUNC fn) {
  WBASE_NOTIFY n{};
  n.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&n, fn);
  return n;
}

// Both ends for the whole program: one manager listens, the other connects.
struct Ends {
  testing_support::ServiceFactory factory;
  CWSessionManager* server = nullptr;
  CWSessionManager* client = nullptr;
  uint16_t udpPort = 0;
  uint16_t tcpPort = 0;
  bool ok = false;

  Ends() {
    if (!factory.ok()) return;
    server = new CWSessionManager(nullptr, nullptr);
    client = new CWSessionManager(nullptr, nullptr);
    server->NonDelegatingAddRef();
    client->NonDelegatingAddRef();
    if (server->Start(&factory, 1) != S_OK || client->Start(&factory, 0) != S_OK) return;
    WBASE_NOTIFY app = MakeNotify(&OnAccepted);
    server->RegisterApplication(kAppId, &app, 0);
    uint32_t u = 0, t = 0;
    for (int i = 0; i < 20 && u == 0; ++i) u = server->StartUdpListen(LoopbackIp(), udpPort = FreePort(SOCK_DGRAM), 1);
    for (int i = 0; i < 20 && t == 0; ++i) t = server->StartTcpListen(LoopbackIp(), tcpPort = FreePort(SOCK_STREAM), 1);
    ok = u != 0 && t != 0;
  }
};

Ends& TheEnds() {
  static Ends* ends = new Ends();  // lives to the end of the program
  return *ends;
}

// Waits for the next data event of a session; its length, or -1 on time-out.
int64_t NextData(CWSessionManager* m, uint16_t id) {
  const uint32_t start = WBASELIB::GetTickMs();
  for (;;) {
    if (SESSION_EVENT2* e = m->GetSessionEvent(id)) {
      const uint32_t code = e->event;
      const int64_t len = e->length;
      m->ReleaseSessionEvent(id, e);
      if (code == SESSION_EVENT_DATA) return len;
      continue;
    }
    if (WBASELIB::GetTickMs() - start > kWaitMs) return -1;
    sched_yield();
  }
}

struct SessionPair {
  uint16_t client = 0;
  uint16_t server = 0;
};

// Opens a session over link and waits for both ends.
bool Open(const std::string& link, uint16_t type, SessionPair* out) {
  Ends& e = TheEnds();
  g_lastAccepted = 0;
  WBASE_NOTIFY n = MakeNotify(&Ignore);
  out->client = e.client->CreateSession(link.c_str(), type, kAppId, &n);
  if (out->client == 0) return false;
  const uint32_t start = WBASELIB::GetTickMs();
  bool created = false;
  while (!created && WBASELIB::GetTickMs() - start < 20000) {
    while (SESSION_EVENT2* ev = e.client->GetSessionEvent(out->client)) {
      created = created || ev->event == SESSION_EVENT_CREATED;
      e.client->ReleaseSessionEvent(out->client, ev);
    }
    WBASELIB::SleepMs(1);
  }
  while (created && g_lastAccepted == 0 && WBASELIB::GetTickMs() - start < 20000) WBASELIB::SleepMs(1);
  out->server = g_lastAccepted;
  if (!created || out->server == 0) return false;
  while (SESSION_EVENT2* ev = e.server->GetSessionEvent(out->server)) e.server->ReleaseSessionEvent(out->server, ev);
  return true;
}

void Close(const SessionPair& p) {
  TheEnds().client->CloseSession(p.client);
  TheEnds().server->CloseSession(p.server);
}

std::string Link(const char* proto, uint16_t port) {
  return std::string(proto) + ":127.0.0.1:" + std::to_string(port) + ";";
}

// state.range(0): 0 TCP, 1 UDP, 2 KCP session; range(1): message size.
const char* kProto[] = {"TCP", "UDP", "KCP"};

// Opens a session of state.range(0)'s type between the ends; false, with the
// benchmark skipped and the reason given, when that cannot be done.
bool OpenForState(benchmark::State& state, SessionPair* p) {
  Ends& e = TheEnds();
  if (!e.ok) {
    state.SkipWithError("session managers did not start");
    return false;
  }
  const uint16_t type = static_cast<uint16_t>(state.range(0));
  if (!Open(Link(kProto[type], type == 0 ? e.tcpPort : e.udpPort), type, p)) {
    state.SkipWithError("session not established");
    return false;
  }
  return true;
}

void BM_SessionThroughput(benchmark::State& state) {
  Ends& e = TheEnds();
  SessionPair p;
  if (!OpenForState(state, &p)) return;
  std::vector<uint8_t> payload(state.range(1), 0x5A);
  for (auto _ : state) {
    int sent = 0;
    int got = 0;
    bool failed = false;
    const uint32_t start = WBASELIB::GetTickMs();
    while (sent < kBatch && !failed) {
      if (e.client->SendData(p.client, payload.data(), static_cast<uint32_t>(payload.size())) == S_OK) {
        ++sent;
      } else if (got < sent) {
        // Flow control: take what arrived so that the window opens again.
        if (NextData(e.server, p.server) < 0) failed = true;
        ++got;
      } else if (WBASELIB::GetTickMs() - start > kWaitMs) {
        failed = true;
      } else {
        sched_yield();
      }
    }
    if (sent == 0) {
      state.SkipWithError("send refused (too large for this session type?)");
      break;
    }
    while (got < sent && NextData(e.server, p.server) >= 0) ++got;
    // Plain UDP sessions may lose datagrams; count what arrived.
    if (got == 0) {
      state.SkipWithError("nothing arrived");
      break;
    }
    state.counters["lost"] += sent - got;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(payload.size()));
  Close(p);
}

void BM_SessionRoundTrip(benchmark::State& state) {
  Ends& e = TheEnds();
  SessionPair p;
  if (!OpenForState(state, &p)) return;
  std::vector<uint8_t> payload(state.range(1), 0x5A);
  for (auto _ : state) {
    if (e.client->SendData(p.client, payload.data(), static_cast<uint32_t>(payload.size())) != S_OK) {
      state.SkipWithError("send refused (too large for this session type?)");
      break;
    }
    if (NextData(e.server, p.server) < 0 ||
        e.server->SendData(p.server, payload.data(), static_cast<uint32_t>(payload.size())) != S_OK ||
        NextData(e.client, p.client) < 0) {
      state.SkipWithError("round trip lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  Close(p);
}

// Plain sockets doing the same: range(0) 0 TCP, 1 UDP; range(1) size.
struct PlainPair {
  int a = -1, b = -1;
  sockaddr_in bAddr{}, aAddr{};
  ~PlainPair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

bool MakePlain(bool tcp, PlainPair* p) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = LoopbackIp();
  socklen_t len = sizeof(addr);
  if (!tcp) {
    p->a = socket(AF_INET, SOCK_DGRAM, 0);
    p->b = socket(AF_INET, SOCK_DGRAM, 0);
    bind(p->a, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    bind(p->b, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    getsockname(p->a, reinterpret_cast<sockaddr*>(&p->aAddr), &len);
    len = sizeof(addr);
    getsockname(p->b, reinterpret_cast<sockaddr*>(&p->bAddr), &len);
    connect(p->a, reinterpret_cast<sockaddr*>(&p->bAddr), sizeof(p->bAddr));
    connect(p->b, reinterpret_cast<sockaddr*>(&p->aAddr), sizeof(p->aAddr));
    return true;
  }
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(l, 1);
  getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
  p->a = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(p->a, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(l);
    return false;
  }
  p->b = accept(l, nullptr, nullptr);
  close(l);
  const int one = 1;
  setsockopt(p->a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(p->b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return p->b >= 0;
}

// Reads one message of n bytes (TCP: all n; UDP: one datagram) within the wait.
bool ReadMessage(int fd, bool tcp, std::vector<uint8_t>* buf, size_t n) {
  size_t have = 0;
  do {
    pollfd pf{fd, POLLIN, 0};
    // A datagram that overflowed the receive buffer never comes.
    if (poll(&pf, 1, tcp ? static_cast<int>(kWaitMs) : 200) != 1) return false;
    const ssize_t r = recv(fd, buf->data() + have, tcp ? n - have : buf->size(), 0);
    if (r <= 0) return false;
    have += static_cast<size_t>(r);
  } while (tcp && have < n);
  return true;
}

// Opens the socket pair of a plain benchmark; when the loopback refuses, the
// run is marked skipped and false returned.
bool OpenPlain(benchmark::State& state, bool tcp, PlainPair* p) {
  if (MakePlain(tcp, p)) return true;
  state.SkipWithError("no socket pair");
  return false;
}

void BM_PlainThroughput(benchmark::State& state) {
  const bool tcp = state.range(0) == 0;
  PlainPair p;
  if (!OpenPlain(state, tcp, &p)) return;
  const size_t n = static_cast<size_t>(state.range(1));
  std::vector<uint8_t> payload(n, 0x5A), in(n + 65536);
  for (auto _ : state) {
    int sent = 0;
    for (; sent < kBatch; ++sent) {
      if (send(p.a, payload.data(), n, 0) != static_cast<ssize_t>(n)) break;
    }
    if (sent == 0) {
      state.SkipWithError("send refused");
      break;
    }
    for (int i = 0; i < sent; ++i) {
      if (!ReadMessage(p.b, tcp, &in, n)) {
        state.counters["lost"] += sent - i;
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(n));
}

void BM_PlainRoundTrip(benchmark::State& state) {
  const bool tcp = state.range(0) == 0;
  PlainPair p;
  if (!OpenPlain(state, tcp, &p)) return;
  const size_t n = static_cast<size_t>(state.range(1));
  std::vector<uint8_t> payload(n, 0x5A), in(n + 65536);
  for (auto _ : state) {
    if (send(p.a, payload.data(), n, 0) != static_cast<ssize_t>(n) || !ReadMessage(p.b, tcp, &in, n) ||
        send(p.b, payload.data(), n, 0) != static_cast<ssize_t>(n) || !ReadMessage(p.a, tcp, &in, n)) {
      state.SkipWithError("round trip lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// KCP goodput through the lossy relay; range(0) is the loss in percent.
void BM_KcpGoodputUnderLoss(benchmark::State& state) {
  Ends& e = TheEnds();
  if (!e.ok) {
    state.SkipWithError("session managers did not start");
    return;
  }
  testing_support::LossyRelay relay(testing_support::RelayKind::Udp, e.udpPort);
  if (!relay.ok()) {
    state.SkipWithError("relay did not start");
    return;
  }
  SessionPair p;
  if (!Open(Link("KCP", relay.port()), 2, &p)) {
    state.SkipWithError("session not established");
    return;
  }
  testing_support::LossyRelayOptions lossy;
  lossy.seed = 7;
  lossy.lossRate = static_cast<double>(state.range(0)) / 100.0;
  relay.SetOptions(lossy);
  std::vector<uint8_t> payload(1024, 0x5A);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) e.client->SendData(p.client, payload.data(), 1024);
    for (int i = 0; i < kBatch; ++i) {
      if (NextData(e.server, p.server) < 0) {
        state.SkipWithError("KCP stalled");
        break;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * kBatch * 1024);
  relay.SetOptions({});
  Close(p);
}

void SessionArgs(benchmark::internal::Benchmark* b) {
  for (int type : {0, 1, 2})
    for (int size : {100, 1024, 16384}) b->Args({type, size});
}
void PlainArgs(benchmark::internal::Benchmark* b) {
  for (int type : {0, 1})
    for (int size : {100, 1024, 16384}) b->Args({type, size});
}

BENCHMARK(BM_SessionThroughput)->Apply(SessionArgs)->ArgNames({"type", "bytes"})->UseRealTime();
BENCHMARK(BM_PlainThroughput)->Apply(PlainArgs)->ArgNames({"tcp0udp1", "bytes"})->UseRealTime();
BENCHMARK(BM_SessionRoundTrip)->Apply(SessionArgs)->ArgNames({"type", "bytes"})->UseRealTime();
BENCHMARK(BM_PlainRoundTrip)->Apply(PlainArgs)->ArgNames({"tcp0udp1", "bytes"})->UseRealTime();
BENCHMARK(BM_KcpGoodputUnderLoss)->Arg(1)->Arg(5)->Arg(10)->ArgName("loss%")->UseRealTime();

}  // namespace
