/*
 * Estimates the bitrate a path can carry from how packet delay grows. InterArrival groups packets
 * by send time and yields differences between groups; KvTrendlineEstimator turns these into a
 * delay slope and a normal, underusing or overusing state; AimdRateController raises, holds or
 * cuts the rate by that state. KvDelayBasedBwe ties them together: it feeds the entries of a
 * feedback vector first and updates the rate once at the end. A long pause renews the first two,
 * while the rate is kept.
 */
#include "congestioncontroller/delaybasedbwe.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "congestioncontroller/cclog.h"

namespace bitrate_controller {

namespace {

// a is later than b on the 32-bit timestamp circle; exactly half a turn
// apart is decided by the plain value so that the relation stays
// antisymmetric.
bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  // Unsigned subtraction copes with wrap: 5 against 0xFFFFFFFB gives 10, so 5 is the newer one.
  const uint32_t d = a - b;
  if (d == 0x80000000u) return a > b;
  return d != 0 && d < 0x80000000u;
}

uint32_t LatestTimestamp(uint32_t a, uint32_t b) { return IsNewerTimestamp(b, a) ? b : a; }

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

uint32_t SaturateU32(uint64_t v) { return v > kU32Max ? kU32Max : static_cast<uint32_t>(v); }

// Double to unsigned 32-bit with truncation; out-of-range and NaN values
// saturate instead of being undefined.
uint32_t TruncU32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return kU32Max;
  return static_cast<uint32_t>(v);
}

}  // namespace

uint32_t SendTimeToTimestamp(int64_t send_time_ms) {
  constexpr uint64_t kMask46 = (uint64_t{1} << 46) - 1;
  // 46 bits are as many as survive the shift by 18 in 64 bits.
  const uint64_t ms = static_cast<uint64_t>(send_time_ms) & kMask46;
  // Converts to units of 1/2^18 second, rounded, and keeps 24 bits; the shift by 8 then gives 2^26
  // ticks per second and a wrap every 64 seconds. For 1000 ms: 262144, then 67108864.
  const uint64_t t24 = (((ms << 18) + 500) / 1000) & 0x00FFFFFFu;
  return static_cast<uint32_t>(t24 << 8);
}

// ---------------------------------------------------------------------------
// InterArrival

bool InterArrival::ComputeDeltas(uint32_t timestamp, int64_t arrival_time_ms,
                                 int64_t system_time_ms, size_t packet_size,
                                 uint32_t* timestamp_delta, int64_t* arrival_time_delta_ms,
                                 int* packet_size_delta) {
  // Becomes true only when this packet opens a new group and two complete ones lie behind it; the
  // deltas describe those two, not the packet. The outputs may be written even when the result is
  // false, so use them only on true.
  bool calculated_deltas = false;
  if (current_.IsFirstPacket()) {
    current_.first_timestamp = timestamp;
    current_.timestamp = timestamp;
  } else if (static_cast<int32_t>(timestamp - current_.first_timestamp) < 0) {
    // Sent before the group we are filling: out of order, ignore it.
    return false;
  } else if (NewTimestampGroup(arrival_time_ms, timestamp)) {
    if (!prev_.IsFirstPacket()) {
      *timestamp_delta = current_.timestamp - prev_.timestamp;
      *arrival_time_delta_ms = current_.complete_time_ms - prev_.complete_time_ms;
      const int64_t system_time_delta_ms =
          current_.last_system_time_ms - prev_.last_system_time_ms;
      // Arrival time ran ahead of the local clock by the threshold or more, so the two groups
      // cannot be compared; everything starts over, without this packet.
      if (*arrival_time_delta_ms - system_time_delta_ms >= kArrivalTimeOffsetThresholdMs) {
        Reset();
        return false;
      }
      // The newer group completed before the older one. The packet is dropped and both groups
      // stay, until enough such cases in a row force a reset.
      if (*arrival_time_delta_ms < 0) {
        ++num_consecutive_reordered_packets_;
        if (num_consecutive_reordered_packets_ >= kReorderedResetThreshold) {
          Reset();
        }
        return false;
      }
      num_consecutive_reordered_packets_ = 0;
      *packet_size_delta =
          static_cast<int>(static_cast<int64_t>(current_.size) - static_cast<int64_t>(prev_.size));
      calculated_deltas = true;
    }
    prev_ = current_;
    current_.first_timestamp = timestamp;
    current_.timestamp = timestamp;
    current_.size = 0;
  } else {
    // A packet may be older than the newest in its group, though not older than the first; the
    // newest send time is kept.
    current_.timestamp = LatestTimestamp(current_.timestamp, timestamp);
  }
  current_.size += packet_size;
  current_.complete_time_ms = arrival_time_ms;
  current_.last_system_time_ms = system_time_ms;
  return calculated_deltas;
}

