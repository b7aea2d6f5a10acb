// The camera frame writer against the process's container with a recorded
// camera: it finds the room's device of an index and holds it, reads the
// capture size, sets size, colour space and rotation keeping the rest of
// the parameters, and hands pictures over from the camera's thread.
#include "bridge/cameraframewriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "mediaadaptorfixture.h"

namespace bridge {
namespace {

using bridge_media_test::MediaRoomFixture;
using bridge_media_test::RecordingCamera;

// The writer member is destroyed after TearDown has run, so its hold on the camera lasts until
// then.
class CameraFrameWriterTest : public MediaRoomFixture {
 protected:
  // The room's camera and a writer over it.
  void SetUpRoomCamera() {
    // These assertions only leave this helper, so each test wraps the call to stop as well.
    ASSERT_NO_FATAL_FAILURE(EnterRoom());
    camera_ = factory_.Camera();
    ASSERT_NE(camera_, nullptr);
    // Must come after entering the room: before that, no device is found for index 0.
    writer_ = CameraFrameWriter::forDeviceIndex(0);
    ASSERT_NE(writer_, nullptr);
  }
  RecordingCamera* camera_ = nullptr;
  std::unique_ptr<CameraFrameWriter> writer_;
};

TEST_F(CameraFrameWriterTest, FindsTheRoomsDeviceOfAnIndexAndHoldsItWhileItLives) {
  EXPECT_EQ(CameraFrameWriter::forDeviceIndex(0), nullptr);  // no room yet
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  RecordingCamera* camera = factory_.Camera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(CameraFrameWriter::forDeviceIndex(1), nullptr);
  // Cut to 32 bits this index would be 0 and find the camera; null shows that the full value
  // counts.
  EXPECT_EQ(CameraFrameWriter::forDeviceIndex(uint64_t{1} << 32), nullptr);
  // Others may hold the camera as well, so the count is compared with this start and not with a
  // fixed number.
  const uint32_t refsBefore = camera->Refs();
  {
    std::unique_ptr<CameraFrameWriter> writer = CameraFrameWriter::forDeviceIndex(0);
    ASSERT_NE(writer, nullptr);
    // The writer takes one reference and gives it back when the scope ends.
    EXPECT_EQ(camera->Refs(), refsBefore + 1);
  }
  EXPECT_EQ(camera->Refs(), refsBefore);
}

TEST_F(CameraFrameWriterTest, TheCaptureSizeNeedsParametersWithASize) {
  ASSERT_NO_FATAL_FAILURE(SetUpRoomCamera());
  RecordingCamera* camera = camera_;
  CameraFrameWriter* writer = writer_.get();
  struct Case {
    uint32_t width;
    uint32_t height;
    HRESULT result;
    bool answered;
  };
  // A size counts only if the read succeeds and both sides are above zero. The last case has a
  // valid size but a failed read, so the stored numbers alone are not enough.
  for (const Case& c : {Case{640, 360, S_OK, true}, Case{0, 360, S_OK, false}, Case{640, 0, S_OK, false},
                        Case{640, 360, E_FAIL, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " result " + std::to_string(c.result));
    camera->current.CapParam.nWidth = c.width;
    camera->current.CapParam.nHeight = c.height;
    camera->current.CapParam.nFrameRate = 25;
    camera->getParamResult = c.result;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t rate = 1;
    EXPECT_EQ(writer->captureSize(&width, &height, &rate), c.answered);
    if (c.answered) {
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
      EXPECT_EQ(rate, 25u);
    }
  }
}

TEST_F(CameraFrameWriterTest, SetsSizeColourSpaceAndRotationKeepingTheRest) {
  ASSERT_NO_FATAL_FAILURE(SetUpRoomCamera());
  RecordingCamera* camera = camera_;
  CameraFrameWriter* writer = writer_.get();
  camera->current.CapParam.nWidth = 640;
  camera->current.CapParam.nHeight = 360;
  camera->current.CapParam.nVideoCsp = kCameraCspRGB32;
  camera->current.CapParam.nFrameRate = 25;
  camera->current.EncParam.nBitRate = 512000;
  camera->current.EncParam.nRotation = 0;
  // All four values match here; each of the three checks after it changes a single one, so every
  // value is shown to count by itself.
  EXPECT_TRUE(writer->hasParameters(640, 360, kCameraCspRGB32, 0));
  EXPECT_FALSE(writer->hasParameters(640, 360, kCameraCspRGB32, 90));
  EXPECT_FALSE(writer->hasParameters(640, 360, kCameraCspBGRA, 0));
  EXPECT_FALSE(writer->hasParameters(320, 360, kCameraCspRGB32, 0));
  // The new values are laid over the parameters read from the camera. That is why the rate of 25
  // and the bit rate of 512000, which are not passed in, must come out unchanged below.
  ASSERT_TRUE(writer->setParameters(320, 240, kCameraCspBGRA, 90));
  ASSERT_FALSE(camera->setParams.empty());
  const Video_CapEnc_Param& set = camera->setParams.back();
  EXPECT_EQ(set.CapParam.nWidth, 320u);
  EXPECT_EQ(set.CapParam.nHeight, 240u);
  EXPECT_EQ(set.CapParam.nVideoCsp, kCameraCspBGRA);
  EXPECT_EQ(set.EncParam.nRotation, 90u);
  EXPECT_EQ(set.CapParam.nFrameRate, 25u);
  EXPECT_EQ(set.EncParam.nBitRate, 512000u);
  // Without parameters nothing is set.
  camera->getParamResult = E_FAIL;
  // With the read failing there is nothing to lay the new values over, so the number of sets must
  // not grow.
  const size_t setsBefore = camera->setParams.size();
  EXPECT_FALSE(writer->setParameters(320, 240, kCameraCspBGRA, 90));
  EXPECT_FALSE(writer->hasParameters(640, 360, kCameraCspRGB32, 0));
  EXPECT_EQ(camera->setParams.size(), setsBefore);
}

TEST_F(CameraFrameWriterTest, PicturesGoToTheDeviceFromTheCamerasThread) {
  ASSERT_NO_FATAL_FAILURE(SetUpRoomCamera());
  RecordingCamera* camera = camera_;
  CameraFrameWriter* writer = writer_.get();
  // 4 by 4 pixels at 4 bytes each make the 64 bytes expected below.
  const std::vector<uint8_t> picture(4 * 4 * 4, 0x5A);
  // Both flags start opposite to the expected answers, so a write that never ran would fail the
  // test.
  bool written = false;
  bool missing = true;
  std::thread cameraThread([&] {
    written = writer->write(picture.data(), static_cast<uint32_t>(picture.size()), 1.5);
    missing = writer->write(nullptr, 64, 1.5);
  });
  // Read before the join, because a joined thread no longer reports its id.
  const std::thread::id cameraId = cameraThread.get_id();
  // After the join both flags can be read without a lock.
  cameraThread.join();
  EXPECT_TRUE(written);
  EXPECT_FALSE(missing);
  std::lock_guard<std::mutex> lock(camera->frameLock);
  // A single entry: the call without a picture never reached the camera.
  EXPECT_EQ(camera->frameSizes, (std::vector<uint32_t>{64}));
  ASSERT_EQ(camera->frameThreads.size(), 1u);
  EXPECT_EQ(camera->frameThreads[0], cameraId);
}

}  // namespace
}  // namespace bridge
