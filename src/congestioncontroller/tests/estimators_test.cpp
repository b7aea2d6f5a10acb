#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "congestioncontroller/ratestatistics.h"
#include "congestioncontroller/timeclock.h"

namespace bitrate_controller {
namespace {

// --- bitrate estimator --------------------------------------------------------

TEST(BitrateEstimatorTest, FirstEstimateNeedsAFullHalfSecondWindow) {
  KvBitrateEstimator e;
  for (int t = 0; t < 500; t += 20) {
    e.Update(t, 500);  // 25 samples, 12500 bytes
    EXPECT_FALSE(e.Bitrate().has_value()) << t;
  }
  e.Update(499, 0);
  EXPECT_FALSE(e.Bitrate().has_value());
  e.Update(500, 7777);  // closes the window; its bytes start the next one
  ASSERT_TRUE(e.Bitrate().has_value());
  EXPECT_EQ(*e.Bitrate(), 200000u);
  EXPECT_FLOAT_EQ(e.EstimateKbps(), 200.0f);
  // The next window is 150 ms and holds the 7777 bytes of the closing sample.
  e.Update(650, 0);
  const float sample = 8.0f * 7777 / 150;
  EXPECT_GT(e.EstimateKbps(), 200.0f);
  EXPECT_LT(e.EstimateKbps(), sample);
}

TEST(BitrateEstimatorTest, BayesianUpdateMatchesWorkedExample) {
  KvBitrateEstimator e;
  e.Update(0, 62500);   // 62500 bytes over 500 ms: 1000 kbit/s
  e.Update(500, 9375);  // closes the first window
  EXPECT_FLOAT_EQ(e.EstimateKbps(), 1000.0f);
  EXPECT_FLOAT_EQ(e.Variance(), 50.0f);
  e.Update(650, 0);  // 9375 bytes over 150 ms: 500 kbit/s
  EXPECT_FLOAT_EQ(e.EstimateKbps(), 656.25f);
  EXPECT_FLOAT_EQ(e.Variance(), 17.1875f);
  EXPECT_EQ(*e.Bitrate(), 656250u);

  e.ExpectFastRateChange();
  EXPECT_FLOAT_EQ(e.Variance(), 217.1875f);
}

TEST(BitrateEstimatorTest, WindowEdges) {
  // After a first estimate of 1000 kbit/s the window is 150 ms. Without a gap
  // a full window of 18750 bytes confirms 1000; after a gap the bytes are
  // discarded and the emptied window pulls the estimate down.
  KvBitrateEstimator kept;
  kept.Update(0, 62500);
  kept.Update(500, 18750);
  kept.Update(650, 0);
  EXPECT_FLOAT_EQ(kept.EstimateKbps(), 1000.0f);

  KvBitrateEstimator gap;
  gap.Update(0, 62500);
  gap.Update(500, 18750);
  gap.Update(651, 0);  // gap: sum dropped, window restarts at 151 % 150 = 1 ms
  EXPECT_FLOAT_EQ(gap.EstimateKbps(), 1000.0f);
  gap.Update(800, 0);  // window closes with 0 bytes
  EXPECT_LT(gap.EstimateKbps(), 1000.0f);

  // Time going back restarts the window: bytes before the step are dropped.
  KvBitrateEstimator back;
  back.Update(0, 62500);
  back.Update(500, 18750);
  back.Update(100, 18750);  // restart; these bytes open the new window
  back.Update(250, 0);
  EXPECT_FLOAT_EQ(back.EstimateKbps(), 1000.0f);
}

TEST(BitrateEstimatorTest, ZeroEstimateDoesNotPoisonLaterSamples) {
  KvBitrateEstimator e;
  e.Update(0, 0);
  e.Update(500, 15000);  // first window empty: estimate 0
  ASSERT_TRUE(e.Bitrate().has_value());
  EXPECT_EQ(*e.Bitrate(), 0u);
  e.Update(650, 0);  // 15000 bytes over 150 ms: 800 kbit/s
  EXPECT_TRUE(std::isfinite(e.EstimateKbps()));
  EXPECT_FLOAT_EQ(e.EstimateKbps(), 800.0f);
  e.Update(800, 0);
  EXPECT_TRUE(std::isfinite(e.EstimateKbps()));
  EXPECT_TRUE(std::isfinite(e.Variance()));
}

TEST(BitrateEstimatorTest, HugeByteCountsNeitherOverflowNorWrap) {
  KvBitrateEstimator e;
  for (int i = 0; i < 4; ++i) e.Update(0, INT32_MAX);
  e.Update(500, 0);
  EXPECT_GT(e.EstimateKbps(), 1.0e8f);
  EXPECT_EQ(*e.Bitrate(), UINT32_MAX);  // saturates instead of wrapping
}

TEST(AckedBitrateEstimatorTest, SkipsPacketsWithoutSendTime) {
  AckedBitrateEstimator acked;
  std::vector<PacketFeedbackEntry> v;
  for (int t = 0; t <= 500; t += 10) {
    PacketFeedbackEntry e;
    e.arrivalTimeMs = t;
    e.sendTimeMs = t - 40;
    e.payloadSize = 250;
    v.push_back(e);
    PacketFeedbackEntry unknown = e;
    unknown.sendTimeMs = -1;  // aged out of the history: must not count
    unknown.payloadSize = 100000;
    v.push_back(unknown);
  }
  EXPECT_FALSE(acked.Bitrate().has_value());
  acked.OnFeedbackVector(v);
  ASSERT_TRUE(acked.Bitrate().has_value());
  // 50 packets of 250 bytes in the first 500 ms.
  EXPECT_EQ(*acked.Bitrate(), 200000u);
}

// --- probe estimator ------------------------------------------------------------

PacketFeedbackEntry Probe(int32_t cluster, int64_t send, int64_t arrival, uint32_t bytes = 1000,
                          int32_t minProbes = 5, int32_t minBytes = 5000) {
  PacketFeedbackEntry e;
  e.sendTimeMs = send;
  e.arrivalTimeMs = arrival;
  e.payloadSize = bytes;
  e.pacing.probeClusterId = cluster;
  e.pacing.probeClusterMinProbes = minProbes;
  e.pacing.probeClusterMinBytes = minBytes;
  return e;
}

TEST(ProbeBitrateEstimatorTest, ClusterRatesTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> sendArrival;
    std::vector<int32_t> results;
  } cases[] = {
      // Four of five probes (80 %) and 4000 of 5000 bytes are enough.
      {"link keeps up",
       {{0, 100}, {10, 110}, {20, 120}, {30, 130}},
       {-1, -1, -1, 800000}},
      {"link slower: 95 % of the receive rate",
       {{0, 100}, {10, 120}, {20, 140}, {30, 160}},
       {-1, -1, -1, 380000}},
      {"receive a bit slower: the smaller rate",
       {{0, 100}, {10, 111}, {20, 122}, {30, 132}},
       {-1, -1, -1, 750000}},
      {"minimum probe count not reached",
       {{0, 100}, {10, 110}, {20, 120}},
       {-1, -1, -1}},
      {"all in one millisecond", {{0, 100}, {10, 100}, {20, 100}, {30, 100}}, {-1, -1, -1, -1}},
      {"receive/send ratio too high",
       {{0, 100}, {10, 103}, {20, 106}, {30, 110}},
       {-1, -1, -1, -1}},
      {"send interval over a second",
       {{0, 100}, {10, 110}, {20, 120}, {1001, 130}},
       {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeBitrateEstimator probe;
    std::vector<int32_t> got;
    for (auto [s, a] : c.sendArrival) got.push_back(probe.HandleProbe(Probe(1, s, a)));
    EXPECT_EQ(got, c.results);
    auto fetched = probe.FetchAndResetEstimate();
    if (c.results.back() > 0) {
      ASSERT_TRUE(fetched.has_value());
      EXPECT_EQ(*fetched, c.results.back());
    } else {
      EXPECT_FALSE(fetched.has_value());
    }
    EXPECT_FALSE(probe.FetchAndResetEstimate().has_value());
  }
}

TEST(ProbeBitrateEstimatorTest, StaleClustersAreForgottenAndClustersKeptApart) {
  ProbeBitrateEstimator probe;
  EXPECT_EQ(probe.HandleProbe(Probe(1, 0, 100)), -1);
  EXPECT_EQ(probe.HandleProbe(Probe(1, 10, 110)), -1);
  EXPECT_EQ(probe.HandleProbe(Probe(2, 10, 110)), -1);  // another cluster
  EXPECT_EQ(probe.HandleProbe(Probe(1, 20, 120)), -1);
  // Cluster 1 is more than a second old when this arrives: it starts over.
  EXPECT_EQ(probe.HandleProbe(Probe(1, 1130, 1121)), -1);
  EXPECT_EQ(probe.HandleProbe(Probe(1, 1140, 1131)), -1);
  EXPECT_EQ(probe.HandleProbe(Probe(1, 1150, 1141)), -1);
  EXPECT_EQ(probe.HandleProbe(Probe(1, 1160, 1151)), 800000);
}

TEST(ProbeBitrateEstimatorTest, ExtremeSizesStayInRange) {
  ProbeBitrateEstimator probe;
  int32_t last = 0;
  for (int i = 0; i < 4; ++i) last = probe.HandleProbe(Probe(3, i, 100 + i, UINT32_MAX, 1, 1));
  EXPECT_EQ(last, INT32_MAX);  // saturated, not wrapped
  // Zero-sized probes give no rate to compare; nothing undefined happens.
  ProbeBitrateEstimator zero;
  for (int i = 0; i < 4; ++i) last = zero.HandleProbe(Probe(4, i, 100 + i, 0, 1, 0));
  EXPECT_EQ(last, 0);
}

TEST(TimeClockTest, NowIsEpochMillisecondsNotATick) {
  KvTimeClock clock;
  EXPECT_GT(clock.NowMs(), int64_t{1} << 32);
  EXPECT_GT(clock.NowUs(), int64_t{1} << 42);
  EXPECT_EQ(clock.CurrentNtpTime(), 0);
  EXPECT_EQ(clock.CurrentNtpInMilliseconds(), 0);
}

}  // namespace
}  // namespace bitrate_controller
