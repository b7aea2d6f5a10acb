// The video module's flat interface: module set-up, the capture devices and
// the channel wrappers.
#include "wvideo/wvideo.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/textutil.h"
#include "framework/timermanager.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/mediamonitor.h"
#include "platform/camera/videocapture.h"
#include "wvideo/capdevices.h"
#include "wvideo/videocapenc.h"
#include "wvideo/videoclock.h"
#include "wvideo/videocodec.h"

namespace {

// The timer manager, config centre and monitor each hold one reference, given back when replaced
// or in WVideo_Release. The module and factory are stored as passed in, with no reference taken,
// so the factory must outlive any later WVideo_InitializeEnv call.
struct ModuleState {
  std::mutex lock;  // the module lock: guards everything below
  void* module = nullptr;
  IComponentFactory* factory = nullptr;
  IKvTimerManager* timerManager = nullptr;
  IConfigCenter* config = nullptr;  // published for the renderers
  monitor::IMonitor* monitor = nullptr;
};

ModuleState& Module() {
  static ModuleState* s = new ModuleState;  // lives for the process: threads may read it at exit
  return *s;
}

// The cached camera list behind the device functions. It is filled on first use and kept until a
// forced rescan or a new configuration; scanned is separate from names because an empty list is
// also a valid, cached result.
struct CapDevices {
  std::mutex lock;
  bool scanned = false;
  bool haveConfig = false;
  platform::camera::CameraConfig config;
  std::vector<std::string> names;
};

// Allocated once and not freed, so the lock and the list stay usable during process exit.
CapDevices& Devices() {
  static CapDevices* d = new CapDevices;
  return *d;
}

// Lists the cameras the platform camera layer finds: the front and the back
// camera when they are V4L2 devices (one when both are the same node), else
// the pattern camera. Caller holds the device lock.
void ScanLocked(CapDevices& d) {
  // Without a set configuration the environment is read again on each scan, so a rescan can pick
  // up changed settings.
  const platform::camera::CameraConfig config =
      d.haveConfig ? d.config : platform::camera::CameraConfigFromEnvironment();
  using platform::camera::CameraDevice;
  using platform::camera::VideoCamera;
  // Built aside and moved in at the end, so the old list is replaced as a whole.
  std::vector<std::string> names;
  const auto front = VideoCamera::frontFacingCamera(config);
  const auto back = VideoCamera::backCamera(config);
  if (front != nullptr && front->kind == CameraDevice::Kind::kV4l2) names.push_back(front->name);
  // The back camera is added unless the front one is already listed with the same node. Two
  // different nodes give two names, front first; one shared node gives one; a front camera that is
  // not V4L2 leaves just the back one.
  if (back != nullptr && back->kind == CameraDevice::Kind::kV4l2 &&
      (front == nullptr || front->kind != CameraDevice::Kind::kV4l2 || back->node != front->node)) {
    names.push_back(back->name);
  }
  // Reached when neither camera is V4L2. If there is no front camera either, the list stays empty
  // and the device count is 0.
  if (names.empty() && front != nullptr) names.push_back(front->name);
  d.names = std::move(names);
  d.scanned = true;
}

}  // namespace

namespace WVideo {

// Null drops the set configuration and goes back to the environment. Either way the cached list is
// emptied and the scan is left to the next query, so no camera is looked up here.
void SetCapDeviceConfig(const platform::camera::CameraConfig* config) {
  CapDevices& d = Devices();
  std::lock_guard<std::mutex> g(d.lock);
  d.haveConfig = config != nullptr;
  d.config = config != nullptr ? *config : platform::camera::CameraConfig{};
  d.scanned = false;
  d.names.clear();
}

}  // namespace WVideo

// ---------------------------------------------------------------- set-up

