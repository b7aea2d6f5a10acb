// Erasure-code throughput per block next to a plain copy of the same bytes.
// Codes are (k, 2k) as the media streams build them; a block is k source
// units of framelen bytes. Counters: bytes/s of the code, and "x_memcpy",
// how many times longer the code took than memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "avqostransfer/wfec.h"

namespace {

using avqos_transfer::wfec_code;
using Clock = std::chrono::steady_clock;

struct Block {
  std::vector<std::vector<uint8_t>> units;
  std::vector<const uint8_t*> ptrs;
  Block(int k, int framelen) {
    std::mt19937 rng(11);
    units.assign(static_cast<size_t>(k), std::vector<uint8_t>(static_cast<size_t>(framelen)));
    for (auto& u : units)
      for (auto& b : u) b = static_cast<uint8_t>(rng());
    for (auto& u : units) ptrs.push_back(u.data());
  }
};

// Copies `bytes` bytes `iterations` times and returns the seconds taken.
double MemcpySeconds(size_t bytes, int64_t iterations) {
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  const auto t0 = Clock::now();
  for (int64_t i = 0; i < iterations; ++i) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Report(benchmark::State& state, size_t bytes, double seconds) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  const double copy = MemcpySeconds(bytes, state.iterations());
  state.counters["x_memcpy"] = copy > 0 ? seconds / copy : 0;
}

// All k repair units of one block.
void BM_FecEncode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int framelen = static_cast<int>(state.range(1));
  wfec_code* code = avqos_transfer::wfec_new(k, 2 * k);
  Block block(k, framelen);
  std::vector<uint8_t> out(static_cast<size_t>(framelen));
  const auto t0 = Clock::now();
  for (auto _ : state) {
    for (int i = k; i < 2 * k; ++i) {
      avqos_transfer::wfec_encode(code, block.ptrs.data(), out.data(), i, framelen);
      benchmark::DoNotOptimize(out.data());
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  Report(state, static_cast<size_t>(k) * static_cast<size_t>(framelen), secs);
  avqos_transfer::wfec_free(code);
}

// One block rebuilt with `erasures` source units replaced by repair units.
void BM_FecDecode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const int framelen = static_cast<int>(state.range(1));
  const int erasures = static_cast<int>(state.range(2));
  wfec_code* code = avqos_transfer::wfec_new(k, 2 * k);
  Block block(k, framelen);
  std::vector<std::vector<uint8_t>> recv(static_cast<size_t>(k), std::vector<uint8_t>(static_cast<size_t>(framelen)));
  std::vector<int> first_index(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) {
    // The first `erasures` source units are lost; repair units take their slots.
    const int idx = i < erasures ? k + i : i;
    first_index[static_cast<size_t>(i)] = idx;
    avqos_transfer::wfec_encode(code, block.ptrs.data(), recv[static_cast<size_t>(i)].data(), idx, framelen);
  }
  std::vector<uint8_t*> first_ptrs;
  for (auto& r : recv) first_ptrs.push_back(r.data());
  std::vector<uint8_t*> ptrs(first_ptrs);
  std::vector<int> index(first_index);
  const auto t0 = Clock::now();
  for (auto _ : state) {
    // Rebuilt slots now hold source data; the code's cost does not depend
    // on the bytes, so only the slot order and indices are restored.
    std::copy(first_ptrs.begin(), first_ptrs.end(), ptrs.begin());
    std::copy(first_index.begin(), first_index.end(), index.begin());
    benchmark::DoNotOptimize(avqos_transfer::wfec_decode(code, ptrs.data(), index.data(), framelen));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  Report(state, static_cast<size_t>(k) * static_cast<size_t>(framelen), secs);
  avqos_transfer::wfec_free(code);
}

void EncodeArgs(benchmark::internal::Benchmark* b) {
  for (int k : {4, 8, 12, 16})
    for (int len : {232, 488, 1000}) b->Args({k, len});
}

void DecodeArgs(benchmark::internal::Benchmark* b) {
  for (int k : {4, 8, 12, 16})
    for (int len : {232, 488, 1000})
      for (int e : std::set<int>{0, 1, k / 2, k}) b->Args({k, len, e});
}

BENCHMARK(BM_FecEncode)->Apply(EncodeArgs);
BENCHMARK(BM_FecDecode)->Apply(DecodeArgs);

}  // namespace
