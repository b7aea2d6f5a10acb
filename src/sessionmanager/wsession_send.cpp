// Session sending: flow control, the acknowledgement buffer of reliable TCP
// sessions and the acknowledgements of received data.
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

namespace {
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);
constexpr uint32_t kUdpSendQueueTarget = 262144;
}  // namespace

namespace wsession_detail {
// Acknowledgements that fall due while TCP reads are cut into packets go
// out together once the reads queued at the time are done: the same packets
// in the same order, in one system call, and the peer wakes once for them.
// The batch of the reads the calling thread is cutting, or none.
thread_local CWSession::AckBatch* t_ackBatch = nullptr;
}  // namespace wsession_detail

using wsession_detail::t_ackBatch;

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
