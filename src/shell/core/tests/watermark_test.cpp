// The watermark's text and its placement per showing.
#include "shell/watermark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ShellWatermark, TextFallsBackFromNickToUserNameToId) {
  EXPECT_EQ(shell::WatermarkText("Ada", "ada@x", 7), "Ada");
  EXPECT_EQ(shell::WatermarkText("", "ada@x", 7), "ada@x");
  EXPECT_EQ(shell::WatermarkText("", "", 18446744073709551615u), "18446744073709551615");
  EXPECT_EQ(shell::WatermarkText("", "", 0), "0");
}

// Random numbers handed out in order: x first, then y.
std::function<uint32_t()> WatermarkSeq(std::vector<uint32_t> values) {
  auto i = std::make_shared<size_t>(0);
  return [values, i] { return values[(*i)++ % values.size()]; };
}

TEST(ShellWatermark, PlacementTable) {
  struct Case {
    double w, h, sw, sh;
    bool notched;
    std::vector<uint32_t> random;
    shell::LayoutRect frame;
  };
  const Case cases[] = {
      // 375x667 window: x in [0, 275), y in [0, 642).
      {100, 25, 375, 667, false, {1000, 1000}, {1000 % 275, 1000 % 642, 100, 25}},
      // Notched: y starts below the 24-pixel inset.
      {100, 25, 375, 667, true, {7, 700}, {7, 24 + 700 % 618, 100, 25}},
      // Landscape 667x375.
      {100, 25, 667, 375, false, {4294967295u, 4294967295u}, {4294967295u % 567, 4294967295u % 350, 100, 25}},
      // A name wider than 257 pixels is cut to 257.
      {400, 25, 375, 667, false, {5, 5}, {5 % 118, 5, 257, 25}},
      // Fractional spans are truncated.
      {100.5, 25.25, 375, 667, false, {300, 700}, {300 % 274, 700 % 641, 100.5, 25.25}},
      // A label as wide as the screen: a range of 0 gives 0.
      {257, 667, 257, 667, false, {99, 99}, {0, 0, 257, 667}},
      // A screen narrower than the label: the absolute value of the span.
      {257, 25, 200, 667, false, {100, 0}, {100 % 57, 0, 257, 25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.sw) + "x" +
                 std::to_string(c.sh));
    EXPECT_EQ(shell::PlaceWatermark(c.w, c.h, c.sw, c.sh, c.notched, WatermarkSeq(c.random)), c.frame);
  }
}

// With the real random source every showing lands inside the screen.
TEST(ShellWatermark, RandomPlacementsStayInsideTheScreen) {
  for (int i = 0; i < 500; ++i) {
    const auto f = shell::PlaceWatermark(120, 25, 375, 667, i % 2 == 0);
    EXPECT_GE(f.x, 0);
    EXPECT_LE(f.x + f.width, 375);
    EXPECT_GE(f.y, i % 2 == 0 ? 24 : 0);
    EXPECT_LE(f.y + f.height, 667);
  }
}

}  // namespace
