// The local camera's view model with a recording audio-video service, video
// device and camera: parameters on entering a room and when the room sets
// them, camera switching and rotation, the substitute picture, the frame path
// (network setting, stride, time stamps, the still picture while the
// broadcast is off) and, end to end, the pattern camera's frames reaching the
// video device at the prepared size.
#include "screens/room/localvideo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "platform/resources.h"
#include "platform/userdefaults.h"
#include "platform/video/nativeview.h"
#include "screens/room/videoparams.h"
#include "services/avservice.h"
#include "testing/temphome.h"
#include "servers/videopattern/videopattern.h"
#include "testing/avservicefakes.h"

namespace localvideo_test {

using bridge::VideoParamObj;
using platform::camera::PixelBuffer;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using room::MyVideoViewModel;

// Sets size, rate and bit rate; the other fields, the rotation angle among them, keep the defaults
// of VideoParamObj.
VideoParamObj CamParam(int32_t w, int32_t h, int32_t fps, int32_t bitrate) {
  VideoParamObj p;
  p.nWidth = w;
  p.nHeigth = h;
  p.nFrameRate = fps;
  p.nBitrate = bitrate;
  return p;
}

// The client configuration's video parameters: what is applied is read back.
class CamAVDevices : public testing_support::QuietAVDevices {
 public:
  // Hands out the stored parameters whatever the second argument is, and always reports success.
  bool ReadVideoParam(VideoParamObj* param, uint8_t) override {
    std::lock_guard<std::mutex> lock(mu);
    *param = video;
    return true;
  }
  // Keeps a copy in the history and also makes it the current configuration, so the next
  // ReadVideoParam starts from the adjusted values and not from those the test configured.
  bool applyVideoParam(VideoParamObj* param) override {
    std::lock_guard<std::mutex> lock(mu);
    applied.push_back(*param);
    video = *param;
    return true;
  }

  // Guards both fields below; the fixture's helpers take it too.
  std::mutex mu;
  VideoParamObj video;
  std::vector<VideoParamObj> applied;
};

class CamAVLinks : public testing_support::QuietAVLinks {
 public:
  bool networkSettingReceive() override { return receive; }
  Observable<bool> networkSettingReceiveValues() override {
    // The subject alone remembers nothing, so the current value is sent first and changes follow.
    // The inner subscription is handed to the subscriber as cleanup and ends with it. The lambda
    // holds a bare this, so the links must outlive their subscribers.
    return Observable<bool>::Create([this](const SubscriberPtr<bool>& s) {
      s->SendNext(receive);
      s->AddCleanup(receiveChanges.Subscribe([s](const bool& v) { s->SendNext(v); }));
    });
  }
  void SetReceive(bool v) {
    // Stored before it is announced, so a handler that asks networkSettingReceive() during the
    // notification gets the new value.
    receive = v;
    receiveChanges.OnNext(v);
  }
  bool receive = true;
  platform::reactive::Subject<bool> receiveChanges;
};

// The video device: every call written down, every frame copied.
class CamVideoDevice : public room::LocalVideoDevice {
 public:
  struct Write {
    double time = 0;
    std::vector<uint8_t> bytes;
  };
  int64_t startCapture(bridge::Video_CapEnc_ParamObj* p) override {
    calls.push_back("startCapture " + std::to_string(p->videoCaptureParamObj.nWidth));
    return 0;
  }
  int64_t stopCapture() override {
    calls.push_back("stopCapture");
    return 0;
  }
  int64_t getParam(bridge::Video_CapEnc_ParamObj* p) override {
    calls.push_back("getParam");
    // Differs from the widths of 360 the tests configure, so a later "startCapture 640" shows that
    // the parameters read here were handed back.
    p->videoCaptureParamObj.nWidth = 640;
    return 0;
  }
  void followFrameSize(int32_t w, int32_t h, int32_t r) override {
    calls.push_back("followFrameSize " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(r));
  }
  // Runs in three steps: report the entry, wait while hold is set, then copy the bytes and store
  // them. A test can thus keep a write open and change the view model meanwhile.
  int64_t writeVideoSample(double time, const uint8_t* buffer, int64_t size) override {
    {
      std::unique_lock<std::mutex> lock(mu);
      // Counted before the wait, otherwise WaitEntered could not return while the write is held.
      ++entered;
      changed.notify_all();
      // Waiting gives up the mutex, which lets Release take it and clear hold.
      changed.wait(lock, [&] { return !hold; });
    }
    // Read only now: a picture freed while the write was held shows here.
    Write w{time, std::vector<uint8_t>(buffer, buffer + size)};
    std::lock_guard<std::mutex> lock(mu);
    writes.push_back(std::move(w));
    changed.notify_all();
    return 0;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return writes.size();
  }
  // Returns a copy, since a later write may move the vector's elements. There must have been at
  // least one write.
  Write last() {
    std::lock_guard<std::mutex> lock(mu);
    return writes.back();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    hold = false;
    changed.notify_all();
  }
  // Gives up after ten seconds without saying so; the test then simply goes on.
  void WaitEntered(int n) {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= n; });
  }

  std::vector<std::string> calls;  // main thread
  std::mutex mu;
  std::condition_variable changed;
  bool hold = false;
  int entered = 0;
  std::vector<Write> writes;
};

