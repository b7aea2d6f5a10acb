#pragma once
// The local camera's view model: it decides the video parameters the camera
// runs with (the configured ones judged for the room on entering it, those
// the room sets fitted to the camera, kept in their bitrate band and saved
// for the room), turns the device orientation into the rotation of the sent
// video, switches between the front and back camera, and writes every camera
// frame into the room's video device, or a still picture instead while the
// user's video broadcast is switched off.
//
// Main thread, except captureOutput and writeVideoSample, which run on the
// capture object's frame queue. What the frame queue reads is handed over
// safely: the substitute picture is shared, so a picture being written stays
// alive until its write ends, and the network setting is kept in an atomic.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/configmedia.h"
#include "bridge/nativeviewhandle.h"
#include "bridge/videodeviceadaptor.h"
#include "platform/camera/roomvideocapture.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/subject.h"
#include "services/pictureshrink.h"

namespace bridge {
class MeetingInsideManager;
class CameraFrameWriter;
}  // namespace bridge
namespace platform {
class UserDefaults;
}
namespace services {
class AVService;
}

namespace room {

// The room's video device of camera 0 as the local camera uses it.
class LocalVideoDevice {
 public:
  virtual ~LocalVideoDevice() = default;
  // Main thread.
  virtual int64_t startCapture(bridge::Video_CapEnc_ParamObj* param) = 0;
  virtual int64_t stopCapture() = 0;
  virtual int64_t getParam(bridge::Video_CapEnc_ParamObj* param) = 0;
  // Brings the device's capture size in line with the frames it will be
  // given (width x height, rotated by `rotation` when encoded); main thread.
  virtual void followFrameSize(int32_t width, int32_t height, int32_t rotation) = 0;
  // One frame, packed B,G,R,A rows, borrowed for the call; frame queue.
  virtual int64_t writeVideoSample(double timeStamp, const uint8_t* buffer, int64_t bufferSize) = 0;
};

// The conference's video device 0 through the bridge's adaptor. The
// engine keeps the device's capture size in its own orientation and within
// the room's limits, while the device takes only frames of exactly that
// size: followFrameSize sets the size of the frames the camera hands over
// (keeping the device's colour space and the rest of its parameters).
class ConferenceLocalVideoDevice : public LocalVideoDevice {
 public:
  // Null when the engine has no video device 0.
  static std::unique_ptr<LocalVideoDevice> create();
  ~ConferenceLocalVideoDevice() override;
  int64_t startCapture(bridge::Video_CapEnc_ParamObj* param) override;
  int64_t stopCapture() override;
  int64_t getParam(bridge::Video_CapEnc_ParamObj* param) override;
  void followFrameSize(int32_t width, int32_t height, int32_t rotation) override;
  int64_t writeVideoSample(double timeStamp, const uint8_t* buffer, int64_t bufferSize) override;

 private:
  ConferenceLocalVideoDevice(std::unique_ptr<bridge::VideoDeviceAdaptor> adaptor,
                             std::unique_ptr<bridge::CameraFrameWriter> writer);
  std::unique_ptr<bridge::VideoDeviceAdaptor> adaptor_;
  std::unique_ptr<bridge::CameraFrameWriter> writer_;
};

// A picture of the app's images folder ("<name>.png").
struct NamedPicture {
  std::string name;
  services::RgbPicture picture;
};

// The still picture sent instead of the camera: packed B,G,R,A rows.
struct SubstitutePicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  platform::camera::PixelBuffer buffer() const { return {bgra.data(), width, height, width * 4}; }
};

// The picture drawn scaled over a new width x height B,G,R,A buffer (opaque);
// none without a picture, without parameters or for a size of 0.
std::shared_ptr<const SubstitutePicture> pixelBufferFromCGImage(const NamedPicture* image,
                                                                const bridge::VideoParamObj* param);

// What the local camera's view model works with; a missing part takes the
// product's.
struct LocalVideoLinks {
  // The meeting's audio-video service (AVService::sharedInstance()).
  std::shared_ptr<services::AVService> av;
  // The room-event hub (MeetingInsideManager::instance()).
  std::shared_ptr<bridge::MeetingInsideManager> hub;
  // The current room's number (dwRoomID of the room information).
  std::function<uint64_t()> currentRoomId;
  // The user defaults (UserDefaults::Standard()).
  platform::UserDefaults* defaults = nullptr;
  // The video device 0 (ConferenceLocalVideoDevice::create(); may give
  // none).
  std::function<std::unique_ptr<LocalVideoDevice>()> makeVideoDevice;
  // The camera (a RoomVideoCapture configured from the environment).
  std::function<std::unique_ptr<platform::camera::RoomVideoCapture>()> makeCapture;
  // The device orientation (portrait: a desktop never turns).
  std::function<int64_t()> orientation;
  // Milliseconds since 1970 (the system clock).
  std::function<double()> wallClockMs;
  // The images folder, ending with "/" (the resources' "images/").
  std::string imagesFolder;
};

