// The render proxy manager and its two render kinds, with a recording
// renderer in place of the view: ids, forwarding, the reported picture
// rectangle, picture files, the raw-picture render's newest-first queue, and
// the decoding render fed with x264 frames (decoded, drawn, malformed frames
// dropped, records written, threads joined).
#include "wvideo/render/renderproxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "framework/configcenter.h"
#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"
#include "testing/renderbuffertestutil.h"
#include "testing/configfactory.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "testing/wakeups.h"
#include "wvideo/render/renderproxycodec.h"
#include "wvideo/render/renderproxyraw.h"
#include "wvideo/render/videorenderios.h"
#include "wvideo/videocodec.h"

namespace {

using namespace std::chrono_literals;
using rendertest::CodedFrame;
using rendertest::FakeClock;
using rendertest::VideoLogCapture;
using wvideo::RenderBase;
using wvideo::RenderProxyManager;
using wvideo::RenderRect;

constexpr uint32_t kOk = 0;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

// What a recording renderer saw; shared with the test, which outlives it.
struct RendererLog {
  // Guards every field below: the render thread fills them through the renderer while the test
  // thread reads them or sets the geometry, so a test takes it before looking at the fields
  // directly.
  std::mutex mu;
  std::condition_variable cv;
  int draws = 0;
  std::vector<uint8_t> firstBytes;  // first byte of every picture drawn
  // Copy of the last non-empty picture; a draw without bytes leaves it alone but still overwrites
  // lastLength.
  std::vector<uint8_t> lastPicture;
  uint32_t lastLength = 0;
  BITMAPINFOHEADER format{};
  int setFormats = 0;
  int opens = 0;
  std::vector<int32_t> modes;
  // Both Open and SetWindow append here, so back() is the window set most recently, whichever call
  // brought it.
  std::vector<void*> windows;
  // The rectangles and inches run the other way: the test fills them in and the renderer's
  // geometry getters hand them out. Left alone they stay zero.
  RenderRect window{};
  RenderRect screen{};
  double inchesW = 0, inchesH = 0;

  // Returns once at least n draws have been made, or false after the limit. The predicate is
  // checked before sleeping, so draws made before the call count too. Extra draws also satisfy it;
  // a test that needs an exact number compares Draws() afterwards.
  bool WaitDraws(int n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return draws >= n; });
  }
  int Draws() {
    std::lock_guard<std::mutex> l(mu);
    return draws;
  }
};

// Stands in for the view renderer and writes each call that matters into a log it does not own.
// The log has to outlive the renderer, which is why the tests declare it before the manager:
// locals are destroyed in reverse order.
class RecordingRenderer : public RenderBase {
 public:
  explicit RecordingRenderer(RendererLog* log) : log_(log) {}
  int Open(wvideo::RenderWindow w) override {
    std::lock_guard<std::mutex> l(log_->mu);
    ++log_->opens;
    log_->windows.push_back(w);
    return 1;
  }
  void Draw(const uint8_t* picture, uint32_t length) override {
    std::lock_guard<std::mutex> l(log_->mu);
    ++log_->draws;
    // An empty draw is counted but leaves no first byte, so draws can be larger than
    // firstBytes.size().
    if (picture && length) {
      log_->firstBytes.push_back(picture[0]);
      log_->lastPicture.assign(picture, picture + length);
    }
    log_->lastLength = length;
    // Signalled after all fields of this draw are written and with the lock still held, so a woken
    // waiter sees the count and the picture that belong together.
    log_->cv.notify_all();
  }
  void Close() override {}
  int SetFormat(const BITMAPINFOHEADER* f) override {
    std::lock_guard<std::mutex> l(log_->mu);
    log_->format = *f;
    ++log_->setFormats;
    return 1;
  }
  void SetWindow(wvideo::RenderWindow w) override {
    std::lock_guard<std::mutex> l(log_->mu);
    log_->windows.push_back(w);
  }
  void SetDisplayMode(int32_t mode) override {
    std::lock_guard<std::mutex> l(log_->mu);
    log_->modes.push_back(mode);
  }
  void GetDrawRect(RenderRect* r) override { GetWindowRect(r); }
  void GetWindowRect(RenderRect* r) override {
    std::lock_guard<std::mutex> l(log_->mu);
    *r = log_->window;
  }
  void GetScreenRect(RenderRect* r) override {
    std::lock_guard<std::mutex> l(log_->mu);
    *r = log_->screen;
  }
  void GetScreenSize(double* w, double* h) override {
    std::lock_guard<std::mutex> l(log_->mu);
    *w = log_->inchesW;
    *h = log_->inchesH;
  }
  // Both origins are fixed at zero, which is where the "VideoOrg":[0,0] in the decode record test
  // comes from.
  void GetVideoOrg(int32_t* a, int32_t* b) override { *a = *b = 0; }
  void GetVideoOrg2(int32_t* a, int32_t* b) override { *a = *b = 0; }

 private:
  RendererLog* log_;
};

// Replaces only the view renderer; any other kind still gets the renderer the real factory makes.
// ctx is the second argument given to SetRendererFactory, or the last one of the raw render's
// constructor, and must point to a RendererLog.
std::unique_ptr<RenderBase> MakeRecording(int32_t kind, void* ctx) {
  if (kind != wvideo::kRendererView) return wvideo::CreateRenderer(kind);
  return std::make_unique<RecordingRenderer>(static_cast<RendererLog*>(ctx));
}