// The camera: calls written down, nothing opened.
class CamCapture : public platform::camera::RoomVideoCapture {
 public:
  // The base is built with its mode off; the overrides below record the calls in its place.
  CamCapture() : RoomVideoCapture(Off()) {}
  static platform::camera::CameraConfig Off() {
    platform::camera::CameraConfig c;
    c.mode = platform::camera::CameraConfig::Mode::kOff;
    return c;
  }
  // Besides being recorded, this call is passed on to the base, unlike the other overrides.
  void setDelegate(platform::camera::VideoCaptureDelegate* d) override {
    calls.push_back(d ? "setDelegate" : "setDelegate(none)");
    RoomVideoCapture::setDelegate(d);
  }
  void start(bool front) override { calls.push_back(front ? "start front" : "start back"); }
  void prepareWithWidth(int w, int h, int fps) override {
    calls.push_back("prepare " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(fps));
  }
  void setPreview(platform::camera::CameraPreview* view) override {
    calls.push_back(view ? "setPreview" : "setPreview(none)");
  }
  void toggleCamera(bool front) override { calls.push_back(front ? "toggle front" : "toggle back"); }
  void getRoomMaxVideoWidth(uint64_t* w, uint64_t* h) override {
    *w = 480;
    *h = 640;
  }
  // Width before height, with the longer side first. Tests change the text to play a smaller
  // camera.
  std::string getVideoCaptureSupportsSize() override { return largest; }
  void stop() override { calls.push_back("stop"); }
  void startSessionRunning() override { calls.push_back("startSessionRunning"); }
  void stopSessionRunning() override { calls.push_back("stopSessionRunning"); }
  std::string largest = "1280x720";
  std::vector<std::string> calls;
};

class LocalVideoTest : public ::testing::Test {
 protected:
  // The service is built anew for each test from the recording devices and links, with a camera
  // present; tests clear hasCamera to see calls ignored.
  void SetUp() override {
    services::AVServiceParts parts;
    parts.devices = devices_;
    parts.links = links_;
    av_ = services::AVService::create(*hub_, parts);
    av_->hasCamera = true;
  }
  // The view models are locals of the test bodies, so they are already gone when the service is
  // shut down.
  void TearDown() override { av_->destory(); }

  MyVideoViewModel::Links Links() {
    MyVideoViewModel::Links l;
    l.av = av_;
    l.hub = hub_;
    l.currentRoomId = [this] { return roomId_; };
    l.defaults = &defaults_;
    // Ownership goes to the view model, while device_ keeps a bare pointer for looking at the
    // calls. It is null before a view model is built and must not be used after that one is gone;
    // capture_ works the same way.
    l.makeVideoDevice = [this] {
      auto d = std::make_unique<CamVideoDevice>();
      device_ = d.get();
      return d;
    };
    l.makeCapture = [this] {
      auto c = std::make_unique<CamCapture>();
      capture_ = c.get();
      return c;
    };
    l.orientation = [this] { return orientation_.load(); };
    // A fixed clock in milliseconds, so the time stamp of a written frame can be compared exactly.
    l.wallClockMs = [] { return 1700000000123.0; };
    return l;
  }
  // Changes what is read next without adding to the applied history, so AppliedCount() stays as it
  // was.
  void Configure(const VideoParamObj& p) {
    std::lock_guard<std::mutex> lock(devices_->mu);
    devices_->video = p;
  }
  // Needs an earlier apply, because back() on an empty vector is undefined.
  VideoParamObj LastApplied() {
    std::lock_guard<std::mutex> lock(devices_->mu);
    return devices_->applied.back();
  }
  size_t AppliedCount() {
    std::lock_guard<std::mutex> lock(devices_->mu);
    return devices_->applied.size();
  }

