/*
 * Runs one local video source that holds at most one capture channel, passes encoded frames to the
 * registered sinks, and passes raw pictures to the preview renders and an app callback. Demand
 * drives the channel: adding or removing a sink or a render ends in CheckDevice, which starts or
 * stops capture. Settings stay in param_ while no channel exists and seed the next one.
 * deviceLock_ guards the channel and is taken again by nested calls, so it must be re-entrant.
 * Smaller locks cover the sinks, listeners and callbacks, and the frame path uses those instead of
 * deviceLock_.
 */
#include "wavdevice/cvideodevice.h"

#include <algorithm>
#include <new>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/textutil.h"
#include "framework/wtime.h"
#include "mediacommon/devlog.h"
#include "mediacommon/mediamonitor.h"
#include "wavdevice/globaldevicemanager.h"
#include "wavdevice/videorendermanager.h"
#include "wavdevice/videocapture.h"

namespace av_device {

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001);
constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x8000FFFF);

// The render manager mostly answers with a bool, so whatever its reason for refusing, the caller
// sees the same general failure.
HRESULT FromBool(bool ok) { return ok ? S_OK : kFail; }

// Bounds the temporary array in GetCapDeviceInfo, so a huge maxCount from a caller does not become
// a huge allocation.
constexpr int32_t kMaxCapDeviceItems = 64;

// Overlay text reaches the channel as UTF-8 (at most 1023 bytes).
struct Utf8Text {
  // A null or unconvertible text becomes an empty string instead of an error, so the overlay call
  // still reaches the channel.
  explicit Utf8Text(const wchar_t* wide) {
    if (!wide || WBASELIB::WideToUtf8(wide, text, sizeof text) <= 0) text[0] = '\0';
    // Ends the text even if the conversion filled the buffer to its last byte.
    text[sizeof text - 1] = '\0';
  }
  char text[1024] = {};
};

// These settings apply when a sink or a render starts the capture before anyone has set
// parameters: 320 x 240 at 15 frames and 256000 bits per second.
Video_CapEnc_Param DefaultParam() {
  Video_CapEnc_Param p;
  p.nProfile = 0;
  p.CapParam.nCapDevIndex = 0;
  p.CapParam.nWidth = 320;
  p.CapParam.nHeight = 240;
  p.CapParam.nFrameRate = 15;
  p.CapParam.nVideoInputIndex = 0;
  p.CapParam.nVideoStandand = 1;
  p.CapParam.bVideoDenoise = 1;
  p.CapParam.bVFlip = 0;
  p.CapParam.nVideoCsp = 9;
  // Reset as a whole first, so that encoder fields not named below do not hold leftover stack
  // values.
  p.EncParam = EncParam{};
  p.EncParam.nEncoderID = 3;
  p.EncParam.nEncoderMode = 1;
  p.EncParam.nFrameRate = 15;
  p.EncParam.nVBRQuality = 80;
  p.EncParam.nQuality = 100;
  p.EncParam.nBitRate = 256000;
  p.EncParam.nKeyFrameInterval = 15;
  return p;
}

// Sending always runs at a bit rate.
Video_CapEnc_Param Normalized(const Video_CapEnc_Param& param) {
  // The caller's block stays untouched. A caller that asked for another encoder mode therefore
  // reads mode 1 back from the stored settings.
  Video_CapEnc_Param p = param;
  p.EncParam.nEncoderMode = 1;
  return p;
}

}  // namespace

// S_OK means only that the object could be allocated. A device whose constructor found no
// environment or manager is still returned, and its later capture starts fail because
// globalManager_ is null.
FRAMEWORKSDK::INonDelegatingUnknown* CVideoDevice::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                                  HRESULT* result) {
  if (!result) return nullptr;
  auto* device = new (std::nothrow) CVideoDevice(outer, factory);
  if (!device) {
    *result = static_cast<HRESULT>(0x8007000E);
    return nullptr;
  }
  *result = S_OK;
  return device;
}

