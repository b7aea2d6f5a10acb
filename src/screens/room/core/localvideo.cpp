/*
 * Carries the local camera's pictures to the conference's video device and keeps the picture size
 * and rotation of the service, the camera and the device in step. Parameters come from the
 * audio-video service, the room or the saved defaults, pass through Apply and then prepare the
 * camera. Each captured frame enters captureOutput, which sends it on or puts a still picture in
 * its place while broadcasting is disabled; writeVideoSample packs and stamps it. The still
 * picture sits behind a lock and the network flag is atomic, because frames and settings may
 * arrive on different threads.
 */
#include "screens/room/localvideo.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bridge/cameraframewriter.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/roomobjects.h"
#include "platform/resources.h"
#include "platform/userdefaults.h"
#include "platform/video/nativeview.h"
#include "screens/room/videoparams.h"
#include "services/avservice.h"

namespace room {

namespace {

using platform::camera::PixelBuffer;

void ReleaseLine(int line, const char* method, const char* text) {
  std::printf("\n\n\n<%s | line:%d | method:%s> Print: %s\n\n\n", "localvideo.cpp", line, method, text);
  std::fflush(stdout);
}

// Wall-clock time, so the result can jump back or forward when the system time is set.
double SystemClockMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Draws camera frames in a native view. It shares ownership of the view, so the layer stays valid
// as long as the preview exists.
class NativeViewPreview final : public platform::camera::CameraPreview {
 public:
  explicit NativeViewPreview(std::shared_ptr<bridge::NativeViewHandle> view) : view_(std::move(view)) {}

  void bounds(int* width, int* height) const override {
    const platform::video::Rect b = view_->bounds();
    *width = static_cast<int>(b.width);
    *height = static_cast<int>(b.height);
  }

  // Frames whose rows hold fewer than four bytes per pixel are dropped, as the loop below reads
  // width x 4 bytes of each row.
  void showCameraFrame(const PixelBuffer& picture, const platform::camera::PreviewLayer&) override {
    if (picture.data == nullptr || picture.width <= 0 || picture.height <= 0 ||
        picture.bytesPerRow < picture.width * 4)
      return;
    // The layer takes R, G, B, A rows bottom row first.
    const size_t row = static_cast<size_t>(picture.width) * 4;
    // The buffer is kept between frames; at an unchanged size this allocates nothing.
    rgba_.resize(row * static_cast<size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
      const uint8_t* s = picture.data + static_cast<size_t>(y) * static_cast<size_t>(picture.bytesPerRow);
      // Turns the picture upside down: with 480 rows, source row 0 lands in row 479.
      uint8_t* d = rgba_.data() + row * static_cast<size_t>(picture.height - 1 - y);
      for (size_t x = 0; x < row; x += 4) {
        // Swaps blue and red and sets alpha to opaque whatever the source holds.
        d[x] = s[x + 2];
        d[x + 1] = s[x + 1];
        d[x + 2] = s[x];
        d[x + 3] = 0xff;
      }
    }
    view_->layer().Present(rgba_.data(), picture.width, picture.height);
  }

