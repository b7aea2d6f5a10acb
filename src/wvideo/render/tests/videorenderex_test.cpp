/*
 * Draws I420 grid pictures through real views and compares the pixels read back with colours
 * worked out separately here. Scales gives the quad size for a fill mode, and CheckTile maps
 * sample points of the tile back through quad and rotation to a grid block. Most cases share a
 * fixture that supplies a headless window system and a log capture, while the last two need an X
 * server or a process of their own. Present counts and texture setup counts show whether a call
 * drew or allocated, which pixels alone cannot tell. Thread and window counts taken around a scope
 * show whether teardown is complete.
 */
#include "wvideo/render/videorenderex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "platform/video/windowsystem.h"
#include "rendertestutil.h"
#include "testing/proxyservers.h"
#include "testing/xvfbserver.h"
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include "x11probe.h"

namespace {

using platform::video::NativeView;
using platform::video::Rect;
using platform::video::Size;
using platform::video::WindowSystem;
using rendertest::GridPicture;
using rendertest::Near;
using rendertest::Read;
using rendertest::Readback;
using rendertest::Rgb;
using rendertest::Str;
using wvideo::VideoRenderEx;


// Where the picture should land, worked out independently of the view from
// the fill-mode rules and the rotation table: for a grid of sample points of
// the read-back tile, the expected colour is either the background (outside
// the quad) or the grid block the rotated texture coordinate falls in.
// Points near a block edge or the quad's edge are skipped (filtering blurs
// them). Answers the number of points checked; mismatches are test failures.
struct Expect {
  // Points compared with a grid colour and with the background. Skipped points are in neither
  // count, so callers set a lower bound to be sure that a passing check really looked at
  // something.
  int checkedPicture = 0;
  int checkedBackground = 0;
};

// Answers the half width and half height of the picture's quad in clip units, where 1 reaches the
// tile's edge. Above 1 the picture is cropped, below 1 it leaves bars. iw and ih are the picture's
// sides after rotation.
void Scales(int fillMode, double vw, double vh, double iw, double ih, float* sx, float* sy) {
  *sx = *sy = 1;
  double A = vw / vh, a = iw / ih;
  switch (fillMode) {
    // Cover the tile: the axis with too much picture grows past the edge. A 2:1 picture in a 160 x
    // 100 tile has a = 2 and A = 1.6, so sx = 128 * 100 / (64 * 160) = 1.25.
    case 1:
      if (a > A) *sx = static_cast<float>((iw * vh) / (ih * vw));
      else *sy = static_cast<float>((ih * vw) / (iw * vh));
      break;
    // Fit inside the tile: the other axis shrinks by the inverse ratio, so the same picture gets
    // sy = 64 * 160 / (128 * 100) = 0.8 and bars above and below.
    case 2:
      if (a > A) *sy = static_cast<float>((ih * vw) / (iw * vh));
      else *sx = static_cast<float>((iw * vh) / (ih * vw));
      break;
    // A 4:3 box whatever the picture's shape, rounded down to whole pixels. A 160 x 100 tile gives
    // a box of 133 x 100 and sx = 133 / 160.
    case 3: {
      double bw, bh;
      if (A < 4.0 / 3) {
        bw = vw;
        bh = std::floor(vw * 3 / 4);
      } else {
        bh = vh;
        bw = std::floor(vh * 4 / 3);
      }
      *sx = static_cast<float>(bw / vw);
      *sy = static_cast<float>(bh / vh);
      break;
    }
    default:
      break;
  }
}

// rb must hold a presented picture and rotation must be 0 to 6, as it indexes the table unchecked.
// picW and picH are the sides before rotation.
Expect CheckTile(const Readback& rb, int picW, int picH, int fillMode, int rotation, Rgb background,
                 const std::string& what) {
  Expect e;
  // Corner texture coordinates: bottom-left, bottom-right, top-left, top-right.
  static const float table[7][8] = {
      {0, 1, 1, 1, 0, 0, 1, 0}, {0, 0, 0, 1, 1, 0, 1, 1}, {1, 1, 1, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 1, 1, 1},
      {1, 1, 0, 1, 1, 0, 0, 0}, {1, 0, 1, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 1, 0, 1},
  };
  const float* c = table[rotation];
  // In these three rows a step to the right changes t instead of s, so the picture lies on its
  // side and a 128 x 64 picture has to be scaled as 64 x 128.
  bool swap = rotation == 1 || rotation == 2 || rotation == 5;
  double iw = swap ? picH : picW, ih = swap ? picW : picH;
  float sx, sy;
  Scales(fillMode, rb.w, rb.h, iw, ih, &sx, &sy);
  int failures = 0;
  const int kSteps = 40;
  for (int j = 0; j < kSteps; ++j)
    for (int i = 0; i < kSteps; ++i) {
      // The middle of each of 40 x 40 equal cells, so no sample falls outside the tile: with a
      // width of 160, px runs from 2 to 158.
      int px = (2 * i + 1) * rb.w / (2 * kSteps), py = (2 * j + 1) * rb.h / (2 * kSteps);
      // Pixel centre to clip coordinates. y is turned over because the read-back starts with the
      // top row while clip y points up.
      double x = (px + 0.5) / rb.w * 2 - 1, y = 1 - (py + 0.5) / rb.h * 2;
      double mx = 3.0 * 2 / rb.w, my = 3.0 * 2 / rb.h;  // three pixels in clip units
      Rgb want;
      // Being outside on one axis is enough for background. With a scale of 1 or more this cannot
      // happen, as |x| and |y| stay below 1.
      if (std::abs(x) > sx + mx || std::abs(y) > sy + my) {
        want = background;
        ++e.checkedBackground;
      } else if (std::abs(x) < sx - mx && std::abs(y) < sy - my) {
        // Position inside the quad, 0 to 1 from left to right and from bottom to top. In a cropped
        // quad with sx = 1.25 the tile's left edge is at fx = 0.1, not 0.
        double fx = (x + sx) / (2 * sx), fy = (y + sy) / (2 * sy);
        // Bilinear blend of the four corner coordinates. For rotation 0, fx = 0.25 and fy = 0.75
        // give s = 0.25 and t = 0.25, a point in the upper left of the picture, since t counts
        // down from its top row.
        double s = c[0] * (1 - fx) * (1 - fy) + c[2] * fx * (1 - fy) + c[4] * (1 - fx) * fy + c[6] * fx * fy;
        double t = c[1] * (1 - fx) * (1 - fy) + c[3] * fx * (1 - fy) + c[5] * (1 - fx) * fy + c[7] * fx * fy;
        double u = s * picW, v = t * picH;
        // Skip within three picture pixels of a block edge.
        double bu = u * 4 / picW, bv = v * 4 / picH;
        // Distance to the nearest block edge in picture pixels. In a 128 wide picture u = 30 gives
        // bu = 0.9375 and du = 2, which is skipped; u = 36 gives du = 4 and is checked as column
        // 1.
        double du = std::abs(bu - std::round(bu)) * picW / 4, dv = std::abs(bv - std::round(bv)) * picH / 4;
        if (du < 3 || dv < 3) continue;
        int col = std::clamp(static_cast<int>(bu), 0, 3), row = std::clamp(static_cast<int>(bv), 0, 3);
        want = rendertest::ToRgb(rendertest::GridColour(col, row));
        ++e.checkedPicture;
      } else {
        continue;
      }
      Rgb got = rb.at(px, py);
      // The counter moves on mismatches alone, so a wholly wrong picture reports its first five
      // points instead of hundreds.
      if (!Near(got, want) && ++failures <= 5)
        ADD_FAILURE() << what << ": pixel (" << px << "," << py << ") is " << Str(got) << ", expected " << Str(want);
    }
  return e;
}

// Views made in a test are locals and go before these members, so the log sink is still in place
// while they are torn down.
class VideoViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ws_ = WindowSystem::Headless(); }
  std::shared_ptr<NativeView> Tile(double w, double h) { return NativeView::Create({0, 0, w, h}, ws_); }
  std::shared_ptr<WindowSystem> ws_;
  rendertest::LogCapture log_;
};