  // Must stay above defaults_, whose initializer uses its path; members are built in the order of
  // declaration.
  testing_support::TempHome home_;
  platform::UserDefaults defaults_{home_.path() + "userdefaults.json"};
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  std::shared_ptr<CamAVDevices> devices_ = std::make_shared<CamAVDevices>();
  std::shared_ptr<CamAVLinks> links_ = std::make_shared<CamAVLinks>();
  std::shared_ptr<services::AVService> av_;
  uint64_t roomId_ = 4242;
  std::atomic<int64_t> orientation_{room::kOrientationPortrait};
  CamVideoDevice* device_ = nullptr;
  CamCapture* capture_ = nullptr;
};

// B, G, R, A of the picture at (x, y).
std::vector<int> PixelAt(const room::SubstitutePicture& p, int x, int y) {
  // Rows are packed, four bytes a pixel. In a picture 480 wide, (4, 4) begins at byte (4 * 480 +
  // 4) * 4 = 7696.
  const uint8_t* px = p.bgra.data() + (static_cast<size_t>(y) * p.width + x) * 4;
  return {px[0], px[1], px[2], px[3]};
}

// Allows a difference of 3 in each channel, so slight rounding in drawing or scaling does not fail
// the test. Both vectors need four entries.
bool NearPixel(const std::vector<int>& got, const std::vector<int>& want) {
  for (size_t i = 0; i < 4; ++i) {
    if (std::abs(got[i] - want[i]) > 3) return false;
  }
  return true;
}

// The saved parameters live in a fresh temporary home, so this room has none yet and the
// configured 720x1280 at 30 is itself adjusted, to 480x640 at 15.
TEST_F(LocalVideoTest, EnteringANewRoomStartsTheFrontCameraWithAdjustedParameters) {
  Configure(CamParam(720, 1280, 30, 1000000));
  MyVideoViewModel vm(Links());
  vm.initMyVideoData();
  const VideoParamObj applied = LastApplied();
  EXPECT_EQ(480, applied.nWidth);
  EXPECT_EQ(640, applied.nHeigth);
  EXPECT_EQ(15, applied.nFrameRate);
  EXPECT_EQ(359706, applied.nBitrate);
  // The camera is prepared with the adjusted values, and the delegate is in place before it
  // starts.
  const std::vector<std::string> camera = {"setDelegate", "start front", "prepare 480x640 15"};
  EXPECT_EQ(camera, capture_->calls);
  EXPECT_EQ(std::vector<std::string>{"followFrameSize 480x640 0"}, device_->calls);
  EXPECT_TRUE(vm.videoCaptureParam().has_value());
  // The still picture "disable" in the judged size, bytes B, G, R, A.
  ASSERT_NE(nullptr, vm.imageRef());
  EXPECT_EQ("disable", vm.imageRef()->name);
  const auto still = vm.imagePixelBuffer();
  ASSERT_NE(nullptr, still);
  EXPECT_EQ(480, still->width);
  EXPECT_EQ(640, still->height);
  EXPECT_TRUE(NearPixel(PixelAt(*still, 4, 4), {0x42, 0x30, 0x26, 0xff}));      // background 263042
  EXPECT_TRUE(NearPixel(PixelAt(*still, 144, 294), {0xff, 0xff, 0xff, 0xff}));  // the camera's body
  EXPECT_TRUE(NearPixel(PixelAt(*still, 245, 320), {0xb5, 0xb0, 0xad, 0xff}));  // the slash, adb0b5
}