// paramCopy_ is initialised from param_, so param_ has to be declared before it in the class.
CVideoDevice::CVideoDevice(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("VideoDevice", outer, factory), param_(DefaultParam()), paramCopy_(param_) {
  sinks_.reserve(4);
  if (factory) {
    // CAVEnv::CreateInstance hands out the existing environment if there is one, so devices share
    // one device manager and one monitor, and their stream ids come from the same source.
    void* env = nullptr;
    if (FAILED(factory->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, &env)) || !env) {
      DEV_LOG(2, "ERR:CVideoDevice CreateComponent IAVEnv failed.\n");
    } else {
      auto* unknown = static_cast<IUnknown*>(env);
      void* p = nullptr;
      if (FAILED(unknown->QueryInterface(IID_IAVDevManager, &p)) || !p)
        DEV_LOG(2, "QueryInterface IID_IAVDevManager Component failed.\n");
      else
        devManager_ = static_cast<IAVDevManager*>(p);
      p = nullptr;
      if (FAILED(unknown->QueryInterface(monitor::IID_IMonitor, &p)) || !p)
        DEV_LOG(2, "QueryInterface IID_IMonitor Component failed.\n");
      else
        monitor_ = static_cast<monitor::IMonitor*>(p);
      // Only the manager and monitor references are kept, and the destructor returns them. The
      // creation reference on the environment must go back here or its count could not fall to
      // zero.
      unknown->Release();
    }
    void* config = nullptr;
    if (SUCCEEDED(factory->QueryInterface(IID_IConfigCenter, &config)) && config)
      config_ = static_cast<IConfigCenter*>(config);
  }
  // Creating and destroying captures goes through the concrete class. The cast takes no reference,
  // so this pointer is valid only while devManager_ is held, and it is null if there is no manager
  // or it is of another class.
  globalManager_ = dynamic_cast<CGlobalDeviceManager*>(devManager_);
  if (devManager_)
    streamId_ = devManager_->GetNextLocalStmID();
  else
    DEV_LOG(2, "ERR:Construction VideoDevice Component DeviceManager is NULL.\n");
  renders_.SetMonitor(monitor_);
  DEV_LOG(2, "INF:Construction VideoDevice Component success, stmid[%d]!.\n", static_cast<int>(streamId_));
}

CVideoDevice::~CVideoDevice() {
  DEV_LOG(2, "INF:Destruction VideoDevice Component stmid[%d].\n", static_cast<int>(streamId_));
  // The channel holds this object as its callback target, so it has to be gone before any member
  // is. StopCapture also still uses the manager and the monitor, which is why their release comes
  // last.
  if (IsCapturing()) StopCapture();
  {
    WBASELIB::WAutoLock guard(&sinkLock_);
    sinks_.clear();
  }
  if (devManager_) devManager_->Release();
  if (monitor_) monitor_->Release();
  if (config_) config_->Release();
}

