/*
 * Starts and stops the one framework object of the process and answers requests for its services
 * and components. InitFrameWork fills a module entry record and goes through its function pointers
 * to FrameworkInit, which creates the object and runs Finish, then to FrameworkQuery for the
 * factory. Finish brings the parts up in a fixed order, logging first, and sets a flag for several
 * of them; ReleaseSequence, run by the destructor, uses these flags to take down a full or partial
 * start. The component modules loaded on the way form the list that CreateComponent searches.
 * Module-level state is guarded by one recursive lock, the module list by factoryLock_.
 */
#include "engine/frameworkobject.h"

#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <mutex>

#include "framework/componentids.h"
#include "framework/modulelog.h"
#include "framework/pathutil.h"
#include "framework/textutil.h"
#include "engine/componentmodules.h"
#include "wnetwork/globalconfig.h"

#ifndef KORVANA_VERSION_TEXT
// Used when the build does not define a version; it appears in the log line of
// FrameworkCreateObject.
#define KORVANA_VERSION_TEXT "0.0.0"
#endif

namespace FRAMEWORKSDK {

namespace {

// Steps of the latest start-up, kept beyond a failed start so that the caller
// can tell how far it came.
WBASELIB::WLock g_lastStepsLock;
// Finish clears this list and Step appends to it, but ReleaseSequence leaves it alone, so it
// outlives the framework object.
std::vector<std::string> g_lastSteps;

// Wide text to UTF-8 within bytes (with the zero); "" when it does not fit or
// cannot be converted, never a cut path.
std::string WideToUtf8Text(const wchar_t* wide, size_t bytes) {
  if (wide == nullptr || *wide == L'\0') return std::string();
  std::vector<char> out(bytes, '\0');
  const int n = WBASELIB::WideToUtf8(wide, out.data(), static_cast<int>(out.size()));
  // The count must leave room for the zero: with bytes = 256, a result of 255 is kept and 256 is
  // dropped.
  if (n <= 0 || static_cast<size_t>(n) >= bytes) return std::string();
  return std::string(out.data(), static_cast<size_t>(n));
}

// The way back, with the same rule of all or nothing. chars counts wide characters including the
// zero, not UTF-8 bytes.
std::wstring Utf8ToWideText(const std::string& text, size_t chars) {
  if (text.empty()) return std::wstring();
  std::vector<wchar_t> out(chars, L'\0');
  const int n = WBASELIB::Utf8ToWide(text.c_str(), out.data(), static_cast<int>(out.size()));
  if (n <= 0 || static_cast<size_t>(n) >= chars) return std::wstring();
  return std::wstring(out.data(), static_cast<size_t>(n));
}

}  // namespace

// The services are members, so they live exactly as long as this object, and they share its outer
// object and factory. Starting them is left to Finish.
CFrameWorkObject::CFrameWorkObject()
    : CFrameUnknown("FrameWorkObject", nullptr, nullptr),
      addrConfig_(Outer(), Factory()),
      memoryAllocator_(Outer(), Factory()),
      logCenter_(Outer(), Factory()),
      logAllocator_(Outer(), Factory()),
      network_(Outer(), Factory()),
      configCenter_(Outer(), Factory()),
      sessionManager_(Outer(), Factory()),
      monitorAgent_(Outer(), Factory()),
      timerManager_(Outer(), Factory()),
      userDataChecker_(Outer(), Factory()) {}

// Also runs after a failed Finish or none at all, which is why ReleaseSequence must cope with
// parts that never started.
CFrameWorkObject::~CFrameWorkObject() { ReleaseSequence(); }

// Most interfaces are answered by a member, not by this object itself. The address configuration
// and the session manager each serve two ids. The static_cast matters: it picks the matching base
// part, whose address can differ from that of the member. Ids not listed fall through to the base
// class.
HRESULT CFrameWorkObject::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IComponentFactory) return GetInterface(static_cast<IComponentFactory*>(this), out);
  if (iid == IID_ITimerAllocator) return GetInterface(static_cast<ITimerAllocator*>(&timerManager_), out);
  if (iid == IID_IMemoryAllocator) return GetInterface(static_cast<IMemoryAllocator*>(&memoryAllocator_), out);
  if (iid == IID_IWNetwork) return GetInterface(static_cast<IWNetwork*>(&network_), out);
  if (iid == IID_ILogCenter) return GetInterface(static_cast<ILogCenter*>(&logCenter_), out);
  if (iid == IID_IWLogAllocator) return GetInterface(static_cast<IWLogAllocator*>(&logAllocator_), out);
  if (iid == IID_IIPConfig) return GetInterface(static_cast<IIPConfig*>(&addrConfig_), out);
  if (iid == IID_IAddrConfig) return GetInterface(static_cast<IAddrConfig*>(&addrConfig_), out);
  if (iid == IID_IConfigCenter) return GetInterface(static_cast<IConfigCenter*>(&configCenter_), out);
  if (iid == IID_ISessionManager) return GetInterface(static_cast<ISessionManager*>(&sessionManager_), out);
  if (iid == IID_ISessionManager2) return GetInterface(static_cast<ISessionManager2*>(&sessionManager_), out);
  if (iid == IID_IMonitorAgent) return GetInterface(static_cast<IMonitorAgent*>(&monitorAgent_), out);
  if (iid == IID_IKvTimerManager) return GetInterface(static_cast<IKvTimerManager*>(&timerManager_), out);
  if (iid == IID_IUserDataCheckerAgent)
    return GetInterface(static_cast<IUserDataCheckerAgent*>(&userDataChecker_), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// Never deletes the object and never answers 0: the count stops at zero and results below 2 are
// reported as 1, so 3 becomes 2, while 1 becomes 0 and is answered as 1. The object's life ends
// only through delete in FrameworkInit or FrameworkRelease.
uint32_t CFrameWorkObject::NonDelegatingRelease() {
  lock_.Lock();
  if (ref_count_ > 0) --ref_count_;
  lock_.Unlock();
  const uint32_t count = ref_count_;
  return count < 2 ? 1 : count;
}

HRESULT CFrameWorkObject::CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) {
  // A failed creation never leaves the caller a stale pointer.
  if (out) *out = nullptr;
  // Held through the module's CreateObject too, so FreeModules can't drop the module record while
  // its code is creating an object.
  WBASELIB::WAutoLock guard(&factoryLock_);
  // The search follows load order, so if two modules list the same class id, the one loaded first
  // creates it.
  for (const auto& module : moduleList_) {
    for (const auto& cls : module->classes) {
      if (cls.first == clsid) return module->entry.CreateObject(clsid, iid, outer, Factory(), out);
    }
  }
  return E_FAIL;
}

