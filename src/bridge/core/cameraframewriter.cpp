/*
 * Opens one capture device by index and lets the caller query or change its capture settings and
 * push frames into it. The writer holds a reference on the device from construction to
 * destruction, and the other methods go through that one pointer, answering false when it is null
 * or when the device call returns a negative code.
 */
#include "bridge/cameraframewriter.h"

#include <climits>

#include "conference/confdatacontainer.h"
#include "mediacommon/mediaformats.h"
#include "mediacommon/videodevice.h"

namespace bridge {

// Colour space values go into nVideoCsp untranslated, so both sets of constants must stay
// numerically equal; a mismatch stops the build.
static_assert(kCameraCspRGB32 == kCspRGB32 && kCameraCspBGRA == kCspBGRA);

std::unique_ptr<CameraFrameWriter> CameraFrameWriter::forDeviceIndex(uint64_t index) {
  // Checked before the narrowing cast: 4294967296 would otherwise become 0 and select another
  // device.
  if (index > INT_MAX) return nullptr;
  IVideoDevice* device = CConfDataContainer::GetInstance()->GetVideoCapture(static_cast<int>(index));
  if (device == nullptr) return nullptr;
  return std::make_unique<CameraFrameWriter>(device);
}

CameraFrameWriter::CameraFrameWriter(IVideoDevice* device) : device_(device) {
  if (device_ != nullptr) device_->AddRef();
}

CameraFrameWriter::~CameraFrameWriter() {
  if (device_ != nullptr) device_->Release();
}

bool CameraFrameWriter::captureSize(uint32_t* width, uint32_t* height, uint32_t* frameRate) {
  Video_CapEnc_Param param;
  // The order of the tests matters: param is read only after GetParam has succeeded. On false the
  // three outputs are left untouched.
  if (device_ == nullptr || device_->GetParam(&param) < 0 || param.CapParam.nWidth == 0 ||
      param.CapParam.nHeight == 0)
    return false;
  *width = param.CapParam.nWidth;
  *height = param.CapParam.nHeight;
  *frameRate = param.CapParam.nFrameRate;
  return true;
}

bool CameraFrameWriter::hasParameters(uint32_t width, uint32_t height, uint32_t colourSpace, uint32_t rotation) {
  Video_CapEnc_Param param;
  return device_ != nullptr && device_->GetParam(&param) >= 0 && param.CapParam.nWidth == width &&
         param.CapParam.nHeight == height && param.CapParam.nVideoCsp == colourSpace &&
         param.EncParam.nRotation == rotation;
}

bool CameraFrameWriter::setParameters(uint32_t width, uint32_t height, uint32_t colourSpace, uint32_t rotation) {
  Video_CapEnc_Param param;
  // The current settings are the base, so values not named here, such as the frame rate, go back
  // as they were read.
  if (device_ == nullptr || device_->GetParam(&param) < 0) return false;
  param.CapParam.nWidth = width;
  param.CapParam.nHeight = height;
  param.CapParam.nVideoCsp = colourSpace;
  param.EncParam.nRotation = rotation;
  return device_->SetParam(&param) >= 0;
}

bool CameraFrameWriter::write(const uint8_t* data, uint32_t bytes, double timeSeconds) {
  return device_ != nullptr && data != nullptr && device_->WriteVideoSample(data, bytes, timeSeconds) >= 0;
}

}  // namespace bridge
