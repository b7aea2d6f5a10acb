// Erasure-code throughput next to a plain copy of the same bytes.
//
// Codes are (k, 2k) as the media streams build them; a block is k source
// units of `len` bytes. Every arithmetic path this CPU runs is measured, and
// so is a plain multiply-table loop (one lookup and one read-modify-write per
// byte, the classic packet-level method) as the baseline.
//
// Counters: MB_s, megabytes of source data per second; memcpy_MB_s, memcpy
// of the same bytes. Encode rows also time the plain loop on the same block
// and placement in the same rounds as the path, the two taking turns at
// going first (a round is a few blocks of each, about a quarter of a
// megabyte of multiply-adds): loop_MB_s, the loop's speed; x_loop, the
// median of the rounds' ratios (loop time over path time); x_loop_min, the
// ratio of the two sides' fastest rounds (what each does undisturbed). Timing both in the same rounds keeps a slow spell of the
// machine, or of the loop itself (now and then the CPU predicts for a while
// that the loop's next source load depends on the byte it just stored, and
// the loop runs several times slower), from landing on one side only.
//
// Placements: "apart" gives every buffer its own cache-line aligned
// allocation; "4k" puts every buffer at the same offset modulo 4096 (source
// and target addresses alias in the low 12 bits); "odd" starts each buffer at
// an odd address.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "avqostransfer/wfec.h"

namespace {

using avqos_transfer::wfec_code;
using avqos_transfer::wfec_path;
using Clock = std::chrono::steady_clock;

enum Placement { kApart = 0, kAlias4k = 1, kOdd = 2 };
const char* const kPlacementNames[] = {"apart", "4k", "odd"};

// `count` buffers of `len` bytes placed as asked, filled with seeded noise.
struct Buffers {
  std::vector<uint8_t> arena;
  std::vector<uint8_t*> ptrs;
  Buffers(int count, size_t len, Placement placement) {
    const size_t stride4k = (len + 4095) / 4096 * 4096;
    const size_t stride = placement == kAlias4k ? stride4k : (len + 63) / 64 * 64 + 64;
    arena.assign(static_cast<size_t>(count) * stride + 4096 + 64, 0);
    auto base = reinterpret_cast<uintptr_t>(arena.data());
    const uintptr_t aligned = (base + 4095) / 4096 * 4096;
    uint8_t* start = arena.data() + (aligned - base);
    std::mt19937 rng(11);
    for (int i = 0; i < count; ++i) {
      uint8_t* p = start + static_cast<size_t>(i) * stride;
      if (placement == kOdd) p += 1 + 2 * static_cast<size_t>(i % 16);
      ptrs.push_back(p);
      for (size_t b = 0; b < len; ++b) p[b] = static_cast<uint8_t>(rng());
    }
  }
};

// Seconds that memcpy of `bytes` takes, per iteration.
double MemcpySecondsPerIteration(size_t bytes) {
  static std::map<size_t, double> cache;
  if (auto it = cache.find(bytes); it != cache.end()) return it->second;
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  int64_t iterations = 0;
  const auto t0 = Clock::now();
  double secs = 0;
  do {
    for (int i = 0; i < 64; ++i) {
      std::memcpy(b.data(), a.data(), bytes);
      benchmark::DoNotOptimize(b.data());
      benchmark::ClobberMemory();
    }
    iterations += 64;
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (secs < 0.05);
  return cache[bytes] = secs / static_cast<double>(iterations);
}

void Report(benchmark::State& state, size_t source_bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source_bytes));
  state.counters["MB_s"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                  static_cast<double>(source_bytes) / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["memcpy_MB_s"] = static_cast<double>(source_bytes) / 1e6 /
                                  MemcpySecondsPerIteration(source_bytes);
}

// ---- The baseline: one multiply-table lookup and one read-modify-write per byte ----
struct PlainTable {
  uint8_t mul[256][256];
  PlainTable() {
    uint8_t exp[510];
    int log[256] = {};
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = exp[i + 255] = static_cast<uint8_t>(x);
      log[x] = i;
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) mul[a][b] = (a == 0 || b == 0) ? 0 : exp[log[a] + log[b]];
  }
};
const PlainTable& Plain() {
  static const PlainTable t;
  return t;
}

