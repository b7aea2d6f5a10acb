// FEC level adjustment: the three rules as tables, and the choices made from
// data, reports and time (fake clock).
#include "avqostransfer/feclevel.h"

#include <gtest/gtest.h>

#include <iterator>
#include <tuple>
#include <vector>

namespace avqos_transfer {
namespace {

uint32_t FakeNow(void* ctx) { return *static_cast<uint32_t*>(ctx); }

struct Notify : IFECAdjustNotify {
  void OnFECParam(int k, int r, int framelen) override { calls.emplace_back(k, r, framelen); }
  std::vector<std::tuple<int, int, int>> calls;
};

struct Store : IQosFecParamStore {
  void GetParam(QosFecParamRecord* r) override { *r = rec; }
  void SetParam(const QosFecParamRecord& r) override {
    rec = r;
    ++sets;
  }
  QosFecParamRecord rec;
  int sets = 0;
};

TEST(FecLevel, RepairCountTable) {
  struct {
    double ratio;
    int k, r;
  } cases[] = {{0.05, 16, 3},  {0.009, 12, 1}, {0.0099999, 4, 1}, {0.75, 12, 9}, {0.25, 8, 2},
               {1.0, 16, 16},  {0.26, 4, 2},   {0.5, 16, 8},      {0.0, 8, 1},   {0.75, 4, 3},
               {0.3, 16, 5},   {0.1, 4, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(CFECAdjust::RepairCount(c.ratio, c.k), c.r) << c.ratio << " k " << c.k;
}

TEST(FecLevel, GroupSizeTable) {
  struct {
    int32_t duration;
    uint32_t interval;
    int current;
    bool nack;
    uint32_t rtt;
    double ratio;
    int size;
  } cases[] = {
      {80, 20, 0, false, 0, 0.75, 12},   // t 120, m 12
      {80, 40, 0, false, 0, 0.25, 8},    // t 120, m 6
      {20, 20, 0, false, 0, 0.25, 4},    // t 30, m 4, small ratio
      {20, 20, 0, false, 0, 0.26, 8},    // same size, larger ratio
      {90, 20, 12, false, 0, 0.5, 12},   // m 14 but |12-14|/14 < 0.25 keeps 12
      {100, 20, 12, false, 0, 0.5, 16},  // m 16: |12-16|/16 = 0.25 is not kept
      {50, 20, 12, false, 0, 0.5, 8},    // m 8, the current size is dropped
      {1000, 20, 0, false, 0, 0.5, 16},  // t limited to 640, m 64
      {0, 40, 0, false, 0, 0.75, 8},     // t raised to 20, m 2
      {80, 20, 0, true, 50, 0.75, 4},    // NACK mode, short RTT
      {80, 20, 0, true, 51, 0.75, 8},
      {80, 20, 0, true, 130, 0.75, 8},
      {200, 20, 0, true, 131, 0.75, 12},
      {200, 20, 0, true, 250, 0.75, 12},
      {200, 20, 0, true, 251, 0.75, 16},
      {200, 20, 0, false, 10, 0.75, 16},  // RTT ignored outside NACK mode
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CFECAdjust::GroupSize(c.duration, c.interval, c.current, c.nack, c.rtt, c.ratio),
              c.size)
        << c.duration << "/" << c.interval << " cur " << c.current << " rtt " << c.rtt;
  }
}

TEST(FecLevel, RatioUpdateTable) {
  struct {
    int type;
    uint32_t loss, residual;
    double ratio, expect;
  } cases[] = {
      {kFecMediaAudio, 100, 0, 0.5, 1.0},     // base 10: rises to the limit
      {kFecMediaVideo, 100, 0, 0.5, 0.75},
      {kFecMediaAudio, 20, 5, 0.3, 0.5},      // residual loss: target 2 * 0.25
      {kFecMediaAudio, 10, 5, 0.5, 0.625},    // target below: 1.25 x
      {kFecMediaVideo, 20, 0, 0.1, 0.2375},   // target 0.375 above: midpoint
      {kFecMediaAudio, 0, 0, 0.1, 0.25},      // audio floor
      {kFecMediaVideo, 50, 3, 0.2, 0.75},     // target 1.5 limited
  };
  for (const auto& c : cases) {
    uint32_t counter = 0;
    EXPECT_DOUBLE_EQ(CFECAdjust::UpdateRatio(c.type, &counter, c.loss, c.residual, c.ratio),
                     c.expect)
        << c.type << " " << c.loss << " " << c.residual << " " << c.ratio;
  }
}

TEST(FecLevel, RatioFallsOnlyEveryTwelfthCleanReportForAudioAndSixthForVideo) {
  for (int type : {kFecMediaAudio, kFecMediaVideo}) {
    const int every = type == kFecMediaAudio ? 12 : 6;
    uint32_t counter = 0;
    double x = 0.6;
    for (int i = 1; i < every; ++i) {
      x = CFECAdjust::UpdateRatio(type, &counter, 0, 0, x);
      EXPECT_DOUBLE_EQ(x, 0.6) << i;
    }
    x = CFECAdjust::UpdateRatio(type, &counter, 0, 0, x);
    EXPECT_DOUBLE_EQ(x, type == kFecMediaAudio ? 0.45 : 0.3);
    EXPECT_EQ(counter, 0u);
    // Residual loss restarts the count.
    counter = 5;
    CFECAdjust::UpdateRatio(type, &counter, 0, 1, 0.3);
    EXPECT_EQ(counter, 0u);
  }
}

class FecLevelFixture : public ::testing::Test {
 protected:
  void Start(int type, QosFecParamRecord rec = {}) {
    store.rec = rec;
    StartOn(adj, notify, now, type);
  }
  // A further adjuster on its own clock, sharing the fixture's store.
  void StartOn(CFECAdjust& a, Notify& n, uint32_t& clock, int type) {
    a.SetClock(FakeNow, &clock);
    a.SetParamStore(&store);
    a.Init(&n, type);
  }
  void Report(uint16_t seq, uint32_t plr, uint32_t fplr, uint32_t pld, uint32_t rtt = 0) {
    QosReportRecord r;
    r.br = 500;
    r.plr = plr;
    r.fplr = fplr;
    r.pld = pld;
    r.rtt = rtt;
    adj.OnStat(r, seq);
  }
  uint32_t now = 1000;
  Store store;
  Notify notify;
  CFECAdjust adj;
};

TEST_F(FecLevelFixture, FirstAudioDataChoosesFromTheStoredValues) {
  Start(kFecMediaAudio, {80, 0.75, 80, 0.25});
  adj.OnData(160, 20);
  ASSERT_EQ(notify.calls.size(), 1u);
  EXPECT_EQ(notify.calls[0], std::make_tuple(12, 9, 160));
  adj.OnData(160, 20);
  EXPECT_EQ(notify.calls.size(), 1u);  // nothing pending
  adj.OnData(200, 20);                 // a new frame length applies at once
  ASSERT_EQ(notify.calls.size(), 2u);
  EXPECT_EQ(notify.calls[1], std::make_tuple(12, 9, 200));
}

TEST_F(FecLevelFixture, FirstVideoDataChoosesFromTheStoredValues) {
  Start(kFecMediaVideo, {80, 0.75, 80, 0.25});
  adj.OnData(5000, 0);
  ASSERT_EQ(notify.calls.size(), 1u);
  EXPECT_EQ(notify.calls[0], std::make_tuple(8, 2, 1000));
}

TEST_F(FecLevelFixture, StoredRatiosAreLimitedAtStart) {
  Start(kFecMediaAudio, {80, 1.5, 80, 0.25});
  EXPECT_DOUBLE_EQ(adj.Ratio(), 1.0);
  CFECAdjust v;
  v.SetParamStore(&store);
  store.rec = {80, 0.75, 80, 0.9};
  v.Init(nullptr, kFecMediaVideo);
  EXPECT_DOUBLE_EQ(v.Ratio(), 0.75);
}

TEST_F(FecLevelFixture, ARepairChangeSkipsTheNextConsecutiveReport) {
  Start(kFecMediaAudio, {80, 0.25, 80, 0.25});
  adj.OnData(160, 20);  // k 12 (t 120, m 12)
  const int k = adj.K();
  const int r0 = adj.R();
  Report(5, 30, 5, 1);  // residual loss: ratio up to 2 * 30/70
  EXPECT_GT(adj.R(), r0);
  const double after5 = adj.Ratio();
  const size_t calls = notify.calls.size();
  EXPECT_EQ(std::get<1>(notify.calls.back()), CFECAdjust::RepairCount(after5, k));
  Report(6, 90, 5, 1);  // one after the change: ignored
  EXPECT_DOUBLE_EQ(adj.Ratio(), after5);
  EXPECT_EQ(notify.calls.size(), calls);
  Report(7, 90, 5, 1);
  EXPECT_GT(adj.Ratio(), after5);
}

// Loss while the congestion controller lowers the stream's budget is the
// link's own overload: the repair ratio, which would add to that load, does
// not rise then; it may still fall, and it rises again once the budget holds.
// A higher repair count shrinks the encoder's share by itself; that is not a
// falling budget.
TEST_F(FecLevelFixture, RepairRatioHoldsWhileTheBudgetFalls) {
  Start(kFecMediaVideo, {80, 0.25, 80, 0.25});
  adj.OnData(5000, 0);  // k 8, r 2
  ASSERT_EQ(adj.K(), 8);
  adj.SetEncodeParam(800000, 15);
  Report(2, 0, 0, 1);
  EXPECT_FALSE(adj.BudgetFalling());
  const double start = adj.Ratio();
  struct Step {
    uint32_t encoderTarget;  // what the encoder is given before the report
    uint32_t plr, fplr;
    bool rises;
  } steps[] = {
      {600000, 40, 10, false},  // budget falling: held despite heavy loss
      {450000, 40, 10, false},
      {450000, 40, 10, true},  // budget steady: the loss counts again
  };
  uint16_t seq = 10;
  double ratio = start;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.encoderTarget);
    adj.SetEncodeParam(st.encoderTarget, 15);
    Report(seq, st.plr, st.fplr, 1);
    seq = static_cast<uint16_t>(seq + 2);  // never the report right after a change
    if (st.rises) {
      EXPECT_GT(adj.Ratio(), ratio);
    } else {
      EXPECT_DOUBLE_EQ(adj.Ratio(), ratio);
    }
    ratio = adj.Ratio();
  }
  // The raised ratio gave the encoder a smaller share of the same budget.
  const int k = adj.K();
  const int r = adj.R();
  adj.SetEncodeParam(static_cast<uint32_t>(450000.0 * 10 / 8 * k / (k + r)), 15);
  EXPECT_FALSE(adj.BudgetFalling());
  // Falling, clean reports may still lower it (video: every sixth).
  for (int i = 0; i < 6; ++i) {
    adj.SetEncodeParam(static_cast<uint32_t>(300000 - i * 20000), 15);
    Report(seq, 0, 0, 1);
    seq = static_cast<uint16_t>(seq + 2);
  }
  EXPECT_LT(adj.Ratio(), ratio);
}

TEST_F(FecLevelFixture, RttFollowsReportsWithHysteresis) {
  Start(kFecMediaAudio);
  const std::pair<uint32_t, uint32_t> steps[] = {{60, 60},  {70, 60},   {140, 140}, {300, 140},
                                                 {100, 100}, {40, 40},  {55, 40},   {45, 40},
                                                 {200, 200}, {260, 200}};
  uint16_t seq = 1;
  for (const auto& [reported, kept] : steps) {
    Report(seq++, 0, 0, 0, reported);
    EXPECT_EQ(adj.Rtt(), kept) << "report " << reported;
  }
}

TEST_F(FecLevelFixture, GroupSizeRisesAfter30sAndFallsOnlyAfterTwoMinutes) {
  Start(kFecMediaAudio, {80, 0.75, 80, 0.25});
  adj.OnData(160, 20);
  ASSERT_EQ(adj.K(), 12);
  // Rows: time since start, longest loss run -> k.
  struct {
    uint32_t at;
    uint32_t pld;
    int k;
  } rows[] = {
      {29999, 10, 12},   // too early to evaluate
      {30000, 10, 16},   // run 10 x 20 ms: t 300, m 30 -> 16
      {40000, 0, 16},    // smaller choice (8) not yet
      {90000, 0, 16},    // 60 s after the change
      {149999, 0, 16},   // 1 ms short of two minutes
      {150001, 0, 8},    // two minutes passed (not exactly): lowered
      {160000, 10, 8},   // rising needs 30 s since the last change
      {180001, 10, 16},
  };
  uint16_t seq = 100;
  for (const auto& row : rows) {
    now = 1000 + row.at;
    Report(seq, 0, 0, row.pld);
    seq = static_cast<uint16_t>(seq + 1);
    EXPECT_EQ(adj.K(), row.k) << "at " << row.at;
    EXPECT_EQ(std::get<0>(notify.calls.back()), row.k) << "at " << row.at;
  }
  EXPECT_EQ(adj.LossDuration(), 200);
}

TEST_F(FecLevelFixture, VideoRateInBytesPerSecondFromMeasurementOrTarget) {
  // Measured: 10000 bytes every 50 ms = 200000 bytes/s.
  Start(kFecMediaVideo, {80, 0.75, 80, 0.25});
  for (int i = 0; i <= 101; ++i) {
    adj.OnData(10000, 0);
    now += 50;
  }
  EXPECT_DOUBLE_EQ(adj.RateBytesPerSecond(), 200000.0);
  now = 1000 + 30000;
  Report(10, 0, 0, 0);
  // 200000 / 15 fps / 16 = 833 -> 488-byte units, 2 ms each.
  EXPECT_EQ(adj.FrameLen(), 488);
  EXPECT_EQ(adj.PacketInterval(), 2u);
  EXPECT_EQ(std::get<2>(notify.calls.back()), 488);

  // The encoder's target, given in bit/s, lands on the same unit.
  CFECAdjust t;
  Notify n2;
  uint32_t now2 = 0;
  StartOn(t, n2, now2, kFecMediaVideo);
  t.OnData(1000, 0);
  t.SetEncodeParam(1600000, 15);
  EXPECT_DOUBLE_EQ(t.RateBytesPerSecond(), 200000.0);
  now2 = 30000;
  QosReportRecord r;
  r.br = 1;
  t.OnStat(r, 10);
  EXPECT_EQ(t.FrameLen(), 488);
  EXPECT_EQ(t.PacketInterval(), 2u);
  // With 2 ms units the same loss run needs more units: k rises from 8 to 16.
  EXPECT_EQ(t.K(), 16);
  EXPECT_EQ(n2.calls.back(), std::make_tuple(16, 4, 488));
}

// An encoder far below its target: a still picture at the 9.3 Mbit/s start,
// 150-byte frames 15 times a second. Its frames go in units fitted to them
// as soon as the first 5-s window has measured them, not in 1000-byte units
// chosen from the target, and the target does not raise the unit again at
// the evaluations.
TEST_F(FecLevelFixture, VideoFarBelowItsTargetTakesShortUnitsOnceMeasured) {
  Start(kFecMediaVideo, {80, 0.75, 80, 0.25});
  adj.SetEncodeParam(9300000, 15);
  struct Row {
    uint32_t at;  // ms since the first frame
    int framelen;
  };
  const Row rows[] = {{0, 1000}, {4950, 1000}, {5060, 160}, {29000, 160}, {31000, 160}, {60000, 160}};
  const uint32_t start = now;
  uint16_t seq = 1;
  size_t row = 0;
  for (uint32_t t = 0; t <= 61000 && row < std::size(rows); t += 66) {
    now = start + t;
    adj.OnData(150, 0);
    if (t % 990 == 0) {  // about one report a second, the target given before each
      adj.SetEncodeParam(9300000, 15);
      Report(seq++, 0, 0, 0);
    }
    if (t >= rows[row].at) {
      EXPECT_EQ(adj.FrameLen(), rows[row].framelen) << "at " << t;
      ++row;
    }
  }
  EXPECT_EQ(row, std::size(rows));
  EXPECT_EQ(std::get<2>(notify.calls.back()), 160);
  // 160 bytes at the measured 2,273 bytes/s (76 frames in 5,016 ms): a unit
  // every 70 ms.
  EXPECT_EQ(adj.PacketInterval(), 70u);
}

// The fitted unit length: the one that sends a window's frames in the fewest
// bytes, each frame in its own units with an 8-byte start head and 4-byte
// continuation heads, each unit 2 bytes of FEC head and 40 of packet.
TEST_F(FecLevelFixture, UnitLengthFittedToShortFrames) {
  struct Case {
    const char* name;
    std::vector<uint32_t> frames;  // repeated over the window
    int framelen;
  };
  std::vector<uint32_t> keyThenSmall(150, 200);
  keyThenSmall[0] = 3000;
  const Case cases[] = {
      {"150 bytes: one unit each", {150}, 160},
      {"300 bytes: one unit each", {300}, 312},
      {"173 bytes", {173}, 184},
      // 149 frames of 200 bytes in one 208-byte unit each and the 3,000-byte
      // key frame in 15: 164 units of 250 bytes. 216 would give 164 of 258.
      {"a key frame among 200-byte frames", keyThenSmall, 208},
      {"2,000 bytes: not short, the first length stays", {2000}, 1000},
      // 100 in one 232-byte unit and 900 in four: five units of 274 bytes
      // (456 would take three of 498, 912 two of 954).
      {"mixed 100 and 900 (mean 500)", {100, 900}, 232},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFECAdjust a;
    Notify n;
    uint32_t t = 0;
    StartOn(a, n, t, kFecMediaVideo);
    a.SetEncodeParam(9300000, 15);
    for (size_t i = 0; t <= 5040; ++i, t += 33) a.OnData(c.frames[i % c.frames.size()], 0);
    EXPECT_EQ(a.FrameLen(), c.framelen);
  }
}

TEST_F(FecLevelFixture, VeryHighVideoRateKeepsAPositiveInterval) {
  Start(kFecMediaVideo);
  adj.OnData(1000, 0);
  adj.SetEncodeParam(40000000, 30);  // 5 MB/s: a 1000-byte unit lasts 0.2 ms
  now += 30000;
  Report(10, 5, 0, 3);
  EXPECT_EQ(adj.FrameLen(), 1000);
  EXPECT_EQ(adj.PacketInterval(), 1u);
  EXPECT_GE(adj.K(), 4);
}

TEST_F(FecLevelFixture, ForcedSettings) {
  Start(kFecMediaAudio, {80, 0.75, 80, 0.25});
  adj.SetFEC(false, 8, 2);  // before data: stored only
  EXPECT_TRUE(notify.calls.empty());
  adj.OnData(160, 20);
  EXPECT_EQ(notify.calls.back(), std::make_tuple(8, 2, 160));
  adj.SetFEC(false, 8, 2);  // unchanged: nothing
  EXPECT_EQ(notify.calls.size(), 1u);
  adj.SetFEC(true, 2, 9);  // k raised to 4, r from the ratio
  EXPECT_EQ(notify.calls.back(), std::make_tuple(4, 3, 160));
  adj.SetFEC(false, 20, 30);  // k 16, r limited to k
  EXPECT_EQ(notify.calls.back(), std::make_tuple(16, 16, 160));
  adj.SetFEC(true, 0, 0);  // fully automatic again
  EXPECT_EQ(notify.calls.back(), std::make_tuple(12, 9, 160));
  adj.SetFEC(false, 0, 5);  // no forced k, automatic off: r 0
  EXPECT_EQ(notify.calls.back(), std::make_tuple(12, 0, 160));
}

TEST_F(FecLevelFixture, StoreParamWritesOnlyThisMediaTypesPair) {
  Start(kFecMediaAudio, {80, 0.75, 100, 0.5});
  adj.OnData(160, 20);
  now += 30000;
  Report(10, 20, 5, 4);
  adj.StoreParam();
  EXPECT_EQ(store.sets, 1);
  EXPECT_EQ(store.rec.ALostDuration, 80);  // 4 x 20 ms
  EXPECT_DOUBLE_EQ(store.rec.ARScale, adj.Ratio());
  EXPECT_EQ(store.rec.VLostDuration, 100);
  EXPECT_DOUBLE_EQ(store.rec.VRScale, 0.5);
}

TEST_F(FecLevelFixture, ReportsBeforeTheFirstDataChooseNothing) {
  Start(kFecMediaAudio);
  Report(5, 50, 10, 3);
  EXPECT_TRUE(notify.calls.empty());  // no k yet: nothing to hand on
  adj.OnData(160, 20);
  ASSERT_EQ(notify.calls.size(), 1u);
  EXPECT_GE(std::get<0>(notify.calls[0]), 4);
}

}  // namespace
}  // namespace avqos_transfer
