#pragma once
// Loss-based bandwidth estimation and the bitrate controller that combines
// it with the delay-based and receiver-side estimates.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "congestioncontroller/delaybasedbwe.h"
#include "framework/wlock.h"

struct QosReportRecord;

namespace webrtc {
class Clock;
}

// Receives the sending QoS client's periodic reports.
class IAVQosStateObserver {
 public:
  virtual ~IAVQosStateObserver() = default;
  virtual bool OnQosState(const QosReportRecord& report) = 0;
};

namespace bitrate_controller {

// The loss-based estimate. Not locked: the bitrate controller serialises it.
class KvSendSideBandwidthEstimation {
 public:
  static constexpr uint32_t kDefaultMinBitrateBps = 60000;
  static constexpr uint32_t kDefaultMaxBitrateBps = 1000000000;
  static constexpr int64_t kBweIncreaseIntervalMs = 1000;
  static constexpr int64_t kBweDecreaseIntervalMs = 300;
  static constexpr int64_t kStartPhaseMs = 2000;

  KvSendSideBandwidthEstimation();
  virtual ~KvSendSideBandwidthEstimation() = default;

  void SetBitrates(int send_bitrate, int min_bitrate, int max_bitrate);
  void SetSendBitrate(uint32_t bitrate);
  void UpdateReceiverEstimate(int64_t now_ms, uint32_t bandwidth);
  void UpdateDelayBasedEstimate(int64_t now_ms, uint32_t bitrate_bps);
  // The rate the receiver's feedback confirms (0 = not known yet). A decrease
  // for loss goes no higher than kAckedShareOnLoss of it.
  void UpdateAckedBitrate(uint32_t bitrate_bps) { acked_bitrate_bps_ = bitrate_bps; }
  static constexpr double kAckedShareOnLoss = 0.85;
  // loss is a percentage (0-100).
  void UpdateReceiverBlock(uint8_t loss, int64_t rtt_ms, int64_t now_ms);
  void CurrentEstimate(uint32_t* bitrate, uint8_t* loss, int64_t* rtt) const;
  uint32_t GetMinBitrate() const { return min_bitrate_configured_; }
  uint32_t GetMaxBitrate() const { return max_bitrate_configured_; }

 private:
  // Bounded FIFO of (time, bitrate) on a ring; it grows only when a burst of
  // reports outgrows it, so steady reporting never allocates.
  class MinHistory {
   public:
    MinHistory() : buf_(16) {}
    bool empty() const { return count_ == 0; }
    void clear() { start_ = count_ = 0; }
    const std::pair<int64_t, uint32_t>& front() const { return buf_[start_]; }
    const std::pair<int64_t, uint32_t>& back() const {
      return buf_[(start_ + count_ - 1) % buf_.size()];
    }
    void pop_front() {
      start_ = (start_ + 1) % buf_.size();
      --count_;
    }
    void pop_back() { --count_; }
    void push_back(int64_t t, uint32_t b);

   private:
    std::vector<std::pair<int64_t, uint32_t>> buf_;
    size_t start_ = 0;
    size_t count_ = 0;
  };

  void UpdateEstimate(int64_t now_ms);
  void UpdateMinHistory(int64_t now_ms);
  void CapBitrateToThresholds(int64_t now_ms, uint64_t bitrate_bps);
  bool IsInStartPhase(int64_t now_ms) const;

  MinHistory min_bitrate_history_;
  uint32_t current_bitrate_bps_ = 0;
  uint32_t min_bitrate_configured_ = kDefaultMinBitrateBps;
  uint32_t max_bitrate_configured_ = kDefaultMaxBitrateBps;
  bool has_decreased_since_last_fraction_loss_ = false;
  uint8_t last_fraction_loss_ = 0;
  int64_t last_round_trip_time_ms_ = 0;
  uint32_t bwe_incoming_ = 0;
  uint32_t delay_based_bitrate_bps_ = 0;
  uint32_t acked_bitrate_bps_ = 0;
  int64_t time_last_decrease_ms_ = 0;
  int64_t first_report_time_ms_ = -1;
  float low_loss_threshold_ = 0.02f;
  float high_loss_threshold_ = 0.05f;
};

class KvBitrateController : public IAVQosStateObserver {
 public:
  ~KvBitrateController() override = default;
  virtual void SetBitrates(int start_bitrate_bps, int min_bitrate_bps, int max_bitrate_bps) = 0;
  virtual void ResetBitrates(int bitrate_bps, int min_bitrate_bps, int max_bitrate_bps) = 0;
  virtual void OnDelayBasedResult(const DelayBasedResult& result) = 0;
  virtual void OnAckedBitrate(uint32_t bitrate_bps) = 0;
  virtual bool GetAvailableBandwidth(uint32_t* bandwidth) const = 0;
  virtual bool GetNetworkParameters(uint32_t* bitrate, uint8_t* fraction_loss, int64_t* rtt) = 0;
};

class KvBitrateControllerImpl : public KvBitrateController {
 public:
  // The clock is borrowed and must outlive the controller.
  explicit KvBitrateControllerImpl(webrtc::Clock* clock);
  ~KvBitrateControllerImpl() override = default;

  bool OnQosState(const QosReportRecord& report) override;
  void SetBitrates(int start_bitrate_bps, int min_bitrate_bps, int max_bitrate_bps) override;
  void ResetBitrates(int bitrate_bps, int min_bitrate_bps, int max_bitrate_bps) override;
  void OnDelayBasedResult(const DelayBasedResult& result) override;
  void OnAckedBitrate(uint32_t bitrate_bps) override;
  bool GetAvailableBandwidth(uint32_t* bandwidth) const override;
  bool GetNetworkParameters(uint32_t* bitrate, uint8_t* fraction_loss, int64_t* rtt) override;

 private:
  webrtc::Clock* const clock_;
  mutable WBASELIB::WLock lock_;
  KvSendSideBandwidthEstimation bandwidth_estimation_;
  uint32_t last_bitrate_bps_ = 0;
  uint8_t last_fraction_loss_ = 0;
  int64_t last_rtt_ms_ = 0;
};

}  // namespace bitrate_controller