HRESULT CVideoDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return kPointer;
  if (iid == IID_IVideoDevice) return GetInterface(static_cast<IVideoDevice*>(this), out);
  if (iid == IID_IVideoEncSource) return GetInterface(static_cast<IVideoEncSource*>(this), out);
  if (iid == IID_IVideoRenderManager) return GetInterface(static_cast<IVideoRenderManager*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// The answer is a snapshot: once the lock is left, another thread may start or stop the capture.
bool CVideoDevice::IsCapturing() {
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ != nullptr;
}

// Callers hold deviceLock_, which protects param_. The copy has its own short lock so that
// GetParam can read it while a long start or stop keeps deviceLock_ busy.
void CVideoDevice::StoreParam(const Video_CapEnc_Param& param) {
  param_ = param;
  WBASELIB::WAutoLock guard(&paramLock_);
  paramCopy_ = param;
}

// Runs with deviceLock_ held in several callers, so the order is deviceLock_ first, then
// sinkLock_. AddDataSink and RemoveDataSink keep to it by leaving sinkLock_ before they take
// deviceLock_; the reverse nesting could deadlock.
bool CVideoDevice::SinksEmpty() {
  WBASELIB::WAutoLock guard(&sinkLock_);
  return sinks_.empty();
}

// The target is copied under its lock and called outside it, so a slow receiver does not block
// SetEventNotify.
void CVideoDevice::PostEvent(uint32_t event, uint64_t param) {
  WBASE_NOTIFY notify;
  {
    WBASELIB::WAutoLock guard(&notifyLock_);
    notify = notify_;
  }
  // Targets of any other kind are dropped silently; the caller gets no sign of it.
  if (notify.kind != 5) return;
  WBASELIB::DeliverNotify(notify, event, param);
}

// ---- IVideoDevice ----

uint32_t CVideoDevice::GetCapDevicesCount() {
  DEV_LOG(2, "Call Interface CVideoDevice::GetCapDevicesCount stmid[%d]\n", static_cast<int>(streamId_));
  return devManager_ ? devManager_->GetVideoCapDevCount() : 0;
}

HRESULT CVideoDevice::GetCapDeviceInfo(uint32_t index, wchar_t* name, uint32_t size) {
  DEV_LOG(2, "Call Interface CVideoDevice::GetCapDeviceInfo stmid[%d] nIndex[%d]\n", static_cast<int>(streamId_),
          static_cast<int>(index));
  return devManager_ ? devManager_->GetVideoCapDevInfo(index, name, size) : kUnexpected;
}

// Returns the number of entries filled, with 0 also standing for a missing manager or unusable
// arguments. For example, maxCount 100 is lowered to 64, and if the manager then reports 3
// devices, three entries are written and 3 is returned.
int32_t CVideoDevice::GetCapDeviceInfo(VideoCapDeviceDesc* descs, int32_t maxCount) {
  DEV_LOG(2, "Call Interface CVideoDevice::GetCapDeviceInfo stmid[%d] nCount[%d]\n", static_cast<int>(streamId_),
          maxCount);
  if (!devManager_ || !descs || maxCount <= 0) return 0;
  // The device list never holds more than this many items.
  const int32_t wanted = std::min(maxCount, kMaxCapDeviceItems);
  std::vector<AVDevInfo> infos(static_cast<size_t>(wanted));
  // Cut to the array size, since a larger total would make the loop read past infos. A negative
  // answer skips the loop and is returned as 0.
  const int32_t n = std::min(devManager_->GetVideoCapDevInfo(infos.data(), wanted), wanted);
  for (int32_t i = 0; i < n; ++i) {
    descs[i].nDevID = infos[i].deviceId;
    const size_t cap = sizeof descs[i].szName / sizeof descs[i].szName[0];
    // The name is copied up to its zero, the end of the source field or one short of the target's
    // size, whichever comes first. The source need not be terminated, and there is room for the
    // zero written below.
    size_t len = 0;
    while (len + 1 < cap && len < kAVDevNameChars && infos[i].name[len]) ++len;
    std::copy(infos[i].name, infos[i].name + len, descs[i].szName);
    descs[i].szName[len] = 0;
  }
  return n > 0 ? n : 0;
}

HRESULT CVideoDevice::NotifyCapDeviceChange() {
  DEV_LOG(2, "Call Interface CVideoDevice::NotifyCapDeviceChange stmid[%d]\n", static_cast<int>(streamId_));
  if (!devManager_) return kFail;
  devManager_->NotifyCapDeviceChange();
  return S_OK;
}

HRESULT CVideoDevice::StartCapture(const Video_CapEnc_Param* param) {
  DEV_LOG(2, "Call Interface CVideoDevice::StartCapture stmid[%d] pParam[%p]\n", static_cast<int>(streamId_),
          static_cast<const void*>(param));
  // Sent before the attempt, and also when a channel is already running, so a receiver cannot take
  // it as proof that capture works. A null param sends nothing and fails below.
  if (param) PostEvent(kVideoDeviceEventStarted, param->CapParam.nCapDevIndex);
  const HRESULT hr = InternalStartCapture(param);
  if (hr != S_OK)
    DEV_LOG(2, "CVideoDevice::StartCapture InternalStartCapture fail, stmid[%d]!\n", static_cast<int>(streamId_));
  return hr;
}

HRESULT CVideoDevice::InternalStartCapture(const Video_CapEnc_Param* param) {
  WBASELIB::WAutoLock guard(&deviceLock_);
  if (!param) return kPointer;
  // A running channel takes the new settings; a second one is not created. This method and
  // InternalSetParam call each other but cannot loop, as this call needs a channel and the one
  // coming back needs none.
  if (capture_) return InternalSetParam(param);
  // Must come before the creation, which reads param_. The settings stay stored even if the
  // creation fails, so a later CheckDevice tries again with them.
  StoreParam(Normalized(*param));
  HRESULT hr = kFail;
  if (globalManager_) {
    hr = enabled_ ? globalManager_->CreateVideoCapture(streamId_, &param_, this, &capture_)
                  : globalManager_->CreateVideoDisableCapture(streamId_, &param_, this, &capture_);
  }
  // A success code without a channel also counts as failure and is turned into kFail. The pointer
  // is cleared because the other methods take a non-null capture_ as a live channel.
  if (hr < 0 || !capture_) {
    DEV_LOG(2, "ERR:CVideoDevice::InternalStartCapture Create Capture Fail, stmid[%d] Enable[%d]!.\n",
            static_cast<int>(streamId_), enabled_ ? 1 : 0);
    capture_ = nullptr;
    return hr < 0 ? hr : kFail;
  }
  // A choice by type lives in inputType_, outside param_, so a newly created channel does not know
  // it yet.
  if (byType_) capture_->SetVideoInput(param_.CapParam.nVideoInputIndex, inputType_, false);
  // Registering can bring a range report at once, which takes listenerLock_ while deviceLock_ is
  // held here.
  capture_->SetScaleParam(this);
  capture_->SetFrameCallback(this, &CVideoDevice::OnRawFrame);
  // Encoding is needed only for sinks; a channel that serves just the preview runs without it.
  // Sinks added before the start are picked up here.
  if (!SinksEmpty()) capture_->SetEncodeFlag(true);
  return S_OK;
}

// Works in two steps: it reads the device index under the lock, then sends the event and locks
// again for the teardown. Called directly, it thus runs the receiver without deviceLock_; called
// from CheckDevice, Enable or InternalSetParam, the caller still holds it.
HRESULT CVideoDevice::StopCapture() {
  DEV_LOG(2, "Call Interface CVideoDevice::StopCapture stmid[%d]\n", static_cast<int>(streamId_));
  bool had = false;
  Video_CapEnc_Param current;
  {
    WBASELIB::WAutoLock guard(&deviceLock_);
    if (capture_) {
      had = true;
      if (capture_->GetParam(&current) != S_OK) current = param_;
    }
  }
  if (had) PostEvent(kVideoDeviceEventStopped, current.CapParam.nCapDevIndex);
  WBASELIB::WAutoLock guard(&deviceLock_);
  // Tested again because another thread may have stopped the channel while the event was being
  // delivered.
  if (capture_) {
    // Forced, so that the time since the last report is not lost when it is shorter than the
    // reporting interval.
    ReportSendDuration(true);
    capture_->StopCapture();
    if (globalManager_)
      globalManager_->DestroyVideoCapture(capture_);
    else
      capture_->Release();
    capture_ = nullptr;
  }
  return S_OK;
}

HRESULT CVideoDevice::SetParam(const Video_CapEnc_Param* param) {
  DEV_LOG(2, "Call Interface CVideoDevice::SetParam stmid[%d] pParam[%p]\n", static_cast<int>(streamId_),
          static_cast<const void*>(param));
  return InternalSetParam(param);
}

HRESULT CVideoDevice::InternalSetParam(const Video_CapEnc_Param* param) {
  WBASELIB::WAutoLock guard(&deviceLock_);
  if (!param) return kPointer;
  const Video_CapEnc_Param p = Normalized(*param);
  bool a2 = false;
  // With this setting on, giving parameters to an idle device starts it. The start goes straight
  // to InternalStartCapture, so no started event is sent.
  if (!capture_ && config_ && config_->LocalGetBool("nerova.video.capture.a2", &a2) && a2) {
    DEV_LOG(2, "InternalSetParam A2 setParam,StartCapture.");
    return InternalStartCapture(&p);
  }
  // Nothing to apply yet; the next start through CheckDevice uses the stored values.
  if (!capture_) {
    StoreParam(p);
    return S_OK;
  }
  DEV_LOG(2,
          "INF:CVideoDevice::InternalSetParam,stmid[%d] devid[%d] input[%d] w[%d] h[%d] fr[%d]\t\t\t codec[%d] "
          "mode[%d] br[%d bps].\n",
          static_cast<int>(streamId_), static_cast<int>(p.CapParam.nCapDevIndex),
          static_cast<int>(p.CapParam.nVideoInputIndex), static_cast<int>(p.CapParam.nWidth),
          static_cast<int>(p.CapParam.nHeight), static_cast<int>(p.CapParam.nFrameRate),
          static_cast<int>(p.EncParam.nEncoderID), static_cast<int>(p.EncParam.nEncoderMode),
          static_cast<int>(p.EncParam.nBitRate));
  // param_ still holds the old settings here, so the comparison has to precede StoreParam. Going
  // from device 0 to 1, the manager is asked about that pair: if it wants a new channel, the old
  // one is torn down, otherwise the running channel is handed the new settings.
  if (p.CapParam.nCapDevIndex != param_.CapParam.nCapDevIndex && globalManager_ &&
      globalManager_->NeedRecreateVideoCapture(static_cast<int32_t>(param_.CapParam.nCapDevIndex),
                                               static_cast<int32_t>(p.CapParam.nCapDevIndex))) {
    // deviceLock_ stays held across both calls, so no other thread can start a capture in between.
    // Receivers get a stopped event and then a started event with the new index.
    StopCapture();
    return StartCapture(&p);
  }
  StoreParam(p);
  return capture_->SetParam(&param_);
}

HRESULT CVideoDevice::GetParam(Video_CapEnc_Param* param) {
  if (!param) return kPointer;
  // Does not wait: if another thread is busy starting or stopping, the stored copy answers. The
  // copy also serves when there is no channel or the channel refuses, so a non-null param ends in
  // S_OK.
  if (deviceLock_.TryLock()) {
    const HRESULT hr = capture_ ? capture_->GetParam(param) : kFail;
    deviceLock_.Unlock();
    if (hr == S_OK) return S_OK;
  }
  WBASELIB::WAutoLock guard(&paramLock_);
  *param = paramCopy_;
  return S_OK;
}

uint32_t CVideoDevice::GetVideoInputCount() {
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->GetVideoInputCount() : 0;
}

HRESULT CVideoDevice::GetVideoInputInfo(uint32_t index, wchar_t* name, uint32_t size, uint32_t* type) {
  if (!name || !type) return kPointer;
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->GetVideoInputInfo(index, name, size, type) : kFail;
}

HRESULT CVideoDevice::Enable(bool enable) {
  DEV_LOG(2, "Call Interface CVideoDevice::Enable stmid[%d] bEnable[%d]\n", static_cast<int>(streamId_),
          enable ? 1 : 0);
  WBASELIB::WAutoLock guard(&deviceLock_);
  if (enable == enabled_) return S_OK;
  enabled_ = enable;
  // The enabled state is fixed when a channel is created, so a change needs a new one. CheckDevice
  // brings it back only if a sink or a render wants it; a capture started by hand with neither
  // stays stopped.
  if (capture_) StopCapture();
  CheckDevice();
  return S_OK;
}

HRESULT CVideoDevice::SetUseExternalImageData() {
  WBASELIB::WAutoLock guard(&deviceLock_);
  if (!capture_) {
    DEV_LOG(2, "ERR:CVideoDevice::SetUseExternalImageData stmid[%d] Capture is Null!\n", static_cast<int>(streamId_));
    return kFail;
  }
  return capture_->SetUseExternalImageData(false);
}

// This and the similar calls below only forward to a live channel. Colours and texts given while
// idle are refused with kFail and not remembered, so callers must set them again after a new
// start.
HRESULT CVideoDevice::ShowPropertyPage(void* owner) {
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->ShowPropertyPage(owner) : kFail;
}

HRESULT CVideoDevice::ShowConfigPage(void* owner) {
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->ShowConfigPage(owner) : kFail;
}

HRESULT CVideoDevice::ShowCrossbar(void* owner) {
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->ShowCrossbar(owner) : kFail;
}

HRESULT CVideoDevice::GetVideoColor(uint32_t property, uint32_t* value) {
  if (!value) return kPointer;
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->GetVideoColor(property, value) : kFail;
}

HRESULT CVideoDevice::SetVideoColor(uint32_t property, uint32_t value) {
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->SetVideoColor(property, value) : kFail;
}

HRESULT CVideoDevice::SetVideoInput(uint32_t index, uint32_t type, bool byIndex) {
  DEV_LOG(2, "Call Interface CVideoDevice::SetVideoInput stmid[%d] nIndex[%d]\n", static_cast<int>(streamId_),
          static_cast<int>(index));
  WBASELIB::WAutoLock guard(&deviceLock_);
  // Kept even if there is no channel and the call returns kFail, because InternalStartCapture
  // applies a choice by type to the next channel.
  byType_ = !byIndex;
  inputType_ = type;
  if (byIndex) {
    Video_CapEnc_Param p = param_;
    p.CapParam.nVideoInputIndex = type;
    StoreParam(p);
  }
  return capture_ ? capture_->SetVideoInput(index, type, byIndex) : kFail;
}

HRESULT CVideoDevice::SetText(const wchar_t* text) {
  // Converted before the lock is taken. The buffer belongs to this call, so the pointer given to
  // the channel is good only until it returns.
  const Utf8Text utf8(text);
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->SetText(utf8.text) : kFail;
}

HRESULT CVideoDevice::SetTextEx(const wchar_t* text, uint32_t colour, int32_t numerator, int32_t denominator,
                                int32_t x, int32_t y) {
  const Utf8Text utf8(text);
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->SetTextEx(utf8.text, colour, numerator, denominator, x, y) : kFail;
}

HRESULT CVideoDevice::SetTextAt(int32_t slot, const wchar_t* text, uint32_t colour, int32_t numerator,
                                int32_t denominator, int32_t x, int32_t y) {
  const Utf8Text utf8(text);
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->SetTextAt(slot, utf8.text, colour, numerator, denominator, x, y) : kFail;
}

HRESULT CVideoDevice::WriteVideoSample(const uint8_t* data, uint32_t size, double timestamp) {
  WBASELIB::WAutoLock guard(&deviceLock_);
  if (!capture_) return kFail;
  // The channel takes whole thousandths and the rest is cut off: 1.5 becomes 1500 and 0.0129
  // becomes 12.
  return capture_->WriteVideoSample(data, size, static_cast<int64_t>(timestamp * 1000.0));
}

HRESULT CVideoDevice::AdjustVideoParamByWndSize(uint32_t width, uint32_t height) {
  DEV_LOG(2, "AdjustVideoParamByWndSize,wWndWidth = %d,wWndHeight = %d", static_cast<int>(width),
          static_cast<int>(height));
  // A caller resizing its window is not made to wait behind a start or stop. If the lock is busy,
  // the call fails and no event is sent.
  if (!deviceLock_.TryLock()) return kFail;
  const HRESULT hr = capture_ ? capture_->AdjustVideoParamByWndSize(width, height) : kFail;
  // The block is the device's own and outlives the call, so a receiver that
  // reads it later (a posted message) still finds the two values.
  VideoWindowSize* block = &sizeBlocks_[nextSizeBlock_];
  // The blocks are used in turn, so one is overwritten after kSizeBlocks further calls; a receiver
  // that reads later than that sees newer values.
  nextSizeBlock_ = (nextSizeBlock_ + 1) % kSizeBlocks;
  // Only the low 16 bits are kept: 1920 passes unchanged, 65536 would become 0.
  block->width = static_cast<uint16_t>(width);
  block->height = static_cast<uint16_t>(height);
  // Released before the event, so the receiver does not run under this method's hold. The event
  // goes out even without a channel, when hr is kFail.
  deviceLock_.Unlock();
  PostEvent(kVideoDeviceEventSizeChanged, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)));
  return hr;
}