TEST_F(VideoViewTest, FreshViewFillsItsParentAndShowsABlackTile) {
  auto tile = Tile(160, 120);
  auto view = VideoRenderEx::initWithParentView(tile);
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->context() && view->context()->context()) << "no OpenGL ES 2.0 context";
  EXPECT_EQ(view->superview(), tile);
  EXPECT_EQ(view->frame(), (Rect{0, 0, 160, 120}));
  EXPECT_EQ(view->autoresizingMask(), 54u);
  EXPECT_EQ(view->fillMode(), 1);
  Readback rb = Read(*view);
  // Creation itself has to present once; without that there would be no picture for the pixel loop
  // below to read.
  ASSERT_GE(rb.count, 1u) << "clean presents";
  ASSERT_EQ(rb.w, 160);
  ASSERT_EQ(rb.h, 120);
  for (int y = 0; y < rb.h; y += 7)
    for (int x = 0; x < rb.w; x += 7) ASSERT_TRUE(Near(rb.at(x, y), {0, 0, 0}, 0)) << x << "," << y;
  EXPECT_EQ(view->sizeInPixels(), (Size{160, 120}));
}

// Every rotation code with every fill mode: a 2:1 picture in a 16:10 tile.
class VideoViewRotation : public VideoViewTest, public ::testing::WithParamInterface<int> {};

