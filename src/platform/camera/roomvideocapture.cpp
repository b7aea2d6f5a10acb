#include "platform/camera/roomvideocapture.h"

#include <libyuv.h>

#include <utility>

namespace platform::camera {

namespace {

// The presets from the smallest up.
constexpr CapturePreset kAscending[] = {kPreset352x288, kPreset640x480, kPreset1280x720};

bool Supported(const CameraDevice* camera, const CapturePreset& preset) {
  // The smallest preset is what every session falls back to.
  if (preset.width == kPreset352x288.width) return true;
  return camera != nullptr && camera->supports(preset);
}

}  // namespace

RoomVideoCapture::RoomVideoCapture(CameraConfig config)
    : config_(std::move(config)), capture_(std::make_unique<VideoCaptureEx>(config_)) {
  capture_->setDelegate(this);
}

RoomVideoCapture::~RoomVideoCapture() {
  capture_->setDelegate(nullptr);
  capture_.reset();
}

void RoomVideoCapture::setDelegate(VideoCaptureDelegate* delegate) {
  delegate_.store(delegate);
  // Waits for a frame on its way to the previous delegate.
  capture_->setDelegate(this);
}

void RoomVideoCapture::start(bool front) {
  front_ = front;
  capture_->start(front);
}

std::shared_ptr<CameraDevice> RoomVideoCapture::Camera(bool front) {
  const int i = front ? 0 : 1;
  if (!probed_[i]) {
    cameras_[i] = VideoCamera::cameraAtPosition(front ? VideoCamera::kPositionFront : VideoCamera::kPositionBack,
                                                config_);
    probed_[i] = true;
  }
  return cameras_[i];
}

CapturePreset RoomVideoCapture::LargestPreset(bool front) {
  const int i = front ? 0 : 1;
  // Before a camera was looked for: the smallest.
  const CameraDevice* camera = probed_[i] ? cameras_[i].get() : nullptr;
  for (int k = 2; k >= 0; --k) {
    if (Supported(camera, kAscending[k])) return kAscending[k];
  }
  return kPreset352x288;
}

CapturePreset RoomVideoCapture::PresetFor(int width, int height, bool front) {
  const std::shared_ptr<CameraDevice> camera = Camera(front);
  CapturePreset largest = kPreset352x288;
  for (const CapturePreset& p : kAscending) {
    if (!Supported(camera.get(), p)) continue;
    // The landscape picture holds the portrait window whole.
    if (p.width >= width && p.height >= height) return p;
    largest = p;
  }
  return largest;
}

void RoomVideoCapture::PrepareCamera() {
  int w = 0, h = 0;
  {
    std::lock_guard<std::mutex> lock(sizeMu_);
    w = width_;
    h = height_;
  }
  const CapturePreset preset = PresetFor(w, h, front_);
  {
    std::lock_guard<std::mutex> lock(sizeMu_);
    preset_ = preset;
  }
  preparedFront_ = front_;
  ++preparations_;
  // The camera layer runs the camera at the preset's own size, so that its
  // frames pass to this object whole.
  capture_->prepareWithWidth(preset.width, preset.height, fps_);
}

void RoomVideoCapture::prepareWithWidth(int width, int height, int fps) {
  if (width <= 0 || height <= 0 || fps <= 0) {
    CameraLog("WAR:RoomVideoCapture refused to prepare %dx%d at %d frames a second", width, height, fps);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(sizeMu_);
    if (prepared_ && width == width_ && height == height_ && fps == fps_ && preparedFront_ == front_) return;
    width_ = width;
    height_ = height;
  }
  fps_ = fps;
  prepared_ = true;
  PrepareCamera();
}

void RoomVideoCapture::setPreview(CameraPreview* view) { capture_->setPreview(view); }

void RoomVideoCapture::toggleCamera(bool front) {
  front_ = front;
  // The other camera is looked at before the switch opens it.
  int w = 0, h = 0;
  CapturePreset current = kPreset352x288;
  {
    std::lock_guard<std::mutex> lock(sizeMu_);
    w = width_;
    h = height_;
    current = preset_;
  }
  const CapturePreset wanted = prepared_ ? PresetFor(w, h, front) : current;
  capture_->toggleCamera(front);
  if (!prepared_) return;
  // The switch keeps the preset when the other camera offers it; a camera
  // that suits another one runs at that.
  if (wanted.width != current.width || wanted.height != current.height) {
    PrepareCamera();
  } else {
    preparedFront_ = front;
  }
}

void RoomVideoCapture::getRoomMaxVideoWidth(uint64_t* width, uint64_t* height) {
  const CapturePreset p = LargestPreset(front_);
  // Portrait: the short side across.
  if (width != nullptr) *width = static_cast<uint64_t>(p.height);
  if (height != nullptr) *height = static_cast<uint64_t>(p.width);
}

std::string RoomVideoCapture::getVideoCaptureSupportsSize() { return LargestPreset(front_).name; }

void RoomVideoCapture::stop() { capture_->stop(); }

void RoomVideoCapture::startSessionRunning() { capture_->startSessionRunning(); }

void RoomVideoCapture::stopSessionRunning() { capture_->stopSessionRunning(); }

CapturePreset RoomVideoCapture::preparedPreset() const {
  std::lock_guard<std::mutex> lock(sizeMu_);
  return preset_;
}

void RoomVideoCapture::captureOutput(VideoCapture* sender, const PixelBuffer& picture) {
  VideoCaptureDelegate* delegate = delegate_.load();
  if (delegate == nullptr || picture.data == nullptr) return;
  int w = 0, h = 0;
  {
    std::lock_guard<std::mutex> lock(sizeMu_);
    w = width_;
    h = height_;
  }
  if (w <= 0 || h <= 0 || picture.width <= 0 || picture.height <= 0 || picture.bytesPerRow < picture.width * 4) return;
  const size_t stride = static_cast<size_t>(picture.bytesPerRow);
  if (picture.width >= w && picture.height >= h) {
    // The centre of the picture, in place.
    const int top = (picture.height - h) / 2;
    const int left = (picture.width - w) / 2;
    delegate->captureOutput(sender, PixelBuffer{picture.data + top * stride + static_cast<size_t>(left) * 4, w, h,
                                                picture.bytesPerRow});
    return;
  }
  // The largest centred window of the prepared shape, scaled.
  int ww = picture.width, wh = picture.height;
  if (static_cast<int64_t>(picture.width) * h >= static_cast<int64_t>(picture.height) * w) {
    ww = static_cast<int>(static_cast<int64_t>(picture.height) * w / h);
  } else {
    wh = static_cast<int>(static_cast<int64_t>(picture.width) * h / w);
  }
  if (ww <= 0 || wh <= 0) return;
  const uint8_t* window = picture.data + static_cast<size_t>((picture.height - wh) / 2) * stride +
                          static_cast<size_t>((picture.width - ww) / 2) * 4;
  const size_t need = static_cast<size_t>(w) * h * 4;
  if (scaled_.size() != need) scaled_.resize(need);
  if (libyuv::ARGBScale(window, picture.bytesPerRow, ww, wh, scaled_.data(), w * 4, w, h, libyuv::kFilterBilinear) !=
      0) {
    return;
  }
  delegate->captureOutput(sender, PixelBuffer{scaled_.data(), w, h, w * 4});
}

}  // namespace platform::camera