HRESULT CVideoDevice::StartRecordCapEnc() {
  WBASELIB::WAutoLock guard(&deviceLock_);
  if (!capture_) {
    DEV_LOG(2, "ERR:CVideoDevice::StartRecordCapEnc capture not start!\n");
    return kFail;
  }
  return capture_->StartRecordCapEnc();
}

HRESULT CVideoDevice::StopRecordCapEnc() {
  WBASELIB::WAutoLock guard(&deviceLock_);
  if (!capture_) {
    DEV_LOG(2, "ERR:CVideoDevice::StopRecordCapEnc capture not start!\n");
    return kFail;
  }
  return capture_->StopRecordCapEnc();
}

HRESULT CVideoDevice::SetEventNotify(const WBASE_NOTIFY* notify) {
  // Null does not clear the target. To silence events, pass a target of a kind that PostEvent
  // drops.
  if (!notify) return kFail;
  WBASELIB::WAutoLock guard(&notifyLock_);
  notify_ = *notify;
  return S_OK;
}

HRESULT CVideoDevice::SetVideoMinBitrate(uint32_t bitsPerSecond) {
  WBASELIB::WAutoLock guard(&deviceLock_);
  return capture_ ? capture_->SetVideoMinBitrate(bitsPerSecond) : kFail;
}

