#pragma once
// The media environment ("AVEnv"): one per process. It owns the services the
// media components share: the screen capture service (IID_IScreenCapService),
// the global device manager (IID_IAVDevManager), the audio engine
// (av_device::IID_IAudioEngine) and the media telemetry monitor
// (monitor::IID_IMonitor), and hands them out by interface id. A
// component that needs one creates "AVEnv" through the factory (getting the
// one environment) and asks it.
//
// Each service keeps its own reference count: a reference taken on one
// keeps that service (not the environment) alive. When the environment goes,
// the services are uninitialised and dropped by it; a later creation builds
// a fresh environment. Creation and the last release happen on the thread
// that creates components.
#include <cstdint>

#include "framework/componentmodule.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/mediamonitor.h"
#include "wavdevice/globaldevicemanager.h"
#include "wavdevice/normalspeexengine.h"
#include "wavdevice/screencapservice.h"

namespace av_device {

class CAVEnv : public IAVEnv, public FRAMEWORKSDK::CFrameUnknown {
 public:
  // Class-table create function. Gives the existing environment when there
  // is one; a build that fails (no factory, a monitor or device manager that
  // cannot start) gives null and a negative result.
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);
  ~CAVEnv() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  uint32_t NonDelegatingRelease() override;

 private:
  CAVEnv(IUnknown* outer, IComponentFactory* factory, HRESULT* result);

  screen_capture_lib::ScreenCapServiceImpl* screenCap_;
  monitor::CMonitor* monitor_;
  CNormalSpeexEngine* engine_;
  CGlobalDeviceManager* devManager_;
};

// The device module's entry operations around its class table: the first
// creation sets up the module (its logger "QvAVDev", which the audio modules
// log through too, and the audio module) and creates the environment, which
// the module keeps until it unloads.
HRESULT DeviceModuleCreateObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IComponentFactory* factory, void** out,
                                 const COMPONENT_CLASS_ENTRY* table, uint32_t rows);
// Drops the module's environment; S_OK (and the module set back to unused)
// when no framework object lives any more, else S_FALSE.
HRESULT DeviceModuleCanUnloadNow();
// The framework that set the module up is going: its environment and logger go too.
void DeviceModuleFrameworkReleased(IComponentFactory* factory);

}  // namespace av_device
