// The name bar of a video tile: font, bar and label frames for big and
// small tiles on phones and tablets, a name longer than the tile cut to
// the tile, the notched phone's top offset, and no bar for an empty name.
#include "screens/room/tilegeometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using room::NameBarInput;
using room::TileRect;

std::string RectText(const TileRect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
         std::to_string(r.height) + ")";
}

// The expected rectangle comes first. Edges are compared within 1e-9 because sums such as 118.33 -
// 4 are not exact in binary, and a mismatch prints the whole rectangle that was computed.
void ExpectRect(const TileRect& want, const TileRect& got) {
  EXPECT_NEAR(want.x, got.x, 1e-9) << RectText(got);
  EXPECT_NEAR(want.y, got.y, 1e-9) << RectText(got);
  EXPECT_NEAR(want.width, got.width, 1e-9) << RectText(got);
  EXPECT_NEAR(want.height, got.height, 1e-9) << RectText(got);
}

// A big tile's bar has a margin of 5 and pads the text by 6 on each side; a small one uses 2 and
// 5. So text 40 gives a bar of 52. In a 200 wide big tile, text 190 would need 202, but the bar is
// held to 200 - 2 * 5 = 190 and the label to 190 - 12 = 178. At the boundary, 86 + 10 equals 100 -
// 4, and nothing is cut. The notch moves the bar down by 24, from 5 to 29, for a big upright tile
// alone.
TEST(TileGeometryTest, NameBarFrames) {
  struct Case {
    std::string name;
    NameBarInput in;
    double font;
    TileRect bar;
    TileRect label;
  };
  // Input fields: tile width, text width, empty, big, tablet, notched, landscape.
  const std::vector<Case> cases = {
      {"big tile, short name", {375, 40, false, true, false, false, false}, 15, {5, 5, 52, 24}, {6, 0, 40, 24}},
      {"small strip tile (118.33 wide)",
       {118.33, 30, false, false, false, false, false},
       11,
       {2, 2, 40, 15},
       {5, 0, 30, 15}},
      {"big tile, name cut to the tile",
       {200, 190, false, true, false, false, false},
       15,
       {5, 5, 190, 24},
       {6, 0, 178, 24}},
      {"small tile, name cut to the tile",
       {118.33, 110, false, false, false, false, false},
       11,
       {2, 2, 114.33, 15},
       {5, 0, 104.33, 15}},
      {"small tile, name exactly fits",
       {100, 86, false, false, false, false, false},
       11,
       {2, 2, 96, 15},
       {5, 0, 86, 15}},
      {"tablet small tile: 16.5 text in a 22.5 bar",
       {200, 50, false, false, true, false, false},
       16.5,
       {2, 2, 60, 22.5},
       {5, 0, 50, 22.5}},
      {"tablet big tile", {768, 80, false, true, true, false, false}, 22.5, {5, 5, 92, 36}, {6, 0, 80, 36}},
      {"notched phone, big tile upright",
       {375, 40, false, true, false, true, false},
       15,
       {5, 29, 52, 24},
       {6, 0, 40, 24}},
      {"notched phone, big tile in landscape",
       {499.22, 40, false, true, false, true, true},
       15,
       {5, 5, 52, 24},
       {6, 0, 40, 24}},
      {"notched phone, small tile upright",
       {118.33, 30, false, false, false, true, false},
       11,
       {2, 2, 40, 15},
       {5, 0, 30, 15}},
      {"empty name: no bar", {375, 0, true, true, false, true, false}, 15, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"empty name on a small tablet tile",
       {200, 0, true, false, true, false, false},
       16.5,
       {0, 0, 0, 0},
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const room::NameBarGeometry g = room::NameBarLayout(c.in);
    // The font size is checked for empty names too: it is still reported when the bar and the
    // label are all zeros.
    EXPECT_DOUBLE_EQ(c.font, g.fontSize);
    ExpectRect(c.bar, g.bar);
    ExpectRect(c.label, g.label);
  }
}

// A tablet scales both phone sizes by 1.5: 15 becomes 22.5 and 11 becomes 16.5. The arguments are
// big, then tablet; swapping them would mix up 11 * 1.5 and 15.
TEST(TileGeometryTest, NameBarFontSizes) {
  EXPECT_DOUBLE_EQ(15, room::NameBarFontSize(true, false));
  EXPECT_DOUBLE_EQ(11, room::NameBarFontSize(false, false));
  EXPECT_DOUBLE_EQ(22.5, room::NameBarFontSize(true, true));
  EXPECT_DOUBLE_EQ(16.5, room::NameBarFontSize(false, true));
}

}  // namespace
