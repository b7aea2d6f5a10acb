// Disconnection and reconnection: a lost link, the reconnect request of the
// peer, adopting its new socket and resuming the data.
#include <algorithm>
#include <cstring>
#include <new>

#include "framework/wtime.h"
#include "sessionmanager/kcp.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionconnector.h"
#include "sessionmanager/sessionreconnector.h"
#include "sessionmanager/sessionsecurity.h"
#include "sessionmanager/wsession.h"
#include "wsession_internal.h"

using namespace WNET_NETWORK;
using wsession_detail::IpText;

using wsession_detail::PacketSeq;

// ---- disconnection and reconnection ----

void CWSession::OnDisconnect() {
  const uint32_t state = state_;
  if (state == SESSION_STATE_WAIT_PEER || state == SESSION_STATE_RECONNECTING) return;
  CloseSessionSocket();
  if (state == SESSION_STATE_CLOSED) return;
  // Only from the state seen above: of two threads that find the link
  // broken, or a close meeting the loss, one changes the state and the
  // other leaves it.
  const uint32_t from = StateBit(state);
  disconnectTime_ = WBASELIB::GetTickMs();
  if (accepting_) {
    if (!SetState(SESSION_STATE_WAIT_PEER, from)) return;
    WS_LOG(2, "Session Disconnect,so reconnect session,sessionid = %d.\n", sessionId_);
    reader_.Reset();
  } else {
    WBASELIB::WAutoLock threadsGuard(&threadsLock_);
    if (!SetState(SESSION_STATE_RECONNECTING, from)) return;
    WS_LOG(2, "Session Disconnect,so reconnect session,sessionid = %d.\n", sessionId_);
    reader_.Reset();
    StopThreads(true);
    delete reconnector_;
    reconnector_ = nullptr;
    delete connector_;
    connector_ = nullptr;
    reconnector_ = new (std::nothrow) CSessionReconnector();
    bool started = false;
    if (reconnector_ != nullptr) {
      reconnector_->Init(context_, static_cast<IReconnectorNotify*>(this));
      const LinkView link = GetLink();
      uint16_t lastRecv = 0;
      {
        WBASELIB::WAutoLock guard(&ackLock_);
        lastRecv = lastRecvSeq_;
      }
      started = reconnector_->Start(&addrList_, &lastItem_, sessionType_, appId_, sessionId_, link.peerId,
                                    link.version, link.securityType, lastRecv, reconnectTimeout_, udpListenSock_,
                                    shareTcp_ != 0) != 0;
    }
    if (!started) {
      // Nothing would ever end a reconnection that cannot run.
      if (!closing_) PostEvent(SESSION_EVENT_RECONNECTING);
      OnReconnectFailed();
      return;
    }
  }
  if (!closing_) PostEvent(SESSION_EVENT_RECONNECTING);
  disconnectTime_ = WBASELIB::GetTickMs();
}

