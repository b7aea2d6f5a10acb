/*
 * Follows transport feedback from the receiver noting arrivals to the sender pairing them with its
 * own send times. The first tests cover sequence-number order and unwrapping, then the payload: a
 * packet gets its base and reference time, takes arrivals in rising order, is serialized, and is
 * parsed back. The proxy tests feed arrivals in and build payloads that each cover what came since
 * the last one. The adapter tests need every packet registered as sent before feedback names it,
 * and read the outcome from the last feedback vector. Time comes from a hand-moved clock, and
 * lookup failures are counted through a process-wide log callback.
 */
#include "congestioncontroller/transportfeedback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "avqostransfer/qosmanager.h"
#include "congestioncontroller/timeclock.h"
#include "testing/temphome.h"

namespace bitrate_controller {
namespace {

using Bytes = std::vector<uint8_t>;

// Time stands still between calls to Advance, so send times and the adapter's time base can be
// predicted to the millisecond instead of checked within a tolerance.
class FakeClock : public webrtc::Clock {
 public:
  explicit FakeClock(int64_t ms) : ms_(ms) {}
  int64_t NowMs() override { return ms_; }
  int64_t NowUs() override { return ms_ * 1000; }
  int64_t CurrentNtpTime() override { return 0; }
  int64_t CurrentNtpInMilliseconds() override { return 0; }
  void Advance(int64_t ms) { ms_ += ms; }

 private:
  int64_t ms_;
};

// Returns the exact payload, or an empty vector when Serialize refuses. The buffer is prefilled
// with 0xEE so that a padding byte Serialize left unwritten would differ from the zero the
// expected layouts contain.
Bytes Serialized(const FeedbackPacket& p, size_t capacity = 4096) {
  Bytes out(capacity, 0xEE);
  size_t pos = 0;
  if (!p.Serialize(out.data(), &pos, capacity)) return {};
  out.resize(pos);
  return out;
}

// Builds the fixed 16 bytes that precede the status chunks: eight zero bytes for the two stream
// identifiers, then base, count, 24-bit reference time and feedback counter, high byte first.
// ref24 is the raw bit pattern, so a negative reference time is passed as, for example, 0xFFFFFF
// for -1.
Bytes Header(uint16_t base, uint16_t count, uint32_t ref24, uint8_t fbCount) {
  return {0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base),
          static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count),
          static_cast<uint8_t>(ref24 >> 16), static_cast<uint8_t>(ref24 >> 8),
          static_cast<uint8_t>(ref24), fbCount};
}

// Appends chunks and deltas to a header. The first argument is taken by value, so the caller's
// header is not changed, and the first byte of b lands at offset 16.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- sequence numbers ------------------------------------------------------

