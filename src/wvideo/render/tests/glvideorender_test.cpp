/*
 * Draws known pictures through GLVideoRender and compares the pixels read back with what aspect
 * fitting should give. Most tests use a headless window system, and the last draws into a real X11
 * window on a private Xvfb server. Grid565 makes a picture of 16 coloured blocks and CheckFitted
 * finds each block again in the read-back view, so wrong scaling, mirroring or byte order shows as
 * a wrong colour. Other tests follow the renderers' texture sizes, their pause while the
 * application is inactive, and the threads left after teardown.
 */
#include "wvideo/render/glvideorender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/video/appstate.h"
#include "platform/video/windowsystem.h"
#include "rendertestutil.h"
#include "testing/proxyservers.h"
#include "wvideo/render/es1renderer.h"
#include "wvideo/render/es2renderer.h"
#include "testing/xvfbserver.h"
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include "x11probe.h"

namespace {

using platform::video::AppEvent;
using platform::video::AppState;
using platform::video::NativeView;
using platform::video::Rect;
using platform::video::Size;
using platform::video::WindowSystem;
using rendertest::Near;
using rendertest::Read;
using rendertest::Readback;
using rendertest::Rgb;
using rendertest::Str;
using wvideo::ES1Renderer;
using wvideo::ES2Renderer;
using wvideo::GLVideoRender;

// A 4 x 4 grid of distinct colours as RGB 5-6-5 (little-endian 16-bit
// words, red in the top five bits).
Rgb GridRgb(int c, int r) {
  static const int reds[4] = {255, 40, 200, 0};
  static const int greens[4] = {0, 220, 120, 60};
  static const int blues[4] = {30, 90, 250, 160};
  // Red rises down a column, while green and blue pick their values from both indexes. Column 0
  // has red 63 in the top row and 255 in the bottom one; block (3, 3) is {0, 120, 30}.
  return {reds[c] * (r + 1) / 4, greens[(c + r) % 4], blues[(c + 3 * r) % 4]};
}

// What a colour becomes through 5-6-5.
Rgb Through565(Rgb c) {
  int r = c.r >> 3, g = c.g >> 2, b = c.b >> 3;
  // The top bits are repeated in the low ones so that full scale stays full scale: 31 becomes 248
  // | 7 = 255. A red of 200 comes back as 206.
  return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

// Rows are packed without padding. A picture 101 pixels wide has rows of 202 bytes, not a multiple
// of 4, so it comes out slanted if the upload assumes 4-byte row alignment.
std::vector<uint8_t> Grid565(int w, int h) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c = GridRgb(x * 4 / w, y * 4 / h);
      uint16_t v = static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
      // Low byte first: {0, 120, 30} packs to 0x03C3 and is stored as C3 03.
      pic[(static_cast<size_t>(y) * w + x) * 2] = static_cast<uint8_t>(v & 0xff);
      pic[(static_cast<size_t>(y) * w + x) * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
  return pic;
}


// Checks an aspect-fitted grid picture in a read-back view: the largest
// rectangle of the picture's shape, centred, holds the grid (each block
// checked at points away from its edges); outside it the view is black.
void CheckFitted(const Readback& rb, int picW, int picH, const std::string& what) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_GT(rb.count, 0u) << what << ": nothing presented";
  const double a = static_cast<double>(picW) / picH;
  double fw = rb.w, fh = rb.h;
  // The view is wider than the picture, so the height decides. 160x120 in 200x100 becomes
  // 133.3x100 with bars of 33.3 on both sides.
  if (fw / fh > a) fw = fh * a;
  else fh = fw / a;
  const double x0 = (rb.w - fw) / 2, y0 = (rb.h - fh) / 2;
  int failures = 0, checkedPicture = 0, checkedBars = 0;
  for (int y = 1; y < rb.h; y += 3)
    for (int x = 1; x < rb.w; x += 3) {
      // Position of the pixel's centre within the fitted picture, where 0 to 1 is inside and
      // anything else lies in the bars.
      const double u = (x + 0.5 - x0) / fw, v = (y + 0.5 - y0) / fh;
      Rgb want;
      int tol;
      const double edgeX = 3.0 / fw, edgeY = 3.0 / fh;
      // Points within three view pixels of the picture's border fall into neither branch and are
      // skipped, as filtering and rounding may mix picture and bar there.
      if (u < -edgeX || u > 1 + edgeX || v < -edgeY || v > 1 + edgeY) {
        want = {0, 0, 0};
        tol = 2;
        ++checkedBars;
      } else if (u > edgeX && u < 1 - edgeX && v > edgeY && v < 1 - edgeY) {
        const double bu = u * 4, bv = v * 4;
        // Away from block edges (three view pixels or three picture pixels,
        // whichever is wider, for the filtering).
        const double marginU = std::max(3.0 / fw, 3.0 / picW) * 4, marginV = std::max(3.0 / fh, 3.0 / picH) * 4;
        if (std::abs(bu - std::round(bu)) < marginU || std::abs(bv - std::round(bv)) < marginV) continue;
        want = Through565(GridRgb(static_cast<int>(bu), static_cast<int>(bv)));
        // Leaves room for filtering and rounding; the bars are cleared rather than sampled and get
        // a tolerance of 2.
        tol = 12;
        ++checkedPicture;
      } else {
        continue;
      }
      Rgb got = rb.at(x, y);
      // Reports the first five wrong pixels only. The test has failed by then, and a misplaced
      // picture would otherwise print thousands of lines.
      if (!Near(got, want, tol) && ++failures <= 5)
        ADD_FAILURE() << what << ": pixel (" << x << "," << y << ") is " << Str(got) << ", expected " << Str(want);
    }
  // Guards against passing without a check, for instance if the margins had excluded every point.
  EXPECT_GT(checkedPicture, 20) << what;
  // Bars are demanded only when the fitted size differs from the view by more than 8 pixels;
  // thinner ones may fall between the sampled points.
  if (std::abs(fw - rb.w) > 8 || std::abs(fh - rb.h) > 8) EXPECT_GT(checkedBars, 10) << what;
}

// Common setup for the tests without a display server. The tile is the parent view, and View()
// puts a renderer view into it.
class RgbViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ws_ = WindowSystem::Headless(); }
  // The switch is static and would carry over into later tests if one ended with it still set.
  void TearDown() override { GLVideoRender::SetRefuseES2ForTesting(false); }
  std::shared_ptr<NativeView> Tile(double w, double h) { return NativeView::Create({0, 0, w, h}, ws_); }
  // Refusing ES 2 during creation forces the ES 1 renderer, and the switch is turned off again
  // straight after. The result is null if no view could be made, so callers assert on it.
  std::shared_ptr<GLVideoRender> View(const std::shared_ptr<NativeView>& tile, bool es1) {
    GLVideoRender::SetRefuseES2ForTesting(es1);
    auto v = GLVideoRender::initWithParentView(tile, true);
    GLVideoRender::SetRefuseES2ForTesting(false);
    if (v) v->setParentView(tile);
    return v;
  }
  std::shared_ptr<WindowSystem> ws_;
  rendertest::LogCapture log_;
};

