// Session lifecycle: set-up on either side, states and timers, keep-alive,
// closing, options and the events told to the owner.
#include "wnetwork/netaddr.h"
#include "sessionmanager/wsession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/modulelog.h"
#include "framework/wtime.h"
#include "sessionmanager/dnsresolver.h"
#include "sessionmanager/kcp.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionconnector.h"
#include "sessionmanager/sessionreconnector.h"
#include "sessionmanager/sessionsecurity.h"
#include "wsession_internal.h"

using namespace WNET_NETWORK;

namespace {
SessionTimes g_sessionTimes;
WBASELIB::WLock g_sessionTimesLock;
}  // namespace

SessionTimes GetSessionTimes() {
  WBASELIB::WAutoLock guard(&g_sessionTimesLock);
  return g_sessionTimes;
}

void SetSessionTimes(const SessionTimes& times) {
  WBASELIB::WAutoLock guard(&g_sessionTimesLock);
  g_sessionTimes = times;
}

namespace wsession_detail {
const char* IpText(uint32_t ipNetworkOrder, char* out, size_t size) {
  if (size < static_cast<size_t>(WNET_IPV4_TEXT_LEN)) {
    if (size > 0) out[0] = '\0';
    return out;
  }
  WNET_IpToString(ipNetworkOrder, out);
  return out;
}
}  // namespace wsession_detail

using wsession_detail::IpText;

CWSession::CWSession() { lastAckTime_ = WBASELIB::GetTickMs(); }

CWSession::~CWSession() {
  DeleteLinkThreads();
  ClearAckBuffer();
  FreeKcp();
  ReleaseTimers();
}

CWSession::LinkView CWSession::GetLink() {
  WBASELIB::WAutoLock guard(&linkLock_);
  LinkView l;
  l.sock = sock_;
  l.tcp = onTcp_;
  l.security = security_;
  l.securityType = securityType_;
  l.peerId = peerId_;
  l.version = version_;
  l.remoteIp = remoteIp_;
  l.remotePort = remotePort_;
  l.localIp = localIp_;
  l.localPort = localPort_;
  return l;
}

bool CWSession::IsTcp() {
  WBASELIB::WAutoLock guard(&linkLock_);
  return onTcp_;
}

uint16_t CWSession::GetPeerId() {
  WBASELIB::WAutoLock guard(&linkLock_);
  return peerId_;
}

uint8_t CWSession::GetSecurityType() {
  WBASELIB::WAutoLock guard(&linkLock_);
  return securityType_;
}

bool CWSession::HasKcp() {
  WBASELIB::WAutoLock guard(&kcpLock_);
  return kcp_ != nullptr;
}

IWNetwork* CWSession::Network() const { return context_ != nullptr ? context_->network : nullptr; }
CMsgWriter* CWSession::Writer() const { return context_ != nullptr ? context_->msgWriter : nullptr; }

bool CWSession::Init(CGlobalConfig* context, CSessionEventQueue* eventQueue, const WBASE_NOTIFY* udpSockNotify,
                     const WBASE_NOTIFY* tcpSockNotify, const KvTimerNotify* timerNotify) {
  if (context == nullptr || eventQueue == nullptr) return false;
  context_ = context;
  queue_ = eventQueue;
  if (udpSockNotify != nullptr) udpSockNotify_ = *udpSockNotify;
  if (tcpSockNotify != nullptr) tcpSockNotify_ = *tcpSockNotify;
  if (timerNotify != nullptr) timerNotify_ = *timerNotify;
  if (context->timerManager != nullptr) {
    if (!checkTimer_) checkTimer_ = context->timerManager->CreateTimer();
    if (!heartbeatTimer_) heartbeatTimer_ = context->timerManager->CreateTimer();
    if (!heartbeatTimeoutTimer_) heartbeatTimeoutTimer_ = context->timerManager->CreateTimer();
  }
  reader_.Init(context->memoryAllocator, this);
  lastAckTime_ = WBASELIB::GetTickMs();
  const SessionTimes t = GetSessionTimes();
  sessionTimeout_ = t.defaultSessionTimeout;
  heartbeatTimeout_ = t.heartbeatTimeout;
  return true;
}

void CWSession::SetKcpNotify(const WBASE_NOTIFY* notify) {
  if (notify == nullptr) {
    hasKcpNotify_ = false;
    return;
  }
  kcpNotify_ = *notify;
  hasKcpNotify_ = true;
  WakeKcpFlush();
}