// Builds a notify record that appends each event number to the vector. The record keeps only the
// pointer, so the vector must outlive every render that was given the record.
WBASE_NOTIFY NotifyTo(std::vector<uint32_t>* events) {
  WBASE_NOTIFY n{};
  n.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&n, [](uint32_t, uint32_t event, uint64_t, uint64_t, void* user) {
    // The callback captures nothing and gets a single user pointer, so its lock is a static one,
    // shared by all vectors that are filled this way.
    static std::mutex mu;
    std::lock_guard<std::mutex> l(mu);
    static_cast<std::vector<uint32_t>*>(user)->push_back(event);
    return true;
  });
  n.user = events;
  return n;
}

// Polls every 2 ms, for conditions that have no condition variable to wait on. The condition is
// tested before the clock, so it is evaluated at least once even with a limit of zero.
template <typename F>
bool WaitFor(F&& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// ---- manager ----

TEST(RenderProxyManagerTest, IdsStartAtOneKeepGrowingAndUnknownIdsDoNothing) {
  RendererLog log;
  RenderProxyManager m;
  m.SetRendererFactory(&MakeRecording, &log);
  std::vector<uint32_t> events;
  WBASE_NOTIFY n = NotifyTo(&events);
  EXPECT_EQ(m.AddRawDataRender(nullptr, &n), 1u);
  EXPECT_EQ(m.AddDecoderRender(nullptr, &n, 40), 2u);
  m.DestroyRender(1);
  // Id 1 is free again but is not handed out a second time: the next render gets 3, and ids 2 and
  // 3 make up the count of two. A stale id therefore cannot reach a newer render.
  EXPECT_EQ(m.AddRawDataRender(nullptr, &n), 3u);
  EXPECT_EQ(m.GetRenderCount(), 2u);
  m.DestroyRender(1);  // already gone
  EXPECT_EQ(m.GetRenderCount(), 2u);

  uint8_t byte = 0;
  uint32_t size = 1;
  RenderRect r{};
  wvideo::RenderState st;
  // Id 1 belonged to a render that was destroyed above. Each call must report failure in its own
  // way: false for the bool calls, 0 for the int ones and a failing HRESULT for
  // ReadDecodedPicture.
  EXPECT_FALSE(m.WriteRenderSample(1, &byte, 1, nullptr));
  EXPECT_FALSE(m.Show(1, true));
  EXPECT_FALSE(m.SavePicture(1, L"/tmp/x.bmp"));
  EXPECT_FALSE(m.ReadLastKeyFrame(1, &byte, &size));
  EXPECT_FALSE(m.PauseRender(1, true));
  EXPECT_FALSE(m.SetSyncTime(1, nullptr));
  EXPECT_FALSE(m.SetText(1, "x"));
  EXPECT_FALSE(m.SetDisplayMode(1, 2));
  EXPECT_FALSE(m.SetRenderWnd(1, nullptr));
  EXPECT_EQ(m.GetRenderState(1, &st), 0);
  EXPECT_EQ(m.GetRenderWinPos(1, &r), 0);
  EXPECT_EQ(m.SetRenderWinPos(1, &r), 0);
  EXPECT_EQ(m.ReadDecodedPicture(1, &byte, 1, &size, nullptr), kFail);
  // A null record gives 0 and writes nothing, even for a render that exists.
  EXPECT_EQ(m.GetRenderState(2, nullptr), 0);
  EXPECT_EQ(m.GetRenderState(2, &st), 1);
}

TEST(RenderProxyManagerTest, WindowAndDisplayModeReachTheRendererOnTheCallersThread) {
  RendererLog log;
  RenderProxyManager m;
  m.SetRendererFactory(&MakeRecording, &log);
  WBASE_NOTIFY n{};
  const uint32_t id = m.AddRawDataRender(nullptr, &n);
  int marker = 0;
  EXPECT_TRUE(m.SetRenderWnd(id, &marker));
  EXPECT_TRUE(m.SetDisplayMode(id, 3));
  // Nothing is waited for: both calls must have reached the renderer by the time they return. The
  // lock is still needed because the render's own thread may be using the log.
  std::lock_guard<std::mutex> l(log.mu);
  ASSERT_FALSE(log.windows.empty());
  // Only the last entry is compared, since opening the renderer may have logged a window as well.
  EXPECT_EQ(log.windows.back(), &marker);
  ASSERT_FALSE(log.modes.empty());
  EXPECT_EQ(log.modes.back(), 3);
}

TEST(RenderProxyManagerTest, VisualResolutionIsLimitedTo20To200) {
  testing_support::ConfigFactory factory;
  WVideo::CHWAccController::Instance().SetConfigCenter(factory.config());
  struct Case {
    const char* value;
    int32_t expected;
  };
  // An absent value and 10 both end at the lower bound 20, 500 is cut to the upper bound 200, and
  // 75 lies inside the range and is kept.
  for (const Case c : {Case{nullptr, 20}, Case{"10", 20}, Case{"500", 200}, Case{"75", 75}}) {
    // Cleared on each round, so that no value is left over from the round before and the null case
    // really tests an absent key.
    factory.config()->Remove("nerova.video.display.visualres");
    if (c.value) factory.config()->Set("nerova.video.display.visualres", c.value);
    RenderProxyManager m;
    WBASE_NOTIFY n{};
    const uint32_t id = m.AddRawDataRender(nullptr, &n);
    EXPECT_EQ(m.FindRenderForTesting(id)->VisualResolution(), c.expected) << (c.value ? c.value : "absent");
  }
  // The controller is a singleton shared by the whole test program, so this test's configuration
  // must be taken out before the factory goes away.
  WVideo::CHWAccController::Instance().SetConfigCenter(nullptr);
}

TEST(RenderGeometryTest, ViewingDistanceAndResolvableSize) {
  // The diagonal here is sqrt(22.1) = 4.70 inches. The distance grows with the screen but not in
  // proportion: about 2.7 diagonals for 4.70 inches, about 1.6 for 24 inches.
  EXPECT_NEAR(wvideo::ViewingDistanceInches(std::sqrt(2.3 * 2.3 + 4.1 * 4.1)), 12.64, 0.01);
  EXPECT_NEAR(wvideo::ViewingDistanceInches(24), 39.03, 0.01);
  double mw = 0, mh = 0;
  // The numbers fit an angle of 20 arc seconds per pixel: at 12.64 inches that spans about
  // 0.001226 inch, and 2.3 / 0.001226 = 1876. The result may exceed the 1000 pixels passed in, so
  // this function does not clip to the screen.
  wvideo::ResolvableSize(1000, 1000, 1000, 1000, 2.3, 4.1, 20, &mw, &mh);
  EXPECT_NEAR(mw, 1876, 2);
  EXPECT_NEAR(mh, 3344, 3);
  // Ten times the angle gives a tenth of the pixels in each direction.
  wvideo::ResolvableSize(1000, 1000, 1000, 1000, 2.3, 4.1, 200, &mw, &mh);
  EXPECT_NEAR(mw, 187.6, 0.5);
  EXPECT_NEAR(mh, 334.4, 0.5);
}

TEST(RenderProxyManagerTest, ReportedRectangleIsLimitedToWhatAViewerResolves) {
  testing_support::ConfigFactory factory;
  factory.config()->Set("nerova.video.display.visualres", "200");
  WVideo::CHWAccController::Instance().SetConfigCenter(factory.config());
  RendererLog log;
  {
    std::lock_guard<std::mutex> l(log.mu);
    // Window and screen are the same size, so the window covers the full 2.3 by 4.1 inches and the
    // limit is the 187.6 by 334.4 computed in the geometry test.
    log.window = RenderRect{0, 0, 1125, 2436};
    log.screen = RenderRect{0, 0, 1125, 2436};
    log.inchesW = 2.3;
    log.inchesH = 4.1;
  }
  RenderProxyManager m;
  m.SetRendererFactory(&MakeRecording, &log);
  WBASE_NOTIFY n{};
  const uint32_t id = m.AddRawDataRender(nullptr, &n);
  // Taken out before the first rectangle is asked for: the result below still follows the 200 set
  // above, so the render must have read the setting when it was created.
  WVideo::CHWAccController::Instance().SetConfigCenter(nullptr);
  RenderRect r{};
  ASSERT_EQ(m.GetRenderWinPos(id, &r), 1);
  // 187.6 becomes 187, so the limit is cut down to whole pixels and not rounded to the nearest.
  EXPECT_EQ(r, (RenderRect{0, 0, 187, 334}));
  // The same window again reports the same rectangle.
  RenderRect again{};
  m.GetRenderWinPos(id, &again);
  EXPECT_EQ(again, r);
  // An owner's larger rectangle wins.
  m.SetRawDataCallback(id, nullptr, nullptr, [](void*, ::RenderRect* rect) {
    *rect = ::RenderRect{0, 0, 640, 360};
    return 1;
  });
  m.GetRenderWinPos(id, &r);
  EXPECT_EQ(r, (RenderRect{0, 0, 640, 360}));
  // A fixed rectangle is reported exactly, until the owner's is larger.
  m.SetRawDataCallback(id, nullptr, nullptr, nullptr);
  // Smaller than the 187 by 334 limit and away from the origin, so an exact match shows that
  // neither the limit nor a shift to 0,0 was applied.
  const RenderRect fixed{10, 20, 50, 60};
  ASSERT_EQ(m.SetRenderWinPos(id, &fixed), 1);
  m.GetRenderWinPos(id, &r);
  EXPECT_EQ(r, fixed);
  EXPECT_EQ(m.GetRenderWinPos(id, nullptr), 0);
}

// ---- picture files ----

struct Bmp {
  std::vector<uint8_t> bytes;
  // Reads a little-endian value; at + 3 must lie inside the file. The top byte is widened to
  // unsigned first, because shifting an int of 128 or more left by 24 would run into the sign bit.
  uint32_t U32(size_t at) const {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
  }
};
// A file that cannot be opened gives no bytes, which the caller's size check catches before any
// header field is indexed.
Bmp ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bmp{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
}

// A picture whose top half is bright red and bottom half blue.
std::vector<uint8_t> RedOverBlueI420(int w, int h) {
  std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // libyuv's ARGB is stored as B, G, R, A in memory, so index 0 is blue and index 2 is red.
      uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
      const bool top = y < h / 2;
      p[0] = top ? 0 : 255;
      p[1] = 0;
      p[2] = top ? 255 : 0;
      p[3] = 255;
    }
  // One full luma plane, then U and V at a quarter of its size each. For 64 x 32, U starts at
  // 2048, V at 2560, and the picture ends at 3072. Width and height must be even for these sizes
  // to add up.
  std::vector<uint8_t> i420(static_cast<size_t>(w) * h * 3 / 2);
  libyuv::ARGBToI420(bgra.data(), w * 4, i420.data(), w, i420.data() + w * h, w / 2,
                     i420.data() + w * h + (w / 2) * (h / 2), w / 2, w, h);
  return i420;
}

