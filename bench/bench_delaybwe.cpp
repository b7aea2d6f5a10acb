// Cost of one delay-based estimation step: one sorted feedback vector of
// `n` packets (about 100 ms of video at a few Mbit/s) per iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "congestioncontroller/delaybasedbwe.h"

using namespace bitrate_controller;

static void BM_DelayBasedBwePerFeedbackVector(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  KvDelayBasedBwe bwe;
  bwe.SetStartBitrate(3000000);
  std::vector<PacketFeedbackEntry> feedback(static_cast<size_t>(n));
  int64_t now = 1700000000000;
  uint16_t seq = 0;
  int64_t round = 0;
  for (auto _ : state) {
    // 100 ms of packets, evenly sent, with a small periodic queueing wobble
    // so that the detector and rate controller walk all their states.
    for (int i = 0; i < n; ++i) {
      PacketFeedbackEntry& e = feedback[static_cast<size_t>(i)];
      e.sendTimeMs = now + i * 100 / n;
      e.arrivalTimeMs = e.sendTimeMs + 40 + ((round / 20) % 2 ? i / 8 : 0);
      e.creationTimeMs = e.sendTimeMs;
      e.sequenceNumber = seq++;
      e.payloadSize = 1200;
    }
    now += 100;
    ++round;
    benchmark::DoNotOptimize(bwe.OnFeedbackVector(feedback, 3000000u, now + 50));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DelayBasedBwePerFeedbackVector)->Arg(10)->Arg(40)->Arg(200);
