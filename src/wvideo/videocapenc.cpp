/*
 * Runs one capture channel: it owns a camera driver, a processor that receives the pictures, and a
 * thread that watches for a silent camera. Starting a capture opens the driver with the channel as
 * its receiver, reads back the format and configures the processor from it. Pictures then pass
 * through OnVideoData, which keeps statistics and the arrival time before handing them on. A
 * periodic timer posts ticks to the channel's thread, which restarts the driver when pictures stay
 * away and reports to the monitor when restarts do not help. The driver, the parameters and the
 * format are changed under one lock, while the counters shared between pictures and watchdog are
 * atomics.
 */
#include "wvideo/videocapenc.h"

#include <cstring>

#include "framework/logjson.h"
#include "framework/textutil.h"
#include "framework/timermanager.h"
#include "framework/wnotify.h"
#include "framework/wtime.h"
#include "mediacommon/mediamonitor.h"
#include "wvideo/videolog.h"
#include "wvideo/wvideo.h"

namespace WVideo {

namespace {

// A deviation of the capture rate from the asked rate that opens (or keeps)
// a low-rate episode.
constexpr double kLowRateDeviation = 0.3;
// Pictures close both windows, not a timer, so a window lasts at least this long and stretches
// over any gap between pictures.
constexpr uint32_t kStatWindowMs = 5000;
constexpr uint32_t kRateWindowMs = 1000;
// Restarts in a row before a silent camera is reported instead; reports
// before the watchdog gives up.
constexpr uint32_t kMaxRestarts = 3;
// ProcessCapReset compares with greater-than, so it still reports at counts 0, 1 and 2 and goes
// quiet once the count is 3.
constexpr uint32_t kMaxReports = 2;

}  // namespace

CVideoCapEnc::CVideoCapEnc(uint32_t streamId, void* user, VideoEncodedDataCallback callback)
    : CVideoCapEnc(streamId, user, callback, Services{}) {}

// Picks the timer manager and monitor from the module or from the given services; either may be
// null. The thread is started before the timer is set, since the ticks are addressed to it. A
// missing timer or processor is logged and construction goes on: without a timer there are no
// ticks, and without a processor the forwarded calls get a null handle.
CVideoCapEnc::CVideoCapEnc(uint32_t streamId, void* user, VideoEncodedDataCallback callback, Services services)
    : streamId_(streamId), services_(std::move(services)) {
  if (services_.useModuleServices) {
    timerManager_ = WVideo_GetTimerManager();
    monitor_ = WVideo_GetMonitor();
  } else {
    timerManager_ = services_.timerManager;
    monitor_ = services_.monitor;
  }
  if (timerManager_ != nullptr) timer_ = timerManager_->CreateTimer();
  if (timer_ == nullptr) WVIDEO_LOG("MallocTimer failed.");

  processor_ = WVideo_Processor_Create(streamId, user, callback);
  if (processor_ == nullptr) {
    WVIDEO_LOG("ERR:CVideoCapEnc::CVideoCapEnc stmid[%d] WVideo_Processor_Create Fail!", static_cast<int>(streamId));
  }

  StartThread();
  if (timer_ != nullptr) {
    WBASE_NOTIFY n{};
    WBASELIB::MakeThreadNotify(this, &n, kMsgTimerTick);
    KvTimerNotify tn{};
    tn.nNotifyMode = n.kind;
    tn.target = n.target;
    tn.msgId = n.msgId;
    tn.user = n.user;
    tn.param = 0;
    timer_->SetTimer(KV_TIMER_PERIODIC, kTimerPeriodMs, tn);
  }
}

CVideoCapEnc::~CVideoCapEnc() {
  WVIDEO_LOG("INF:CVideoCapEnc::~CVideoCapEnc stmid[%d]!", static_cast<int>(streamId_));
  // The timer goes first: its notification points at this thread, and a
  // tick must not reach it once the thread is gone.
  if (timer_ != nullptr) {
    timer_->KillTimer();
    if (timerManager_ != nullptr) {
      timerManager_->ReleaseTimer(timer_);
    }
    timer_.reset();
  }
  // The driver goes before the thread. A watchdog message handled in between finds no driver and
  // so cannot start the camera again.
  StopCapture();
  StopThread();
  // The processor goes last, because pictures from the driver are written to it until the capture
  // has stopped.
  WVideo_Processor_Destroy(&processor_);
}

// A millisecond clock that the services can replace. Its users subtract two readings as unsigned
// 32-bit values, so a wrap does no harm: from 0xFFFFFF00 to 0x00000100 gives 0x200, or 512 ms.
uint32_t CVideoCapEnc::Now() const {
  return services_.nowMs ? services_.nowMs() : WBASELIB::GetTickMs();
}

// Copies under the lock, so the caller gets a whole format even while a new capture is being
// started.
void CVideoCapEnc::GetCaptureFormat(BITMAPINFOHEADER* out) {
  WBASELIB::WAutoLock guard(&lock_);
  if (out != nullptr) *out = capFormat_;
}

// --- forwarded to the processor ---

int32_t CVideoCapEnc::SetTextAt(int32_t slot, const char* text, uint32_t colour, int32_t numerator,
                                int32_t denominator, int32_t x, int32_t y) {
  return WVideo_Processor_SetTextAt(processor_, slot, text, colour, numerator, denominator, x, y);
}

// The forwarding calls in this group do not take the channel lock: processor_ is set in the
// constructor and stays the same until the destructor.
int32_t CVideoCapEnc::SetTextEx(const char* text, uint32_t colour, int32_t numerator, int32_t denominator, int32_t x,
                                int32_t y) {
  return WVideo_Processor_SetTextEx(processor_, text, colour, numerator, denominator, x, y);
}

int32_t CVideoCapEnc::SetText(const char* text) { return WVideo_Processor_SetText(processor_, text); }

int32_t CVideoCapEnc::SetOption(void* user, VideoProcessedFrameCallback callback) {
  return WVideo_Processor_SetOption(processor_, user, callback);
}

int32_t CVideoCapEnc::SetEncodeFlag(int32_t flag) { return WVideo_Processor_SetEncodeFlag(processor_, flag); }

// The flag is ignored and the answer is 1 in either case.
int32_t CVideoCapEnc::SetUseExternalImageData(int32_t) { return 1; }

int32_t CVideoCapEnc::SetVideoBitRate(uint32_t bps) { return WVideo_Processor_SetVideoBitRate(processor_, bps); }

int32_t CVideoCapEnc::SetVideoMinBitrate(uint32_t bps) {
  return WVideo_Processor_SetVideoMinBitrate(processor_, bps);
}

int32_t CVideoCapEnc::SetScaleParam(IVideoBitRateListener* listener) {
  return WVideo_Processor_SetScaleParam(processor_, listener);
}

int32_t CVideoCapEnc::AdjustVideoParamByWndSize(uint32_t width, uint32_t height) {
  return WVideo_Processor_AdjustVideoParamByWndSize(processor_, width, height);
}

// --- capture ---

int32_t CVideoCapEnc::StopCapture() {
  // Can be called repeatedly, as a missing driver is skipped. The null left in driver_ is what
  // tells the watchdog and the driver calls that there is no capture.
  WBASELIB::WAutoLock guard(&lock_);
  if (driver_ != nullptr) {
    driver_->StopCapture();
    delete driver_;
    driver_ = nullptr;
  }
  return 0;
}

// Reuses an existing driver or makes one, then starts it with the stored parameters, so param_
// must be set first. StartCapture already holds the lock when it calls this, so the lock has to
// allow the same thread to take it twice.
HRESULT CVideoCapEnc::CreateCapture() {
  WBASELIB::WAutoLock guard(&lock_);
  if (driver_ == nullptr) driver_ = new CVideoCaptureIOS();
  const int32_t hr = driver_->StartCapture(&param_.CapParam, this);
  if (hr < 0) {
    WVIDEO_LOG("ERR:CVideoCapEnc::CreateCapture stmid[%d] StartCapture Fail, hr[%d]!", static_cast<int>(streamId_),
               static_cast<int>(hr));
    // A driver that failed to start is not kept; driver_ is either null or a driver whose start
    // has succeeded at least once.
    driver_->StopCapture();
    delete driver_;
    driver_ = nullptr;
    return hr;
  }
  // Counts successful starts only, including the watchdog's restarts.
  driverStarts_.fetch_add(1);
  return hr;
}

// The order is fixed: the driver has to run before its format can be read, and the processor needs
// that format. The parameters are stored even if the camera then fails to open.
HRESULT CVideoCapEnc::StartCapture(const Video_CapEnc_Param* param) {
  if (param == nullptr) return E_INVALIDARG;
  WBASELIB::WAutoLock guard(&lock_);
  param_ = *param;
  const HRESULT hr = CreateCapture();
  if (hr < 0) {
    WVIDEO_LOG("ERR:CVideoCapEnc::StartCapture stmid[%d] CreateCapture Fail, hr[%d]!", static_cast<int>(streamId_),
               static_cast<int>(hr));
    return hr;
  }
  driver_->GetFormat(&capFormat_);

  wchar_t wideName[256] = {};
  WVideo_GetCapDeviceName(param_.CapParam.nCapDevIndex, wideName, 256);
  // The name is cleared first, so a device without a name does not keep the previous device's name
  // in the statistics record.
  std::memset(devName_, 0, sizeof(devName_));
  // One byte is held back from the conversion, so there is room for the terminator set on the next
  // line.
  if (wideName[0] != 0) WBASELIB::WideToUtf8(wideName, devName_, static_cast<int>(sizeof(devName_) - 1));
  devName_[sizeof(devName_) - 1] = 0;

  if (ConfigureProcessorLocked() == 0) return E_FAIL;

  const VideoCapParam& c = param_.CapParam;
  const EncParam& e = param_.EncParam;
  WVIDEO_LOG(
      "INF:CVideoCapEnc::StartCapture,stmid[%d] capparam:Dev[%d] w[%d] h[%d] fr[%d] inputidx[%d] std[%d] "
      "denoise[%d] vflip[%d] encparam:encid[%d] quality[%d %d] fr[%d] br[%d bps] mode[%d] ikey[%d].\n",
      static_cast<int>(streamId_), static_cast<int>(c.nCapDevIndex), static_cast<int>(c.nWidth),
      static_cast<int>(c.nHeight), static_cast<int>(c.nFrameRate), static_cast<int>(c.nVideoInputIndex),
      static_cast<int>(c.nVideoStandand), static_cast<int>(c.bVideoDenoise), static_cast<int>(c.bVFlip),
      static_cast<int>(e.nEncoderID), static_cast<int>(e.nVBRQuality), static_cast<int>(e.nQuality),
      static_cast<int>(e.nFrameRate), static_cast<int>(e.nBitRate), static_cast<int>(e.nEncoderMode),
      static_cast<int>(e.nKeyFrameInterval));
  return 0;
}

// Gives each clean-up step to one side only: the driver does it if it can, otherwise the processor
// is asked to. Returns 0 without a driver, else the processor's own answer, where 0 means failure.
int32_t CVideoCapEnc::ConfigureProcessorLocked() {
  WBASELIB::WAutoLock guard(&lock_);
  if (driver_ == nullptr) return 0;
  int32_t deinterlace = 0;
  // Deinterlacing is considered only for widths from 640 to 799 on a device that has video inputs.
  // A 720-wide picture qualifies; if the driver can deinterlace, the processor is passed 0,
  // otherwise 1. A 1280-wide picture is passed 0 without asking the driver.
  if (capFormat_.biWidth >= 640 && capFormat_.biWidth <= 799 && driver_->GetVideoInputCount() != 0) {
    deinterlace = 1;
    if (driver_->CanDeinterlace() != 0) {
      driver_->EnableDeinterlace(1);
      deinterlace = 0;
    }
  }
  int32_t denoise = 0;
  if (param_.CapParam.bVideoDenoise != 0) {
    denoise = 1;
    if (driver_->CanDenoise() != 0) {
      driver_->EnableDenoise(1);
      denoise = 0;
    }
  }
  return WVideo_Processor_SetParam(processor_, param_.nProfile, &capFormat_, param_.CapParam.nFrameRate, denoise,
                                   deinterlace, param_.CapParam.bVFlip, &param_.EncParam);
}

// A new size, device or colour format needs the capture stopped and started again. Other changes,
// such as frame rate or bit rate, are applied to the running driver and processor.
HRESULT CVideoCapEnc::SetParam(const Video_CapEnc_Param* param) {
  if (param == nullptr) return E_INVALIDARG;
  WBASELIB::WAutoLock guard(&lock_);
  const VideoCapParam& now = param_.CapParam;
  const VideoCapParam& next = param->CapParam;
  if (next.nWidth != now.nWidth || next.nHeight != now.nHeight || next.nCapDevIndex != now.nCapDevIndex ||
      next.nVideoCsp != now.nVideoCsp) {
    const Video_CapEnc_Param copy = *param;
    StopCapture();
    return StartCapture(&copy);
  }
  param_ = *param;
  // A missing driver does not count as a driver failure, but ConfigureProcessorLocked then returns
  // 0. Without a capture the new parameters are therefore stored and the result is still E_FAIL.
  const bool driverOk = driver_ == nullptr || driver_->SetParam(&param_.CapParam) > 0;
  const bool processorOk = ConfigureProcessorLocked() != 0;
  return driverOk && processorOk ? 0 : E_FAIL;
}

int32_t CVideoCapEnc::GetParam(Video_CapEnc_Param* param) {
  if (param == nullptr) return 0;
  WBASELIB::WAutoLock guard(&lock_);
  EncParam current{};
  // The processor's current encode settings take precedence over the stored ones. Copying them
  // into param_ also means that the next configuration of the processor starts from them and does
  // not bring back older values.
  if (WVideo_Processor_GetParam(processor_, &current) != 0 &&
      std::memcmp(&current, &param_.EncParam, sizeof(EncParam)) != 0) {
    param_.EncParam = current;
  }
  *param = param_;
  return 1;
}

// --- forwarded to the driver ---

#define CAPENC_DRIVER_CALL(expr)             \
  do {                                       \
    WBASELIB::WAutoLock guard_(&lock_);      \
    return driver_ != nullptr ? (expr) : 0;  \
  } while (0)

// Each call in this group holds the channel lock while the driver runs and answers 0 when there is
// none, so a 0 from a getter can also mean that no capture is open.
int32_t CVideoCapEnc::ShowCrossbar() { CAPENC_DRIVER_CALL(driver_->ShowCrossbar()); }
int32_t CVideoCapEnc::ShowConfigPage() { CAPENC_DRIVER_CALL(driver_->ShowConfigPage()); }
int32_t CVideoCapEnc::ShowPropertyPage() { CAPENC_DRIVER_CALL(driver_->ShowPropertyPage()); }
int32_t CVideoCapEnc::GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) {
  CAPENC_DRIVER_CALL(driver_->GetVideoInputInfo(index, name, size, type));
}
int32_t CVideoCapEnc::SetVideoInput(uint32_t type) { CAPENC_DRIVER_CALL(driver_->SetVideoInput(type)); }
int32_t CVideoCapEnc::SetVideoInput(uint32_t index, uint32_t type) {
  CAPENC_DRIVER_CALL(driver_->SetVideoInput(index, type));
}
int32_t CVideoCapEnc::GetVideoInputCount() { CAPENC_DRIVER_CALL(driver_->GetVideoInputCount()); }
int32_t CVideoCapEnc::DriverReserved1() { CAPENC_DRIVER_CALL(driver_->DriverReserved1()); }
int32_t CVideoCapEnc::DriverReserved2() { CAPENC_DRIVER_CALL(driver_->DriverReserved2()); }
int32_t CVideoCapEnc::SetDriverOption(uint32_t option, uint32_t value) {
  CAPENC_DRIVER_CALL(driver_->SetDriverOption(option, value));
}
int32_t CVideoCapEnc::GetDriverOption(uint32_t option, uint32_t* value) {
  CAPENC_DRIVER_CALL(driver_->GetDriverOption(option, value));
}
int32_t CVideoCapEnc::DriverReserved3() { CAPENC_DRIVER_CALL(driver_->DriverReserved3()); }
int32_t CVideoCapEnc::DriverReserved4() { CAPENC_DRIVER_CALL(driver_->DriverReserved4()); }

