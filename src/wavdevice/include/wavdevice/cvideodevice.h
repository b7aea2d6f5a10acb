#pragma once
// The video device component ("VideoDevice"): the local video source of one
// camera.
//
// The app writes camera pictures into the device; its capture object runs a
// capture-and-encode channel of the video module, whose encoded frames come
// back to the device (IVideoDataSink) and go to its data sinks, the media
// senders (IVideoEncSource). The device also answers IVideoRenderManager for
// local preview renders of the captured pictures. The capture object exists
// only while somebody needs the device's output: at least one data sink or
// one preview render.
//
// Locks: the device lock guards the capture object, the parameter record, the
// flags and the input selection; the sink lock the sink list; the frame
// callback lock the app's picture callback. The sink lock is never held while
// the device lock is taken. Sinks are called with the sink lock held, so a
// sink must not add or remove sinks from inside its frame handler.
#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/componentmodule.h"
#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "framework/wnotify.h"
#include "mediacommon/videodevice.h"
#include "wavdevice/avdevmanager.h"
#include "wvideo/render/renderproxy.h"
#include "wvideo/videoencoderthread.h"

struct IConfigCenter;
namespace monitor {
struct IMonitor;
}

namespace av_device {

class CGlobalDeviceManager;
class IVideoCapture;

// Events sent through the notify record (kind 5).
inline constexpr uint32_t kVideoDeviceEventSizeChanged = 4098;  // parameter: a VideoWindowSize*
inline constexpr uint32_t kVideoDeviceEventStream = 4099;       // parameter: the stream id
inline constexpr uint32_t kVideoDeviceEventStarted = 4100;      // parameter: the camera index
inline constexpr uint32_t kVideoDeviceEventStopped = 4101;      // parameter: the camera index

// The parameter of event 4098. The block belongs to the device and stays
// readable while the device lives: a receiver that handles the event later
// (on another thread) still reads it, and it keeps its values until eight
// newer size events have been sent.
struct VideoWindowSize {
  uint16_t width;
  uint16_t height;
};

class CVideoDevice final : public IVideoDevice,
                           public IVideoEncSource,
                           public IVideoRenderManager,
                           public IVideoDataSink,
                           public FRAMEWORKSDK::CFrameUnknown,
                           private WVideo::IVideoBitRateListener {
 public:
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);
  CVideoDevice(IUnknown* outer, IComponentFactory* factory);
  ~CVideoDevice() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IVideoDevice
  uint32_t GetStmID() override { return streamId_; }
  uint32_t GetCapDevicesCount() override;
  HRESULT GetCapDeviceInfo(uint32_t index, wchar_t* name, uint32_t size) override;
  int32_t GetCapDeviceInfo(VideoCapDeviceDesc* descs, int32_t maxCount) override;
  HRESULT NotifyCapDeviceChange() override;
  HRESULT StartCapture(const Video_CapEnc_Param* param) override;
  HRESULT StopCapture() override;
  HRESULT SetParam(const Video_CapEnc_Param* param) override;
  HRESULT GetParam(Video_CapEnc_Param* param) override;
  uint32_t GetVideoInputCount() override;
  HRESULT GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) override;
  HRESULT Enable(bool enable) override;
  HRESULT SetUseExternalImageData() override;
  HRESULT ShowPropertyPage(void* owner) override;
  HRESULT ShowConfigPage(void* owner) override;
  HRESULT ShowCrossbar(void* owner) override;
  HRESULT GetVideoColor(uint32_t property, uint32_t* value) override;
  HRESULT SetVideoColor(uint32_t property, uint32_t value) override;
  HRESULT SetVideoInput(uint32_t index, uint32_t type, bool byIndex) override;
  HRESULT SetText(const wchar_t* text) override;
  HRESULT SetTextEx(const wchar_t* text, uint32_t colour, int32_t numerator, int32_t denominator, int32_t x,
                    int32_t y) override;
  HRESULT SetTextAt(int32_t slot, const wchar_t* text, uint32_t colour, int32_t numerator, int32_t denominator,
                    int32_t x, int32_t y) override;
  HRESULT WriteVideoSample(const uint8_t* data, uint32_t size, double timestamp) override;
  HRESULT AdjustVideoParamByWndSize(uint32_t width, uint32_t height) override;
  HRESULT StartRecordCapEnc() override;
  HRESULT StopRecordCapEnc() override;
  HRESULT SetEventNotify(const WBASE_NOTIFY* notify) override;
  HRESULT SetVideoMinBitrate(uint32_t bitsPerSecond) override;
  HRESULT SetCaptureVideoFrameCallback(void* user, VideoCaptureFrameCallback callback) override;

  // IVideoEncSource
  HRESULT AddDataSink(IVideoDataSink* sink, void* context) override;
  HRESULT RemoveDataSink(IVideoDataSink* sink) override;
  // Never waits for the device lock: a busy lock or no capture gives E_FAIL.
  HRESULT SetEncodeBitrate(uint32_t bitsPerSecond) override;
  HRESULT SetRangeChangeCallback(IBandwidthAdaptationRangeChange* callback) override;
  HRESULT OnSessionEvent(const uint8_t* data, uint32_t length, uint32_t event) override;
  HRESULT EnableSinkOutput(bool enable) override;
  HRESULT GetCapabilities(uint32_t* value) override;
  HRESULT PostStreamEvent() override;

  // IVideoRenderManager: local preview renders of the captured pictures.
  uint32_t GetRenderStreamID(uint32_t renderId) override;
  HRESULT SetSyncTime(uint32_t renderId, IPlaySyncTime* clock) override;
  HRESULT SetReversedDataCallback(uint32_t renderId, IReversedDataCb* callback) override;
  HRESULT WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t flags) override;
  HRESULT GetRenderWinPos(uint32_t renderId, RenderRect* rect) override;
  HRESULT AddRender(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) override;
  HRESULT AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) override;
  HRESULT RemoveRender(uint32_t renderId) override;
  HRESULT SetRenderPos(uint32_t renderId, const RenderRect* rect) override;
  HRESULT Show(uint32_t renderId, bool show) override;
  HRESULT SetText(uint32_t renderId, const char* text) override;
  HRESULT ClearText(uint32_t renderId) override;
  HRESULT SavePicture(uint32_t renderId, const wchar_t* path) override;
  HRESULT GetRenderState(uint32_t renderId, VideoRenderState* state) override;
  HRESULT SetTextEx(uint32_t renderId, const char* text, uint32_t colour, uint32_t numerator, uint32_t denominator,
                    int32_t x, int32_t y) override;
  HRESULT SetTextAt(uint32_t renderId, int32_t slot, const char* text, uint32_t colour, uint32_t numerator,
                    uint32_t denominator, int32_t x, int32_t y) override;
  HRESULT SetDisplayMode(uint32_t renderId, int32_t mode) override;
  HRESULT ReadLastKeyFrame(uint32_t renderId, uint8_t* buffer, uint32_t* size) override;
  HRESULT SetRawDataCallback(uint32_t renderId, void* user, VideoRawDataCallback raw,
                             VideoWindowRectCallback windowRect) override;
  HRESULT SetRenderWnd(uint32_t renderId, void* window) override;
  HRESULT SetRendererOption(uint32_t renderId, RenderRect* value) override;
  HRESULT PauseRender(uint32_t renderId, bool pause) override;
  HRESULT SetRenderWinPos(uint32_t renderId, const RenderRect* rect) override;
  HRESULT ReadDecodedPicture(uint32_t renderId, uint8_t* buffer, uint32_t length, uint32_t* size,
                             BITMAPINFOHEADER* format) override;

  // IVideoDataSink: encoded frames from the capture object (encoder thread).
  void OnVideoData(void* context, const uint8_t* frame, uint32_t length, bool keyFrame) override;

  // The local renders (tests).
  wvideo::RenderProxyManager& RendersForTesting() { return renders_; }
  // Whether a capture object runs now.
  bool IsCapturing();

 private:
  struct SinkEntry {
    IVideoDataSink* sink;
    void* context;
  };
  static constexpr uint32_t kSizeBlocks = 8;
  static constexpr uint32_t kSendDurationMs = 60000;

  HRESULT InternalStartCapture(const Video_CapEnc_Param* param);
  HRESULT InternalSetParam(const Video_CapEnc_Param* param);
  HRESULT CheckDevice();
  void ReportSendDuration(bool force);
  void PostEvent(uint32_t event, uint64_t param);
  static void OnRawFrame(void* user, const BITMAPINFOHEADER* format, const uint8_t* picture, uint32_t length);
  void OnBitRateRange(uint32_t minBps, uint32_t maxBps, uint32_t curBps) override;
  void StoreParam(const Video_CapEnc_Param& param);
  bool SinksEmpty();

  uint32_t streamId_ = 0;
  IAVDevManager* devManager_ = nullptr;
  CGlobalDeviceManager* globalManager_ = nullptr;
  monitor::IMonitor* monitor_ = nullptr;
  IConfigCenter* config_ = nullptr;

  WBASELIB::WLock deviceLock_;
  IVideoCapture* capture_ = nullptr;
  Video_CapEnc_Param param_;
  bool enabled_ = true;
  bool byType_ = false;
  uint32_t inputType_ = 2;
  VideoWindowSize sizeBlocks_[kSizeBlocks] = {};
  uint32_t nextSizeBlock_ = 0;

  // Readers that must not wait for the device lock read the record here.
  WBASELIB::WLock paramLock_;
  Video_CapEnc_Param paramCopy_;

  WBASELIB::WLock notifyLock_;
  WBASE_NOTIFY notify_{};

  std::atomic<bool> sinkOutput_{true};
  WBASELIB::WLock sinkLock_;
  std::vector<SinkEntry> sinks_;

  WBASELIB::WLock listenerLock_;
  IBandwidthAdaptationRangeChange* rangeListener_ = nullptr;

  WBASELIB::WLock frameCallbackLock_;
  void* frameCallbackUser_ = nullptr;
  VideoCaptureFrameCallback frameCallback_ = nullptr;

  WBASELIB::WLock durationLock_;
  uint32_t sendStart_ = 0;

  wvideo::RenderProxyManager renders_;
};

}  // namespace av_device
