/*
 * Wraps the pthread mutex and read-write lock, and builds a counting semaphore with a ceiling,
 * time-outs and cancel flags. Lock and unlock methods hand back the pthread result, where 0 means
 * success. The semaphore's count changes only under its own mutex, and a woken waiter looks at the
 * count and flags again before it decides.
 */
#include "framework/wlock.h"

#include <cerrno>
#include <ctime>

namespace WBASELIB {

namespace {
template <typename F>
int Retry(F f) {
  int rc;
  do {
    // pthread functions return the error number instead of setting errno, so the result itself is
    // compared.
    rc = f();
  } while (rc == EINTR);
  return rc;
}
}  // namespace

WLock::WLock() {
  pthread_mutexattr_init(&attr_);
  // The owning thread may lock again, but must unlock as often as it locked before another thread
  // can enter.
  pthread_mutexattr_settype(&attr_, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr_);
}

WLock::~WLock() {
  pthread_mutex_destroy(&mutex_);
  pthread_mutexattr_destroy(&attr_);
}

int WLock::Lock() { return Retry([&] { return pthread_mutex_lock(&mutex_); }); }
int WLock::Unlock() { return Retry([&] { return pthread_mutex_unlock(&mutex_); }); }
bool WLock::TryLock() { return Retry([&] { return pthread_mutex_trylock(&mutex_); }) == 0; }

WAutoLock::WAutoLock(WLock* lock) : lock_(lock) {
  // A null lock turns the guard into a no-op at both ends.
  if (lock_) lock_->Lock();
}
WAutoLock::~WAutoLock() {
  if (lock_) lock_->Unlock();
}

WRWLock::WRWLock() { pthread_rwlock_init(&lock_, nullptr); }
WRWLock::~WRWLock() { pthread_rwlock_destroy(&lock_); }
int WRWLock::ReadLock() { return Retry([&] { return pthread_rwlock_rdlock(&lock_); }); }
int WRWLock::ReadUnlock() { return Retry([&] { return pthread_rwlock_unlock(&lock_); }); }
int WRWLock::WriteLock() { return Retry([&] { return pthread_rwlock_wrlock(&lock_); }); }
int WRWLock::WriteUnlock() { return Retry([&] { return pthread_rwlock_unlock(&lock_); }); }

WSemaphore::WSemaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  // Wait computes its deadline from the monotonic clock, so the condition variable must measure by
  // the same one; its default is the real-time clock.
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &ca);
  pthread_condattr_destroy(&ca);
}

WSemaphore::~WSemaphore() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

uint32_t WSemaphore::Wait(uint32_t ms) { return Wait(ms, nullptr); }

uint32_t WSemaphore::Wait(uint32_t ms, const std::atomic<bool>* cancel, const std::atomic<bool>* cancel2) {
  const bool endless = ms == 0xFFFFFFFFu;
  timespec deadline{};
  if (!endless) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // tv_nsec must stay below one second or the timed wait is refused. For example, 2500 ms from
    // 10 s 700000000 ns gives 12 s 1200000000 ns, carried to 13 s 200000000 ns.
    if (deadline.tv_nsec > 999999999L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  if (Retry([&] { return pthread_mutex_lock(&mutex_); }) != 0) return WAIT_TIMEOUT;
  uint32_t answer = WAIT_TIMEOUT;
  for (;;) {
    // The count is tested before the cancel flags, so an available unit is taken even by a
    // cancelled waiter.
    if (count_ > 0) {
      --count_;
      answer = 0;
      break;
    }
    // Read under the mutex: a canceller sets the flag, then takes the mutex
    // to wake, so the wake cannot fall between this look and the wait.
    if ((cancel != nullptr && cancel->load()) || (cancel2 != nullptr && cancel2->load())) break;
    if (ms == 0) break;  // a look, not a wait
    int rc = endless ? pthread_cond_wait(&cond_, &mutex_) : pthread_cond_timedwait(&cond_, &mutex_, &deadline);
    // A wake can be spurious, or another waiter may have taken the unit, so look again. The
    // deadline is absolute, so repeated waits do not lengthen the time-out.
    if (rc == EINTR || rc == 0) continue;
    break;  // time-out or failure
  }
  Retry([&] { return pthread_mutex_unlock(&mutex_); });
  return answer;
}

bool WSemaphore::Post(int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (Retry([&] { return pthread_mutex_lock(&mutex_); }) != 0) break;
    // Units beyond the ceiling are dropped: with count 3 and maximum 4, Post(3) adds one and still
    // returns true.
    if (count_ >= maximum_) {
      pthread_mutex_unlock(&mutex_);
      break;
    }
    ++count_;
    pthread_cond_signal(&cond_);
    pthread_mutex_unlock(&mutex_);
  }
  return true;
}

// Leaves the count alone, so woken waiters only reread their flags and may sleep again. Set the
// cancel flag before calling this.
void WSemaphore::WakeAll() {
  if (Retry([&] { return pthread_mutex_lock(&mutex_); }) != 0) return;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

int32_t WSemaphore::Count() {
  pthread_mutex_lock(&mutex_);
  int32_t c = count_;
  pthread_mutex_unlock(&mutex_);
  return c;
}

}  // namespace WBASELIB