bool InterArrival::BelongsToBurst(int64_t arrival_time_ms, uint32_t timestamp) const {
  const uint32_t ts_delta = timestamp - current_.timestamp;
  const int64_t ts_delta_ms = static_cast<int64_t>(ts_delta * kTimestampToMs + 0.5);
  if (ts_delta_ms == 0) return true;
  const int64_t arrival_time_delta_ms = arrival_time_ms - current_.complete_time_ms;
  // Packets that arrive closer together than they were sent have queued on the way and count as
  // one burst: sent 5 ms apart and received 1 ms apart gives 1 - 5 < 0, if 1 ms is within
  // kBurstDeltaThresholdMs.
  return arrival_time_delta_ms - ts_delta_ms < 0 &&
         arrival_time_delta_ms <= kBurstDeltaThresholdMs;
}

bool InterArrival::NewTimestampGroup(int64_t arrival_time_ms, uint32_t timestamp) const {
  if (current_.IsFirstPacket()) return false;
  // A burst extends the group even past kGroupLengthTicks, so this test comes first.
  if (BelongsToBurst(arrival_time_ms, timestamp)) return false;
  return timestamp - current_.first_timestamp > kGroupLengthTicks;
}

void InterArrival::Reset() {
  num_consecutive_reordered_packets_ = 0;
  current_ = Group();
  prev_ = Group();
}

// ---------------------------------------------------------------------------
// KvTrendlineEstimator

namespace {
constexpr int kDeltaCounterMax = 1000;
constexpr int kMinNumDeltas = 60;
constexpr double kOverUseThresholdFactor = 1.3;
constexpr double kMaxAdaptOffsetMs = 15.0;
constexpr int64_t kMaxTimeDeltaMs = 100;
constexpr double kMaxDeltaDifferenceMs = 5000.0;
}  // namespace

KvTrendlineEstimator::KvTrendlineEstimator(size_t window_size, double smoothing_coef,
                                           double threshold_gain)
    : window_size_(std::clamp<size_t>(window_size, 2, kMaxWindow)),
      smoothing_coef_(smoothing_coef),
      threshold_gain_(threshold_gain) {}

void KvTrendlineEstimator::Update(double recv_delta_ms, double send_delta_ms,
                                  int64_t arrival_time_ms) {
  // Positive when the gap between groups grew on the way: sent 10 ms apart and received 12 ms
  // apart adds 2 to the accumulated delay.
  const double delta_ms = recv_delta_ms - send_delta_ms;
  // A jump this large is a clock or path change, not queueing.
  if (std::fabs(delta_ms) > kMaxDeltaDifferenceMs) return;
  num_of_deltas_ = std::min(num_of_deltas_ + 1, kDeltaCounterMax);
  if (first_arrival_time_ms_ == -1) first_arrival_time_ms_ = arrival_time_ms;

  accumulated_delay_ += delta_ms;
  // With a coefficient of 0.9, a smoothed value of 0 and an accumulated 10 give 1, so single
  // spikes are damped.
  smoothed_delay_ = smoothing_coef_ * smoothed_delay_ + (1 - smoothing_coef_) * accumulated_delay_;

  const double x = static_cast<double>(arrival_time_ms - first_arrival_time_ms_);
  if (hist_count_ < window_size_) {
    const size_t pos = (hist_start_ + hist_count_) % window_size_;
    hist_x_[pos] = x;
    hist_y_[pos] = smoothed_delay_;
    ++hist_count_;
  } else {
    // Full: the oldest pair's slot takes the newest one.
    hist_x_[hist_start_] = x;
    hist_y_[hist_start_] = smoothed_delay_;
    hist_start_ = (hist_start_ + 1) % window_size_;
  }
  // Until the window is full, trendline_ keeps its earlier value and Detect works with that.
  if (hist_count_ == window_size_) trendline_ = LinearFitSlope();

  Detect(trendline_ * threshold_gain_, send_delta_ms, num_of_deltas_, arrival_time_ms);
}

