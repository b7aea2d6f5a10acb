// FEC group encoder and decoder per packet, with the heap allocations made
// inside the timed loop reported as a counter (expected 0 once warmed up).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "avqostransfer/fecdecoder.h"
#include "avqostransfer/fecencoder.h"

#include "testing/allocationcounter.h"

namespace {
using namespace avqos_transfer;

// Times a single Encode or Write call of the FEC code in two separate benchmarks. Both run many
// frames untimed first, and the allocation count is read after that, so start-up allocations stay
// out of the counter. The encoder benchmark supplies time through a plain integer that its loop
// advances by hand, and the decoder is handed a similar integer with each frame. Decoded units go
// to a callback that sums their first bytes.
uint32_t FakeNow(void* ctx) { return *static_cast<uint32_t*>(ctx); }

class Sink : public IFecDecoderCallback {
 public:
  void OnFecFrame(const uint8_t* unit, int, uint16_t, uint8_t) override { sum += unit[0]; }
  uint64_t sum = 0;
};

// Args: k, framelen, NACK store on/off.
void BM_FecEncode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  uint32_t now = 0;
  WFecEncoder enc;
  enc.SetClock(FakeNow, &now);
  enc.AdjustFECParam(k, k / 2, len, k);
  enc.SetNackEnabled(state.range(2) != 0);
  // Output room for two frames of len + 2 bytes per Encode call: 2004 bytes when len is 1000.
  std::vector<uint8_t> unit(len, 0x11), out(2 * (len + 2));
  int count = 0, stride = 0;
  for (int i = 0; i < 4000; ++i, ++now) enc.Encode(unit.data(), len, out.data(), &count, &stride);
  const long before = testing_support::HeapAllocations();
  for (auto _ : state) {
    unit[0] = static_cast<uint8_t>(now);
    enc.Encode(unit.data(), len, out.data(), &count, &stride);
    benchmark::DoNotOptimize(out.data());
    ++now;
  }
  state.counters["allocs"] = static_cast<double>(testing_support::HeapAllocations() - before);
  state.SetBytesProcessed(state.iterations() * len);
}
BENCHMARK(BM_FecEncode)->Args({4, 1000, 0})->Args({8, 1000, 1})->Args({16, 488, 1})->Args({8, 232, 1});

// Decoder fed by the encoder with `loss` per mille of frames lost (rebuilt
// by repair); pre-encoded so the loop times the decoder only.
void BM_FecDecode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  const int lossPerMille = static_cast<int>(state.range(2));
  WFecEncoder enc;
  enc.AdjustFECParam(k, k / 2, len, k);
  std::vector<uint8_t> unit(len, 0x22), out(2 * (len + 2));
  const int units = k * 1024;  // one full turn of the group sequence
  std::vector<uint8_t> frames;
  frames.reserve(static_cast<size_t>(units) * 2 * (len + 2));
  uint32_t rng = 7;
  int count = 0, stride = 0;
  for (int u = 0; u < units; ++u) {
    unit[0] = static_cast<uint8_t>(u);
    enc.Encode(unit.data(), len, out.data(), &count, &stride);
    for (int i = 0; i < count; ++i) {
      rng = rng * 1103515245u + 12345u;
      // The seed is fixed, so each run drops the same frames. The generator's low bits repeat
      // quickly, hence the shift. The remainder lies in 0 to 999: a loss of 50 drops about 5
      // percent, and 0 drops none.
      if (static_cast<int>((rng >> 8) % 1000) < lossPerMille) continue;
      frames.insert(frames.end(), out.begin() + i * stride, out.begin() + (i + 1) * stride);
    }
  }
  // Frames lie back to back and are found by index times stride, so this relies on every Encode
  // having reported the same stride.
  const size_t nFrames = frames.size() / stride;
  Sink sink;
  WFecDecoder dec(&sink);
  dec.SetFECParam(k, k / 2, k, len);
  uint32_t now = 0;
  size_t i = 0;
  for (size_t w = 0; w < nFrames; ++w, ++now) dec.Write(frames.data() + w * stride, stride, now);
  const long before = testing_support::HeapAllocations();
  for (auto _ : state) {
    dec.Write(frames.data() + i * stride, stride, now);
    // The replay starts again at frame 0 while now runs on, so sequence numbers repeat but time
    // does not restart.
    if (++i == nFrames) i = 0;
    ++now;
  }
  state.counters["allocs"] = static_cast<double>(testing_support::HeapAllocations() - before);
  benchmark::DoNotOptimize(sink.sum);
  state.SetBytesProcessed(state.iterations() * len);
}
BENCHMARK(BM_FecDecode)->Args({4, 1000, 0})->Args({8, 1000, 50})->Args({16, 488, 100});

}  // namespace
