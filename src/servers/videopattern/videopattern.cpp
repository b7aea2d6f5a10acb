/*
 * Judges a picture against a freshly drawn reference of the seed's test pattern, by the mean
 * colour of each part and by the PSNR over the compared pixels. CheckTestPattern does the work on
 * B,G,R,A pixels, and CheckI420Pattern converts its planes and passes them on. Pixels that touch
 * the moving strip count for neither measure, and pixels on the edge between two parts count for
 * the PSNR alone. PatternI420 goes the other way and produces a frame to send.
 */
#include "servers/videopattern/videopattern.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <libyuv.h>

#include "platform/camera/testpattern.h"

namespace servers::videopattern {

using ::platform::camera::PatternColour;
using ::platform::camera::PatternRegion;
using ::platform::camera::TestPatternColours;

namespace {

// The parts whose mean colours are compared; the border counts side by side,
// so that a picture with one side cut away fails on that side.
enum Part { kBorderTop, kBorderBottom, kBorderLeft, kBorderRight, kTopLeft, kTopRight, kBottomLeft, kBottomRight,
            kMarker, kPartCount };
// Indexed by Part, so the order must follow the enum, as must that of the expected colours in
// CheckTestPattern.
const char* const kPartNames[kPartCount] = {"top border",   "bottom border",     "left border",
                                            "right border", "top-left quadrant", "top-right quadrant",
                                            "bottom-left quadrant", "bottom-right quadrant", "marker"};

// Takes x and y as fractions of the whole camera frame, not of the window. The top and bottom
// borders are tested first and so own the corners; what remains of the border is split at the
// middle into left and right.
int PartOf(PatternRegion region, double x, double y) {
  switch (region) {
    case PatternRegion::kBorder: {
      const double b = ::platform::camera::TestPatternLayout::kBorder;
      if (y < b) return kBorderTop;
      if (y >= 1 - b) return kBorderBottom;
      return x < 0.5 ? kBorderLeft : kBorderRight;
    }
    case PatternRegion::kQuadrantTopLeft: return kTopLeft;
    case PatternRegion::kQuadrantTopRight: return kTopRight;
    case PatternRegion::kQuadrantBottomLeft: return kBottomLeft;
    case PatternRegion::kQuadrantBottomRight: return kBottomRight;
    case PatternRegion::kMarker: return kMarker;
    case PatternRegion::kStrip: return -1;
  }
  return -1;
}

// Samples across a pixel's box, per axis: both ends and the centre. Every
// part is wider than half a box, so none can lie between two samples.
constexpr int kSub = 3;
// Applied to a part's mean on the 0 to 255 scale, where codec noise largely averages out. A
// difference of exactly 40 still passes.
constexpr int kTolerance = 40;

}  // namespace

// A 480x480 crop of a 640x480 frame starts at x0 = 80, which gives left 0.125, right 0.875, top 0
// and bottom 1. When the margin is odd, the spare pixel stays on the right or bottom side.
PatternWindow CentreCropWindow(int frameWidth, int frameHeight, int cropWidth, int cropHeight) {
  PatternWindow w;
  // Without a valid frame size there is nothing to divide by, so the default whole-frame window is
  // returned.
  if (frameWidth <= 0 || frameHeight <= 0) return w;
  const int x0 = (frameWidth - cropWidth) / 2;
  const int y0 = (frameHeight - cropHeight) / 2;
  w.left = static_cast<double>(x0) / frameWidth;
  w.top = static_cast<double>(y0) / frameHeight;
  w.right = static_cast<double>(x0 + cropWidth) / frameWidth;
  w.bottom = static_cast<double>(y0 + cropHeight) / frameHeight;
  return w;
}

PatternCheckResult CheckTestPattern(uint32_t seed, const uint8_t* bgra, int width, int height, int stride,
                                    double minPsnr, PatternWindow window) {
  PatternCheckResult result;
  // The stride is in bytes and must hold a full row, which also rules out a negative stride for
  // bottom-up pictures.
  if (bgra == nullptr || width < 48 || height < 36 || stride < width * 4) {
    result.reason = "picture too small or no picture";
    return result;
  }
  const TestPatternColours colours = ::platform::camera::TestPatternColoursForSeed(seed);
  const double spanX = window.right - window.left;
  const double spanY = window.bottom - window.top;

  // The reference: the pattern's window drawn at the picture's size, each
  // pixel the mean of the pattern over its area, as a scaler makes it.
  std::vector<uint8_t> reference(static_cast<size_t>(width) * height * 4);
  // Frame 0 serves for a picture of any frame, because the strip that changes between frames is
  // skipped below.
  if (!::platform::camera::RenderTestPatternWindow(seed, 0, window.left, window.top, window.right, window.bottom,
                                                 reference.data(), width, height, width * 4)) {
    result.reason = "bad window";
    return result;
  }

  double squared = 0;
  uint64_t compared = 0;
  double sum[kPartCount][3] = {};
  uint64_t count[kPartCount] = {};

  const double stepX = spanX / width, stepY = spanY / height;
  const double soft = ::platform::camera::TestPatternLayout::kEdgeSoftness;
  // The sampled box is at least as wide as the pattern's soft edges, so a pixel inside such a
  // transition is seen as mixed even when the pixel itself is much smaller.
  const double halfX = std::max(stepX, soft) / 2, halfY = std::max(stepY, soft) / 2;
  for (int y = 0; y < height; ++y) {
    const double centreY = window.top + stepY * (y + 0.5);
    const uint8_t* row = bgra + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // Which parts of the pattern the pixel's box covers (sampled).
      bool inStrip = false;
      int part = -2;  // -2: none yet, -1: mixed
      for (int sy = 0; sy < kSub && !inStrip; ++sy) {
        // sy of 0, 1 and 2 gives offsets of -halfY, 0 and +halfY. The clamp keeps samples at the
        // picture's rim inside the frame.
        const double v = std::clamp(centreY + halfY * (2.0 * sy / (kSub - 1) - 1), 0.0, 0.999999);
        for (int sx = 0; sx < kSub; ++sx) {
          const double u = std::clamp(window.left + stepX * (x + 0.5) + halfX * (2.0 * sx / (kSub - 1) - 1), 0.0,
                                      0.999999);
          const PatternRegion region = ::platform::camera::TestPatternRegionAt(u, v);
          if (region == PatternRegion::kStrip) {
            inStrip = true;
            break;
          }
          const int p = PartOf(region, u, v);
          // The first sample sets the part, an equal one keeps it and a different one makes it -1,
          // which no later sample can undo.
          part = part == -2 ? p : (part == p ? p : -1);
        }
      }
      if (inStrip) continue;
      // Both pictures are stored B,G,R,A; the channels are turned to R,G,B here to match the order
      // of the sums and the expected colours.
      const double got[3] = {static_cast<double>(row[4 * x + 2]), static_cast<double>(row[4 * x + 1]),
                             static_cast<double>(row[4 * x + 0])};
      const uint8_t* ref = &reference[(static_cast<size_t>(y) * width + x) * 4];
      const double want[3] = {static_cast<double>(ref[2]), static_cast<double>(ref[1]), static_cast<double>(ref[0])};
      for (int c = 0; c < 3; ++c) {
        const double d = got[c] - want[c];
        squared += d * d;
      }
      ++compared;
      // Mixed pixels blend two colours and would pull a part's mean away from its expected value.
      if (part >= 0) {
        for (int c = 0; c < 3; ++c) sum[part][c] += got[c];
        ++count[part];
      }
    }
  }
  // Reached when all the pixels touch the strip; the division below needs at least one compared
  // pixel.
  if (compared == 0) {
    result.reason = "no pixel to compare";
    return result;
  }
  const double mse = squared / (3.0 * compared);
  // An error of 8 on all channels gives an MSE of 64 and about 30.1 dB, which passes the default
  // limit; an error of 10 gives about 28.1 dB and fails.
  result.psnr = mse <= 0 ? 99.0 : std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));

  const PatternColour expected[kPartCount] = {colours.border,      colours.border,      colours.border,
                                              colours.border,      colours.quadrant[0], colours.quadrant[1],
                                              colours.quadrant[2], colours.quadrant[3], colours.marker};
  // Checked before the PSNR so that the reason names the first wrong part and its colours. psnr is
  // already filled in, so a caller can read it on this failure too.
  for (int p = 0; p < kPartCount; ++p) {
    if (count[p] == 0) continue;  // not in the window
    const double r = sum[p][0] / count[p], g = sum[p][1] / count[p], b = sum[p][2] / count[p];
    const PatternColour& e = expected[p];
    if (std::abs(r - e.r) > kTolerance || std::abs(g - e.g) > kTolerance || std::abs(b - e.b) > kTolerance) {
      char text[200];
      std::snprintf(text, sizeof(text), "%s is R,G,B %.0f,%.0f,%.0f, expected %d,%d,%d", kPartNames[p], r, g, b, e.r,
                    e.g, e.b);
      result.reason = text;
      return result;
    }
  }
  if (result.psnr < minPsnr) {
    char text[100];
    std::snprintf(text, sizeof(text), "PSNR %.1f dB below %.1f dB", result.psnr, minPsnr);
    result.reason = text;
    return result;
  }
  result.pass = true;
  return result;
}

