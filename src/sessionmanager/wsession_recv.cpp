// Session receiving: datagrams with their checks, and packets cut from TCP
// reads (data, acknowledgements and control packets).
#include <algorithm>
#include <cstring>
#include <new>

#include "framework/lebytes.h"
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

using wsession_detail::t_ackBatch;

// ---- receiving over UDP ----

bool CWSession::PassesUdpChecks(const WNET_EVENT* record) {
  // Tells whether a datagram from an address or socket not yet tied to this session looks like its
  // peer's. It sets no session state, so a rejected datagram leaves the link as it was.
  SessionPacketHead head;
  if (!ReadSessionHead(record->data, record->dataLen, &head)) return false;
  if (head.version != version_ || head.dstSessionId != sessionId_) return false;
  // A heartbeat has no payload, so its size must be exactly that of the head.
  if (head.type == SESSION_PACKET_HEARTBEAT || head.type == SESSION_PACKET_HEARTBEAT_ACK) return head.size == kSessionHeadLen;
  if (head.type != SESSION_PACKET_DATA) return false;
  SessionDataPacket packet;
  if (!ReadSessionData(record->data, record->dataLen, sessionType_, &packet)) return false;
  // The sequence field of reliable data does not advance on UDP: a datagram
  // from a moved peer carries the value its earlier datagrams carried.
  if (sessionType_ == SESSION_TYPE_TCP && haveUdpSeq_ && packet.sequence != lastUdpSeq_) return false;
  // Only unencrypted payloads show the KCP head here; encrypted ones would have to be decrypted
  // first. The length is tested before the conversation number is read from the first four bytes.
  if (GetSecurityType() == SESSION_SECURITY_NONE && HasKcp()) {
    if (packet.payloadLen < KCP_HEAD_SIZE) return false;
    if (WBASELIB::GetLe32(packet.payload) != KCP_CONVERSATION) return false;
  }
  return true;
}

void CWSession::OnUdpPacket(uint32_t sock, WNET_EVENT* record, bool* freeRecord) {
  // True leaves the record to the caller to free. It turns false only where the record is handed
  // on, to a connector thread or inside a data event.
  if (freeRecord != nullptr) *freeRecord = true;
  if (record == nullptr || state_ == SESSION_STATE_CLOSED) return;
  SessionPacketHead head;
  if (!ReadSessionHead(record->data, record->dataLen, &head)) return;
  // A data event may hand the record to the owner, whose thread then frees
  // it or the socket refills it: nothing is read from it after that.
  const uint32_t dataLen = record->dataLen;
  const uint32_t state = state_;
  // Replies and reconnect requests are handled before the link is compared, since they belong to a
  // link still being set up and may come over another socket or address.
  if (head.type == SESSION_PACKET_REP) {
    if (state == SESSION_STATE_CONNECTED) return;
    // OnDisconnect deletes the connector and reconnector under this lock, so neither can vanish
    // between the running test and the post.
    WBASELIB::WAutoLock threadsGuard(&threadsLock_);
    WBASELIB::WThread* thread = nullptr;
    if (state == SESSION_STATE_RECONNECTING) thread = reconnector_;
    if (state == SESSION_STATE_CONNECTING) thread = connector_;
    if (thread != nullptr && thread->IsRunning() &&
        thread->PostMsg(CONNECTOR_MSG_EVENT_RECORD, reinterpret_cast<uintptr_t>(record), 0)) {
      // Only a successful post gives the record to the thread; otherwise the caller still frees
      // it.
      if (freeRecord != nullptr) *freeRecord = false;
    }
    return;
  }
  if (head.type == SESSION_PACKET_RECONNECT_REQ) {
    OnReconnectRequest(sock, record, false);
    return;
  }
  // The first fitting datagram after a loss brings the new link. AdoptSocket also resumes the
  // session, which is why the link and state_ are read again below instead of relying on the copy
  // in state.
  if (accepting_ && state == SESSION_STATE_WAIT_PEER &&
      (head.type == SESSION_PACKET_DATA || head.type == SESSION_PACKET_HEARTBEAT) && PassesUdpChecks(record)) {
    AdoptSocket(sock, record, false);
  }
  const LinkView link = GetLink();
  if (sock != link.sock || link.tcp) return;
  if (record->remoteIp != link.remoteIp || record->remotePort != link.remotePort) {
    // Anyone can name a session id: a datagram from elsewhere counts only
    // when it also looks like the peer's next packet.
    if (!PassesUdpChecks(record)) return;
    char oldIp[16], newIp[16];
    WS_LOG(2, "Session Remote Addr Changed,sessionid = %d,Old IP = %s,Port = %d,New IP = %s,Port = %d.\n", sessionId_,
           IpText(link.remoteIp, oldIp, sizeof(oldIp)), link.remotePort, IpText(record->remoteIp, newIp, sizeof(newIp)),
           record->remotePort);
    // Only an accepted session follows its peer to a new address; the connecting side handles the
    // datagram but keeps the address it has. The socket is compared again under the lock because
    // the link may have been replaced since the snapshot.
    if (accepting_) {
      WBASELIB::WAutoLock guard(&linkLock_);
      if (sock_ == sock) {
        remoteIp_ = record->remoteIp;
        remotePort_ = record->remotePort;
      }
    }
  }
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    if (sock_ == sock) {
      localIp_ = record->localIp;
      localPort_ = record->localPort;
    }
  }
  switch (head.type) {
    case SESSION_PACKET_DATA:
      // Data that arrives while not connected is dropped here, though it still counts in the
      // statistics below.
      if (state_ == SESSION_STATE_CONNECTED) ProcessUdpData(sock, record, freeRecord);
      break;
    default:
      OnControlPacket(head.type);
      break;
  }
  ++recvPackets_;
  recvBytes_ += dataLen;
  // Below version 3 heartbeats are not evaluated, so any packet that gets this far proves the peer
  // alive. From version 3 on, heartbeats and their answers do so over UDP, not data.
  if (version_ < 3) OnPeerAlive();
}

