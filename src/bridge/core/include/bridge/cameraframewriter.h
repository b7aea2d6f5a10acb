#pragma once
// Camera pictures into one of the conference's local video devices, for a
// client that captures its camera itself: the device's capture parameters
// are brought in line with the pictures the camera delivers (the device
// drops every picture whose length does not match them), including the
// colour space and the rotation the encoder applies, which the video device
// adaptor's parameter objects do not carry.
//
// Found on the main thread; used from the camera's delivery queue. Holds a
// reference to its device for its whole life.
#include <cstdint>
#include <memory>

struct IVideoDevice;

namespace bridge {

// The device's two 32-bit colour spaces (bytes B, G, R, A per pixel, rows
// top-down either way): uncompressed 32-bit RGB, the room's default, and
// "BGRA".
inline constexpr uint32_t kCameraCspRGB32 = 8;
inline constexpr uint32_t kCameraCspBGRA = 12;

class CameraFrameWriter {
 public:
  // The container's video device of that index; null when there is none.
  // Main thread.
  static std::unique_ptr<CameraFrameWriter> forDeviceIndex(uint64_t index);
  explicit CameraFrameWriter(IVideoDevice* device);
  ~CameraFrameWriter();
  CameraFrameWriter(const CameraFrameWriter&) = delete;
  CameraFrameWriter& operator=(const CameraFrameWriter&) = delete;

  // The size and frame rate of the device's capture parameters; false when
  // it gives none or a size of 0.
  bool captureSize(uint32_t* width, uint32_t* height, uint32_t* frameRate);
  // Whether the parameters hold that capture size, colour space and
  // rotation (0, 90, 180 or 270 degrees clockwise); false also when the
  // device gives none.
  bool hasParameters(uint32_t width, uint32_t height, uint32_t colourSpace, uint32_t rotation);
  // Sets them, keeping the rest of the parameters; false when the device
  // gives no parameters or refuses them.
  bool setParameters(uint32_t width, uint32_t height, uint32_t colourSpace, uint32_t rotation);
  // One packed picture, borrowed for the call; false when the device
  // refuses it.
  bool write(const uint8_t* data, uint32_t bytes, double timeSeconds);

 private:
  IVideoDevice* device_;
};

}  // namespace bridge
