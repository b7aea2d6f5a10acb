// The capture object against a fake V4L2 camera: size and format choice, the
// conversion of YUYV and MJPEG to B,G,R,A, the centre crop, the rate limit,
// stop and restart, a camera that vanishes, and the pattern camera.
#include "testing/capturedlines.h"
#include "platform/camera/videocapture.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/fakev4l2.h"
#include "testing/temphome.h"
#include "testing/proxyservers.h"
#include "servers/videopattern/videopattern.h"

namespace {

using platform::camera::CameraConfig;
using platform::camera::CameraMode;
using platform::camera::kFourCcMjpeg;
using platform::camera::kFourCcYuyv;
using platform::camera::PixelBuffer;
using platform::camera::VideoCapture;
using testing_support::FakeV4l2;
using testing_support::WaitUntil;

// Sees only lines logged since the fixture's SetUp, so it is of use only in tests built on that
// fixture.
bool Logged(const std::string& part) { return testing_support::CapturedLines::Contains(part); }

// Keeps a copy of the last frame, not the pointer it was handed, so the test can look at the
// pixels after the callback has returned.
class Recorder : public platform::camera::VideoCaptureDelegate {
 public:
  // Everything is written under mu, so a test that holds the lock sees size, thread and pixels of
  // one and the same frame. Rows are copied one at a time because a cropped frame keeps a stride
  // longer than its own rows.
  void captureOutput(VideoCapture*, const PixelBuffer& p) override {
    std::lock_guard<std::mutex> lock(mu);
    ++frames;
    width = p.width;
    height = p.height;
    thread = std::this_thread::get_id();
    last.resize(static_cast<size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y)
      std::memcpy(&last[static_cast<size_t>(y) * p.width * 4], p.data + static_cast<size_t>(y) * p.bytesPerRow,
                  p.width * 4);
  }
  // Locks mu, so it must not be called by a thread that already holds it.
  int count() {
    std::lock_guard<std::mutex> lock(mu);
    return frames;
  }
  std::mutex mu;
  int frames = 0;
  int width = 0, height = 0;
  std::thread::id thread;
  std::vector<uint8_t> last;
};

// Returns packed B,G,R,A, which the tests encode as YUYV or MJPEG before pushing it. The checker
// later needs only the seed to know what should have arrived.
std::vector<uint8_t> PatternPicture(uint32_t seed, int w, int h, uint64_t frame = 0) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  platform::camera::RenderTestPattern(seed, frame, p.data(), w, h, w * 4);
  return p;
}

int ThreadCount() { return testing_support::CountThreads(); }

// Joins a fake camera, a clock moved by hand and a captured log, so that rate and failure tests do
// not depend on real time or hardware. Captures are locals of the tests and go before the members
// they refer to.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::CapturedLines::Clear();
    platform::camera::SetCameraLogFunction(&testing_support::CapturedLines::Add);
  }
  // Takes the hook out again, so that later tests without this fixture do not log into the
  // captured lines.
  void TearDown() override { platform::camera::SetCameraLogFunction(nullptr); }

  CameraConfig Config() {
    CameraConfig c;
    c.io = fake.io();
    // Captures the fixture by pointer: the capture reads whatever time the last Push has set.
    c.clockMs = [this] { return clock.load(); };
    return c;
  }
  void AddCamera(const std::string& node, std::vector<CameraMode> modes) {
    FakeV4l2::Device d;
    d.node = node;
    d.modes = std::move(modes);
    fake.AddDevice(d);
  }
  // Starts the front camera for `rec` at the size and rate asked and waits
  // until the camera streams.
  void StartFront(VideoCapture& capture, Recorder* rec, int w, int h, int fps) {
    // The delegate is set before the start, so no early frame is missed. A fatal assertion in this
    // helper returns only from the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end
    // the test too. It waits for /dev/video0 alone, so the camera must have that name.
    capture.setDelegate(rec);
    capture.start(true);
    capture.prepareWithWidth(w, h, fps);
    ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video0"); }));
  }
  // Pushes a frame `stepMs` after the previous one.
  bool Push(const std::string& node, const std::vector<uint8_t>& bytes, double stepMs = 100) {
    // The time moves before the frame goes in. A step of 0 puts a frame at the same instant as the
    // one before, which the preview test uses.
    clock = clock.load() + stepMs;
    return fake.PushFrame(node, bytes);
  }

  testing_support::TempHome home;
  FakeV4l2 fake;
  // Starts at 1000 ms and moves only in Push; atomic because the capture may read it from another
  // thread.
  std::atomic<double> clock{1000};
};