void CWSession::WakeKcpFlush() {
  // The flush thread sleeps while no session runs KCP; a session whose KCP
  // state exists tells it so, and from then on it is updated on every pass.
  WBASELIB::WAutoLock guard(&kcpLock_);
  if (kcp_ != nullptr && hasKcpNotify_) WBASELIB::DeliverNotify(kcpNotify_, SESSION_EVENT_KCP_FLUSH, sessionId_);
}

bool CWSession::Connect(const char* addrLink, uint8_t sessionType, uint16_t appId, const WBASE_NOTIFY* notify,
                        uint32_t udpListenSock, uint8_t shareTcp) {
  if (addrLink == nullptr || notify == nullptr || state_ != SESSION_STATE_CLOSED || context_ == nullptr) return false;
  version_ = kSessionProtocolVersion;
  sessionType_ = sessionType;
  appId_ = appId;
  {
    WBASELIB::WAutoLock guard(&ownerLock_);
    notify_ = *notify;
  }
  accepting_ = false;
  udpListenSock_ = udpListenSock;
  shareTcp_ = shareTcp;
  WBASELIB::WAutoLock threadsGuard(&threadsLock_);
  StopThreads(true);
  delete connector_;
  connector_ = new (std::nothrow) CSessionConnector();
  if (connector_ == nullptr) return false;
  SetState(SESSION_STATE_CONNECTING);
  connector_->Init(context_, static_cast<IConnectorNotify*>(this));
  if (connector_->Start(addrLink, &addrList_, sessionType_, appId_, sessionId_, udpListenSock_, shareTcp_ != 0) == 0) {
    // Without its connector thread the session would wait for ever: report
    // the failure so the owner learns of it.
    OnConnectFailed();
  }
  return true;
}

void CWSession::OnConnected(const ServerAddrEntry& item, ISessionSecurity* security, uint8_t version,
                            uint8_t securityType, uint16_t peerId, uint32_t sock, uint32_t localIp,
                            uint16_t localPort) {
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    onTcp_ = item.addrType == SESSION_LINK_TCP;
    sock_ = sock;
  }
  if (state_ != SESSION_STATE_CONNECTING) {
    // The owner closed the session while the connector was at work.
    CloseSessionSocket();
    return;
  }
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    version_ = std::min<uint8_t>(version, kSessionProtocolVersion);
    security_ = security;
    securityType_ = securityType;
    peerId_ = peerId;
  }
  linkType_ = item.addrType;
  BindLink(item, sock, localIp, localPort);
  // The owner may close the session on its own thread at any moment: a
  // closed session is never brought back to life here.
  if (!OnEstablished(StateBit(SESSION_STATE_CONNECTING))) {
    CloseSessionSocket();
    return;
  }
  const LinkView link = GetLink();
  char lip[16], rip[16];
  WS_LOG(2,
         "Session Created,local sessionid = %d,peer sessionid = %d,sessiontype = %d,tcp = %d,bkcp = %d,\t\t sock = "
         "%d,LocalIP = %s,LocalPort = %d,m_dwLocalIP = %u,RemoteIP = %s,RemotePort = %d\n",
         sessionId_, link.peerId, sessionType_, link.tcp ? 1 : 0, HasKcp() ? 1 : 0, link.sock,
         IpText(link.localIp, lip, sizeof(lip)), link.localPort, link.localIp, IpText(link.remoteIp, rip, sizeof(rip)),
         link.remotePort);
  PostEvent(SESSION_EVENT_CREATED);
}

void CWSession::OnConnectFailed() {
  SetState(SESSION_STATE_CLOSED);
  PostEvent(SESSION_EVENT_CREATE_FAILED);
}