TEST(SequenceNumberTest, IsNewerTable) {
  // a is newer when it lies less than half the number range ahead of b. At exactly half, 0x8000
  // apart, both directions are equally far, and the larger raw value wins: 0x8005 is newer than 5,
  // but 5 is not newer than 0x8005. Without that tie rule both orders could give the same answer.
  struct Case {
    uint16_t a, b;
    bool newer;
  } cases[] = {
      {1, 0, true},          {0, 1, false},         {5, 5, false},
      {0, 65535, true},      {65535, 0, false},     {0x8000, 0, true},
      {0, 0x8000, false},    {0x7FFF, 0, true},     {0x8001, 0, false},
      {0x8005, 5, true},     {5, 0x8005, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNewerSequenceNumber(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(SequenceNumberTest, UnwrapTable) {
  // Each number is placed relative to the one before it, forwards or backwards. In the last row
  // 100 follows 65000 and becomes 100 + 65536 = 65636, 200 becomes 65736, and 65400 is then a step
  // back of 336 from there, so it returns to 65400 and not to a second lap.
  struct Case {
    std::vector<uint16_t> in;
    std::vector<int64_t> out;
  } cases[] = {
      {{0, 1, 2}, {0, 1, 2}},
      {{65535, 0, 1}, {65535, 65536, 65537}},
      {{65535, 0, 65535}, {65535, 65536, 65535}},
      // Going back before the first number never gives a negative value.
      {{0, 65535}, {0, 65535}},
      {{0, 0x8000}, {0, 0x8000}},
      {{0x8000, 0}, {0x8000, 0}},
      {{100, 50}, {100, 50}},
      {{65000, 100, 200, 65400}, {65000, 65636, 65736, 65400}},
  };
  // A fresh unwrapper per row is needed because the result depends on the numbers seen before.
  for (const Case& c : cases) {
    SeqUnwrapper u;
    std::vector<int64_t> got;
    for (uint16_t n : c.in) got.push_back(u.Unwrap(n));
    EXPECT_EQ(got, c.out);
  }
  // Many laps forward keep counting up.
  SeqUnwrapper u;
  // Steps of 1000 are far below half the range, so each one is read as forward even across a wrap.
  // The last i below 327680 is 327000, which is what the expectation works out: 327679 - 679.
  int64_t last = 0;
  for (int64_t i = 0; i < 5 * 65536; i += 1000) last = u.Unwrap(static_cast<uint16_t>(i));
  EXPECT_EQ(last, 5 * 65536 - 1 - ((5 * 65536 - 1) % 1000));
}

// --- building: the layouts given as examples ---------------------------------

struct LayoutCase {
  const char* name;
  uint16_t base;
  // Need not be a multiple of 64 ms in general; SetBase keeps whole 64 ms units, and the first
  // packet's delta makes up the remainder.
  int64_t refUs;
  std::vector<std::pair<uint16_t, int64_t>> packets;  // sequence, timestamp us
  // The whole payload, including the header and the zero padding at the end.
  Bytes expected;
};

TEST(FeedbackPacketTest, BuildsExampleLayoutsByteForByte) {
  const int64_t t0 = 640000;  // exactly on a 64 ms boundary: reference time 10
  // Deltas count 250 us ticks, so 5 ms is 20 ticks, 0x14. The chunk 0x20 0x02 is a run of two
  // symbols 1. In the second case 0xD9 0x40 is 11 01 10 01 01 000000: the two-bit vector marker,
  // then statuses 1 2 1 1. Status 2 stands for a two-byte delta, needed here because the time goes
  // back by 1000 us: -4 ticks, 0xFF 0xFC.
  const LayoutCase cases[] = {
      {"two consecutive, 5 ms apart",
       100,
       t0,
       {{100, t0}, {101, t0 + 5000}},
       Cat(Header(100, 2, 10, 0), {0x20, 0x02, 0x00, 0x14})},
      {"statuses 1 2 1 1",
       7,
       t0,
       {{7, t0}, {8, t0 - 1000}, {9, t0}, {10, t0 + 1000}},
       Cat(Header(7, 4, 10, 0), {0xD9, 0x40, 0x00, 0xFF, 0xFC, 0x04, 0x04, 0x00})},
      {"received, 100 missing, received",
       0,
       t0,
       {{0, t0}, {101, t0 + 10000}},
       Cat(Header(0, 102, 10, 0), {0xA0, 0x00, 0x00, 0x57, 0x20, 0x01, 0x00, 0x28})},
      {"sequence numbers wrapping",
       65534,
       t0,
       {{65534, t0}, {65535, t0 + 250}, {0, t0 + 500}, {1, t0 + 750}},
       Cat(Header(65534, 4, 10, 0), {0x20, 0x04, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00})},
  };
  // In the case with 100 missing, 0xA0 0x00 is a one-bit vector holding the first arrival and 13
  // losses, 0x00 0x57 a run of the other 87 losses, and 0x20 0x01 the final arrival. Its delta is
  // 10 ms, 40 ticks or 0x28.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    FeedbackPacket p;
    // The base comes first because sequence numbers are checked against it and the first delta is
    // measured from the reference time.
    p.SetBase(c.base, c.refUs);
    for (auto [seq, ts] : c.packets) ASSERT_TRUE(p.AddReceivedPacket(seq, ts)) << seq;
    Bytes out = Serialized(p);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(out.size() % 4, 0u);
  }
}

TEST(FeedbackPacketTest, MixedChunkKindsAreEmittedAsDescribed) {
  // 14 alternating statuses fill a one-bit vector; a long run follows.
  FeedbackPacket p;
  p.SetBase(0, 0);
  for (uint16_t s = 0; s < 14; s += 2) ASSERT_TRUE(p.AddReceivedPacket(s, 0));
  // Adding 14 also records 13 as lost. That fills the vector with exactly 14 symbols, so the run
  // that starts at 14 gets a chunk of its own.
  for (uint16_t s = 14; s < 14 + 20; ++s) ASSERT_TRUE(p.AddReceivedPacket(s, 0));
  Bytes out = Serialized(p);
  ASSERT_GE(out.size(), 20u);
  // Even numbers 0..12 received, odd ones lost: one-bit vector 10 1010 1010 1010.
  EXPECT_EQ(out[16], 0xAA);
  EXPECT_EQ(out[17], 0xAA);
  EXPECT_EQ(out[18], 0x20);  // run of 20 received
  EXPECT_EQ(out[19], 20);

  // A two-byte delta arriving after 10 one-bit-capable symbols splits off a
  // two-bit vector of the first seven and keeps the rest pending.
  FeedbackPacket q;
  q.SetBase(0, 0);
  for (uint16_t s = 0; s < 10; s += 3) ASSERT_TRUE(q.AddReceivedPacket(s, 0));  // 0,3,6,9
  // The previous timestamp is 0, so the delta is 100000 / 250 = 400 ticks. One byte holds at most
  // 255, hence status 2, which a one-bit vector cannot express.
  ASSERT_TRUE(q.AddReceivedPacket(10, 100000));  // 400 ticks: two-byte delta
  out = Serialized(q);
  // Statuses 1 0 0 1 0 0 1 | 0 0 1 2
  EXPECT_EQ(out[16], 0xD0);  // 11 01 00 00
  EXPECT_EQ(out[17], 0x41);  // 01 00 00 01
  EXPECT_EQ(out[18], 0xC1);  // 11 00 00 01
  EXPECT_EQ(out[19], 0x80);  // 10 00 00 00
  // Five packets were added, but the count covers every number from 0 to 10, lost ones included.
  // The last three symbols of the second vector lie past this count and carry no meaning.
  EXPECT_EQ(q.StatusCount(), 11);
}

// --- parse ---------------------------------------------------------------------

TEST(FeedbackPacketTest, RandomPatternsSurviveBuildAndParse) {
  // The fixed seed makes the sequence the same on each run, so a failing round number is enough to
  // reproduce the case.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    FeedbackPacket p;
    const uint16_t base = static_cast<uint16_t>(rng());
    // A multiple of 1 ms that is mostly not a multiple of 64 ms, so the first packet usually has a
    // delta other than zero. Staying below 1000 s keeps the reference under 15625, where the
    // signed value read by Parse equals the one that was built.
    const int64_t ref = static_cast<int64_t>(rng() % 1000000) * 1000;
    p.SetBase(base, ref);
    p.SetFeedbackCount(static_cast<uint8_t>(round));
    uint16_t seq = base;
    int64_t ts = ref;
    const int n = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      const int gapKind = static_cast<int>(rng() % 10);
      // Seven in ten packets follow directly and the others skip up to 39 numbers. With at most
      // 300 packets the status count stays under 12000, well inside its 16-bit field, so no packet
      // may be refused for its number.
      seq = static_cast<uint16_t>(seq + (i == 0 ? 0 : (gapKind < 7 ? 1 : 1 + rng() % 40)));
      const int timeKind = static_cast<int>(rng() % 10);
      // Most steps go forward by less than 60 ms; the rest range from -99.999 ms to +100 ms, which
      // produces negative and two-byte deltas. All of them are far from the limit of about 8.19 s,
      // so each add has to succeed.
      ts += timeKind < 7 ? static_cast<int64_t>(rng() % 60000)
                         : -static_cast<int64_t>(rng() % 200000) + 100000;
      ASSERT_TRUE(p.AddReceivedPacket(seq, ts));
    }
    Bytes out = Serialized(p);
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.size() % 4, 0u);
    // SizeBytes() counts four bytes more than the payload. Taking them off and rounding up to a
    // multiple of four gives the written length: 27 becomes 23, then 26 & ~3 = 24.
    ASSERT_EQ(out.size(), (p.SizeBytes() - 4 + 3) & ~size_t{3});
    auto parsed = FeedbackPacket::Parse(out.data(), out.size());
    ASSERT_TRUE(parsed.has_value()) << "round " << round;
    EXPECT_EQ(parsed->BaseSequence(), base);
    EXPECT_EQ(parsed->StatusCount(), p.StatusCount());
    // There are 300 rounds but the field has eight bits, so round 256 reads back as 0.
    EXPECT_EQ(parsed->FeedbackCount(), static_cast<uint8_t>(round));
    EXPECT_EQ(parsed->ReferenceTime(), p.ReferenceTime());
    EXPECT_EQ(parsed->LastTimestampUs(), p.LastTimestampUs());
    ASSERT_EQ(parsed->ReceivedPackets().size(), p.ReceivedPackets().size());
    for (size_t i = 0; i < p.ReceivedPackets().size(); ++i) {
      EXPECT_EQ(parsed->ReceivedPackets()[i].sequenceNumber, p.ReceivedPackets()[i].sequenceNumber);
      EXPECT_EQ(parsed->ReceivedPackets()[i].deltaTicks, p.ReceivedPackets()[i].deltaTicks);
    }
  }
}