TEST_P(VideoViewRotation, PictureLandsWhereFillModeAndRotationPutIt) {
  const int rotation = GetParam();
  auto tile = Tile(160, 100);
  auto view = VideoRenderEx::initWithParentView(tile);
  ASSERT_TRUE(view->context()->context());
  // The components times 255 give the bytes of bg: 0.2 is 51, 0.4 is 102 and 0.6 is 153. A colour
  // other than black tells bars apart from a tile that was merely cleared.
  view->setBackgroundColorRed(0.2f, 0.4f, 0.6f, 1);
  const Rgb bg{51, 102, 153};
  view->setInputRotation(rotation, 0);
  const int pw = 128, ph = 64;
  auto pic = GridPicture(pw, ph);
  // One view goes through all the modes, so each pass also shows that a changed mode takes effect
  // on the next picture.
  for (int mode : {0, 1, 2, 3}) {
    view->setFillMode(mode);
    uint64_t before = view->layer().presentCount();
    view->renderTextures(pic.data(), pic.size(), {pw, ph});
    Readback rb = Read(*view);
    // Exactly one more: the draw has finished when the call returns, and it presented once.
    ASSERT_EQ(rb.count, before + 1) << "presented before renderTextures returned";
    std::string what = "rotation " + std::to_string(rotation) + " fill mode " + std::to_string(mode);
    Expect e = CheckTile(rb, pw, ph, mode, rotation, bg, what);
    EXPECT_GT(e.checkedPicture, 200) << what;
    // Stretch and crop cover the tile; fit and the 4:3 box leave bars.
    if (mode == 2 || mode == 3) {
      EXPECT_GT(e.checkedBackground, 50) << what;
    } else {
      EXPECT_EQ(e.checkedBackground, 0) << what;
    }
  }
}

// The end of Range is exclusive, so this runs codes 0 to 6, one for each row of the table in
// CheckTile.
INSTANTIATE_TEST_SUITE_P(Codes, VideoViewRotation, ::testing::Range(0, 7));

// OpenGL by default expects each uploaded row to start at a multiple of four bytes. A 69 byte
// chroma row would then be read with a stride of 72, and each row would slip three bytes further,
// shearing the colours.
TEST_F(VideoViewTest, PicturesWhoseRowsAreNotMultiplesOfFourBytesDrawUnskewed) {
  // Chroma rows of 69 and 45 bytes.
  for (Size s : {Size{138, 78}, Size{90, 50}}) {
    auto tile = Tile(160, 120);
    auto view = VideoRenderEx::initWithParentView(tile);
    view->setFillMode(0);
    auto pic = GridPicture(static_cast<int>(s.width), static_cast<int>(s.height));
    view->renderTextures(pic.data(), pic.size(), s);
    Expect e = CheckTile(Read(*view), static_cast<int>(s.width), static_cast<int>(s.height), 0, 0, {0, 0, 0},
                         std::to_string(static_cast<int>(s.width)) + " wide");
    EXPECT_GT(e.checkedPicture, 200);
  }
}

