/*
 * Lays out a strip of equally spaced tiles, across the screen in portrait and down it in
 * landscape, and works out where scrolling comes to rest. StripStep gives the distance between
 * tile starts, which the frames, the content size and the pager's sums share. StripPager keeps
 * scrollIndex between calls: snap can derive it from an offset, and tilesInSight pulls it back
 * into range before marking tiles.
 */
#include "screens/room/stripgeometry.h"

#include <algorithm>
#include <limits>

namespace room {

double StripStep(double screenWidth, double screenHeight, bool landscape) {
  const double s = landscape ? screenHeight : screenWidth;
  return (s - 20) / 3 + kStripTileMargin;
}

LayoutRect StripTileFrame(int64_t index, double screenWidth, double screenHeight, bool landscape) {
  const double u = StripStep(screenWidth, screenHeight, landscape);
  const double along = u * static_cast<double>(index) + kStripTileMargin;
  if (landscape) {
    return {kStripTileMargin, along, (screenHeight - 20) * 4 / 9, (screenHeight - 20) / 3};
  }
  return {along, kStripTileMargin, (screenWidth - 20) / 3, (screenWidth - 20) * 0.25};
}

LayoutSize StripContentSize(int64_t tileCount, double screenWidth, double screenHeight, bool landscape) {
  const double u = StripStep(screenWidth, screenHeight, landscape);
  const double along = u * static_cast<double>(tileCount) + kStripTileMargin;
  if (landscape) return {(screenHeight - 20) * 4 / 9, along};
  return {along, (screenWidth - 20) * 0.25};
}

int64_t ScrollTotalIndex(int64_t total, int64_t first, int64_t scrollCount) {
  // first + scrollCount > total, compared as first > total - scrollCount;
  // a difference beyond the type's range lies beyond every first.
  int64_t lastFirst = 0;
  if (__builtin_sub_overflow(total, scrollCount, &lastFirst)) {
    lastFirst = scrollCount < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  // Capped at the last full page, then raised to 0: with total 2 and scrollCount 3 the cap is -1
  // and the result 0.
  const int64_t index = first > lastFirst ? lastFirst : first;
  return std::max<int64_t>(0, index);
}

int64_t NearestTileIndex(double offset, double contentLength, double step, int64_t scrollCount) {
  const int64_t total = WholePart(contentLength / step);
  // Half a step is added before dividing, so the nearer tile wins: step 100 and offset 160 give
  // 210, hence tile 2.
  const int64_t first = WholePart(static_cast<double>(WholePart(step * 0.5 + offset)) / step);
  return ScrollTotalIndex(total, first, scrollCount);
}

double SnapOffset(int64_t index, double step) { return static_cast<double>(WholePart(step * static_cast<double>(index))); }

std::vector<bool> StripPager::tilesInSight(size_t tileCount) {
  // The corrected index is stored, so a later snap without recompute rests on a tile that exists.
  scrollIndex = ScrollTotalIndex(static_cast<int64_t>(tileCount), scrollIndex, scrollCount);
  std::vector<bool> inSight(tileCount, false);
  for (size_t i = 0; i < tileCount; ++i) {
    const auto k = static_cast<int64_t>(i);
    // Written as a difference because scrollIndex + scrollCount could overflow.
    inSight[i] = k >= scrollIndex && k - scrollIndex < scrollCount;
  }
  return inSight;
}

std::optional<double> StripPager::snap(bool recompute, double offset, double contentLength) {
  const double u = step();
  // Not (u > 0) also catches a step that is not a number.
  if (!(u > 0)) return std::nullopt;
  if (recompute) scrollIndex = NearestTileIndex(offset, contentLength, u, scrollCount);
  return SnapOffset(scrollIndex, u);
}

}  // namespace room
