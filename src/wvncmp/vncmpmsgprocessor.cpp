#include "wvncmp/vncmpmsgprocessor.h"

#include <cstring>

#include "framework/lebytes.h"
#include "framework/memoryallocator.h"
#include "wvncmp/vncmplog.h"

namespace vncmp {

namespace {

using WBASELIB::GetLe16;
using WBASELIB::GetLe32;
using WBASELIB::PutLe16;
using WBASELIB::PutLe32;

// The share id travels as its 16 bytes in memory order.
GUID GetShareId(const uint8_t* p) {
  GUID id;
  std::memcpy(&id, p, sizeof(id));
  return id;
}

void PutShareId(uint8_t* p, const GUID& id) { std::memcpy(p, &id, sizeof(id)); }

IWBuffer* AllocBuffer(IMemoryAllocator* allocator, uint32_t size) {
  if (allocator == nullptr) return nullptr;
  IWBuffer* buffer = nullptr;
  if (allocator->Alloc(size, &buffer) < 0 || buffer == nullptr) return nullptr;
  if (buffer->Buffer() == nullptr) {
    buffer->Release();
    return nullptr;
  }
  return buffer;
}

}  // namespace

CVncMPMsgProcessor::~CVncMPMsgProcessor() { Reset(); }

bool CVncMPMsgProcessor::AllocRecvBuffer(IMemoryAllocator* allocator, IVncMPMsgReader* reader,
                                         IVncMPMsgWriter* writer, uint32_t capacity) {
  if (allocator == nullptr || reader == nullptr || writer == nullptr || capacity == 0) return false;
  allocator_ = allocator;
  reader_ = reader;
  writer_ = writer;
  if (recvBuffer_ == nullptr) {
    recvBuffer_ = AllocBuffer(allocator, capacity);
    VNCMP_LOG("m_pRecvBuffer = %p", static_cast<void*>(recvBuffer_));
    if (recvBuffer_ == nullptr) {
      VNCMP_LOG("Alloc %d bytes recv buff from global memory allocator failed!", static_cast<int>(capacity));
      VNCMP_LOG("CVncMPMsgProcessor::AllocRecvBuffer failed dwRecvBufferSize: %d.", static_cast<int>(capacity));
      return false;
    }
    recvCapacity_ = capacity;
  }
  return true;
}

void CVncMPMsgProcessor::Reset() {
  for (IWBuffer* b : sendQueue_) b->Release();
  sendQueue_.clear();
  queuedBytes_ = 0;
  recvLen_ = 0;
  sendSeq_ = 0;
  lastSeq_ = 0;
  lastCount_ = 0;
  lastIndex_ = 0;
  gathering_ = false;
  delivered_ = false;
  if (recvBuffer_ != nullptr) {
    VNCMP_LOG("m_pRecvBuffer = %p", static_cast<void*>(recvBuffer_));
    recvBuffer_->Release();
    recvBuffer_ = nullptr;
  }
  if (sendBuffer_ != nullptr) {
    sendBuffer_->Release();
    sendBuffer_ = nullptr;
  }
  recvCapacity_ = 0;
}

void CVncMPMsgProcessor::WriteSubPacket(uint8_t* out, uint8_t count, uint8_t index, const uint8_t* piece,
                                        uint32_t pieceLen) const {
  PutLe16(out, kMsgSubPacket);
  PutLe16(out + 2, sendSeq_);
  out[4] = count;
  out[5] = index;
  if (pieceLen > 0) std::memcpy(out + kSubPacketHeaderLen, piece, pieceLen);
}

bool CVncMPMsgProcessor::Enqueue(const uint8_t* packet, uint32_t length) {
  IWBuffer* b = AllocBuffer(allocator_, length);
  if (b == nullptr) {
    VNCMP_LOG("Alloc %d bytes from global memory allocator failed!", static_cast<int>(length));
    return false;
  }
  std::memcpy(b->Buffer(), packet, length);
  b->SetDataLen(length);
  sendQueue_.push_back(b);
  queuedBytes_ += length;
  return true;
}

void CVncMPMsgProcessor::SendVncData(const uint8_t* data, uint32_t length) {
  if (length >= kMaxFrameLen) {
    VNCMP_LOG("Write data too big.\n");
    return;
  }
  if (writer_ == nullptr || (data == nullptr && length != 0)) return;
  const uint32_t count = (length + kMaxSubPacketData - 1) / kMaxSubPacketData;
  // Once anything waits, every new sub-packet waits behind it, so that none
  // overtakes a queued one.
  bool queueing = !sendQueue_.empty();
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t piece = length - offset < kMaxSubPacketData ? length - offset : kMaxSubPacketData;
    const uint32_t packetLen = kSubPacketHeaderLen + piece;
    if (queueing) {
      IWBuffer* b = AllocBuffer(allocator_, packetLen);
      if (b == nullptr) {
        VNCMP_LOG("Alloc %d bytes from global memory allocator failed!", static_cast<int>(packetLen));
        break;
      }
      WriteSubPacket(b->Buffer(), static_cast<uint8_t>(count), static_cast<uint8_t>(i), data + offset, piece);
      b->SetDataLen(packetLen);
      sendQueue_.push_back(b);
      queuedBytes_ += packetLen;
    } else {
      if (sendBuffer_ == nullptr) sendBuffer_ = AllocBuffer(allocator_, kSendBufferSize);
      if (sendBuffer_ == nullptr) break;
      uint8_t* out = sendBuffer_->Buffer();
      WriteSubPacket(out, static_cast<uint8_t>(count), static_cast<uint8_t>(i), data + offset, piece);
      const HRESULT hr = writer_->SendVncData(out, packetLen);
      if (hr == kSendBufferFull) {
        if (!Enqueue(out, packetLen)) break;
        queueing = true;
      } else if (hr < 0) {
        break;
      }
    }
    offset += piece;
  }
  ++sendSeq_;
}

