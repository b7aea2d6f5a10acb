// Interface colours from their hex design texts.
#include <gtest/gtest.h>

#include "shell/colour.h"

namespace {

using shell::RgbaColour;
using shell::RgbByHexString;

TEST(ColourHelpers, HexTexts) {
  const RgbaColour blue{0x32 / 255.0, 0x90 / 255.0, 0xF6 / 255.0, 1};
  const RgbaColour black{0, 0, 0, 1};
  struct Case {
    const char* text;
    double alpha;
    RgbaColour colour;
  } cases[] = {
      {"#3290f6", 1, blue},
      {"3290F6", 1, blue},
      {" 0x3290f6 ", 1, blue},
      {"\n0X#3290f6\t", 1, blue},
      {"3290f6", 0.5, {blue.red, blue.green, blue.blue, 0.5}},
      {"fff", 0.5, black},
      {"#12345", 0.5, black},
      {"#1234567", 0.3, black},  // black ignores the alpha
      {"", 0.3, black},
      {"##3290f6", 1, black},
      {"GG0000", 0.4, {0, 0, 0, 0.4}},  // no valid first digit reads 0, alpha kept
      {"3G90F6", 1, {3 / 255.0, 0x90 / 255.0, 0xF6 / 255.0, 1}},  // digits up to the first non-digit
      {"ffffff", 1, {1, 1, 1, 1}},
      {"000000", 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const RgbaColour got = RgbByHexString(c.text, c.alpha);
    EXPECT_DOUBLE_EQ(c.colour.red, got.red) << c.text;
    EXPECT_DOUBLE_EQ(c.colour.green, got.green) << c.text;
    EXPECT_DOUBLE_EQ(c.colour.blue, got.blue) << c.text;
    EXPECT_DOUBLE_EQ(c.colour.alpha, got.alpha) << c.text;
  }
  EXPECT_EQ(blue, RgbByHexString("3290f6"));
}

}  // namespace