bool CWSession::Accept(uint16_t peerId, uint8_t version, uint8_t sessionType, uint8_t securityType,
                       const WBASE_NOTIFY* notify, bool tcp, uint32_t sock, uint32_t localIp, uint16_t localPort,
                       uint32_t remoteIp, uint16_t remotePort, uint16_t appId) {
  if (state_ != SESSION_STATE_CLOSED || context_ == nullptr) return false;
  ISessionSecurity* security = GetSecurityByType(securityType);
  if (security == nullptr) return false;
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    version_ = std::min<uint8_t>(version, kSessionProtocolVersion);
    peerId_ = peerId;
    securityType_ = securityType;
    security_ = security;
    sock_ = sock;
    onTcp_ = tcp;
    remoteIp_ = remoteIp;
    remotePort_ = remotePort;
    localIp_ = localIp;
    localPort_ = localPort;
  }
  sessionType_ = sessionType;
  if (notify != nullptr) {
    WBASELIB::WAutoLock guard(&ownerLock_);
    notify_ = *notify;
  }
  appId_ = appId;
  accepting_ = true;
  linkType_ = tcp ? SESSION_LINK_TCP : (sessionType == SESSION_TYPE_UDP ? SESSION_LINK_UDP : SESSION_LINK_KCP);
  if (tcp && Network() != nullptr) Network()->SetTcpSockUserData(sock, sessionId_);
  if (!OnEstablished(StateBit(SESSION_STATE_CLOSED))) return false;
  char lip[16], rip[16];
  WS_LOG(2,
         "Accept Session,sessiontype = %d,local sessionid = %d,peer sessionid = %d,tcp = %d,\t\t bkcp = %d,sock = "
         "%d,LocalIP = %s,LocalPort = %d,dwRemoteIP = %s,dwRemotePort = %d\t\t ,AppID = %d,Notify ThreadID = "
         "%d,ThreadMsg = %d.\n",
         sessionType_, sessionId_, peerId_, onTcp_ ? 1 : 0, HasKcp() ? 1 : 0, sock_.load(),
         IpText(localIp_, lip, sizeof(lip)), localPort_, IpText(remoteIp_, rip, sizeof(rip)), remotePort_, appId_,
         static_cast<int>(notify_.target & 0xFFFFFFFFu), static_cast<int>(notify_.target >> 32));
  return true;
}

bool CWSession::OnEstablished(uint32_t fromStates) {
  WBASELIB::WAutoLock stateGuard(&stateLock_);
  if ((StateBit(state_) & fromStates) == 0) return false;
  closedNotified_ = false;
  const uint32_t now = WBASELIB::GetTickMs();
  establishedTime_ = now;
  reader_.SetVersion(version_);
  if (linkType_ == SESSION_LINK_KCP) {
    WBASELIB::WAutoLock guard(&kcpLock_);
    if (kcp_ == nullptr) {
      kcp_ = CreateSessionKcp(this, &CWSession::KcpOutput, now);
      kcpLastUpdate_ = now;
      kcpNextUpdate_ = now;
      WakeKcpFlush();
    }
  }
  const uint32_t floor = GetSessionTimes().minSessionTimeout;
  if (sessionTimeout_ < floor) sessionTimeout_ = floor;
  RecomputeReconnectTimeout();
  return SetState(SESSION_STATE_CONNECTED, fromStates);
}

void CWSession::RecomputeReconnectTimeout() {
  // The owner's thread sets the timeout while the establishing thread
  // reads it: one computation at a time.
  WBASELIB::WAutoLock guard(&stateLock_);
  const uint32_t floor = GetSessionTimes().minReconnectTimeout;
  const uint64_t t = sessionTimeout_;
  if (sessionType_ != SESSION_TYPE_TCP && version_ == 3) {
    reconnectTimeout_ = t > 30002 ? static_cast<uint32_t>(t / 3) : floor;
  } else {
    const uint64_t three = std::min<uint64_t>(3 * t, 0xFFFFFFFFu);
    reconnectTimeout_ = three > floor ? static_cast<uint32_t>(three) : floor;
  }
}

bool CWSession::SetState(uint32_t state, uint32_t fromStates) {
  WBASELIB::WAutoLock guard(&stateLock_);
  const uint32_t old = state_;
  if ((StateBit(old) & fromStates) == 0) return false;
  if (old == state) return true;
  state_ = state;
  const SessionTimes t = GetSessionTimes();
  if (old == SESSION_STATE_CONNECTED) {
    fastHeartbeat_ = false;
    if (heartbeatTimer_) heartbeatTimer_->KillTimer();
    if (heartbeatTimeoutTimer_) heartbeatTimeoutTimer_->KillTimer();
    heartbeatArmed_ = false;
  }
  if (state == SESSION_STATE_CONNECTED) {
    fastHeartbeat_ = false;
    if (heartbeatTimer_) heartbeatTimer_->SetTimer(KV_TIMER_PERIODIC, t.heartbeatPeriod, timerNotify_);
    lastHeard_ = WBASELIB::GetTickMs();
    if (checkTimer_ && !checkTimer_->IsActive()) checkTimer_->SetTimer(KV_TIMER_PERIODIC, t.checkPeriod, timerNotify_);
  } else if (state == SESSION_STATE_CLOSED) {
    // A session its owner already closed has left nobody but its check timer
    // to report it finished; that tick stops the timer itself.
    if (checkTimer_ && !closing_) checkTimer_->KillTimer();
  } else {
    if (checkTimer_ && !checkTimer_->IsActive()) checkTimer_->SetTimer(KV_TIMER_PERIODIC, t.checkPeriod, timerNotify_);
  }
  return true;
}

