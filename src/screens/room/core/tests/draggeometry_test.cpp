// The floating whiteboard button's arithmetic: bar metrics per screen
// class, the strip's place, drag limits with the main screen's values, and
// the slide back to the home column.
#include "screens/room/draggeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using room::DragPoint;
using room::LayoutRect;

TEST(DragGeometry, BarMetricsPerScreenClass) {
  // The two expected records cover widths below 375 and from 375 up; 374.9 and 375 below pin the
  // boundary, with 375 itself on the wide side.
  const room::ToolBarMetrics narrow{"wb_toolBarBackground_5s", 0, 7, 12, 0};
  const room::ToolBarMetrics wide{"wb_toolBarBackground", 8, 15, 19, 0};
  EXPECT_EQ(room::ToolBarMetricsFor(320), narrow);
  EXPECT_EQ(room::ToolBarMetricsFor(374.9), narrow);
  EXPECT_EQ(room::ToolBarMetricsFor(375), wide);
  EXPECT_EQ(room::ToolBarMetricsFor(414), wide);
  EXPECT_EQ(room::ToolBarMetricsFor(667), wide);
}

TEST(DragGeometry, StripOfSixFortyTwoPointTools) {
  struct Case {
    double screenWidth;
    // Six tools of 42 take 252. The wide bar adds five gaps of 8, giving 292, and starts at 42 +
    // 15 = 57; the narrow bar has no gaps and starts at 42 + 7 = 49.
    double stripWidth, stripX;
  } cases[] = {{375, 292, 57}, {667, 292, 57}, {320, 252, 49}};
  for (const Case& c : cases) {
    const room::ToolBarMetrics m = room::ToolBarMetricsFor(c.screenWidth);
    // The count includes the main button, so 7 leaves six tools in the strip.
    const double strip = room::ToolStripWidth(7, 42, m.buttonCap);
    EXPECT_EQ(strip, c.stripWidth) << c.screenWidth;
    EXPECT_EQ(room::ToolStripFrame(42, 42, m.firstBtnCap, m.topCap, strip), (LayoutRect{c.stripX, 0, c.stripWidth, 42}))
        << c.screenWidth;
    // The last tool ends at the strip's right edge.
    EXPECT_EQ(room::ToolButtonX(5, 42, m.buttonCap) + 42, strip) << c.screenWidth;
  }
  EXPECT_EQ(room::ToolButtonX(0, 42, 8), 0);
  EXPECT_EQ(room::ToolButtonX(1, 42, 8), 50);
  EXPECT_EQ(room::ToolButtonX(2, 42, 0), 84);
  EXPECT_EQ(room::ToolStripWidth(2, 42, 8), 42);  // one tool, no gap
  // With no tool left the width is 0, not the negative value that (count - 1) tools and their gaps
  // would give.
  EXPECT_EQ(room::ToolStripWidth(1, 42, 8), 0);
  EXPECT_EQ(room::ToolStripWidth(0, 42, 8), 0);
}

TEST(DragGeometry, FramesAndPositions) {
  // The position names the view's lower left corner, so the frame starts one height above it: 500
  // - 42 = 458.
  EXPECT_EQ(room::FloatingViewFrame({0, 0}, 42, 42), (LayoutRect{0, -42, 42, 42}));
  EXPECT_EQ(room::FloatingViewFrame({6, 500}, 42, 42), (LayoutRect{6, 458, 42, 42}));
  // The main screen's position (6, data area height): bottom edge 30 above.
  EXPECT_EQ(room::DraggablePosition({6, 600}, 42), (DragPoint{6, 528}));
  // The height 570 is 600 - 30 and acts as the lowest bottom edge, measured from 0 and not from
  // the range's top at 40.
  EXPECT_EQ(room::DragMoveRange({6, 0, 375, 600}), (LayoutRect{6, 40, 375, 570}));
  EXPECT_EQ(room::DragHomeX({6, 0, 375, 600}), 6);
  // Fractions are cut towards zero, so 30.9 gives 30 and -2.5 gives -2. Values no int can hold are
  // settled too: not-a-number gives 0 and 1e300 stops at the largest int.
  EXPECT_EQ(room::DragHomeX({30.9, 0, 667, 300}), 30);
  EXPECT_EQ(room::DragHomeX({-2.5, 0, 1, 1}), -2);
  EXPECT_EQ(room::DragHomeX({std::nan(""), 0, 1, 1}), 0);
  EXPECT_EQ(room::DragHomeX({1e300, 0, 1, 1}), std::numeric_limits<int>::max());
  EXPECT_TRUE(room::NeedResetPosition({0, 100}));
  EXPECT_TRUE(room::NeedResetPosition({10, -1}));
  EXPECT_FALSE(room::NeedResetPosition({6, 528}));
}

