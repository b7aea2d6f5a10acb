#include "congestioncontroller/lossbasedbwe.h"

#include <gtest/gtest.h>

#include "avqostransfer/qospacket.h"
#include "congestioncontroller/timeclock.h"

using namespace bitrate_controller;

namespace {

constexpr int64_t kT0 = 1700000000000;  // an epoch-like start, as the real clock gives

class FakeClock : public webrtc::Clock {
 public:
  int64_t NowMs() override { return ms; }
  int64_t NowUs() override { return ms * 1000; }
  int64_t CurrentNtpTime() override { return 0; }
  int64_t CurrentNtpInMilliseconds() override { return 0; }
  int64_t ms = kT0;
};

uint32_t Current(const KvSendSideBandwidthEstimation& e) {
  uint32_t b = 0;
  uint8_t l = 0;
  int64_t r = 0;
  e.CurrentEstimate(&b, &l, &r);
  return b;
}

// An estimator at `bitrate` whose start phase is over (a lossy first report).
KvSendSideBandwidthEstimation AfterStart(uint32_t bitrate, int64_t* now) {
  KvSendSideBandwidthEstimation e;
  e.SetBitrates(static_cast<int>(bitrate), 0, 0);
  e.UpdateReceiverBlock(3, 0, kT0);  // 3%: hold, and the start phase is skipped
  *now = kT0 + 2000;
  return e;
}

TEST(SendSideBandwidthEstimationTest, LossReportsHoldOrDecrease) {
  int64_t now = 0;
  KvSendSideBandwidthEstimation e = AfterStart(500000, &now);
  EXPECT_EQ(Current(e), 500000u);
  e.UpdateReceiverBlock(3, 0, now);
  EXPECT_EQ(Current(e), 500000u);  // between 2% and 5%: hold
  e.UpdateReceiverBlock(6, 0, now + 10);
  EXPECT_EQ(Current(e), 485000u);  // 6%: x (1 - 0.03)
  e.UpdateReceiverBlock(6, 0, now + 309);
  EXPECT_EQ(Current(e), 485000u);  // within 300 ms + rtt of the decrease: hold
  e.UpdateReceiverBlock(6, 0, now + 310);
  EXPECT_EQ(Current(e), 470450u);  // interval passed: decrease again

  // The round-trip time widens the interval.
  e.UpdateReceiverBlock(6, 200, now + 700);
  EXPECT_EQ(Current(e), 470450u);
  e.UpdateReceiverBlock(6, 200, now + 810);
  EXPECT_EQ(Current(e), 456336u);
}

TEST(SendSideBandwidthEstimationTest, LossFigureAboveHundredPercentHalvesAtMost) {
  int64_t now = 0;
  KvSendSideBandwidthEstimation e = AfterStart(500000, &now);
  e.UpdateReceiverBlock(255, 0, now);
  EXPECT_EQ(Current(e), 250000u);
}

// Loss the repair could not hide, with the estimate above what the
// receiver's feedback confirms: a full drop-tail queue, whose flat delay the
// delay-based estimator cannot see. The decrease goes below the confirmed
// rate, so the queue drains; a confirmed rate above the decrease changes
// nothing, and neither does a rate nobody has confirmed yet.
TEST(SendSideBandwidthEstimationTest, LossDecreaseFallsBelowTheConfirmedRate) {
  struct Case {
    const char* what;
    uint32_t acked;
    uint8_t loss;
    uint32_t expected;
  };
  const Case cases[] = {
      {"no confirmed rate yet", 0, 8, 624000},                   // 650000 x (1 - 0.04)
      {"confirmed well below the estimate", 490000, 8, 416500},  // 0.85 x 490000
      {"confirmed above the decrease", 800000, 8, 624000},
      {"low loss: no decrease, no cap", 490000, 2, 703000},  // 1.08 x 650000 + 1000
      {"loss between the thresholds holds", 490000, 4, 650000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t now = 0;
    KvSendSideBandwidthEstimation e = AfterStart(650000, &now);
    e.UpdateAckedBitrate(c.acked);
    e.UpdateReceiverBlock(c.loss, 0, now);
    EXPECT_EQ(Current(e), c.expected);
  }
}

// The congestion controller's bitrate controller passes the confirmed rate on.
TEST(BitrateControllerTest, ConfirmedRateCapsTheLossDecrease) {
  FakeClock clock;
  KvBitrateControllerImpl c(&clock);
  c.SetBitrates(650000, 0, 0);
  QosReportRecord report;
  report.remb = 0xFF00;
  report.bfplr = 3;
  c.OnQosState(report);  // past the start phase
  clock.ms += 2000;
  c.OnAckedBitrate(490000);
  report.bfplr = 10;
  c.OnQosState(report);
  uint32_t bitrate = 0;
  uint8_t loss = 0;
  int64_t rtt = 0;
  c.GetNetworkParameters(&bitrate, &loss, &rtt);
  EXPECT_EQ(bitrate, 416500u);
}

TEST(SendSideBandwidthEstimationTest, LowLossIncreasesOverTheLowestOfTheLastSecond) {
  int64_t now = 0;
  KvSendSideBandwidthEstimation e = AfterStart(500000, &now);
  e.UpdateReceiverBlock(0, 0, now);
  EXPECT_EQ(Current(e), 541000u);  // 1.08 x 500000 + 1000
  e.UpdateReceiverBlock(0, 0, now + 500);
  EXPECT_EQ(Current(e), 541000u);  // the lowest of the last second is still 500000
  e.UpdateReceiverBlock(0, 0, now + 1000);
  EXPECT_EQ(Current(e), 585280u);  // 1.08 x 541000 + 1000
  e.UpdateReceiverBlock(2, 0, now + 2000);
  EXPECT_EQ(Current(e), 633102u);  // 2% still counts as low loss
}

TEST(SendSideBandwidthEstimationTest, DelayBasedEstimateCapsUntilASendBitrateIsSet) {
  int64_t now = 0;
  KvSendSideBandwidthEstimation e = AfterStart(500000, &now);
  e.UpdateDelayBasedEstimate(now, 300000);
  EXPECT_EQ(Current(e), 300000u);
  for (int i = 0; i < 5; ++i) e.UpdateReceiverBlock(0, 0, now + 1000 * i);
  EXPECT_EQ(Current(e), 300000u);
  e.SetSendBitrate(800000);
  EXPECT_EQ(Current(e), 800000u);
  // A higher delay-based result never raises the estimate by itself.
  e.UpdateDelayBasedEstimate(now + 5000, 2000000);
  EXPECT_EQ(Current(e), 800000u);
}

TEST(SendSideBandwidthEstimationTest, ReceiverEstimateCaps) {
  int64_t now = 0;
  KvSendSideBandwidthEstimation e = AfterStart(500000, &now);
  e.UpdateReceiverEstimate(now, 400000);
  EXPECT_EQ(Current(e), 400000u);
  e.UpdateReceiverEstimate(now, 0);  // 0 = none: no cap, but no jump either
  EXPECT_EQ(Current(e), 400000u);
}

TEST(SendSideBandwidthEstimationTest, SetBitratesLimitsTable) {
  struct Case {
    int send, min, max;
    uint32_t want_min, want_max, want_current;
  } cases[] = {
      {0, 5000, 0, 60000, 1000000000, 0},           // no send rate: current untouched
      {0, 100000, 50000, 100000, 100000, 0},         // max never below min
      {2000000, 0, 1000000, 60000, 1000000, 1000000},  // send rate capped at max
      {1000, 0, 0, 60000, 1000000000, 60000},        // send rate raised to the floor
  };
  for (const Case& c : cases) {
    KvSendSideBandwidthEstimation e;
    e.SetBitrates(c.send, c.min, c.max);
    EXPECT_EQ(e.GetMinBitrate(), c.want_min) << c.send << "/" << c.min << "/" << c.max;
    EXPECT_EQ(e.GetMaxBitrate(), c.want_max) << c.send << "/" << c.min << "/" << c.max;
    EXPECT_EQ(Current(e), c.want_current) << c.send << "/" << c.min << "/" << c.max;
  }
}

TEST(SendSideBandwidthEstimationTest, StartPhaseJumpsToTheHighestEstimate) {
  KvSendSideBandwidthEstimation e;
  e.SetBitrates(300000, 0, 0);
  e.UpdateDelayBasedEstimate(kT0, 0);
  e.UpdateReceiverEstimate(kT0, 2000000);
  e.UpdateReceiverBlock(0, 0, kT0);
  EXPECT_EQ(Current(e), 2000000u);
  // After 2 s the usual 8% rule applies again.
  KvSendSideBandwidthEstimation late;
  late.SetBitrates(300000, 0, 0);
  late.UpdateReceiverBlock(0, 0, kT0);  // starts the clock; nothing to jump to
  EXPECT_EQ(Current(late), 325000u);
  late.UpdateReceiverEstimate(kT0 + 2000, 2000000);
  late.UpdateReceiverBlock(0, 0, kT0 + 2000);
  EXPECT_EQ(Current(late), 352000u);
}

TEST(SendSideBandwidthEstimationTest, FirstCapLiftsZeroToTheFloor) {
  KvSendSideBandwidthEstimation e;
  EXPECT_EQ(Current(e), 0u);
  e.UpdateReceiverBlock(10, 0, kT0);  // a loss report with nothing to decrease
  EXPECT_EQ(Current(e), 60000u);
}

QosReportRecord Report(uint32_t loss, uint32_t rtt, uint32_t remb_kbps) {
  QosReportRecord r;
  r.bfplr = loss;
  r.rtt = rtt;
  r.remb = remb_kbps;
  r.fplr = 77;  // other loss fields are not the ones used
  r.plr = 88;
  return r;
}

TEST(BitrateControllerTest, QosReportFeedsLossRttAndReceiverEstimate) {
  FakeClock clock;
  KvBitrateControllerImpl bc(&clock);
  uint32_t bw = 0;
  EXPECT_FALSE(bc.GetAvailableBandwidth(&bw));  // no estimate yet
  bc.SetBitrates(1000000, 0, 0);
  EXPECT_TRUE(bc.GetAvailableBandwidth(&bw));
  EXPECT_EQ(bw, 1000000u);

  // Low byte of bfplr only: 0x106 is 6%.
  EXPECT_TRUE(bc.OnQosState(Report(0x106, 120, 0)));
  uint32_t bitrate = 0;
  uint8_t loss = 0;
  int64_t rtt = 0;
  EXPECT_TRUE(bc.GetNetworkParameters(&bitrate, &loss, &rtt));
  EXPECT_EQ(bitrate, 970000u);
  EXPECT_EQ(loss, 6);
  EXPECT_EQ(rtt, 120);
  EXPECT_FALSE(bc.GetNetworkParameters(&bitrate, &loss, &rtt));  // nothing changed since

  // remb is kbit/s and caps; a zero rtt keeps the last one.
  clock.ms += 1000;
  bc.OnQosState(Report(3, 0, 500));
  EXPECT_TRUE(bc.GetNetworkParameters(&bitrate, &loss, &rtt));
  EXPECT_EQ(bitrate, 500000u);
  EXPECT_EQ(loss, 3);
  EXPECT_EQ(rtt, 120);

  // A remb beyond 32 bits of bit/s saturates instead of wrapping to a tiny cap.
  bc.OnQosState(Report(3, 0, 4294968));  // x 1000 would wrap to 704 bit/s
  bc.GetNetworkParameters(&bitrate, &loss, &rtt);
  EXPECT_EQ(bitrate, 500000u);
}

TEST(BitrateControllerTest, AbsentReceiverEstimateIsNotTakenAsOne) {
  FakeClock clock;
  KvBitrateControllerImpl bc(&clock);
  bc.SetBitrates(1000000, 0, 0);
  bc.OnQosState(Report(0, 100, 500));  // the receiver caps at 500 kbit/s
  uint32_t bitrate = 0;
  uint8_t loss = 0;
  int64_t rtt = 0;
  bc.GetNetworkParameters(&bitrate, &loss, &rtt);
  EXPECT_EQ(bitrate, 500000u);
  // Later reports carry no estimate (0xFF00): the last real one still holds,
  // instead of a 65,280 kbit/s cap that lets the loss-based rate climb.
  for (int i = 0; i < 10; ++i) {
    clock.ms += 1000;
    bc.OnQosState(Report(0, 100, 0xFF00));
  }
  bc.GetNetworkParameters(&bitrate, &loss, &rtt);
  EXPECT_LE(bitrate, 500000u);
}

TEST(BitrateControllerTest, DelayBasedResults) {
  FakeClock clock;
  KvBitrateControllerImpl bc(&clock);
  bc.SetBitrates(1000000, 0, 0);
  uint32_t bw = 0;

  DelayBasedResult not_updated;
  not_updated.target_bitrate_bps = 100000;
  bc.OnDelayBasedResult(not_updated);
  bc.GetAvailableBandwidth(&bw);
  EXPECT_EQ(bw, 1000000u);

  DelayBasedResult lower;
  lower.updated = true;
  lower.target_bitrate_bps = 400000;
  bc.OnDelayBasedResult(lower);
  bc.GetAvailableBandwidth(&bw);
  EXPECT_EQ(bw, 400000u);

  DelayBasedResult probe;
  probe.updated = true;
  probe.probe = true;
  probe.target_bitrate_bps = 900000;
  bc.OnDelayBasedResult(probe);
  bc.GetAvailableBandwidth(&bw);
  EXPECT_EQ(bw, 900000u);
}

TEST(BitrateControllerTest, ResetBitratesStartsOver) {
  FakeClock clock;
  KvBitrateControllerImpl bc(&clock);
  bc.SetBitrates(1000000, 0, 0);
  bc.OnQosState(Report(50, 300, 200));
  bc.ResetBitrates(700000, 0, 0);
  uint32_t bitrate = 0;
  uint8_t loss = 0;
  int64_t rtt = 0;
  bc.GetNetworkParameters(&bitrate, &loss, &rtt);
  EXPECT_EQ(bitrate, 700000u);  // the old receiver cap of 200000 is gone
  EXPECT_EQ(loss, 0);
  EXPECT_EQ(rtt, 0);
}

}  // namespace
