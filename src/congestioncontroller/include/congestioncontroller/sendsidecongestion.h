#pragma once
// The send-side congestion controller of one media sender: it matches
// transport feedback with sent packets, runs the delay-based and loss-based
// estimators and tells its observer the combined target bitrate.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "congestioncontroller/delaybasedbwe.h"
#include "congestioncontroller/lossbasedbwe.h"
#include "congestioncontroller/ratestatistics.h"
#include "congestioncontroller/transportfeedback.h"
#include "framework/wlock.h"

namespace webrtc {
class Clock;
}

namespace bitrate_controller {

// Receives the target bitrate (bit/s, given twice), the loss percentage and
// the round-trip time (ms).
class KvNetworkChangedObserver {
 public:
  virtual void OnNetworkChanged(uint32_t target_bitrate_bps, uint32_t bitrate_bps,
                                uint32_t fraction_loss, uint32_t rtt_ms) = 0;
  virtual ~KvNetworkChangedObserver() = default;
};

class KvTransportFeedbackObserver {
 public:
  virtual ~KvTransportFeedbackObserver() = default;
  virtual void OnPacketSent(uint32_t stream_id, uint16_t sequence_number, size_t length,
                            const PacingInfo& pacing) = 0;
  virtual void OnFeedback(const FeedbackPacket& packet) = 0;
};

class KvSendSideCongestionControllerInterface : public KvTransportFeedbackObserver {
 public:
  ~KvSendSideCongestionControllerInterface() override = default;
  virtual void SetBitrateLimits(int min_bitrate_bps, int start_bitrate_bps,
                                int max_bitrate_bps) = 0;
  virtual bool GetAvailableBandwidth(uint32_t* bandwidth) const = 0;
  virtual KvTransportFeedbackObserver* GetFeedbackObserver() = 0;
  virtual IAVQosStateObserver* GetQosStateObserver() = 0;
  virtual void OnRoundTripTime(int64_t rtt_ms, int64_t max_rtt_ms) = 0;
};

class KvSendSideCongestionController : public KvSendSideCongestionControllerInterface {
 public:
  static constexpr int kDefaultMinBitrateBps = 60000;
  static constexpr int kDefaultStartBitrateBps = 3000000;
  static constexpr int kDefaultMaxBitrateBps = 10000000;
  static constexpr int kMinClampBitrateBps = 10000;

  // The clock must outlive the controller; the observer may be null.
  KvSendSideCongestionController(webrtc::Clock* clock, KvNetworkChangedObserver* observer);
  ~KvSendSideCongestionController() override;

  void OnPacketSent(uint32_t stream_id, uint16_t sequence_number, size_t length,
                    const PacingInfo& pacing) override;
  void OnFeedback(const FeedbackPacket& packet) override;
  void SetBitrateLimits(int min_bitrate_bps, int start_bitrate_bps, int max_bitrate_bps) override;
  bool GetAvailableBandwidth(uint32_t* bandwidth) const override;
  KvTransportFeedbackObserver* GetFeedbackObserver() override { return this; }
  IAVQosStateObserver* GetQosStateObserver() override { return bitrate_controller_.get(); }
  void OnRoundTripTime(int64_t rtt_ms, int64_t max_rtt_ms) override;

 private:
  void MaybeTriggerOnNetworkChanged();

  webrtc::Clock* const clock_;
  KvNetworkChangedObserver* const observer_;
  std::unique_ptr<KvBitrateControllerImpl> bitrate_controller_;
  std::unique_ptr<AckedBitrateEstimator> acked_bitrate_estimator_;
  KvTransportFeedbackAdapter transport_feedback_adapter_;
  std::unique_ptr<KvDelayBasedBwe> delay_based_bwe_;

  int min_bitrate_bps_ = kDefaultMinBitrateBps;
  int start_bitrate_bps_ = kDefaultStartBitrateBps;
  int max_bitrate_bps_ = kDefaultMaxBitrateBps;

  uint32_t last_reported_bitrate_bps_ = 0;
  uint8_t last_reported_fraction_loss_ = 0;
  int64_t last_reported_rtt_ms_ = 0;

  // The newest figures not yet handed to the observer, and whether a caller is
  // handing them on (all under report_lock_).
  struct PendingReport {
    uint32_t bitrate_bps = 0;
    uint8_t fraction_loss = 0;
    int64_t rtt_ms = 0;
  };
  PendingReport pending_;
  bool has_pending_ = false;
  bool delivering_ = false;
  WBASELIB::WLock report_lock_;
  mutable WBASELIB::WLock estimator_lock_;
  // Sorted copy of the last feedback vector, kept to reuse its capacity.
  std::vector<PacketFeedbackEntry> sorted_feedback_;
};

}  // namespace bitrate_controller
