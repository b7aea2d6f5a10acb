// A real camera, where the machine has one: the first V4L2 capture device
// delivers a picture of the asked size.
#include <gtest/gtest.h>

#include <atomic>

#include "../camerainput.h"
#include "platform/camera/videocapture.h"
#include "testing/temphome.h"

namespace {

// The callback comes in while the test thread polls, so the fields are atomic instead of locked.
// The size is stored before frames goes up: once the test sees the count, the size of that picture
// is already there to read.
class Counter : public platform::camera::VideoCaptureDelegate {
 public:
  void captureOutput(platform::camera::VideoCapture*, const platform::camera::PixelBuffer& p) override {
    width = p.width;
    height = p.height;
    ++frames;
  }
  std::atomic<int> frames{0};
  std::atomic<int> width{0}, height{0};
};

TEST(RealCamera, DeliversPictures) {
  const platform::camera::V4l2Io io = platform::camera::SystemV4l2Io();
  std::string node;
  for (const std::string& n : io.listNodes()) {
    platform::camera::CameraDevice d;
    if (platform::camera::ProbeV4l2Camera(io, n, &d)) {
      node = n;
      break;
    }
  }
  // A machine with no usable camera skips the test instead of failing it; node stays empty when no
  // listed device passes the probe.
  if (node.empty()) GTEST_SKIP() << "no V4L2 capture device offering YUYV or MJPEG under /dev/video*";
  platform::camera::CameraConfig config;
  config.frontNode = node;
  Counter counter;
  platform::camera::VideoCapture capture(config);
  capture.setDelegate(&counter);
  capture.start(true);
  capture.prepareWithWidth(352, 288, 15);
  // Real hardware can be slow to start, hence the long limit. On a timeout the session's own
  // failure text goes into the message.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return counter.frames >= 2; }, std::chrono::seconds(20)))
      << node << ": " << capture.mCaptureSession()->failure();
  EXPECT_EQ(352, counter.width);
  EXPECT_EQ(288, counter.height);
}

}  // namespace
