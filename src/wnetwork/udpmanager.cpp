/*
 * Keeps a fixed-size table of UDP sockets, addressed by ids that start at 1, and spreads them over
 * worker threads. Start sizes the table, the id map and the workers from one maximum; CreateSock
 * takes an id and a pooled object, sets the socket up and then publishes it in the table. Calls by
 * id go through the table lock, shared for sends and reads, exclusive for changes, while PopEvent
 * looks the socket up without it. Stop takes things down in order: timer, sockets, ids, threads,
 * pooled objects, packets, table. CEventUdpManager supplies the thread side and maps an id to a
 * worker and slot.
 */
#include "wnetwork/udpmanager.h"

#include <cstring>
#include <new>

#include "wnetwork/globalconfig.h"
#include "wnetwork/wnetdefine.h"

namespace WNET_NETWORK {

namespace {
// Holds the table lock shared or exclusive for one call.
class TableGuard {
 public:
  // Keeps the mode so that the destructor releases the same side it took. The lock is borrowed and
  // must outlive the guard.
  TableGuard(WBASELIB::WRWLock* lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {
    if (exclusive_)
      lock_->WriteLock();
    else
      lock_->ReadLock();
  }
  ~TableGuard() {
    if (exclusive_)
      lock_->WriteUnlock();
    else
      lock_->ReadUnlock();
  }

 private:
  WBASELIB::WRWLock* lock_;
  bool exclusive_;
};
}  // namespace

template <typename TSock>
CUdpManagerImp<TSock>::CUdpManagerImp() : sockPool_(100) {
  SetPaced(false, 0x40000000);
}

template <typename TSock>
CUdpManagerImp<TSock>::~CUdpManagerImp() {
  // The derived manager has stopped; only idle pooled objects remain.
  for (TSock* s : constructed_) s->~TSock();
  constructed_.clear();
  sockPool_.FreeAll();
}

// Refuses missing helpers and a maximum of 0. A second Start while running answers WNET_OK and
// changes nothing, so the first maximum stays in force.
template <typename TSock>
uint32_t CUdpManagerImp<TSock>::Start(WBASELIB::WMemoryAllocator* memory, WBASELIB::WTimerManager* timers,
                                      uint32_t maximum) {
  if (memory == nullptr || timers == nullptr || maximum == 0) return WNET_INVALID_ARG;
  if (started_) return WNET_OK;
  memory_ = memory;
  timers_ = timers;
  {
    TableGuard guard(&tableLock_, true);
    table_.reset(new (std::nothrow) std::atomic<TSock*>[maximum]);
    if (!table_) return WNET_NO_MEMORY;
    // A null entry means no socket under that id. The array elements hold no usable value after
    // new, so each is set before the table is used.
    for (uint32_t i = 0; i < maximum; ++i) table_[i].store(nullptr);
    openCount_ = 0;
    maximum_ = maximum;
  }
  {
    WBASELIB::WAutoLock guard(&idLock_);
    idMap_.assign(maximum, 0);
    idCursor_ = 0;
  }
  // Must follow the assignment of maximum_, from which the number of workers is computed.
  CreateWorkThreads();
  packets_.SetMemoryAllocator(memory);
  timerId_ = timers_->AddTimer(static_cast<WBASELIB::ITimer*>(this), kTimerMs);
  // Set last: CreateSock and Entry refuse work until the table, ids, workers and packet allocator
  // are ready.
  started_ = true;
  NET_LOG("Start udp manager success.");
  return WNET_OK;
}

// Takes the manager back to the state before Start, so that it can be started again, even with
// another maximum.
template <typename TSock>
uint32_t CUdpManagerImp<TSock>::Stop() {
  // The timer goes first and outside the table lock: its callback takes
  // that lock, and removal waits for a running callback to end.
  const uint32_t timer = timerId_.exchange(0);
  if (timers_ != nullptr && timer != 0) timers_->RemoveTimer(timer);
  {
    TableGuard guard(&tableLock_, true);
    if (table_) {
      for (uint32_t i = 0; i < maximum_; ++i) {
        TSock* s = table_[i].load();
        if (s == nullptr) continue;
        // Taken from its worker before it is closed, the same order as in CloseSock, so the worker
        // no longer serves a socket that is being closed.
        RemoveSockFromWorker(s);
        s->Close();
        FreeSock(s);
        table_[i].store(nullptr);
      }
    }
    // The table itself stays allocated (emptied): pops take no lock and may
    // still look at it; it is freed with the manager.
    openCount_ = 0;
    // Changed under the exclusive lock because CreateSock tests it again under that lock before it
    // publishes a socket.
    started_ = false;
  }
  NET_LOG("CUdpManagerImp::Stop,freed sock.");
  {
    WBASELIB::WAutoLock guard(&idLock_);
    idCursor_ = 0;
    idMap_.clear();
    idMap_.shrink_to_fit();
  }
  NET_LOG("CUdpManagerImp::Stop,freed sockid.");
  // The threads end before the socket objects are destroyed below, since workers and send threads
  // work on those objects.
  DestroyWorkThreads();
  NET_LOG("CUdpManagerImp::Stop,internalstoped.");
  {
    WBASELIB::WAutoLock guard(&poolLock_);
    for (TSock* s : constructed_) s->~TSock();
    constructed_.clear();
    sockPool_.FreeAll();
  }
  NET_LOG("CUdpManagerImp::Stop,cleared udp sock allocator.");
  // Sockets were given this allocator at creation, so it is cleared after they have been
  // destroyed.
  packets_.Clear();
  NET_LOG("CUdpManagerImp::Stop,cleared udp pack allocator.");
  {
    TableGuard guard(&tableLock_, true);
    maximum_ = 0;
    table_.reset();
  }
  timers_ = nullptr;
  memory_ = nullptr;
  return WNET_OK;
}

// Hands out ids round robin and answers 0 when none is free. The cursor moves past the id just
// given, so a freed id is not reused at once. With a maximum of 3 and ids 1 and 2 open, closing 1
// and allocating gives 3; the cursor then wraps and the next allocation gives 1.
template <typename TSock>
uint32_t CUdpManagerImp<TSock>::AllocSockId() {
  WBASELIB::WAutoLock guard(&idLock_);
  const uint32_t n = static_cast<uint32_t>(idMap_.size());
  if (n == 0) return 0;
  if (idCursor_ >= n) idCursor_ = 0;
  for (uint32_t tries = 0; tries < n; ++tries) {
    if (idMap_[idCursor_] == 0) {
      const uint32_t index = idCursor_;
      idMap_[index] = 1;
      idCursor_ = index + 1 == n ? 0 : index + 1;
      return index + 1;
    }
    idCursor_ = idCursor_ + 1 == n ? 0 : idCursor_ + 1;
  }
  return 0;
}

// Ignores 0 and ids beyond the map. That also covers calls after Stop has emptied the map.
template <typename TSock>
void CUdpManagerImp<TSock>::FreeSockId(uint32_t id) {
  WBASELIB::WAutoLock guard(&idLock_);
  if (id == 0 || id > idMap_.size()) return;
  idMap_[id - 1] = 0;
}

// Reserves an id and a pooled object for one socket, or answers null with nothing reserved. The
// result is not in the table yet; CreateSock puts it there or returns it through FreeSock.
template <typename TSock>
TSock* CUdpManagerImp<TSock>::AllocSock() {
  {
    TableGuard guard(&tableLock_, false);
    // An early refusal only. Several creations can pass it together under the shared lock; the id
    // map, with one id per table entry, sets the real limit.
    if (openCount_ >= maximum_) return nullptr;
  }
  const uint32_t id = AllocSockId();
  if (id == 0) return nullptr;
  TSock* s = nullptr;
  {
    WBASELIB::WAutoLock guard(&poolLock_);
    void* raw = sockPool_.Alloc();
    if (raw != nullptr) {
      // Pool storage starts zeroed: a zero first word is an element that was
      // never built. Built ones stay built so a late pop on a closed id
      // still finds a live (closed) socket.
      static const unsigned char zero[sizeof(void*)] = {};
      if (std::memcmp(raw, zero, sizeof(zero)) == 0) {
        s = new (raw) TSock();
        // Remembered so that Stop can run the destructor once for each built object, whether it is
        // in use or back in the pool at that time.
        constructed_.push_back(s);
      } else {
        s = static_cast<TSock*>(raw);
      }
    }
  }
  if (s == nullptr) {
    // Without this the id would stay marked as used and the manager would lose one place for good.
    FreeSockId(id);
    return nullptr;
  }
  s->SetSockId(id);
  return s;
}

// The id is read from the object before the object goes back to the pool. No destructor runs here;
// the object stays built for its next use.
template <typename TSock>
void CUdpManagerImp<TSock>::FreeSock(TSock* sock) {
  FreeSockId(sock->GetSockId());
  WBASELIB::WAutoLock guard(&poolLock_);
  sockPool_.Free(sock);
}

// Answers the new id, or 0 on failure. The socket is set up outside the table lock, so calls on
// other sockets are not held up by its creation.
template <typename TSock>
uint32_t CUdpManagerImp<TSock>::CreateSock(uint32_t localIp, uint16_t localPort, bool ownSender,
                                           const WBASE_NOTIFY* notify, uint64_t userData) {
  if (!started_) {
    NET_LOG("Created udp sock failed,udp manager uninitialized.");
    return 0;
  }
  NET_LOG("Starting create udp sock.");
  uint32_t answer = 0;
  TSock* s = AllocSock();
  bool ok = false;
  if (s != nullptr) {
    // The pacer is attached only if pacing is on at this moment. Creation is skipped when the
    // allocator is refused.
    ok = s->SetAllocator(&packets_, paced_ ? &pacer_ : nullptr) == WNET_OK &&
         s->Create(localIp, localPort, ownSender, notify, userData) == WNET_OK;
  }
  if (ok) {
    answer = s->GetSockId();
    TableGuard guard(&tableLock_, true);
    // Stop may have run since the check at the top. A socket published now would enter a table
    // that has already been swept.
    if (!started_ || !table_) {
      ok = false;
    } else {
      ++openCount_;
      AddSockToWorker(s);
      // Id 1 is entry 0. Count, worker and entry change under one exclusive lock, so calls that
      // take the lock see them together.
      table_[answer - 1].store(s);
    }
  }
  if (!ok) {
    NET_LOG("Created udp sock failed, bindip = %d, bindport = %d.", localIp, localPort);
    if (s != nullptr) {
      s->Close();
      FreeSock(s);
    }
    answer = 0;
  }
  NET_LOG("Created udp sock %d, bindip = %d, bindport = %d.", answer, localIp, localPort);
  return answer;
}

// Turns an id into its socket or a reason: WNET_ID_OUT_OF_RANGE for an id outside 1 to maximum_,
// WNET_FAILED when the manager is stopped or the entry is empty. rc is written only on failure, so
// callers preset it. Takes no lock itself.
template <typename TSock>
TSock* CUdpManagerImp<TSock>::Entry(uint32_t id, uint32_t* rc) {
  if (!started_) {
    *rc = WNET_FAILED;
    return nullptr;
  }
  if (id == 0 || id > maximum_ || !table_) {
    *rc = WNET_ID_OUT_OF_RANGE;
    return nullptr;
  }
  TSock* s = table_[id - 1].load();
  if (s == nullptr) *rc = WNET_FAILED;
  return s;
}

// Runs op on the socket while holding the table lock, so CloseSock, which needs it exclusively,
// cannot remove the socket meanwhile. Answers op's result, or Entry's code when there is no
// socket. op must not call a method that takes the table lock again.
template <typename TSock>
template <typename Op>
uint32_t CUdpManagerImp<TSock>::WithSock(uint32_t id, bool exclusive, Op op) {
  TableGuard guard(&tableLock_, exclusive);
  uint32_t rc = WNET_OK;
  TSock* s = Entry(id, &rc);
  return s != nullptr ? op(s) : rc;
}

template <typename TSock>
uint32_t CUdpManagerImp<TSock>::SetSockUserData(uint32_t id, uint64_t value) {
  return WithSock(id, true, [&](TSock* s) { return s->SetUserData(value); });
}

template <typename TSock>
uint32_t CUdpManagerImp<TSock>::GetSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) {
  return WithSock(id, false, [&](TSock* s) { return s->GetSockOpt(type, value, len); });
}

template <typename TSock>
uint32_t CUdpManagerImp<TSock>::SetSockOpt(uint32_t id, uint32_t type, const void* value, uint32_t* len) {
  return WithSock(id, true, [&](TSock* s) { return s->SetSockOpt(type, value, len); });
}

template <typename TSock>
WNET_EVENT* CUdpManagerImp<TSock>::PopEvent(uint32_t id, uint32_t reserved) {
  uint32_t rc = WNET_OK;
  TSock* s = Entry(id, &rc);
  if (s == nullptr) return nullptr;
  WNET_EVENT* ev = s->PopEvent(reserved);
  // Received traffic is counted when the data is popped, not when it arrives; other event types do
  // not count.
  if (ev != nullptr && ev->eventId == WNET_EVENT_UDP_RECV_DATA) {
    recvPackets_.fetch_add(1);
    recvBytes_.fetch_add(ev->dataLen);
  }
  return ev;
}

template <typename TSock>
uint32_t CUdpManagerImp<TSock>::LeaveGroup(uint32_t id, uint32_t group) {
  return WithSock(id, true, [&](TSock* s) { return s->LeaveGroup(group); });
}

template <typename TSock>
uint32_t CUdpManagerImp<TSock>::JoinGroup(uint32_t id, uint32_t group) {
  return WithSock(id, true, [&](TSock* s) { return s->JoinGroup(group); });
}

template <typename TSock>
uint32_t CUdpManagerImp<TSock>::SetSockNotify(uint32_t id, const WBASE_NOTIFY* notify) {
  return WithSock(id, true, [&](TSock* s) { return s->SetNotify(notify); });
}

template <typename TSock>
uint32_t CUdpManagerImp<TSock>::Send(uint32_t id, const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port) {
  // Counted before the lookup, so sends that are refused or name an unknown id are included in the
  // totals.
  sentPackets_.fetch_add(1);
  sentBytes_.fetch_add(len);
  return WithSock(id, false, [&](TSock* s) {
    const uint32_t rc = s->Send(data, len, ip, port);
    // Data the socket could not send at once stays queued in it; the worker is woken to carry on
    // with it.
    if (s->HasQueuedSend()) WakeWorker(s);
    return rc;
  });
}

// After this the id is free for a later CreateSock, so a caller must drop it. Closing it again
// answers WNET_FAILED until the id is reused.
template <typename TSock>
uint32_t CUdpManagerImp<TSock>::CloseSock(uint32_t id) {
  TableGuard guard(&tableLock_, true);
  uint32_t rc = WNET_OK;
  TSock* s = Entry(id, &rc);
  if (s == nullptr) return rc;
  RemoveSockFromWorker(s);
  s->Close();
  table_[id - 1].store(nullptr);
  FreeSock(s);
  if (openCount_ > 0) --openCount_;
  return WNET_OK;
}

// Sockets receive the pacer at creation, so the switch affects later ones. The pacer object is
// shared, so a new bitrate also reaches sockets that already hold it.
template <typename TSock>
uint32_t CUdpManagerImp<TSock>::SetPaced(bool on, uint32_t bitrate) {
  paced_ = on;
  pacer_.setBitrate(on, bitrate);
  return WNET_OK;
}

template <typename TSock>
uint32_t CUdpManagerImp<TSock>::GetStatistics(uint32_t* sentPackets, uint32_t* recvPackets, uint32_t* sentBytes,
                                              uint32_t* recvBytes) {
  // Needs all four pointers; with one missing nothing is written. Reading does not reset the
  // totals, and neither Start nor Stop clears them.
  if (sentPackets == nullptr || recvPackets == nullptr || sentBytes == nullptr || recvBytes == nullptr)
    return WNET_FAILED;
  *sentPackets = sentPackets_.load();
  *recvPackets = recvPackets_.load();
  *sentBytes = sentBytes_.load();
  *recvBytes = recvBytes_.load();
  return WNET_OK;
}

template <typename TSock>
uint32_t CUdpManagerImp<TSock>::OnTimer(uint32_t id) {
  // The first tick may come before Start has stored the id: only a tick of
  // another timer, once the id is known, is not ours.
  const uint32_t mine = timerId_.load();
  if (mine != 0 && id != mine) return 0;
  TableGuard guard(&tableLock_, true);
  if (!table_) return 0;
  for (uint32_t i = 0; i < maximum_; ++i) {
    TSock* s = table_[i].load();
    // The entry and its id stay taken after OnClose. They become free through CloseSock or Stop,
    // so the owner can still use the id until then.
    if (s != nullptr && s->IsClosed()) s->OnClose();
  }
  return 0;
}

template <typename TSock>
uint32_t CUdpManagerImp<TSock>::GetOpenCount() {
  TableGuard guard(&tableLock_, false);
  return openCount_;
}

// The lock covers the lookup alone. The caller has to keep the socket open for as long as it uses
// the pointer.
template <typename TSock>
TSock* CUdpManagerImp<TSock>::GetSock(uint32_t id) {
  TableGuard guard(&tableLock_, false);
  if (!table_ || id == 0 || id > maximum_) return nullptr;
  return table_[id - 1].load();
}

// The member bodies are in this source file, so the instantiation other files link against is made
// here. Another socket type would need its own line.
template class CUdpManagerImp<CEventUdpSock>;

// ---------------------------------------------------------------- workers

CEventUdpManager::CEventUdpManager() = default;

// Stop has to run here and not in the base destructor, where the overrides for workers would no
// longer be reached. The second call covers a manager that was not running and finds empty lists
// after a Stop.
CEventUdpManager::~CEventUdpManager() {
  if (started_) Stop();
  DestroyWorkThreads();
}

uint32_t CEventUdpManager::CreateWorkThreads() {
  // Rounded up so that the last ids get a worker too: a maximum of kMaxSocks needs one, kMaxSocks
  // + 1 needs two. The objects are only created here; a worker starts with its first socket.
  const uint32_t count = (maximum_ + CSockWorkThread::kMaxSocks - 1) / CSockWorkThread::kMaxSocks;
  workers_.clear();
  workers_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) workers_.push_back(std::make_unique<CSockWorkThread>());
  sendThreads_.clear();
  for (uint32_t i = 0; i < kSendThreadCount; ++i) sendThreads_.push_back(std::make_unique<CEpolSendThread>());
  return 0;
}

