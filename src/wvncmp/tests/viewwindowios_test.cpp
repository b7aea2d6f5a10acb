// The GL screen-share view, drawn off screen (headless EGL) through the GL
// video view on a main loop the test pumps.
#include "viewwindowios.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "platform/mainloop.h"
#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"
#include "viewwindowfactory.h"
#include "wvideo/render/glvideorender.h"

namespace {

using platform::MainLoop;
using platform::video::NativeView;
using platform::video::WindowSystem;
using rfb::PixelFormat;
using rfb::Rect;
using vncview::ViewRect;
using vncview::ios::CViewWindowIos;

const PixelFormat kRgb888(32, 24, false, true, 255, 255, 255, 16, 8, 0);
const PixelFormat kRgb565(16, 16, false, true, 31, 63, 31, 11, 5, 0);

constexpr uint32_t kWaitMs = 20000;

class ViewWindowIosTest : public ::testing::Test {
 protected:
  void SetUp() override { ws_ = WindowSystem::Headless(); }
  std::shared_ptr<NativeView> Parent(int w, int h) { return NativeView::Create({0, 0, double(w), double(h)}, ws_); }

  // The connection's calls at server initialisation.
  static void ServerInit(CViewWindowIos& v, int w, int h, const PixelFormat& pf, bool viewRect = false) {
    v.setTitle("desktop");
    v.setSize(w, h);
    v.setPF(pf);
    if (viewRect) v.setViewRect(ViewRect{0, 0, w, h});
  }

  // Pumps the loop until the GL view has presented more than `after`
  // pictures.
  bool PumpUntilPresented(CViewWindowIos& v, uint64_t after) {
    return loop_.RunUntil(
        [&] {
          auto gl = v.render().glView();
          return gl && gl->layer().presentCount() > after;
        },
        kWaitMs);
  }

