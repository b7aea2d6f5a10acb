/*
 * Ties the sending side together: sent packets are recorded, feedback is matched with them, and
 * the resulting estimate goes to the observer. Each feedback passes through the adapter, the
 * acknowledged-bitrate estimator and the delay-based estimator, then into the bitrate controller,
 * which combines the limits and estimates into one target. The estimator lock covers the
 * estimators and the scratch vector, while the report lock covers what was last reported and what
 * is still to be delivered. The estimator lock is released before reporting starts.
 */
#include "congestioncontroller/sendsidecongestion.h"

#include <algorithm>

#include "congestioncontroller/cclog.h"
#include "congestioncontroller/timeclock.h"

namespace bitrate_controller {

namespace {

// Arrival order comes first because the throughput window restarts when time runs backwards. The
// other keys settle ties, which std::sort would otherwise leave in no fixed order.
bool SortFeedbackBefore(const PacketFeedbackEntry& a, const PacketFeedbackEntry& b) {
  if (a.arrivalTimeMs != b.arrivalTimeMs) return a.arrivalTimeMs < b.arrivalTimeMs;
  if (a.sendTimeMs != b.sendTimeMs) return a.sendTimeMs < b.sendTimeMs;
  return a.sequenceNumber < b.sequenceNumber;
}

// The target passes through single precision on its way to the observer.
uint32_t ThroughFloat(uint32_t bps) {
  // A float holds 24 significant bits, so 16777217 becomes 16777216, and the top of the range
  // rounds up to 2^32, which must not be cast.
  const float f = static_cast<float>(bps);
  if (f >= 4294967295.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(f);
}

}  // namespace

KvSendSideCongestionController::KvSendSideCongestionController(webrtc::Clock* clock,
                                                               KvNetworkChangedObserver* observer)
    : clock_(clock),
      observer_(observer),
      bitrate_controller_(std::make_unique<KvBitrateControllerImpl>(clock)),
      acked_bitrate_estimator_(std::make_unique<AckedBitrateEstimator>()),
      transport_feedback_adapter_(clock),
      delay_based_bwe_(std::make_unique<KvDelayBasedBwe>()) {
  // SetBitrateLimits passes a minimum on only when some limit has changed, so the delay-based
  // estimator gets its first one here.
  delay_based_bwe_->SetMinBitrate(kDefaultMinBitrateBps);
  // Equal to the stored limits, so this changes nothing until the owner
  // sets different ones.
  SetBitrateLimits(kDefaultMinBitrateBps, kDefaultStartBitrateBps, kDefaultMaxBitrateBps);
}

KvSendSideCongestionController::~KvSendSideCongestionController() = default;

void KvSendSideCongestionController::OnPacketSent(uint32_t stream_id, uint16_t sequence_number,
                                                  size_t length, const PacingInfo& pacing) {
  // Saturates rather than wrapping to a small size.
  const uint32_t len = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  transport_feedback_adapter_.AddSentPacket(stream_id, sequence_number, len, pacing);
}

void KvSendSideCongestionController::OnFeedback(const FeedbackPacket& packet) {
  transport_feedback_adapter_.OnFeedback(packet);
  DelayBasedResult result;
  uint32_t acked_bps = 0;
  {
    // The scratch vector and the acknowledged-bitrate estimator are shared
    // state too, so they sit under the estimator lock with the estimator.
    WBASELIB::WAutoLock lock(&estimator_lock_);
    transport_feedback_adapter_.CopyLastFeedbackVector(&sorted_feedback_);
    // Lost packets carry arrival time -1 and would sort to the front, where they would upset the
    // arrival clock. Packets with an unknown send time stay in; the acknowledged-bitrate estimator
    // skips those itself.
    sorted_feedback_.erase(
        std::remove_if(sorted_feedback_.begin(), sorted_feedback_.end(),
                       [](const PacketFeedbackEntry& e) { return e.arrivalTimeMs == -1; }),
        sorted_feedback_.end());
    std::sort(sorted_feedback_.begin(), sorted_feedback_.end(), SortFeedbackBefore);
    // Runs before the delay-based estimator so that the rate handed to it already includes this
    // feedback.
    acked_bitrate_estimator_->OnFeedbackVector(sorted_feedback_);
    const std::optional<uint32_t> acked = acked_bitrate_estimator_->Bitrate();
    result = delay_based_bwe_->OnFeedbackVector(sorted_feedback_, acked, clock_->NowMs());
    acked_bps = acked.value_or(0);
  }
  // Passed on even without a new delay result, since the loss-based decrease uses it too; 0 stands
  // for no estimate.
  bitrate_controller_->OnAckedBitrate(acked_bps);
  if (result.updated) {
    bitrate_controller_->OnDelayBasedResult(result);
    MaybeTriggerOnNetworkChanged();
  }
}

void KvSendSideCongestionController::SetBitrateLimits(int min_bitrate_bps, int start_bitrate_bps,
                                                      int max_bitrate_bps) {
  if (min_bitrate_bps == min_bitrate_bps_ && start_bitrate_bps == start_bitrate_bps_ &&
      max_bitrate_bps == max_bitrate_bps_) {
    return;
  }
  // The values are stored as given, before clamping, so that repeating the same call is recognised
  // as no change.
  min_bitrate_bps_ = min_bitrate_bps;
  start_bitrate_bps_ = start_bitrate_bps;
  max_bitrate_bps_ = max_bitrate_bps;

  int min = std::max(min_bitrate_bps, kMinClampBitrateBps);
  int max = max_bitrate_bps;
  int start = start_bitrate_bps;
  // A maximum of 0 or less is left as it is, and the bitrate controller then uses its default. A
  // start of 0 or less keeps the current rate.
  if (max > 0) max = std::max(min, max);
  if (start > 0) start = std::max(min, start);

  bitrate_controller_->SetBitrates(start, min, max);
  {
    WBASELIB::WAutoLock lock(&estimator_lock_);
    if (start > 0) delay_based_bwe_->SetStartBitrate(start);
    delay_based_bwe_->SetMinBitrate(min_bitrate_bps);
  }
  MaybeTriggerOnNetworkChanged();
}

bool KvSendSideCongestionController::GetAvailableBandwidth(uint32_t* bandwidth) const {
  return bitrate_controller_->GetAvailableBandwidth(bandwidth);
}

void KvSendSideCongestionController::OnRoundTripTime(int64_t rtt_ms, int64_t /*max_rtt_ms*/) {
  // Only the delay-based estimator learns this value, and nothing is reported; the round-trip time
  // given to the observer comes from the bitrate controller.
  WBASELIB::WAutoLock lock(&estimator_lock_);
  delay_based_bwe_->SetRtt(rtt_ms);
}

void KvSendSideCongestionController::MaybeTriggerOnNetworkChanged() {
  // The observer runs with none of the controller's locks held: it takes its
  // own (the media sender's), and the feedback that ends here may arrive while
  // that lock is held. One caller at a time delivers, and it delivers until no
  // newer figure is pending, so the observer never sees an older estimate last.
  {
    // Reading the figures under this lock keeps two callers from storing them in the wrong order.
    // The bitrate controller takes its own lock inside this one, so the two must not be nested the
    // other way round.
    WBASELIB::WAutoLock lock(&report_lock_);
    uint32_t bitrate_bps = 0;
    uint8_t fraction_loss = 0;
    int64_t rtt_ms = 0;
    bitrate_controller_->GetNetworkParameters(&bitrate_bps, &fraction_loss, &rtt_ms);
    bitrate_bps = ThroughFloat(bitrate_bps);
    // Compared after rounding, so a change lost in the float is not reported. While the bitrate is
    // 0, changes in loss or round-trip time do not count.
    const bool changed = bitrate_bps != last_reported_bitrate_bps_ ||
                         (bitrate_bps > 0 && (last_reported_fraction_loss_ != fraction_loss ||
                                              last_reported_rtt_ms_ != rtt_ms));
    if (!changed) return;
    if (last_reported_bitrate_bps_ == 0 || bitrate_bps == 0) {
      CC_LOG(2, "Bitrate estimate state changed, BWE: %d bps", static_cast<int>(bitrate_bps));
    }
    last_reported_bitrate_bps_ = bitrate_bps;
    last_reported_fraction_loss_ = fraction_loss;
    last_reported_rtt_ms_ = rtt_ms;
    // There is a single slot: if 600 and then 700 kbit/s are stored while 500 is being delivered,
    // the observer gets 700 next and 600 is skipped.
    pending_ = {bitrate_bps, fraction_loss, rtt_ms};
    has_pending_ = true;
    // Another caller, or this thread further up the stack when the observer calls back in, is
    // already in the loop below and will pick the report up.
    if (delivering_) return;
    delivering_ = true;
  }
  for (;;) {
    PendingReport report;
    {
      WBASELIB::WAutoLock lock(&report_lock_);
      if (!has_pending_) {
        // Cleared under the same lock as the check; otherwise a report stored in between would be
        // left with nobody to deliver it.
        delivering_ = false;
        return;
      }
      report = pending_;
      has_pending_ = false;
    }
    if (observer_) {
      observer_->OnNetworkChanged(report.bitrate_bps, report.bitrate_bps, report.fraction_loss,
                                  static_cast<uint32_t>(report.rtt_ms));
    }
  }
}

}  // namespace bitrate_controller
