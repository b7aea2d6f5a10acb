#include "platform/camera/testpattern.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace platform::camera {

namespace {

// Six colours, at least 80 apart in some channel from each other and with
// red and blue 160 apart; all channels stay inside 40..215 so that YUV
// conversions do not clip them.
constexpr PatternColour kPalette[6] = {
    {45, 45, 205}, {205, 45, 45}, {45, 125, 205}, {205, 125, 45}, {45, 205, 205}, {205, 205, 45},
};

}  // namespace

double TestPatternLayout::BarLeft(uint64_t frameIndex) {
  const double travel = 1.0 - 2 * kBorder - kBarWidth;
  return kBorder + std::fmod(static_cast<double>(frameIndex % 100000) * 0.01, travel);
}

TestPatternColours TestPatternColoursForSeed(uint32_t seed) {
  // The seed modulo 720 numbers one of the orders of the six colours.
  int pool[6] = {0, 1, 2, 3, 4, 5};
  int left = 6;
  uint32_t code = seed % 720;
  int order[6];
  for (int i = 0; i < 6; ++i) {
    const int pick = static_cast<int>(code % static_cast<uint32_t>(left));
    code /= static_cast<uint32_t>(left);
    order[i] = pool[pick];
    pool[pick] = pool[--left];
  }
  TestPatternColours c;
  c.border = kPalette[order[0]];
  for (int q = 0; q < 4; ++q) c.quadrant[q] = kPalette[order[1 + q]];
  c.marker = kPalette[order[5]];
  c.strip = {60, 60, 60};
  c.bar = {210, 210, 210};
  return c;
}

PatternRegion TestPatternRegionAt(double x, double y) {
  using L = TestPatternLayout;
  if (x < L::kBorder || x >= 1 - L::kBorder || y < L::kBorder || y >= 1 - L::kBorder) return PatternRegion::kBorder;
  if (y >= L::kStripTop) return PatternRegion::kStrip;
  if (x >= L::kMarkerLeft && x < L::kMarkerRight && y >= L::kMarkerTop && y < L::kMarkerBottom) {
    return PatternRegion::kMarker;
  }
  const bool right = x >= L::kSplitX;
  const bool bottom = y >= L::kSplitY;
  if (!bottom) return right ? PatternRegion::kQuadrantTopRight : PatternRegion::kQuadrantTopLeft;
  return right ? PatternRegion::kQuadrantBottomRight : PatternRegion::kQuadrantBottomLeft;
}

PatternColour TestPatternColourAt(const TestPatternColours& colours, double x, double y, uint64_t frameIndex) {
  switch (TestPatternRegionAt(x, y)) {
    case PatternRegion::kBorder: return colours.border;
    case PatternRegion::kQuadrantTopLeft: return colours.quadrant[0];
    case PatternRegion::kQuadrantTopRight: return colours.quadrant[1];
    case PatternRegion::kQuadrantBottomLeft: return colours.quadrant[2];
    case PatternRegion::kQuadrantBottomRight: return colours.quadrant[3];
    case PatternRegion::kMarker: return colours.marker;
    case PatternRegion::kStrip: {
      const double left = TestPatternLayout::BarLeft(frameIndex);
      return x >= left && x < left + TestPatternLayout::kBarWidth ? colours.bar : colours.strip;
    }
  }
  return colours.border;
}

namespace {

// One axis of the picture: for each pixel, the cells of the pattern it
// overlaps (cells lie between consecutive break points) and how much of the
// pixel each covers.
constexpr int kMaxCells = 12;

// Fills `spans` (kMaxCells entries per pixel, `counts` how many are used) for
// `pixels` pixels spread over [from, to) of the pattern: each pixel averages
// a box around its centre, the pixel's width or the edge softness wide,
// cut at the pattern's edges.
template <typename Cover>
void CoverAxis(const double* breaks, int breakCount, double from, double to, int pixels, Cover* spans,
               int* counts) {
  const double step = (to - from) / pixels;
  const double half = std::max(step, TestPatternLayout::kEdgeSoftness) / 2;
  for (int p = 0; p < pixels; ++p) {
    const double centre = from + step * (p + 0.5);
    const double a = std::max(0.0, centre - half);
    const double b = std::min(1.0, centre + half);
    int n = 0;
    double total = 0;
    for (int c = 0; c + 1 < breakCount && n < kMaxCells; ++c) {
      const double lo = std::max(a, breaks[c]);
      const double hi = std::min(b, breaks[c + 1]);
      if (hi > lo) {
        spans[p * kMaxCells + n++] = Cover{c, hi - lo};
        total += hi - lo;
      }
    }
    for (int i = 0; i < n; ++i) spans[p * kMaxCells + i].weight /= total;
    counts[p] = n;
  }
}

}  // namespace

