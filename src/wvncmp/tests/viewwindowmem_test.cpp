// The memory view: I420 pictures of the framebuffer handed to the sink at
// every refresh.
#include "viewwindowmem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "viewwindowfactory.h"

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

}  // namespace