void CWSession::KillTimers() {
  if (checkTimer_) checkTimer_->KillTimer();
  if (heartbeatTimer_) heartbeatTimer_->KillTimer();
  if (heartbeatTimeoutTimer_) heartbeatTimeoutTimer_->KillTimer();
  heartbeatArmed_ = false;
  fastHeartbeat_ = false;
}

bool CWSession::OnTimer(uint32_t timerId) {
  if (checkTimer_ && checkTimer_->IsMyId(timerId)) {
    if (state_ == SESSION_STATE_CONNECTED) SendDataAck();
    return CheckSessionTimeout();
  }
  if (heartbeatTimer_ && heartbeatTimer_->IsMyId(timerId)) {
    OnHeartbeatTimer();
    return true;
  }
  if (heartbeatTimeoutTimer_ && heartbeatTimeoutTimer_->IsMyId(timerId)) {
    OnHeartbeatTimeout();
    return true;
  }
  return true;
}

bool CWSession::CheckSessionTimeout() {
  const uint32_t now = WBASELIB::GetTickMs();
  const SessionTimes t = GetSessionTimes();
  const uint32_t state = state_;
  if (closing_) {
    if (state == SESSION_STATE_CLOSED || AckBufferBytes() == 0 || Elapsed(now, closingTime_) >= sessionTimeout_ / 2) {
      SendBye();
      WS_LOG(2,
             "CheckSessionTimeout, close applayerclosed session, sessionid = %d, session state = %d ackbuffer size = "
             "%d.\n",
             sessionId_, state, AckBufferBytes());
      if (checkTimer_) checkTimer_->KillTimer();
      return false;
    }
  }
  if (state == SESSION_STATE_WAIT_PEER && Elapsed(now, disconnectTime_) >= reconnectTimeout_) {
    WS_LOG(2, "Session disconnect timeout,so close session,sessionid = %d.\n", sessionId_);
    OnSessionClosed();
    return false;
  }
  if (state == SESSION_STATE_CLOSED && !closedNotified_) {
    OnSessionClosed();
    return false;
  }
  if (state == SESSION_STATE_CONNECTED) {
    DeleteFinishedThreads();
    const uint32_t elapsed = Elapsed(now, windowStart_);
    if (elapsed >= t.statisticsWindow) {
      const double kbps = static_cast<double>(recvBytes_.load()) * 8.0 / static_cast<double>(elapsed);
      IWNetwork* net = Network();
      const LinkView link = GetLink();
      if (!link.tcp && kbps >= 500.0 && net != nullptr && link.sock != 0) {
        int32_t size = 0;
        uint32_t len = sizeof(size);
        if (net->GetUdpSockOpt(link.sock, 8200, &size, &len) == 0 && size < 65536) {
          int32_t wanted = 65536;
          uint32_t wlen = sizeof(wanted);
          net->SetUdpSockOpt(link.sock, 8200, &wanted, &wlen);
          WS_LOG(2,
                 "Adjust session sock sorecvbuffer,sessionid = %d,sock = %d,recvbitrate = %.2fkbps,\t\t\t\t\t\t old "
                 "size = %d,current size = %d.\n",
                 sessionId_, link.sock, kbps, size, wanted);
        }
      }
      recvPackets_ = 0;
      recvBytes_ = 0;
      sentPackets_ = 0;
      sentBytes_ = 0;
      windowStart_ = now;
    }
    if (sessionType_ == SESSION_TYPE_TCP && IsBlocked() &&
        Elapsed(now, lastSendTime_) >= sessionTimeout_ + t.ackTimeoutExtra) {
      WS_LOG(4, "ERROR:Session last recv ack timeout,so clear ack buffer,ack count = %d.\n",
             static_cast<int>(AckBufferCount()));
      OnDisconnect();
      return true;
    }
    if (accepting_ && !firstData_ && Elapsed(now, establishedTime_) >= sessionTimeout_) {
      WS_LOG(2, "Session first recv timeout,so close session,sessionid = %d.\n", sessionId_);
      OnSessionClosed();
      return false;
    }
  }
  return true;
}

