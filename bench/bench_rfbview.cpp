// The screen-share views on a 1920 x 1080 desktop: translating a whole frame
// of server pixels into the RGB 5-6-5 framebuffer beside a plain copy of the
// same bytes, and the main thread's time per drawn update (the GL view on
// llvmpipe, headless).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/mainloop.h"
#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"
#include "pixerbufferios.h"
#include "rfbviewbench.h"
#include "viewwindowios.h"

namespace {

using rfbview_bench::Frame;
using rfbview_bench::kH;
using rfbview_bench::kRgb888;
using rfbview_bench::kW;

const rfb::PixelFormat kRgb555(16, 15, false, true, 31, 31, 31, 10, 5, 0);
const rfb::PixelFormat kRgb565(16, 16, false, true, 31, 63, 31, 11, 5, 0);
const rfb::PixelFormat kBgr233(8, 8, false, true, 7, 7, 3, 0, 3, 6);

// One whole frame of server pixels into the framebuffer.
void BM_TranslateFrame(benchmark::State& state, rfb::PixelFormat pf) {
  vncview::ios::PixerBufferIOS b;
  b.setInPF(pf);
  b.setSize(kW, kH);
  b.setPF(pf, vncview::NativeRgb565());
  const std::vector<uint8_t> src = Frame(pf.bitsPerPixel / 8);
  for (auto _ : state) {
    b.putImageTranslated(rfb::Rect(0, 0, kW, kH), src.data(), 0);
    benchmark::DoNotOptimize(b.pixels());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_TranslateFrame, rgb888, kRgb888)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TranslateFrame, rgb555, kRgb555)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TranslateFrame, bgr233, kBgr233)->Unit(benchmark::kMillisecond);
// The server's format is the framebuffer's: nothing to translate.
BENCHMARK_CAPTURE(BM_TranslateFrame, rgb565, kRgb565)->Unit(benchmark::kMillisecond);

// The reference: a plain copy of a frame of the same server pixels.
void BM_MemcpyFrame(benchmark::State& state) {
  const int bpp = static_cast<int>(state.range(0));
  const std::vector<uint8_t> src = Frame(bpp);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyFrame)->Arg(4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

// The main thread's step per drawn update: the GL view uploads and draws
// the 5-6-5 picture the viewer thread handed over. Only the step is timed.
void BM_MainThreadDrawStep(benchmark::State& state) { rfbview_bench::RunMainThreadDrawStep(state); }
BENCHMARK(BM_MainThreadDrawStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// The viewer thread's side of the same update: the hand-over copy.
void BM_ViewerThreadRefresh(benchmark::State& state) {
  auto ws = platform::video::WindowSystem::Headless();
  auto parent = platform::video::NativeView::Create({0, 0, double(kW), double(kH)}, ws);
  platform::MainLoop loop;
  vncview::ios::CViewWindowIos view(nullptr, parent.get(), &loop);
  view.setSize(kW, kH);
  view.setPF(kRgb565);
  view.fillSolid(rfb::Rect(0, 0, kW, kH), 0x1234);
  for (auto _ : state) {
    view.refresh();
  }
  loop.RunOnce();
}
BENCHMARK(BM_ViewerThreadRefresh)->Unit(benchmark::kMillisecond);

}  // namespace
