#include "congestioncontroller/delaybasedbwe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "avqostransfer/qosmanager.h"

using namespace bitrate_controller;

namespace {

TEST(SendTimestampTest, ConvertsMillisecondsToSixTwentySixTicks) {
  struct Case {
    int64_t ms;
    uint32_t ts;
  } cases[] = {
      {0, 0},
      {1000, 1u << 26},                          // one second = 2^26 ticks
      {5, ((5 * 262144 + 500) / 1000) << 8},      // rounding before the shift
      {64000, 0},                                 // 24-bit wrap every 64 s
      {64001, ((262144 + 500) / 1000) << 8},
  };
  for (const Case& c : cases) EXPECT_EQ(SendTimeToTimestamp(c.ms), c.ts) << c.ms;
}

// Feeds one packet; returns whether deltas came out and stores them.
struct Deltas {
  bool ok = false;
  uint32_t ts = 0;
  int64_t arrival = 0;
  int size = 0;
};

Deltas Feed(InterArrival& ia, int64_t send_ms, int64_t arrival_ms, size_t size = 100,
            int64_t system_ms = -1) {
  Deltas d;
  d.ok = ia.ComputeDeltas(SendTimeToTimestamp(send_ms), arrival_ms,
                          system_ms < 0 ? arrival_ms : system_ms, size, &d.ts, &d.arrival, &d.size);
  return d;
}

TEST(InterArrivalTest, GroupsWithinFiveMsAndComparesTheFirstTwoGroupsWhenTheThirdStarts) {
  InterArrival ia;
  EXPECT_FALSE(Feed(ia, 0, 100, 100).ok);
  EXPECT_FALSE(Feed(ia, 3, 103, 50).ok);   // same group (within 5 ms of its first)
  EXPECT_FALSE(Feed(ia, 4, 104, 50).ok);   // still the same group
  EXPECT_FALSE(Feed(ia, 11, 115, 70).ok);  // second group starts: nothing to compare yet
  const Deltas d = Feed(ia, 22, 130, 10);  // third group: compare group 1 and group 2
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.ts, SendTimeToTimestamp(11) - SendTimeToTimestamp(4));
  EXPECT_EQ(d.arrival, 115 - 104);
  EXPECT_EQ(d.size, 70 - 200);
}

TEST(InterArrivalTest, SixMsAfterTheGroupStartOpensANewGroup) {
  InterArrival ia;
  Feed(ia, 0, 100);
  Feed(ia, 6, 110);  // new group
  const Deltas d = Feed(ia, 12, 120);
  ASSERT_TRUE(d.ok);
  EXPECT_NEAR(d.ts * InterArrival::kTimestampToMs, 6.0, 0.01);
  EXPECT_EQ(d.arrival, 10);
}

TEST(InterArrivalTest, BurstArrivingTogetherJoinsTheGroup) {
  InterArrival ia;
  Feed(ia, 0, 100);
  Feed(ia, 10, 102);  // sent 10 ms later, arrived 2 ms later: a burst, same group
  Feed(ia, 20, 120);  // second group
  const Deltas d = Feed(ia, 30, 130);
  ASSERT_TRUE(d.ok);
  // The first group's latest timestamp is that of the 10 ms packet.
  EXPECT_EQ(d.ts, SendTimeToTimestamp(20) - SendTimeToTimestamp(10));
  EXPECT_EQ(d.arrival, 120 - 102);
}

TEST(InterArrivalTest, PacketSentBeforeTheCurrentGroupIsIgnored) {
  InterArrival ia;
  Feed(ia, 100, 200);
  Feed(ia, 110, 210);
  EXPECT_FALSE(Feed(ia, 50, 211).ok);  // older than the group: dropped
  const Deltas d = Feed(ia, 120, 220);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.arrival, 10);  // the dropped packet did not move the complete time
}

TEST(InterArrivalTest, ArrivalClockJumpResetsBothGroups) {
  InterArrival ia;
  Feed(ia, 0, 100, 100, 100);
  Feed(ia, 10, 5000, 100, 110);  // arrival jumps while the system clock does not
  EXPECT_FALSE(Feed(ia, 20, 5010, 100, 120).ok);
  // After the reset two more groups are needed before deltas come out.
  EXPECT_FALSE(Feed(ia, 30, 5020, 100, 130).ok);
  EXPECT_FALSE(Feed(ia, 40, 5030, 100, 140).ok);
  EXPECT_TRUE(Feed(ia, 50, 5040, 100, 150).ok);
}

