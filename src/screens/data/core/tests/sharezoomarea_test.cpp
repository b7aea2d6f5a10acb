// The share views' zoom area: scale limits, the point under a pinch kept
// in place, panning inside the zoomed content, and the centring rule.
#include "screens/data/sharezoomarea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dataarea {
namespace {

TEST(ShareZoomAreaTest, TheScaleStaysBetweenOneAndTheViewsMaximum) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double maximum;
    double asked;
    double expected;
  } cases[] = {
      {4.0, 0.5, 1.0}, {4.0, 1.0, 1.0}, {4.0, 2.5, 2.5}, {4.0, 4.0, 4.0}, {4.0, 4.01, 4.0}, {4.0, 1e9, 4.0},
      {3.0, 3.0, 3.0}, {3.0, 3.5, 3.0}, {3.0, -2, 1.0},  {3.0, nan, 1.0}, {0.5, 2.0, 1.0},
  };
  for (const Case& c : cases) {
    ShareZoomArea zoom(c.maximum);
    zoom.setViewport({375, 211});
    zoom.setScale(c.asked);
    EXPECT_DOUBLE_EQ(zoom.scale(), c.expected) << c.maximum << " " << c.asked;
    zoom.setInteractive(true);
    ShareZoomArea pinched(c.maximum);
    pinched.setViewport({375, 211});
    pinched.setInteractive(true);
    if (std::isfinite(c.asked) && c.asked > 0) {
      ASSERT_TRUE(pinched.pinch(c.asked, {10, 10}));
      EXPECT_DOUBLE_EQ(pinched.scale(), c.expected) << c.maximum << " " << c.asked;
    } else {
      EXPECT_FALSE(pinched.pinch(c.asked, {10, 10}));
      EXPECT_DOUBLE_EQ(pinched.scale(), 1.0);
    }
  }
}

TEST(ShareZoomAreaTest, APinchKeepsTheContentPointUnderItsAnchor) {
  ShareZoomArea zoom(4.0);
  zoom.setViewport({375, 211});
  EXPECT_FALSE(zoom.pinch(2.0, {100, 50}));  // not interactive yet
  EXPECT_DOUBLE_EQ(zoom.scale(), 1.0);
  zoom.setInteractive(true);
  ASSERT_TRUE(zoom.pinch(2.0, {100, 50}));
  EXPECT_EQ(zoom.offset(), (ZoomPoint{100, 50}));
  EXPECT_EQ(zoom.contentFrame(), (ZoomRect{-100, -50, 750, 422}));
  // The content point under (100, 50) was (100, 50) unzoomed: still there.
  const ZoomRect f = zoom.contentFrame();
  EXPECT_DOUBLE_EQ((100 - f.x) / zoom.scale(), 100);
  EXPECT_DOUBLE_EQ((50 - f.y) / zoom.scale(), 50);
  // Back out past 1: held at 1 and at the origin.
  ASSERT_TRUE(zoom.pinch(0.1, {300, 200}));
  EXPECT_DOUBLE_EQ(zoom.scale(), 1.0);
  EXPECT_EQ(zoom.offset(), (ZoomPoint{0, 0}));
}

TEST(ShareZoomAreaTest, PanningStaysInsideTheZoomedContent) {
  ShareZoomArea zoom(3.0);
  zoom.setViewport({200, 100});
  zoom.setInteractive(true);
  zoom.setScale(3.0);
  EXPECT_EQ(zoom.maximumOffset(), (ZoomPoint{400, 200}));
  // Zoomed about the centre.
  EXPECT_EQ(zoom.offset(), (ZoomPoint{200, 100}));
  ASSERT_TRUE(zoom.pan({-1000, 30}));
  EXPECT_EQ(zoom.offset(), (ZoomPoint{400, 70}));
  ASSERT_TRUE(zoom.pan({1000, 1000}));
  EXPECT_EQ(zoom.offset(), (ZoomPoint{0, 0}));
  // A smaller viewport keeps the offset inside the new limits.
  zoom.setOffset({400, 200});
  zoom.setViewport({100, 50});
  EXPECT_EQ(zoom.offset(), (ZoomPoint{200, 100}));
  zoom.setInteractive(false);
  EXPECT_FALSE(zoom.pan({10, 10}));
}

TEST(ShareZoomAreaTest, TheContentIsCentredAtHalfItsSizeWhenZoomedElseInTheView) {
  ShareZoomArea zoom(4.0);
  zoom.setViewport({375, 211});
  EXPECT_EQ(zoom.contentCentre(), (ZoomPoint{187.5, 105.5}));
  zoom.setScale(2.0);
  EXPECT_EQ(zoom.contentCentre(), (ZoomPoint{375, 211}));
  EXPECT_EQ(zoom.contentSize(), (ZoomSize{750, 422}));
}

}  // namespace
}  // namespace dataarea