struct FitCase {
  int viewW, viewH, picW, picH;
};

class RgbViewFit : public RgbViewTest, public ::testing::WithParamInterface<std::tuple<bool, FitCase>> {};

TEST_P(RgbViewFit, PictureIsDrawnAspectFittedWithBlackBars) {
  const bool es1 = std::get<0>(GetParam());
  const FitCase fc = std::get<1>(GetParam());
  auto tile = Tile(fc.viewW, fc.viewH);
  auto view = View(tile, es1);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->useES1(), es1);
  EXPECT_TRUE(view->useRGB());
  auto pic = Grid565(fc.picW, fc.picH);
  view->render(pic.data(), {static_cast<double>(fc.picW), static_cast<double>(fc.picH)},
               static_cast<int32_t>(pic.size()));
  std::string what = std::string(es1 ? "ES1 " : "ES2 ") + std::to_string(fc.picW) + "x" + std::to_string(fc.picH) +
                     " in " + std::to_string(fc.viewW) + "x" + std::to_string(fc.viewH);
  Readback rb = Read(*view);
  EXPECT_EQ(rb.w, fc.viewW);
  EXPECT_EQ(rb.h, fc.viewH);
  CheckFitted(rb, fc.picW, fc.picH, what);
}

// Two renderers times five size pairs make ten tests.
INSTANTIATE_TEST_SUITE_P(Sizes, RgbViewFit,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::Values(FitCase{200, 100, 160, 120},   // bars left and right
                                                              FitCase{120, 200, 160, 90},    // bars top and bottom
                                                              FitCase{160, 120, 320, 240},   // same shape, smaller
                                                              FitCase{250, 130, 101, 77},    // odd sizes, 2-byte rows
                                                              FitCase{300, 300, 1366, 768})),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, hence the
                           // words joined by underscores instead of a slash or a space.
                           const FitCase& f = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param) ? "ES1_" : "ES2_") + std::to_string(f.picW) +
                                  "x" + std::to_string(f.picH) + "_in_" + std::to_string(f.viewW) + "x" +
                                  std::to_string(f.viewH);
                         });

