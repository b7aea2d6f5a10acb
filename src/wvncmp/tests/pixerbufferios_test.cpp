// The screen-share framebuffers: translation of every server format into
// RGB 5-6-5 storage, the colour map, resizing and the out-of-band I420 path.
#include "pixerbufferios.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pixerbuffermem.h"
#include "rdr/exception.h"
#include "rfb/logchannel.h"

namespace {

using rfb::PixelFormat;
using rfb::Rect;
using vncview::NativeRgb565;
using vncview::PixerBuffer;
using vncview::ios::PixerBufferIOS;
using vncview::mem::PixerBufferMem;

// Server formats, as a server announces them.
const PixelFormat kBgr233(8, 8, false, true, 7, 7, 3, 0, 3, 6);
const PixelFormat kColourMap8(8, 8, false, false);
const PixelFormat kRgb565(16, 16, false, true, 31, 63, 31, 11, 5, 0);
const PixelFormat kRgb555(16, 15, false, true, 31, 31, 31, 10, 5, 0);
const PixelFormat kRgb888(32, 24, false, true, 255, 255, 255, 16, 8, 0);
const PixelFormat kBgr888(32, 24, false, true, 255, 255, 255, 0, 8, 16);

uint16_t At(const PixerBuffer& b, int x, int y) {
  uint16_t v;
  std::memcpy(&v, b.pixels() + (static_cast<size_t>(y) * b.rowStride() + x) * 2, 2);
  return v;
}

// A started buffer: in format pf, storage RGB 5-6-5, w x h.
template <typename B>
void Start(B& b, const PixelFormat& pf, int w, int h) {
  b.setInPF(pf);
  b.setSize(w, h);
  b.setPF(pf, NativeRgb565());
}

// One pixel of bytes written by hand, and the 5-6-5 value it must become.
struct HandPixel {
  const char* name;
  PixelFormat pf;
  std::vector<uint8_t> bytes;
  uint16_t want;
};

TEST(PixerBufferTranslation, HandWrittenPixelsOfEveryServerFormat) {
  const std::vector<HandPixel> cases = {
      {"bgr233 red", kBgr233, {0x07}, 0xF800},
      {"bgr233 green", kBgr233, {0x38}, 0x07E0},
      {"bgr233 blue", kBgr233, {0xC0}, 0x001F},
      // 4 of 7 red: (4 x 31 + 3) / 7 = 18; 1 of 3 blue: (31 + 1) / 3 = 10.
      {"bgr233 mixed", kBgr233, {0x44}, static_cast<uint16_t>((18 << 11) | 10)},
      {"rgb565 as it is", kRgb565, {0x34, 0x12}, 0x1234},
      {"rgb555 red", kRgb555, {0x00, 0x7C}, 0xF800},
      {"rgb555 green", kRgb555, {0xE0, 0x03}, 0x07E0},
      // 16 of 31 green: (16 x 63 + 15) / 31 = 33.
      {"rgb555 half green", kRgb555, {0x00, 0x02}, static_cast<uint16_t>(33 << 5)},
      {"rgb888 0x00FF8000", kRgb888, {0x00, 0x80, 0xFF, 0x00}, 0xFC00},
      {"rgb888 blue", kRgb888, {0xFF, 0x00, 0x00, 0x00}, 0x001F},
      {"bgr888 0x000080FF", kBgr888, {0xFF, 0x80, 0x00, 0x00}, 0xFC00},
      {"bgr888 blue", kBgr888, {0x00, 0x00, 0xFF, 0x00}, 0x001F},
  };
  for (const auto& c : cases) {
    PixerBufferMem b;
    Start(b, c.pf, 4, 4);
    b.putImageTranslated(Rect(1, 2, 2, 3), c.bytes.data(), 0);
    EXPECT_EQ(At(b, 1, 2), c.want) << c.name;
    EXPECT_EQ(At(b, 0, 0), 0) << c.name << ": a pixel outside the rectangle changed";
    // The one-pixel forms translate too.
    uint32_t value = 0;
    std::memcpy(&value, c.bytes.data(), c.bytes.size());
    b.fillSolid(Rect(3, 3, 4, 4), value);
    EXPECT_EQ(At(b, 3, 3), c.want) << c.name << " (fillSolid)";
  }
}

// An independent reference: what a pixel of pf becomes in 5-6-5.
uint16_t Reference565(const PixelFormat& pf, uint32_t p) {
  auto comp = [](uint32_t v, int inMax, int outMax) {
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * outMax + inMax / 2) / inMax);
  };
  const uint32_t r = comp((p >> pf.redShift) & pf.redMax, pf.redMax, 31);
  const uint32_t g = comp((p >> pf.greenShift) & pf.greenMax, pf.greenMax, 63);
  const uint32_t b = comp((p >> pf.blueShift) & pf.blueMax, pf.blueMax, 31);
  return static_cast<uint16_t>((r << 11) | (g << 5) | b);
}