TEST(InterArrivalTest, ThreeReorderedGroupsReset) {
  InterArrival ia;
  Feed(ia, 0, 1000);
  Feed(ia, 10, 1020);
  Feed(ia, 12, 900);  // the second group now completes before the first did
  EXPECT_FALSE(Feed(ia, 20, 1030).ok);  // reordered, dropped
  EXPECT_FALSE(Feed(ia, 30, 1040).ok);
  EXPECT_FALSE(Feed(ia, 40, 1050).ok);  // third in a row: reset
  // The next packets rebuild the groups from scratch.
  EXPECT_FALSE(Feed(ia, 50, 1500).ok);
  EXPECT_FALSE(Feed(ia, 60, 1510).ok);
  const Deltas d = Feed(ia, 70, 1520);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.arrival, 10);
}

// With window 2, smoothing 0 and gain 1 the slope is exactly the last delay
// step per ms, so the detector's thresholds can be hit precisely.
struct DetectorCase {
  const char* name;
  double d2, d3;      // delay growth (recv - send) of the 2nd and 3rd samples, at 1 ms spacing
  double send_delta;  // send delta of every sample
  UsageState after2, after3;
};

TEST(TrendlineDetectorTest, OveruseNeedsTwoDetectionsTimeAndNonDecreasingOffset) {
  const DetectorCase cases[] = {
      // T = 2 * 7.5 = 15 = 1.2 * 12.5: not over-use; the next detection is a first one.
      {"1.2x threshold stays normal", 7.5, 8.5, 20, kBwNormal, kBwNormal},
      {"two detections, 30 ms over-using", 8.5, 8.5, 20, kBwNormal, kBwOverusing},
      {"offset fell", 8.5, 8.0, 20, kBwNormal, kBwNormal},
      {"only 9 ms over-using", 8.5, 8.5, 6, kBwNormal, kBwNormal},
      {"shrinking delay underuses", -7.0, -7.0, 20, kBwUnderusing, kBwUnderusing},
  };
  for (const DetectorCase& c : cases) {
    KvTrendlineEstimator det(2, 0.0, 1.0);
    det.Update(c.send_delta, c.send_delta, 1000);
    EXPECT_EQ(det.State(), kBwNormal) << c.name;
    det.Update(c.send_delta + c.d2, c.send_delta, 1001);
    EXPECT_DOUBLE_EQ(det.trendline_slope(), c.d2) << c.name;
    EXPECT_EQ(det.State(), c.after2) << c.name;
    det.Update(c.send_delta + c.d3, c.send_delta, 1002);
    EXPECT_EQ(det.State(), c.after3) << c.name;
  }
}

TEST(TrendlineDetectorTest, HugeDeltaDifferenceLeavesTheDetectorUntouched) {
  KvTrendlineEstimator det(20, 0.85, 4.0);
  det.Update(10, 10, 1000);
  det.Update(10, 10, 1010);
  const double smoothed = det.smoothed_delay();
  det.Update(5011, 10, 1020);  // differs by 5001 ms
  EXPECT_EQ(det.num_of_deltas(), 2);
  EXPECT_EQ(det.smoothed_delay(), smoothed);
  det.Update(5010, 10, 1030);  // exactly 5000 ms: accepted
  EXPECT_EQ(det.num_of_deltas(), 3);
}

TEST(TrendlineDetectorTest, ThresholdAdaptsAndClamps) {
  // Steady path: T = 0, the threshold falls fast (k down) and stops at 6.
  KvTrendlineEstimator steady(2, 0.0, 1.0);
  steady.Update(10, 10, 1000);
  steady.Update(10, 10, 1001);  // first threshold update: time delta 0
  EXPECT_DOUBLE_EQ(steady.threshold(), 12.5);
  steady.Update(10, 10, 1101);  // 100 ms later
  EXPECT_DOUBLE_EQ(steady.threshold(), 6.0);

  // |T| above the threshold but within +15: slow rise (k up), time capped at 100 ms.
  KvTrendlineEstimator rising(2, 0.0, 1.0);
  rising.Update(10, 10, 1000);
  rising.Update(10 + 7.0, 10, 1001);  // T = 14
  rising.Update(10 + 0.0, 10, 1501);  // slope = -7 / 500: |T| tiny -> falls
  EXPECT_DOUBLE_EQ(rising.threshold(), std::max(6.0, 12.5 + 0.039 * (3 * 7.0 / 500 - 12.5) * 100));

  // |T| more than 15 above the threshold: no adaptation at all.
  KvTrendlineEstimator spike(2, 0.0, 1.0);
  spike.Update(10, 10, 1000);
  spike.Update(10, 10, 1001);
  spike.Update(10 + 20.0, 10, 1002);  // T = 3 * 20 = 60 > 12.5 + 15
  EXPECT_DOUBLE_EQ(spike.threshold(), 12.5);
}

