// Cutting samples into fixed-length packets and putting them together again.
#include "avqostransfer/framepacker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "avqostransfer/qoslog.h"
#include "testing/capturinglog.h"

#include "testing/allocationcounter.h"

namespace avqos_transfer {
namespace {

using Bytes = std::vector<uint8_t>;

struct PacketSink : IFramePacketCallback {
  void OnFramePacket(const uint8_t* d, uint32_t n) override { packets.emplace_back(d, d + n); }
  std::vector<Bytes> packets;
};

struct Sample {
  bool key;
  Bytes data;
  bool operator==(const Sample& o) const { return key == o.key && data == o.data; }
};

struct SampleSink : IFrameUnPackCallback {
  void OnFrameUnPacked(bool key, const uint8_t* d, uint32_t n) override { samples.push_back({key, Bytes(d, d + n)}); }
  std::vector<Sample> samples;
};

Bytes MakeSample(uint32_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

uint32_t Le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | (Le16(b, at + 2) << 16); }

class FramePackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qoslog::g_qosLog.mgr = &log;
    qoslog::g_qosLog.id = 1;
    unpacker.SetCallback(&out);
  }
  void TearDown() override {
    qoslog::g_qosLog.mgr = nullptr;
    qoslog::g_qosLog.id = 0;
  }
  void FeedAll() {
    for (const auto& p : sink.packets) unpacker.WriteFrame(p.data(), static_cast<uint32_t>(p.size()));
    sink.packets.clear();
  }

  testing_support::CapturingLog log;
  PacketSink sink;
  CFramePacker packer{&sink, 7};
  SampleSink out;
  CFrameUnPacket unpacker{nullptr, 7};
};

TEST_F(FramePackerTest, ShortSampleLeavesItsLastByteForTheNextPacket) {
  ASSERT_TRUE(packer.SetFrameLen(488));
  const Bytes s = MakeSample(300, 1);
  ASSERT_TRUE(packer.WriteSample(true, s.data(), 300));
  ASSERT_EQ(sink.packets.size(), 1u);
  const Bytes& p = sink.packets[0];
  ASSERT_EQ(p.size(), 488u);
  EXPECT_EQ(p[0], kSegKeyStart);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(Le16(p, 2), 307u);
  EXPECT_EQ(Le32(p, 4), 300u);
  EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 307), Bytes(s.begin(), s.begin() + 299));
  EXPECT_EQ(p[307], kSegPadding);
  EXPECT_EQ(p[308], 0);
  EXPECT_EQ(Le16(p, 309), 181u);
  EXPECT_EQ(packer.PendingBytes(), 5u);

  // The timer tick sends the pending continuation: the sample is complete.
  ASSERT_TRUE(packer.FlushPending());
  ASSERT_EQ(sink.packets.size(), 2u);
  const Bytes& q = sink.packets[1];
  EXPECT_EQ(Bytes(q.begin(), q.begin() + 5), (Bytes{kSegContinuation, 1, 5, 0, s[299]}));
  EXPECT_EQ(q[5], kSegPadding);
  EXPECT_EQ(Le16(q, 7), 483u);
  EXPECT_FALSE(packer.FlushPending());  // nothing left
  FeedAll();
  ASSERT_EQ(out.samples.size(), 1u);
  EXPECT_EQ(out.samples[0], (Sample{true, s}));
}

TEST_F(FramePackerTest, SegmentLengthRules) {
  ASSERT_TRUE(packer.SetFrameLen(488));
  // 480 + 8 fits, yet the start holds 479 bytes.
  Bytes s = MakeSample(480, 2);
  packer.WriteSample(false, s.data(), 480);
  ASSERT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(Le16(sink.packets[0], 2), 487u);
  EXPECT_EQ(sink.packets[0][487], kSegPadding);
  EXPECT_EQ(packer.PendingBytes(), 5u);
  packer.FlushPending();
  sink.packets.clear();

  // A continuation that would leave exactly 8 bytes free is one byte short.
  s = MakeSample(956, 3);  // start carries 480, the continuation 476 + 4 = 480
  packer.WriteSample(true, s.data(), 956);
  ASSERT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(Le16(sink.packets[1], 2), 479u);
  EXPECT_EQ(packer.PendingBytes(), 5u);  // index 2 with the last byte
  packer.FlushPending();
  EXPECT_EQ(sink.packets[2][1], 2);
  sink.packets.clear();

  // One that leaves 9 is not.
  s = MakeSample(955, 4);
  packer.WriteSample(true, s.data(), 955);
  ASSERT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(packer.PendingBytes(), 479u);
}

