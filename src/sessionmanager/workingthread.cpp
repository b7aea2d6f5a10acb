#include "sessionmanager/workingthread.h"

#include <pthread.h>

#include <chrono>

#include "framework/wtime.h"
#include "wnetwork/wnetwork.h"

bool CWorkingThread::Start(IWNetwork* network, INetworkMsgCallback* receiver,
                           WBASELIB::WElementAllocator<WBASE_MSG>* context) {
  if (network == nullptr || receiver == nullptr || context == nullptr) return false;
  network_ = network;
  receiver_ = receiver;
  context_ = context;
  paused_ = false;
  return StartThread();
}

void CWorkingThread::Stop() {
  if (!IsRunning()) return;
  paused_ = false;
  PostMsg(WBASELIB::WTHREAD_MSG_STOP, 0, 0);
  StopThread();
}

bool CWorkingThread::Finish(uint32_t boundMs) {
  if (!IsRunning()) return true;
  // The thread itself (a handler that stops its manager) cannot wait for
  // its own queue.
  if (pthread_equal(GetThreadHandle(), pthread_self())) {
    Stop();
    return false;
  }
  paused_ = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  std::unique_lock<std::mutex> guard(finishLock_);
  finished_ = false;
  // Queued behind every announcement posted so far: once the thread takes
  // it, they have all been handled. A full queue takes it once the thread
  // has made room.
  bool posted = false;
  while (!(posted = PostMsg(WORKING_MSG_FINISH, 0, 0)) && std::chrono::steady_clock::now() < end)
    finishCv_.wait_for(guard, std::chrono::milliseconds(1));
  const bool done = posted && finishCv_.wait_until(guard, end, [&] { return finished_; });
  guard.unlock();
  Stop();
  return done;
}

void CWorkingThread::Handle(const WBASE_MSG& msg) {
  if (msg.id == WORKING_MSG_FINISH) {
    {
      std::lock_guard<std::mutex> guard(finishLock_);
      finished_ = true;
    }
    finishCv_.notify_all();
    return;
  }
  const uint32_t sock = static_cast<uint32_t>(msg.lParam);
  if (msg.id == WORKING_MSG_UDP) {
    while (WNET_NETWORK::WNET_EVENT* event = network_->PopUdpEvent(sock, 0)) {
      bool release = true;
      receiver_->OnUdpRecvComplete(sock, event, &release);
      if (release) network_->ReleaseUdpEvent(sock, event);
    }
  } else if (msg.id == WORKING_MSG_TCP) {
    while (WNET_NETWORK::WNET_EVENT* event = network_->PopTcpEvent(sock, 0)) {
      bool release = true;
      receiver_->OnTcpEvent(sock, event, &release);
      if (release) network_->ReleaseTcpEvent(sock, event);
    }
    receiver_->OnTcpEventsDrained(sock);
  }
}

uint32_t CWorkingThread::ThreadProcEx() {
  while (!IsStopping()) {
    WBASE_MSG msg{};
    // Sleeps until a socket event or the stop request's wake-up comes.
    const uint32_t got = GetMsg(WBASELIB::WTHREAD_INFINITE, &msg);
    if (got == WBASELIB::WTHREAD_GETMSG_STOP) break;
    if (got != WBASELIB::WTHREAD_GETMSG_OK) continue;
    bool more = true;
    while (more) {
      Handle(msg);
      // A paused thread reads nothing more until it is resumed (or stopped).
      while (paused_ && !IsStopping()) {
        holding_ = true;
        WBASELIB::SleepMs(10);
      }
      holding_ = false;
      if (IsStopping()) break;
      // An empty queue is seen from its count: a look through the
      // semaphore costs a timed wait in the kernel each time the thread
      // runs dry. A message counted but not yet announced is taken by the
      // blocking wait above.
      more = PendingMsgCount() > 0 && PeekMsg(&msg);
    }
  }
  return 0;
}
