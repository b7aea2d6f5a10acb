/*
 * Creates, registers and tears down sessions together with their ids and event queues. A new
 * session passes through TakeSession and TakeQueue, then InitSession ties the two together and
 * InsertSession makes them findable by id. Sessions are destroyed when freed, while queues are
 * only emptied and closed, then reused. Ids, built queues, the session table, the queue table and
 * the closing list each have their own lock. A session that must outlive its table entry for a
 * while waits in the closing list until FreeClosing destroys it.
 */
#include "wsessionmanager_internal.h"

// ------------------------------------------------------------------ ids/pools

uint16_t CWSessionManager::AllocSessionId() {
  WBASELIB::WAutoLock guard(&idLock_);
  // cursor_ and index count from 0 while ids count from 1, so index 0 stands for id 1.
  uint32_t index = cursor_ % kIdCount;
  uint32_t probes = 0;
  while (idMap_[index] == 1) {
    // Once all 65535 slots have been tested and found taken, the search gives up with 0 instead of
    // looping for ever.
    if (++probes >= kIdCount) return 0;
    index = index >= kIdCount - 1 ? 0 : index + 1;
    cursor_ = index;
  }
  idMap_[index] = 1;
  // The next search starts behind the id just given, so a freed id is not handed out again at
  // once. Index 65534 gives id 65535 and sends the cursor back to 0.
  cursor_ = index >= kIdCount - 1 ? 0 : index + 1;
  return static_cast<uint16_t>(index + 1);
}

void CWSessionManager::FreeSessionId(uint16_t id) {
  // Id 0 has no slot: id - 1 would index before the map.
  if (id == 0) return;
  WBASELIB::WAutoLock guard(&idLock_);
  idMap_[id - 1] = 0;
}

bool CWSessionManager::IsIdTaken(uint16_t id) {
  if (id == 0) return false;
  WBASELIB::WAutoLock guard(&idLock_);
  return idMap_[id - 1] == 1;
}

// With allocateId false the caller's id is used as given and is not marked in the map here.
// Returns nullptr when the ids or the pool run out.
CWSession* CWSessionManager::TakeSession(uint16_t id, bool allocateId) {
  if (allocateId) {
    id = AllocSessionId();
    if (id == 0) return nullptr;
  }
  void* storage = sessionPool_.Alloc();
  if (storage == nullptr) {
    FreeSessionId(id);
    return nullptr;
  }
  CWSession* session = new (storage) CWSession();
  session->SetSessionId(id);
  session->SetKcpNotify(&kcpThread_.notify);
  return session;
}

void CWSessionManager::FreeSession(CWSession* session) {
  if (session == nullptr) return;
  session->Reset();
  // The id has to be read back before the next line sets it to 0, or its slot would stay taken.
  FreeSessionId(session->GetSessionId());
  session->SetSessionId(0);
  // The session was built by placement new in pool storage, so its destructor is called by hand
  // before the storage goes back.
  session->~CWSession();
  sessionPool_.Free(session);
}

CSessionEventQueue* CWSessionManager::TakeQueue() {
  CSessionEventQueue* storage = queuePool_.Alloc();
  if (storage == nullptr) return nullptr;
  CSessionEventQueue* queue = storage;
  {
    // Queues are built once per pool element and reused after that, so a
    // session still holding a returned queue never sees destroyed storage.
    WBASELIB::WAutoLock guard(&queueBuiltLock_);
    // insert reports true only the first time this pool element is seen; later rounds skip
    // construction and reuse the object.
    if (builtQueues_.insert(storage).second) {
      try {
        queue = new (storage) CSessionEventQueue();
      } catch (...) {
        // Forgetting the element lets a later TakeQueue try to construct it again.
        builtQueues_.erase(storage);
        queuePool_.Free(storage);
        return nullptr;
      }
    }
  }
  if (queue->Capacity() != SESSION_EVENT_QUEUE_CAPACITY) {
    queuePool_.Free(queue);
    return nullptr;
  }
  {
    // A reused queue must not carry over the pause state or session of its last user, so these are
    // cleared before it opens.
    WBASELIB::WAutoLock guard(queue->GetLock());
    queue->pauseRead = false;
    queue->pauseSock = 0;
    queue->session = nullptr;
  }
  queue->Open();
  return queue;
}

void CWSessionManager::DrainQueue(CSessionEventQueue* queue) {
  while (SESSION_EVENT2* event = queue->TakeAnyEvent()) config_.FreeSessionEvent(event);
}

void CWSessionManager::FreeQueue(CSessionEventQueue* queue) {
  if (queue == nullptr) return;
  DrainQueue(queue);
  queue->Close();
  {
    WBASELIB::WAutoLock guard(queue->GetLock());
    queue->session = nullptr;
    queue->pauseRead = false;
    queue->pauseSock = 0;
  }
  queuePool_.Free(queue);
}

