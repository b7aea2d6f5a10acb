/*
 * Relays UDP datagrams or TCP streams between clients and a loopback target port, spoiling them on
 * the way with loss, delay, reordering, duplicates, a rate limit or a cut link. One thread owns
 * the sockets and queues and works in rounds: take over commands, poll, read into time-stamped
 * queues, write what is due. The public methods run on the caller's thread; the setters change
 * state under the mutex and then wake the poll through an eventfd. Counters are shared under the
 * same mutex. The destructor joins the thread before it closes the sockets.
 */
#include "testing/lossyrelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "servers/sessionhost/netlayer.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Larger than any UDP payload over IPv4, so recvfrom cannot cut a datagram short. The same buffer
// bounds one TCP read.
constexpr size_t kMaxDatagram = 65536;
// Datagrams from further clients are dropped once this many flows exist.
constexpr size_t kMaxUdpFlows = 256;
constexpr size_t kMaxTcpPairs = 256;
// A direction stops reading while this much is still waiting to be written.
constexpr size_t kMaxQueuedBytes = 1 << 20;
// Longest sleep of one round; a wake or socket activity ends it sooner.
constexpr int kMaxPollWaitMs = 100;
constexpr int kConnectWaitMs = 3000;


// Opens a non-blocking loopback socket on a port the kernel picks, or returns -1. It serves as the
// front socket of either kind and as the back socket of a UDP flow.
int BoundSocket(int type) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a = servers::sessionhost::LoopbackAddress(0);
  if (type == SOCK_DGRAM) {
    // Room for bursts from tests that send faster than one round.
    const int size = 4 << 20;
    // The forced size may exceed the system's limit but needs privilege; without it the plain
    // option asks for the same size and the system caps it.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Packs address and port into one number, unique for each client. Both stay in network byte order,
// as the key is only compared.
uint64_t AddrKey(const sockaddr_in& a) {
  return (uint64_t(a.sin_addr.s_addr) << 16) | a.sin_port;
}

// Lingering for zero seconds makes close send a reset instead of an orderly end, so the peer sees
// a failed connection and not an empty stream. A negative descriptor is ignored.
void CloseReset(int fd) {
  if (fd < 0) return;
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(fd);
}

// Rounds up, since the cast cuts off fractions and poll would wake just before t and spin. With
// 2.4 ms left it gives 3, with 5 s left 100, and for a past time 0.
int MsUntil(TimePoint t, TimePoint now) {
  if (t <= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
  return int(std::min<long long>(ms, kMaxPollWaitMs));
}

}  // namespace

// State of the relay. The fields from mu to counters are shared with the caller's thread and need
// the lock; those after them belong to the relay thread while it runs.
struct LossyRelay::Impl {
  struct UdpFlow {
    sockaddr_in client{};
    // Each client gets its own socket towards the target, so the target sees separate peers and
    // the socket a reply arrives on tells whose it is.
    int backFd = -1;
  };
  struct Datagram {
    bool toTarget = true;
    // Held as an address, not a flow: the back socket is looked up at sending time, so a datagram
    // that waited through a rebind leaves by the new socket.
    sockaddr_in client{};
    std::vector<uint8_t> data;
  };
  struct Chunk {
    TimePoint due;
    std::vector<uint8_t> data;
    size_t offset = 0;
  };
  struct Direction {
    std::deque<Chunk> queue;
    size_t queuedBytes = 0;
    // Due time of the last chunk queued; later chunks may not be due before it.
    TimePoint lastDue{};
    bool eof = false;         // the reading side ended its stream
    bool shutDone = false;    // the end was passed on
  };
  struct TcpPair {
    int clientFd = -1;
    int targetFd = -1;
    bool connecting = true;
    TimePoint connectDeadline;
    Direction up;    // client -> target
    Direction down;  // target -> client
    // Set on closing; the pair stays in the list until the next round begins, because a round
    // pairs list positions with poll entries.
    bool dead = false;
  };

  RelayKind kind;
  uint16_t targetPort;
  int frontFd = -1;
  int wakeFd = -1;
  uint16_t frontPort = 0;
  std::thread thread;
  std::atomic<bool> stop{false};

  mutable std::mutex mu;
  LossyRelayOptions options;
  bool optionsChanged = false;
  bool linkDownManual = false;
  TimePoint downUntil{};
  bool closeRequested = false;
  bool rebindRequested = false;
  LossyRelayCounters counters;

  // Owned by the relay thread.
  std::mt19937 rng;
  LossyRelayOptions opt;  // thread's copy
  // Datagrams still to be dropped in the current burst, counted over both directions together.
  uint32_t burstLeft = 0;
  std::map<uint64_t, UdpFlow> flows;
  // Sorted by due time; entries with equal times keep the order they were added in.
  std::multimap<TimePoint, Datagram> pending;
  std::list<TcpPair> pairs;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxDatagram);
  bool wasDown = false;
  // When the bottleneck of each UDP direction has sent all it holds.
  TimePoint linkFreeToTarget{};
  TimePoint linkFreeToClient{};

  Impl(RelayKind k, uint16_t target, const LossyRelayOptions& o)
      : kind(k), targetPort(target), options(o), rng(o.seed), opt(o) {}

  // The generator yields 32 bits, so dividing by 2^32 gives a value from 0 up to but not including
  // 1. A rate of 1 therefore always hits, and a rate of 0 never does and uses up no random number.
  double Draw() { return double(rng()) / 4294967296.0; }
  bool Chance(double rate) { return rate > 0.0 && Draw() < rate; }
  uint32_t Jitter() { return opt.jitterMs == 0 ? 0 : uint32_t(rng() % (opt.jitterMs + 1)); }

  // Takes mu itself, so it must not be called with the lock held.
  bool LinkDown(TimePoint now) {
    std::lock_guard<std::mutex> g(mu);
    return linkDownManual || now < downUntil;
  }

  void Wake() {
    uint64_t one = 1;
    if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof(one));
  }

  // Commands from the test thread, taken over at the top of every round.
  void TakeCommands(bool& closeAll, bool& rebind) {
    std::lock_guard<std::mutex> g(mu);
    if (optionsChanged) {
      // Reseeds only for a new seed; changing other options carries on with the same random
      // sequence.
      if (options.seed != opt.seed) rng.seed(options.seed);
      opt = options;
      optionsChanged = false;
    }
    closeAll = closeRequested;
    rebind = rebindRequested;
    // Cleared as they are taken, so several requests made before one round act as a single one.
    closeRequested = rebindRequested = false;
  }

  // Runs f under mu, so f must not call anything that locks it again.
  template <typename F>
  void Count(F f) {
    std::lock_guard<std::mutex> g(mu);
    f(counters);
  }

  // ---- UDP ----

  UdpFlow* FlowFor(const sockaddr_in& client) {
    // Finds the client's flow or opens one. Null means the flow limit was reached or no socket
    // could be had; the caller then drops the datagram.
    auto it = flows.find(AddrKey(client));
    if (it != flows.end()) return &it->second;
    if (flows.size() >= kMaxUdpFlows) return nullptr;
    const int fd = BoundSocket(SOCK_DGRAM);
    if (fd < 0) return nullptr;
    UdpFlow f;
    f.client = client;
    f.backFd = fd;
    Count([](LossyRelayCounters& c) { ++c.flows; });
    return &flows.emplace(AddrKey(client), f).first->second;
  }

  void TakeDatagram(bool toTarget, const sockaddr_in& client, const uint8_t* data, size_t len,
                    TimePoint now) {
    Count([](LossyRelayCounters& c) { ++c.received; });
    // The link is checked on arrival only: datagrams already in pending still go out after a cut.
    if (LinkDown(now)) {
      Count([](LossyRelayCounters& c) { ++c.droppedLinkDown; });
      return;
    }
    const bool spoil = toTarget ? opt.toTarget : opt.toClient;
    TimePoint due = now;
    bool duplicate = false;
    if (spoil) {
      if (burstLeft > 0) {
        --burstLeft;
        Count([](LossyRelayCounters& c) { ++c.burstLost; });
        return;
      }
      if (opt.burstLength > 0 && Chance(opt.burstRate)) {
        // This datagram is the first of the burst: with a burst length of 3, two more are dropped
        // after it, without a new draw.
        burstLeft = opt.burstLength - 1;
        Count([](LossyRelayCounters& c) { ++c.burstLost; });
        return;
      }
      if (Chance(opt.lossRate)) {
        Count([](LossyRelayCounters& c) { ++c.lost; });
        return;
      }
      if (opt.rateBytesPerSecond > 0) {
        // The bottleneck: wait for the datagrams ahead, then take the time
        // this one needs on the wire at the link's rate.
        TimePoint& freeAt = toTarget ? linkFreeToTarget : linkFreeToClient;
        // At 100000 bytes per second, 1000 bytes take 10 ms. Three such datagrams arriving
        // together wait 0, 10 and 20 ms and are due after 10, 20 and 30 ms. With queueMs at 15 the
        // third is dropped and, as it returns before freeAt moves, takes up no link time.
        const TimePoint start = std::max(now, freeAt);
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(start - now);
        if (wait > std::chrono::milliseconds(opt.queueMs)) {
          Count([](LossyRelayCounters& c) { ++c.queueDropped; });
          return;
        }
        const auto onWire = std::chrono::microseconds(uint64_t(len) * 1000000u / opt.rateBytesPerSecond);
        freeAt = start + onWire;
        due = freeAt;
        Count([&](LossyRelayCounters& c) {
          ++c.queuedThrough;
          c.queueDelayUsSum += uint64_t(wait.count());
          c.queueDelayMaxUs = std::max(c.queueDelayMaxUs, uint64_t(wait.count()));
        });
      }
      uint32_t delay = opt.delayMs + Jitter();
      // The extra delay lets datagrams that come later overtake this one.
      if (Chance(opt.reorderRate)) {
        delay += opt.reorderDelayMs;
        Count([](LossyRelayCounters& c) { ++c.reordered; });
      }
      if (delay > 0) {
        due += std::chrono::milliseconds(delay);
        Count([](LossyRelayCounters& c) { ++c.delayed; });
      }
      duplicate = Chance(opt.duplicateRate);
    }
    Datagram d;
    d.toTarget = toTarget;
    d.client = client;
    d.data.assign(data, data + len);
    // Both copies carry the same due time, so they leave one after the other.
    if (duplicate) {
      pending.emplace(due, d);
      Count([](LossyRelayCounters& c) { ++c.duplicated; });
    }
    pending.emplace(due, std::move(d));
  }

  void SendDueDatagrams(TimePoint now) {
    while (!pending.empty() && pending.begin()->first <= now) {
      Datagram d = std::move(pending.begin()->second);
      pending.erase(pending.begin());
      ssize_t n = -1;
      if (d.toTarget) {
        auto it = flows.find(AddrKey(d.client));
        if (it == flows.end()) continue;
        sockaddr_in to = servers::sessionhost::LoopbackAddress(targetPort);
        n = sendto(it->second.backFd, d.data.data(), d.data.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&to), sizeof(to));
      } else {
        n = sendto(frontFd, d.data.data(), d.data.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&d.client), sizeof(d.client));
      }
      // A failed send is not retried; the datagram is lost and not counted as forwarded.
      if (n >= 0) {
        Count([&](LossyRelayCounters& c) {
          ++c.forwarded;
          c.bytesForwarded += uint64_t(n);
        });
      }
    }
  }

  void ReadUdp(int fd, bool fromClient, const sockaddr_in* flowClient, TimePoint now) {
    // The bound keeps one busy socket from holding up the others; what is left makes the next poll
    // return at once.
    for (int i = 0; i < 256; ++i) {
      sockaddr_in from{};
      socklen_t fromLen = sizeof(from);
      const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) return;
      if (fromClient) {
        UdpFlow* f = FlowFor(from);
        if (f == nullptr) continue;
        TakeDatagram(true, from, buffer.data(), size_t(n), now);
      } else {
        // Only the target's replies go back to the client.
        const sockaddr_in target = servers::sessionhost::LoopbackAddress(targetPort);
        if (from.sin_port != target.sin_port || from.sin_addr.s_addr != target.sin_addr.s_addr) continue;
        TakeDatagram(false, *flowClient, buffer.data(), size_t(n), now);
      }
    }
  }

  void RebindFlows() {
    for (auto& [key, f] : flows) {
      // The new socket is bound while the old one still holds its port, so the target is sure to
      // see a different source port. If none can be opened, the flow keeps its old socket.
      const int fd = BoundSocket(SOCK_DGRAM);
      if (fd < 0) continue;
      close(f.backFd);
      f.backFd = fd;
    }
  }

  void RunUdpRound(TimePoint now, std::vector<pollfd>& fds) {
    fds.clear();
    fds.push_back({wakeFd, POLLIN, 0});
    fds.push_back({frontFd, POLLIN, 0});
    // Entry i here belongs to fds[i + 2]. Reading the front socket may add flows, but map elements
    // do not move, so these pointers stay valid; new flows are polled from the next round.
    std::vector<UdpFlow*> order;
    for (auto& [key, f] : flows) {
      fds.push_back({f.backFd, POLLIN, 0});
      order.push_back(&f);
    }
    int wait = kMaxPollWaitMs;
    if (!pending.empty()) wait = MsUntil(pending.begin()->first, now);
    poll(fds.data(), fds.size(), wait);
    ClearWake(fds[0]);
    // Poll may have slept, and delays must count from the arrival, not from the start of the
    // round.
    now = Clock::now();
    if (fds[1].revents & POLLIN) ReadUdp(frontFd, true, nullptr, now);
    for (size_t i = 0; i < order.size(); ++i) {
      if (fds[i + 2].revents & POLLIN) {
        const sockaddr_in client = order[i]->client;
        ReadUdp(order[i]->backFd, false, &client, now);
      }
    }
    SendDueDatagrams(Clock::now());
  }

  // ---- TCP ----

  void ClosePair(TcpPair& p, bool broken) {
    if (p.clientFd >= 0) close(p.clientFd);
    if (p.targetFd >= 0) close(p.targetFd);
    p.clientFd = p.targetFd = -1;
    p.dead = true;
    if (broken) Count([](LossyRelayCounters& c) { ++c.connectionsBroken; });
  }

  void Accept(TimePoint now) {
    for (int i = 0; i < 64; ++i) {
      const int fd = accept4(frontFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      // The kernel has already completed the handshake, so a refused client sees its connection
      // open and then reset.
      if (LinkDown(now) || pairs.size() >= kMaxTcpPairs) {
        CloseReset(fd);
        Count([](LossyRelayCounters& c) { ++c.connectionsRefused; });
        continue;
      }
      const int t = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (t < 0) {
        CloseReset(fd);
        continue;
      }
      const int one = 1;
      // Without this the kernel could hold back and merge small writes, blurring the chunks and
      // delays made here.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      setsockopt(t, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      sockaddr_in to = servers::sessionhost::LoopbackAddress(targetPort);
      const int rc = connect(t, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      if (rc != 0 && errno != EINPROGRESS) {
        close(t);
        CloseReset(fd);
        continue;
      }
      TcpPair p;
      p.clientFd = fd;
      p.targetFd = t;
      // A non-blocking connect usually reports EINPROGRESS; RunTcpRound then learns the outcome
      // and counts the connection.
      p.connecting = rc != 0;
      p.connectDeadline = now + std::chrono::milliseconds(kConnectWaitMs);
      pairs.push_back(std::move(p));
      if (rc == 0) Count([](LossyRelayCounters& c) { ++c.connectionsAccepted; });
    }
  }

  // Reads what the from side has and queues it for the other side.
  void ReadStream(TcpPair& p, int fromFd, Direction& dir, bool spoil, TimePoint now) {
    const ssize_t n = recv(fromFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n == 0) {
      // Only marks the end: chunks still queued are written first, then WriteStream passes it on.
      dir.eof = true;
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ClosePair(p, false);
      return;
    }
    Count([](LossyRelayCounters& c) { ++c.received; });
    TimePoint due = now;
    if (spoil) {
      const uint32_t delay = opt.delayMs + Jitter();
      if (delay > 0) {
        due += std::chrono::milliseconds(delay);
        Count([](LossyRelayCounters& c) { ++c.delayed; });
      }
    }
    // A stream keeps its order whatever the jitter.
    due = std::max(due, dir.lastDue);
    dir.lastDue = due;
    // With tcpMaxChunk at 1000, a read of 2500 bytes becomes chunks of 1000, 1000 and 500, all due
    // together but each sent by its own call. At 0 the read stays whole.
    const size_t piece = (spoil && opt.tcpMaxChunk > 0) ? opt.tcpMaxChunk : size_t(n);
    for (size_t off = 0; off < size_t(n); off += piece) {
      const size_t len = std::min(piece, size_t(n) - off);
      Chunk c;
      c.due = due;
      c.data.assign(buffer.data() + off, buffer.data() + off + len);
      dir.queue.push_back(std::move(c));
      dir.queuedBytes += len;
    }
  }

  // Writes what is due; passes the end of the stream on once all is written.
  void WriteStream(TcpPair& p, int toFd, Direction& dir, TimePoint now) {
    while (!dir.queue.empty() && dir.queue.front().due <= now) {
      Chunk& c = dir.queue.front();
      const ssize_t n = send(toFd, c.data.data() + c.offset, c.data.size() - c.offset,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ClosePair(p, false);
        return;
      }
      c.offset += size_t(n);
      dir.queuedBytes -= size_t(n);
      Count([&](LossyRelayCounters& k) { k.bytesForwarded += uint64_t(n); });
      // A partial send means the socket is full; offset marks where the next writable round goes
      // on.
      if (c.offset < c.data.size()) return;
      dir.queue.pop_front();
      Count([](LossyRelayCounters& k) { ++k.forwarded; });
    }
    if (dir.eof && dir.queue.empty() && !dir.shutDone) {
      // Closes only the writing half, so data can still flow the other way.
      shutdown(toFd, SHUT_WR);
      dir.shutDone = true;
    }
  }

  void RunTcpRound(TimePoint now, std::vector<pollfd>& fds, bool closeAll) {
    const bool down = LinkDown(now);
    // Open pairs are broken once, when the link goes down; while it stays down, Accept turns new
    // ones away.
    if (closeAll || (down && !wasDown)) {
      for (auto& p : pairs) {
        if (!p.dead) ClosePair(p, true);
      }
    }
    wasDown = down;
    pairs.remove_if([](const TcpPair& p) { return p.dead; });

    fds.clear();
    fds.push_back({wakeFd, POLLIN, 0});
    fds.push_back({frontFd, POLLIN, 0});
    int wait = kMaxPollWaitMs;
    for (auto& p : pairs) {
      short ce = 0, te = 0;
      // Until the target answers, the client is not read; its data waits in the kernel.
      if (p.connecting) {
        te = POLLOUT;
        wait = std::min(wait, MsUntil(p.connectDeadline, now));
      } else {
        if (!p.up.eof && p.up.queuedBytes < kMaxQueuedBytes) ce |= POLLIN;
        if (!p.down.eof && p.down.queuedBytes < kMaxQueuedBytes) te |= POLLIN;
        for (Direction* d : {&p.up, &p.down}) {
          if (d->queue.empty()) continue;
          // Asks for writability only when a chunk is due; a socket with room would otherwise end
          // every poll at once.
          if (d->queue.front().due <= now) {
            (d == &p.up ? te : ce) |= POLLOUT;
          } else {
            wait = std::min(wait, MsUntil(d->queue.front().due, now));
          }
        }
      }
      fds.push_back({p.clientFd, ce, 0});
      fds.push_back({p.targetFd, te, 0});
    }
    poll(fds.data(), fds.size(), wait);
    ClearWake(fds[0]);
    now = Clock::now();
    // Walks fds in step with pairs, two entries each, so both must be taken before any continue.
    size_t i = 2;
    for (auto& p : pairs) {
      const pollfd& cf = fds[i++];
      const pollfd& tf = fds[i++];
      if (p.connecting) {
        if (tf.revents != 0) {
          int err = 0;
          socklen_t len = sizeof(err);
          // Writability alone does not mean success; SO_ERROR holds the result, 0 for connected.
          getsockopt(p.targetFd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err != 0) {
            CloseReset(p.clientFd);
            // Cleared so that ClosePair does not close the same descriptor again.
            p.clientFd = -1;
            ClosePair(p, false);
            continue;
          }
          p.connecting = false;
          Count([](LossyRelayCounters& c) { ++c.connectionsAccepted; });
        } else if (now >= p.connectDeadline) {
          CloseReset(p.clientFd);
          p.clientFd = -1;
          ClosePair(p, false);
        }
        continue;
      }
      if (cf.revents & (POLLIN | POLLHUP | POLLERR)) ReadStream(p, p.clientFd, p.up, opt.toTarget, now);
      if (!p.dead && (tf.revents & (POLLIN | POLLHUP | POLLERR)))
        ReadStream(p, p.targetFd, p.down, opt.toClient, now);
      if (!p.dead) WriteStream(p, p.targetFd, p.up, now);
      if (!p.dead) WriteStream(p, p.clientFd, p.down, now);
      if (!p.dead && p.up.shutDone && p.down.shutDone) ClosePair(p, false);
    }
    // Comes after the loop because it appends pairs that have no entries in fds yet.
    if (fds[1].revents & POLLIN) Accept(now);
  }

  // One read sets the eventfd back to zero however many wakes came in; left unread, it would end
  // every poll at once.
  void ClearWake(const pollfd& w) {
    if (w.revents & POLLIN) {
      uint64_t v;
      (void)!read(wakeFd, &v, sizeof(v));
    }
  }

  void Run() {
    std::vector<pollfd> fds;
    while (!stop.load()) {
      bool closeAll = false, rebind = false;
      TakeCommands(closeAll, rebind);
      const TimePoint now = Clock::now();
      if (kind == RelayKind::Udp) {
        if (rebind) RebindFlows();
        RunUdpRound(now, fds);
      } else {
        RunTcpRound(now, fds, closeAll);
      }
    }
  }

  bool Start() {
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) return false;
    frontFd = BoundSocket(kind == RelayKind::Udp ? SOCK_DGRAM : SOCK_STREAM);
    if (frontFd < 0) return false;
    if (kind == RelayKind::Tcp && listen(frontFd, 64) != 0) return false;
    // The socket was bound to port 0, so the port really given is asked for here, before the
    // thread starts.
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getsockname(frontFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    frontPort = ntohs(a.sin_port);
    thread = std::thread([this] { Run(); });
    return true;
  }

  ~Impl() {
    // The thread must be joined before anything is closed, since it uses these descriptors. Data
    // still queued is discarded.
    stop.store(true);
    Wake();
    if (thread.joinable()) thread.join();
    for (auto& p : pairs) {
      if (!p.dead) ClosePair(p, false);
    }
    for (auto& [key, f] : flows) close(f.backFd);
    if (frontFd >= 0) close(frontFd);
    if (wakeFd >= 0) close(wakeFd);
  }
};

LossyRelay::LossyRelay(RelayKind kind, uint16_t targetPort, const LossyRelayOptions& options)
    : impl_(std::make_unique<Impl>(kind, targetPort, options)) {
  // A failed start does not throw; the zero port makes ok() answer false.
  if (!impl_->Start()) impl_->frontPort = 0;
}

LossyRelay::~LossyRelay() = default;

bool LossyRelay::ok() const { return impl_->frontPort != 0 && impl_->thread.joinable(); }

uint16_t LossyRelay::port() const { return ok() ? impl_->frontPort : 0; }

// Replaces the whole set of options; the thread copies it at the start of its next round.
void LossyRelay::SetOptions(const LossyRelayOptions& options) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->options = options;
    impl_->optionsChanged = true;
  }
  impl_->Wake();
}

void LossyRelay::SetLinkDown(bool down) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->linkDownManual = down;
    // Bringing the link up also ends a break that BreakFor began.
    if (!down) impl_->downUntil = TimePoint{};
  }
  impl_->Wake();
}

void LossyRelay::BreakFor(uint32_t ms) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    // A later call replaces the end time, even with an earlier one. A link taken down by
    // SetLinkDown stays down after this time passes.
    impl_->downUntil = Clock::now() + std::chrono::milliseconds(ms);
  }
  impl_->Wake();
}

// Affects TCP pairs only; a UDP relay takes the request and ignores it.
void LossyRelay::CloseConnections() {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->closeRequested = true;
  }
  impl_->Wake();
}

void LossyRelay::RebindUdpFlows() {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->rebindRequested = true;
  }
  impl_->Wake();
}

// Starts a new measuring span for the maximum alone; the delay sum and the other counters run on.
void LossyRelay::ResetQueueDelayMax() {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->counters.queueDelayMaxUs = 0;
}

LossyRelayCounters LossyRelay::counters() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->counters;
}

}  // namespace testing_support
