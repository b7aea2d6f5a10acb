#pragma once
// Bitrate measurement from (time, bytes) samples, the acknowledged-bitrate
// estimator built on it, and the probe-cluster rate estimator.
#include <cstdint>
#include <map>
#include <memory_resource>
#include <optional>
#include <vector>

#include "congestioncontroller/transportfeedback.h"

namespace bitrate_controller {

// Measures a bitrate over fixed windows and smooths it with a Bayesian
// update whose trust in a sample falls with its distance from the estimate.
class KvBitrateEstimator {
 public:
  KvBitrateEstimator() = default;
  virtual ~KvBitrateEstimator() {}
  virtual void Update(int64_t nowMs, int32_t bytes);
  // Bit/s; none while there is no estimate yet.
  virtual std::optional<uint32_t> Bitrate() const;
  virtual void ExpectFastRateChange();

  // Introspection for the controller and tests.
  float EstimateKbps() const { return estimate_; }
  float Variance() const { return variance_; }

 private:
  // One window step: a sample in kbit/s, or -1 while the window is open.
  float UpdateWindow(int64_t nowMs, int32_t bytes, int64_t windowMs);

  int64_t sum_ = 0;  // wider than the bytes so a long window cannot overflow
  int32_t initialWindowMs_ = 500;
  int64_t currentWindowMs_ = 0;
  int64_t prevTimeMs_ = -1;
  float estimate_ = -1.0f;  // kbit/s, -1 = none
  float variance_ = 50.0f;
};

// The rate at which sent bytes are confirmed as received.
class AckedBitrateEstimator {
 public:
  // Entries sorted by arrival time; those without a send time are skipped.
  void OnFeedbackVector(const std::vector<PacketFeedbackEntry>& sorted);
  std::optional<uint32_t> Bitrate() const { return estimator_.Bitrate(); }
  KvBitrateEstimator& Estimator() { return estimator_; }

 private:
  KvBitrateEstimator estimator_;
};

// The rate of a probe cluster from its send and arrival times.
class ProbeBitrateEstimator {
 public:
  ProbeBitrateEstimator();
  // Bit/s, or -1 when the cluster gives no valid estimate yet.
  int32_t HandleProbe(const PacketFeedbackEntry& entry);
  // The last estimate, which is then cleared.
  std::optional<int32_t> FetchAndResetEstimate();

 private:
  struct Cluster {
    int64_t firstSendMs = INT64_MAX;
    int64_t lastSendMs = 0;
    int64_t firstReceiveMs = INT64_MAX;
    int64_t lastReceiveMs = 0;
    int64_t sizeLastSendBits = 0;
    int64_t sizeFirstReceiveBits = 0;
    int64_t sizeTotalBits = 0;
    int64_t numProbes = 0;
  };
  // Clusters come and go with probing; the pool keeps the nodes for reuse.
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::map<int32_t, Cluster> clusters_;
  std::optional<int32_t> lastEstimate_;
};

}  // namespace bitrate_controller
