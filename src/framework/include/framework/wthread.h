#pragma once
// Engine thread: a POSIX thread with its own bounded message queue and a stop
// flag; its waits (GetMsg, Sleep) end at once on a stop request, without
// waking in between.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/welementallocator.h"
#include "framework/wmsgqueue.h"

struct WBASE_MSG {
  uint32_t id;
  uint64_t wParam;
  uint64_t lParam;
};

namespace WBASELIB {

// Conventional wake-up message that accompanies a stop request.
inline constexpr uint32_t WTHREAD_MSG_STOP = 199;
inline constexpr uint32_t WTHREAD_QUEUE_CAPACITY = 10000;
inline constexpr uint32_t WTHREAD_POOL_BLOCK = 100;
inline constexpr uint32_t WTHREAD_INFINITE = 0xFFFFFFFFu;

// GetMsg answers.
inline constexpr uint32_t WTHREAD_GETMSG_STOP = 0;
inline constexpr uint32_t WTHREAD_GETMSG_OK = 1;
inline constexpr uint32_t WTHREAD_GETMSG_TIMEOUT = 2;

class WThread {
 public:
  WThread();
  // Frees the pool and the queue; the owner stops a running thread first.
  virtual ~WThread();
  WThread(const WThread&) = delete;
  WThread& operator=(const WThread&) = delete;

  virtual bool StartThread();
  virtual void SetAutoDelete(bool autoDelete);
  virtual int Reserved1() { return 0; }
  virtual int Reserved2() { return 0; }
  virtual int Reserved3() { return 0; }
  virtual bool GetExitCode(uint32_t* exitCode);
  virtual void StopThread();
  virtual void SignalStop();
  virtual uint32_t ThreadProcEx();
  virtual pthread_t GetThreadHandle();
  virtual bool IsRunning();

  // False when the pool has no element or the queue refuses the message.
  bool PostMsg(uint32_t id, uint64_t wParam, uint64_t lParam);
  // 1 message taken, 0 stopping, 2 time-out. 0xFFFFFFFF waits without end; 0 looks once.
  uint32_t GetMsg(uint32_t timeoutMs, WBASE_MSG* msg);
  bool PeekMsg(WBASE_MSG* msg);
  // 0 when stopping (at once or as soon as seen), 2 when the time has passed.
  uint32_t Sleep(uint32_t ms);
  void ClearMsg();

  bool IsStopping() const { return stopping_.load(); }
  uint32_t PendingMsgCount() { return queue_.Count(); }

 protected:
  std::atomic<bool> autoDelete_{false};
  uint32_t exitCode_ = 0;
  std::atomic<bool> stopping_{false};

 private:
  static void* ThreadEntry(void* arg);

  pthread_t handle_{};
  std::atomic<bool> hasHandle_{false};
  // Held while the thread is created and its handle stored; the new thread
  // takes it once before running, so it never sees the handle unset.
  pthread_mutex_t startLock_ = PTHREAD_MUTEX_INITIALIZER;
  WMsgQueue<WBASE_MSG> queue_;
  WElementAllocator<WBASE_MSG> pool_;
  // Sleep waits here; SignalStop wakes it.
  std::mutex sleepMu_;
  std::condition_variable sleepCv_;
};

}  // namespace WBASELIB
