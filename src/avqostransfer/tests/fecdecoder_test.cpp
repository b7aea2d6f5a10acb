// Receiving side of the FEC, driven by the encoder through an in-process
// lossy channel with a fake clock: in-order delivery, repair, time-outs,
// window jumps, NACK requests and the retransmission answers.
#include "avqostransfer/fecdecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <set>
#include <vector>

#include "avqostransfer/fecencoder.h"

// Counts every heap allocation of the program, to show the per-packet path
// allocates nothing once warmed up.
#include "testing/allocationcounter.h"

namespace avqos_transfer {
namespace {

// Checks the FEC receiver by writing frames to it, either produced by a real encoder or built by
// hand, and comparing what its callback hands on with an independently computed expectation. A
// sink records the delivered units; unit contents follow from a tag, so a test can recompute them
// instead of storing them. Time is simulated: the receiver gets it as an argument of each write
// and NACK check, while the encoder reads it through the function below from a counter owned by
// the test, which must outlive the encoder's use of it. Parameters have to be set on both ends
// before frames flow. The last two tests close the loop, feeding the receiver's NACK entries back
// to the encoder's store of kept frames.
uint32_t FakeNow(void* ctx) { return *static_cast<uint32_t*>(ctx); }

std::vector<uint8_t> Unit(int framelen, int tag) {
  std::vector<uint8_t> u(framelen);
  // The sum wraps modulo 256, so tag * 131 alone would repeat every 256 tags. The tag >> 8 term
  // separates those: the first byte is 1 for tag 0 and 4 for tag 256.
  for (int i = 0; i < framelen; ++i)
    u[i] = static_cast<uint8_t>(tag * 131 + i * 7 + (tag >> 8) * 3 + 1);
  return u;
}

struct Delivered {
  uint16_t seq;
  int sub;
  std::vector<uint8_t> data;
  bool operator==(const Delivered& o) const {
    return seq == o.seq && sub == o.sub && data == o.data;
  }
};

class Collector : public IFecDecoderCallback {
 public:
  void OnFecFrame(const uint8_t* unit, int framelen, uint16_t seq, uint8_t sub) override {
    // The bytes are copied, so later checks do not depend on the decoder's buffer after the
    // callback has returned.
    got.push_back({seq, sub, std::vector<uint8_t>(unit, unit + framelen)});
  }
  std::vector<Delivered> got;
};

// A sent frame with the group number it belongs to (not wrapped).
struct SentFrame {
  int group;
  int sub;
  std::vector<uint8_t> bytes;
};

// Encodes units [0, count) and returns the frames in sending order.
std::vector<SentFrame> EncodeStream(WFecEncoder& enc, int k, int framelen, int units,
                                    int firstTag = 0) {
  std::vector<SentFrame> frames;
  // One call writes at most a repair frame and a source frame, each with a 2-byte sub-header in
  // front of the unit.
  std::vector<uint8_t> out(2 * (framelen + 2));
  int groupBase = 0;  // unwrapped group number of the current group
  for (int u = 0; u < units; ++u) {
    int count = 0, stride = 0;
    auto unit = Unit(framelen, firstTag + u);
    EXPECT_TRUE(enc.Encode(unit.data(), framelen, out.data(), &count, &stride));
    for (int i = 0; i < count; ++i) {
      const uint8_t* p = out.data() + i * stride;
      const FecSubHeader h = FecSubHeader::Read(p);
      // Repair frames travel with the source units of the following group. With k = 4, unit 4
      // yields repair frame 4 of group 0 and source 0 of group 1 while groupBase is already 1,
      // hence the minus one.
      const int group = h.SubSeqnum >= k ? groupBase - 1 : groupBase;
      frames.push_back({group, h.SubSeqnum, std::vector<uint8_t>(p, p + stride)});
    }
    // Advances after the k-th unit, so the frames of that unit are still counted to the old group.
    if ((u + 1) % k == 0) ++groupBase;
  }
  return frames;
}

TEST(FecDecoder, AnyRLostFramesOfAGroupStillDeliverAllSourcesInOrder) {
  const int k = 4, r = 2, len = 24;
  // The two loops visit all 15 pairs out of the 6 frames of group 1, covering two lost sources,
  // one source with one repair frame, and two lost repair frames.
  for (int a = 0; a < k + r; ++a) {
    for (int b = a + 1; b < k + r; ++b) {
      WFecEncoder enc;
      ASSERT_EQ(enc.AdjustFECParam(k, r, len, k), 1);
      // The repair frames of group 3 would go out with group 4, which is not sent. Group 3
      // therefore has to be complete from its sources alone.
      auto frames = EncodeStream(enc, k, len, 4 * k);  // groups 0-3; repair of 0-2 sent
      Collector col;
      WFecDecoder dec(&col);
      // The frame length is the last argument here but the third one of AdjustFECParam; both are
      // plain ints, so a mix-up would still compile.
      ASSERT_EQ(dec.SetFECParam(k, r, k, len), 1);
      uint32_t now = 0;
      for (const SentFrame& f : frames) {
        if (f.group == 1 && (f.sub == a || f.sub == b)) continue;
        dec.Write(f.bytes.data(), static_cast<int>(f.bytes.size()), now++);
      }
      ASSERT_EQ(col.got.size(), 16u) << a << "," << b;
      for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(col.got[i].seq, i / k);
        EXPECT_EQ(col.got[i].sub, i % k);
        EXPECT_EQ(col.got[i].data, Unit(len, i)) << a << "," << b << " unit " << i;
      }
      uint32_t lost = 9, before = 9, after = 9;
      dec.GetLossStat(&lost, &before, &after);
      EXPECT_EQ(lost, 0u);
      EXPECT_EQ(after, 0u);
      // Lost repair frames do not count, since the statistic is about source units. This is the
      // number of sources among the two dropped frames.
      const int rebuilt = (a < k) + (b < k);
      // Percentage of the 16 units, rounded up: one rebuilt unit gives 115 / 16 = 7, two give 215
      // / 16 = 13, and none gives 15 / 16 = 0.
      EXPECT_EQ(before, static_cast<uint32_t>((100 * rebuilt + 15) / 16));
    }
  }
}

// Loss models for the channel.
struct ChannelCase {
  const char* name;
  int k, r;
  double loss;       // Bernoulli loss, or the good-state loss of the burst model
  bool bursty;       // two-state model: enter burst 3%, leave 30%, lose 80% in burst
  double reorder;    // probability of swapping neighbours
  double duplicate;  // probability of a second copy
  unsigned seed;
};

class FecChannel : public ::testing::TestWithParam<ChannelCase> {};

// Builds the lossy frame sequence first, predicts the deliveries and loss counts from it with a
// simple model, and then runs the decoder over the same sequence. The fixed seed makes a failing
// case repeatable.
TEST_P(FecChannel, DeliversEveryRecoverableGroupInOrderAndCountsTheRest) {
  const ChannelCase& c = GetParam();
  const int len = 16;
  const int groups = 1100;  // wraps the 10-bit group sequence
  const int tailGroups = 4;
  WFecEncoder enc;
  ASSERT_EQ(enc.AdjustFECParam(c.k, c.r, len, c.k), 1);
  auto frames = EncodeStream(enc, c.k, len, (groups + tailGroups) * c.k);

  std::mt19937 rng(c.seed);
  std::uniform_real_distribution<double> uni(0, 1);
  bool inBurst = false;
  std::vector<const SentFrame*> wire;
  for (const SentFrame& f : frames) {
    // The intact head gives the decoder a defined start of sequence; the intact tail pushes the
    // last damaged groups out so that they can be compared.
    const bool protectedFrame = f.group < 2 || f.group >= groups;  // lossless head and tail
    bool drop = false;
    if (c.bursty) {
      // In a burst the state persists with probability 0.70, because a draw below 0.30 ends it;
      // outside, a draw below 0.03 starts one. The state also advances on protected frames, whose
      // drop is then ignored.
      inBurst = inBurst ? uni(rng) >= 0.30 : uni(rng) < 0.03;
      drop = uni(rng) < (inBurst ? 0.8 : c.loss);
    } else {
      drop = uni(rng) < c.loss;
    }
    if (drop && !protectedFrame) continue;
    wire.push_back(&f);
    // The copy follows its original directly; the reordering below may still separate the two.
    if (!protectedFrame && uni(rng) < c.duplicate) wire.push_back(&f);
  }
  for (size_t i = 1; i < wire.size(); ++i) {
    if (wire[i]->group >= 2 && wire[i - 1]->group >= 2 && wire[i]->group < groups &&
        uni(rng) < c.reorder) {
      std::swap(wire[i], wire[i - 1]);
      // Together with the loop's own increment this skips the pair that overlaps the swapped one,
      // so a frame moves by at most one place.
      ++i;
    }
  }

  // Model: a group keeps its first k distinct frames; with k it is rebuilt.
  std::map<int, std::vector<int>> accepted;
  for (const SentFrame* f : wire) {
    auto& v = accepted[f->group];
    // Frames beyond the k-th distinct one are ignored even if they are sources, because the group
    // can already be rebuilt by then. Duplicates must not count towards k.
    if (static_cast<int>(v.size()) < c.k && std::find(v.begin(), v.end(), f->sub) == v.end())
      v.push_back(f->sub);
  }
  std::vector<Delivered> expected;
  uint64_t expLost = 0, expRebuilt = 0;
  for (int g = 0; g < groups; ++g) {
    // The map creates an empty list for a group that lost all its frames, which then counts as k
    // lost units.
    const auto& v = accepted[g];
    const uint16_t seq = static_cast<uint16_t>(g % 1024);
    int sources = 0;
    for (int s : v) sources += s < c.k;
    if (static_cast<int>(v.size()) == c.k) {
      // With k = 4 and accepted frames 0, 1, 3 and 4 there are three sources, so one unit counts
      // as rebuilt and all four are expected.
      expRebuilt += c.k - sources;
      for (int i = 0; i < c.k; ++i) expected.push_back({seq, i, Unit(len, g * c.k + i)});
    } else {
      // With k = 4 and accepted frames 0, 2 and 5 the group cannot be rebuilt: units 1 and 3 are
      // lost, while 0 and 2 are still expected.
      expLost += c.k - sources;
      std::vector<int> got;
      for (int s : v)
        if (s < c.k) got.push_back(s);
      // Units are handed on by index, not by arrival, so sources that were swapped on the wire
      // have to be sorted.
      std::sort(got.begin(), got.end());
      for (int s : got) expected.push_back({seq, s, Unit(len, g * c.k + s)});
    }
  }

  Collector col;
  WFecDecoder dec(&col, 7);
  ASSERT_EQ(dec.SetFECParam(c.k, c.r, c.k, len), 1);
  uint32_t now = 5000;
  for (const SentFrame* f : wire) {
    // A pause before the tail lets the last incomplete groups time out.
    if (f->group == groups + 1 && f->sub == 0) now += 700;
    dec.Write(f->bytes.data(), static_cast<int>(f->bytes.size()), now);
    now += 2;
  }
  // The tail groups deliver units beyond the model, so the count may be larger; a smaller one
  // would make the comparison below read past the end.
  ASSERT_GE(col.got.size(), expected.size());
  col.got.resize(expected.size());  // the lossless tail follows
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(col.got[i].seq, expected[i].seq) << c.name << " at " << i;
    ASSERT_EQ(col.got[i].sub, expected[i].sub) << c.name << " at " << i;
    ASSERT_EQ(col.got[i].data, expected[i].data) << c.name << " at " << i;
  }
  uint32_t lost = 0, before = 0, after = 0;
  dec.GetLossStat(&lost, &before, &after);
  // Units expected so far. PushedGroups is read after GetLossStat and still has to hold the full
  // count, as it is the divisor of both percentages below.
  const uint64_t e = static_cast<uint64_t>(c.k) * dec.PushedGroups();
  EXPECT_EQ(lost, expLost) << c.name;
  EXPECT_EQ(after, (100 * expLost + e - 1) / e) << c.name;
  EXPECT_EQ(before, (100 * (expLost + expRebuilt) + e - 1) / e) << c.name;
  // Without this check a channel that happened to need no repair would pass without testing any.
  if (c.loss > 0 || c.bursty) {
    EXPECT_GT(expRebuilt, 0u) << c.name;  // the case exercised the repair
  }
}