void CWSession::OnSessionClosed() {
  if (state_ == SESSION_STATE_CLOSED && closedNotified_) return;
  SetState(SESSION_STATE_CLOSED);
  // A finished session keeps no socket: the peer learns of the end by the
  // closed connection instead of waiting for its own time-outs.
  CloseSessionSocket();
  // The reconnector and the check timer may both find the session finished:
  // whoever takes the flag first tells the owner, once.
  if (closedNotified_.exchange(true)) return;
  if (!closing_ && !PostEvent(SESSION_EVENT_CLOSED)) closedNotified_ = false;
}

void CWSession::SendBye() {
  CMsgWriter* writer = Writer();
  const LinkView link = GetLink();
  if (state_ != SESSION_STATE_CLOSED && link.sock != 0 && writer != nullptr) {
    const int count = link.tcp ? 1 : 3;
    for (int i = 0; i < count; ++i)
      writer->WriteBye(link.peerId, link.version, link.sock, link.tcp, link.remoteIp, link.remotePort);
    WS_LOG(2, "Send Session Bye,sessionid = %d,dstsessionid = %d.\n", sessionId_, link.peerId);
  }
  closedNotified_ = true;
  SetState(SESSION_STATE_CLOSED);
  CloseSessionSocket();
}

void CWSession::OnByeReceived() {
  if (state_ == SESSION_STATE_CLOSED) return;
  WS_LOG(2, "Receive Session Bye,sessionid = %d,dstsessionid = %d.\n", sessionId_, GetPeerId());
  OnSessionClosed();
}

void CWSession::CloseSessionSocket() {
  uint32_t s = 0;
  bool tcp = false;
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    s = sock_.exchange(0);
    tcp = onTcp_;
  }
  if (s == 0) return;
  IWNetwork* net = Network();
  if (net != nullptr) {
    if (tcp) {
      net->CloseTcpSock(s);
    } else if (!accepting_ && s != udpListenSock_) {
      net->CloseUdpSock(s);
    }
  }
  WS_LOG(2, "Close Session Socket,sessionid = %d,sock = %d,tcp = %d.\n", sessionId_, s, tcp ? 1 : 0);
}

bool CWSession::Close() {
  StopThreads(false);
  queue_ = nullptr;
  if (sessionType_ == SESSION_TYPE_TCP && IsTcp() && state_ != SESSION_STATE_CLOSED && AckBufferCount() > 0) {
    if (closing_) return false;
    closing_ = true;
    closingTime_ = WBASELIB::GetTickMs();
    closedNotified_ = true;
    {
      WBASELIB::WAutoLock guard(&ownerLock_);
      notify_ = WBASE_NOTIFY{};
    }
    WS_LOG(2, "Pre close reliable session, sessionid = %d, sock = %d, ackbuffer size = %d.\n", sessionId_,
           sock_.load(), AckBufferBytes());
    return false;
  }
  SendBye();
  return true;
}

void CWSession::StopThreads(bool wait) {
  WBASELIB::WAutoLock guard(&threadsLock_);
  if (connector_ != nullptr) {
    if (wait) {
      connector_->Stop();
    } else {
      connector_->SignalStop();
    }
  }
  if (reconnector_ != nullptr) {
    if (wait) {
      reconnector_->Stop();
    } else {
      reconnector_->SignalStop();
    }
  }
}

void CWSession::DeleteFinishedThreads() {
  // Only a clean-up on the manager's tick: while another thread is starting
  // or stopping them, the next tick does it instead of waiting here.
  if (!threadsLock_.TryLock()) return;
  if (connector_ != nullptr && !connector_->IsRunning()) {
    connector_->Stop();
    delete connector_;
    connector_ = nullptr;
  }
  if (reconnector_ != nullptr && !reconnector_->IsRunning()) {
    reconnector_->Stop();
    delete reconnector_;
    reconnector_ = nullptr;
  }
  threadsLock_.Unlock();
}

void CWSession::OnPeerAlive() {
  lastHeard_ = WBASELIB::GetTickMs();
  if (heartbeatArmed_) {
    if (heartbeatTimeoutTimer_) heartbeatTimeoutTimer_->KillTimer();
    // The next heartbeat must arm the answer wait again, or a peer that falls
    // silent later would never be noticed.
    heartbeatArmed_ = false;
  }
  if (fastHeartbeat_) {
    if (heartbeatTimer_) heartbeatTimer_->SetTimer(KV_TIMER_PERIODIC, GetSessionTimes().heartbeatPeriod, timerNotify_);
    fastHeartbeat_ = false;
  }
}

