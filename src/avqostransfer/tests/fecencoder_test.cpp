// Sending side of the FEC: frame layout and order, parameter changes and the
// retransmission store.
#include "avqostransfer/fecencoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "avqostransfer/wfec.h"

namespace avqos_transfer {
namespace {

uint32_t FakeNow(void* ctx) { return *static_cast<uint32_t*>(ctx); }

struct Frame {
  FecSubHeader h;
  std::vector<uint8_t> unit;
};

std::vector<uint8_t> Unit(int framelen, int tag) {
  std::vector<uint8_t> u(framelen);
  for (int i = 0; i < framelen; ++i) u[i] = static_cast<uint8_t>(tag * 31 + i * 7 + (tag >> 8));
  return u;
}

// Encodes one unit and returns the frames written.
std::vector<Frame> EncodeOne(WFecEncoder& enc, const std::vector<uint8_t>& unit) {
  std::vector<uint8_t> out(2 * (unit.size() + 2), 0xEE);
  int count = -1, stride = -1;
  EXPECT_TRUE(enc.Encode(unit.data(), static_cast<int>(unit.size()), out.data(), &count, &stride));
  EXPECT_EQ(stride, static_cast<int>(unit.size()) + 2);
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = out.data() + i * stride;
    frames.push_back({FecSubHeader::Read(p), std::vector<uint8_t>(p + 2, p + stride)});
  }
  return frames;
}

TEST(FecEncoder, SubHeaderBitLayout) {
  FecSubHeader h;
  h.Seqnum = 1023;
  h.Flag = 1;
  h.SubSeqnum = 5;
  EXPECT_EQ(h.Pack(), 0x3FF | (1 << 10) | (5 << 11));
  uint8_t b[2];
  h.Write(b);
  EXPECT_EQ(b[0], 0xFF);  // little-endian
  EXPECT_EQ(b[1], static_cast<uint8_t>((0x3FF | (1 << 10) | (5 << 11)) >> 8));
  const FecSubHeader r = FecSubHeader::Read(b);
  EXPECT_EQ(r.Seqnum, 1023);
  EXPECT_EQ(r.Flag, 1);
  EXPECT_EQ(r.SubSeqnum, 5);
  EXPECT_EQ(FecFrameKey(3, 17), 3 * 32 + 17);
}

TEST(FecEncoder, RepairFramesOfAGroupPrecedeTheNextGroupsFirstSources) {
  const int k = 4, r = 2, len = 40;
  WFecEncoder enc;
  ASSERT_EQ(enc.AdjustFECParam(k, r, len, k), 1);
  std::vector<std::vector<uint8_t>> units;
  std::vector<Frame> all;
  std::vector<int> perCall;
  for (int i = 0; i < 8; ++i) {
    units.push_back(Unit(len, i));
    auto f = EncodeOne(enc, units.back());
    perCall.push_back(static_cast<int>(f.size()));
    all.insert(all.end(), f.begin(), f.end());
  }
  EXPECT_EQ(perCall, (std::vector<int>{1, 1, 1, 1, 2, 2, 1, 1}));
  // (seq, sub, flag) in sending order.
  const int expect[][3] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {1, 0, 0},
                           {0, 5, 1}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}};
  ASSERT_EQ(all.size(), std::size(expect));
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].h.Seqnum, expect[i][0]) << i;
    EXPECT_EQ(all[i].h.SubSeqnum, expect[i][1]) << i;
    EXPECT_EQ(all[i].h.Flag, expect[i][2]) << i;
    if (all[i].h.SubSeqnum < k) {
      EXPECT_EQ(all[i].unit, units[all[i].h.Seqnum * k + all[i].h.SubSeqnum]) << i;
    }
  }
  // The two repair frames together with sources 2 and 3 rebuild sources 0 and 1.
  wfec_code* code = wfec_new(k, 2 * k);
  ASSERT_NE(code, nullptr);
  std::vector<uint8_t> b0 = all[4].unit, b1 = all[6].unit, b2 = units[2], b3 = units[3];
  uint8_t* pkts[4] = {b0.data(), b1.data(), b2.data(), b3.data()};
  int idx[4] = {4, 5, 2, 3};
  ASSERT_EQ(wfec_decode(code, pkts, idx, len), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(0, std::memcmp(pkts[i], units[i].data(), len)) << i;
  wfec_free(code);
}

