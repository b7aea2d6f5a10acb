#pragma once
// Where the parts of the meeting screen's video area go, as pure arithmetic
// in logical pixels of the client area ("the screen"): the main screen's
// split between the data area and the video container, the large tile and
// the strip inside the container in each layout mode, orientation and
// contraction, the strip's hide and expand buttons with the container's hit
// test, and the floating buttons' places and drag limits.
//
// W and H are the screen's width and height as they are now (in landscape
// W > H). The strip's lengths follow from the side across the strip: its
// height from W in portrait, its width from H in landscape, which is the
// short side either way.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/globalmethods.h"

namespace room {

using shell::LayoutRect;

struct LayoutPoint {
  double x = 0, y = 0;
  bool operator==(const LayoutPoint&) const = default;
};

struct LayoutSize {
  double width = 0, height = 0;
  bool operator==(const LayoutSize&) const = default;
};

// A frame on the pixel grid: each edge rounded to the nearest pixel, so that
// neighbours that touch in logical pixels still touch; sizes never negative.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};
PixelRect ToPixels(const LayoutRect& r);

// The whole part of v toward zero, 0 for not-a-number, held inside the
// range of the type.
int64_t WholePart(double v);

// The layout model's main view values.
inline constexpr int64_t kVideoOnlyLayout = 0;
inline constexpr int64_t kDataAreaLayout = 1;

// The four lengths of the video area for a screen of W x H.
struct VideoAreaLengths {
  // p = (W - 20) x 0.25 + 10: a portrait strip's height (three 4:3 tiles
  // across the width, plus margins).
  double stripHeight = 0;
  // q = (W - 20) / 3 + 10: a portrait strip contracted to one tile.
  double contractedStripWidth = 0;
  // l = (H - 20) x 4 / 9 + 10: a landscape column's width.
  double columnWidth = 0;
  // m = (H - 20) / 3 + 10: a landscape column contracted to one tile.
  double contractedColumnHeight = 0;
};
VideoAreaLengths VideoAreaLengthsFor(double screenWidth, double screenHeight);

// ---- The main screen: data area and video container ----

// The video container's height in portrait and width in landscape, from
// the screen's short side s: (s - 20) x 0.25 + 10 and (s - 20) x 4 / 9 + 10.
// Read again at every resize, they equal the strip's p and l.
struct MainVideoAreaSizes {
  double verticalVideoAreaHeight = 0;
  double landscapeVideoAreaWidth = 0;
};
MainVideoAreaSizes MainVideoAreaSizesFor(double screenWidth, double screenHeight);

// The main screen's arrangement for the layout model's main view and video
// area values (videoAreaDisply: 0 shown, else hidden) and the orientation.
struct MainScreenArrangement {
  bool dataAreaShown = false;
  LayoutRect dataArea;
  bool videoAreaShown = false;
  LayoutRect videoArea;
  // The floating button that brings a hidden video area back; never in a
  // room without video (product type 2). It lives in the data area.
  bool videoDragButtonShown = false;
};
// Video only (main view 0): the container fills the screen and the data
// area is hidden, whatever videoAreaDisply says. Data area with videos:
// with the video area shown, a strip of verticalVideoAreaHeight under the
// data area in portrait, a column of landscapeVideoAreaWidth right of it in
// landscape; hidden, the data area fills the screen.
MainScreenArrangement ArrangeMainScreen(double screenWidth, double screenHeight, int64_t mainViewLayout,
                                        int64_t videoAreaDisply, bool landscape, int64_t productType);

// ---- Inside the video container ----

struct VideoAreaInput {
  double screenWidth = 0;
  double screenHeight = 0;
  // The container's size; frames below are in its coordinates.
  double areaWidth = 0;
  double areaHeight = 0;
  int64_t mainViewLayout = kVideoOnlyLayout;
  bool landscape = false;
  // The layout model's smallVideoShow is 1; looked at only with the data
  // area shown (main view 1).
  bool contracted = false;
};

struct StripButtonFrames {
  LayoutRect hideButton;
  LayoutRect expandButton;
};

// The two 40 x 40 buttons by the strip, in the strip frame's coordinates:
// in portrait both 28 above the strip's top edge (overlapping it by 12),
// the hide button at its left end and the expand button at its right end;
// in landscape both 28 left of the column's left edge, the hide button at
// its top and the expand button at its bottom.
StripButtonFrames StripButtonFramesFor(const LayoutRect& strip, bool landscape);
inline constexpr double kStripButtonSize = 40;
inline constexpr double kStripButtonOffset = -28;

struct VideoAreaLayout {
  LayoutRect strip;
  // Whether the large view's frame is set anew: only with videos only; with
  // the data area it keeps the relation to the strip it had (see
  // LargeViewFrame).
  bool largeViewSet = false;
  LayoutRect largeView;
  // Beside the strip (portrait) or the column (landscape).
  StripButtonFrames buttons;
  // The buttons are shown only with the data area (main view other than 0).
  bool buttonsShown = false;
};
// Portrait: the strip spans the bottom at height p, or in main view 1
// contracted a box of width W - (W - q) from the left (q when the area is
// as wide as the screen). Landscape: a column l wide at the right edge, H
// high, or m high at the top when contracted in main view 1.
VideoAreaLayout LayoutVideoArea(const VideoAreaInput& in);

// The large view against the strip: above it (its bottom on the strip's
// top) when beside a portrait strip, left of it (its right on the strip's
// left) when beside a column.
LayoutRect LargeViewFrame(double areaWidth, double areaHeight, const LayoutRect& strip, bool besideColumn);

// The strip's frame when the area is built, before its first layout:
// (0, area height - r, W, r) with r = (W - 20) x 0.25 + 10.
LayoutRect InitialStripFrame(double screenWidth, double areaHeight);

// The container's hit test for a point outside the ordinary hit testing:
// the buttons stand partly outside the container, above the strip, and
// stay tappable there; other points outside pass through.
struct HitCandidate {
  // A view that answers such points (the buttons), in the container's
  // coordinates, with its own hidden flag.
  LayoutRect frame;
  bool hidden = false;
};
struct HitResult {
  enum Kind { kNone, kContainer, kCandidate };
  Kind kind = kNone;
  // The candidate's index when kind is kCandidate.
  size_t index = 0;
  bool operator==(const HitResult&) const = default;
};
// Inside a shown container's bounds the ordinary hit testing answers
// (kContainer). Otherwise, while the container is shown, the last of the
// candidates (in the order of the view tree, depth first) that is not
// hidden and whose frame holds the point; none when there is none.
// Frames hold their left and top edges, not their right and bottom ones.
HitResult VideoContainerHitTest(const LayoutSize& container, bool containerHidden, const LayoutPoint& point,
                                const std::vector<HitCandidate>& candidates);

// ---- Floating buttons over the data area ----

struct FloatingButtonsPlacement {
  // 30 on a notched phone in landscape, else 6.
  double leftInset = 6;
  // The whiteboard tool button is lifted above this point.
  LayoutPoint dragHandlerPoint;
  // Its drag limits: (inset, 0, data area width, data area height).
  LayoutRect dragHandlerMoveRange;
  // The video drag button's drag limits: the data area's bounds.
  LayoutRect videoDragButtonMoveRange;
  // The x the video drag button returns to after a drag: the screen's
  // width less the button's, truncated.
  int64_t videoDragButtonOriginX = 0;
  // The point the video drag button is placed from (its bottom-right
  // corner): the screen's width and height.
  LayoutPoint videoDragButtonPoint;
};
FloatingButtonsPlacement PlaceFloatingButtons(double screenWidth, double screenHeight, double dataAreaWidth,
                                              double dataAreaHeight, double videoDragButtonWidth, bool landscape,
                                              bool notchedPhone);

}  // namespace room