void CWSession::OnHeartbeatTimer() {
  if (state_ != SESSION_STATE_CONNECTED) return;
  WriteSessionHeartbeat();
  if (!heartbeatArmed_) {
    if (heartbeatTimeoutTimer_)
      heartbeatTimeoutTimer_->SetTimer(KV_TIMER_ONESHOT, GetSessionTimes().heartbeatAnswerWait, timerNotify_);
    heartbeatArmed_ = true;
  }
}

void CWSession::OnHeartbeatTimeout() {
  heartbeatArmed_ = false;
  if (state_ != SESSION_STATE_CONNECTED) return;
  const SessionTimes t = GetSessionTimes();
  if (Elapsed(WBASELIB::GetTickMs(), lastHeard_) > t.heartbeatTimeout) {
    WS_LOG(2, "Heartbeat timeout, so disconnect session[%d].\n", sessionId_);
    OnDisconnect();
    return;
  }
  if (!fastHeartbeat_) {
    if (heartbeatTimer_) heartbeatTimer_->SetTimer(KV_TIMER_PERIODIC, t.fastHeartbeatPeriod, timerNotify_);
    fastHeartbeat_ = true;
  }
}

void CWSession::WriteSessionHeartbeat() {
  CMsgWriter* writer = Writer();
  const LinkView l = GetLink();
  const HRESULT hr = writer != nullptr
                         ? writer->WriteHeartbeat(l.peerId, l.version, l.sock, l.tcp, l.remoteIp, l.remotePort)
                         : E_POINTER;
  if (hr != S_OK) {
    WS_LOG(2, "WriteSessionHeartbeat failed,sessionid = %d,sock = %d,hr = %08x.\n", sessionId_, l.sock,
           static_cast<uint32_t>(hr));
  }
}

void CWSession::WriteSessionHeartbeatAck() {
  CMsgWriter* writer = Writer();
  const LinkView l = GetLink();
  const HRESULT hr = writer != nullptr
                         ? writer->WriteHeartbeatAck(l.peerId, l.version, l.sock, l.tcp, l.remoteIp, l.remotePort)
                         : E_POINTER;
  if (hr != S_OK) {
    WS_LOG(2, "WriteSessionHeartbeatAck failed,sessionid = %d,sock = %d,hr = %08x.\n", sessionId_, l.sock,
           static_cast<uint32_t>(hr));
  }
}

void CWSession::OnHeartbeat() {
  if (state_ != SESSION_STATE_CONNECTED || version_ < 3) return;
  OnPeerAlive();
  WriteSessionHeartbeatAck();
}

SESSION_EVENT2* CWSession::AllocEvent() { return context_ != nullptr ? context_->AllocSessionEvent() : nullptr; }

bool CWSession::PushEvent(SESSION_EVENT2* event) {
  event->sessionId = sessionId_;
  {
    WBASELIB::WAutoLock guard(&ownerLock_);
    event->param1 = param1_;
    event->param2 = param2_;
  }
  const uint32_t eventId = event->event;
  CSessionEventQueue* q = queue_;
  if (q == nullptr) {
    WS_LOG(2, "Failed to push event to null queue,sessionid = %d,event = %d.\n", sessionId_, eventId);
    context_->FreeSessionEvent(event);
    return false;
  }
  uint32_t count = 0;
  // TCP data was acknowledged to the peer and every other event tells of a
  // change the owner must see: both are kept when the queue is full. A
  // datagram's data is dropped then, as a full socket would drop it.
  const bool keep = eventId != SESSION_EVENT_DATA || event->tcp != 0;
  if (!q->PushEvent(event, keep, &count)) {
    WS_LOG(2, "Failed to push event to queue,sessionid = %d,event = %d,queue msg count = %d.\n", sessionId_, eventId,
           q->Count());
    context_->FreeSessionEvent(event);
    return false;
  }
  // The record may already be in the owner's hands: only the id is used now.
  if (!context_->runserver || count == 1) NotifySessionEvent(eventId);
  return true;
}

void CWSession::NotifySessionEvent(uint32_t eventId) {
  WBASE_NOTIFY notify{};
  {
    WBASELIB::WAutoLock guard(&ownerLock_);
    notify = notify_;
  }
  if (!WBASELIB::DeliverNotify(notify, eventId, sessionId_)) {
    WS_LOG(2, "Failed to notify session event,sessionid = %d,event = %d,\n", sessionId_, eventId);
  }
}

bool CWSession::PostEvent(uint32_t eventId) {
  if (closing_) return true;
  SESSION_EVENT2* event = AllocEvent();
  if (event == nullptr) return false;
  event->event = eventId;
  return PushEvent(event);
}