TEST(RenderPictureFileTest, BitmapRowsArePaddedBottomUpAndSizedByTheirStride) {
  testing_support::TempHome home;
  struct Case {
    int w, h;
    uint32_t fileSize;
  };
  // The widths cover both stride cases. 640 * 3 = 1920 is already a multiple of 4, so the file has
  // 1920 * 480 + 54 = 921654 bytes; 642 * 3 = 1926 and 322 * 3 = 966 need two padding bytes per
  // row, giving 1928 and 968.
  for (const Case c : {Case{640, 480, 921654}, Case{642, 480, 1928 * 480 + 54}, Case{322, 240, 968 * 240 + 54}}) {
    const std::string path = home.path() + "/pic" + std::to_string(c.w) + ".bmp";
    auto pic = RedOverBlueI420(c.w, c.h);
    BITMAPINFOHEADER f = Yuv420Format(c.w, c.h);
    ASSERT_EQ(wvideo::WritePicFile(pic.data(), static_cast<uint32_t>(pic.size()), &f, path.c_str()), 1) << c.w;
    Bmp b = ReadFile(path);
    ASSERT_EQ(b.bytes.size(), c.fileSize) << c.w;
    EXPECT_EQ(b.bytes[0], 'B');
    EXPECT_EQ(b.bytes[1], 'M');
    EXPECT_EQ(b.U32(2), c.fileSize);
    EXPECT_EQ(b.U32(10), 54u);
    EXPECT_EQ(b.U32(14), 40u);
    EXPECT_EQ(b.U32(18), static_cast<uint32_t>(c.w));
    // The height is stored as a positive number, which in a bitmap means that the rows run from
    // bottom to top.
    EXPECT_EQ(b.U32(22), static_cast<uint32_t>(c.h));
    EXPECT_EQ(b.U32(34), c.fileSize - 54);
    // Rounds up to a multiple of 4: for 642, 1926 + 3 = 1929, and clearing the low two bits gives
    // 1928.
    const uint32_t stride = (c.w * 3 + 3) & ~3u;
    // The first row in the file is the picture's bottom row (blue), the
    // last its top (red); every row starts on its padded stride.
    const uint8_t* bottomRow = &b.bytes[54];
    const uint8_t* topRow = &b.bytes[54 + static_cast<size_t>(stride) * (c.h - 1)];
    // Checking the first, middle and last column makes a wrong row start show up: if padding were
    // left out, the top row would begin at the wrong byte and its colour channels would be mixed
    // up.
    for (int x : {0, c.w / 2, c.w - 1}) {
      // Bounds instead of exact values, because the trip through YUV does not bring back exactly
      // 255 and 0.
      EXPECT_GT(bottomRow[x * 3 + 0], 200) << c.w << " x " << x;
      EXPECT_LT(bottomRow[x * 3 + 2], 40) << c.w << " x " << x;
      EXPECT_LT(topRow[x * 3 + 0], 40) << c.w << " x " << x;
      EXPECT_GT(topRow[x * 3 + 2], 200) << c.w << " x " << x;
    }
  }
}

