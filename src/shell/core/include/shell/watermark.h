#pragma once
// The room watermark's logic: the local user's name it shows, and where it
// goes each time it is shown (a random spot inside the screen). The label
// itself (font, eliding, showing and hiding) is the widget's.
#include <cstdint>
#include <functional>
#include <string>

#include "shell/globalmethods.h"

namespace shell {

// The label's font size in pixels and its widest width.
inline constexpr int kWatermarkFontPixels = 21;
inline constexpr double kWatermarkMaxWidth = 257;
// The top inset on a notched phone.
inline constexpr double kWatermarkNotchTopInset = 24;

// The nick name when not empty, else the user name when not empty, else
// the user id in decimal.
std::string WatermarkText(const std::string& nickName, const std::string& userName, uint64_t userId);

// A uniform random 32-bit number.
uint32_t WatermarkRandom();

// The label's frame for one showing: the measured text size (width capped
// at 257), placed at x = random % |trunc(screen width - width)| and
// y = inset + random % |trunc(screen height - height - inset)|, where a
// range of 0 gives 0 and the inset is 24 on a notched phone.
LayoutRect PlaceWatermark(double textWidth, double textHeight, double screenWidth, double screenHeight, bool notched,
                          const std::function<uint32_t()>& random = WatermarkRandom);

}  // namespace shell