TEST(FeedbackPacketTest, ParseRefusesEveryTruncation) {
  FeedbackPacket p;
  p.SetBase(0, 0);
  ASSERT_TRUE(p.AddReceivedPacket(0, 0));
  ASSERT_TRUE(p.AddReceivedPacket(1, -1000));  // two-byte delta
  ASSERT_TRUE(p.AddReceivedPacket(40, 0));
  ASSERT_TRUE(p.AddReceivedPacket(41, 1000));
  Bytes full = Serialized(p);
  // 16 header + 3 chunks + deltas 1 + 2 + 1 + 1 = 27 meaningful bytes.
  const size_t needed = 16 + 6 + 5;
  ASSERT_EQ(full.size(), 28u);
  for (size_t len = 0; len <= full.size(); ++len) {
    auto parsed = FeedbackPacket::Parse(full.data(), len);
    // The 28th byte is padding, and the parser accepts the payload without it. Any shorter input
    // cuts off a delta, a chunk or the header.
    EXPECT_EQ(parsed.has_value(), len >= needed) << "length " << len;
  }
  // A null pointer must be refused before the length is believed.
  EXPECT_FALSE(FeedbackPacket::Parse(nullptr, 100).has_value());
}

TEST(FeedbackPacketTest, ParseRefusesMalformedPayloads) {
  // Acceptance turns on the status count. 0xDC holds symbols 1, 3, 0, and the count of 2 reaches
  // the undefined symbol 3; 0xD3 holds 1, 0, 3, where a count of 1 stops before it. A run of 100
  // under a count of 3 is cut to three packets and so needs just three deltas. Zero-length runs
  // make no progress towards the count, so the parser has to stop at the end of the data.
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  } cases[] = {
      {"17 bytes", Cat(Header(0, 1, 0, 0), {0x20}), false},
      {"18 bytes, one-byte delta missing", Cat(Header(0, 1, 0, 0), {0x20, 0x01}), false},
      {"19 bytes, complete", Cat(Header(0, 1, 0, 0), {0x20, 0x01, 0x05}), true},
      {"status count 0", Cat(Header(0, 0, 0, 0), {0x20, 0x01, 0x05, 0x00}), false},
      {"count larger than the chunks", Cat(Header(0, 9, 0, 0), {0x20, 0x01, 0x05, 0x00}), false},
      {"zero-length runs until the end", Cat(Header(0, 1, 0, 0), {0x00, 0x00, 0x00, 0x00}), false},
      {"run of symbol 3", Cat(Header(0, 1, 0, 0), {0x60, 0x01, 0x05, 0x00}), false},
      {"symbol 3 inside the count", Cat(Header(0, 2, 0, 0), {0xDC, 0x00, 0x05, 0x00}), false},
      {"symbol 3 past the count", Cat(Header(0, 1, 0, 0), {0xD3, 0x00, 0x05, 0x00}), true},
      {"two-byte delta cut short", Cat(Header(0, 1, 0, 0), {0x40, 0x01, 0x05}), false},
      {"run longer than the count", Cat(Header(0, 3, 0, 0), {0x20, 0x64, 1, 2, 3, 0}), true},
      {"all lost", Cat(Header(0, 5, 0, 0), {0x00, 0x05}), true},
  };
  for (const Case& c : cases) {
    auto parsed = FeedbackPacket::Parse(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(parsed.has_value(), c.ok) << c.name;
  }
}

TEST(FeedbackPacketTest, ParseReadsFieldsAndSignExtendsReferenceTime) {
  Bytes b = Cat(Header(0x1234, 3, 0xFFFFFF, 0x7F), {0xD8, 0x00, 0x00, 0x80, 0x00});
  // Setting the first byte of one identifier and the last byte of the other pins down both their
  // offsets and the byte order.
  b[0] = 0xAB;  // stream identifiers are kept but otherwise unused
  b[7] = 0xCD;
  auto p = FeedbackPacket::Parse(b.data(), b.size());
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->SenderSsrc(), 0xAB000000u);
  EXPECT_EQ(p->MediaSsrc(), 0x000000CDu);
  EXPECT_EQ(p->BaseSequence(), 0x1234);
  EXPECT_EQ(p->FeedbackCount(), 0x7F);
  EXPECT_EQ(p->ReferenceTime(), -1);
  // Statuses 1, 2, 0: deltas 0 and -32768 ticks.
  ASSERT_EQ(p->ReceivedPackets().size(), 2u);
  EXPECT_EQ(p->ReceivedPackets()[0].sequenceNumber, 0x1234);
  EXPECT_EQ(p->ReceivedPackets()[1].sequenceNumber, 0x1235);
  EXPECT_EQ(p->ReceivedPackets()[1].deltaTicks, -32768);
  // Starts from reference -1, that is -64 ms, and adds both deltas: 0 and -32768 ticks of 250 us,
  // giving -8256000 us.
  EXPECT_EQ(p->LastTimestampUs(), -64000 - 32768 * 250);

  // The two ends of the signed 24-bit range: 0x800000 is the lowest value, -2^23, and 0x7FFFFF the
  // highest, 2^23 - 1.
  Bytes top = Cat(Header(0, 1, 0x800000, 0), {0x20, 0x01, 0x00, 0x00});
  EXPECT_EQ(FeedbackPacket::Parse(top.data(), top.size())->ReferenceTime(), -8388608);
  Bytes max = Cat(Header(0, 1, 0x7FFFFF, 0), {0x20, 0x01, 0x00, 0x00});
  EXPECT_EQ(FeedbackPacket::Parse(max.data(), max.size())->ReferenceTime(), 8388607);
}