// Calls back for each class whose category equals the given one. The callback runs with
// factoryLock_ held, so it should be short and must not wait for another thread that needs the
// factory.
HRESULT CFrameWorkObject::EnumComponents(REFGUID category, ENUM_COMPONENT_CALLBACK callback, void* user) {
  if (!callback) return E_POINTER;
  WBASELIB::WAutoLock guard(&factoryLock_);
  for (const auto& module : moduleList_) {
    for (const auto& cls : module->classes) {
      if (cls.second == category) callback(category, cls.first, user);
    }
  }
  return S_OK;
}

// Asks a linked-in module for its entry record, checks it and adds the module to the list. A
// failure at any check returns before the push, so the list never holds a half-checked module.
HRESULT CFrameWorkObject::TryLoadComponentDll(COMPONENT_MODULE_GETTER getter) {
  auto record = std::make_unique<ModuleRecord>();
  // Set before the getter runs, because a getter can refuse a record of the wrong size, as
  // GetFrameworkModuleEntry does.
  record->entry.cbSize = COMPONENT_MODULE_ENTRY_SIZE;
  const HRESULT hr = getter ? getter(&record->entry) : E_POINTER;
  if (FAILED(hr)) {
    FW_LOG(LOG_TRACE, "TryLoadComponentDll,Call function failed.\n");
    return hr;
  }
  // A getter that fills only part of the record cannot be used.
  if (!record->entry.GetVersion || !record->entry.GetClassTable || !record->entry.CreateObject) {
    FW_LOG(LOG_TRACE, "TryLoadComponentDll,Call function failed.\n");
    return E_FAIL;
  }
  uint32_t version = 0, second = 0, third = 0;
  record->entry.GetVersion(&version, &second, &third);
  // Only the first of the three numbers decides; the other two are read and ignored.
  if (version != COMPONENT_MODULE_VERSION) {
    FW_LOG(LOG_TRACE, "TryLoadComponentDll,Version mismatch,Version = %u.\n", version);
    return E_FAIL;
  }
  const COMPONENT_CLASS_ENTRY* table = nullptr;
  uint32_t count = 0;
  const HRESULT tableResult = record->entry.GetClassTable(&table, &count);
  if (FAILED(tableResult)) return tableResult;
  // Ids are copied into the record, so later lookups do not go back to the module's table. Rows
  // without a class id are skipped, and a missing category becomes GUID{}.
  for (uint32_t i = 0; table && i < count; ++i) {
    if (!table[i].clsid) continue;
    record->classes.emplace_back(*table[i].clsid, table[i].category ? *table[i].category : GUID{});
  }
  // Taken only for the push; the getter and the table calls above ran without it.
  WBASELIB::WAutoLock guard(&factoryLock_);
  moduleList_.push_back(std::move(record));
  return S_OK;
}