 private:
  std::shared_ptr<bridge::NativeViewHandle> view_;
  std::vector<uint8_t> rgba_;  // the frame queue's
};

}  // namespace

// No view gives no preview, which the capture object then receives as a null pointer.
std::unique_ptr<platform::camera::CameraPreview> MakeNativeViewPreview(std::shared_ptr<bridge::NativeViewHandle> view) {
  if (view == nullptr) return nullptr;
  return std::make_unique<NativeViewPreview>(std::move(view));
}

// ---- the conference's video device ------------------------------------------------

std::unique_ptr<LocalVideoDevice> ConferenceLocalVideoDevice::create() {
  // The adaptor and the frame writer must name the same device, hence index 0 for both. Without an
  // adaptor there is no device at all, while a missing writer just turns followFrameSize into a
  // no-op.
  auto adaptor = bridge::VideoDeviceAdaptor::initWithIndex(0);
  if (adaptor == nullptr) return nullptr;
  return std::unique_ptr<LocalVideoDevice>(
      new ConferenceLocalVideoDevice(std::move(adaptor), bridge::CameraFrameWriter::forDeviceIndex(0)));
}

ConferenceLocalVideoDevice::ConferenceLocalVideoDevice(std::unique_ptr<bridge::VideoDeviceAdaptor> adaptor,
                                                       std::unique_ptr<bridge::CameraFrameWriter> writer)
    : adaptor_(std::move(adaptor)), writer_(std::move(writer)) {}

ConferenceLocalVideoDevice::~ConferenceLocalVideoDevice() = default;

int64_t ConferenceLocalVideoDevice::startCapture(bridge::Video_CapEnc_ParamObj* param) {
  return adaptor_->startCapture(param);
}

int64_t ConferenceLocalVideoDevice::stopCapture() { return adaptor_->stopCapture(); }

int64_t ConferenceLocalVideoDevice::getParam(bridge::Video_CapEnc_ParamObj* param) { return adaptor_->getParam(param); }

// Tells the frame writer the shape of the frames to come. An empty size or a missing writer leaves
// the earlier parameters in force.
void ConferenceLocalVideoDevice::followFrameSize(int32_t width, int32_t height, int32_t rotation) {
  if (writer_ == nullptr || width <= 0 || height <= 0) return;
  // Only quarter turns are passed on; 45, for example, becomes 0.
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) rotation = 0;
  // Read for its colour space alone; size and rotation come from the arguments.
  bridge::Video_CapEnc_ParamObj current;
  adaptor_->getParam(&current);
  // The frames are 32-bit B,G,R,A: one of the device's two such colour
  // spaces.
  uint32_t csp = static_cast<uint32_t>(current.videoCaptureParamObj.nVideoCsp);
  if (csp != bridge::kCameraCspRGB32 && csp != bridge::kCameraCspBGRA) csp = bridge::kCameraCspRGB32;
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  const auto r = static_cast<uint32_t>(rotation);
  // Apply runs on many occasions with unchanged values, so the parameters are set just when one of
  // them differs.
  if (!writer_->hasParameters(w, h, csp, r)) writer_->setParameters(w, h, csp, r);
}

int64_t ConferenceLocalVideoDevice::writeVideoSample(double timeStamp, const uint8_t* buffer, int64_t bufferSize) {
  return adaptor_->writeVideoSample(timeStamp, buffer, bufferSize);
}

// ---- substitute picture --------------------------------------------------------------

std::shared_ptr<const SubstitutePicture> pixelBufferFromCGImage(const NamedPicture* image,
                                                                const bridge::VideoParamObj* param) {
  // Scales the picture to the parameters' size and turns it into the 32-bit layout of the camera
  // frames, so that both go through the same write. Any failure gives null.
  if (image == nullptr || param == nullptr) return nullptr;
  const int w = param->nWidth;
  const int h = param->nHeigth;
  // A picture of more than 4096 on a side is no video size.
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || image->picture.width <= 0 || image->picture.height <= 0) {
    return nullptr;
  }
  services::RgbPicture scaled;
  std::string error;
  if (!services::ScalePicture(image->picture, w, h, &scaled, &error)) return nullptr;
  auto out = std::make_shared<SubstitutePicture>();
  out->width = w;
  out->height = h;
  // Computed as size_t before multiplying: 480 x 640 takes 1228800 bytes, and the largest size let
  // through, 4096 x 4096, takes 64 MiB.
  out->bgra.resize(static_cast<size_t>(w) * h * 4);
  const uint8_t* s = scaled.pixels.data();
  uint8_t* d = out->bgra.data();
  // The scaled picture has three bytes a pixel in R, G, B order and no padding, so one running
  // index covers all rows while the output steps by four.
  for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i, s += 3, d += 4) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 0xff;
  }
  return out;
}

// ---- view model ------------------------------------------------------------------------

MyVideoViewModel::MyVideoViewModel(Links links) : links_(std::move(links)) {
  // Every link the caller leaves empty is filled with the app's own; those given are kept, so a
  // caller can bring its own service, camera or clock.
  if (!links_.av) links_.av = services::AVService::sharedInstance();
  if (!links_.hub) links_.hub = bridge::MeetingInsideManager::instance();
  if (!links_.currentRoomId) {
    // Asks for the room at each call, so the number follows the user into another room.
    links_.currentRoomId = [] {
      bridge::RoomInfoObj room;
      bridge::ConfDataContainerAdaptor::getInstance()->getCurrentRoomInfo(&room);
      return room.dwRoomID;
    };
  }
  if (links_.defaults == nullptr) links_.defaults = &platform::UserDefaults::Standard();
  if (!links_.makeVideoDevice) links_.makeVideoDevice = [] { return ConferenceLocalVideoDevice::create(); };
  if (!links_.makeCapture) links_.makeCapture = [] { return std::make_unique<platform::camera::RoomVideoCapture>(); };
  // With no source of orientation the device counts as portrait, which means rotation 0.
  if (!links_.orientation) links_.orientation = [] { return kOrientationPortrait; };
  if (!links_.wallClockMs) links_.wallClockMs = SystemClockMs;
  if (links_.imagesFolder.empty()) links_.imagesFolder = platform::ResourcesFolder() + "images/";

  // Either of these two may come back null, which is why later uses test them first.
  videoDevice_ = links_.makeVideoDevice();
  videoCapture_ = links_.makeCapture();
  if (videoCapture_) videoCapture_->setDelegate(this);
  bindHandles();
  bindViewModel();
}

