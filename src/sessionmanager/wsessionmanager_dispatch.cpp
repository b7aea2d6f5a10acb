/*
 * Routes network events to whatever owns them: a session, a pending accept, a listen or a raw
 * application. UDP packets are routed by the session id in their head, TCP events by the owner id
 * stored with the socket; a TCP connection without an owner is judged by its first bytes, which
 * are collected until a request is complete. Handlers get a release flag that starts as true and
 * that they may change to keep the event. Acknowledgements of a TCP session may be held per thread
 * until its socket is drained.
 */
#include "wsessionmanager_internal.h"

// ------------------------------------------------------------------ dispatch

namespace {

// Only kPartial makes the connection wait for more bytes. The other two let the event go on to be
// dispatched.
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
  // A single zero byte fits the high half of any size below 256, so it is too early to decide.
  if (len < 2) return FirstBytes::kPartial;
  const uint32_t size = WNET_NETWORK::ReadBe16(data);
  // The size field must lie between 10 and 25. Bytes 00 0C give 12: with 7 bytes received the
  // request is partial, with 12 it is whole.
  if (size < WNET_NETWORK::kSessionReqMinLen || size > kLongestRequest) return FirstBytes::kOther;
  // The type can be judged only once the head is complete. Before that a plausible size is enough
  // to go on waiting.
  if (len >= WNET_NETWORK::kSessionHeadLen) {
    const uint8_t type = static_cast<uint8_t>(data[4] >> 4);
    if (type != WNET_NETWORK::SESSION_PACKET_REQ && type != WNET_NETWORK::SESSION_PACKET_RECONNECT_REQ)
      return FirstBytes::kOther;
  }
  return len >= size ? FirstBytes::kWhole : FirstBytes::kPartial;
}

}  // namespace

// Returns true when the event should be dispatched now. On false it is used up: its bytes were
// stored for the next read, or the socket was closed.
bool CWSessionManager::AssembleFirstPacket(uint32_t sock, WNET_EVENT* event) {
  // The stored bytes are moved out of the map here. If the request is still short after joining,
  // the longer piece is stored again below.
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
    // The joined bytes must fit the event's own buffer, since nothing larger is allocated for
    // them.
    if (buffer == nullptr || buffer->GetBuffer() == nullptr || buffer->GetCapacity() < need) {
      SM_LOG("Session req too large to join,sock = %d,datalen = %d.", static_cast<int>(sock), static_cast<int>(need));
      CloseSessionOtherSocket(sock, true);
      return false;
    }
    // The new bytes move first, as writing the held ones to the front would overwrite them. The
    // ranges may overlap, hence memmove. With 4 bytes held and 8 new, the new ones go to offset 4
    // and the total becomes 12.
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
  // After a join this length covers the earlier bytes too, so a request may arrive in any number
  // of pieces.
  held.len = event->dataLen;
  WBASELIB::WAutoLock guard(&firstPacketLock_);
  firstPackets_[sock] = held;
  return false;
}

// Must run whenever a connection ends. The bytes are stored by socket number, and a later
// connection given the same number would otherwise have them put in front of its own.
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

// The event is dropped simply by leaving release true when no raw application takes it.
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
    // Owner values from 1 to 65535 are session ids. Zero or anything larger means the socket
    // belongs to a listen.
    if (owner != 0 && owner < 0x10000) {
      {
        WriteGuard guard(&tableLock_);
        auto it = sessions_.find(static_cast<uint16_t>(owner));
        if (it != sessions_.end()) it->second->OnUdpSockClosed(sock);
      }
      // Done after the table lock is released, so the network is not called with it held.
      CloseSessionOtherSocket(sock, false);
    } else {
      SM_LOG("Listen sock closed.");
      // Starts as 1, so sessions are told only if the listen table reports flag 0, the same rule
      // StopUdpListen follows.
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
  // One datagram carries exactly one packet. A size field that disagrees with the length means the
  // data is not in the session format, though a raw application may know it.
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
      // A probe is answered without any session, by sending its two words back to where it came
      // from.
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
    // The shared lock must end with this block, because CompleteUdpAccept below adds to the tables
    // and takes tableLock_ itself.
    ReadGuard guard(&tableLock_);
    auto it = sessions_.find(head.dstSessionId);
    if (it != sessions_.end()) {
      it->second->OnUdpPacket(sock, event, release);
      return;
    }
  }
  // Data or a heartbeat for an id not in the table may be the first packet after an accepted
  // request, with the id still waiting in acceptItems_.
  if (head.type == WNET_NETWORK::SESSION_PACKET_DATA || head.type == WNET_NETWORK::SESSION_PACKET_HEARTBEAT) {
    CompleteUdpAccept(sock, event, head.dstSessionId, release);
    return;
  }
  if (head.type == WNET_NETWORK::SESSION_PACKET_RECONNECT_REQ) {
    WNET_NETWORK::ReconnectReqPacket req;
    if (WNET_NETWORK::ReadReconnectReq(data, len, &req) && config_.msgWriter != nullptr) {
      // The peer is told that the session is unknown here, so it need not wait for its time-out to
      // give up reconnecting.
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
  // The slot below is shared by all managers whose events run on this thread, so the session id
  // alone would be ambiguous.
  const CWSessionManager* manager = nullptr;
  uint16_t sessionId = 0;
};
// One slot is enough, since OnTcpEvent flushes it before handling an event of another owner. Being
// per thread, it needs no lock.
thread_local HeldAckSession t_heldAcks;
}  // namespace