// A size that is already a power of two stays as it is. 1366x768 needs a 2048x1024 texture, and
// the following 1024x512 must get a smaller one rather than a corner of the old.
TEST_F(RgbViewTest, ANewPictureSizePreparesAPowerOfTwoTextureOnce) {
  EXPECT_EQ(GLVideoRender::NextPowerOfTwo(1366), 2048u);
  EXPECT_EQ(GLVideoRender::NextPowerOfTwo(768), 1024u);
  EXPECT_EQ(GLVideoRender::NextPowerOfTwo(1024), 1024u);
  EXPECT_EQ(GLVideoRender::NextPowerOfTwo(512), 512u);
  auto tile = Tile(200, 120);
  auto view = View(tile, false);
  ASSERT_TRUE(view);
  auto* r = dynamic_cast<ES2Renderer*>(view->renderer());
  ASSERT_TRUE(r);
  auto big = Grid565(1366, 768);
  view->render(big.data(), {1366, 768}, static_cast<int32_t>(big.size()));
  EXPECT_EQ(r->textureWidth(), 2048);
  EXPECT_EQ(r->textureHeight(), 1024);
  auto small = Grid565(1024, 512);
  view->render(small.data(), {1024, 512}, static_cast<int32_t>(small.size()));
  EXPECT_EQ(r->textureWidth(), 1024);
  EXPECT_EQ(r->textureHeight(), 512);
  // Also shows that nothing of the first, larger picture is left in what is drawn.
  CheckFitted(Read(*view), 1024, 512, "second size");
}

