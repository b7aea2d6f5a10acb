#pragma once
// An in-process relay on 127.0.0.1 that sits between two ends of a test and
// spoils the link on purpose: loss (random and in bursts), duplication,
// reordering, delay, link breaks and a rate-limited bottleneck with a queue,
// the random parts drawn from a seeded random source so that a failing run
// can be repeated.
//
// UDP: the relay answers on port(); every client address gets its own socket
// towards the target, so the target sees one distinct address per client and
// its replies go back to the right client.
// TCP: every connection accepted on port() is paired with a new connection to
// the target; bytes are passed on in order (delay only; loss, duplication and
// reordering apply to datagrams, a stream cannot lose bytes without breaking).
//
// One thread per relay; the destructor stops it and closes every socket.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace testing_support {

enum class RelayKind { Udp, Tcp };

struct LossyRelayOptions {
  uint32_t seed = 1;
  // Chance that a datagram is dropped.
  double lossRate = 0.0;
  // Chance per datagram that a loss burst starts; the burst drops burstLength
  // datagrams in a row (this one included).
  double burstRate = 0.0;
  uint32_t burstLength = 0;
  // Chance that a datagram is sent twice.
  double duplicateRate = 0.0;
  // Chance that a datagram is held back by reorderDelayMs, so that later ones
  // overtake it.
  double reorderRate = 0.0;
  uint32_t reorderDelayMs = 20;
  // Delay of every datagram / stream chunk: delayMs plus 0..jitterMs (TCP keeps
  // the order of the bytes whatever the jitter).
  uint32_t delayMs = 0;
  uint32_t jitterMs = 0;
  // Which directions are spoilt: from the clients towards the target, and back.
  bool toTarget = true;
  bool toClient = true;
  // UDP: a bottleneck of this many bytes per second in each spoilt direction
  // (0: no limit). Datagrams leave one after another at that rate; one that
  // would wait longer than queueMs in the bottleneck's queue is dropped (a
  // drop-tail queue measured in time). The delay above is added after the
  // bottleneck.
  uint64_t rateBytesPerSecond = 0;
  uint32_t queueMs = 200;
  // TCP: pass the stream on in pieces of at most this many bytes (0: as read),
  // so that a receiver sees packets cut at every place.
  size_t tcpMaxChunk = 0;
};

struct LossyRelayCounters {
  uint64_t received = 0;          // datagrams (UDP) or reads (TCP) taken in
  uint64_t forwarded = 0;         // datagrams / stream pieces sent on
  uint64_t bytesForwarded = 0;
  uint64_t lost = 0;              // dropped by random loss
  uint64_t burstLost = 0;         // dropped inside a loss burst
  uint64_t duplicated = 0;        // extra copies sent
  uint64_t reordered = 0;         // held back so that later ones overtake
  uint64_t delayed = 0;           // sent later than received
  uint64_t droppedLinkDown = 0;   // UDP: dropped while the link was down
  uint64_t queueDropped = 0;      // UDP: dropped because the bottleneck's queue was full
  // UDP: datagrams that passed the bottleneck, the sum of their waits in its
  // queue, and the longest wait since the start or ResetQueueDelayMax.
  uint64_t queuedThrough = 0;
  uint64_t queueDelayUsSum = 0;
  uint64_t queueDelayMaxUs = 0;
  uint64_t flows = 0;             // UDP: client addresses seen
  uint64_t connectionsAccepted = 0;  // TCP: pairs set up
  uint64_t connectionsRefused = 0;   // TCP: reset at once while refusing
  uint64_t connectionsBroken = 0;    // TCP: pairs closed by a break
};

class LossyRelay {
 public:
  // Relays between clients and 127.0.0.1:targetPort; listens on a free port of
  // 127.0.0.1 (see port()).
  LossyRelay(RelayKind kind, uint16_t targetPort, const LossyRelayOptions& options = {});
  ~LossyRelay();
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  // Whether the relay could set up its sockets and thread.
  bool ok() const;
  // The port clients use (host order); 0 when !ok().
  uint16_t port() const;

  // Replaces the options; the random source keeps running unless the seed
  // changes.
  void SetOptions(const LossyRelayOptions& options);

  // Link down: UDP drops everything in both directions; TCP closes both
  // connections of every pair and resets new connections until the link is up.
  void SetLinkDown(bool down);
  // The link goes down now and comes up by itself after ms (monotonic clock).
  void BreakFor(uint32_t ms);
  // TCP: closes both connections of every current pair; new ones are relayed.
  void CloseConnections();
  // UDP: every client gets a new socket towards the target, as when a NAT
  // gives the client a new public port; the old ones are closed.
  void RebindUdpFlows();

  // Starts the longest-wait counter of the bottleneck again.
  void ResetQueueDelayMax();

  LossyRelayCounters counters() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