void CEventUdpManager::DestroyWorkThreads() {
  // Each worker is told to stop before any of them is destroyed.
  for (auto& w : workers_) w->StopWork();
  workers_.clear();
  // The paced send threads end here too, so none outlives the manager.
  for (auto& t : sendThreads_) {
    if (t->IsRunning()) t->StopThread();
  }
  sendThreads_.clear();
}

void CEventUdpManager::AddSockToWorker(CEventUdpSock* sock) {
  const uint32_t c = sock->GetSockId() - 1;
  // Workers are filled in blocks of kMaxSocks: id 1 goes to worker 0, slot 0, and id kMaxSocks + 1
  // to worker 1, slot 0. WakeWorker and RemoveSockFromWorker repeat this calculation and must stay
  // in step with it.
  const uint32_t w = c / CSockWorkThread::kMaxSocks;
  if (w < workers_.size()) {
    CSockWorkThread* worker = workers_[w].get();
    if (!worker->IsRunning()) worker->StartWork();
    worker->AddSock(c % CSockWorkThread::kMaxSocks, sock);
  }
  // The socket carries the pacer only when it was created while pacing.
  if (sock->GetPacer() != nullptr && !sendThreads_.empty()) sendThreads_[c % kSendThreadCount]->AddSock(sock);
}

void CEventUdpManager::WakeWorker(CEventUdpSock* sock) {
  // Send calls this under the shared table lock, so the socket keeps its id and its worker during
  // the call.
  const uint32_t w = (sock->GetSockId() - 1) / CSockWorkThread::kMaxSocks;
  if (w < workers_.size()) workers_[w]->Wake();
}

void CEventUdpManager::RemoveSockFromWorker(CEventUdpSock* sock) {
  const uint32_t c = sock->GetSockId() - 1;
  const uint32_t w = c / CSockWorkThread::kMaxSocks;
  // The list is empty once the threads are destroyed, so the bound check also covers a removal
  // after that point.
  if (w < workers_.size()) workers_[w]->RemoveSock(c % CSockWorkThread::kMaxSocks, sock);
  // Decided by the socket, not the current pacing switch, so a socket paced
  // at creation always leaves its send thread.
  if (sock->GetPacer() != nullptr && !sendThreads_.empty()) sendThreads_[c % kSendThreadCount]->RemoveSock(sock);
}

}  // namespace WNET_NETWORK