INSTANTIATE_TEST_SUITE_P(
    Channels, FecChannel,
    ::testing::Values(ChannelCase{"clean", 4, 2, 0.0, false, 0.0, 0.0, 1},
                      ChannelCase{"random10", 4, 2, 0.10, false, 0.0, 0.0, 2},
                      ChannelCase{"random25_k8", 8, 4, 0.25, false, 0.0, 0.0, 3},
                      ChannelCase{"bursty", 8, 8, 0.01, true, 0.0, 0.0, 4},
                      ChannelCase{"reorder_dup", 4, 1, 0.05, false, 0.2, 0.1, 5},
                      ChannelCase{"k16", 16, 16, 0.2, false, 0.1, 0.05, 6},
                      ChannelCase{"k1", 1, 1, 0.3, false, 0.1, 0.1, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes frame `sub` of group `seq` with a recognisable unit.
void WriteFrame(WFecDecoder& dec, uint16_t seq, int sub, int len, uint32_t now) {
  std::vector<uint8_t> f(len + 2);
  FecSubHeader h;
  h.Seqnum = seq;
  h.SubSeqnum = static_cast<uint8_t>(sub);
  h.Write(f.data());
  // The tag is unique for each group and index, with room for 32 indices per group.
  auto u = Unit(len, seq * 32 + sub);
  std::memcpy(f.data() + 2, u.data(), len);
  dec.Write(f.data(), len + 2, now);
}

std::vector<std::pair<int, int>> Ids(const Collector& c) {
  std::vector<std::pair<int, int>> v;
  for (const auto& d : c.got) v.emplace_back(d.seq, d.sub);
  return v;
}

// Frame (1, 0) goes out at once because it is next in order. Frame (1, 2) waits for index 1 and
// holds back the complete group 2 as well, which gives five deliveries until the time-out at 611
// ms.
TEST(FecDecoder, AnIncompleteGroupIsHandedOn600msAfterItsLatestFrame) {
  Collector col;
  WFecDecoder dec(&col);
  ASSERT_EQ(dec.SetFECParam(4, 0, 4, 8), 1);
  for (int i = 0; i < 4; ++i) WriteFrame(dec, 0, i, 8, 0);
  WriteFrame(dec, 1, 0, 8, 10);
  WriteFrame(dec, 1, 2, 8, 11);
  for (int i = 0; i < 4; ++i) WriteFrame(dec, 2, i, 8, 20);
  WriteFrame(dec, 3, 0, 8, 610);  // 599 ms after group 1's latest frame
  EXPECT_EQ(col.got.size(), 5u);
  EXPECT_EQ(col.got.back().seq, 1);
  EXPECT_EQ(col.got.back().sub, 0);
  WriteFrame(dec, 3, 1, 8, 611);
  const std::vector<std::pair<int, int>> want = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0},
                                                 {1, 2}, {2, 0}, {2, 1}, {2, 2}, {2, 3},
                                                 {3, 0}, {3, 1}};
  EXPECT_EQ(Ids(col), want);
  EXPECT_EQ(col.got[5].data, Unit(8, 1 * 32 + 2));
  uint32_t lost = 0, before = 0, after = 0;
  dec.GetLossStat(&lost, &before, &after);
  // Indices 1 and 3 of group 1. Groups 0 to 2 have been pushed, giving the 12 units of the
  // percentage; group 3 is still open and not counted.
  EXPECT_EQ(lost, 2u);
  EXPECT_EQ(after, 17u);  // ceil(200 / 12)
  EXPECT_EQ(before, 17u);
  // A late frame of the group given up is stale and dropped.
  WriteFrame(dec, 1, 1, 8, 612);
  EXPECT_EQ(col.got.size(), want.size());
}

TEST(FecDecoder, AFarJumpPushesTheWindowAndCountsSkippedGroups) {
  Collector col;
  WFecDecoder dec(&col);
  ASSERT_EQ(dec.SetFECParam(2, 0, 2, 4), 1);
  WriteFrame(dec, 0, 0, 4, 0);
  WriteFrame(dec, 0, 1, 4, 1);
  WriteFrame(dec, 200, 0, 4, 2);
  // Everything before group 200 is given up at once, without waiting for a time-out, so its frame
  // 0 is next in order and delivered immediately.
  EXPECT_EQ(dec.LastPushed(), 199);
  ASSERT_EQ(col.got.size(), 3u);
  EXPECT_EQ(col.got[2].seq, 200);
  WriteFrame(dec, 150, 0, 4, 3);  // behind the window now
  WriteFrame(dec, 200, 1, 4, 4);
  WriteFrame(dec, 201, 0, 4, 5);
  EXPECT_EQ(Ids(col), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {200, 0}, {200, 1}, {201, 0}}));
  uint32_t lost = 0, before = 0, after = 0;
  dec.GetLossStat(&lost, &before, &after);
  // Groups 1 to 199 with two units each. Group 0 arrived complete.
  EXPECT_EQ(lost, 2u * 199);
  EXPECT_EQ(after, 100u);  // ceil(100 * 398 / 402): group 200 was pushed as well
}

