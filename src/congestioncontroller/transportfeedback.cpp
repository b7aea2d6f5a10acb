/*
 * Matches sent packets with the arrival times that feedback reports for them. AddSentPacket stores
 * size, pacing and send time under the unwrapped sequence number; OnFeedback turns base times and
 * tick deltas into arrival times on a local millisecond scale, looks each number up and refills
 * lastFeedback_. A reported arrival takes its entry out of the history, while a reported loss
 * leaves it there, so a later feedback can still report that packet as arrived.
 */
#include "congestioncontroller/transportfeedback.h"

#include <algorithm>
#include <cstdlib>

#include "congestioncontroller/cclog.h"
#include "congestioncontroller/timeclock.h"

namespace bitrate_controller {

// ---------------------------------------------------------------------------
// SentPacketHistory

SentPacketHistory::SentPacketHistory(webrtc::Clock* clock) : clock_(clock), history_(&pool_) {}

void SentPacketHistory::AddAndPrune(PacketFeedbackEntry entry) {
  const int64_t now = clock_->NowMs();
  // Pruning starts at the lowest number and stops at the first entry that is young enough. It runs
  // only when a packet is added.
  while (!history_.empty() && now - history_.begin()->second.creationTimeMs > kMaxAgeMs)
    history_.erase(history_.begin());
  entry.longSequenceNumber = unwrapper_.Unwrap(entry.sequenceNumber);
  history_.emplace(entry.longSequenceNumber, entry);
}

bool SentPacketHistory::MarkSent(uint16_t sequenceNumber, int64_t sendTimeMs) {
  auto it = history_.find(unwrapper_.Unwrap(sequenceNumber));
  if (it == history_.end()) return false;
  it->second.sendTimeMs = sendTimeMs;
  return true;
}

bool SentPacketHistory::LookUp(PacketFeedbackEntry* entry, bool remove) {
  auto it = history_.find(unwrapper_.Unwrap(entry->sequenceNumber));
  if (it == history_.end()) return false;
  // The stored entry overwrites the caller's whole, so the reported arrival time is saved first
  // and put back. On a miss the caller's entry stays as it was.
  const int64_t arrival = entry->arrivalTimeMs;
  *entry = it->second;
  entry->arrivalTimeMs = arrival;
  if (remove) history_.erase(it);
  return true;
}

// ---------------------------------------------------------------------------
// KvTransportFeedbackAdapter

KvTransportFeedbackAdapter::KvTransportFeedbackAdapter(webrtc::Clock* clock)
    : history_(clock), clock_(clock) {
  lastFeedback_.reserve(512);
}

KvTransportFeedbackAdapter::~KvTransportFeedbackAdapter() = default;

void KvTransportFeedbackAdapter::AddSentPacket(uint32_t /*streamId*/, uint16_t sequenceNumber,
                                               uint32_t length, const PacingInfo& pacing) {
  WBASELIB::WAutoLock guard(&lock_);
  const int64_t now = clock_->NowMs();
  PacketFeedbackEntry entry;
  entry.creationTimeMs = now;
  entry.sequenceNumber = sequenceNumber;
  entry.payloadSize = length;
  entry.pacing = pacing;
  history_.AddAndPrune(entry);
  history_.MarkSent(sequenceNumber, now);
}

void KvTransportFeedbackAdapter::OnFeedback(const FeedbackPacket& packet) {
  constexpr int64_t kPeriod = FeedbackPacket::kTimeWrapPeriodUs;
  const int64_t base = packet.BaseTimeUs();
  const int64_t now = clock_->NowMs();
  if (!lastBaseTimeUs_) {
    // The first feedback is anchored at local time; later ones move that anchor by the difference
    // of their base times.
    currentOffsetMs_ = now;
  } else {
    int64_t delta = base - *lastBaseTimeUs_;
    // Takes the shorter way round the wrap. With a long period P, a base going from P - 1000 to
    // 500 gives 1500 - P, and adding P makes it 1500.
    if (std::llabs(delta - kPeriod) < std::llabs(delta)) {
      delta -= kPeriod;
    } else if (std::llabs(delta + kPeriod) < std::llabs(delta)) {
      delta += kPeriod;
    }
    currentOffsetMs_ += delta / 1000;
  }
  lastBaseTimeUs_ = base;

  lastFeedback_.clear();
  if (packet.StatusCount() == 0) {
    CC_LOG(2, "Empty transport feedback packet received.");
    return;
  }
  lastFeedback_.reserve(packet.StatusCount());

  WBASELIB::WAutoLock guard(&lock_);
  uint16_t n = packet.BaseSequence();
  int64_t offsetUs = 0;
  int failures = 0;
  auto lookUp = [&](uint16_t seq, int64_t arrivalMs, bool remove) {
    PacketFeedbackEntry entry;
    entry.arrivalTimeMs = arrivalMs;
    entry.sequenceNumber = seq;
    // A number reported lost that the history does not hold never went out
    // (the pacer dropped its unit for want of a buffer): it carries nothing
    // for the estimators, which skip lost packets, and is no failure. Only an
    // arrival that cannot be matched with its send time is lost to them.
    if (!history_.LookUp(&entry, remove) && arrivalMs != -1) {
      CC_LOG(2, "GetFeedback failed,seq = %d", seq);
      ++failures;
    }
    lastFeedback_.push_back(entry);
  };
  for (const FeedbackPacket::ReceivedPacket& p : packet.ReceivedPackets()) {
    // The numbers between two arrivals are reported lost, with arrival -1. The 16-bit counter
    // wraps from 65535 to 0 by itself, so arrivals must come in sequence order.
    for (; n != p.sequenceNumber; ++n) lookUp(n, -1, false);
    // Summed in microseconds and divided only on use, so rounding does not pile up: three steps of
    // 600 us give 0, 1 and 1 ms.
    offsetUs += int64_t{p.deltaTicks} * FeedbackPacket::kDeltaTickUs;
    lookUp(p.sequenceNumber, currentOffsetMs_ + offsetUs / 1000, true);
    n = static_cast<uint16_t>(p.sequenceNumber + 1);
  }
  if (failures > 0)
    CC_LOG(2, "Failed to lookup send time for %d packet . Send time history too small?", failures);
}

}  // namespace bitrate_controller
