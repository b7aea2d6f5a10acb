// Session data path: sending with flow control, the acknowledgement buffer of
// reliable TCP sessions, receiving over UDP, KCP and TCP, disconnection,
// reconnect requests and resumption.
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

namespace {
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);
constexpr uint32_t kUdpSendQueueTarget = 262144;

uint16_t PacketSeq(IWBuffer* packet) { return ReadBe16(packet->Buffer() + 5); }

// Acknowledgements that fall due while TCP reads are cut into packets go
// out together once the reads queued at the time are done: the same packets
// in the same order, in one system call, and the peer wakes once for them.
// The batch of the reads the calling thread is cutting, or none.
thread_local CWSession::AckBatch* t_ackBatch = nullptr;
}  // namespace

// ---- acknowledgement buffer (callers hold ackLock_) ----

void CWSession::AckPush(IWBuffer* packet) {
  if (ackCount_ == ackRing_.size()) {
    std::vector<IWBuffer*> bigger(std::max<size_t>(64, ackRing_.size() * 2), nullptr);
    for (uint32_t i = 0; i < ackCount_; ++i) bigger[i] = AckAt(i);
    ackRing_.swap(bigger);
    ackHead_ = 0;
  }
  ackRing_[(ackHead_ + ackCount_) % ackRing_.size()] = packet;
  ++ackCount_;
  ackBytes_ += static_cast<int32_t>(packet->DataLen());
}

IWBuffer* CWSession::AckAt(uint32_t index) { return ackRing_[(ackHead_ + index) % ackRing_.size()]; }

void CWSession::AckPopFront() {
  IWBuffer* packet = ackRing_[ackHead_];
  ackRing_[ackHead_] = nullptr;
  ackHead_ = (ackHead_ + 1) % static_cast<uint32_t>(ackRing_.size());
  --ackCount_;
  ackBytes_ -= static_cast<int32_t>(packet->DataLen());
  packet->Release();
}

void CWSession::ClearAckBuffer() {
  WBASELIB::WAutoLock guard(&ackLock_);
  while (ackCount_ > 0) AckPopFront();
  ackHead_ = 0;
  ackBytes_ = 0;
  unsent_ = 0;
}

uint32_t CWSession::AckBufferCount() {
  WBASELIB::WAutoLock guard(&ackLock_);
  return ackCount_;
}

int32_t CWSession::AckBufferBytes() {
  WBASELIB::WAutoLock guard(&ackLock_);
  return ackBytes_;
}

uint16_t CWSession::GetSendSequence() {
  WBASELIB::WAutoLock guard(&ackLock_);
  return sendSeq_;
}

bool CWSession::IsBlocked() {
  {
    WBASELIB::WAutoLock guard(&kcpLock_);
    if (kcp_ != nullptr) return kcp_->UnackedBytes() > sendWindow_.load();
  }
  WBASELIB::WAutoLock guard(&ackLock_);
  if (static_cast<int64_t>(ackBytes_) > static_cast<int64_t>(sendWindow_.load())) return ackCount_ >= SESSION_BLOCK_MIN_PACKETS;
  return ackCount_ >= SESSION_BLOCK_MAX_PACKETS;
}

// ---- sending ----