TEST_F(CaptureTest, ChoosesTheSizeAndFormat) {
  struct Case {
    const char* name;
    std::vector<CameraMode> modes;
    int askW, askH;
    uint32_t fourcc;
    int w, h;
    const char* largest;
  };
  // The format follows the rate: YUYV wins when both reach 30, but at 10 frames a second it loses
  // to MJPEG at 30. When the wanted size is absent the choice goes down, not up: 640x480 on a
  // camera with 1280x720 and 352x288 opens 352x288. The largest size does not depend on the
  // request: 320x240 opens 352x288 while 640x480 is still reported.
  const Case cases[] = {
      {"YUYV only", {{kFourCcYuyv, 640, 480, 30}}, 640, 480, kFourCcYuyv, 640, 480, "640x480"},
      {"slow YUYV 720p, MJPEG 720p at 30",
       {{kFourCcYuyv, 1280, 720, 10}, {kFourCcMjpeg, 1280, 720, 30}, {kFourCcYuyv, 640, 480, 30}},
       1280, 720, kFourCcMjpeg, 1280, 720, "1280x720"},
      {"both at 30: YUYV", {{kFourCcMjpeg, 1280, 720, 30}, {kFourCcYuyv, 1280, 720, 30}}, 1920, 1080, kFourCcYuyv,
       1280, 720, "1280x720"},
      {"MJPEG only", {{kFourCcMjpeg, 640, 480, 30}, {kFourCcMjpeg, 352, 288, 30}}, 800, 600, kFourCcMjpeg, 640, 480,
       "640x480"},
      {"no 720p", {{kFourCcYuyv, 640, 480, 30}, {kFourCcYuyv, 352, 288, 30}}, 1280, 720, kFourCcYuyv, 640, 480,
       "640x480"},
      {"small request", {{kFourCcYuyv, 640, 480, 30}, {kFourCcYuyv, 352, 288, 30}}, 320, 240, kFourCcYuyv, 352, 288,
       "640x480"},
      {"no 640x480", {{kFourCcYuyv, 1280, 720, 30}, {kFourCcYuyv, 352, 288, 30}}, 640, 480, kFourCcYuyv, 352, 288,
       "1280x720"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string node = "/dev/video" + std::to_string(n++);
    // Each case has a fake of its own, so the cameras of earlier cases cannot be chosen. It is
    // declared before the capture and so outlives it.
    FakeV4l2 own;
    FakeV4l2::Device d;
    d.node = node;
    d.modes = c.modes;
    own.AddDevice(d);
    CameraConfig config;
    config.io = own.io();
    config.frontNode = node;
    VideoCapture capture(config);
    capture.start(true);
    capture.prepareWithWidth(c.askW, c.askH, 15);
    ASSERT_TRUE(WaitUntil([&] { return own.streaming(node); })) << c.name;
    const CameraMode f = own.format(node);
    EXPECT_EQ(c.fourcc, f.fourcc) << c.name;
    EXPECT_EQ(c.w, f.width) << c.name;
    EXPECT_EQ(c.h, f.height) << c.name;
    EXPECT_EQ(c.largest, capture.getVideoCaptureSupportsSize()) << c.name;
    int w = 0, h = 0;
    // This class reports the sensor's landscape order, unlike RoomVideoCapture, which swaps the
    // two for portrait.
    capture.getRoomMaxVideoWidth(&w, &h);
    EXPECT_GT(w, h) << c.name << ": landscape";
  }
}

// With nothing prepared there is no camera to ask, so callers get 352x288, not zeros.
TEST_F(CaptureTest, BeforeAnyCameraTheLargestSizeIsTheSmallest) {
  VideoCapture capture(Config());
  int w = 0, h = 0;
  capture.getRoomMaxVideoWidth(&w, &h);
  EXPECT_EQ(352, w);
  EXPECT_EQ(288, h);
}

// The name becomes the suffix of the test's name, where GoogleTest accepts only letters, digits
// and underscores and wants no duplicates.
struct FormatCase {
  uint32_t fourcc;
  const char* name;
};

// CaptureTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ConversionTest : public CaptureTest, public ::testing::WithParamInterface<FormatCase> {
 protected:
  // Encodes in the format of the current parameter, so each test body runs unchanged for both.
  // MJPEG is lossy, so the tests compare pictures with the pattern checker and not byte by byte.
  std::vector<uint8_t> Encode(const std::vector<uint8_t>& bgra, int w, int h) {
    return GetParam().fourcc == kFourCcYuyv ? testing_support::MakeYuyvFrame(bgra.data(), w, h)
                                            : testing_support::MakeMjpegFrame(bgra.data(), w, h);
  }
};

