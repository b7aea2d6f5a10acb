#pragma once
// Releases components later, on a worker thread of its own: for components
// whose stop takes long or must not run inside the current call of the main
// thread (the screen-share viewer is released from its own notification path).
#include <atomic>
#include <cstdint>
#include <functional>

#include "framework/welementallocator.h"
#include "framework/wmsgqueue.h"
#include "framework/wthread.h"
#include "framework/wtypes.h"

class PointerReleaseUtil : public WBASELIB::WThread {
 public:
  // One release request: the component and an optional function that
  // releases it (without one the component's own Release is called).
  struct ReleaseInfo {
    IUnknown* component = nullptr;
    std::function<void(IUnknown*)> releaseFunc;
  };

  static constexpr uint32_t kRecordsPerBlock = 100;
  static constexpr uint32_t kQueueCapacity = 1000;

  PointerReleaseUtil();
  // Stops the worker; requests queued before are still handled.
  ~PointerReleaseUtil() override;

  // The process-wide instance, created (not started) on first use and never
  // deleted while the process runs.
  static PointerReleaseUtil* GetInstance();

  // True when the worker runs; otherwise starts it and answers the result.
  bool EnsureStarted();

  // Hands the component over for release on the worker; the caller must not
  // use it afterwards. 1 when taken, 0 when refused (worker not running or
  // stopping, or a null component); a refused component stays the caller's.
  // A request that finds the queue full is released at once on the calling
  // thread rather than dropped.
  int ReleaseComoponentPointerLater(IUnknown* component, std::function<void(IUnknown*)> releaseFunc);

  uint32_t ThreadProcEx() override;

  // Stops the worker after the requests already queued.
  void OnDestroy();

  // Requests waiting for the worker.
  uint32_t PendingRequests() { return queue_.Count(); }

 protected:
  // Handles one record (type 2 = a ReleaseInfo); deletes the request.
  void OnReleaseInstance(uint32_t type, uintptr_t data);

 private:
  struct QueueRecord {
    uint32_t id;    // 1 release request, 2 stop
    uint32_t type;  // 2 for a release request
    uintptr_t data;
  };
  static constexpr uint32_t kRecordRelease = 1;
  static constexpr uint32_t kRecordStop = 2;
  static constexpr uint32_t kTypeReleaseInfo = 2;

  // Queues a record; false when no record could be taken or the queue
  // refused it (the record is then back in the pool).
  bool QueueRecordMsg(uint32_t id, uint32_t type, uintptr_t data);
  // Handles and frees every record still queued, on the calling thread.
  void DrainQueue();

  WBASELIB::WElementAllocator<QueueRecord> pool_{kRecordsPerBlock};
  WBASELIB::WMsgQueue<QueueRecord> queue_{kQueueCapacity};
};
