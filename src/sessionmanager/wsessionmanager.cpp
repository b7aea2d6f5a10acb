#include "sessionmanager/wsessionmanager.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/timermanager.h"
#include "framework/wtime.h"
#include "sessionmanager/dnsresolver.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/serverselector.h"
#include "sessionmanager/wsession.h"
#include "wnetwork/netaddr.h"
#include "wnetwork/wnetwork.h"

#define SM_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

using WNET_NETWORK::WNET_EVENT;

namespace {
constexpr uint32_t kIdCount = 65535;
constexpr uint32_t kMsgStop = WBASELIB::WTHREAD_MSG_STOP;

// Elapsed milliseconds on the 32-bit monotonic clock.
inline uint32_t Since(uint32_t then) { return WBASELIB::GetTickMs() - then; }

using ReadGuard = WBASELIB::WAutoReadLock;
using WriteGuard = WBASELIB::WAutoWriteLock;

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
  {
    WBASELIB::WAutoLock guard(&firstPacketLock_);
    firstPackets_.clear();
  }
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
  workers_.Stop();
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

// ------------------------------------------------------------------ ids/pools

uint16_t CWSessionManager::AllocSessionId() {
  WBASELIB::WAutoLock guard(&idLock_);
  uint32_t index = cursor_ % kIdCount;
  uint32_t probes = 0;
  while (idMap_[index] == 1) {
    if (++probes >= kIdCount) return 0;
    index = index >= kIdCount - 1 ? 0 : index + 1;
    cursor_ = index;
  }
  idMap_[index] = 1;
  cursor_ = index >= kIdCount - 1 ? 0 : index + 1;
  return static_cast<uint16_t>(index + 1);
}

void CWSessionManager::FreeSessionId(uint16_t id) {
  if (id == 0) return;
  WBASELIB::WAutoLock guard(&idLock_);
  idMap_[id - 1] = 0;
}

bool CWSessionManager::IsIdTaken(uint16_t id) {
  if (id == 0) return false;
  WBASELIB::WAutoLock guard(&idLock_);
  return idMap_[id - 1] == 1;
}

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
  FreeSessionId(session->GetSessionId());
  session->SetSessionId(0);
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
    if (builtQueues_.insert(storage).second) {
      try {
        queue = new (storage) CSessionEventQueue();
      } catch (...) {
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
  timerNotify.param = session->GetSessionId();
  queue->session = session;
  if (!session->Init(&config_, queue, &udpNotify, &mainNotify, &timerNotify)) return false;
  session->SetKcpNotify(&kcpThread_.notify);
  return true;
}

void CWSessionManager::InsertSession(CWSession* session, CSessionEventQueue* queue, uint16_t udpIndex) {
  const uint16_t id = session->GetSessionId();
  {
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
  closing_.emplace_back(session, WBASELIB::GetTickMs());
}

void CWSessionManager::FreeClosing(bool all) {
  for (;;) {
    CWSession* session = nullptr;
    {
      WBASELIB::WAutoLock guard(&closingLock_);
      if (closing_.empty()) return;
      if (!all && Since(closing_.front().second) <= GetTimes().closingLinger) return;
      session = closing_.front().first;
      closing_.pop_front();
    }
    FreeSession(session);
  }
}

// ------------------------------------------------------------------- sessions

uint16_t CWSessionManager::CreateSession(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                         const WBASE_NOTIFY* notify) {
  return CreateSessionEx(addrLink, sessionType, dstAppId, notify, 0, 0);
}

uint16_t CWSessionManager::CreateSessionOnListen(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                                 const WBASE_NOTIFY* notify, uint32_t udpListenId) {
  return CreateSessionEx(addrLink, sessionType, dstAppId, notify, udpListenId, 0);
}

uint16_t CWSessionManager::CreateSessionEx(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                           const WBASE_NOTIFY* notify, uint32_t udpListenId, int32_t shareTcp) {
  if (sessionType >= 3) {
    SM_LOG("Type is invalid!");
    return 0;
  }
  if (!started_) return 0;
  uint32_t udpSock = 0;
  if (sessionType == 1 && udpListenId != 0) udpSock = listens_.GetUdpListenSock(udpListenId, nullptr);
  if (addrLink == nullptr || notify == nullptr) return 0;

  CreationGate gate(this);
  if (!gate.open()) return 0;
  uint16_t id = 0;
  bool ok = false;
  CWSession* session = TakeSession(0, true);
  CSessionEventQueue* queue = session != nullptr ? TakeQueue() : nullptr;
  uint16_t udpIndex = 0;
  if (session != nullptr && queue != nullptr) {
    id = session->GetSessionId();
    ok = InitSession(session, queue, &udpIndex);
    if (ok) {
      // In the tables before the connect starts: its first event may come at
      // once, and the owner reads it, by this id, as soon as it is told. An
      // event it could not find then would wait unannounced in the queue.
      InsertSession(session, queue, udpIndex);
      ok = session->Connect(addrLink, static_cast<uint8_t>(sessionType), dstAppId, notify, udpSock,
                            static_cast<uint8_t>(shareTcp != 0));
      if (!ok) RemoveSession(id);
    }
  }
  SM_LOG("Creating Session,sessionid = %d,sessiontype = %d,addrlink = %s,dst appid = %d,udplisten = %d,sharetcp = %d.",
         static_cast<int>(ok ? id : 0), static_cast<int>(sessionType), addrLink, static_cast<int>(dstAppId),
         static_cast<int>(udpSock), static_cast<int>(shareTcp));
  if (!ok) {
    FreeQueue(queue);
    FreeSession(session);
    SM_LOG("Failed to creating session,sessionid = %d,sessiontype = %d,addrlink = %s,dst appid = %d,udplisten = "
           "%d,sharetcp = %d.",
           static_cast<int>(id), static_cast<int>(sessionType), addrLink, static_cast<int>(dstAppId),
           static_cast<int>(udpSock), static_cast<int>(shareTcp));
    return 0;
  }
  WBASELIB::WAutoLock pollGuard(&netThreadLock_);
  if (!config_.runserver && !netThread_.running && pollingEnabled_ != 0) {
    WBASE_NOTIFY netNotify{};
    WBASELIB::MakeThreadNotify(this, &netNotify, SESSION_MSG_NET_TYPE);
    netThread_.Begin(config_.network, addrLink, netNotify);
  }
  return id;
}

HRESULT CWSessionManager::SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) {
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return E_FAIL;
  return it->second->SendData(data, len);
}

HRESULT CWSessionManager::GetSessionInfo(uint16_t sessionId, SESSION_INFO* info) {
  if (info == nullptr) return E_POINTER;
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second->IsClosing()) return E_FAIL;
  return it->second->GetSessionInfo(info);
}

HRESULT CWSessionManager::SetSessionNotify(uint16_t sessionId, const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return E_POINTER;
  WriteGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second->IsClosing()) return E_FAIL;
  it->second->SetSessionNotify(notify);
  SM_LOG("Set Session Notify,sessionid = %d,ThreadID = %d,ThreadMsg = %d.", static_cast<int>(sessionId),
         static_cast<int>(notify->target & 0xFFFFFFFFu), static_cast<int>(notify->target >> 32));
  return S_OK;
}