TEST(FeedbackPacketTest, ParseIntoReusesAndEmptiesOnFailure) {
  FeedbackPacket p;
  Bytes good = Cat(Header(9, 1, 0, 0), {0x20, 0x01, 0x05, 0x00});
  ASSERT_TRUE(FeedbackPacket::ParseInto(good.data(), good.size(), &p));
  EXPECT_EQ(p.ReceivedPackets().size(), 1u);
  // Fails on its second status, after a valid first one. The object still held the packet of the
  // good payload, so a caller that reuses it must find neither the old contents nor half of the
  // new.
  Bytes bad = Cat(Header(9, 2, 0, 0), {0xDC, 0x00, 0x05, 0x00});
  EXPECT_FALSE(FeedbackPacket::ParseInto(bad.data(), bad.size(), &p));
  EXPECT_EQ(p.StatusCount(), 0);
  EXPECT_TRUE(p.ReceivedPackets().empty());
}

// --- numeric edges of building ------------------------------------------------

TEST(FeedbackPacketTest, DeltaRoundingAndLimitsTable) {
  // Ticks are rounded to the nearest, with halves going away from zero: 125 us gives 1 and -125 us
  // gives -1. The rounded value must fit 16 signed bits, so the upper limit is 32767 * 250 + 124
  // us; one more microsecond rounds to 32768 and is refused.
  struct Case {
    int64_t deltaUs;
    bool ok;
    int16_t ticks;
  } cases[] = {
      {0, true, 0},
      {124, true, 0},
      {125, true, 1},
      {-124, true, 0},
      {-125, true, -1},
      {63875, true, 256},  // just past a one-byte delta
      {63874, true, 255},
      {32767 * 250, true, 32767},
      {32767 * 250 + 124, true, 32767},
      {32767 * 250 + 125, false, 0},  // 2^15 ticks: 8.192 s
      {-32768 * 250, true, -32768},
      {-32768 * 250 - 124, true, -32768},
      {-32768 * 250 - 125, false, 0},
  };
  for (const Case& c : cases) {
    FeedbackPacket p;
    p.SetBase(0, 64000);
    ASSERT_TRUE(p.AddReceivedPacket(0, 64000));
    EXPECT_EQ(p.AddReceivedPacket(1, 64000 + c.deltaUs), c.ok) << c.deltaUs;
    if (c.ok) {
      ASSERT_EQ(p.ReceivedPackets().size(), 2u);
      EXPECT_EQ(p.ReceivedPackets()[1].deltaTicks, c.ticks) << c.deltaUs;
      // The last timestamp moves by the rounded ticks, not by the raw time. The next delta is
      // measured from what the sender will reconstruct, so rounding errors do not add up along the
      // packet.
      EXPECT_EQ(p.LastTimestampUs(), 64000 + int64_t{c.ticks} * 250);
    } else {
      EXPECT_EQ(p.StatusCount(), 1);  // a refused packet adds nothing
    }
  }
}

TEST(FeedbackPacketTest, ReferenceTimeAndTimestampsWrap) {
  // 2^24 reference units of 64 ms. A reference time is taken modulo this period, so period +
  // 128000 gives 2, and 4294967296000, which is four periods, gives 0. A negative time keeps its
  // sign: -64000 gives -1.
  const int64_t period = FeedbackPacket::kTimeWrapPeriodUs;
  struct Case {
    int64_t refUs;
    int32_t ref;
  } refs[] = {
      {0, 0}, {63999, 0}, {64000, 1}, {period - 1, 16777215}, {period, 0},
      {period + 128000, 2}, {-64000, -1}, {4294967296000LL, 0},
  };
  for (const Case& c : refs) {
    FeedbackPacket p;
    p.SetBase(0, c.refUs);
    EXPECT_EQ(p.ReferenceTime(), c.ref) << c.refUs;
    EXPECT_EQ(p.LastTimestampUs(), int64_t{c.ref} * 64000);
  }

  // Timestamps across the wrap period step forward by their small difference,
  // in both directions of the raw values.
  FeedbackPacket p;
  p.SetBase(0, period - 10000);  // reference 16777215, last timestamp period - 64000
  // The first delta is 54000 us, 216 ticks, and brings the last timestamp to period - 10000. The
  // next raw value is smaller by almost a whole period, yet has to count as 5000 + 10000 = 15000
  // us forward, 60 ticks.
  ASSERT_TRUE(p.AddReceivedPacket(0, period - 10000));
  ASSERT_TRUE(p.AddReceivedPacket(1, 5000));  // wrapped: 15 ms later
  EXPECT_EQ(p.ReceivedPackets()[1].deltaTicks, 60);
  ASSERT_TRUE(p.AddReceivedPacket(2, period + 6000));  // unwrapped: 1 ms later
  EXPECT_EQ(p.ReceivedPackets()[2].deltaTicks, 4);
  Bytes out = Serialized(p);
  auto parsed = FeedbackPacket::Parse(out.data(), out.size());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->ReferenceTime(), -1);  // 0xFFFFFF read back as signed

  // Extreme timestamps do not overflow.
  FeedbackPacket q;
  // Subtracting these two timestamps directly would overflow a signed 64-bit integer, which is
  // undefined behaviour.
  q.SetBase(0, INT64_MAX);
  EXPECT_FALSE(q.AddReceivedPacket(0, INT64_MIN));
  EXPECT_TRUE(q.AddReceivedPacket(0, INT64_MAX));
}

TEST(FeedbackPacketTest, SequenceRulesAndStatusCountLimit) {
  FeedbackPacket p;
  p.SetBase(10, 0);
  EXPECT_FALSE(p.AddReceivedPacket(9, 0));  // older than the base
  ASSERT_TRUE(p.AddReceivedPacket(10, 0));
  EXPECT_FALSE(p.AddReceivedPacket(10, 0));  // repeated
  EXPECT_FALSE(p.AddReceivedPacket(5, 0));
  EXPECT_EQ(p.StatusCount(), 1);

  FeedbackPacket full;
  full.SetBase(0, 0);
  // Each step is below 32768, so each number is newer than the one before; 60000 straight after 0
  // would count as older. Number 65534 brings the count to 65535, the most its 16-bit field can
  // hold, which is why 65535 is refused next.
  for (uint16_t s : {0, 30000, 60000, 65534}) ASSERT_TRUE(full.AddReceivedPacket(s, 0)) << s;
  EXPECT_EQ(full.StatusCount(), 65535);
  EXPECT_FALSE(full.AddReceivedPacket(65535, 0));
  EXPECT_EQ(full.StatusCount(), 65535);
  Bytes out = Serialized(full, 1 << 20);
  auto parsed = FeedbackPacket::Parse(out.data(), out.size());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->StatusCount(), 65535);
  ASSERT_EQ(parsed->ReceivedPackets().size(), 4u);
  EXPECT_EQ(parsed->ReceivedPackets()[3].sequenceNumber, 65534);
}