MyVideoViewModel::~MyVideoViewModel() {
  ReleaseLine(__LINE__, __func__, "MyVideoViewModel dealloc");
  // Ends the bindings first, so that no room setting or network change reaches an object half torn
  // down.
  bindings_.Dispose();
  switchCameraSignal.OnCompleted();
  // No frame reaches this object once the camera has gone.
  if (videoCapture_) videoCapture_->setDelegate(nullptr);
  // Destroyed here and not with the other members, so the device, lock and buffers a frame uses
  // outlive the camera.
  videoCapture_.reset();
}

void MyVideoViewModel::bindHandles() {
  if (links_.hub) {
    // The handler takes its parameters by value, since it changes them on the way.
    bindings_ += links_.hub->signalSetVideoParamByRemote.Subscribe(
        [this](const bridge::VideoParamObj& param) { OnSetVideoParamByRemote(param); });
  }
  if (links_.av) {
    // Decides for each frame in writeVideoSample whether it is sent.
    bindings_ += links_.av->links().networkSettingReceiveValues().Subscribe(
        [this](const bool& receive) { networkReceive_.store(receive); });
  }
}

void MyVideoViewModel::bindViewModel() {
  // 0 selects the front camera and any other value the back one. Choosing the side already in use
  // does nothing.
  bindings_ += switchCameraSignal.Subscribe([this](const int64_t& v) {
    const bool wantFront = v == 0;
    if (!HasCamera() || wantFront == isFront) return;
    isFront = wantFront;
    if (videoCapture_) videoCapture_->toggleCamera(wantFront);
    // The rotation depends on the side: landscape right is 90 in front and 270 at the back, so it
    // must be worked out anew.
    changeVideoParameters();
  });
}

bool MyVideoViewModel::HasCamera() const { return links_.av && links_.av->hasCamera; }

bridge::VideoParamObj MyVideoViewModel::VideoParam() const {
  return links_.av ? links_.av->videoParam() : bridge::VideoParamObj{};
}

// The one way by which new parameters reach both the service and the device; param must not be
// null.
void MyVideoViewModel::Apply(bridge::VideoParamObj* param) {
  if (links_.av) links_.av->applyVideoParam(param);
  // The device takes the frames of the size the camera is prepared with.
  if (videoDevice_) videoDevice_->followFrameSize(param->nWidth, param->nHeigth, param->rotationAngle);
}

void MyVideoViewModel::setPreView(std::shared_ptr<bridge::NativeViewHandle> view) {
  preView_ = std::move(view);
  // A host already given to the capture object stays in use; a new one is
  // taken at the next first start.
  if (isFirstStart) preview_ = MakeNativeViewPreview(preView_);
}

std::shared_ptr<const SubstitutePicture> MyVideoViewModel::imagePixelBuffer() const {
  // The lock covers the copy of the pointer alone. The picture is const and can be read outside
  // it.
  std::lock_guard<std::mutex> lock(imageMu_);
  return imagePixelBuffer_;
}

void MyVideoViewModel::setImagePixelBuffer(std::shared_ptr<const SubstitutePicture> buffer) {
  // The old picture goes when the last write holding it ends.
  std::lock_guard<std::mutex> lock(imageMu_);
  imagePixelBuffer_ = std::move(buffer);
}

// A picture of the same name is handed back as the same object, and MakeSubstitute relies on that
// identity to see that nothing changed.
std::shared_ptr<const NamedPicture> MyVideoViewModel::LoadPicture(const std::string& name) {
  if (imageRef_ && imageRef_->name == name) return imageRef_;
  auto picture = std::make_shared<NamedPicture>();
  picture->name = name;
  std::string error;
  // After a failed load the callers hold no picture, so the substitute becomes null too; the next
  // call tries the file again.
  if (!services::LoadPictureFile(links_.imagesFolder + name + ".png", &picture->picture, &error)) return nullptr;
  return picture;
}