// The picture goes to the driver under the channel lock, so that a stop or
// restart on another thread never deletes the driver during the call.
int32_t CVideoCapEnc::WriteVideoSample(const uint8_t* data, uint32_t length, int64_t timeStamp) {
  CAPENC_DRIVER_CALL(driver_->WriteVideoSample(data, length, timeStamp));
}

#undef CAPENC_DRIVER_CALL

// --- pictures ---

int32_t CVideoCapEnc::OnVideoData(const uint8_t* data, uint32_t length) {
  // One clock reading serves the statistics, the arrival time and the rate check, so all three
  // agree about when this picture came.
  const uint32_t now = Now();
  if (!statStarted_) {
    statStarted_ = true;
    statStart_ = now;
    statFrames_ = 0;
  }
  ++statFrames_;
  const uint32_t statElapsed = now - statStart_;
  // The picture that closes the window is counted in it. The next window starts at the same moment
  // with a count of 0.
  if (statElapsed >= kStatWindowMs) {
    BITMAPINFOHEADER format{};
    {
      // The lock is held just for the copy; building the record and logging it happen outside.
      WBASELIB::WAutoLock guard(&lock_);
      format = capFormat_;
    }
    Korvana::LogJson record;
    Korvana::LogJsonWriter& w = record.Writer();
    w.StartObject();
    record.AddString("title", "vidcapencds");
    w.Key("stmid");
    w.Uint(streamId_);
    w.Key("devid");
    w.Int(static_cast<int32_t>(param_.CapParam.nCapDevIndex));
    record.AddString("devname", devName_);
    w.Key("capw");
    w.Int(format.biWidth);
    w.Key("caph");
    w.Int(format.biHeight);
    w.Key("capcsp");
    w.Uint(format.biCompression);
    w.Key("capfr");
    // The product is computed in 64 bits so that it cannot overflow, and the division rounds down:
    // 74 pictures in 5000 ms are logged as 14.
    w.Uint(statElapsed == 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(statFrames_) * 1000 / statElapsed));
    w.EndObject();
    WVIDEO_LOG("%s", record.ToString());
    statStart_ = now;
    statFrames_ = 0;
  }

  // The time is stored before the flag, so a watchdog that sees the flag set also finds a valid
  // arrival time.
  lastPicture_.store(now);
  havePicture_.store(true);
  RateWatch(now);
  return WVideo_Processor_WriteVideoSample(processor_, data, length);
}