TEST(FeedbackPacketTest, SerializeChecksRoomAndEmptiness) {
  FeedbackPacket empty;
  empty.SetBase(0, 0);
  uint8_t buf[64];
  size_t pos = 0;
  // With no packets the status count would be 0, which Parse refuses, so nothing is written.
  EXPECT_FALSE(empty.Serialize(buf, &pos, sizeof buf));

  FeedbackPacket p;
  p.SetBase(0, 0);
  ASSERT_TRUE(p.AddReceivedPacket(0, 0));
  ASSERT_TRUE(p.AddReceivedPacket(1, 1000));
  // The room check counts four bytes beyond the 20-byte payload.
  pos = 0;
  EXPECT_FALSE(p.Serialize(buf, &pos, 23));
  // A refused write leaves the position alone, so the caller can go on using the buffer from the
  // same place.
  EXPECT_EQ(pos, 0u);
  EXPECT_TRUE(p.Serialize(buf, &pos, 24));
  EXPECT_EQ(pos, 20u);
  // Written at an offset: padding aligns the absolute position.
  pos = 2;
  // 2 + 20 = 22 is rounded up to 24. The padding therefore depends on where the payload starts: at
  // offset 0 the same packet needs none.
  ASSERT_TRUE(p.Serialize(buf, &pos, sizeof buf));
  EXPECT_EQ(pos, 24u);
  EXPECT_EQ(buf[22], 0);
  EXPECT_EQ(buf[23], 0);
  // The remaining room must not be computed as an unsigned difference here: 64 - 100 would wrap to
  // a huge value and the check would pass.
  pos = 100;  // position past the capacity
  EXPECT_FALSE(p.Serialize(buf, &pos, sizeof buf));
}

// --- receiver side --------------------------------------------------------------

std::optional<FeedbackPacket> Build(TransportFeedbackProxy& proxy, size_t capacity = 1024) {
  Bytes buf(capacity);
  size_t pos = 0;
  if (!proxy.BuildFeedback(buf.data(), &pos, capacity)) return std::nullopt;
  return FeedbackPacket::Parse(buf.data(), pos);
}

// Lists received packets only; lost ones show up solely in StatusCount().
std::vector<uint16_t> Seqs(const FeedbackPacket& p) {
  std::vector<uint16_t> out;
  for (const auto& r : p.ReceivedPackets()) out.push_back(r.sequenceNumber);
  return out;
}

TEST(TransportFeedbackProxyTest, ReportsEachArrivalOnceWithItsTiming) {
  TransportFeedbackProxy proxy;
  EXPECT_FALSE(Build(proxy).has_value());
  proxy.OnPacketArrival(65534, 1000);
  proxy.OnPacketArrival(0, 1010);  // 65535 lost, across the wrap
  // If the repeat replaced the first arrival, the delta checked below would not be 160 ticks.
  proxy.OnPacketArrival(65534, 2000);  // repeat keeps the first arrival
  auto fb = Build(proxy);
  ASSERT_TRUE(fb.has_value());
  EXPECT_EQ(fb->BaseSequence(), 65534);
  EXPECT_EQ(fb->StatusCount(), 3);
  EXPECT_EQ(Seqs(*fb), (std::vector<uint16_t>{65534, 0}));
  EXPECT_EQ(fb->FeedbackCount(), 0);
  // 1000 ms is 15 units of 64 ms plus 40 ms (160 ticks); then 10 ms.
  EXPECT_EQ(fb->ReferenceTime(), 15);
  EXPECT_EQ(fb->ReceivedPackets()[0].deltaTicks, 160);
  EXPECT_EQ(fb->ReceivedPackets()[1].deltaTicks, 40);
  EXPECT_FALSE(Build(proxy).has_value());  // nothing new

  proxy.OnPacketArrival(1, 1020);
  fb = Build(proxy);
  ASSERT_TRUE(fb.has_value());
  EXPECT_EQ(Seqs(*fb), (std::vector<uint16_t>{1}));
  // The counter moves once per feedback that is built. The two attempts that had nothing to report
  // did not use up a value.
  EXPECT_EQ(fb->FeedbackCount(), 1);
}

TEST(TransportFeedbackProxyTest, FeedbackCounterWrapsAt256) {
  TransportFeedbackProxy proxy;
  // 258 rounds carry the counter past 255 to 0 and 1. Each round needs a new arrival, since
  // nothing is built without one.
  for (int i = 0; i < 258; ++i) {
    proxy.OnPacketArrival(static_cast<uint16_t>(i), 1000 + i);
    auto fb = Build(proxy);
    ASSERT_TRUE(fb.has_value());
    EXPECT_EQ(fb->FeedbackCount(), static_cast<uint8_t>(i));
  }
}

TEST(TransportFeedbackProxyTest, WindowJumpsAndBadArrivals) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, int64_t>> arrivals;
    // Lowest unwrapped number that the next feedback starts from.
    int64_t windowStart;
    std::vector<uint16_t> reported;
  } cases[] = {
      {"256 ahead stays in the window", {{1000, 0}, {1256, 1}}, 1000, {1000, 1256}},
      {"257 ahead restarts", {{1000, 0}, {1001, 1}, {1257, 2}}, 1257, {1257}},
      {"257 behind restarts", {{1000, 0}, {743, 1}}, 743, {743}},
      {"256 behind widens the window", {{1000, 0}, {744, 1}}, 744, {744, 1000}},
      // The unwrapper puts 40000 after 0, more than 32767 past the window.
      {"far ahead is skipped", {{0, 0}, {40000, 1}}, 0, {0}},
      {"negative arrival ignored", {{5, 0}, {6, -1}}, 5, {5}},
      {"arrival out of range ignored", {{5, 0}, {6, 9223372036854776LL}}, 5, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransportFeedbackProxy proxy;
    for (auto [seq, ms] : c.arrivals) proxy.OnPacketArrival(seq, ms);
    // Has to be read before Build, which moves the start past the numbers it reports.
    EXPECT_EQ(proxy.WindowStart(), c.windowStart);
    auto fb = Build(proxy);
    ASSERT_TRUE(fb.has_value());
    EXPECT_EQ(Seqs(*fb), c.reported);
  }
}

