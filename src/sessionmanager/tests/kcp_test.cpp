/*
 * Tests the KCP engine by wiring two engines together through their output callbacks, with a fake
 * millisecond clock that the tests advance. Data goes in through Send, leaves as datagrams during
 * Update, enters the peer through Input and comes out whole through Recv; acknowledgements travel
 * back the same way. Capture stores the datagrams so that a test can inspect, lose or alter them,
 * while Pipe models a lossy link with delays. Other tests feed hand-written segments to reach
 * states that a well-behaved sender does not produce.
 */
#include "sessionmanager/kcp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace WNET_NETWORK;

namespace {

// The cast on the top byte keeps a value of 0x80 or more from being shifted into the sign bit of
// an int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Collects every datagram an engine emits.
struct Capture {
  std::vector<std::vector<uint8_t>> datagrams;
  // The user pointer is the one given when the engine was created. The bytes are copied, so a test
  // can replay or change them long after the callback has returned.
  static int Out(const char* data, int len, CKcp*, void* user) {
    auto* self = static_cast<Capture*>(user);
    self->datagrams.emplace_back(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + len);
    return 0;
  }
};

struct SegmentHead {
  uint32_t conv, cmd, frg, sn, len;
};
// Walks the segments packed into one datagram. The length sits at offset 20 of the head, so a
// segment with 248 bytes of data moves the offset on by 24 + 248 = 272. The window, time stamp and
// next expected number are skipped.
std::vector<SegmentHead> Segments(const std::vector<uint8_t>& d) {
  std::vector<SegmentHead> out;
  size_t off = 0;
  while (off + KCP_HEAD_SIZE <= d.size()) {
    SegmentHead h{Le32(&d[off]), d[off + 4], d[off + 5], Le32(&d[off + 12]), Le32(&d[off + 20])};
    out.push_back(h);
    off += KCP_HEAD_SIZE + h.len;
  }
  return out;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The product i * 131 repeats every 256 bytes, so i >> 8 is added to set the blocks apart. With
  // seed 1, byte 0 is 17 and byte 256 is 18, and a block put in the wrong place shows up in the
  // comparison.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return v;
}

// One direction of a simulated link: datagrams are dropped, duplicated and
// delayed by a seeded random source and delivered on the fake clock.
struct Pipe {
  struct InFlight {
    // Clock value at which the datagram is due.
    uint32_t at;
    std::vector<uint8_t> bytes;
  };
  // The random source and clock are borrowed from the test and must be set before the first Push.
  // Both directions share them, so a run is repeatable from its seed.
  std::mt19937* rng = nullptr;
  const uint32_t* clock = nullptr;
  double loss = 0, dup = 0;
  uint32_t maxDelay = 0;
  std::vector<InFlight> flight;

  void Push(const uint8_t* data, int len) {
    std::uniform_real_distribution<double> u(0, 1);
    // The draw lies in [0, 1), so a loss of 0 drops nothing; a dup of 0 below likewise gives a
    // single copy.
    if (u(*rng) < loss) return;
    int copies = u(*rng) < dup ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      // A maxDelay of 40 gives 5 to 44 ms. Each copy draws its own delay, so a duplicate may
      // overtake the first copy.
      uint32_t delay = 5 + (maxDelay ? (*rng)() % maxDelay : 0);  // varied delay reorders
      flight.push_back({*clock + delay, std::vector<uint8_t>(data, data + len)});
    }
  }
  void Deliver(CKcp* to) {
    for (size_t i = 0; i < flight.size();) {
      // The signed difference keeps the order right across the clock wrap: at clock 0xFFFFFFF0 a
      // datagram due at 0x10 gives -32 and stays in flight.
      if (static_cast<int32_t>(*clock - flight[i].at) >= 0) {
        std::vector<uint8_t> b = std::move(flight[i].bytes);
        // After the erase the next datagram has moved into slot i, so the index advances only when
        // nothing was taken out.
        flight.erase(flight.begin() + static_cast<long>(i));
        to->Input(b.data(), static_cast<uint32_t>(b.size()));
      } else {
        ++i;
      }
    }
  }
  static int Out(const char* data, int len, CKcp*, void* user) {
    static_cast<Pipe*>(user)->Push(reinterpret_cast<const uint8_t*>(data), len);
    return 0;
  }
};

}  // namespace

