// Keep-alive: the check timer with its session and acknowledgement
// timeouts, heartbeats and their answers.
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

// Watches a session's link and decides when it is lost or the session is over. CheckSessionTimeout
// returns false once the session is finished and true while checks must go on; it settles closing
// first, then the wait for a lost peer, then the limits of a connected link. Beside it, one timer
// sends heartbeats and another waits for answers. A missed answer first speeds the heartbeats up,
// longer silence disconnects, and a sign of life puts both timers back to normal.
bool CWSession::CheckSessionTimeout() {
  const uint32_t now = WBASELIB::GetTickMs();
  const SessionTimes t = GetSessionTimes();
  const uint32_t state = state_;
  if (closing_) {
    // Unacknowledged data gets up to half the session timeout to drain: with sessionTimeout_ at
    // 20000, a bye goes out at the first check 10000 ms or more after closingTime_, or sooner once
    // the buffer is empty.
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
      // Bytes times 8 over milliseconds gives kilobits per second: 125000 bytes in 2000 ms reach
      // the 500 kbps from which a smaller UDP receive buffer is raised to 65536. Option 8200 is
      // the one behind SESSION_OPT_RCVBUF.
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
      // True keeps the checks running, since a later one must end the wait if the peer does not
      // come back.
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
  // The first unanswered heartbeat starts the wait; restarting it on each one would push the
  // deadline back whenever heartbeats come faster than the wait runs out.
  if (!heartbeatArmed_) {
    if (heartbeatTimeoutTimer_)
      heartbeatTimeoutTimer_->SetTimer(KV_TIMER_ONESHOT, GetSessionTimes().heartbeatAnswerWait, timerNotify_);
    heartbeatArmed_ = true;
  }
}

void CWSession::OnHeartbeatTimeout() {
  // Cleared even when not connected: the one-shot has fired, and after a reconnection
  // OnHeartbeatTimer must be able to arm it again.
  heartbeatArmed_ = false;
  if (state_ != SESSION_STATE_CONNECTED) return;
  const SessionTimes t = GetSessionTimes();
  if (Elapsed(WBASELIB::GetTickMs(), lastHeard_) > t.heartbeatTimeout) {
    WS_LOG(2, "Heartbeat timeout, so disconnect session[%d].\n", sessionId_);
    OnDisconnect();
    return;
  }
  // Done on the first miss only, because setting the periodic timer again would restart its
  // period.
  if (!fastHeartbeat_) {
    if (heartbeatTimer_) heartbeatTimer_->SetTimer(KV_TIMER_PERIODIC, t.fastHeartbeatPeriod, timerNotify_);
    fastHeartbeat_ = true;
  }
}

void CWSession::WriteSessionHeartbeat() {
  CMsgWriter* writer = Writer();
  const LinkView l = GetLink();
  // A missing writer is logged like a failed send. Neither disconnects here; the answer wait
  // judges the link.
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
  // Peers below version 3 get no answer; over UDP, OnUdpPacket takes their other packets as signs
  // of life instead.
  if (state_ != SESSION_STATE_CONNECTED || version_ < 3) return;
  OnPeerAlive();
  WriteSessionHeartbeatAck();
}