TEST(TransportFeedbackProxyTest, ReportedArrivalsArePrunedAfterHalfASecond) {
  TransportFeedbackProxy proxy;
  for (uint16_t s = 0; s < 10; ++s) proxy.OnPacketArrival(s, 1000 + s);
  ASSERT_TRUE(Build(proxy).has_value());
  EXPECT_EQ(proxy.ArrivalCount(), 10u);
  proxy.OnPacketArrival(10, 1400);  // too young to prune anything
  EXPECT_EQ(proxy.ArrivalCount(), 11u);
  // Unreported entry 10 blocks pruning.
  proxy.OnPacketArrival(11, 1600);
  EXPECT_EQ(proxy.ArrivalCount(), 12u);
  // Marks 10 and 11 as reported, so they no longer hold up pruning when the next packet arrives.
  ASSERT_TRUE(Build(proxy).has_value());
  proxy.OnPacketArrival(12, 1506);  // reported 0..6 are at least 500 ms older
  EXPECT_EQ(proxy.ArrivalCount(), 13u - 7u);
  // A long steady run keeps the map bounded.
  TransportFeedbackProxy steady;
  for (int i = 0; i < 20000; ++i) {
    steady.OnPacketArrival(static_cast<uint16_t>(i), i * 2);
    if (i % 50 == 49) {
      ASSERT_TRUE(Build(steady).has_value());
    }
  }
  // With one packet every 2 ms, half a second is 250 entries. Up to 50 more wait for the next
  // feedback, so about 300 can be present at a time, and 400 leaves some margin.
  EXPECT_LT(steady.ArrivalCount(), 400u);
}

TEST(TransportFeedbackProxyTest, LargeGapSplitsFeedbackAndRebases) {
  TransportFeedbackProxy proxy;
  proxy.OnPacketArrival(0, 0);
  proxy.OnPacketArrival(1, 9000);  // 36000 ticks: too large for one feedback
  // The packet that does not fit ends this feedback but stays queued. The next one takes it as its
  // base with a reference time of its own, 9000 / 64 = 140, which leaves a delta of only 40 ms.
  auto first = Build(proxy);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(Seqs(*first), (std::vector<uint16_t>{0}));
  auto second = Build(proxy);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(Seqs(*second), (std::vector<uint16_t>{1}));
  EXPECT_EQ(second->BaseSequence(), 1);
  EXPECT_EQ(second->ReferenceTime(), 9000 / 64);
}

TEST(TransportFeedbackProxyTest, TickWrapSplitsNothing) {
  // The 32-bit millisecond tick wraps at a whole number of reference periods,
  // so a wrap inside one feedback is a small forward step.
  TransportFeedbackProxy proxy;
  // 2^32 ms. The reference period is 2^24 * 64 = 2^30 ms, so the tick wraps after exactly four
  // periods, and going from top - 10 to 5 is 15 ms, 60 ticks.
  const int64_t top = 4294967296LL;
  proxy.OnPacketArrival(0, top - 10);
  proxy.OnPacketArrival(1, 5);
  auto fb = Build(proxy);
  ASSERT_TRUE(fb.has_value());
  EXPECT_EQ(Seqs(*fb), (std::vector<uint16_t>{0, 1}));
  EXPECT_EQ(fb->ReceivedPackets()[1].deltaTicks, 60);
}

TEST(TransportFeedbackProxyTest, PayloadThatDoesNotFitIsDroppedNotRepeated) {
  TransportFeedbackProxy proxy;
  for (uint16_t s = 0; s < 4; ++s) proxy.OnPacketArrival(s, 100 + s);
  // 16 bytes hold the header but no chunk. The window still moves on, so these four arrivals are
  // lost to the sender; an oversized feedback cannot block those that follow.
  EXPECT_FALSE(Build(proxy, 16).has_value());
  EXPECT_EQ(proxy.WindowStart(), 4);
  EXPECT_FALSE(Build(proxy).has_value());
}

TEST(TransportFeedbackProxyTest, ConcurrentArrivalsAndBuildsReportEachPacketOnce) {
  TransportFeedbackProxy proxy;
  constexpr int kPackets = 5000;
  // Starts at -1 so that the first packet counts as one ahead of the last reported. It lets the
  // arrival loop pace itself against the builder.
  std::atomic<int> reportedUpTo{-1};
  std::atomic<bool> done{false};
  std::vector<int> reported;
  std::thread builder([&] {
    Bytes buf(1024);
    SeqUnwrapper unwrap;
    while (true) {
      // Read before building, not after. If the flag were checked after an empty build, a packet
      // that arrived between the two would be left unreported when the loop ends.
      const bool last = done.load();
      size_t pos = 0;
      if (proxy.BuildFeedback(buf.data(), &pos, buf.size())) {
        auto fb = FeedbackPacket::Parse(buf.data(), pos);
        if (!fb) break;
        for (const auto& r : fb->ReceivedPackets()) {
          // Only the builder thread touches this vector until it is joined, so it needs no lock;
          // the atomic alone carries progress to the other thread.
          reported.push_back(static_cast<int>(unwrap.Unwrap(r.sequenceNumber)));
          reportedUpTo.store(reported.back());
        }
      } else if (last) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (int s = 0; s < kPackets; ++s) {
    // Stay well inside the window so that no restart forgets arrivals.
    if (!testing_support::WaitUntil([&] { return s - reportedUpTo.load() < 200; })) {
      ADD_FAILURE() << "builder stalled at " << s;
      break;
    }
    proxy.OnPacketArrival(static_cast<uint16_t>(s), 1000 + s / 4);
  }
  // Set even after a stall, since the join below would otherwise wait for good.
  done.store(true);
  builder.join();
  ASSERT_EQ(reported.size(), static_cast<size_t>(kPackets));
  for (int s = 0; s < kPackets; ++s) EXPECT_EQ(reported[s], s);
}

// --- sender side ---------------------------------------------------------------

FeedbackPacket MakeFeedback(uint16_t base, int64_t refUs,
                            std::vector<std::pair<uint16_t, int64_t>> packets) {
  FeedbackPacket p;
  p.SetBase(base, refUs);
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a packet.
  for (auto [seq, ts] : packets) EXPECT_TRUE(p.AddReceivedPacket(seq, ts));
  return p;
}

TEST(TransportFeedbackAdapterTest, MatchesSentPacketsAndPlacesArrivals) {
  FakeClock clock(1'700'000'000'000LL);
  KvTransportFeedbackAdapter adapter(&clock);
  PacingInfo pacing;
  // Six packets, 65533 to 2. The loop tests for inequality because a less-than comparison would
  // end it at once across the wrap.
  for (uint16_t s = 65533; s != 3; ++s) {
    adapter.AddSentPacket(0, s, 1000 + s % 7, pacing);
    clock.Advance(5);
  }
  // 65533, 65535 and 1 received; 65534 and 0 lost; 2 past the last: no entry.
  FeedbackPacket fb = MakeFeedback(65533, 640000,
                                   {{65533, 640000}, {65535, 650000}, {1, 649000}});
  // The first feedback ties its reference time to the clock at this moment. Its reference is 640
  // ms, so arrivals at 640, 650 and 649 ms become now, now + 10 and now + 9; only their spacing
  // comes from the receiver.
  const int64_t now = clock.NowMs();
  adapter.OnFeedback(fb);
  const auto v = adapter.GetLastFeedbackVector();
  ASSERT_EQ(v.size(), 5u);
  const int64_t t0 = 1'700'000'000'000LL;
  struct Expect {
    uint16_t seq;
    int64_t arrival, send;
    uint32_t size;
  } expect[] = {
      {65533, now + 0, t0, 1000 + 65533 % 7},
      {65534, -1, t0 + 5, 1000 + 65534 % 7},
      {65535, now + 10, t0 + 10, 1000 + 65535 % 7},
      {0, -1, t0 + 15, 1000},
      {1, now + 9, t0 + 20, 1001},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v[i].sequenceNumber, expect[i].seq);
    EXPECT_EQ(v[i].arrivalTimeMs, expect[i].arrival);
    EXPECT_EQ(v[i].sendTimeMs, expect[i].send);
    EXPECT_EQ(v[i].creationTimeMs, expect[i].send);
    EXPECT_EQ(v[i].payloadSize, expect[i].size);
    EXPECT_EQ(v[i].pacing.probeClusterId, -1);
  }

  // Received entries are consumed; lost ones can still be matched later.
  FeedbackPacket again = MakeFeedback(65534, 704000, {{65534, 704000}, {65535, 705000}});
  adapter.OnFeedback(again);
  const auto w = adapter.GetLastFeedbackVector();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].sendTimeMs, t0 + 5);
  EXPECT_EQ(w[0].arrivalTimeMs, now + 64);  // one reference unit later
  EXPECT_EQ(w[1].sendTimeMs, -1);
  EXPECT_EQ(w[1].payloadSize, 0u);
}

