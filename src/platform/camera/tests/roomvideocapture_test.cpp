// The room's capture object against a fake V4L2 camera and a fake clock: the
// camera opened at a preset that covers the portrait size asked for, frames
// handed at exactly that size (the centre of the picture, or its centred
// window scaled when no preset covers the size), the rate limit, a repeated
// prepare that leaves the camera alone, the portrait maximum and the camera
// switch.
#include "platform/camera/roomvideocapture.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "testing/capturedlines.h"
#include "testing/fakev4l2.h"
#include "testing/temphome.h"
#include "servers/videopattern/videopattern.h"

namespace roomcapture_test {

using platform::camera::CameraConfig;
using platform::camera::CameraMode;
using platform::camera::kFourCcYuyv;
using platform::camera::PixelBuffer;
using platform::camera::RoomVideoCapture;
using platform::camera::VideoCapture;
using testing_support::FakeV4l2;
using testing_support::WaitUntil;

// Keeps the last frame packed, with the thread it came on.
class RoomFrames : public platform::camera::VideoCaptureDelegate {
 public:
  // Copies row by row, because the rows of a cropped frame lie further apart than their own
  // length: a 360 wide crop of a 1280 wide picture has rows of 1440 bytes at a stride of 5120. The
  // copy is packed, so the checks can use width * 4 as its stride.
  void captureOutput(VideoCapture*, const PixelBuffer& p) override {
    std::lock_guard<std::mutex> lock(mu);
    ++frames;
    width = p.width;
    height = p.height;
    stride = p.bytesPerRow;
    char name[32] = {};
    // Linux keeps at most 15 characters of a thread name and a closing zero, so 32 bytes hold any
    // name.
    pthread_getname_np(pthread_self(), name, sizeof(name));
    thread = name;
    last.resize(static_cast<size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y) {
      std::memcpy(&last[static_cast<size_t>(y) * p.width * 4], p.data + static_cast<size_t>(y) * p.bytesPerRow,
                  static_cast<size_t>(p.width) * 4);
    }
  }
  // Takes mu itself and the mutex is not recursive, so the tests call it before they lock mu to
  // read the other fields.
  int count() {
    std::lock_guard<std::mutex> lock(mu);
    return frames;
  }
  std::mutex mu;
  int frames = 0;
  int width = 0, height = 0, stride = 0;
  std::string thread;
  std::vector<uint8_t> last;
};

// Renders picture 0 of the seed as B,G,R,A and packs it as YUYV. The same seed gives the checker
// the same picture to compare with.
std::vector<uint8_t> RoomPatternYuyv(uint32_t seed, int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  platform::camera::RenderTestPattern(seed, 0, p.data(), w, h, w * 4);
  return testing_support::MakeYuyvFrame(p.data(), w, h);
}

// The centred window of the shape w x h in an fw x fh picture.
servers::videopattern::PatternWindow ShapeWindow(int fw, int fh, int w, int h) {
  int ww = fw, wh = fh;
  // Compares the two shapes by cross multiplication in 64 bits, without fractions. A picture wider
  // than the shape keeps its full height and loses width: 1280x720 for 720x1280 gives 720 * 720 /
  // 1280 = 405 columns. Otherwise the full width stays and rows are lost.
  if (static_cast<int64_t>(fw) * h >= static_cast<int64_t>(fh) * w) {
    ww = fh * w / h;
  } else {
    wh = fw * h / w;
  }
  // The halving is done in whole pixels before the conversion to double: (1280 - 405) / 2 is 437,
  // not 437.5. The window is then returned as fractions of the picture, here 437 / 1280 to 842 /
  // 1280 across.
  const double left = (fw - ww) / 2, top = (fh - wh) / 2;
  return {left / fw, top / fh, (left + ww) / fw, (top + wh) / fh};
}

// Owns the fake camera and the clock that the captures use. Each test makes its capture as a local
// object, so it is gone before these members are destroyed.
class RoomCaptureTest : public ::testing::Test {
 protected:
  // The captured lines are shared by all tests, so old ones are cleared before the hook goes in;
  // otherwise a line from an earlier test could satisfy a check.
  void SetUp() override {
    testing_support::CapturedLines::Clear();
    platform::camera::SetCameraLogFunction(&testing_support::CapturedLines::Add);
  }
  void TearDown() override { platform::camera::SetCameraLogFunction(nullptr); }

