// Round trips between every packed or semi-planar format and planar 4:2:0,
// on a small picture with a red block in its top-left corner and a green one
// in its bottom-right corner, so that flips, swapped channels and swapped
// chroma planes all show.
#include "wvideo/imageconverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using WImageFilter::AlignedFree;
using WImageFilter::AlignedMalloc;

// Both sizes are even, so the chroma planes are exactly 8 x 4 and a 4:2:0 picture takes 128 + 32 +
// 32 = 192 bytes.
constexpr int kW = 16;
constexpr int kH = 8;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
// Grey has neutral chroma: the U and V weights each sum to zero, leaving 128.
constexpr Rgb kGrey{128, 128, 128};

// The test picture: a 4 x 2 red block at the top left, a 4 x 2 green block at
// the bottom right, grey elsewhere (blocks on 2 x 2 boundaries, so 4:2:0
// chroma stays exact).
Rgb PixelAt(int x, int y) {
  if (x < 4 && y < 2) return kRed;
  if (x >= kW - 4 && y >= kH - 2) return kGreen;
  return kGrey;
}

// BT.601 studio-swing YUV of an RGB colour, as written by hand.
struct Yuv {
  int y, u, v;
};
Yuv ToYuv(Rgb c) {
  const double y = 16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b;
  const double u = 128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b;
  const double v = 128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b;
  // Adding 0.5 rounds, since the casts cut and the values are positive: red gives 82, 90, 240 and
  // green 145, 54, 34.
  return {static_cast<int>(y + 0.5), static_cast<int>(u + 0.5), static_cast<int>(v + 0.5)};
}

enum class Layout { kBGRA, kRGBA, kBGR, kRGB, k565, k555, kYUYV, kUYVY, kNV12, kNV21 };

struct Format {
  // Also the parameterized test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  uint32_t compression;
  uint16_t bitCount;
  Layout layout;
  bool bottomUp;  // rows stored bottom row first
  int tolerance;  // per channel, after a round trip
};

// Reads exactly four characters, which is why "raw " below carries a trailing space.
uint32_t FourCC(const char* s) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

std::vector<Format> AllFormats() {
  // The tolerance follows the loss. YUV formats keep their colour space and get 2, 8-bit RGB goes
  // through YUV and back and gets 6, and the 15- and 16-bit RGB formats, whose channels move in
  // steps of 8 or 4, get 12.
  return {
      {"RGB32", kBiRGB, 32, Layout::kBGRA, true, 6},
      {"BITFIELDS32", kBiBitFields, 32, Layout::kBGRA, true, 6},
      {"RGB24", kBiRGB, 24, Layout::kBGR, true, 6},
      {"RGB16", kBiRGB, 16, Layout::k565, true, 12},
      {"RGB15", kBiRGB, 15, Layout::k555, true, 12},
      {"RGB5", FourCC("RGB5"), 16, Layout::k555, true, 12},
      {"RGB6", FourCC("RGB6"), 16, Layout::k565, true, 12},
      {"BGRA", FourCC("BGRA"), 32, Layout::kBGRA, false, 6},
      {"RGBA", FourCC("RGBA"), 32, Layout::kRGBA, false, 6},
      {"BGR3", FourCC("BGR3"), 24, Layout::kBGR, true, 6},
      {"24BG", FourCC("24BG"), 24, Layout::kBGR, true, 6},
      {"raw", FourCC("raw "), 24, Layout::kRGB, true, 6},
      {"YUY2", FourCC("YUY2"), 16, Layout::kYUYV, false, 2},
      {"YUYV", FourCC("YUYV"), 16, Layout::kYUYV, false, 2},
      {"V422", FourCC("V422"), 16, Layout::kYUYV, false, 2},
      {"UYVY", FourCC("UYVY"), 16, Layout::kUYVY, false, 2},
      {"HDYC", FourCC("HDYC"), 16, Layout::kUYVY, false, 2},
      {"NV12", FourCC("NV12"), 12, Layout::kNV12, false, 2},
      {"NV21", FourCC("NV21"), 12, Layout::kNV21, false, 2},
  };
}