TEST_F(RgbViewTest, ALayerSizeChangeBetweenPicturesReallocatesTheDrawable) {
  for (bool es1 : {false, true}) {
    auto tile = Tile(160, 120);
    auto view = View(tile, es1);
    ASSERT_TRUE(view);
    auto pic = Grid565(64, 48);
    view->render(pic.data(), {64, 48}, static_cast<int32_t>(pic.size()));
    // Only the parent's frame changes; the view has to find its new size by itself. In 300x100 the
    // 64x48 picture is 133.3 wide, with bars of 83.3.
    tile->setFrame({0, 0, 300, 100});
    view->render(pic.data(), {64, 48}, static_cast<int32_t>(pic.size()));
    Readback rb = Read(*view);
    EXPECT_EQ(rb.w, 300);
    EXPECT_EQ(rb.h, 100);
    CheckFitted(rb, 64, 48, es1 ? "ES1 after resize" : "ES2 after resize");
    int32_t w = 0, h = 0;
    EXPECT_TRUE(view->getWindowSizeWithWidth(&w, &h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 100);
  }
}

// 64x48 pixels of two bytes are 6144 bytes, so 6143 must be refused through both entry points. The
// present count tells whether something was drawn.
TEST_F(RgbViewTest, AShortPictureIsNotDrawn) {
  for (bool es1 : {false, true}) {
    auto tile = Tile(80, 60);
    auto view = View(tile, es1);
    ASSERT_TRUE(view);
    auto pic = Grid565(64, 48);
    view->render(pic.data(), {64, 48}, static_cast<int32_t>(pic.size()));
    uint64_t before = view->layer().presentCount();
    view->render(pic.data(), {64, 48}, static_cast<int32_t>(pic.size()) - 1);
    view->renderData(pic.data(), pic.size() - 1);
    EXPECT_EQ(view->layer().presentCount(), before) << (es1 ? "ES1" : "ES2");
    // renderData takes no picture size, so it relies on the one given to the last render call.
    view->renderData(pic.data(), pic.size());
    EXPECT_EQ(view->layer().presentCount(), before + 1) << (es1 ? "ES1" : "ES2");
  }
}

// The corners are x, y pairs in view pixels. 4:3 in 1000x500 is 666.67 wide and starts at 166.67;
// 16:9 in 500x1000 is 281.25 high and starts at 359.375.
TEST_F(RgbViewTest, ES1CornersFitThePictureAfterEveryResize) {
  // 4:3 in 1000 x 500, and 16:9 in 500 x 1000.
  struct Case {
    int vw, vh, pw, ph;
    float corners[8];
  } cases[] = {
      {1000, 500, 64, 48, {166.67f, 500, 166.67f, 0, 833.33f, 500, 833.33f, 0}},
      {500, 1000, 64, 36, {0, 640.625f, 0, 359.375f, 500, 640.625f, 500, 359.375f}},
  };
  for (const Case& c : cases) {
    auto tile = Tile(c.vw, c.vh);
    auto view = View(tile, true);
    ASSERT_TRUE(view);
    auto pic = Grid565(c.pw, c.ph);
    view->render(pic.data(), {static_cast<double>(c.pw), static_cast<double>(c.ph)},
                 static_cast<int32_t>(pic.size()));
    auto* r = dynamic_cast<ES1Renderer*>(view->renderer());
    ASSERT_TRUE(r);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(r->vertices()[i], c.corners[i], 0.01) << "corner value " << i;
  }
}

TEST_F(RgbViewTest, ES2FitsByTheQuadInModeZeroOnly) {
  auto tile = Tile(1000, 500);
  auto view = View(tile, false);
  ASSERT_TRUE(view);
  auto* r = dynamic_cast<ES2Renderer*>(view->renderer());
  ASSERT_TRUE(r);
  float sx = 0, sy = 0;
  // A 4:3 picture in a 1000x500 view fills 666.67 / 1000 = 0.667 of the width and the whole
  // height. Mode 1 below stretches it over the full view.
  r->prepare({64, 64}, {64, 48}, 0);
  r->quadExtent(&sx, &sy);
  EXPECT_NEAR(sx, 0.667f, 0.001f);
  EXPECT_FLOAT_EQ(sy, 1.0f);
  r->prepare({64, 64}, {64, 48}, 1);
  r->quadExtent(&sx, &sy);
  EXPECT_FLOAT_EQ(sx, 1.0f);
  EXPECT_FLOAT_EQ(sy, 1.0f);
}

// One-pixel black and white columns (RGB 5-6-5): detail that only the
// smaller texture levels average out when the picture is drawn shrunk.
std::vector<uint8_t> Columns565(int w, int h) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 2, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 1; x < w; x += 2) {
      pic[(static_cast<size_t>(y) * w + x) * 2] = 0xff;
      pic[(static_cast<size_t>(y) * w + x) * 2 + 1] = 0xff;
    }
  return pic;
}

// Drawn at its own size the picture comes out texel for texel; drawn at a
// third of it, every pixel is the columns' mean grey (the smaller levels were
// made for it). Without them each pixel would take one column, black or white
// in turn.
TEST_F(RgbViewTest, ES2DrawsAtSizeTexelForTexelAndAveragesWhenShrunk) {
  // At 192 in 64 each view pixel covers three columns. The first smaller level averages pairs of
  // one black and one white column to about 128, and the tolerance of 24 excludes the 85 or 170
  // that a plain mean of three columns would give. The last case makes sure that filtering for the
  // shrunk picture does not blur the next one drawn at size.
  struct Case {
    int pic;  // square picture side, in a 64 x 64 view
    bool shrunk;
  } cases[] = {{64, false}, {192, true}, {64, false}};  // back at size after the shrunk one
  auto tile = Tile(64, 64);
  auto view = View(tile, false);
  ASSERT_TRUE(view);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pic) + " in 64");
    auto pic = Columns565(c.pic, c.pic);
    view->render(pic.data(), {static_cast<double>(c.pic), static_cast<double>(c.pic)},
                 static_cast<int32_t>(pic.size()));
    Readback rb = Read(*view);
    ASSERT_EQ(rb.w, 64);
    ASSERT_EQ(rb.h, 64);
    int failures = 0;
    // The two outermost pixels on each side are left out, where filtering can reach past the
    // picture's edge.
    for (int y = 2; y < 62; ++y)
      for (int x = 2; x < 62; ++x) {
        const Rgb got = rb.at(x, y);
        const bool ok =
            c.shrunk ? Near(got, {128, 128, 128}, 24) : Near(got, x % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}, 0);
        if (!ok && ++failures <= 5) ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << Str(got);
      }
  }
}