HRESULT CWSession::GetSessionInfo(SESSION_INFO* info) {
  if (info == nullptr) return E_POINTER;
  const LinkView l = GetLink();
  info->sessionType = sessionType_;
  info->tcp = l.tcp ? 1 : 0;
  info->localIp = l.localIp;
  info->localPort = l.localPort;
  info->remoteIp = l.remoteIp;
  info->remotePort = l.remotePort;
  info->state = state_;
  return S_OK;
}

HRESULT CWSession::SetSessionNotify(const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return E_POINTER;
  {
    WBASELIB::WAutoLock guard(&ownerLock_);
    notify_ = *notify;
  }
  WS_LOG(2, "Set Session Notify,sessionid = %d,ThreadID = %d,ThreadMsg = %d.\n", sessionId_,
         static_cast<int>(notify->target & 0xFFFFFFFFu), static_cast<int>(notify->target >> 32));
  return S_OK;
}

void CWSession::SetSessionParam(uint64_t param1, uint64_t param2) {
  WBASELIB::WAutoLock guard(&ownerLock_);
  param1_ = param1;
  param2_ = param2;
}

void CWSession::GetSessionParam(uint64_t* param1, uint64_t* param2) {
  WBASELIB::WAutoLock guard(&ownerLock_);
  if (param1 != nullptr) *param1 = param1_;
  if (param2 != nullptr) *param2 = param2_;
}

void CWSession::SetSessionTimeout(uint32_t ms) {
  const uint32_t floor = GetSessionTimes().minSessionTimeout;
  sessionTimeout_ = ms <= floor ? floor : ms;
  RecomputeReconnectTimeout();
}

namespace {
// Network option behind a session option; 0 when it is the session's own.
uint32_t SocketOptionOf(uint32_t option) {
  switch (option) {
    case SESSION_OPT_SNDBUF:
      return 8199;
    case SESSION_OPT_SENDQUEUE_LIMIT:
      return 8192;
    case SESSION_OPT_RCVBUF:
      return 8200;
    case SESSION_OPT_RECVBUF_SIZE:
      return 8193;
    default:
      return 0;
  }
}
}  // namespace

HRESULT CWSession::SetSessionOption(uint32_t option, const void* value, uint32_t len) {
  if (closing_) return E_FAIL;
  if (value == nullptr) return E_INVALIDARG;
  if (option == SESSION_OPT_SEND_WINDOW || option == SESSION_OPT_TIMEOUT) {
    if (len != 4) return S_OK;
    uint32_t v = 0;
    std::memcpy(&v, value, 4);
    if (option == SESSION_OPT_SEND_WINDOW) {
      sendWindow_ = v;
    } else {
      SetSessionTimeout(v);
    }
    return S_OK;
  }
  const uint32_t netOption = SocketOptionOf(option);
  if (netOption == 0) return S_OK;
  IWNetwork* net = Network();
  const LinkView link = GetLink();
  const uint32_t s = link.sock;
  if (net == nullptr || s == 0) return S_OK;
  uint32_t v = 0;
  std::memcpy(&v, value, std::min<uint32_t>(len, 4));
  uint32_t l = len;
  const uint32_t r = link.tcp ? net->SetTcpSockOpt(s, netOption, &v, &l) : net->SetUdpSockOpt(s, netOption, &v, &l);
  return r == 0 ? S_OK : E_FAIL;
}

HRESULT CWSession::GetSessionOption(uint32_t option, void* value, uint32_t* len) {
  if (closing_) return E_FAIL;
  if (value == nullptr || len == nullptr) return E_INVALIDARG;
  if (option == SESSION_OPT_SEND_WINDOW || option == SESSION_OPT_TIMEOUT) {
    if (*len != 4) return S_OK;
    const uint32_t v = option == SESSION_OPT_SEND_WINDOW ? sendWindow_ : sessionTimeout_;
    std::memcpy(value, &v, 4);
    return S_OK;
  }
  const uint32_t netOption = SocketOptionOf(option);
  if (netOption == 0) return S_OK;
  IWNetwork* net = Network();
  const LinkView link = GetLink();
  const uint32_t s = link.sock;
  if (net == nullptr || s == 0) return S_OK;
  const uint32_t r = link.tcp ? net->GetTcpSockOpt(s, netOption, value, len) : net->GetUdpSockOpt(s, netOption, value, len);
  return r == 0 ? S_OK : E_FAIL;
}