TEST_F(LocalVideoTest, PreparingGivesThePreviewHostOnceAndReportsTheLargestSize) {
  Configure(CamParam(360, 640, 15, 300000));
  MyVideoViewModel vm(Links());
  vm.setPreView(platform::video::NativeView::Create(platform::video::Rect{0, 0, 90, 160}));
  capture_->calls.clear();
  // The first call hands over the preview and clears isFirstStart; the second repeats the rest
  // without it. On this path the delegate is set after the camera is prepared, whereas
  // initMyVideoData sets it before the start.
  vm.prepareAndStartVideoCaptureParam();
  vm.prepareAndStartVideoCaptureParam();
  const std::vector<std::string> calls = {"setPreview",  "start front", "prepare 360x640 15", "setDelegate",
                                          "start front", "prepare 360x640 15", "setDelegate"};
  EXPECT_EQ(calls, capture_->calls);
  EXPECT_FALSE(vm.isFirstStart);
  // These are the numbers the recording camera gives in getRoomMaxVideoWidth, passed on to the
  // service.
  EXPECT_EQ(480u, av_->videoMaxWidth());
  EXPECT_EQ(640u, av_->videoMaxHeight());
  // Portrait: no rotation.
  EXPECT_EQ(0, LastApplied().rotationAngle);
  // Without a camera nothing happens.
  av_->hasCamera = false;
  capture_->calls.clear();
  const size_t applied = AppliedCount();
  vm.prepareAndStartVideoCaptureParam();
  EXPECT_TRUE(capture_->calls.empty());
  EXPECT_EQ(applied, AppliedCount());
}

TEST_F(LocalVideoTest, RoomSetParametersAreFittedBandedSavedAndApplied) {
  Configure(CamParam(360, 640, 15, 300000));
  MyVideoViewModel vm(Links());
  vm.initMyVideoData();
  capture_->calls.clear();
  // The result is checked on the next line without waiting, so the handler has to run inside
  // OnNext. The camera's 1280x720 held upright is 720x1280, which is what the requested 1080x1920
  // comes down to.
  hub_->signalSetVideoParamByRemote.OnNext(CamParam(1080, 1920, 15, 2000000));
  const VideoParamObj applied = LastApplied();
  EXPECT_EQ(720, applied.nWidth);
  EXPECT_EQ(1280, applied.nHeigth);
  EXPECT_EQ(935236, applied.nBitrate);
  // What is saved is the fitted result, with its lowered bit rate, and not what the room asked
  // for.
  const auto saved = room::LoadSavedVideoParam(defaults_);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((room::SavedVideoParam{720, 1280, 15, 935236}), *saved);
  EXPECT_EQ(4242, room::SavedVideoParamRoomId(defaults_));
  // The capture runs with the new parameters; the picture follows the size.
  EXPECT_NE(std::find(capture_->calls.begin(), capture_->calls.end(), "prepare 720x1280 15"), capture_->calls.end());
  ASSERT_NE(nullptr, vm.imagePixelBuffer());
  EXPECT_EQ(720, vm.imagePixelBuffer()->width);
  EXPECT_EQ(1280, vm.imagePixelBuffer()->height);

  // A camera whose largest preset is 352x288.
  capture_->largest = "352x288";
  // Held upright, 352x288 is 288x352, so the requested 480x640 is brought down to that.
  hub_->signalSetVideoParamByRemote.OnNext(CamParam(480, 640, 15, 300000));
  EXPECT_EQ(288, LastApplied().nWidth);
  EXPECT_EQ(352, LastApplied().nHeigth);
  EXPECT_EQ(232330, LastApplied().nBitrate);

  // Back in this room later: the saved size is used.
  VideoParamObj again = CamParam(360, 640, 15, 300000);
  // The room id is still 4242, the one stored with the parameters, so the width of 360 passed in
  // is replaced by the saved 288.
  vm.enterMeetingRoomJudgeVideoParam(&again);
  EXPECT_EQ(288, again.nWidth);

  // Without a camera the room's parameters do nothing.
  av_->hasCamera = false;
  const size_t applies = AppliedCount();
  hub_->signalSetVideoParamByRemote.OnNext(CamParam(720, 1280, 15, 900000));
  EXPECT_EQ(applies, AppliedCount());
  // The saved parameters are left alone as well, not just the applied ones.
  EXPECT_EQ(288, room::LoadSavedVideoParam(defaults_)->nWidth);
}