// Rows carry no padding. At 16 pixels wide the 24-bit and 16-bit rows are 48 and 32 bytes, already
// the multiples of 4 that DIB rows need.
size_t ImageBytes(const Format& f) {
  switch (f.layout) {
    case Layout::kBGRA:
    case Layout::kRGBA:
      return kW * kH * 4;
    case Layout::kBGR:
    case Layout::kRGB:
      return kW * kH * 3;
    case Layout::kNV12:
    case Layout::kNV21:
      return kW * kH * 3 / 2;
    default:
      return kW * kH * 2;
  }
}

// For NV12 and NV21 the division 192 / 128 cuts to 1, which is the size of a luma pixel in bytes
// and so gives the right row stride.
int BytesPerPixel(const Format& f) { return static_cast<int>(ImageBytes(f) / (kW * kH)); }

// Writes the test picture in the format's own memory layout.
std::vector<uint8_t> MakePicture(const Format& f) {
  std::vector<uint8_t> p(ImageBytes(f), 0);
  for (int y = 0; y < kH; ++y) {
    // y counts rows of the picture and row counts rows in memory. In a bottom-up format the red
    // block's y = 0 lands in row 7.
    const int row = f.bottomUp ? kH - 1 - y : y;
    for (int x = 0; x < kW; ++x) {
      const Rgb c = PixelAt(x, y);
      const Yuv yuv = ToYuv(c);
      switch (f.layout) {
        case Layout::kBGRA: {
          uint8_t* d = &p[(row * kW + x) * 4];
          d[0] = c.b, d[1] = c.g, d[2] = c.r, d[3] = 255;
          break;
        }
        case Layout::kRGBA: {
          uint8_t* d = &p[(row * kW + x) * 4];
          d[0] = c.r, d[1] = c.g, d[2] = c.b, d[3] = 255;
          break;
        }
        case Layout::kBGR: {
          uint8_t* d = &p[(row * kW + x) * 3];
          d[0] = c.b, d[1] = c.g, d[2] = c.r;
          break;
        }
        case Layout::kRGB: {
          uint8_t* d = &p[(row * kW + x) * 3];
          d[0] = c.r, d[1] = c.g, d[2] = c.b;
          break;
        }
        case Layout::k565: {
          // Red becomes 0xF800 and green 0x07E0, stored low byte first.
          const uint16_t v = static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
          p[(row * kW + x) * 2] = v & 0xff;
          p[(row * kW + x) * 2 + 1] = v >> 8;
          break;
        }
        case Layout::k555: {
          // Bit 15 is no colour bit; it is set here and masked out again in the comparison. Red
          // becomes 0xFC00.
          const uint16_t v =
              static_cast<uint16_t>(0x8000 | ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
          p[(row * kW + x) * 2] = v & 0xff;
          p[(row * kW + x) * 2 + 1] = v >> 8;
          break;
        }
        case Layout::kYUYV: {
          // Two pixels share four bytes and one chroma pair. In the first row, pixel x = 5 uses
          // the group at byte 8 and puts its luma at byte 10. The chroma is written twice with
          // equal values, since the blocks start on even columns.
          uint8_t* d = &p[row * kW * 2 + (x / 2) * 4];
          d[(x & 1) ? 2 : 0] = static_cast<uint8_t>(yuv.y);
          d[1] = static_cast<uint8_t>(yuv.u);
          d[3] = static_cast<uint8_t>(yuv.v);
          break;
        }
        case Layout::kUYVY: {
          uint8_t* d = &p[row * kW * 2 + (x / 2) * 4];
          d[(x & 1) ? 3 : 1] = static_cast<uint8_t>(yuv.y);
          d[0] = static_cast<uint8_t>(yuv.u);
          d[2] = static_cast<uint8_t>(yuv.v);
          break;
        }
        case Layout::kNV12:
        case Layout::kNV21: {
          p[row * kW + x] = static_cast<uint8_t>(yuv.y);
          // The chroma plane follows the 128 luma bytes, with one interleaved pair per 2 x 2
          // pixels and 16 bytes per row. Four pixels write the same pair, and agree because the
          // blocks lie on even positions.
          uint8_t* uv = &p[kW * kH + (row / 2) * kW + (x / 2) * 2];
          const bool nv12 = f.layout == Layout::kNV12;
          uv[nv12 ? 0 : 1] = static_cast<uint8_t>(yuv.u);
          uv[nv12 ? 1 : 0] = static_cast<uint8_t>(yuv.v);
          break;
        }
      }
    }
  }
  return p;
}

// Sizes are passed through unchecked, so the malformed cases can use it with zero, odd or negative
// ones. With size left out, biSizeImage is 0.
BITMAPINFOHEADER Bmi(uint32_t compression, uint16_t bitCount, int w = kW, int h = kH, uint32_t size = 0) {
  BITMAPINFOHEADER b;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = bitCount;
  b.biCompression = compression;
  b.biSizeImage = size;
  return b;
}

// Points into the caller's vector, which must stay alive and must not be resized while these are
// used.
struct Planes {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
};
Planes PlanesOf(const std::vector<uint8_t>& i420, bool yv12) {
  // The first chroma plane starts at byte 128 and the second at 160. YV12 stores V before U, so
  // the two pointers trade places.
  const uint8_t* first = i420.data() + kW * kH;
  const uint8_t* second = first + kW * kH / 4;
  return yv12 ? Planes{i420.data(), second, first} : Planes{i420.data(), first, second};
}

void ExpectYuvNear(const Planes& p, int x, int y, Rgb want, const std::string& what) {
  const Yuv w = ToYuv(want);
  // One chroma sample covers 2 x 2 pixels in rows of 8: pixel 14,7 reads sample 3 * 8 + 7 = 31,
  // the last one.
  const int ci = (y / 2) * (kW / 2) + x / 2;
  EXPECT_NEAR(p.y[y * kW + x], w.y, 6) << what << " Y at " << x << "," << y;
  EXPECT_NEAR(p.u[ci], w.u, 6) << what << " U at " << x << "," << y;
  EXPECT_NEAR(p.v[ci], w.v, 6) << what << " V at " << x << "," << y;
}

struct PlanarSide {
  const char* name;
  uint32_t fourcc;
  bool yv12;
};
const PlanarSide kPlanarSides[] = {
    {"I420", kFourCCI420, false}, {"IYUV", kFourCCIYUV, false}, {"YV12", kFourCCYV12, true}};

class ConverterRoundTrip : public ::testing::TestWithParam<Format> {};

// Converts the picture to planar, checks four corners, then converts back and compares with the
// original. The first half ties the result to independently computed colours; without it, two
// conversions with the same mistake could cancel out and pass.
TEST_P(ConverterRoundTrip, ToPlanarKeepsOrientationAndColoursAndComesBack) {
  const Format f = GetParam();
  const std::vector<uint8_t> original = MakePicture(f);
  for (const PlanarSide& side : kPlanarSides) {
    SCOPED_TRACE(std::string(f.name) + " <-> " + side.name);
    WImageFilter::CImgConverterBase* to = TImage_Convert_Create();
    const BITMAPINFOHEADER packed = Bmi(f.compression, f.bitCount, kW, kH, static_cast<uint32_t>(ImageBytes(f)));
    const BITMAPINFOHEADER planar = Bmi(side.fourcc, 12, kW, kH, kW * kH * 3 / 2);
    // The flip argument stays 0 for bottom-up formats too: the converter turns their rows over by
    // itself, and the corner checks below rely on it.
    ASSERT_EQ(1, TImage_Convert_SetFormat(to, &packed, &planar, 0));
    std::vector<uint8_t> yuv(kW * kH * 3 / 2, 0);
    ASSERT_EQ(0, TImage_Convert_Convert(to, original.data(), static_cast<uint32_t>(original.size()),
                                        kW * BytesPerPixel(f), yuv.data(), kW));
    const Planes p = PlanesOf(yuv, side.yv12);
    // The coloured corners prove the position, and the two grey ones would take on colour if the
    // picture were mirrored in one direction.
    ExpectYuvNear(p, 1, 0, kRed, "red corner");
    ExpectYuvNear(p, kW - 2, kH - 1, kGreen, "green corner");
    ExpectYuvNear(p, kW - 2, 0, kGrey, "grey top right");
    ExpectYuvNear(p, 1, kH - 1, kGrey, "grey bottom left");
    TImage_Convert_Destroy(&to);
    EXPECT_EQ(nullptr, to);

    WImageFilter::CImgConverterBase* back = TImage_Convert_Create();
    ASSERT_EQ(1, TImage_Convert_SetFormat(back, &planar, &packed, 0));
    std::vector<uint8_t> again(original.size(), 0);
    // Semi-planar rows are counted by their luma, 16 bytes, although the format has 12 bits per
    // pixel.
    const int stride = f.layout == Layout::kNV12 || f.layout == Layout::kNV21 ? kW : kW * BytesPerPixel(f);
    ASSERT_EQ(0, TImage_Convert_Convert(back, yuv.data(), static_cast<uint32_t>(yuv.size()), kW, again.data(),
                                        stride));
    TImage_Convert_Destroy(&back);
    int worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < original.size(); ++i) {
      // The alpha byte of the 32-bit layouts carries nothing.
      if ((f.layout == Layout::kBGRA || f.layout == Layout::kRGBA) && i % 4 == 3) continue;
      // A 16-bit pixel is judged once, at its odd byte, when both halves are at hand.
      if (f.layout == Layout::k555 && i % 2 == 1) {
        // Compare the 15 colour bits only.
        const int a = (original[i - 1] | (original[i] << 8)) & 0x7fff;
        const int b = (again[i - 1] | (again[i] << 8)) & 0x7fff;
        // Steps through blue, green and red. A 5-bit step is worth 8 on the 8-bit scale, so a
        // channel may be off by one step (8) but not two (16) under the tolerance of 12.
        for (int s = 0; s < 15; s += 5) {
          const int d = std::abs(((a >> s) & 31) - ((b >> s) & 31)) * 8;
          if (d > worst) worst = d, worstAt = i;
        }
        continue;
      }
      if (f.layout == Layout::k565 && i % 2 == 1) {
        const int a = original[i - 1] | (original[i] << 8);
        const int b = again[i - 1] | (again[i] << 8);
        // Red and blue have 5 bits and count 8 per step, green has 6 and counts 4, so green may be
        // off by three steps.
        const int d = std::max({std::abs((a >> 11) - (b >> 11)) * 8, std::abs(((a >> 5) & 63) - ((b >> 5) & 63)) * 4,
                                std::abs((a & 31) - (b & 31)) * 8});
        if (d > worst) worst = d, worstAt = i;
        continue;
      }
      // Even bytes of 16-bit pixels are skipped, as one alone holds blue and only part of green.
      if (f.layout == Layout::k555 || f.layout == Layout::k565) continue;
      const int d = std::abs(original[i] - again[i]);
      if (d > worst) worst = d, worstAt = i;
    }
    EXPECT_LE(worst, f.tolerance) << "largest difference at byte " << worstAt;
  }
}