void MyVideoViewModel::MakeSubstitute(const bridge::VideoParamObj& param) {
  const auto current = imagePixelBuffer();
  // Drawn once per picture and size, then reused for every frame.
  if (current && imageRef_ && current->width == param.nWidth && current->height == param.nHeigth &&
      substituteOf_ == imageRef_) {
    return;
  }
  // Noted even if the drawing fails. The buffer is null then, which fails the test above, so the
  // next call draws again.
  substituteOf_ = imageRef_;
  setImagePixelBuffer(pixelBufferFromCGImage(imageRef_.get(), &param));
}

// Sets up video for a room: settles the parameters first, then applies them and prepares the
// camera with the same numbers.
void MyVideoViewModel::initMyVideoData() {
  bridge::VideoParamObj param = VideoParam();
  enterMeetingRoomJudgeVideoParam(&param);
  Apply(&param);
  if (videoCapture_) {
    videoCapture_->start(true);
    videoCapture_->prepareWithWidth(param.nWidth, param.nHeigth, param.nFrameRate);
  }
  videoCaptureParam_ = bridge::Video_CapEnc_ParamObj{};
  // Starts with the picture for rotation 0; changeVideoParameters picks another when the device is
  // turned.
  imageRef_ = LoadPicture("disable");
  MakeSubstitute(param);
}

// Starts the camera with the parameters the service holds, so new ones must have gone through
// Apply before this call.
void MyVideoViewModel::prepareAndStartVideoCaptureParam() {
  if (!HasCamera() || !videoCapture_) return;
  // The preview is handed over at the first start alone; later starts keep the one the capture
  // object has.
  if (isFirstStart) {
    videoCapture_->setPreview(preview_.get());
    isFirstStart = false;
  }
  videoCapture_->start(isFront);
  const bridge::VideoParamObj param = VideoParam();
  videoCapture_->prepareWithWidth(param.nWidth, param.nHeigth, param.nFrameRate);
  videoCapture_->getRoomMaxVideoWidth(&videoMaxWidth, &videoMaxHeight);
  // Needed again on each start, because stopCapture takes the delegate away.
  videoCapture_->setDelegate(this);
  changeVideoParameters();
  if (links_.av) {
    links_.av->setVideoMaxWidth(videoMaxWidth);
    links_.av->setVideoMaxHeight(videoMaxHeight);
  }
}

void MyVideoViewModel::enterMeetingRoomJudgeVideoParam(bridge::VideoParamObj* param) {
  EnterMeetingRoomJudgeVideoParam(param, links_.currentRoomId(), *links_.defaults, isAudioOnly);
}

void MyVideoViewModel::adjustVideoParam(bridge::VideoParamObj* param) { AdjustVideoParam(param, isAudioOnly); }

// The order matters: the size is fitted to the camera first because the bitrate band depends on
// it, the result is saved as it will be used, and Apply stores it in the service before
// prepareAndStartVideoCaptureParam reads it back.
void MyVideoViewModel::OnSetVideoParamByRemote(bridge::VideoParamObj param) {
  if (!HasCamera()) return;
  beforStartVideoCapture(&param);
  inMeetingAdjustVideoParam(&param);
  saveTheAdjustVideoParam(&param);
  Apply(&param);
  prepareAndStartVideoCaptureParam();
  // The picture of now in the new size.
  substituteOf_ = nullptr;
  MakeSubstitute(param);
}

void MyVideoViewModel::beforStartVideoCapture(bridge::VideoParamObj* param) {
  // Without a capture object the smallest preset is assumed: 480 x 640 has 307200 pixels, more
  // than the 101376 of 352 x 288, and becomes 288 x 352.
  const CapturePreset largest =
      videoCapture_ ? PresetFromName(videoCapture_->getVideoCaptureSupportsSize()) : CapturePreset::k352x288;
  FitVideoParamToCamera(param, largest);
}

void MyVideoViewModel::inMeetingAdjustVideoParam(bridge::VideoParamObj* param) { InMeetingAdjustVideoParam(param); }

void MyVideoViewModel::saveTheAdjustVideoParam(bridge::VideoParamObj* param) {
  // Stored under the current room's number, so the values are taken up again on entering that same
  // room.
  if (param != nullptr) SaveVideoParamForRoom(*links_.defaults, *param, links_.currentRoomId());
}