TEST(TrendlineDetectorTest, SlopeNeedsAFullWindow) {
  KvTrendlineEstimator det(20, 0.85, 4.0);
  for (int i = 0; i < 19; ++i) det.Update(20, 10, 1000 + i * 10);
  EXPECT_EQ(det.trendline_slope(), 0.0);
  det.Update(20, 10, 1190);
  EXPECT_GT(det.trendline_slope(), 0.0);
}

TEST(AimdRateControllerTest, NearMaxIncreaseRate) {
  struct Case {
    uint32_t bitrate;
    int64_t rtt;
    int expected;
  } cases[] = {
      {1200000, 200, 26666},  // 40000 bits/frame, 5 packets, 8000 bits / 300 ms
      {100000, 200, 11111},   // one packet of 3333 bits per frame
      {30000, 200, 4000},     // floor
  };
  for (const Case& c : cases) {
    AimdRateController rc;
    rc.SetMinBitrate(10000);
    rc.SetStartBitrate(c.bitrate);
    rc.SetRtt(c.rtt);
    EXPECT_EQ(rc.GetNearMaxIncreaseRateBps(), c.expected) << c.bitrate;
  }
}

TEST(AimdRateControllerTest, UninitializedHoldsUntilOveruseOrFiveSeconds) {
  AimdRateController rc;
  EXPECT_EQ(rc.Update(kBwNormal, 500000u, 1000), 30000000u);
  EXPECT_FALSE(rc.ValidEstimate());
  EXPECT_EQ(rc.Update(kBwNormal, 500000u, 6000), 30000000u);  // exactly 5 s: not yet
  EXPECT_FALSE(rc.ValidEstimate());
  // Just past 5 s: the throughput becomes the estimate, then the first
  // increase adds its 1000 bit/s minimum.
  EXPECT_EQ(rc.Update(kBwNormal, 500000u, 6001), 501000u);
  EXPECT_TRUE(rc.ValidEstimate());

  AimdRateController over;
  EXPECT_EQ(over.Update(kBwOverusing, 1000000u, 1000), 850000u);
  EXPECT_TRUE(over.ValidEstimate());
  EXPECT_EQ(over.region(), AimdRateController::kRcNearMax);
  EXPECT_FLOAT_EQ(over.avg_max_bitrate_kbps(), 1000.0f);
}

TEST(AimdRateControllerTest, DecreaseIncreaseAndClampTable) {
  struct Case {
    const char* name;
    uint32_t start;
    UsageState state;
    uint32_t throughput;
    int64_t dt;  // ms since start
    uint32_t expected;
  } cases[] = {
      {"decrease to 0.85 x throughput", 1000000, kBwOverusing, 800000, 10, 680000},
      {"decrease never raises", 500000, kBwOverusing, 1000000, 10, 500000},
      {"hold on underuse", 700000, kBwUnderusing, 700000, 10, 700000},
      // First normal update turns hold into increase at this instant: +1000.
      {"first increase adds 1000", 700000, kBwNormal, 700000, 10, 701000},
      {"increase capped at 1.5 x throughput + 10000", 1000000, kBwNormal, 100000, 10, 1000000},
      {"decrease floored at the minimum", 100000, kBwOverusing, 10000, 10, 60000},
  };
  for (const Case& c : cases) {
    AimdRateController rc;
    rc.SetMinBitrate(60000);
    rc.SetStartBitrate(c.start);
    EXPECT_EQ(rc.Update(c.state, c.throughput, 1000 + c.dt), c.expected) << c.name;
  }
}

TEST(AimdRateControllerTest, MultiplicativeIncreaseIsEightPercentPerSecond) {
  AimdRateController rc;
  rc.SetStartBitrate(1000000);
  rc.Update(kBwNormal, 1000000u, 1000);  // hold -> increase, +1000
  // One second later: 1.08 x current, well within 1.5 x throughput.
  const uint32_t got = rc.Update(kBwNormal, 1000000u, 2000);
  EXPECT_NEAR(got, 1001000 * 1.08, 2);
  // More than a second is capped at one second's growth.
  const uint32_t got2 = rc.Update(kBwNormal, 1000000u, 5000);
  EXPECT_NEAR(got2, got * 1.08, 2);
}

