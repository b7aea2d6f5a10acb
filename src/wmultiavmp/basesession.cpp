#include "wmultiavmp/basesession.h"

#include "framework/configcenter.h"
#include "framework/wtime.h"
#include "sessionmanager/sessionmanager.h"
#include "wmultiavmp/addrlinkfilter.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/sessionexecutor.h"

namespace wmultiavmp {

CBaseSession::CBaseSession(uint32_t mode, uint32_t sessionType) : m_sessionType(sessionType), m_mode(mode) {
  CSessionExecutorCenter::GetInstance().RegisterSession(this);
}

CBaseSession::~CBaseSession() {
  // An owner that forgot Stop must not leave the own thread running on a
  // destroyed object.
  if (IsRunning()) StopThread();
  CSessionExecutorCenter::GetInstance().UnregisterSession(this);
  WithdrawNetTypeNotify();
  if (m_pConfig != nullptr) {
    m_pConfig->Release();
    m_pConfig = nullptr;
  }
}

void CBaseSession::Initialize(CGlobalInterface* global, IConfigCenter* config) {
  m_pGlobal = global;
  if (config == nullptr && global != nullptr) config = global->m_pConfigCenter;
  if (config != nullptr) config->AddRef();
  if (m_pConfig != nullptr) m_pConfig->Release();
  m_pConfig = config;
  OnInitialize();
}

bool CBaseSession::StartSession(uint16_t appId, const char* addrLink, uint32_t udpListenId) {
  if (IsRunning()) Stop();
  m_serverAddr = addrLink != nullptr ? addrLink : "";
  m_appId = appId;
  m_udpListenId = udpListenId;
  if (m_mode == kSessionModeOwnThread) {
    SetOwnerThread(this);
    StartThread();
    WBASE_NOTIFY notify{};
    WBASELIB::MakeThreadNotify(this, &notify, kSessionMsgEvent);
    return CreateSession(appId, m_serverAddr.c_str(), udpListenId, &notify);
  }
  return CSessionExecutorCenter::GetInstance().AddSession(this);
}

void CBaseSession::Stop() {
  CloseSession();
  if (IsRunning()) StopThread();
  if (m_mode != kSessionModeOwnThread) CSessionExecutorCenter::GetInstance().WaitSessionIdle(this);
}

void CBaseSession::CloseSession() {
  // Taking the id first makes a close racing with another close (the owner's
  // Stop against a handler's own close) run once.
  const uint16_t id = m_sessionId.exchange(0);
  if (id == 0) return;
  if (m_mode != kSessionModeOwnThread) CSessionExecutorCenter::GetInstance().RemoveSession(id, this);
  if (m_pGlobal != nullptr && m_pGlobal->m_pSessionManager != nullptr) {
    m_pGlobal->m_pSessionManager->CloseSession(id);
    WithdrawNetTypeNotify();
  }
}

void CBaseSession::WithdrawNetTypeNotify() {
  if (!netTypeRegistered_.exchange(false)) return;
  if (m_pGlobal != nullptr && m_pGlobal->m_pSessionManager != nullptr)
    m_pGlobal->m_pSessionManager->UnregisterNetTypeNotify(reinterpret_cast<uintptr_t>(this));
}

bool CBaseSession::CreateSession(uint16_t appId, const char* addrLink, uint32_t udpListenId,
                                 const WBASE_NOTIFY* notify) {
  std::lock_guard<std::recursive_mutex> guard(createMu_);
  if (m_sessionId.load() != 0) CloseSession();
  ISessionManager2* manager = m_pGlobal != nullptr ? m_pGlobal->m_pSessionManager : nullptr;
  const char* link = addrLink != nullptr ? addrLink : "";
  AVNET_LOG(2, "INF:CBaseSession::CreateSession enter. sessionmanager %p, serveraddr %s", static_cast<void*>(manager),
            link);
  if (manager == nullptr) return false;

  m_netTypeNotify.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&m_netTypeNotify, &CBaseSession::NetTypeNotifyCallback);
  m_netTypeNotify.msgId = kSessionMsgNetType;
  m_netTypeNotify.user = this;
  netTypeRegistered_ = true;
  manager->RegisterNetTypeNotify(reinterpret_cast<uintptr_t>(this), &m_netTypeNotify);

