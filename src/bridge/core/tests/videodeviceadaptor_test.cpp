// The video device adaptor against the process's container with a recorded
// camera: capture starts with the device's own parameters, every call finds
// the device of the moment, and camera frames written from another thread
// reach the device the adaptor last found.
#include "bridge/videodeviceadaptor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "mediaadaptorfixture.h"
#include "mediacommon/videodevice.h"

namespace bridge {
namespace {

using bridge_media_test::MediaRoomFixture;
using bridge_media_test::RecordingCamera;

class VideoDeviceAdaptorTest : public MediaRoomFixture {
 protected:
  // The camera of a room, and an adaptor over it.
  std::unique_ptr<VideoDeviceAdaptor> RoomCamera() {
    EnterRoom();
    return HasFatalFailure() ? nullptr : VideoDeviceAdaptor::initWithIndex(0);
  }
};

TEST(VideoCapEncConvertTest, OnlyTheMappedFieldsCrossAndFlagsReadAsTruth) {
  Video_CapEnc_ParamObj obj;
  obj.videoCaptureParamObj = {1, 1280, 720, 25, 2, 3, true, true, 8};
  obj.videoEncoderParamObj = {4, 2, 15, 70, 60, 512000, 30};
  ::Video_CapEnc_Param record;
  record.nProfile = 3;
  record.EncParam.nSliceMaxSize = 9;
  record.EncParam.cSvc = 1;
  record.EncParam.nEncoderFlags = 7;
  ASSERT_TRUE(ToEngineVideoCapEncParam(&obj, &record));
  EXPECT_EQ(record.nProfile, 0u);
  EXPECT_EQ(record.CapParam.nWidth, 1280u);
  EXPECT_EQ(record.CapParam.nVideoCsp, 8u);
  EXPECT_EQ(record.CapParam.bVFlip, 1);
  EXPECT_EQ(record.EncParam.nBitRate, 512000u);
  EXPECT_EQ(record.EncParam.nKeyFrameInterval, 30u);
  EXPECT_EQ(record.EncParam.nSliceMaxSize, 0u);
  EXPECT_EQ(record.EncParam.cSvc, 0);
  EXPECT_EQ(record.EncParam.nEncoderFlags, 0u);

  record.CapParam.bVideoDenoise = 2;
  record.CapParam.bVFlip = 0;
  Video_CapEnc_ParamObj back;
  ASSERT_TRUE(ToAppVideoCapEncParam(record, &back));
  EXPECT_TRUE(back.videoCaptureParamObj.bVideoDenoise);
  EXPECT_FALSE(back.videoCaptureParamObj.bVFlip);
  EXPECT_EQ(back.videoCaptureParamObj.nHeight, 720);
  EXPECT_EQ(back.videoEncoderParamObj.nVBRQuality, 70);
  EXPECT_FALSE(ToAppVideoCapEncParam(record, nullptr));
  EXPECT_FALSE(ToEngineVideoCapEncParam(nullptr, &record));
}

TEST_F(VideoDeviceAdaptorTest, WithoutADeviceNothingIsMadeOrCalled) {
  EXPECT_EQ(VideoDeviceAdaptor::initWithIndex(0), nullptr);
  auto camera = RoomCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(VideoDeviceAdaptor::initWithIndex(1), nullptr);
  EXPECT_EQ(VideoDeviceAdaptor::initWithIndex(uint64_t{1} << 32), nullptr);
}

// The device's own parameters win over the caller's, and the caller's
// object reads them afterwards.
TEST_F(VideoDeviceAdaptorTest, CaptureStartsWithTheDevicesParameters) {
  auto camera = RoomCamera();
  ASSERT_NE(camera, nullptr);
  factory_.Camera()->current.nProfile = 2;
  factory_.Camera()->current.CapParam.nWidth = 640;
  factory_.Camera()->current.CapParam.nHeight = 480;
  factory_.Camera()->current.EncParam.nBitRate = 256000;
  factory_.Camera()->current.EncParam.nEncoderProfile = 5;
  Video_CapEnc_ParamObj param;
  param.videoCaptureParamObj.nWidth = 1280;
  EXPECT_EQ(camera->startCapture(&param), 0);
  ASSERT_EQ(factory_.Camera()->started.size(), 1u);
  const ::Video_CapEnc_Param& started = factory_.Camera()->started[0];
  EXPECT_EQ(started.CapParam.nWidth, 640u);
  EXPECT_EQ(started.CapParam.nHeight, 480u);
  EXPECT_EQ(started.EncParam.nBitRate, 256000u);
  // What no app field carries starts as 0.
  EXPECT_EQ(started.nProfile, 0u);
  EXPECT_EQ(started.EncParam.nEncoderProfile, 0u);
  EXPECT_EQ(param.videoCaptureParamObj.nWidth, 640);
}

// The parameters are the camera's to give even when the room has no remote
// render manager: the call is guarded by the device it uses.
TEST_F(VideoDeviceAdaptorTest, ParametersAreReadWithoutARemoteRenderManager) {
  factory_.noRenders = true;
  auto camera = RoomCamera();
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(Box()->GetRemoteRenderManager(), nullptr);
  factory_.Camera()->current.CapParam.nFrameRate = 12;
  factory_.Camera()->getParamResult = E_FAIL;
  Video_CapEnc_ParamObj param;
  // The object is filled whatever the device answers.
  EXPECT_EQ(camera->getParam(&param), static_cast<int32_t>(E_FAIL));
  EXPECT_EQ(param.videoCaptureParamObj.nFrameRate, 12);
}

// Each call asks for the device of the moment: after the room is left the
// adaptor made in it answers without calling anything.
TEST_F(VideoDeviceAdaptorTest, AfterTheRoomTheDeviceIsNotCalled) {
  auto camera = RoomCamera();
  ASSERT_NE(camera, nullptr);
  RecordingCamera* device = factory_.Camera();
  EXPECT_EQ(camera->stopCapture(), 0);
  EXPECT_EQ(camera->getCapDevicesCount(), 1);
  Box()->DestroyComponent();
  const size_t callsInRoom = device->calls.size();
  Video_CapEnc_ParamObj param;
  param.videoCaptureParamObj.nWidth = 320;
  EXPECT_EQ(camera->stopCapture(), 1);
  EXPECT_EQ(camera->startCapture(&param), 0);
  EXPECT_EQ(camera->getParam(&param), 0);
  EXPECT_EQ(camera->getCapDevicesCount(), 0);
  EXPECT_EQ(camera->enable(true), 0);
  EXPECT_EQ(device->calls.size(), callsInRoom);
  EXPECT_TRUE(device->started.empty());
  EXPECT_EQ(param.videoCaptureParamObj.nWidth, 320);
}

TEST_F(VideoDeviceAdaptorTest, NamesAndInputTypesComeBackConverted) {
  auto camera = RoomCamera();
  ASSERT_NE(camera, nullptr);
  std::string name = "old";
  EXPECT_EQ(camera->getCapDeviceInfo(0, &name, 0), 0);
  EXPECT_EQ(name, "Front camera");

  // A name longer than the text buffer is cut between whole characters.
  factory_.cameras.cameras[0].name = std::wstring(100, L'\u20ac');
  EXPECT_EQ(camera->getCapDeviceInfo(0, &name, 0), 0);
  std::string euros;
  for (int i = 0; i < 85; ++i) euros += "\xe2\x82\xac";
  EXPECT_EQ(name, euros);
  // A failed call still replaces the text: with nothing.
  EXPECT_LT(camera->getCapDeviceInfo(5, &name, 0), 0);
  EXPECT_EQ(name, "");

  factory_.Camera()->inputType = 0xFFFFFFFFu;
  factory_.Camera()->inputName = L"Entr\u00e9e";
  int64_t type = 0;
  std::string input;
  EXPECT_EQ(camera->getVideoInputInfo(0, &input, 0, &type), 0);
  EXPECT_EQ(type, -1);
  EXPECT_EQ(input, "Entr\xc3\xa9" "e");
}

// Overlay texts go as wide text of at most 255 characters; text that is
// not UTF-8 goes as an empty text.
TEST_F(VideoDeviceAdaptorTest, OverlayTextsAreCutAndCheckedBeforeTheyGo) {
  auto camera = RoomCamera();
  ASSERT_NE(camera, nullptr);
  struct Case {
    std::string text;
    std::wstring sent;
  };
  const Case cases[] = {
      {"Ana \xe2\x82\xac", L"Ana \u20ac"},
      {std::string(300, 'x'), std::wstring(255, L'x')},
      {"bad \xff", L""},
  };
  for (const Case& c : cases) {
    factory_.Camera()->texts.clear();
    EXPECT_EQ(camera->setText2(c.text, 0x1234, 1, 2, 3, 4), 0);
    ASSERT_EQ(factory_.Camera()->texts.size(), 1u);
    EXPECT_EQ(factory_.Camera()->texts[0], c.sent);
    EXPECT_EQ(factory_.Camera()->colours[0], 0x1234u);
  }
}

// Frames are written on the camera's own thread, to the device the adaptor
// found on the main thread; once the main thread finds none, frames stop
// and the device is let go.
TEST_F(VideoDeviceAdaptorTest, CameraFramesGoFromTheCameraThreadToTheDevice) {
  auto camera = RoomCamera();
  ASSERT_NE(camera, nullptr);
  RecordingCamera* device = factory_.Camera();
  const uint32_t refsBefore = device->Refs();
  std::vector<uint8_t> frame(64 * 48 * 4, 0x80);
  std::thread::id cameraThread;
  std::vector<int64_t> results;
  std::thread queue([&] {
    cameraThread = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) {
      results.push_back(camera->writeVideoSample(i / 30.0, frame.data(), static_cast<int64_t>(frame.size())));
    }
    results.push_back(camera->writeVideoSample(0, nullptr, 16));
    results.push_back(camera->writeVideoSample(0, frame.data(), -1));
  });
  queue.join();
  EXPECT_EQ(results, (std::vector<int64_t>{0, 0, 0, 0, 0}));
  {
    std::lock_guard<std::mutex> lock(device->frameLock);
    ASSERT_EQ(device->frameSizes.size(), 3u);
    EXPECT_EQ(device->frameSizes[0], frame.size());
    EXPECT_EQ(device->frameThreads[2], cameraThread);
  }
  EXPECT_EQ(device->Refs(), refsBefore);