// The plane offsets rely on an even width and height. 640x480 gives 307200 bytes of Y, then 76800
// each of U and V, 460800 in all.
std::vector<uint8_t> PatternI420(uint32_t seed, int width, int height, uint64_t index) {
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  ::platform::camera::RenderTestPattern(seed, index, bgra.data(), width, height, width * 4);
  std::vector<uint8_t> i420(static_cast<size_t>(width) * height * 3 / 2);
  uint8_t* y = i420.data();
  uint8_t* u = y + width * height;
  uint8_t* v = u + (width / 2) * (height / 2);
  // libyuv's ARGB is B,G,R,A in memory, which is the layout the pattern is drawn in.
  libyuv::ARGBToI420(bgra.data(), width * 4, y, width, u, width / 2, v, width / 2, width, height);
  return i420;
}

PatternCheckResult CheckI420Pattern(uint32_t seed, const uint8_t* picture, int width, int height, bool yv12) {
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  const uint8_t* y = picture;
  const uint8_t* first = y + width * height;
  const uint8_t* second = first + (width / 2) * (height / 2);
  // YV12 stores V ahead of U, so the two chroma planes trade places while the Y plane stays put.
  libyuv::I420ToARGB(y, width, yv12 ? second : first, width / 2, yv12 ? first : second, width / 2, bgra.data(),
                     width * 4, width, height);
  return CheckTestPattern(seed, bgra.data(), width, height, width * 4);
}

}  // namespace servers::videopattern