// Restores the application's active state whatever a test left.
struct ActiveAgain {
  // The application state is shared by the whole process. As a destructor this also runs when an
  // ASSERT ends the test early.
  ~ActiveAgain() { AppState::Default().Post(AppEvent::kDidBecomeActive); }
};

// Walks through the states in order: resign active, background, foreground, active. Drawing must
// stop at the first step and resume only at the last.
TEST_F(RgbViewTest, GLWorkPausesWhileTheApplicationIsInactiveAndResumes) {
  ActiveAgain restore;
  auto tile = Tile(160, 120);
  auto view = View(tile, false);
  ASSERT_TRUE(view);
  auto* r = dynamic_cast<ES2Renderer*>(view->renderer());
  ASSERT_TRUE(r);
  auto pic = Grid565(64, 48);
  view->render(pic.data(), {64, 48}, static_cast<int32_t>(pic.size()));
  const uint64_t shown = view->layer().presentCount();
  ASSERT_GT(shown, 0u);
  EXPECT_FALSE(r->glActivePaused());

  AppState::Default().Post(AppEvent::kWillResignActive);
  EXPECT_TRUE(r->glActivePaused());
  EXPECT_EQ(log_.Count("ES2Renderer:applicationWillResignActive: 1"), 1) << log_.All();
  AppState::Default().Post(AppEvent::kDidEnterBackground);
  EXPECT_EQ(log_.Count("ES2Renderer:applicationDidEnterBackground: 2"), 1) << log_.All();
  EXPECT_FALSE(r->isApplicationActive());

  // Pictures while in the background are dropped and counted; one line per
  // hundred.
  std::vector<uint8_t> black(pic.size(), 0);
  // With one line per hundred, 201 drops give three lines only if the first drop is logged too:
  // numbers 1, 101 and 201.
  for (int i = 0; i < 201; ++i) view->render(black.data(), {64, 48}, static_cast<int32_t>(black.size()));
  EXPECT_EQ(view->layer().presentCount(), shown);
  EXPECT_EQ(r->tryLockErrorCount(), 201);
  EXPECT_EQ(log_.Count("ES2Render: render: unable to tryLock GL active"), 3) << log_.All();
  // Nor does a layout pass draw.
  tile->setFrame({0, 0, 200, 120});
  EXPECT_EQ(view->layer().presentCount(), shown);

  AppState::Default().Post(AppEvent::kWillEnterForeground);
  EXPECT_TRUE(r->glActivePaused()) << "entering the foreground is not yet active";
  EXPECT_TRUE(r->isApplicationActive());
  AppState::Default().Post(AppEvent::kDidBecomeActive);
  EXPECT_FALSE(r->glActivePaused());

  // A layout pass shows the last drawn picture (not the dropped black ones)
  // again without a new one.
  tile->setFrame({0, 0, 240, 120});
  ASSERT_GT(view->layer().presentCount(), shown);
  CheckFitted(Read(*view), 64, 48, "redrawn after resuming");
  auto other = Grid565(48, 64);
  view->render(other.data(), {48, 64}, static_cast<int32_t>(other.size()));
  CheckFitted(Read(*view), 48, 64, "next picture after resuming");
  // A picture that gets through sets the count of dropped ones back to zero.
  EXPECT_EQ(r->tryLockErrorCount(), 0);
}

TEST_F(RgbViewTest, ARequestForYuvMakesTheI420RendererAndRgbNeverDoes) {
  auto tile = Tile(64, 64);
  auto yuv = GLVideoRender::initWithParentView(tile, false);
  ASSERT_TRUE(yuv);
  EXPECT_FALSE(yuv->useRGB());
  EXPECT_FALSE(yuv->useES1());
  auto rgb = GLVideoRender::initWithParentView(tile, true);
  ASSERT_TRUE(rgb);
  EXPECT_TRUE(rgb->useRGB());
  EXPECT_TRUE(dynamic_cast<ES2Renderer*>(rgb->renderer()));
}