TEST_P(ConversionTest, FramesArriveAsBgraCroppedAtTheCentreOnTheFrameQueue) {
  AddCamera("/dev/video0", {{GetParam().fourcc, 352, 288, 30}});
  Recorder rec;
  VideoCapture capture(Config());
  ASSERT_NO_FATAL_FAILURE(StartFront(capture, &rec, 320, 240, 15));
  const auto picture = PatternPicture(3, 352, 288);
  // The first frame opens the rate window and is dropped.
  ASSERT_TRUE(Push("/dev/video0", Encode(picture, 352, 288)));
  EXPECT_EQ(0, rec.count());
  ASSERT_TRUE(Push("/dev/video0", Encode(picture, 352, 288)));
  ASSERT_EQ(1, rec.count());
  std::lock_guard<std::mutex> lock(rec.mu);
  // The delegate must be called on another thread than the test's, which is why Recorder locks.
  EXPECT_NE(std::this_thread::get_id(), rec.thread);
  ASSERT_EQ(320, rec.width);
  ASSERT_EQ(240, rec.height);
  // The picture is the centre of the camera's, colours in their order.
  const auto window = servers::videopattern::CentreCropWindow(352, 288, 320, 240);
  // The crop takes (352 - 320) / 2 = 16 columns from each side and (288 - 240) / 2 = 24 rows from
  // top and bottom, and the window tells the checker so.
  const auto r = servers::videopattern::CheckTestPattern(3, rec.last.data(), 320, 240, 320 * 4, 30.0, window);
  EXPECT_TRUE(r.pass) << r.reason << " psnr " << r.psnr;
  // The counter-check: taken as a whole picture the same pixels must fail, which proves that the
  // test above can tell a crop from a picture squeezed to 320x240.
  EXPECT_FALSE(servers::videopattern::CheckTestPattern(3, rec.last.data(), 320, 240, 320 * 4).pass);
}

TEST_P(ConversionTest, AFrameOfTheAskedSizePassesWhole) {
  AddCamera("/dev/video0", {{GetParam().fourcc, 352, 288, 30}});
  Recorder rec;
  VideoCapture capture(Config());
  ASSERT_NO_FATAL_FAILURE(StartFront(capture, &rec, 352, 288, 15));
  const auto picture = PatternPicture(4, 352, 288);
  ASSERT_TRUE(Push("/dev/video0", Encode(picture, 352, 288)));
  ASSERT_TRUE(Push("/dev/video0", Encode(picture, 352, 288)));
  ASSERT_EQ(1, rec.count());
  std::lock_guard<std::mutex> lock(rec.mu);
  ASSERT_EQ(352, rec.width);
  // With no window given the checker expects the full pattern, so a crop or shift would show.
  const auto r = servers::videopattern::CheckTestPattern(4, rec.last.data(), 352, 288, 352 * 4);
  EXPECT_TRUE(r.pass) << r.reason;
}