TEST(FecEncoder, WithoutRepairTheLastSourceCarriesTheFlag) {
  WFecEncoder enc;
  ASSERT_EQ(enc.AdjustFECParam(3, 0, 10, 3), 1);
  for (int g = 0; g < 3; ++g) {
    for (int i = 0; i < 3; ++i) {
      auto f = EncodeOne(enc, Unit(10, i));
      ASSERT_EQ(f.size(), 1u);
      EXPECT_EQ(f[0].h.SubSeqnum, i);
      EXPECT_EQ(f[0].h.Flag, i == 2 ? 1 : 0);
      EXPECT_EQ(f[0].h.Seqnum, g);
    }
  }
}

TEST(FecEncoder, GroupSequenceWrapsAfter1023) {
  WFecEncoder enc;
  ASSERT_EQ(enc.AdjustFECParam(1, 1, 4, 1), 1);
  std::vector<Frame> last;
  for (int i = 0; i < 1025; ++i) last = EncodeOne(enc, Unit(4, i));
  // Unit 1024: repair of group 1023, then source of group 0 again.
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].h.Seqnum, 1023);
  EXPECT_EQ(last[0].h.SubSeqnum, 1);
  EXPECT_EQ(last[1].h.Seqnum, 0);
  EXPECT_EQ(last[1].h.SubSeqnum, 0);
}

TEST(FecEncoder, RefusedParametersLeaveTheEncoderAsItWas) {
  WFecEncoder enc;
  ASSERT_EQ(enc.AdjustFECParam(4, 2, 20, 4), 1);
  EncodeOne(enc, Unit(20, 0));
  EncodeOne(enc, Unit(20, 1));
  struct Case {
    int k, r, framelen, maxr;
  } bad[] = {{0, 0, 20, 0},  {17, 1, 20, 16}, {4, 17, 20, 17}, {4, 2, 0, 4}, {4, 3, 20, 2},
             {4, 1, 20, 17}, {4, -1, 20, 4},  {4, 5, 20, 5} /* maxr > k */};
  for (const Case& c : bad) {
    EXPECT_EQ(enc.AdjustFECParam(c.k, c.r, c.framelen, c.maxr), 0)
        << c.k << " " << c.r << " " << c.framelen << " " << c.maxr;
  }
  EXPECT_EQ(enc.K(), 4);
  EXPECT_EQ(enc.FrameLen(), 20);
  auto f = EncodeOne(enc, Unit(20, 2));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].h.SubSeqnum, 2);  // the group in progress continued
}

TEST(FecEncoder, WrongLengthOrMissingBuffersWriteNothing) {
  WFecEncoder enc;
  std::vector<uint8_t> u = Unit(20, 1), out(44, 0xAB);
  int count = 7, stride = 0;
  EXPECT_FALSE(enc.Encode(u.data(), 20, out.data(), &count, &stride));  // no code yet
  EXPECT_EQ(count, 0);
  ASSERT_EQ(enc.AdjustFECParam(4, 1, 20, 4), 1);
  EXPECT_FALSE(enc.Encode(u.data(), 19, out.data(), &count, &stride));
  EXPECT_FALSE(enc.Encode(nullptr, 20, out.data(), &count, &stride));
  EXPECT_FALSE(enc.Encode(u.data(), 20, nullptr, &count, &stride));
  EXPECT_EQ(count, 0);
  for (uint8_t b : out) EXPECT_EQ(b, 0xAB);
  // The refused calls did not advance the group.
  auto f = EncodeOne(enc, u);
  EXPECT_EQ(f[0].h.SubSeqnum, 0);
}

TEST(FecEncoder, RepairCountChangesWithoutResetButNewKResets) {
  WFecEncoder enc;
  ASSERT_EQ(enc.AdjustFECParam(4, 1, 8, 4), 1);
  for (int i = 0; i < 6; ++i) EncodeOne(enc, Unit(8, i));  // group 1 index 2
  ASSERT_EQ(enc.AdjustFECParam(4, 3, 8, 4), 1);
  EXPECT_EQ(enc.GroupSeqnum(), 1);
  // Index 2 is now below r: the third repair frame of group 0 goes out too.
  auto f = EncodeOne(enc, Unit(8, 6));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].h.Seqnum, 0);
  EXPECT_EQ(f[0].h.SubSeqnum, 6);
  EXPECT_EQ(f[0].h.Flag, 1);
  EXPECT_EQ(f[1].h.SubSeqnum, 2);
  EncodeOne(enc, Unit(8, 7));
  // Group 2 now gets three repair frames of group 1; the third carries the flag.
  std::vector<int> counts;
  for (int i = 0; i < 4; ++i) {
    auto g = EncodeOne(enc, Unit(8, 8 + i));
    counts.push_back(static_cast<int>(g.size()));
    if (i == 2) EXPECT_EQ(g[0].h.Flag, 1);
  }
  EXPECT_EQ(counts, (std::vector<int>{2, 2, 2, 1}));

  ASSERT_EQ(enc.AdjustFECParam(8, 1, 8, 8), 1);
  EXPECT_EQ(enc.GroupSeqnum(), 0);
  auto g = EncodeOne(enc, Unit(8, 0));
  ASSERT_EQ(g.size(), 1u);  // no repair frames before the first group of a code
  EXPECT_EQ(g[0].h.Seqnum, 0);
}

