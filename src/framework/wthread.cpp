#include "framework/wthread.h"

#include <chrono>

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
  {
    // Under the sleep lock, so a Sleep that has just checked the flag is
    // already waiting when the notification comes.
    std::lock_guard<std::mutex> lock(sleepMu_);
    stopping_ = true;
  }
  sleepCv_.notify_all();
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
  // One wait for the whole time-out: a stop request posts its wake-up
  // message, so the queue wait ends at once without waking in slices.
  if (stopping_.load()) return WTHREAD_GETMSG_STOP;
  WBASE_MSG* m = queue_.GetMsg(timeoutMs);
  if (stopping_.load()) {
    if (m != nullptr) pool_.Free(m);
    return WTHREAD_GETMSG_STOP;
  }
  if (m == nullptr) return WTHREAD_GETMSG_TIMEOUT;
  if (msg != nullptr) *msg = *m;
  pool_.Free(m);
  return WTHREAD_GETMSG_OK;
}

bool WThread::PeekMsg(WBASE_MSG* msg) {
  WBASE_MSG* m = queue_.GetMsg(0);
  if (m == nullptr) return false;
  if (msg != nullptr) *msg = *m;
  pool_.Free(m);
  return true;
}

uint32_t WThread::Sleep(uint32_t ms) {
  // Woken by a stop request (SignalStop), so the wait needs no slices.
  std::unique_lock<std::mutex> lock(sleepMu_);
  const auto stopped = [this] { return stopping_.load(); };
  if (stopped()) return 0;
  if (ms == WTHREAD_INFINITE) {
    sleepCv_.wait(lock, stopped);
    return 0;
  }
  return sleepCv_.wait_for(lock, std::chrono::milliseconds(ms), stopped) ? 0 : 2;
}

void WThread::ClearMsg() {
  while (WBASE_MSG* m = queue_.GetMsg(0)) pool_.Free(m);
}

}  // namespace WBASELIB
