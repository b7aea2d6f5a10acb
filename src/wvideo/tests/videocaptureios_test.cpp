// The capture driver announces the format its capture parameters describe
// and passes on only pictures of exactly that size, only while running.
#include <gtest/gtest.h>

#include <vector>

#include "capencfakes.h"
#include "wvideo/videodriver.h"

namespace {

using WVideo::CVideoCaptureIOS;
using wvideo_testing::VideoLogCapture;

// Answers 7 for a picture it receives, while the driver returns 0 for a refused one, so a 7 coming
// back from WriteVideoSample shows that the sink's own result was handed through.
struct CountingSink : WVideo::CVideoDataCallback {
  int32_t OnVideoData(const uint8_t* data, uint32_t length) override {
    ++calls;
    lastLength = length;
    // Keeps the bare pointer, not the bytes. The format test compares it with the caller's buffer,
    // which proves that the driver forwards the picture without copying it.
    lastData = data;
    return 7;
  }
  int calls = 0;
  uint32_t lastLength = 0;
  const uint8_t* lastData = nullptr;
};

VideoCapParam Cap(uint32_t csp, uint32_t w, uint32_t h) {
  VideoCapParam p;
  p.nWidth = w;
  p.nHeight = h;
  p.nFrameRate = 15;
  p.nVideoCsp = csp;
  return p;
}

// An imageSize of 0 marks a format the driver cannot describe and switches the test to its refusal
// branch. The other sizes follow from the pixel layout: 640 x 480 x 4 = 1228800 for BGRA, and 640
// x 480 x 3 / 2 = 460800 for I420.
struct FormatCase {
  uint32_t csp;
  uint32_t width, height;
  uint32_t imageSize;
  uint16_t planes, bits;
  uint32_t compression;
};

class DriverFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DriverFormat, AnnouncesTheFormatAndTakesOnlyThatSize) {
  const FormatCase& c = GetParam();
  VideoLogCapture log;
  CountingSink sink;
  CVideoCaptureIOS driver;
  const VideoCapParam p = Cap(c.csp, c.width, c.height);
  // Starting succeeds even for the unknown format 99. The refusal shows up later, when pictures
  // are written.
  EXPECT_EQ(0, driver.StartCapture(&p, &sink));
  BITMAPINFOHEADER f{};
  driver.GetFormat(&f);
  EXPECT_EQ(40u, f.biSize);
  EXPECT_EQ(static_cast<int32_t>(c.width), f.biWidth);
  EXPECT_EQ(static_cast<int32_t>(c.height), f.biHeight);
  EXPECT_EQ(c.imageSize, f.biSizeImage);
  EXPECT_EQ(c.planes, f.biPlanes);
  EXPECT_EQ(c.bits, f.biBitCount);
  EXPECT_EQ(c.compression, f.biCompression);

  // The spare byte keeps the oversized write below within the buffer, and gives the zero-size case
  // a real pointer, so a refusal there cannot be due to missing data.
  std::vector<uint8_t> picture(c.imageSize + 1, 0x40);
  if (c.imageSize != 0) {
    EXPECT_EQ(7, driver.WriteVideoSample(picture.data(), c.imageSize, 123));
    EXPECT_EQ(1, sink.calls);
    EXPECT_EQ(c.imageSize, sink.lastLength);
    EXPECT_EQ(picture.data(), sink.lastData);
    // One byte short and one byte over are both refused.
    EXPECT_EQ(0, driver.WriteVideoSample(picture.data(), c.imageSize - 1, 124));
    EXPECT_EQ(0, driver.WriteVideoSample(picture.data(), c.imageSize + 1, 125));
    EXPECT_EQ(1, sink.calls);
    EXPECT_EQ(2u, log.Matching("ERR:CVideoCaptureIOS::WriteVideoSample args[").size());
  } else {
    // A format the driver cannot describe takes no picture at all, not
    // even an empty one.
    EXPECT_EQ(0, driver.WriteVideoSample(picture.data(), 1, 1));
    // Here the length equals the announced size of 0, so a plain size comparison would let the
    // picture through.
    EXPECT_EQ(0, driver.WriteVideoSample(picture.data(), 0, 1));
    EXPECT_EQ(0, sink.calls);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DriverFormat,
    ::testing::Values(FormatCase{kCspBGRA, 640, 480, 1228800, 1, 32, kFourCCBGRA},
                      FormatCase{kCspI420, 640, 480, 460800, 3, 12, kFourCCI420},
                      FormatCase{kCspNV12, 352, 288, 152064, 2, 12, kFourCCNV12},
                      FormatCase{kCspRGBA, 1280, 720, 3686400, 1, 32, kFourCCRGBA},
                      FormatCase{99, 640, 480, 0, 1, 0, 0}));

TEST(CaptureDriver, RefusesPicturesWhileStoppedAndWithoutData) {
  VideoLogCapture log;
  CountingSink sink;
  CVideoCaptureIOS driver;
  const VideoCapParam p = Cap(kCspBGRA, 640, 480);
  std::vector<uint8_t> picture(1228800, 1);
  // Not yet started.
  EXPECT_EQ(0, driver.WriteVideoSample(picture.data(), 1228800, 0));
  driver.StartCapture(&p, &sink);
  EXPECT_EQ(0, driver.WriteVideoSample(nullptr, 1228800, 0));
  EXPECT_EQ(7, driver.WriteVideoSample(picture.data(), 1228800, 0));
  driver.StopCapture();
  EXPECT_FALSE(driver.IsRunning());
  EXPECT_EQ(0, driver.WriteVideoSample(picture.data(), 1228800, 0));
  EXPECT_EQ(1, sink.calls);
  // The three logged errors are the write before the start, the one without data and the one after
  // the stop.
  EXPECT_EQ(3u, log.Matching("ERR:CVideoCaptureIOS::WriteVideoSample").size());
}

TEST(CaptureDriver, SetParamChangesTheFormatButNotTheRunningState) {
  CountingSink sink;
  CVideoCaptureIOS driver;
  const VideoCapParam vga = Cap(kCspBGRA, 640, 480);
  const VideoCapParam cif = Cap(kCspI420, 352, 288);
  driver.StartCapture(&vga, &sink);
  EXPECT_EQ(1, driver.SetParam(&cif));
  EXPECT_TRUE(driver.IsRunning());
  BITMAPINFOHEADER f{};
  driver.GetFormat(&f);
  EXPECT_EQ(352 * 288 * 3 / 2u, f.biSizeImage);
  std::vector<uint8_t> picture(1228800, 1);
  // The buffer that fitted 640 x 480 BGRA is now refused, since the size check follows the new
  // format of 152064 bytes without a restart.
  EXPECT_EQ(0, driver.WriteVideoSample(picture.data(), 1228800, 0));
  EXPECT_EQ(7, driver.WriteVideoSample(picture.data(), 352 * 288 * 3 / 2, 0));
}

}  // namespace
