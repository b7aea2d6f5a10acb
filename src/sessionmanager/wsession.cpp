// Session lifecycle: set-up on either side, states and timers, closing and
// reset.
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
// Timing settings shared by all sessions. Readers take a whole copy under the lock, so one
// computation never mixes old and new values. A change does not reach timers already armed, nor
// the time-outs a session copied in Init or Reset.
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
// Returns out itself, so the call can stand directly among log arguments; two addresses in one log
// line need two buffers. A buffer shorter than WNET_IPV4_TEXT_LEN yields an empty text, and one of
// size 0 is not written to at all.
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

// The link threads go first because they call back into this object. After a Reset the context is
// gone and the timers are already given back, so ReleaseTimers then does nothing.
CWSession::~CWSession() {
  DeleteLinkThreads();
  ClearAckBuffer();
  FreeKcp();
  ReleaseTimers();
}

// Copies the whole link under one lock, so that socket, key and address belong together even while
// a reconnection replaces them. The copy can be out of date as soon as it is returned; code that
// must not lose the race takes its own lock or compares the socket again.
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

// The answer holds only for the moment of the call. Code that goes on to use kcp_ takes the lock
// and tests the pointer again.
bool CWSession::HasKcp() {
  WBASELIB::WAutoLock guard(&kcpLock_);
  return kcp_ != nullptr;
}

// Null before Init and after Reset, so callers test the result before using it.
IWNetwork* CWSession::Network() const { return context_ != nullptr ? context_->network : nullptr; }
CMsgWriter* CWSession::Writer() const { return context_ != nullptr ? context_->msgWriter : nullptr; }

// Must run before Connect or Accept, which refuse a session without a context, and again after
// each Reset. The notifications are copied, so the caller's structures may go away. Without a
// timer manager the session simply has no timers, which is why their uses test the pointers.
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

// True means only that the attempt was taken on. The outcome arrives later as
// SESSION_EVENT_CREATED or SESSION_EVENT_CREATE_FAILED, and the latter also covers a connector
// that could not start. False leaves the state closed and posts no event.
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
  // StopThreads takes the same lock again on this thread, so threadsLock_ has to be re-entrant. It
  // stays held until the new connector is started, so that no clean-up deletes the connector
  // halfway.
  WBASELIB::WAutoLock threadsGuard(&threadsLock_);
  StopThreads(true);
  delete connector_;
  connector_ = new (std::nothrow) CSessionConnector();
  if (connector_ == nullptr) return false;
  // Set before the connector starts: it may finish before Start returns, and OnConnected gives up
  // a link that arrives in another state.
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
    // The socket is recorded before the state is examined, because CloseSessionSocket closes only
    // what sock_ holds. A connection that comes too late would otherwise stay open.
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
    // Both sides speak the lower of the two versions: a peer at 2 keeps the session at 2 even if
    // this side knows a higher one.
    version_ = std::min<uint8_t>(version, kSessionProtocolVersion);
    security_ = security;
    securityType_ = securityType;
    peerId_ = peerId;
  }
  // Needed before OnEstablished, which decides by the link type whether to create the KCP object.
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
  // Posted only once the state is connected, since SendData fails while connecting and the owner
  // may send as soon as it sees the event.
  PostEvent(SESSION_EVENT_CREATED);
}

void CWSession::OnConnectFailed() {
  SetState(SESSION_STATE_CLOSED);
  PostEvent(SESSION_EVENT_CREATE_FAILED);
}

// Takes over a link the peer opened. An unknown security type is refused before any field changes.
// No created event is posted on this side: the caller learns the result from the return value.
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
  // The TCP flag decides first. Over UDP, a session of type SESSION_TYPE_UDP sends plain datagrams
  // and other types run through KCP, so a SESSION_TYPE_TCP session accepted on a UDP socket gets
  // its reliability from there.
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