void CWSession::OnReconnectRequest(uint32_t sock, WNET_EVENT* record, bool tcp) {
  ReconnectReqPacket req;
  if (!ReadReconnectReq(record->data, record->dataLen, &req)) return;
  WS_LOG(2,
         "On Reconnect Request,sessionid = %d,src sessionid = %d,ack seqnum = %d,local send seqnum = %d,\t\t recv "
         "last seqnum = %d,ack buffer size = %d.\n",
         sessionId_, req.srcSessionId, req.lastRecvSequence, GetSendSequence(), lastRecvSeq_, AckBufferBytes());
  const LinkView link = GetLink();
  uint8_t result = kSessionRepRefused;
  if (!accepting_) {
    WS_LOG(2, "Session is not accepted,so reject reconnect request,sessionid = %d,dst sessionid = %d.\n", sessionId_,
           req.head.dstSessionId);
  } else if (req.sessionType != sessionType_) {
    WS_LOG(2,
           "Session reject reconnect request,invalid session type sessionid = %d,dst sessionid = %d,\t\t\t\t "
           "sessiontype = %d,request sessiontype = %d.\n",
           sessionId_, req.head.dstSessionId, sessionType_, req.sessionType);
  } else if (req.securityType != link.securityType) {
    WS_LOG(2,
           "Session reject reconnect request,invalid security type sessionid = %d,dst sessionid = %d,\t\t\t\t "
           "securitytype = %d,request securitytype = %d.\n",
           sessionId_, req.head.dstSessionId, link.securityType, req.securityType);
  } else if (req.head.dstSessionId != sessionId_) {
    WS_LOG(2,
           "Session reject reconnect request,invalid sessionid,sessionid = %d,dst sessionid = %d,\t\t\t\t request "
           "sessionid = %d.\n",
           sessionId_, req.head.dstSessionId, req.head.dstSessionId);
  } else if (req.srcSessionId != link.peerId) {
    WS_LOG(2,
           "Session reject reconnect request,invalid src sessionid,sessionid = %d,dst sessionid = %d,\t\t\t\t request "
           "src sessionid = %d.\n",
           sessionId_, req.head.dstSessionId, req.srcSessionId);
  } else if (req.head.version != link.version || !AckInSentWindow(req.lastRecvSequence)) {
    // The peer cannot have received what was never sent, nor speak another
    // version: such a request does not come from this session's peer.
    WS_LOG(2,
           "Session reject reconnect request,invalid version or ack seqnum,sessionid = %d,version = %d,request "
           "version = %d,ack seqnum = %d.\n",
           sessionId_, link.version, req.head.version, req.lastRecvSequence);
  } else {
    result = kSessionRepAccepted;
  }
  if (result == kSessionRepAccepted) {
    {
      WBASELIB::WAutoLock guard(&ackLock_);
      peerAckSeq_ = req.lastRecvSequence;
    }
    if (tcp && Network() != nullptr) Network()->SetTcpSockUserData(sock, sessionId_);
  }
  CMsgWriter* writer = Writer();
  if (writer != nullptr) {
    uint16_t lastRecv = 0;
    {
      WBASELIB::WAutoLock guard(&ackLock_);
      lastRecv = lastRecvSeq_;
    }
    writer->WriteSessionRep(link.peerId, sessionId_, result, link.securityType, lastRecv, sock, tcp,
                            record->remoteIp, record->remotePort);
  }
  if (result == kSessionRepAccepted && state_ == SESSION_STATE_CONNECTED) {
    WS_LOG(2, "Receive peer reconnectreq,so session disconnect,sessionid = %d,sock = %d.\n", sessionId_, sock);
    OnDisconnect();
  }
}

bool CWSession::AckInSentWindow(uint16_t ack) {
  WBASELIB::WAutoLock guard(&ackLock_);
  // Everything before the buffer's first packet was acknowledged already;
  // nothing at or after the next sequence number was sent.
  const uint16_t low = ackCount_ > 0 ? static_cast<uint16_t>(PacketSeq(AckAt(0)) - 1) : static_cast<uint16_t>(sendSeq_ - 1);
  const uint16_t high = static_cast<uint16_t>(sendSeq_ - 1);
  return static_cast<uint16_t>(ack - low) <= static_cast<uint16_t>(high - low);
}

void CWSession::AdoptSocket(uint32_t sock, WNET_EVENT* record, bool tcp) {
  if (!accepting_ || state_ != SESSION_STATE_WAIT_PEER) return;
  {
    // Reliable senders build and send under the order lock: they see the
    // old link or the new one, never a mix.
    WBASELIB::WAutoLock orderGuard(&sendOrderLock_);
    WBASELIB::WAutoLock ackGuard(&ackLock_);
    WBASELIB::WAutoLock guard(&linkLock_);
    sock_ = sock;
    onTcp_ = tcp;
    remoteIp_ = record->remoteIp;
    remotePort_ = record->remotePort;
    localIp_ = record->localIp;
    localPort_ = record->localPort;
  }
  if (tcp && Network() != nullptr) Network()->SetTcpSockUserData(sock, sessionId_);
  ResumeSession();
}

