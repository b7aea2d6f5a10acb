#pragma once
// Checks that a picture is the pattern camera's test pattern of a given seed
// (platform/camera/testpattern.h), after whatever the video road did to it:
// colour conversion, encoding, scaling to any size. Codec noise and the
// blur of scaling pass; a mirrored, flipped, red/blue-swapped, shifted or
// cropped picture, or the pattern of another seed, fails. The bar strip,
// which changes from frame to frame, is left out of the comparison.
#include <cstdint>
#include <string>
#include <vector>

namespace servers::videopattern {

// The part of the camera frame that the picture shows, in fractions of the
// frame's width and height (the whole frame by default).
struct PatternWindow {
  double left = 0, top = 0, right = 1, bottom = 1;
};

// The window a centre crop of cropWidth x cropHeight out of a frameWidth x
// frameHeight camera frame leaves.
PatternWindow CentreCropWindow(int frameWidth, int frameHeight, int cropWidth, int cropHeight);

struct PatternCheckResult {
  bool pass = false;
  double psnr = 0;     // dB, over R, G and B of the compared pixels (99 when identical)
  std::string reason;  // why it failed; empty when it passed
};

// Compares a B,G,R,A picture (rows top-down) with the pattern of `seed`
// drawn at the picture's size: every part's mean colour within 40 per channel
// of its colour, and the PSNR at least minPsnr.
PatternCheckResult CheckTestPattern(uint32_t seed, const uint8_t* bgra, int width, int height, int stride,
                                    double minPsnr = 30.0, PatternWindow window = {});

// Frame `index` of the pattern of `seed` as a tightly packed I420 picture.
std::vector<uint8_t> PatternI420(uint32_t seed, int width, int height, uint64_t index);

// CheckTestPattern for a tightly packed I420 (or, with yv12, YV12) picture.
PatternCheckResult CheckI420Pattern(uint32_t seed, const uint8_t* picture, int width, int height, bool yv12 = false);

}  // namespace servers::videopattern