// Least-squares slope of smoothed delay over arrival time. For (0,0), (10,1), (20,2) the sums are
// 20 and 200, so the slope is 0.1: delay grows 0.1 ms per ms. Equal arrival times allow no fit and
// give 0.
double KvTrendlineEstimator::LinearFitSlope() const {
  double sum_x = 0, sum_y = 0;
  for (size_t i = 0; i < hist_count_; ++i) {
    const size_t p = (hist_start_ + i) % window_size_;
    sum_x += hist_x_[p];
    sum_y += hist_y_[p];
  }
  const double x_avg = sum_x / static_cast<double>(hist_count_);
  const double y_avg = sum_y / static_cast<double>(hist_count_);
  double numerator = 0, denominator = 0;
  for (size_t i = 0; i < hist_count_; ++i) {
    const size_t p = (hist_start_ + i) % window_size_;
    numerator += (hist_x_[p] - x_avg) * (hist_y_[p] - y_avg);
    denominator += (hist_x_[p] - x_avg) * (hist_x_[p] - x_avg);
  }
  if (denominator == 0) return 0.0;
  return numerator / denominator;
}

void KvTrendlineEstimator::Detect(double offset, double ts_delta, int num_of_deltas,
                                  int64_t now_ms) {
  if (num_of_deltas < 2) {
    hypothesis_ = kBwNormal;
    return;
  }
  // The slope gains weight with the number of deltas up to 60: an offset of 0.5 gives 15 after 30
  // deltas and 30 from 60 on.
  const double T = std::min(num_of_deltas, kMinNumDeltas) * offset;
  if (T > kOverUseThresholdFactor * threshold_) {
    if (time_over_using_ == -1) {
      // Only half of the first interval counts: with deltas of 10 ms the time is 5, then 15.
      time_over_using_ = ts_delta / 2;
    } else {
      time_over_using_ += ts_delta;
    }
    overuse_counter_++;
    // Overuse is declared only if it lasts, with at least two deltas over the limit and enough
    // time, and the slope is not falling. Otherwise hypothesis_ keeps its last value.
    if (overuse_counter_ > 1 && time_over_using_ > overusing_time_threshold_ &&
        offset >= prev_offset_) {
      time_over_using_ = 0;
      overuse_counter_ = 0;
      hypothesis_ = kBwOverusing;
    }
  } else {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    // Values from -threshold_ to 1.3 times threshold_ are normal, and the overuse run starts again
    // from nothing.
    hypothesis_ = T < -threshold_ ? kBwUnderusing : kBwNormal;
  }
  prev_offset_ = offset;
  UpdateThreshold(T, now_ms);
}

void KvTrendlineEstimator::UpdateThreshold(double modified_offset, int64_t now_ms) {
  if (last_update_ms_ == -1) last_update_ms_ = now_ms;
  const double abs_offset = std::fabs(modified_offset);
  if (abs_offset > threshold_ + kMaxAdaptOffsetMs) {
    // A spike this far out would drag the threshold; skip it.
    last_update_ms_ = now_ms;
    return;
  }
  const double k = abs_offset < threshold_ ? k_down_ : k_up_;
  const int64_t time_delta_ms = std::min(now_ms - last_update_ms_, kMaxTimeDeltaMs);
  // The threshold moves toward |T|: from 10 with |T| = 20, a gain of 0.01 and 50 ms it rises by
  // 0.01 * 10 * 50 = 5. The first call has a time difference of 0 and changes nothing.
  threshold_ += k * (abs_offset - threshold_) * static_cast<double>(time_delta_ms);
  threshold_ = std::clamp(threshold_, 6.0, 600.0);
  last_update_ms_ = now_ms;
}

// ---------------------------------------------------------------------------
// AimdRateController

