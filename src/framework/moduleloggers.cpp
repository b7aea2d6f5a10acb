// Registration helpers every component module uses for its named logger.
#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/logcenter.h"
#include "framework/modulelog.h"
#include "framework/wlock.h"

#include <mutex>

namespace {

// Shared by the helpers of all modules: one log centre reference, taken by the
// first registration and given back when the last one is undone.
ILogCenter* g_logCenter = nullptr;
// Guards every ModuleLogRegistration.
std::mutex g_registrationMutex;
// Counts only registrations that got a nonzero id.
int g_registrations = 0;
// Guards g_logCenter and g_registrations. Ensure and Release take it while holding
// g_registrationMutex, so the two must not be taken in the opposite order.
WBASELIB::WLock g_helperLock;

}  // namespace

// A failed factory query leaves outMgr and outId untouched; a refused name leaves them null and 0.
HRESULT RegisterModuleLogger(IComponentFactory* factory, const char* name, int32_t writerTypes,
                             Korvana::ILogMgr** outMgr, uint64_t* outId) {
  if (!factory || !name || !outMgr || !outId) return E_FAIL;
  WBASELIB::WAutoLock guard(&g_helperLock);
  if (!g_logCenter) {
    void* p = nullptr;
    HRESULT hr = factory->QueryInterface(IID_ILogCenter, &p);
    if (FAILED(hr)) return hr;
    if (!p) return E_FAIL;
    g_logCenter = static_cast<ILogCenter*>(p);
  }
  *outMgr = g_logCenter->GetLogMgr();
  *outId = g_logCenter->RegisterLogger(name, writerTypes, 2, nullptr);
  if (*outId != 0) {
    ++g_registrations;
    return S_OK;
  }
  *outMgr = nullptr;
  // A failed first registration must not keep the log centre; with others registered the reference
  // stays.
  if (g_registrations == 0) {
    g_logCenter->Release();
    g_logCenter = nullptr;
  }
  return E_INVALIDARG;
}

HRESULT UnregisterModuleLogger(uint64_t id) {
  WBASELIB::WAutoLock guard(&g_helperLock);
  if (!g_logCenter) return S_OK;
  // Id 0 means nothing was registered, so it must not lower the count.
  if (id != 0) {
    g_logCenter->UnregisterLogger(id);
    if (g_registrations > 0) --g_registrations;
  }
  if (g_registrations == 0) {
    g_logCenter->Release();
    g_logCenter = nullptr;
  }
  return S_OK;
}

HRESULT RegisterFrameworkLogger(IComponentFactory* factory, const char* name, int32_t writerTypes) {
  if (!factory || !name) return E_FAIL;
  // One framework logger at a time: a second call fails until UnregisterFrameworkLogger has
  // cleared the handle.
  if (g_frameworkLog.mgr || g_frameworkLog.id) return E_FAIL;
  Korvana::ILogMgr* mgr = nullptr;
  uint64_t id = 0;
  HRESULT hr = RegisterModuleLogger(factory, name, writerTypes, &mgr, &id);
  // Published together once registered, so a statement never sees half a handle.
  g_frameworkLog.id = id;
  g_frameworkLog.mgr = mgr;
  return hr;
}

HRESULT UnregisterFrameworkLogger() {
  const uint64_t id = g_frameworkLog.id;
  // The handle is emptied before the id is unregistered, so later statements do not pick up an id
  // that is gone.
  g_frameworkLog.mgr = nullptr;
  g_frameworkLog.id = 0;
  UnregisterModuleLogger(id);
  return S_OK;
}

void ModuleLogRegistration::Ensure(IComponentFactory* factory) {
  if (factory == nullptr) return;
  std::lock_guard<std::mutex> guard(g_registrationMutex);
  if (factory_ != nullptr) return;
  Korvana::ILogMgr* mgr = nullptr;
  uint64_t id = 0;
  if (SUCCEEDED(RegisterModuleLogger(factory, name_, 1, &mgr, &id))) {
    id_ = id;
    *handle_ = ModuleLogHandle(mgr, id);
  }
  // Set even when registration failed, so it is not tried again until Release.
  factory_ = factory;
}

void ModuleLogRegistration::Release(IComponentFactory* factory) {
  std::lock_guard<std::mutex> guard(g_registrationMutex);
  // Only the factory that Ensure recorded can undo the registration.
  if (factory_ == nullptr || factory_ != factory) return;
  *handle_ = ModuleLogHandle();
  // The id is still 0 when Ensure could not register.
  if (id_ != 0) UnregisterModuleLogger(id_);
  id_ = 0;
  factory_ = nullptr;
}