void CWSession::OnUdpSockClosed(uint32_t sock) {
  bool mine = false;
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    mine = sock != 0 && sock == sock_ && !onTcp_;
    if (mine) sock_ = 0;
  }
  if (mine) {
    WS_LOG(2, "Udp sock closed,so session disconnect,sessionid = %d,sock = %d,\n", sessionId_, sock);
    OnDisconnect();
  }
  if (sock != 0 && sock == udpListenSock_) udpListenSock_ = 0;
}

void CWSession::OnTcpSockClosed(uint32_t sock) {
  bool mine = false;
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    mine = sock != 0 && sock == sock_ && onTcp_;
    if (mine) sock_ = 0;
  }
  if (mine) {
    WS_LOG(2, "tcp sock closed,so session disconnect,sessionid = %d,sock = %d,\n", sessionId_, sock);
    OnDisconnect();
  }
}

void CWSession::OnReconnectFailed() { OnSessionClosed(); }

void CWSession::DeleteLinkThreads() {
  WBASELIB::WAutoLock guard(&threadsLock_);
  StopThreads(true);
  delete connector_;
  connector_ = nullptr;
  delete reconnector_;
  reconnector_ = nullptr;
}

void CWSession::ReleaseTimers() {
  if (context_ == nullptr || context_->timerManager == nullptr) return;
  KillTimers();
  if (checkTimer_) context_->timerManager->ReleaseTimer(checkTimer_);
  if (heartbeatTimer_) context_->timerManager->ReleaseTimer(heartbeatTimer_);
  if (heartbeatTimeoutTimer_) context_->timerManager->ReleaseTimer(heartbeatTimeoutTimer_);
}

void CWSession::Reset() {
  DeleteLinkThreads();
  if (state_ != SESSION_STATE_CLOSED) SendBye();
  CloseSessionSocket();
  ClearAckBuffer();
  reader_.Reset();
  {
    // Acknowledgements held for the last link mean nothing to the next one.
    WBASELIB::WAutoLock sending(&ackSendLock_);
    heldAcks_ = AckBatch{};
  }
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    security_ = nullptr;
  }
  ReleaseTimers();
  checkTimer_.reset();
  heartbeatTimer_.reset();
  heartbeatTimeoutTimer_.reset();
  FreeKcp();

  const SessionTimes t = GetSessionTimes();
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    peerId_ = 0;
    securityType_ = 0;
    version_ = kSessionProtocolVersion;
    onTcp_ = false;
    sock_ = 0;
    remoteIp_ = 0;
    remotePort_ = 0;
    localIp_ = 0;
    localPort_ = 0;
  }
  appId_ = 0;
  sessionType_ = 0;
  accepting_ = false;
  linkType_ = SESSION_LINK_TCP;
  udpListenSock_ = 0;
  shareTcp_ = 0;
  addrList_.clear();
  lastItem_ = ServerAddrEntry{};
  {
    WBASELIB::WAutoLock guard(&ownerLock_);
    notify_ = WBASE_NOTIFY{};
    param1_ = 0;
    param2_ = 0;
  }
  queue_ = nullptr;
  hasKcpNotify_ = false;
  state_ = SESSION_STATE_CLOSED;
  sessionTimeout_ = t.defaultSessionTimeout;
  heartbeatTimeout_ = t.heartbeatTimeout;
  reconnectTimeout_ = 180000;
  fastHeartbeat_ = false;
  heartbeatArmed_ = false;
  lastHeard_ = 0;
  establishedTime_ = 0;
  disconnectTime_ = 0;
  closing_ = false;
  closingTime_ = 0;
  closedNotified_ = true;
  firstData_ = false;
  recvPackets_ = 0;
  recvBytes_ = 0;
  sentPackets_ = 0;
  sentBytes_ = 0;
  windowStart_ = 0;
  sendWindow_ = SESSION_DEFAULT_SEND_WINDOW;
  sendSeq_ = 0;
  unsent_ = 0;
  sendBlocked_ = false;
  queueFull_ = false;
  blockedCount_ = 0;
  blockedLogTime_ = 0;
  lastRecvSeq_ = 0xFFFF;
  peerAckSeq_ = 0;
  unackedRecv_ = 0;
  lastAckTime_ = WBASELIB::GetTickMs();
  lastSendTime_ = 0;
  haveUdpSeq_ = false;
  lastUdpSeq_ = 0;
  kcpNextUpdate_ = 0;
  kcpLastUpdate_ = 0;
  context_ = nullptr;
}