TEST(RenderPictureFileTest, UnopenableFilesAndShortPicturesWriteNothing) {
  testing_support::TempHome home;
  auto pic = RedOverBlueI420(64, 32);
  BITMAPINFOHEADER f = Yuv420Format(64, 32);
  VideoLogCapture log;
  // The parent folders do not exist, so opening the file for writing has to fail.
  const std::string bad = home.path() + "/no/such/folder/x.bmp";
  EXPECT_EQ(wvideo::WritePicFile(pic.data(), f.biSizeImage, &f, bad.c_str()), 0);
  EXPECT_EQ(log.Count("ERR::RenderProxyBase::WritePicFile: Open file [" + bad + "] failed."), 1);
  EXPECT_EQ(wvideo::WritePicFile(pic.data(), f.biSizeImage, &f, nullptr), 0);
  const std::string path = home.path() + "/short.bmp";
  // One byte less than the format asks for is enough to be refused, and no file may be left
  // behind.
  EXPECT_EQ(wvideo::WritePicFile(pic.data(), f.biSizeImage - 1, &f, path.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path)) << "a picture shorter than its format is not written";
}

// ---- raw-picture render ----

std::vector<uint8_t> Flat(int w, int h, uint8_t first) {
  // A flat grey picture whose first luma byte serves as its tag; the recorder keeps that byte, so
  // a test can tell which pictures were drawn and in what order.
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2, 128);
  p[0] = first;
  return p;
}

TEST(RawRenderTest, FourPicturesBeforeTheThreadWakesDrawTheLastThreeInOrder) {
  RendererLog log;
  FakeClock clock;
  WBASE_NOTIFY n{};
  // Built directly and not through a manager, so that pictures can be written before Open lets the
  // render start drawing.
  wvideo::RenderProxyRawVideo render(1, nullptr, &n, clock.Source(), &MakeRecording, &log);
  BITMAPINFOHEADER f = Yuv420Format(64, 48);
  for (uint8_t i = 1; i <= 4; ++i) {
    auto p = Flat(64, 48, i);
    EXPECT_EQ(render.WriteRenderSample(p.data(), static_cast<uint32_t>(p.size()), &f), 1);
  }
  ASSERT_EQ(render.Open(), 1);
  ASSERT_TRUE(log.WaitDraws(3));
  render.Close();
  std::lock_guard<std::mutex> l(log.mu);
  // Picture 1 was pushed out by picture 4. The remaining three are drawn oldest first, although
  // the queue holds its newest at the front.
  EXPECT_EQ(log.firstBytes, (std::vector<uint8_t>{2, 3, 4}));
  EXPECT_EQ(log.format.biWidth, 64);
}

