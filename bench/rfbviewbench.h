#pragma once
// What the screen-share view benchmarks share: a 1920 x 1080 desktop of
// random pixels and the GL view's main-thread step per drawn update.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/mainloop.h"
#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"
#include "viewwindowios.h"

namespace rfbview_bench {

constexpr int kW = 1920;
constexpr int kH = 1080;

inline const rfb::PixelFormat kRgb888(32, 24, false, true, 255, 255, 255, 16, 8, 0);

// A whole frame of random server pixels (the same each time).
inline std::vector<uint8_t> Frame(int bytesPerPixel) {
  std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * bytesPerPixel);
  std::mt19937 rng(1);
  for (auto& b : f) b = static_cast<uint8_t>(rng());
  return f;
}

// The main thread's step per drawn update: the GL view on a headless
// parent uploads and draws the 5-6-5 picture the viewer thread handed over.
// Only the step is timed.
inline void RunMainThreadDrawStep(benchmark::State& state) {
  auto ws = platform::video::WindowSystem::Headless();
  auto parent = platform::video::NativeView::Create({0, 0, double(kW), double(kH)}, ws);
  platform::MainLoop loop;
  vncview::ios::CViewWindowIos view(nullptr, parent.get(), &loop);
  view.setSize(kW, kH);
  view.setPF(kRgb888);
  const std::vector<uint8_t> src = Frame(4);
  view.putImage(rfb::Rect(0, 0, kW, kH), src.data(), rfb::RectDataInfo{});
  if (!view.render().hasGLView()) {
    state.SkipWithError("no GL view could be made");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    view.refresh();
    state.ResumeTiming();
    loop.RunOnce();
  }
  state.counters["drawn"] = static_cast<double>(view.render().drawnCount());
}

}  // namespace rfbview_bench