void AimdRateController::SetStartBitrate(uint32_t bitrate_bps) {
  current_bitrate_bps_ = bitrate_bps;
  latest_estimated_throughput_bps_ = bitrate_bps;
  // Lets Update skip its initial five seconds of measuring.
  bitrate_is_initialized_ = true;
}

void AimdRateController::SetMinBitrate(uint32_t bitrate_bps) {
  min_configured_bitrate_bps_ = bitrate_bps;
  current_bitrate_bps_ = std::max(current_bitrate_bps_, bitrate_bps);
}

bool AimdRateController::TimeToReduceFurther(int64_t now_ms, uint32_t throughput_bps) const {
  // One cut per round trip, held between 10 and 200 ms. It may come sooner only when throughput is
  // under half the estimate, as with 400000 against 1000000.
  const int64_t reduction_interval = std::clamp<int64_t>(rtt_ms_, 10, 200);
  if (now_ms - time_last_bitrate_change_ >= reduction_interval) return true;
  if (ValidEstimate()) {
    const uint32_t threshold = static_cast<uint32_t>(0.5 * current_bitrate_bps_);
    return throughput_bps < threshold;
  }
  return false;
}

bool AimdRateController::InitialTimeToReduceFurther(int64_t now_ms) const {
  // current / 2 - 1, kept from wrapping when the estimate is 0 or 1.
  const uint32_t half = current_bitrate_bps_ / 2;
  // The value passed lies just under half, so an estimate of 2 or more does not wait for the
  // interval: 1000 gives 499, below the 500 that TimeToReduceFurther compares with.
  return ValidEstimate() && TimeToReduceFurther(now_ms, half > 0 ? half - 1 : 0);
}

void AimdRateController::SetEstimate(uint32_t bitrate_bps, int64_t now_ms) {
  bitrate_is_initialized_ = true;
  const uint32_t prev = current_bitrate_bps_;
  current_bitrate_bps_ = std::max(bitrate_bps, min_configured_bitrate_bps_);
  time_last_bitrate_change_ = now_ms;
  if (current_bitrate_bps_ < prev) time_last_bitrate_decrease_ = now_ms;
}

// Allows about one average packet more per response time. At 300000 bps a frame has 10000 bits in
// 2 packets of 5000; with an RTT of 100 ms that gives 5000 * 1000 / 200 = 25000 bps per second.
int AimdRateController::GetNearMaxIncreaseRateBps() const {
  const double bits_per_frame = static_cast<double>(current_bitrate_bps_) / 30.0;
  const double packets_per_frame = std::ceil(bits_per_frame / 8000.0);
  const double avg_packet_size_bits = packets_per_frame > 0 ? bits_per_frame / packets_per_frame : 0;
  const int64_t response_time = std::max<int64_t>(rtt_ms_ + 100, 1);
  constexpr double kMinIncreaseRateBps = 4000;
  return static_cast<int>(
      std::max(kMinIncreaseRateBps, avg_packet_size_bits * 1000 / static_cast<double>(response_time)));
}

uint32_t AimdRateController::Update(UsageState state, std::optional<uint32_t> throughput_bps,
                                    int64_t now_ms) {
  if (!bitrate_is_initialized_) {
    constexpr int64_t kInitializationTimeMs = 5000;
    // The first measured throughput starts the clock; after more than five seconds the current one
    // becomes the estimate.
    if (time_first_throughput_estimate_ < 0) {
      if (throughput_bps) time_first_throughput_estimate_ = now_ms;
    } else if (now_ms - time_first_throughput_estimate_ > kInitializationTimeMs && throughput_bps) {
      current_bitrate_bps_ = *throughput_bps;
      bitrate_is_initialized_ = true;
    }
  }
  current_bitrate_bps_ = ChangeBitrate(current_bitrate_bps_, state, throughput_bps, now_ms);
  return current_bitrate_bps_;
}

void AimdRateController::ChangeState(UsageState state, int64_t now_ms) {
  switch (state) {
    case kBwNormal:
      // Leaving hold restarts the clock so that the time spent holding does not count toward the
      // next increase.
      if (rate_control_state_ == kRcHold) {
        time_last_bitrate_change_ = now_ms;
        rate_control_state_ = kRcIncrease;
      }
      break;
    case kBwOverusing:
      rate_control_state_ = kRcDecrease;
      break;
    case kBwUnderusing:
      rate_control_state_ = kRcHold;
      break;
  }
}