void CWSession::ProcessUdpData(uint32_t sock, WNET_EVENT* record, bool* freeRecord) {
  SessionDataPacket packet;
  if (!ReadSessionData(record->data, record->dataLen, sessionType_, &packet)) return;
  if (sessionType_ == SESSION_TYPE_TCP) {
    // Remembered for PassesUdpChecks, which compares it with the sequence of a datagram from a new
    // address.
    lastUdpSeq_ = packet.sequence;
    haveUdpSeq_ = true;
  }
  const uint8_t* payload = packet.payload;
  uint32_t payloadLen = packet.payloadLen;
  IWBuffer* plain = nullptr;
  const LinkView link = GetLink();
  if (link.securityType != SESSION_SECURITY_NONE) {
    IMemoryAllocator* alloc = context_->memoryAllocator;
    // The payload is part of the record, so a buffer of the whole record's size has room for at
    // least as many bytes as the encrypted text.
    if (alloc == nullptr || alloc->Alloc(record->dataLen, &plain) < 0 || plain == nullptr) {
      WS_LOG(4,
             "Process udp data packet failed,alloc decrypt buffer failed,sessionid = %d,sock = %d,\t\t\t\t\t\t datalen "
             "= %d.\n",
             sessionId_, sock, record->dataLen);
      return;
    }
    uint32_t used = 0;
    uint32_t outLen = 0;
    uint32_t cap = 0;
    plain->GetSize(&cap);
    // A link that names a security type but has no security object drops the packet rather than
    // delivering it undecrypted.
    if (link.security == nullptr ||
        !link.security->Decrypt(payload, payloadLen, &used, plain->Buffer(), cap, &outLen) || outLen > cap) {
      plain->Release();
      return;
    }
    plain->SetDataLen(outLen);
    payload = plain->Buffer();
    payloadLen = outLen;
  }
  // Under KCP the datagram is only input to the engine. Messages leave it as separate copies, so
  // the record stays with the caller.
  if (HasKcp()) {
    firstData_ = true;
    {
      WBASELIB::WAutoLock guard(&kcpLock_);
      if (kcp_ != nullptr) {
        kcp_->Input(payload, payloadLen);
        // One datagram may complete several messages or none, so messages are taken until the
        // engine returns a negative result. A dropped message is also reported by a negative code
        // and must be tested first, or it would end the loop early.
        for (;;) {
          const int n = kcp_->Recv(kcpRecvBuffer_, sizeof(kcpRecvBuffer_));
          if (n == KCP_RECV_DROPPED) {
            WS_LOG(4,
                   "Process kcp data failed,message dropped,longer than %u bytes or more than %u segments,sessionid "
                   "= %d,sock = %d.\n",
                   KCP_MAX_MESSAGE, KCP_WINDOW, sessionId_, sock);
            continue;
          }
          if (n < 0) break;
          // A closing session still empties the engine but no longer tells the owner.
          if (closing_) continue;
          IWBuffer* copy = nullptr;
          IMemoryAllocator* alloc = context_->memoryAllocator;
          if (alloc == nullptr || alloc->Alloc(static_cast<uint32_t>(n), &copy) < 0 || copy == nullptr) {
            WS_LOG(4,
                   "Process udp data packet failed,alloc real buffer failed,sessionid = %d,sock = %d,\t\t\t\t\t\t\t "
                   "datalen = %d.\n",
                   sessionId_, sock, n);
            break;
          }
          copy->SetData(kcpRecvBuffer_, static_cast<uint32_t>(n));
          SESSION_EVENT2* event = AllocEvent();
          if (event == nullptr) {
            copy->Release();
            continue;
          }
          event->event = SESSION_EVENT_DATA;
          // The event points into the copy and carries it in buffer, so the data stays valid after
          // kcpRecvBuffer_ is overwritten by the next message.
          event->data = copy->Buffer();
          event->length = static_cast<uint32_t>(n);
          event->sock = sock;
          event->tcp = 0;
          event->buffer = copy;
          PushEvent(event);
        }
      }
    }
    if (plain != nullptr) plain->Release();
    // Checked once kcpLock_ is released, as the input may have carried acknowledgements that make
    // room for sending.
    CheckSendReady();
    return;
  }
  if (closing_) {
    if (plain != nullptr) plain->Release();
    return;
  }
  SESSION_EVENT2* event = AllocEvent();
  if (event == nullptr) {
    if (plain != nullptr) plain->Release();
    return;
  }
  event->event = SESSION_EVENT_DATA;
  event->sock = sock;
  event->tcp = 0;
  event->data = const_cast<uint8_t*>(payload);
  event->length = payloadLen;
  // The event must carry whatever holds its data. Decrypted text lives in plain and the record
  // goes back to the caller; unencrypted data lies inside the record itself, so the record travels
  // with the event and the caller must not free it, even if the push fails.
  if (plain != nullptr) {
    event->buffer = plain;
  } else {
    event->netEvent = record;
    if (freeRecord != nullptr) *freeRecord = false;
  }
  PushEvent(event);
  firstData_ = true;
}