TEST_P(ConversionTest, ABrokenFrameIsDroppedNotReplacedByAnOldOne) {
  AddCamera("/dev/video0", {{GetParam().fourcc, 352, 288, 30}});
  Recorder rec;
  VideoCapture capture(Config());
  ASSERT_NO_FATAL_FAILURE(StartFront(capture, &rec, 352, 288, 15));
  // Encoded once and pushed again at the end, to show that the stream goes on after bad frames.
  const auto good = Encode(PatternPicture(4, 352, 288), 352, 288);
  ASSERT_TRUE(Push("/dev/video0", good));
  ASSERT_TRUE(Push("/dev/video0", good));
  ASSERT_EQ(1, rec.count());
  // Too short for the size, and (for MJPEG) not a JPEG at all.
  std::vector<uint8_t> broken(good.begin(), good.begin() + good.size() / 3);
  // A JPEG begins with the bytes FF D8, so this cannot be decoded as one; as YUYV, 1000 bytes are
  // far short of the 352 * 288 * 2 = 202752 needed.
  std::vector<uint8_t> garbage(1000, 0x5A);
  ASSERT_TRUE(Push("/dev/video0", broken));
  ASSERT_TRUE(Push("/dev/video0", garbage));
  // Both came at 100 ms steps, so the rate limit does not explain the missing frames. If the last
  // good picture were sent in their place, the count would be higher.
  EXPECT_EQ(1, rec.count());
  EXPECT_TRUE(Logged("could not be converted"));
  ASSERT_TRUE(Push("/dev/video0", good));
  EXPECT_EQ(2, rec.count());
}

INSTANTIATE_TEST_SUITE_P(Formats, ConversionTest,
                         ::testing::Values(FormatCase{kFourCcYuyv, "YUYV"}, FormatCase{kFourCcMjpeg, "MJPEG"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Drives the limiter alone with times of its own, so the pass or drop of a frame depends on
// nothing but the time and rate given.
TEST(FrameRateLimiter, HalvesA30FpsCameraAt15AndRestartsEachSecond) {
  platform::camera::FrameRateLimiter limiter;
  // The first frame only opens the window.
  EXPECT_FALSE(limiter.admit(5000, 15));
  // A frame at the same instant is dropped.
  EXPECT_FALSE(limiter.admit(5000, 15));
  int admitted = 0;
  int perSecond[4] = {};
  // Stops at 119 because of perSecond: that frame lies 3966.7 ms after the start and falls in slot
  // 3, the last one. A frame 120 would fall at 4000 ms, in a slot the array does not have.
  for (int i = 1; i <= 119; ++i) {
    const double t = 5000 + i * (1000.0 / 30);
    if (limiter.admit(t, 15)) {
      ++admitted;
      ++perSecond[static_cast<int>((t - 5000) / 1000)];
    }
  }
  // Half of 30 is 15, with one frame of slack on either side. The fourth second is covered only by
  // the total below.
  for (int s = 0; s < 3; ++s) {
    EXPECT_GE(perSecond[s], 14) << s;
    EXPECT_LE(perSecond[s], 16) << s;
  }
  // Half of 119 frames is about 59; the band allows for a frame or so lost or gained as each
  // second begins anew.
  EXPECT_GE(admitted, 56);
  EXPECT_LE(admitted, 61);
  // A reset forgets the open window, so the next frame is dropped like the very first one.
  limiter.reset();
  EXPECT_FALSE(limiter.admit(9000, 15));
}

TEST_F(CaptureTest, TheRateLimitHoldsOnTheWay) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 352, 288, 30}});
  Recorder rec;
  VideoCapture capture(Config());
  ASSERT_NO_FATAL_FAILURE(StartFront(capture, &rec, 352, 288, 10));
  // The temporary picture lives until the end of the full expression, so its data is still valid
  // while the frame is encoded.
  const auto frame = testing_support::MakeYuyvFrame(PatternPicture(1, 352, 288).data(), 352, 288);
  // The first frame opens the window, the other 60 fill two seconds of the hand-moved clock;
  // nothing here waits for real time.
  for (int i = 0; i < 61; ++i) ASSERT_TRUE(Push("/dev/video0", frame, 1000.0 / 30));
  // Two seconds of a 30 fps camera at a limit of 10.
  EXPECT_GE(rec.count(), 18);
  EXPECT_LE(rec.count(), 21);
}

