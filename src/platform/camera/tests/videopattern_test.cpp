// The test pattern and its check: pictures that went through colour
// conversion or scaling pass, pictures with their geometry or colour order
// wrong fail.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/camera/testpattern.h"
#include "servers/videopattern/videopattern.h"

namespace {

using platform::camera::RenderTestPattern;
using servers::videopattern::CheckTestPattern;
using servers::videopattern::PatternCheckResult;

// Rows are packed without padding, so the stride is width * 4 and pixel (x, y) starts at byte (y *
// width + x) * 4: in a 640-wide picture, (2, 1) is at 2568. px checks no bounds.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  uint8_t* px(int x, int y) { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* px(int x, int y) const { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
};

Picture Pattern(uint32_t seed, int w, int h, uint64_t frame = 0) {
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  // A failed render marks the test as failed but does not end it; the caller still gets a picture
  // of the right size, zero-filled where nothing was drawn.
  EXPECT_TRUE(RenderTestPattern(seed, frame, p.bgra.data(), w, h, w * 4));
  return p;
}

servers::videopattern::PatternCheckResult Check(uint32_t seed, const Picture& p) {
  return servers::videopattern::CheckTestPattern(seed, p.bgra.data(), p.width, p.height, p.width * 4);
}

Picture Mirror(Picture p) {
  // Written to a second picture, because in place the right half would read pixels that the left
  // half has already overwritten.
  Picture out = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) std::memcpy(out.px(x, y), p.px(p.width - 1 - x, y), 4);
  return out;
}

Picture Flip(Picture p) {
  Picture out = p;
  // Rows are contiguous, so one copy of width * 4 bytes moves a whole row.
  for (int y = 0; y < p.height; ++y) std::memcpy(out.px(0, y), p.px(0, p.height - 1 - y), p.width * 4);
  return out;
}

Picture SwapRedBlue(Picture p) {
  // Bytes 0 and 2 of a pixel are blue and red; green and alpha stay where they are.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) std::swap(p.px(x, y)[0], p.px(x, y)[2]);
  return p;
}

// Content moved by (dx, dy); the uncovered edge repeats the nearest pixel.
Picture Shift(Picture p, int dx, int dy) {
  Picture out = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // The source is looked up backwards from the target: with dx = 19, columns 0 to 19 read
      // column 0 and column 20 reads column 1.
      const int sx = std::clamp(x - dx, 0, p.width - 1);
      const int sy = std::clamp(y - dy, 0, p.height - 1);
      std::memcpy(out.px(x, y), p.px(sx, sy), 4);
    }
  return out;
}

// A window cut out of the picture, given at the window's size.
Picture Crop(const Picture& p, int x0, int y0, int w, int h) {
  // The window must lie inside the picture, as nothing is clamped here.
  Picture out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) std::memcpy(out.px(0, y), p.px(x0, y0 + y), w * 4);
  return out;
}

Picture ThroughI420(const Picture& p) {
  // I420 keeps one chroma sample for two pixels each way, rounded up so that an odd last column or
  // row has one too: 351x287 needs 176x144.
  const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(p.width) * p.height), u(static_cast<size_t>(cw) * ch), v(u.size());
  EXPECT_EQ(0, libyuv::ARGBToI420(p.bgra.data(), p.width * 4, y.data(), p.width, u.data(), cw, v.data(), cw,
                                  p.width, p.height));
  // The copy supplies the size and the buffer; the conversion back then overwrites the pixels.
  Picture out = p;
  EXPECT_EQ(0, libyuv::I420ToARGB(y.data(), p.width, u.data(), cw, v.data(), cw, out.bgra.data(), p.width * 4,
                                  p.width, p.height));
  return out;
}

Picture Scale(const Picture& p, int w, int h) {
  Picture out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  EXPECT_EQ(0, libyuv::ARGBScale(p.bgra.data(), p.width * 4, p.width, p.height, out.bgra.data(), w * 4, w, h,
                                 libyuv::kFilterBox));
  return out;
}