  // The clock function holds a pointer to the fixture, so a capture made from this configuration
  // must not outlive the test.
  CameraConfig Config() {
    CameraConfig c;
    c.io = fake.io();
    c.clockMs = [this] { return clock.load(); };
    return c;
  }
  void AddCamera(const std::string& node, std::vector<CameraMode> modes) {
    FakeV4l2::Device d;
    d.node = node;
    d.modes = std::move(modes);
    fake.AddDevice(d);
  }
  // Moves the clock first, so the frame is seen at the new time. The tests count frames right
  // after a push without waiting, so they depend on PushFrame returning only when the frame has
  // been dealt with. The default step of 100 ms is longer than the 66.7 ms between frames at a
  // rate of 15.
  bool Push(const std::string& node, const std::vector<uint8_t>& bytes, double stepMs = 100) {
    clock = clock.load() + stepMs;
    return fake.PushFrame(node, bytes);
  }

  testing_support::TempHome home;
  FakeV4l2 fake;
  // Atomic, because the test moves it while the capture may read it from another thread.
  std::atomic<double> clock{1000};
};

TEST_F(RoomCaptureTest, FramesArriveAtExactlyThePreparedPortraitSize) {
  struct Case {
    const char* name;
    std::vector<CameraMode> modes;
    int w, h;          // prepared, portrait
    int camW, camH;    // what the camera is opened at
    bool scaled;       // no preset covers the size
  };
  // A preset covers a size only if both sides fit unturned. 360x640 needs 640 rows, which 640x480
  // lacks, so 720p is opened; 288x352 fits in 640x480. 720x1280 needs 1280 rows, more than even
  // 720p has, so that case is scaled.
  const Case cases[] = {
      {"360x640 from 720p", {{kFourCcYuyv, 1280, 720, 30}, {kFourCcYuyv, 640, 480, 30}}, 360, 640, 1280, 720, false},
      {"480x640 needs 720p", {{kFourCcYuyv, 1280, 720, 30}, {kFourCcYuyv, 640, 480, 30}}, 480, 640, 1280, 720, false},
      {"288x352 fits in 640x480", {{kFourCcYuyv, 640, 480, 30}, {kFourCcYuyv, 352, 288, 30}}, 288, 352, 640, 480,
       false},
      {"landscape 640x360 fits in 640x480", {{kFourCcYuyv, 1280, 720, 30}, {kFourCcYuyv, 640, 480, 30}}, 640, 360,
       640, 480, false},
      {"720x1280 from 720p is scaled", {{kFourCcYuyv, 1280, 720, 30}}, 720, 1280, 1280, 720, true},
      {"360x640 from 640x480 only is scaled", {{kFourCcYuyv, 640, 480, 30}}, 360, 640, 640, 480, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The fake is shared by the cases and keeps the devices already added, so each case gets a
    // node of its own.
    const std::string node = "/dev/video" + std::to_string(n++);
    AddCamera(node, c.modes);
    CameraConfig config = Config();
    config.frontNode = node;
    // Declared before the capture and so destroyed after it: the capture never holds a delegate
    // that is already gone.
    RoomFrames frames;
    RoomVideoCapture capture(config);
    capture.setDelegate(&frames);
    capture.start(true);
    capture.prepareWithWidth(c.w, c.h, 15);
    // The queue is serial, so the empty closure runs only after the work that prepare put there,
    // and sync returns after that.
    capture.videoCaptureQueue()->sync([] {});
    ASSERT_TRUE(WaitUntil([&] { return fake.streaming(node); })) << c.name;
    EXPECT_EQ(c.camW, fake.format(node).width) << c.name;
    EXPECT_EQ(c.camH, fake.format(node).height) << c.name;
    const auto bytes = RoomPatternYuyv(7, c.camW, c.camH);
    // The first frame opens the rate window.
    ASSERT_TRUE(Push(node, bytes)) << c.name;
    ASSERT_TRUE(Push(node, bytes)) << c.name;
    ASSERT_EQ(1, frames.count()) << c.name;
    // Locked only now, since count() above takes the same mutex.
    std::lock_guard<std::mutex> lock(frames.mu);
    EXPECT_EQ(c.w, frames.width) << c.name;
    EXPECT_EQ(c.h, frames.height) << c.name;
    // The expected name is the last 15 characters of the queue's name, as many as a Linux thread
    // name can hold.
    EXPECT_EQ("ox.videocapture", frames.thread) << c.name << ": the queue com.videoToolBox.videocapture";
    // An unscaled frame is a pixel-for-pixel window of the asked size. A scaled one shows the
    // largest centred window of the same shape, so the checker has to be told of a different part
    // of the pattern.
    const auto window = c.scaled ? ShapeWindow(c.camW, c.camH, c.w, c.h)
                                 : servers::videopattern::CentreCropWindow(c.camW, c.camH, c.w, c.h);
    // The scaled cases get the looser bound, 25 instead of 30, since resampling alters pixels that
    // a crop merely copies.
    const auto r = servers::videopattern::CheckTestPattern(7, frames.last.data(), c.w, c.h, c.w * 4, c.scaled ? 25 : 30,
                                                     window);
    EXPECT_TRUE(r.pass) << c.name << ": " << r.reason << " psnr " << r.psnr;
    if (!c.scaled) {
      // The crop is a window of the camera's picture, its rows at the
      // picture's stride.
      EXPECT_EQ(c.camW * 4, frames.stride) << c.name;
    }
  }
}

TEST_F(RoomCaptureTest, AtMostTheRateInEachSecond) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 1280, 720, 30}});
  RoomFrames frames;
  RoomVideoCapture capture(Config());
  capture.setDelegate(&frames);
  capture.start(true);
  capture.prepareWithWidth(360, 640, 10);
  ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video0"); }));
  const auto bytes = RoomPatternYuyv(1, 1280, 720);
  // Two seconds of a 30 frames-a-second camera at a limit of 10.
  for (int i = 0; i < 61; ++i) ASSERT_TRUE(Push("/dev/video0", bytes, 1000.0 / 30));
  // The first push opens the rate window; the other 60 cover two seconds, which makes 20 frames at
  // a rate of 10. The band leaves room for where the one-second windows happen to fall.
  EXPECT_GE(frames.count(), 18);
  EXPECT_LE(frames.count(), 21);
}