void CVncMPMsgProcessor::SendLogin(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId,
                                   uint32_t shareValue) {
  if (writer_ == nullptr) return;
  uint8_t msg[kLoginLen];
  PutLe16(msg, kMsgLogin);
  PutLe16(msg + 2, kLoginVersion);
  PutShareId(msg + 4, shareId);
  PutLe32(msg + 20, localUserId);
  PutLe32(msg + 24, remoteUserId);
  PutLe32(msg + 28, shareValue);
  writer_->SendVncData(msg, sizeof(msg));
}

void CVncMPMsgProcessor::SendStop(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId) {
  if (writer_ == nullptr) return;
  uint8_t msg[kStopLen];
  PutLe16(msg, kMsgStop);
  PutLe16(msg + 2, 0);
  PutShareId(msg + 4, shareId);
  PutLe32(msg + 20, localUserId);
  PutLe32(msg + 24, remoteUserId);
  writer_->SendVncData(msg, sizeof(msg));
}

void CVncMPMsgProcessor::FlushQueue() {
  if (writer_ == nullptr) return;
  while (!sendQueue_.empty()) {
    IWBuffer* b = sendQueue_.front();
    const uint32_t len = b->DataLen();
    if (writer_->SendVncData(b->Buffer(), len) != 0) return;
    sendQueue_.pop_front();
    queuedBytes_ -= len;
    b->Release();
  }
}

HRESULT CVncMPMsgProcessor::ProcessMsg(const uint8_t* packet, uint32_t length) {
  if (packet == nullptr || length < 3 || reader_ == nullptr) return 0;
  const uint8_t* p = packet;
  switch (GetLe16(p)) {
    case kMsgHostInfo:
      if (length != kHostInfoLen) return 0;
      return reader_->OnMsg1301(GetShareId(p + 4), GetLe32(p + 20));
    case kMsgStop:
      if (length != kStopLen) return 0;
      return reader_->OnShareStopped(GetShareId(p + 4), GetLe32(p + 20), GetLe32(p + 24));
    case kMsgHostNotice:
      if (length != kHostNoticeLen) return 0;
      return reader_->OnMsg1305(GetLe16(p + 4), GetLe16(p + 6), GetLe16(p + 8), GetLe16(p + 10));
    case kMsgHostReport:
      if (length != kHostReportLen) return 0;
      return reader_->OnMsg1310(GetShareId(p + 6), GetLe32(p + 22), GetLe16(p + 4), p[2]);
    case kMsgLoginResult:
      if (length != kLoginResultLen) return 0;
      return reader_->OnLoginResult(GetShareId(p + 6), GetLe32(p + 22), GetLe32(p + 26), GetLe16(p + 4));
    case kMsgSubPacket:
      if (length < kSubPacketHeaderLen + 1 || length > kMaxSubPacketLen) return 0;
      return OnSubPacket(GetLe16(p + 2), p[4], p[5], p + kSubPacketHeaderLen, length - kSubPacketHeaderLen);
    default:
      return 0;
  }
}

