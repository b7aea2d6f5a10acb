// The memory view: I420 pictures of the framebuffer handed to the sink at
// every refresh.
#include "viewwindowmem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "rfb/encoder.h"
#include "rfb/encodings.h"
#include "vnchost/vncdatasink.h"
#include "viewwindowfactory.h"
#include "vncview/cvncviewconnection.h"

namespace {

using rfb::PixelFormat;
using rfb::Rect;
using vncview::IVncViewDataSink;
using vncview::ViewRect;
using vncview::mem::CViewWindowMem;

const PixelFormat kRgb888(32, 24, false, true, 255, 255, 255, 16, 8, 0);
const PixelFormat kRgb565(16, 16, false, true, 31, 63, 31, 11, 5, 0);

class PictureSink : public IVncViewDataSink {
 public:
  int OnPicture(int width, int height, uint32_t byteCount, const uint8_t* i420) override {
    pictures++;
    w = width;
    h = height;
    bytes = byteCount;
    last.assign(i420, i420 + byteCount);
    return 0;
  }
  int OnVideoFrame(const uint8_t*, uint32_t) override { return 0; }
  int OnPixels(const uint8_t*, uint32_t) override { return 0; }

  uint8_t Y(int x, int y) const { return last[static_cast<size_t>(y) * w + x]; }
  uint8_t U(int x, int y) const { return last[static_cast<size_t>(w) * h + static_cast<size_t>(y / 2) * (w / 2) + x / 2]; }
  uint8_t V(int x, int y) const {
    return last[static_cast<size_t>(w) * h * 5 / 4 + static_cast<size_t>(y / 2) * (w / 2) + x / 2];
  }