INSTANTIATE_TEST_SUITE_P(AllPackedFormats, ConverterRoundTrip, ::testing::ValuesIn(AllFormats()),
                         [](const ::testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

// A vertical flip asked for by the caller moves the red corner to the bottom,
// both into and out of planar pictures.
TEST(ImageConverter, VerticalFlipMovesTheCorner) {
  // BGRA is stored top-down, so a flip here can come only from the flag.
  const Format bgra{"BGRA", FourCC("BGRA"), 32, Layout::kBGRA, false, 6};
  const std::vector<uint8_t> pic = MakePicture(bgra);
  const BITMAPINFOHEADER packed = Bmi(bgra.compression, 32, kW, kH, kW * kH * 4);
  const BITMAPINFOHEADER planar = Bmi(kFourCCI420, 12, kW, kH, kW * kH * 3 / 2);
  WImageFilter::TlibyuvConverter c;
  ASSERT_EQ(1, c.SetBmpInfo(&packed, &planar, 1));
  EXPECT_TRUE(c.Flip());
  EXPECT_TRUE(c.ToPlanar());
  std::vector<uint8_t> yuv(kW * kH * 3 / 2);
  ASSERT_EQ(0, c.Convert(pic.data(), static_cast<uint32_t>(pic.size()), kW * 4, yuv.data(), kW));
  Planes p = PlanesOf(yuv, false);
  ExpectYuvNear(p, 1, kH - 1, kRed, "flipped red");
  ExpectYuvNear(p, kW - 2, 0, kGreen, "flipped green");

  // Planar to planar with a flip: only the rows turn over.
  WImageFilter::TlibyuvConverter f;
  // The input is already upside down, so a second flip puts red back on top.
  ASSERT_EQ(1, f.SetBmpInfo(&planar, &planar, 1));
  std::vector<uint8_t> twice(yuv.size());
  ASSERT_EQ(0, f.Convert(yuv.data(), static_cast<uint32_t>(yuv.size()), kW, twice.data(), kW));
  p = PlanesOf(twice, false);
  ExpectYuvNear(p, 1, 0, kRed, "red back on top");

  // Out of planar into NV12 with a flip.
  const BITMAPINFOHEADER nv12 = Bmi(kFourCCNV12, 12, kW, kH, kW * kH * 3 / 2);
  WImageFilter::TlibyuvConverter n;
  ASSERT_EQ(1, n.SetBmpInfo(&planar, &nv12, 1));
  std::vector<uint8_t> semi(kW * kH * 3 / 2);
  ASSERT_EQ(0, n.Convert(twice.data(), static_cast<uint32_t>(twice.size()), kW, semi.data(), kW));
  const Yuv red = ToYuv(kRed);
  EXPECT_NEAR(semi[(kH - 1) * kW + 1], red.y, 6);
  // Byte 128 + 3 * 16 + 1 = 177 is the V of the first pair in the last chroma row.
  EXPECT_NEAR(semi[kW * kH + (kH / 2 - 1) * kW + 1], red.v, 6);
}

// The formats' row order: DIB RGB rows run bottom-up, camera BGRA/RGBA rows
// and YUV rows top-down, so only the former flip without being asked to.
TEST(ImageConverter, FlipFollowsTheFormatsRowOrder) {
  struct Case {
    uint32_t compression;
    uint16_t bits;
    int vflip;
    bool flip;
  };
  // The two sources of a flip combine as an exclusive or: bottom-up kBiRGB flips with vflip 0, and
  // with vflip 1 the two cancel out.
  const Case cases[] = {
      {kBiRGB, 32, 0, true},           {kBiRGB, 32, 1, false},          {FourCC("BGRA"), 32, 0, false},
      {FourCC("BGRA"), 32, 1, true},   {FourCC("RGBA"), 32, 0, false},  {FourCC("BGR3"), 24, 0, true},
      {FourCC("NV12"), 12, 0, false},  {FourCC("YUY2"), 16, 1, true},
  };
  const BITMAPINFOHEADER planar = Bmi(kFourCCI420, 12);
  for (const Case& k : cases) {
    WImageFilter::TlibyuvConverter c;
    const BITMAPINFOHEADER in = Bmi(k.compression, k.bits);
    ASSERT_EQ(1, c.SetBmpInfo(&in, &planar, k.vflip)) << k.compression;
    EXPECT_EQ(k.flip, c.Flip()) << std::hex << k.compression << " vflip " << k.vflip;
  }
  WImageFilter::TlibyuvConverter from;
  const BITMAPINFOHEADER nv12 = Bmi(kFourCCNV12, 12);
  ASSERT_EQ(1, from.SetBmpInfo(&planar, &nv12, 0));
  EXPECT_FALSE(from.ToPlanar());
  EXPECT_FALSE(from.Flip());
  EXPECT_FALSE(from.ChromaSwap());
  WImageFilter::TlibyuvConverter yv;
  const BITMAPINFOHEADER yv12 = Bmi(kFourCCYV12, 12);
  ASSERT_EQ(1, yv.SetBmpInfo(&yv12, &nv12, 0));
  // YV12 keeps V ahead of U while NV12 interleaves U first, so the chroma planes have to trade
  // places.
  EXPECT_TRUE(yv.ChromaSwap());
}

TEST(ImageConverter, RefusesFormatPairsWithoutAPlanarSideOrWithUnknownFormats) {
  WImageFilter::TlibyuvConverter c;
  const BITMAPINFOHEADER planar = Bmi(kFourCCI420, 12);
  const BITMAPINFOHEADER yuyv = Bmi(kFourCCYUYV, 16);
  const BITMAPINFOHEADER nv12 = Bmi(kFourCCNV12, 12);
  // Both formats are known, but neither is planar 4:2:0, and one side must be.
  EXPECT_EQ(0, c.SetBmpInfo(&yuyv, &nv12, 0));
  const BITMAPINFOHEADER rgb8 = Bmi(kBiRGB, 8);
  EXPECT_EQ(0, c.SetBmpInfo(&rgb8, &planar, 0));
  const BITMAPINFOHEADER odd = Bmi(FourCC("ZZZZ"), 16);
  EXPECT_EQ(0, c.SetBmpInfo(&planar, &odd, 0));
  EXPECT_EQ(0, c.SetBmpInfo(nullptr, &planar, 0));
  EXPECT_EQ(0, TImage_Convert_SetFormat(nullptr, &planar, &planar, 0));
  // A refused format leaves no usable converter: conversions fail.
  std::vector<uint8_t> src(kW * kH * 2, 1);
  // 0xAB is a marker: if any byte differs afterwards, the failed conversion wrote to the
  // destination.
  std::vector<uint8_t> dst(kW * kH * 3 / 2, 0xAB);
  EXPECT_NE(0, c.Convert(src.data(), static_cast<uint32_t>(src.size()), kW * 2, dst.data(), kW));
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0xAB; }));
  EXPECT_NE(0, TImage_Convert_Convert(nullptr, src.data(), 10, kW, dst.data(), kW));
}