// A sample's end must never wait for a later sample: after the tick every
// sample written so far is delivered, the last one before a pause included.
TEST_F(FramePackerTest, LastSampleBeforeAPauseIsDelivered) {
  ASSERT_TRUE(packer.SetFrameLen(232));
  const Bytes a = MakeSample(1000, 5), b = MakeSample(10, 6);
  packer.WriteSample(true, a.data(), 1000);
  packer.WriteSample(false, b.data(), 10);
  FeedAll();
  ASSERT_EQ(out.samples.size(), 1u);  // b's last byte still pending
  packer.FlushPending();
  FeedAll();
  ASSERT_EQ(out.samples.size(), 2u);
  EXPECT_EQ(out.samples[1], (Sample{false, b}));
}

// A sample whose packet leaves with it may end anywhere in that packet: a
// sample that fits whole takes one packet, and a continuation that fits is
// not shortened. Without that, every sample of a slow video stream took two
// padded packets.
TEST_F(FramePackerTest, SampleSentAtOnceTakesNoExtraPacket) {
  struct Case {
    uint32_t frameLen, size, packets;
  };
  const Case cases[] = {
      {232, 150, 1},   // fits whole
      {232, 224, 1},   // fills the packet exactly
      {232, 225, 2},   // one byte over
      {488, 480, 1},   // whole, where WriteSample keeps the last byte back
      {488, 956, 2},   // the continuation leaves 8 bytes free and stays whole
      {1000, 20, 1},   //
      {1000, 992, 1},  //
      {1000, 993, 2},  //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.frameLen) + "/" + std::to_string(c.size));
    CFramePacker p(&sink, 1);
    ASSERT_TRUE(p.SetFrameLen(c.frameLen));
    const Bytes a = MakeSample(c.size, c.size), b = MakeSample(7, 9);
    ASSERT_TRUE(p.WriteSampleAndFlush(true, a.data(), c.size));
    EXPECT_EQ(sink.packets.size(), c.packets);
    EXPECT_EQ(p.PendingBytes(), 0u);
    ASSERT_TRUE(p.WriteSampleAndFlush(false, b.data(), 7));
    EXPECT_EQ(sink.packets.size(), c.packets + 1);
    out.samples.clear();
    FeedAll();
    EXPECT_EQ(unpacker.GetErrorCount(), 0u);
    ASSERT_EQ(out.samples.size(), 2u);
    EXPECT_EQ(out.samples[0], (Sample{true, a}));
    EXPECT_EQ(out.samples[1], (Sample{false, b}));
  }
}

TEST_F(FramePackerTest, RoundTripEverySizeAndFrameLength) {
  const uint32_t sizes[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 13, 14, 15, 200, 223, 224, 225, 231, 232, 233,
                            479, 480, 481, 487, 488, 489, 955, 956, 991, 992, 993, 1000, 1001,
                            4096, 65535, 65536, 65537, 100000, 200 * 1024};
  for (uint32_t frameLen : {14u, 15u, 64u, 232u, 488u, 1000u}) {
    SCOPED_TRACE(frameLen);
    CFramePacker p(&sink, 1);
    CFrameUnPacket u(&out, 1);
    out.samples.clear();
    ASSERT_TRUE(p.SetFrameLen(frameLen));
    std::vector<Sample> sent;
    uint32_t seed = 0;
    // Samples left open for the next one, ticked after each, and sent at
    // once; the three ways mixed in one stream.
    for (int way : {0, 1, 2}) {
      for (uint32_t n : sizes) {
        if (frameLen == 14 && n > 65536) continue;  // keep the 14-byte run short
        sent.push_back({sent.empty() || n % 3 == 0, MakeSample(n, ++seed)});
        const uint8_t* d = sent.back().data.data();
        ASSERT_TRUE(way == 2 ? p.WriteSampleAndFlush(sent.back().key, d, n) : p.WriteSample(sent.back().key, d, n));
        if (way == 1) p.FlushPending();
      }
    }
    p.FlushPending();
    for (const auto& pk : sink.packets) {
      ASSERT_EQ(pk.size(), frameLen);
      u.WriteFrame(pk.data(), frameLen);
    }
    sink.packets.clear();
    EXPECT_EQ(u.GetErrorCount(), 0u);
    ASSERT_EQ(out.samples.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_TRUE(out.samples[i] == sent[i]) << "sample " << i << " of " << sent[i].data.size();
    }
  }
}