int WVideo_Initialize(void* module, WVideoLogCallback log, IComponentFactory* factory) {
  // Installed first so that the messages logged further down can already reach the new callback.
  if (log != nullptr) WVideo_SetLogCallback(log);
  WVideo::VideoCodecLoader().Load(module);
  IKvTimerManager* timers = nullptr;
  IConfigCenter* config = nullptr;
  // Both components are optional: a failed query is logged, the pointer is forced to null, and
  // set-up goes on and still returns 1. The queries run before the module lock is taken, so
  // factory code is not called while it is held.
  if (factory != nullptr) {
    if (factory->QueryInterface(IID_IKvTimerManager, reinterpret_cast<void**>(&timers)) != 0 || timers == nullptr) {
      timers = nullptr;
      WVIDEO_LOG("QueryInterface IKvTimerManager Component failed.");
    }
    if (factory->QueryInterface(IID_IConfigCenter, reinterpret_cast<void**>(&config)) != 0 || config == nullptr) {
      config = nullptr;
      WVIDEO_LOG("WVideo_Initialize QueryInterface ConfigCenter Component failed.");
    }
  }
  IKvTimerManager* oldTimers = nullptr;
  IConfigCenter* oldConfig = nullptr;
  {
    ModuleState& m = Module();
    std::lock_guard<std::mutex> g(m.lock);
    m.module = module;
    m.factory = factory;
    // A second initialisation overwrites the first; the references it held
    // are given back rather than lost.
    oldTimers = m.timerManager;
    oldConfig = m.config;
    m.timerManager = timers;
    m.config = config;
  }
  // The controller is switched to the new config centre before the old reference is released, so
  // it is not left with a pointer whose last reference has just gone.
  WVideo::CHWAccController::Instance().SetConfigCenter(config);
  if (oldTimers != nullptr) oldTimers->Release();
  if (oldConfig != nullptr) oldConfig->Release();
  // The cast keeps the low 32 bits of the pointer, so on a 64-bit system the logged number is not
  // the full address.
  WVIDEO_LOG("Initialized video,Module = %u.", static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  return 1;
}

// Needs the factory stored by WVideo_Initialize and returns 0 without one. A 1 does not prove that
// a monitor exists: failing to create the environment or to find its monitor is just logged.
int WVideo_InitializeEnv() {
  IComponentFactory* factory = nullptr;
  {
    ModuleState& m = Module();
    std::lock_guard<std::mutex> g(m.lock);
    // Copied out under the lock so that the component calls below run without it.
    factory = m.factory;
  }
  if (factory == nullptr) return 0;
  IUnknown* env = nullptr;
  if (factory->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, reinterpret_cast<void**>(&env)) != 0 ||
      env == nullptr) {
    WVIDEO_LOG("ERR:WVideo_Initialize CreateComponent IAVEnv failed.");
    return 1;
  }
  monitor::IMonitor* mon = nullptr;
  if (env->QueryInterface(monitor::IID_IMonitor, reinterpret_cast<void**>(&mon)) != 0 || mon == nullptr) {
    mon = nullptr;
    WVIDEO_LOG("QueryInterface IID_IMonitor Component failed.");
  }
  // The environment was needed just to reach the monitor; the monitor's own reference is what the
  // module keeps.
  env->Release();
  monitor::IMonitor* old = nullptr;
  {
    ModuleState& m = Module();
    std::lock_guard<std::mutex> g(m.lock);
    // A repeated call replaces the monitor even when the new query failed, in which case null is
    // stored and reporting is switched off.
    old = m.monitor;
    m.monitor = mon;
  }
  WVideo::SetReportMonitor(mon);
  if (old != nullptr) old->Release();
  return 1;
}

// The pointers are taken out and nulled under the lock, so a second call finds nothing to release
// twice. Users of the config centre and the monitor are detached and the codecs unloaded before
// the references go.
void WVideo_Release() {
  IKvTimerManager* timers = nullptr;
  IConfigCenter* config = nullptr;
  monitor::IMonitor* mon = nullptr;
  {
    ModuleState& m = Module();
    std::lock_guard<std::mutex> g(m.lock);
    config = m.config;
    m.config = nullptr;
    timers = m.timerManager;
    m.timerManager = nullptr;
    mon = m.monitor;
    m.monitor = nullptr;
  }
  WVideo::CHWAccController::Instance().SetConfigCenter(nullptr);
  WVideo::SetReportMonitor(nullptr);
  WVideo::VideoCodecLoader().Unload();
  if (config != nullptr) config->Release();
  if (mon != nullptr) mon->Release();
  if (timers != nullptr) timers->Release();
  WVIDEO_LOG("Release video.");
}

// Returns a borrowed pointer with no added reference: the caller must not release it, nor use it
// after WVideo_Release or a new WVideo_Initialize. It may be null.
IKvTimerManager* WVideo_GetTimerManager() {
  ModuleState& m = Module();
  std::lock_guard<std::mutex> g(m.lock);
  return m.timerManager;
}

monitor::IMonitor* WVideo_GetMonitor() {
  ModuleState& m = Module();
  std::lock_guard<std::mutex> g(m.lock);
  return m.monitor;
}