HRESULT CWSession::SendData(const uint8_t* data, uint32_t len) {
  const uint32_t state = state_;
  if (closing_ || state == SESSION_STATE_CONNECTING || state == SESSION_STATE_CLOSED) return E_FAIL;
  if (data == nullptr && len != 0) return E_INVALIDARG;
  bool useKcp = false;
  {
    WBASELIB::WAutoLock guard(&kcpLock_);
    useKcp = kcp_ != nullptr;
  }
  if (sessionType_ != SESSION_TYPE_TCP) {
    sendBlocked_ = false;
    if (!useKcp) return SendSessionData(data, len);
  } else if (IsBlocked()) {
    sendBlocked_ = true;
    ++blockedCount_;
    const uint32_t now = WBASELIB::GetTickMs();
    if (Elapsed(now, blockedLogTime_) >= GetSessionTimes().blockedLogInterval) {
      WS_LOG(2, "AckBuffer blocked %d times,sessionid = %d,ack buffer len = %d,count = %d.\n", blockedCount_.load(),
             sessionId_, AckBufferBytes(), static_cast<int>(AckBufferCount()));
      blockedLogTime_ = now;
      blockedCount_ = 0;
    }
    return kSessionSendPending;
  } else if (!useKcp) {
    sendBlocked_ = false;
    return SendSessionData(data, len);
  }
  return KcpSendMessage(data, len) ? S_OK : E_FAIL;
}

bool CWSession::KcpSendMessage(const uint8_t* data, uint32_t len) {
  WBASELIB::WAutoLock guard(&kcpLock_);
  if (kcp_ == nullptr || kcp_->Send(data, len) < 0) return false;
  const uint32_t now = WBASELIB::GetTickMs();
  if (hasKcpNotify_ && Elapsed(now, kcpLastUpdate_) >= KCP_FLUSH_REQUEST_MS) {
    WBASELIB::DeliverNotify(kcpNotify_, SESSION_EVENT_KCP_FLUSH, sessionId_);
  }
  return true;
}

HRESULT CWSession::SendSessionData(const uint8_t* data, uint32_t len) {
  CMsgWriter* writer = Writer();
  if (writer == nullptr) return E_POINTER;
  const uint32_t head = sessionType_ == SESSION_TYPE_TCP ? kSessionReliableDataHeadLen : kSessionHeadLen;
  // One view of the link for the whole packet: a reconnection on another
  // thread must not give it the old key and the new socket, or the reverse.
  LinkView link = GetLink();
  const uint64_t payload = link.securityType == SESSION_SECURITY_AES ? AesCipherLength(len) : len;
  if (head + payload >= 65536) {
    WS_LOG(2, "Max data packet,datalen = %d,session = %d.\n", len, sessionId_);
    return E_INVALIDARG;
  }
  HRESULT hr = S_OK;
  if (sessionType_ != SESSION_TYPE_TCP || !link.tcp) {
    const uint16_t seq = sessionType_ == SESSION_TYPE_TCP ? GetSendSequence() : 0;
    IWBuffer* packet = writer->MakeSessionData(link.peerId, link.version, seq, link.security, sessionType_, data, len);
    if (packet == nullptr) {
      WS_LOG(4, "Send data failed,out of memory,sessionid = %d,datalen = %d.\n", sessionId_, len);
      return kOutOfMemory;
    }
    hr = writer->SendBuffer(packet, link.sock, link.tcp, link.remoteIp, link.remotePort);
    packet->Release();
    if (hr == kSessionSendPending && link.tcp) queueFull_ = true;
  } else {
    SendDataAck();
    // Senders take turns here, so that packets reach the socket in the order
    // of their sequence numbers; acknowledgements meanwhile need only the
    // buffer lock, which is never held around the system call.
    WBASELIB::WAutoLock order(&sendOrderLock_);
    // Until the session is resumed the new socket belongs to the resumption,
    // which resends from the peer's acknowledged number: sending now would
    // deliver packets twice.
    const bool connected = state_ == SESSION_STATE_CONNECTED;
    bool pending = false;
    {
      WBASELIB::WAutoLock guard(&ackLock_);
      pending = unsent_ > 0;
    }
    if (pending && connected) ResendFailed();
    // Taken again under the order lock, which the resumption holds while it
    // moves the buffer onto a new link.
    link = GetLink();
    // sendSeq_ changes only under the order lock: this number is the next one.
    const uint16_t seq = sendSeq_;
    IWBuffer* packet = writer->MakeSessionData(link.peerId, link.version, seq, link.security, sessionType_, data, len);
    if (packet == nullptr) {
      WS_LOG(4, "Send data failed,out of memory,sessionid = %d,datalen = %d.\n", sessionId_, len);
      return kOutOfMemory;
    }
    packet->SetUserData(seq);
    bool sendNow = false;
    {
      // Into the buffer before it is sent: an acknowledgement may come back
      // before the send returns.
      WBASELIB::WAutoLock guard(&ackLock_);
      sendNow = unsent_ == 0 && connected;
      if (!sendNow) ++unsent_;
      AckPush(packet);
      sendSeq_ = static_cast<uint16_t>(seq + 1);
      if (sendNow) packet->AddRef();  // kept while sending: an acknowledgement may release it
    }
    if (sendNow) {
      const HRESULT r = writer->SendBuffer(packet, link.sock, true, link.remoteIp, link.remotePort);
      packet->Release();
      if (r != S_OK) {
        // Nothing of it went out; it is the newest packet, so it now counts
        // among the unsent ones at the end of the buffer.
        WBASELIB::WAutoLock guard(&ackLock_);
        unsent_ = std::min<int32_t>(unsent_ + 1, static_cast<int32_t>(ackCount_));
      }
      queueFull_ = r == kSessionSendPending;
    }
    hr = S_OK;
  }
  if (hr == S_OK) {
    ++sentPackets_;
    sentBytes_ += len;
    lastSendTime_ = WBASELIB::GetTickMs();
  } else if (hr == kSessionSendPending && !link.tcp) {
    IWNetwork* net = Network();
    int32_t size = 0;
    uint32_t l = sizeof(size);
    if (net != nullptr && net->GetUdpSockOpt(link.sock, 8192, &size, &l) == 0 &&
        size < static_cast<int32_t>(kUdpSendQueueTarget)) {
      int32_t wanted = size * 2;
      uint32_t wl = sizeof(wanted);
      WS_LOG(2, "Adjust session sock send buffer,sessionid = %d,sock = %d,old size = %d,current size = %d.\n",
             sessionId_, link.sock, size, wanted);
      net->SetUdpSockOpt(link.sock, 8192, &wanted, &wl);
    }
  }
  return hr;
}