// Measures the capture rate over windows of at least a second and joins low windows in a row into
// an episode. The monitor hears of an episode only when a good window ends it, with its duration
// and mean deviation, so a rate that stays low is not reported while it lasts.
void CVideoCapEnc::RateWatch(uint32_t now) {
  if (!rateStarted_.load()) {
    rateStarted_.store(true);
    rateStart_.store(now);
    rateFrames_.store(0);
  }
  const uint32_t frames = rateFrames_.fetch_add(1) + 1;
  const uint32_t elapsed = now - rateStart_.load();
  // The window stays open until a picture arrives a second or more after its start. Dividing by
  // the real length keeps the rate right: 5 pictures in 2500 ms give 2 per second.
  if (elapsed < kRateWindowMs) return;
  const uint32_t target = param_.CapParam.nFrameRate;
  const uint32_t actual = static_cast<uint32_t>(static_cast<uint64_t>(frames) * 1000 / elapsed);
  // A stream without a target rate has nothing to fall short of.
  const double deviation =
      target == 0 ? 0.0 : (static_cast<double>(target) - static_cast<double>(actual)) / static_cast<double>(target);
  // With a target of 15, a rate of 10 deviates by 0.33 and counts as low, while 11 gives 0.27 and
  // does not. A rate above the target gives a negative value and counts as good.
  if (deviation >= kLowRateDeviation) {
    if (!episodeOpen_) {
      episodeOpen_ = true;
      episodeStart_ = now;
      episodeSum_ = 0;
      episodeWindows_ = 0;
    }
    // Each low window weighs the same, whatever its length: rates of 10 and 8 against 15 give 0.33
    // and 0.47, reported as a mean of 0.40.
    episodeSum_ += deviation;
    ++episodeWindows_;
  } else if (episodeOpen_) {
    if (monitor_ != nullptr && episodeWindows_ != 0) {
      monitor_->ReportVideoCapFrameRateDeviation(streamId_, static_cast<int32_t>(now - episodeStart_),
                                                 episodeSum_ / episodeWindows_);
    }
    episodeOpen_ = false;
    episodeStart_ = 0;
    episodeSum_ = 0;
    episodeWindows_ = 0;
  }
  // A completed window shows that pictures are arriving, at a low rate or not, so the count of
  // restarts in a row begins again. The count of reports is left alone.
  restartCount_.store(0);
  rateStart_.store(now);
  rateFrames_.store(0);
}

