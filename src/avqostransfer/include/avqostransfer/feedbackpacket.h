#pragma once
// Transport-wide feedback on the wire and on the receiving side: the
// per-packet arrival report a receiver sends back (FeedbackPacket), the
// sequence-number unwrapping both ends share, and the receiver side that
// records arrivals and builds the reports (TransportFeedbackProxy). The
// receiving QoS client owns a proxy; the sender side that matches reports
// with sent packets lives with the congestion controller.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <optional>
#include <vector>

#include "framework/wlock.h"

namespace bitrate_controller {

// True when a is newer than b in 16-bit sequence space.
bool IsNewerSequenceNumber(uint16_t a, uint16_t b);

// Unwraps 16-bit sequence numbers to 64 bits; every call stores its result.
class SeqUnwrapper {
 public:
  int64_t Unwrap(uint16_t n);
  std::optional<int64_t> Last() const { return last_; }

 private:
  std::optional<int64_t> last_;
};

// The feedback payload (without the 4-byte RTCP common header).
class FeedbackPacket {
 public:
  static constexpr int64_t kDeltaTickUs = 250;
  static constexpr int64_t kBaseScaleUs = 64000;
  static constexpr int64_t kTimeWrapPeriodUs = (int64_t{1} << 24) * kBaseScaleUs;
  static constexpr size_t kMaxSizeBytes = 262144;
  static constexpr uint32_t kMaxStatusCount = 65535;
  static constexpr size_t kMinParseLength = 18;

  struct ReceivedPacket {
    uint16_t sequenceNumber;
    int16_t deltaTicks;
  };

  FeedbackPacket();

  // Empties the packet, keeping its buffers so that reuse does not allocate.
  void Reset();

  void SetBase(uint16_t baseSequence, int64_t referenceTimeUs);
  void SetFeedbackCount(uint8_t count) { feedbackCount_ = count; }
  bool AddReceivedPacket(uint16_t sequenceNumber, int64_t timestampUs);

  // Writes the payload at *position, padded to a multiple of 4, and
  // advances *position; false (nothing usable written) when it does not fit.
  bool Serialize(uint8_t* buffer, size_t* position, size_t capacity) const;

  // A new packet, or nothing when the bytes are not a valid payload.
  static std::optional<FeedbackPacket> Parse(const uint8_t* data, size_t length);
  // As Parse, into an existing packet (reusing its buffers); on failure the
  // packet is left empty.
  static bool ParseInto(const uint8_t* data, size_t length, FeedbackPacket* out);

  uint32_t SenderSsrc() const { return senderSsrc_; }
  uint32_t MediaSsrc() const { return mediaSsrc_; }
  uint16_t BaseSequence() const { return baseSequence_; }
  uint16_t StatusCount() const { return statusCount_; }
  int32_t ReferenceTime() const { return referenceTime_; }  // units of 64 ms
  int64_t BaseTimeUs() const { return int64_t{referenceTime_} * kBaseScaleUs; }
  uint8_t FeedbackCount() const { return feedbackCount_; }
  const std::vector<ReceivedPacket>& ReceivedPackets() const { return received_; }
  int64_t LastTimestampUs() const { return lastTimestampUs_; }
  // Bytes counted towards the size limit (4 more than the payload holds,
  // before padding).
  size_t SizeBytes() const { return size_; }

 private:
  // The chunk being filled.
  struct PendingChunk {
    uint8_t symbols[14] = {};
    uint16_t count = 0;
    bool allSame = true;
    bool hasLarge = false;

    bool CanAdd(uint8_t s) const;
    void Add(uint8_t s);
    void Clear();
    // Emits the chunk because it cannot take the next symbol.
    uint16_t Emit();
    // The chunk as it is written at the end of the packet.
    uint16_t Final() const;
  };

  bool AddStatusSymbol(uint8_t symbol);

  uint32_t senderSsrc_ = 0;
  uint32_t mediaSsrc_ = 0;
  uint16_t baseSequence_ = 0;
  uint16_t statusCount_ = 0;
  int32_t referenceTime_ = 0;
  uint8_t feedbackCount_ = 0;
  std::vector<ReceivedPacket> received_;
  int64_t lastTimestampUs_ = 0;
  std::vector<uint16_t> chunks_;
  PendingChunk pending_;
  size_t size_ = 20;
};

// Receiver side: records arrivals by transport sequence number and builds
// feedback of everything not yet reported.
class TransportFeedbackProxy {
 public:
  TransportFeedbackProxy();

  void OnPacketArrival(uint16_t sequenceNumber, int64_t arrivalMs);
  bool BuildFeedback(uint8_t* buffer, size_t* position, size_t capacity);

  // Introspection for tests.
  int64_t WindowStart() const { return windowStart_; }
  size_t ArrivalCount() const { return arrivals_.size(); }
  uint8_t FeedbackCounter() const { return feedbackCounter_; }

 private:
  WBASELIB::WLock lock_;
  SeqUnwrapper unwrapper_;
  int64_t windowStart_ = -1;
  // A feedback has covered numbers since the window was last set up: the
  // numbers below the window start have been reported, received or lost.
  bool covered_ = false;
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::map<int64_t, int64_t> arrivals_;
  uint8_t feedbackCounter_ = 0;
  FeedbackPacket packet_;  // reused for every build
};

}  // namespace bitrate_controller