uint32_t AimdRateController::ChangeBitrate(uint32_t new_bitrate_bps, UsageState state,
                                           std::optional<uint32_t> throughput_bps,
                                           int64_t now_ms) {
  const uint32_t throughput = throughput_bps.value_or(latest_estimated_throughput_bps_);
  if (throughput_bps) latest_estimated_throughput_bps_ = *throughput_bps;
  // Before there is an estimate, only overuse may set one here.
  if (!bitrate_is_initialized_ && state != kBwOverusing) return current_bitrate_bps_;

  ChangeState(state, now_ms);
  const float throughput_kbps = static_cast<float>(throughput) / 1000.0f;
  // With an unknown maximum (-1) there is no spread; comparisons against it
  // are all false, as the negative average would make them.
  const bool have_max = avg_max_bitrate_kbps_ >= 0;
  // The variance is stored relative to the average, so it is scaled back here: 1000 kbps and 0.4
  // give 20, and the band of three deviations is 60 kbps either way.
  const float std_max =
      have_max ? std::sqrt(var_max_bitrate_kbps_ * avg_max_bitrate_kbps_) : 0.0f;

  uint64_t result = new_bitrate_bps;
  switch (rate_control_state_) {
    case kRcHold:
      break;
    case kRcIncrease:
      // Throughput well above the remembered maximum shows that the maximum no longer holds;
      // growth turns multiplicative again.
      if (have_max && throughput_kbps > avg_max_bitrate_kbps_ + 3 * std_max) {
        rate_control_region_ = kRcMaxUnknown;
        avg_max_bitrate_kbps_ = -1.0f;
      }
      if (rate_control_region_ == kRcNearMax) {
        result += AdditiveRateIncrease(now_ms, time_last_bitrate_change_);
      } else {
        result += MultiplicativeRateIncrease(now_ms, time_last_bitrate_change_, new_bitrate_bps);
      }
      time_last_bitrate_change_ = now_ms;
      break;
    case kRcDecrease: {
      uint32_t decreased = TruncU32(beta_ * throughput + 0.5);
      // A cut must not raise the rate. If the measured throughput suggests more than the current
      // rate, the remembered maximum is tried instead, and the min settles it.
      if (decreased > current_bitrate_bps_) {
        if (rate_control_region_ != kRcMaxUnknown) {
          decreased = TruncU32(beta_ * avg_max_bitrate_kbps_ * 1000 + 0.5);
        }
        decreased = std::min(decreased, current_bitrate_bps_);
      }
      result = decreased;
      rate_control_region_ = kRcNearMax;
      // Far below the remembered maximum: forgetting it makes UpdateMaxThroughputEstimate start
      // from this throughput instead of averaging.
      if (have_max && throughput_kbps < avg_max_bitrate_kbps_ - 3 * std_max) {
        avg_max_bitrate_kbps_ = -1.0f;
      }
      bitrate_is_initialized_ = true;
      UpdateMaxThroughputEstimate(throughput_kbps);
      rate_control_state_ = kRcHold;
      time_last_bitrate_change_ = now_ms;
      time_last_bitrate_decrease_ = now_ms;
      break;
    }
  }
  return ClampBitrate(result, throughput);
}

uint32_t AimdRateController::ClampBitrate(uint64_t new_bitrate_bps, uint32_t throughput_bps) const {
  // Growth may not run far beyond what gets through: 100000 bps allows 160000. A current rate
  // already above that is kept but not raised.
  const uint64_t limit = static_cast<uint64_t>(1.5 * throughput_bps) + 10000;
  if (new_bitrate_bps > current_bitrate_bps_ && new_bitrate_bps > limit) {
    new_bitrate_bps = std::max<uint64_t>(current_bitrate_bps_, limit);
  }
  new_bitrate_bps = std::max<uint64_t>(new_bitrate_bps, min_configured_bitrate_bps_);
  return SaturateU32(new_bitrate_bps);
}

