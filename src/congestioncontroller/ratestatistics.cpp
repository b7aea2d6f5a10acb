/*
 * Derives two rates from packet arrivals: a smoothed throughput and the bitrate shown by a probe
 * cluster. For the throughput, bytes are summed over windows of arrival time, and each completed
 * window yields a sample that is weighed against the running estimate by variance. For probes, a
 * cluster's send and receive rates are compared once enough of it has arrived, and the result is
 * kept until fetched. Feed packets in arrival order, because a step back in time restarts the
 * throughput window. No lock is taken here, so callers must serialise access.
 */
#include "congestioncontroller/ratestatistics.h"

#include <algorithm>
#include <cmath>

#include "congestioncontroller/cclog.h"

namespace bitrate_controller {

namespace {

constexpr int64_t kSteadyWindowMs = 150;
// A sample 10% off the estimate gets uncertainty 1 and variance 1; one 50% off gets 5 and 25.
constexpr float kUncertaintyScale = 10.0f;
constexpr float kVarianceIncrease = 5.0f;
constexpr float kFastChangeVariance = 200.0f;

// Float to integer without the undefined behaviour of an out-of-range cast.
uint32_t ToUint32(float v) {
  // The negated test also sends NaN to 0.
  if (!(v > 0.0f)) return 0;
  // As a float this constant is 2^32; the next float below it, 4294967040, still fits the cast.
  if (v >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

int32_t ToInt32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// KvBitrateEstimator

float KvBitrateEstimator::UpdateWindow(int64_t nowMs, int32_t bytes, int64_t windowMs) {
  // Only the partial window is dropped here; the estimate itself survives.
  if (nowMs < prevTimeMs_) {
    prevTimeMs_ = -1;
    sum_ = 0;
    currentWindowMs_ = 0;
  }
  if (prevTimeMs_ >= 0) {
    currentWindowMs_ += nowMs - prevTimeMs_;
    // Bytes from before a gap longer than the window would understate the rate, so they are
    // dropped and no sample results: 100 ms plus a 260 ms gap leaves 360 % 150 = 60 ms.
    if (nowMs - prevTimeMs_ > windowMs) {
      sum_ = 0;
      currentWindowMs_ %= windowMs;
    }
  }
  prevTimeMs_ = nowMs;
  float sample = -1.0f;
  if (currentWindowMs_ >= windowMs) {
    // Bits per millisecond are kbit/s: 30000 bytes in 150 ms give 1600.
    sample = 8.0f * static_cast<float>(sum_) / static_cast<float>(windowMs);
    currentWindowMs_ -= windowMs;
    sum_ = 0;
  }
  // Added after the sample is taken, so the packet that closes a window counts towards the next
  // one.
  sum_ += bytes;
  return sample;
}

void KvBitrateEstimator::Update(int64_t nowMs, int32_t bytes) {
  const int64_t window = estimate_ < 0.0f ? initialWindowMs_ : kSteadyWindowMs;
  const float sample = UpdateWindow(nowMs, bytes, window);
  if (sample < 0.0f) return;
  // An estimate of 0 gives nothing to weigh a sample against (the weighting
  // would divide by it), so the sample is taken as it is.
  if (estimate_ <= 0.0f) {
    estimate_ = sample;
    return;
  }
  // The further a sample strays, the less it counts. With estimate 1000 and variance 4 (predicted
  // 9), a sample of 900 has variance 1 and moves the estimate to 910, while a sample of 500 has
  // variance 25 and moves it only to about 868.
  const float uncertainty = kUncertaintyScale * std::fabs(estimate_ - sample) / estimate_;
  const float sampleVariance = uncertainty * uncertainty;
  const float predVariance = variance_ + kVarianceIncrease;
  estimate_ = (sampleVariance * estimate_ + predVariance * sample) / (sampleVariance + predVariance);
  variance_ = sampleVariance * predVariance / (sampleVariance + predVariance);
}

std::optional<uint32_t> KvBitrateEstimator::Bitrate() const {
  // Negative means no sample yet; 0 is a real estimate and is returned as such.
  if (estimate_ < 0.0f) return std::nullopt;
  return ToUint32(estimate_ * 1000.0f);
}

// A larger variance makes the next sample count for more: in the case above, 500 would pull the
// estimate to about 553 instead of 868.
void KvBitrateEstimator::ExpectFastRateChange() { variance_ += kFastChangeVariance; }

// ---------------------------------------------------------------------------
// AckedBitrateEstimator

void AckedBitrateEstimator::OnFeedbackVector(const std::vector<PacketFeedbackEntry>& sorted) {
  for (const PacketFeedbackEntry& e : sorted) {
    // Not found in the send history, so its size is not known.
    if (e.sendTimeMs == -1) continue;
    const int32_t bytes = e.payloadSize > static_cast<uint32_t>(INT32_MAX)
                              ? INT32_MAX
                              : static_cast<int32_t>(e.payloadSize);
    estimator_.Update(e.arrivalTimeMs, bytes);
  }
}

// ---------------------------------------------------------------------------
// ProbeBitrateEstimator

ProbeBitrateEstimator::ProbeBitrateEstimator() : clusters_(&pool_) {}

int32_t ProbeBitrateEstimator::HandleProbe(const PacketFeedbackEntry& entry) {
  constexpr int64_t kMaxClusterHistoryMs = 1000;
  constexpr int64_t kMaxProbeIntervalMs = 1000;
  constexpr float kMaxValidRatio = 2.0f;
  constexpr float kMinRatioForUnsaturatedLink = 0.9f;
  constexpr float kTargetUtilizationFraction = 0.95f;

  // Clusters silent for over a second before this arrival are forgotten, which bounds the map; a
  // reused id then starts from nothing.
  for (auto it = clusters_.begin(); it != clusters_.end();) {
    if (it->second.lastReceiveMs < entry.arrivalTimeMs - kMaxClusterHistoryMs)
      it = clusters_.erase(it);
    else
      ++it;
  }

  const int32_t clusterId = entry.pacing.probeClusterId;
  const int64_t bits = int64_t{entry.payloadSize} * 8;
  Cluster& c = clusters_[clusterId];
  if (entry.sendTimeMs < c.firstSendMs) c.firstSendMs = entry.sendTimeMs;
  if (entry.sendTimeMs > c.lastSendMs) {
    c.lastSendMs = entry.sendTimeMs;
    c.sizeLastSendBits = bits;
  }
  if (entry.arrivalTimeMs < c.firstReceiveMs) {
    c.firstReceiveMs = entry.arrivalTimeMs;
    c.sizeFirstReceiveBits = bits;
  }
  if (entry.arrivalTimeMs > c.lastReceiveMs) c.lastReceiveMs = entry.arrivalTimeMs;
  c.sizeTotalBits += bits;
  c.numProbes += 1;

  // 80% of the planned cluster is enough, so some loss is tolerated: 5 probes and 5000 bytes need
  // 4 probes and 32000 bits. Unknown minimums of -1 truncate to 0.
  const int64_t minProbes = int64_t{entry.pacing.probeClusterMinProbes} * 80 / 100;
  const int64_t minBits = (int64_t{entry.pacing.probeClusterMinBytes} * 80 / 100) * 8;
  if (c.numProbes < minProbes || c.sizeTotalBits < minBits) return -1;

  const int64_t sendInterval = c.lastSendMs - c.firstSendMs;
  const int64_t receiveInterval = c.lastReceiveMs - c.firstReceiveMs;
  // Both intervals are divisors below, so zero must be turned away here.
  if (sendInterval <= 0 || sendInterval > kMaxProbeIntervalMs || receiveInterval <= 0 ||
      receiveInterval > kMaxProbeIntervalMs) {
    CC_LOG(2,
           "Probing unsuccessful, invalid send/receive interval [cluster id: %d ] [send "
           "interval:%d ms] [receive interval: %d",
           clusterId, static_cast<int>(sendInterval), static_cast<int>(receiveInterval));
    return -1;
  }
  // N packets span N - 1 gaps, so one packet is left out on each side: the last sent, and the
  // first received.
  const float sendBits = static_cast<float>(c.sizeTotalBits - c.sizeLastSendBits);
  const float receiveBits = static_cast<float>(c.sizeTotalBits - c.sizeFirstReceiveBits);
  const float sendRate = sendBits / static_cast<float>(sendInterval) * 1000.0f;
  const float receiveRate = receiveBits / static_cast<float>(receiveInterval) * 1000.0f;
  const float ratio = receiveRate / sendRate;
  if (ratio > kMaxValidRatio) {
    CC_LOG(2,
           "Probing unsuccessful, receive/send ratio too high  [cluster id: %d ] [send:%d bytes "
           "/ ms = %d %d kb/s][receive: %d bytes / ms = %d kb/s]  [ratio: %d = %d > "
           "kMaxValidRatio (%d)]",
           clusterId, ToInt32(sendBits / 8), static_cast<int>(sendInterval),
           ToInt32(sendRate / 1000), ToInt32(receiveBits / 8),
           ToInt32(receiveRate / 1000), ToInt32(ratio), ToInt32(ratio),
           static_cast<int>(kMaxValidRatio));
    return -1;
  }
  CC_LOG(2,
         "Probing successful [cluster id:%d  ] [send: %d  bytes /%d ms = %d kb/s][receive:%d  "
         "bytes /%d  ms = %d kb/s]",
         clusterId, ToInt32(sendBits / 8), static_cast<int>(sendInterval),
         ToInt32(sendRate / 1000), ToInt32(receiveBits / 8),
         static_cast<int>(receiveInterval), ToInt32(receiveRate / 1000));
  // Receiving clearly slower than sending means the link was saturated, so the target stays a
  // little below its rate. Ten 1000-byte packets sent over 9 ms and received over 18 ms give 8 and
  // 4 Mbit/s; 4 is under 7.2, so the result is 3.8 Mbit/s.
  float estimate = receiveRate < kMinRatioForUnsaturatedLink * sendRate
                       ? kTargetUtilizationFraction * receiveRate
                       : std::min(receiveRate, sendRate);
  lastEstimate_ = ToInt32(estimate);
  return *lastEstimate_;
}

// Hands out each result once. A failed probe leaves an earlier unfetched result in place, and a
// newer success replaces it.
std::optional<int32_t> ProbeBitrateEstimator::FetchAndResetEstimate() {
  std::optional<int32_t> estimate = lastEstimate_;
  lastEstimate_.reset();
  return estimate;
}

}  // namespace bitrate_controller
