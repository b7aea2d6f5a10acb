#pragma once
// An opened camera: the V4L2 device or the pattern camera. Frames come on the
// input's own thread.
#include <memory>
#include <string>

#include "platform/camera/videocapture.h"

namespace platform::camera {

class CameraFrameSink {
 public:
  virtual ~CameraFrameSink() = default;
  virtual void OnCameraFrame(const CameraFrame& frame) = 0;
  // The camera stopped by itself; no frame follows until the next Start.
  virtual void OnCameraFailed(const std::string& why) = 0;
};

class CameraInput {
 public:
  virtual ~CameraInput() = default;
  // Sets the size (not while streaming); false when the camera refuses it.
  virtual bool Configure(int width, int height) = 0;
  // Turns the front camera's mirroring off where the camera can mirror.
  virtual void DisableMirroring() {}
  // Starts the frame thread; false when the camera cannot stream.
  virtual bool Start(CameraFrameSink* sink) = 0;
  // Stops and joins the frame thread.
  virtual void Stop() = 0;
};

// Opens the camera; null (with a log line) when it cannot be opened.
std::unique_ptr<CameraInput> OpenCameraInput(const CameraDevice& device, const CameraConfig& config);

// V4L2: probes a node; false when it is no usable capture device.
bool ProbeV4l2Camera(const V4l2Io& io, const std::string& node, CameraDevice* device);
std::unique_ptr<CameraInput> OpenV4l2Input(const V4l2Io& io, const CameraDevice& device);
std::unique_ptr<CameraInput> OpenPatternInput(uint32_t seed, int fps);

}  // namespace platform::camera
