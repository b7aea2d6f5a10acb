// Packing and unpacking cost per video sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "avqostransfer/framepacker.h"

namespace {

using namespace avqos_transfer;

struct Keep : IFramePacketCallback {
  void OnFramePacket(const uint8_t* d, uint32_t n) override {
    benchmark::DoNotOptimize(d);
    bytes += n;
  }
  uint64_t bytes = 0;
};

// Closes the loop between packer and unpacker: each packed frame goes straight into WriteFrame,
// and what the unpacker rebuilds comes back to OnFrameUnPacked, where it is counted.
struct Relay : IFramePacketCallback, IFrameUnPackCallback {
  void OnFramePacket(const uint8_t* d, uint32_t n) override { unpacker->WriteFrame(d, n); }
  void OnFrameUnPacked(bool, const uint8_t* d, uint32_t n) override {
    benchmark::DoNotOptimize(d);
    bytes += n;
  }
  // Must be set before the first frame is packed, since OnFramePacket uses it without a null
  // check.
  CFrameUnPacket* unpacker = nullptr;
  uint64_t bytes = 0;
};

std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> s(n);
  // The cast keeps the low eight bits, so index 9 gives 279 - 256 = 23, and the pattern repeats
  // every 256 bytes.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(i * 31);
  return s;
}

// Args: sample size, frame length.
void BM_PackSample(benchmark::State& state) {
  Keep keep;
  CFramePacker packer(&keep, 1);
  packer.SetFrameLen(static_cast<uint32_t>(state.range(1)));
  const auto s = Sample(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    packer.WriteSample(false, s.data(), static_cast<uint32_t>(s.size()));
    // Flushing inside the timed loop charges each sample for its own remainder.
    packer.FlushPending();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PackSample)->Args({1000, 1000})->Args({20000, 1000})->Args({20000, 488})->Args({200000, 1000});

void BM_PackAndUnpackSample(benchmark::State& state) {
  Relay relay;
  CFrameUnPacket unpacker(&relay, 1);
  // The unpacker needs the relay's address to be constructed, so the pointer back can only be
  // filled in afterwards. Declaring relay first also makes it outlive both objects that call it.
  relay.unpacker = &unpacker;
  CFramePacker packer(&relay, 1);
  packer.SetFrameLen(static_cast<uint32_t>(state.range(1)));
  const auto s = Sample(static_cast<size_t>(state.range(0)));
  // One sample with the flag set passes through before timing; the timed samples all pass false.
  packer.WriteSample(true, s.data(), static_cast<uint32_t>(s.size()));
  packer.FlushPending();
  for (auto _ : state) {
    packer.WriteSample(false, s.data(), static_cast<uint32_t>(s.size()));
    packer.FlushPending();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PackAndUnpackSample)->Args({1000, 1000})->Args({20000, 1000})->Args({20000, 488})->Args({200000, 1000});

}  // namespace