HRESULT CVideoDevice::SetCaptureVideoFrameCallback(void* user, VideoCaptureFrameCallback callback) {
  // Callback and user change together, so OnRawFrame cannot pair one with the other's old value.
  // As it holds this lock during the call, the old callback is no longer running on another thread
  // once this returns.
  WBASELIB::WAutoLock guard(&frameCallbackLock_);
  frameCallbackUser_ = user;
  frameCallback_ = callback;
  return S_OK;
}

// ---- IVideoEncSource ----

HRESULT CVideoDevice::AddDataSink(IVideoDataSink* sink, void* context) {
  DEV_LOG(2, "Call Interface CVideoDevice::AddDataSink stmid[%d] pSink[%p]\n", static_cast<int>(streamId_),
          static_cast<void*>(sink));
  if (!sink) return kPointer;
  {
    WBASELIB::WAutoLock guard(&sinkLock_);
    // Adding a sink twice keeps the first entry with its first context, so the sink does not get
    // each frame twice. The second call still succeeds.
    if (std::none_of(sinks_.begin(), sinks_.end(), [sink](const SinkEntry& e) { return e.sink == sink; }))
      sinks_.push_back(SinkEntry{sink, context});
  }
  WBASELIB::WAutoLock guard(&deviceLock_);
  // The result is dropped: the sink stays registered even if the capture could not start, and a
  // later CheckDevice tries again.
  CheckDevice();
  // A channel just started has the flag already; this serves one that was running for the preview
  // alone. The list is tested again because another thread may have removed the sink meanwhile.
  if (capture_ && !SinksEmpty()) capture_->SetEncodeFlag(true);
  return S_OK;
}