TEST(Kcp, ThreeThousandBytesGoAsThreeSegmentsAndArriveAsOne) {
  uint32_t now = 1000;
  Capture tx;
  std::unique_ptr<CKcp> a(CreateSessionKcp(&tx, &Capture::Out, now));
  Capture rx;
  std::unique_ptr<CKcp> b(CreateSessionKcp(&rx, &Capture::Out, now));
  const std::vector<uint8_t> msg = Pattern(3000, 1);
  ASSERT_EQ(a->Send(msg.data(), 3000), 0);
  // Bytes count as unacknowledged from Send on, before any datagram has left.
  EXPECT_EQ(a->UnackedBytes(), 3000u);
  a->Update(now += 10);

  std::vector<SegmentHead> segs;
  for (const auto& d : tx.datagrams) {
    EXPECT_LE(d.size(), KCP_MTU);
    for (const SegmentHead& h : Segments(d)) segs.push_back(h);
  }
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].len, 1376u);
  EXPECT_EQ(segs[1].len, 1376u);
  EXPECT_EQ(segs[2].len, 248u);
  // The fragment number counts down to 0, which marks the last piece: 3000 bytes split as 1376 +
  // 1376 + 248 carry 2, 1, 0.
  EXPECT_EQ(segs[0].frg, 2u);
  EXPECT_EQ(segs[2].frg, 0u);
  for (const SegmentHead& h : segs) {
    EXPECT_EQ(h.conv, KCP_CONVERSATION);
    EXPECT_EQ(h.cmd, KCP_CMD_PUSH);
  }

  // Only the complete message comes out, at once.
  for (size_t i = 0; i + 1 < tx.datagrams.size(); ++i)
    b->Input(tx.datagrams[i].data(), static_cast<uint32_t>(tx.datagrams[i].size()));
  std::vector<uint8_t> buf(KCP_MAX_MESSAGE);
  ASSERT_EQ(tx.datagrams.size(), 3u);  // a full segment fills a datagram
  // With the last fragment still missing, Recv reports that nothing is ready instead of handing
  // out the first 2752 bytes.
  EXPECT_EQ(b->Recv(buf.data(), static_cast<uint32_t>(buf.size())), -1);
  b->Input(tx.datagrams.back().data(), static_cast<uint32_t>(tx.datagrams.back().size()));
  ASSERT_EQ(b->PeekSize(), 3000);
  ASSERT_EQ(b->Recv(buf.data(), static_cast<uint32_t>(buf.size())), 3000);
  EXPECT_EQ(std::memcmp(buf.data(), msg.data(), 3000), 0);
  EXPECT_EQ(b->Recv(buf.data(), static_cast<uint32_t>(buf.size())), -1);

  // The acknowledgements bring the counter back to zero.
  b->Update(now += 10);
  // The receiver's Update emitted the acknowledgements; feeding them back is what clears the
  // sender's buffer.
  for (const auto& d : rx.datagrams) a->Input(d.data(), static_cast<uint32_t>(d.size()));
  EXPECT_EQ(a->UnackedBytes(), 0u);
  EXPECT_EQ(a->WaitSend(), 0u);
}

TEST(Kcp, CompleteAndInOrderUnderLossDuplicationAndReordering) {
  struct Case {
    uint32_t seed;
    double loss, dup;
    uint32_t maxDelay;
  };
  // The first case is a plain link with a fixed delay of 5 ms; the others mix loss, duplicates and
  // growing delays.
  const Case cases[] = {{1, 0.0, 0.0, 0}, {7, 0.10, 0.05, 40}, {42, 0.25, 0.20, 80}, {99, 0.05, 0.50, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    uint32_t now = 0xFFFFF000u;  // crosses the 32-bit wrap during the run
    // The engines hold the addresses of these pipes. Declared first, the pipes are destroyed after
    // the engines.
    Pipe ab, ba;
    ab.rng = ba.rng = &rng;
    ab.clock = ba.clock = &now;
    ab.loss = ba.loss = c.loss;
    ab.dup = ba.dup = c.dup;
    ab.maxDelay = ba.maxDelay = c.maxDelay;
    std::unique_ptr<CKcp> a(CreateSessionKcp(&ab, &Pipe::Out, now));
    std::unique_ptr<CKcp> b(CreateSessionKcp(&ba, &Pipe::Out, now));

    std::vector<std::vector<uint8_t>> sent;
    // At 1376 bytes a segment, a message takes from one to five fragments, so single-segment and
    // split messages are mixed.
    std::uniform_int_distribution<uint32_t> size(1, 6000);
    for (uint32_t i = 0; i < 150; ++i) {
      sent.push_back(Pattern(size(rng), i));
      ASSERT_EQ(a->Send(sent.back().data(), static_cast<uint32_t>(sent.back().size())), 0);
    }
    std::vector<uint8_t> buf(KCP_MAX_MESSAGE);
    size_t received = 0;
    // Waits for the acknowledgements too, which may arrive after the last message. The step limit
    // turns a stalled link into a failed check instead of an endless loop.
    for (int step = 0; step < 200000 && (received < sent.size() || a->UnackedBytes() != 0); ++step) {
      now += 1;
      ab.Deliver(b.get());
      ba.Deliver(a.get());
      a->Update(now);
      b->Update(now);
      int n;
      // Zero is a valid message length, so only a negative result ends the draining.
      while ((n = b->Recv(buf.data(), static_cast<uint32_t>(buf.size()))) >= 0) {
        ASSERT_LT(received, sent.size());
        ASSERT_EQ(static_cast<size_t>(n), sent[received].size()) << "message " << received;
        ASSERT_EQ(std::memcmp(buf.data(), sent[received].data(), static_cast<size_t>(n)), 0);
        ++received;
      }
    }
    EXPECT_EQ(received, sent.size());
    EXPECT_EQ(a->UnackedBytes(), 0u);
    EXPECT_EQ(a->WaitSend(), 0u);
  }
}

TEST(Kcp, SendQueueCapRefusesUntilSegmentsMoveOn) {
  uint32_t now = 0;
  Capture tx;
  std::unique_ptr<CKcp> a(CreateSessionKcp(&tx, &Capture::Out, now));
  const std::vector<uint8_t> seg = Pattern(KCP_MSS, 3);
  uint64_t bytes = 0;
  // The cap counts segments, not bytes; messages of exactly KCP_MSS bytes use one segment each.
  for (uint32_t i = 0; i < KCP_SEND_QUEUE_CAP; ++i) {
    ASSERT_EQ(a->Send(seg.data(), KCP_MSS), 0) << i;
    bytes += KCP_MSS;
  }
  EXPECT_EQ(a->SendQueueCount(), KCP_SEND_QUEUE_CAP);
  // Even a single byte needs a segment of its own, so a full queue refuses it.
  EXPECT_EQ(a->Send(seg.data(), 1), -1);
  EXPECT_EQ(a->UnackedBytes(), bytes);  // the refused byte is not counted
  a->Update(now += 10);                 // the window takes some into the send buffer
  EXPECT_LT(a->SendQueueCount(), KCP_SEND_QUEUE_CAP);
  EXPECT_GT(a->SendBufferCount(), 0u);
  EXPECT_EQ(a->Send(seg.data(), 1), 0);
  EXPECT_EQ(a->UnackedBytes(), bytes + 1);
}

TEST(Kcp, MessageSizeLimits) {
  uint32_t now = 0;
  Capture tx;
  std::unique_ptr<CKcp> a(CreateSessionKcp(&tx, &Capture::Out, now));
  // One full segment more than the largest message accepted below, so every length passed stays
  // inside the buffer.
  std::vector<uint8_t> big(KCP_MSS * 256);
  EXPECT_EQ(a->Send(big.data(), KCP_MAX_MESSAGE), 0);
  // Larger than the receiver can take out: refused rather than stuck forever.
  EXPECT_EQ(a->Send(big.data(), KCP_MAX_MESSAGE + 1), -2);
  // A null pointer is refused when the length is not zero; a null pointer with length 0 is a valid
  // empty message.
  EXPECT_EQ(a->Send(nullptr, 10), -2);
  // Zero lifts the message size limit and leaves the fragment count as the bound. With 1376 bytes
  // a segment, 255 fragments hold 350880 bytes and one byte more needs a 256th.
  a->SetMaxMessage(0);
  EXPECT_EQ(a->Send(big.data(), KCP_MSS * 255), 0);
  EXPECT_EQ(a->Send(big.data(), KCP_MSS * 255 + 1), -2);  // 256 fragments
}

TEST(Kcp, ForeignConversationAndMalformedInputDeliverNothing) {
  uint32_t now = 0;
  Capture tx, other, rx;
  std::unique_ptr<CKcp> a(CreateSessionKcp(&tx, &Capture::Out, now));
  // Built through the constructor to get another conversation number, so the output callback has
  // to be set by hand before its first Update.
  std::unique_ptr<CKcp> foreign(new CKcp(0x01020304, &other));
  foreign->SetOutput(&Capture::Out);
  foreign->Update(now);
  std::unique_ptr<CKcp> b(CreateSessionKcp(&rx, &Capture::Out, now));
  const std::vector<uint8_t> msg = Pattern(100, 5);
  ASSERT_EQ(foreign->Send(msg.data(), 100), 0);
  foreign->Update(now += 100);  // default interval
  ASSERT_FALSE(other.datagrams.empty());
  std::vector<uint8_t> buf(KCP_MAX_MESSAGE);
  EXPECT_LT(b->Input(other.datagrams[0].data(), static_cast<uint32_t>(other.datagrams[0].size())), 0);
  EXPECT_EQ(b->Recv(buf.data(), static_cast<uint32_t>(buf.size())), -1);

  ASSERT_EQ(a->Send(msg.data(), 100), 0);
  a->Update(now += 10);
  ASSERT_EQ(tx.datagrams.size(), 1u);
  std::vector<uint8_t> d = tx.datagrams[0];
  // Short head, length beyond the data, unknown command: all ignored.
  EXPECT_LT(b->Input(d.data(), 10), 0);
  // The head still announces 100 bytes of data, but only 99 follow it.
  EXPECT_LT(b->Input(d.data(), static_cast<uint32_t>(d.size()) - 1), 0);
  std::vector<uint8_t> badCmd = d;
  // Byte 4 of the head is the command.
  badCmd[4] = 99;
  EXPECT_LT(b->Input(badCmd.data(), static_cast<uint32_t>(badCmd.size())), 0);
  std::vector<uint8_t> hugeLen = d;
  // Bytes 20 to 23 are the length. Added to the 24-byte head in 32 bits, 0xFFFFFFFF would wrap
  // round to 23 and look as if it fitted.
  hugeLen[20] = hugeLen[21] = hugeLen[22] = hugeLen[23] = 0xFF;
  EXPECT_LT(b->Input(hugeLen.data(), static_cast<uint32_t>(hugeLen.size())), 0);
  EXPECT_EQ(b->Recv(buf.data(), static_cast<uint32_t>(buf.size())), -1);
  // The intact datagram still works afterwards.
  EXPECT_EQ(b->Input(d.data(), static_cast<uint32_t>(d.size())), 0);
  EXPECT_EQ(b->Recv(buf.data(), static_cast<uint32_t>(buf.size())), 100);
}

TEST(Kcp, EmptyMessageArrivesAsAnEmptyMessage) {
  uint32_t now = 0;
  Capture tx, rx;
  std::unique_ptr<CKcp> a(CreateSessionKcp(&tx, &Capture::Out, now));
  std::unique_ptr<CKcp> b(CreateSessionKcp(&rx, &Capture::Out, now));
  const uint8_t one = 7;
  // An empty message still takes a segment, with length 0. Recv can therefore return 0 for it,
  // distinct from -1 when nothing is waiting.
  ASSERT_EQ(a->Send(nullptr, 0), 0);
  ASSERT_EQ(a->Send(&one, 1), 0);
  a->Update(now += 10);
  for (const auto& d : tx.datagrams) b->Input(d.data(), static_cast<uint32_t>(d.size()));
  uint8_t buf[16];
  EXPECT_EQ(b->Recv(buf, sizeof(buf)), 0);
  EXPECT_EQ(b->Recv(buf, sizeof(buf)), 1);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(b->Recv(buf, sizeof(buf)), -1);
}

TEST(Kcp, RecvIntoTooSmallBufferKeepsTheMessage) {
  uint32_t now = 0;
  Capture tx, rx;
  std::unique_ptr<CKcp> a(CreateSessionKcp(&tx, &Capture::Out, now));
  std::unique_ptr<CKcp> b(CreateSessionKcp(&rx, &Capture::Out, now));
  const std::vector<uint8_t> msg = Pattern(2000, 9);
  ASSERT_EQ(a->Send(msg.data(), 2000), 0);
  a->Update(now += 10);
  for (const auto& d : tx.datagrams) b->Input(d.data(), static_cast<uint32_t>(d.size()));
  std::vector<uint8_t> buf(2000);
  // The message is two fragments, 1376 + 624 bytes. The size is refused before any of them is
  // consumed, so the next call still gets the whole message.
  EXPECT_EQ(b->Recv(buf.data(), 1999), -3);
  EXPECT_EQ(b->Recv(buf.data(), 2000), 2000);
  EXPECT_EQ(buf, msg);
}

TEST(Kcp, LostSegmentIsRetransmitted) {
  uint32_t now = 0;
  Capture tx, rx;
  std::unique_ptr<CKcp> a(CreateSessionKcp(&tx, &Capture::Out, now));
  std::unique_ptr<CKcp> b(CreateSessionKcp(&rx, &Capture::Out, now));
  const std::vector<uint8_t> msg = Pattern(500, 2);
  ASSERT_EQ(a->Send(msg.data(), 500), 0);
  a->Update(now += 10);
  ASSERT_EQ(tx.datagrams.size(), 1u);
  tx.datagrams.clear();  // lost
  // Nothing is resent before the retransmission time-out, then it is.
  for (int i = 0; i < 30 && tx.datagrams.empty(); ++i) a->Update(now += 10);
  ASSERT_FALSE(tx.datagrams.empty());
  EXPECT_GE(a->TotalRetransmits(), 1u);
  b->Input(tx.datagrams[0].data(), static_cast<uint32_t>(tx.datagrams[0].size()));
  std::vector<uint8_t> buf(1000);
  EXPECT_EQ(b->Recv(buf.data(), 1000), 500);
}

TEST(Kcp, CheckNeverAsksForMoreThanTheInterval) {
  uint32_t now = 5000;
  Capture tx;
  std::unique_ptr<CKcp> a(CreateSessionKcp(&tx, &Capture::Out, now));
  for (int i = 0; i < 20; ++i) {
    const uint32_t next = a->Check(now);
    EXPECT_LE(KcpTimeDiff(next, now), static_cast<int64_t>(KCP_INTERVAL_MS));
    EXPECT_GE(KcpTimeDiff(next, now), 0);
    // Jumps straight to the time Check asked for, as a caller sleeping until then would, so each
    // round tests the answer that follows from the previous one.
    now = next;
    a->Update(now);
  }
}

TEST(Kcp, TimeDifferenceAcrossTheClockWrap) {
  struct Case {
    uint32_t next, now;
    int64_t diff;
  };
  // Differences are taken modulo 2^32 and read as signed: from 0xFFFFFFF0 to 5 is 21 ms forward,
  // and the reverse is -21. A time counts as reached once its difference is zero or less.
  const Case cases[] = {
      {1000, 0, 1000},         {0, 1000, -1000},       {999999, 0, 999999}, {0, 999999, -999999},
      {5, 0xFFFFFFF0u, 21},    {0xFFFFFFF0u, 5, -21},  {10, 10, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KcpTimeDiff(c.next, c.now), c.diff) << c.next << " " << c.now;
    EXPECT_EQ(KcpTimeReached(c.next, c.now), c.diff <= 0);
  }
}

namespace {

// One push segment written byte by byte (24-byte little-endian head).
void PutSegment(std::vector<uint8_t>* out, uint32_t frg, uint32_t sn, const std::string& body) {
  // Low byte first, the order in which Le32 reads the fields back.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(KCP_CONVERSATION);
  out->push_back(KCP_CMD_PUSH);
  out->push_back(static_cast<uint8_t>(frg));
  // The window takes two bytes, low byte first, so 128 is followed by a zero.
  out->push_back(128);  // window
  out->push_back(0);
  put32(0);   // timestamp
  put32(sn);
  // Zero acknowledges nothing, so these segments carry data alone.
  put32(0);   // next expected
  put32(static_cast<uint32_t>(body.size()));
  out->insert(out->end(), body.begin(), body.end());
}

}  // namespace

TEST(Kcp, MessagesTheReceiverCannotTakeAreDroppedAndTheNextArrives) {
  // A peer without our send limit sends a message longer than the receive
  // buffer, one of more fragments than the receive window holds, then a small
  // one: only the small one comes out, and the link goes on.
  uint32_t now = 0;
  std::mt19937 rng(5);
  Pipe ab, ba;
  ab.rng = ba.rng = &rng;
  ab.clock = ba.clock = &now;
  std::unique_ptr<CKcp> a(CreateSessionKcp(&ab, &Pipe::Out, now));
  std::unique_ptr<CKcp> b(CreateSessionKcp(&ba, &Pipe::Out, now));
  // Lifts the sender's own size limit; otherwise Send would refuse the two long messages and the
  // receiver would not be tested.
  a->SetMaxMessage(0);
  // At 1376 bytes a segment, 70000 bytes make 51 fragments, which fit the window but not the
  // buffer, while 200000 bytes make 146, more than a window of 128.
  const std::vector<uint8_t> big = Pattern(70000, 1), huge = Pattern(200000, 2), small = Pattern(100, 3),
                             after = Pattern(3000, 4);
  ASSERT_EQ(a->Send(big.data(), static_cast<uint32_t>(big.size())), 0);
  ASSERT_EQ(a->Send(huge.data(), static_cast<uint32_t>(huge.size())), 0);
  ASSERT_EQ(a->Send(small.data(), static_cast<uint32_t>(small.size())), 0);
  ASSERT_EQ(a->Send(after.data(), static_cast<uint32_t>(after.size())), 0);

  std::vector<uint8_t> buf(KCP_MAX_MESSAGE);
  std::vector<std::vector<uint8_t>> got;
  int dropped = 0;
  for (int step = 0; step < 100000 && (got.size() < 2 || a->UnackedBytes() != 0); ++step) {
    now += 1;
    ab.Deliver(b.get());
    ba.Deliver(a.get());
    a->Update(now);
    b->Update(now);
    for (;;) {
      const int n = b->Recv(buf.data(), static_cast<uint32_t>(buf.size()));
      // Checked before the general test for negative results: a drop uses up one message, and the
      // next may already be waiting behind it.
      if (n == KCP_RECV_DROPPED) {
        ++dropped;
        continue;
      }
      if (n < 0) break;
      got.emplace_back(buf.begin(), buf.begin() + n);
    }
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], small);
  EXPECT_EQ(got[1], after);
  EXPECT_EQ(dropped, 2);
  // Counts messages, not the fragments thrown away.
  EXPECT_EQ(b->DroppedMessages(), 2u);
  EXPECT_EQ(a->UnackedBytes(), 0u);  // the peer saw every segment acknowledged
}