// The plain capture only crops and never enlarges, so a picture narrower than asked cannot be
// delivered. RoomVideoCapture differs here, as it scales.
TEST_F(CaptureTest, FramesSmallerThanAskedAreDropped) {
  // 360 wide asks for the 352x288 size, whose frames are too narrow.
  AddCamera("/dev/video0", {{kFourCcYuyv, 352, 288, 30}, {kFourCcYuyv, 640, 480, 30}});
  Recorder rec;
  VideoCapture capture(Config());
  ASSERT_NO_FATAL_FAILURE(StartFront(capture, &rec, 360, 300, 15));
  EXPECT_EQ(352, fake.format("/dev/video0").width);
  const auto frame = testing_support::MakeYuyvFrame(PatternPicture(1, 352, 288).data(), 352, 288);
  // At 100 ms steps the rate limit of 15 would let frames after the first through, so a count of 0
  // is due to the size alone.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Push("/dev/video0", frame));
  EXPECT_EQ(0, rec.count());
}

TEST_F(CaptureTest, StopEndsDeliveryAndClosesTheCameraAndANewObjectStartsAgain) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 352, 288, 30}});
  const auto frame = testing_support::MakeYuyvFrame(PatternPicture(1, 352, 288).data(), 352, 288);
  // Both rounds use the same fake device, so the second succeeds only if the first gave it back in
  // a state that can be opened again.
  for (int round = 0; round < 2; ++round) {
    Recorder rec;
    VideoCapture capture(Config());
    ASSERT_NO_FATAL_FAILURE(StartFront(capture, &rec, 352, 288, 15)) << round;
    ASSERT_TRUE(Push("/dev/video0", frame));
    ASSERT_TRUE(Push("/dev/video0", frame));
    EXPECT_EQ(1, rec.count());
    capture.stop();
    // The device may be closed after stop() has returned, so the test polls for it.
    ASSERT_TRUE(WaitUntil([&] { return fake.openCount("/dev/video0") == 0; })) << round;
    EXPECT_FALSE(fake.streaming("/dev/video0"));
    // With no stream running the fake has nowhere to put the frame and says so; the count below
    // stays as it was.
    EXPECT_FALSE(Push("/dev/video0", frame));
    EXPECT_EQ(1, rec.count());
  }
}

TEST_F(CaptureTest, ACameraThatVanishesIsReportedAndTornDownCleanly) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 352, 288, 30}});
  // Declared outside the block so that it outlives the capture, whose teardown is part of the
  // test.
  Recorder rec;
  {
    VideoCapture capture(Config());
    ASSERT_NO_FATAL_FAILURE(StartFront(capture, &rec, 352, 288, 15));
    const auto frame = testing_support::MakeYuyvFrame(PatternPicture(1, 352, 288).data(), 352, 288);
    ASSERT_TRUE(Push("/dev/video0", frame));
    ASSERT_TRUE(Push("/dev/video0", frame));
    fake.Vanish("/dev/video0");
    // The loss is noticed on another thread, so the test waits for the failure text before it
    // looks at the state and the log.
    ASSERT_TRUE(WaitUntil([&] { return !capture.mCaptureSession()->failure().empty(); }));
    EXPECT_FALSE(capture.mCaptureSession()->isRunning());
    EXPECT_TRUE(Logged("stopped"));
    EXPECT_EQ(1, rec.count());
    // Stopping closes the dead device at once, not only with the object.
    EXPECT_EQ(1, fake.openCount("/dev/video0"));
    capture.stop();
    // Checked while the capture still exists, so it is stop() that closed the device and not the
    // destructor.
    EXPECT_TRUE(WaitUntil([&] { return fake.openCount("/dev/video0") == 0; }));
  }
  EXPECT_EQ(0, fake.openCount("/dev/video0"));
}