// Deterministic noise of +-amplitude on every channel, as a codec adds.
Picture Noisy(Picture p, int amplitude) {
  // A fixed start value gives the same noise on each run, so a result near the limit does not
  // flicker.
  uint32_t state = 12345;
  for (size_t i = 0; i < p.bgra.size(); ++i) {
    // Alpha is left alone; the noise belongs to the colour channels.
    if (i % 4 == 3) continue;
    state = state * 1664525u + 1013904223u;
    // An amplitude of 6 takes the remainder by 13, 0 to 12, and shifts it to -6 to 6. The high
    // half of the state is used because the low bits of such a generator repeat quickly.
    const int n = static_cast<int>((state >> 16) % (2 * amplitude + 1)) - amplitude;
    // Clamped so that 253 + 6 becomes 255 instead of wrapping round to 3.
    p.bgra[i] = static_cast<uint8_t>(std::clamp(p.bgra[i] + n, 0, 255));
  }
  return p;
}

// make is a function so that a picture is built when its turn comes, not all of them up front;
// pass is the verdict the check has to give.
struct Case {
  const char* name;
  std::function<Picture()> make;
  bool pass;
};

constexpr uint32_t kSeed = 7;

TEST(VideoPatternCheck, RejectsWrongPicturesAndAcceptsTheRoadsOnes) {
  const Picture good = Pattern(kSeed, 640, 480);
  // The lambdas hold good by reference, so it has to outlive the table. The failing shifts are
  // small on purpose: 19 of 640 columns and 14 of 480 rows are about 3%, 6 and 5 about 1%. The
  // centre crop has equal margins and returns to 640x480, so neither its size nor its centre gives
  // it away.
  const Case cases[] = {
      {"as drawn", [&] { return good; }, true},
      {"another frame (bar moved)", [&] { return Pattern(kSeed, 640, 480, 37); }, true},
      {"through I420", [&] { return ThroughI420(good); }, true},
      {"2x downscale", [&] { return Scale(good, 320, 240); }, true},
      {"I420 then 2x downscale", [&] { return Scale(ThroughI420(good), 320, 240); }, true},
      {"scaled to 1280x720", [&] { return Scale(good, 1280, 720); }, true},
      {"scaled to 176x144", [&] { return Scale(ThroughI420(good), 176, 144); }, true},
      {"drawn at an odd size", [&] { return Pattern(kSeed, 351, 287); }, true},
      {"320x240 through I420", [&] { return ThroughI420(Pattern(kSeed, 320, 240)); }, true},
      {"176x144 through I420", [&] { return ThroughI420(Pattern(kSeed, 176, 144)); }, true},
      {"1280x720 through I420", [&] { return ThroughI420(Pattern(kSeed, 1280, 720)); }, true},
      {"codec-like noise", [&] { return Noisy(ThroughI420(good), 6); }, true},
      {"mirrored", [&] { return Mirror(good); }, false},
      {"flipped", [&] { return Flip(good); }, false},
      {"rotated half a turn", [&] { return Flip(Mirror(good)); }, false},
      {"red and blue swapped", [&] { return SwapRedBlue(good); }, false},
      {"red and blue swapped, through I420", [&] { return ThroughI420(SwapRedBlue(good)); }, false},
      {"shifted right 3%", [&] { return Shift(good, 19, 0); }, false},
      {"shifted down 3%", [&] { return Shift(good, 0, 14); }, false},
      {"shifted 1% both ways", [&] { return Shift(good, 6, 5); }, false},
      {"right 10% cut off", [&] { return Crop(good, 0, 0, 576, 480); }, false},
      {"top 10% cut off", [&] { return Crop(good, 0, 48, 640, 432); }, false},
      {"centre crop scaled back", [&] { return Scale(Crop(good, 32, 24, 576, 432), 640, 480); }, false},
      {"another seed", [&] { return Pattern(kSeed + 1, 640, 480); }, false},
      {"grey picture", [&] { return Picture{640, 480, std::vector<uint8_t>(640 * 480 * 4, 128)}; }, false},
  };
  for (const Case& c : cases) {
    const Picture p = c.make();
    const servers::videopattern::PatternCheckResult r = Check(kSeed, p);
    EXPECT_EQ(c.pass, r.pass) << c.name << ": psnr " << r.psnr << " reason " << r.reason;
    if (c.pass) {
      EXPECT_GE(r.psnr, 30.0) << c.name;
    } else {
      // A refusal has to say why, so an empty reason fails the test even when the verdict is
      // right.
      EXPECT_FALSE(r.reason.empty()) << c.name;
    }
  }
}

