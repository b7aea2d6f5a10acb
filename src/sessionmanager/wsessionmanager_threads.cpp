/*
 * Runs the session manager's background loops: a network type poller, the manager's message loop
 * and the KCP flush loop. The poller delivers the type it finds as SESSION_MSG_NET_TYPE, the
 * message on which the manager loop informs the registered listeners. The manager loop also
 * handles session timers and, between messages, the accept sweep, listen retries and closing
 * sessions. Handling a timer takes the table's exclusive lock because it may remove a session; KCP
 * updates take the shared one.
 */
#include "wsessionmanager_internal.h"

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
  // A new listener hears the current type at once rather than at the next change; a stored 0 is
  // reported as 2. The delivery happens after listenerLock_ is released.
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
  // With no listeners a nonzero type is not stored, so it still counts as a change later. If 3 is
  // polled before anyone registers, the next poll of 3 after a registration is delivered.
  if (type != 0 && netListeners_.empty()) return;
  netType_ = type;
  // listenerLock_ is held for the whole pass, so no listener can be removed halfway through it.
  for (auto& [key, notify] : netListeners_) WBASELIB::DeliverNotify(notify, SESSION_EVENT_NET_TYPE, type);
}

bool CWSessionManager::NetTypeUpdate::Begin(IWNetwork* network, const char* addrLink, const WBASE_NOTIFY& notify) {
  if (network == nullptr || addrLink == nullptr) return false;
  // An earlier run must end first, because its thread reads the fields overwritten below.
  StopThread();
  network_ = network;
  std::strncpy(link_, addrLink, sizeof(link_) - 1);
  // strncpy writes no terminator when the link fills the buffer; a longer link is cut.
  link_[sizeof(link_) - 1] = '\0';
  notify_ = notify;
  // Set before the start because the thread clears it on exit: set afterwards, it could hide that
  // a short run has already ended.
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
  // Backdated so that the first poll is due at once: with an interval of 5000 the elapsed time
  // starts at 5001, which passes the strict test below.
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
    // The extra millisecond matches that strict test: with an interval of 5000 and 2000 elapsed it
    // sleeps 3001, waking when the poll is really due.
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
    // The one-second limit keeps the periodic work below going when no messages arrive.
    uint32_t got = GetMsg(1000, &msg);
    if (got == WBASELIB::WTHREAD_GETMSG_STOP) break;
    // Takes every waiting message before the periodic work, so a burst does not cost one round
    // each.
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
  // On stop the linger time is ignored and every closing session is freed.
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
  // The session is not freed here but moved to the closing list, where it stays for the linger
  // time.
  if (!session->OnTimer(timerId) && session->IsClosing()) {
    sessions_.erase(it);
    workers_.SetSessionCount(static_cast<uint32_t>(sessions_.size()));
    AppendClosing(session);
  }
}


uint32_t CWSessionManager::KcpFlushThread::ThreadProcEx() {
  uint32_t lastPass = WBASELIB::GetTickMs();
  // While no session runs KCP there is nothing to update: the thread sleeps
  // until a message comes (a session that starts KCP sends one).
  bool anyKcp = true;
  while (!IsStopping()) {
    WBASE_MSG msg{};
    // Ticks every 10 ms while some session runs KCP, otherwise waits without limit for a message.
    uint32_t got = GetMsg(anyKcp ? 10 : WBASELIB::WTHREAD_INFINITE, &msg);
    if (got == WBASELIB::WTHREAD_GETMSG_STOP) break;
    while (got == WBASELIB::WTHREAD_GETMSG_OK) {
      if (msg.id == SESSION_MSG_KCP_FLUSH) owner_->KcpFlushOne(static_cast<uint16_t>(msg.lParam));
      anyKcp = true;
      got = PeekMsg(&msg) ? WBASELIB::WTHREAD_GETMSG_OK : WBASELIB::WTHREAD_GETMSG_TIMEOUT;
    }
    // Messages do not bring the full pass forward. One that arrives 4 ms after a pass updates its
    // own session, and the full pass follows on a later round.
    if (Since(lastPass) >= 10) {
      lastPass = WBASELIB::GetTickMs();
      anyKcp = owner_->KcpFlushAll();
    }
  }
  return 0;
}

void CWSessionManager::KcpFlushOne(uint16_t sessionId) {
  // The shared lock keeps the session from being removed from the table and freed during its
  // update.
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(sessionId);
  if (it != sessions_.end()) it->second->KcpUpdate();
}

bool CWSessionManager::KcpFlushAll() {
  ReadGuard guard(&tableLock_);
  bool any = false;
  // KcpUpdate stands left of the || so that it runs for every session; the other way round, the
  // first true would skip the rest.
  for (auto& [id, session] : sessions_) any = session->KcpUpdate() || any;
  return any;
}
