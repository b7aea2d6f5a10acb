#pragma once
// Delay-based bandwidth estimation: packets are grouped by send time, the
// growth of one-way delay between groups is fitted with a trendline, an
// adaptive-threshold detector classifies the path, and an AIMD controller
// moves the estimate.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "congestioncontroller/ratestatistics.h"
#include "congestioncontroller/transportfeedback.h"

namespace bitrate_controller {

// Path classification of the over-use detector.
enum UsageState : int32_t { kBwNormal = 0, kBwUnderusing = 1, kBwOverusing = 2 };

struct DelayBasedResult {
  bool updated = false;
  bool probe = false;
  uint32_t target_bitrate_bps = 0;
  bool recovered_from_overuse = false;
};

// Send timestamp of a packet in 32-bit units of 2^-26 s (a 24-bit 6.18
// fixed-point second value shifted left by 8), as the grouping expects.
uint32_t SendTimeToTimestamp(int64_t send_time_ms);

// Groups packets sent within 5 ms of each other and yields, for each
// completed group, its send/arrival/size differences to the group before.
class InterArrival {
 public:
  static constexpr uint32_t kGroupLengthTicks = 335544;  // 5 ms
  static constexpr double kTimestampToMs = 1000.0 / 67108864.0;
  static constexpr int64_t kArrivalTimeOffsetThresholdMs = 3000;
  static constexpr int kReorderedResetThreshold = 3;
  static constexpr int64_t kBurstDeltaThresholdMs = 5;

  InterArrival() = default;

  // Returns true when a group completed and the out values hold the deltas
  // between the two groups before this packet.
  bool ComputeDeltas(uint32_t timestamp, int64_t arrival_time_ms, int64_t system_time_ms,
                     size_t packet_size, uint32_t* timestamp_delta, int64_t* arrival_time_delta_ms,
                     int* packet_size_delta);

 private:
  struct Group {
    size_t size = 0;
    uint32_t first_timestamp = 0;
    uint32_t timestamp = 0;
    int64_t complete_time_ms = -1;
    int64_t last_system_time_ms = 0;
    bool IsFirstPacket() const { return complete_time_ms == -1; }
  };

  bool NewTimestampGroup(int64_t arrival_time_ms, uint32_t timestamp) const;
  bool BelongsToBurst(int64_t arrival_time_ms, uint32_t timestamp) const;
  void Reset();

  Group current_;
  Group prev_;
  int num_consecutive_reordered_packets_ = 0;
};

}  // namespace bitrate_controller

namespace webrtc {

class DelayIncreaseDetectorInterface {
 public:
  virtual ~DelayIncreaseDetectorInterface() = default;
  virtual void Update(double recv_delta_ms, double send_delta_ms, int64_t arrival_time_ms) = 0;
  virtual bitrate_controller::UsageState State() const = 0;
};

}  // namespace webrtc

namespace bitrate_controller {

// Fits a least-squares slope over the last `window_size` smoothed
// accumulated delay values and detects over-use against an adaptive
// threshold.
class KvTrendlineEstimator : public webrtc::DelayIncreaseDetectorInterface {
 public:
  static constexpr size_t kMaxWindow = 64;

  KvTrendlineEstimator(size_t window_size, double smoothing_coef, double threshold_gain);
  ~KvTrendlineEstimator() override = default;

  void Update(double recv_delta_ms, double send_delta_ms, int64_t arrival_time_ms) override;
  UsageState State() const override { return hypothesis_; }

  // Read-only views for diagnostics and tests.
  double trendline_slope() const { return trendline_; }
  double threshold() const { return threshold_; }
  int num_of_deltas() const { return num_of_deltas_; }
  double smoothed_delay() const { return smoothed_delay_; }

 private:
  void Detect(double offset, double ts_delta, int num_of_deltas, int64_t now_ms);
  void UpdateThreshold(double modified_offset, int64_t now_ms);
  double LinearFitSlope() const;

  const size_t window_size_;
  const double smoothing_coef_;
  const double threshold_gain_;
  int num_of_deltas_ = 0;
  int64_t first_arrival_time_ms_ = -1;
  double accumulated_delay_ = 0.0;
  double smoothed_delay_ = 0.0;
  // Ring of (arrival time since first, smoothed delay); fixed storage so the
  // per-packet path never allocates.
  double hist_x_[kMaxWindow] = {};
  double hist_y_[kMaxWindow] = {};
  size_t hist_start_ = 0;
  size_t hist_count_ = 0;
  double trendline_ = 0.0;
  const double k_up_ = 0.0087;
  const double k_down_ = 0.039;
  const double overusing_time_threshold_ = 10.0;
  double threshold_ = 12.5;
  int64_t last_update_ms_ = -1;
  double prev_offset_ = 0.0;
  double time_over_using_ = -1.0;
  int overuse_counter_ = 0;
  UsageState hypothesis_ = kBwNormal;
};

// Additive-increase / multiplicative-decrease rate control.
class AimdRateController {
 public:
  AimdRateController() = default;