// ---- receiving over TCP ----

void CWSession::OnTcpRecvComplete(uint32_t sock, WNET_EVENT* record, bool* freeRecord, bool holdAcks) {
  if (freeRecord != nullptr) *freeRecord = true;
  if (record == nullptr) return;
  if (state_ == SESSION_STATE_CLOSED) {
    WS_LOG(2, "OnTcpRecvComplete failed,session is closed,sessionid = %d,sock = %d.\n", sessionId_, sock);
    return;
  }
  // A read from a socket other than the current link is either a reconnect request, the first data
  // of a link to adopt, or discarded.
  if (sock != sock_ || !IsTcp()) {
    SessionPacketHead head;
    const bool haveHead = ReadSessionHead(record->data, record->dataLen, &head);
    if (haveHead && head.type == SESSION_PACKET_RECONNECT_REQ) {
      OnReconnectRequest(sock, record, true);
      return;
    }
    // A resuming peer first acknowledges what it received, then resends: an
    // acknowledgement ahead of the data in the same read must adopt the link
    // too, or the whole read, data included, would be thrown away.
    if (accepting_ && state_ == SESSION_STATE_WAIT_PEER && haveHead &&
        (head.type == SESSION_PACKET_DATA || head.type == SESSION_PACKET_HEARTBEAT ||
         head.type == SESSION_PACKET_DATA_ACK)) {
      AdoptSocket(sock, record, true);
    }
    // Read again because AdoptSocket does nothing if the session stopped waiting in the meantime;
    // the read is used only if its socket really became the link.
    const LinkView link = GetLink();
    if (sock != link.sock || !link.tcp) {
      WS_LOG(2, "OnTcpRecvComplete failed,invalid sock,sessionid = %d,sock = %d,tcp = %d,param sock = %d.\n",
             sessionId_, link.sock, link.tcp ? 1 : 0, sock);
      return;
    }
  }
  {
    WBASELIB::WAutoLock guard(&linkLock_);
    if (sock_ == sock) {
      localIp_ = record->localIp;
      localPort_ = record->localPort;
    }
  }
  // Noted before the reader gets the record, because the count is needed after it.
  const uint32_t readBytes = record->dataLen;
  {
    WBASELIB::WAutoLock sending(&ackSendLock_);
    // Held acknowledgements of another link go (or are given back) first.
    if (heldAcks_.len > 0 && heldAcks_.sock != sock) FlushAckBatch(&heldAcks_);
    heldAcks_.session = this;
    heldAcks_.sock = sock;
  }
  // While the reader cuts packets, this thread's batch pointer leads to the session's held
  // acknowledgements. The former value is put back afterwards, so a nested call does not take the
  // batch away from the outer one.
  AckBatch* outer = t_ackBatch;
  t_ackBatch = &heldAcks_;
  const bool ok = reader_.ProcessTcpPacket(record, sessionId_);
  t_ackBatch = outer;
  {
    WBASELIB::WAutoLock sending(&ackSendLock_);
    heldAcks_.heldBytes += readBytes;
    // Held only while more reads of this socket wait to be cut, and not
    // beyond a share of the sender's window.
    if (!holdAcks || !ok || heldAcks_.heldBytes >= kAckHoldBytes) FlushAckBatch(&heldAcks_);
  }
  if (!ok) {
    WS_LOG(2, "Process tcp packet failed,sessionid = %d,sock = %d.\n", sessionId_, sock);
    // A broken stream costs the session its link only if that socket is still the current one; a
    // replacement adopted meanwhile is left alone.
    if (state_ != SESSION_STATE_CLOSED && sock == sock_) OnDisconnect();
  }
}

