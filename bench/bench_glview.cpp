// Drawing 720p I420 pictures through the video view on llvmpipe into 1, 4 and
// 9 tiles of a 1280 x 720 screen (upload, YUV-to-RGB shader, read-back),
// beside a plain copy of the same planes into each tile's buffer. Nothing is
// allocated per picture after warm-up (counted and reported).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"
#include "testing/allocationcounter.h"
#include "wvideo/render/renderlog.h"
#include "wvideo/render/videorenderex.h"

namespace {

constexpr int kW = 1280;
constexpr int kH = 720;

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 3 / 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(x + 2 * y);
  std::memset(p.data() + kW * kH, 128, p.size() - static_cast<size_t>(kW) * kH);
  return p;
}

void BM_ViewDraw(benchmark::State& state) {
  wvideo::SetRenderViewLogSink([](const char*, void*) {}, nullptr);  // geometry lines
  const int tiles = static_cast<int>(state.range(0));
  const int side = static_cast<int>(std::lround(std::sqrt(tiles)));
  auto ws = platform::video::WindowSystem::Headless();
  auto screen = platform::video::NativeView::Create({0, 0, kW, kH}, ws);
  std::vector<std::shared_ptr<platform::video::NativeView>> cells;
  std::vector<std::shared_ptr<wvideo::VideoRenderEx>> views;
  const double cw = static_cast<double>(kW) / side, ch = static_cast<double>(kH) / side;
  for (int i = 0; i < tiles; ++i) {
    auto cell = platform::video::NativeView::Create({(i % side) * cw, (i / side) * ch, cw, ch}, ws);
    screen->addSubview(cell);
    cells.push_back(cell);
    views.push_back(wvideo::VideoRenderEx::initWithParentView(cell));
    if (!views.back()->context()->context()) {
      state.SkipWithError("no OpenGL ES 2.0 context");
      return;
    }
  }
  auto pic = Picture();
  for (auto& v : views) v->renderTextures(pic.data(), pic.size(), {kW, kH});  // warm-up
  long allocs = testing_support::HeapAllocations();
  for (auto _ : state)
    for (auto& v : views) v->renderTextures(pic.data(), pic.size(), {kW, kH});
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(testing_support::HeapAllocations() - allocs) /
                         static_cast<double>(state.iterations() ? state.iterations() : 1));
  state.SetItemsProcessed(state.iterations() * tiles);
}
BENCHMARK(BM_ViewDraw)->Arg(1)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pictures copied plane by plane into one buffer per tile.
void BM_PlaneCopy(benchmark::State& state) {
  const int tiles = static_cast<int>(state.range(0));
  auto pic = Picture();
  std::vector<std::vector<uint8_t>> dst(tiles, std::vector<uint8_t>(pic.size()));
  const size_t y = static_cast<size_t>(kW) * kH, c = y / 4;
  for (auto _ : state) {
    for (auto& d : dst) {
      std::memcpy(d.data(), pic.data(), y);
      std::memcpy(d.data() + y, pic.data() + y, c);
      std::memcpy(d.data() + y + c, pic.data() + y + c, c);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * tiles);
}
BENCHMARK(BM_PlaneCopy)->Arg(1)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace
