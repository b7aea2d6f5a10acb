// The video area's frames: the main screen's split, the strip and the large
// view in each mode, orientation and contraction, the strip's buttons and
// the container's hit test, and the floating buttons' places.
#include "screens/room/videoareageometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace videoareageometry_test {

using room::LayoutRect;

// Two-decimal figures as a designer quotes them.
constexpr double kTol = 0.005;

// Compares the four numbers one by one within kTol, which lets a table say 167.78 for 167.777...
// The text in "what" goes into the trace, so a failure names the rectangle as well as the case.
void ExpectRect(const LayoutRect& got, const LayoutRect& want, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(got.x, want.x, kTol);
  EXPECT_NEAR(got.y, want.y, kTol);
  EXPECT_NEAR(got.width, want.width, kTol);
  EXPECT_NEAR(got.height, want.height, kTol);
}

// The figures agree with three 4:3 cells and gaps of 5. For 375: (375 - 20) / 3 = 118.33 wide and
// 88.75 high, so the strip is 88.75 + 10 = 98.75 and the contracted strip 118.33 + 10 = 128.33. In
// the column 118.33 is the height, so it is 157.78 + 10 = 167.78 wide.
TEST(RoomVideoAreaGeometry, LengthsForPhoneWidths) {
  struct Case {
    double shortSide, strip, column, contracted;
  } cases[] = {
      {375, 98.75, 167.78, 128.33},
      {320, 85, 143.33, 110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortSide);
    // Portrait: the strip from the width; landscape: the column from the height.
    const auto portrait = room::VideoAreaLengthsFor(c.shortSide, 667);
    EXPECT_NEAR(portrait.stripHeight, c.strip, kTol);
    EXPECT_NEAR(portrait.contractedStripWidth, c.contracted, kTol);
    // The same short side, now given as the height: the contracted column is as high as the
    // contracted strip is wide.
    const auto landscape = room::VideoAreaLengthsFor(667, c.shortSide);
    EXPECT_NEAR(landscape.columnWidth, c.column, kTol);
    EXPECT_NEAR(landscape.contractedColumnHeight, c.contracted, kTol);
    // The main screen's container, from the short side in either shape,
    // equals the strip and the column.
    for (auto [w, h] : {std::pair{c.shortSide, 667.0}, std::pair{667.0, c.shortSide}}) {
      // Takes the shorter of the two numbers whichever comes first, so both orders must give the
      // same sizes.
      const auto main = room::MainVideoAreaSizesFor(w, h);
      EXPECT_NEAR(main.verticalVideoAreaHeight, c.strip, kTol);
      EXPECT_NEAR(main.landscapeVideoAreaWidth, c.column, kTol);
    }
  }
}