// Every malformed size is refused with a failure and the destination is left
// as it was (so the caller drops the picture rather than use stale data).
TEST(ImageConverter, MalformedSizesAreRefusedWithoutTouchingTheDestination) {
  struct Case {
    const char* what;
    BITMAPINFOHEADER in, out;
    size_t srcLen;
    int srcStride, dstStride;
    bool nullSrc;
  };
  const uint32_t bgra = FourCC("BGRA");
  const uint32_t i420Size = kW * kH * 3 / 2;
  // Where a limit is tested, the value lies just short of it: 511 source bytes instead of 512, 191
  // destination bytes instead of 192, a packed stride of 60 instead of 64. The last case asks for
  // 8 rows from a planar picture of 4.
  const Case cases[] = {
      {"zero width", Bmi(bgra, 32, 0, kH), Bmi(kFourCCI420, 12, 0, kH), kW * kH * 4, kW * 4, kW, false},
      {"zero output height", Bmi(bgra, 32), Bmi(kFourCCI420, 12, kW, 0), kW * kH * 4, kW * 4, kW, false},
      {"negative height", Bmi(bgra, 32, kW, -kH), Bmi(kFourCCI420, 12, kW, -kH), kW * kH * 4, kW * 4, kW, false},
      {"odd planar width", Bmi(bgra, 32, kW - 1, kH), Bmi(kFourCCI420, 12, kW - 1, kH), kW * kH * 4, kW * 4, kW - 1,
       false},
      {"odd planar height", Bmi(bgra, 32, kW, kH - 1), Bmi(kFourCCI420, 12, kW, kH - 1), kW * kH * 4, kW * 4, kW,
       false},
      {"output larger than input", Bmi(bgra, 32, kW / 2, kH / 2), Bmi(kFourCCI420, 12, kW, kH, i420Size),
       kW * kH * 4, kW * 2, kW, false},
      {"short source", Bmi(bgra, 32), Bmi(kFourCCI420, 12, kW, kH, i420Size), kW * kH * 4 - 1, kW * 4, kW, false},
      {"short destination", Bmi(bgra, 32), Bmi(kFourCCI420, 12, kW, kH, i420Size - 1), kW * kH * 4, kW * 4, kW,
       false},
      {"destination stride below width", Bmi(bgra, 32), Bmi(kFourCCI420, 12), kW * kH * 4, kW * 4, kW - 2, false},
      {"null source", Bmi(bgra, 32), Bmi(kFourCCI420, 12), kW * kH * 4, kW * 4, kW, true},
      {"short planar source", Bmi(kFourCCI420, 12), Bmi(bgra, 32, kW, kH, kW * kH * 4), i420Size - 1, kW, kW * 4,
       false},
      {"planar source stride below width", Bmi(kFourCCI420, 12), Bmi(bgra, 32, kW, kH, kW * kH * 4), i420Size,
       kW - 2, kW * 4, false},
      {"packed destination too small", Bmi(kFourCCI420, 12), Bmi(bgra, 32, kW, kH, kW * kH * 4 - 1), i420Size, kW,
       kW * 4, false},
      {"packed destination stride too small", Bmi(kFourCCI420, 12), Bmi(bgra, 32, kW, kH), i420Size, kW, kW * 4 - 4,
       false},
      {"crop beyond planar source", Bmi(kFourCCI420, 12, kW, kH / 2), Bmi(bgra, 32, kW, kH), i420Size, kW, kW * 4,
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WImageFilter::TlibyuvConverter c;
    // SetBmpInfo is expected to accept all of these, as the formats themselves are fine; the sizes
    // are judged in Convert.
    ASSERT_EQ(1, c.SetBmpInfo(&k.in, &k.out, 0));
    // Both buffers hold 576 bytes, more than any case claims, so a refusal must come from the
    // declared sizes, and a stray write within dst shows in the check below.
    std::vector<uint8_t> src(kW * kH * 4 + 64, 0x40);
    std::vector<uint8_t> dst(kW * kH * 4 + 64, 0xAB);
    EXPECT_NE(0, c.Convert(k.nullSrc ? nullptr : src.data(), static_cast<uint32_t>(k.srcLen), k.srcStride,
                           dst.data(), k.dstStride));
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0xAB; }));
  }
}

