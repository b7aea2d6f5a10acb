/*
 * Passes camera pictures on to a CameraFrameWriter device, with a colour space and rotation that
 * may come from the environment. Start asks the device for its capture size, then runs a
 * VideoCapture with this object as its delegate. From then on each picture arrives in
 * captureOutput, which fits the device's parameters to the picture's size, packs its rows if
 * needed and writes it with a monotonic time. Stop gives up the device as well as the camera, so a
 * stopped object cannot be started again.
 */
#include "host/localcamera.h"

#include <time.h>

#include <cstring>
#include <utility>


namespace host {

namespace {

double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A whole decimal number from a short list of allowed values.
bool ParseChoice(const char* text, std::initializer_list<uint32_t> allowed, uint32_t* out) {
  // Four characters at most keep v below 10000, so the sum cannot overflow. Leading zeros pass
  // ("0090" gives 90), a sign or a space does not.
  if (text == nullptr || *text == '\0' || std::strlen(text) > 4) return false;
  uint32_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  for (uint32_t a : allowed) {
    if (a == v) {
      *out = v;
      return true;
    }
  }
  return false;
}

}  // namespace

CameraWriteSettings CameraWriteSettingsFrom(const std::function<const char*(const char*)>& environment,
                                            std::vector<std::string>* errors) {
  CameraWriteSettings s;
  if (!environment) return s;
  const char* csp = environment("KORVANA_CAMERA_CSP");
  // The parse stands before the test of errors, so a good value is stored even when the caller
  // wants no error lines. An unset or empty variable keeps the default silently, a bad one keeps
  // it with a line.
  if (csp != nullptr && *csp != '\0' && !ParseChoice(csp, {bridge::kCameraCspRGB32, bridge::kCameraCspBGRA}, &s.colourSpace) && errors)
    errors->push_back(std::string("KORVANA_CAMERA_CSP=") + csp + " ignored: the colour space is 8 or 12");
  const char* rotation = environment("KORVANA_CAMERA_ROTATION");
  if (rotation != nullptr && *rotation != '\0' && !ParseChoice(rotation, {0, 90, 180, 270}, &s.rotation) && errors)
    errors->push_back(std::string("KORVANA_CAMERA_ROTATION=") + rotation +
                      " ignored: the rotation is 0, 90, 180 or 270");
  return s;
}

LocalCamera::LocalCamera(std::unique_ptr<bridge::CameraFrameWriter> device, const CameraWriteSettings& settings,
                         platform::camera::CameraConfig config)
    : device_(std::move(device)), settings_(settings), config_(std::move(config)) {}

LocalCamera::~LocalCamera() { Stop(); }

bool LocalCamera::Start() {
  // A repeated call while the camera runs answers true and changes nothing; without a device the
  // answer is false.
  if (device_ == nullptr || camera_) return camera_ != nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRate = 0;
  if (!device_->captureSize(&width, &height, &frameRate)) return false;
  const int fps = frameRate > 0 ? static_cast<int>(frameRate) : 15;
  camera_ = std::make_unique<platform::camera::VideoCapture>(config_);
  camera_->setDelegate(this);
  camera_->start(true);
  camera_->prepareWithWidth(static_cast<int>(width), static_cast<int>(height), fps);
  return true;
}

// The device goes last because captureOutput uses it without a lock: the camera must have ended
// first. A second call finds both pointers empty and does nothing.
void LocalCamera::Stop() {
  if (camera_) {
    // After this no picture is being written, and the camera's threads end
    // with the object.
    camera_->setDelegate(nullptr);
    camera_->stop();
    camera_.reset();
  }
  device_.reset();
}

bool LocalCamera::MatchParameters(int width, int height) {
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  if (device_->hasParameters(w, h, settings_.colourSpace, settings_.rotation)) return true;
  // A size the device refused is not asked for again with every picture.
  if (width == refusedWidth_ && height == refusedHeight_) return false;
  if (!device_->setParameters(w, h, settings_.colourSpace, settings_.rotation)) {
    refusedWidth_ = width;
    refusedHeight_ = height;
    return false;
  }
  // Zero matches no picture, since captureOutput drops sizes below 1. Only the latest refused size
  // is remembered, and a success forgets it, so that size may be tried again later.
  refusedWidth_ = refusedHeight_ = 0;
  return true;
}

void LocalCamera::captureOutput(platform::camera::VideoCapture*, const platform::camera::PixelBuffer& picture) {
  // Pixels take 4 bytes, so a row 640 wide needs at least 2560; a shorter one would be read past
  // its end. Pictures dropped here count neither as refused nor as written.
  if (device_ == nullptr || picture.data == nullptr || picture.width <= 0 || picture.height <= 0 ||
      picture.bytesPerRow < picture.width * 4)
    return;
  if (!MatchParameters(picture.width, picture.height)) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
  const size_t bytes = rowBytes * static_cast<size_t>(picture.height);
  const uint8_t* data = picture.data;
  if (static_cast<size_t>(picture.bytesPerRow) != rowBytes) {
    // The device takes packed rows: a padded camera picture is packed into a
    // buffer that grows once to the picture's size and is reused.
    if (rows_.size() < bytes) rows_.resize(bytes);
    for (int y = 0; y < picture.height; ++y)
      std::memcpy(rows_.data() + static_cast<size_t>(y) * rowBytes,
                  picture.data + static_cast<size_t>(y) * static_cast<size_t>(picture.bytesPerRow), rowBytes);
    data = rows_.data();
  }
  // The length is this picture's own, not the size of rows_, which may still be larger from an
  // earlier picture.
  if (!device_->write(data, static_cast<uint32_t>(bytes), MonotonicSeconds())) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  written_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace host
