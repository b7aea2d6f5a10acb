// Drawing 720p I420 pictures through the video view on llvmpipe into 1, 4 and
// 9 tiles of a 1280 x 720 screen (upload, YUV-to-RGB shader, read-back),
// beside a plain copy of the same planes into each tile's buffer. Nothing is
// allocated per picture after warm-up (counted and reported).
//
// Then a shared screen's RGB 5-6-5 pictures through the RGB view into the
// screen viewer's 1024 x 768 view, at 800 x 600 (drawn larger) and at
// 1600 x 1200 (drawn smaller), beside libyuv converting the same picture to
// 32-bit and scaling it to the fitted size.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"
#include "processcpu.h"
#include "testing/allocationcounter.h"
#include "wvideo/render/glvideorender.h"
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

constexpr int kScreenViewW = 1024;
constexpr int kScreenViewH = 768;

// Diagonal bands in 5-6-5, as a desktop's picture with detail in it.
std::vector<uint8_t> Screen565(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint16_t v = static_cast<uint16_t>((x * 7 + y * 3) * 37);
      p[(static_cast<size_t>(y) * w + x) * 2] = static_cast<uint8_t>(v & 0xff);
      p[(static_cast<size_t>(y) * w + x) * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
  return p;
}

// The picture's width for the row's argument: 800 (drawn larger) or 1600
// (drawn smaller), each 4:3.
int ScreenWidth(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_SharedScreenDraw(benchmark::State& state) {
  wvideo::SetRenderViewLogSink([](const char*, void*) {}, nullptr);
  const int w = ScreenWidth(state), h = w * 3 / 4;
  auto ws = platform::video::WindowSystem::Headless();
  auto tile = platform::video::NativeView::Create({0, 0, kScreenViewW, kScreenViewH}, ws);
  auto view = wvideo::GLVideoRender::initWithParentView(tile, true);
  if (!view) {
    state.SkipWithError("no OpenGL ES 2.0 context");
    return;
  }
  view->setParentView(tile);
  auto pic = Screen565(w, h);
  const platform::video::Size size{static_cast<double>(w), static_cast<double>(h)};
  view->render(pic.data(), size, static_cast<int32_t>(pic.size()));  // warm-up
  // The process's CPU time, since GL draws on its own threads too.
  const double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) view->render(pic.data(), size, static_cast<int32_t>(pic.size()));
  state.counters["process_cpu_ms_per_picture"] =
      (ProcessCpuSeconds() - cpu0) * 1000.0 / static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedScreenDraw)->Arg(800)->Arg(1600)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same picture to 32-bit and scaled, bilinear, to the size the view draws
// it at (the view's 4:3 area).
void BM_SharedScreenLibyuv(benchmark::State& state) {
  const int w = ScreenWidth(state), h = w * 3 / 4;
  auto pic = Screen565(w, h);
  std::vector<uint8_t> argb(static_cast<size_t>(w) * h * 4);
  std::vector<uint8_t> out(static_cast<size_t>(kScreenViewW) * kScreenViewH * 4);
  for (auto _ : state) {
    libyuv::RGB565ToARGB(pic.data(), w * 2, argb.data(), w * 4, w, h);
    libyuv::ARGBScale(argb.data(), w * 4, w, h, out.data(), kScreenViewW * 4, kScreenViewW, kScreenViewH,
                      libyuv::kFilterBilinear);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedScreenLibyuv)->Arg(800)->Arg(1600)->Unit(benchmark::kMillisecond);

}  // namespace