TEST_F(FramePackerTest, LoweredFrameLengthRecutsPendingBytes) {
  ASSERT_TRUE(packer.SetFrameLen(1000));
  const Bytes a = MakeSample(992 + 896, 8);  // leaves a 900-byte continuation pending
  packer.WriteSample(true, a.data(), static_cast<uint32_t>(a.size()));
  ASSERT_EQ(packer.PendingBytes(), 900u);
  FeedAll();
  ASSERT_TRUE(packer.SetFrameLen(488));
  EXPECT_EQ(packer.PendingBytes(), 900u);  // re-cut waits for the next sample
  const Bytes b = MakeSample(2000, 9);
  packer.WriteSample(false, b.data(), 2000);
  ASSERT_GE(sink.packets.size(), 3u);
  // The pending bytes leave in 488-byte packets before b's start segment.
  EXPECT_EQ(sink.packets[0][0], kSegContinuation);
  EXPECT_EQ(sink.packets[1][0], kSegContinuation);
  EXPECT_EQ(sink.packets[1][1], sink.packets[0][1] + 1);
  for (const auto& pk : sink.packets) EXPECT_EQ(pk.size(), 488u);
  packer.FlushPending();
  FeedAll();
  EXPECT_EQ(unpacker.GetErrorCount(), 0u);
  ASSERT_EQ(out.samples.size(), 2u);
  EXPECT_EQ(out.samples[0], (Sample{true, a}));
  EXPECT_EQ(out.samples[1], (Sample{false, b}));
}

// Frame-length changes at random points, with and without ticks between
// samples, never lose or corrupt a byte.
TEST_F(FramePackerTest, RandomFrameLengthChangesKeepEverySample) {
  std::mt19937 rng(42);
  const uint32_t lens[] = {14, 20, 64, 232, 488, 1000};
  std::vector<Sample> sent;
  ASSERT_TRUE(packer.SetFrameLen(1000));
  for (int i = 0; i < 600; ++i) {
    if (rng() % 3 == 0) packer.SetFrameLen(lens[rng() % 6]);
    const uint32_t n = (rng() % 4 == 0) ? 1 + rng() % 5000 : 1 + rng() % 1200;
    sent.push_back({i == 0 || rng() % 5 == 0, MakeSample(n, static_cast<uint32_t>(i))});
    ASSERT_TRUE(packer.WriteSample(sent.back().key, sent.back().data.data(), n));
    if (rng() % 4 == 0) {
      if (rng() % 2) packer.SetFrameLen(lens[rng() % 6]);
      packer.FlushPending();
    }
  }
  packer.FlushPending();
  FeedAll();
  EXPECT_EQ(unpacker.GetErrorCount(), 0u);
  ASSERT_EQ(out.samples.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) ASSERT_TRUE(out.samples[i] == sent[i]) << i;
}

TEST_F(FramePackerTest, GapWaitsForKeyStart) {
  ASSERT_TRUE(packer.SetFrameLen(232));
  std::vector<Sample> sent = {{false, MakeSample(100, 1)},  // delta first: discarded
                              {true, MakeSample(1000, 2)},  // delivered
                              {false, MakeSample(1000, 3)},  // loses a middle packet
                              {false, MakeSample(300, 4)},   // discarded after the gap
                              {true, MakeSample(700, 5)},    // delivered
                              {false, MakeSample(50, 6)}};   // delivered
  std::vector<std::vector<Bytes>> perSample;
  for (const auto& s : sent) {
    packer.WriteSample(s.key, s.data.data(), static_cast<uint32_t>(s.data.size()));
    packer.FlushPending();
    perSample.push_back(sink.packets);
    sink.packets.clear();
  }
  for (size_t i = 0; i < perSample.size(); ++i) {
    for (size_t j = 0; j < perSample[i].size(); ++j) {
      if (i == 2 && j == 2) continue;  // lost
      unpacker.WriteFrame(perSample[i][j].data(), 232);
    }
  }
  ASSERT_EQ(out.samples.size(), 3u);
  EXPECT_EQ(out.samples[0], sent[1]);
  EXPECT_EQ(out.samples[1], sent[4]);
  EXPECT_EQ(out.samples[2], sent[5]);
  EXPECT_GE(unpacker.GetErrorCount(), 1u);
  EXPECT_FALSE(unpacker.IsDiscarding());
}