HRESULT CVideoDevice::RemoveDataSink(IVideoDataSink* sink) {
  DEV_LOG(2, "Call Interface CVideoDevice::RemoveDataSink stmid[%d] pSink[%p]\n", static_cast<int>(streamId_),
          static_cast<void*>(sink));
  bool removed = false;
  {
    // OnVideoData holds this lock while it calls the sinks, so removal waits for a delivery on
    // another thread to finish. After that the sink gets no more frames.
    WBASELIB::WAutoLock guard(&sinkLock_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [sink](const SinkEntry& e) { return e.sink == sink; });
    if (it != sinks_.end()) {
      sinks_.erase(it);
      removed = true;
    }
  }
  if (removed) {
    WBASELIB::WAutoLock guard(&deviceLock_);
    CheckDevice();
    // The channel may live on for the preview; without sinks it no longer needs to encode.
    if (capture_ && SinksEmpty()) capture_->SetEncodeFlag(false);
  }
  return S_OK;
}

// Fails at once if the lock is busy or there is no channel. The rate is not written to param_, so
// a newly created channel begins with the stored rate again.
HRESULT CVideoDevice::SetEncodeBitrate(uint32_t bitsPerSecond) {
  if (!deviceLock_.TryLock()) return kFail;
  if (!capture_) {
    deviceLock_.Unlock();
    return kFail;
  }
  capture_->SetVideoBitRate(bitsPerSecond);
  deviceLock_.Unlock();
  return S_OK;
}

HRESULT CVideoDevice::SetRangeChangeCallback(IBandwidthAdaptationRangeChange* callback) {
  DEV_LOG(2, "Call Interface CVideoDevice::SetScaleParam stmid[%d] pListener[%p]\n", static_cast<int>(streamId_),
          static_cast<void*>(callback));
  {
    // The listener is set before registering, so it receives the immediate report. This lock is
    // left before deviceLock_ is taken, since a report can arrive with the two locks in the other
    // order.
    WBASELIB::WAutoLock guard(&listenerLock_);
    rangeListener_ = callback;
  }
  if (!callback) return S_OK;
  // Registering again makes the channel report its current range at once.
  WBASELIB::WAutoLock guard(&deviceLock_);
  // Without a channel the result is kFail, yet the listener stays set and InternalStartCapture
  // registers for it later.
  return capture_ ? capture_->SetScaleParam(this) : kFail;
}

void CVideoDevice::OnBitRateRange(uint32_t minBps, uint32_t, uint32_t) {
  // Held during the call, so after a listener is replaced or cleared from another thread, the old
  // one is not called any more. Only the lower bound is passed on.
  WBASELIB::WAutoLock guard(&listenerLock_);
  if (rangeListener_) rangeListener_->OnBandwidthRangeChange(minBps);
}