// A 640 x 480 I420 picture takes 307200 luma and 2 * 76800 chroma bytes, 460800 in all. One byte
// less must be refused before anything is uploaded.
TEST_F(VideoViewTest, ShortPictureIsRefusedWithTheMessageAndLeavesTheTileAlone) {
  auto tile = Tile(64, 48);
  auto view = VideoRenderEx::initWithParentView(tile);
  view->setFillMode(0);
  std::vector<uint8_t> pic(460800, 0);
  // 640 x 480 of a mid-grey.
  std::fill(pic.begin(), pic.begin() + 307200, 126);
  std::fill(pic.begin() + 307200, pic.end(), 128);
  uint64_t before = view->layer().presentCount();
  view->renderTextures(pic.data(), 460799, {640, 480});
  EXPECT_EQ(log_.Count("renderTextures data error,must yuv420! "), 1);
  EXPECT_EQ(view->layer().presentCount(), before);
  EXPECT_TRUE(Near(Read(*view).at(30, 20), {0, 0, 0}, 0)) << "still the black of clean";
  EXPECT_EQ(view->textureSetupCount(), 0u) << "nothing uploaded";

  view->renderTextures(pic.data(), 460800, {640, 480});
  EXPECT_EQ(view->layer().presentCount(), before + 1);
  Rgb grey = rendertest::ToRgb({126, 128, 128});
  EXPECT_TRUE(Near(Read(*view).at(30, 20), grey)) << Str(Read(*view).at(30, 20));

  // No data, or a size without pixels (or not a number), draws nothing.
  view->renderTextures(nullptr, 460800, {640, 480});
  view->renderTextures(pic.data(), pic.size(), {0, 480});
  // NaN compares false with every number, so a check written as width <= 0 would let it through.
  view->renderTextures(pic.data(), pic.size(), {std::nan(""), 480});
  // Two negative sides multiply to a positive area, and these would even match the 460800 bytes
  // given, so the signs have to be tested one by one.
  view->renderTextures(pic.data(), pic.size(), {-640, -480});
  EXPECT_EQ(view->layer().presentCount(), before + 1);

  // A picture wider than any texture: GL refuses the upload, nothing is drawn,
  // and the next good picture draws again.
  std::vector<uint8_t> wide(static_cast<size_t>(100000) * 4 * 3 / 2, 128);
  // The buffer has the full 600000 bytes for this size, so the length check passes and the refusal
  // has to come from GL.
  view->renderTextures(wide.data(), wide.size(), {100000, 4});
  EXPECT_EQ(view->layer().presentCount(), before + 1);
  // The size differs from the refused one, so the failed upload must not leave the view with
  // textures or an error that stop this draw.
  view->renderTextures(pic.data(), pic.size(), {640, 480});
  EXPECT_EQ(view->layer().presentCount(), before + 2);
}

TEST_F(VideoViewTest, TexturesAreMadeForANewSizeAndUpdatedInPlaceForTheSameSize) {
  auto tile = Tile(160, 120);
  auto view = VideoRenderEx::initWithParentView(tile);
  view->setFillMode(0);
  auto small = GridPicture(64, 48);
  auto big = GridPicture(128, 96);
  view->renderTextures(small.data(), small.size(), {64, 48});
  EXPECT_EQ(view->textureSetupCount(), 1u);
  view->renderTextures(small.data(), small.size(), {64, 48});
  EXPECT_EQ(view->textureSetupCount(), 1u);
  view->renderTextures(big.data(), big.size(), {128, 96});
  EXPECT_EQ(view->textureSetupCount(), 2u);
  EXPECT_EQ(view->inputImageSize(), (Size{128, 96}));
  CheckTile(Read(*view), 128, 96, 0, 0, {0, 0, 0}, "after the size change");

  // Same size, different content: the in-place upload shows the new picture.
  std::vector<uint8_t> flat(big.size(), 128);
  // Bright luma with neutral chroma. Pixel (10, 10) lay in the grid's darkest row, luma 60, so a
  // stale texture would show up clearly.
  std::fill(flat.begin(), flat.begin() + 128 * 96, 200);
  view->renderTextures(flat.data(), flat.size(), {128, 96});
  EXPECT_EQ(view->textureSetupCount(), 2u);
  EXPECT_TRUE(Near(Read(*view).at(10, 10), rendertest::ToRgb({200, 128, 128})));
}