HRESULT CWSessionManager::SetSessionParam(uint16_t sessionId, uint64_t param1, uint64_t param2) {
  WriteGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second->IsClosing()) return E_FAIL;
  it->second->SetSessionParam(param1, param2);
  return S_OK;
}

HRESULT CWSessionManager::SetSessionTimeout(uint16_t sessionId, uint32_t timeoutMs) {
  WriteGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return E_FAIL;
  // The session keeps the floor of its time-out itself.
  it->second->SetSessionTimeout(timeoutMs);
  return S_OK;
}

HRESULT CWSessionManager::SetSessionOption(uint16_t sessionId, uint32_t option, const void* value, uint32_t len) {
  if (value == nullptr) return E_INVALIDARG;
  WriteGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second->IsClosing()) return E_FAIL;
  return it->second->SetSessionOption(option, value, len);
}

HRESULT CWSessionManager::GetSessionOption(uint16_t sessionId, uint32_t option, void* value, uint32_t* len) {
  if (value == nullptr || len == nullptr) {
    if (len != nullptr) *len = 4;
    return E_INVALIDARG;
  }
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second->IsClosing()) return E_FAIL;
  return it->second->GetSessionOption(option, value, len);
}

HRESULT CWSessionManager::CloseSession(uint16_t sessionId) {
  SM_LOG("Start to closing session %d.", static_cast<int>(sessionId));
  CWSession* removed = nullptr;
  uint32_t count = 0;
  {
    WriteGuard guard(&tableLock_);
    auto it = sessions_.find(sessionId);
    if (it != sessions_.end()) {
      if (it->second->Close()) {
        removed = it->second;
        sessions_.erase(it);
      }
      workers_.UpdateRefSessionCount(0, sessionId, false);
    }
    count = static_cast<uint32_t>(sessions_.size());
    workers_.SetSessionCount(count);
  }
  SM_LOG("Current Session Count = %d.", static_cast<int>(count));
  if (removed != nullptr) AppendClosing(removed);
  CSessionEventQueue* queue = nullptr;
  {
    WBASELIB::WAutoLock guard(&queueLock_);
    auto it = queues_.find(sessionId);
    if (it != queues_.end()) {
      queue = it->second;
      queues_.erase(it);
    }
  }
  // After Close the session puts nothing more on its queue; the queue
  // object stays constructed in the pool, so a late look at it is harmless.
  FreeQueue(queue);
  SM_LOG("Session %d is closed.", static_cast<int>(sessionId));
  return S_OK;
}

SESSION_EVENT2* CWSessionManager::GetSessionEvent(uint16_t sessionId) {
  WBASELIB::WAutoLock guard(&queueLock_);
  auto it = queues_.find(sessionId);
  if (it == queues_.end()) {
    SM_LOG("Failed get session event,session queue is not existed,sessionid = %d.", static_cast<int>(sessionId));
    return nullptr;
  }
  CSessionEventQueue* queue = it->second;
  // An owner polling an empty, unpaused queue does not contend with the
  // receiving thread for the queue's lock. (Records wait behind the ring
  // only while it is full.)
  if (queue->Count() == 0 && !queue->pauseRead.load(std::memory_order_acquire)) return nullptr;
  WBASELIB::WAutoLock queueGuard(queue->GetLock());
  uint32_t left = 0;
  SESSION_EVENT2* event = queue->PopEvent(&left);
  if (event != nullptr && queue->session != nullptr) {
    queue->session->GetSessionParam(&event->param1, &event->param2);
  }
  if (queue->pauseRead && left < SESSION_EVENT_QUEUE_CAPACITY / 5) {
    if (config_.network != nullptr) config_.network->PauseTcpRecv(queue->pauseSock, 0);
    queue->pauseRead = false;
    SM_LOG("Restore sock read,sock = %d,sessionid = %d.", static_cast<int>(queue->pauseSock),
           static_cast<int>(sessionId));
    queue->pauseSock = 0;
  }
  return event;
}

HRESULT CWSessionManager::ReleaseSessionEvent(uint16_t /*sessionId*/, SESSION_EVENT2* event) {
  config_.FreeSessionEvent(event);
  return S_OK;
}

