#include "conference/deferredrelease.h"

#include <cinttypes>

#include "conference/conflog.h"

namespace {
// Each stop record carries the next value of this counter (diagnostics).
std::atomic<uint64_t> g_stopCounter{0};

unsigned long ThreadIdForLog(pthread_t t) { return static_cast<unsigned long>(t); }
// Waits for the next record in short steps, so a worker whose stop record
// could not be queued still sees the stop flag.
constexpr uint32_t kWaitStepMs = 50;
}  // namespace

PointerReleaseUtil::PointerReleaseUtil() { queue_.SetAllocator(&pool_); }

PointerReleaseUtil::~PointerReleaseUtil() {
  OnDestroy();
  DrainQueue();
}

PointerReleaseUtil* PointerReleaseUtil::GetInstance() {
  // Left in place until the process ends: components may be handed over
  // until the very last moment.
  static PointerReleaseUtil* instance = new PointerReleaseUtil();
  return instance;
}

bool PointerReleaseUtil::EnsureStarted() {
  if (IsRunning() && !IsStopping()) return true;
  return StartThread();
}

int PointerReleaseUtil::ReleaseComoponentPointerLater(IUnknown* component, std::function<void(IUnknown*)> releaseFunc) {
  if (!IsRunning() || IsStopping()) {
    CONF_LOG(2, "PointerReleaseUtil::ReleaseComoponentPointerLater thread did not start.\n");
    return 0;
  }
  if (component == nullptr) {
    CONF_LOG(2, "PointerReleaseUtil::ReleaseComoponentPointerLater instance invalid.\n");
    return 0;
  }
  ReleaseInfo* info = new ReleaseInfo{component, std::move(releaseFunc)};
  CONF_LOG(2, "PointerReleaseUtil::ReleaseComoponentPointerLater instance 0x%" PRIxPTR ".\n",
           reinterpret_cast<uintptr_t>(component));
  if (!QueueRecordMsg(kRecordRelease, kTypeReleaseInfo, reinterpret_cast<uintptr_t>(info))) {
    // A full queue must not lose the component: release it here and now.
    CONF_LOG(3, "PointerReleaseUtil::ReleaseComoponentPointerLater queue full, releasing at once.\n");
    OnReleaseInstance(kTypeReleaseInfo, reinterpret_cast<uintptr_t>(info));
  }
  return 1;
}

bool PointerReleaseUtil::QueueRecordMsg(uint32_t id, uint32_t type, uintptr_t data) {
  QueueRecord* rec = pool_.Alloc();
  if (rec == nullptr) return false;
  rec->id = id;
  rec->type = type;
  rec->data = data;
  if (!queue_.PostMsg(rec)) {
    pool_.Free(rec);
    return false;
  }
  return true;
}

uint32_t PointerReleaseUtil::ThreadProcEx() {
  CONF_LOG(2, "PointerReleaseUtil::ThreadProcEx thread(%lu) started.\n", ThreadIdForLog(pthread_self()));
  for (;;) {
    QueueRecord* rec = queue_.GetMsg(kWaitStepMs);
    if (rec == nullptr) {
      if (IsStopping() && queue_.Count() == 0) break;
      continue;
    }
    const uint32_t id = rec->id;
    OnReleaseInstance(rec->type, rec->data);
    pool_.Free(rec);
    if (id == kRecordStop) break;
  }
  CONF_LOG(2, "PointerReleaseUtil::ThreadProcEx thread(%lu) exited.\n", ThreadIdForLog(pthread_self()));
  return 0;
}

void PointerReleaseUtil::OnReleaseInstance(uint32_t type, uintptr_t data) {
  CONF_LOG(2, "PointerReleaseUtil::OnReleaseInstance start type:%d, data:%ld, thread(%lu).\n", static_cast<int>(type),
           static_cast<long>(data), ThreadIdForLog(pthread_self()));
  if (type == kTypeReleaseInfo) {
    ReleaseInfo* info = reinterpret_cast<ReleaseInfo*>(data);
    if (info != nullptr) {
      if (info->component != nullptr) {
        CONF_LOG(2, "PointerReleaseUtil::OnReleaseInstance Com Pointer(0x%" PRIxPTR ") use func(%d).\n",
                 reinterpret_cast<uintptr_t>(info->component), info->releaseFunc ? 1 : 0);
        if (info->releaseFunc)
          info->releaseFunc(info->component);
        else
          info->component->Release();
      }
      delete info;
    }
  }
  CONF_LOG(2, "PointerReleaseUtil::OnReleaseInstance exit type:%d, data:%ld, thread(%lu) .\n", static_cast<int>(type),
           static_cast<long>(data), ThreadIdForLog(pthread_self()));
}

void PointerReleaseUtil::OnDestroy() {
  if (!IsRunning() || IsStopping()) return;
  CONF_LOG(2, "PointerReleaseUtil::OnDestroy Ready stop thread .\n");
  // When the stop record finds the queue full the worker still ends: it
  // drains the queue and then sees the stop flag.
  QueueRecordMsg(kRecordStop, 0, static_cast<uintptr_t>(g_stopCounter.fetch_add(1) + 1));
  SignalStop();
  StopThread();
  // A request that slipped in after the stop record is released here.
  DrainQueue();
}

void PointerReleaseUtil::DrainQueue() {
  while (QueueRecord* rec = queue_.GetMsg(0)) {
    OnReleaseInstance(rec->type, rec->data);
    pool_.Free(rec);
  }
}