void CWSession::ResendFailed() {
  if (sessionType_ != SESSION_TYPE_TCP || !IsTcp() || state_ != SESSION_STATE_CONNECTED) return;
  SendDataAck();
  CMsgWriter* writer = Writer();
  WBASELIB::WAutoLock order(&sendOrderLock_);
  const LinkView link = GetLink();
  {
    WBASELIB::WAutoLock guard(&ackLock_);
    if (unsent_ > static_cast<int32_t>(ackCount_)) {
      WS_LOG(4, "Program exception,sendfailed value too big,sendfailed = %d,ackbuffersize = %d.\n", unsent_,
             static_cast<int>(ackCount_));
      unsent_ = static_cast<int32_t>(ackCount_);
    }
  }
  while (writer != nullptr) {
    IWBuffer* packet = nullptr;
    {
      // Counted from the end: acknowledgements remove packets only at the front.
      WBASELIB::WAutoLock guard(&ackLock_);
      if (unsent_ <= 0) break;
      packet = AckAt(ackCount_ - static_cast<uint32_t>(unsent_));
      packet->AddRef();
    }
    const HRESULT r = writer->SendBuffer(packet, link.sock, true, link.remoteIp, link.remotePort);
    if (r != S_OK) {
      packet->Release();
      queueFull_ = r == kSessionSendPending;
      break;
    }
    lastSendTime_ = WBASELIB::GetTickMs();
    // The unsent packets are those behind this one. Counted from its number,
    // not by one less than before: the peer may have acknowledged it before
    // the send returned, and the acknowledgement already took it off the count.
    const uint16_t after = static_cast<uint16_t>(sendSeq_ - 1 - PacketSeq(packet));
    packet->Release();
    WBASELIB::WAutoLock guard(&ackLock_);
    unsent_ = std::min<int32_t>(after, static_cast<int32_t>(ackCount_));
  }
}