  uint32_t Update(UsageState state, std::optional<uint32_t> throughput_bps, int64_t now_ms);
  void SetEstimate(uint32_t bitrate_bps, int64_t now_ms);
  void SetStartBitrate(uint32_t bitrate_bps);
  void SetMinBitrate(uint32_t bitrate_bps);
  void SetRtt(int64_t rtt_ms) { rtt_ms_ = rtt_ms; }
  uint32_t LatestEstimate() const { return current_bitrate_bps_; }
  bool ValidEstimate() const { return bitrate_is_initialized_; }
  bool TimeToReduceFurther(int64_t now_ms, uint32_t throughput_bps) const;
  bool InitialTimeToReduceFurther(int64_t now_ms) const;
  // Bit/s per second added per second while near the known maximum.
  int GetNearMaxIncreaseRateBps() const;

  enum RateControlState { kRcHold, kRcIncrease, kRcDecrease };
  enum RateControlRegion { kRcNearMax, kRcAboveMax, kRcMaxUnknown };
  RateControlState state() const { return rate_control_state_; }
  RateControlRegion region() const { return rate_control_region_; }
  float avg_max_bitrate_kbps() const { return avg_max_bitrate_kbps_; }
  float var_max_bitrate_kbps() const { return var_max_bitrate_kbps_; }

 private:
  uint32_t ChangeBitrate(uint32_t new_bitrate_bps, UsageState state,
                         std::optional<uint32_t> throughput_bps, int64_t now_ms);
  uint32_t ClampBitrate(uint64_t new_bitrate_bps, uint32_t throughput_bps) const;
  uint64_t MultiplicativeRateIncrease(int64_t now_ms, int64_t last_ms,
                                      uint32_t current_bitrate_bps) const;
  uint64_t AdditiveRateIncrease(int64_t now_ms, int64_t last_ms) const;
  void UpdateMaxThroughputEstimate(float throughput_kbps);
  void ChangeState(UsageState state, int64_t now_ms);

  uint32_t min_configured_bitrate_bps_ = 10000;
  uint32_t current_bitrate_bps_ = 30000000;
  uint32_t latest_estimated_throughput_bps_ = 30000000;
  float avg_max_bitrate_kbps_ = -1.0f;
  float var_max_bitrate_kbps_ = 0.4f;
  RateControlState rate_control_state_ = kRcHold;
  RateControlRegion rate_control_region_ = kRcMaxUnknown;
  int64_t time_last_bitrate_change_ = -1;
  int64_t time_last_bitrate_decrease_ = -1;
  int64_t time_first_throughput_estimate_ = -1;
  bool bitrate_is_initialized_ = false;
  double beta_ = 0.85;
  int64_t rtt_ms_ = 200;
};

// Turns the sorted feedback vector of one feedback packet into a
// delay-based estimate. Not locked: its owner serialises calls.
class KvDelayBasedBwe {
 public:
  static constexpr size_t kTrendlineWindowSize = 20;
  static constexpr double kTrendlineSmoothingCoeff = 0.85;
  static constexpr double kTrendlineThresholdGain = 4.0;
  static constexpr int64_t kStreamTimeOutMs = 2000;
  static constexpr int kMaxConsecutiveFailedLookups = 5;

  KvDelayBasedBwe();
  virtual ~KvDelayBasedBwe();

  DelayBasedResult OnFeedbackVector(const std::vector<PacketFeedbackEntry>& feedback,
                                    std::optional<uint32_t> acked_bitrate_bps, int64_t now_ms);
  void SetStartBitrate(int start_bitrate_bps);
  void SetMinBitrate(int min_bitrate_bps);
  void SetRtt(int64_t rtt_ms) { rate_control_.SetRtt(rtt_ms); }

  // Read-only views for diagnostics and tests.
  UsageState State() const { return detector_->State(); }
  const AimdRateController& rate_control() const { return rate_control_; }
  const KvTrendlineEstimator& detector() const { return *detector_; }

 private:
  void IncomingPacketFeedback(const PacketFeedbackEntry& entry, int64_t now_ms);
  DelayBasedResult OnLongFeedbackDelay(int64_t arrival_time_ms);
  DelayBasedResult MaybeUpdateEstimate(std::optional<uint32_t> acked_bitrate_bps,
                                       bool recovered_from_overuse, int64_t now_ms);
  void ResetStream();

  // Replaced in place after a stream time-out, so no allocation per reset.
  std::optional<InterArrival> inter_arrival_;
  std::optional<KvTrendlineEstimator> detector_;
  int64_t last_seen_packet_ms_ = -1;
  AimdRateController rate_control_;
  ProbeBitrateEstimator probe_bitrate_estimator_;
  int consecutive_delayed_feedbacks_ = 0;
};

}  // namespace bitrate_controller