void CWSessionManager::FlushHeldAcks() {
  if (t_heldAcks.manager != this || t_heldAcks.sessionId == 0) return;
  const uint16_t id = t_heldAcks.sessionId;
  // Cleared before the lookup, so the slot is empty even if the session is gone.
  t_heldAcks = HeldAckSession{};
  ReadGuard guard(&tableLock_);
  auto it = sessions_.find(id);
  if (it != sessions_.end()) it->second->FlushHeldAcks();
}

// Ends the holding that OnTcpEvent began. Without this call the last acknowledgements of a burst
// would wait for the thread's next TCP event.
void CWSessionManager::OnTcpEventsDrained(uint32_t /*sock*/) { FlushHeldAcks(); }

void CWSessionManager::OnTcpEvent(uint32_t sock, WNET_EVENT* event, bool* release) {
  *release = true;
  if (event == nullptr) return;
  const uint64_t owner = event->userData;
  // Only the next read of the same session joins held acknowledgements;
  // anything else (a close, another owner) comes after they left.
  if (event->eventId != WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA || owner != t_heldAcks.sessionId) FlushHeldAcks();
  // Must come before the cast to 16 bits below, which would cut an id such as 65541 down to 5 and
  // hit an unrelated session.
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
      // No session is waiting for this completion, so nothing needs the connection any longer.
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
            // Noted after the read is handled, so that the next event or the end of the drain
            // sends what this read left unacknowledged.
            t_heldAcks = HeldAckSession{this, sessionId};
            return;
          }
        }
        SM_LOG("OnTcpRecvComplete,not found session,sessionid = %d,sock = %d,datalen = %d.",
               static_cast<int>(sessionId), static_cast<int>(sock), static_cast<int>(len));
        CloseSessionOtherSocket(sock, true);
        return;
      }
      // Only connections without an owner get here. Once a session owns the socket, its reads take
      // the branch above and are not assembled.
      if (!AssembleFirstPacket(sock, event)) return;
      len = event->data == nullptr ? 0 : event->dataLen;
      WNET_NETWORK::SessionPacketHead head;
      if (len > WNET_NETWORK::kSessionHeadLen && WNET_NETWORK::ReadSessionHead(event->data, len, &head)) {
        if (head.type == WNET_NETWORK::SESSION_PACKET_REQ) {
          OnSessionRequest(sock, event, true);
          return;
        }
        // A reconnect request is 12 bytes long, so anything shorter falls through to the raw
        // applications.
        if (head.type == WNET_NETWORK::SESSION_PACKET_RECONNECT_REQ && len > 11) {
          WNET_NETWORK::ReconnectReqPacket req;
          const bool parsed = WNET_NETWORK::ReadReconnectReq(event->data, len, &req);
          {
            ReadGuard guard(&tableLock_);
            auto it = sessions_.find(head.dstSessionId);
            if (it != sessions_.end()) {
              // The session does not own this socket yet, so the call is made without the hold
              // argument and the thread's slot stays unset.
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
      // Whatever is not a session request belongs to a raw application, or the connection is
      // closed.
      if (!rawApps_.OfferTcp(sock, event, release)) CloseSessionOtherSocket(sock, true);
      return;
    }
    case WNET_NETWORK::WNET_EVENT_TCP_CLOSED:
      // The connection may have ended halfway through its first request.
      DropFirstPacket(sock);
      if (sessionId != 0) {
        // Exclusive access, because losing its socket changes the session's state. The guard ends
        // before the socket itself is closed below.
        WriteGuard guard(&tableLock_);
        auto it = sessions_.find(sessionId);
        if (it != sessions_.end()) it->second->OnTcpSockClosed(sock);
      }
      CloseSessionOtherSocket(sock, true);
      return;
    case WNET_NETWORK::WNET_EVENT_TCP_ACCEPTED:
      // Nothing is created for a bare connection. A session or raw application takes it when its
      // first bytes arrive.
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