// Records a step for this object and for the process-wide list. The two locks are taken one after
// the other, never nested, so they can't form a lock order.
void CFrameWorkObject::Step(std::string text) {
  {
    WBASELIB::WAutoLock guard(&stepLock_);
    steps_.push_back(text);
  }
  WBASELIB::WAutoLock guard(&g_lastStepsLock);
  g_lastSteps.push_back(std::move(text));
}

std::vector<std::string> CFrameWorkObject::StartSteps() const {
  WBASELIB::WAutoLock guard(&stepLock_);
  return steps_;
}

// Starts the parts in order and returns at the first one that is required and fails. It does not
// undo what was started: the caller has to delete the object, as FrameworkInit does. pathList is
// only checked for null.
HRESULT CFrameWorkObject::Finish(int runserver, const wchar_t* pathList, const wchar_t* logPath) {
  if (initialised_) return S_OK;
  if (!pathList) return E_INVALIDARG;
  {
    // Comes after the two checks above, so a repeated call or a null pathList leaves the earlier
    // steps readable.
    WBASELIB::WAutoLock guard(&g_lastStepsLock);
    g_lastSteps.clear();
  }

  // Log paths are kept as UTF-8: a folder name outside ASCII stays usable.
  const std::string configPath = std::string(WBASELIB::GetDocumentsPath()) + "LogConfig.xml";
  const std::string logDir = WideToUtf8Text(logPath, 256);

  logCenter_.Init(configPath.c_str(), logDir.c_str(), runserver);
  logCenterStarted_ = true;
  Step("log centre (levels from " + configPath + ")");

  // A failed registration does not stop the start; the flag only decides whether ReleaseSequence
  // unregisters the logger.
  frameworkLoggerRegistered_ = SUCCEEDED(RegisterFrameworkLogger(Factory(), "Varnolt", LOG_WRITER_FILE));
  Step("framework logger \"Varnolt\"");

  logAllocator_.Init(runserver);
  logAllocatorStarted_ = true;
  logAllocator_.SetLogRoot(logPath);
  FW_LOG(LOG_TRACE, "InitFrameWork::Finish init log allocator.\n");
  Step("log allocator");

  size_t loaded = 0;
  // A module that is refused is skipped and the start goes on. Its classes then answer E_FAIL in
  // CreateComponent, and the step text shows the lower number.
  for (COMPONENT_MODULE_GETTER getter : kComponentModuleGetters) {
    if (SUCCEEDED(TryLoadComponentDll(getter))) ++loaded;
  }
  FW_LOG(LOG_TRACE, "InitFrameWork::Finish load components.\n");
  Step("component modules (" + std::to_string(loaded) + " of " + std::to_string(kComponentModuleCount) + ")");

  if (!memoryAllocator_.Init(128, 0x21C0000, 2)) return E_OUTOFMEMORY;
  FW_LOG(LOG_TRACE, "InitFrameWork::Finish init memory allocator.\n");
  Step("memory allocator");

  networkLoggerId_ = logCenter_.RegisterLogger("Network", LOG_WRITER_FILE, LOG_TRACE, nullptr);
  WNET_NETWORK::WNET_SetLogLevel(LOG_TRACE);
  // Attached before network_.Init, so that lines written during the network start already have a
  // logger.
  WNET_NETWORK::WNET_SetLogger(logCenter_.GetLogMgr(), networkLoggerId_);
  Step("network logger \"Network\"");

  // The one limit serves both TCP and UDP: 10000 each for a server, 1000 each for a client.
  const uint32_t maxSockets = runserver ? 10000 : 1000;
  if (!network_.Init(1, 1, maxSockets, maxSockets, logDir.c_str())) return E_UNEXPECTED;
  // Set only after Init succeeded, so ReleaseSequence won't release a network that did not start.
  // The timer and session manager flags work the same way.
  networkStarted_ = true;
  FW_LOG(LOG_TRACE, "InitFrameWork::Finish init network,runserver = %d.\n", runserver);
  Step("network (" + std::to_string(maxSockets) + " TCP and UDP sockets)");

  if (!addrConfig_.InitIPList()) return E_UNEXPECTED;
  FW_LOG(LOG_TRACE, "InitFrameWork::Finish init IPList.\n");
  Step("local address list");

  // Puts the wheel at the clock's slot, sets its expiry callback and starts its thread.
  if (!timerManager_.Start()) return E_UNEXPECTED;
  timerStarted_ = true;
  Step("timer wheel");

  const HRESULT sessionResult = static_cast<ISessionManager&>(sessionManager_).Start(Factory(), runserver);
  if (FAILED(sessionResult)) return sessionResult;
  sessionManagerStarted_ = true;
  Step("session manager");

  monitorAgent_.SetComponentProvider(Factory());
  Step("monitor agent");

  runserver_ = runserver;
  // Set last, so FrameworkInit can tell a complete start from one that stopped halfway.
  initialised_ = true;
  FW_LOG(LOG_TRACE, "InitFrameWork::Framework init success.\n");
  return sessionResult;
}