TEST(Kcp, ManySmallFragmentsBeyondTheWindowAreDroppedByHandWrittenSegments) {
  // 130 one-byte fragments (frg 129 .. 0) can never sit whole in a queue of
  // 128 segments: without a drop the queue stays full and the window shut.
  uint32_t now = 0;
  Capture rx;
  std::unique_ptr<CKcp> b(CreateSessionKcp(&rx, &Capture::Out, now));
  std::vector<uint8_t> first;
  // Sequence numbers 0 to 127 carry fragments 129 down to 2, so the queue is full while fragments
  // 1 and 0 are still to come.
  for (uint32_t sn = 0; sn < 128; ++sn) PutSegment(&first, 129 - sn, sn, "x");
  ASSERT_EQ(b->Input(first.data(), static_cast<uint32_t>(first.size())), 0);
  uint8_t buf[KCP_MAX_MESSAGE];
  EXPECT_EQ(b->Recv(buf, sizeof(buf)), KCP_RECV_DROPPED);
  EXPECT_EQ(b->Recv(buf, sizeof(buf)), -1);
  // The re-opened window is announced to the peer.
  rx.datagrams.clear();
  // The earlier output was cleared, so a window segment found now was sent because of the drop.
  b->Update(now += 10);
  bool announced = false;
  for (const auto& d : rx.datagrams)
    for (const SegmentHead& h : Segments(d)) announced = announced || h.cmd == KCP_CMD_WINS;
  EXPECT_TRUE(announced);

  // The last two fragments arrive and are dropped too; "ok" comes out.
  std::vector<uint8_t> rest;
  PutSegment(&rest, 1, 128, "x");
  PutSegment(&rest, 0, 129, "x");
  // Fragment number 0 makes this a complete message of its own, right after the last piece of the
  // dropped one.
  PutSegment(&rest, 0, 130, "ok");
  ASSERT_EQ(b->Input(rest.data(), static_cast<uint32_t>(rest.size())), 0);
  ASSERT_EQ(b->Recv(buf, sizeof(buf)), 2);
  EXPECT_EQ(std::memcmp(buf, "ok", 2), 0);
  EXPECT_EQ(b->Recv(buf, sizeof(buf)), -1);
  // The late fragments belong to the message already counted, so they do not raise the counter
  // again.
  EXPECT_EQ(b->DroppedMessages(), 1u);
}