void CWSession::OnTcpSendComplete(uint32_t sock) {
  if (sock != sock_) return;
  bool resend = false;
  {
    WBASELIB::WAutoLock guard(&ackLock_);
    resend = unsent_ > 0;
  }
  if (resend) ResendFailed();
  if (queueFull_ && !closing_) {
    queueFull_ = false;
    PostEvent(SESSION_EVENT_SEND_READY);
  }
}

void CWSession::CheckSendReady() {
  if (!sendBlocked_ || IsBlocked()) return;
  sendBlocked_ = false;
  if (!closing_ && !PostEvent(SESSION_EVENT_SEND_READY)) sendBlocked_ = true;
}

// ---- acknowledgements ----

void CWSession::SendDataAck() {
  if (sessionType_ != SESSION_TYPE_TCP) return;
  // Nothing received since the last acknowledgement: the common case of a
  // sender, decided without a lock.
  if (unackedRecv_.load() == 0) return;
  CMsgWriter* writer = Writer();
  if (writer == nullptr) return;
  WBASELIB::WAutoLock sending(&ackSendLock_);
  const LinkView link = GetLink();
  if (!link.tcp) return;
  const uint32_t now = WBASELIB::GetTickMs();
  int32_t covered = 0;
  uint16_t seq = 0;
  {
    WBASELIB::WAutoLock guard(&ackLock_);
    covered = unackedRecv_;
    if (covered < 3 && (covered < 1 || Elapsed(now, lastAckTime_) < GetSessionTimes().ackInterval)) return;
    seq = lastRecvSeq_;
  }
  AckBatch* batch = t_ackBatch;
  if (batch != nullptr && batch->session == this && batch->sock == link.sock) {
    AppendAck(batch, link, seq, covered, now);
    if (batch->len + kSessionDataAckLen > sizeof(batch->bytes)) FlushAckBatch(batch);
    return;
  }
  if (heldAcks_.len > 0) {
    // Acknowledgements held from earlier reads are older: they leave first,
    // in the same call, so that the peer sees them in order.
    if (heldAcks_.sock == link.sock) {
      AppendAck(&heldAcks_, link, seq, covered, now);
      FlushAckBatch(&heldAcks_);
      return;
    }
    FlushAckBatch(&heldAcks_);  // of a link gone: given back
  }
  // Sent without the buffer lock: the receiving thread goes on counting
  // packets meanwhile, and those stay unacknowledged.
  if (writer->WriteDataAck(link.peerId, link.version, seq, link.sock, true, link.remoteIp, link.remotePort) == S_OK) {
    WBASELIB::WAutoLock guard(&ackLock_);
    lastAckTime_ = now;
    unackedRecv_ = std::max<int32_t>(unackedRecv_ - covered, 0);
  }
}

void CWSession::AppendAck(AckBatch* batch, const LinkView& link, uint16_t seq, int32_t covered, uint32_t now) {
  // Counted as acknowledged now, so that the next packets are judged as if
  // it had gone; given back if the batch cannot be sent.
  CMsgWriter::BuildDataAck(batch->bytes + batch->len, link.peerId, link.version, seq);
  batch->len += kSessionDataAckLen;
  batch->covered += covered;
  WBASELIB::WAutoLock guard(&ackLock_);
  if (batch->covered == covered) batch->ackTimeBefore = lastAckTime_;
  lastAckTime_ = now;
  unackedRecv_ = std::max<int32_t>(unackedRecv_ - covered, 0);
}

void CWSession::FlushHeldAcks() {
  WBASELIB::WAutoLock sending(&ackSendLock_);
  FlushAckBatch(&heldAcks_);
}

