// The video strip's paging arithmetic: tile frames, content size, the
// first tile in sight, the tiles in sight and the snap at rest.
#include "screens/room/stripgeometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace stripgeometry_test {

using room::LayoutRect;
constexpr double kTol = 0.005;

TEST(RoomStripGeometry, RowOnA375Screen) {
  EXPECT_NEAR(room::StripStep(375, 667, false), 123.33, kTol);
  const LayoutRect t0 = room::StripTileFrame(0, 375, 667, false);
  EXPECT_NEAR(t0.x, 5, kTol);
  EXPECT_NEAR(t0.y, 5, kTol);
  EXPECT_NEAR(t0.width, 118.33, kTol);
  EXPECT_NEAR(t0.height, 88.75, kTol);
  const LayoutRect t2 = room::StripTileFrame(2, 375, 667, false);
  EXPECT_NEAR(t2.x, 251.67, kTol);
  EXPECT_NEAR(t2.y, 5, kTol);
  // Five tiles.
  const auto content = room::StripContentSize(5, 375, 667, false);
  EXPECT_NEAR(content.width, 621.67, kTol);
  EXPECT_NEAR(content.height, 88.75, kTol);
  // Three tiles and their margins fill the screen's width exactly.
  EXPECT_NEAR(room::StripContentSize(3, 375, 667, false).width, 375, kTol);
}

TEST(RoomStripGeometry, FramesTable) {
  struct Case {
    const char* what;
    double w, h;
    bool landscape;
    int64_t index;
    LayoutRect tile;
    int64_t n;
    room::LayoutSize content;
  } cases[] = {
      {"row 320, tile 1", 320, 568, false, 1, {110, 5, 100, 75}, 4, {425, 75}},
      {"column 375, tile 0", 667, 375, true, 0, {5, 5, 157.78, 118.33}, 5, {157.78, 621.67}},
      {"column 375, tile 3", 667, 375, true, 3, {5, 375, 157.78, 118.33}, 3, {157.78, 375}},
      {"column 320, tile 2", 568, 320, true, 2, {5, 215, 133.33, 100}, 1, {133.33, 110}},
      {"no tiles", 375, 667, false, 0, {5, 5, 118.33, 88.75}, 0, {5, 88.75}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = room::StripTileFrame(c.index, c.w, c.h, c.landscape);
    EXPECT_NEAR(t.x, c.tile.x, kTol);
    EXPECT_NEAR(t.y, c.tile.y, kTol);
    EXPECT_NEAR(t.width, c.tile.width, kTol);
    EXPECT_NEAR(t.height, c.tile.height, kTol);
    const auto s = room::StripContentSize(c.n, c.w, c.h, c.landscape);
    EXPECT_NEAR(s.width, c.content.width, kTol);
    EXPECT_NEAR(s.height, c.content.height, kTol);
  }
}

TEST(RoomStripGeometry, ScrollTotalIndexTable) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t total, first, count, want;
  } cases[] = {
      {5, 4, 3, 2},  // the last full page
      {5, 2, 3, 2},  // 2 + 3 does not exceed 5
      {5, 3, 3, 2},
      {5, 1, 3, 1},
      {2, 0, 3, 0},   // fewer tiles than a page: never below 0
      {2, 1, 3, 0},
      {0, 0, 3, 0},
      {5, 4, 1, 4},   // one tile a page
      {5, 7, 1, 4},
      {5, -2, 3, 0},  // an offset before the start
      {5, kMax, 3, 2},
      {5, 1, kMin, 1},  // a nonsense page size overflows nothing
      {5, 1, kMax, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(room::ScrollTotalIndex(c.total, c.first, c.count), c.want)
        << c.total << " tiles, first " << c.first << ", " << c.count << " a page";
  }
}

TEST(RoomStripGeometry, SnapAtRestTable) {
  const double u = room::StripStep(375, 667, false);
  const double five = room::StripContentSize(5, 375, 667, false).width;
  struct Case {
    double offset;
    int64_t count;
    int64_t index;
    double snapped;
  } cases[] = {
      {200, 3, 2, 246},  // a drag that ends at 200 rests on tile 2
      {0, 3, 0, 0},
      // The half-step is cut to whole pixels before dividing: 61.67 + 62
      // gives 123, still under u; 61.67 + 63 gives 124.
      {62, 3, 0, 0},
      {63, 3, 1, 123},
      {130, 3, 1, 123},
      {500, 3, 2, 246},  // past the last full page
      {500, 1, 4, 493},  // one tile a page: every tile can come first
      {-40, 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", " + std::to_string(c.count) + " a page");
    const int64_t index = room::NearestTileIndex(c.offset, five, u, c.count);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(room::SnapOffset(index, u), c.snapped);
  }
}

TEST(RoomStripGeometry, PagerShowsOnlyTheTilesInSight) {
  struct Case {
    const char* what;
    size_t tiles;
    int64_t count, index;
    int64_t wantIndex;
    std::vector<bool> inSight;
  } cases[] = {
      {"five tiles, index 4 clamps to 2", 5, 3, 4, 2, {false, false, true, true, true}},
      {"two tiles, three a page", 2, 3, 1, 0, {true, true}},
      {"one tile a page", 5, 1, 2, 2, {false, false, true, false, false}},
      {"one tile a page, past the end", 5, 1, 9, 4, {false, false, false, false, true}},
      {"no tiles", 0, 3, 2, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    room::StripPager pager;
    pager.scrollCount = c.count;
    pager.scrollIndex = c.index;
    EXPECT_EQ(pager.tilesInSight(c.tiles), c.inSight);
    EXPECT_EQ(pager.scrollIndex, c.wantIndex);
  }
}

TEST(RoomStripGeometry, PagerSnapsAlongTheStripsDirection) {
  room::StripPager pager;
  pager.setScreenSize(375, 667);
  EXPECT_EQ(pager.scrollCount, 3);
  EXPECT_EQ(pager.scrollIndex, 0);
  EXPECT_FALSE(pager.isLandscape);
  // At rest after a drag: the nearest tile.
  EXPECT_EQ(pager.snap(true, 200, 621.67), 246);
  EXPECT_EQ(pager.scrollIndex, 2);
  // Laid out anew: the kept index decides, whatever the offset.
  EXPECT_EQ(pager.snap(false, 0, 621.67), 246);
  EXPECT_EQ(pager.scrollIndex, 2);
  // A column steps by the screen's height: 667 x 375 turned.
  pager.setScreenSize(667, 375);
  pager.isLandscape = true;
  EXPECT_EQ(pager.snap(true, 130, room::StripContentSize(5, 667, 375, true).height), 123);
  EXPECT_EQ(pager.scrollIndex, 1);
  // The same screen read as a row steps by its width: (667 - 20) / 3 + 5.
  pager.isLandscape = false;
  EXPECT_EQ(pager.snap(false, 0, 0), 220);
}

TEST(RoomStripGeometry, PagerDoesNothingWithoutAStep) {
  room::StripPager pager;
  pager.scrollIndex = 2;
  // A 5-pixel screen gives u = 0, a smaller one a negative step.
  for (double w : {5.0, 2.0, 0.0}) {
    pager.setScreenSize(w, 667);
    EXPECT_EQ(pager.snap(true, 200, 621.67), std::nullopt) << w;
    EXPECT_EQ(pager.scrollIndex, 2) << w;
  }
}

}  // namespace stripgeometry_test