// -------------------------------------------------------------- registrations

uint32_t CWSessionManager::StartUdpListen(uint32_t ip, uint16_t port) {
  if (!started_) return static_cast<uint32_t>(E_POINTER);
  return StartUdpListen(ip, port, 1);
}

uint32_t CWSessionManager::StartUdpListen(uint32_t ip, uint16_t port, uint32_t flag) {
  if (!started_) return static_cast<uint32_t>(E_POINTER);
  WBASE_NOTIFY notify{};
  uint16_t index = 0;
  {
    WriteGuard guard(&tableLock_);
    workers_.GetUdpNotify(&notify, &index);
  }
  return listens_.UdpListen(ip, port, &notify, flag);
}

HRESULT CWSessionManager::StopUdpListen(uint32_t listenId) {
  if (!started_) return E_POINTER;
  uint32_t flag = 0;
  const uint32_t sock = listens_.GetUdpListenSock(listenId, &flag);
  if (sock != 0 && flag == 0) {
    WriteGuard guard(&tableLock_);
    for (auto& [id, session] : sessions_) {
      if (session->GetUdpListenSock() == sock || (!session->IsTcp() && session->GetSocket() == sock)) {
        session->OnUdpSockClosed(sock);
      }
    }
  }
  return listens_.StopUdpListen(listenId);
}

uint32_t CWSessionManager::StartTcpListen(uint32_t ip, uint16_t port) { return StartTcpListen(ip, port, 1); }

uint32_t CWSessionManager::StartTcpListen(uint32_t ip, uint16_t port, uint32_t flag) {
  if (!started_) return 0;
  return listens_.TcpListen(ip, port, &listenTcpNotify_, flag);
}

HRESULT CWSessionManager::StopTcpListen(uint32_t listenId) {
  if (!started_) return E_POINTER;
  return listens_.StopTcpListen(listenId);
}

HRESULT CWSessionManager::GetListenAddrLink(char* text, uint32_t* len, int32_t tcp, int32_t udp) {
  return listens_.GetListenAddrLink(text, len, tcp, udp);
}

HRESULT CWSessionManager::RegisterApplication(uint16_t appId, const WBASE_NOTIFY* notify, uint8_t securityType) {
  return apps_.RegisterApplication(appId, notify, securityType);
}

HRESULT CWSessionManager::UnregisterApplication(uint16_t appId) { return apps_.UnregisterApplication(appId); }

uint32_t CWSessionManager::RegisterRawApplication(const RAW_APP_DESC* desc, const WBASE_NOTIFY* notify) {
  return rawApps_.RegisterRawApplication(desc, notify);
}

HRESULT CWSessionManager::UnregisterRawApplication(uint32_t rawAppId) {
  return rawApps_.UnregisterRawApplication(rawAppId);
}

WNET_EVENT* CWSessionManager::GetRawAppEvent(uint32_t rawAppId) { return rawApps_.GetRawAppEvent(rawAppId); }

HRESULT CWSessionManager::FreeRawAppEvent(uint32_t rawAppId, WNET_EVENT* event) {
  return rawApps_.FreeRawAppEvent(rawAppId, event);
}

HRESULT CWSessionManager::SetPreferAddr(uint32_t ip) {
  if (config_.serverSelector != nullptr) config_.serverSelector->SetPreferAddr(ip);
  return S_OK;
}

uint32_t CWSessionManager::SelectAddrList(const char* addrLink, uint16_t addrTypeMask, uint32_t /*reserved1*/,
                                          uint32_t /*reserved2*/, SESSION_ADDR_ITEM** items) {
  if (addrLink == nullptr || items == nullptr || config_.serverSelector == nullptr) return 0;
  std::vector<WNET_NETWORK::ServerAddrEntry> ordered;
  if (!config_.serverSelector->ParseAndSelect(addrLink, &ordered, addrTypeMask, true) || ordered.empty()) return 0;
  auto* out = new (std::nothrow) SESSION_ADDR_ITEM[ordered.size()];
  if (out == nullptr) return 0;
  for (size_t i = 0; i < ordered.size(); ++i) {
    out[i].ip = ordered[i].ip;
    out[i].port = ordered[i].port;
    out[i].addrType = ordered[i].addrType;
  }
  *items = out;
  return static_cast<uint32_t>(ordered.size());
}

HRESULT CWSessionManager::FreeBuffer(void* buffer) {
  delete[] static_cast<SESSION_ADDR_ITEM*>(buffer);
  return S_OK;
}

HRESULT CWSessionManager::InitPacedCtr(int32_t pacedCtr, uint32_t bitrate) {
  SM_LOG("InitPacedCtr,bPacedCtr = %d,bitrate = %d.", static_cast<int>(pacedCtr), static_cast<int>(bitrate));
  if (config_.network == nullptr) return E_POINTER;
  return static_cast<HRESULT>(config_.network->SetUdpPacing(static_cast<uint32_t>(pacedCtr), bitrate));
}

// ---------------------------------------------------------------- net type

uint16_t CWSessionManager::GetNetType() {
  WBASELIB::WAutoLock guard(&listenerLock_);
  return netType_;
}

uint32_t CWSessionManager::RegisterNetTypeNotify(uintptr_t key, const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return 0;
  WBASE_NOTIFY target{};
  uint16_t type = 0;
  {
    WBASELIB::WAutoLock guard(&listenerLock_);
    auto inserted = netListeners_.emplace(key, *notify);
    target = inserted.first->second;
    type = netType_;
  }
  WBASELIB::DeliverNotify(*notify, SESSION_EVENT_NET_TYPE, type == 0 ? 2 : type);
  (void)target;
  return 1;
}

