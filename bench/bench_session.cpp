// Session throughput and latency over loopback for reliable TCP, UDP and KCP
// sessions, each next to plain sockets doing the same in the same run, and
// KCP goodput through the lossy relay at 1 %, 5 % and 10 % loss.
//
// Like with like: a session message goes from the sending thread's system
// call to the receiving side's socket worker (poll, read), is handed with a
// wake-up to the session layer's working thread, and is picked up by the
// benchmark thread polling for session events. The plain side of every row
// takes the same path with plain sockets: a reader thread in poll() and
// recv(), a wake-up to a dispatch thread that cuts the stream into messages,
// the benchmark thread polling for them. Both sides send the same payloads
// in the same batches, for at least kMinSeconds each; the plain side's time
// is split around the session's, so that both see the same load of a
// shared machine.
//
// Each session row prints beside its own figure the plain figure ("raw", per
// second for throughput, microseconds for a round trip), their ratio
// ("x_raw") and the goal for that ratio ("goal": at least 0.7 for 16 KiB and
// 0.5 for 1 KiB throughput, at most 4 for a round trip; 0 where none is set).
//
// TCP rows also print a bare loopback TCP figure ("bare"), what the kernel
// alone gives: for throughput one thread sends the batch with blocking
// send() while another takes the bytes with blocking recv() into a 64 KiB
// buffer; for a round trip an echo thread answers each message with blocking
// calls. Their ratio is "x_bare" with its goal "goal_bare": 16 KiB
// throughput at least 0.5 times bare TCP, a round trip at most 4 times.
// Datagram sessions refuse 16 KiB messages (larger than one datagram), so
// there is no 16 KiB UDP row.
//
// KCP sessions keep the 10 ms flush round of the session manager's KCP
// thread: a message waits in KCP until the round (or a flush request, at most
// one per 11 ms) sends it, and its acknowledgement waits for the peer's
// round. A KCP round trip therefore costs about 10 to 20 ms whatever the
// payload, and KCP throughput in batches of 32 is bounded by a batch or two
// per round; the KCP rows show that price next to plain UDP.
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
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/wtime.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/lossyrelay.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWaitMs = 5000;
constexpr uint16_t kAppId = 7;
constexpr int kBatch = 32;  // messages in flight per throughput round
constexpr double kMinSeconds = 1.0;

using servers::sessionhost::FreePort;
using servers::sessionhost::LoopbackIp;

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
    for (int i = 0; i < 20 && u == 0; ++i) u = server->StartUdpListen(servers::sessionhost::LoopbackIp(), udpPort = FreePort(SOCK_DGRAM), 1);
    for (int i = 0; i < 20 && t == 0; ++i) t = server->StartTcpListen(servers::sessionhost::LoopbackIp(), tcpPort = FreePort(SOCK_STREAM), 1);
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

// ---- the plain side ----