TEST(RawRenderTest, OtherFormatsWrongLengthsAndHiddenRendersAreNotDrawn) {
  RendererLog log;
  RenderProxyManager m;
  m.SetRendererFactory(&MakeRecording, &log);
  std::vector<uint32_t> events;
  WBASE_NOTIFY n = NotifyTo(&events);
  const uint32_t id = m.AddRawDataRender(nullptr, &n);
  struct Seen {
    std::mutex mu;
    int calls = 0;
  } seen;
  m.SetRawDataCallback(
      id, &seen,
      [](void* user, const BITMAPINFOHEADER*, const uint8_t*, uint32_t) {
        auto* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> l(s->mu);
        ++s->calls;
      },
      nullptr);
  auto calls = [&] {
    std::lock_guard<std::mutex> l(seen.mu);
    return seen.calls;
  };
  BITMAPINFOHEADER nv12 = Yuv420Format(64, 48, kFourCCNV12);
  auto p = Flat(64, 48, 9);
  m.WriteRenderSample(id, p.data(), static_cast<uint32_t>(p.size()), &nv12);
  EXPECT_EQ(calls(), 0) << "an NV12 picture is ignored, callback included";

  // The same bytes are fine from here on: only the format made the first write fail.
  BITMAPINFOHEADER f = Yuv420Format(64, 48);
  m.WriteRenderSample(id, p.data(), static_cast<uint32_t>(p.size()) - 1, &f);  // wrong length
  p[0] = 1;
  m.WriteRenderSample(id, p.data(), static_cast<uint32_t>(p.size()), &f);
  // Waits for picture 1 to be on screen before going on, so the later writes and the hiding below
  // cannot affect it.
  ASSERT_TRUE(log.WaitDraws(1));
  // A format whose image size does not match its picture is refused.
  BITMAPINFOHEADER lying = Yuv420Format(640, 480);
  // The format says 640 x 480, which needs 460800 bytes, but the picture has 4608. With the image
  // size set to 4608 a plain length comparison would pass, so the render has to check the size
  // against width and height too.
  lying.biSizeImage = static_cast<uint32_t>(p.size());
  p[0] = 2;
  m.WriteRenderSample(id, p.data(), static_cast<uint32_t>(p.size()), &lying);
  // Hidden: the callback still sees the picture, nothing is queued.
  m.Show(id, false);
  p[0] = 3;
  m.WriteRenderSample(id, p.data(), static_cast<uint32_t>(p.size()), &f);
  m.Show(id, true);
  p[0] = 4;
  m.WriteRenderSample(id, p.data(), static_cast<uint32_t>(p.size()), &f);
  // The second draw has to be picture 4. Had the refused or the hidden picture been queued, its
  // tag would show up in firstBytes below.
  ASSERT_TRUE(log.WaitDraws(2));
  // Destroyed before the counts are compared, so that nothing can be drawn or reported any more;
  // the events vector is read without a lock.
  m.DestroyRender(id);
  // Six pictures were written and the callback saw all but the NV12 one. The wrong length and the
  // wrong image size thus stop a picture only after the callback has had it.
  EXPECT_EQ(calls(), 5);
  std::lock_guard<std::mutex> l(log.mu);
  EXPECT_EQ(log.firstBytes, (std::vector<uint8_t>{1, 4}));
  // Pictures 1 and 4 share one format, and the refused formats in between must not raise the
  // event.
  EXPECT_EQ(std::count(events.begin(), events.end(), wvideo::kRenderEventFormatChanged), 1);

  uint32_t size = 0;
  BITMAPINFOHEADER out{};
  RenderProxyManager m2;
  m2.SetRendererFactory(&MakeRecording, &log);
  const uint32_t id2 = m2.AddRawDataRender(nullptr, &n);
  // A raw-picture render holds no decoded picture and answers with the "not implemented" code,
  // unlike the plain failure for an unknown id.
  EXPECT_EQ(m2.ReadDecodedPicture(id2, nullptr, 0, &size, &out), static_cast<HRESULT>(0x80004001));
}

TEST(RawRenderTest, SavePictureWritesTheNextPictureOnceAtAUtf8Path) {
  testing_support::TempHome home;
  RendererLog log;
  RenderProxyManager m;
  m.SetRendererFactory(&MakeRecording, &log);
  WBASE_NOTIFY n{};
  const uint32_t id = m.AddRawDataRender(nullptr, &n);
  const std::filesystem::path dir = std::filesystem::path(home.path()) / "pictures";
  std::filesystem::create_directory(dir);
  const std::wstring wide = std::filesystem::path(dir).wstring() + L"/Bild-\u00fcber-\u6f22\u5b57.bmp";
  // Asked for before any picture exists: the request waits for the next one and is then used up.
  ASSERT_TRUE(m.SavePicture(id, wide.c_str()));
  BITMAPINFOHEADER f = Yuv420Format(64, 48);
  for (int i = 1; i <= 3; ++i) {
    auto p = Flat(64, 48, static_cast<uint8_t>(i));
    m.WriteRenderSample(id, p.data(), static_cast<uint32_t>(p.size()), &f);
    // Waiting after each write keeps the queue from dropping a picture, so all three pass through
    // the render and a second save would have its chance to show.
    ASSERT_TRUE(log.WaitDraws(i));
  }
  m.DestroyRender(id);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u) << "one picture saved";
  // The literal is split after \xbc because the following "be" are hex digits and would be read as
  // part of the escape.
  EXPECT_EQ(names[0], "Bild-\xc3\xbc" "ber-\xe6\xbc\xa2\xe5\xad\x97.bmp");
  // 64 * 3 = 192 is a multiple of 4, so the rows have no padding: 192 * 48 + 54 = 9270 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir / names[0]), 54u + 64 * 3 * 48);

  // Paths of 256 characters or more are refused.
  const uint32_t id2 = m.AddRawDataRender(nullptr, &n);
  std::wstring longPath(256, L'a');
  EXPECT_FALSE(m.SavePicture(id2, longPath.c_str()));
  EXPECT_FALSE(m.SavePicture(id2, nullptr));
}

// ---- decoding render ----

class CodedRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WVideo::VideoCodecLoader().Load(nullptr);
    // Counted after the codecs are loaded, so that any thread started by loading is not taken for
    // one left behind by a render.
    threadsBefore_ = testing_support::CountThreads();
  }
  void TearDown() override {
    // The managers are locals of the test bodies and are gone by now. The count is polled because
    // the system may list a thread for a moment after it was joined.
    EXPECT_TRUE(WaitFor([&] { return testing_support::CountThreads() <= threadsBefore_; }, 10s))
        << "render threads were joined";
  }
  // Keeps the low 27 bits of the millisecond tick, so the value wraps to 0 after 134217727, about
  // every 37 hours. The tests use it as the first frame's stamp, to make the frames current for
  // the pacing.
  uint32_t Now27() { return WBASELIB::GetTickMs() & 0x7FFFFFFu; }
  int threadsBefore_ = 0;
};

TEST_F(CodedRenderTest, X264FramesArePacedDecodedAndDrawn) {
  RendererLog log;
  std::vector<uint32_t> events;
  WBASE_NOTIFY n = NotifyTo(&events);
  auto frames = rendertest::EncodePattern(320, 240, 12, Now27(), 33);
  ASSERT_EQ(frames.size(), 12u) << "x264 gave a frame per picture";
  {
    RenderProxyManager m;
    m.SetRendererFactory(&MakeRecording, &log);
    const uint32_t id = m.AddDecoderRender(nullptr, &n, 21);
    for (const auto& f : frames) ASSERT_TRUE(m.WriteRenderSample(id, f.data(), static_cast<uint32_t>(f.size()), nullptr));
    // As many draws as frames: pacing may delay a frame but must not skip one.
    ASSERT_TRUE(log.WaitDraws(12));
    {
      std::lock_guard<std::mutex> l(log.mu);
      EXPECT_EQ(log.format.biWidth, 320);
      EXPECT_EQ(log.format.biHeight, 240);
      EXPECT_EQ(log.format.biCompression, kFourCCI420);
      ASSERT_EQ(log.lastLength, 320u * 240 * 3 / 2);
      auto check = rendertest::CheckI420(log.lastPicture.data(), 320, 240);
      EXPECT_TRUE(check.pass) << check.reason;
    }
    // Twelve frames of one size raise a single format event.
    EXPECT_EQ(std::count(events.begin(), events.end(), wvideo::kRenderEventFormatChanged), 1);
    wvideo::RenderState st;
    ASSERT_EQ(m.GetRenderState(id, &st), 1);
    EXPECT_EQ(st.codecId, 3u);
    EXPECT_EQ(st.width, 320u);
    EXPECT_EQ(st.height, 240u);

    // The last key frame comes back whole; a short buffer learns its size.
    uint32_t size = 0;
    // Without a buffer the call fails but still fills in the size, so a caller asks twice: once
    // for the size, then with a buffer that fits.
    EXPECT_FALSE(m.ReadLastKeyFrame(id, nullptr, &size));
    EXPECT_EQ(size, frames[0].size());
    std::vector<uint8_t> key(size);
    ASSERT_TRUE(m.ReadLastKeyFrame(id, key.data(), &size));
    // The first frame is still the last key frame, so none of the eleven later ones replaced it.
    EXPECT_EQ(key, frames[0]);

    // The decoded picture, as it is and as NV21.
    std::vector<uint8_t> pic(320 * 240 * 3 / 2);
    BITMAPINFOHEADER fmt{};
    EXPECT_EQ(m.ReadDecodedPicture(id, pic.data(), static_cast<uint32_t>(pic.size()), nullptr, &fmt),
              static_cast<HRESULT>(0x80070057));
    // One byte too few gives the out-of-memory code, which tells a short buffer apart from the
    // invalid argument above.
    EXPECT_EQ(m.ReadDecodedPicture(id, pic.data(), static_cast<uint32_t>(pic.size()) - 1, &size, &fmt),
              static_cast<HRESULT>(0x8007000E));
    ASSERT_EQ(m.ReadDecodedPicture(id, pic.data(), static_cast<uint32_t>(pic.size()), &size, &fmt), kOk);
    EXPECT_EQ(fmt.biCompression, kFourCCI420);
    std::vector<uint8_t> nv21(pic.size());
    BITMAPINFOHEADER want{};
    // The format is input as well as output: its compression field chooses the layout wanted, and
    // the zeroed one used before gave the picture as decoded.
    want.biCompression = kFourCCNV21;
    ASSERT_EQ(m.ReadDecodedPicture(id, nv21.data(), static_cast<uint32_t>(nv21.size()), &size, &want), kOk);
    EXPECT_EQ(want.biCompression, kFourCCNV21);
    EXPECT_EQ(want.biWidth, 320);
    EXPECT_EQ(size, pic.size());
    EXPECT_TRUE(std::equal(pic.begin(), pic.begin() + 320 * 240, nv21.begin())) << "same luma";
    // V then U interleaved.
    EXPECT_EQ(nv21[320 * 240], pic[320 * 240 + 160 * 120]);
    EXPECT_EQ(nv21[320 * 240 + 1], pic[320 * 240]);
  }
}