uint64_t AimdRateController::MultiplicativeRateIncrease(int64_t now_ms, int64_t last_ms,
                                                        uint32_t current_bitrate_bps) const {
  double alpha = 1.08;
  if (last_ms > -1) {
    // Grows 8 percent per second, for at most one second at a time: 1000000 bps gains 80000 after
    // 1000 ms and about 39230 after 500 ms. At least 1000 bps are added.
    const int64_t since = std::min<int64_t>(now_ms - last_ms, 1000);
    alpha = std::pow(alpha, static_cast<double>(since) / 1000.0);
  }
  const double inc = std::max(current_bitrate_bps * (alpha - 1.0), 1000.0);
  return static_cast<uint64_t>(inc);
}

uint64_t AimdRateController::AdditiveRateIncrease(int64_t now_ms, int64_t last_ms) const {
  const int64_t dt = std::max<int64_t>(now_ms - last_ms, 0);
  // Milliseconds times bps per second: 200 ms at 25000 gives 5000.
  return static_cast<uint64_t>(dt * GetNearMaxIncreaseRateBps() / 1000);
}

void AimdRateController::UpdateMaxThroughputEstimate(float throughput_kbps) {
  const float alpha = 0.05f;
  if (avg_max_bitrate_kbps_ == -1.0f) {
    avg_max_bitrate_kbps_ = throughput_kbps;
  } else {
    avg_max_bitrate_kbps_ = (1 - alpha) * avg_max_bitrate_kbps_ + alpha * throughput_kbps;
  }
  // Held at 1 or more so that the division below cannot be by zero.
  const float norm = std::max(avg_max_bitrate_kbps_, 1.0f);
  const float diff = avg_max_bitrate_kbps_ - throughput_kbps;
  var_max_bitrate_kbps_ = (1 - alpha) * var_max_bitrate_kbps_ + alpha * diff * diff / norm;
  var_max_bitrate_kbps_ = std::clamp(var_max_bitrate_kbps_, 0.4f, 2.5f);
}

// ---------------------------------------------------------------------------
// KvDelayBasedBwe

KvDelayBasedBwe::KvDelayBasedBwe() {
  // detector_ and inter_arrival_ are dereferenced without a check, so they must exist from the
  // start.
  ResetStream();
  CC_LOG(2, "Using Trendline filter for delay change estimation with window size = %d.",
         static_cast<int>(kTrendlineWindowSize));
}

KvDelayBasedBwe::~KvDelayBasedBwe() = default;

void KvDelayBasedBwe::ResetStream() {
  inter_arrival_.emplace();
  detector_.emplace(kTrendlineWindowSize, kTrendlineSmoothingCoeff, kTrendlineThresholdGain);
}

DelayBasedResult KvDelayBasedBwe::OnFeedbackVector(const std::vector<PacketFeedbackEntry>& feedback,
                                                   std::optional<uint32_t> acked_bitrate_bps,
                                                   int64_t now_ms) {
  if (feedback.empty()) {
    CC_LOG(2, "Very late feedback received.");
    return DelayBasedResult();
  }
  UsageState prev_state = detector_->State();
  bool recovered_from_overuse = false;
  bool delayed_feedback = true;
  for (const PacketFeedbackEntry& entry : feedback) {
    // A negative send time gives nothing to compare, so the entry is skipped; a vector made up of
    // such entries counts as delayed.
    if (entry.sendTimeMs < 0) continue;
    delayed_feedback = false;
    IncomingPacketFeedback(entry, now_ms);
    const UsageState state = detector_->State();
    if (prev_state == kBwUnderusing && state == kBwNormal) recovered_from_overuse = true;
    prev_state = state;
  }
  if (delayed_feedback) {
    ++consecutive_delayed_feedbacks_;
    if (consecutive_delayed_feedbacks_ >= kMaxConsecutiveFailedLookups) {
      consecutive_delayed_feedbacks_ = 0;
      // After enough such vectors in a row the estimate is halved instead of waiting for usable
      // feedback.
      return OnLongFeedbackDelay(feedback.back().arrivalTimeMs);
    }
    return DelayBasedResult();
  }
  consecutive_delayed_feedbacks_ = 0;
  return MaybeUpdateEstimate(acked_bitrate_bps, recovered_from_overuse, now_ms);
}

