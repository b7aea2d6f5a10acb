#include "congestioncontroller/lossbasedbwe.h"

#include <algorithm>
#include <limits>

// The report record belongs to the QoS transport; only its plain fields are used.
#include "avqostransfer/qospacket.h"
#include "congestioncontroller/timeclock.h"

namespace bitrate_controller {

namespace {
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
}  // namespace

void KvSendSideBandwidthEstimation::MinHistory::push_back(int64_t t, uint32_t b) {
  if (count_ == buf_.size()) {
    std::vector<std::pair<int64_t, uint32_t>> grown(buf_.size() * 2);
    for (size_t i = 0; i < count_; ++i) grown[i] = buf_[(start_ + i) % buf_.size()];
    buf_.swap(grown);
    start_ = 0;
  }
  buf_[(start_ + count_) % buf_.size()] = {t, b};
  ++count_;
}

KvSendSideBandwidthEstimation::KvSendSideBandwidthEstimation() = default;

void KvSendSideBandwidthEstimation::SetBitrates(int send_bitrate, int min_bitrate,
                                                int max_bitrate) {
  min_bitrate_configured_ =
      static_cast<uint32_t>(std::max<int64_t>(min_bitrate, kDefaultMinBitrateBps));
  if (max_bitrate > 0) {
    max_bitrate_configured_ =
        std::max<uint32_t>(min_bitrate_configured_, static_cast<uint32_t>(max_bitrate));
  } else {
    max_bitrate_configured_ = kDefaultMaxBitrateBps;
  }
  if (send_bitrate > 0) SetSendBitrate(static_cast<uint32_t>(send_bitrate));
}

void KvSendSideBandwidthEstimation::SetSendBitrate(uint32_t bitrate) {
  // A new send rate is not to be capped by a stale delay-based figure.
  delay_based_bitrate_bps_ = 0;
  CapBitrateToThresholds(0, bitrate);
  min_bitrate_history_.clear();
}

void KvSendSideBandwidthEstimation::UpdateReceiverEstimate(int64_t now_ms, uint32_t bandwidth) {
  bwe_incoming_ = bandwidth;
  CapBitrateToThresholds(now_ms, current_bitrate_bps_);
}

void KvSendSideBandwidthEstimation::UpdateDelayBasedEstimate(int64_t now_ms,
                                                             uint32_t bitrate_bps) {
  delay_based_bitrate_bps_ = bitrate_bps;
  CapBitrateToThresholds(now_ms, current_bitrate_bps_);
}

void KvSendSideBandwidthEstimation::UpdateReceiverBlock(uint8_t loss, int64_t rtt_ms,
                                                        int64_t now_ms) {
  if (rtt_ms > 0) last_round_trip_time_ms_ = rtt_ms;
  if (first_report_time_ms_ == -1) first_report_time_ms_ = now_ms;
  has_decreased_since_last_fraction_loss_ = false;
  last_fraction_loss_ = loss;
  UpdateEstimate(now_ms);
}

void KvSendSideBandwidthEstimation::CurrentEstimate(uint32_t* bitrate, uint8_t* loss,
                                                    int64_t* rtt) const {
  *bitrate = current_bitrate_bps_;
  *loss = last_fraction_loss_;
  *rtt = last_round_trip_time_ms_;
}

bool KvSendSideBandwidthEstimation::IsInStartPhase(int64_t now_ms) const {
  return first_report_time_ms_ == -1 || now_ms - first_report_time_ms_ < kStartPhaseMs;
}

void KvSendSideBandwidthEstimation::UpdateEstimate(int64_t now_ms) {
  if (last_fraction_loss_ == 0 && IsInStartPhase(now_ms)) {
    uint32_t candidate = current_bitrate_bps_;
    candidate = std::max(candidate, bwe_incoming_);
    candidate = std::max(candidate, delay_based_bitrate_bps_);
    if (candidate != current_bitrate_bps_) {
      min_bitrate_history_.clear();
      min_bitrate_history_.push_back(now_ms, current_bitrate_bps_);
      CapBitrateToThresholds(now_ms, candidate);
      return;
    }
  }
  UpdateMinHistory(now_ms);

  const float loss = static_cast<float>(last_fraction_loss_) / 100.0f;
  uint64_t new_bitrate = current_bitrate_bps_;
  if (loss <= low_loss_threshold_) {
    // 8% over the lowest estimate of the last second, plus 1000 bit/s so that
    // a very low estimate still grows noticeably.
    new_bitrate = static_cast<uint64_t>(min_bitrate_history_.front().second * 1.08 + 0.5) + 1000;
  } else if (loss > high_loss_threshold_ && current_bitrate_bps_ > 0 &&
             !has_decreased_since_last_fraction_loss_ &&
             now_ms - time_last_decrease_ms_ >= last_round_trip_time_ms_ + kBweDecreaseIntervalMs) {
    time_last_decrease_ms_ = now_ms;
    has_decreased_since_last_fraction_loss_ = true;
    // current * (1 - loss / 2), exact in integers; a loss figure above 100%
    // is nonsense from the wire and counts as 100% (halving at most).
    const uint64_t pct = std::min<uint64_t>(last_fraction_loss_, 100);
    new_bitrate = uint64_t{current_bitrate_bps_} * (200 - pct) / 200;
    // Loss that the repair cannot hide while the estimate is above what
    // arrives is the link's own overload: a drop-tail queue that stays full
    // holds the delay flat, so the delay-based estimator sees no trend. As
    // for an overuse, the estimate falls below the confirmed rate, so the
    // queue drains and the delay trend is seen again.
    const uint64_t acked_share = static_cast<uint64_t>(acked_bitrate_bps_ * kAckedShareOnLoss);
    if (acked_bitrate_bps_ > 0 && new_bitrate > acked_share) new_bitrate = acked_share;
  }
  CapBitrateToThresholds(now_ms, new_bitrate);
}

void KvSendSideBandwidthEstimation::UpdateMinHistory(int64_t now_ms) {
  while (!min_bitrate_history_.empty() &&
         now_ms - min_bitrate_history_.front().first >= kBweIncreaseIntervalMs) {
    min_bitrate_history_.pop_front();
  }
  while (!min_bitrate_history_.empty() &&
         current_bitrate_bps_ <= min_bitrate_history_.back().second) {
    min_bitrate_history_.pop_back();
  }
  min_bitrate_history_.push_back(now_ms, current_bitrate_bps_);
}

void KvSendSideBandwidthEstimation::CapBitrateToThresholds(int64_t /*now_ms*/,
                                                           uint64_t bitrate_bps) {
  if (bwe_incoming_ > 0 && bitrate_bps > bwe_incoming_) bitrate_bps = bwe_incoming_;
  if (delay_based_bitrate_bps_ > 0 && bitrate_bps > delay_based_bitrate_bps_) {
    bitrate_bps = delay_based_bitrate_bps_;
  }
  bitrate_bps = std::min<uint64_t>(bitrate_bps, max_bitrate_configured_);
  bitrate_bps = std::max<uint64_t>(bitrate_bps, min_bitrate_configured_);
  current_bitrate_bps_ = static_cast<uint32_t>(std::min(bitrate_bps, kU32Max));
}

// ---------------------------------------------------------------------------

namespace {
// The value a QoS report carries when the receiver has no bandwidth estimate.
constexpr uint32_t kRembAbsent = 0xFF00;
}  // namespace

KvBitrateControllerImpl::KvBitrateControllerImpl(webrtc::Clock* clock) : clock_(clock) {}

bool KvBitrateControllerImpl::OnQosState(const QosReportRecord& report) {
  const int64_t now_ms = clock_->NowMs();
  WBASELIB::WAutoLock lock(&lock_);
  // remb is in kbit/s; a value beyond 32-bit bit/s saturates. 0xFF00 means
  // the receiver has no estimate: the last real one stays in force.
  if (report.remb != kRembAbsent) {
    const uint32_t remb_bps = static_cast<uint32_t>(std::min(uint64_t{report.remb} * 1000, kU32Max));
    bandwidth_estimation_.UpdateReceiverEstimate(now_ms, remb_bps);
  }
  bandwidth_estimation_.UpdateReceiverBlock(static_cast<uint8_t>(report.bfplr & 0xFF),
                                            static_cast<int64_t>(report.rtt), now_ms);
  return true;
}

void KvBitrateControllerImpl::SetBitrates(int start_bitrate_bps, int min_bitrate_bps,
                                          int max_bitrate_bps) {
  WBASELIB::WAutoLock lock(&lock_);
  bandwidth_estimation_.SetBitrates(start_bitrate_bps, min_bitrate_bps, max_bitrate_bps);
}

void KvBitrateControllerImpl::ResetBitrates(int bitrate_bps, int min_bitrate_bps,
                                            int max_bitrate_bps) {
  WBASELIB::WAutoLock lock(&lock_);
  bandwidth_estimation_ = KvSendSideBandwidthEstimation();
  bandwidth_estimation_.SetBitrates(bitrate_bps, min_bitrate_bps, max_bitrate_bps);
}

void KvBitrateControllerImpl::OnDelayBasedResult(const DelayBasedResult& result) {
  if (!result.updated) return;
  const int64_t now_ms = clock_->NowMs();
  WBASELIB::WAutoLock lock(&lock_);
  if (result.probe) bandwidth_estimation_.SetSendBitrate(result.target_bitrate_bps);
  bandwidth_estimation_.UpdateDelayBasedEstimate(now_ms, result.target_bitrate_bps);
}

void KvBitrateControllerImpl::OnAckedBitrate(uint32_t bitrate_bps) {
  WBASELIB::WAutoLock lock(&lock_);
  bandwidth_estimation_.UpdateAckedBitrate(bitrate_bps);
}

bool KvBitrateControllerImpl::GetAvailableBandwidth(uint32_t* bandwidth) const {
  WBASELIB::WAutoLock lock(&lock_);
  uint32_t bitrate = 0;
  uint8_t loss = 0;
  int64_t rtt = 0;
  bandwidth_estimation_.CurrentEstimate(&bitrate, &loss, &rtt);
  if (bitrate == 0) return false;
  if (bandwidth) *bandwidth = std::max(bitrate, bandwidth_estimation_.GetMinBitrate());
  return true;
}

bool KvBitrateControllerImpl::GetNetworkParameters(uint32_t* bitrate, uint8_t* fraction_loss,
                                                   int64_t* rtt) {
  WBASELIB::WAutoLock lock(&lock_);
  uint32_t current = 0;
  bandwidth_estimation_.CurrentEstimate(&current, fraction_loss, rtt);
  *bitrate = std::max(current, bandwidth_estimation_.GetMinBitrate());
  const bool changed = *bitrate != last_bitrate_bps_ || *fraction_loss != last_fraction_loss_ ||
                       *rtt != last_rtt_ms_;
  if (changed) {
    last_bitrate_bps_ = *bitrate;
    last_fraction_loss_ = *fraction_loss;
    last_rtt_ms_ = *rtt;
  }
  return changed;
}

}  // namespace bitrate_controller