// The tile is 4:3 and the picture 16:9. Covering widens the quad to 160 * 300 / (90 * 400) = 4/3,
// and fitting lowers it to 0.75.
TEST_F(VideoViewTest, FillModeScalesFollowTheTileAndPictureShapes) {
  auto tile = Tile(400, 300);
  auto view = VideoRenderEx::initWithParentView(tile);
  auto pic = GridPicture(160, 90);
  struct Case {
    int mode;
    float sx, sy;
  } cases[] = {{1, 4.0f / 3, 1}, {2, 1, 0.75f}, {0, 1, 1}};
  for (const auto& c : cases) {
    view->setFillMode(c.mode);
    view->renderTextures(pic.data(), pic.size(), {160, 90});
    // Two floats for each corner, in the order of the texture table: v[0] and v[1] are
    // bottom-left, v[2] is the x of bottom-right and v[7] the y of top-right.
    auto v = view->imageVertices();
    EXPECT_FLOAT_EQ(v[2], c.sx) << "mode " << c.mode;
    EXPECT_FLOAT_EQ(v[7], c.sy) << "mode " << c.mode;
    EXPECT_FLOAT_EQ(v[0], -c.sx);
    EXPECT_FLOAT_EQ(v[1], -c.sy);
  }
  // The 4:3 box in a 1000 x 500 tile is 666 x 500.
  tile->setFrame({0, 0, 1000, 500});
  view->setFillMode(3);
  view->renderTextures(pic.data(), pic.size(), {160, 90});
  auto v = view->imageVertices();
  EXPECT_FLOAT_EQ(v[2], 0.666f);
  EXPECT_FLOAT_EQ(v[7], 1.0f);

  // Setting the mode it already has recomputes nothing.
  int computed = log_.Count("Width scaling:");
  view->setFillMode(3);
  EXPECT_FALSE(view->bFillModeChanged());
  view->renderTextures(pic.data(), pic.size(), {160, 90});
  EXPECT_EQ(log_.Count("Width scaling:"), computed);
  view->setFillMode(2);
  view->renderTextures(pic.data(), pic.size(), {160, 90});
  EXPECT_EQ(log_.Count("Width scaling:"), computed + 1);
}