// Empties the module list under factoryLock_; from then on CreateComponent finds no class and
// answers E_FAIL.
void CFrameWorkObject::FreeModules() {
  WBASELIB::WAutoLock guard(&factoryLock_);
  for (auto& module : moduleList_) {
    // Linked-in modules have no library handle; nothing to unload.
    module->library.FreeLibrary();
  }
  moduleList_.clear();
}

// Takes down whatever was started. Each flag is cleared once its part has stopped, so a part is
// not stopped twice. Parts without a flag, such as the memory allocator, are released on every
// call, even if their start was never reached.
void CFrameWorkObject::ReleaseSequence() {
  initialised_ = false;
  // Module threads that pull from the session manager stop before it does.
  ReleaseModuleStateOf(Factory());
  monitorAgent_.Stop();
  if (sessionManagerStarted_) {
    static_cast<ISessionManager&>(sessionManager_).Stop();
    sessionManagerStarted_ = false;
  }
  // The network is still running here, so it is first detached from the log manager and only then
  // is its logger id unregistered. The other order would leave it writing under an id that is
  // gone.
  if (networkLoggerId_ != 0) {
    const uint64_t id = networkLoggerId_;
    networkLoggerId_ = 0;
    WNET_NETWORK::WNET_SetLogger(nullptr, 0);
    logCenter_.UnregisterLogger(id);
  }
  if (networkStarted_) {
    network_.ReleaseNetwork();
    networkStarted_ = false;
    FW_LOG(LOG_TRACE, "ReleaseFrameWork::Released network.\n");
  }
  if (timerStarted_) {
    timerManager_.Stop();
    timerStarted_ = false;
  }
  // Comes after the session manager, network and timers have stopped, since their work may still
  // use allocated blocks.
  memoryAllocator_.Clear();
  FW_LOG(LOG_TRACE, "ReleaseFrameWork::cleared memory.\n");
  FreeModules();
  FW_LOG(LOG_TRACE, "ReleaseFrameWork::freed all components.\n");
  FW_LOG(LOG_TRACE, "ReleaseFrameWork::released log center.\n");
  // The log allocator's thread and the framework logger go before the log
  // manager that serves them, so that no line is written through a freed manager.
  if (logAllocatorStarted_) {
    logAllocator_.SignalStop();
    logAllocator_.StopThread();
    logAllocatorStarted_ = false;
  }
  if (frameworkLoggerRegistered_) {
    UnregisterFrameworkLogger();
    frameworkLoggerRegistered_ = false;
  }
  if (logCenterStarted_) {
    // Last of the log parts, because the FW_LOG lines above still need the log manager. Log
    // nothing through it after this point.
    logCenter_.Uninit();
    logCenterStarted_ = false;
  }
  WBASELIB::WAutoLock guard(&stepLock_);
  // Clears only this object's steps; FrameworkStartSteps reads the process-wide copy and can still
  // show how far a failed start came.
  steps_.clear();
}

}  // namespace FRAMEWORKSDK