TEST(TransportFeedbackAdapterTest, ReferenceTimeOffsetTable) {
  // Made from raw bytes and parsed, so that the sign extension of the 24-bit field takes part. It
  // reports packet 0 with a zero delta, which makes the arrival time equal to the reference time.
  auto parsedWithRef = [](uint32_t ref24) {
    Bytes b = Cat(Header(0, 1, ref24, 0), {0x20, 0x01, 0x00, 0x00});
    return *FeedbackPacket::Parse(b.data(), b.size());
  };
  struct Case {
    uint32_t from, to;
    // The step between references is reduced to a signed 24-bit difference and multiplied by 64
    // ms. From 0x7FFFFF to 0x800000 that is +1, not -16777215; 0x400000 units give 4194304 * 64
    // ms.
    int64_t advanceMs;
  } cases[] = {
      {0x7FFFFF, 0x800000, 64},   // 8388607 -> -8388608: 24-bit wrap
      {0x000010, 0x000011, 64},
      {0x000011, 0x000010, -64},  // reordered feedback
      {0xFFFFFF, 0x000000, 64},   // -1 -> 0
      {0x000000, 0x400000, 268435456},
  };
  for (const Case& c : cases) {
    FakeClock clock(5000);
    KvTransportFeedbackAdapter adapter(&clock);
    adapter.AddSentPacket(0, 0, 100, PacingInfo{});
    adapter.OnFeedback(parsedWithRef(c.from));
    EXPECT_EQ(adapter.GetLastFeedbackVector().at(0).arrivalTimeMs, 5000);
    // The first feedback consumed packet 0, so it is registered again; without this the second
    // feedback would have nothing to match.
    adapter.AddSentPacket(0, 0, 100, PacingInfo{});
    clock.Advance(1000);  // later clock readings do not move the time base
    adapter.OnFeedback(parsedWithRef(c.to));
    EXPECT_EQ(adapter.GetLastFeedbackVector().at(0).arrivalTimeMs, 5000 + c.advanceMs)
        << std::hex << c.from << " -> " << c.to;
  }
}

TEST(TransportFeedbackAdapterTest, HistoryForgetsPacketsAfterSixtySeconds) {
  FakeClock clock(0);
  KvTransportFeedbackAdapter adapter(&clock);
  adapter.AddSentPacket(0, 1, 500, PacingInfo{});
  adapter.AddSentPacket(0, 1, 900, PacingInfo{});  // duplicate: the first stays
  // The limit itself is still inside: packet 1 is exactly 60000 ms old when 2 is added and stays.
  // Further down, 3 is 60001 ms old when 4 is added and is gone.
  clock.Advance(60000);
  adapter.AddSentPacket(0, 2, 500, PacingInfo{});  // exactly 60 s: 1 kept
  adapter.OnFeedback(MakeFeedback(1, 0, {{1, 0}}));
  auto v = adapter.GetLastFeedbackVector();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].sendTimeMs, 0);
  EXPECT_EQ(v[0].payloadSize, 500u);

  clock.Advance(1);
  adapter.AddSentPacket(0, 3, 500, PacingInfo{});  // 2 is 1 ms younger than the limit
  clock.Advance(60001);
  adapter.AddSentPacket(0, 4, 500, PacingInfo{});  // 2 and 3 aged out
  adapter.OnFeedback(MakeFeedback(2, 0, {{2, 0}, {4, 1000}}));
  v = adapter.GetLastFeedbackVector();
  // 2 was received but has left the history, 3 lies between the two received numbers and is
  // reported lost, and 4 matches.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].sendTimeMs, -1);
  EXPECT_EQ(v[1].sendTimeMs, -1);
  EXPECT_EQ(v[1].arrivalTimeMs, -1);
  EXPECT_EQ(v[2].sendTimeMs, 120002);
}

TEST(TransportFeedbackAdapterTest, EmptyFeedbackGivesEmptyVector) {
  FakeClock clock(0);
  KvTransportFeedbackAdapter adapter(&clock);
  adapter.AddSentPacket(0, 0, 100, PacingInfo{});
  adapter.OnFeedback(MakeFeedback(0, 0, {{0, 0}}));
  EXPECT_EQ(adapter.GetLastFeedbackVector().size(), 1u);
  FeedbackPacket empty;
  // The vector must be emptied, or a reader would take the previous feedback's packets for new
  // ones.
  adapter.OnFeedback(empty);
  EXPECT_TRUE(adapter.GetLastFeedbackVector().empty());
}