TEST_F(FramePackerTest, TooManyContinuationsLogsAndStillDelivers) {
  ASSERT_TRUE(packer.SetFrameLen(14));
  const Bytes s = MakeSample(6 + 260 * 10, 11);  // start carries 6, each continuation 10
  packer.WriteSample(true, s.data(), static_cast<uint32_t>(s.size()));
  packer.FlushPending();
  EXPECT_EQ(log.Count("ERR:CFramePacker::WriteSample stmid[7] Frame Too Big!"), 1);
  FeedAll();
  ASSERT_EQ(out.samples.size(), 1u);
  EXPECT_EQ(out.samples[0].data, s);
}

TEST_F(FramePackerTest, RefusedSettingsAndSamples) {
  const uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(packer.WriteSample(true, b, 4));  // no frame length yet
  EXPECT_TRUE(log.Contains("ERR:CFramePacker::WriteSample stmid[7] args[0 "));
  ASSERT_TRUE(packer.SetFrameLen(488));
  EXPECT_FALSE(packer.SetFrameLen(1001));
  EXPECT_TRUE(log.Contains("ERR:CFramePacker::SetFrameLen stmid[7] len[1001] over 1000."));
  EXPECT_FALSE(packer.SetFrameLen(13));
  EXPECT_FALSE(packer.SetFrameLen(0));
  EXPECT_EQ(packer.GetFrameLen(), 488u);
  EXPECT_FALSE(packer.WriteSample(true, b, 0));
  EXPECT_FALSE(packer.WriteSample(true, nullptr, 4));
  CFramePacker noCallback;
  noCallback.SetFrameLen(488);
  EXPECT_FALSE(noCallback.WriteSample(true, b, 4));
  EXPECT_TRUE(sink.packets.empty());
}

Bytes Packet(std::initializer_list<uint8_t> head, size_t len = 64) {
  Bytes p(head);
  p.resize(len, 0);
  return p;
}

TEST_F(FramePackerTest, MalformedPacketsRefused) {
  unpacker.SetCallback(&out);
  // Four bytes or fewer: ignored entirely.
  const Bytes tiny = {kSegKeyStart, 0, 4, 0};
  unpacker.WriteFrame(tiny.data(), 4);
  EXPECT_EQ(unpacker.GetErrorCount(), 0u);

  struct Case {
    Bytes packet;
    uint32_t errors;
    const char* logText;
  } cases[] = {
      {Packet({kSegKeyStart, 0, 65, 0, 1, 0, 0, 0}), 1, nullptr},          // longer than the packet
      {Packet({kSegKeyStart, 0, 4, 0, 1, 0, 0, 0}), 1, nullptr},           // length 4
      {Packet({kSegKeyStart, 0, 20, 0, 5, 0, 0, 0}), 1, "bad err.seglen[20-8>5] too big."},
      {Packet({kSegKeyStart, 0, 20, 0, 0, 0, 0x20, 0}), 1, "sample len[2097152] \t\t\t\t\t   too big."},
  };
  for (const auto& c : cases) {
    CFrameUnPacket u(&out, 3);
    u.WriteFrame(c.packet.data(), static_cast<uint32_t>(c.packet.size()));
    EXPECT_EQ(u.GetErrorCount(), c.errors);
    if (c.logText) EXPECT_TRUE(log.Contains(c.logText)) << c.logText;
  }
  // Just below the limit is taken, and the buffer grows to hold it.
  CFrameUnPacket u(&out, 3);
  const Bytes big = Packet({kSegKeyStart, 0, 20, 0, 0xFF, 0xFF, 0x1F, 0}, 20);
  u.WriteFrame(big.data(), 20);
  EXPECT_EQ(u.GetErrorCount(), 0u);
  EXPECT_EQ(u.GetBufferCapacity(), 0x200000u);
  EXPECT_TRUE(out.samples.empty());
}

