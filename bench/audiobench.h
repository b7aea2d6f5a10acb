#pragma once
// Helpers of the audio benchmarks: per-block timings of a road and of a
// reference doing the same work, measured in the same loop (one block of each
// per iteration, so that both see the same load of a shared machine), and
// heap-call counts of the steady state.
//
// Include from exactly one source file of a program: with
// testing/allocationcounter.h it replaces the global allocation functions.
#include <benchmark/benchmark.h>
#include <opus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <ctime>
#include <vector>

#include "testing/allocationcounter.h"

namespace bench_support {

// Every malloc, calloc and realloc of the program, C libraries included
// (libopus, libresample and the echo canceller allocate through them, not
// through operator new). -1 when the count cannot be kept (sanitizer builds,
// whose runtime owns malloc).
inline std::atomic<long> g_mallocCalls{0};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline long MallocCalls() { return -1; }
#else
inline long MallocCalls() { return g_mallocCalls.load(std::memory_order_relaxed); }
#endif

using Clock = std::chrono::steady_clock;

// Per-block times of one side, kept in storage reserved before the run, and
// the heap calls made inside the timed blocks.
class Timings {
 public:
  static constexpr size_t kMaxBlocks = size_t{1} << 21;
  Timings() { ns_.reserve(kMaxBlocks); }
  // Runs and times one block; answers its seconds.
  template <class F>
  double Block(F&& f) {
    const long news0 = testing_support::HeapAllocations();
    const long mallocs0 = MallocCalls();
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    f();
    const auto t1 = Clock::now();
    cpuSeconds_ += ThreadCpuSeconds() - cpu0;
    news_ += testing_support::HeapAllocations() - news0;
    mallocs_ += MallocCalls() - mallocs0;
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    if (ns_.size() < ns_.capacity()) ns_.push_back(ns);
    totalNs_ += ns;
    ++blocks_;
    return ns / 1e9;
  }
  uint64_t Blocks() const { return blocks_; }
  double TotalSeconds() const { return totalNs_ / 1e9; }
  // Processing time over audio time.
  double RealTimeFactor(double blockSeconds) const { return blocks_ ? TotalSeconds() / (blocks_ * blockSeconds) : 0; }
  double P99Micros() {
    if (ns_.empty()) return 0;
    std::sort(ns_.begin(), ns_.end());
    return ns_[std::min(ns_.size() - 1, ns_.size() * 99 / 100)] / 1000;
  }
  // The same from the thread's CPU time, which a loaded machine's waits for
  // a core do not inflate (it includes a clock read per block).
  double CpuRealTimeFactor(double blockSeconds) const { return blocks_ ? cpuSeconds_ / (blocks_ * blockSeconds) : 0; }
  double NewsPerBlock() const { return blocks_ ? static_cast<double>(news_) / blocks_ : 0; }
  double MallocsPerBlock() const {
    if (MallocCalls() < 0) return -1;
    return blocks_ ? static_cast<double>(mallocs_) / blocks_ : 0;
  }

 private:
  static double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  }

  std::vector<double> ns_;
  double totalNs_ = 0;
  double cpuSeconds_ = 0;
  uint64_t blocks_ = 0;
  long news_ = 0;
  long mallocs_ = 0;
};

// Writes the figures of a road and of its reference side by side. The
// benchmark's own time column is the road's time per block (manual time).
// Heap calls are the road's, per block, after its warm-up: 0 expected.
inline void Report(benchmark::State& state, Timings& road, Timings& ref, double blockSeconds) {
  state.counters["rtf"] = road.RealTimeFactor(blockSeconds);
  state.counters["cpu_rtf"] = road.CpuRealTimeFactor(blockSeconds);
  state.counters["p99_us"] = road.P99Micros();
  state.counters["ref_rtf"] = ref.RealTimeFactor(blockSeconds);
  state.counters["ref_cpu_rtf"] = ref.CpuRealTimeFactor(blockSeconds);
  state.counters["ref_p99_us"] = ref.P99Micros();
  state.counters["news_per_block"] = road.NewsPerBlock();
  state.counters["mallocs_per_block"] = road.MallocsPerBlock();
}

// The Opus encoder exactly as the program sets it up (constant bit rate,
// complexity 10, voice application up to 24 kbit/s): the bare reference of
// the capture road and of the other codec.
inline OpusEncoder* MakeProgramOpusEncoder(int32_t rate, int channels, int32_t bitRate) {
  int err = 0;
  OpusEncoder* enc =
      opus_encoder_create(rate, channels, bitRate <= 24000 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO, &err);
  if (enc == nullptr || err != OPUS_OK) return nullptr;
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitRate));
  opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(enc, OPUS_SET_VBR(0));
  opus_encoder_ctl(enc, OPUS_SET_VBR_CONSTRAINT(1));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(enc, OPUS_SET_FORCE_CHANNELS(OPUS_AUTO));
  opus_encoder_ctl(enc, OPUS_SET_DTX(0));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(0));
  opus_encoder_ctl(enc, OPUS_SET_LSB_DEPTH(16));
  opus_encoder_ctl(enc, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_ARG));
  return enc;
}

}  // namespace bench_support

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Counting wrappers over the C library's allocator; free and the aligned
// forms stay the library's own (they work on the same heap).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) noexcept {
  bench_support::g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t count, size_t n) noexcept {
  bench_support::g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, n);
}
extern "C" void* realloc(void* p, size_t n) noexcept {
  bench_support::g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
#endif
