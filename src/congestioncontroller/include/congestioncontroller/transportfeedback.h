#pragma once
// Transport-wide feedback on the sending side: the adapter that matches the
// receiver's reports (avqostransfer/feedbackpacket.h) with the packets this
// sender sent (KvTransportFeedbackAdapter).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <optional>
#include <vector>

#include "avqostransfer/feedbackpacket.h"
#include "framework/wlock.h"

namespace webrtc {
class Clock;
}

namespace bitrate_controller {

// How a sent packet was paced; -1 = unknown, cluster id -1 = not a probe.
struct PacingInfo {
  int32_t sendBitrateBps = -1;
  int32_t probeClusterId = -1;
  int32_t probeClusterMinProbes = -1;
  int32_t probeClusterMinBytes = -1;
};

inline constexpr int32_t kNotAProbe = -1;

// One packet as the sender knows it.
struct PacketFeedbackEntry {
  int64_t creationTimeMs = -1;
  int64_t arrivalTimeMs = -1;  // -1 = not received
  int64_t sendTimeMs = -1;     // -1 = not found in the history
  uint16_t sequenceNumber = 0;
  int64_t longSequenceNumber = -1;
  uint32_t payloadSize = 0;
  PacingInfo pacing;
};

// The sender's record of recently sent packets, by unwrapped number.
class SentPacketHistory {
 public:
  static constexpr int64_t kMaxAgeMs = 60000;

  explicit SentPacketHistory(webrtc::Clock* clock);

  void AddAndPrune(PacketFeedbackEntry entry);
  bool MarkSent(uint16_t sequenceNumber, int64_t sendTimeMs);
  bool LookUp(PacketFeedbackEntry* entry, bool remove);
  size_t Size() const { return history_.size(); }

 private:
  webrtc::Clock* clock_;
  SeqUnwrapper unwrapper_;
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::map<int64_t, PacketFeedbackEntry> history_;
};

// Sender side: turns feedback packets into per-packet send/arrival records.
class KvTransportFeedbackAdapter {
 public:
  explicit KvTransportFeedbackAdapter(webrtc::Clock* clock);
  virtual ~KvTransportFeedbackAdapter();

  void AddSentPacket(uint32_t streamId, uint16_t sequenceNumber, uint32_t length,
                     const PacingInfo& pacing);
  void OnFeedback(const FeedbackPacket& packet);
  std::vector<PacketFeedbackEntry> GetLastFeedbackVector() const { return lastFeedback_; }
  // As GetLastFeedbackVector, into a caller's vector (reusing its capacity).
  void CopyLastFeedbackVector(std::vector<PacketFeedbackEntry>* out) const {
    out->assign(lastFeedback_.begin(), lastFeedback_.end());
  }
  const std::vector<PacketFeedbackEntry>& LastFeedbackVector() const { return lastFeedback_; }

 private:
  WBASELIB::WLock lock_;
  SentPacketHistory history_;
  webrtc::Clock* clock_;
  int64_t currentOffsetMs_ = 0;
  std::optional<int64_t> lastBaseTimeUs_;  // reference times may be negative
  std::vector<PacketFeedbackEntry> lastFeedback_;
};

}  // namespace bitrate_controller
