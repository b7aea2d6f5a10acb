/*
 * Runs a thread that drains the send queues of the registered UDP sockets. AddSock starts it when
 * it is not running, and RemoveSock stops it after the last socket has gone. Each round pauses or
 * yields, calls SendFromQueue on the sockets under lock_, and then waits on the pacer if no socket
 * has data left.
 */
#include "wnetwork/pacedsenderthread.h"

#include <sched.h>
#include <time.h>

#include "wnetwork/eventudpsock.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/pacedsender.h"

namespace WNET_NETWORK {

CEpolSendThread::CEpolSendThread() { socks_.reserve(64); }

CEpolSendThread::~CEpolSendThread() {
  if (IsRunning()) StopThread();
}

void CEpolSendThread::AddSock(CEventUdpSock* sock) {
  if (sock == nullptr) return;
  const uint8_t own = sock->HasOwnSender() ? 1 : 0;
  if (PacedSender* pacer = sock->GetPacer()) pacer_.store(pacer);
  {
    WBASELIB::WAutoLock guard(&lock_);
    socks_.emplace(sock->GetSockId(), sock);
    if (busyMode_ != own) {
      busyMode_ = own;
      sleepUs_ = own ? 0 : kPauseUs;
    }
  }
  if (!IsRunning()) StartThread();
}

void CEpolSendThread::RemoveSock(CEventUdpSock* sock) {
  if (sock == nullptr) return;
  bool empty;
  {
    WBASELIB::WAutoLock guard(&lock_);
    auto it = socks_.find(sock->GetSockId());
    // The pointer is compared as well, so a different socket registered under the same id stays in
    // the map.
    if (it != socks_.end() && it->second == sock) socks_.erase(it);
    empty = socks_.empty();
  }
  // Called after lock_ is released, because the thread needs that lock to finish its round and a
  // stop that waits for it could deadlock.
  if (empty && IsRunning()) StopThread();
}

uint32_t CEpolSendThread::GetSleepUs() {
  WBASELIB::WAutoLock guard(&lock_);
  return sleepUs_;
}

size_t CEpolSendThread::GetSockCount() {
  WBASELIB::WAutoLock guard(&lock_);
  return socks_.size();
}

bool CEpolSendThread::HasSock(CEventUdpSock* sock) {
  WBASELIB::WAutoLock guard(&lock_);
  auto it = socks_.find(sock->GetSockId());
  return it != socks_.end() && it->second == sock;
}

void CEpolSendThread::SignalStop() {
  WThread::SignalStop();
  // Advances the queue sequence, so a thread idling in WaitQueued wakes at once instead of sitting
  // out kIdleWaitMs.
  if (PacedSender* pacer = pacer_.load()) pacer->NotifyQueued();
}

uint32_t CEpolSendThread::ThreadProcEx() {
  while (!IsStopping()) {
    uint32_t pause;
    {
      WBASELIB::WAutoLock guard(&lock_);
      pause = sleepUs_;
    }
    // Read before the round: a datagram queued during the round ends the
    // sleep below at once.
    PacedSender* pacer = pacer_.load();
    const uint64_t seq = pacer != nullptr ? pacer->QueuedSeq() : 0;
    if (pause > 0) {
      timespec ts{0, static_cast<long>(pause) * 1000L};
      nanosleep(&ts, nullptr);
    } else {
      sched_yield();
    }
    if (IsStopping()) break;
    bool queued = false;
    {
      WBASELIB::WAutoLock guard(&lock_);
      // The lock is held for the whole pass, so RemoveSock cannot take a socket out while it is
      // being used here.
      for (auto& entry : socks_) {
        entry.second->SendFromQueue();
        if (entry.second->HasQueuedSend()) queued = true;
      }
    }
    rounds_.fetch_add(1, std::memory_order_relaxed);
    // Nothing left to send: sleep until a socket queues a datagram.
    if (!queued && pacer != nullptr && !IsStopping()) pacer->WaitQueued(seq, kIdleWaitMs);
  }
  NET_LOG("epoll send thread quited.");
  return 0;
}

}  // namespace WNET_NETWORK
