#pragma once
// The log statement every module uses: a record is built only when the
// logger's level admits the statement's level.
#include <atomic>
#include <cstdint>

#include "framework/logintf.h"

struct IComponentFactory;

// A module's two-part log handle, held in module globals. Set and cleared on
// the thread that loads the module while its socket and timer threads log.
struct ModuleLogHandle {
  constexpr ModuleLogHandle() = default;
  ModuleLogHandle(Korvana::ILogMgr* m, uint64_t i) : mgr(m), id(i) {}
  ModuleLogHandle(const ModuleLogHandle& o) : mgr(o.mgr.load()), id(o.id.load()) {}
  ModuleLogHandle& operator=(const ModuleLogHandle& o) {
    mgr = o.mgr.load();
    id = o.id.load();
    return *this;
  }
  std::atomic<Korvana::ILogMgr*> mgr{nullptr};
  std::atomic<uint64_t> id{0};
};

// The framework's own handle (logger "Varnolt"), used by all framework code.
extern ModuleLogHandle g_frameworkLog;

// Formats into the message when it is set.
void FormatLogMessage(Korvana::ILogMessage** message, const char* format, ...)
    __attribute__((format(printf, 2, 3)));


#include "framework/wtypes.h"

HRESULT RegisterModuleLogger(IComponentFactory* factory, const char* name, int32_t writerTypes,
                             Korvana::ILogMgr** outMgr, uint64_t* outId);
HRESULT UnregisterModuleLogger(uint64_t id);
HRESULT RegisterFrameworkLogger(IComponentFactory* factory, const char* name, int32_t writerTypes);
HRESULT UnregisterFrameworkLogger();

// A component module's own log, registered by the first of its components
// that a framework creates and let go when that framework is released.
// Lives in module globals beside the handle it fills; one lock in the
// framework serialises all of them (registration is rare).
class ModuleLogRegistration {
 public:
  constexpr ModuleLogRegistration(const char* name, ModuleLogHandle* handle) : name_(name), handle_(handle) {}
  // Registers the log with factory's log centre unless a framework did.
  void Ensure(IComponentFactory* factory);
  // Unregisters it when factory is the framework that registered it.
  void Release(IComponentFactory* factory);

 private:
  const char* name_;
  ModuleLogHandle* handle_;
  IComponentFactory* factory_ = nullptr;
  uint64_t id_ = 0;
};

#define KV_MODULE_LOG(handle, level, ...)                                                        \
  do {                                                                                           \
    Korvana::ILogMgr* kv_mgr_ = (handle).mgr;                                                    \
    const uint64_t kv_id_ = (handle).id;                                                         \
    if (kv_mgr_ && kv_id_ && kv_mgr_->GetLogLevel(kv_id_) <= (level)) {                          \
      Korvana::ILogMessage* kv_msg_ = kv_mgr_->NewMessage(kv_id_, (level), __FILE__, __LINE__);  \
      FormatLogMessage(&kv_msg_, __VA_ARGS__);                                                   \
      delete kv_msg_;                                                                            \
    }                                                                                            \
  } while (0)

// Framework code logs through this.
#define FW_LOG(level, ...) KV_MODULE_LOG(g_frameworkLog, level, __VA_ARGS__)