TEST(VideoPatternCheck, TheBarStripIsLeftOut) {
  // At height 240 the strip spans rows 192 to 230.4, so rows 194 to 229 stay inside it. The index
  // x % 3 inverts one colour byte per pixel and leaves alpha alone.
  Picture p = Pattern(kSeed, 320, 240);
  // Scribble over the strip (rows 80%..96% of the height, inside the border).
  for (int y = 194; y < 230; ++y)
    for (int x = 14; x < 306; ++x) p.px(x, y)[x % 3] ^= 0xFF;
  EXPECT_TRUE(Check(kSeed, p).pass);
  // The same scribble just above the strip is seen.
  Picture q = Pattern(kSeed, 320, 240);
  // Rows 150 to 189 end before the strip begins at 192, so this damage lies in the compared area.
  for (int y = 150; y < 190; ++y)
    for (int x = 14; x < 306; ++x) q.px(x, y)[x % 3] ^= 0xFF;
  EXPECT_FALSE(Check(kSeed, q).pass);
}

TEST(VideoPatternCheck, ACentreCropPassesOnlyWithItsWindow) {
  // A 352x288 camera frame cropped to 320x240 at its centre.
  const Picture frame = Pattern(kSeed, 352, 288);
  // The centred offsets are (352 - 320) / 2 = 16 and (288 - 240) / 2 = 24.
  const Picture cropped = Crop(frame, 16, 24, 320, 240);
  EXPECT_FALSE(Check(kSeed, cropped).pass);
  const auto window = servers::videopattern::CentreCropWindow(352, 288, 320, 240);
  const servers::videopattern::PatternCheckResult r = servers::videopattern::CheckTestPattern(kSeed, cropped.bgra.data(), 320, 240, 320 * 4, 30.0, window);
  EXPECT_TRUE(r.pass) << r.reason;
  // A crop from elsewhere fails even with the window.
  const Picture offCentre = Crop(frame, 0, 0, 320, 240);
  // The window describes the centre of the frame, while this picture was cut from its top left
  // corner.
  EXPECT_FALSE(servers::videopattern::CheckTestPattern(kSeed, offCentre.bgra.data(), 320, 240, 320 * 4, 30.0, window).pass);
}

TEST(VideoPatternCheck, SeedsGiveDifferentPatternsAndEachPassesItsOwnCheck) {
  for (uint32_t seed : {0u, 1u, 2u, 99u, 0xFFFFFFFFu}) {
    const Picture p = Pattern(seed, 160, 120);
    EXPECT_TRUE(Check(seed, p).pass) << seed;
    // For the last seed, seed + 1 wraps to 0, which is well defined for unsigned numbers and still
    // a different seed.
    EXPECT_FALSE(Check(seed + 1, p).pass) << seed;
  }
}

TEST(VideoPatternCheck, RefusesTooSmallOrMissingPictures) {
  // Drawing at 40x30 has to succeed, since Pattern expects it; it is the check that refuses the
  // size.
  const Picture p = Pattern(kSeed, 40, 30);
  EXPECT_FALSE(Check(kSeed, p).pass);
  EXPECT_FALSE(servers::videopattern::CheckTestPattern(kSeed, nullptr, 640, 480, 640 * 4).pass);
  EXPECT_FALSE(RenderTestPattern(kSeed, 0, nullptr, 640, 480, 640 * 4));
  std::vector<uint8_t> buf(64 * 64 * 4);
  // A stride of 63 pixels cannot hold a row of 64, so the renderer has to refuse before it writes.
  EXPECT_FALSE(RenderTestPattern(kSeed, 0, buf.data(), 64, 64, 63 * 4));
}

}  // namespace