TEST(PixerBufferTranslation, WholeRectanglesWithStrideAndClipping) {
  const std::vector<std::pair<const char*, PixelFormat>> formats = {
      {"bgr233", kBgr233}, {"rgb565", kRgb565}, {"rgb555", kRgb555}, {"rgb888", kRgb888}, {"bgr888", kBgr888}};
  std::mt19937 rng(7);
  for (const auto& [name, pf] : formats) {
    PixerBufferIOS b;
    Start(b, pf, 40, 30);
    // 20 x 12 pixels in rows of 25, placed so that 5 columns and 2 rows
    // fall outside the buffer.
    const int w = 20, h = 12, stride = 25, bpp = pf.bitsPerPixel / 8;
    std::vector<uint8_t> src(static_cast<size_t>(stride) * h * bpp);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    const Rect r(25, 20, 25 + w, 20 + h);
    b.putImageTranslated(r, src.data(), stride);
    int checked = 0;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        if (25 + x >= 40 || 20 + y >= 30) continue;
        uint32_t p = 0;
        std::memcpy(&p, src.data() + (static_cast<size_t>(y) * stride + x) * bpp, bpp);
        ASSERT_EQ(At(b, 25 + x, 20 + y), Reference565(pf, p)) << name << " at " << x << "," << y;
        checked++;
      }
    }
    EXPECT_EQ(checked, 15 * 10) << name;
    EXPECT_EQ(At(b, 24, 19), 0) << name;
  }
}

TEST(PixerBufferTranslation, ColourMapFormatDrawsThroughTheMap) {
  PixerBufferMem b;
  Start(b, kColourMap8, 4, 1);
  b.setColourMapEntry(5, 65535, 0, 32768);
  b.setColourMapEntry(6, 0, 65535, 0);
  const uint8_t px[4] = {5, 6, 7, 5};
  b.putImageTranslated(Rect(0, 0, 4, 1), px, 0);
  // Blue 32768 of 65535: (32768 x 31 + 32767) / 65535 = 16.
  EXPECT_EQ(At(b, 0, 0), 0xF800 | 16);
  EXPECT_EQ(At(b, 1, 0), 0x07E0);
  EXPECT_EQ(At(b, 2, 0), 0);
  // A later change of an entry holds for pixels drawn after it.
  b.setColourMapEntry(7, 0, 0, 65535);
  b.putImageTranslated(Rect(0, 0, 4, 1), px, 0);
  EXPECT_EQ(At(b, 2, 0), 0x001F);
  int r, g, bl;
  b.lookup(5, &r, &g, &bl);
  EXPECT_EQ(r, 65535);
  EXPECT_EQ(bl, 32768);
}

TEST(PixerBufferTranslation, ColourMapIndexesFrom256AreIgnored) {
  PixerBufferMem b;
  Start(b, kColourMap8, 8, 2);
  const int stride = b.rowStride();
  b.setColourMapEntry(255, 1, 2, 3);
  for (int index : {256, 257, 300, 65535, -1}) b.setColourMapEntry(index, 0x1234, 0x5678, 0x9abc);
  EXPECT_EQ(b.rowStride(), stride) << "an entry past the map overwrote the buffer's state";
  int r, g, bl;
  b.getColourMapEntry(255, &r, &g, &bl);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(bl, 3);
  b.getColourMapEntry(256, &r, &g, &bl);
  EXPECT_EQ(r, 0);
  b.getColourMapEntry(0, &r, &g, &bl);
  EXPECT_EQ(r, 0);
  // A 16-bit colour-map format: values past the map draw black.
  PixerBufferMem w;
  Start(w, PixelFormat(16, 16, false, false), 2, 1);
  w.setColourMapEntry(1, 65535, 65535, 65535);
  const uint16_t px[2] = {1, 257};
  w.putImageTranslated(Rect(0, 0, 2, 1), px, 0);
  EXPECT_EQ(At(w, 0, 0), 0xFFFF);
  EXPECT_EQ(At(w, 1, 0), 0);
}