TEST(FecEncoder, KeptFramesAnswerRetransmissionKeys) {
  uint32_t now = 1000;
  WFecEncoder enc;
  enc.SetClock(FakeNow, &now);
  ASSERT_EQ(enc.AdjustFECParam(4, 2, 16, 4), 1);
  enc.SetNackEnabled(true);
  std::vector<std::vector<uint8_t>> sent;  // source frames as sent, by unit number
  for (int i = 0; i < 12; ++i) {
    std::vector<uint8_t> out(36);
    int count = 0, stride = 0;
    auto u = Unit(16, i);
    ASSERT_TRUE(enc.Encode(u.data(), 16, out.data(), &count, &stride));
    const uint8_t* src = out.data() + (count - 1) * stride;
    sent.emplace_back(src, src + stride);
  }
  for (int i = 0; i < 12; ++i) {
    const uint8_t* p = nullptr;
    int len = 0;
    enc.GetFrame(FecFrameKey(static_cast<uint16_t>(i / 4), static_cast<uint8_t>(i % 4)), &p, &len);
    ASSERT_NE(p, nullptr) << i;
    ASSERT_EQ(len, 18);
    EXPECT_EQ(std::vector<uint8_t>(p, p + len), sent[i]) << i;
  }
  // Repair frames are not kept; unknown keys leave the outputs untouched.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&now);
  int len = -5;
  enc.GetFrame(FecFrameKey(0, 4), &p, &len);
  enc.GetFrame(FecFrameKey(9, 0), &p, &len);
  EXPECT_EQ(p, reinterpret_cast<const uint8_t*>(&now));
  EXPECT_EQ(len, -5);
}

TEST(FecEncoder, RetentionKeepsASecondAndAtLeastFourGroups) {
  uint32_t now = 0;
  WFecEncoder enc;
  enc.SetClock(FakeNow, &now);
  ASSERT_EQ(enc.AdjustFECParam(4, 0, 8, 4), 1);
  enc.SetNackEnabled(true);
  auto encode = [&](int tag) {
    std::vector<uint8_t> out(20);
    int c, s;
    auto u = Unit(8, tag);
    enc.Encode(u.data(), 8, out.data(), &c, &s);
  };
  auto kept = [&](int unitNo) {
    const uint8_t* p = nullptr;
    int len = 0;
    enc.GetFrame(FecFrameKey(static_cast<uint16_t>(unitNo / 4), static_cast<uint8_t>(unitNo % 4)),
                 &p, &len);
    return p != nullptr;
  };
  // 40 frames within 390 ms: all younger than a second, all kept.
  for (int i = 0; i < 40; ++i, now += 10) encode(i);
  EXPECT_EQ(enc.StoredFrames(), 40u);
  EXPECT_TRUE(kept(0));
  // At 1005 ms the frames older than a second go, one per new frame's check.
  now = 1005;
  encode(40);
  EXPECT_FALSE(kept(0));
  EXPECT_TRUE(kept(1));
  // A long pause: old frames go only while 4k = 16 or more are kept.
  now = 10000;
  for (int i = 41; i < 45; ++i) encode(i);
  EXPECT_EQ(enc.StoredFrames(), 15u);
  EXPECT_TRUE(kept(44));
  EXPECT_TRUE(kept(30));
  EXPECT_FALSE(kept(29));
}