TEST_F(LocalVideoTest, SwitchingCamerasAndTurningChangeTheRotationAndPicture) {
  Configure(CamParam(360, 640, 15, 300000));
  MyVideoViewModel vm(Links());
  vm.initMyVideoData();
  capture_->calls.clear();
  const size_t applies = AppliedCount();
  // The camera in use already: nothing.
  vm.switchCameraSignal.OnNext(0);
  EXPECT_TRUE(capture_->calls.empty());
  EXPECT_EQ(applies, AppliedCount());
  // On this signal 0 selects the front camera and 1 the back one. In portrait both give a rotation
  // of 0 and the plain picture.
  vm.switchCameraSignal.OnNext(1);
  EXPECT_FALSE(vm.isFront);
  EXPECT_EQ(std::vector<std::string>{"toggle back"}, capture_->calls);
  EXPECT_EQ(0, LastApplied().rotationAngle);
  EXPECT_EQ("disable", vm.imageRef()->name);
  // Landscape right with the front camera: rotated by 90, "disable_left".
  vm.switchCameraSignal.OnNext(0);
  // Changing the atomic notifies nobody; the new orientation counts once changeVideoParameters()
  // asks for it.
  orientation_ = room::kOrientationLandscapeRight;
  vm.changeVideoParameters();
  EXPECT_EQ(90, LastApplied().rotationAngle);
  EXPECT_EQ("disable_left", vm.imageRef()->name);
  ASSERT_NE(nullptr, vm.imagePixelBuffer());
  // Turning picks another picture and another angle, but the picture keeps the upright 360x640.
  EXPECT_EQ(360, vm.imagePixelBuffer()->width);
  EXPECT_EQ(640, vm.imagePixelBuffer()->height);
  // The switch applies the new angle by itself: in the same orientation the back camera gives 270
  // where the front one gave 90.
  vm.switchCameraSignal.OnNext(1);
  EXPECT_EQ(270, LastApplied().rotationAngle);
  EXPECT_EQ("disable_right", vm.imageRef()->name);
  // Without a camera a switch does nothing.
  av_->hasCamera = false;
  capture_->calls.clear();
  vm.switchCameraSignal.OnNext(0);
  EXPECT_TRUE(capture_->calls.empty());
  EXPECT_FALSE(vm.isFront);
}

TEST_F(LocalVideoTest, FramesAreWrittenPackedWithTheFractionOfTheirSecond) {
  Configure(CamParam(360, 640, 15, 300000));
  MyVideoViewModel vm(Links());
  // 4 x 3 pixels in rows of 6 pixels: the padding must not reach the device.
  const int w = 4, h = 3, stride = 24;
  // A row is 16 bytes of pixels and 8 of padding. Pixel bytes run from 0 to 2 * 16 + 15 = 47, so
  // 0xEE can come from padding alone, and each pixel byte is unique, which shows up any shifted
  // row.
  std::vector<uint8_t> buffer(static_cast<size_t>(stride) * h, 0xEE);
  std::vector<uint8_t> packed;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w * 4; ++x) {
      buffer[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(y * 16 + x);
      packed.push_back(static_cast<uint8_t>(y * 16 + x));
    }
  }
  vm.captureOutput(nullptr, PixelBuffer{buffer.data(), w, h, stride});
  ASSERT_EQ(1u, device_->count());
  EXPECT_EQ(packed, device_->last().bytes);
  // 1700000000123 milliseconds divided by 1000; the .123 would be lost if the time were cut to
  // whole seconds.
  EXPECT_DOUBLE_EQ(1700000000.123, device_->last().time);
  // Packed frames pass as they are.
  vm.captureOutput(nullptr, PixelBuffer{packed.data(), w, h, w * 4});
  ASSERT_EQ(2u, device_->count());
  EXPECT_EQ(packed, device_->last().bytes);
  // The network setting forbids video: dropped before the device.
  links_->SetReceive(false);
  EXPECT_FALSE(vm.networkSettingReceive());
  vm.captureOutput(nullptr, PixelBuffer{packed.data(), w, h, w * 4});
  EXPECT_EQ(2u, device_->count());
  // Allowed again, so that the next two frames are dropped for their buffers and not for the
  // network setting.
  links_->SetReceive(true);
  // A buffer whose rows are shorter than its width is dropped.
  vm.captureOutput(nullptr, PixelBuffer{packed.data(), w, h, w * 2});
  // Sizes and stride are fine here; the null data alone must stop the frame.
  vm.captureOutput(nullptr, PixelBuffer{nullptr, w, h, w * 4});
  EXPECT_EQ(2u, device_->count());
}

