#include "waudio/waudio.h"

#include <atomic>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/mediamonitor.h"
#include "waudio/audiomanager.h"
#include "waudio/waudioenv.h"

namespace waudio {
extern std::atomic<IConfigCenter*> g_waudioConfig;
}

namespace {

struct ModuleState {
  void* module = nullptr;
  IComponentFactory* factory = nullptr;
  IUnknown* monitor = nullptr;
  bool initialised = false;
};
ModuleState g_module;

waudio::CAudioManagerBase* M(WAudioHandle h) { return static_cast<waudio::CAudioManagerBase*>(h); }

}  // namespace

void WAudio_Initialize(void* module, waudio::WAudioLogFunc log, IComponentFactory* factory) {
  if (log != nullptr) waudio::SetLogFunc(log);
  if (g_module.initialised) return;
  g_module.module = module;
  g_module.factory = factory;
  if (waudio::g_waudioConfig.load() != nullptr) return;
  IConfigCenter* config = nullptr;
  if (factory == nullptr ||
      factory->QueryInterface(IID_IConfigCenter, reinterpret_cast<void**>(&config)) != 0 || config == nullptr) {
    WAUDIO_LOG("WAudio_Initialize QueryInterface ConfigCenter Component failed.\n");
    return;
  }
  waudio::g_waudioConfig = config;
}

void WAudio_InitializeEnv() {
  if (g_module.factory != nullptr && g_module.monitor == nullptr) {
    IUnknown* env = nullptr;
    if (g_module.factory->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, reinterpret_cast<void**>(&env)) != 0 ||
        env == nullptr) {
      WAUDIO_LOG("ERR:WAudio_Initialize CreateComponent IAVEnv failed.\n");
    } else {
      IUnknown* monitor = nullptr;
      if (env->QueryInterface(monitor::IID_IMonitor, reinterpret_cast<void**>(&monitor)) != 0 || monitor == nullptr) {
        WAUDIO_LOG("QueryInterface IID_IMonitor Component failed.\n");
      } else {
        g_module.monitor = monitor;
      }
      env->Release();
    }
  }
  g_module.initialised = true;
}

void WAudio_Release() {
  if (IConfigCenter* c = waudio::g_waudioConfig.exchange(nullptr)) c->Release();
  if (g_module.monitor != nullptr) g_module.monitor->Release();
  g_module = ModuleState{};
  waudio::SetLogFunc(nullptr);
}

WAudioHandle WAudio_Create() {
  WAUDIO_LOG("WAudio_Create.\n");
  return static_cast<waudio::CAudioManagerBase*>(new waudio::CLinuxAudioManager());
}

void WAudio_Destroy(WAudioHandle h) {
  if (h == nullptr) return;
  M(h)->StopPlay();
  M(h)->StopCapture();
  delete M(h);
}

int WAudio_InitBeforeRun(WAudioHandle h, const WAVEFORMATEX* appFormat) {
  if (h == nullptr || appFormat == nullptr) return 0;
  return M(h)->InitBeforeRun(*appFormat);
}

int WAudio_StartCapture(WAudioHandle h, int deviceId, void* user, WAudioCaptureCallback cb) {
  return h != nullptr ? M(h)->StartCapture(deviceId, user, cb) : 0;
}

void WAudio_StopCapture(WAudioHandle h) {
  if (h != nullptr) M(h)->StopCapture();
}

int WAudio_StartPlay(WAudioHandle h, int deviceId, void* user, WAudioPlayCallback cb) {
  return h != nullptr ? M(h)->StartPlay(deviceId, user, cb) : 0;
}

void WAudio_StopPlay(WAudioHandle h) {
  if (h != nullptr) M(h)->StopPlay();
}

bool WAudio_SetParam(WAudioHandle h, uint32_t id, void* value, uint32_t size) {
  return h != nullptr && M(h)->SetParam(id, value, size);
}

bool WAudio_GetParam(WAudioHandle h, uint32_t id, void* value, uint32_t size) {
  return h != nullptr && M(h)->GetParam(id, value, size);
}

int WAudio_GetCapDeviceCount(WAudioHandle h) { return h != nullptr ? M(h)->GetCapDeviceCount() : 0; }
int WAudio_GetPlayDeviceCount(WAudioHandle h) { return h != nullptr ? M(h)->GetPlayDeviceCount() : 0; }
int WAudio_GetCapDefaultDevice(WAudioHandle h) { return h != nullptr ? M(h)->GetCapDefaultDevice() : -1; }
int WAudio_GetPlayDefaultDevice(WAudioHandle h) { return h != nullptr ? M(h)->GetPlayDefaultDevice() : -1; }

int WAudio_GetCapDeviceName(WAudioHandle h, int index, wchar_t* name, int size) {
  return h != nullptr ? M(h)->GetCapDeviceName(index, name, size) : -1;
}

int WAudio_GetPlayDeviceName(WAudioHandle h, int index, wchar_t* name, int size) {
  return h != nullptr ? M(h)->GetPlayDeviceName(index, name, size) : -1;
}

bool WAudio_NotifyAudioDeviceChange(WAudioHandle h) { return h != nullptr && M(h)->NotifyAudioDeviceChange(); }

void WAudio_StartDelayDetect(WAudioHandle h, const char* fileName, int nameLength, void* user,
                             WAudioDelayCallback cb) {
  if (h == nullptr) return;
  WAUDIO_LOG("WAudio_StartDelayDetect \n");
  M(h)->StartDelayDetect(fileName, nameLength, user, cb);
}

void WAudio_StopDelayDetect(WAudioHandle h) {
  if (h == nullptr) return;
  WAUDIO_LOG("WAudio_StopDelayDetect \n");
  M(h)->StopDelayDetect();
}

void WAudio_SetEchoDelayTime(WAudioHandle h, int ms) {
  if (h != nullptr) M(h)->SetEchoDelayTime(ms);
}

void WAudio_SetDeviceErrorCallback(WAudioHandle h, void* user, WAudioDeviceErrorCallback cb) {
  if (h != nullptr) M(h)->SetDeviceErrorCallback(user, cb);
}

int WAudio_GetAudioFormat(WAudioHandle h, WAVEFORMATEX* format) {
  if (h == nullptr || format == nullptr) return 0;
  *format = M(h)->CaptureDeviceFormat();
  return 1;
}

int WAudio_GetCapEnergy(WAudioHandle h) { return h != nullptr ? M(h)->GetCapEnergy() : 0; }
int WAudio_GetPlayEnergy(WAudioHandle h) { return h != nullptr ? M(h)->GetPlayEnergy() : 0; }