// --- watchdog ---

uint32_t CVideoCapEnc::ThreadProcEx() {
  WBASE_MSG msg{};
  while (!IsStopping()) {
    // The wait is bounded, so the loop gets to check for a stop even when no messages come. A
    // timeout just waits again, and after a message the queue is emptied before the next wait.
    const uint32_t r = GetMsg(kWatchdogWaitMs, &msg);
    if (r == WBASELIB::WTHREAD_GETMSG_STOP) break;
    if (r != WBASELIB::WTHREAD_GETMSG_OK) continue;
    HandleWatchdogMessage(msg.id);
    while (!IsStopping() && PeekMsg(&msg)) HandleWatchdogMessage(msg.id);
  }
  return 0;
}

void CVideoCapEnc::HandleWatchdogMessage(uint32_t id) {
  if (id == kMsgTimerTick) {
    const uint32_t now = Now();
    // Before the first picture there is no arrival time to compare with. The first tick sets one,
    // which gives the camera a full period before it can count as silent.
    if (!havePicture_.load()) {
      lastPicture_.store(now);
      havePicture_.store(true);
    }
    // A restart does not touch lastPicture_, so while the camera stays silent each further tick
    // comes through here again. With 2000 ms ticks and no picture at all, the first tick sets the
    // time and the second restarts the driver.
    if (now - lastPicture_.load() >= kTimerPeriodMs) {
      ProcessCapReset();
      // The rate window starts afresh, so the silent gap and the restart do not show up as a low
      // rate.
      rateStart_.store(now);
      rateFrames_.store(0);
    }
  } else if (id == kMsgCapReset) {
    ProcessCapReset();
    rateStart_.store(Now());
    rateFrames_.store(0);
  }
  // Counted after the handling and for unknown ids too, so a reader who sees the count rise knows
  // that the message's work is finished.
  watchdogHandled_.fetch_add(1);
}

