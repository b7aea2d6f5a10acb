// Drawing pictures of an unchanged size allocates nothing on our side (the
// view, its queue, the layer's read-back and the window's image).
#include <gtest/gtest.h>

#include "platform/video/windowsystem.h"
#include "rendertestutil.h"
#include "testing/allocationcounter.h"
#include "wvideo/render/videorenderex.h"
#include "testing/xvfbserver.h"

namespace {

using platform::video::NativeView;
using platform::video::WindowSystem;
using wvideo::VideoRenderEx;

void ExpectSteadyDrawingAllocatesNothing(const std::shared_ptr<WindowSystem>& ws) {
  auto tile = NativeView::Create({0, 0, 320, 180}, ws);
  auto view = VideoRenderEx::initWithParentView(tile);
  // Without a GL context renderTextures returns early, and the allocation check would pass with
  // nothing drawn.
  ASSERT_TRUE(view->context()->context());
  auto pic = rendertest::GridPicture(320, 180);
  for (int i = 0; i < 3; ++i) view->renderTextures(pic.data(), pic.size(), {320, 180});  // warm-up
  uint64_t before = view->layer().presentCount();
  // Read after the warm-up, so what the first picture sets up, such as its three textures, stays
  // out of the count.
  long allocs = testing_support::HeapAllocations();
  for (int i = 0; i < 20; ++i) view->renderTextures(pic.data(), pic.size(), {320, 180});
  EXPECT_EQ(testing_support::HeapAllocations() - allocs, 0);
  // Each of the 20 pictures has to reach the layer, so zero allocations cannot come from drawing
  // that was skipped.
  EXPECT_EQ(view->layer().presentCount(), before + 20);
}

TEST(VideoViewAllocation, SteadyDrawingHeadless) { ExpectSteadyDrawingAllocatesNothing(WindowSystem::Headless()); }

TEST(VideoViewAllocation, SteadyDrawingIntoAnXWindow) {
  // A machine without Xvfb skips this case, while an installed server that does not start is a
  // failure.
  if (!testing_support::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  testing_support::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start()) << xvfb.error();
  auto ws = WindowSystem::OpenX11(xvfb.display());
  ASSERT_TRUE(ws);
  ExpectSteadyDrawingAllocatesNothing(ws);
}

}  // namespace