TEST(FecDecoder, SequenceWrapsAcrossTheWindow) {
  Collector col;
  WFecDecoder dec(&col);
  ASSERT_EQ(dec.SetFECParam(1, 0, 1, 2), 1);
  // The sequence may start anywhere: the first frame received sets the position, so groups 0 to
  // 1019 are not counted as lost.
  WriteFrame(dec, 1020, 0, 2, 0);
  for (int s = 1021; s < 1030; ++s) WriteFrame(dec, s % 1024, 0, 2, 1);
  ASSERT_EQ(col.got.size(), 10u);
  EXPECT_EQ(col.got[3].seq, 1023);
  EXPECT_EQ(col.got[4].seq, 0);
  EXPECT_EQ(col.got[9].seq, 5);
  // 70 groups ahead: the window moves by 6 at once, the other 63 missing
  // groups leave it when they time out.
  WriteFrame(dec, 75, 0, 2, 2);
  uint32_t lost = 0, before = 0, after = 0;
  dec.GetLossStat(&lost, &before, &after);
  EXPECT_EQ(lost, 6u);
  // This is 600 ms after the frame of group 75, so the 63 open groups expire and 75 and 76 follow
  // in order. The loss count starts again after each reading, hence 63 and not 69.
  WriteFrame(dec, 76, 0, 2, 602);
  dec.GetLossStat(&lost, &before, &after);
  EXPECT_EQ(lost, 63u);
  EXPECT_EQ(col.got.back().seq, 76);
  EXPECT_EQ(col.got[col.got.size() - 2].seq, 75);
}