// Repair frames stay right while kept frames expire as fast as the retention
// allows, pooled buffers are recycled, and retransmission is switched on and
// off in the middle of groups: each repair frame equals the erasure code of
// its group's source units, and every kept frame still holds what was sent.
TEST(FecEncoder, RepairFramesStayRightWhileKeptFramesComeAndGo) {
  struct Case {
    int k, r, len;
  };
  for (const Case c : {Case{1, 1, 9}, Case{4, 4, 33}, Case{5, 2, 40}, Case{16, 16, 100}}) {
    uint32_t now = 0;
    WFecEncoder enc;
    enc.SetClock(FakeNow, &now);
    ASSERT_EQ(enc.AdjustFECParam(c.k, c.r, c.len, c.k), 1);
    wfec_code* code = wfec_new(c.k, 2 * c.k);
    ASSERT_NE(code, nullptr);
    std::vector<std::vector<uint8_t>> units;
    int repairs = 0;
    for (int i = 0; i < 40 * c.k; ++i) {
      // Every frame is older than a second by the next call, and the NACK
      // switch flips now and then, also within a group.
      now += 1500;
      if (i % 7 == 3) enc.SetNackEnabled(!enc.NackEnabled());
      units.push_back(Unit(c.len, i));
      for (const Frame& f : EncodeOne(enc, units.back())) {
        const int base = (f.h.Seqnum + (i / c.k / 1024) * 1024) * c.k;
        if (f.h.SubSeqnum < c.k) {
          EXPECT_EQ(f.unit, units[static_cast<size_t>(base + f.h.SubSeqnum)]);
          continue;
        }
        std::vector<const uint8_t*> src;
        for (int j = 0; j < c.k; ++j) src.push_back(units[static_cast<size_t>(base + j)].data());
        std::vector<uint8_t> want(static_cast<size_t>(c.len));
        ASSERT_EQ(wfec_encode(code, src.data(), want.data(), f.h.SubSeqnum, c.len), 0);
        EXPECT_EQ(f.unit, want) << "k=" << c.k << " unit " << i << " repair " << int(f.h.SubSeqnum);
        ++repairs;
      }
      // The newest kept frame answers with the unit just sent.
      const uint8_t* p = nullptr;
      int len = 0;
      enc.GetFrame(FecFrameKey(static_cast<uint16_t>(i / c.k), static_cast<uint8_t>(i % c.k)), &p, &len);
      if (enc.NackEnabled()) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(p + 2, p + len), units.back());
      }
    }
    EXPECT_EQ(repairs, 39 * c.r);
    EXPECT_EQ(enc.PoolTotal(), enc.PoolFree() + enc.StoredFrames());
    wfec_free(code);
  }
}

TEST(FecEncoder, AReusedKeyAnswersWithTheNewestFrame) {
  uint32_t now = 0;
  WFecEncoder enc;
  enc.SetClock(FakeNow, &now);
  ASSERT_EQ(enc.AdjustFECParam(1, 0, 4, 1), 1);
  enc.SetNackEnabled(true);
  std::vector<uint8_t> out(12);
  int c, s;
  // 1025 groups within one second: group 1024 reuses the key of group 0.
  for (int i = 0; i < 1025; ++i) {
    auto u = Unit(4, i);
    enc.Encode(u.data(), 4, out.data(), &c, &s);
  }
  const uint8_t* p = nullptr;
  int len = 0;
  enc.GetFrame(FecFrameKey(0, 0), &p, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(p + 2, p + 6), Unit(4, 1024));
  EXPECT_EQ(enc.StoredFrames(), 1024u);
}

TEST(FecEncoder, IdlePoolShrinks) {
  uint32_t now = 0;
  WFecEncoder enc;
  enc.SetClock(FakeNow, &now);
  ASSERT_EQ(enc.AdjustFECParam(4, 0, 100, 4), 1);
  enc.SetNackEnabled(true);
  std::vector<uint8_t> out(204);
  int c, s;
  auto u = Unit(100, 3);
  for (int i = 0; i < 800; ++i, ++now) enc.Encode(u.data(), 100, out.data(), &c, &s);
  const size_t peak = enc.PoolTotal();
  EXPECT_GE(peak, 800u);
  // Slow traffic afterwards: the store shrinks to 16 frames and most buffers idle.
  for (int i = 0; i < 200; ++i, now += 500) enc.Encode(u.data(), 100, out.data(), &c, &s);
  EXPECT_LT(enc.PoolTotal(), peak / 2);
  EXPECT_EQ(enc.PoolTotal(), enc.PoolFree() + enc.StoredFrames());
}

TEST(FecEncoder, ResetDropsCodeAndKeptFrames) {
  WFecEncoder enc;
  ASSERT_EQ(enc.AdjustFECParam(2, 1, 4, 2), 1);
  enc.SetNackEnabled(true);
  EncodeOne(enc, Unit(4, 1));
  enc.Reset();
  EXPECT_FALSE(enc.HasCode());
  EXPECT_EQ(enc.StoredFrames(), 0u);
  const uint8_t* p = nullptr;
  int len = 0;
  enc.GetFrame(0, &p, &len);
  EXPECT_EQ(p, nullptr);
  std::vector<uint8_t> out(12);
  int c, s;
  auto u = Unit(4, 1);
  EXPECT_FALSE(enc.Encode(u.data(), 4, out.data(), &c, &s));
  // The same parameters build a fresh code again.
  ASSERT_EQ(enc.AdjustFECParam(2, 1, 4, 2), 1);
  EXPECT_TRUE(enc.Encode(u.data(), 4, out.data(), &c, &s));
}

}  // namespace
}  // namespace avqos_transfer