// ACK segments echoing time stamps far behind the clock (a confused or
// hostile peer) give round-trip samples up to 2^31 - 1 ms: the estimate must
// neither overflow nor leave the retransmission timeout above its cap.
TEST(Kcp, AcksEchoingAncientTimeStampsKeepTheTimeoutCapped) {
  struct Case {
    const char* name;
    uint32_t now;
    std::vector<std::vector<uint8_t>> datagrams;  // hand-written 24-byte ACK segments
  };
  const std::vector<Case> cases = {
      // Fuzz find: one ACK whose echoed time lies 2^31 - 1 ms back.
      {"single ancient ack",
       0x80000000u,
       {{0x44, 0x33, 0x22, 0x11, 0x52, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}},
      // A sane sample first, then one 2^31 - 1 ms old.
      {"ancient after sane",
       0x40001392u,
       {{0x44, 0x33, 0x22, 0x11, 0x52, 0x00, 0x7c, 0x00, 0x88, 0x13, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x44, 0x33, 0x22, 0x11, 0x52, 0x00, 0x7c, 0x00, 0x93, 0x13, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture tx;
    std::unique_ptr<CKcp> k(CreateSessionKcp(&tx, &Capture::Out, c.now));
    // Order matters here: in the second case the sane sample has to shape the estimate before the
    // ancient one arrives.
    for (const auto& d : c.datagrams) {
      EXPECT_EQ(k->Input(d.data(), static_cast<uint32_t>(d.size())), 0);
      // Both bounds are checked after each datagram, because an overflowing estimate could come
      // out too small as well as too large.
      EXPECT_GE(k->RxRto(), KCP_MIN_RTO_MS);
      EXPECT_LE(k->RxRto(), 60000u);
    }
  }
}
