#include "congestioncontroller/sendsidecongestion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "avqostransfer/qospacket.h"
#include "congestioncontroller/timeclock.h"

using namespace bitrate_controller;

namespace {

constexpr int64_t kT0 = 1700000000000;

class FakeClock : public webrtc::Clock {
 public:
  int64_t NowMs() override { return ms; }
  int64_t NowUs() override { return ms * 1000; }
  int64_t CurrentNtpTime() override { return 0; }
  int64_t CurrentNtpInMilliseconds() override { return 0; }
  int64_t ms = kT0;
};

struct Call {
  uint32_t target, bitrate, loss, rtt;
};

class RecordingObserver : public KvNetworkChangedObserver {
 public:
  void OnNetworkChanged(uint32_t target, uint32_t bitrate, uint32_t loss, uint32_t rtt) override {
    calls.push_back({target, bitrate, loss, rtt});
  }
  std::vector<Call> calls;
};

QosReportRecord Report(uint32_t loss, uint32_t rtt) {
  QosReportRecord r;
  r.bfplr = loss;
  r.rtt = rtt;
  return r;
}

TEST(SendSideCongestionControllerTest, DefaultLimitsRightAfterConstructionReportNothing) {
  FakeClock clock;
  RecordingObserver obs;
  KvSendSideCongestionController cc(&clock, &obs);
  cc.SetBitrateLimits(60000, 3000000, 10000000);
  EXPECT_TRUE(obs.calls.empty());
  uint32_t bw = 0;
  EXPECT_FALSE(cc.GetAvailableBandwidth(&bw));  // the loss-based side has no send rate yet
}

TEST(SendSideCongestionControllerTest, LimitChangeReportsAndRepeatsAreIgnored) {
  FakeClock clock;
  RecordingObserver obs;
  KvSendSideCongestionController cc(&clock, &obs);
  cc.SetBitrateLimits(5000, 10000000, 10000000);
  ASSERT_EQ(obs.calls.size(), 1u);
  EXPECT_EQ(obs.calls[0].target, 10000000u);
  EXPECT_EQ(obs.calls[0].bitrate, 10000000u);
  EXPECT_EQ(obs.calls[0].loss, 0u);

  // The estimate moves, then the same limits come again: nothing happens.
  cc.GetQosStateObserver()->OnQosState(Report(20, 100));
  uint32_t bw = 0;
  ASSERT_TRUE(cc.GetAvailableBandwidth(&bw));
  EXPECT_EQ(bw, 9000000u);
  cc.SetBitrateLimits(5000, 10000000, 10000000);
  EXPECT_EQ(obs.calls.size(), 1u);
  cc.GetAvailableBandwidth(&bw);
  EXPECT_EQ(bw, 9000000u);
}

TEST(SendSideCongestionControllerTest, SameBitrateWithNewLossOrRttIsReported) {
  FakeClock clock;
  RecordingObserver obs;
  KvSendSideCongestionController cc(&clock, &obs);
  cc.SetBitrateLimits(60000, 2000000, 10000000);
  cc.GetQosStateObserver()->OnQosState(Report(3, 150));  // holds the rate
  cc.SetBitrateLimits(60000, 2000000, 9000000);          // same start: same bitrate
  ASSERT_EQ(obs.calls.size(), 2u);
  EXPECT_EQ(obs.calls[1].target, 2000000u);
  EXPECT_EQ(obs.calls[1].loss, 3u);
  EXPECT_EQ(obs.calls[1].rtt, 150u);
  // Nothing new: a further limit change with the same outcome is not reported.
  cc.SetBitrateLimits(60000, 2000000, 8000000);
  EXPECT_EQ(obs.calls.size(), 2u);
}

// The media sender holds its own lock while the QoS parser hands it feedback,
// and takes that lock again inside OnNetworkChanged. So a report must reach the
// observer with none of the controller's locks held: here the observer of a
// first change waits for a lock held by a second thread that changes the
// estimate again. The second change returns, and the newest figure arrives last.
TEST(SendSideCongestionControllerTest, ObserverRunsWithNoControllerLockHeld) {
  struct Shared : KvNetworkChangedObserver {
    void OnNetworkChanged(uint32_t, uint32_t bitrate, uint32_t, uint32_t) override {
      {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(bitrate);
        entered = true;
      }
      cv.notify_all();
      std::lock_guard<std::mutex> sender(senderLock);
    }
    bool WaitFor(const std::function<bool()>& done) {
      std::unique_lock<std::mutex> g(m);
      return cv.wait_for(g, std::chrono::seconds(20), done);
    }
    FakeClock clock;
    KvSendSideCongestionController cc{&clock, this};
    std::mutex senderLock;
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> seen;
    bool holding = false;
    bool entered = false;
    bool secondReturned = false;
  };
  // Left behind on failure: the blocked threads still use it.
  auto* s = new Shared;
  std::thread second([s] {
    std::lock_guard<std::mutex> sender(s->senderLock);
    {
      std::lock_guard<std::mutex> g(s->m);
      s->holding = true;
    }
    s->cv.notify_all();
    if (!s->WaitFor([s] { return s->entered; })) return;
    s->cc.SetBitrateLimits(60000, 2000000, 10000000);
    std::lock_guard<std::mutex> g(s->m);
    s->secondReturned = true;
    s->cv.notify_all();
  });
  // The first change starts only once the second thread holds the lock.
  std::thread first([s] {
    if (s->WaitFor([s] { return s->holding; })) s->cc.SetBitrateLimits(60000, 1000000, 10000000);
  });
  if (!s->WaitFor([s] { return s->secondReturned; })) {
    second.detach();
    first.detach();
    FAIL() << "a change made while the observer runs waits for the observer";
  }
  second.join();
  first.join();
  EXPECT_EQ(s->seen, (std::vector<uint32_t>{1000000, 2000000}));
  delete s;
}

TEST(SendSideCongestionControllerTest, TargetPassesThroughSinglePrecision) {
  FakeClock clock;
  RecordingObserver obs;
  KvSendSideCongestionController cc(&clock, &obs);
  cc.SetBitrateLimits(60000, 16777217, 20000000);
  ASSERT_EQ(obs.calls.size(), 1u);
  EXPECT_EQ(obs.calls[0].target, 16777216u);
}

TEST(SendSideCongestionControllerTest, FeedbackWithoutUpdatedResultReportsNothing) {
  FakeClock clock;
  RecordingObserver obs;
  KvSendSideCongestionController cc(&clock, &obs);
  cc.SetBitrateLimits(60000, 1000000, 10000000);
  ASSERT_EQ(obs.calls.size(), 1u);
  // Feedback for packets this sender never sent: no send times, no update.
  TransportFeedbackProxy proxy;
  for (uint16_t s = 100; s < 110; ++s) proxy.OnPacketArrival(s, 5000 + s);
  uint8_t buf[1024];
  size_t pos = 0;
  ASSERT_TRUE(proxy.BuildFeedback(buf, &pos, sizeof buf));
  auto packet = FeedbackPacket::Parse(buf, pos);
  ASSERT_TRUE(packet.has_value());
  for (int i = 0; i < 4; ++i) cc.OnFeedback(*packet);
  EXPECT_EQ(obs.calls.size(), 1u);
  // The fifth such feedback halves the delay-based estimate, which caps the target.
  cc.OnFeedback(*packet);
  ASSERT_EQ(obs.calls.size(), 2u);
  EXPECT_EQ(obs.calls[1].target, 500000u);
}

TEST(SendSideCongestionControllerTest, WorksWithoutObserver) {
  FakeClock clock;
  KvSendSideCongestionController cc(&clock, nullptr);
  cc.SetBitrateLimits(60000, 1000000, 10000000);
  cc.OnRoundTripTime(100, 0);
  uint32_t bw = 0;
  EXPECT_TRUE(cc.GetAvailableBandwidth(&bw));
  EXPECT_EQ(bw, 1000000u);
  EXPECT_EQ(cc.GetFeedbackObserver(), static_cast<KvTransportFeedbackObserver*>(&cc));
}

// A sender paced at the controller's target, a drop-tail bottleneck with a
// fixed propagation delay and random loss, and a receiver that sends
// transport feedback every 100 ms and a QoS report every second, all on a
// fake clock stepped in milliseconds.
class LinkSimulation {
 public:
  struct Link {
    double capacity_bps;
    int64_t delay_ms;  // one way, each direction
    double loss;       // random loss on the forward path
  };