TEST(FecDecoder, DuplicateInvalidAndMalformedFramesAreDropped) {
  Collector col;
  WFecDecoder dec(&col);
  uint8_t f[6] = {0, 0, 1, 2, 3, 4};
  dec.Write(f, 6, 0);  // no parameters yet
  EXPECT_TRUE(col.got.empty());
  ASSERT_EQ(dec.SetFECParam(4, 2, 4, 4), 1);
  WriteFrame(dec, 0, 31, 4, 0);  // SubSeqnum beyond n = 8
  // With k = 4 and room for 4 repair frames the valid indices are 0 to 7, so 8 is the first one
  // refused.
  WriteFrame(dec, 0, 8, 4, 0);
  EXPECT_TRUE(col.got.empty());
  dec.Write(nullptr, 6, 0);
  // A frame must be exactly the unit length plus the 2-byte sub-header, here 6 bytes; one byte
  // less or more is refused.
  dec.Write(f, 5, 0);
  dec.Write(f, 7, 0);
  EXPECT_TRUE(col.got.empty());
  WriteFrame(dec, 0, 1, 4, 0);  // the first frame starts the sequence (flush)
  WriteFrame(dec, 0, 1, 4, 1);
  // Index 0 lies before the frame that started the sequence, so it counts as already passed and is
  // missing from the expected list.
  WriteFrame(dec, 0, 0, 4, 2);
  WriteFrame(dec, 0, 2, 4, 3);
  WriteFrame(dec, 0, 2, 4, 4);
  WriteFrame(dec, 0, 3, 4, 5);
  EXPECT_EQ(Ids(col), (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(dec.SetFECParam(0, 0, 0, 4), 0);
  EXPECT_EQ(dec.SetFECParam(4, 3, 2, 4), 0);
  EXPECT_EQ(dec.SetFECParam(4, 2, 4, 0), 0);
  EXPECT_EQ(dec.SetFECParam(17, 0, 0, 4), 0);
  EXPECT_EQ(dec.K(), 4);  // refused calls changed nothing
}

// No group has been pushed, so the percentages have a zero denominator and must come out as 0. The
// outputs start at 5 to show that they are written.
TEST(FecDecoder, LossStatWithNothingExpected) {
  WFecDecoder dec;
  uint32_t lost = 5, before = 5, after = 5;
  dec.GetLossStat(&lost, &before, &after);
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(after, 0u);
  dec.GetLossStat(nullptr, &before, &after);  // no first output: nothing at all
}

// The gap is 1 up to and including 200 kbit/s and 2 above that.
TEST(FecDecoder, NackGapFollowsTheRateInKbits) {
  EXPECT_EQ(WFecDecoder::NackGapForRate(0), 1u);
  EXPECT_EQ(WFecDecoder::NackGapForRate(200), 1u);
  EXPECT_EQ(WFecDecoder::NackGapForRate(201), 2u);
  EXPECT_EQ(WFecDecoder::NackGapForRate(1500), 2u);
}

// Fetches the waiting requests and thereby removes them from the decoder, so a second call returns
// just what was added in between. An entry holds the group number in its low 16 bits and a mask of
// missing indices in the high 16.
std::vector<uint32_t> TakeNacks(WFecDecoder& dec) {
  uint32_t entries[kFecMaxNackEntries];
  int count = -1;
  std::vector<uint32_t> v;
  if (dec.GetNackList(entries, &count)) v.assign(entries, entries + count);
  return v;
}

TEST(FecDecoder, NackGapHoldsBackTheNewestGroupOnItsFirstFrames) {
  WFecDecoder dec;
  ASSERT_EQ(dec.SetFECParam(4, 0, 4, 4), 1);
  dec.SetNackParam(true, 5);
  for (int i = 0; i < 4; ++i) WriteFrame(dec, 0, i, 4, 0);
  WriteFrame(dec, 1, 0, 4, 1);
  WriteFrame(dec, 1, 1, 4, 1);
  WriteFrame(dec, 1, 3, 4, 1);  // frame 2 missing
  WriteFrame(dec, 2, 0, 4, 2);
  WriteFrame(dec, 2, 1, 4, 2);
  // Group 1 clearly lacks frame 2, but the first two frames of group 2 do not trigger a request
  // yet; its frame with index 2 does.
  EXPECT_TRUE(TakeNacks(dec).empty());  // gap 2 while j < 2
  WriteFrame(dec, 2, 2, 4, 3);
  EXPECT_EQ(TakeNacks(dec), (std::vector<uint32_t>{MakeNackEntry(1, 1u << 2)}));
  WriteFrame(dec, 2, 3, 4, 3);
  EXPECT_TRUE(TakeNacks(dec).empty());  // one request per group

  WFecDecoder dec1;
  ASSERT_EQ(dec1.SetFECParam(4, 0, 4, 4), 1);
  dec1.SetNackParam(true, 5);
  dec1.SetNackGap(1);
  for (int i = 0; i < 4; ++i) WriteFrame(dec1, 0, i, 4, 0);
  WriteFrame(dec1, 1, 1, 4, 1);
  WriteFrame(dec1, 2, 0, 4, 2);
  // Group 1 has index 1 alone, so bits 0, 2 and 3 are set. With a gap of 1 the first frame of
  // group 2 is enough to ask for them.
  EXPECT_EQ(TakeNacks(dec1), (std::vector<uint32_t>{MakeNackEntry(1, 0b1101)}));
  // No NACKs once the round-trip time reaches 250 ms.
  dec1.SetRtt(250);
  WriteFrame(dec1, 3, 1, 4, 3);
  WriteFrame(dec1, 4, 1, 4, 3);
  EXPECT_TRUE(TakeNacks(dec1).empty());
}

TEST(FecDecoder, ARequestIsResentAtMost49TimesAndGivenUpAfter600ms) {
  Collector col;
  WFecDecoder dec(&col);
  ASSERT_EQ(dec.SetFECParam(4, 0, 4, 4), 1);
  dec.SetNackParam(true, 1);
  dec.SetNackGap(1);
  for (int i = 0; i < 4; ++i) WriteFrame(dec, 0, i, 4, 0);
  WriteFrame(dec, 1, 0, 4, 1);
  WriteFrame(dec, 1, 1, 4, 1);
  WriteFrame(dec, 1, 3, 4, 1);
  WriteFrame(dec, 2, 0, 4, 10);  // requests group 1 at 10 ms
  int sends = 0;
  bool handedOn = false;
  for (uint32_t now = 10; now <= 700; ++now) {
    // The check runs every simulated millisecond, so the limit on re-sends is reached well before
    // the time-out unless the decoder spaces them out.
    dec.CheckNack(4, now);
    for (uint32_t e : TakeNacks(dec)) {
      EXPECT_EQ(e, MakeNackEntry(1, 1u << 2));
      EXPECT_LE(now, 610u);
      ++sends;
    }
    const auto ids = Ids(col);
    // Frame (1, 3) arrived early but is held behind the missing index 2, so its delivery marks the
    // moment the decoder gives up on the group.
    const bool out = std::find(ids.begin(), ids.end(), std::make_pair(1, 3)) != ids.end();
    if (out && !handedOn) {
      handedOn = true;
      EXPECT_EQ(now, 611u);  // the request's key 10 < now - 600
    }
  }
  EXPECT_EQ(sends, 50);  // the first request and 49 re-sends
  EXPECT_TRUE(handedOn);
  uint32_t lost = 0, before = 0, after = 0;
  dec.GetLossStat(&lost, &before, &after);
  EXPECT_EQ(lost, 1u);
}

TEST(FecDecoder, AnAnsweredRequestStopsItsResends) {
  Collector col;
  WFecDecoder dec(&col);
  ASSERT_EQ(dec.SetFECParam(4, 0, 4, 4), 1);
  dec.SetNackParam(true, 1);
  dec.SetNackGap(1);
  for (int i = 0; i < 4; ++i) WriteFrame(dec, 0, i, 4, 0);
  WriteFrame(dec, 1, 0, 4, 1);
  WriteFrame(dec, 1, 1, 4, 1);
  WriteFrame(dec, 2, 0, 4, 10);
  // Group 1 holds indices 0 and 1, so bits 2 and 3 are requested.
  EXPECT_EQ(TakeNacks(dec), (std::vector<uint32_t>{MakeNackEntry(1, 0b1100)}));
  WriteFrame(dec, 1, 2, 4, 20);  // the answer clears its bit
  dec.CheckNack(4, 30);
  EXPECT_EQ(TakeNacks(dec), (std::vector<uint32_t>{MakeNackEntry(1, 0b1000)}));
  WriteFrame(dec, 1, 3, 4, 35);
  // Four units of group 0, four of group 1 and the frame of group 2 that was waiting behind them.
  EXPECT_EQ(Ids(col).size(), 9u);  // group 1 complete, group 2 frame 0 follows
  for (uint32_t now = 36; now < 300; ++now) dec.CheckNack(4, now);
  EXPECT_TRUE(TakeNacks(dec).empty());
}

TEST(FecDecoder, TheNackListHoldsAtMost100Entries) {
  WFecDecoder dec;
  ASSERT_EQ(dec.SetFECParam(2, 0, 2, 4), 1);
  dec.SetNackParam(true, 5);
  dec.SetNackGap(1);
  WriteFrame(dec, 0, 0, 4, 0);
  WriteFrame(dec, 0, 1, 4, 0);
  // Each new group reveals that the one before lacks index 1, which calls for far more than 100
  // requests. The first entry is still group 1, so a full list keeps its oldest requests and
  // refuses newer ones.
  for (int g = 1; g < 400; ++g) WriteFrame(dec, static_cast<uint16_t>(g), 0, 4, 1);
  EXPECT_EQ(dec.PendingNacks(), 100u);
  auto v = TakeNacks(dec);
  ASSERT_EQ(v.size(), 100u);
  EXPECT_EQ(v[0], MakeNackEntry(1, 0b10));
  EXPECT_EQ(dec.PendingNacks(), 0u);
}

// Sender and receiver with NACK on, over a lossy channel that also loses
// retransmissions: every unit arrives, in order, through repair or NACK.
TEST(FecDecoder, NackAndRetransmissionRecoverEverythingOnALossyLink) {
  const int k = 4, r = 1, len = 12, units = 4000;
  uint32_t now = 0;
  WFecEncoder enc;
  enc.SetClock(FakeNow, &now);
  ASSERT_EQ(enc.AdjustFECParam(k, r, len, k), 1);
  enc.SetNackEnabled(true);
  Collector col;
  WFecDecoder dec(&col);
  ASSERT_EQ(dec.SetFECParam(k, r, k, len), 1);
  dec.SetNackParam(true, 5);
  dec.SetRtt(20);
  dec.SetNackGap(1);

  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uni(0, 1);
  struct InFlight {
    uint32_t at;
    std::vector<uint8_t> bytes;
  };
  std::vector<InFlight> flight;  // one-way delay 10 ms
  std::vector<uint8_t> out(2 * (len + 2));
  uint32_t nextCheck = 0;
  // After the 4000 checked units come 40 groups without channel loss, which leave time for
  // outstanding requests. The loop then runs on until the frames in flight have arrived.
  for (int u = 0; u < units + 40 * k || !flight.empty(); ++u) {
    if (u < units + 40 * k) {
      int count = 0, stride = 0;
      auto unit = Unit(len, u);
      enc.Encode(unit.data(), len, out.data(), &count, &stride);
      for (int i = 0; i < count; ++i) {
        if (u >= k && u < units && uni(rng) < 0.15) continue;  // the first group starts the stream
        flight.push_back({now + 10, std::vector<uint8_t>(out.data() + i * stride,
                                                         out.data() + (i + 1) * stride)});
      }
    }
    now += 2;
    // The list is sorted by arrival time, so looking at the front is enough.
    while (!flight.empty() && flight.front().at <= now) {
      dec.Write(flight.front().bytes.data(), static_cast<int>(flight.front().bytes.size()), now);
      flight.erase(flight.begin());
    }
    if (now >= nextCheck) {
      nextCheck = now + 8;
      dec.CheckNack(20, now);
      // Requests reach the encoder without delay; just the retransmitted frame takes the 10 ms of
      // the link.
      for (uint32_t e : TakeNacks(dec)) {
        const uint16_t seq = e & 0xFFFF;
        for (int i = 0; i < 16; ++i) {
          if (!(e >> 16 & (1u << i))) continue;
          // GetFrame leaves its outputs untouched for a key it does not hold, so the null start
          // value is what tells a missing frame from a found one.
          const uint8_t* p = nullptr;
          int flen = 0;
          enc.GetFrame(FecFrameKey(seq, static_cast<uint8_t>(i)), &p, &flen);
          if (p && uni(rng) >= 0.15) {
            // The frame is copied because the pointer refers to the encoder's store, whose buffers
            // may be reused by later Encode calls before the 10 ms are over.
            InFlight f{now + 10, std::vector<uint8_t>(p, p + flen)};
            // Inserting behind frames with the same arrival time keeps the list sorted, and frames
            // appended later arrive no earlier than this one.
            auto pos = std::upper_bound(flight.begin(), flight.end(), f.at,
                                        [](uint32_t t, const InFlight& x) { return t < x.at; });
            flight.insert(pos, std::move(f));
          }
        }
      }
    }
    if (u > units + 40 * k + 10000) break;  // safety bound
  }
  ASSERT_GE(col.got.size(), static_cast<size_t>(units));
  for (int u = 0; u < units; ++u) {
    // The checked units fill groups 0 to 999, below the wrap at 1024; it is the tail that crosses
    // it.
    ASSERT_EQ(col.got[u].seq, (u / k) % 1024) << u;
    ASSERT_EQ(col.got[u].sub, u % k) << u;
    ASSERT_EQ(col.got[u].data, Unit(len, u)) << u;
  }
}

// Counts deliveries without storing them. A collector that copies units would allocate itself and
// spoil the measurement.
class NullSink : public IFecDecoderCallback {
 public:
  void OnFecFrame(const uint8_t* unit, int, uint16_t, uint8_t) override { sum += unit[0]; ++n; }
  uint64_t sum = 0;
  uint64_t n = 0;
};

TEST(FecDecoder, SteadyStateAllocatesNothingPerPacket) {
  const int k = 8, r = 4, len = 488;
  uint32_t now = 0;
  WFecEncoder enc;
  enc.SetClock(FakeNow, &now);
  ASSERT_EQ(enc.AdjustFECParam(k, r, len, k), 1);
  enc.SetNackEnabled(true);
  NullSink sink;
  WFecDecoder dec(&sink);
  ASSERT_EQ(dec.SetFECParam(k, r, k, len), 1);
  dec.SetNackParam(true, 5);
  dec.SetNackGap(1);
  dec.SetRtt(20);

  // These buffers are allocated once before the measurement and reused, so the test's own loop
  // does not add to the count.
  std::vector<uint8_t> unit(len, 0x5A), out(2 * (len + 2));
  uint32_t nacks[kFecMaxNackEntries];
  // The xorshift state must not be zero, since zero would map to itself and the generator would
  // return nothing else.
  uint32_t rngState = 12345;
  auto rnd = [&rngState]() {
    rngState ^= rngState << 13;
    rngState ^= rngState >> 17;
    rngState ^= rngState << 5;
    return rngState;
  };
  auto step = [&](int u) {
    int count = 0, stride = 0;
    unit[0] = static_cast<uint8_t>(u);
    enc.Encode(unit.data(), len, out.data(), &count, &stride);
    for (int i = 0; i < count; ++i) {
      if (rnd() % 100 < 8) continue;  // 8% loss
      dec.Write(out.data() + i * stride, stride, now);
    }
    // One unit per millisecond, so the 600 ms time-out and the encoder's retention of kept frames
    // both come into play during the run.
    now += 1;
    if (u % 8 == 0) {
      dec.CheckNack(20, now);
      int n = 0;
      if (dec.GetNackList(nacks, &n)) {
        for (int e = 0; e < n; ++e) {
          for (int i = 0; i < 16; ++i) {
            if (!(nacks[e] >> 16 & (1u << i))) continue;
            const uint8_t* p = nullptr;
            int flen = 0;
            enc.GetFrame(FecFrameKey(nacks[e] & 0xFFFF, static_cast<uint8_t>(i)), &p, &flen);
            // The pointer is used directly here, without a copy, because the frame is written
            // before the next Encode call.
            if (p && rnd() % 100 >= 8) dec.Write(p, flen, now);
          }
        }
      }
    }
    // Reading the statistics belongs to the measured path too, so it must not allocate either.
    if (u % 1000 == 0) {
      uint32_t a, b, c;
      dec.GetLossStat(&a, &b, &c);
    }
  };
  int u = 0;
  // 20000 units make 2500 groups, so the group sequence has wrapped twice and the containers and
  // pools have had time to reach their working size.
  for (; u < 20000; ++u) step(u);  // warm-up: 20 s of simulated traffic
  const long before = testing_support::HeapAllocations();
  const uint64_t delivered = sink.n;
  for (; u < 40000; ++u) step(u);
  EXPECT_EQ(testing_support::HeapAllocations() - before, 0);
  // Guards against a zero count that comes from doing no work: more than 95% of the 20000 measured
  // units have to be delivered.
  EXPECT_GT(sink.n - delivered, 19000u);
}

}  // namespace
}  // namespace avqos_transfer