TEST_F(LocalVideoTest, WhileTheBroadcastIsOffTheStillPictureIsSent) {
  Configure(CamParam(360, 640, 15, 300000));
  MyVideoViewModel vm(Links());
  vm.initMyVideoData();
  av_->disableBroadcastVideo = true;
  // 16 * 16 * 4 = 1024 bytes, far from the still picture's 921600, so the two cannot be confused
  // at the device.
  std::vector<uint8_t> camera(16 * 16 * 4, 0x11);
  vm.captureOutput(nullptr, PixelBuffer{camera.data(), 16, 16, 64});
  ASSERT_EQ(1u, device_->count());
  const auto still = vm.imagePixelBuffer();
  ASSERT_NE(nullptr, still);
  EXPECT_EQ(still->bgra, device_->last().bytes);
  EXPECT_EQ(360u * 640u * 4u, device_->last().bytes.size());
}

TEST_F(LocalVideoTest, WithoutThePictureNothingIsSentWhileTheBroadcastIsOff) {
  Configure(CamParam(360, 640, 15, 300000));
  MyVideoViewModel::Links links = Links();
  // An empty folder makes the picture fail to load, leaving both the reference and the pixels
  // null.
  links.imagesFolder = home_.path();  // no pictures here
  MyVideoViewModel vm(links);
  vm.initMyVideoData();
  EXPECT_EQ(nullptr, vm.imageRef());
  EXPECT_EQ(nullptr, vm.imagePixelBuffer());
  av_->disableBroadcastVideo = true;
  std::vector<uint8_t> camera(16 * 16 * 4, 0x11);
  vm.captureOutput(nullptr, PixelBuffer{camera.data(), 16, 16, 64});
  // The camera's own frame must not go out in place of the absent picture, since the user has
  // turned the broadcast off.
  EXPECT_EQ(0u, device_->count());
}

TEST_F(LocalVideoTest, AReplacedStillPictureLivesUntilItsWriteEnds) {
  Configure(CamParam(360, 640, 15, 300000));
  MyVideoViewModel vm(Links());
  vm.initMyVideoData();
  av_->disableBroadcastVideo = true;
  // A weak pointer, so the test itself does not keep the picture alive and expired() tells whether
  // anyone else does.
  std::weak_ptr<const room::SubstitutePicture> old = vm.imagePixelBuffer();
  // Copied now, because the picture will be gone by the time the bytes are compared.
  const std::vector<uint8_t> oldBytes = old.lock()->bgra;
  // Set without the mutex, so it has to come before the frame thread starts.
  device_->hold = true;
  std::vector<uint8_t> camera(16 * 16 * 4, 0x11);
  // The frame queue is in the middle of writing the picture...
  std::thread frameQueue([&] { vm.captureOutput(nullptr, PixelBuffer{camera.data(), 16, 16, 64}); });
  // Without this wait the replacement could happen before the frame picked up its picture, and the
  // new one would be written.
  device_->WaitEntered(1);
  // ...when the main thread replaces it.
  Configure(CamParam(240, 320, 15, 150000));
  vm.changeVideoParameters();
  ASSERT_NE(nullptr, vm.imagePixelBuffer());
  EXPECT_EQ(240, vm.imagePixelBuffer()->width);
  // The view model has moved on to the new picture, so the write in progress is what still holds
  // the old one.
  EXPECT_FALSE(old.expired());
  device_->Release();
  // The frame's reference is dropped by the time captureOutput returns, so expiry can be checked
  // only after the join.
  frameQueue.join();
  EXPECT_TRUE(old.expired());
  ASSERT_EQ(1u, device_->count());
  // The device copied the bytes after the release, so equality shows the old buffer stayed intact
  // through the replacement.
  EXPECT_EQ(oldBytes, device_->last().bytes);
}

