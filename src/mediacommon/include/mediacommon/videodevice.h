#pragma once
// The video device component (one camera), its encoded-video source side,
// the video render manager, and the capture/encode parameter records.
//
// Name buffers: `size` is the capacity of the buffer in wide characters,
// including the terminating NUL. A device writes at most size - 1 characters
// and always terminates the text; a longer name is cut.
#include <cstdint>

#include "framework/wtypes.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/mediaformats.h"

inline constexpr GUID IID_IVideoDevice = {0xac9c295e, 0xe851, 0x486e, {0x8b, 0x72, 0xab, 0x12, 0x26, 0x9e, 0x4b, 0xdd}};
inline constexpr GUID IID_IVideoEncSource = {0x0b78cf2f, 0xd33e, 0x49e4, {0xac, 0xd0, 0x39, 0x14, 0x7b, 0xcf, 0xbf, 0xb9}};
inline constexpr GUID IID_IVideoRenderManager = {0x0bd30380, 0x54bf, 0x4c48, {0x84, 0x9b, 0xdd, 0x41, 0x0c, 0x63, 0xc9, 0xf1}};

// Capture half of a video channel's parameters.
struct VideoCapParam {
  uint32_t nCapDevIndex = 0;
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  uint32_t nFrameRate = 0;
  uint32_t nVideoInputIndex = 0;
  uint32_t nVideoStandand = 0;
  uint8_t bVideoDenoise = 0;
  uint8_t bVFlip = 0;
  uint32_t nVideoCsp = 0;  // colour-space id
};

// The whole parameter record of a capture-and-encode channel.
struct Video_CapEnc_Param {
  uint32_t nProfile = 0;  // parameter-scaling profile 0..3
  VideoCapParam CapParam;
  struct EncParam EncParam;
};

// One entry of the capture-device description list.
struct VideoCapDeviceDesc {
  uint32_t nDevID = 0;
  wchar_t szName[kAvDeviceNameMaxChars] = {};
};

// The largest description list a video device fills.
inline constexpr int kMaxVideoCapDeviceDescs = 12;

// A window position: left, top, right, bottom.
struct RenderRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Receives encoded video frames with the context given at registration.
class IVideoDataSink {
 public:
  virtual void OnVideoData(void* context, const uint8_t* frame, uint32_t length, bool keyFrame) = 0;

 protected:
  ~IVideoDataSink() = default;
};

struct WBASE_NOTIFY;

// (user, picture format, picture, length): a processed camera picture.
using VideoCaptureFrameCallback = void (*)(void* user, const BITMAPINFOHEADER* format, const uint8_t* picture,
                                           uint32_t length);