void CWSession::FlushAckBatch(AckBatch* batch) {
  WBASELIB::WAutoLock sending(&ackSendLock_);
  batch->heldBytes = 0;
  if (batch->len == 0) return;
  CMsgWriter* writer = Writer();
  const LinkView link = GetLink();
  const bool sent = writer != nullptr && link.tcp && link.sock == batch->sock &&
                    writer->SendPacket(batch->bytes, batch->len, link.sock, true, link.remoteIp, link.remotePort,
                                       false) == S_OK;
  {
    WBASELIB::WAutoLock guard(&ackLock_);
    if (sent) {
      lastAckTime_ = WBASELIB::GetTickMs();
    } else {
      // Still unacknowledged: the next packet or the check timer tries again.
      unackedRecv_ = unackedRecv_ + batch->covered;
      lastAckTime_ = batch->ackTimeBefore;
    }
  }
  batch->len = 0;
  batch->covered = 0;
}

void CWSession::OnDataAck(uint16_t ack) {
  {
    WBASELIB::WAutoLock guard(&ackLock_);
    ReleaseAcked(ack);
  }
  AfterAck();
}

// Callers hold ackLock_.
void CWSession::ReleaseAcked(uint16_t ack) {
  {
    if (ackCount_ > 0) {
      const uint16_t start = PacketSeq(AckAt(0));
      const uint16_t end = static_cast<uint16_t>(start + ackCount_);
      if (static_cast<int32_t>(ackCount_) < unsent_) {
        WS_LOG(4, "Program exception:  session : %d AckBuffserSize : %d, SendFailed : %d.\n", sessionId_,
               static_cast<int>(ackCount_), unsent_);
      }
      const uint16_t sentEnd = static_cast<uint16_t>(start + ackCount_ - static_cast<uint32_t>(std::max(unsent_, 0)));
      const uint16_t offset = static_cast<uint16_t>(ack - start);
      const uint16_t sentCount = static_cast<uint16_t>(sentEnd - start);
      if (offset >= sentCount) {
        if (static_cast<uint16_t>(start - 1 - ack) < 0x8000) {
          WS_LOG(2,
                 "session : %d receive repeat ack seq num : %d, start seq num : %d,  AckBuffserSize : %d, \t\t\t\tSendFailed "
                 ": %d.\n",
                 sessionId_, ack, start, static_cast<int>(ackCount_), unsent_);
        } else {
          WS_LOG(2,
                 "session : %d Invalid ack seq num : %d, start seq num : %d,  AckBuffserSize : %d, SendFailed : "
                 "\t\t\t\t\t%d.\n",
                 sessionId_, ack, start, static_cast<int>(ackCount_), unsent_);
        }
      }
      while (ackCount_ > 0) {
        const uint16_t s = PacketSeq(AckAt(0));
        const bool covered = s <= end ? (s <= ack && ack < end) : (ack >= s || ack < end);
        if (!covered) break;
        AckPopFront();
      }
      if (unsent_ > static_cast<int32_t>(ackCount_)) unsent_ = static_cast<int32_t>(ackCount_);
    }
  }
}

// Outside ackLock_: tells a blocked owner, and ends a closing session whose
// data is all acknowledged.
void CWSession::AfterAck() {
  CheckSendReady();
  if (closing_ && AckBufferBytes() == 0 && state_ != SESSION_STATE_CLOSED) {
    WS_LOG(2, "Session recv last data ack packet, so close connection, sessionid = %d.\n", sessionId_);
    SendBye();
  }
}

// ---- receiving over UDP ----