bool CWSession::OnTcpPacket(uint16_t /*dstSessionId*/, WNET_EVENT* event, IWBuffer* packet, uint16_t /*own*/) {
  if (packet == nullptr) return false;
  const uint8_t* data = packet->Buffer();
  const uint32_t len = packet->DataLen();
  // The first two bytes hold the packet's total length and must match what was cut. False from
  // this method means a corrupt stream and leads to a disconnect, while packets that are merely
  // ignored return true.
  if (len < kSessionHeadLen || ReadBe16(data) != len) {
    WS_LOG(2, "Process tcp packet failed,invalid packet size,sessionid = %d,sock = %d,packet size = %d,datalen = %d.\n",
           sessionId_, sock_.load(), len >= 2 ? ReadBe16(data) : 0, len);
    return false;
  }
  // A bye earlier in the same read closed the session: the rest is dropped.
  if (state_ == SESSION_STATE_CLOSED) return true;
  // The type is the upper half of byte 4: a byte of 0x35 gives type 3.
  const uint8_t type = data[4] >> 4;
  switch (type) {
    case SESSION_PACKET_DATA: {
      // Reliable data has a longer head because it carries a sequence number. Without the length
      // test, len minus head would wrap around to a huge payload length later.
      const uint32_t head = sessionType_ == SESSION_TYPE_TCP ? kSessionReliableDataHeadLen : kSessionHeadLen;
      if (len < head) return false;  // shorter than its own data head: the stream is corrupt
      OnPeerAlive();
      ProcessTcpDataPacket(event, packet);
      break;
    }
    case SESSION_PACKET_DATA_ACK: {
      uint16_t ack = 0;
      // A malformed acknowledgement is skipped without breaking the link.
      if (ReadDataAck(data, len, &ack)) {
        OnPeerAlive();
        {
          WBASELIB::WAutoLock guard(&ackLock_);
          // Kept for ResumeSession, which releases packets up to this number after a reconnection.
          // The lock is given up before OnDataAck runs.
          peerAckSeq_ = ack;
        }
        OnDataAck(ack);
      }
      break;
    }
    default:
      OnControlPacket(type);
      break;
  }
  ++recvPackets_;
  recvBytes_ += len;
  return true;
}

// Bye and heartbeats mean the same over UDP and TCP; anything else unknown
// is ignored.
void CWSession::OnControlPacket(uint8_t type) {
  switch (type) {
    case SESSION_PACKET_BYE:
      OnByeReceived();
      break;
    case SESSION_PACKET_HEARTBEAT:
      OnHeartbeat();
      break;
    case SESSION_PACKET_HEARTBEAT_ACK:
      // Matches OnHeartbeat, which also ignores peers below version 3.
      if (version_ >= 3) OnPeerAlive();
      break;
    default:
      break;
  }
}

