#pragma once
// A sending video stream as the device layer sees it: the capture-and-encode
// channel's interface, the sink a capture driver hands pictures to, and the
// callback types through which processed and encoded pictures leave.
#include <cstdint>

#include "framework/wtypes.h"
#include "mediacommon/mediaformats.h"
#include "mediacommon/videodevice.h"  // Video_CapEnc_Param, VideoCapParam

namespace WVideo {

// One encoded frame (its 8-byte frame header first). `data` points into the
// encoder thread's output buffer and is valid only during the call; keyFrame
// is 1 for a key frame, else 0. Called on the stream's encoder thread.
using VideoEncodedDataCallback = void (*)(void* user, const uint8_t* data, uint32_t length, int keyFrame);

// One processed picture (I420 in `format`, before scaling to the encode
// size), offered on the processor thread.
using VideoProcessedFrameCallback = void (*)(void* user, const BITMAPINFOHEADER* format, const uint8_t* picture,
                                             uint32_t length);

// Told of the bit-rate range the parameter scaler allows: at once on
// registration and whenever the minimum, maximum or current rate changes, on
// the thread that caused the change.
class IVideoBitRateListener {
 public:
  virtual void OnBitRateRange(uint32_t minBps, uint32_t maxBps, uint32_t curBps) = 0;

 protected:
  ~IVideoBitRateListener() = default;
};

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
