/*
 * Implements the calls by which an application creates, uses and closes sessions, listens and
 * registrations. Most session calls find the session by id in sessions_ under tableLock_ and
 * forward to it while the lock is held, so it cannot be taken out of the table in the middle of a
 * call. Events travel separately, through queues_ under queueLock_, and each event fetched with
 * GetSessionEvent is handed back through ReleaseSessionEvent. Listen, application and raw
 * application calls pass to their own helper objects.
 */
#include "wsessionmanager_internal.h"

// ------------------------------------------------------------------- sessions

uint16_t CWSessionManager::CreateSession(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                         const WBASE_NOTIFY* notify) {
  return CreateSessionEx(addrLink, sessionType, dstAppId, notify, 0, 0);
}

uint16_t CWSessionManager::CreateSessionOnListen(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                                 const WBASE_NOTIFY* notify, uint32_t udpListenId) {
  return CreateSessionEx(addrLink, sessionType, dstAppId, notify, udpListenId, 0);
}

// Returns the new session id, or 0 on failure. An id means that the connect was started, not that
// the peer has answered; the outcome arrives as an event on the session's queue.
uint16_t CWSessionManager::CreateSessionEx(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                           const WBASE_NOTIFY* notify, uint32_t udpListenId, int32_t shareTcp) {
  if (sessionType >= 3) {
    SM_LOG("Type is invalid!");
    return 0;
  }
  if (!started_) return 0;
  uint32_t udpSock = 0;
  // A listening socket is lent to sessions of type 1 only. For the other types udpListenId is
  // ignored and udpSock stays 0.
  if (sessionType == 1 && udpListenId != 0) udpSock = listens_.GetUdpListenSock(udpListenId, nullptr);
  if (addrLink == nullptr || notify == nullptr) return 0;

  CreationGate gate(this);
  if (!gate.open()) return 0;
  uint16_t id = 0;
  bool ok = false;
  // Id 0 with true asks for a session with a fresh id, whereas CompleteUdpAccept passes in an id
  // it has already reserved.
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
      // The tables must give up the session and queue before the failure path below returns both
      // to their pools, or a lookup could still reach them.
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
  // The network thread starts with the first session that succeeds while polling is enabled and
  // the manager does not run as a server. It is given that session's address link. The lock makes
  // threads creating sessions at once pass this check one after another.
  WBASELIB::WAutoLock pollGuard(&netThreadLock_);
  if (!config_.runserver && !netThread_.running && pollingEnabled_ != 0) {
    WBASE_NOTIFY netNotify{};
    WBASELIB::MakeThreadNotify(this, &netNotify, SESSION_MSG_NET_TYPE);
    netThread_.Begin(config_.network, addrLink, netNotify);
  }
  return id;
}

HRESULT CWSessionManager::SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) {
  // Shared access is enough to send: the lock keeps CloseSession, which needs it exclusively, from
  // removing the session during the call. Whether a closing session still takes data is left to
  // the session.
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end()) return E_FAIL;
  return it->second->SendData(data, len);
}

HRESULT CWSessionManager::GetSessionInfo(uint16_t sessionId, SESSION_INFO* info) {
  if (info == nullptr) return E_POINTER;
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  // A session whose Close could not finish at once stays in the table. Callers are told E_FAIL for
  // it, as if it were already gone.
  if (it == sessions_.end() || it->second->IsClosing()) return E_FAIL;
  return it->second->GetSessionInfo(info);
}

HRESULT CWSessionManager::SetSessionNotify(uint16_t sessionId, const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return E_POINTER;
  // Exclusive access, since the notify is replaced while other threads may be delivering packets
  // to the session under the shared lock.
  WriteGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second->IsClosing()) return E_FAIL;
  it->second->SetSessionNotify(notify);
  // The target packs two values, the thread id in the low 32 bits and the message in the high 32.
  // A target of 0x0000040100001234 is logged as ThreadID 4660 and ThreadMsg 1025.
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
  // Unlike the other setters this one does not refuse a closing session, so the time-out can still
  // be changed while the close is under way.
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
    // A call without a value buffer still fails, but it tells the caller the size to provide, 4
    // bytes.
    if (len != nullptr) *len = 4;
    return E_INVALIDARG;
  }
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it == sessions_.end() || it->second->IsClosing()) return E_FAIL;
  return it->second->GetSessionOption(option, value, len);
}

