#include "wavdevice/cavenv.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

#include "framework/componentids.h"
#include "framework/modulelog.h"
#include "mediacommon/devlog.h"
#include "waudio/waudio.h"
#include "waudiofilter/audiofilterlog.h"
#include "wvideo/wvideo.h"

namespace av_device {

namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);

// Guards the singleton pointer; recursive, as the last release destroys the
// environment while it is held.
std::recursive_mutex g_envMutex;
CAVEnv* g_env = nullptr;

// Module state.
std::mutex g_moduleMutex;
bool g_moduleUsed = false;
IComponentFactory* g_moduleFactory = nullptr;
IUnknown* g_moduleEnv = nullptr;

// The audio modules' lines go to the device module's log, each at level 2
// with its own source file and line; a text longer than 1023 bytes is cut.
void DeviceModuleLogCallback(const char* file, int line, const char* format, ...) {
  Korvana::ILogMgr* mgr = g_avDevLog.mgr;
  const uint64_t id = g_avDevLog.id;
  if (!mgr || !id || !format || mgr->GetLogLevel(id) > 2) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Korvana::ILogMessage* message = mgr->NewMessage(id, 2, file, line);
  FormatLogMessage(&message, "%s", text);
  delete message;
}

void ModuleFirstUse(IComponentFactory* factory) {
  if (!factory) return;
  Korvana::ILogMgr* mgr = nullptr;
  uint64_t id = 0;
  if (SUCCEEDED(RegisterModuleLogger(factory, "QvAVDev", 1, &mgr, &id))) {
    g_avDevLog.mgr = mgr;
    g_avDevLog.id = id;
  }
  WVideo_Initialize(nullptr, &DeviceModuleLogCallback, factory);
  WAudio_Initialize(nullptr, &DeviceModuleLogCallback, factory);
  AudioFilter_SetLogCallback(&DeviceModuleLogCallback);
  // The module keeps one environment for its whole life; the components that
  // need it create it again themselves, so a failure here is not fatal.
  void* env = nullptr;
  if (SUCCEEDED(factory->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, &env)) && env) {
    std::lock_guard<std::mutex> guard(g_moduleMutex);
    g_moduleEnv = static_cast<IUnknown*>(env);
  }
  // The video and audio modules take the monitor from the environment.
  WVideo_InitializeEnv();
  WAudio_InitializeEnv();
  DEV_LOG(2, "WDllCreateComponent,Module Version = %s.\n", KORVANA_VERSION_TEXT);
}

void ReleaseModuleEnv() {
  IUnknown* env;
  {
    std::lock_guard<std::mutex> guard(g_moduleMutex);
    env = g_moduleEnv;
    g_moduleEnv = nullptr;
  }
  if (env) env->Release();
}

void ResetModule() {
  const uint64_t id = g_avDevLog.id;
  g_avDevLog = ModuleLogHandle();
  if (id) UnregisterModuleLogger(id);
  std::lock_guard<std::mutex> guard(g_moduleMutex);
  g_moduleUsed = false;
  g_moduleFactory = nullptr;
}

}  // namespace

CAVEnv::CAVEnv(IUnknown* outer, IComponentFactory* factory, HRESULT* result)
    : CFrameUnknown("AVEnv", outer, factory),
      screenCap_(new screen_capture_lib::ScreenCapServiceImpl()),
      monitor_(new monitor::CMonitor(nullptr, factory)),
      engine_(new CNormalSpeexEngine(nullptr, factory)),
      devManager_(new CGlobalDeviceManager(nullptr, factory)) {
  // The environment's own references: a user's release of a service never
  // frees it while the environment lives.
  screenCap_->NonDelegatingAddRef();
  monitor_->NonDelegatingAddRef();
  engine_->NonDelegatingAddRef();
  devManager_->NonDelegatingAddRef();
  *result = kFail;
  if (!factory) return;
  if (monitor_->Initialize() == kFail) return;
  if (!WVideo_InitCapDevices()) return;
  if (!devManager_->Initialize(engine_)) return;
  *result = S_OK;
}

CAVEnv::~CAVEnv() {
  devManager_->UnInitialize();
  WVideo_UninitCapDevices();
  engine_->UnInitialize();
  monitor_->Uninitialize();
  {
    std::lock_guard<std::recursive_mutex> guard(g_envMutex);
    if (g_env == this) g_env = nullptr;
  }
  devManager_->NonDelegatingRelease();
  engine_->NonDelegatingRelease();
  monitor_->NonDelegatingRelease();
  screenCap_->NonDelegatingRelease();
}

FRAMEWORKSDK::INonDelegatingUnknown* CAVEnv::CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                            HRESULT* result) {
  if (!result) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(g_envMutex);
  if (g_env) {
    *result = S_OK;
    return g_env;
  }
  DEV_LOG(2, "Call Interface CAVEnv::CreateInstance\n");
  HRESULT hr = kFail;
  auto* env = new (std::nothrow) CAVEnv(outer, factory, &hr);
  if (!env) {
    *result = static_cast<HRESULT>(0x8007000E);
    return nullptr;
  }
  *result = hr;
  if (FAILED(hr)) {
    delete env;
    return nullptr;
  }
  g_env = env;
  return env;
}

HRESULT CAVEnv::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return kPointer;
  if (iid == IID_IAVEnv) return GetInterface(static_cast<IAVEnv*>(this), out);
  if (iid == IID_IScreenCapService) return screenCap_->NonDelegatingQueryInterface(iid, out);
  if (iid == monitor::IID_IMonitor) return monitor_->NonDelegatingQueryInterface(iid, out);
  if (iid == IID_IAVDevManager) return devManager_->NonDelegatingQueryInterface(iid, out);
  if (iid == IID_IAudioEngine) return engine_->NonDelegatingQueryInterface(iid, out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

uint32_t CAVEnv::NonDelegatingRelease() {
  // A creation racing the last release either gets the environment before
  // the count falls or finds the pointer cleared.
  std::lock_guard<std::recursive_mutex> guard(g_envMutex);
  return CFrameUnknown::NonDelegatingRelease();
}

HRESULT DeviceModuleCreateObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IComponentFactory* factory, void** out,
                                 const COMPONENT_CLASS_ENTRY* table, uint32_t rows) {
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(g_moduleMutex);
    if (!g_moduleUsed) {
      // Marked before the set-up, so that its own creation of the
      // environment goes straight to the class table.
      g_moduleUsed = true;
      g_moduleFactory = factory;
      first = true;
    }
  }
  if (first) ModuleFirstUse(factory);
  return ModuleCreateObject(clsid, iid, outer, factory, out, table, rows);
}

HRESULT DeviceModuleCanUnloadNow() {
  WVideo_Release();
  WAudio_Release();
  ReleaseModuleEnv();
  const int live = ModuleCanUnloadNow();
  if (!live) ResetModule();
  return live ? S_FALSE : S_OK;
}

void DeviceModuleFrameworkReleased(IComponentFactory* factory) {
  {
    std::lock_guard<std::mutex> guard(g_moduleMutex);
    if (!g_moduleUsed || g_moduleFactory != factory) return;
  }
  WVideo_Release();
  WAudio_Release();
  ReleaseModuleEnv();
  ResetModule();
}

}  // namespace av_device
