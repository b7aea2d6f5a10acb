#include "wsessionmanager_internal.h"

namespace {
// The logger handle points at the registering manager; several managers in
// one process (tests) share it, so only the last one to stop clears it.
std::atomic<int> g_loggerUsers{0};
}  // namespace

CWSessionManager::CWSessionManager(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("SessionManager", outer, factory) {
  cursor_ = (WBASELIB::GetTickMs() % 65534u) + 1;
  sessions_.max_load_factor(1.0f);
}

CWSessionManager::~CWSessionManager() { Stop(); }

HRESULT CWSessionManager::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_ISessionManager) return GetInterface(static_cast<ISessionManager*>(this), out);
  if (iid == IID_ISessionManager2) return GetInterface(static_cast<ISessionManager2*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---------------------------------------------------------------- start/stop

HRESULT CWSessionManager::Start(IComponentFactory* factory, int32_t runserver) {
  if (started_) return S_OK;
  DropLogger();
  Korvana::ILogMgr* mgr = nullptr;
  uint64_t id = 0;
  if (factory != nullptr && SUCCEEDED(RegisterModuleLogger(factory, "QvNet", 1, &mgr, &id))) {
    loggerId_ = id;
    WNET_NETWORK::g_sessionLog.mgr = mgr;
    WNET_NETWORK::g_sessionLog.id = id;
    ++g_loggerUsers;
  }
  const HRESULT hr = config_.Init(factory, runserver != 0);
  if (FAILED(hr)) return hr;

  closingDown_ = false;
  workers_.Start(config_.network, this, &config_.msgPool);
  apps_.Init();
  rawApps_.Start(config_.network, &config_.msgPool);
  listens_.Start(config_.network, factory);
  workers_.GetMainNotify(&listenTcpNotify_);

  kcpThread_.StartThread();
  WBASELIB::MakeThreadNotify(&kcpThread_, &kcpThread_.notify, SESSION_MSG_KCP_FLUSH);
  StartThread();
  started_ = true;
  SM_LOG("SessionManager Started.");
  return S_OK;
}

void CWSessionManager::DropLogger() {
  if (loggerId_ == 0) return;
  UnregisterModuleLogger(loggerId_);
  if (--g_loggerUsers == 0 || WNET_NETWORK::g_sessionLog.id == loggerId_) {
    WNET_NETWORK::g_sessionLog.mgr = nullptr;
    WNET_NETWORK::g_sessionLog.id = 0;
  }
  loggerId_ = 0;
}

HRESULT CWSessionManager::Stop() {
  if (!started_) {
    // A failed Start may have obtained some services and the logger.
    config_.Release();
    DropLogger();
    return S_OK;
  }
  // Sessions being created or accepted right now (working threads, API
  // callers) are not in the tables yet: refuse new ones and let those under
  // way finish, so the sweep below sees every session taken from the pool.
  closingDown_ = true;
  WaitCreations();
  ReleaseTables();
  {
    WBASELIB::WAutoLock guard(&acceptLock_);
    acceptItems_.clear();
  }
  // No connection is accepted for the manager once its listens are closed.
  listens_.CloseAll();
  apps_.Clear();
  rawApps_.Clear();

  PostMsg(kMsgStop, 0, 0);
  StopThread();
  FreeClosing(true);
  if (!config_.runserver) {
    WBASELIB::WAutoLock pollGuard(&netThreadLock_);
    netThread_.StopThread();
  }
  kcpThread_.PostMsg(kMsgStop, 0, 0);
  kcpThread_.StopThread();
  // The main working thread handles the announcements of connections taken
  // in before the listens closed, and stops.
  workers_.Stop();
  // Connections left waiting for the rest of their first request notify the
  // main working thread of anything their peer sends: closed here, before
  // that thread and the manager go.
  CloseHeldConnections();
  // A creation that outlived the wait above (an API caller, or a working
  // thread before it was joined) may still publish a session: wait for it
  // again, so the sweep below sees it and nobody holds a session or queue
  // when their storage goes back.
  const bool drained = WaitCreations();
  ReleaseTables();

  {
    WBASELIB::WAutoLock guard(&idLock_);
    cursor_ = 0;
    std::memset(idMap_, 0, sizeof(idMap_));
  }
  config_.Release();
  if (drained) {
    sessionPool_.FreeAll();
    {
      WBASELIB::WAutoLock guard(&queueBuiltLock_);
      for (CSessionEventQueue* q : builtQueues_) q->~CSessionEventQueue();
      builtQueues_.clear();
    }
    queuePool_.FreeAll();
  } else {
    // Freeing the storage under a creation still running would hand it
    // freed memory; the pools keep it for the next run instead.
    SM_LOG("Stop,%d session creations still running,pools kept.", creating_.load());
  }
  started_ = false;
  SM_LOG("SessionManager Stoped.");
  DropLogger();
  return S_OK;
}

void CWSessionManager::CloseHeldConnections() {
  std::vector<uint32_t> socks;
  {
    WBASELIB::WAutoLock guard(&firstPacketLock_);
    socks.reserve(firstPackets_.size());
    for (const auto& [sock, held] : firstPackets_) socks.push_back(sock);
  }
  for (uint32_t sock : socks) CloseSessionOtherSocket(sock, true);
}

// ----------------------------------------------------------------- inspection

void CWSessionManager::SetTimes(const Times& times) {
  WBASELIB::WAutoLock guard(&timesLock_);
  times_ = times;
}

// A leaf lock: the manager's threads read the times while tests change them.
CWSessionManager::Times CWSessionManager::GetTimes() {
  WBASELIB::WAutoLock guard(&timesLock_);
  return times_;
}

uint32_t CWSessionManager::SessionCount() {
  ReadGuard guard(&tableLock_);
  return static_cast<uint32_t>(sessions_.size());
}

uint32_t CWSessionManager::QueuedEventCount(uint16_t sessionId) {
  WBASELIB::WAutoLock guard(&queueLock_);
  auto it = queues_.find(sessionId);
  if (it == queues_.end()) return 0;
  return it->second->Backlog();
}

bool CWSessionManager::IsReadPaused(uint16_t sessionId) {
  WBASELIB::WAutoLock guard(&queueLock_);
  auto it = queues_.find(sessionId);
  if (it == queues_.end()) return false;
  WBASELIB::WAutoLock queueGuard(it->second->GetLock());
  return it->second->pauseRead;
}

size_t CWSessionManager::AcceptItemCount() {
  WBASELIB::WAutoLock guard(&acceptLock_);
  return acceptItems_.size();
}

size_t CWSessionManager::HeldFirstBytesCount() {
  WBASELIB::WAutoLock guard(&firstPacketLock_);
  return firstPackets_.size();
}

size_t CWSessionManager::ClosingCount() {
  WBASELIB::WAutoLock guard(&closingLock_);
  return closing_.size();
}