TEST_F(VideoViewTest, ResizingAndMovingTheTileFromAnotherThreadWhileDrawing) {
  auto tile = Tile(160, 120);
  auto view = VideoRenderEx::initWithParentView(tile);
  view->setFillMode(0);
  auto pic = GridPicture(128, 96);
  std::atomic<bool> stop{false};
  std::atomic<int> drawn{0};
  std::thread renderer([&] {
    while (!stop) {
      view->renderTextures(pic.data(), pic.size(), {128, 96});
      ++drawn;
    }
  });
  // The tile changes size many times from this thread while pictures go in.
  for (int i = 0; i < 40; ++i) {
    // Widths run from 100 to 299 and heights from 80 to 229, and the steps make neighbouring sizes
    // differ: 100 x 80, then 137 x 133, then 174 x 186.
    double w = 100 + (i * 37) % 200, h = 80 + (i * 53) % 150;
    // Joined at once, so the frame read next is the result of this resize. The tile's move by i
    // does not show there, as a view's frame is relative to its parent.
    std::thread([&] { tile->setFrame({static_cast<double>(i), 0, w, h}); }).join();
    EXPECT_EQ(view->frame(), (Rect{0, 0, w, h})) << "the view keeps filling its tile";
  }
  tile->setFrame({5, 5, 240, 100});
  // The draw under way at this moment may have started with an older size. Waiting for two more
  // means the last one began after the final resize.
  int seen = drawn.load();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (drawn.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Stop and join come before the assertion, because a failed ASSERT returns from the test and
  // destroying a joinable std::thread ends the process.
  stop = true;
  renderer.join();
  ASSERT_GE(drawn.load(), seen + 2) << "drawing stalled";
  Readback rb = Read(*view);
  ASSERT_EQ(rb.w, 240);
  ASSERT_EQ(rb.h, 100);
  CheckTile(rb, 128, 96, 0, 0, {0, 0, 0}, "after resizing");
  EXPECT_EQ(view->sizeInPixels(), (Size{240, 100}));

  // A change to 0 x 0 keeps the drawable.
  tile->setFrame({0, 0, 0, 0});
  EXPECT_EQ(view->sizeInPixels(), (Size{240, 100}));
}

TEST_F(VideoViewTest, MakingAViewNeverWaitsForTheMainThread) {
  // The test thread stands for a main thread that is busy waiting for the
  // render thread; a view made (and moved) there must still come up.
  auto tile = Tile(80, 60);
  auto other = Tile(120, 90);
  // Runs on a thread of its own while this one does nothing but wait, so any step handed to this
  // thread would never be carried out.
  auto made = std::async(std::launch::async, [&] {
    auto v = VideoRenderEx::initWithParentView(tile);
    v->setParentView(other);
    return v;
  });
  ASSERT_EQ(made.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "view creation hung";
  auto view = made.get();
  EXPECT_EQ(view->superview(), other);
  EXPECT_TRUE(tile->subviews().empty());
  EXPECT_EQ(view->frame(), (Rect{0, 0, 120, 90}));
  EXPECT_EQ(Read(*view).w, 120);
}

TEST_F(VideoViewTest, TeardownLeavesNoThreadOrContext) {
  int before = testing_support::CountThreads();
  {
    auto tile = Tile(160, 120);
    std::vector<std::shared_ptr<VideoRenderEx>> views;
    auto pic = GridPicture(64, 48);
    for (int i = 0; i < 3; ++i) {
      views.push_back(VideoRenderEx::initWithParentView(tile));
      views.back()->renderTextures(pic.data(), pic.size(), {64, 48});
    }
    // More than two extra threads for three views, so they do not share one queue.
    EXPECT_GT(testing_support::CountThreads(), before + 2) << "each view has its queue";
    for (auto& v : views) v->removeFromSuperview();
  }
  // Compared straight after the scope, so teardown has to wait for its threads to end and not just
  // tell them to stop.
  EXPECT_EQ(testing_support::CountThreads(), before);
}

TEST(VideoViewX11, DrawsIntoAChildWindowOfTheTileAndLeavesNoWindow) {
  if (!testing_support::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  testing_support::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start()) << xvfb.error();
  auto ws = WindowSystem::OpenX11(xvfb.display());
  ASSERT_TRUE(ws);
  rendertest::X11Probe probe(xvfb.display());
  ASSERT_TRUE(probe.ok());
  // Counted after the connection and the probe exist, so whatever they create is part of the
  // baseline.
  int windowsBefore = probe.CountWindows();
  int threadsBefore = testing_support::CountThreads();
  {
    auto tile = NativeView::Create({0, 0, 160, 120}, ws);
    auto view = VideoRenderEx::initWithParentView(tile);
    ASSERT_NE(view->nativeWindow(), 0u);
    view->setFillMode(0);
    auto pic = GridPicture(128, 96);
    view->renderTextures(pic.data(), pic.size(), {128, 96});
    auto img = probe.Grab(*ws, view->nativeWindow(), 160, 120);
    ASSERT_TRUE(img->ok());
    // Top-left block and bottom-right block of the grid, as the window shows them.
    Rgb tl = img->at(15, 12), br = img->at(145, 108);
    EXPECT_TRUE(Near(tl, rendertest::ToRgb(rendertest::GridColour(0, 0)))) << Str(tl);
    EXPECT_TRUE(Near(br, rendertest::ToRgb(rendertest::GridColour(3, 3)))) << Str(br);
    view->removeFromSuperview();
  }
  EXPECT_EQ(probe.CountWindows(), windowsBefore);
  EXPECT_EQ(testing_support::CountThreads(), threadsBefore);
}

}  // namespace

namespace {

// Without any GL driver the view cannot make its context: that is logged,
// and the view stays usable (drawing, cleaning, resizing and teardown do
// nothing) instead of ending the process.
TEST(VideoViewNoGL, ARefusedContextIsLoggedAndTheViewDoesNothing) {
  // This style starts the test program afresh for the child, so the thread count and the GL state
  // are not inherited from tests that ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code names the step that failed: 2 for a missing view or an unexpected context, 3 for
  // a present, 4 for threads left behind. The environment change stays in the child.
  EXPECT_EXIT(
      {
        setenv("LIBGL_DRIVERS_PATH", "/nonexistent", 1);
        wvideo::SetRenderViewLogSink(nullptr, nullptr);  // standard error, where the check reads
        int threads = testing_support::CountThreads();
        {
          auto tile = NativeView::Create({0, 0, 64, 48}, WindowSystem::Headless());
          auto view = VideoRenderEx::initWithParentView(tile);
          if (!view || view->context()->context()) _exit(2);
          auto pic = GridPicture(64, 48);
          view->renderTextures(pic.data(), pic.size(), {64, 48});
          view->clean();
          tile->setFrame({0, 0, 32, 32});
          if (view->layer().presentCount() != 0) _exit(3);
        }
        _exit(testing_support::CountThreads() == threads ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "Unable to create an OpenGL ES 2.0 context");
}

}  // namespace