// Converting within the picture's own buffer: an NV12 picture becomes I420
// in place (I420's rows are one byte per pixel, whatever its bit count).
TEST(ImageConverter, ConvertInPlaceTurnsNV12IntoI420WithinTheBuffer) {
  const Format nv12f{"NV12", kFourCCNV12, 12, Layout::kNV12, false, 2};
  std::vector<uint8_t> pic = MakePicture(nv12f);
  const BITMAPINFOHEADER nv12 = Bmi(kFourCCNV12, 12, kW, kH, kW * kH * 3 / 2);
  const BITMAPINFOHEADER i420 = Bmi(kFourCCI420, 12, kW, kH, kW * kH * 3 / 2);
  WImageFilter::TlibyuvConverter c;
  ASSERT_EQ(1, c.SetBmpInfo(&nv12, &i420, 0));
  // The one stride serves both formats, because NV12 and I420 luma rows are 16 bytes each.
  ASSERT_EQ(0, c.ConvertInPlace(pic.data(), static_cast<uint32_t>(pic.size()), kW));
  const Planes p = PlanesOf(pic, false);
  ExpectYuvNear(p, 1, 0, kRed, "red");
  ExpectYuvNear(p, kW - 1, kH - 1, kGreen, "green");

  // Same format and no flip: nothing to do, the picture stays.
  WImageFilter::TlibyuvConverter same;
  ASSERT_EQ(1, same.SetBmpInfo(&i420, &i420, 0));
  const std::vector<uint8_t> before = pic;
  EXPECT_EQ(0, same.ConvertInPlace(pic.data(), static_cast<uint32_t>(pic.size()), kW));
  EXPECT_EQ(before, pic);

  // A picture buffer too small for the result is refused.
  const BITMAPINFOHEADER bgra = Bmi(FourCC("BGRA"), 32, kW, kH, kW * kH * 4);
  WImageFilter::TlibyuvConverter grow;
  ASSERT_EQ(1, grow.SetBmpInfo(&i420, &bgra, 0));
  std::vector<uint8_t> small = pic;
  // BGRA needs 512 bytes and the buffer has 192.
  EXPECT_NE(0, grow.ConvertInPlace(small.data(), static_cast<uint32_t>(small.size()), kW));
}

