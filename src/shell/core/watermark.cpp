/*
 * Chooses the watermark's text and a random place for it on the screen. PlaceWatermark first
 * limits the label's size, then turns the room left on each axis into a modulus for one random
 * number.
 */
#include "shell/watermark.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace shell {

namespace {

// |trunc(span)| as a modulus; 0 for a span under one pixel or not a number.
uint64_t Range(double span) {
  // Converting infinity or NaN to an integer is undefined, so they are caught first.
  if (!std::isfinite(span)) return 0;
  const double t = std::fabs(std::trunc(span));
  return t >= 4294967296.0 ? 4294967295u : static_cast<uint64_t>(t);
}

}  // namespace

std::string WatermarkText(const std::string& nickName, const std::string& userName, uint64_t userId) {
  if (!nickName.empty()) return nickName;
  if (!userName.empty()) return userName;
  return std::to_string(userId);
}

uint32_t WatermarkRandom() {
  // One engine per thread, seeded once, needs no lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<uint32_t>(engine());
}

LayoutRect PlaceWatermark(double textWidth, double textHeight, double screenWidth, double screenHeight, bool notched,
                          const std::function<uint32_t()>& random) {
  const double w = std::min(std::max(textWidth, 0.0), kWatermarkMaxWidth);
  const double h = std::max(textHeight, 0.0);
  const double inset = notched ? kWatermarkNotchTopInset : 0;
  const uint64_t xRange = Range(screenWidth - w);
  const uint64_t yRange = Range(screenHeight - h - inset);
  // Both numbers are drawn even when a range is 0, x always first.
  const uint32_t rx = random ? random() : 0;
  const uint32_t ry = random ? random() : 0;
  LayoutRect frame;
  frame.x = xRange ? static_cast<double>(rx % xRange) : 0;
  // Notched, 667 high with a 25 high label: the range is 618, so 700 gives 24 + 82 = 106.
  frame.y = inset + (yRange ? static_cast<double>(ry % yRange) : 0);
  frame.width = w;
  frame.height = h;
  return frame;
}

}  // namespace shell
