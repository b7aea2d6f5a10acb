#pragma once
// The capture driver of a capture-and-encode channel. On this platform the
// driver does not open the camera: the platform camera code hands each
// picture in through the channel's WriteVideoSample, and the driver checks it
// against the format it announced before passing it to its sink.
#include <cstdint>

#include "mediacommon/mediaformats.h"
#include "mediacommon/videodevice.h"
#include "wvideo/videocapencinterface.h"

namespace WVideo {

class CVideoDriver {
 public:
  virtual ~CVideoDriver() = default;
  virtual int32_t SetParam(const VideoCapParam* param) = 0;
  virtual int32_t StartCapture(const VideoCapParam* param, CVideoDataCallback* sink) = 0;
  virtual void StopCapture() = 0;
  virtual void NoOp() = 0;
  virtual void GetFormat(BITMAPINFOHEADER* out) = 0;
  virtual int32_t CanDeinterlace() = 0;
  virtual void EnableDeinterlace(int32_t flag) = 0;
  virtual int32_t CanDenoise() = 0;
  virtual void EnableDenoise(int32_t flag) = 0;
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
  // Passes a picture of exactly the announced image size to the sink (its
  // result is the result); anything else is dropped with a log line (0).
  virtual int32_t WriteVideoSample(const uint8_t* data, uint32_t length, int64_t timeStamp) = 0;
};

// The driver of this platform: announces the format made from the capture
// parameters and checks every picture written into it against that format.
class CVideoCaptureIOS : public CVideoDriver {
 public:
  CVideoCaptureIOS();
  ~CVideoCaptureIOS() override;

  int32_t SetParam(const VideoCapParam* param) override;
  int32_t StartCapture(const VideoCapParam* param, CVideoDataCallback* sink) override;
  void StopCapture() override;
  void NoOp() override {}
  void GetFormat(BITMAPINFOHEADER* out) override;
  int32_t CanDeinterlace() override { return 1; }
  void EnableDeinterlace(int32_t) override {}
  int32_t CanDenoise() override { return 1; }
  void EnableDenoise(int32_t) override {}
  int32_t ShowCrossbar() override { return 0; }
  int32_t ShowConfigPage() override { return 0; }
  int32_t ShowPropertyPage() override { return 0; }
  int32_t GetVideoInputInfo(uint32_t, wchar_t*, uint32_t, uint32_t*) override { return 0; }
  int32_t SetVideoInput(uint32_t) override { return 0; }
  int32_t SetVideoInput(uint32_t, uint32_t) override { return 0; }
  int32_t GetVideoInputCount() override { return 0; }
  int32_t DriverReserved1() override { return 0; }
  int32_t DriverReserved2() override { return 0; }
  int32_t SetDriverOption(uint32_t, uint32_t) override { return 0; }
  int32_t GetDriverOption(uint32_t, uint32_t*) override { return 0; }
  int32_t DriverReserved3() override { return 0; }
  int32_t DriverReserved4() override { return 0; }
  int32_t WriteVideoSample(const uint8_t* data, uint32_t length, int64_t timeStamp) override;

  bool IsRunning() const { return running_; }

 private:
  void MakeFormat(const VideoCapParam& param);

  CVideoDataCallback* sink_ = nullptr;
  bool running_ = false;
  VideoCapParam param_{};
  BITMAPINFOHEADER format_{};
};

}  // namespace WVideo