TEST_F(CaptureTest, TeardownLeavesNoThread) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 352, 288, 30}});
  // Taken before the capture exists, as the figure that teardown must return to.
  const int before = ThreadCount();
  {
    Recorder rec;
    VideoCapture capture(Config());
    ASSERT_NO_FATAL_FAILURE(StartFront(capture, &rec, 352, 288, 15));
    // Two queues and the camera's thread.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() >= before + 3; }));
    const auto frame = testing_support::MakeYuyvFrame(PatternPicture(1, 352, 288).data(), 352, 288);
    ASSERT_TRUE(Push("/dev/video0", frame));
  }
  // Compared at once, without a wait: by the time the destructor returns, the threads must have
  // ended, not merely been told to.
  EXPECT_EQ(before, ThreadCount());
}

TEST_F(CaptureTest, ToggleSwitchesBetweenTheTwoConfiguredNodes) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 352, 288, 30}});
  AddCamera("/dev/video1", {{kFourCcMjpeg, 352, 288, 30}});
  CameraConfig config = Config();
  // The nodes are set against their numbering, so the test would notice a choice made by listing
  // order instead of by the configuration.
  config.frontNode = "/dev/video1";
  config.backNode = "/dev/video0";
  Recorder rec;
  VideoCapture capture(config);
  capture.setDelegate(&rec);
  capture.start(true);
  capture.prepareWithWidth(352, 288, 15);
  ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video1"); }));
  EXPECT_FALSE(fake.streaming("/dev/video0"));
  EXPECT_GE(fake.hflipSets("/dev/video1"), 1);  // the front camera is not mirrored
  capture.toggleCamera(false);
  // Waits for both halves of the switch, the new camera streaming and the old one closed, since
  // they need not happen together.
  ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video0") && fake.openCount("/dev/video1") == 0; }));
  // The flip control is set for the front camera only; the back camera's is not touched.
  EXPECT_EQ(0, fake.hflipSets("/dev/video0"));
  // The first frame after the switch only opens the rate window.
  const auto frame = testing_support::MakeYuyvFrame(PatternPicture(1, 352, 288).data(), 352, 288);
  ASSERT_TRUE(Push("/dev/video0", frame));
  EXPECT_EQ(0, rec.count());
  ASSERT_TRUE(Push("/dev/video0", frame));
  EXPECT_EQ(1, rec.count());
}

TEST_F(CaptureTest, CamerasFoundByPosition) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 352, 288, 30}});
  // Has a usable mode but cannot capture, so it has to be left out for that reason and not for
  // lack of a format.
  FakeV4l2::Device output;
  output.node = "/dev/video1";
  output.capture = false;
  output.modes = {{kFourCcYuyv, 352, 288, 30}};
  fake.AddDevice(output);
  AddCamera("/dev/video2", {{kFourCcYuyv, 640, 480, 30}});
  CameraConfig config = Config();
  using platform::camera::VideoCamera;
  // With no node configured the first capture device is the front camera and the second the back
  // one.
  EXPECT_EQ("/dev/video0", VideoCamera::frontFacingCamera(config)->node);
  EXPECT_EQ("/dev/video2", VideoCamera::backCamera(config)->node);  // the output device is no camera
  config.frontNode = "/dev/video2";
  EXPECT_EQ("/dev/video2", VideoCamera::frontFacingCamera(config)->node);
  // When the front camera is set to the second device, the back one becomes the remaining device,
  // so the two do not collide.
  EXPECT_EQ("/dev/video0", VideoCamera::backCamera(config)->node);
  // A configured back node that is no camera: the default (front) camera.
  config.backNode = "/dev/video1";
  EXPECT_EQ("/dev/video2", VideoCamera::backCamera(config)->node);
  // No camera at all: the pattern camera.
  FakeV4l2 empty;
  CameraConfig none;
  none.io = empty.io();
  // In the default mode the lookup still gives a camera when the machine has none; only the mode
  // kOff yields a null pointer.
  EXPECT_EQ(platform::camera::CameraDevice::Kind::kPattern, VideoCamera::frontFacingCamera(none)->kind);
}

