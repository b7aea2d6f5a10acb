#pragma once
// The framework object: the one object of the process that owns the
// framework's services as one aggregate, loads the component modules, creates
// components by class id and hands out every service by interface id.
// InitFrameWork starts it in a fixed order; ReleaseFrameWork stops it.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/addrconfig.h"
#include "framework/componentmodule.h"
#include "framework/configcenter.h"
#include "framework/dynlib.h"
#include "framework/frameunknown.h"
#include "framework/logcenter.h"
#include "framework/memoryallocator.h"
#include "framework/timermanager.h"
#include "framework/userdatachecker.h"
#include "framework/wlock.h"
#include "framework/wlogallocator.h"
#include "engine/monitoragent.h"
#include "sessionmanager/wsessionmanager.h"
#include "wnetwork/wnetwork.h"

namespace FRAMEWORKSDK {

class CFrameWorkObject : public CFrameUnknown, public IComponentFactory {
 public:
  CFrameWorkObject();
  // Runs the release sequence, then the members go in reverse order.
  ~CFrameWorkObject() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  // The service table: each framework service by its interface id.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  // Never destroys: the object lives until ReleaseFramework.
  uint32_t NonDelegatingRelease() override;

  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) override;
  HRESULT EnumComponents(REFGUID category, ENUM_COMPONENT_CALLBACK callback, void* user) override;

  // The start-up; S_OK once started. A failing step answers its result and
  // leaves the steps before it for the release sequence to undo.
  HRESULT Finish(int runserver, const wchar_t* pathList, const wchar_t* logPath);
  // Loads one component module through its getter: S_OK when it was added,
  // else the reason it was skipped.
  HRESULT TryLoadComponentDll(COMPONENT_MODULE_GETTER getter);

  bool Initialised() const { return initialised_; }
  // What the start-up has done so far, one line per step, in order.
  std::vector<std::string> StartSteps() const;

 private:
  struct ModuleRecord {
    WBASELIB::WDynamicLibrary library;  // stays empty: the modules are linked in
    COMPONENT_MODULE_ENTRY entry{};
    std::vector<std::pair<GUID, GUID>> classes;  // {class id, category id}
  };

  IUnknown* Outer() { return static_cast<INonDelegatingUnknown*>(this); }
  IComponentFactory* Factory() { return static_cast<IComponentFactory*>(this); }
  void Step(std::string text);
  void ReleaseSequence();
  void FreeModules();

  std::list<std::unique_ptr<ModuleRecord>> moduleList_;
  WBASELIB::WLock factoryLock_;
  CAddrConfig addrConfig_;
  CMemoryAllocator memoryAllocator_;
  LogCenter logCenter_;
  WLogAllocator logAllocator_;
  WNET_NETWORK::CFWNetwork network_;
  CConfigCenter configCenter_;
  CWSessionManager sessionManager_;
  MonitorAgent monitorAgent_;
  TimerManager timerManager_;
  CUserDataCheckerAgent userDataChecker_;
  bool initialised_ = false;
  int runserver_ = 0;

  // What the start-up did, so that the release undoes exactly that.
  bool logCenterStarted_ = false;
  bool frameworkLoggerRegistered_ = false;
  bool logAllocatorStarted_ = false;
  uint64_t networkLoggerId_ = 0;  // the logger "Network"
  bool networkStarted_ = false;
  bool timerStarted_ = false;
  bool sessionManagerStarted_ = false;
  mutable WBASELIB::WLock stepLock_;
  std::vector<std::string> steps_;
};

}  // namespace FRAMEWORKSDK

// The framework module's entry: size 64, all seven operations.
HRESULT GetFrameworkModuleEntry(COMPONENT_MODULE_ENTRY* entry);

// The public start: starts the framework once and hands out its factory (with
// one reference, which never destroys it). S_OK when it is already started.
HRESULT InitFrameWork(int runserver, const wchar_t* componentPath, const wchar_t* logPath,
                      IComponentFactory** factory);
// The public stop: releases the framework when it was started. Always S_OK.
HRESULT ReleaseFrameWork();
// The steps the latest start-up did (kept after a failed start, for reports).
std::vector<std::string> FrameworkStartSteps();