  explicit LinkSimulation(Link link, uint32_t seed = 7)
      : link_(link), rng_(seed), cc_(&clock_, &obs_) {}

  KvSendSideCongestionController& cc() { return cc_; }
  void SetLink(Link link) { link_ = link; }
  uint32_t Target() const { return obs_.calls.empty() ? 0 : obs_.calls.back().target; }
  // Mean target over the steps of the last Run.
  double MeanTarget() const { return steps_ ? target_sum_ / steps_ : 0; }
  uint32_t MinTarget() const { return min_target_; }
  uint32_t MaxTarget() const { return max_target_; }
  double MaxQueueMs() const { return max_queue_ms_; }

  void Run(int64_t ms) {
    target_sum_ = 0;
    steps_ = 0;
    min_target_ = UINT32_MAX;
    max_target_ = 0;
    max_queue_ms_ = 0;
    for (int64_t i = 0; i < ms; ++i) Step();
  }

 private:
  static constexpr int kPacketBytes = 1200;
  static constexpr int64_t kQueueLimitMs = 1500;

  void Step() {
    clock_.ms += 1;
    const int64_t now = clock_.ms;
    const uint32_t target = Target();
    budget_bytes_ = std::min(budget_bytes_ + target / 8000.0, 4.0 * kPacketBytes);
    while (budget_bytes_ >= kPacketBytes) {
      budget_bytes_ -= kPacketBytes;
      SendPacket(now);
    }
    while (!in_flight_.empty() && in_flight_.front().first <= static_cast<double>(now)) {
      proxy_.OnPacketArrival(in_flight_.front().second, now);
      in_flight_.pop_front();
    }
    if (now % 100 == 0) {
      uint8_t buf[1024];
      size_t pos = 0;
      if (proxy_.BuildFeedback(buf, &pos, sizeof buf)) {
        feedback_.push_back({now + link_.delay_ms, std::vector<uint8_t>(buf, buf + pos)});
      }
    }
    while (!feedback_.empty() && feedback_.front().first <= now) {
      auto packet = FeedbackPacket::Parse(feedback_.front().second.data(),
                                          feedback_.front().second.size());
      if (packet) cc_.OnFeedback(*packet);
      feedback_.pop_front();
    }
    if (now % 1000 == 0) {
      const uint32_t loss = sent_ ? static_cast<uint32_t>(lost_ * 100 / sent_) : 0;
      const uint32_t rtt = static_cast<uint32_t>(2 * link_.delay_ms);
      cc_.GetQosStateObserver()->OnQosState(Report(loss, rtt));
      cc_.OnRoundTripTime(rtt, rtt);
      sent_ = lost_ = 0;
    }
    const uint32_t t = Target();
    target_sum_ += t;
    ++steps_;
    min_target_ = std::min(min_target_, t);
    max_target_ = std::max(max_target_, t);
  }