// Keeps the size and the layer but not the pixels: the preview test asks only which frames arrive
// and how they are to be laid out.
class PreviewView : public platform::camera::CameraPreview {
 public:
  void bounds(int* width, int* height) const override {
    *width = 800;
    *height = 450;
  }
  // The layer comes by reference, so it is copied to be read after the call; mu keeps it in step
  // with the count.
  void showCameraFrame(const PixelBuffer& p, const platform::camera::PreviewLayer& l) override {
    std::lock_guard<std::mutex> lock(mu);
    ++frames;
    width = p.width;
    layer = l;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mu);
    return frames;
  }
  std::mutex mu;
  int frames = 0;
  int width = 0;
  platform::camera::PreviewLayer layer;
};

TEST_F(CaptureTest, ThePreviewShowsEveryCameraPictureUncroppedUntilItIsTakenAway) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 352, 288, 30}});
  Recorder rec;
  PreviewView view;
  VideoCapture capture(Config());
  capture.setDelegate(&rec);
  // Set before the start, so that even the first picture, which the rate limit drops, reaches the
  // preview.
  capture.setPreview(&view);
  capture.start(true);
  capture.prepareWithWidth(320, 240, 15);
  ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video0"); }));
  const auto frame = testing_support::MakeYuyvFrame(PatternPicture(1, 352, 288).data(), 352, 288);
  // Three frames in one instant: the rate limit passes none of them.
  ASSERT_TRUE(Push("/dev/video0", frame));
  ASSERT_TRUE(Push("/dev/video0", frame, 0));
  ASSERT_TRUE(Push("/dev/video0", frame, 0));
  EXPECT_EQ(0, rec.count());
  // The preview gets its pictures ahead of the rate limit: three arrive here while the delegate
  // has none.
  EXPECT_EQ(3, view.count());
  {
    std::lock_guard<std::mutex> lock(view.mu);
    // 352 and not the prepared 320, so the picture was not cropped on its way to the preview.
    EXPECT_EQ(352, view.width);
    EXPECT_TRUE(view.layer.resizeAspectFill);
    EXPECT_EQ(platform::camera::kOrientationLandscapeRight, view.layer.orientation);
    // The layer has the size that bounds() gave, not that of the picture.
    EXPECT_EQ(800, view.layer.width);
    EXPECT_EQ(450, view.layer.height);
  }
  capture.setPreview(nullptr);
  ASSERT_TRUE(Push("/dev/video0", frame));
  EXPECT_EQ(3, view.count());
  // The first frame opened the rate window and this one comes 100 ms later, so the delegate gets
  // it. Removing the preview leaves that path as it was.
  EXPECT_EQ(1, rec.count());
}

TEST(CameraSetting, OffOffersNoCamera) {
  CameraConfig config;
  config.mode = CameraConfig::Mode::kOff;
  // The one setting shown here that gives no camera, so code that asks for one must be ready for
  // null.
  EXPECT_EQ(nullptr, platform::camera::VideoCamera::frontFacingCamera(config));
  EXPECT_EQ(nullptr, platform::camera::VideoCamera::backCamera(config));
}