// Takes one step per call: a restart while fewer than three have been tried in a row, otherwise a
// report that allows three more. A camera that stays silent thus gets three restarts and a report,
// three times over, and after that it is left alone.
void CVideoCapEnc::ProcessCapReset() {
  WVIDEO_LOG("CVideoCapEnc::ProcessCapReset, ReportTimes %u", reportCount_.load());
  if (reportCount_.load() > kMaxReports) return;
  if (restartCount_.load() < kMaxRestarts) {
    WBASELIB::WAutoLock guard(&lock_);
    // Without a driver nothing is restarted or counted, so a stopped channel does not work its way
    // towards a report.
    if (driver_ != nullptr) {
      driver_->StopCapture();
      // A failed start still uses up one of the restarts, though it is not added to driverStarts_.
      // The driver is kept, unlike in CreateCapture, so the next tick can try it again.
      if (driver_->StartCapture(&param_.CapParam, this) >= 0) driverStarts_.fetch_add(1);
      restartCount_.fetch_add(1);
    }
    return;
  }
  // The counters move on even without a monitor, so the watchdog gives up after the same number of
  // rounds.
  if (monitor_ != nullptr) monitor_->ReportVideoCapRestart(streamId_);
  restartCount_.store(0);
  reportCount_.fetch_add(1);
}

}  // namespace WVideo