TEST(DragGeometry, ZeroSizedRangesAreNotTaken) {
  EXPECT_FALSE(room::TakesMoveRange({0, 0, 0, 0}));
  EXPECT_FALSE(room::TakesMoveRange({5, 40, 0, 0}));
  // One side above zero is enough for a range to be taken, even with no width.
  EXPECT_TRUE(room::TakesMoveRange({0, 0, 0, 10}));
  EXPECT_TRUE(room::TakesMoveRange({6, 40, 375, 570}));
}

TEST(DragGeometry, StepsInsideTheRangeMoveAndStepsOutsideStay) {
  // The main screen's values for a 375 x 600 data area.
  const LayoutRect range = room::DragMoveRange({6, 0, 375, 600});
  // From (6, 300) a step is taken whole or not at all; nothing is clamped to the edge. To the
  // right 327 is the most that fits, as 6 + 327 + 42 = 375, and downwards 228, as 300 + 228 + 42 =
  // 570. The left limit is 0, not the range's x of 6.
  const DragPoint at{6, 300};
  struct Case {
    const char* what;
    DragPoint translation;
    std::optional<DragPoint> to;
  } cases[] = {
      {"inside", {10, -20}, DragPoint{16, 280}},
      {"left edge reaches 0", {-6, 0}, DragPoint{0, 300}},
      {"left edge below 0", {-7, 0}, std::nullopt},
      {"top reaches 40", {0, -260}, DragPoint{6, 40}},
      {"top above 40", {0, -261}, std::nullopt},
      {"right edge reaches the width", {375 - 42 - 6, 0}, DragPoint{333, 300}},
      {"right edge past the width", {375 - 42 - 5, 0}, std::nullopt},
      {"bottom reaches height - 30", {0, 570 - 42 - 300}, DragPoint{6, 528}},
      {"bottom past height - 30", {0, 570 - 42 - 299}, std::nullopt},
      {"no movement", {0, 0}, DragPoint{6, 300}},
      {"not a number", {std::nan(""), 0}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(room::DragStep(at, c.translation, 42, 42, range), c.to) << c.what;
}

TEST(DragGeometry, WithTheMainScreenValuesTheButtonStaysInItsBand) {
  // Every reachable origin keeps the top between 40 and (H - 30 - 42) and
  // the left edge between 0 and (W - 42).
  for (const LayoutRect area : {LayoutRect{0, 0, 375, 600}, LayoutRect{0, 0, 667, 300}}) {
    const LayoutRect range = room::DragMoveRange({6, 0, area.width, area.height});
    // The start is the lowest place allowed: 600 - 42 - 30 = 528 for the first area and 228 for
    // the second.
    DragPoint p{6, area.height - 42 - 30};
    for (int i = 0; i < 400; ++i) {
      // Steps run from -39 to 39 across and -34 to 34 down. The cycles of 7 and 5 share no factor,
      // so all 35 combinations occur, and the same ones in each run.
      const DragPoint step{(i % 7 - 3) * 13.0, (i % 5 - 2) * 17.0};
      // A refused step leaves the point where it was, and the next step starts from there.
      if (auto to = room::DragStep(p, step, 42, 42, range)) p = *to;
      ASSERT_GE(p.y, 40);
      ASSERT_LE(p.y, area.height - 30 - 42);
      ASSERT_GE(p.x, 0);
      ASSERT_LE(p.x, area.width - 42);
    }
  }
}

TEST(DragGeometry, UntilARangeIsSetEveryStepIsRefused) {
  // In an all-zero range a view 42 high already ends below the bottom limit, so even a step of no
  // movement is refused.
  const LayoutRect none{};
  for (DragPoint step : {DragPoint{0, 0}, DragPoint{1, 1}, DragPoint{-1, -1}})
    EXPECT_EQ(room::DragStep({0, 0}, step, 42, 42, none), std::nullopt);
}

TEST(DragGeometry, SlidesBackToItsColumnAtTheHeightLetGo) {
  // Only x changes; the height at which the button was let go is kept.
  EXPECT_EQ(room::SlideBackOrigin({200, 310}, 6), (DragPoint{6, 310}));
  EXPECT_EQ(room::SlideBackOrigin({0, 40}, 30), (DragPoint{30, 40}));
}

}  // namespace