HRESULT CVncMPMsgProcessor::OnSubPacket(uint16_t seq, uint8_t count, uint8_t index, const uint8_t* data,
                                        uint32_t length) {
  if (reader_ == nullptr || (data == nullptr && length != 0)) return 0;
  if (seq != lastSeq_) {
    if (index != 0) {
      // The frame's beginning was lost; the state stays with the last frame.
      VNCMP_LOG(
          "Invalid vnc begin data,last recv seqnum = %d,current data seqnum = %d,sub seqnum = %d,sub count = "
          "%d,datalen = %d.\n",
          static_cast<int>(lastSeq_), static_cast<int>(seq), static_cast<int>(index), static_cast<int>(count),
          static_cast<int>(length));
      return 0;
    }
    if (seq != static_cast<uint16_t>(lastSeq_ + 1) && lastCount_ != 0) {
      VNCMP_LOG(
          "Lost frame,last recv seqnum = %d,current data seqnum = %d,sub seqnum = %d, sub count = %d,datalen = "
          "%d.\n",
          static_cast<int>(lastSeq_), static_cast<int>(seq), static_cast<int>(index), static_cast<int>(count),
          static_cast<int>(length));
    }
    lastSeq_ = seq;
    lastCount_ = count;
    lastIndex_ = 0;
    recvLen_ = 0;
    gathering_ = false;
    delivered_ = false;
  } else if (delivered_) {
    // A repeat of a frame already handed on: passing it again would feed the
    // same bytes to the stream twice.
    VNCMP_LOG("Repeated vnc frame data,seqnum = %d,sub seqnum = %d,sub count = %d,datalen = %d.\n",
              static_cast<int>(seq), static_cast<int>(index), static_cast<int>(count), static_cast<int>(length));
    return 0;
  }

  bool accepted = false;
  if (index >= count) {
    // An index past the count (or a count of 0) belongs to no frame.
    accepted = false;
  } else if (count == 1) {
    // The whole frame in one sub-packet: handed on in place.
    gathering_ = false;
    recvLen_ = 0;
    lastCount_ = count;
    lastIndex_ = index;
    delivered_ = true;
    return reader_->OnVncData(data, length);
  } else if (index == 0) {
    // A sub-packet 0 (again) starts the frame over.
    recvLen_ = 0;
    accepted = true;
  } else {
    accepted = gathering_ && count == lastCount_ && index == static_cast<uint8_t>(lastIndex_ + 1);
  }
  if (accepted && (recvBuffer_ == nullptr || length > recvCapacity_ - recvLen_)) accepted = false;

  if (!accepted) {
    VNCMP_LOG(
        "Invalid vnc frame data,seqnum = %d,sub seqnum = %d,sub count = %d,datalen = %d;last sub seqnum = %d,sub "
        "count = %d,recved len = %d.\n",
        static_cast<int>(seq), static_cast<int>(index), static_cast<int>(count), static_cast<int>(length),
        static_cast<int>(lastIndex_), static_cast<int>(lastCount_), static_cast<int>(recvLen_));
    recvLen_ = 0;
    gathering_ = false;
    lastCount_ = count;
    lastIndex_ = index;
    return 0;
  }

  if (length > 0) std::memcpy(recvBuffer_->Buffer() + recvLen_, data, length);
  recvLen_ += length;
  gathering_ = true;
  lastCount_ = count;
  lastIndex_ = index;
  if (index != count - 1) return 0;
  const uint32_t frameLen = recvLen_;
  recvLen_ = 0;
  gathering_ = false;
  delivered_ = true;
  return reader_->OnVncData(recvBuffer_->Buffer(), frameLen);
}

}  // namespace vncmp