uint32_t CWSessionManager::UnregisterNetTypeNotify(uintptr_t key) {
  WBASELIB::WAutoLock guard(&listenerLock_);
  return netListeners_.erase(key) != 0 ? 1 : 0;
}

HRESULT CWSessionManager::StopNetTypeUpdate() {
  WBASELIB::WAutoLock pollGuard(&netThreadLock_);
  pollingEnabled_ = 0;
  netThread_.StopThread();
  return S_OK;
}

void CWSessionManager::OnNetType(uint16_t type) {
  WBASELIB::WAutoLock guard(&listenerLock_);
  if (type == netType_) return;
  if (type != 0 && netListeners_.empty()) return;
  netType_ = type;
  for (auto& [key, notify] : netListeners_) WBASELIB::DeliverNotify(notify, SESSION_EVENT_NET_TYPE, type);
}

bool CWSessionManager::NetTypeUpdate::Begin(IWNetwork* network, const char* addrLink, const WBASE_NOTIFY& notify) {
  if (network == nullptr || addrLink == nullptr) return false;
  StopThread();
  network_ = network;
  std::strncpy(link_, addrLink, sizeof(link_) - 1);
  link_[sizeof(link_) - 1] = '\0';
  notify_ = notify;
  running = true;
  if (!StartThread()) {
    running = false;
    return false;
  }
  return true;
}

uint32_t CWSessionManager::NetTypeUpdate::ThreadProcEx() {
  serverIp_ = 0;
  serverPort_ = 0;
  CGlobalConfig* config = owner_->Context();
  std::vector<WNET_NETWORK::ServerAddrItem> items;
  if (config->serverSelector == nullptr || !config->serverSelector->Parse(link_, 3, &items) || items.empty()) {
    running = false;
    return 0;
  }
  serverIp_ = items[0].ip;
  serverPort_ = items[0].port;
  uint32_t lastPoll = WBASELIB::GetTickMs() - owner_->GetTimes().netTypePollInterval - 1;
  while (!IsStopping()) {
    if (Since(lastPoll) > owner_->GetTimes().netTypePollInterval) {
      lastPoll = WBASELIB::GetTickMs();
      if (serverIp_ != 0 && serverPort_ != 0) {
        uint32_t localIp = 0;
        uint16_t localPort = 0;
        if (network_->GetLocalAddress(&localIp, &localPort, &serverIp_, &serverPort_) == 0) {
          const int type = WNET_NETWORK::WNET_GetNetType(localIp, 0);
          WBASELIB::DeliverNotify(notify_, SESSION_MSG_NET_TYPE, static_cast<uint64_t>(type));
        }
      }
    }
    // Sleeps until the next poll is due; a stop wakes it at once.
    const uint32_t interval = owner_->GetTimes().netTypePollInterval;
    const uint32_t since = Since(lastPoll);
    if (Sleep(since > interval ? 0 : interval - since + 1) == 0) break;
  }
  running = false;
  return 0;
}

// ------------------------------------------------------------ manager thread

uint32_t CWSessionManager::ThreadProcEx() {
  uint32_t lastSweep = WBASELIB::GetTickMs();
  uint32_t lastRetry = lastSweep;
  while (!IsStopping()) {
    WBASE_MSG msg{};
    uint32_t got = GetMsg(1000, &msg);
    if (got == WBASELIB::WTHREAD_GETMSG_STOP) break;
    while (got == WBASELIB::WTHREAD_GETMSG_OK) {
      if (msg.id == SESSION_MSG_NET_TYPE) {
        OnNetType(static_cast<uint16_t>(msg.lParam));
      } else if (msg.id == SESSION_MSG_TIMER) {
        OnSessionTimer(static_cast<uint32_t>(msg.wParam), static_cast<uint16_t>(msg.lParam));
      }
      got = PeekMsg(&msg) ? WBASELIB::WTHREAD_GETMSG_OK : WBASELIB::WTHREAD_GETMSG_TIMEOUT;
    }
    if (IsStopping()) break;
    if (Since(lastSweep) >= GetTimes().acceptSweepInterval) {
      lastSweep = WBASELIB::GetTickMs();
      CheckUdpAcceptItems();
    }
    if (Since(lastRetry) >= GetTimes().listenRetryInterval) {
      lastRetry = WBASELIB::GetTickMs();
      listens_.RetryFailedListens();
    }
    FreeClosing(false);
  }
  FreeClosing(true);
  return 0;
}

void CWSessionManager::OnSessionTimer(uint32_t timerId, uint16_t sessionId) {
  WriteGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) {
    SM_LOG("Can't find session %d when timer %d triggered.", static_cast<int>(sessionId), static_cast<int>(timerId));
    return;
  }
  CWSession* session = it->second;
  if (!session->OnTimer(timerId) && session->IsClosing()) {
    sessions_.erase(it);
    workers_.SetSessionCount(static_cast<uint32_t>(sessions_.size()));
    AppendClosing(session);
  }
}