void CWSession::OnReconnected(const ServerAddrEntry& item, ISessionSecurity* security, uint8_t securityType,
                              uint16_t peerLastRecvSeq, uint32_t sock, uint32_t localIp, uint16_t localPort) {
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    onTcp_ = item.addrType == SESSION_LINK_TCP;
    sock_ = sock;
  }
  if (state_ != SESSION_STATE_RECONNECTING) {
    CloseSessionSocket();
    return;
  }
  {
    // The new link is taken whole, under the order lock that reliable
    // senders hold while they build and send, and the link lock that every
    // other sender reads it under.
    WBASELIB::WAutoLock orderGuard(&sendOrderLock_);
    WBASELIB::WAutoLock ackGuard(&ackLock_);
    WBASELIB::WAutoLock guard(&linkLock_);
    security_ = security;
    securityType_ = securityType;
    peerAckSeq_ = peerLastRecvSeq;
    remoteIp_ = item.ip;
    remotePort_ = item.port;
    localIp_ = localIp;
    localPort_ = localPort;
  }
  BindLink(item, sock, localIp, localPort);
  ResumeSession();
}

// A connector or reconnector hands over a fresh link: the session takes its
// addresses and routes the socket's events to itself. A shared UDP listening
// socket keeps the owner's notifications.
void CWSession::BindLink(const ServerAddrEntry& item, uint32_t sock, uint32_t localIp, uint16_t localPort) {
  bool tcp = false;
  {
    WBASELIB::WAutoLock orderGuard(&sendOrderLock_);
    WBASELIB::WAutoLock ackGuard(&ackLock_);
    WBASELIB::WAutoLock guard(&linkLock_);
    remoteIp_ = item.ip;
    remotePort_ = item.port;
    localIp_ = localIp;
    localPort_ = localPort;
    tcp = onTcp_;
  }
  lastItem_ = item;
  IWNetwork* net = Network();
  if (net != nullptr) {
    if (tcp) {
      net->SetTcpSockNotify(sock, &tcpSockNotify_);
    } else if (sock != udpListenSock_) {
      net->SetUdpSockNotify(sock, &udpSockNotify_);
      net->SetUdpSockUserData(sock, sessionId_);
    }
  }
}

void CWSession::ResumeSession() {
  const uint32_t state = state_;
  if (state != SESSION_STATE_WAIT_PEER && state != SESSION_STATE_RECONNECTING) return;
  int32_t unsentBefore = 0;
  if (sessionType_ == SESSION_TYPE_TCP && IsTcp()) {
    {
      // No reliable send is on its way while the buffer is marked for resending.
      WBASELIB::WAutoLock order(&sendOrderLock_);
      WBASELIB::WAutoLock guard(&ackLock_);
      unsentBefore = unsent_;
      ReleaseAcked(peerAckSeq_);
      unsent_ = static_cast<int32_t>(ackCount_);
    }
    AfterAck();
    if (state_ == SESSION_STATE_CLOSED) return;  // a closing session's last data was acknowledged
  }
  // A session closed meanwhile (its owner, or its check timer) stays closed.
  if (!SetState(SESSION_STATE_CONNECTED, StateBit(SESSION_STATE_WAIT_PEER) | StateBit(SESSION_STATE_RECONNECTING))) {
    return;
  }
  // Resent only once connected, so that senders on other threads, which keep
  // their packets back until then, cannot overtake or repeat them.
  ResendFailed();
  if (!closing_) PostEvent(SESSION_EVENT_RECONNECTED);
  const LinkView link = GetLink();
  char lip[16], rip[16];
  WS_LOG(2,
         "Session reconnected,sessionid= %d,send failed = %d,LocalIP = %s,LocalPort = %d,RemoteIP = %s,RemotePort = "
         "%d,\t\t sock = %d.\n",
         sessionId_, unsentBefore, IpText(link.localIp, lip, sizeof(lip)), link.localPort,
         IpText(link.remoteIp, rip, sizeof(rip)), link.remotePort, link.sock);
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