  Box()->DestroyComponent();
  EXPECT_EQ(camera->stopCapture(), 1);  // the main thread finds no device
  std::thread late([&] { EXPECT_EQ(camera->writeVideoSample(1, frame.data(), 16), 0); });
  late.join();
  std::lock_guard<std::mutex> lock(device->frameLock);
  EXPECT_EQ(device->frameSizes.size(), 3u);
}

class EncodedFrameSink : public IVideoDataSink {
 public:
  void OnVideoData(void*, const uint8_t*, uint32_t, bool) override {}
};

class EncodedSinkSource : public VideoDataSinkSource {
 public:
  explicit EncodedSinkSource(IVideoDataSink* sink) : sink_(sink) {}
  IVideoDataSink* getVideoDataSink() override { return sink_; }

 private:
  IVideoDataSink* sink_;
};

// A sink object's engine side is registered on the device's encoded side
// with the user data; an object without one registers nothing.
TEST_F(VideoDeviceAdaptorTest, DataSinksReachTheDevicesEncodedSide) {
  auto camera = RoomCamera();
  ASSERT_NE(camera, nullptr);
  RecordingCamera::EncodedSide& encoded = factory_.Camera()->encoded;
  EncodedFrameSink frames;
  EncodedSinkSource withSink(&frames);
  VideoDataSinkSource withoutSink;
  EXPECT_EQ(camera->addDataSink(&withoutSink, 7), 1);
  EXPECT_EQ(camera->addDataSink(nullptr, 7), 1);
  EXPECT_TRUE(encoded.sinks.empty());
  EXPECT_EQ(camera->addDataSink(&withSink, 7), 0);
  EXPECT_EQ(camera->removeDataSink(&withSink), 0);
  ASSERT_EQ(encoded.sinks.size(), 1u);
  EXPECT_EQ(encoded.sinks[0].first, &frames);
  EXPECT_EQ(encoded.sinks[0].second, reinterpret_cast<void*>(uintptr_t{7}));
  EXPECT_EQ(encoded.removed, std::vector<IVideoDataSink*>{&frames});
  // The query's reference is given back.
  EXPECT_EQ(encoded.Refs(), 1u);
}

TEST_F(VideoDeviceAdaptorTest, ReleasingTheAdaptorLetsGoOfTheDevice) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  RecordingCamera* device = factory_.Camera();
  ASSERT_NE(device, nullptr);
  const uint32_t containerRefs = device->Refs();
  auto camera = VideoDeviceAdaptor::initWithIndex(0);
  ASSERT_NE(camera, nullptr);
  EXPECT_GT(device->Refs(), containerRefs);
  camera.reset();
  EXPECT_EQ(device->Refs(), containerRefs);
}

}  // namespace
}  // namespace bridge