// Works out the rotation and everything that hangs on it. Landscape right with the front camera
// gives 90, hence the picture "disable_left", which is redrawn if needed before the service and
// the device get the parameters.
void MyVideoViewModel::changeVideoParameters() {
  bridge::VideoParamObj param = VideoParam();
  param.rotationAngle = RotationForOrientation(links_.orientation(), isFront);
  imageRef_ = LoadPicture(SubstitutePictureName(param.rotationAngle));
  MakeSubstitute(param);
  Apply(&param);
}

void MyVideoViewModel::captureOutput(platform::camera::VideoCapture*, const PixelBuffer& pixelBuffer) {
  // While broadcasting is disabled the camera frames only set the pace: each one sends the still
  // picture once.
  if (links_.av && links_.av->isDisableBroadcastVideo()) {
    // Held for the write: a picture replaced meanwhile stays alive until then.
    const std::shared_ptr<const SubstitutePicture> still = imagePixelBuffer();
    // With no still picture nothing is sent; the camera's own picture must not take its place.
    if (still == nullptr) return;
    writeVideoSample(still->buffer());
    return;
  }
  writeVideoSample(pixelBuffer);
}

void MyVideoViewModel::writeVideoSample(const PixelBuffer& pixelBuffer) {
  // Tested before any copying, so frames cost little while the network setting is off.
  if (!networkReceive_.load()) return;
  if (pixelBuffer.data == nullptr || pixelBuffer.width <= 0 || pixelBuffer.height <= 0 ||
      pixelBuffer.bytesPerRow < pixelBuffer.width * 4 || videoDevice_ == nullptr) {
    return;
  }
  // The device is given rows of exactly width x 4 bytes. A frame 480 wide has 1920; if its rows
  // are 2048 apart, the 128 bytes between them are left out below.
  const size_t rowBytes = static_cast<size_t>(pixelBuffer.width) * 4;
  const size_t bytes = rowBytes * static_cast<size_t>(pixelBuffer.height);
  const uint8_t* data = pixelBuffer.data;
  if (static_cast<size_t>(pixelBuffer.bytesPerRow) != rowBytes) {
    // Rows with padding (a window of a larger picture) are packed first.
    if (rows_.size() != bytes) rows_.resize(bytes);
    for (int y = 0; y < pixelBuffer.height; ++y) {
      std::memcpy(rows_.data() + rowBytes * static_cast<size_t>(y),
                  pixelBuffer.data + static_cast<size_t>(y) * static_cast<size_t>(pixelBuffer.bytesPerRow), rowBytes);
    }
    data = rows_.data();
  }
  // Whole milliseconds since 1970, in seconds with their fraction.
  const double ms = static_cast<double>(static_cast<int64_t>(links_.wallClockMs()));
  // The fraction of a millisecond is cut: a clock reading of 1500.7 goes out as 1.5 seconds.
  videoDevice_->writeVideoSample(ms / 1000.0, data, static_cast<int64_t>(bytes));
}

// Stops the source before the device, so frames cease before their receiver is stopped.
void MyVideoViewModel::stopCapture() {
  if (videoCapture_) {
    videoCapture_->stop();
    videoCapture_->setDelegate(nullptr);
  }
  if (videoDevice_) videoDevice_->stopCapture();
}

void MyVideoViewModel::stopVideoDeviceCapture() {
  if (!videoDevice_) return;
  if (!videoCaptureParam_) videoCaptureParam_ = bridge::Video_CapEnc_ParamObj{};
  // Keeps the device's parameters from before the stop; startVideoDeviceCapture starts it again
  // with them.
  videoDevice_->getParam(&*videoCaptureParam_);
  videoDevice_->stopCapture();
}

void MyVideoViewModel::startVideoDeviceCapture() {
  if (videoDevice_) {
    // Started without an earlier stop, the device gets default parameters.
    if (!videoCaptureParam_) videoCaptureParam_ = bridge::Video_CapEnc_ParamObj{};
    videoDevice_->startCapture(&*videoCaptureParam_);
  }
  // Runs even without a device, since the service and the substitute picture need the current
  // rotation as well.
  changeVideoParameters();
}

void MyVideoViewModel::startVideoCaptureSessionRunning() {
  if (videoCapture_) videoCapture_->startSessionRunning();
}

// Halts just the camera session; the delegate and the video device are not touched here, unlike in
// stopCapture.
void MyVideoViewModel::stopVideoCaptureSessionRunning() {
  if (videoCapture_) videoCapture_->stopSessionRunning();
}

}  // namespace room
