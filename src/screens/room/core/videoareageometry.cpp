/*
 * Computes the frames of the room's main screen: the data area, the video area, the strip of small
 * videos with its buttons, the large view and the floating buttons. ArrangeMainScreen divides the
 * screen, and LayoutVideoArea then places the strip within the video area it is given. The
 * functions keep no state and work in doubles; ToPixels converts a finished rectangle to whole
 * pixels.
 */
#include "screens/room/videoareageometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace room {

// Drops the fraction towards zero, so -2.7 gives -2. The limits are tested before the cast because
// casting a double that does not fit is undefined in C++.
int64_t WholePart(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 as a double; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

namespace {

int RoundedEdge(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  constexpr double kMax = std::numeric_limits<int>::max();
  constexpr double kMin = std::numeric_limits<int>::min();
  // Clamped before the cast for the same reason; NaN has already been turned into 0, as clamp
  // cannot order it.
  return static_cast<int>(std::clamp(r, kMin, kMax));
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so a point on
// a shared edge hits just one neighbour.
bool Holds(const LayoutRect& r, const LayoutPoint& p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

}  // namespace

// Rounds the edges and not the size, so rectangles that share an edge still meet. With x 10.4 and
// width 10.2 the edges become 10 and 21, a width of 11, although 10.2 alone would round to 10.
PixelRect ToPixels(const LayoutRect& r) {
  const int left = RoundedEdge(r.x);
  const int top = RoundedEdge(r.y);
  const int right = RoundedEdge(r.x + r.width);
  const int bottom = RoundedEdge(r.y + r.height);
  return PixelRect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

VideoAreaLengths VideoAreaLengthsFor(double screenWidth, double screenHeight) {
  VideoAreaLengths l;
  l.stripHeight = (screenWidth - 20) * 0.25 + 10;
  l.contractedStripWidth = (screenWidth - 20) / 3 + 10;
  l.columnWidth = (screenHeight - 20) * 4 / 9 + 10;
  l.contractedColumnHeight = (screenHeight - 20) / 3 + 10;
  return l;
}

// Works from the shorter side, so turning the screen does not change the sizes. For 375 by 667
// they are 98.75 and about 167.8, equal to the strip height upright and the column width in
// landscape from VideoAreaLengthsFor.
MainVideoAreaSizes MainVideoAreaSizesFor(double screenWidth, double screenHeight) {
  const double s = std::min(screenWidth, screenHeight);
  return MainVideoAreaSizes{(s - 20) * 0.25 + 10, (s - 20) * 4 / 9 + 10};
}

MainScreenArrangement ArrangeMainScreen(double screenWidth, double screenHeight, int64_t mainViewLayout,
                                        int64_t videoAreaDisply, bool landscape, int64_t productType) {
  MainScreenArrangement a;
  const LayoutRect whole{0, 0, screenWidth, screenHeight};
  if (mainViewLayout == kVideoOnlyLayout) {
    a.videoAreaShown = true;
    a.videoArea = whole;
    return a;
  }
  a.dataAreaShown = true;
  // Any value but 0 takes the video area away and gives the data area the whole screen. The drag
  // button is then offered, except for product type 2.
  if (videoAreaDisply != 0) {
    a.dataArea = whole;
    a.videoDragButtonShown = productType != 2;
    return a;
  }
  const MainVideoAreaSizes sizes = MainVideoAreaSizesFor(screenWidth, screenHeight);
  a.videoAreaShown = true;
  if (landscape) {
    const double w = sizes.landscapeVideoAreaWidth;
    a.dataArea = {0, 0, screenWidth - w, screenHeight};
    a.videoArea = {screenWidth - w, 0, w, screenHeight};
  } else {
    const double h = sizes.verticalVideoAreaHeight;
    a.dataArea = {0, 0, screenWidth, screenHeight - h};
    a.videoArea = {0, screenHeight - h, screenWidth, h};
  }
  return a;
}

StripButtonFrames StripButtonFramesFor(const LayoutRect& strip, bool landscape) {
  constexpr double s = kStripButtonSize;
  constexpr double o = kStripButtonOffset;
  StripButtonFrames b;
  if (landscape) {
    b.hideButton = {strip.x + o, strip.y, s, s};
    b.expandButton = {strip.x + o, strip.y + strip.height - s, s, s};
  } else {
    b.hideButton = {strip.x, strip.y + o, s, s};
    b.expandButton = {strip.x + strip.width - s, strip.y + o, s, s};
  }
  return b;
}

// Takes what the strip leaves free, which relies on the column touching the right edge and the
// strip the bottom one.
LayoutRect LargeViewFrame(double areaWidth, double areaHeight, const LayoutRect& strip, bool besideColumn) {
  if (besideColumn) return {0, 0, strip.x, areaHeight};
  return {0, 0, areaWidth, strip.y};
}

VideoAreaLayout LayoutVideoArea(const VideoAreaInput& in) {
  const VideoAreaLengths len = VideoAreaLengthsFor(in.screenWidth, in.screenHeight);
  const bool dataArea = in.mainViewLayout != kVideoOnlyLayout;
  // Contraction counts only beside a data area; in the video-only layout the flag is ignored.
  const bool contracted = dataArea && in.contracted;
  VideoAreaLayout out;
  if (in.landscape) {
    const double height = contracted ? len.contractedColumnHeight : in.screenHeight;
    out.strip = {in.areaWidth - len.columnWidth, 0, len.columnWidth, height};
  } else {
    // Pinned left with its right edge W - q in from the area's: as wide as
    // q when the area is as wide as the screen.
    const double rightInset = contracted ? in.screenWidth - len.contractedStripWidth : 0;
    // With screen and area both 375 wide, the contracted inset is about 246.7, which leaves a
    // strip about 128.3 wide.
    out.strip = {0, in.areaHeight - len.stripHeight, in.areaWidth - rightInset, len.stripHeight};
  }
  out.buttons = StripButtonFramesFor(out.strip, in.landscape);
  out.buttonsShown = dataArea;
  if (!dataArea) {
    out.largeViewSet = true;
    out.largeView = LargeViewFrame(in.areaWidth, in.areaHeight, out.strip, in.landscape);
  }
  return out;
}

LayoutRect InitialStripFrame(double screenWidth, double areaHeight) {
  // The strip height depends on the width alone, so 0 can stand in for the screen height.
  const double r = VideoAreaLengthsFor(screenWidth, 0).stripHeight;
  return {0, areaHeight - r, screenWidth, r};
}

HitResult VideoContainerHitTest(const LayoutSize& container, bool containerHidden, const LayoutPoint& point,
                                const std::vector<HitCandidate>& candidates) {
  if (containerHidden) return {};
  // The container goes first, so candidates matter only for points outside its bounds. Their
  // frames must be in the container's own coordinates, as the point is.
  if (Holds(LayoutRect{0, 0, container.width, container.height}, point)) return {HitResult::kContainer, 0};
  HitResult found;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // No early exit: the last match wins. If candidates 0 and 2 both hold the point, the result is
    // 2.
    if (!candidates[i].hidden && Holds(candidates[i].frame, point)) found = {HitResult::kCandidate, i};
  }
  return found;
}

FloatingButtonsPlacement PlaceFloatingButtons(double screenWidth, double screenHeight, double dataAreaWidth,
                                              double dataAreaHeight, double videoDragButtonWidth, bool landscape,
                                              bool notchedPhone) {
  FloatingButtonsPlacement p;
  p.leftInset = landscape && notchedPhone ? 30 : 6;
  p.dragHandlerPoint = {p.leftInset, dataAreaHeight};
  p.dragHandlerMoveRange = {p.leftInset, 0, dataAreaWidth, dataAreaHeight};
  p.videoDragButtonMoveRange = {0, 0, dataAreaWidth, dataAreaHeight};
  // The fraction is dropped: 375 less a width of 60.5 gives 314.
  p.videoDragButtonOriginX = WholePart(screenWidth - videoDragButtonWidth);
  p.videoDragButtonPoint = {screenWidth, screenHeight};
  return p;
}

}  // namespace room