TEST(AlignedAllocator, AlignsStoresTheDistanceAndFrees) {
  // 255 is no power of two, so aligning by a bit mask would fail here; it is also the largest
  // distance one byte can hold.
  for (size_t alignment : {1u, 2u, 8u, 16u, 32u, 64u, 128u, 255u}) {
    for (size_t size : {0u, 1u, 7u, 100u, 4096u}) {
      auto* p = static_cast<uint8_t*>(AlignedMalloc(size, alignment));
      // A size of 0 must still give a pointer that AlignedFree takes.
      ASSERT_NE(nullptr, p) << alignment << " " << size;
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignment);
      // The distance back to the block: at least one byte, at most one step.
      EXPECT_GE(p[-1], 1);
      EXPECT_LE(p[-1], alignment);
      std::fill(p, p + size, 0x5A);  // the whole size is usable (checked by the address sanitizer)
      AlignedFree(p);
    }
  }
  EXPECT_EQ(nullptr, AlignedMalloc(16, 0));
  // A step of 256 could need a distance that does not fit in the byte before the pointer.
  EXPECT_EQ(nullptr, AlignedMalloc(16, 256));
  // Adding room for alignment to this size would wrap past SIZE_MAX, so it has to be refused.
  EXPECT_EQ(nullptr, AlignedMalloc(SIZE_MAX - 4, 16));
  AlignedFree(nullptr);
}

}  // namespace