TEST(TransportFeedbackEndToEndTest, ProxyToAdapterKeepsArrivalSpacing) {
  FakeClock clock(10'000);
  KvTransportFeedbackAdapter adapter(&clock);
  TransportFeedbackProxy proxy;
  std::mt19937 rng(7);
  int64_t arrival = 123456;
  std::vector<int64_t> arrivals;
  for (uint16_t s = 0; s < 200; ++s) {
    // Begins at 65436, so the numbers wrap halfway through, and the 200 packets stay within the
    // 256-wide window.
    adapter.AddSentPacket(0, static_cast<uint16_t>(s + 65436), 1200, PacingInfo{});
    clock.Advance(2);
    arrival += rng() % 30;
    arrivals.push_back(arrival);
    proxy.OnPacketArrival(static_cast<uint16_t>(s + 65436), arrival);
  }
  Bytes buf(1024);
  size_t pos = 0;
  ASSERT_TRUE(proxy.BuildFeedback(buf.data(), &pos, buf.size()));
  auto fb = FeedbackPacket::Parse(buf.data(), pos);
  ASSERT_TRUE(fb.has_value());
  adapter.OnFeedback(*fb);
  const auto v = adapter.GetLastFeedbackVector();
  ASSERT_EQ(v.size(), 200u);
  for (size_t i = 1; i < v.size(); ++i) {
    EXPECT_EQ(v[i].sendTimeMs - v[0].sendTimeMs, static_cast<int64_t>(2 * i));
    // Compared as differences because the adapter places the first feedback on its own clock,
    // which has no common zero with the receiver's. They match exactly since one millisecond is
    // four whole ticks.
    EXPECT_EQ(v[i].arrivalTimeMs - v[0].arrivalTimeMs, arrivals[i] - arrivals[0]) << i;
  }
}

// Lines of the adapter that say a fed-back packet could not be matched.
std::atomic<int> g_adapterFailureLines{0};
// Looks at the format string, so the variable arguments stay unread. A null format becomes an
// empty string because constructing std::string from null is undefined. The callback gets no
// context pointer, hence the global counter.
void CountAdapterFailureLine(const char*, int, const char* format, va_list) {
  const std::string f = format != nullptr ? format : "";
  if (f.find("GetFeedback failed") != std::string::npos || f.find("Failed to lookup") != std::string::npos)
    g_adapterFailureLines.fetch_add(1);
}
// Resets the count before installing the callback and removes it on scope exit, including an early
// return from a failed ASSERT, so lines from other tests are not counted. The counter and the
// callback are shared by the process, so only one instance may be alive at a time.
struct AdapterLineCounter {
  AdapterLineCounter() {
    g_adapterFailureLines.store(0);
    avqos_transfer::SetQosLogCallback(&CountAdapterFailureLine);
  }
  ~AdapterLineCounter() { avqos_transfer::SetQosLogCallback(nullptr); }
};

// A copy of a reported packet, or one that comes after the feedback has
// already passed its number, must not make the receiver report again what
// it reported: the sender has matched those packets and let them go, so
// every lookup of the repeat would fail, and the estimators would lose the
// arrivals of the new packets among the failures.
TEST(TransportFeedbackEndToEndTest, LateAndRepeatedArrivalsAreNotReportedTwice) {
  AdapterLineCounter lines;
  FakeClock clock(50'000);
  KvTransportFeedbackAdapter adapter(&clock);
  TransportFeedbackProxy proxy;
  for (uint16_t s = 10; s <= 16; ++s) {
    adapter.AddSentPacket(0, s, 1000, PacingInfo{});
    clock.Advance(5);
  }
  // Does one round from receiver to sender and returns the matched entries. An empty result means
  // that there was nothing to report or that the payload did not parse.
  auto feed = [&]() -> std::vector<PacketFeedbackEntry> {
    Bytes buf(1024);
    size_t pos = 0;
    if (!proxy.BuildFeedback(buf.data(), &pos, buf.size())) return {};
    auto fb = FeedbackPacket::Parse(buf.data(), pos);
    EXPECT_TRUE(fb.has_value());
    if (!fb) return {};
    adapter.OnFeedback(*fb);
    return adapter.GetLastFeedbackVector();
  };
  for (uint16_t s : {10, 11, 13, 14}) proxy.OnPacketArrival(s, 2000 + s);  // 12 lost
  auto v = feed();
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[2].arrivalTimeMs, -1);  // 12

  proxy.OnPacketArrival(11, 2040);  // a copy of a reported packet
  proxy.OnPacketArrival(12, 2041);  // the lost one, after the feedback passed it
  proxy.OnPacketArrival(15, 2042);
  proxy.OnPacketArrival(16, 2043);
  v = feed();
  // Had the copy of 11 moved the window back, the feedback would cover 11 to 16 and have six
  // entries, not two.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].sequenceNumber, 15);
  EXPECT_EQ(v[1].sequenceNumber, 16);
  for (const PacketFeedbackEntry& e : v) {
    EXPECT_GE(e.sendTimeMs, 0) << e.sequenceNumber;
    EXPECT_GE(e.arrivalTimeMs, 0) << e.sequenceNumber;
  }
  EXPECT_EQ(g_adapterFailureLines.load(), 0);
}

// Numbers that never went out (the sender's pacer dropped their units) are
// reported lost: nothing for the estimators, and no failure. An arrival the
// history cannot match is one.
TEST(TransportFeedbackAdapterTest, OnlyUnmatchedArrivalsAreLookupFailures) {
  AdapterLineCounter lines;
  FakeClock clock(90'000);
  KvTransportFeedbackAdapter adapter(&clock);
  for (uint16_t s : {100, 104}) adapter.AddSentPacket(0, s, 900, PacingInfo{});
  adapter.OnFeedback(MakeFeedback(100, 0, {{100, 0}, {104, 8000}}));  // 101-103 never sent
  auto v = adapter.GetLastFeedbackVector();
  ASSERT_EQ(v.size(), 5u);
  EXPECT_GE(v[0].sendTimeMs, 0);
  EXPECT_GE(v[4].sendTimeMs, 0);
  // Checked before the next feedback because the counter only grows while the callback is
  // installed.
  EXPECT_EQ(g_adapterFailureLines.load(), 0);

  adapter.OnFeedback(MakeFeedback(105, 64000, {{105, 64000}}));  // never sent, yet "received"
  v = adapter.GetLastFeedbackVector();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].sendTimeMs, -1);
  EXPECT_EQ(g_adapterFailureLines.load(), 2);  // the entry and the count line
}

}  // namespace
}  // namespace bitrate_controller