TEST_F(RgbViewTest, TeardownLeavesNoThreadOrContext) {
  // Taken before any view exists, so the comparison at the end covers the queue threads of the
  // views made below.
  int before = testing_support::CountThreads();
  {
    auto tile = Tile(160, 120);
    std::vector<std::shared_ptr<GLVideoRender>> views;
    auto pic = Grid565(64, 48);
    auto yuv = rendertest::GridPicture(64, 48);
    // Kind 0 is RGB on ES 2, kind 1 RGB on ES 1 and kind 2 I420. They live side by side in one
    // tile, so teardown is tested with several views at once.
    for (int kind = 0; kind < 3; ++kind) {
      std::shared_ptr<GLVideoRender> v = kind == 2 ? GLVideoRender::initWithParentView(tile, false) : View(tile, kind == 1);
      ASSERT_TRUE(v);
      v->setParentView(tile);
      if (kind == 2) v->render(yuv.data(), {64, 48}, static_cast<int32_t>(yuv.size()));
      else v->render(pic.data(), {64, 48}, static_cast<int32_t>(pic.size()));
      EXPECT_GT(v->layer().presentCount(), 0u) << "kind " << kind;
      views.push_back(v);
    }
    EXPECT_GT(testing_support::CountThreads(), before) << "the ES2 renderer has its queue";
    // The views are taken out of the tile first; the end of the block then drops the last
    // references held here, and only after that are threads counted again.
    for (auto& v : views) v->removeFromSuperview();
  }
  EXPECT_EQ(testing_support::CountThreads(), before);
}

// Repeats the three kinds on a real display and reads the pixels back through a second connection,
// independent of the renderer's own read-back.
TEST(GLVideoRenderX11, DrawsIntoItsWindowAndLeavesNoWindowThreadOrContext) {
  if (!testing_support::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  testing_support::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start()) << xvfb.error();
  auto ws = WindowSystem::OpenX11(xvfb.display());
  ASSERT_TRUE(ws);
  rendertest::X11Probe probe(xvfb.display());
  ASSERT_TRUE(probe.ok());
  // Counted after the server, the window system and the probe are up, so what these create
  // themselves is not taken for a leftover.
  int windowsBefore = probe.CountWindows();
  int threadsBefore = testing_support::CountThreads();
  {
    auto tile = NativeView::Create({0, 0, 160, 120}, ws);
    for (int kind = 0; kind < 3; ++kind) {
      GLVideoRender::SetRefuseES2ForTesting(kind == 1);
      auto view = GLVideoRender::initWithParentView(tile, kind != 2);
      GLVideoRender::SetRefuseES2ForTesting(false);
      ASSERT_TRUE(view);
      view->setParentView(tile);
      ASSERT_NE(view->nativeWindow(), 0u);
      if (kind == 2) {
        auto yuv = rendertest::GridPicture(128, 96);
        view->render(yuv.data(), {128, 96}, static_cast<int32_t>(yuv.size()));
      } else {
        auto pic = Grid565(128, 96);
        view->render(pic.data(), {128, 96}, static_cast<int32_t>(pic.size()));
      }
      auto img = probe.Grab(*ws, view->nativeWindow(), 160, 120);
      ASSERT_TRUE(img->ok());
      // 128x96 has the shape of the view and fills it without bars, so blocks are 40x30 and this
      // point lies in column 3, row 3. For the RGB kinds the expected colour is {0, 120, 30} after
      // 5-6-5, which is {0, 121, 24}.
      Rgb got = img->at(150, 110);  // inside the bottom-right block
      Rgb want = kind == 2 ? rendertest::ToRgb(rendertest::GridColour(3, 3)) : Through565(GridRgb(3, 3));
      EXPECT_TRUE(Near(got, want, 12)) << "kind " << kind << ": " << Str(got) << " expected " << Str(want);
      view->removeFromSuperview();
    }
  }
  EXPECT_EQ(probe.CountWindows(), windowsBefore);
  EXPECT_EQ(testing_support::CountThreads(), threadsBefore);
}

}  // namespace