// The continuations of a refused start must not be glued to the sample in
// progress before it.
TEST_F(FramePackerTest, RefusedStartDoesNotMergeIntoEarlierSample) {
  // Sample A (total 20) in progress with index 0, 12 bytes gathered.
  Bytes p1 = Packet({kSegKeyStart, 0, 20, 0, 20, 0, 0, 0});
  unpacker.WriteFrame(p1.data(), 64);
  Bytes p2 = Packet({kSegKeyStart, 0, 20, 0, 0, 0, 0x20, 0});  // refused: too big
  unpacker.WriteFrame(p2.data(), 64);
  Bytes p3 = Packet({kSegContinuation, 1, 12, 0});  // 8 bytes would complete A
  unpacker.WriteFrame(p3.data(), 64);
  EXPECT_TRUE(out.samples.empty());
}

TEST_F(FramePackerTest, EnsureBufferGrowsInStepsOf256) {
  EXPECT_EQ(unpacker.GetBufferCapacity(), 65792u);
  EXPECT_TRUE(unpacker.EnsureBuffer(1000));
  EXPECT_EQ(unpacker.GetBufferCapacity(), 65792u);
  EXPECT_TRUE(unpacker.EnsureBuffer(65793));
  EXPECT_EQ(unpacker.GetBufferCapacity(), 66048u);
}

TEST_F(FramePackerTest, RandomBytesNeverBreakTheUnpacker) {
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    Bytes p(1 + rng() % 1000);
    for (auto& v : p) v = static_cast<uint8_t>(rng() % 6 == 0 ? rng() % 5 : rng());
    if (p.size() > 8 && rng() % 2) {
      p[0] = static_cast<uint8_t>(1 + rng() % 3);
      p[2] = static_cast<uint8_t>(p.size());
      p[3] = static_cast<uint8_t>(p.size() >> 8);
      p[6] = p[7] = 0;
    }
    unpacker.WriteFrame(p.data(), static_cast<uint32_t>(p.size()));
  }
  SUCCEED();
}

// Callbacks that keep nothing, so only the packer and unpacker could allocate.
struct Relay : IFramePacketCallback, IFrameUnPackCallback {
  void OnFramePacket(const uint8_t* d, uint32_t n) override { unpacker->WriteFrame(d, n); }
  void OnFrameUnPacked(bool, const uint8_t*, uint32_t n) override {
    ++delivered;
    bytes += n;
  }
  CFrameUnPacket* unpacker = nullptr;
  long delivered = 0;
  long bytes = 0;
};

TEST_F(FramePackerTest, SteadyStateAllocatesNothing) {
  Relay relay;
  CFrameUnPacket u(&relay, 1);
  relay.unpacker = &u;
  CFramePacker p(&relay, 1);
  ASSERT_TRUE(p.SetFrameLen(1000));
  std::vector<Bytes> samples;
  for (uint32_t n : {100000u, 30000u, 500u, 20u, 7000u}) samples.push_back(MakeSample(n, n));
  // Warm-up grows the sample buffer to the largest sample (small enough not
  // to log "Frame Too Big" at 488 bytes, since a log record allocates).
  for (const auto& s : samples) p.WriteSample(true, s.data(), static_cast<uint32_t>(s.size()));
  p.FlushPending();
  const long warm = relay.delivered;
  const long allocsBefore = testing_support::HeapAllocations();
  for (int round = 0; round < 20; ++round) {
    for (size_t i = 0; i < samples.size(); ++i) {
      p.WriteSample(i == 0, samples[i].data(), static_cast<uint32_t>(samples[i].size()));
      if (i % 2) p.SetFrameLen(i == 3 ? 488 : 1000);
      p.FlushPending();
    }
  }
  EXPECT_EQ(testing_support::HeapAllocations() - allocsBefore, 0);
  EXPECT_EQ(relay.delivered - warm, 20 * 5);
}

}  // namespace
}  // namespace avqos_transfer
