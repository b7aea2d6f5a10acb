// 720p30 H.264 through the capture-and-encode channel (driver check, picture
// pool, processor thread, encoder thread, x264 through the codec selection)
// beside bare x264 encoding the same I420 pictures with the parameters the
// wrapper builds for the same record. Pictures enter the channel at 30 a
// second, as a camera gives them, so both rows report process CPU time per
// encoded frame; "allocs/frame" counts heap allocations per frame after
// warm-up (0 is the goal).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "testing/allocationcounter.h"
#include "videobench.h"
#include "wvideo/wvideo.h"

namespace {

using namespace videobench;
constexpr int kWarmUpFrames = 10;


Video_CapEnc_Param ChannelParam() {
  Video_CapEnc_Param p;
  p.nProfile = 0;
  p.CapParam.nWidth = kW;
  p.CapParam.nHeight = kH;
  p.CapParam.nFrameRate = kFps;
  p.CapParam.nVideoCsp = kCspI420;
  p.EncParam.nEncoderID = kVideoCodecH264;
  p.EncParam.nEncoderMode = 1;
  p.EncParam.nFrameRate = kFps;
  p.EncParam.nVBRQuality = 80;
  p.EncParam.nQuality = 100;
  p.EncParam.nBitRate = kBitRate;
  p.EncParam.nKeyFrameInterval = 60;
  return p;
}

struct Output {
  static void OnFrame(void* user, const uint8_t*, uint32_t length, int) {
    auto* self = static_cast<Output*>(user);
    std::lock_guard<std::mutex> g(self->mu);
    ++self->frames;
    self->bytes += length;
    self->cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  uint64_t frames = 0;
  uint64_t bytes = 0;
};

void BM_Channel720p30(benchmark::State& state) {
  WVideo_Initialize(nullptr, nullptr, nullptr);
  auto frames = I420Frames(30);
  Output out;
  const Video_CapEnc_Param param = ChannelParam();
  WVideoCapEncHandle channel = nullptr;
  if (WVideo_CapEnc_Create(1, &param, &out, &Output::OnFrame, &channel) != 0 || channel == nullptr) {
    state.SkipWithError("the channel did not start");
    WVideo_Release();
    return;
  }
  WVideo_CapEnc_SetEncodeFlag(channel, 1);
  const auto interval = std::chrono::microseconds(1000000 / kFps);
  auto next = std::chrono::steady_clock::now();
  size_t i = 0;
  // One encoded frame per step: a picture is written at the next 30 fps
  // slot, again if the pacing let it go, until the frame comes out.
  auto step = [&]() -> bool {
    uint64_t before = 0;
    {
      std::lock_guard<std::mutex> g(out.mu);
      before = out.frames;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::this_thread::sleep_until(next);
      next += interval;
      const auto& f = frames[i++ % frames.size()];
      WVideo_CapEnc_WriteVideoSample(channel, f.data(), static_cast<uint32_t>(f.size()), 0);
      std::unique_lock<std::mutex> lock(out.mu);
      if (out.cv.wait_until(lock, next, [&] { return out.frames > before; })) return true;
    }
    return false;
  };
  for (int k = 0; k < kWarmUpFrames; ++k) step();
  const long allocsBefore = testing_support::HeapAllocations();
  uint64_t encoded = 0;
  for (auto _ : state) {
    if (!step()) {
      state.SkipWithError("no encoded frame came out");
      break;
    }
    ++encoded;
  }
  const long allocs = testing_support::HeapAllocations() - allocsBefore;
  state.counters["allocs/frame"] = encoded != 0 ? static_cast<double>(allocs) / static_cast<double>(encoded) : 0;
  {
    std::lock_guard<std::mutex> g(out.mu);
    state.counters["bytes/frame"] = out.frames != 0 ? static_cast<double>(out.bytes) / out.frames : 0;
  }
  WVideo_CapEnc_Destroy(&channel);
  WVideo_Release();
}
BENCHMARK(BM_Channel720p30)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(150);

// Bare x264 on the same pictures with the parameters the wrapper builds for
// the record above (bit-rate mode, default speed step).
void BM_BareX264Same720p30(benchmark::State& state) {
  auto frames = I420Frames(30);
  x264_t* h = videobench::OpenBareX264();
  if (h == nullptr) {
    state.SkipWithError("x264 did not open");
    return;
  }
  std::vector<uint8_t> out(1 << 20);
  size_t i = 0;
  uint64_t bytes = 0;
  uint64_t encoded = 0;
  long allocsBefore = 0;
  auto encode = [&] {
    bytes += videobench::EncodeBareX264(h, frames[i % frames.size()].data(), static_cast<int64_t>(i), out);
    ++i;
    benchmark::DoNotOptimize(out.data());
  };
  for (int k = 0; k < kWarmUpFrames; ++k) encode();
  bytes = 0;
  allocsBefore = testing_support::HeapAllocations();
  for (auto _ : state) {
    encode();
    ++encoded;
  }
  state.counters["allocs/frame"] =
      encoded != 0 ? static_cast<double>(testing_support::HeapAllocations() - allocsBefore) / encoded : 0;
  state.counters["bytes/frame"] = encoded != 0 ? static_cast<double>(bytes) / encoded : 0;
  x264_encoder_close(h);
}
BENCHMARK(BM_BareX264Same720p30)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(150);

}  // namespace