struct IVideoDevice : public IUnknown {
  // The device's own stream id.
  virtual uint32_t GetStmID() = 0;
  virtual uint32_t GetCapDevicesCount() = 0;
  virtual HRESULT GetCapDeviceInfo(uint32_t index, wchar_t* name, uint32_t size) = 0;
  // Fills at most maxCount entries (names cut to fit, always terminated) and
  // answers the number filled.
  virtual int32_t GetCapDeviceInfo(VideoCapDeviceDesc* descs, int32_t maxCount) = 0;
  virtual HRESULT NotifyCapDeviceChange() = 0;
  virtual HRESULT StartCapture(const Video_CapEnc_Param* param) = 0;
  virtual HRESULT StopCapture() = 0;
  virtual HRESULT SetParam(const Video_CapEnc_Param* param) = 0;
  virtual HRESULT GetParam(Video_CapEnc_Param* param) = 0;
  // The video inputs of the device's current capture.
  virtual uint32_t GetVideoInputCount() = 0;
  virtual HRESULT GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) = 0;
  virtual HRESULT Enable(bool enable) = 0;

  // The operations below answer E_NOTIMPL unless a device implements them.
  // Text is wide (UTF-32), zero-terminated.
  virtual HRESULT SetUseExternalImageData() { return kVideoDeviceNotImpl; }
  virtual HRESULT ShowPropertyPage(void* /*owner*/) { return kVideoDeviceNotImpl; }
  virtual HRESULT ShowConfigPage(void* /*owner*/) { return kVideoDeviceNotImpl; }
  virtual HRESULT ShowCrossbar(void* /*owner*/) { return kVideoDeviceNotImpl; }
  virtual HRESULT GetVideoColor(uint32_t /*property*/, uint32_t* /*value*/) { return kVideoDeviceNotImpl; }
  virtual HRESULT SetVideoColor(uint32_t /*property*/, uint32_t /*value*/) { return kVideoDeviceNotImpl; }
  virtual HRESULT SetVideoInput(uint32_t /*index*/, uint32_t /*type*/, bool /*byIndex*/) { return kVideoDeviceNotImpl; }
  virtual HRESULT SetText(const wchar_t* /*text*/) { return kVideoDeviceNotImpl; }
  virtual HRESULT SetTextEx(const wchar_t* /*text*/, uint32_t /*colour*/, int32_t /*numerator*/,
                            int32_t /*denominator*/, int32_t /*x*/, int32_t /*y*/) {
    return kVideoDeviceNotImpl;
  }
  virtual HRESULT SetTextAt(int32_t /*slot*/, const wchar_t* /*text*/, uint32_t /*colour*/, int32_t /*numerator*/,
                            int32_t /*denominator*/, int32_t /*x*/, int32_t /*y*/) {
    return kVideoDeviceNotImpl;
  }
  // One camera picture in the format of the current parameters (width x
  // height x 4 bytes for 32-bit pictures); timestamp in seconds.
  virtual HRESULT WriteVideoSample(const uint8_t* /*data*/, uint32_t /*size*/, double /*timestamp*/) {
    return kVideoDeviceNotImpl;
  }
  virtual HRESULT AdjustVideoParamByWndSize(uint32_t /*width*/, uint32_t /*height*/) { return kVideoDeviceNotImpl; }
  // Records the encoded stream to a file in the log folder.
  virtual HRESULT StartRecordCapEnc() { return kVideoDeviceNotImpl; }
  virtual HRESULT StopRecordCapEnc() { return kVideoDeviceNotImpl; }
  // Where the device reports its events (a kind-5 record is called with
  // (message id, event, parameter, 0, user)).
  virtual HRESULT SetEventNotify(const WBASE_NOTIFY* /*notify*/) { return kVideoDeviceNotImpl; }
  virtual HRESULT SetVideoMinBitrate(uint32_t /*bitsPerSecond*/) { return kVideoDeviceNotImpl; }
  // Every processed picture, as the local preview shows it.
  virtual HRESULT SetCaptureVideoFrameCallback(void* /*user*/, VideoCaptureFrameCallback /*callback*/) {
    return kVideoDeviceNotImpl;
  }

 protected:
  static constexpr HRESULT kVideoDeviceNotImpl = static_cast<HRESULT>(0x80004001);
};

// The encoded-video side of the video device (and of the screen-share
// source), queried by the media sender.
struct IVideoEncSource : public IUnknown {
  virtual HRESULT AddDataSink(IVideoDataSink* sink, void* context) = 0;
  virtual HRESULT RemoveDataSink(IVideoDataSink* sink) = 0;
  // Current parameters; the encoder half carries the target bit rate and
  // frame rate in use.
  virtual HRESULT GetParam(Video_CapEnc_Param* param) = 0;
  virtual HRESULT AdjustVideoParamByWndSize(uint32_t width, uint32_t height) = 0;
  virtual HRESULT SetEncodeBitrate(uint32_t bitsPerSecond) = 0;
  virtual HRESULT SetRangeChangeCallback(IBandwidthAdaptationRangeChange* callback) = 0;
  virtual HRESULT OnSessionEvent(const uint8_t* data, uint32_t length, uint32_t event) = 0;

  // Turns the hand-over of encoded frames to the sinks on or off.
  virtual HRESULT EnableSinkOutput(bool /*enable*/) { return kVideoSourceNotImpl; }
  // 1 for a camera source.
  virtual HRESULT GetCapabilities(uint32_t* /*value*/) { return kVideoSourceNotImpl; }
  // Reports the source's stream event to its owner.
  virtual HRESULT PostStreamEvent() { return kVideoSourceNotImpl; }

 protected:
  static constexpr HRESULT kVideoSourceNotImpl = static_cast<HRESULT>(0x80004001);
};