  void SendPacket(int64_t now) {
    const uint16_t seq = seq_++;
    cc_.OnPacketSent(0, seq, kPacketBytes, PacingInfo());
    ++sent_;
    const double t = static_cast<double>(now);
    const double queue_ms = std::max(0.0, link_free_at_ - t);
    max_queue_ms_ = std::max(max_queue_ms_, queue_ms);
    if (queue_ms > kQueueLimitMs || uniform_(rng_) < link_.loss) {
      ++lost_;
      return;
    }
    link_free_at_ = std::max(link_free_at_, t) + kPacketBytes * 8 * 1000.0 / link_.capacity_bps;
    in_flight_.push_back({link_free_at_ + static_cast<double>(link_.delay_ms), seq});
  }

  Link link_;
  std::mt19937 rng_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  FakeClock clock_;
  RecordingObserver obs_;
  KvSendSideCongestionController cc_;
  TransportFeedbackProxy proxy_;
  double budget_bytes_ = 0;
  double link_free_at_ = 0;
  uint16_t seq_ = 0;
  std::deque<std::pair<double, uint16_t>> in_flight_;
  std::deque<std::pair<int64_t, std::vector<uint8_t>>> feedback_;
  uint64_t sent_ = 0;
  uint64_t lost_ = 0;
  double target_sum_ = 0;
  int64_t steps_ = 0;
  uint32_t min_target_ = 0;
  uint32_t max_target_ = 0;
  double max_queue_ms_ = 0;
};

TEST(SendSideCongestionSimulationTest, ConvergesToTheBottleneckFromAHighStart) {
  const double capacity = 1500000;
  LinkSimulation sim({capacity, 40, 0.0});
  // The media sender's range change: start and maximum 10 Mbit/s.
  sim.cc().SetBitrateLimits(60000, 10000000, 10000000);
  sim.Run(10000);
  EXPECT_LT(sim.Target(), capacity);  // backed off from 10 Mbit/s
  sim.Run(30000);
  EXPECT_GT(sim.MeanTarget(), 0.6 * capacity);
  EXPECT_LT(sim.MeanTarget(), 1.1 * capacity);
  EXPECT_GT(sim.MinTarget(), 0.3 * capacity);
  EXPECT_LT(sim.MaxTarget(), 1.5 * capacity);
  EXPECT_LT(sim.MaxQueueMs(), 1000);  // the queue stays bounded once converged
}

TEST(SendSideCongestionSimulationTest, BacksOffOnDelayGrowthAndProbesUpAgain) {
  LinkSimulation sim({3000000, 30, 0.0});
  sim.cc().SetBitrateLimits(60000, 2000000, 10000000);
  sim.Run(20000);
  const double before = sim.MeanTarget();
  EXPECT_GT(before, 1500000);

  // The bottleneck drops to 800 kbit/s without any loss: only the queue grows.
  sim.SetLink({800000, 30, 0.0});
  sim.Run(8000);
  EXPECT_LT(sim.Target(), 800000);
  sim.Run(20000);
  // Drop-tail losses and delay keep it oscillating around the bottleneck.
  EXPECT_GT(sim.MeanTarget(), 0.5 * 800000);
  EXPECT_LT(sim.MeanTarget(), 1.2 * 800000);

  // Capacity comes back: the estimate climbs well above the old bottleneck.
  sim.SetLink({3000000, 30, 0.0});
  sim.Run(40000);
  EXPECT_GT(sim.Target(), 1800000u);
  EXPECT_LT(sim.MaxTarget(), 1.5 * 3000000);
}

TEST(SendSideCongestionSimulationTest, RandomLossTable) {
  struct Case {
    double loss;
    bool falls;  // the target ends well below where it started
  } cases[] = {
      {0.00, false},
      {0.03, false},  // between 2% and 5%: the loss-based side holds
      {0.12, true},   // high loss: repeated decreases
  };
  for (const Case& c : cases) {
    // A wide link: no queueing, so only loss can move the target down.
    LinkSimulation sim({20000000, 30, c.loss}, 11);
    sim.cc().SetBitrateLimits(60000, 2000000, 2000000);
    sim.Run(20000);
    if (c.falls) {
      EXPECT_LT(sim.Target(), 1000000u) << c.loss;
    } else {
      EXPECT_GE(sim.Target(), 1800000u) << c.loss;
    }
  }
}

}  // namespace