bool CWSession::PassesUdpChecks(const WNET_EVENT* record) {
  SessionPacketHead head;
  if (!ReadSessionHead(record->data, record->dataLen, &head)) return false;
  if (head.version != version_ || head.dstSessionId != sessionId_) return false;
  if (head.type == SESSION_PACKET_HEARTBEAT || head.type == SESSION_PACKET_HEARTBEAT_ACK) return head.size == kSessionHeadLen;
  if (head.type != SESSION_PACKET_DATA) return false;
  SessionDataPacket packet;
  if (!ReadSessionData(record->data, record->dataLen, sessionType_, &packet)) return false;
  // The sequence field of reliable data does not advance on UDP: a datagram
  // from a moved peer carries the value its earlier datagrams carried.
  if (sessionType_ == SESSION_TYPE_TCP && haveUdpSeq_ && packet.sequence != lastUdpSeq_) return false;
  if (GetSecurityType() == SESSION_SECURITY_NONE && HasKcp()) {
    if (packet.payloadLen < KCP_HEAD_SIZE) return false;
    const uint8_t* p = packet.payload;
    const uint32_t conv = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                          (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    if (conv != KCP_CONVERSATION) return false;
  }
  return true;
}

void CWSession::OnUdpPacket(uint32_t sock, WNET_EVENT* record, bool* freeRecord) {
  if (freeRecord != nullptr) *freeRecord = true;
  if (record == nullptr || state_ == SESSION_STATE_CLOSED) return;
  SessionPacketHead head;
  if (!ReadSessionHead(record->data, record->dataLen, &head)) return;
  // A data event may hand the record to the owner, whose thread then frees
  // it or the socket refills it: nothing is read from it after that.
  const uint32_t dataLen = record->dataLen;
  const uint32_t state = state_;
  if (head.type == SESSION_PACKET_REP) {
    if (state == SESSION_STATE_CONNECTED) return;
    WBASELIB::WAutoLock threadsGuard(&threadsLock_);
    WBASELIB::WThread* thread = nullptr;
    if (state == SESSION_STATE_RECONNECTING) thread = reconnector_;
    if (state == SESSION_STATE_CONNECTING) thread = connector_;
    if (thread != nullptr && thread->IsRunning() &&
        thread->PostMsg(CONNECTOR_MSG_EVENT_RECORD, reinterpret_cast<uintptr_t>(record), 0)) {
      if (freeRecord != nullptr) *freeRecord = false;
    }
    return;
  }
  if (head.type == SESSION_PACKET_RECONNECT_REQ) {
    OnReconnectRequest(sock, record, false);
    return;
  }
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
      if (state_ == SESSION_STATE_CONNECTED) ProcessUdpData(sock, record, freeRecord);
      break;
    default:
      OnControlPacket(head.type);
      break;
  }
  ++recvPackets_;
  recvBytes_ += dataLen;
  if (version_ < 3) OnPeerAlive();
}