bool CWSessionManager::InitSession(CWSession* session, CSessionEventQueue* queue, uint16_t* udpIndex) {
  WBASE_NOTIFY mainNotify{};
  WBASE_NOTIFY udpNotify{};
  {
    // The working-thread records change under the table's exclusive lock;
    // reading them for the choice takes it too so choices do not race.
    WriteGuard guard(&tableLock_);
    workers_.GetNotifies(&mainNotify, &udpNotify, udpIndex);
  }
  KvTimerNotify timerNotify{};
  timerNotify.nNotifyMode = WBASE_NOTIFY_FUNCTION;
  timerNotify.target = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&WBASELIB::PostThreadMsgCallback));
  timerNotify.msgId = SESSION_MSG_TIMER;
  timerNotify.user = static_cast<WBASELIB::WThread*>(this);
  // The timer carries the session's id, not a pointer, so one that fires after the session has
  // left the table merely finds nothing.
  timerNotify.param = session->GetSessionId();
  queue->session = session;
  // On failure nothing is released here: session and queue still belong to the caller.
  if (!session->Init(&config_, queue, &udpNotify, &mainNotify, &timerNotify)) return false;
  session->SetKcpNotify(&kcpThread_.notify);
  return true;
}

void CWSessionManager::InsertSession(CWSession* session, CSessionEventQueue* queue, uint16_t udpIndex) {
  const uint16_t id = session->GetSessionId();
  {
    // The queue is registered first, so whoever finds the session in the table can count on its
    // queue being there too.
    WBASELIB::WAutoLock guard(&queueLock_);
    queues_[id] = queue;
  }
  uint32_t count = 0;
  {
    WriteGuard guard(&tableLock_);
    sessions_[id] = session;
    workers_.UpdateRefSessionCount(udpIndex, id, true);
    count = static_cast<uint32_t>(sessions_.size());
    workers_.SetSessionCount(count);
  }
  // An accepted session may have started KCP before it was in the table: the
  // flush thread, woken then, found nothing and went back to sleep.
  session->WakeKcpFlush();
  SM_LOG("Current Session Count = %d.", static_cast<int>(count));
}

// Only unlinks the id from both tables. The session, its queue and the id itself are not freed
// here.
void CWSessionManager::RemoveSession(uint16_t id) {
  {
    WriteGuard guard(&tableLock_);
    sessions_.erase(id);
    workers_.UpdateRefSessionCount(0, id, false);
    workers_.SetSessionCount(static_cast<uint32_t>(sessions_.size()));
  }
  WBASELIB::WAutoLock guard(&queueLock_);
  queues_.erase(id);
}

bool CWSessionManager::WaitCreations() {
  const uint32_t waitStart = WBASELIB::GetTickMs();
  while (creating_.load() != 0) {
    if (Since(waitStart) >= GetTimes().creationDrainLimit) {
      SM_LOG("Stop,%d session creations still running.", creating_.load());
      return false;
    }
    WBASELIB::SleepMs(1);
  }
  return true;
}

// Sessions were given their queues in InitSession, so the queues are freed last. The two table
// locks are taken one after the other, never nested.
void CWSessionManager::ReleaseTables() {
  {
    // An owner fetching events reads the session through its queue: the
    // queues let go of their sessions before those are freed.
    WBASELIB::WAutoLock guard(&queueLock_);
    for (auto& [id, queue] : queues_) {
      WBASELIB::WAutoLock queueGuard(queue->GetLock());
      queue->session = nullptr;
    }
  }
  {
    WriteGuard guard(&tableLock_);
    for (auto& [id, session] : sessions_) FreeSession(session);
    sessions_.clear();
  }
  WBASELIB::WAutoLock guard(&queueLock_);
  for (auto& [id, queue] : queues_) FreeQueue(queue);
  queues_.clear();
}

void CWSessionManager::AppendClosing(CWSession* session) {
  WBASELIB::WAutoLock guard(&closingLock_);
  // Entries are appended with the current time, which keeps the oldest in front, as FreeClosing
  // expects.
  closing_.emplace_back(session, WBASELIB::GetTickMs());
}

void CWSessionManager::FreeClosing(bool all) {
  for (;;) {
    CWSession* session = nullptr;
    {
      WBASELIB::WAutoLock guard(&closingLock_);
      if (closing_.empty()) return;
      // If the oldest entry has not waited long enough, the later ones have not either. With a
      // linger of 1000 ms, an entry is kept at 1000 and freed from 1001.
      if (!all && Since(closing_.front().second) <= GetTimes().closingLinger) return;
      session = closing_.front().first;
      closing_.pop_front();
    }
    // Freed outside closingLock_, so AppendClosing is not held up while a session is torn down.
    FreeSession(session);
  }
}
