/*
 * Draws a 4 by 4 grid of known colours through the I420 renderer on headless windows and compares
 * the pixels read back with the colours put in; one test checks the computed layout without
 * drawing. The fixture tests draw through a GLVideoRender and touch its renderer only for the
 * picture settings. The last two drive a renderer directly, in the order resizeFromLayer, prepare,
 * then layout or renderData. Colour comparisons carry a tolerance, because YUV conversion and
 * scaling do not give back exact values.
 */
#include "wvideo/render/i420renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"
#include "rendertestutil.h"
#include "wvideo/render/glvideorender.h"

namespace {

using platform::video::NativeView;
using platform::video::WindowSystem;
using rendertest::GridColour;
using rendertest::GridPicture;
using rendertest::Near;
using rendertest::Readback;
using rendertest::Rgb;
using rendertest::Str;
using rendertest::ToRgb;
using wvideo::GLVideoRender;
using wvideo::I420Renderer;

// gtest builds a new fixture for each test, so settings changed on one view's renderer do not
// carry over into the next test.
class I420ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = WindowSystem::Headless();
    tile_ = NativeView::Create({0, 0, 160, 120}, ws_);
    view_ = GLVideoRender::initWithParentView(tile_, false);
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests use view_ and
    // renderer_ without checking them again.
    ASSERT_TRUE(view_);
    view_->setParentView(tile_);
    renderer_ = dynamic_cast<I420Renderer*>(view_->renderer());
    ASSERT_TRUE(renderer_) << "a YUV view draws through the I420 renderer";
  }
  Readback Draw(int w, int h) {
    auto pic = GridPicture(w, h);
    view_->render(pic.data(), {static_cast<double>(w), static_cast<double>(h)}, static_cast<int32_t>(pic.size()));
    Readback rb;
    view_->layer().ReadBack(&rb.px, &rb.w, &rb.h);
    return rb;
  }
  std::shared_ptr<WindowSystem> ws_;
  std::shared_ptr<NativeView> tile_;
  std::shared_ptr<GLVideoRender> view_;
  // Borrowed from view_; the fixture does not delete it.
  I420Renderer* renderer_ = nullptr;
  rendertest::LogCapture log_;
};

TEST_F(I420ViewTest, NeutralSettingsReproduceThePictureEdgeToEdge) {
  EXPECT_EQ(renderer_->brightness(), 100);
  EXPECT_EQ(renderer_->contrast(), 100);
  EXPECT_EQ(renderer_->saturation(), 100);
  Readback rb = Draw(160, 120);
  ASSERT_EQ(rb.w, 160);
  ASSERT_EQ(rb.h, 120);
  int failures = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      Rgb want = ToRgb(GridColour(c, r));
      Rgb got = rb.Block(c, r);
      EXPECT_TRUE(Near(got, want, 6)) << "block " << c << "," << r << ": " << Str(got) << " expected " << Str(want);
    }
  // The picture reaches the edges of the view: no column or row of the
  // texture's fill shows, and none of the picture is lost. (The outermost
  // pixels blend chroma with the fill, so the next ones in are checked.)
  for (int y = 4; y < 116; y += 3) {
    // Grid rows are 30 pixels high, so samples within 2 pixels of a border are skipped as blended.
    // The others find their row by integer division: y = 25 gives 100 / 120 = 0, y = 34 gives 136
    // / 120 = 1.
    if (std::abs(y - 30) < 3 || std::abs(y - 60) < 3 || std::abs(y - 90) < 3) continue;
    Rgb left = rb.at(1, y), right = rb.at(158, y);
    Rgb wantL = ToRgb(GridColour(0, y * 4 / 120)), wantR = ToRgb(GridColour(3, y * 4 / 120));
    // The counter moves only on a mismatch, and both sides share the limit of three messages, so a
    // shifted picture does not flood the log.
    if (!Near(left, wantL, 12) && ++failures <= 3) ADD_FAILURE() << "left edge row " << y << ": " << Str(left);
    if (!Near(right, wantR, 12) && ++failures <= 3) ADD_FAILURE() << "right edge row " << y << ": " << Str(right);
  }
  for (int x = 4; x < 156; x += 3) {
    if (std::abs(x - 40) < 3 || std::abs(x - 80) < 3 || std::abs(x - 120) < 3) continue;
    Rgb top = rb.at(x, 1), bottom = rb.at(x, 118);
    Rgb wantT = ToRgb(GridColour(x * 4 / 160, 0)), wantB = ToRgb(GridColour(x * 4 / 160, 3));
    // Counting goes on from the side edges, up to six in total. If those already used up the limit
    // nothing more is printed, but the test has failed by then.
    if (!Near(top, wantT, 12) && ++failures <= 6) ADD_FAILURE() << "top edge column " << x << ": " << Str(top);
    if (!Near(bottom, wantB, 12) && ++failures <= 6) ADD_FAILURE() << "bottom edge column " << x << ": " << Str(bottom);
  }
}