// Enters the connected state only from one of the states in the mask. The state lock is held from
// the check to the final SetState, so a close on another thread comes wholly before, and is
// respected, or wholly after. SetState and RecomputeReconnectTimeout lock it again, which needs a
// re-entrant lock.
bool CWSession::OnEstablished(uint32_t fromStates) {
  WBASELIB::WAutoLock stateGuard(&stateLock_);
  if ((StateBit(state_) & fromStates) == 0) return false;
  // Reset leaves this true; clearing it lets the end of this connection be reported to the owner.
  closedNotified_ = false;
  const uint32_t now = WBASELIB::GetTickMs();
  establishedTime_ = now;
  reader_.SetVersion(version_);
  if (linkType_ == SESSION_LINK_KCP) {
    WBASELIB::WAutoLock guard(&kcpLock_);
    // Created once per session life. ResumeSession does not come through here, so the KCP state
    // and its unacknowledged data survive a reconnection.
    if (kcp_ == nullptr) {
      kcp_ = CreateSessionKcp(this, &CWSession::KcpOutput, now);
      kcpLastUpdate_ = now;
      kcpNextUpdate_ = now;
      WakeKcpFlush();
    }
  }
  const uint32_t floor = GetSessionTimes().minSessionTimeout;
  // Raised to the minimum first, because the reconnect time-out on the next line is derived from
  // it.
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
  // In this case a session time-out of 90000 gives 30000 and 30003 gives 10001, while 30002 or
  // less takes the configured minimum.
  if (sessionType_ != SESSION_TYPE_TCP && version_ == 3) {
    reconnectTimeout_ = t > 30002 ? static_cast<uint32_t>(t / 3) : floor;
  } else {
    // Three times the session time-out, but at least the minimum: 60000 gives 180000 if the
    // minimum is lower. The product is formed in 64 bits, so 2000000000 is capped at 4294967295
    // instead of wrapping.
    const uint64_t three = std::min<uint64_t>(3 * t, 0xFFFFFFFFu);
    reconnectTimeout_ = three > floor ? static_cast<uint32_t>(three) : floor;
  }
}

// Compares and changes the state in one step, so of two threads leaving the same state only one
// succeeds if the mask excludes the new state. False means the current state is not in the mask.
// Asking for the current state returns true and leaves the timers alone.
bool CWSession::SetState(uint32_t state, uint32_t fromStates) {
  WBASELIB::WAutoLock guard(&stateLock_);
  const uint32_t old = state_;
  if ((StateBit(old) & fromStates) == 0) return false;
  if (old == state) return true;
  state_ = state;
  const SessionTimes t = GetSessionTimes();
  // Heartbeats belong to a working link: any way out of the connected state stops both timers, and
  // entering it starts the periodic one afresh.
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
    // The check timer also runs while connecting, waiting for the peer or reconnecting, so those
    // states can time out. One already active is not set again, which would restart its period.
    if (checkTimer_ && !checkTimer_->IsActive()) checkTimer_->SetTimer(KV_TIMER_PERIODIC, t.checkPeriod, timerNotify_);
  }
  return true;
}

// Stops the timers but keeps the objects, so SetState can arm them again; ReleaseTimers is what
// gives them back.
void CWSession::KillTimers() {
  if (checkTimer_) checkTimer_->KillTimer();
  if (heartbeatTimer_) heartbeatTimer_->KillTimer();
  if (heartbeatTimeoutTimer_) heartbeatTimeoutTimer_->KillTimer();
  heartbeatArmed_ = false;
  fastHeartbeat_ = false;
}