bool RenderTestPatternWindow(uint32_t seed, uint64_t frameIndex, double left, double top, double right,
                             double bottom, uint8_t* bgra, int width, int height, int stride) {
  TestPatternRenderer renderer;
  return renderer.Render(seed, frameIndex, left, top, right, bottom, bgra, width, height, stride);
}

bool TestPatternRenderer::Render(uint32_t seed, uint64_t frameIndex, double left, double top, double right,
                                 double bottom, uint8_t* bgra, int width, int height, int stride) {
  if (bgra == nullptr || width < 16 || height < 16 || stride < width * 4) return false;
  if (!(left < right) || !(top < bottom) || left < 0 || top < 0 || right > 1 || bottom > 1) return false;
  using L = TestPatternLayout;
  const TestPatternColours colours = TestPatternColoursForSeed(seed);
  const double barLeft = L::BarLeft(frameIndex);
  double xs[] = {0, L::kBorder, L::kMarkerLeft, L::kMarkerRight, L::kSplitX, 1 - L::kBorder, 1,
                 barLeft, barLeft + L::kBarWidth};
  std::sort(std::begin(xs), std::end(xs));
  const double ys[] = {0, L::kBorder, L::kMarkerTop, L::kMarkerBottom, L::kSplitY, L::kStripTop, 1 - L::kBorder, 1};
  constexpr int kXs = sizeof(xs) / sizeof(xs[0]);
  constexpr int kYs = sizeof(ys) / sizeof(ys[0]);

  // The colour of every cell, taken at its centre.
  PatternColour cells[kYs - 1][kXs - 1];
  for (int j = 0; j + 1 < kYs; ++j)
    for (int i = 0; i + 1 < kXs; ++i)
      cells[j][i] = TestPatternColourAt(colours, (xs[i] + xs[i + 1]) / 2, (ys[j] + ys[j + 1]) / 2, frameIndex);

  colSpans_.resize(static_cast<size_t>(width) * kMaxCells);
  colCounts_.resize(width);
  CoverAxis(xs, kXs, left, right, width, colSpans_.data(), colCounts_.data());
  rowSpans_.resize(static_cast<size_t>(height) * kMaxCells);
  rowCounts_.resize(height);
  CoverAxis(ys, kYs, top, bottom, height, rowSpans_.data(), rowCounts_.data());
  const std::vector<Cover>& colSpans = colSpans_;
  const std::vector<Cover>& rowSpans = rowSpans_;
  const std::vector<int>& colCounts = colCounts_;
  const std::vector<int>& rowCounts = rowCounts_;

  for (int y = 0; y < height; ++y) {
    uint8_t* row = bgra + static_cast<size_t>(y) * stride;
    const Cover* rs = &rowSpans[static_cast<size_t>(y) * kMaxCells];
    // A row lying wholly in the same cells as the row above is the same row.
    if (y > 0 && rowCounts[y] == 1 && rowCounts[y - 1] == 1 && rs[0].cell == rs[-kMaxCells].cell) {
      std::memcpy(row, row - stride, static_cast<size_t>(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const Cover* cs = &colSpans[static_cast<size_t>(x) * kMaxCells];
      double r = 0, g = 0, b = 0;
      for (int j = 0; j < rowCounts[y]; ++j) {
        for (int i = 0; i < colCounts[x]; ++i) {
          const double w = rs[j].weight * cs[i].weight;
          const PatternColour& c = cells[rs[j].cell][cs[i].cell];
          r += w * c.r;
          g += w * c.g;
          b += w * c.b;
        }
      }
      row[4 * x + 0] = static_cast<uint8_t>(std::clamp(std::lround(b), 0L, 255L));
      row[4 * x + 1] = static_cast<uint8_t>(std::clamp(std::lround(g), 0L, 255L));
      row[4 * x + 2] = static_cast<uint8_t>(std::clamp(std::lround(r), 0L, 255L));
      row[4 * x + 3] = 255;
    }
  }
  return true;
}

bool RenderTestPattern(uint32_t seed, uint64_t frameIndex, uint8_t* bgra, int width, int height, int stride) {
  return RenderTestPatternWindow(seed, frameIndex, 0, 0, 1, 1, bgra, width, height, stride);
}

}  // namespace platform::camera
