#pragma once
// The engine's synchronisation types: a recursive mutex, its scoped holder,
// a reader/writer lock and a bounded counting semaphore.
#include <pthread.h>

#include <atomic>

#include <cstdint>

namespace WBASELIB {

#ifndef WAIT_TIMEOUT
#define WAIT_TIMEOUT 258
#endif

class WLock {
 public:
  WLock();
  virtual ~WLock();
  WLock(const WLock&) = delete;
  WLock& operator=(const WLock&) = delete;

  int Lock();
  int Unlock();
  bool TryLock();

 private:
  pthread_mutexattr_t attr_;
  pthread_mutex_t mutex_;
};

class WAutoLock {
 public:
  explicit WAutoLock(WLock* lock);
  virtual ~WAutoLock();
  WAutoLock(const WAutoLock&) = delete;
  WAutoLock& operator=(const WAutoLock&) = delete;

 private:
  WLock* lock_;
};

class WRWLock {
 public:
  WRWLock();
  virtual ~WRWLock();
  WRWLock(const WRWLock&) = delete;
  WRWLock& operator=(const WRWLock&) = delete;

  int ReadLock();
  int ReadUnlock();
  int WriteLock();
  int WriteUnlock();

 private:
  pthread_rwlock_t lock_;
};

// Scoped holders of a reader/writer lock: shared and exclusive.
class WAutoReadLock {
 public:
  explicit WAutoReadLock(WRWLock* lock) : lock_(lock) { lock_->ReadLock(); }
  ~WAutoReadLock() { lock_->ReadUnlock(); }
  WAutoReadLock(const WAutoReadLock&) = delete;
  WAutoReadLock& operator=(const WAutoReadLock&) = delete;

 private:
  WRWLock* lock_;
};

class WAutoWriteLock {
 public:
  explicit WAutoWriteLock(WRWLock* lock) : lock_(lock) { lock_->WriteLock(); }
  ~WAutoWriteLock() { lock_->WriteUnlock(); }
  WAutoWriteLock(const WAutoWriteLock&) = delete;
  WAutoWriteLock& operator=(const WAutoWriteLock&) = delete;

 private:
  WRWLock* lock_;
};

// Counting semaphore with a maximum. Time-outs run on the monotonic clock so
// that a wall-clock step cannot shorten or stretch a wait.
class WSemaphore {
 public:
  WSemaphore(int32_t initial, int32_t maximum);
  virtual ~WSemaphore();
  WSemaphore(const WSemaphore&) = delete;
  WSemaphore& operator=(const WSemaphore&) = delete;

  // 0 when a count was taken, WAIT_TIMEOUT (258) otherwise; 0xFFFFFFFF waits without end.
  uint32_t Wait(uint32_t ms);
  // The same, and also WAIT_TIMEOUT as soon as *cancel (or *cancel2) is
  // true: the one who sets it calls WakeAll after, so the wait needs no time
  // slices to see it. Null flags are not looked at.
  uint32_t Wait(uint32_t ms, const std::atomic<bool>* cancel, const std::atomic<bool>* cancel2 = nullptr);
  // Wakes every waiter to look at its cancel flag; counts do not change.
  void WakeAll();
  // Raises the count n times, stopping once the maximum is reached. Always true.
  bool Post(int32_t n = 1);
  // Current count (for tests and diagnostics).
  int32_t Count();

 private:
  int32_t count_;
  int32_t maximum_;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
};

}  // namespace WBASELIB