// cameraPreparations() tells a prepare that reached the camera from one that was ignored: it is 1
// after the first, still 1 after three repeats, 2 after the new rate and 3 after the new size.
TEST_F(RoomCaptureTest, ARepeatedPrepareLeavesTheRunningCameraAlone) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 1280, 720, 30}, {kFourCcYuyv, 640, 480, 30}});
  RoomFrames frames;
  RoomVideoCapture capture(Config());
  capture.setDelegate(&frames);
  capture.start(true);
  capture.prepareWithWidth(360, 640, 15);
  ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video0"); }));
  EXPECT_EQ(1u, capture.cameraPreparations());
  const auto big = RoomPatternYuyv(1, 1280, 720);
  ASSERT_TRUE(Push("/dev/video0", big));
  ASSERT_TRUE(Push("/dev/video0", big));
  ASSERT_EQ(1, frames.count());
  // Every layout pass prepares again with the same values: nothing changes,
  // not even the rate window (whose restart would drop the next frame).
  for (int i = 0; i < 3; ++i) {
    capture.start(true);
    capture.prepareWithWidth(360, 640, 15);
  }
  EXPECT_EQ(1u, capture.cameraPreparations());
  // Comes 100 ms after the last delivered frame, so it passes only if the repeats left the rate
  // window open.
  ASSERT_TRUE(Push("/dev/video0", big));
  EXPECT_EQ(2, frames.count());
  EXPECT_EQ(1, fake.openCount("/dev/video0"));
  // A new rate is handed to the camera.
  capture.prepareWithWidth(360, 640, 10);
  EXPECT_EQ(2u, capture.cameraPreparations());
  capture.videoCaptureQueue()->sync([] {});
  // A size the smaller preset covers moves the camera to it.
  capture.prepareWithWidth(288, 352, 10);
  // The camera was already streaming at 720p, so the wait below could succeed on the old stream.
  // Draining the queue first makes sure the move to the new preset has been carried out.
  capture.videoCaptureQueue()->sync([] {});
  ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video0"); }));
  EXPECT_EQ(640, fake.format("/dev/video0").width);
  const auto small = RoomPatternYuyv(1, 640, 480);
  ASSERT_TRUE(Push("/dev/video0", small));
  ASSERT_TRUE(Push("/dev/video0", small));
  // Two frames came before the move. The first small one opens a new rate window and is dropped,
  // the second is the third delivery.
  ASSERT_EQ(3, frames.count());
  EXPECT_EQ(3u, capture.cameraPreparations());
  std::lock_guard<std::mutex> lock(frames.mu);
  EXPECT_EQ(288, frames.width);
  EXPECT_EQ(352, frames.height);
}