TEST_F(LocalVideoTest, StoppingAndRestartingTheDeviceAndTheSession) {
  Configure(CamParam(360, 640, 15, 300000));
  MyVideoViewModel vm(Links());
  vm.initMyVideoData();
  // Drops the calls made by initMyVideoData, leaving the stop and the restart alone in the list.
  device_->calls.clear();
  capture_->calls.clear();
  vm.stopVideoDeviceCapture();
  // The parameters read before the stop are the ones it starts with again.
  vm.startVideoDeviceCapture();
  // The parameters are fetched before the stop. The restart gives the device the 640 it reported,
  // while followFrameSize takes the configured 360x640.
  const std::vector<std::string> device = {"getParam", "stopCapture", "startCapture 640", "followFrameSize 360x640 0"};
  EXPECT_EQ(device, device_->calls);
  vm.stopVideoCaptureSessionRunning();
  vm.startVideoCaptureSessionRunning();
  // Ends both halves: the camera is stopped and loses its delegate, and the device gets a
  // stopCapture too.
  vm.stopCapture();
  const std::vector<std::string> camera = {"stopSessionRunning", "startSessionRunning", "stop", "setDelegate(none)"};
  EXPECT_EQ(camera, capture_->calls);
  EXPECT_EQ("stopCapture", device_->calls.back());
}

TEST_F(LocalVideoTest, WithoutAVideoDeviceFramesGoNowhere) {
  Configure(CamParam(360, 640, 15, 300000));
  MyVideoViewModel::Links links = Links();
  // The factory may return null, so each later use of the device has to check for it. The calls
  // after the init have no expectations of their own; reaching the end without a crash is the
  // test.
  links.makeVideoDevice = [] { return std::unique_ptr<room::LocalVideoDevice>(); };
  MyVideoViewModel vm(links);
  EXPECT_EQ(nullptr, vm.videoDeviceAdaptor());
  vm.initMyVideoData();
  std::vector<uint8_t> camera(16 * 16 * 4, 0x11);
  vm.captureOutput(nullptr, PixelBuffer{camera.data(), 16, 16, 64});
  vm.stopVideoDeviceCapture();
  vm.startVideoDeviceCapture();
  vm.stopCapture();
}

TEST_F(LocalVideoTest, ThePatternCamerasFramesReachTheVideoDeviceAtThePreparedSize) {
  Configure(CamParam(360, 640, 25, 500000));
  MyVideoViewModel::Links links = Links();
  // A real RoomVideoCapture takes the place of the recording one, so capture_ stays null in this
  // test. The seed 5 must match the one given to CheckTestPattern below.
  links.makeCapture = [] {
    platform::camera::CameraConfig config;
    config.mode = platform::camera::CameraConfig::Mode::kPattern;
    config.patternSeed = 5;
    config.patternFps = 60;
    return std::make_unique<platform::camera::RoomVideoCapture>(config);
  };
  auto preview = platform::video::NativeView::Create(platform::video::Rect{0, 0, 90, 160});
  MyVideoViewModel vm(links);
  vm.setPreView(preview);
  vm.initMyVideoData();
  vm.prepareAndStartVideoCaptureParam();
  // Frames arrive on their own time, so the test waits up to 30 seconds for three of them.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return device_->count() >= 3; }, std::chrono::seconds(30)));
  // One copy serves both checks, as newer frames may go on arriving behind it.
  const CamVideoDevice::Write frame = device_->last();
  ASSERT_EQ(360u * 640u * 4u, frame.bytes.size());
  // The centre of the camera's 1280x720 picture, upright.
  const auto r = servers::videopattern::CheckTestPattern(5, frame.bytes.data(), 360, 640, 360 * 4, 30.0,
                                                   servers::videopattern::CentreCropWindow(1280, 720, 360, 640));
  EXPECT_TRUE(r.pass) << r.reason << " psnr " << r.psnr;
  EXPECT_EQ("followFrameSize 360x640 0", device_->calls.back());
  // The pattern camera's 1280x720 is reported upright, with the width as the shorter side.
  EXPECT_EQ(720u, av_->videoMaxWidth());
  EXPECT_EQ(1280u, av_->videoMaxHeight());
  // The preview shows the camera in its view.
  EXPECT_TRUE(preview->layer().WaitForPresent(0, 10000));
  // Stops the frames while the view model and the preview still exist.
  vm.stopCapture();
}

}  // namespace localvideo_test
