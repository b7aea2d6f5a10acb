#pragma once
// The local camera in a room: the platform camera's pictures written into
// the room's video device of camera 0 (through the bridge's camera frame
// writer), as a room screen does. The camera is
// opened at the size and frame rate of the device's parameters, and the
// parameters are kept equal to what the camera delivers (size, colour space,
// rotation), since the device drops every picture whose length does not
// match them.
//
// Pictures are written as the camera gives them (bytes B, G, R, A, rows
// top-down), announced as one of the device's two 32-bit colour spaces: 8
// (uncompressed 32-bit RGB, the room's default) or 12 ("BGRA"); the video
// processor takes both the same way up. The rotation is handed to the
// encoder, which turns the picture by that many degrees clockwise before
// encoding it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/cameraframewriter.h"
#include "platform/camera/videocapture.h"

namespace host {

struct CameraWriteSettings {
  uint32_t colourSpace = bridge::kCameraCspRGB32;  // 8, or bridge::kCameraCspBGRA (12)
  uint32_t rotation = 0;             // 0, 90, 180 or 270
};

// The environment's choice: KORVANA_CAMERA_CSP ("8" or "12") and
// KORVANA_CAMERA_ROTATION ("0", "90", "180" or "270"); unset or empty keeps
// the default. A value that cannot be used adds one line to errors saying
// why, and the default is kept.
CameraWriteSettings CameraWriteSettingsFrom(const std::function<const char*(const char*)>& environment,
                                            std::vector<std::string>* errors);

class LocalCamera final : public platform::camera::VideoCaptureDelegate {
 public:
  // Keeps the device's writer until Stop.
  LocalCamera(std::unique_ptr<bridge::CameraFrameWriter> device, const CameraWriteSettings& settings,
              platform::camera::CameraConfig config);
  ~LocalCamera() override;
  LocalCamera(const LocalCamera&) = delete;
  LocalCamera& operator=(const LocalCamera&) = delete;

  // Opens the camera at the size and frame rate of the device's current
  // parameters. False when the device gives none.
  bool Start();
  // Stops the camera and waits until no picture is being written; the
  // device's writer (and its reference) is given back. Safe to repeat.
  void Stop();

  // Pictures handed to the device so far, and those it refused.
  uint64_t PicturesWritten() const { return written_.load(); }
  uint64_t PicturesRefused() const { return refused_.load(); }

  // One camera picture, on the camera's frame queue.
  void captureOutput(platform::camera::VideoCapture* sender, const platform::camera::PixelBuffer& picture) override;

 private:
  // Brings the device's parameters in line with a width x height picture;
  // false when the device refuses them.
  bool MatchParameters(int width, int height);

  std::unique_ptr<bridge::CameraFrameWriter> device_;
  const CameraWriteSettings settings_;
  const platform::camera::CameraConfig config_;
  std::unique_ptr<platform::camera::VideoCapture> camera_;
  // The camera queue's own: a packed copy of a padded picture (kept between
  // pictures), and the last size the device refused.
  std::vector<uint8_t> rows_;
  int refusedWidth_ = 0;
  int refusedHeight_ = 0;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> refused_{0};
};

}  // namespace host
