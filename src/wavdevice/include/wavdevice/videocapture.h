#pragma once
// A video device's handle on one running capture-and-encode pipeline.
//
// CVideoCapture, the camera capture object, is a thin layer over one
// capture-and-encode channel of the video module: it passes the camera
// pictures the app writes in to the channel, passes every encoded frame the
// channel hands out to the video device's sink, and can record the encoded
// stream to a file in the log folder.
//
// Capture objects are plain objects owned by their video device, which calls
// them under its device lock; the encoded-frame routine runs on the
// channel's encoder thread.
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/wlock.h"
#include "framework/wtypes.h"
#include "mediacommon/videodevice.h"
#include "wvideo/wvideo.h"

namespace av_device {

class IVideoCapture {
 public:
  virtual HRESULT StartCapture(const Video_CapEnc_Param* param, IVideoDataSink* sink) = 0;
  virtual HRESULT StopCapture() = 0;
  virtual HRESULT SetUseExternalImageData(bool value) = 0;
  virtual HRESULT SetVideoBitRate(uint32_t bitsPerSecond) = 0;
  virtual HRESULT SetVideoMinBitrate(uint32_t bitsPerSecond) = 0;
  virtual HRESULT SetScaleParam(WVideo::IVideoBitRateListener* listener) = 0;
  virtual HRESULT SetParam(const Video_CapEnc_Param* param) = 0;
  virtual HRESULT GetParam(Video_CapEnc_Param* param) = 0;
  virtual HRESULT ShowPropertyPage(void* owner) = 0;
  virtual HRESULT ShowConfigPage(void* owner) = 0;
  virtual HRESULT ShowCrossbar(void* owner) = 0;
  virtual uint32_t GetVideoInputCount() = 0;
  virtual HRESULT GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) = 0;
  virtual HRESULT GetVideoColor(uint32_t property, uint32_t* value) = 0;
  virtual HRESULT SetVideoColor(uint32_t property, uint32_t value) = 0;
  virtual HRESULT SetVideoInput(uint32_t index, uint32_t type, bool byIndex) = 0;
  // Overlay text is UTF-8.
  virtual HRESULT SetText(const char* text) = 0;
  virtual HRESULT SetTextEx(const char* text, uint32_t colour, int32_t numerator, int32_t denominator, int32_t x,
                            int32_t y) = 0;
  virtual HRESULT SetTextAt(int32_t slot, const char* text, uint32_t colour, int32_t numerator, int32_t denominator,
                            int32_t x, int32_t y) = 0;
  // Every processed picture goes to routine(user, ...) on the processing thread.
  virtual HRESULT SetFrameCallback(void* user, VideoCaptureFrameCallback routine) = 0;
  virtual HRESULT SetEncodeFlag(bool on) = 0;
  virtual HRESULT GetCapabilities(uint32_t* value) = 0;
  // timestampMs: the picture's time in milliseconds.
  virtual HRESULT WriteVideoSample(const uint8_t* data, uint32_t size, int64_t timestampMs) = 0;
  // Deletes the object.
  virtual HRESULT Release() = 0;
  virtual HRESULT AdjustVideoParamByWndSize(uint32_t width, uint32_t height) = 0;
  virtual HRESULT StartRecordCapEnc() = 0;
  virtual HRESULT StopRecordCapEnc() = 0;

 protected:
  virtual ~IVideoCapture() = default;
};

class CVideoCapture final : public IVideoCapture {
 public:
  explicit CVideoCapture(uint32_t streamId);

  HRESULT StartCapture(const Video_CapEnc_Param* param, IVideoDataSink* sink) override;
  HRESULT StopCapture() override;
  HRESULT SetUseExternalImageData(bool value) override;
  HRESULT SetVideoBitRate(uint32_t bitsPerSecond) override;
  HRESULT SetVideoMinBitrate(uint32_t bitsPerSecond) override;
  HRESULT SetScaleParam(WVideo::IVideoBitRateListener* listener) override;
  HRESULT SetParam(const Video_CapEnc_Param* param) override;
  HRESULT GetParam(Video_CapEnc_Param* param) override;
  HRESULT ShowPropertyPage(void* owner) override;
  HRESULT ShowConfigPage(void* owner) override;
  HRESULT ShowCrossbar(void* owner) override;
  uint32_t GetVideoInputCount() override;
  HRESULT GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) override;
  HRESULT GetVideoColor(uint32_t property, uint32_t* value) override;
  HRESULT SetVideoColor(uint32_t property, uint32_t value) override;
  HRESULT SetVideoInput(uint32_t index, uint32_t type, bool byIndex) override;
  HRESULT SetText(const char* text) override;
  HRESULT SetTextEx(const char* text, uint32_t colour, int32_t numerator, int32_t denominator, int32_t x,
                    int32_t y) override;
  HRESULT SetTextAt(int32_t slot, const char* text, uint32_t colour, int32_t numerator, int32_t denominator,
                    int32_t x, int32_t y) override;
  HRESULT SetFrameCallback(void* user, VideoCaptureFrameCallback routine) override;
  HRESULT SetEncodeFlag(bool on) override;
  HRESULT GetCapabilities(uint32_t* value) override;
  HRESULT WriteVideoSample(const uint8_t* data, uint32_t size, int64_t timestampMs) override;
  HRESULT Release() override;
  HRESULT AdjustVideoParamByWndSize(uint32_t width, uint32_t height) override;
  // Opens "<log folder>/<local time>-<width>x<height>.264" and from then on
  // appends the H.264 bitstream of every encoded frame (the frame header the
  // channel puts in front of each is left out).
  HRESULT StartRecordCapEnc() override;
  HRESULT StopRecordCapEnc() override;

  // The file of the current or last recording ("" before the first).
  std::string RecordPath();

 private:
  ~CVideoCapture() override;
  static void OnEncodedFrame(void* user, const uint8_t* data, uint32_t length, int keyFrame);
  void CloseRecordFile();

  const uint32_t streamId_;
  WVideoCapEncHandle channel_ = nullptr;
  IVideoDataSink* sink_ = nullptr;
  // Guards the record file against the encoder thread writing to it.
  WBASELIB::WLock recordLock_;
  bool recording_ = false;
  FILE* recordFile_ = nullptr;
  std::string recordPath_;
};

}  // namespace av_device
