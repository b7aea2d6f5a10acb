#include "wnetwork/tcpmanager.h"

#include <errno.h>
#include <unistd.h>

#include <new>

#include "wnetwork/globalconfig.h"
#include "wnetwork/netaddr.h"

namespace WNET_NETWORK {

using ReadGuard = WBASELIB::WAutoReadLock;
using WriteGuard = WBASELIB::WAutoWriteLock;

template <typename TSock>
CTcpManagerImp<TSock>::CTcpManagerImp(uint32_t sweepMs) : sweepMs_(sweepMs == 0 ? WNET_TCP_SWEEP_MS : sweepMs) {}

template <typename TSock>
CTcpManagerImp<TSock>::~CTcpManagerImp() {
  Stop();
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::Start(WBASELIB::WMemoryAllocator* allocator, uint32_t maxCount) {
  if (allocator == nullptr || maxCount == 0) return 5;
  if (started_) return 0;
  WBASELIB::WTimerManager* timers = WNET_GetTimerManager();
  if (timers == nullptr) {
    NET_LOG("Start tcp manager failed, no timer manager.");
    return 1;
  }
  {
    WriteGuard guard(&lock_);
    allocator_ = allocator;
    maxCount_ = maxCount;
    try {
      table_.assign(maxCount, nullptr);
    } catch (...) {
      table_.clear();
      maxCount_ = 0;
      allocator_ = nullptr;
      return 6;
    }
    openCount_ = 0;
    nextId_ = WNET_TCP_FIRST_ID;
    CreateWorkThreads();
    started_ = true;
  }
  timerId_ = timers->AddTimer(static_cast<WBASELIB::ITimer*>(this), sweepMs_);
  if (timerId_ == 0) {
    NET_LOG("Start tcp manager failed, timer not added.");
    Stop();
    return 1;
  }
  return 0;
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::Stop() {
  // The timer goes first and without the table lock: its callback takes that
  // lock, and after RemoveTimer no callback is running or will run.
  if (timerId_ != 0) {
    WBASELIB::WTimerManager* timers = WNET_GetTimerManager();
    if (timers != nullptr) timers->RemoveTimer(timerId_);
    timerId_ = 0;
  }
  {
    WriteGuard guard(&lock_);
    for (uint32_t i = 0; i < table_.size(); ++i) {
      if (table_[i] != nullptr) CloseLocked(i);
    }
    table_.clear();
    table_.shrink_to_fit();
    openCount_ = 0;
    maxCount_ = 0;
    nextId_ = WNET_TCP_FIRST_ID;
    started_ = false;
  }
  DestroyWorkThreads();
  {
    WriteGuard guard(&lock_);
    PoolClear();
    allocator_ = nullptr;
  }
  return 0;
}

template <typename TSock>
TSock* CTcpManagerImp<TSock>::PoolTake() {
  WBASELIB::WAutoLock guard(&poolLock_);
  if (freeHead_ == nullptr) {
    std::unique_ptr<TSock[]> block(new (std::nothrow) TSock[WNET_TCP_POOL_BLOCK]);
    if (!block) return nullptr;
    // New objects go to the head, so they are used before any returned one.
    for (uint32_t i = WNET_TCP_POOL_BLOCK; i-- > 0;) {
      TSock* s = &block[i];
      s->poolNext = freeHead_;
      freeHead_ = s;
      if (freeTail_ == nullptr) freeTail_ = s;
    }
    blocks_.push_back(std::move(block));
  }
  CTcpSock* s = freeHead_;
  freeHead_ = s->poolNext;
  if (freeHead_ == nullptr) freeTail_ = nullptr;
  s->poolNext = nullptr;
  return static_cast<TSock*>(s);
}

template <typename TSock>
void CTcpManagerImp<TSock>::PoolReturn(TSock* sock) {
  // At the tail: a closed socket (and its id) comes back only after every other idle one.
  WBASELIB::WAutoLock guard(&poolLock_);
  sock->poolNext = nullptr;
  if (freeTail_ != nullptr) {
    freeTail_->poolNext = sock;
  } else {
    freeHead_ = sock;
  }
  freeTail_ = sock;
}

template <typename TSock>
void CTcpManagerImp<TSock>::PoolClear() {
  WBASELIB::WAutoLock guard(&poolLock_);
  freeHead_ = freeTail_ = nullptr;
  blocks_.clear();
}

template <typename TSock>
TSock* CTcpManagerImp<TSock>::AllocSock() {
  if (openCount_ >= maxCount_) return nullptr;
  for (;;) {
    TSock* s = PoolTake();
    if (s == nullptr) return nullptr;
    if (s->GetSockId() == 0) {
      if (nextId_ >= maxCount_ + WNET_TCP_FIRST_ID) {
        // Every id is given out: an object without one can never be used, so
        // it leaves the free list (its block still owns it) and the search
        // goes on to the closed sockets queued behind it.
        continue;
      }
      s->SetSockId(nextId_++);
    }
    s->SetAllocator(allocator_);
    return s;
  }
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::Lookup(uint32_t sockId, TSock** out) {
  *out = nullptr;
  if (!started_) return 1;
  if (sockId < WNET_TCP_FIRST_ID || sockId >= WNET_TCP_FIRST_ID + maxCount_) return 3;
  *out = table_[sockId - WNET_TCP_FIRST_ID];
  return *out != nullptr ? 0 : 1;
}

template <typename TSock>
void CTcpManagerImp<TSock>::CloseLocked(uint32_t index) {
  TSock* s = table_[index];
  if (s == nullptr) return;
  RemoveSockFromWorker(s);
  s->Close();
  PoolReturn(s);
  table_[index] = nullptr;
  if (openCount_ > 0) --openCount_;
}

template <typename TSock>
void CTcpManagerImp<TSock>::CreateWorkThreads() {
  workers_.clear();
  workers_.resize((maxCount_ + CSockWorkThread::kMaxSocks - 1) / CSockWorkThread::kMaxSocks);
}

template <typename TSock>
void CTcpManagerImp<TSock>::DestroyWorkThreads() {
  for (auto& w : workers_) {
    if (w) w->StopWork();
  }
  workers_.clear();
}

template <typename TSock>
bool CTcpManagerImp<TSock>::AddSockToWorker(TSock* sock) {
  const uint32_t index = sock->GetSockId() - WNET_TCP_FIRST_ID;
  const uint32_t w = index / CSockWorkThread::kMaxSocks;
  if (w >= workers_.size()) return false;
  if (!workers_[w]) {
    workers_[w].reset(new (std::nothrow) CSockWorkThread());
    if (!workers_[w]) return false;
  }
  CSockWorkThread* worker = workers_[w].get();
  if (!worker->IsRunning() && worker->StartWork() != 0) {
    NET_LOG("ERROR:Start workthread failed, errno = %d.", errno);
    return false;
  }
  // A descriptor that could not be made non-blocking is not served. Whether
  // the worker took the socket is the answer of the registration itself, not
  // a later look at its list: the worker may already have served the socket
  // and dropped it (a peer that sent its data and closed at once, a refused
  // connect), its events announced. Such a socket is ours all the same.
  bool taken = false;
  worker->AddSock(index % CSockWorkThread::kMaxSocks, sock, &taken);
  HookJoinedWorker(sock, worker);
  return taken;
}

template <typename TSock>
bool CTcpManagerImp<TSock>::AddAcceptedSockToWorker(TSock* sock) {
  return AddSockToWorker(sock);
}

template <typename TSock>
void CTcpManagerImp<TSock>::RemoveSockFromWorker(TSock* sock) {
  const uint32_t index = sock->GetSockId() - WNET_TCP_FIRST_ID;
  const uint32_t w = index / CSockWorkThread::kMaxSocks;
  if (w < workers_.size() && workers_[w]) workers_[w]->RemoveSock(index % CSockWorkThread::kMaxSocks, sock);
}

template <typename TSock>
void CTcpManagerImp<TSock>::WakeWorker(TSock* sock) {
  const uint32_t index = sock->GetSockId() - WNET_TCP_FIRST_ID;
  const uint32_t w = index / CSockWorkThread::kMaxSocks;
  if (w < workers_.size() && workers_[w]) workers_[w]->Wake();
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::ConnectSock(uint32_t ip, uint16_t port, int32_t timeoutMs, const WBASE_NOTIFY* notify,
                                            uint64_t userData) {
  // Every failure answers 0, which no socket id can be.
  if (!started_) return 0;
  char ipText[WNET_IPV4_TEXT_LEN];
  WNET_IpToString(ip, ipText);
  TSock* s = nullptr;
  {
    WriteGuard guard(&lock_);
    if (started_) s = AllocSock();
  }
  if (s == nullptr) {
    NET_LOG("failed to connect ip : %s, port = %d,sock = %d.", ipText, port, 0);
    return 0;
  }
  const uint32_t id = s->GetSockId();
  NET_LOG("start to create connecting sock, ip : %s, port = %d,sock = %d.", ipText, port, id);
  bool established = false;
  // The connect may block (positive or infinite time-out, proxy handshake): no table lock here.
  const uint32_t rc = s->Connect(ip, port, timeoutMs, notify, userData, &established);
  WriteGuard guard(&lock_);
  if (rc != 0 || !started_ || !AddSockToWorker(s)) {
    NET_LOG("failed to connect ip : %s, port = %d,sock = %d.", ipText, port, id);
    RemoveSockFromWorker(s);
    s->Close();
    PoolReturn(s);
    return 0;
  }
  table_[id - WNET_TCP_FIRST_ID] = s;
  ++openCount_;
  if (timeoutMs == 0 && established) s->OnConnect();
  NET_LOG("finish to create connecting sock, ip : %s, port = %d,sock = %d.", ipText, port, id);
  return id;
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::AttachAcceptedSock(const AcceptedSockRecord* record) {
  if (record == nullptr || !started_) return 0;
  WriteGuard guard(&lock_);
  if (!started_) return 0;
  TSock* s = AllocSock();
  if (s == nullptr) return 0;
  if (s->Attach(record) != 0) {
    s->Close();
    PoolReturn(s);
    return 0;
  }
  if (!AddAcceptedSockToWorker(s)) {
    // Hand the descriptor back untouched: the caller closes it.
    RemoveSockFromWorker(s);
    s->Detach();
    s->Close();
    PoolReturn(s);
    return 0;
  }
  const uint32_t id = s->GetSockId();
  table_[id - WNET_TCP_FIRST_ID] = s;
  ++openCount_;
  return id;
}

template <typename TSock>
void CTcpManagerImp<TSock>::CompleteAccept(uint32_t sockId, uint32_t accept) {
  if (accept == 0) {
    CloseSock(sockId);
    return;
  }
  WriteGuard guard(&lock_);
  TSock* s = nullptr;
  if (Lookup(sockId, &s) == 0) s->Activate();
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::PauseRecv(uint32_t sockId, uint32_t pause) {
  WriteGuard guard(&lock_);
  TSock* s = nullptr;
  const uint32_t rc = Lookup(sockId, &s);
  if (rc != 0) return rc;
  // Resuming asks the worker, which may be asleep, to read again.
  const uint32_t before = s->GetEvents();
  const uint32_t result = s->PauseRecv(pause != 0);
  if (s->GetEvents() != before) WakeWorker(s);
  return result;
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::SetSockUserData(uint32_t sockId, uint64_t value) {
  WriteGuard guard(&lock_);
  TSock* s = nullptr;
  const uint32_t rc = Lookup(sockId, &s);
  return rc != 0 ? rc : s->SetUserData(value);
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::GetSockOpt(uint32_t sockId, uint32_t option, void* value, uint32_t* len) {
  ReadGuard guard(&lock_);
  TSock* s = nullptr;
  const uint32_t rc = Lookup(sockId, &s);
  return rc != 0 ? rc : s->GetSockOpt(option, value, len);
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::SetSockOpt(uint32_t sockId, uint32_t option, void* value, uint32_t* len) {
  WriteGuard guard(&lock_);
  TSock* s = nullptr;
  const uint32_t rc = Lookup(sockId, &s);
  if (rc != 0) return rc;
  // Pausing or resuming reading changes what the worker waits for.
  const uint32_t before = s->GetEvents();
  const uint32_t result = s->SetSockOpt(option, value, len);
  if (s->GetEvents() != before) WakeWorker(s);
  return result;
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::Send(uint32_t sockId, const uint8_t* data, uint32_t len, uint32_t force) {
  sentPackets_.fetch_add(1);
  sentBytes_.fetch_add(len);
  ReadGuard guard(&lock_);
  TSock* s = nullptr;
  const uint32_t rc = Lookup(sockId, &s);
  if (rc != 0) return rc;
  const uint32_t result = s->Send(data, len, force != 0);
  // Bytes left queued go out on the worker's write readiness: let it ask for
  // that now rather than when its round ends.
  if (s->HasQueuedSend()) WakeWorker(s);
  return result;
}

template <typename TSock>
WNET_EVENT* CTcpManagerImp<TSock>::PopupMsg(uint32_t sockId) {
  // Shared lock only, so that Stop cannot free the table under the pop.
  ReadGuard guard(&lock_);
  TSock* s = nullptr;
  const uint32_t rc = Lookup(sockId, &s);
  if (rc == 3 || !started_) return nullptr;
  if (s == nullptr) {
    NET_LOG("PopupMsg Failed,Not Found Sock %d.", sockId);
    return nullptr;
  }
  WNET_EVENT* ev = s->PopEvent();
  // A drained queue lets a held-back read or send go on.
  if (ev != nullptr && s->PopMayResume()) WakeWorker(s);
  if (ev != nullptr && ev->eventId == WNET_EVENT_TCP_RECV_DATA) {
    recvPackets_.fetch_add(1);
    recvBytes_.fetch_add(ev->dataLen);
  }
  return ev;
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::SetSockNotify(uint32_t sockId, const WBASE_NOTIFY* notify) {
  WriteGuard guard(&lock_);
  TSock* s = nullptr;
  const uint32_t rc = Lookup(sockId, &s);
  return rc != 0 ? rc : s->SetNotify(notify);
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::CloseSock(uint32_t sockId) {
  WriteGuard guard(&lock_);
  TSock* s = nullptr;
  const uint32_t rc = Lookup(sockId, &s);
  NET_LOG("close sock : %d.", sockId);
  if (rc != 0) return rc;
  CloseLocked(sockId - WNET_TCP_FIRST_ID);
  return 0;
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::GetStatistics(uint32_t* sentPackets, uint32_t* recvPackets, uint32_t* sentBytes,
                                              uint32_t* recvBytes) {
  if (sentPackets == nullptr || recvPackets == nullptr || sentBytes == nullptr || recvBytes == nullptr) return 1;
  *sentPackets = sentPackets_.load();
  *recvPackets = recvPackets_.load();
  *sentBytes = sentBytes_.load();
  *recvBytes = recvBytes_.load();
  return 0;
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::OnTimer(uint32_t id) {
  if (id != timerId_) return 0;
  WriteGuard guard(&lock_);
  if (!started_) return 0;
  const uint32_t used = nextId_ - WNET_TCP_FIRST_ID;
  const uint32_t limit = used < maxCount_ ? used : maxCount_;
  for (uint32_t i = 0; i < limit && i < table_.size(); ++i) {
    TSock* s = table_[i];
    if (s == nullptr) continue;
    if (s->IsTimedOut()) {
      NET_LOG("sock timeout,sock = %d.", s->GetSockId());
      s->OnClose();
    } else if (s->CloseUnreported()) {
      // A close the owner could not be told of is told again every sweep.
      s->OnClose();
    }
  }
  return 0;
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::OpenCount() {
  ReadGuard guard(&lock_);
  return openCount_;
}

template <typename TSock>
uint32_t CTcpManagerImp<TSock>::RunningWorkers() {
  ReadGuard guard(&lock_);
  uint32_t n = 0;
  for (auto& w : workers_) {
    if (w && w->IsRunning()) ++n;
  }
  return n;
}

template class CTcpManagerImp<CEventTcpSock>;

}  // namespace WNET_NETWORK
