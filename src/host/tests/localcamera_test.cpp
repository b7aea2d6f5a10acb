// The local camera's pictures as the video device receives them: packed
// rows in the camera's order, the parameters kept equal to the pictures, the
// environment's choices, and a clean stop.
#include "host/localcamera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mediacommon/videodevice.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"

namespace {

using host::CameraWriteSettings;
using host::LocalCamera;

// A video device that keeps its parameters and the pictures written to it.
class RecordingDevice : public IVideoDevice {
 public:
  // The starting size of 64 x 48 differs from the pictures the tests hand in (40 x 30 and 20 x
  // 10), so such a picture fits only after the parameters have been changed through SetParam.
  RecordingDevice() {
    param.CapParam.nWidth = 64;
    param.CapParam.nHeight = 48;
    param.CapParam.nFrameRate = 30;
    param.CapParam.nVideoCsp = kCspRGB32;
  }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  // Counts down without deleting anything at zero: the tests keep the device on the stack, and
  // refs is there to be read back.
  uint32_t Release() override { return --refs; }
  uint32_t GetStmID() override { return 1; }
  uint32_t GetCapDevicesCount() override { return 1; }
  HRESULT GetCapDeviceInfo(uint32_t, wchar_t*, uint32_t) override { return E_FAIL; }
  int32_t GetCapDeviceInfo(VideoCapDeviceDesc*, int32_t) override { return 0; }
  HRESULT NotifyCapDeviceChange() override { return S_OK; }
  HRESULT StartCapture(const Video_CapEnc_Param*) override { return S_OK; }
  HRESULT StopCapture() override { return S_OK; }
  // The call is counted before it can be refused, so setParams tells how often the device was
  // asked, not how often it agreed. A refused call leaves param as it was.
  HRESULT SetParam(const Video_CapEnc_Param* p) override {
    std::lock_guard<std::mutex> g(mu);
    ++setParams;
    if (refuseParams) return E_FAIL;
    param = *p;
    return S_OK;
  }
  HRESULT GetParam(Video_CapEnc_Param* p) override {
    std::lock_guard<std::mutex> g(mu);
    *p = param;
    return S_OK;
  }
  uint32_t GetVideoInputCount() override { return 0; }
  HRESULT GetVideoInputInfo(uint32_t, wchar_t*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT Enable(bool) override { return S_OK; }
  // As the real device: a picture whose length is not the parameters' image
  // size is refused.
  HRESULT WriteVideoSample(const uint8_t* data, uint32_t size, double) override {
    std::lock_guard<std::mutex> g(mu);
    // Four bytes a pixel: a packed 40 x 30 picture has 4800 bytes, which is refused while the
    // parameters still say 64 x 48 (12288 bytes).
    if (size != param.CapParam.nWidth * param.CapParam.nHeight * 4) return E_FAIL;
    last.assign(data, data + size);
    ++written;
    return S_OK;
  }

  std::mutex mu;
  Video_CapEnc_Param param;
  bool refuseParams = false;
  int setParams = 0;
  int written = 0;
  std::vector<uint8_t> last;
  // The one reference is the test's own; a value of 2 means that the camera's writer holds the
  // device too.
  uint32_t refs = 1;
};

// A width x height picture whose every pixel says its row and column, in
// rows of stride bytes (the padding holds 0xEE).
std::vector<uint8_t> NumberedPicture(int width, int height, int stride) {
  // The stride must be at least width * 4. In a 40 x 30 picture no pixel byte equals 0xEE (x stays
  // below 40, y below 30, the others are 7 and 255), so padding copied by mistake shows up in a
  // comparison.
  std::vector<uint8_t> p(static_cast<size_t>(stride) * height, 0xEE);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows start at multiples of the stride, not of the width: with a stride of 172, pixel 2 of
      // row 1 is at 172 + 8 = 180.
      uint8_t* px = &p[static_cast<size_t>(y) * stride + x * 4];
      px[0] = static_cast<uint8_t>(x);
      px[1] = static_cast<uint8_t>(y);
      px[2] = 7;
      px[3] = 255;
    }
  return p;
}

platform::camera::CameraConfig PatternCamera() {
  platform::camera::CameraConfig config;
  config.mode = platform::camera::CameraConfig::Mode::kPattern;
  return config;
}

TEST(LocalCamera, WritesPackedRowsAndKeepsTheParametersEqualToThePictures) {
  // A packed row is 160 bytes. The strides in the cases are 160, 160, 172 and 164, so the last two
  // carry 12 and 4 bytes of padding that must not reach the device.
  struct Case {
    uint32_t csp;
    uint32_t rotation;
    int stride;  // bytes per camera row
  };
  // Both colour spaces take the camera's rows as they come (the video
  // processor reads both top-down).
  for (const Case& c : {Case{kCspRGB32, 0, 40 * 4}, Case{kCspBGRA, 0, 40 * 4}, Case{kCspBGRA, 90, 40 * 4 + 12},
                        Case{kCspRGB32, 270, 40 * 4 + 4}}) {
    SCOPED_TRACE("colour space " + std::to_string(c.csp) + ", rotation " + std::to_string(c.rotation) +
                 ", stride " + std::to_string(c.stride));
    RecordingDevice device;
    CameraWriteSettings settings;
    settings.colourSpace = c.csp;
    settings.rotation = c.rotation;
    LocalCamera camera(std::make_unique<bridge::CameraFrameWriter>(&device), settings, PatternCamera());
    const std::vector<uint8_t> picture = NumberedPicture(40, 30, c.stride);
    const platform::camera::PixelBuffer buffer{picture.data(), 40, 30, c.stride};
    // The pictures are handed in directly, without Start, and the results are read right after
    // with no waiting. The first one makes the camera change the parameters from 64 x 48; the
    // second finds them equal and is only written.
    camera.captureOutput(nullptr, buffer);
    camera.captureOutput(nullptr, buffer);
    // The parameters were set once, to the picture.
    EXPECT_EQ(1, device.setParams);
    // Width and height stay 40 and 30 even at rotation 90 or 270: the angle is passed on in the
    // parameters and the pixels are not turned.
    EXPECT_EQ(40u, device.param.CapParam.nWidth);
    EXPECT_EQ(30u, device.param.CapParam.nHeight);
    EXPECT_EQ(c.csp, device.param.CapParam.nVideoCsp);
    EXPECT_EQ(c.rotation, device.param.EncParam.nRotation);
    EXPECT_EQ(30u, device.param.CapParam.nFrameRate);  // the rest is kept
    ASSERT_EQ(2, device.written);
    EXPECT_EQ(2u, camera.PicturesWritten());
    // Stops here on a wrong size, since the row comparison below reads up to byte 29 * 160 + 160 =
    // 4800.
    ASSERT_EQ(40u * 30 * 4, device.last.size());
    for (int row = 0; row < 30; ++row) {
      ASSERT_EQ(0, std::memcmp(&device.last[static_cast<size_t>(row) * 160],
                               &picture[static_cast<size_t>(row) * c.stride], 160))
          << "row " << row;
    }
  }
}

TEST(LocalCamera, ParametersTheDeviceRefusesAreNotAskedForWithEveryPicture) {
  RecordingDevice device;
  device.refuseParams = true;
  LocalCamera camera(std::make_unique<bridge::CameraFrameWriter>(&device), CameraWriteSettings{}, PatternCamera());
  const std::vector<uint8_t> picture = NumberedPicture(40, 30, 160);
  // Only the first picture leads to a SetParam call. The next two have the size already refused,
  // so they count as refused without another request.
  for (int i = 0; i < 3; ++i) camera.captureOutput(nullptr, {picture.data(), 40, 30, 160});
  EXPECT_EQ(1, device.setParams);
  EXPECT_EQ(0, device.written);
  EXPECT_EQ(3u, camera.PicturesRefused());
  // A new size is asked for.
  const std::vector<uint8_t> other = NumberedPicture(20, 10, 80);
  // The device still refuses, so nothing is written; the second request comes from the size alone.
  camera.captureOutput(nullptr, {other.data(), 20, 10, 80});
  EXPECT_EQ(2, device.setParams);
}

TEST(LocalCamera, OpensTheCameraAtTheDevicesSizeAndLetsGoOfTheDeviceWhenStopped) {
  RecordingDevice device;
  device.param.CapParam.nWidth = 352;
  device.param.CapParam.nHeight = 288;
  CameraWriteSettings settings;
  settings.colourSpace = kCspBGRA;
  // Both counts are taken before the camera exists, so whatever it opens or starts must be gone
  // again for them to match after Stop.
  const int threadsBefore = testing_support::CountThreads();
  const int descriptorsBefore = testing_support::CountOpenDescriptors();
  {
    LocalCamera camera(std::make_unique<bridge::CameraFrameWriter>(&device), settings, PatternCamera());
    EXPECT_EQ(2u, device.refs);
    ASSERT_TRUE(camera.Start());
    // Started cameras deliver pictures in their own time, so the test polls the counter, for at
    // most 20 seconds.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return camera.PicturesWritten() >= 3; },
                                           std::chrono::milliseconds(20000)))
        << "written " << camera.PicturesWritten() << ", refused " << camera.PicturesRefused();
    // The device must be let go by Stop itself: the camera object is still alive when the count is
    // checked.
    camera.Stop();
    EXPECT_EQ(1u, device.refs);
    // The camera's threads are gone with it (a joined thread may stay listed
    // for a moment while the kernel finishes its exit).
    EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountThreads() == threadsBefore; },
                                           std::chrono::milliseconds(5000)))
        << threadsBefore << " threads before, " << testing_support::CountThreads() << " now";
    EXPECT_EQ(descriptorsBefore, testing_support::CountOpenDescriptors());
    // Read without the device's lock, which relies on no picture being written any more after
    // Stop.
    const int written = device.written;
    EXPECT_EQ(static_cast<uint64_t>(written), camera.PicturesWritten());
    camera.Stop();  // again: nothing
    // A second release would have brought the count to 0.
    EXPECT_EQ(1u, device.refs);
  }
  // The colour space changed from the device's first one while the size did not, so the pictures
  // came at the size the device had asked for.
  EXPECT_EQ(352u, device.param.CapParam.nWidth);
  EXPECT_EQ(288u, device.param.CapParam.nHeight);
  EXPECT_EQ(kCspBGRA, device.param.CapParam.nVideoCsp);
}