// A coded render with nothing queued sleeps (it used to look every 10 ms)
// and still draws frames written after the quiet spell.
TEST_F(CodedRenderTest, EmptyRenderSleepsAndDrawsFramesWrittenAfterAQuietSpell) {
  RendererLog log;
  WBASE_NOTIFY n{};
  testing_support::WakeupCounter wakeups;
  RenderProxyManager m;
  m.SetRendererFactory(&MakeRecording, &log);
  const uint32_t id = m.AddDecoderRender(nullptr, &n, 23);
  // Looking every 10 ms would make about 100 wakeups in this second; 8 leaves some room for
  // unrelated ones.
  EXPECT_LE(wakeups.OverPause(1000), 8u) << "the render thread looked for frames while none came";
  // Encoded only after the pause, so that the stamps are current when the frames are written.
  auto frames = rendertest::EncodePattern(160, 120, 6, Now27(), 33);
  ASSERT_EQ(frames.size(), 6u);
  for (const auto& f : frames) ASSERT_TRUE(m.WriteRenderSample(id, f.data(), static_cast<uint32_t>(f.size()), nullptr));
  EXPECT_TRUE(log.WaitDraws(6));
}

TEST_F(CodedRenderTest, NothingDecodedGivesFailForTheDecodedPicture) {
  RendererLog log;
  RenderProxyManager m;
  m.SetRendererFactory(&MakeRecording, &log);
  WBASE_NOTIFY n{};
  const uint32_t id = m.AddDecoderRender(nullptr, &n, 1);
  std::vector<uint8_t> pic(16);
  uint32_t size = 0;
  BITMAPINFOHEADER fmt{};
  EXPECT_EQ(m.ReadDecodedPicture(id, pic.data(), 16, &size, &fmt), kFail);
  EXPECT_FALSE(m.ReadLastKeyFrame(id, pic.data(), &size));
  // With no key frame stored the size stays 0, so a caller can tell this from a buffer that is too
  // short.
  EXPECT_EQ(size, 0u);
}

TEST_F(CodedRenderTest, MalformedFramesAreDroppedAndTheStreamGoesOn) {
  VideoLogCapture vlog;
  RendererLog log;
  auto frames = rendertest::EncodePattern(320, 240, 6, Now27(), 33, 2);
  ASSERT_EQ(frames.size(), 6u);
  RenderProxyManager m;
  m.SetRendererFactory(&MakeRecording, &log);
  WBASE_NOTIFY n{};
  const uint32_t id = m.AddDecoderRender(nullptr, &n, 33);
  // The cast holds because AddDecoderRender made this render. The pointer belongs to the manager
  // and must not be used after DestroyRender.
  auto* render = static_cast<wvideo::RenderProxyCodecVideo*>(m.FindRenderForTesting(id));
  auto write = [&](const std::vector<uint8_t>& f) {
    return m.WriteRenderSample(id, f.data(), static_cast<uint32_t>(f.size()), nullptr);
  };
  // One good frame first, so the render has settled on 320 x 240; the case with a new size depends
  // on that.
  write(frames[0]);
  ASSERT_TRUE(log.WaitDraws(1));
  // The bad frames carry the stamp of the next real frame, so it is not their timing that sets
  // them apart.
  const uint32_t ts = rendertest::FrameStamp(frames[1].data());
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    const char* logText;
  };
  std::vector<Case> cases = {
      {"header only", CodedFrame(3, true, 320, 240, ts, 0), nullptr},
      {"shorter than a header", std::vector<uint8_t>(frames[1].begin(), frames[1].begin() + 5), nullptr},
      {"size 0", CodedFrame(3, true, 0, 240, ts, frames[1].data() + 8, frames[1].size() - 8),
       "SoftDecAndDraw:width[0] or height[240] error!"},
      {"new size on a non-key frame", CodedFrame(3, false, 640, 480, ts, frames[1].data() + 8, frames[1].size() - 8),
       "SoftDecAndDraw:wh[320,240 to 640,480] chage!"},
      {"oversize", CodedFrame(3, true, 8192, 8192, ts, frames[1].data() + 8, frames[1].size() - 8),
       "size[8192,8192] too large"},
      {"garbage bitstream", CodedFrame(3, false, 320, 240, ts, std::vector<uint8_t>(200, 0xFF).data(), 200), nullptr},
  };
  // A header with a non-zero extension size puts the bitstream further on;
  // a frame shorter than that is dropped.
  auto ext = CodedFrame(3, false, 320, 240, ts, 6);
  // Bit 61 of the header is bit 61 - 56 = 5 of byte 7, hence 0x20.
  ext[7] |= 0x20;  // bits 61-63 = 1: the bitstream starts at byte 9
  // Cutting to 9 bytes leaves bytes 0 to 8, so the bitstream that should begin at byte 9 is empty.
  cases.push_back({"shorter than its extended header", std::vector<uint8_t>(ext.begin(), ext.begin() + 9), nullptr});
  int good = 1;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const uint32_t buffersBefore = m.FrameAllocator()->TotalBuffers();
    const uint32_t droppedBefore = render->DroppedFrames();
    write(c.frame);
    if (std::string(c.what) == "oversize") {
      // Can be checked without waiting, because an oversize frame is turned away inside the write
      // call, before it takes up a buffer.
      EXPECT_EQ(render->Buffer().QueuedFrames(), 0u) << "dropped before it was queued";
      EXPECT_EQ(m.FrameAllocator()->TotalBuffers(), buffersBefore);
    }
    // The next good frame (a key frame every other one, so the stream can
    // resume after any bad frame) is drawn, and only it.
    const auto& next = frames[1 + i % 5];
    write(next);
    ++good;
    ASSERT_TRUE(log.WaitDraws(good)) << c.what;
    // WaitDraws is also content with more draws than asked for; the exact count shows that the bad
    // frame before was not drawn.
    EXPECT_EQ(log.Draws(), good) << c.what << " was drawn";
    // The garbage frame has a valid header and fails, if at all, only in the decoder, so no rise
    // of the drop counter is required for it.
    if (std::string(c.what) != "garbage bitstream") {
      EXPECT_GT(render->DroppedFrames(), droppedBefore) << c.what;
    }
    if (c.logText) {
      EXPECT_GE(vlog.Count(c.logText), 1) << c.what;
    }
  }
  m.DestroyRender(id);
}