// The two calls differ in orientation: getRoomMaxVideoWidth gives 720 and 1280 for a camera whose
// size string is "1280x720".
TEST_F(RoomCaptureTest, TheLargestSizeIsReportedInPortrait) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 1280, 720, 30}, {kFourCcYuyv, 640, 480, 30}});
  AddCamera("/dev/video1", {{kFourCcYuyv, 640, 480, 30}});
  CameraConfig config = Config();
  config.frontNode = "/dev/video0";
  config.backNode = "/dev/video1";
  RoomVideoCapture capture(config);
  uint64_t w = 0, h = 0;
  // No camera looked for yet: the smallest.
  capture.getRoomMaxVideoWidth(&w, &h);
  EXPECT_EQ(288u, w);
  EXPECT_EQ(352u, h);
  EXPECT_EQ("352x288", capture.getVideoCaptureSupportsSize());
  capture.start(true);
  capture.prepareWithWidth(360, 640, 15);
  // Read without waiting for the stream, so the largest size has to be known as soon as prepare
  // returns.
  capture.getRoomMaxVideoWidth(&w, &h);
  EXPECT_EQ(720u, w);
  EXPECT_EQ(1280u, h);
  EXPECT_EQ("1280x720", capture.getVideoCaptureSupportsSize());
  EXPECT_EQ(platform::camera::kOrientationPortrait, capture.orientation());
  // false selects the back camera, whose only size, 640x480, is reported turned as 480 and 640.
  capture.toggleCamera(false);
  capture.getRoomMaxVideoWidth(&w, &h);
  EXPECT_EQ(480u, w);
  EXPECT_EQ(640u, h);
  EXPECT_EQ("640x480", capture.getVideoCaptureSupportsSize());
}

TEST_F(RoomCaptureTest, TheBackCameraRunsAtItsOwnPresetAndFramesKeepTheSize) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 1280, 720, 30}});
  AddCamera("/dev/video1", {{kFourCcYuyv, 640, 480, 30}});
  CameraConfig config = Config();
  config.frontNode = "/dev/video0";
  config.backNode = "/dev/video1";
  RoomFrames frames;
  RoomVideoCapture capture(config);
  capture.setDelegate(&frames);
  capture.start(true);
  // Switched before the prepare, so the front camera is not opened at all.
  capture.toggleCamera(false);
  capture.prepareWithWidth(360, 640, 15);
  capture.videoCaptureQueue()->sync([] {});
  ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video1"); }));
  EXPECT_FALSE(fake.streaming("/dev/video0"));
  EXPECT_EQ(640, fake.format("/dev/video1").width);
  const auto bytes = RoomPatternYuyv(9, 640, 480);
  ASSERT_TRUE(Push("/dev/video1", bytes));
  ASSERT_TRUE(Push("/dev/video1", bytes));
  ASSERT_EQ(1, frames.count());
  std::lock_guard<std::mutex> lock(frames.mu);
  EXPECT_EQ(360, frames.width);
  EXPECT_EQ(640, frames.height);
  // 640x480 has too few rows for 640, so the picture is scaled. The window is 480 * 360 / 640 =
  // 270 columns at full height, enlarged by 4/3 to 360x640.
  const auto r =
      servers::videopattern::CheckTestPattern(9, frames.last.data(), 360, 640, 360 * 4, 25, ShapeWindow(640, 480, 360, 640));
  EXPECT_TRUE(r.pass) << r.reason << " psnr " << r.psnr;
}