TEST_F(I420ViewTest, AResizedViewIsPreparedAgainForItsNewShape) {
  // The first draw prepares the renderer for 160 by 120, so the second has an old layout to
  // replace.
  Draw(160, 120);
  // Twice as wide: the view crops to fill, so the middle half of the picture
  // (grid rows 1 and 2) fills the height.
  tile_->setFrame({0, 0, 320, 120});
  Readback rb = Draw(160, 120);
  ASSERT_EQ(rb.w, 320);
  for (int c = 0; c < 4; ++c) {
    Rgb top = rb.at(c * 80 + 40, 15), bottom = rb.at(c * 80 + 40, 105);
    EXPECT_TRUE(Near(top, ToRgb(GridColour(c, 1)), 8)) << "column " << c << " top " << Str(top);
    EXPECT_TRUE(Near(bottom, ToRgb(GridColour(c, 2)), 8)) << "column " << c << " bottom " << Str(bottom);
  }
}

// Luminance of a colour, for comparing brightness.
double Luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
// How far a colour is from grey.
int Chroma(Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

struct Adjustment {
  const char* name;
  // 100 is neutral for all three; the table moves one of them at a time, so a failure points at a
  // single control.
  int brightness, contrast, saturation;
  enum Expect { kBrighter, kDarker, kMoreContrast, kLessContrast, kGrey, kMoreColour, kNeutral } expect;
};

class I420Adjustments : public I420ViewTest, public ::testing::WithParamInterface<Adjustment> {};

TEST_P(I420Adjustments, SettingsMoveTheReadBackTheExpectedWay) {
  const Adjustment a = GetParam();
  // Taken from the same view before the settings change, so the two readbacks differ only by the
  // adjustment.
  Readback neutral = Draw(160, 120);
  renderer_->setBrightness(a.brightness);
  renderer_->setContrast(a.contrast);
  renderer_->setSaturation(a.saturation);
  // The getter returns the value as it was set, even -5; treating it as neutral shows only in the
  // drawn picture.
  EXPECT_EQ(renderer_->brightness(), a.brightness);
  Readback adj = Draw(160, 120);
  // Rows differ in brightness (row 0 darkest, row 3 brightest); column 0 is
  // grey, the others coloured.
  double sumN = 0, sumA = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const Rgb n = neutral.Block(c, r), g = adj.Block(c, r);
      const std::string where = std::string(a.name) + " block " + std::to_string(c) + "," + std::to_string(r) + ": " +
                                Str(n) + " -> " + Str(g);
      switch (a.expect) {
        case Adjustment::kBrighter:
          EXPECT_GE(Luma(g), Luma(n) - 1) << where;
          sumN += Luma(n), sumA += Luma(g);
          break;
        case Adjustment::kDarker:
          EXPECT_LE(Luma(g), Luma(n) + 1) << where;
          sumN += Luma(n), sumA += Luma(g);
          break;
        case Adjustment::kGrey:
          EXPECT_LE(Chroma(g), 6) << where;
          // The unadjusted block must be clearly coloured, or the grey check above would prove
          // nothing.
          if (c > 0) EXPECT_GT(Chroma(n), 40) << where;
          break;
        case Adjustment::kMoreColour:
          // Column 0 has no colour to strengthen, so it has to stay grey while the other columns
          // gain.
          if (c > 0) EXPECT_GT(Chroma(g), Chroma(n)) << where;
          else EXPECT_LE(Chroma(g), 6) << where;
          break;
        case Adjustment::kNeutral:
          EXPECT_TRUE(Near(g, n, 2)) << where;
          break;
        // The contrast cases need two blocks at once and are judged after the loop.
        default:
          break;
      }
    }
  // Brightness moves every block one way (clipped ones may stay), and the
  // picture as a whole clearly.
  if (a.expect == Adjustment::kBrighter) EXPECT_GT(sumA, sumN + 16 * 20) << a.name;
  // 16 blocks times 20: the average block has to change by more than 20 luminance steps.
  if (a.expect == Adjustment::kDarker) EXPECT_LT(sumA, sumN - 16 * 20) << a.name;
  if (a.expect == Adjustment::kMoreContrast || a.expect == Adjustment::kLessContrast) {
    // Measured between the darkest and brightest grey blocks. A difference does not depend on the
    // level around which contrast is stretched.
    const double spreadN = Luma(neutral.Block(0, 3)) - Luma(neutral.Block(0, 0));
    const double spreadA = Luma(adj.Block(0, 3)) - Luma(adj.Block(0, 0));
    if (a.expect == Adjustment::kMoreContrast) EXPECT_GT(spreadA, spreadN + 20) << a.name;
    else EXPECT_LT(spreadA, spreadN - 20) << a.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, I420Adjustments,
                         ::testing::Values(Adjustment{"brightness150", 150, 100, 100, Adjustment::kBrighter},
                                           Adjustment{"brightness60", 60, 100, 100, Adjustment::kDarker},
                                           Adjustment{"contrast150", 100, 150, 100, Adjustment::kMoreContrast},
                                           Adjustment{"contrast50", 100, 50, 100, Adjustment::kLessContrast},
                                           Adjustment{"saturation0", 100, 100, 0, Adjustment::kGrey},
                                           Adjustment{"saturation160", 100, 100, 160, Adjustment::kMoreColour},
                                           // Out-of-range values count as neutral.
                                           Adjustment{"negativeBrightness", -5, 100, 100, Adjustment::kNeutral},
                                           Adjustment{"contrastAbove200", 100, 300, 100, Adjustment::kNeutral},
                                           Adjustment{"saturationAbove200", 100, 100, 250, Adjustment::kNeutral}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(I420Renderer, PictureIsPlacedCentredInPowerOfTwoTextures) {
  auto ws = WindowSystem::Headless();
  struct Case {
    // View size, then frame size.
    int vw, vh, fw, fh;
    // The smaller of the two view-to-frame ratios, so the whole picture fits: min(400 / 640, 400 /
    // 480) = 0.625.
    double scale;
    // The fitting scale divided by the filling one: 0.625 / (400 / 480) = 0.75.
    float ratio;
    // The sub size is the view measured in picture pixels, 400 / 0.625 = 640. The texture sides
    // are powers of two that hold it; a height of 64 still gets 256.
    int64_t subW, subH, texW, texH;
    // Half the spare room on each axis, (640 - 480) / 2 = 80, but 2 where there is none. Chroma
    // offsets are half the luma ones, as I420 chroma planes have half the width and height.
    int lumaX, lumaY, chromaX, chromaY;
  } cases[] = {
      {400, 400, 640, 480, 0.625, 0.75f, 640, 640, 1024, 1024, 2, 80, 1, 40},
      {160, 120, 320, 240, 0.5, 1.0f, 320, 240, 512, 256, 2, 2, 1, 1},
      {300, 100, 64, 64, 100.0 / 64, 1.0f / 3, 192, 64, 256, 256, 64, 2, 32, 1},
  };
  for (const Case& c : cases) {
    auto view = NativeView::Create({0, 0, static_cast<double>(c.vw), static_cast<double>(c.vh)}, ws);
    auto r = I420Renderer::Create();
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->resizeFromLayer(view->layer()));
    r->prepare({0, 0}, {static_cast<double>(c.fw), static_cast<double>(c.fh)}, I420Renderer::kWholePicture);
    // A copy, so these numbers stay put while the scale mode changes below.
    auto l = r->layout();
    std::string what = std::to_string(c.fw) + "x" + std::to_string(c.fh) + " in " + std::to_string(c.vw) + "x" +
                       std::to_string(c.vh);
    EXPECT_NEAR(l.scale, c.scale, 1e-4) << what;
    EXPECT_NEAR(l.vecRatio, c.ratio, 1e-4) << what;
    EXPECT_EQ(l.subWidth, c.subW) << what;
    EXPECT_EQ(l.subHeight, c.subH) << what;
    EXPECT_EQ(l.textureWidth, c.texW) << what;
    EXPECT_EQ(l.textureHeight, c.texH) << what;
    EXPECT_EQ(l.lumaX, c.lumaX) << what;
    EXPECT_EQ(l.lumaY, c.lumaY) << what;
    EXPECT_EQ(l.chromaX, c.chromaX) << what;
    EXPECT_EQ(l.chromaY, c.chromaY) << what;
    // Setting the mode it already has leaves the coordinates alone; the crop
    // mode shrinks the shown area by the ratio on both axes.
    r->setScaleMode(I420Renderer::kWholePicture);
    auto same = r->layout();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(same.texcoords[i], l.texcoords[i]);
    r->setScaleMode(I420Renderer::kCropToFill);
    auto crop = r->layout();
    // The coordinates are x, y pairs: entries 0 and 2 span the width, 1 and 5 the height. In the
    // first case 640 times 0.75 leaves 480, exactly the picture's height, so the bars disappear.
    EXPECT_NEAR(crop.texcoords[2] - crop.texcoords[0], (l.texcoords[2] - l.texcoords[0]) * c.ratio, 1e-5) << what;
    EXPECT_NEAR(crop.texcoords[5] - crop.texcoords[1], (l.texcoords[5] - l.texcoords[1]) * c.ratio, 1e-5) << what;
  }
}

TEST(I420Renderer, PictureInAWiderViewShowsWholeWithBlackBars) {
  auto ws = WindowSystem::Headless();
  auto view = NativeView::Create({0, 0, 240, 60}, ws);
  auto r = I420Renderer::Create();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->resizeFromLayer(view->layer()));
  r->prepare({0, 0}, {64, 48}, I420Renderer::kWholePicture);
  auto pic = GridPicture(64, 48);
  // One byte less than the full picture must not reach the screen, and must not stop the complete
  // one after it from being drawn.
  r->renderData(pic.data(), pic.size() - 1);  // short: ignored
  EXPECT_EQ(view->layer().presentCount(), 0u);
  r->renderData(pic.data(), pic.size());
  Readback rb;
  ASSERT_TRUE(view->layer().ReadBack(&rb.px, &rb.w, &rb.h));
  // The picture is 80 wide in the middle of 240 (scale 60 / 48).
  EXPECT_TRUE(Near(rb.at(20, 30), {0, 0, 0}, 3)) << Str(rb.at(20, 30));
  EXPECT_TRUE(Near(rb.at(220, 30), {0, 0, 0}, 3)) << Str(rb.at(220, 30));
  // The picture covers x from 80 to 160, so (85, 5) is picture pixel (4, 4) in the first block and
  // (155, 55) is (60, 44) in the last.
  EXPECT_TRUE(Near(rb.at(85, 5), ToRgb(GridColour(0, 0)), 8)) << Str(rb.at(85, 5));
  EXPECT_TRUE(Near(rb.at(155, 55), ToRgb(GridColour(3, 3)), 8)) << Str(rb.at(155, 55));
}

}  // namespace