// Only the check timer can yield something other than true, namely the result of
// CheckSessionTimeout. An id that belongs to none of the timers is ignored.
bool CWSession::OnTimer(uint32_t timerId) {
  if (checkTimer_ && checkTimer_->IsMyId(timerId)) {
    // SendDataAck holds back one or two packets until the acknowledgement interval has passed. If
    // the peer then falls silent, no further packet triggers it, and this tick sends the
    // remainder.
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

void CWSession::OnSessionClosed() {
  // Closed but not yet reported passes this test, so a call after a failed post can try again.
  if (state_ == SESSION_STATE_CLOSED && closedNotified_) return;
  SetState(SESSION_STATE_CLOSED);
  // A finished session keeps no socket: the peer learns of the end by the
  // closed connection instead of waiting for its own time-outs.
  CloseSessionSocket();
  // The reconnector and the check timer may both find the session finished:
  // whoever takes the flag first tells the owner, once.
  if (closedNotified_.exchange(true)) return;
  // A closing session has no owner left to tell. If the event cannot be posted, the flag is given
  // back for the next attempt.
  if (!closing_ && !PostEvent(SESSION_EVENT_CLOSED)) closedNotified_ = false;
}

// Ends the session from this side, without an event to the owner. The bye has to be written before
// the socket is closed, and only a session that is not closed and still has a socket sends one.
void CWSession::SendBye() {
  CMsgWriter* writer = Writer();
  const LinkView link = GetLink();
  if (state_ != SESSION_STATE_CLOSED && link.sock != 0 && writer != nullptr) {
    // A datagram can get lost and nothing repeats a bye, so three go out over UDP; TCP needs one.
    const int count = link.tcp ? 1 : 3;
    for (int i = 0; i < count; ++i)
      writer->WriteBye(link.peerId, link.version, link.sock, link.tcp, link.remoteIp, link.remotePort);
    WS_LOG(2, "Send Session Bye,sessionid = %d,dstsessionid = %d.\n", sessionId_, link.peerId);
  }
  // Set ahead of the state, so that an OnSessionClosed running meanwhile on another thread finds
  // the flag taken and posts nothing.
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
    // The exchange hands the socket to one caller only; a second call finds 0 and returns, so the
    // socket is not closed twice.
    s = sock_.exchange(0);
    tcp = onTcp_;
  }
  if (s == 0) return;
  IWNetwork* net = Network();
  if (net != nullptr) {
    if (tcp) {
      net->CloseTcpSock(s);
    } else if (!accepting_ && s != udpListenSock_) {
      // Only a UDP socket opened for this session is closed. An accepted session and one using the
      // shared listening socket leave it open, since others receive on it.
      net->CloseUdpSock(s);
    }
  }
  WS_LOG(2, "Close Session Socket,sessionid = %d,sock = %d,tcp = %d.\n", sessionId_, s, tcp ? 1 : 0);
}

// True means the session is finished. False means it lingers with reliable data unacknowledged and
// must be kept: AfterAck sends the bye once the buffer is empty. Calling again while it lingers
// returns false and does not restart the closing time.
bool CWSession::Close() {
  // The threads are only told to stop; their objects remain until DeleteFinishedThreads or
  // DeleteLinkThreads removes them.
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
  // The lock was taken by hand, so every path from here must reach the Unlock at the end.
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

// The pointers are cleared after deletion, so the destructor may run this again after a Reset.
void CWSession::DeleteLinkThreads() {
  WBASELIB::WAutoLock guard(&threadsLock_);
  StopThreads(true);
  delete connector_;
  connector_ = nullptr;
  delete reconnector_;
  reconnector_ = nullptr;
}

// Needs the context, so Reset has to call it before clearing context_. The timer pointers stay set
// here; Reset drops them itself.
void CWSession::ReleaseTimers() {
  if (context_ == nullptr || context_->timerManager == nullptr) return;
  KillTimers();
  if (checkTimer_) context_->timerManager->ReleaseTimer(checkTimer_);
  if (heartbeatTimer_) context_->timerManager->ReleaseTimer(heartbeatTimer_);
  if (heartbeatTimeoutTimer_) context_->timerManager->ReleaseTimer(heartbeatTimeoutTimer_);
}

// Returns the object to its unused state for another Init, keeping only its session id. Order
// matters: threads end first so none can deliver a new link, the bye goes out while the link and
// the writer are still there, and the context is cleared last.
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
  // Written directly rather than through SetState, as the timers it would stop have already been
  // released.
  state_ = SESSION_STATE_CLOSED;
  sessionTimeout_ = t.defaultSessionTimeout;
  heartbeatTimeout_ = t.heartbeatTimeout;
  // Holds only until OnEstablished computes the real value from the session time-out.
  reconnectTimeout_ = 180000;
  fastHeartbeat_ = false;
  heartbeatArmed_ = false;
  lastHeard_ = 0;
  establishedTime_ = 0;
  disconnectTime_ = 0;
  closing_ = false;
  closingTime_ = 0;
  // An unused session has no end to report.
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
  // One before the first sequence number: 0xFFFF plus 1 wraps to 0 in 16 bits, where sendSeq_
  // starts. A side that has received nothing therefore reports 0xFFFF when reconnecting, and
  // AckInSentWindow accepts that while sendSeq_ is 0 and the buffer is empty.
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
