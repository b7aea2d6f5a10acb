#include "framework/wthread.h"

#include "framework/wtime.h"

namespace WBASELIB {

WThread::WThread() : queue_(WTHREAD_QUEUE_CAPACITY), pool_(WTHREAD_POOL_BLOCK) { queue_.SetAllocator(&pool_); }

WThread::~WThread() = default;

void* WThread::ThreadEntry(void* arg) {
  WThread* self = static_cast<WThread*>(arg);
  pthread_mutex_lock(&self->startLock_);
  pthread_mutex_unlock(&self->startLock_);
  self->exitCode_ = self->ThreadProcEx();
  if (self->autoDelete_.load()) {
    // Nobody joins a thread that destroys its own object.
    pthread_detach(pthread_self());
    delete self;
  }
  return nullptr;
}

bool WThread::StartThread() {
  if (hasHandle_.load()) return true;
  stopping_ = false;
  pthread_mutex_lock(&startLock_);
  pthread_t t{};
  const bool started = pthread_create(&t, nullptr, &WThread::ThreadEntry, this) == 0;
  if (started) {
    handle_ = t;
    hasHandle_ = true;
  }
  pthread_mutex_unlock(&startLock_);
  return started;
}

void WThread::SetAutoDelete(bool autoDelete) { autoDelete_ = autoDelete; }

bool WThread::GetExitCode(uint32_t* exitCode) {
  if (exitCode != nullptr) *exitCode = exitCode_;
  return true;
}

void WThread::StopThread() {
  SignalStop();
  if (hasHandle_.load()) {
    // A thread stopping itself cannot wait for its own end.
    if (pthread_equal(handle_, pthread_self()))
      pthread_detach(handle_);
    else
      pthread_join(handle_, nullptr);
  }
  ClearMsg();
  hasHandle_ = false;
}

void WThread::SignalStop() {
  if (!hasHandle_.load()) return;
  stopping_ = true;
  PostMsg(WTHREAD_MSG_STOP, 0, 0);
}

uint32_t WThread::ThreadProcEx() { return 0; }

pthread_t WThread::GetThreadHandle() { return handle_; }

bool WThread::IsRunning() { return hasHandle_.load(); }

bool WThread::PostMsg(uint32_t id, uint64_t wParam, uint64_t lParam) {
  WBASE_MSG* m = pool_.Alloc();
  if (m == nullptr) return false;
  m->id = id;
  m->wParam = wParam;
  m->lParam = lParam;
  if (!queue_.PostMsg(m)) {
    pool_.Free(m);
    return false;
  }
  return true;
}

uint32_t WThread::GetMsg(uint32_t timeoutMs, WBASE_MSG* msg) {
  const uint32_t start = GetTickMs();
  uint32_t elapsed = 0;
  while (timeoutMs == WTHREAD_INFINITE || elapsed <= timeoutMs) {
    uint32_t wait = 50;
    if (timeoutMs != WTHREAD_INFINITE && timeoutMs - elapsed < wait) wait = timeoutMs - elapsed;
    WBASE_MSG* m = queue_.GetMsg(wait);
    if (stopping_.load()) {
      if (m != nullptr) pool_.Free(m);
      return WTHREAD_GETMSG_STOP;
    }
    if (m != nullptr) {
      if (msg != nullptr) *msg = *m;
      pool_.Free(m);
      return WTHREAD_GETMSG_OK;
    }
    if (timeoutMs == 0) return WTHREAD_GETMSG_TIMEOUT;
    if (timeoutMs == WTHREAD_INFINITE) continue;
    elapsed = GetTickMs() - start;
  }
  return WTHREAD_GETMSG_TIMEOUT;
}

bool WThread::PeekMsg(WBASE_MSG* msg) {
  WBASE_MSG* m = queue_.GetMsg(0);
  if (m == nullptr) return false;
  if (msg != nullptr) *msg = *m;
  pool_.Free(m);
  return true;
}

uint32_t WThread::Sleep(uint32_t ms) {
  if (stopping_.load()) return 0;
  const uint32_t start = GetTickMs();
  uint32_t step = ms < 10 ? ms : 10;
  for (;;) {
    SleepMs(step);
    if (stopping_.load()) return 0;
    if (ms == WTHREAD_INFINITE) continue;
    const uint32_t passed = GetTickMs() - start;
    if (passed >= ms) return stopping_.load() ? 0 : 2;
    const uint32_t remaining = ms - passed;
    step = remaining < 10 ? remaining : 10;
  }
}

void WThread::ClearMsg() {
  while (WBASE_MSG* m = queue_.GetMsg(0)) pool_.Free(m);
}

}  // namespace WBASELIB