HRESULT CVideoDevice::OnSessionEvent(const uint8_t*, uint32_t, uint32_t) { return S_OK; }

HRESULT CVideoDevice::EnableSinkOutput(bool enable) {
  // Atomic, as the frame path reads it without a lock. Switching it off only withholds frames:
  // sinks stay registered and still count as demand.
  sinkOutput_.store(enable);
  return S_OK;
}

HRESULT CVideoDevice::GetCapabilities(uint32_t* value) {
  if (!value) return kPointer;
  WBASELIB::WAutoLock guard(&deviceLock_);
  // An idle device is not an error here: it reports no capabilities.
  if (!capture_) {
    *value = 0;
    return S_OK;
  }
  return capture_->GetCapabilities(value);
}

HRESULT CVideoDevice::PostStreamEvent() {
  PostEvent(kVideoDeviceEventStream, streamId_);
  return S_OK;
}

// ---- capture and frames ----

HRESULT CVideoDevice::CheckDevice() {
  WBASELIB::WAutoLock guard(&deviceLock_);
  // Either kind of user is enough. With one render and no sink the capture runs; when that render
  // goes, need turns false and it stops.
  const bool need = !SinksEmpty() || renders_.GetRenderCount() > 0;
  DEV_LOG(2, "Call Interface CVideoDevice::CheckDevice stmid[%d] bNeed[%d] pCapture[%p]\n",
          static_cast<int>(streamId_), need ? 1 : 0, static_cast<void*>(capture_));
  if (need && !capture_) {
    // A copy keeps the argument apart from param_, which the start overwrites.
    const Video_CapEnc_Param current = param_;
    return StartCapture(&current);
  }
  if (!need && capture_) return StopCapture();
  return S_OK;
}

void CVideoDevice::OnVideoData(void*, const uint8_t* frame, uint32_t length, bool keyFrame) {
  if (sinkOutput_.load()) {
    WBASELIB::WAutoLock guard(&sinkLock_);
    // Sinks are called with sinkLock_ held, so a slow sink delays the others. A sink must not add
    // or remove sinks from inside this call, as that would change the list under the loop.
    for (const SinkEntry& e : sinks_) e.sink->OnVideoData(e.context, frame, length, keyFrame);
  }
  ReportSendDuration(false);
}

// Reports the time since the last mark once it reaches kSendDurationMs, then sets a new mark. A
// first call only sets the mark unless it is forced.
void CVideoDevice::ReportSendDuration(bool force) {
  WBASELIB::WAutoLock guard(&durationLock_);
  const uint32_t now = WBASELIB::GetTickMs();
  if (sendStart_ == 0) {
    // Zero means that no mark is set, so a tick of 0 is stored as 1.
    sendStart_ = now ? now : 1;
    if (!force) return;
  }
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 it
  // gives 512.
  const uint32_t elapsed = now - sendStart_;
  if ((elapsed >= kSendDurationMs || force) && monitor_) {
    monitor_->ReportVideoSendDuration(streamId_, static_cast<int32_t>(elapsed));
    sendStart_ = now ? now : 1;
  }
}

void CVideoDevice::OnRawFrame(void* user, const BITMAPINFOHEADER* format, const uint8_t* picture, uint32_t length) {
  // The channel calls a plain function, so the object comes back through the user pointer given in
  // InternalStartCapture.
  auto* self = static_cast<CVideoDevice*>(user);
  if (!self || !picture) return;
  self->renders_.WriteAllRenders(picture, length, format);
  // The app's callback never holds up the pictures: a busy lock skips it.
  if (!self->frameCallbackLock_.TryLock()) return;
  if (self->frameCallback_) self->frameCallback_(self->frameCallbackUser_, format, picture, length);
  self->frameCallbackLock_.Unlock();
}

// ---- IVideoRenderManager (local preview) ----

uint32_t CVideoDevice::GetRenderStreamID(uint32_t) { return 0; }

HRESULT CVideoDevice::SetSyncTime(uint32_t, IPlaySyncTime*) { return kNotImpl; }

// Several calls in this part accept their arguments, do nothing and return S_OK, so success does
// not show that a setting took effect.
HRESULT CVideoDevice::SetReversedDataCallback(uint32_t, IReversedDataCb*) { return S_OK; }

HRESULT CVideoDevice::WriteRenderSample(uint32_t renderId, const uint8_t* frame, uint32_t length, uint32_t) {
  return FromBool(renders_.WriteRenderSample(renderId, frame, length, nullptr));
}

HRESULT CVideoDevice::GetRenderWinPos(uint32_t renderId, RenderRect* rect) {
  if (!rect) return kPointer;
  // The render manager has its own rectangle type, so the fields are copied across. The caller's
  // rectangle is left alone on failure.
  wvideo::RenderRect r;
  if (!renders_.GetRenderWinPos(renderId, &r)) return kFail;
  *rect = RenderRect{r.left, r.top, r.right, r.bottom};
  return S_OK;
}