// Closes in three steps, each under its own lock or none: the session leaves the table, it is
// passed to the closing list, and its queue is withdrawn. An unknown id also returns S_OK, so
// closing twice is no error.
HRESULT CWSessionManager::CloseSession(uint16_t sessionId) {
  SM_LOG("Start to closing session %d.", static_cast<int>(sessionId));
  CWSession* removed = nullptr;
  uint32_t count = 0;
  {
    WriteGuard guard(&tableLock_);
    auto it = sessions_.find(sessionId);
    if (it != sessions_.end()) {
      // True means the session is finished with the table. On false the entry stays, so that later
      // socket events can still find the session by id, but its queue is withdrawn below all the
      // same.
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
  // Called after tableLock_ is released. The session is parked on the closing list and not freed
  // here.
  if (removed != nullptr) AppendClosing(removed);
  CSessionEventQueue* queue = nullptr;
  {
    // GetSessionEvent holds this lock for its whole run. Once the entry is erased, no reader is
    // still working on the queue and none can find it again, so it can go back to the pool.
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

// Returns the next event, or null when there is none or the session has no queue. The caller owns
// the event until it calls ReleaseSessionEvent.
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
  // The order is queueLock_ first, then the queue's own lock. Code that needs both must keep to it
  // to avoid a deadlock.
  WBASELIB::WAutoLock queueGuard(queue->GetLock());
  uint32_t left = 0;
  SESSION_EVENT2* event = queue->PopEvent(&left);
  if (event != nullptr && queue->session != nullptr) {
    // The parameters are filled in when the event is read, not when it is posted, so a
    // SetSessionParam call also affects events already waiting.
    queue->session->GetSessionParam(&event->param1, &event->param2);
  }
  // Reading resumes only when the queue is well drained, not as soon as one place is free, which
  // would switch the socket on and off all the time. If the capacity were 500, reading would stay
  // paused with 100 events left and resume with 99.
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
  // The session is not looked up, so an event can be released after its session was closed.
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
    // The worker bookkeeping is used under the exclusive table lock, as it is in CloseSession.
    WriteGuard guard(&tableLock_);
    workers_.GetUdpNotify(&notify, &index);
  }
  return listens_.UdpListen(ip, port, &notify, flag);
}

HRESULT CWSessionManager::StopUdpListen(uint32_t listenId) {
  if (!started_) return E_POINTER;
  uint32_t flag = 0;
  // The socket is looked up before the listen is stopped, because the sessions sharing it have to
  // be found by its number. They are told of the closure only if the listen was started with flag
  // 0; the two-argument StartUdpListen passes 1.
  const uint32_t sock = listens_.GetUdpListenSock(listenId, &flag);
  if (sock != 0 && flag == 0) {
    WriteGuard guard(&tableLock_);
    for (auto& [id, session] : sessions_) {
      // A session may hold the socket as its borrowed listening socket or as its own. The IsTcp
      // test keeps a TCP socket with the same number from matching.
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
  // All TCP listens share one notify, whereas each UDP listen asks the workers for its own.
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

// The raw application calls work on ids from this registration, a separate range from session ids.
// OnTcpEvent uses that range to route an event to rawApps_.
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

// Returns the number of addresses in the order the selector chose. On 0 *items is left untouched;
// otherwise it receives an array that the caller must give back through FreeBuffer.
uint32_t CWSessionManager::SelectAddrList(const char* addrLink, uint16_t addrTypeMask, uint32_t /*reserved1*/,
                                          uint32_t /*reserved2*/, SESSION_ADDR_ITEM** items) {
  if (addrLink == nullptr || items == nullptr || config_.serverSelector == nullptr) return 0;
  std::vector<WNET_NETWORK::ServerAddrEntry> ordered;
  if (!config_.serverSelector->ParseAndSelect(addrLink, &ordered, addrTypeMask, true) || ordered.empty()) return 0;
  // The nothrow form makes a failed allocation end as an empty result instead of an exception
  // passing through the interface.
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
  // The cast must name the type SelectAddrList allocated, as delete[] needs it. Other buffers must
  // not be passed here; null is allowed.
  delete[] static_cast<SESSION_ADDR_ITEM*>(buffer);
  return S_OK;
}

HRESULT CWSessionManager::InitPacedCtr(int32_t pacedCtr, uint32_t bitrate) {
  SM_LOG("InitPacedCtr,bPacedCtr = %d,bitrate = %d.", static_cast<int>(pacedCtr), static_cast<int>(bitrate));
  if (config_.network == nullptr) return E_POINTER;
  return static_cast<HRESULT>(config_.network->SetUdpPacing(static_cast<uint32_t>(pacedCtr), bitrate));
}
