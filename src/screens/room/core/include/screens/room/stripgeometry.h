#pragma once
// The paging arithmetic of the video strip: tiles side by side (a row in
// portrait, a column in landscape), a page of three tiles or one, the tiles
// in sight, and the snap to a whole tile when a scroll comes to rest.
//
// Sizes come from the screen (the client area), not from the strip: with
// S the screen's width for a row and its height for a column, one tile
// follows the next every u = (S - 20) / 3 + 5 pixels, and tiles keep a 4:3
// shape, so a strip contracted to one tile still pages by the same step.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "screens/room/videoareageometry.h"

namespace room {

// Tiles in sight per page: the whole strip, and a strip contracted to one
// tile.
inline constexpr int64_t kStripTilesPerPage = 3;
inline constexpr int64_t kContractedStripTilesPerPage = 1;
// The margin around and between tiles.
inline constexpr double kStripTileMargin = 5;

// u, the step from one tile to the next along the strip.
double StripStep(double screenWidth, double screenHeight, bool landscape);

// Tile i (from 0) in the strip's content: a row's tiles at (u i + 5, 5),
// (W - 20) / 3 by (W - 20) x 0.25; a column's at (5, u i + 5),
// (H - 20) x 4 / 9 by (H - 20) / 3.
LayoutRect StripTileFrame(int64_t index, double screenWidth, double screenHeight, bool landscape);

// The content's size for n tiles: (u n + 5) along the strip, one tile's
// length across it (the tiles' margins across lie outside the content).
LayoutSize StripContentSize(int64_t tileCount, double screenWidth, double screenHeight, bool landscape);

// The first index in sight for total tiles when first is wanted: the last
// full page (total - scrollCount) when first's page would run past the
// end, else first; never below 0.
int64_t ScrollTotalIndex(int64_t total, int64_t first, int64_t scrollCount);

// The tile nearest to a scroll offset o along the strip, for a content
// length L: ScrollTotalIndex(whole(L / u), whole(whole(u / 2 + o) / u)).
int64_t NearestTileIndex(double offset, double contentLength, double step, int64_t scrollCount);

// The offset that shows tile index first: the whole part of u x index.
double SnapOffset(int64_t index, double step);

// The strip's paging state: how many tiles a page holds, which tile is
// first in sight and which way the strip runs.
class StripPager {
 public:
  int64_t scrollCount = kStripTilesPerPage;
  int64_t scrollIndex = 0;
  bool isLandscape = false;

  // The screen's size, from which u follows.
  void setScreenSize(double width, double height) {
    screenWidth_ = width;
    screenHeight_ = height;
  }
  double screenWidth() const { return screenWidth_; }
  double screenHeight() const { return screenHeight_; }
  double step() const { return StripStep(screenWidth_, screenHeight_, isLandscape); }

  // Which of tileCount tiles are in sight: scrollIndex is first brought
  // inside the list (ScrollTotalIndex); then tile i is in sight when
  // scrollIndex <= i < scrollIndex + scrollCount.
  std::vector<bool> tilesInSight(size_t tileCount);

  // The snap when a scroll ends or the strip is laid out: with recompute,
  // scrollIndex becomes the tile nearest to offset (content length
  // contentLength); answers the offset along the strip that shows tile
  // scrollIndex first. None (and nothing changed) when there is no step
  // (u is 0 or less: a screen too small for tiles).
  std::optional<double> snap(bool recompute, double offset, double contentLength);

 private:
  double screenWidth_ = 0;
  double screenHeight_ = 0;
};

}  // namespace room