TEST(LocalCamera, StartNeedsTheDevicesSize) {
  RecordingDevice device;
  // One zero side is enough; the height is still 48.
  device.param.CapParam.nWidth = 0;
  LocalCamera camera(std::make_unique<bridge::CameraFrameWriter>(&device), CameraWriteSettings{}, PatternCamera());
  EXPECT_FALSE(camera.Start());
}

TEST(CameraWriteSettings, FromTheEnvironment) {
  struct Case {
    const char* csp;
    const char* rotation;
    uint32_t wantCsp;
    uint32_t wantRotation;
    size_t errors;
  };
  // Each variable is judged alone: with "180" for both, the colour space falls back to 8 with one
  // error while the rotation is taken. A number must match exactly, so "12x", "00012" and "90 "
  // with its trailing space are all refused. Unset and empty give the defaults 8 and 0 without an
  // error.
  const Case cases[] = {
      {nullptr, nullptr, 8, 0, 0}, {"", "", 8, 0, 0},      {"12", "90", 12, 90, 0}, {"8", "270", 8, 270, 0},
      {"180", "180", 8, 180, 1},   {"12x", "0", 8, 0, 1},  {"7", "45", 8, 0, 2},    {"-12", "-90", 8, 0, 2},
      {"00012", "360", 8, 0, 2},   {"BGRA", "90 ", 8, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.csp ? c.csp : "(unset)") + " / " + (c.rotation ? c.rotation : "(unset)"));
    // A null value stands for an unset variable, as getenv would report it.
    std::map<std::string, const char*> env{{"KORVANA_CAMERA_CSP", c.csp}, {"KORVANA_CAMERA_ROTATION", c.rotation}};
    std::vector<std::string> errors;
    const CameraWriteSettings s =
        host::CameraWriteSettingsFrom([&](const char* name) { return env[name]; }, &errors);
    EXPECT_EQ(c.wantCsp, s.colourSpace);
    EXPECT_EQ(c.wantRotation, s.rotation);
    EXPECT_EQ(c.errors, errors.size());
    for (const std::string& e : errors) EXPECT_NE(std::string::npos, e.find(" ignored: ")) << e;
  }
}

}  // namespace