TEST_F(CodedRenderTest, PausedRendersDropFramesAndResumeAtTheNextKeyFrame) {
  RendererLog log;
  auto frames = rendertest::EncodePattern(320, 240, 4, Now27(), 33, 2);
  ASSERT_EQ(frames.size(), 4u);
  RenderProxyManager m;
  m.SetRendererFactory(&MakeRecording, &log);
  WBASE_NOTIFY n{};
  const uint32_t id = m.AddDecoderRender(nullptr, &n, 33);
  auto* render = static_cast<wvideo::RenderProxyCodecVideo*>(m.FindRenderForTesting(id));
  m.WriteRenderSample(id, frames[0].data(), static_cast<uint32_t>(frames[0].size()), nullptr);
  ASSERT_TRUE(log.WaitDraws(1));
  EXPECT_TRUE(m.PauseRender(id, true));
  // The result tells whether the state changed, not whether the render is paused.
  EXPECT_FALSE(m.PauseRender(id, true)) << "unchanged";
  m.WriteRenderSample(id, frames[1].data(), static_cast<uint32_t>(frames[1].size()), nullptr);
  // The frame is discarded at the write and not kept for later, so resuming has no backlog to
  // show.
  EXPECT_EQ(render->Buffer().QueuedFrames(), 0u);
  EXPECT_TRUE(m.PauseRender(id, false));
  // Every second frame is a key frame, so frame 2 can be decoded although frame 1 was lost.
  m.WriteRenderSample(id, frames[2].data(), static_cast<uint32_t>(frames[2].size()), nullptr);
  ASSERT_TRUE(log.WaitDraws(2));
  // Frames 0 and 2 only; frame 1 never reached the decoder.
  EXPECT_EQ(render->DecodedFrames(), 2u);
  // Destroying a paused render does not hang.
  EXPECT_TRUE(m.PauseRender(id, true));
  m.DestroyRender(id);
}

TEST_F(CodedRenderTest, DecodeRecordOnAHandMovedClock) {
  VideoLogCapture vlog;
  RendererLog log;
  FakeClock clock;
  // The stamps are 5000 ms apart, and the clock is moved by the same amount below, so the second
  // frame is due as soon as it is written.
  auto frames = rendertest::EncodePattern(320, 240, 2, 10000, 5000);
  ASSERT_EQ(frames.size(), 2u);
  RenderProxyManager m;
  m.SetTickSource(clock.Source());
  m.SetRendererFactory(&MakeRecording, &log);
  WBASE_NOTIFY n{};
  const uint32_t id = m.AddDecoderRender(nullptr, &n, 17);
  m.WriteRenderSample(id, frames[0].data(), static_cast<uint32_t>(frames[0].size()), nullptr);
  ASSERT_TRUE(log.WaitDraws(1));
  // The first frame alone writes no record; it takes the five seconds added next.
  EXPECT_EQ(vlog.Count("vidrenderdec"), 0);
  clock.now += 5000;
  m.WriteRenderSample(id, frames[1].data(), static_cast<uint32_t>(frames[1].size()), nullptr);
  ASSERT_TRUE(log.WaitDraws(2));
  m.DestroyRender(id);
  auto records = vlog.Matching("\"title\":\"vidrenderdec\"");
  ASSERT_EQ(records.size(), 1u);
  // stmid is the 17 given to AddDecoderRender, and the zero DrawRect is the log's window, which
  // this test never sets.
  EXPECT_EQ(records[0],
            "{\"title\":\"vidrenderdec\",\"stmid\":17,\"dectype\":\"soft\",\"decw\":320,\"dech\":240,\"decid\":3,"
            "\"decfr\":0,\"render\":\"true\",\"VideoOrg\":[0,0],\"DrawRect\":[0,0,0,0]}");
}

TEST_F(CodedRenderTest, TheViewRendererShowsTheDecodedPatternInAHeadlessTile) {
  auto ws = platform::video::WindowSystem::Headless();
  auto tile = platform::video::NativeView::Create({0, 0, 320, 240}, ws);
  auto frames = rendertest::EncodePattern(320, 240, 3, Now27(), 33);
  ASSERT_EQ(frames.size(), 3u);
  {
    // No renderer factory is set here, so the render draws through the real view renderer into the
    // tile.
    RenderProxyManager m;
    WBASE_NOTIFY n{};
    const uint32_t id = m.AddDecoderRender(tile.get(), &n, 5);
    m.SetDisplayMode(id, 1);
    for (const auto& f : frames) m.WriteRenderSample(id, f.data(), static_cast<uint32_t>(f.size()), nullptr);
    std::shared_ptr<platform::video::NativeView> view;
    // The child view and its pictures come from the render's side at their own pace, so both are
    // polled for. The copied pointer keeps the view alive for the reading below.
    ASSERT_TRUE(WaitFor([&] {
      auto subs = tile->subviews();
      if (subs.empty()) return false;
      view = subs.front();
      return view->layer().presentCount() >= 3;
    }));
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(view->layer().ReadBack(&rgba, &w, &h));
    ASSERT_GT(w, 0);
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);  // to B,G,R,A
    auto check = servers::videopattern::CheckTestPattern(rendertest::kPatternSeed, rgba.data(), w, h, w * 4, 25.0);
    EXPECT_TRUE(check.pass) << check.reason;
    m.DestroyRender(id);
    // The test still holds the view, so an empty tile shows that it was taken out explicitly and
    // did not just vanish with its last owner.
    EXPECT_TRUE(tile->subviews().empty()) << "the view left its tile";
  }
}

}  // namespace
