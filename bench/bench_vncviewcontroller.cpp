// Screen-share updates through the screen-share view: a 1920 x 1080 desktop
// drawn by the viewer's GL view into the view's screen widget, the widget
// taking the picture and painting it (unzoomed and zoomed 3 times) and the
// view handling the viewer's "drawn" notification, beside the bare view's
// main-thread step of bench_rfbview (the GL view alone). The viewer
// thread's hand-over copy is not timed; the wait for the widget's watch to
// see the new picture is, as it is part of what a user waits for.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "platform/mainloop.h"
#include "platform/ui/videowidget.h"
#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"
#include "rfbviewbench.h"
#include "screens/data/views/vncviewcontroller.h"
#include "viewwindowios.h"

namespace {

using rfbview_bench::kH;
using rfbview_bench::kRgb888;
using rfbview_bench::kW;

// Kept to the end of the process: the widgets' statics go first.
QApplication& App() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char arg0[] = "bench_vncviewcontroller";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The viewer as the screen-share view starts it: a GL view window on the
// view's screen widget, whose "drawn" notification reaches the view on the
// main loop.
class BenchViewer : public dataarea::ScreenShareViewer {
 public:
  void makeCurrent() override {}
  bool startView(uint64_t, const bridge::VNCViewConfigObj& config,
                 std::weak_ptr<bridge::VNCViewDelegate> receiver) override {
    receiver_ = std::move(receiver);
    view_ = std::make_unique<vncview::ios::CViewWindowIos>(nullptr, config.hWndParent, &platform::MainLoop::Main());
    view_->setSize(kW, kH);
    view_->setPF(kRgb888);
    return true;
  }
  int64_t stopView() override {
    view_.reset();
    return 0;
  }
  bool getConfig(bridge::VNCViewConfigObj*) override { return view_ != nullptr; }
  int64_t setConfig(const bridge::VNCViewConfigObj&) override { return 0; }
  int64_t setUserAudioState(int64_t, uint8_t) override { return 0; }
  vncview::ios::CViewWindowIos* view() { return view_.get(); }
  void NotifyDrawn() {
    platform::MainLoop::Main().Post([r = receiver_] {
      if (auto d = r.lock()) d->onVNCCallBack({kW, kH}, {kW, kH}, true);
    });
  }

 private:
  std::unique_ptr<vncview::ios::CViewWindowIos> view_;
  std::weak_ptr<bridge::VNCViewDelegate> receiver_;
};

void BM_UpdateThroughVncViewController(benchmark::State& state) {
  App();
  const double zoom = static_cast<double>(state.range(0));
  dataarea::ShareViewLinks links;
  links.isAppActived = [] { return true; };
  links.networkSettingReceive = [] { return true; };
  links.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
  links.postDelayedToMain = [](uint32_t ms, std::function<void()> fn) {
    platform::MainLoop::Main().PostDelayed(ms, std::move(fn));
  };
  auto owned = std::make_unique<BenchViewer>();
  BenchViewer* viewer = owned.get();
  auto screen = std::make_shared<dataarea::views::VncViewController>(links, std::move(owned));
  QWidget* root = screen->view();
  root->resize(667, 375);
  root->show();
  QCoreApplication::processEvents();
  screen->setDwVncHostUserId(7);
  screen->startVncView();
  platform::MainLoop::Main().RunOnce();
  const std::vector<uint8_t> src = rfbview_bench::Frame(4);
  viewer->view()->putImage(rfb::Rect(0, 0, kW, kH), src.data(), rfb::RectDataInfo{});
  if (!viewer->view()->render().hasGLView()) {
    state.SkipWithError("no GL view could be made");
    return;
  }
  screen->model().zoom().setScale(zoom);
  platform::ui::VideoWidget* shown = screen->vncView();
  // One update: the GL view draws on the main loop, the widget's watch
  // posts the picture's taking, the view hears the update; then the widget
  // paints. False when the picture did not come within a second.
  auto update = [&] {
    const uint64_t before = shown->picturesTaken();
    viewer->NotifyDrawn();
    const bool came = platform::MainLoop::Main().RunUntil([&] { return shown->picturesTaken() > before; }, 1000);
    shown->repaint();
    return came;
  };
  viewer->view()->refresh();
  if (!update()) {
    state.SkipWithError("the widget took no picture");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    viewer->view()->refresh();
    state.ResumeTiming();
    if (!update()) {
      state.SkipWithError("the widget took no picture");
      break;
    }
  }
  state.counters["taken"] = static_cast<double>(shown->picturesTaken());
  state.counters["sharing"] = screen->screenSharing() ? 1 : 0;
  screen->stopVncView();
  screen.reset();
  QCoreApplication::processEvents();
}
BENCHMARK(BM_UpdateThroughVncViewController)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: bench_rfbview's bare view, its main-thread draw step.
void BM_BareViewDrawStep(benchmark::State& state) { rfbview_bench::RunMainThreadDrawStep(state); }
BENCHMARK(BM_BareViewDrawStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