TEST(AimdRateControllerTest, AdditiveIncreaseNearMax) {
  AimdRateController rc;
  rc.SetStartBitrate(1300000);
  rc.SetRtt(200);
  rc.Update(kBwOverusing, 1200000u, 1000);  // -> 1020000, near max with avg 1200 kbit/s
  ASSERT_EQ(rc.LatestEstimate(), 1020000u);
  rc.Update(kBwNormal, 1200000u, 2000);  // hold -> increase at this instant: adds 0
  EXPECT_EQ(rc.LatestEstimate(), 1020000u);
  const int rate = rc.GetNearMaxIncreaseRateBps();
  rc.Update(kBwNormal, 1200000u, 3000);
  EXPECT_EQ(rc.LatestEstimate(), 1020000u + static_cast<uint32_t>(rate));
}

TEST(AimdRateControllerTest, TimeToReduceFurther) {
  AimdRateController rc;
  rc.SetStartBitrate(1000000);
  rc.SetEstimate(1000000, 1000);
  rc.SetRtt(500);  // interval clamps to 200
  EXPECT_FALSE(rc.TimeToReduceFurther(1199, 600000));
  EXPECT_TRUE(rc.TimeToReduceFurther(1200, 600000));
  EXPECT_TRUE(rc.TimeToReduceFurther(1001, 499999));  // throughput under half the estimate
  rc.SetRtt(1);  // interval clamps to 10
  EXPECT_TRUE(rc.TimeToReduceFurther(1010, 600000));
  EXPECT_FALSE(rc.TimeToReduceFurther(1009, 600000));
  EXPECT_TRUE(rc.InitialTimeToReduceFurther(1010));
}

TEST(AimdRateControllerTest, SetEstimateAndMinimum) {
  AimdRateController rc;
  rc.SetMinBitrate(50000);
  rc.SetEstimate(20000, 1000);
  EXPECT_EQ(rc.LatestEstimate(), 50000u);
  EXPECT_TRUE(rc.ValidEstimate());
  rc.SetMinBitrate(80000);
  EXPECT_EQ(rc.LatestEstimate(), 80000u);
  // A zero estimate and minimum do not wrap the "half minus one" check.
  AimdRateController zero;
  zero.SetMinBitrate(0);
  zero.SetEstimate(0, 1000);
  EXPECT_FALSE(zero.InitialTimeToReduceFurther(1001));
}

PacketFeedbackEntry Entry(int64_t send_ms, int64_t arrival_ms, uint32_t size = 1000) {
  PacketFeedbackEntry e;
  e.sendTimeMs = send_ms;
  e.arrivalTimeMs = arrival_ms;
  e.creationTimeMs = send_ms;
  e.payloadSize = size;
  return e;
}

TEST(DelayBasedBweTest, EmptyVectorGivesEmptyResult) {
  KvDelayBasedBwe bwe;
  const DelayBasedResult r = bwe.OnFeedbackVector({}, 500000u, 1000);
  EXPECT_FALSE(r.updated);
  EXPECT_FALSE(r.probe);
  EXPECT_EQ(r.target_bitrate_bps, 0u);
}

TEST(DelayBasedBweTest, FiveVectorsWithoutSendTimesHalveOnce) {
  KvDelayBasedBwe bwe;
  bwe.SetStartBitrate(1000000);
  std::vector<PacketFeedbackEntry> unknown = {Entry(-1, 5000), Entry(-1, 5010)};
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(bwe.OnFeedbackVector(unknown, 900000u, 6000 + i).updated);
  DelayBasedResult r = bwe.OnFeedbackVector(unknown, 900000u, 6004);
  EXPECT_TRUE(r.updated);
  EXPECT_FALSE(r.probe);
  EXPECT_EQ(r.target_bitrate_bps, 500000u);
  // The counter restarted: four more are ignored again.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(bwe.OnFeedbackVector(unknown, 900000u, 6005 + i).updated);
  // A vector with a known send time resets the counter.
  bwe.OnFeedbackVector({Entry(6000, 6050)}, 900000u, 6010);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(bwe.OnFeedbackVector(unknown, 900000u, 6011 + i).updated);
}

// Packets every 10 ms whose queueing delay grows by `growth_ms` per packet.
std::vector<PacketFeedbackEntry> Stream(int64_t first_send, int n, double growth_ms,
                                        int64_t base_delay = 50) {
  std::vector<PacketFeedbackEntry> v;
  for (int i = 0; i < n; ++i) {
    const int64_t send = first_send + i * 10;
    v.push_back(Entry(send, send + base_delay + static_cast<int64_t>(std::lround(i * growth_ms))));
  }
  return v;
}

TEST(DelayBasedBweTest, GrowingDelayWithAckedRateDecreases) {
  KvDelayBasedBwe bwe;
  bwe.SetStartBitrate(2000000);
  int64_t now = 100000;
  DelayBasedResult last;
  bool decreased = false;
  for (int round = 0; round < 20 && !decreased; ++round) {
    auto v = Stream(now - 200 + round * 100, 10, 0.0);
    // From round 3 on the delay grows 3 ms per 10 ms packet.
    if (round >= 3) {
      for (size_t i = 0; i < v.size(); ++i) v[i].arrivalTimeMs += (round - 3) * 30 + i * 3;
    }
    last = bwe.OnFeedbackVector(v, 1000000u, now + round * 100);
    if (bwe.State() == kBwOverusing && last.updated) decreased = true;
  }
  ASSERT_TRUE(decreased);
  EXPECT_LE(last.target_bitrate_bps, 850000u);
  EXPECT_GE(last.target_bitrate_bps, 60000u);
}

TEST(DelayBasedBweTest, SteadyDelayIncreasesFromTheStart) {
  KvDelayBasedBwe bwe;
  bwe.SetStartBitrate(500000);
  uint32_t target = 0;
  for (int round = 0; round < 10; ++round) {
    const DelayBasedResult r =
        bwe.OnFeedbackVector(Stream(100000 + round * 100, 10, 0.0), 500000u, 100100 + round * 100);
    EXPECT_TRUE(r.updated);
    EXPECT_GE(r.target_bitrate_bps, target);
    target = r.target_bitrate_bps;
  }
  EXPECT_GT(target, 500000u);
  EXPECT_LE(target, 1.5 * 500000 + 10000);
}

TEST(DelayBasedBweTest, StreamStartsOverAfterTwoSecondsWithoutPackets) {
  KvDelayBasedBwe bwe;
  bwe.SetStartBitrate(500000);
  bwe.OnFeedbackVector(Stream(100000, 20, 0.0), 500000u, 100200);
  const int before = bwe.detector().num_of_deltas();
  ASSERT_GT(before, 5);
  // 2001 ms later the grouping and the detector are fresh: the first packets
  // of the new stream cannot produce deltas yet.
  bwe.OnFeedbackVector(Stream(102400, 2, 0.0), 500000u, 102201);
  EXPECT_EQ(bwe.detector().num_of_deltas(), 0);
}

TEST(DelayBasedBweTest, ProbeResultSetsTheEstimate) {
  KvDelayBasedBwe bwe;
  bwe.SetStartBitrate(300000);
  std::vector<PacketFeedbackEntry> v;
  // A probe cluster of 10 packets of 1000 bytes sent 1 ms apart and received 2 ms apart.
  for (int i = 0; i < 10; ++i) {
    PacketFeedbackEntry e = Entry(100000 + i, 100050 + 2 * i, 1000);
    e.pacing.probeClusterId = 1;
    e.pacing.probeClusterMinProbes = 5;
    e.pacing.probeClusterMinBytes = 5000;
    v.push_back(e);
  }
  const DelayBasedResult r = bwe.OnFeedbackVector(v, std::nullopt, 100100);
  ASSERT_TRUE(r.updated);
  EXPECT_TRUE(r.probe);
  // Receive rate = 9 * 8000 bits / 18 ms = 4 Mbit/s, under 0.9 x send rate: 0.95 x receive.
  EXPECT_NEAR(r.target_bitrate_bps, 0.95 * 4000000, 2);
  EXPECT_EQ(bwe.rate_control().LatestEstimate(), r.target_bitrate_bps);
}

}  // namespace

namespace {
std::vector<std::string> g_qosLines;
void CaptureQosLine(const char* file, int line, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof(text), format, args);
  g_qosLines.emplace_back(text);
}
}  // namespace

// The controller's lines reach the QoS module's log function, and nothing is
// written (or crashes) while none is set.
TEST(CongestionLogTest, LinesGoThroughTheQosLogFunction) {
  g_qosLines.clear();
  avqos_transfer::SetQosLogCallback(nullptr);
  KvDelayBasedBwe quiet;
  quiet.SetStartBitrate(300000);
  EXPECT_TRUE(g_qosLines.empty());

  avqos_transfer::SetQosLogCallback(&CaptureQosLine);
  KvDelayBasedBwe bwe;
  bwe.SetStartBitrate(300000);
  avqos_transfer::SetQosLogCallback(nullptr);
  ASSERT_FALSE(g_qosLines.empty());
  EXPECT_EQ(g_qosLines.back(), "BWE Setting start bitrate to: 300000");
}