// The reference is added under the module lock; otherwise another thread could run WVideo_Release
// between the read and the AddRef and drop the last reference. A caller that gets a non-null
// pointer must release it.
IConfigCenter* WVideo_ConfigCenterAddRef() {
  ModuleState& m = Module();
  std::lock_guard<std::mutex> g(m.lock);
  if (m.config != nullptr) m.config->AddRef();
  return m.config;
}

// ------------------------------------------------------- capture devices

int WVideo_GetCapDeviceCount() {
  CapDevices& d = Devices();
  std::lock_guard<std::mutex> g(d.lock);
  if (!d.scanned) ScanLocked(d);
  return static_cast<int>(d.names.size());
}

// The size counts wide characters, not bytes, and fewer than 64 is refused. A refused call or an
// index past the list returns 0 and leaves the buffer untouched.
int WVideo_GetCapDeviceName(uint32_t index, wchar_t* name, uint32_t size) {
  if (name == nullptr || size < 64) return 0;
  std::string text;
  {
    CapDevices& d = Devices();
    std::lock_guard<std::mutex> g(d.lock);
    if (!d.scanned) ScanLocked(d);
    if (index >= d.names.size()) return 0;
    // Copied so that the conversion runs without the device lock and a rescan cannot change the
    // string meanwhile.
    text = d.names[index];
  }
  // Capped at 65536 characters, which also keeps the value within int. A size of 100000 is treated
  // as 65536 and the rest of the buffer is not written; a size of 64 leaves room for 63
  // characters.
  const int limit = size > 0x10000u ? 0x10000 : static_cast<int>(size);
  std::memset(name, 0, sizeof(wchar_t) * static_cast<size_t>(limit));
  // One character is kept for the terminator; a longer name is cut.
  const int written = WBASELIB::Utf8ToWide(text.c_str(), name, limit - 1);
  name[limit - 1] = 0;
  return written;
}

// Scans even if a list is cached, unlike the query functions, and reports 1 whether or not a
// camera was found.
int WVideo_InitCapDevices() {
  CapDevices& d = Devices();
  std::lock_guard<std::mutex> g(d.lock);
  ScanLocked(d);
  return 1;
}

// Does the same forced scan as WVideo_InitCapDevices but returns 0 each time, so the result says
// nothing about the scan.
int WVideo_UpdateCapDevices() {
  CapDevices& d = Devices();
  std::lock_guard<std::mutex> g(d.lock);
  ScanLocked(d);
  return 0;
}

int WVideo_NotifyCapDeviceChange() { return 0; }
int WVideo_AddVideoPlugin() { return 0; }
int WVideo_RemoveVideoPlugin() { return 0; }
// Leaves the cached list in place, so names can still be queried afterwards.
int WVideo_UninitCapDevices() { return 0; }
int WVideo_CapDeviceNoOp() { return 0; }

// ------------------------------------------------------------- channels

HRESULT WVideo_CapEnc_Create(uint32_t streamId, const Video_CapEnc_Param* param, void* user,
                             WVideo::VideoEncodedDataCallback callback, WVideoCapEncHandle* out) {
  // Checked before anything is created, since without a place for the handle the channel could not
  // be returned or destroyed.
  if (out == nullptr) return E_INVALIDARG;
  auto* channel = new WVideo::CVideoCapEnc(streamId, user, callback);
  const HRESULT hr = channel->StartCapture(param);
  // Negative values are failures; the channel is deleted and the handle set to null. Zero and
  // positive codes are success and reach the caller unchanged.
  if (hr < 0) {
    delete channel;
    *out = nullptr;
    return hr;
  }
  *out = channel;
  return hr;
}

// Takes the handle's address so it can be nulled, which makes a second call through the same
// variable harmless. Other copies of the handle become invalid.
void WVideo_CapEnc_Destroy(WVideoCapEncHandle* handle) {
  if (handle == nullptr || *handle == nullptr) return;
  (*handle)->StopCapture();
  delete *handle;
  *handle = nullptr;
}