void CWSession::ProcessTcpDataPacket(WNET_EVENT* /*event*/, IWBuffer* packet) {
  const uint32_t sock = sock_;
  if (state_ != SESSION_STATE_CONNECTED) {
    WS_LOG(2, "Process tcp data packet failed,session isn't created,sessionid = %d,sock = %d.\n", sessionId_, sock);
    return;
  }
  SESSION_EVENT2* event = nullptr;
  if (!closing_) {
    // Taken before the sequence number is recorded, so a packet that finds no event record is
    // neither noted as received nor acknowledged. A closing session needs no event but still
    // acknowledges, which lets the peer empty its buffer.
    event = AllocEvent();
    if (event == nullptr) {
      WS_LOG(4, "Process tcp data packet failed,alloca event failed,sessionid = %d,sock = %d.\n", sessionId_, sock);
      return;
    }
  }
  const uint8_t* data = packet->Buffer();
  const uint32_t len = packet->DataLen();
  uint32_t head = kSessionHeadLen;
  if (sessionType_ == SESSION_TYPE_TCP) {
    const uint16_t seq = ReadBe16(data + 5);
    // Numbers wrap at 16 bits, so 0 correctly follows 65535. A gap is only logged and the packet
    // is still taken; before the first data there is no earlier number to compare with.
    if (firstData_ && seq != static_cast<uint16_t>(lastRecvSeq_ + 1)) {
      WS_LOG(2, "Lost packet,sessionid = %d,last recvseqnum = %d,current seqnum = %d.\n", sessionId_, lastRecvSeq_,
             seq);
    }
    {
      WBASELIB::WAutoLock guard(&ackLock_);
      // A reconnection reports this number to the peer as the last one received.
      lastRecvSeq_ = seq;
      ++unackedRecv_;
    }
    SendDataAck();
    head = kSessionReliableDataHeadLen;
  }
  if (event != nullptr) {
    const LinkView link = GetLink();
    if (link.securityType != SESSION_SECURITY_NONE) {
      IWBuffer* plain = nullptr;
      IMemoryAllocator* alloc = context_->memoryAllocator;
      if (alloc == nullptr || alloc->Alloc(len, &plain) < 0 || plain == nullptr) {
        WS_LOG(4,
               "Process tcp data packet failed,alloc decrypt buffer failed,sessionid = %d,sock = %d,datalen = %d.\n",
               sessionId_, sock, len);
        context_->FreeSessionEvent(event);
        return;
      }
      uint32_t used = 0, outLen = 0, cap = 0;
      plain->GetSize(&cap);
      if (link.security == nullptr ||
          !link.security->Decrypt(data + head, len - head, &used, plain->Buffer(), cap, &outLen) || outLen > cap) {
        WS_LOG(4, "Process tcp data packet failed,decrypt data failed,sessionid = %d,sock = %d,datalen = %d.\n",
               sessionId_, sock, len);
        plain->Release();
        context_->FreeSessionEvent(event);
        return;
      }
      plain->SetDataLen(outLen);
      event->buffer = plain;
      event->data = plain->Buffer();
      event->length = outLen;
    } else {
      // The event shares the packet instead of copying it; the extra reference keeps it alive
      // after the reader lets go of its own.
      packet->AddRef();
      event->buffer = packet;
      event->data = packet->Buffer() + head;
      event->length = len - head;
    }
    event->event = SESSION_EVENT_DATA;
    event->sock = sock;
    event->tcp = 1;
    PushEvent(event);

    CSessionEventQueue* q = queue_;
    IWNetwork* net = Network();
    if (q != nullptr && net != nullptr) {
      // Slows the peer down when the owner lags behind. With a capacity of 1000, reading pauses at
      // a backlog of 600 and resumes below 200; the gap between the limits avoids switching on
      // every packet. The queue's lock keeps backlog, mark and socket consistent.
      WBASELIB::WAutoLock guard(q->GetLock());
      const uint32_t count = q->Backlog();
      const uint32_t capacity = q->Capacity();
      // A mark left on a socket the session no longer reads (the link was
      // replaced while paused) must not keep the current one from pausing.
      if ((!q->pauseRead || q->pauseSock != sock) && count * 10 >= capacity * 6) {
        net->PauseTcpRecv(sock, 1);
        q->pauseRead = true;
        q->pauseSock = sock;
        WS_LOG(2, "Pause sock read,sock = %d,sessionid = %d.\n", sock, sessionId_);
      } else if (q->pauseRead && count * 10 < capacity * 2) {
        // Resumes the socket that was paused, which after a change of link may not be the one this
        // packet came from.
        net->PauseTcpRecv(q->pauseSock, 0);
        q->pauseRead = false;
        WS_LOG(2, "Restore sock read,sock = %d,sessionid = %d.\n", q->pauseSock, sessionId_);
      }
    }
  }
  // Set last, so the gap test above skips the first packet. From here on the first-data timeout in
  // CheckSessionTimeout no longer applies.
  if (!firstData_) {
    WS_LOG(2, "Received first data packet,sessionid = %d,sock = %d.\n", sessionId_, sock);
    firstData_ = true;
  }
}