  CAddrLinkFilter filter;
  std::string filtered = filter.FilterBySessionType(link, m_sessionType);
  const char* useLink = filtered.c_str();
  if (filtered.empty()) {
    // Only the protocol field of each item decides, so a host name that
    // happens to contain "KCP" or "UDP" does not switch the type.
    const int fallback = CAddrLinkFilter::FallbackSessionType(link);
    if (fallback < 0) {
      AVNET_LOG(2, "ERR:CBaseSession::CreateSession Faile to create session,srvaddr[%s] is invalid.\n", link);
      return false;
    }
    m_sessionType = static_cast<uint32_t>(fallback);
    useLink = link;
  }
  const uint16_t id = manager->CreateSessionEx(useLink, static_cast<uint16_t>(m_sessionType), appId, notify,
                                               udpListenId, 0);
  m_sessionId = id;
  if (id == 0) {
    AVNET_LOG(2, "ERR:CBaseSession::CreateSession Faile to create session,\t\t\t\tsessiontype = %d,udp port = %d.\n",
              static_cast<int>(m_sessionType), static_cast<int>(udpListenId));
    return false;
  }
  if (m_bPlatformLogin) manager->SetSessionTimeout(id, kPlatformLoginSessionTimeoutMs);
  return true;
}

void CBaseSession::SetNetcardType(uint16_t sessionId, uint32_t netType) {
  m_NetcardType = netType;
  OnNetcardTypeChanged(netType);
  AVNET_LOG(2, "CBaseSession::SetNetcardType:%d,this:%p,m_NetcardType:%0x\n", static_cast<int>(sessionId),
            static_cast<void*>(this), netType);
}

bool CBaseSession::NetTypeNotifyCallback(uint32_t /*msgId*/, uint32_t /*event*/, uint64_t param,
                                         uint64_t /*reserved*/, void* user) {
  auto* session = static_cast<CBaseSession*>(user);
  if (session != nullptr) session->SetNetcardType(session->GetSessionId(), static_cast<uint32_t>(param));
  return true;
}

uint32_t CBaseSession::IdleClockMs() { return WBASELIB::GetTickMs(); }

void CBaseSession::WakeIdleSchedule() {
  if (m_mode == kSessionModeOwnThread && IsRunning()) PostMsg(kSessionMsgIdleDue, 0, 0);
}

void CBaseSession::RunIdleIfDue() {
  const uint32_t now = IdleClockMs();
  if (now - lastIdleMs_ < IdleIntervalMs()) return;
  lastIdleMs_ = now;
  OnIdle();
}

void CBaseSession::RunIdleNow() {
  lastIdleMs_ = IdleClockMs();
  OnIdle();
}

uint32_t CBaseSession::ThreadProcEx() {
  AVNET_LOG(2, "enter basessession thread");
  WBASE_MSG msg{};
  lastIdleMs_ = IdleClockMs();
  while (!IsStopping()) {
    // Wait no longer than the idle work is due: messages arriving meanwhile
    // do not start the wait again.
    const uint32_t interval = IdleIntervalMs();
    const uint32_t since = IdleClockMs() - lastIdleMs_;
    const uint32_t r = GetMsg(since >= interval ? 0 : interval - since, &msg);
    if (r == WBASELIB::WTHREAD_GETMSG_TIMEOUT) {
      lastIdleMs_ = IdleClockMs();
      OnIdle();
      continue;
    }
    if (r == WBASELIB::WTHREAD_GETMSG_STOP) break;
    do {
      if (msg.id == kSessionMsgEvent) {
        DispatchPendingEvents(static_cast<uint16_t>(msg.lParam));
      } else if (msg.id == kSessionMsgIdleDue) {
        // Work was queued for the idle handler: do it now rather than at the
        // next scheduled run.
        RunIdleNow();
      }
      RunIdleIfDue();
    } while (!IsStopping() && PeekMsg(&msg));
  }
  AVNET_LOG(2, "leave basessession thread");
  return 0;
}

void CBaseSession::DispatchPendingEvents(uint16_t sessionId) {
  // Wait for a creation in progress, so that the id it gets is stored before
  // its events are looked at.
  { std::lock_guard<std::recursive_mutex> barrier(createMu_); }
  ISessionManager2* manager = m_pGlobal != nullptr ? m_pGlobal->m_pSessionManager : nullptr;
  if (manager == nullptr) return;
  // A wake-up left over from a closed session must not pull the events of
  // another object's session that got the same id since.
  while (!IsStopping() && sessionId != 0 && sessionId == m_sessionId.load()) {
    SESSION_EVENT2* event = manager->GetSessionEvent(sessionId);
    if (event == nullptr) break;
    ProcessSessionEvent(event);
    manager->ReleaseSessionEvent(sessionId, event);
    RunIdleIfDue();
  }
}