void PlainAddmul(uint8_t* dst, const uint8_t* src, uint8_t c, size_t sz) {
  const uint8_t* row = Plain().mul[c];
  size_t i = 0;
  for (; i + 16 <= sz; i += 16) {
    dst[i + 0] ^= row[src[i + 0]];
    dst[i + 1] ^= row[src[i + 1]];
    dst[i + 2] ^= row[src[i + 2]];
    dst[i + 3] ^= row[src[i + 3]];
    dst[i + 4] ^= row[src[i + 4]];
    dst[i + 5] ^= row[src[i + 5]];
    dst[i + 6] ^= row[src[i + 6]];
    dst[i + 7] ^= row[src[i + 7]];
    dst[i + 8] ^= row[src[i + 8]];
    dst[i + 9] ^= row[src[i + 9]];
    dst[i + 10] ^= row[src[i + 10]];
    dst[i + 11] ^= row[src[i + 11]];
    dst[i + 12] ^= row[src[i + 12]];
    dst[i + 13] ^= row[src[i + 13]];
    dst[i + 14] ^= row[src[i + 14]];
    dst[i + 15] ^= row[src[i + 15]];
  }
  for (; i < sz; ++i) dst[i] ^= row[src[i]];
}

// All k repair units of one block with the plain loop and the code's matrix.
void PlainLoopEncode(const wfec_code* code, const std::vector<uint8_t*>& bufs, int k, size_t sz) {
  uint8_t* out = bufs[static_cast<size_t>(k)];
  for (int i = k; i < 2 * k; ++i) {
    const uint8_t* row = code->enc_matrix + static_cast<size_t>(i) * static_cast<size_t>(k);
    std::memset(out, 0, sz);
    for (int j = 0; j < k; ++j)
      if (row[j] != 0) PlainAddmul(out, bufs[static_cast<size_t>(j)], row[j], sz);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

// Seconds that `blocks` runs of `encode` take.
template <class F>
double TimeBlocks(int blocks, F&& encode) {
  const auto t0 = Clock::now();
  for (int b = 0; b < blocks; ++b) encode();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Multiply-add bytes (k source units into each of k repair units) per round.
constexpr double kRoundWorkBytes = 256 * 1024;
// Rounds per encode row: each round also runs the much slower plain loop,
// so the count is fixed rather than grown to a minimum time of the path.
constexpr int kEncodeRounds = 200;

// All k repair units of one block on one path, in rounds with the plain loop.
void EncodeOnPath(benchmark::State& state, wfec_path path) {
  const int k = static_cast<int>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  const auto placement = static_cast<Placement>(state.range(2));
  const size_t sz = static_cast<size_t>(len);
  avqos_transfer::wfec_use_path(path);
  wfec_code* code = avqos_transfer::wfec_new(k, 2 * k);
  Buffers bufs(k + 1, sz, placement);
  uint8_t* out = bufs.ptrs[static_cast<size_t>(k)];
  std::vector<const uint8_t*> src(bufs.ptrs.begin(), bufs.ptrs.begin() + k);
  Plain();
  auto onPath = [&] {
    for (int i = k; i < 2 * k; ++i) {
      avqos_transfer::wfec_encode(code, src.data(), out, i, len);
      benchmark::DoNotOptimize(out);
      benchmark::ClobberMemory();
    }
  };
  auto onLoop = [&] { PlainLoopEncode(code, bufs.ptrs, k, sz); };
  const int blocks = std::max(1, static_cast<int>(kRoundWorkBytes / (static_cast<double>(k) * k * len)));
  // One untimed round of each: tables, code and buffers in place.
  TimeBlocks(blocks, onPath);
  TimeBlocks(blocks, onLoop);
  std::vector<double> ratios, pathRounds, loopRounds;
  ratios.reserve(kEncodeRounds);
  pathRounds.reserve(kEncodeRounds);
  loopRounds.reserve(kEncodeRounds);
  double pathSecs = 0, loopSecs = 0;
  for (auto _ : state) {
    const bool pathFirst = ratios.size() % 2 == 0;
    double loop = pathFirst ? 0 : TimeBlocks(blocks, onLoop);
    const double onPathSecs = TimeBlocks(blocks, onPath);
    if (pathFirst) loop = TimeBlocks(blocks, onLoop);
    state.SetIterationTime(onPathSecs);
    pathSecs += onPathSecs;
    loopSecs += loop;
    pathRounds.push_back(onPathSecs);
    loopRounds.push_back(loop);
    ratios.push_back(loop / onPathSecs);
  }
  const double bytes = static_cast<double>(state.iterations()) * blocks * k * static_cast<double>(sz);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB_s"] = bytes / 1e6 / pathSecs;
  state.counters["loop_MB_s"] = bytes / 1e6 / loopSecs;
  state.counters["memcpy_MB_s"] = static_cast<double>(k) * static_cast<double>(sz) / 1e6 /
                                  MemcpySecondsPerIteration(static_cast<size_t>(k) * sz);
  std::sort(ratios.begin(), ratios.end());
  state.counters["x_loop"] = ratios[ratios.size() / 2];
  state.counters["x_loop_min"] = *std::min_element(loopRounds.begin(), loopRounds.end()) /
                                 *std::min_element(pathRounds.begin(), pathRounds.end());
  state.SetLabel(kPlacementNames[placement]);
  avqos_transfer::wfec_free(code);
}

// One block rebuilt with `erasures` source units replaced by repair units.
void DecodeOnPath(benchmark::State& state, wfec_path path) {
  const int k = static_cast<int>(state.range(0));
  const int len = static_cast<int>(state.range(1));
  const int erasures = static_cast<int>(state.range(2));
  const size_t sz = static_cast<size_t>(len);
  avqos_transfer::wfec_use_path(path);
  wfec_code* code = avqos_transfer::wfec_new(k, 2 * k);
  Buffers source(k, sz, kApart);
  Buffers recv(k, sz, kApart);
  std::vector<const uint8_t*> src(source.ptrs.begin(), source.ptrs.end());
  std::vector<int> first_index(static_cast<size_t>(k));
  for (int i = 0; i < k; ++i) {
    // The first `erasures` source units are lost; repair units take their slots.
    const int idx = i < erasures ? k + i : i;
    first_index[static_cast<size_t>(i)] = idx;
    avqos_transfer::wfec_encode(code, src.data(), recv.ptrs[static_cast<size_t>(i)], idx, len);
  }
  std::vector<uint8_t*> ptrs(recv.ptrs);
  std::vector<int> index(first_index);
  for (auto _ : state) {
    // Rebuilt slots now hold source data; the cost does not depend on the
    // bytes, so only the slot order and indices are restored.
    std::copy(recv.ptrs.begin(), recv.ptrs.end(), ptrs.begin());
    std::copy(first_index.begin(), first_index.end(), index.begin());
    benchmark::DoNotOptimize(avqos_transfer::wfec_decode(code, ptrs.data(), index.data(), len));
    benchmark::ClobberMemory();
  }
  Report(state, static_cast<size_t>(k) * sz);
  avqos_transfer::wfec_free(code);
}

// Wire-sized units with the streams' k, and large blocks.
void EncodeArgs(benchmark::internal::Benchmark* b) {
  for (int placement : {kApart, kAlias4k, kOdd}) {
    for (int k : {4, 8, 16})
      for (int len : {1000, 1200}) b->Args({k, len, placement});
    b->Args({8, 65536, placement});
  }
}

void DecodeArgs(benchmark::internal::Benchmark* b) {
  for (int k : {4, 8, 16})
    for (int len : {1000, 1200})
      for (int e : {1, k / 2, k}) b->Args({k, len, e});
  for (int e : {1, 4, 8}) b->Args({8, 65536, e});
}

const bool registered = [] {
  for (wfec_path p : {wfec_path::scalar, wfec_path::ssse3, wfec_path::avx2, wfec_path::gfni, wfec_path::gfni512}) {
    if (!avqos_transfer::wfec_path_supported(p)) continue;
    const std::string name = avqos_transfer::wfec_path_name(p);
    benchmark::RegisterBenchmark(("FecEncode/" + name).c_str(), EncodeOnPath, p)
        ->Apply(EncodeArgs)
        ->Iterations(kEncodeRounds)
        ->UseManualTime();
  }
  for (wfec_path p : {wfec_path::scalar, wfec_path::ssse3, wfec_path::avx2, wfec_path::gfni, wfec_path::gfni512}) {
    if (!avqos_transfer::wfec_path_supported(p)) continue;
    const std::string name = avqos_transfer::wfec_path_name(p);
    benchmark::RegisterBenchmark(("FecDecode/" + name).c_str(), DecodeOnPath, p)->Apply(DecodeArgs);
  }
  return true;
}();

}  // namespace