TEST_F(RoomCaptureTest, SwitchingWhileRunningKeepsThePreparedSize) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 1280, 720, 30}});
  AddCamera("/dev/video1", {{kFourCcYuyv, 1280, 720, 30}});
  CameraConfig config = Config();
  config.frontNode = "/dev/video0";
  config.backNode = "/dev/video1";
  RoomFrames frames;
  RoomVideoCapture capture(config);
  capture.setDelegate(&frames);
  capture.start(true);
  capture.prepareWithWidth(360, 640, 15);
  ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video0"); }));
  capture.toggleCamera(false);
  capture.videoCaptureQueue()->sync([] {});
  ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video1"); }));
  // The switch must also close the old camera, not just stop its stream.
  EXPECT_TRUE(WaitUntil([&] { return fake.openCount("/dev/video0") == 0; }));
  // The same values again after the switch leave the camera alone.
  capture.start(false);
  // Prepared with the values in use, after a start that names the back camera, now the current
  // one. The count stays 1, which also shows that the switch itself is not counted as a
  // preparation.
  capture.prepareWithWidth(360, 640, 15);
  EXPECT_EQ(1u, capture.cameraPreparations());
  const auto bytes = RoomPatternYuyv(11, 1280, 720);
  ASSERT_TRUE(Push("/dev/video1", bytes));
  ASSERT_TRUE(Push("/dev/video1", bytes));
  // The front camera was sent no frames, so this one is the second frame of the back camera; the
  // first opened the rate window.
  ASSERT_EQ(1, frames.count());
  std::lock_guard<std::mutex> lock(frames.mu);
  EXPECT_EQ(360, frames.width);
  EXPECT_EQ(640, frames.height);
  const auto r = servers::videopattern::CheckTestPattern(11, frames.last.data(), 360, 640, 360 * 4, 30,
                                                   servers::videopattern::CentreCropWindow(1280, 720, 360, 640));
  EXPECT_TRUE(r.pass) << r.reason << " psnr " << r.psnr;
}

// A zero width and a negative rate are each refused before the camera is touched: no preparation
// is counted and the device is never opened.
TEST_F(RoomCaptureTest, ANonsenseSizeIsRefusedWithAReason) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 1280, 720, 30}});
  RoomVideoCapture capture(Config());
  capture.start(true);
  capture.prepareWithWidth(0, 640, 15);
  capture.prepareWithWidth(360, 640, -1);
  EXPECT_EQ(0u, capture.cameraPreparations());
  EXPECT_TRUE(testing_support::CapturedLines::Contains("refused to prepare"));
  EXPECT_EQ(0, fake.openCount("/dev/video0"));
}

TEST_F(RoomCaptureTest, NoFrameReachesADelegateAfterItWasTakenAway) {
  AddCamera("/dev/video0", {{kFourCcYuyv, 1280, 720, 30}});
  RoomFrames frames;
  RoomVideoCapture capture(Config());
  capture.setDelegate(&frames);
  capture.start(true);
  capture.prepareWithWidth(360, 640, 15);
  ASSERT_TRUE(WaitUntil([&] { return fake.streaming("/dev/video0"); }));
  const auto bytes = RoomPatternYuyv(1, 1280, 720);
  ASSERT_TRUE(Push("/dev/video0", bytes));
  ASSERT_TRUE(Push("/dev/video0", bytes));
  ASSERT_EQ(1, frames.count());
  capture.setDelegate(nullptr);
  // Comes 100 ms after the delivered frame, so the rate limit would let it through; only the
  // removed delegate keeps the count at 1. The push itself succeeds, as the camera still runs.
  ASSERT_TRUE(Push("/dev/video0", bytes));
  EXPECT_EQ(1, frames.count());
  capture.stop();
  EXPECT_TRUE(WaitUntil([&] { return fake.openCount("/dev/video0") == 0; }));
}

}  // namespace roomcapture_test
