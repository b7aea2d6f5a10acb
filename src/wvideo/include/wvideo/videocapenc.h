#pragma once
// One sending video stream from camera to encoded frames: owns the capture
// driver and a video processor, passes every captured picture to the
// processor, keeps the processor configured from the stream's parameters,
// writes the "vidcapencds" record, and runs a watchdog thread that restarts
// the camera when pictures stop coming.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "framework/wlock.h"
#include "framework/wthread.h"
#include "wvideo/videocapencinterface.h"
#include "wvideo/videodriver.h"

struct IKvTimer;
struct IKvTimerManager;
namespace monitor {
struct IMonitor;
}

namespace WVideo {

class CVideoProcessor;

class CVideoCapEnc : public CVideoDataCallback, public CVideoCapEncInterface, public WBASELIB::WThread {
 public:
  // Watchdog messages: the 2000 ms timer tick and an immediate reset request.
  static constexpr uint32_t kMsgTimerTick = 202;
  static constexpr uint32_t kMsgCapReset = 201;
  static constexpr uint32_t kTimerPeriodMs = 2000;
  static constexpr uint32_t kWatchdogWaitMs = 5000;

  // Where the channel takes its time (milliseconds, compared as unsigned
  // differences), its timers and its monitor. The defaults are the module's:
  // the monotonic tick, the timer manager and the monitor of WVideo_Initialize.
  struct Services {
    std::function<uint32_t()> nowMs;
    IKvTimerManager* timerManager = nullptr;
    monitor::IMonitor* monitor = nullptr;
    bool useModuleServices = true;
  };

  CVideoCapEnc(uint32_t streamId, void* user, VideoEncodedDataCallback callback);
  CVideoCapEnc(uint32_t streamId, void* user, VideoEncodedDataCallback callback, Services services);
  ~CVideoCapEnc() override;

  // CVideoCapEncInterface
  int32_t SetTextAt(int32_t slot, const char* text, uint32_t colour, int32_t numerator, int32_t denominator,
                    int32_t x, int32_t y) override;
  int32_t SetTextEx(const char* text, uint32_t colour, int32_t numerator, int32_t denominator, int32_t x,
                    int32_t y) override;
  int32_t SetText(const char* text) override;
  int32_t SetOption(void* user, VideoProcessedFrameCallback callback) override;
  int32_t SetEncodeFlag(int32_t flag) override;
  int32_t SetUseExternalImageData(int32_t flag) override;
  int32_t StopCapture() override;
  HRESULT StartCapture(const Video_CapEnc_Param* param) override;
  int32_t SetVideoBitRate(uint32_t bps) override;
  int32_t SetVideoMinBitrate(uint32_t bps) override;
  int32_t SetScaleParam(IVideoBitRateListener* listener) override;
  HRESULT SetParam(const Video_CapEnc_Param* param) override;
  int32_t GetParam(Video_CapEnc_Param* param) override;
  int32_t ShowCrossbar() override;
  int32_t ShowConfigPage() override;
  int32_t ShowPropertyPage() override;
  int32_t GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) override;
  int32_t SetVideoInput(uint32_t type) override;
  int32_t SetVideoInput(uint32_t index, uint32_t type) override;
  int32_t GetVideoInputCount() override;
  int32_t DriverReserved1() override;
  int32_t DriverReserved2() override;
  int32_t SetDriverOption(uint32_t option, uint32_t value) override;
  int32_t GetDriverOption(uint32_t option, uint32_t* value) override;
  int32_t DriverReserved3() override;
  int32_t DriverReserved4() override;
  int32_t WriteVideoSample(const uint8_t* data, uint32_t length, int64_t timeStamp) override;
  int32_t AdjustVideoParamByWndSize(uint32_t width, uint32_t height) override;

  // CVideoDataCallback: one picture on the driver's delivery thread.
  int32_t OnVideoData(const uint8_t* data, uint32_t length) override;

  // The watchdog thread.
  uint32_t ThreadProcEx() override;

  // Diagnostics and tests.
  uint32_t RestartCount() const { return restartCount_.load(); }
  uint32_t ReportCount() const { return reportCount_.load(); }
  // Driver starts so far (the first start and every restart).
  uint32_t DriverStartCount() const { return driverStarts_.load(); }
  // Watchdog messages handled so far.
  uint64_t HandledWatchdogMessages() const { return watchdogHandled_.load(); }
  bool HasTimer() const { return timer_ != nullptr; }
  void GetCaptureFormat(BITMAPINFOHEADER* out);

 private:
  HRESULT CreateCapture();
  int32_t ConfigureProcessorLocked();
  void RateWatch(uint32_t now);
  void HandleWatchdogMessage(uint32_t id);
  void ProcessCapReset();
  uint32_t Now() const;

  WBASELIB::WLock lock_;
  CVideoDriver* driver_ = nullptr;
  CVideoProcessor* processor_ = nullptr;
  BITMAPINFOHEADER capFormat_{};
  Video_CapEnc_Param param_{};
  uint32_t streamId_ = 0;

  // Statistics window (delivery thread).
  uint32_t statFrames_ = 0;
  uint32_t statStart_ = 0;
  bool statStarted_ = false;
  char devName_[512] = {};

  // Timer from the timer manager, or none.
  Services services_;
  IKvTimerManager* timerManager_ = nullptr;
  monitor::IMonitor* monitor_ = nullptr;
  std::shared_ptr<IKvTimer> timer_;

  // Rate watch (delivery and watchdog threads).
  std::atomic<uint32_t> rateFrames_{0};
  std::atomic<uint32_t> rateStart_{0};
  std::atomic<bool> rateStarted_{false};
  bool episodeOpen_ = false;
  uint32_t episodeStart_ = 0;
  uint32_t episodeWindows_ = 0;
  double episodeSum_ = 0;

  // Watchdog.
  std::atomic<uint32_t> lastPicture_{0};
  std::atomic<bool> havePicture_{false};
  std::atomic<uint32_t> restartCount_{0};
  std::atomic<uint32_t> reportCount_{0};
  std::atomic<uint32_t> driverStarts_{0};
  std::atomic<uint64_t> watchdogHandled_{0};
};

}  // namespace WVideo