TEST(RoomVideoAreaGeometry, MainScreenArrangementTable) {
  struct Case {
    const char* what;
    double w, h;
    // With layout 0 the videos fill the screen and disply is ignored. With layout 1 a disply of 0
    // shows both areas, and the other values tried, 1 and 7, hide the video area.
    int64_t layout, disply;
    bool landscape;
    // Matters here only for the drag button: with the video area hidden the button is shown,
    // except for product 2.
    int64_t product;
    bool dataShown;
    // An empty rectangle stands for an area that is not shown; the loop does not compare it.
    LayoutRect data;
    bool videoShown;
    LayoutRect video;
    bool dragButton;
  } cases[] = {
      {"videos only, portrait", 375, 667, 0, 0, false, 0, false, {}, true, {0, 0, 375, 667}, false},
      // The hidden flag means nothing with videos only.
      {"videos only, hidden flag", 375, 667, 0, 1, false, 0, false, {}, true, {0, 0, 375, 667}, false},
      {"videos only, landscape", 667, 375, 0, 0, true, 0, false, {}, true, {0, 0, 667, 375}, false},
      {"data area, strip below", 375, 667, 1, 0, false, 0, true, {0, 0, 375, 568.25}, true,
       {0, 568.25, 375, 98.75}, false},
      {"data area, column right", 667, 375, 1, 0, true, 1, true, {0, 0, 499.22, 375}, true,
       {499.22, 0, 167.78, 375}, false},
      {"data area 320, strip below", 320, 568, 1, 0, false, 0, true, {0, 0, 320, 483}, true, {0, 483, 320, 85},
       false},
      {"data area 320, column right", 568, 320, 1, 0, true, 0, true, {0, 0, 424.67, 320}, true,
       {424.67, 0, 143.33, 320}, false},
      {"video area hidden", 375, 667, 1, 1, false, 0, true, {0, 0, 375, 667}, false, {}, true},
      // Rotating while hidden keeps it hidden.
      {"video area hidden, landscape", 667, 375, 1, 1, true, 1, true, {0, 0, 667, 375}, false, {}, true},
      {"video area hidden, any other value", 667, 375, 1, 7, true, 0, true, {0, 0, 667, 375}, false, {}, true},
      {"hidden in a room without video", 375, 667, 1, 1, false, 2, true, {0, 0, 375, 667}, false, {}, false},
  };
  // The two areas share the screen without a gap. In portrait the data area gets 667 - 98.75 =
  // 568.25 of the height, in landscape 667 - 167.78 = 499.22 of the width.
  for (const auto& c : cases) {
    const auto a = room::ArrangeMainScreen(c.w, c.h, c.layout, c.disply, c.landscape, c.product);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(a.dataAreaShown, c.dataShown);
    if (c.dataShown) ExpectRect(a.dataArea, c.data, "data area");
    EXPECT_EQ(a.videoAreaShown, c.videoShown);
    if (c.videoShown) ExpectRect(a.videoArea, c.video, "video area");
    EXPECT_EQ(a.videoDragButtonShown, c.dragButton);
  }
}