TEST(PixerBufferTranslation, TrueColourPaletteOfSmallFormats) {
  PixerBufferMem b;
  b.setInPF(kBgr233);
  int r, g, bl;
  // Entry 0x44: red 4 of 7, green 0, blue 1 of 3.
  b.getColourMapEntry(0x44, &r, &g, &bl);
  EXPECT_EQ(r, (4 * 65535 + 3) / 7);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(bl, (65535 + 1) / 3);
  // A depth past 8 bits fills the 256 entries and no more.
  PixerBufferMem d;
  d.setInPF(PixelFormat(8, 40, false, true, 255, 255, 255, 0, 0, 0));
  d.getColourMapEntry(255, &r, &g, &bl);
  EXPECT_EQ(r, 65535);
}

// Keeps the lines of one RFB log channel.
class ChannelLog : public rfb::Logger {
 public:
  explicit ChannelLog(const char* channel) : rfb::Logger("PixerBufferTestLog"), channel_(channel) {
    registerLogger();
    auto* c = rfb::LogChannel::getLogChannel(channel);
    if (c) {
      c->setLog(this);
      c->setLevel(100);
    }
  }
  ~ChannelLog() override {
    if (auto* c = rfb::LogChannel::getLogChannel(channel_)) c->setLog(nullptr);
  }
  void write(int, const char*, const char* text) override { lines.emplace_back(text); }
  bool Has(const std::string& t) const {
    for (const auto& l : lines)
      if (l.find(t) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;

 private:
  const char* channel_;
};

TEST(PixerBufferFormats, OutFormatOf8BitsIsRefused) {
  ChannelLog log("PixerBufferAndroid");
  PixerBufferIOS b;
  Start(b, kRgb888, 4, 4);
  const PixelFormat before = b.getPF();
  b.setPF(kRgb888, kBgr233);
  EXPECT_TRUE(log.Has("Invalid out pixel format,bpp = 8.")) << "log lines: " << log.lines.size();
  EXPECT_EQ(b.getPF(), before);
  EXPECT_EQ(b.bytesPerPixel(), 2);
  b.setPF(kRgb888, NativeRgb565());
  EXPECT_TRUE(log.Has("pixel format unchanged by setPF()"));
}

TEST(PixerBufferFormats, BigEndianInFormatIsRefusedWithAnException) {
  PixerBufferMem b;
  Start(b, kRgb888, 2, 2);
  PixelFormat be = kRgb888;
  be.bigEndian = true;
  EXPECT_THROW(b.setPF(be, NativeRgb565()), rdr::Exception);
  // Nothing is drawn afterwards, and nothing breaks.
  const uint32_t px[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  b.putImageTranslated(Rect(0, 0, 2, 2), px, 0);
  b.fillSolid(Rect(0, 0, 2, 2), 0xFFFFFFFF);
  EXPECT_EQ(At(b, 0, 0), 0);
}

TEST(PixerBufferFormats, DamagedShiftsAndMaximaDrawWithoutFaults) {
  // Shifts past the pixel's width and zero maxima, as a damaged format from
  // the wire could hold them.
  const std::vector<PixelFormat> damaged = {
      PixelFormat(32, 24, false, true, 255, 255, 255, 200, 40, 33),
      PixelFormat(32, 24, false, true, 0, 0, 65535, 16, 8, 0),
      PixelFormat(16, 16, false, true, 31, 63, 31, 255, 5, 0),
      PixelFormat(8, 255, false, true, 0, 255, 255, 0, 250, 7),
  };
  for (const auto& pf : damaged) {
    PixerBufferMem b;
    Start(b, pf, 3, 3);
    std::vector<uint8_t> px(9 * 4, 0xA5);
    b.putImageTranslated(Rect(0, 0, 3, 3), px.data(), 0);
    b.fillSolid(Rect(0, 0, 1, 1), 0xFFFFFFFF);
    SUCCEED();
  }
}

TEST(PixerBufferSize, ResizeKeepsTheTopLeftAndClearsTheRest) {
  PixerBufferMem b;
  Start(b, kRgb565, 800, 600);
  b.fillSolid(Rect(0, 0, 800, 600), 0x1234);
  b.setSize(1024, 768);
  EXPECT_EQ(b.rowStride(), 1024);
  EXPECT_EQ(At(b, 0, 0), 0x1234);
  EXPECT_EQ(At(b, 799, 599), 0x1234);
  EXPECT_EQ(At(b, 800, 0), 0);
  EXPECT_EQ(At(b, 0, 600), 0);
  EXPECT_EQ(At(b, 1023, 767), 0);
  b.setSize(100, 50);
  EXPECT_EQ(b.rowStride(), 100);
  EXPECT_EQ(At(b, 99, 49), 0x1234);
}

TEST(PixerBufferSize, ZeroSideOnTheGlViewOnlyClears) {
  PixerBufferIOS b;
  Start(b, kRgb565, 8, 8);
  b.fillSolid(Rect(0, 0, 8, 8), 0x5555);
  b.setSize(0, 8);
  EXPECT_EQ(b.getWidth(), 8);
  EXPECT_EQ(At(b, 3, 3), 0);
}

TEST(PixerBufferSize, SizesPastTheDesktopLimitsAreRefusedBeforeAllocating) {
  PixerBufferMem b;
  Start(b, kRgb565, 8, 8);
  EXPECT_THROW(b.setSize(100000, 100000), rdr::Exception);
  EXPECT_EQ(b.getWidth(), 8);
}

// Pixels whose first bytes spell "I420" are pixels like any others.
TEST(PixerBufferI420, MarkerBytesInPixelDataDrawAsPixels) {
  for (const PixelFormat& pf : {kRgb888, kBgr233, kRgb565}) {
    PixerBufferIOS b;
    Start(b, pf, 8, 2);
    const int bpp = pf.bitsPerPixel / 8;
    // Exactly the rectangle's pixels, starting with 'I', '4', '2', '0'.
    std::vector<uint8_t> px(static_cast<size_t>(4) * 2 * bpp, 0x11);
    const uint8_t marker[4] = {0x49, 0x34, 0x32, 0x30};
    std::memcpy(px.data(), marker, 4);
    b.putImageTranslated(Rect(0, 0, 4, 2), px.data(), 0);
    for (int i = 0; i < 8; i++) {
      uint32_t p = 0;
      std::memcpy(&p, px.data() + static_cast<size_t>(i) * bpp, bpp);
      EXPECT_EQ(At(b, i % 4, i / 4), Reference565(pf, p)) << pf.bitsPerPixel << "bpp pixel " << i;
    }
  }
}

// A planar picture given as such lands upright in the rectangle.
TEST(PixerBufferI420, ExplicitPlanarPictureIsConverted) {
  PixerBufferMem b;
  Start(b, kRgb888, 16, 16);
  const int w = 8, h = 8;
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2, 128);
  // Top half white, bottom half black (Y 235 and 16), grey chroma.
  for (int y = 0; y < h; y++) std::memset(pic.data() + y * w, y < h / 2 ? 235 : 16, w);
  ASSERT_TRUE(b.putImageI420(Rect(4, 4, 4 + w, 4 + h), pic.data(), pic.size()));
  EXPECT_EQ(At(b, 4, 4), 0xFFFF);
  EXPECT_EQ(At(b, 11, 7), 0xFFFF);
  EXPECT_EQ(At(b, 4, 11), 0x0000);
  EXPECT_EQ(At(b, 3, 4), 0) << "outside the rectangle";
  // Short pictures, odd sides and rectangles outside the buffer are refused.
  EXPECT_FALSE(b.putImageI420(Rect(4, 4, 4 + w, 4 + h), pic.data(), pic.size() - 1));
  EXPECT_FALSE(b.putImageI420(Rect(0, 0, 7, 8), pic.data(), pic.size()));
  EXPECT_FALSE(b.putImageI420(Rect(10, 10, 18, 18), pic.data(), pic.size()));
}

}  // namespace