void CWSessionManager::CheckUdpAcceptItems() {
  std::vector<uint16_t> expired;
  {
    WBASELIB::WAutoLock guard(&acceptLock_);
    for (auto it = acceptItems_.begin(); it != acceptItems_.end();) {
      const UdpAcceptItem& item = it->second;
      if (Since(item.lastRequest) >= GetTimes().acceptItemTimeout) {
        SM_LOG("Udp accept item timeout,local sessionid = %d,peer sessionid = %d,sessiontype = %d,sock = %d,RemoteIP = "
               "%s,RemotePort = %d.",
               static_cast<int>(item.localId), static_cast<int>(item.peerId), static_cast<int>(item.sessionType),
               static_cast<int>(item.sock), WNET_NETWORK::WNET_IpText(item.remoteIp).c_str(), static_cast<int>(item.remotePort));
        expired.push_back(item.localId);
        it = acceptItems_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (uint16_t id : expired) FreeSessionId(id);
}

uint32_t CWSessionManager::KcpFlushThread::ThreadProcEx() {
  uint32_t lastPass = WBASELIB::GetTickMs();
  // While no session runs KCP there is nothing to update: the thread sleeps
  // until a message comes (a session that starts KCP sends one).
  bool anyKcp = true;
  while (!IsStopping()) {
    WBASE_MSG msg{};
    uint32_t got = GetMsg(anyKcp ? 10 : WBASELIB::WTHREAD_INFINITE, &msg);
    if (got == WBASELIB::WTHREAD_GETMSG_STOP) break;
    while (got == WBASELIB::WTHREAD_GETMSG_OK) {
      if (msg.id == SESSION_MSG_KCP_FLUSH) owner_->KcpFlushOne(static_cast<uint16_t>(msg.lParam));
      anyKcp = true;
      got = PeekMsg(&msg) ? WBASELIB::WTHREAD_GETMSG_OK : WBASELIB::WTHREAD_GETMSG_TIMEOUT;
    }
    if (Since(lastPass) >= 10) {
      lastPass = WBASELIB::GetTickMs();
      anyKcp = owner_->KcpFlushAll();
    }
  }
  return 0;
}

void CWSessionManager::KcpFlushOne(uint16_t sessionId) {
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it != sessions_.end()) it->second->KcpUpdate();
}

bool CWSessionManager::KcpFlushAll() {
  ReadGuard guard(&tableLock_);
  bool any = false;
  for (auto& [id, session] : sessions_) any = session->KcpUpdate() || any;
  return any;
}

// ------------------------------------------------------------------ dispatch

namespace {

enum class FirstBytes { kWhole, kPartial, kOther };

// Whether the leading bytes of an accepted TCP connection are a session
// request (or reconnect request) still missing some bytes. Anything that
// cannot be the start of one (its size is beyond a request's, or its type is
// another) is kOther and handled as it stands, as is a request once whole.
FirstBytes ClassifyFirstBytes(const uint8_t* data, uint32_t len) {
  // A session request is 10 + n bytes (n < 16 offered types); a reconnect
  // request is 12.
  constexpr uint32_t kLongestRequest = WNET_NETWORK::kSessionReqMinLen + 15;
  if (data == nullptr || len == 0) return FirstBytes::kOther;
  if (data[0] != 0) return FirstBytes::kOther;  // size of 256 or more
  if (len < 2) return FirstBytes::kPartial;
  const uint32_t size = WNET_NETWORK::ReadBe16(data);
  if (size < WNET_NETWORK::kSessionReqMinLen || size > kLongestRequest) return FirstBytes::kOther;
  if (len >= WNET_NETWORK::kSessionHeadLen) {
    const uint8_t type = static_cast<uint8_t>(data[4] >> 4);
    if (type != WNET_NETWORK::SESSION_PACKET_REQ && type != WNET_NETWORK::SESSION_PACKET_RECONNECT_REQ)
      return FirstBytes::kOther;
  }
  return len >= size ? FirstBytes::kWhole : FirstBytes::kPartial;
}

}  // namespace

bool CWSessionManager::AssembleFirstPacket(uint32_t sock, WNET_EVENT* event) {
  HeldFirstBytes held{};
  {
    WBASELIB::WAutoLock guard(&firstPacketLock_);
    auto it = firstPackets_.find(sock);
    if (it != firstPackets_.end()) {
      held = it->second;
      firstPackets_.erase(it);
    }
  }
  const uint32_t len = event->data == nullptr ? 0 : event->dataLen;
  if (held.len > 0) {
    // Put the held bytes in front of the new ones, in the event's own buffer,
    // so that the event reads as if the connection had sent them at once.
    WBASELIB::WBuffer* buffer = event->buffer;
    const uint32_t need = held.len + len;
    if (buffer == nullptr || buffer->GetBuffer() == nullptr || buffer->GetCapacity() < need) {
      SM_LOG("Session req too large to join,sock = %d,datalen = %d.", static_cast<int>(sock), static_cast<int>(need));
      CloseSessionOtherSocket(sock, true);
      return false;
    }
    if (len > 0) std::memmove(buffer->GetBuffer() + held.len, event->data, len);
    std::memcpy(buffer->GetBuffer(), held.bytes, held.len);
    buffer->SetDataLen(need);
    event->data = buffer->GetBuffer();
    event->dataLen = need;
  }
  if (ClassifyFirstBytes(event->data, event->dataLen) != FirstBytes::kPartial) return true;
  // Partial means shorter than the longest request, so it fits the store.
  static_assert(sizeof(held.bytes) >= WNET_NETWORK::kSessionReqMinLen + 15);
  std::memcpy(held.bytes, event->data, event->dataLen);
  held.len = event->dataLen;
  WBASELIB::WAutoLock guard(&firstPacketLock_);
  firstPackets_[sock] = held;
  return false;
}

void CWSessionManager::DropFirstPacket(uint32_t sock) {
  WBASELIB::WAutoLock guard(&firstPacketLock_);
  firstPackets_.erase(sock);
}

void CWSessionManager::CloseSessionOtherSocket(uint32_t sock, bool tcp) {
  if (tcp) DropFirstPacket(sock);
  if (config_.network == nullptr) return;
  if (tcp) {
    config_.network->CloseTcpSock(sock);
  } else {
    config_.network->CloseUdpSock(sock);
  }
  SM_LOG("CloseSessionOtherSocket,sock = %d,tcp = %d.", static_cast<int>(sock), tcp ? 1 : 0);
}

void CWSessionManager::OfferUdpOrDrop(uint32_t sock, WNET_EVENT* event, bool* release) {
  rawApps_.OfferUdp(sock, event, release);
}

void CWSessionManager::OnUdpRecvComplete(uint32_t sock, WNET_EVENT* event, bool* release) {
  *release = true;
  if (event == nullptr) return;
  if (event->eventId == WNET_NETWORK::WNET_EVENT_UDP_CLOSED) {
    SM_LOG("Udp Sock Closed,sock = %d,BindIP = %s,BindPort = %d.", static_cast<int>(sock),
           WNET_NETWORK::WNET_IpText(event->localIp).c_str(), static_cast<int>(event->localPort));
    const uint64_t owner = event->userData;
    if (owner != 0 && owner < 0x10000) {
      {
        WriteGuard guard(&tableLock_);
        auto it = sessions_.find(static_cast<uint16_t>(owner));
        if (it != sessions_.end()) it->second->OnUdpSockClosed(sock);
      }
      CloseSessionOtherSocket(sock, false);
    } else {
      SM_LOG("Listen sock closed.");
      uint32_t flag = 1;
      if (listens_.OnUdpSockClosed(sock, &flag) && flag == 0) {
        WriteGuard guard(&tableLock_);
        for (auto& [id, session] : sessions_) {
          if (session->GetUdpListenSock() == sock || (!session->IsTcp() && session->GetSocket() == sock)) {
            session->OnUdpSockClosed(sock);
          }
        }
      }
    }
    return;
  }
  if (event->eventId != WNET_NETWORK::WNET_EVENT_UDP_RECV_DATA) return;
  const uint8_t* data = event->data;
  const uint32_t len = data == nullptr ? 0 : event->dataLen;
  WNET_NETWORK::SessionPacketHead head;
  if (len < WNET_NETWORK::kSessionHeadLen || !WNET_NETWORK::ReadSessionHead(data, len, &head)) {
    SM_LOG("OnUdpRecvComplete,error data,sessionid = %d,sock = %d,datalen = %d.", 0, static_cast<int>(sock),
           static_cast<int>(len));
    OfferUdpOrDrop(sock, event, release);
    return;
  }
  if (head.size != len) {
    OfferUdpOrDrop(sock, event, release);
    return;
  }
  switch (head.type) {
    case WNET_NETWORK::SESSION_PACKET_REQ:
      OnSessionRequest(sock, event, false);
      return;
    case WNET_NETWORK::SESSION_PACKET_PROBE_REP:
      return;
    case WNET_NETWORK::SESSION_PACKET_PROBE: {
      uint32_t w1 = 0, w2 = 0;
      if (len == WNET_NETWORK::kSessionProbeLen &&
          WNET_NETWORK::ReadProbe(data, len, WNET_NETWORK::SESSION_PACKET_PROBE, &w1, &w2)) {
        if (config_.msgWriter != nullptr) {
          config_.msgWriter->WriteProbeRep(sock, w1, w2, event->remoteIp, event->remotePort);
        }
      } else {
        OfferUdpOrDrop(sock, event, release);
      }
      return;
    }
    default:
      break;
  }
  {
    ReadGuard guard(&tableLock_);
    auto it = sessions_.find(head.dstSessionId);
    if (it != sessions_.end()) {
      it->second->OnUdpPacket(sock, event, release);
      return;
    }
  }
  if (head.type == WNET_NETWORK::SESSION_PACKET_DATA || head.type == WNET_NETWORK::SESSION_PACKET_HEARTBEAT) {
    CompleteUdpAccept(sock, event, head.dstSessionId, release);
    return;
  }
  if (head.type == WNET_NETWORK::SESSION_PACKET_RECONNECT_REQ) {
    WNET_NETWORK::ReconnectReqPacket req;
    if (WNET_NETWORK::ReadReconnectReq(data, len, &req) && config_.msgWriter != nullptr) {
      config_.msgWriter->WriteSessionRep(req.srcSessionId, head.dstSessionId, WNET_NETWORK::kSessionRepRefused, 0, 0,
                                         sock, false, event->remoteIp, event->remotePort);
    }
    return;
  }
  OfferUdpOrDrop(sock, event, release);
}

namespace {
// The session whose acknowledgements wait for the end of the calling working
// thread's drain of its socket's events (named by id and looked up again
// when they are sent: the session may be closed meanwhile).
struct HeldAckSession {
  const CWSessionManager* manager = nullptr;
  uint16_t sessionId = 0;
};
thread_local HeldAckSession t_heldAcks;
}  // namespace

void CWSessionManager::FlushHeldAcks() {
  if (t_heldAcks.manager != this || t_heldAcks.sessionId == 0) return;
  const uint16_t id = t_heldAcks.sessionId;
  t_heldAcks = HeldAckSession{};
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(id);
  if (it != sessions_.end()) it->second->FlushHeldAcks();
}

void CWSessionManager::OnTcpEventsDrained(uint32_t /*sock*/) { FlushHeldAcks(); }

void CWSessionManager::OnTcpEvent(uint32_t sock, WNET_EVENT* event, bool* release) {
  *release = true;
  if (event == nullptr) return;
  const uint64_t owner = event->userData;
  // Only the next read of the same session joins held acknowledgements;
  // anything else (a close, another owner) comes after they left.
  if (event->eventId != WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA || owner != t_heldAcks.sessionId) FlushHeldAcks();
  if (owner >= RAW_APP_FIRST_ID) {
    if (!rawApps_.OfferTcp(sock, event, release)) CloseSessionOtherSocket(sock, true);
    return;
  }
  const uint16_t sessionId = static_cast<uint16_t>(owner);
  switch (event->eventId) {
    case WNET_NETWORK::WNET_EVENT_TCP_SEND_COMPLETE: {
      bool found = false;
      if (sessionId != 0) {
        ReadGuard guard(&tableLock_);
        auto it = sessions_.find(sessionId);
        if (it != sessions_.end()) {
          found = true;
          it->second->OnTcpSendComplete(sock);
        }
      }
      if (!found) CloseSessionOtherSocket(sock, true);
      return;
    }
    case WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA: {
      uint32_t len = event->data == nullptr ? 0 : event->dataLen;
      if (sessionId != 0) {
        {
          ReadGuard guard(&tableLock_);
          auto it = sessions_.find(sessionId);
          if (it != sessions_.end()) {
            // The working thread tells when the socket's queue is drained
            // (OnTcpEventsDrained): acknowledgements may wait for that.
            it->second->OnTcpRecvComplete(sock, event, release, true);
            t_heldAcks = HeldAckSession{this, sessionId};
            return;
          }
        }
        SM_LOG("OnTcpRecvComplete,not found session,sessionid = %d,sock = %d,datalen = %d.",
               static_cast<int>(sessionId), static_cast<int>(sock), static_cast<int>(len));
        CloseSessionOtherSocket(sock, true);
        return;
      }
      if (!AssembleFirstPacket(sock, event)) return;
      len = event->data == nullptr ? 0 : event->dataLen;
      WNET_NETWORK::SessionPacketHead head;
      if (len > WNET_NETWORK::kSessionHeadLen && WNET_NETWORK::ReadSessionHead(event->data, len, &head)) {
        if (head.type == WNET_NETWORK::SESSION_PACKET_REQ) {
          OnSessionRequest(sock, event, true);
          return;
        }
        if (head.type == WNET_NETWORK::SESSION_PACKET_RECONNECT_REQ && len > 11) {
          WNET_NETWORK::ReconnectReqPacket req;
          const bool parsed = WNET_NETWORK::ReadReconnectReq(event->data, len, &req);
          {
            ReadGuard guard(&tableLock_);
            auto it = sessions_.find(head.dstSessionId);
            if (it != sessions_.end()) {
              it->second->OnTcpRecvComplete(sock, event, release);
              return;
            }
          }
          if (parsed && config_.msgWriter != nullptr) {
            config_.msgWriter->WriteSessionRep(req.srcSessionId, head.dstSessionId, WNET_NETWORK::kSessionRepRefused,
                                               0, 0, sock, true, event->remoteIp, event->remotePort);
          }
          CloseSessionOtherSocket(sock, true);
          SM_LOG("OnTcpRecvComplete,invalid session rereq,src sessionid = %d,dst sessionid = %d,sock = %d,datalen = %d.",
                 static_cast<int>(parsed ? req.srcSessionId : 0), static_cast<int>(head.dstSessionId),
                 static_cast<int>(sock), static_cast<int>(len));
          return;
        }
      }
      if (!rawApps_.OfferTcp(sock, event, release)) CloseSessionOtherSocket(sock, true);
      return;
    }
    case WNET_NETWORK::WNET_EVENT_TCP_CLOSED:
      DropFirstPacket(sock);
      if (sessionId != 0) {
        WriteGuard guard(&tableLock_);
        auto it = sessions_.find(sessionId);
        if (it != sessions_.end()) it->second->OnTcpSockClosed(sock);
      }
      CloseSessionOtherSocket(sock, true);
      return;
    case WNET_NETWORK::WNET_EVENT_TCP_ACCEPTED:
      SM_LOG("Tcp Accept,sock = %d,LocalIP = %s,LocalPort = %d,RemoteIP = %s,RemotePort = %d.", static_cast<int>(sock),
             WNET_NETWORK::WNET_IpText(event->localIp).c_str(), static_cast<int>(event->localPort), WNET_NETWORK::WNET_IpText(event->remoteIp).c_str(),
             static_cast<int>(event->remotePort));
      return;
    case WNET_NETWORK::WNET_EVENT_TCP_LISTEN_ERROR:
      SM_LOG("Tcp Listern Failed,sock = %d,Bind IP = %s,Bind Port = %d.", static_cast<int>(sock),
             WNET_NETWORK::WNET_IpText(event->localIp).c_str(), static_cast<int>(event->localPort));
      listens_.OnTcpListenFailed(sock);
      return;
    default:
      return;
  }
}

void CWSessionManager::OnSessionRequest(uint32_t sock, WNET_EVENT* event, bool tcp) {
  const uint32_t len = event->data == nullptr ? 0 : event->dataLen;
  WNET_NETWORK::SessionReqPacket req;
  const WNET_NETWORK::SessionReqCheck check = WNET_NETWORK::ReadSessionReq(event->data, len, &req);
  if (check == WNET_NETWORK::SESSION_REQ_TOO_SMALL) {
    SM_LOG("Session req too small,sock = %d,datalen = %d.", static_cast<int>(sock), static_cast<int>(len));
    if (tcp) CloseSessionOtherSocket(sock, true);
    return;
  }
  if (check != WNET_NETWORK::SESSION_REQ_OK) {
    SM_LOG("Invalid session req size,sock = %d,datalen = %d.", static_cast<int>(sock), static_cast<int>(len));
    if (tcp) CloseSessionOtherSocket(sock, true);
    return;
  }
  uint8_t security = 0;
  WBASE_NOTIFY appNotify{};
  bool accepted = apps_.VerifySecurity(req.appId, req.securityCount, req.securityTypes, &security, &appNotify);
  uint16_t localId = 0;
  if (!accepted) {
    SM_LOG("Failed to verify session request,sock = %d,src sessionid = %d,app id = %d, bAppSecurityType = %d.",
           static_cast<int>(sock), static_cast<int>(req.srcSessionId), static_cast<int>(req.appId),
           static_cast<int>(security));
  } else if (tcp) {
    CreationGate gate(this);
    CWSession* session = gate.open() ? TakeSession(0, true) : nullptr;
    CSessionEventQueue* queue = session != nullptr ? TakeQueue() : nullptr;
    uint16_t udpIndex = 0;
    bool ok = false;
    if (session != nullptr && queue != nullptr) {
      ok = InitSession(session, queue, &udpIndex) &&
           session->Accept(req.srcSessionId, req.head.version, req.sessionType, security, &appNotify, true, sock,
                           event->localIp, event->localPort, event->remoteIp, event->remotePort, req.appId);
    }
    if (ok) {
      localId = session->GetSessionId();
      InsertSession(session, queue, udpIndex);
      session->PostEvent(SESSION_EVENT_ACCEPTED);
    } else {
      FreeQueue(queue);
      FreeSession(session);
      accepted = false;
    }
  } else {
    WBASELIB::WAutoLock guard(&acceptLock_);
    // Stop raises the mark before it clears the items under this lock, so an
    // item added after the mark would outlive the manager's run.
    if (closingDown_) accepted = false;
    for (auto& [id, item] : acceptItems_) {
      if (!accepted) break;
      if (item.sock == sock && item.remoteIp == event->remoteIp && item.remotePort == event->remotePort &&
          item.peerId == req.srcSessionId && item.appId == req.appId) {
        item.lastRequest = WBASELIB::GetTickMs();
        localId = item.localId;
        break;
      }
    }
    if (accepted && localId == 0 && acceptItems_.size() >= acceptItemLimit_.load(std::memory_order_relaxed)) {
      // A flood would fill the log: one line for the first refusal and then
      // one for every thousand.
      if (acceptRefusals_++ % 1000 == 0) {
        SM_LOG("Too many udp session requests waiting,refused,peer sessionid = %d,sock = %d,RemoteIP = %s,RemotePort "
               "= %d,waiting = %d,refused = %u.",
               static_cast<int>(req.srcSessionId), static_cast<int>(sock),
               WNET_NETWORK::WNET_IpText(event->remoteIp).c_str(), static_cast<int>(event->remotePort),
               static_cast<int>(acceptItems_.size()), acceptRefusals_);
      }
      accepted = false;
    }
    if (accepted && localId == 0) {
      localId = AllocSessionId();
      if (localId == 0) {
        accepted = false;
      } else {
        SM_LOG("Received udp session request,local sessionid = %d,peer sessionid = %d,session type = %d,sock = "
               "%d,LocalIP = %s,LocalPort = %d,RemoteIP = %s,RemotePort = %d.",
               static_cast<int>(localId), static_cast<int>(req.srcSessionId), static_cast<int>(req.sessionType),
               static_cast<int>(sock), WNET_NETWORK::WNET_IpText(event->localIp).c_str(), static_cast<int>(event->localPort),
               WNET_NETWORK::WNET_IpText(event->remoteIp).c_str(), static_cast<int>(event->remotePort));
        UdpAcceptItem item;
        item.localId = localId;
        item.sock = sock;
        item.remoteIp = event->remoteIp;
        item.remotePort = event->remotePort;
        item.localIp = event->localIp;
        item.localPort = event->localPort;
        item.lastRequest = WBASELIB::GetTickMs();
        item.peerId = req.srcSessionId;
        item.appId = req.appId;
        item.version = req.head.version;
        item.sessionType = req.sessionType;
        item.securityType = security;
        item.notify = appNotify;
        acceptItems_[localId] = item;
      }
    }
  }
  if (config_.msgWriter != nullptr) {
    config_.msgWriter->WriteSessionRep(req.srcSessionId, accepted ? localId : 0,
                                       accepted ? WNET_NETWORK::kSessionRepAccepted : WNET_NETWORK::kSessionRepRefused,
                                       security, 0, sock, tcp, event->remoteIp, event->remotePort);
  }
  if (!accepted && tcp) CloseSessionOtherSocket(sock, true);
}

void CWSessionManager::CompleteUdpAccept(uint32_t sock, WNET_EVENT* event, uint16_t dstId, bool* release) {
  CreationGate gate(this);
  if (!gate.open()) return;
  UdpAcceptItem item;
  {
    WBASELIB::WAutoLock guard(&acceptLock_);
    auto it = acceptItems_.find(dstId);
    if (it == acceptItems_.end() || it->second.sock != sock) return;
    item = it->second;
    acceptItems_.erase(it);
  }
  CWSession* session = TakeSession(item.localId, false);
  CSessionEventQueue* queue = session != nullptr ? TakeQueue() : nullptr;
  uint16_t udpIndex = 0;
  bool ok = false;
  if (session != nullptr && queue != nullptr) {
    ok = InitSession(session, queue, &udpIndex) &&
         session->Accept(item.peerId, item.version, item.sessionType, item.securityType, &item.notify, false, sock,
                         item.localIp, item.localPort, event->remoteIp, event->remotePort, item.appId);
  }
  if (!ok) {
    FreeQueue(queue);
    if (session != nullptr) {
      FreeSession(session);  // frees the reserved id too
    } else {
      FreeSessionId(item.localId);
    }
    return;
  }
  InsertSession(session, queue, udpIndex);
  session->PostEvent(SESSION_EVENT_ACCEPTED);
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(item.localId);
  if (it != sessions_.end()) {
    it->second->OnUdpPacket(sock, event, release);
  }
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

size_t CWSessionManager::ClosingCount() {
  WBASELIB::WAutoLock guard(&closingLock_);
  return closing_.size();
}