class MyVideoViewModel : private platform::camera::VideoCaptureDelegate {
 public:
  using Links = LocalVideoLinks;

  explicit MyVideoViewModel(Links links = {});
  ~MyVideoViewModel() override;
  MyVideoViewModel(const MyVideoViewModel&) = delete;
  MyVideoViewModel& operator=(const MyVideoViewModel&) = delete;

  bool isAudioOnly = false;
  bool isFront = true;
  bool isFirstStart = true;
  uint64_t videoMaxWidth = 0;
  uint64_t videoMaxHeight = 0;
  // 0 asks for the front camera, any other value for the back camera.
  platform::reactive::Subject<int64_t> switchCameraSignal;

  // The preview host; the view sets it to its preview.
  const std::shared_ptr<bridge::NativeViewHandle>& preView() const { return preView_; }
  void setPreView(std::shared_ptr<bridge::NativeViewHandle> view);
  LocalVideoDevice* videoDeviceAdaptor() { return videoDevice_.get(); }
  platform::camera::RoomVideoCapture* videoCapture() { return videoCapture_.get(); }
  const std::optional<bridge::Video_CapEnc_ParamObj>& videoCaptureParam() const { return videoCaptureParam_; }
  // The substitute picture now, and its image.
  std::shared_ptr<const SubstitutePicture> imagePixelBuffer() const;
  const std::shared_ptr<const NamedPicture>& imageRef() const { return imageRef_; }

  // First start in a room: the configured parameters judged for the room and
  // applied, the front camera started with them, the picture "disable".
  void initMyVideoData();
  // (Re)starts the capture with the configured parameters (nothing without
  // a camera or a capture object).
  void prepareAndStartVideoCaptureParam();
  void enterMeetingRoomJudgeVideoParam(bridge::VideoParamObj* param);
  void adjustVideoParam(bridge::VideoParamObj* param);
  // Parameters the room set: fitted, banded, saved for the room, applied,
  // and the capture prepared with them (nothing without a camera).
  void OnSetVideoParamByRemote(bridge::VideoParamObj param);
  void beforStartVideoCapture(bridge::VideoParamObj* param);
  void inMeetingAdjustVideoParam(bridge::VideoParamObj* param);
  void saveTheAdjustVideoParam(bridge::VideoParamObj* param);
  // The rotation from the device orientation and the picture for it, both
  // applied.
  void changeVideoParameters();

  // One camera frame (frame queue): the substitute picture replaces it while
  // the broadcast is switched off.
  void captureOutput(platform::camera::VideoCapture* sender, const platform::camera::PixelBuffer& pixelBuffer) override;
  // Writes one frame (frame queue): nothing while the network setting
  // forbids video; rows read at the buffer's stride; the time stamp in
  // seconds since 1970 with its fraction.
  void writeVideoSample(const platform::camera::PixelBuffer& pixelBuffer);

  void stopCapture();
  void stopVideoDeviceCapture();
  void startVideoDeviceCapture();
  void startVideoCaptureSessionRunning();
  void stopVideoCaptureSessionRunning();

  // The network setting as the frame queue sees it.
  bool networkSettingReceive() const { return networkReceive_.load(); }

 private:
  void bindHandles();
  void bindViewModel();
  void setImagePixelBuffer(std::shared_ptr<const SubstitutePicture> buffer);
  // The picture of that name (kept while the name stays); none when the
  // file is missing.
  std::shared_ptr<const NamedPicture> LoadPicture(const std::string& name);
  // The substitute picture for the image in that size (the current one
  // when it already is).
  void MakeSubstitute(const bridge::VideoParamObj& param);
  bool HasCamera() const;
  bridge::VideoParamObj VideoParam() const;
  void Apply(bridge::VideoParamObj* param);

  Links links_;
  std::shared_ptr<bridge::NativeViewHandle> preView_;
  std::unique_ptr<platform::camera::CameraPreview> preview_;
  std::unique_ptr<LocalVideoDevice> videoDevice_;
  std::optional<bridge::Video_CapEnc_ParamObj> videoCaptureParam_;
  std::shared_ptr<const NamedPicture> imageRef_;
  mutable std::mutex imageMu_;
  std::shared_ptr<const SubstitutePicture> imagePixelBuffer_;  // under imageMu_
  // The image imagePixelBuffer_ was drawn from (main thread).
  std::shared_ptr<const NamedPicture> substituteOf_;
  std::atomic<bool> networkReceive_{true};
  // The frame queue's packed copy of a padded frame, kept between frames.
  std::vector<uint8_t> rows_;
  platform::reactive::CompositeDisposable bindings_;
  // Last: its frame calls end before the rest goes.
  std::unique_ptr<platform::camera::RoomVideoCapture> videoCapture_;
};

// Shows camera pictures in a native view (the local tile's video view): each
// picture is presented to the view's layer as it comes, on the frame queue.
std::unique_ptr<platform::camera::CameraPreview> MakeNativeViewPreview(std::shared_ptr<bridge::NativeViewHandle> view);

}  // namespace room