void CWSession::ProcessUdpData(uint32_t sock, WNET_EVENT* record, bool* freeRecord) {
  SessionDataPacket packet;
  if (!ReadSessionData(record->data, record->dataLen, sessionType_, &packet)) return;
  if (sessionType_ == SESSION_TYPE_TCP) {
    lastUdpSeq_ = packet.sequence;
    haveUdpSeq_ = true;
  }
  const uint8_t* payload = packet.payload;
  uint32_t payloadLen = packet.payloadLen;
  IWBuffer* plain = nullptr;
  const LinkView link = GetLink();
  if (link.securityType != SESSION_SECURITY_NONE) {
    IMemoryAllocator* alloc = context_->memoryAllocator;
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
    if (link.security == nullptr ||
        !link.security->Decrypt(payload, payloadLen, &used, plain->Buffer(), cap, &outLen) || outLen > cap) {
      plain->Release();
      return;
    }
    plain->SetDataLen(outLen);
    payload = plain->Buffer();
    payloadLen = outLen;
  }
  if (HasKcp()) {
    firstData_ = true;
    {
      WBASELIB::WAutoLock guard(&kcpLock_);
      if (kcp_ != nullptr) {
        kcp_->Input(payload, payloadLen);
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
  const uint32_t readBytes = record->dataLen;
  {
    WBASELIB::WAutoLock sending(&ackSendLock_);
    // Held acknowledgements of another link go (or are given back) first.
    if (heldAcks_.len > 0 && heldAcks_.sock != sock) FlushAckBatch(&heldAcks_);
    heldAcks_.session = this;
    heldAcks_.sock = sock;
  }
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
    if (state_ != SESSION_STATE_CLOSED && sock == sock_) OnDisconnect();
  }
}

bool CWSession::OnTcpPacket(uint16_t /*dstSessionId*/, WNET_EVENT* event, IWBuffer* packet, uint16_t /*own*/) {
  if (packet == nullptr) return false;
  const uint8_t* data = packet->Buffer();
  const uint32_t len = packet->DataLen();
  if (len < kSessionHeadLen || ReadBe16(data) != len) {
    WS_LOG(2, "Process tcp packet failed,invalid packet size,sessionid = %d,sock = %d,packet size = %d,datalen = %d.\n",
           sessionId_, sock_.load(), len >= 2 ? ReadBe16(data) : 0, len);
    return false;
  }
  // A bye earlier in the same read closed the session: the rest is dropped.
  if (state_ == SESSION_STATE_CLOSED) return true;
  const uint8_t type = data[4] >> 4;
  switch (type) {
    case SESSION_PACKET_DATA: {
      const uint32_t head = sessionType_ == SESSION_TYPE_TCP ? kSessionReliableDataHeadLen : kSessionHeadLen;
      if (len < head) return false;  // shorter than its own data head: the stream is corrupt
      OnPeerAlive();
      ProcessTcpDataPacket(event, packet);
      break;
    }
    case SESSION_PACKET_DATA_ACK: {
      uint16_t ack = 0;
      if (ReadDataAck(data, len, &ack)) {
        OnPeerAlive();
        {
          WBASELIB::WAutoLock guard(&ackLock_);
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
    if (firstData_ && seq != static_cast<uint16_t>(lastRecvSeq_ + 1)) {
      WS_LOG(2, "Lost packet,sessionid = %d,last recvseqnum = %d,current seqnum = %d.\n", sessionId_, lastRecvSeq_,
             seq);
    }
    {
      WBASELIB::WAutoLock guard(&ackLock_);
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
        net->PauseTcpRecv(q->pauseSock, 0);
        q->pauseRead = false;
        WS_LOG(2, "Restore sock read,sock = %d,sessionid = %d.\n", q->pauseSock, sessionId_);
      }
    }
  }
  if (!firstData_) {
    WS_LOG(2, "Received first data packet,sessionid = %d,sock = %d.\n", sessionId_, sock);
    firstData_ = true;
  }
}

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

// ---- KCP ----

int CWSession::KcpOutput(const char* data, int len, CKcp* /*kcp*/, void* user) {
  CWSession* self = static_cast<CWSession*>(user);
  if (self != nullptr && self->sock_ != 0 && len > 0) {
    self->SendSessionData(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(len));
  }
  return 0;
}

void CWSession::KcpSchedule(uint32_t now) {
  WBASELIB::WAutoLock guard(&kcpLock_);
  if (kcp_ != nullptr) kcpNextUpdate_ = kcp_->Check(now);
}

bool CWSession::KcpUpdate() {
  const uint32_t now = WBASELIB::GetTickMs();
  WBASELIB::WAutoLock guard(&kcpLock_);
  if (kcp_ == nullptr) return false;
  if (KcpTimeReached(kcpNextUpdate_, now)) {
    kcpLastUpdate_ = now;
    kcp_->Update(now);
    KcpSchedule(now);
    if (KcpTimeReached(kcpNextUpdate_, now)) {
      kcp_->Update(now);
      KcpSchedule(now);
    }
  }
  return true;
}

void CWSession::FreeKcp() {
  WBASELIB::WAutoLock guard(&kcpLock_);
  delete kcp_;
  kcp_ = nullptr;
}