  std::shared_ptr<WindowSystem> ws_;
  MainLoop loop_;
};

TEST_F(ViewWindowIosTest, AtOneToOneTheViewShowsTheFramebuffer) {
  const int w = 64, h = 48;
  auto parent = Parent(w, h);
  CViewWindowIos v(nullptr, parent.get(), &loop_);
  ServerInit(v, w, h, kRgb888, true);
  // Random 8-bit colours, with solid blocks among them.
  std::mt19937 rng(3);
  std::vector<uint32_t> src(static_cast<size_t>(w) * h);
  for (auto& p : src) p = rng() & 0xFFFFFF;
  v.putImage(Rect(0, 0, w, h), src.data(), rfb::RectDataInfo{});
  v.fillSolid(Rect(10, 10, 20, 20), 0x00FF8000);
  for (int y = 10; y < 20; y++)
    for (int x = 10; x < 20; x++) src[static_cast<size_t>(y) * w + x] = 0x00FF8000;
  v.updateDone();
  v.refresh();
  ASSERT_TRUE(PumpUntilPresented(v, 0)) << "no picture presented";
  std::vector<uint8_t> rgba;
  int rw = 0, rh = 0;
  ASSERT_TRUE(v.render().glView()->layer().ReadBack(&rgba, &rw, &rh));
  ASSERT_EQ(rw, w);
  ASSERT_EQ(rh, h);
  int bad = 0;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const uint32_t s = src[static_cast<size_t>(y) * w + x];
      const int want[3] = {int(s >> 16 & 0xFF), int(s >> 8 & 0xFF), int(s & 0xFF)};
      const uint8_t* got = rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
      // 5 bits keep red and blue within 8 of the source, 6 bits green within 4.
      const int tol[3] = {8, 4, 8};
      for (int c = 0; c < 3; c++) {
        if (std::abs(int(got[c]) - want[c]) > tol[c] && ++bad <= 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(got[c]) << " vs "
                        << want[c];
        }
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

TEST_F(ViewWindowIosTest, SizeBeforeTheFirstDrawingOnlyRecords) {
  auto parent = Parent(320, 200);
  CViewWindowIos v(nullptr, parent.get(), &loop_);
  ServerInit(v, 160, 100, kRgb565);
  EXPECT_FALSE(v.render().hasGLView());
  EXPECT_TRUE(parent->subviews().empty());
  int w = -1, h = -1;
  v.getDisplaySize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  uint32_t a, b;
  EXPECT_FALSE(v.View(&a, &b));
  v.fillSolid(Rect(0, 0, 16, 16), 0xF800);
  EXPECT_TRUE(v.render().hasGLView());
  EXPECT_EQ(parent->subviews().size(), 1u);
  v.getDisplaySize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
}

TEST_F(ViewWindowIosTest, LayoutAndViewSizeReport) {
  auto parent = Parent(1024, 768);
  CViewWindowIos v(nullptr, parent.get(), &loop_);
  ServerInit(v, 1280, 800, kRgb565);
  v.setViewRect(ViewRect{0, 0, 1024, 768});
  v.fillSolid(Rect(0, 0, 1280, 800), 0x07E0);
  EXPECT_EQ(v.getViewRect(), (ViewRect{0, 64, 1024, 704}));
  uint32_t size = 0, rect = 0;
  ASSERT_TRUE(v.View(&size, &rect));
  EXPECT_EQ(size, (1024u << 16) | 768u);
  EXPECT_EQ(rect, (1024u << 16) | 640u);
  EXPECT_FALSE(v.View(&size, &rect));
  // Zoomed by the app.
  v.setViewRect(ViewRect{0, 0, 2048, 1280});
  EXPECT_EQ(v.render().visibleRect(), (ViewRect{0, 0, 1024, 768}));
  EXPECT_EQ(v.render().srcRect(), (ViewRect{0, 0, 640, 480}));
  ASSERT_TRUE(v.View(&size, &rect));
  EXPECT_EQ(rect, (2048u << 16) | 1280u);
  // The drawable's size changes: back to fit.
  parent->setFrame({0, 0, 640, 480});
  ASSERT_TRUE(v.View(&size, &rect));
  EXPECT_EQ(size, (640u << 16) | 480u);
  EXPECT_EQ(v.getViewRect(), (ViewRect{0, 40, 640, 440}));
}

TEST_F(ViewWindowIosTest, SameFormatKeepsTheCursor) {
  auto parent = Parent(64, 64);
  CViewWindowIos v(nullptr, parent.get(), &loop_);
  ServerInit(v, 32, 32, kRgb565);
  std::vector<uint16_t> px(4 * 4, 0xFFFF);
  std::vector<uint8_t> mask(4, 0xF0);
  v.setCursorShape(4, 4, rfb::Point(1, 1), px.data(), mask.data());
  EXPECT_EQ(v.cursor().getWidth(), 4);
  v.setPF(kRgb565);
  EXPECT_EQ(v.cursor().getWidth(), 4);
  v.setPF(kRgb888);
  EXPECT_EQ(v.cursor().getWidth(), 0);
  EXPECT_EQ(v.getPF(), kRgb888);
}

TEST_F(ViewWindowIosTest, NewParentMovesTheView) {
  auto first = Parent(64, 48);
  auto second = Parent(128, 96);
  CViewWindowIos v(nullptr, first.get(), &loop_);
  ServerInit(v, 64, 48, kRgb565, true);
  v.fillSolid(Rect(0, 0, 64, 48), 0x001F);
  v.refresh();
  ASSERT_TRUE(PumpUntilPresented(v, 0));
  auto gl = v.render().glView();
  v.setParentWindow(second.get(), 0, nullptr);
  EXPECT_TRUE(first->subviews().empty());
  ASSERT_EQ(second->subviews().size(), 1u);
  EXPECT_EQ(v.render().glView(), gl);
  // No parent: the GL view goes.
  v.setParentWindow(nullptr, 0, nullptr);
  EXPECT_FALSE(v.render().hasGLView());
  EXPECT_TRUE(second->subviews().empty());
}

// The main thread stops a view while a drawing thread is in the middle of
// updates, and waits for that thread the way a viewer's stop does: the
// drawing thread must not wait on the main thread.
TEST_F(ViewWindowIosTest, StoppingMidUpdateNeverWaitsOnTheMainThread) {
  auto parent = Parent(64, 48);
  auto* v = new CViewWindowIos(nullptr, parent.get(), &loop_);
  ServerInit(*v, 64, 48, kRgb565, true);
  std::promise<void> done;
  std::future<void> finishedFuture = done.get_future();
  std::thread viewer([&] {
    for (int i = 0; i < 3; i++) {
      v->fillSolid(Rect(0, 0, 64, 48), static_cast<uint32_t>(0x1111 * (i + 1)));
      v->updateDone();
      v->refresh();
    }
    done.set_value();
  });
  // The main thread is busy stopping: it pumps nothing while it waits.
  const bool finished = finishedFuture.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
  if (!finished) {
    // Let the stuck thread go so that the test can end.
    loop_.RunUntil(
        [&] { return finishedFuture.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kWaitMs);
  }
  viewer.join();
  ASSERT_TRUE(finished) << "the drawing thread waited for the main thread";
  delete v;
  EXPECT_TRUE(parent->subviews().empty());
  // Steps queued for the stopped view do nothing.
  loop_.RunOnce();
  EXPECT_EQ(loop_.Pending(), 0u);
}

TEST_F(ViewWindowIosTest, PicturesReachTheViewOnlyThroughTheMainLoop) {
  auto parent = Parent(32, 32);
  CViewWindowIos v(nullptr, parent.get(), &loop_);
  ServerInit(v, 32, 32, kRgb565, true);
  v.fillSolid(Rect(0, 0, 32, 32), 0xF800);
  v.refresh();
  v.fillSolid(Rect(0, 0, 32, 32), 0x001F);
  v.refresh();
  auto gl = v.render().glView();
  ASSERT_TRUE(gl);
  const uint64_t before = gl->layer().presentCount();
  EXPECT_EQ(v.render().drawnCount(), 0u);
  // Two refreshes before the main thread ran: one step draws the newest.
  EXPECT_EQ(loop_.Pending(), 1u);
  ASSERT_TRUE(PumpUntilPresented(v, before));
  EXPECT_EQ(v.render().drawnCount(), 1u);
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(gl->layer().ReadBack(&rgba, &w, &h));
  EXPECT_LT(rgba[0], 10);
  EXPECT_GT(rgba[2], 245);
}

TEST_F(ViewWindowIosTest, FactoryMakesTheGlViewByDefault) {
  auto parent = Parent(32, 32);
  vncview::CViewWindow* v = vncview::MakeViewWindow(0, parent.get(), nullptr, nullptr);
  EXPECT_NE(dynamic_cast<CViewWindowIos*>(v), nullptr);
  delete v;
}

}  // namespace