TEST(RoomVideoAreaGeometry, StripLargeViewAndButtonsTable) {
  struct Case {
    const char* what;
    // The screen's size, then the container's. They differ beside the data area, where the
    // container is just the strip or the column, while the lengths still come from the screen.
    double sw, sh, aw, ah;
    int64_t layout;
    bool landscape, contracted;
    LayoutRect strip;
    // The large view gets a frame with videos only (layout 0). Beside the data area it is left
    // unset and its rectangle here is not compared.
    bool largeSet;
    LayoutRect large;
    // Both buttons are 40 by 40 and start 28 before the strip's edge, so 12 of them lies over the
    // strip: 568.25 - 28 = 540.25. The expand button ends where the strip ends, at 375 - 40 = 335,
    // or 128.33 - 40 = 88.33 when contracted.
    LayoutRect hide, expand;
  } cases[] = {
      {"videos only, portrait", 375, 667, 375, 667, 0, false, false, {0, 568.25, 375, 98.75}, true,
       {0, 0, 375, 568.25}, {0, 540.25, 40, 40}, {335, 540.25, 40, 40}},
      // Contraction is looked at only beside the data area.
      {"videos only, portrait, contracted flag", 375, 667, 375, 667, 0, false, true, {0, 568.25, 375, 98.75}, true,
       {0, 0, 375, 568.25}, {0, 540.25, 40, 40}, {335, 540.25, 40, 40}},
      {"videos only, landscape", 667, 375, 667, 375, 0, true, false, {499.22, 0, 167.78, 375}, true,
       {0, 0, 499.22, 375}, {471.22, 0, 40, 40}, {471.22, 335, 40, 40}},
      {"videos only, landscape, contracted flag", 667, 375, 667, 375, 0, true, true, {499.22, 0, 167.78, 375}, true,
       {0, 0, 499.22, 375}, {471.22, 0, 40, 40}, {471.22, 335, 40, 40}},
      {"videos only, portrait 320", 320, 568, 320, 568, 0, false, false, {0, 483, 320, 85}, true, {0, 0, 320, 483},
       {0, 455, 40, 40}, {280, 455, 40, 40}},
      // Beside the data area the container is as high as the strip (portrait)
      // or as wide as the column (landscape).
      {"data area, portrait", 375, 667, 375, 98.75, 1, false, false, {0, 0, 375, 98.75}, false, {},
       {0, -28, 40, 40}, {335, -28, 40, 40}},
      {"data area, portrait, contracted", 375, 667, 375, 98.75, 1, false, true, {0, 0, 128.33, 98.75}, false, {},
       {0, -28, 40, 40}, {88.33, -28, 40, 40}},
      {"data area, landscape", 667, 375, 167.78, 375, 1, true, false, {0, 0, 167.78, 375}, false, {},
       {-28, 0, 40, 40}, {-28, 335, 40, 40}},
      {"data area, landscape, contracted", 667, 375, 167.78, 375, 1, true, true, {0, 0, 167.78, 128.33}, false, {},
       {-28, 0, 40, 40}, {-28, 88.33, 40, 40}},
      {"data area, portrait 320, contracted", 320, 568, 320, 85, 1, false, true, {0, 0, 110, 85}, false, {},
       {0, -28, 40, 40}, {70, -28, 40, 40}},
      {"data area, landscape 320, contracted", 568, 320, 143.33, 320, 1, true, true, {0, 0, 143.33, 110}, false, {},
       {-28, 0, 40, 40}, {-28, 70, 40, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    room::VideoAreaInput in;
    in.screenWidth = c.sw;
    in.screenHeight = c.sh;
    in.areaWidth = c.aw;
    in.areaHeight = c.ah;
    in.mainViewLayout = c.layout;
    in.landscape = c.landscape;
    in.contracted = c.contracted;
    const auto out = room::LayoutVideoArea(in);
    ExpectRect(out.strip, c.strip, "strip");
    EXPECT_EQ(out.largeViewSet, c.largeSet);
    if (c.largeSet) ExpectRect(out.largeView, c.large, "large view");
    ExpectRect(out.buttons.hideButton, c.hide, "hide button");
    ExpectRect(out.buttons.expandButton, c.expand, "expand button");
    // The buttons' frames are worked out in both layouts, but they are shown only beside the data
    // area.
    EXPECT_EQ(out.buttonsShown, c.layout != 0);
  }
}

// Contracting shortens the strip from the right: it stays at the left edge with its full height,
// and 375 - 128.33 = 246.67 of the width becomes free.
TEST(RoomVideoAreaGeometry, ContractedStripKeepsItsRightEdgeInFromTheScreen) {
  room::VideoAreaInput in{375, 667, 375, 98.75, 1, false, true};
  const auto out = room::LayoutVideoArea(in);
  EXPECT_NEAR(out.strip.x, 0, kTol);
  EXPECT_NEAR(375 - (out.strip.x + out.strip.width), 246.67, kTol);
  EXPECT_NEAR(in.areaHeight - (out.strip.y + out.strip.height), 0, kTol);
}

TEST(RoomVideoAreaGeometry, LargeViewFollowsTheStripItWasSetBeside) {
  // Beside the data area the large view keeps its last relation: under it
  // the strip's new frame decides the large view's.
  ExpectRect(room::LargeViewFrame(375, 98.75, {0, 0, 128.33, 98.75}, false), {0, 0, 375, 0}, "above a strip");
  // The large view reaches from the container's origin to the strip's near edge. A strip at 0
  // therefore leaves it no height in portrait and, as here, no width in landscape; the last
  // argument chooses between the two.
  ExpectRect(room::LargeViewFrame(167.78, 375, {0, 0, 167.78, 128.33}, true), {0, 0, 0, 375}, "left of a column");
}

TEST(RoomVideoAreaGeometry, InitialStripFrame) {
  // The strip sits at the bottom of the given area, with its height taken from the width: 667 -
  // 98.75 = 568.25. In an area just as high as the strip, 85, it starts at 0.
  ExpectRect(room::InitialStripFrame(375, 667), {0, 568.25, 375, 98.75}, "375");
  ExpectRect(room::InitialStripFrame(320, 85), {0, 0, 320, 85}, "320");
}

TEST(RoomVideoAreaGeometry, ContainerHitTest) {
  // Beside the data area in portrait: the container is as high as the
  // strip, and the buttons stand 28 above it.
  room::VideoAreaInput in{375, 667, 375, 98.75, 1, false, false};
  const auto layout = room::LayoutVideoArea(in);
  // Points are measured from the container's own corner, so a negative y lies above it, over the
  // data area.
  const room::LayoutSize box{375, 98.75};
  // The index in a result is the place in this list: 0 is the hide button, 1 the expand button.
  // Results that are not a candidate carry 0.
  std::vector<room::HitCandidate> buttons = {{layout.buttons.hideButton, false}, {layout.buttons.expandButton, false}};
  using R = room::HitResult;
  // The container's own box goes before the buttons: {355, 5} is inside the expand button, which
  // reaches from -28 to 12, yet the container gets it. Frames include their top edge and leave out
  // their right one, so -28 hits while 375, which is 335 + 40, does not.
  struct Case {
    const char* what;
    room::LayoutPoint p;
    bool containerHidden, expandHidden;
    R want;
  } cases[] = {
      {"20 above the strip on the expand button", {355, -20}, false, false, {R::kCandidate, 1}},
      {"20 above the strip on the hide button", {20, -20}, false, false, {R::kCandidate, 0}},
      {"the same with the expand button hidden", {355, -20}, false, true, {R::kNone, 0}},
      {"a point of the data area away from the buttons", {180, -20}, false, false, {R::kNone, 0}},
      {"inside the container", {180, 50}, false, false, {R::kContainer, 0}},
      {"inside the container, on a button's lower part", {355, 5}, false, false, {R::kContainer, 0}},
      {"a hidden container takes nothing", {355, -20}, true, false, {R::kNone, 0}},
      {"a hidden container takes nothing inside either", {180, 50}, true, false, {R::kNone, 0}},
      {"a button's top edge", {355, -28}, false, false, {R::kCandidate, 1}},
      {"just above a button", {355, -28.01}, false, false, {R::kNone, 0}},
      {"a button's right edge is outside", {375, -20}, false, false, {R::kNone, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written for every case, so a hidden button does not carry over to the next row.
    buttons[1].hidden = c.expandHidden;
    EXPECT_EQ(room::VideoContainerHitTest(box, c.containerHidden, c.p, buttons), c.want);
  }
  // Overlapping candidates: the last in the view tree's order wins.
  std::vector<room::HitCandidate> overlapping = {{{0, -40, 100, 40}, false}, {{50, -40, 100, 40}, false}};
  // The x of 75 lies in both frames, 0 to 100 and 50 to 150. Hiding the second one lets the first
  // take the same point.
  EXPECT_EQ(room::VideoContainerHitTest(box, false, {75, -10}, overlapping), (R{R::kCandidate, 1}));
  overlapping[1].hidden = true;
  EXPECT_EQ(room::VideoContainerHitTest(box, false, {75, -10}, overlapping), (R{R::kCandidate, 0}));
}

TEST(RoomVideoAreaGeometry, FloatingButtonsTable) {
  struct Case {
    const char* what;
    // The screen's size, the data area's size and the button's width.
    double sw, sh, dw, dh, bw;
    bool landscape, notched;
    // The inset is 30 only when the phone is both notched and in landscape; a notched phone in
    // portrait keeps 6.
    double inset;
    // The screen's width less the button's, not the data area's: 812 - 50 = 762 although the data
    // area is 644.22 wide. The fraction is cut off, so 375 - 50.5 = 324.5 gives 324.
    int64_t originX;
  } cases[] = {
      {"portrait phone", 375, 667, 375, 568.25, 50, false, false, 6, 325},
      {"notched phone, portrait", 375, 812, 375, 713.25, 50, false, true, 6, 325},
      {"notched phone, landscape", 812, 375, 644.22, 375, 50, true, true, 30, 762},
      {"landscape phone", 667, 375, 499.22, 375, 50, true, false, 6, 617},
      {"fractional origin is truncated", 375, 667, 375, 667, 50.5, false, false, 6, 324},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = room::PlaceFloatingButtons(c.sw, c.sh, c.dw, c.dh, c.bw, c.landscape, c.notched);
    EXPECT_EQ(p.leftInset, c.inset);
    EXPECT_EQ(p.dragHandlerPoint, (room::LayoutPoint{c.inset, c.dh}));
    // The handle's range starts at the inset, while the drag button's starts at 0; both are as
    // large as the data area.
    EXPECT_EQ(p.dragHandlerMoveRange, (LayoutRect{c.inset, 0, c.dw, c.dh}));
    EXPECT_EQ(p.videoDragButtonMoveRange, (LayoutRect{0, 0, c.dw, c.dh}));
    EXPECT_EQ(p.videoDragButtonOriginX, c.originX);
    EXPECT_EQ(p.videoDragButtonPoint, (room::LayoutPoint{c.sw, c.sh}));
  }
}

TEST(RoomVideoAreaGeometry, PixelFramesKeepNeighboursTouching) {
  // The edges are rounded and the size is their difference, so equal widths can differ by a pixel.
  // At x 5 a width of 118.333 ends at 123.333 and gives 123 - 5 = 118; at 128.333 it ends at
  // 246.666 and gives 247 - 128 = 119. A negative width becomes 0, NaN counts as 0, and an edge
  // beyond the int range stops at its limit, which leaves no width.
  struct Case {
    LayoutRect in;
    room::PixelRect want;
  } cases[] = {
      {{5, 5, 118.333, 88.75}, {5, 5, 118, 89}},
      {{128.333, 5, 118.333, 88.75}, {128, 5, 119, 89}},
      {{0, 568.25, 375, 98.75}, {0, 568, 375, 99}},
      {{499.222, 0, 167.778, 375}, {499, 0, 168, 375}},
      {{0, 0, -3, 10}, {0, 0, 0, 10}},
      {{std::nan(""), 0, 10, 10}, {0, 0, 0, 10}},
      {{1e300, 0, 10, 10}, {std::numeric_limits<int>::max(), 0, 0, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(room::ToPixels(c.in), c.want) << c.in.x << "," << c.in.width;
  // Rectangles that share an edge in logical pixels share it in pixels.
  for (double x = 0; x < 3; x += 0.125) {
    // The starts go up in eighths, which a double holds exactly, to try many fractions. The right
    // edge of the first and the left edge of the second are the same sum, x + 10.4, so they must
    // round to the same pixel; rounding widths on their own would open gaps or overlaps.
    const auto a = room::ToPixels({x, 0, 10.4, 1});
    const auto b = room::ToPixels({x + 10.4, 0, 10.4, 1});
    EXPECT_EQ(a.x + a.width, b.x) << x;
  }
}

TEST(RoomVideoAreaGeometry, WholePartStaysInRange) {
  EXPECT_EQ(room::WholePart(246.67), 246);
  // The fraction is cut toward zero, not down: rounding down would give -1 here and -2 for -1.5.
  EXPECT_EQ(room::WholePart(-0.5), 0);
  EXPECT_EQ(room::WholePart(-1.5), -1);
  // Converting NaN or a number out of range to an integer is undefined in C++, so these inputs
  // need answers of their own: 0 for NaN and the nearest int64_t limit for the rest, infinity
  // included.
  EXPECT_EQ(room::WholePart(std::nan("")), 0);
  EXPECT_EQ(room::WholePart(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(room::WholePart(-1e300), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(room::WholePart(std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::max());
}

}  // namespace videoareageometry_test
