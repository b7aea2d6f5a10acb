#pragma once
// Interface colours from their six-digit hexadecimal design texts ("3290f6").
#include <string_view>

namespace shell {

// A colour with components from 0 to 1.
struct RgbaColour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const RgbaColour&) const = default;
};

// The colour of a hex text at the given alpha: blanks and newlines trimmed,
// an optional "0X" then "#" dropped (any case), then exactly six characters
// read as three pairs, each pair's hex digits up to its first non-digit
// (none gives 0). Any other length gives opaque black, whatever the alpha.
RgbaColour RgbByHexString(std::string_view text, double alpha = 1.0);

}  // namespace shell