// ---------------------------------------------------------------------------
// The framework module and the public layer.

using FRAMEWORKSDK::CFrameWorkObject;

namespace {

// The module's one framework object and the public layer's state. Start and
// stop come from the main thread; the lock keeps a stray second caller out.
std::recursive_mutex g_moduleLock;
// Owned here and touched only under g_moduleLock. That lock has to be recursive: InitFrameWork and
// ReleaseFrameWork hold it while they call the functions below, which take it again.
CFrameWorkObject* g_framework = nullptr;
bool g_publicStarted = false;

// The framework object exists only through InitFramework: its class row makes no object.
FRAMEWORKSDK::INonDelegatingUnknown* NoFrameworkInstance(IUnknown*, IComponentFactory*, HRESULT* result) {
  if (result) *result = E_FAIL;
  return nullptr;
}

constexpr COMPONENT_CLASS_ENTRY kFrameworkClasses[] = {
    {"FrameWorkObject", &CLSID_FrameWorkObject, nullptr, &NoFrameworkInstance},
};

HRESULT FrameworkGetClassTable(const COMPONENT_CLASS_ENTRY** table, uint32_t* count) {
  if (table) *table = kFrameworkClasses;
  // Must match the number of rows in kFrameworkClasses, as must the 1 passed in
  // FrameworkCreateObject.
  if (count) *count = 1;
  return S_OK;
}

HRESULT FrameworkCreateObject(REFCLSID clsid, REFIID iid, IUnknown* outer, IComponentFactory* factory, void** out) {
  FW_LOG(LOG_TRACE, "Create framework Component,Version = %s.\n", KORVANA_VERSION_TEXT);
  return ModuleCreateObject(clsid, iid, outer, factory, out, kFrameworkClasses, 1);
}

// Leaves either a fully started framework or none. If one is already running, the call succeeds
// and the new arguments are ignored.
HRESULT FrameworkInit(int runserver, const wchar_t* pathList, const wchar_t* logPath) {
  std::lock_guard<std::recursive_mutex> guard(g_moduleLock);
  if (g_framework) {
    if (g_framework->Initialised()) return S_OK;
    // A start that failed earlier is not answered as a success: drop what it
    // left and start again.
    delete g_framework;
    g_framework = nullptr;
  }
  g_framework = new CFrameWorkObject();
  const HRESULT hr = g_framework->Finish(runserver, pathList, logPath);
  if (FAILED(hr)) {
    // No half-started framework stays behind with its threads.
    delete g_framework;
    g_framework = nullptr;
  }
  return hr;
}

// Deleting runs the whole release sequence through the destructor. Without a framework it does
// nothing and still answers S_OK.
HRESULT FrameworkRelease() {
  std::lock_guard<std::recursive_mutex> guard(g_moduleLock);
  delete g_framework;
  g_framework = nullptr;
  return S_OK;
}

HRESULT FrameworkQuery(REFIID iid, void** out) {
  std::lock_guard<std::recursive_mutex> guard(g_moduleLock);
  // Before a start or after a release the caller gets null and an error, not a leftover pointer.
  if (!g_framework) {
    if (out) *out = nullptr;
    return E_UNEXPECTED;
  }
  return g_framework->NonDelegatingQueryInterface(iid, out);
}

}  // namespace