  int pictures = 0;
  int w = 0, h = 0;
  uint32_t bytes = 0;
  std::vector<uint8_t> last;
};

// The connection's calls at server initialisation.
void ServerInit(CViewWindowMem& v, int w, int h, const PixelFormat& pf) {
  v.setTitle("desktop");
  v.setSize(w, h);
  v.setPF(pf);
  v.setViewRect(ViewRect{0, 0, 100, 100});
}

TEST(ViewWindowMem, NothingBeforeTheFirstDrawing) {
  PictureSink sink;
  CViewWindowMem v(nullptr, nullptr, &sink);
  ServerInit(v, 64, 32, kRgb888);
  int w = -1, h = -1;
  v.getDisplaySize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  uint32_t a = 0, b = 0;
  EXPECT_FALSE(v.View(&a, &b));
  EXPECT_EQ(v.getViewRect(), (ViewRect{0, 0, 100, 100}));
  v.refresh();
  EXPECT_EQ(sink.pictures, 0);
  EXPECT_FALSE(v.started());
}

TEST(ViewWindowMem, OddDesktopGivesEvenI420Pictures) {
  PictureSink sink;
  CViewWindowMem v(nullptr, nullptr, &sink);
  ServerInit(v, 1023, 767, kRgb888);
  v.fillSolid(Rect(0, 0, 1023, 767), 0x00808080);
  v.updateDone();
  v.refresh();
  ASSERT_EQ(sink.pictures, 1);
  EXPECT_EQ(sink.w, 1022);
  EXPECT_EQ(sink.h, 766);
  EXPECT_EQ(sink.bytes, 1174278u);
  int w = 0, h = 0;
  v.getDisplaySize(&w, &h);
  EXPECT_EQ(w, 1022);
  EXPECT_EQ(h, 766);
  uint32_t size = 0, rect = 0;
  ASSERT_TRUE(v.View(&size, &rect));
  EXPECT_EQ(size, (1022u << 16) | 766u);
  EXPECT_EQ(rect, (1022u << 16) | 766u);
  EXPECT_FALSE(v.View(&size, &rect)) << "unchanged since the last report";
  EXPECT_EQ(v.getViewRect(), (ViewRect{0, 0, 1022, 766}));
}

TEST(ViewWindowMem, ThirtyTwoBitServerPixelIsStoredAs565) {
  PictureSink sink;
  CViewWindowMem v(nullptr, nullptr, &sink);
  ServerInit(v, 4, 4, kRgb888);
  const uint32_t px = 0x00FF8000;
  v.putImage(Rect(1, 1, 2, 2), &px, rfb::RectDataInfo{});
  uint16_t stored;
  std::memcpy(&stored, v.buffer().pixels() + (1 * 4 + 1) * 2, 2);
  EXPECT_EQ(stored, 0xFC00);
  EXPECT_EQ(v.getNativePixelFormat(), kRgb565);
  EXPECT_EQ(v.getPF(), kRgb888);
}

// Reference BT.601 limited-range luma and chroma of an 8-bit colour.
int RefY(int r, int g, int b) { return (66 * r + 129 * g + 25 * b + 128) / 256 + 16; }
int RefU(int r, int g, int b) { return (-38 * r - 74 * g + 112 * b + 128) / 256 + 128; }
int RefV(int r, int g, int b) { return (112 * r - 94 * g - 18 * b + 128) / 256 + 128; }

TEST(ViewWindowMem, PicturesAreUprightWithTheFramebufferColours) {
  PictureSink sink;
  CViewWindowMem v(nullptr, nullptr, &sink);
  ServerInit(v, 32, 16, kRgb888);
  // Top half red, bottom half blue; 8-bit values that survive 5-6-5 as they are.
  v.fillSolid(Rect(0, 0, 32, 8), 0x00FF0000);
  v.fillSolid(Rect(0, 8, 32, 16), 0x000000FF);
  v.refresh();
  ASSERT_EQ(sink.pictures, 1);
  ASSERT_EQ(sink.w, 32);
  ASSERT_EQ(sink.h, 16);
  for (int y : {0, 3, 6}) {
    EXPECT_NEAR(sink.Y(5, y), RefY(255, 0, 0), 3) << "row " << y;
    EXPECT_NEAR(sink.V(5, y), RefV(255, 0, 0), 4);
  }
  for (int y : {9, 12, 15}) {
    EXPECT_NEAR(sink.Y(20, y), RefY(0, 0, 255), 3) << "row " << y;
    EXPECT_NEAR(sink.U(20, y), RefU(0, 0, 255), 4);
  }
}

// A block of 32-bit pixels whose first pixel reads "I420" draws as pixels.
TEST(ViewWindowMem, PixelsSpellingTheI420MarkerDrawAsPixels) {
  PictureSink sink;
  CViewWindowMem v(nullptr, nullptr, &sink);
  ServerInit(v, 8, 8, kRgb888);
  std::vector<uint32_t> px(16, 0x00FFFFFF);
  px[0] = 0x30323449;
  v.putImage(Rect(0, 0, 4, 4), px.data(), rfb::RectDataInfo{8, 64});
  uint16_t first, second;
  std::memcpy(&first, v.buffer().pixels(), 2);
  std::memcpy(&second, v.buffer().pixels() + 2, 2);
  // Red 0x32, green 0x34, blue 0x49 in 5-6-5.
  const uint16_t want = static_cast<uint16_t>((((0x32 * 31 + 127) / 255) << 11) | (((0x34 * 63 + 127) / 255) << 5) |
                                              ((0x49 * 31 + 127) / 255));
  EXPECT_EQ(first, want);
  EXPECT_EQ(second, 0xFFFF);
}

TEST(ViewWindowMem, ResizeKeepsTheOldPictureTopLeft) {
  PictureSink sink;
  CViewWindowMem v(nullptr, nullptr, &sink);
  ServerInit(v, 800, 600, kRgb888);
  v.fillSolid(Rect(0, 0, 800, 600), 0x00FFFFFF);
  v.refresh();
  v.setSize(1024, 768);
  v.refresh();
  ASSERT_EQ(sink.pictures, 2);
  EXPECT_EQ(sink.w, 1024);
  EXPECT_EQ(sink.h, 768);
  EXPECT_GT(sink.Y(10, 10), 230);
  EXPECT_GT(sink.Y(799, 599), 230);
  EXPECT_LT(sink.Y(900, 10), 20);
  EXPECT_LT(sink.Y(10, 700), 20);
}

TEST(ViewWindowMem, CopyAreaAndCursorShape) {
  PictureSink sink;
  CViewWindowMem v(nullptr, nullptr, &sink);
  ServerInit(v, 16, 16, kRgb565);
  v.fillSolid(Rect(0, 0, 4, 4), 0xF800);
  v.copyArea(Rect(8, 8, 12, 12), 0, 0);
  uint16_t p;
  std::memcpy(&p, v.buffer().pixels() + (9 * 16 + 9) * 2, 2);
  EXPECT_EQ(p, 0xF800);
  // A 16 x 16 cursor visible in rows 2 to 5 and columns 3 to 9 crops to 7 x 4.
  std::vector<uint16_t> pixels(256, 0x07E0);
  std::vector<uint8_t> mask(32, 0);
  for (int y = 2; y <= 5; y++)
    for (int x = 3; x <= 9; x++) mask[y * 2 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  v.setCursorShape(16, 16, rfb::Point(4, 3), pixels.data(), mask.data());
  EXPECT_EQ(v.cursor().getWidth(), 7);
  EXPECT_EQ(v.cursor().getHeight(), 4);
  EXPECT_EQ(v.cursor().hotspot, rfb::Point(1, 1));
  // The same format again keeps the cursor; a new one clears it.
  v.setPF(kRgb565);
  EXPECT_EQ(v.cursor().getWidth(), 7);
  v.setPF(kRgb888);
  EXPECT_EQ(v.cursor().getWidth(), 0);
}

TEST(ViewWindowMem, AnotherWindowResetsTheRendererAndRedraws) {
  PictureSink sink;
  CViewWindowMem v(nullptr, nullptr, &sink);
  ServerInit(v, 8, 8, kRgb888);
  v.fillSolid(Rect(0, 0, 8, 8), 0);
  int window = 0;
  v.setParentWindow(&window, 2, &sink);
  EXPECT_EQ(sink.pictures, 1);
  EXPECT_EQ(v.renderer().window(), &window);
  v.setParentWindow(&window, 2, &sink);
  EXPECT_EQ(sink.pictures, 1) << "the same window does nothing";
  v.setViewRect(ViewRect{0, 0, 4, 4});
  EXPECT_EQ(sink.pictures, 2);
}

TEST(ViewWindowMem, FactoryMakesTheViewOfEachRenderMode) {
  PictureSink sink;
  EXPECT_EQ(vncview::MakeViewWindow(1, nullptr, &sink, nullptr), nullptr);
  vncview::CViewWindow* m = vncview::MakeViewWindow(2, nullptr, &sink, nullptr);
  EXPECT_NE(dynamic_cast<CViewWindowMem*>(m), nullptr);
  delete m;
}

// Server bytes written by hand, big-endian as RFB sends them.
struct Wire {
  Wire& u8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Wire& u16(uint32_t v) { return u8(v >> 8).u8(v); }
  Wire& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  Wire& text(const char* t) {
    while (*t) u8(static_cast<uint8_t>(*t++));
    return *this;
  }
  Wire& raw(const std::vector<uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Wire& pf(const PixelFormat& f) {
    u8(f.bitsPerPixel).u8(f.depth).u8(f.bigEndian).u8(f.trueColour);
    u16(f.redMax).u16(f.greenMax).u16(f.blueMax).u8(f.redShift).u8(f.greenShift).u8(f.blueShift);
    return u8(0).u8(0).u8(0);
  }
  // A rectangle header and the byte length in front of its payload.
  Wire& rect(int x, int y, int w, int h, int encoding, uint32_t length) {
    return u16(x).u16(y).u16(w).u16(h).u32(static_cast<uint32_t>(encoding)).u32(length);
  }
  std::vector<uint8_t> b;
};

class NullOut : public vnchost::IVncDataSink {
 public:
  void SendVncData(const uint8_t*, uint32_t) override {}
};

CViewWindowMem* g_memView = nullptr;
vncview::CViewWindow* MakeAndKeep(uint32_t mode, void* parent, IVncViewDataSink* sink,
                                  vncview::CViewWindow::Callback* cb) {
  vncview::CViewWindow* v = vncview::MakeViewWindow(mode, parent, sink, cb);
  g_memView = dynamic_cast<CViewWindowMem*>(v);
  return v;
}

// One server format: how a colour is written as a pixel in it, and the 5-6-5
// value the view must hold for that pixel.
struct ServerFormat {
  const char* name;
  PixelFormat pf;
};

uint32_t Scale(uint32_t v, int inMax, int outMax) {
  return static_cast<uint32_t>((static_cast<uint64_t>(v) * outMax + inMax / 2) / inMax);
}

// Whole updates and copies from the connection land in the memory view
// pixel for pixel, in every server format, and each update end hands a
// picture to the sink.
TEST(ViewWindowMemConnection, EveryServerFormatThroughFullAndIncrementalUpdates) {
  const std::vector<ServerFormat> formats = {
      {"bgr233", PixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6)},
      {"colour map", PixelFormat(8, 8, false, false)},
      {"rgb565", kRgb565},
      {"rgb555", PixelFormat(16, 15, false, true, 31, 31, 31, 10, 5, 0)},
      {"rgb888", kRgb888},
      {"bgr888", PixelFormat(32, 24, false, true, 255, 255, 255, 0, 8, 16)},
  };
  rfb::registerEncodings();
  const int w = 16, h = 8;
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    PictureSink sink;
    NullOut out;
    vncview::CVNCViewConnection conn;
    conn.SetViewWindowFactory(MakeAndKeep);
    conn.Start(&out);
    conn.ApplyConfig(vncview::VNCViewConfig{}, vncview::kRenderMemory, &sink);
    std::vector<std::vector<uint8_t>> kept;
    auto feed = [&](const Wire& m) {
      kept.push_back(m.b);
      conn.PutData(kept.back().data(), static_cast<uint32_t>(kept.back().size()));
    };
    feed(Wire().text("RFB 003.008\n"));
    feed(Wire().u8(1).u8(1));
    feed(Wire().u32(0));
    feed(Wire().u16(w).u16(h).pf(f.pf).u32(4).text("desk"));
    ASSERT_NE(g_memView, nullptr);
    const int bpp = f.pf.bitsPerPixel / 8;
    if (!f.pf.trueColour) {
      // 256 entries: entry i has red i x 257, green 65535 - i x 257, blue 0.
      Wire m;
      m.u8(1).u8(0).u16(0).u16(256);
      for (int i = 0; i < 256; i++) m.u16(i * 257).u16(65535 - i * 257).u16(0);
      feed(m);
    }
    // The full update: every pixel value distinct where the format allows.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * bpp);
    std::vector<uint16_t> want(static_cast<size_t>(w) * h);
    std::mt19937 rng(11);
    for (int i = 0; i < w * h; i++) {
      uint32_t p = rng();
      if (bpp == 1) p &= 0xFF;
      if (bpp == 2) p &= 0xFFFF;
      std::memcpy(px.data() + static_cast<size_t>(i) * bpp, &p, bpp);
      if (f.pf.trueColour) {
        want[i] = static_cast<uint16_t>((Scale((p >> f.pf.redShift) & f.pf.redMax, f.pf.redMax, 31) << 11) |
                                        (Scale((p >> f.pf.greenShift) & f.pf.greenMax, f.pf.greenMax, 63) << 5) |
                                        Scale((p >> f.pf.blueShift) & f.pf.blueMax, f.pf.blueMax, 31));
      } else {
        want[i] = static_cast<uint16_t>((Scale(p * 257, 65535, 31) << 11) | (Scale(65535 - p * 257, 65535, 63) << 5));
      }
    }
    feed(Wire().u8(0).u8(0).u16(1).rect(0, 0, w, h, rfb::encodingRaw, static_cast<uint32_t>(px.size())).raw(px));
    EXPECT_EQ(sink.pictures, 1);
    auto check = [&](const char* when) {
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          uint16_t got;
          std::memcpy(&got, g_memView->buffer().pixels() + (static_cast<size_t>(y) * w + x) * 2, 2);
          ASSERT_EQ(got, want[static_cast<size_t>(y) * w + x]) << when << " at " << x << "," << y;
        }
    };
    check("full update");
    // An incremental update: a copy of the top-left 4 x 4 to (8, 4).
    feed(Wire().u8(0).u8(0).u16(1).rect(8, 4, 4, 4, rfb::encodingCopyRect, 4).u16(0).u16(0));
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) want[static_cast<size_t>(4 + y) * w + 8 + x] = want[static_cast<size_t>(y) * w + x];
    check("copy");
    EXPECT_EQ(sink.pictures, 2);
    EXPECT_EQ(sink.w, w);
    EXPECT_EQ(sink.h, h);
    conn.Close("Close");
    g_memView = nullptr;
  }
}

}  // namespace