// Received frame rate, received bit rate (bps), codec id, width, height of a
// render.
struct VideoRenderState {
  uint32_t frameRate = 0;
  uint32_t bitRate = 0;
  uint32_t codecId = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// (user, picture format, picture, length): every picture a render shows.
using VideoRawDataCallback = void (*)(void* user, const BITMAPINFOHEADER* format, const uint8_t* picture,
                                      uint32_t length);
// (user, rectangle out) -> non-zero when it filled the rectangle: the size
// the owner wants the sender to adapt to, when larger than the render's own.
using VideoWindowRectCallback = int (*)(void* user, RenderRect* rect);

struct WBASE_NOTIFY;

// Remote video render manager (also answered by the video device for its
// local preview, and by the screen-share render manager). The operations
// after the first five answer E_NOTIMPL unless a manager implements them.
struct IVideoRenderManager : public IUnknown {
  // Stream id of a render; 0 when none.
  virtual uint32_t GetRenderStreamID(uint32_t renderId) = 0;
  virtual HRESULT SetSyncTime(uint32_t renderId, IPlaySyncTime* clock) = 0;
  virtual HRESULT SetReversedDataCallback(uint32_t renderId, IReversedDataCb* callback) = 0;
  virtual HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t flags) = 0;
  virtual HRESULT GetRenderWinPos(uint32_t renderId, RenderRect* rect) = 0;

  // window: the app's view the render draws in (may be null); notify: where
  // the render reports its events.
  virtual HRESULT AddRender(void* /*window*/, const WBASE_NOTIFY* /*notify*/, uint32_t* /*renderId*/) {
    return kVideoRenderNotImpl;
  }
  virtual HRESULT AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) {
    return AddRender(window, notify, renderId);
  }
  virtual HRESULT RemoveRender(uint32_t /*renderId*/) { return kVideoRenderNotImpl; }
  virtual HRESULT SetRenderPos(uint32_t /*renderId*/, const RenderRect* /*rect*/) { return kVideoRenderNotImpl; }
  virtual HRESULT Show(uint32_t /*renderId*/, bool /*show*/) { return kVideoRenderNotImpl; }
  virtual HRESULT SetText(uint32_t /*renderId*/, const char* /*text*/) { return kVideoRenderNotImpl; }
  virtual HRESULT ClearText(uint32_t /*renderId*/) { return kVideoRenderNotImpl; }
  // path: wide text (UTF-32).
  virtual HRESULT SavePicture(uint32_t /*renderId*/, const wchar_t* /*path*/) { return kVideoRenderNotImpl; }
  virtual HRESULT GetRenderState(uint32_t /*renderId*/, VideoRenderState* /*state*/) { return kVideoRenderNotImpl; }
  virtual HRESULT SetTextEx(uint32_t /*renderId*/, const char* /*text*/, uint32_t /*colour*/, uint32_t /*numerator*/,
                            uint32_t /*denominator*/, int32_t /*x*/, int32_t /*y*/) {
    return kVideoRenderNotImpl;
  }
  virtual HRESULT SetTextAt(uint32_t /*renderId*/, int32_t /*slot*/, const char* /*text*/, uint32_t /*colour*/,
                            uint32_t /*numerator*/, uint32_t /*denominator*/, int32_t /*x*/, int32_t /*y*/) {
    return kVideoRenderNotImpl;
  }
  virtual HRESULT SetDisplayMode(uint32_t /*renderId*/, int32_t /*mode*/) { return kVideoRenderNotImpl; }
  // size: in the buffer's capacity, out the key frame's size when it does not fit.
  virtual HRESULT ReadLastKeyFrame(uint32_t /*renderId*/, uint8_t* /*buffer*/, uint32_t* /*size*/) {
    return kVideoRenderNotImpl;
  }
  virtual HRESULT SetRawDataCallback(uint32_t /*renderId*/, void* /*user*/, VideoRawDataCallback /*raw*/,
                                     VideoWindowRectCallback /*windowRect*/) {
    return kVideoRenderNotImpl;
  }
  virtual HRESULT SetRenderWnd(uint32_t /*renderId*/, void* /*window*/) { return kVideoRenderNotImpl; }
  // Fills the rectangle with the renderer's drawing rectangle.
  virtual HRESULT SetRendererOption(uint32_t /*renderId*/, RenderRect* /*value*/) { return kVideoRenderNotImpl; }
  virtual HRESULT PauseRender(uint32_t /*renderId*/, bool /*pause*/) { return kVideoRenderNotImpl; }
  virtual HRESULT SetRenderWinPos(uint32_t /*renderId*/, const RenderRect* /*rect*/) { return kVideoRenderNotImpl; }
  virtual HRESULT ReadDecodedPicture(uint32_t /*renderId*/, uint8_t* /*buffer*/, uint32_t /*length*/,
                                     uint32_t* /*size*/, BITMAPINFOHEADER* /*format*/) {
    return kVideoRenderNotImpl;
  }

 protected:
  static constexpr HRESULT kVideoRenderNotImpl = static_cast<HRESULT>(0x80004001);
};