DelayBasedResult KvDelayBasedBwe::OnLongFeedbackDelay(int64_t arrival_time_ms) {
  rate_control_.SetEstimate(rate_control_.LatestEstimate() / 2, arrival_time_ms);
  DelayBasedResult result;
  result.updated = true;
  result.probe = false;
  result.target_bitrate_bps = rate_control_.LatestEstimate();
  CC_LOG(2, "Long feedback delay detected, reducing BWE to %d bps",
         static_cast<int>(result.target_bitrate_bps));
  return result;
}

void KvDelayBasedBwe::IncomingPacketFeedback(const PacketFeedbackEntry& entry, int64_t now_ms) {
  // After a long gap the old groups and slope say nothing about the present path.
  if (last_seen_packet_ms_ == -1 || now_ms - last_seen_packet_ms_ > kStreamTimeOutMs) {
    ResetStream();
  }
  last_seen_packet_ms_ = now_ms;

  const uint32_t timestamp = SendTimeToTimestamp(entry.sendTimeMs);
  uint32_t ts_delta = 0;
  int64_t t_delta = 0;
  int size_delta = 0;
  if (inter_arrival_->ComputeDeltas(timestamp, entry.arrivalTimeMs, now_ms, entry.payloadSize,
                                    &ts_delta, &t_delta, &size_delta)) {
    const double ts_delta_ms = ts_delta * InterArrival::kTimestampToMs;
    detector_->Update(static_cast<double>(t_delta), ts_delta_ms, entry.arrivalTimeMs);
  }
  if (entry.pacing.probeClusterId != kNotAProbe) {
    probe_bitrate_estimator_.HandleProbe(entry);
  }
}

DelayBasedResult KvDelayBasedBwe::MaybeUpdateEstimate(std::optional<uint32_t> acked_bitrate_bps,
                                                      bool recovered_from_overuse,
                                                      int64_t now_ms) {
  DelayBasedResult result;
  // Fetched before the state is looked at, so a probe result is dropped when the link is overused.
  const std::optional<int32_t> probe_bitrate = probe_bitrate_estimator_.FetchAndResetEstimate();
  // Under overuse the rate is not raised: it follows the measured throughput if there is one, and
  // is otherwise halved. If it is too soon for another cut, the result stays as constructed.
  if (detector_->State() == kBwOverusing) {
    if (acked_bitrate_bps) {
      if (rate_control_.TimeToReduceFurther(now_ms, *acked_bitrate_bps)) {
        result.target_bitrate_bps = rate_control_.Update(kBwOverusing, acked_bitrate_bps, now_ms);
        result.updated = rate_control_.ValidEstimate();
      }
    } else if (rate_control_.ValidEstimate() && rate_control_.InitialTimeToReduceFurther(now_ms)) {
      rate_control_.SetEstimate(rate_control_.LatestEstimate() / 2, now_ms);
      result.updated = true;
      result.probe = false;
      result.target_bitrate_bps = rate_control_.LatestEstimate();
    }
  } else if (probe_bitrate && *probe_bitrate > 0) {
    result.updated = true;
    result.probe = true;
    result.target_bitrate_bps = static_cast<uint32_t>(*probe_bitrate);
    rate_control_.SetEstimate(result.target_bitrate_bps, now_ms);
  } else {
    result.target_bitrate_bps = rate_control_.Update(detector_->State(), acked_bitrate_bps, now_ms);
    result.updated = rate_control_.ValidEstimate();
    result.recovered_from_overuse = recovered_from_overuse;
  }
  return result;
}

void KvDelayBasedBwe::SetStartBitrate(int start_bitrate_bps) {
  CC_LOG(2, "BWE Setting start bitrate to: %d", start_bitrate_bps);
  // A negative value would turn into a huge unsigned rate, so it becomes 0.
  rate_control_.SetStartBitrate(static_cast<uint32_t>(std::max(start_bitrate_bps, 0)));
}

void KvDelayBasedBwe::SetMinBitrate(int min_bitrate_bps) {
  rate_control_.SetMinBitrate(static_cast<uint32_t>(std::max(min_bitrate_bps, 0)));
}

}  // namespace bitrate_controller