HRESULT CVideoDevice::AddRender(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) {
  DEV_LOG(2, "Call Interface CVideoDevice::AddRender stmid[%d] hWnd[%p]\n", static_cast<int>(streamId_), window);
  if (!notify || !renderId) return kFail;
  *renderId = renders_.AddRawDataRender(window, notify);
  // The render is added first because CheckDevice counts renders to decide on a start. If the
  // start fails, the render stays and its id is already set, so the caller still has to remove it,
  // or it keeps counting as demand.
  const HRESULT hr = CheckDevice();
  if (hr < 0) {
    DEV_LOG(2, "ERR::CVideoDevice::AddRender, Chech device failed, stmid[%d] hr[%d]\n", static_cast<int>(streamId_),
            static_cast<int>(hr));
    return hr;
  }
  return S_OK;
}

HRESULT CVideoDevice::AddRender2(void* window, const WBASE_NOTIFY* notify, uint32_t* renderId) {
  return AddRender(window, notify, renderId);
}

HRESULT CVideoDevice::RemoveRender(uint32_t renderId) {
  DEV_LOG(2, "Call Interface CVideoDevice::RemoveRender stmid[%d] dwRenderID[%d]\n", static_cast<int>(streamId_),
          static_cast<int>(renderId));
  // Destroyed before the check, otherwise the render would still be counted and the capture would
  // not stop with the last user.
  renders_.DestroyRender(renderId);
  CheckDevice();
  return S_OK;
}

HRESULT CVideoDevice::SetRenderPos(uint32_t, const RenderRect*) { return S_OK; }

HRESULT CVideoDevice::Show(uint32_t renderId, bool show) {
  DEV_LOG(2, "Call Interface CVideoDevice::Show stmid[%d] dwRenderID[%d] bShow[%d]\n", static_cast<int>(streamId_),
          static_cast<int>(renderId), show ? 1 : 0);
  return FromBool(renders_.Show(renderId, show));
}

HRESULT CVideoDevice::SetText(uint32_t renderId, const char* text) {
  return FromBool(renders_.SetText(renderId, text));
}

HRESULT CVideoDevice::ClearText(uint32_t renderId) { return FromBool(renders_.ClearText(renderId)); }

HRESULT CVideoDevice::SavePicture(uint32_t renderId, const wchar_t* path) {
  return FromBool(renders_.SavePicture(renderId, path));
}

HRESULT CVideoDevice::GetRenderState(uint32_t renderId, VideoRenderState* state) {
  return ReadRenderState(renders_, renderId, state);
}

HRESULT CVideoDevice::SetTextEx(uint32_t renderId, const char* text, uint32_t colour, uint32_t numerator,
                                uint32_t denominator, int32_t x, int32_t y) {
  return FromBool(renders_.SetTextEx(renderId, text, colour, numerator, denominator, x, y));
}

HRESULT CVideoDevice::SetTextAt(uint32_t renderId, int32_t slot, const char* text, uint32_t colour,
                                uint32_t numerator, uint32_t denominator, int32_t x, int32_t y) {
  return FromBool(renders_.SetTextAt(renderId, slot, text, colour, numerator, denominator, x, y));
}

HRESULT CVideoDevice::SetDisplayMode(uint32_t renderId, int32_t mode) {
  return FromBool(renders_.SetDisplayMode(renderId, mode));
}

HRESULT CVideoDevice::ReadLastKeyFrame(uint32_t, uint8_t*, uint32_t*) { return kNotImpl; }

HRESULT CVideoDevice::SetRawDataCallback(uint32_t renderId, void* user, VideoRawDataCallback raw,
                                         VideoWindowRectCallback windowRect) {
  // No outcome is passed on here or in SetRenderWnd, so the caller does not learn from S_OK
  // whether the id was known.
  renders_.SetRawDataCallback(renderId, user, raw, windowRect);
  return S_OK;
}

HRESULT CVideoDevice::SetRenderWnd(uint32_t renderId, void* window) {
  renders_.SetRenderWnd(renderId, window);
  return S_OK;
}

HRESULT CVideoDevice::SetRendererOption(uint32_t renderId, RenderRect* value) {
  if (!value) return kPointer;
  // The rectangle goes both ways: the manager may change the values, and they are written back
  // only on success.
  wvideo::RenderRect r{value->left, value->top, value->right, value->bottom};
  if (!renders_.SetRendererOption(renderId, &r)) return kFail;
  *value = RenderRect{r.left, r.top, r.right, r.bottom};
  return S_OK;
}

HRESULT CVideoDevice::PauseRender(uint32_t, bool) { return S_OK; }

HRESULT CVideoDevice::SetRenderWinPos(uint32_t, const RenderRect*) { return S_OK; }

HRESULT CVideoDevice::ReadDecodedPicture(uint32_t renderId, uint8_t* buffer, uint32_t length, uint32_t* size,
                                         BITMAPINFOHEADER* format) {
  // This result is already an HRESULT, so the manager's own code reaches the caller unchanged.
  return renders_.ReadDecodedPicture(renderId, buffer, length, size, format);
}

}  // namespace av_device