void CBaseSession::ProcessSessionEvent(SESSION_EVENT2* event) {
  if (event == nullptr) return;
  const uint16_t current = m_sessionId.load();
  if (event->sessionId != current) {
    if (current != 0) {
      AVNET_LOG(2, "ProcessSessionEvent the session id[%d] \t\t\t\t   is not fit %d",
                static_cast<int>(event->sessionId), static_cast<int>(current));
    } else {
      // Holding no id, the object takes nothing: a late event of an earlier
      // session must not attach a fresh object to it.
      AVNET_LOG(2, "ProcessSessionEvent Invalid session event,event sessionid = %d,current sessionid = %d",
                static_cast<int>(event->sessionId), static_cast<int>(current));
    }
    return;
  }
  const uint16_t id = event->sessionId;
  if (event->event == SESSION_EVENT_DATA) {
    OnSessionData(event->data, event->length, id);
    return;
  }
  AVNET_LOG(2, "ProcessSessionEvent Session EventType=%d, SessionId=%d", static_cast<int>(event->event),
            static_cast<int>(id));
  switch (event->event) {
    case SESSION_EVENT_CREATED:
      OnSessionCreated(id);
      break;
    case SESSION_EVENT_CREATE_FAILED:
      OnSessionCreatFailed(id);
      break;
    case SESSION_EVENT_CLOSED:
      OnSessionClosed(id);
      break;
    case SESSION_EVENT_RECONNECTING:
      OnSessionReconnecting(id);
      break;
    case SESSION_EVENT_RECONNECTED:
      OnSessionReconnected(id);
      break;
    case SESSION_EVENT_SEND_READY:
      OnSessionSendComplete();
      break;
    default:
      break;
  }
}

void CBaseSession::OnSessionCreated(uint16_t sessionId) {
  if (sessionId == m_sessionId.load()) {
    AVNET_LOG(2, "OnSessionCreated Session Created,sessionid = %d\n", static_cast<int>(sessionId));
  } else {
    AVNET_LOG(2, "OnSessionCreated:the session id[%d] is not fit %d.\n", static_cast<int>(sessionId),
              static_cast<int>(m_sessionId.load()));
  }
}

void CBaseSession::OnSessionCreatFailed(uint16_t sessionId) {
  if (sessionId != m_sessionId.load()) return;
  CloseSession();
  AVNET_LOG(2, "OnSessionCreatFailed sessionid = %d.\n", static_cast<int>(sessionId));
}

void CBaseSession::OnSessionClosed(uint16_t sessionId) {
  if (sessionId != m_sessionId.load()) return;
  CloseSession();
  AVNET_LOG(2, "OnSessionClosed sessionid = %d", static_cast<int>(sessionId));
}

void CBaseSession::OnSessionReconnecting(uint16_t sessionId) {
  AVNET_LOG(2, "OnSessionReconnecting sessionid = %d", static_cast<int>(sessionId));
}

void CBaseSession::OnSessionReconnected(uint16_t sessionId) {
  AVNET_LOG(2, "OnSessionReconnected sessionid = %d", static_cast<int>(sessionId));
}

// ---------------------------------------------------------------- reconnector

void CReconnectorState::Reset() {
  m_state = kIdle;
  m_established = 0;
}

void CReconnectorState::onConnectStart() {
  AVNET_LOG(2, "CReconnectorState::onConnectStart");
  m_state = kConnecting;
}

void CReconnectorState::onConnectEstablished() {
  AVNET_LOG(2, "CReconnectorState::onConnectEstablished");
  m_state = kConnected;
  m_established = 1;
}

void CReconnectorState::OnConnectFail() {
  AVNET_LOG(2, "CReconnectorState::OnConnectFail");
  if (m_state == kConnecting || m_state == kConnected) m_state = kFailed;
}

bool CReconnectorState::IsFailed() const {
  if (m_limit != 0 && m_established == 0) return false;
  return m_state == kFailed;
}

}  // namespace wmultiavmp
