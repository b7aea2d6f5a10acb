/*
 * Table-driven tests of the page geometry helpers: how near an eraser must come to a drawn object,
 * which zoom range a page gets inside its box, where a smaller canvas is placed, and when a page
 * sets the pen area. The eraser cases build real bridge objects through a small factory, so hit
 * testing runs on the stored point form. The other tests pass plain numbers and share no state.
 */
#include "screens/data/wbpagegeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "bridge/wbconvert.h"

namespace {

using dataarea::WBDrawPoint;

// The limit is inclusive: a distance of exactly 15 hits and 15.01 does not. Beyond an end the
// distance runs to that end point, so (110, 12) is sqrt(100 + 144) = 15.62 from (100, 0) and
// misses although it lies only 12 from the extended line. A segment whose ends coincide is
// measured as a point, and a NaN coordinate must give no hit.
TEST(WBPageGeometryTest, EraserSegmentRadiusIsFifteenMeasuredAlongTheSegment) {
  const struct {
    WBDrawPoint p, a, b;
    bool hit;
    const char* what;
  } cases[] = {
      {{50, 15}, {0, 0}, {100, 0}, true, "exactly 15 from a line"},
      {{50, 15.01}, {0, 0}, {100, 0}, false, "15.01 from a line"},
      {{50, -15}, {0, 0}, {100, 0}, true, "the other side"},
      {{115, 0}, {0, 0}, {100, 0}, true, "15 past the end"},
      {{115.01, 0}, {0, 0}, {100, 0}, false, "15.01 past the end"},
      {{-10, 10}, {0, 0}, {100, 0}, true, "before the start, within 15 of it"},
      {{-11, 11}, {0, 0}, {100, 0}, false, "before the start, 15.56 from it"},
      {{110, 12}, {0, 0}, {100, 0}, false, "near the line beyond the end, 15.62 from it"},
      // A vertical segment is measured along its own length, not along x.
      {{10, 50}, {0, 0}, {0, 100}, true, "beside the middle of a vertical segment"},
      {{15.01, 50}, {0, 0}, {0, 100}, false, "15.01 beside a vertical segment"},
      {{0, 114}, {0, 0}, {0, 100}, true, "beyond a vertical segment's end"},
      {{0, 130}, {0, 0}, {0, 100}, false, "far beyond a vertical segment's end"},
      // A steep segment: the foot falls on it although x alone would say not.
      {{12, 50}, {0, 0}, {2, 100}, true, "beside a steep segment"},
      {{3, 4}, {0, 0}, {0, 0}, true, "5 from a dot"},
      {{15, 0}, {0, 0}, {0, 0}, true, "15 from a dot"},
      {{15.01, 0}, {0, 0}, {0, 0}, false, "15.01 from a dot"},
      {{10, 10}, {0, 0}, {100, 100}, true, "on a diagonal"},
      {{NAN, 0}, {0, 0}, {100, 0}, false, "a point that is not a number"},
  };
  for (const auto& c : cases) EXPECT_EQ(dataarea::WBPointIsInLine(c.p, c.a, c.b), c.hit) << c.what;
}

// Builds an object whose concrete class follows the type number: 5 is a rectangle, 8 a text, and
// every other number a pencil stroke.
std::shared_ptr<bridge::WBGraphicsObj> Object(int64_t type, std::vector<WBDrawPoint> points) {
  std::shared_ptr<bridge::WBPointGraphics> obj;
  if (type == 5) {
    obj = std::make_shared<bridge::WBRectGraphics>();
  } else if (type == 8) {
    obj = std::make_shared<bridge::WBTextGraphics>();
  } else {
    obj = std::make_shared<bridge::WBPencilGraphics>();
  }
  // Set explicitly because types 1 to 4 all share the pencil class here, so the class alone could
  // not tell them apart.
  obj->m_obj_type = type;
  // The hit test gets what PointText produces, not the raw doubles, so a case such as 109.9 also
  // depends on that conversion keeping the fraction.
  for (const auto& p : points) obj->m_point.push_back(bridge::PointText({p.x, p.y}));
  return obj;
}

// Strokes are tested segment by segment with the 15 reach, while types 5 and 8 use their box with
// no reach. The box includes its left and top edges and excludes the right and bottom ones, so a
// step through (110, 60), the far corner, misses. Consecutive eraser points are joined: (50, -80)
// to (50, 80) hits a stroke on y = 0 although both points are 80 away from it.
TEST(WBPageGeometryTest, EraserHitsLinesBySegmentsAndOtherObjectsByTheirBox) {
  const struct {
    int64_t type;
    std::vector<WBDrawPoint> points;
    // The eraser's path in order. A single point is tested by itself, and an empty path hits
    // nothing.
    std::vector<WBDrawPoint> eraser;
    bool hit;
    const char* what;
  } cases[] = {
      {3, {{0, 0}, {100, 0}, {100, 100}}, {{200, 200}, {115, 50}}, true, "second segment of a stroke"},
      {3, {{0, 0}, {100, 0}, {100, 100}}, {{50, 50}}, false, "inside the bend, far from both"},
      {3, {{0, 0}, {100, 0}, {100, 100}}, {{200, 200}, {50, 50}}, true, "a step from outside into the bend crosses the end"},
      {1, {{0, 0}, {100, 0}}, {{50, 14}}, true, "a straight line"},
      {2, {{0, 0}, {100, 0}}, {{50, 16}}, false, "beside an arrow"},
      {4, {{0, 0}, {100, 0}}, {{100, 15}}, true, "the highlighter's end"},
      {3, {{40, 40}}, {{50, 50}}, true, "a one-point stroke within 15"},
      {3, {{40, 40}}, {{52, 52}}, false, "a one-point stroke 16.97 away"},
      {3, {}, {{0, 0}}, false, "a stroke without points"},
      {5, {{10, 10}, {110, 60}}, {{10, 10}}, true, "a rectangle's top left corner"},
      {5, {{10, 10}, {110, 60}}, {{110, 30}}, false, "a rectangle's right edge"},
      {5, {{10, 10}, {110, 60}}, {{50, 60}}, false, "a rectangle's bottom edge"},
      {5, {{10, 10}, {110, 60}}, {{109.9, 59.9}}, true, "just inside the box"},
      {8, {{10, 10}, {110, 60}}, {{0, 0}, {60, 30}}, true, "a text's box"},
      {3, {{0, 0}, {100, 0}}, {}, false, "an eraser without points"},
      // A fast movement: the step between two far-apart points counts.
      {3, {{0, 0}, {100, 0}}, {{50, -80}, {50, 80}}, true, "a step across a stroke"},
      {1, {{0, 0}, {100, 0}}, {{-60, 14}, {160, 14}}, true, "a step along a line within 15"},
      {1, {{0, 0}, {100, 0}}, {{-60, 16}, {160, 16}}, false, "a step along a line 16 away"},
      {3, {{0, 0}, {100, 0}}, {{120, -80}, {120, 80}}, false, "a step past the stroke's end"},
      {3, {{0, 0}, {100, 0}}, {{110, -80}, {110, 80}}, true, "a step 10 past the stroke's end"},
      {3, {{40, 40}}, {{0, 50}, {100, 50}}, true, "a step 10 from a one-point stroke"},
      {3, {{40, 40}}, {{0, 60}, {100, 60}}, false, "a step 20 from a one-point stroke"},
      {5, {{10, 10}, {110, 60}}, {{0, 30}, {200, 30}}, true, "a step through a rectangle"},
      {5, {{10, 10}, {110, 60}}, {{110, 0}, {110, 100}}, false, "a step along a rectangle's right edge"},
      {5, {{10, 10}, {110, 60}}, {{0, 60}, {200, 60}}, false, "a step along a rectangle's bottom edge"},
      {5, {{10, 10}, {110, 60}}, {{0, 10}, {200, 10}}, true, "a step along a rectangle's top edge"},
      {5, {{10, 10}, {110, 60}}, {{100, 70}, {120, 50}}, false, "a step grazing the far corner"},
      {8, {{10, 10}, {110, 60}}, {{0, 0}, {200, 200}}, true, "a diagonal step through a text's box"},
  };
  for (const auto& c : cases) EXPECT_EQ(dataarea::WBEraserHits(*Object(c.type, c.points), c.eraser), c.hit) << c.what;
}

// The current zoom is box width over page width, capped at 2: 1024 / 800 = 1.28, while 4000 / 800
// = 5 becomes 2. The minimum is the smaller of the width and height ratios, capped at 1: for
// 1024x300 and an 800x600 page it is 300 / 600 = 0.5. A zero box side or an empty page yields 1,
// 1, 1 and fitted false.
TEST(WBPageGeometryTest, ZoomFitsTheWidthBetweenTheWholePageAndTwice) {
  const struct {
    double bw, bh, pw, ph;
    dataarea::WBPageZoom zoom;
  } cases[] = {
      {375, 600, 750, 1000, {0.5, 2.0, 0.5, true}},
      {1024, 768, 800, 600, {1.0, 2.0, 1.28, true}},
      {1024, 300, 800, 600, {0.5, 2.0, 1.28, true}},
      {4000, 3000, 800, 600, {1.0, 2.0, 2.0, true}},
      {0, 0, 800, 600, {1, 1, 1, false}},
      {375, 0, 800, 600, {1, 1, 1, false}},
      {375, 600, 0, 0, {1, 1, 1, false}},
  };
  for (const auto& c : cases) {
    const auto got = dataarea::WBPageFitZoom(c.bw, c.bh, c.pw, c.ph);
    EXPECT_DOUBLE_EQ(got.minimum, c.zoom.minimum) << c.bw << "x" << c.bh;
    EXPECT_DOUBLE_EQ(got.maximum, c.zoom.maximum) << c.bw << "x" << c.bh;
    EXPECT_DOUBLE_EQ(got.current, c.zoom.current) << c.bw << "x" << c.bh;
    EXPECT_EQ(got.fitted, c.zoom.fitted) << c.bw << "x" << c.bh;
  }
}

// Half the spare space, rounded down to a whole number: (375 - 200) / 2 = 87.5 gives 87, and a
// spare of 1 gives 0. An axis on which the canvas is larger than the box stays at 0, and each axis
// is decided separately.
TEST(WBPageGeometryTest, CanvasIsCentredWhereItIsSmaller) {
  const struct {
    double bw, bh, fw, fh, x, y;
  } cases[] = {
      {375, 600, 375, 500, 0, 50},
      {375, 600, 200, 601, 87, 0},
      {1024, 300, 1024, 768, 0, 0},
      {375, 667, 374, 666, 0, 0},
      {100, 100, 33.3, 33.3, 33, 33},
  };
  for (const auto& c : cases) {
    const auto o = dataarea::WBPageCentredOrigin(c.bw, c.bh, c.fw, c.fh);
    EXPECT_EQ(o.x, c.x) << c.bw << " " << c.fw;
    EXPECT_EQ(o.y, c.y) << c.bh << " " << c.fh;
  }
}

// The first two arguments must match and the two sizes must differ; a difference in height alone
// (900 against 1000) is enough. With no active block the answer is false even when the sizes
// differ.
TEST(WBPageGeometryTest, PenAreaFollowsOnlyTheActiveBlocksPageWhenItDiffers) {
  EXPECT_TRUE(dataarea::WBPageSetsPenArea(7, 7, 0, 0, 750, 1000));
  EXPECT_FALSE(dataarea::WBPageSetsPenArea(7, 7, 750, 1000, 750, 1000));
  EXPECT_TRUE(dataarea::WBPageSetsPenArea(7, 7, 750, 900, 750, 1000));
  EXPECT_FALSE(dataarea::WBPageSetsPenArea(7, 8, 0, 0, 750, 1000));
  EXPECT_FALSE(dataarea::WBPageSetsPenArea(7, std::nullopt, 0, 0, 750, 1000));
}

}  // namespace