int32_t WVideo_CapEnc_SetTextAt(WVideoCapEncHandle h, int32_t slot, const char* text, uint32_t colour,
                                int32_t numerator, int32_t denominator, int32_t x, int32_t y) {
  return h != nullptr ? h->SetTextAt(slot, text, colour, numerator, denominator, x, y) : 0;
}
int32_t WVideo_CapEnc_SetTextEx(WVideoCapEncHandle h, const char* text, uint32_t colour, int32_t numerator,
                                int32_t denominator, int32_t x, int32_t y) {
  return h != nullptr ? h->SetTextEx(text, colour, numerator, denominator, x, y) : 0;
}
int32_t WVideo_CapEnc_SetText(WVideoCapEncHandle h, const char* text) {
  return h != nullptr ? h->SetText(text) : 0;
}
int32_t WVideo_CapEnc_SetProcessorOption(WVideoCapEncHandle h, void* user, WVideo::VideoProcessedFrameCallback cb) {
  if (h == nullptr) return 0;
  h->SetOption(user, cb);
  // The call's outcome is not looked at, so 1 just means that the handle was not null.
  return 1;
}
int32_t WVideo_CapEnc_SetEncodeFlag(WVideoCapEncHandle h, int32_t flag) {
  return h != nullptr ? h->SetEncodeFlag(flag) : 0;
}
int32_t WVideo_CapEnc_SetUseExternalImageData(WVideoCapEncHandle h, int32_t flag) {
  return h != nullptr ? h->SetUseExternalImageData(flag) : 0;
}
int32_t WVideo_CapEnc_SetVideoBitRate(WVideoCapEncHandle h, uint32_t bps) {
  return h != nullptr ? h->SetVideoBitRate(bps) : 0;
}
int32_t WVideo_CapEnc_SetVideoMinBitrate(WVideoCapEncHandle h, uint32_t bps) {
  return h != nullptr ? h->SetVideoMinBitrate(bps) : 0;
}
int32_t WVideo_CapEnc_SetScaleParam(WVideoCapEncHandle h, WVideo::IVideoBitRateListener* listener) {
  return h != nullptr ? h->SetScaleParam(listener) : 0;
}
HRESULT WVideo_CapEnc_SetParam(WVideoCapEncHandle h, const Video_CapEnc_Param* param) {
  // A null handle must give E_FAIL here, because the 0 used by the neighbouring wrappers would
  // read as S_OK in an HRESULT.
  return h != nullptr ? h->SetParam(param) : E_FAIL;
}
int32_t WVideo_CapEnc_GetParam(WVideoCapEncHandle h, Video_CapEnc_Param* param) {
  return h != nullptr ? h->GetParam(param) : 0;
}
int32_t WVideo_CapEnc_ShowCrossbar(WVideoCapEncHandle h) { return h != nullptr ? h->ShowCrossbar() : 0; }
int32_t WVideo_CapEnc_ShowConfigPage(WVideoCapEncHandle h) { return h != nullptr ? h->ShowConfigPage() : 0; }
int32_t WVideo_CapEnc_ShowPropertyPage(WVideoCapEncHandle h) { return h != nullptr ? h->ShowPropertyPage() : 0; }
int32_t WVideo_CapEnc_GetVideoInputInfo(WVideoCapEncHandle h, uint32_t index, wchar_t* name, uint32_t size,
                                        uint32_t* type) {
  return h != nullptr ? h->GetVideoInputInfo(index, name, size, type) : 0;
}
int32_t WVideo_CapEnc_SetVideoInput(WVideoCapEncHandle h, uint32_t index, uint32_t type, int32_t byIndex) {
  if (h == nullptr) return 0;
  // A zero byIndex picks the overload that takes the type alone, and the index argument is then
  // ignored.
  return byIndex != 0 ? h->SetVideoInput(index, type) : h->SetVideoInput(type);
}
int32_t WVideo_CapEnc_GetVideoInputCount(WVideoCapEncHandle h) { return h != nullptr ? h->GetVideoInputCount() : 0; }
int32_t WVideo_CapEnc_SetDriverOption(WVideoCapEncHandle h, uint32_t option, uint32_t value) {
  return h != nullptr ? h->SetDriverOption(option, value) : 0;
}
int32_t WVideo_CapEnc_GetDriverOption(WVideoCapEncHandle h, uint32_t option, uint32_t* value) {
  return h != nullptr ? h->GetDriverOption(option, value) : 0;
}
int32_t WVideo_CapEnc_WriteVideoSample(WVideoCapEncHandle h, const uint8_t* data, uint32_t length, int64_t timeStamp) {
  return h != nullptr ? h->WriteVideoSample(data, length, timeStamp) : 0;
}
int32_t WVideo_CapEnc_AdjustVideoParamByWndSize(WVideoCapEncHandle h, uint32_t width, uint32_t height) {
  return h != nullptr ? h->AdjustVideoParamByWndSize(width, height) : 0;
}
