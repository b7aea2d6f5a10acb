#pragma once
// The test-pattern picture of the pattern camera: a border, four coloured
// quadrants, a marker square in the top-left quadrant and a strip along the
// bottom in which a bar moves from frame to frame. Nothing in it is symmetric,
// so a mirrored, flipped, colour-swapped, shifted or cropped copy looks
// different from the original. The colours come from a seed, so two cameras
// with different seeds show different pictures.
//
// The layout is given in fractions of the picture's width and height, so the
// pattern is the same at every size. Pixels are 32-bit B,G,R,A in memory order,
// rows top-down.
#include <cstdint>
#include <vector>

namespace platform::camera {

struct PatternColour {
  uint8_t r = 0, g = 0, b = 0;
};

struct TestPatternColours {
  PatternColour border;
  PatternColour quadrant[4];  // top-left, top-right, bottom-left, bottom-right
  PatternColour marker;
  PatternColour strip;  // the bar strip's background
  PatternColour bar;
};

// Layout, as fractions of the width (x) and height (y).
struct TestPatternLayout {
  static constexpr double kBorder = 0.04;       // border thickness on every side
  static constexpr double kSplitX = 0.5;        // quadrant split, across
  static constexpr double kSplitY = 0.42;       // quadrant split, down
  static constexpr double kStripTop = 0.80;     // the bar strip runs from here to the bottom border
  static constexpr double kMarkerLeft = 0.08;   // marker square inside the top-left quadrant
  static constexpr double kMarkerRight = 0.18;
  static constexpr double kMarkerTop = 0.08;
  static constexpr double kMarkerBottom = 0.22;
  static constexpr double kBarWidth = 0.06;
  // Edges are ramps this wide (a box blur), so that the colour subsampling of
  // YUV pictures and the encoders lose little at them.
  static constexpr double kEdgeSoftness = 0.02;
  // Where the bar's left edge is in frame `frameIndex`.
  static double BarLeft(uint64_t frameIndex);
};

// The colours of the pattern with this seed: six well-separated colours,
// each with red and blue far apart, dealt to the border, the quadrants and
// the marker in an order the seed picks (seeds that differ modulo 720 give
// different patterns).
TestPatternColours TestPatternColoursForSeed(uint32_t seed);

// The parts of the picture.
enum class PatternRegion : uint8_t {
  kBorder,
  kQuadrantTopLeft,
  kQuadrantTopRight,
  kQuadrantBottomLeft,
  kQuadrantBottomRight,
  kMarker,
  kStrip,  // the bar strip, bar included
};

// The part of the picture at (x, y), both fractions in [0, 1), and its colour
// in frame `frameIndex`.
PatternRegion TestPatternRegionAt(double x, double y);
PatternColour TestPatternColourAt(const TestPatternColours& colours, double x, double y, uint64_t frameIndex);

// Draws frame `frameIndex` of the pattern into a width x height B,G,R,A picture.
// Each pixel is the mean of the pattern over a box around its centre as wide
// as the pixel or as the edge softness, whichever is larger, so the picture at
// one size is close to what a box filter makes of it at a larger size. False for a size
// below 16 x 16 or a stride below width x 4.
bool RenderTestPattern(uint32_t seed, uint64_t frameIndex, uint8_t* bgra, int width, int height, int stride);
// The same for the window [left, right) x [top, bottom) of the pattern (in
// fractions of its width and height) stretched over the picture.
bool RenderTestPatternWindow(uint32_t seed, uint64_t frameIndex, double left, double top, double right,
                             double bottom, uint8_t* bgra, int width, int height, int stride);

// The same drawing with its working memory kept between frames, so that
// drawing frame after frame at one size allocates nothing.
class TestPatternRenderer {
 public:
  bool Render(uint32_t seed, uint64_t frameIndex, double left, double top, double right, double bottom,
              uint8_t* bgra, int width, int height, int stride);

 private:
  struct Cover {
    int cell;
    double weight;
  };
  std::vector<Cover> colSpans_, rowSpans_;
  std::vector<int> colCounts_, rowCounts_;
};

}  // namespace platform::camera