HRESULT GetFrameworkModuleEntry(COMPONENT_MODULE_ENTRY* entry) {
  if (!entry) return E_POINTER;
  // The caller must set cbSize beforehand; a record of another size is refused before any field is
  // written.
  if (entry->cbSize != FRAMEWORK_MODULE_ENTRY_SIZE) return E_FAIL;
  entry->GetVersion = &ModuleGetVersion;
  entry->GetClassTable = &FrameworkGetClassTable;
  entry->CanUnloadNow = &ModuleCanUnloadResult;
  entry->CreateObject = &FrameworkCreateObject;
  entry->InitFramework = &FrameworkInit;
  entry->ReleaseFramework = &FrameworkRelease;
  entry->QueryFramework = &FrameworkQuery;
  return S_OK;
}

// Public start. It prepares the paths, starts the framework through the entry record and hands out
// the factory. A null factory is allowed and merely skips handing it out. After a failed start
// g_publicStarted stays false, so a later call tries again.
HRESULT InitFrameWork(int runserver, const wchar_t* componentPath, const wchar_t* logPath,
                      IComponentFactory** factory) {
  // A log path that names nothing on disk is dropped.
  std::string logUtf8 = FRAMEWORKSDK::WideToUtf8Text(logPath, 256);
  struct stat st;
  if (!logUtf8.empty() && stat(logUtf8.c_str(), &st) != 0) logUtf8.clear();

  std::string paths = WBASELIB::GetDocumentsPath();
  paths += ";";
  paths += FRAMEWORKSDK::WideToUtf8Text(componentPath, 256);
  // 2047 bytes plus the zero fill the 2048 limit used for the conversion below. Since a wide
  // character takes at least one byte of UTF-8, the capped text always fits.
  if (paths.size() >= 2048) paths.resize(2047);

  std::lock_guard<std::recursive_mutex> guard(g_moduleLock);
  if (g_publicStarted) {
    // Already started: hand out the factory again so that the caller never
    // reads an unset pointer.
    if (factory) return FrameworkQuery(IID_IComponentFactory, reinterpret_cast<void**>(factory));
    return S_OK;
  }
  // Zeroed first, so a function pointer the getter did not fill reads as null and is caught by the
  // check below.
  COMPONENT_MODULE_ENTRY entry{};
  entry.cbSize = FRAMEWORK_MODULE_ENTRY_SIZE;
  HRESULT hr = GetFrameworkModuleEntry(&entry);
  if (FAILED(hr)) return hr;
  if (!entry.InitFramework) return E_FAIL;

  const std::wstring widePaths = FRAMEWORKSDK::Utf8ToWideText(paths, 2048);
  const std::wstring wideLog = FRAMEWORKSDK::Utf8ToWideText(logUtf8, 256);
  // A dropped log path is passed as null rather than as an empty string, while the path list is
  // always a valid pointer, as Finish requires.
  hr = entry.InitFramework(runserver, widePaths.c_str(), wideLog.empty() ? nullptr : wideLog.c_str());
  if (FAILED(hr)) return hr;
  void* out = nullptr;
  hr = entry.QueryFramework(IID_IComponentFactory, &out);
  if (SUCCEEDED(hr)) g_publicStarted = true;
  if (factory) *factory = static_cast<IComponentFactory*>(out);
  return hr;
}

HRESULT ReleaseFrameWork() {
  std::lock_guard<std::recursive_mutex> guard(g_moduleLock);
  // Acts only after a successful InitFrameWork, so calling it twice or without a start does no
  // harm.
  if (g_publicStarted) {
    FrameworkRelease();
    g_publicStarted = false;
  }
  return S_OK;
}

// Returns a copy made under the lock, so the caller can read it while another start is adding
// steps. It also works after a failed InitFrameWork.
std::vector<std::string> FrameworkStartSteps() {
  WBASELIB::WAutoLock guard(&FRAMEWORKSDK::g_lastStepsLock);
  return FRAMEWORKSDK::g_lastSteps;
}