TEST(CameraSetting, Parses) {
  struct Case {
    const char* text;
    bool ok;
    CameraConfig::Mode mode;
    uint32_t seed;
  };
  // 4294967295 is the largest seed 32 bits can hold; one more is refused and does not wrap to 0.
  // An empty text counts as auto, a seed must be digits to the end, and the words are matched with
  // their case, so "Off" fails.
  const Case cases[] = {
      {"", true, CameraConfig::Mode::kAuto, 1},          {"auto", true, CameraConfig::Mode::kAuto, 1},
      {"pattern", true, CameraConfig::Mode::kPattern, 1}, {"pattern:42", true, CameraConfig::Mode::kPattern, 42},
      {"pattern:4294967295", true, CameraConfig::Mode::kPattern, 4294967295u},
      {"pattern:4294967296", false, CameraConfig::Mode::kAuto, 1},
      {"pattern:", false, CameraConfig::Mode::kAuto, 1},  {"pattern:-1", false, CameraConfig::Mode::kAuto, 1},
      {"pattern:7x", false, CameraConfig::Mode::kAuto, 1}, {"webcam", false, CameraConfig::Mode::kAuto, 1},
      {"off", true, CameraConfig::Mode::kOff, 1},          {"Off", false, CameraConfig::Mode::kAuto, 1},
  };
  for (const Case& c : cases) {
    // A new configuration for each case, so a refused text can be seen to leave the defaults, mode
    // kAuto and seed 1, untouched.
    CameraConfig config;
    std::string error;
    EXPECT_EQ(c.ok, platform::camera::ParseCameraSetting(c.text, &config, &error)) << c.text;
    EXPECT_EQ(c.mode, config.mode) << c.text;
    EXPECT_EQ(c.seed, config.patternSeed) << c.text;
    // The error text is filled exactly when the setting is refused.
    EXPECT_EQ(c.ok, error.empty()) << c.text;
  }
}

TEST(PatternCamera, DeliversItsSeededPatternAndTheBackCameraAnother) {
  CameraConfig config;
  config.mode = CameraConfig::Mode::kPattern;
  config.patternSeed = 5;
  // No fake clock is set here, so this test runs in real time; the high rate keeps the wait for
  // three frames short.
  config.patternFps = 60;
  for (bool front : {true, false}) {
    Recorder rec;
    VideoCapture capture(config);
    capture.setDelegate(&rec);
    capture.start(front);
    capture.prepareWithWidth(640, 480, 30);
    ASSERT_TRUE(WaitUntil([&] { return rec.count() >= 3; })) << front;
    // Stopped before rec.mu is taken, because a frame still on its way needs that lock in
    // captureOutput.
    capture.stop();
    std::lock_guard<std::mutex> lock(rec.mu);
    ASSERT_EQ(640, rec.width);
    ASSERT_EQ(480, rec.height);
    // The back camera uses the seed after the configured one, 5 + 1 = 6, so the two pictures can
    // be told apart.
    const uint32_t seed = front ? 5 : 6;
    const auto r = servers::videopattern::CheckTestPattern(seed, rec.last.data(), 640, 480, 640 * 4);
    EXPECT_TRUE(r.pass) << r.reason;
    // The other camera's seed must fail on the same pixels, or the match above would prove nothing
    // about which camera was running.
    EXPECT_FALSE(servers::videopattern::CheckTestPattern(front ? 6 : 5, rec.last.data(), 640, 480, 640 * 4).pass);
  }
}

TEST(PatternCamera, ChosenByTheEnvironment) {
  setenv("KORVANA_CAMERA", "pattern:9", 1);
  setenv("KORVANA_CAMERA_FRONT", "/dev/video7", 1);
  const CameraConfig config = platform::camera::CameraConfigFromEnvironment();
  // Unset right after the reading and before the checks, so that the variables do not reach later
  // tests in the same process.
  unsetenv("KORVANA_CAMERA");
  unsetenv("KORVANA_CAMERA_FRONT");
  EXPECT_EQ(CameraConfig::Mode::kPattern, config.mode);
  EXPECT_EQ(9u, config.patternSeed);
  EXPECT_EQ("/dev/video7", config.frontNode);
  // The pattern mode wins over a configured front node: /dev/video7 is kept in the configuration
  // but not used.
  EXPECT_EQ(platform::camera::CameraDevice::Kind::kPattern,
            platform::camera::VideoCamera::frontFacingCamera(config)->kind);
}

}  // namespace