// A connected pair of plain loopback sockets; tcp with Nagle's delay off, as
// the session layer's TCP sockets; UDP with the session sockets' 1 MiB
// buffers.
struct PlainPair {
  int a = -1, b = -1;
  ~PlainPair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

bool MakePlain(bool tcp, PlainPair* p) {
  sockaddr_in addr = servers::sessionhost::LoopbackAddress(0);
  socklen_t len = sizeof(addr);
  if (!tcp) {
    p->a = socket(AF_INET, SOCK_DGRAM, 0);
    p->b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in aAddr = addr, bAddr = addr;
    bind(p->a, reinterpret_cast<sockaddr*>(&aAddr), sizeof(aAddr));
    bind(p->b, reinterpret_cast<sockaddr*>(&bAddr), sizeof(bAddr));
    getsockname(p->a, reinterpret_cast<sockaddr*>(&aAddr), &len);
    len = sizeof(addr);
    getsockname(p->b, reinterpret_cast<sockaddr*>(&bAddr), &len);
    const int buf = 0x100000;
    for (int fd : {p->a, p->b}) {
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
    }
    return connect(p->a, reinterpret_cast<sockaddr*>(&bAddr), sizeof(bAddr)) == 0 &&
           connect(p->b, reinterpret_cast<sockaddr*>(&aAddr), sizeof(aAddr)) == 0;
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

// The receiving side of one plain socket, built like the session layer's:
// a reader thread waits in poll() and reads (8 KiB at a time for TCP, one
// datagram for UDP), a dispatch thread woken by it counts whole messages,
// and Next, on the benchmark thread, polls for them.
class PlainReceiver {
 public:
  PlainReceiver(int fd, bool tcp, size_t messageLen)
      : fd_(fd), tcp_(tcp), messageLen_(messageLen), reader_([this] { ReadLoop(); }),
        dispatcher_([this] { DispatchLoop(); }) {}
  ~PlainReceiver() {
    stop_ = true;
    cv_.notify_all();
    reader_.join();
    dispatcher_.join();
  }
  // Waits for the next whole message; false on time-out.
  bool Next() {
    const uint32_t start = WBASELIB::GetTickMs();
    while (ready_.load(std::memory_order_acquire) == taken_) {
      if (WBASELIB::GetTickMs() - start > kWaitMs) return false;
      sched_yield();
    }
    ++taken_;
    return true;
  }

 private:
  static constexpr size_t kRing = 8192;

  void ReadLoop() {
    std::vector<uint8_t> buf(tcp_ ? 8192 : 2048);
    while (!stop_) {
      pollfd pf{fd_, POLLIN, 0};
      if (poll(&pf, 1, 10) != 1) continue;
      for (;;) {
        const ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        bool wake = false;
        {
          std::lock_guard<std::mutex> g(m_);
          if (count_ < kRing) {
            ring_[(head_ + count_) % kRing] = static_cast<uint32_t>(n);
            wake = ++count_ == 1;
          }
        }
        if (wake) cv_.notify_one();
      }
    }
  }

  void DispatchLoop() {
    size_t partial = 0;
    std::unique_lock<std::mutex> g(m_);
    while (!stop_) {
      cv_.wait_for(g, std::chrono::milliseconds(50), [&] { return count_ > 0 || stop_; });
      while (count_ > 0) {
        const uint32_t n = ring_[head_];
        head_ = (head_ + 1) % kRing;
        --count_;
        uint64_t whole = 1;
        if (tcp_) {
          partial += n;
          whole = partial / messageLen_;
          partial %= messageLen_;
        }
        ready_.fetch_add(whole, std::memory_order_release);
      }
    }
  }

  const int fd_;
  const bool tcp_;
  const size_t messageLen_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  uint32_t ring_[kRing] = {};
  size_t head_ = 0, count_ = 0;
  std::atomic<uint64_t> ready_{0};
  uint64_t taken_ = 0;
  std::thread reader_, dispatcher_;
};

// Sends one whole message on a plain socket.
bool PlainSend(int fd, const uint8_t* data, size_t n) {
  size_t sent = 0;
  while (sent < n) {
    const ssize_t w = send(fd, data + sent, n - sent, MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += static_cast<size_t>(w);
  }
  return true;
}

// Seconds per round of the plain side: kBatch messages each way (throughput)
// or one message there and back (round trip), run for at least minSeconds.
// 0 when the plain side failed.
double PlainSecondsPerRound(bool tcp, size_t n, bool roundTrip, double minSeconds) {
  PlainPair p;
  if (!MakePlain(tcp, &p)) return 0;
  std::vector<uint8_t> payload(n, 0x5A);
  int64_t rounds = 0;
  const auto t0 = Clock::now();
  double secs = 0;
  {
    PlainReceiver atB(p.b, tcp, n);
    std::unique_ptr<PlainReceiver> atA;
    if (roundTrip) atA = std::make_unique<PlainReceiver>(p.a, tcp, n);
    do {
      if (roundTrip) {
        if (!PlainSend(p.a, payload.data(), n) || !atB.Next() || !PlainSend(p.b, payload.data(), n) || !atA->Next())
          return 0;
      } else {
        for (int i = 0; i < kBatch; ++i) {
          if (!PlainSend(p.a, payload.data(), n)) return 0;
        }
        for (int i = 0; i < kBatch; ++i) {
          if (!atB.Next()) return 0;
        }
      }
      ++rounds;
      secs = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (secs < minSeconds);
  }
  return secs / static_cast<double>(rounds);
}

// ---- bare loopback TCP ----

// Reads exactly n bytes with blocking recv(); false on end or error.
bool BareRecvAll(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Seconds per round over a bare loopback TCP pair (Nagle off, as above):
// kBatch messages one way (throughput) or one message there and back (round
// trip), run for at least minSeconds. 0 when it failed.
double BareTcpSecondsPerRound(size_t n, bool roundTrip, double minSeconds) {
  PlainPair p;
  if (!MakePlain(true, &p)) return 0;
  std::vector<uint8_t> payload(n, 0x5A);
  std::atomic<uint64_t> received{0};  // whole messages taken by the far side
  std::atomic<bool> failed{false};
  // The far side: an echo (round trip) or a sink counting whole messages.
  std::thread far([&] {
    std::vector<uint8_t> buf(roundTrip ? n : 65536);
    uint64_t bytes = 0;
    for (;;) {
      if (roundTrip) {
        if (!BareRecvAll(p.b, buf.data(), n)) break;
        if (!PlainSend(p.b, buf.data(), n)) break;
        continue;
      }
      const ssize_t r = recv(p.b, buf.data(), buf.size(), 0);
      if (r <= 0) break;
      bytes += static_cast<uint64_t>(r);
      received.store(bytes / n, std::memory_order_release);
    }
  });
  std::vector<uint8_t> back(n);
  int64_t rounds = 0;
  const auto t0 = Clock::now();
  double secs = 0;
  uint64_t expected = 0;
  do {
    if (roundTrip) {
      if (!PlainSend(p.a, payload.data(), n) || !BareRecvAll(p.a, back.data(), n)) {
        failed = true;
        break;
      }
    } else {
      for (int i = 0; i < kBatch && !failed; ++i) failed = !PlainSend(p.a, payload.data(), n);
      expected += kBatch;
      const uint32_t start = WBASELIB::GetTickMs();
      while (!failed && received.load(std::memory_order_acquire) < expected) {
        if (WBASELIB::GetTickMs() - start > kWaitMs) failed = true;
        sched_yield();
      }
      if (failed) break;
    }
    ++rounds;
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (secs < minSeconds);
  // Ends the far side's blocking calls.
  shutdown(p.a, SHUT_RDWR);
  shutdown(p.b, SHUT_RDWR);
  far.join();
  return failed || rounds == 0 ? 0 : secs / static_cast<double>(rounds);
}

// Bare TCP, half before and half after a session row like the plain side.
struct BareBracket {
  bool on = false;
  double before = 0;
  double Finish(size_t n, bool roundTrip) const {
    if (!on) return 0;
    const double after = BareTcpSecondsPerRound(n, roundTrip, kMinSeconds / 2);
    return before > 0 && after > 0 ? (before + after) / 2 : 0;
  }
};
BareBracket StartBare(bool tcp, size_t n, bool roundTrip) {
  if (!tcp) return BareBracket{};
  return BareBracket{true, BareTcpSecondsPerRound(n, roundTrip, kMinSeconds / 2)};
}

// Session rows compare with plain TCP for TCP sessions and plain UDP for UDP
// and KCP sessions.
bool PlainIsTcp(benchmark::State& state) { return state.range(0) == 0; }

// The plain side runs half its time just before the session row and half
// just after it, so that a change in the machine's load during the row
// weighs on both figures alike. Seconds per round (mean of the two), or 0.
struct PlainBracket {
  double before = 0;
  double Finish(bool tcp, size_t n, bool roundTrip) const {
    const double after = PlainSecondsPerRound(tcp, n, roundTrip, kMinSeconds / 2);
    return before > 0 && after > 0 ? (before + after) / 2 : 0;
  }
};
PlainBracket StartPlain(bool tcp, size_t n, bool roundTrip) {
  return PlainBracket{PlainSecondsPerRound(tcp, n, roundTrip, kMinSeconds / 2)};
}

void BM_SessionThroughput(benchmark::State& state) {
  Ends& e = TheEnds();
  SessionPair p;
  if (!OpenForState(state, &p)) return;
  std::vector<uint8_t> payload(state.range(1), 0x5A);
  const PlainBracket plain = StartPlain(PlainIsTcp(state), payload.size(), false);
  const BareBracket bare = StartBare(PlainIsTcp(state), payload.size(), false);
  const auto t0 = Clock::now();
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
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  Close(p);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(payload.size()));
  if (state.iterations() == 0 || secs <= 0) return;
  const double perSecond = static_cast<double>(state.iterations() * kBatch) / secs;
  const double plainRound = plain.Finish(PlainIsTcp(state), payload.size(), false);
  const double plainPerSecond = plainRound > 0 ? kBatch / plainRound : 0;
  state.counters["raw"] = plainPerSecond;
  state.counters["x_raw"] = plainPerSecond > 0 ? perSecond / plainPerSecond : 0;
  double goal = 0;
  if (state.range(0) != 2 && state.range(1) == 1024) goal = 0.5;
  if (state.range(0) == 0 && state.range(1) == 16384) goal = 0.7;
  state.counters["goal"] = goal;
  if (bare.on) {
    const double bareRound = bare.Finish(payload.size(), false);
    const double barePerSecond = bareRound > 0 ? kBatch / bareRound : 0;
    state.counters["bare"] = barePerSecond;
    state.counters["x_bare"] = barePerSecond > 0 ? perSecond / barePerSecond : 0;
    state.counters["goal_bare"] = state.range(1) == 16384 ? 0.5 : 0;
  }
}

void BM_SessionRoundTrip(benchmark::State& state) {
  Ends& e = TheEnds();
  SessionPair p;
  if (!OpenForState(state, &p)) return;
  std::vector<uint8_t> payload(state.range(1), 0x5A);
  const PlainBracket plain = StartPlain(PlainIsTcp(state), payload.size(), true);
  const BareBracket bare = StartBare(PlainIsTcp(state), payload.size(), true);
  const auto t0 = Clock::now();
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
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  Close(p);
  state.SetItemsProcessed(state.iterations());
  if (state.iterations() == 0 || secs <= 0) return;
  const double us = secs * 1e6 / static_cast<double>(state.iterations());
  const double plainUs = plain.Finish(PlainIsTcp(state), payload.size(), true) * 1e6;
  state.counters["us"] = us;
  state.counters["raw"] = plainUs;
  state.counters["x_raw"] = plainUs > 0 ? us / plainUs : 0;
  state.counters["goal"] = state.range(0) == 2 ? 0 : 4;
  if (bare.on) {
    const double bareUs = bare.Finish(payload.size(), true) * 1e6;
    state.counters["bare"] = bareUs;
    state.counters["x_bare"] = bareUs > 0 ? us / bareUs : 0;
    state.counters["goal_bare"] = 4;
  }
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

// Datagram sessions (UDP) carry at most one datagram per message: no 16 KiB.
void SessionArgs(benchmark::internal::Benchmark* b) {
  for (int type : {0, 1, 2})
    for (int size : {100, 1024, 16384})
      if (type != 1 || size != 16384) b->Args({type, size});
}

BENCHMARK(BM_SessionThroughput)
    ->Apply(SessionArgs)
    ->ArgNames({"type", "bytes"})
    ->MinTime(kMinSeconds)
    ->UseRealTime();
BENCHMARK(BM_SessionRoundTrip)->Apply(SessionArgs)->ArgNames({"type", "bytes"})->MinTime(kMinSeconds)->UseRealTime();
BENCHMARK(BM_KcpGoodputUnderLoss)->Arg(1)->Arg(5)->Arg(10)->ArgName("loss%")->MinTime(kMinSeconds)->UseRealTime();

}  // namespace
