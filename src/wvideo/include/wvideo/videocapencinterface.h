#pragma once
// A sending video stream as the device layer sees it: the capture-and-encode
// channel's interface, the sink a capture driver hands pictures to, and the
// callback types through which processed and encoded pictures leave.
#include <cstdint>

#include "framework/wtypes.h"
#include "mediacommon/mediaformats.h"
#include "mediacommon/videodevice.h"  // Video_CapEnc_Param, VideoCapParam
#include "wvideo/videoencoderthread.h"
#include "wvideo/videoprocessor.h"

namespace WVideo {

// The encoded-data callback (WVideoEncodedDataCallback) and the bit-rate
// listener (IVideoBitRateListener) are the encoder thread's; the
// processed-frame tap is the processor's.
using VideoEncodedDataCallback = WVideoEncodedDataCallback;
using VideoProcessedFrameCallback = WVideoProcessedFrameCallback;

// The capture driver's sink: one captured picture in the driver's format.
class CVideoDataCallback {
 public:
  virtual ~CVideoDataCallback() = default;
  virtual int32_t OnVideoData(const uint8_t* data, uint32_t length) = 0;
};

// The channel's interface (implemented by CVideoCapEnc). Results are
// HRESULT-style unless said.
class CVideoCapEncInterface {
 public:
  virtual ~CVideoCapEncInterface() = default;

  // Text overlay, forwarded to the channel's processor.
  virtual int32_t SetTextAt(int32_t slot, const char* text, uint32_t colour, int32_t numerator, int32_t denominator,
                            int32_t x, int32_t y) = 0;
  virtual int32_t SetTextEx(const char* text, uint32_t colour, int32_t numerator, int32_t denominator, int32_t x,
                            int32_t y) = 0;
  virtual int32_t SetText(const char* text) = 0;
  // The processed-frame tap of the processor.
  virtual int32_t SetOption(void* user, VideoProcessedFrameCallback callback) = 0;
  // Encoding on (non-zero) or off in the processor's encoder thread.
  virtual int32_t SetEncodeFlag(int32_t flag) = 0;
  // Answers 1 and does nothing.
  virtual int32_t SetUseExternalImageData(int32_t flag) = 0;
  virtual int32_t StopCapture() = 0;
  virtual HRESULT StartCapture(const Video_CapEnc_Param* param) = 0;
  virtual int32_t SetVideoBitRate(uint32_t bps) = 0;
  virtual int32_t SetVideoMinBitrate(uint32_t bps) = 0;
  virtual int32_t SetScaleParam(IVideoBitRateListener* listener) = 0;
  virtual HRESULT SetParam(const Video_CapEnc_Param* param) = 0;
  // Copies the stream's parameters, the encoder half as the scaler left it.
  virtual int32_t GetParam(Video_CapEnc_Param* param) = 0;

  // Forwarded to the capture driver when one exists, else 0.
  virtual int32_t ShowCrossbar() = 0;
  virtual int32_t ShowConfigPage() = 0;
  virtual int32_t ShowPropertyPage() = 0;
  virtual int32_t GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) = 0;
  virtual int32_t SetVideoInput(uint32_t type) = 0;
  virtual int32_t SetVideoInput(uint32_t index, uint32_t type) = 0;
  virtual int32_t GetVideoInputCount() = 0;
  virtual int32_t DriverReserved1() = 0;
  virtual int32_t DriverReserved2() = 0;
  virtual int32_t SetDriverOption(uint32_t option, uint32_t value) = 0;
  virtual int32_t GetDriverOption(uint32_t option, uint32_t* value) = 0;
  virtual int32_t DriverReserved3() = 0;
  virtual int32_t DriverReserved4() = 0;
  // A camera picture in the announced capture format (a picture of any other
  // length is dropped).
  virtual int32_t WriteVideoSample(const uint8_t* data, uint32_t length, int64_t timeStamp) = 0;

  virtual int32_t AdjustVideoParamByWndSize(uint32_t width, uint32_t height) = 0;
};

}  // namespace WVideo
