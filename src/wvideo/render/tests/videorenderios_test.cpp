/*
 * Drives the renderer from window and format to the presented pixels on headless tiles. A test
 * opens the renderer on a tile, picks a display mode, sets an input format and draws; BGRA input
 * goes through a converter to I420, while I420 goes straight to the view. Results are checked
 * through the view's read-back and present count and through log lines gathered in a global list.
 * That list is emptied before each test, so message counts belong to one test.
 */
#include "wvideo/render/videorenderios.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video/windowsystem.h"
#include "rendertestutil.h"
#include "testing/proxyservers.h"
#include "wvideo/videolog.h"

namespace {

using platform::video::NativeView;
using platform::video::WindowSystem;
using wvideo::CVideoRenderIOS;
using wvideo::RenderRect;

// Guards g_log. The log callback has no user pointer, so the captured lines have to live in
// globals, and each access takes this lock.
std::mutex g_logMu;
std::vector<std::string> g_log;

// Formats into a local buffer before taking the lock. vsnprintf cuts a message after 1023
// characters, so LogCount cannot find text beyond that.
void CaptureLog(const char*, int, const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(g_logMu);
  g_log.emplace_back(line);
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
int LogCount(const std::string& text) {
  std::lock_guard<std::mutex> g(g_logMu);
  int n = 0;
  for (const auto& l : g_log) n += l.find(text) != std::string::npos;
  return n;
}

BITMAPINFOHEADER Format(int w, int h, uint16_t bits, uint32_t compression) {
  BITMAPINFOHEADER f;
  f.biWidth = w;
  f.biHeight = h;
  f.biPlanes = 1;
  f.biBitCount = bits;
  f.biCompression = compression;
  // Multiplies before dividing, because 12 bits / 8 would round down to one byte. 128 x 96 at 12
  // bits gives 18432, and 640 x 480 at 32 bits gives 1228800.
  f.biSizeImage = static_cast<uint32_t>(w * h * bits / 8);
  return f;
}

// A top-down BGRA picture: red top-left, green top-right, blue bottom-left,
// white bottom-right (memory order B, G, R, A).
std::vector<uint8_t> BgraQuadrants(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
      bool right = x >= w / 2, bottom = y >= h / 2;
      // White needs all three channels, so the bottom-right case appears in each test. In a 640 x
      // 480 picture (480, 100) sets g alone, while (480, 360) sets r, g and b.
      uint8_t r = (!right && !bottom) || (right && bottom) ? 255 : 0;
      uint8_t g = (right && !bottom) || (right && bottom) ? 255 : 0;
      uint8_t b = (!right && bottom) || (right && bottom) ? 255 : 0;
      q[0] = b;
      q[1] = g;
      q[2] = r;
      q[3] = 255;
    }
  return p;
}

// Colour at a fraction of the picture's width and height, so 0.25, 0.25 in a 160 x 120 tile is
// pixel (40, 30). The fractions must be below 1, as 1.0 would index past the row, and the view
// must have presented something.
rendertest::Rgb At(const NativeView& v, double fx, double fy) {
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  v.layer().ReadBack(&px, &w, &h);
  int x = static_cast<int>(fx * w), y = static_cast<int>(fy * h);
  const uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
  return {p[0], p[1], p[2]};
}

using rendertest::Near;

class VideoRenderIOS : public ::testing::Test {
 protected:
  void SetUp() override {
    WVideo_SetLogCallback(&CaptureLog);
    std::lock_guard<std::mutex> g(g_logMu);
    g_log.clear();
    ws_ = WindowSystem::Headless();
    tile_ = NativeView::Create({0, 0, 160, 120}, ws_);
  }
  // Takes the callback out again, so messages logged after the test no longer reach g_log.
  void TearDown() override { WVideo_SetLogCallback(nullptr); }
  std::shared_ptr<WindowSystem> ws_;
  std::shared_ptr<NativeView> tile_;
};

TEST_F(VideoRenderIOS, BgraPicturesAreConvertedTopDownAndDrawnOnlyAtTheirExactLength) {
  CVideoRenderIOS r;
  ASSERT_EQ(r.Open(tile_.get()), 1);
  ASSERT_TRUE(r.view());
  EXPECT_EQ(r.view()->superview(), tile_);
  r.SetDisplayMode(1);  // stretch: the whole picture fills the tile
  BITMAPINFOHEADER f = Format(640, 480, 32, kFourCCBGRA);
  ASSERT_EQ(r.SetFormat(&f), 1);
  EXPECT_TRUE(r.hasConverter());
  // The converter's output is I420: 640 * 480 * 3 / 2 = 460800 bytes, against 1228800 for the BGRA
  // input.
  EXPECT_EQ(r.outputFormat().biSizeImage, 460800u);
  EXPECT_EQ(r.outputFormat().biCompression, kFourCCI420);
  EXPECT_EQ(LogCount("Set render video input format,width = 640,height = 480,bitcount = 32"), 1);

  auto pic = BgraQuadrants(640, 480);
  ASSERT_EQ(pic.size(), 1228800u);
  uint64_t before = r.view()->layer().presentCount();
  r.Draw(pic.data(), 1228799);
  EXPECT_EQ(LogCount("Draw input length not input nLength = 1228799,render biSizeImage = 1228800."), 1);
  EXPECT_EQ(r.view()->layer().presentCount(), before);
  r.Draw(pic.data(), 1228800);
  ASSERT_EQ(r.view()->layer().presentCount(), before + 1);
  // BT.601 studio range there and back: within a few steps.
  EXPECT_TRUE(Near(At(*r.view(), 0.25, 0.25), {255, 0, 0}, 12));
  EXPECT_TRUE(Near(At(*r.view(), 0.75, 0.25), {0, 255, 0}, 12));
  EXPECT_TRUE(Near(At(*r.view(), 0.25, 0.75), {0, 0, 255}, 12));
  EXPECT_TRUE(Near(At(*r.view(), 0.75, 0.75), {255, 255, 255}, 12));
}

TEST_F(VideoRenderIOS, I420PicturesGoToTheViewUnconverted) {
  CVideoRenderIOS r;
  r.Open(tile_.get());
  r.SetDisplayMode(1);
  BITMAPINFOHEADER f = Format(128, 96, 12, kFourCCI420);
  ASSERT_EQ(r.SetFormat(&f), 1);
  EXPECT_FALSE(r.hasConverter());
  EXPECT_EQ(r.SetFormat(&f), 1) << "the same format again";
  auto pic = rendertest::GridPicture(128, 96);
  r.Draw(pic.data(), static_cast<uint32_t>(pic.size()));
  // Near pixels (8, 6) and (152, 114) of the tile, well inside the first and last grid blocks of
  // 40 x 30 pixels.
  EXPECT_TRUE(Near(At(*r.view(), 0.05, 0.05), rendertest::ToRgb(rendertest::GridColour(0, 0)), 10));
  EXPECT_TRUE(Near(At(*r.view(), 0.95, 0.95), rendertest::ToRgb(rendertest::GridColour(3, 3)), 10));
  BITMAPINFOHEADER empty = Format(0, 96, 12, kFourCCI420);
  EXPECT_EQ(r.SetFormat(&empty), 0);
}

TEST_F(VideoRenderIOS, APictureTheConverterRefusesIsDroppedNotDrawnFromTheOldBuffer) {
  CVideoRenderIOS r;
  r.Open(tile_.get());
  r.SetDisplayMode(1);
  BITMAPINFOHEADER good = Format(64, 48, 32, kFourCCBGRA);
  ASSERT_EQ(r.SetFormat(&good), 1);
  auto pic = BgraQuadrants(64, 48);
  r.Draw(pic.data(), static_cast<uint32_t>(pic.size()));
  // Taken after a good draw, so a finished conversion exists that could wrongly be shown again.
  uint64_t drawn = r.view()->layer().presentCount();
  // A format whose image size is too small for its pictures: the pictures
  // have that length, but the converter cannot read a whole picture.
  BITMAPINFOHEADER bad = good;
  // A 64 x 48 BGRA picture needs 12288 bytes. With 100 declared and 100 passed to Draw the length
  // check is satisfied, so the converter is what refuses the picture.
  bad.biSizeImage = 100;
  ASSERT_EQ(r.SetFormat(&bad), 1);
  std::vector<uint8_t> shortPic(100, 0);
  r.Draw(shortPic.data(), 100);
  EXPECT_EQ(r.view()->layer().presentCount(), drawn) << "the previous conversion was drawn again";
  EXPECT_EQ(LogCount("convert failed"), 1);
}

// Display mode 2 covers the tile, 3 fits the picture inside it and 1 stretches. Values without a
// mode of their own, here 0 and 7, also give stretch.
TEST_F(VideoRenderIOS, DisplayModesSelectFillModes) {
  CVideoRenderIOS r;
  r.Open(tile_.get());
  struct Case {
    int display, fill;
  } cases[] = {{2, 1}, {3, 2}, {1, 0}, {0, 0}, {7, 0}};
  for (const auto& c : cases) {
    r.SetDisplayMode(c.display);
    EXPECT_EQ(r.view()->fillMode(), c.fill) << "display mode " << c.display;
  }
}

TEST_F(VideoRenderIOS, RectanglesAndScreenSize) {
  WindowSystem::SetHeadlessScreenSize(1920, 1080);
  CVideoRenderIOS r;
  RenderRect rect{1, 2, 3, 4};
  r.GetWindowRect(&rect);
  EXPECT_EQ(rect, (RenderRect{1, 2, 3, 4})) << "nothing without a view";
  r.Open(tile_.get());
  r.GetWindowRect(&rect);
  EXPECT_EQ(rect, (RenderRect{0, 0, 160, 120}));
  // The draw rectangle is expected to follow the tile's current size, not the one it had at Open.
  tile_->setFrame({0, 0, 200, 90});
  r.GetDrawRect(&rect);
  EXPECT_EQ(rect, (RenderRect{0, 0, 200, 90}));
  // The fixture's window system was made before the screen size was set, so the screen is asked
  // through a tile of a window system made afterwards.
  auto screenWs = WindowSystem::Headless();
  auto screenTile = NativeView::Create({0, 0, 10, 10}, screenWs);
  r.SetWindow(screenTile.get());
  r.GetScreenRect(&rect);
  EXPECT_EQ(rect, (RenderRect{0, 0, 1920, 1080}));
  double w = 0, h = 0;
  r.GetScreenSize(&w, &h);
  // The expected sizes are the pixel counts divided by 96: 1920 / 96 = 20 and 1080 / 96 = 11.25.
  EXPECT_DOUBLE_EQ(w, 20.0);
  EXPECT_DOUBLE_EQ(h, 11.25);
  // Start away from zero, so the check shows that both values were written.
  int32_t a = 5, b = 5;
  r.GetVideoOrg(&a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}

TEST_F(VideoRenderIOS, SetWindowMovesToTheNewWindowAndKeepsTheFormatCloseLeavesNothing) {
  // The fixture's tile already exists here, so the comparison at the end covers the renderer and
  // the second tile.
  int threads = testing_support::CountThreads();
  {
    CVideoRenderIOS r;
    r.Open(tile_.get());
    BITMAPINFOHEADER f = Format(64, 48, 32, kFourCCBGRA);
    ASSERT_EQ(r.SetFormat(&f), 1);
    auto other = NativeView::Create({0, 0, 90, 60}, ws_);
    r.SetWindow(other.get());
    EXPECT_TRUE(tile_->subviews().empty());
    ASSERT_TRUE(r.view());
    EXPECT_EQ(r.view()->superview(), other);
    EXPECT_TRUE(r.hasConverter()) << "the input format survived";
    auto pic = BgraQuadrants(64, 48);
    // Read from the view as it is after the move. The draw that follows has no new SetFormat
    // before it, so it works only if the format was carried over.
    uint64_t before = r.view()->layer().presentCount();
    r.Draw(pic.data(), static_cast<uint32_t>(pic.size()));
    EXPECT_EQ(r.view()->layer().presentCount(), before + 1);
    r.Close();
    EXPECT_FALSE(r.view());
    EXPECT_TRUE(other->subviews().empty());
    r.Draw(pic.data(), static_cast<uint32_t>(pic.size()));  // nothing to draw into, no format
  }
  EXPECT_EQ(testing_support::CountThreads(), threads);
}

}  // namespace
