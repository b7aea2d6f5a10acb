/*
 * Cuts a TCP byte stream back into session packets and hands each complete one to a callback.
 * Bytes first fill a small head store; once the head is complete and accepted, a buffer of the
 * announced size is allocated and filled, possibly over several events. One event may also carry
 * several packets. Init must succeed before data is processed, and the partial state belongs to
 * one socket at a time.
 */
#include "sessionmanager/tcppacketreader.h"

#include <algorithm>
#include <cstring>

#include "framework/modulelog.h"
#include "sessionmanager/msgwriter.h"

namespace WNET_NETWORK {

extern ModuleLogHandle g_sessionLog;

#define READER_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

CTcpPacketReader::~CTcpPacketReader() { Reset(); }

bool CTcpPacketReader::Init(IMemoryAllocator* allocator, ITcpPacketCallback* callback) {
  if (allocator == nullptr || callback == nullptr) return false;
  allocator_ = allocator;
  callback_ = callback;
  return true;
}

// Drops only the partial packet; the socket id, allocator and callback stay, so reading can go on
// directly.
void CTcpPacketReader::Reset() {
  if (packet_ != nullptr) {
    packet_->Release();
    packet_ = nullptr;
  }
  headCount_ = 0;
}

uint32_t CTcpPacketReader::PendingBytes() const {
  // Once a buffer exists its length already includes the head, so headCount_ must not be added.
  return packet_ != nullptr ? packet_->DataLen() : headCount_;
}

bool CTcpPacketReader::CheckPacketHead(uint16_t ownSessionId, uint16_t dstSessionId, uint16_t size, uint8_t version,
                                       uint8_t type) {
  if (dstSessionId != ownSessionId) {
    READER_LOG("CheckPacketHead error,wUserSessionID = %d, wDstSessionID = %d.\n", ownSessionId, dstSessionId);
    return false;
  }
  // The size field counts the head as well. A smaller size would make the subtraction that finds
  // the missing bytes wrap.
  if (size <= 4) {
    READER_LOG("CheckPacketHead error,wPacketSize too small. wPacketSize = %d, DstSessionID = %d.\n", size,
               dstSessionId);
    return false;
  }
  if (version != version_) {
    READER_LOG("CheckPacketHead error,bVersion = %d.\n", version);
    return false;
  }
  if (type >= SESSION_PACKET_TYPE_COUNT) {
    READER_LOG("CheckPacketHead error,bPacketType = %d.\n", type);
    return false;
  }
  return true;
}

bool CTcpPacketReader::ProcessTcpPacket(WNET_EVENT* event, uint16_t ownSessionId) {
  if (allocator_ == nullptr || callback_ == nullptr || event == nullptr) return false;
  if (event->sockId != sock_) {
    // A partial packet of the previous socket can never be completed.
    Reset();
    sock_ = event->sockId;
  }
  const uint8_t* data = event->data;
  uint32_t left = event->dataLen;
  if (left == 0 || data == nullptr) return true;

  bool result = true;
  while (left > 0) {
    if (headCount_ < kSessionHeadLen) {
      // The head itself may arrive in pieces, so only what it still lacks is taken.
      const uint32_t take = std::min<uint32_t>(kSessionHeadLen - headCount_, left);
      std::memcpy(head_ + headCount_, data, take);
      headCount_ += take;
      data += take;
      left -= take;
      if (headCount_ < kSessionHeadLen) return result;
    }
    if (packet_ == nullptr) {
      const uint16_t size = ReadBe16(head_);
      const uint16_t dst = ReadBe16(head_ + 2);
      const uint8_t version = head_[4] & 0x0F;
      const uint8_t type = static_cast<uint8_t>(head_[4] >> 4);
      // A refused head stays in the store, so later data from the same socket meets the same check
      // again until Reset or a change of socket.
      if (!CheckPacketHead(ownSessionId, dst, size, version, type)) return false;
      IWBuffer* buffer = nullptr;
      if (FAILED(allocator_->Alloc(size, &buffer)) || buffer == nullptr) {
        READER_LOG("Process TcpPacket error,out of memory,wPacketSize = %d, DstSessionID = %d.\n", size, dst);
        return false;
      }
      // The buffer was allocated for the full packet; from here its length counts the bytes
      // received so far.
      buffer->SetDataLen(0);
      if (FAILED(buffer->AppendData(head_, kSessionHeadLen))) {
        buffer->Release();
        READER_LOG("Process TcpPacket error,out of memory,wPacketSize = %d, DstSessionID = %d.\n", size, dst);
        return false;
      }
      packet_ = buffer;
      packetSize_ = size;
      packetDst_ = dst;
      // The head store keeps size and destination in host order from now on.
      std::memcpy(head_, &packetSize_, 2);
      std::memcpy(head_ + 2, &packetDst_, 2);
    }
    const uint32_t have = packet_->DataLen();
    // With 5 of 12 bytes present, 7 are missing. A packet that is only a head misses 0 and is
    // delivered in this pass, even when left is already 0.
    const uint32_t missing = packetSize_ - have;
    if (left < missing) {
      if (FAILED(packet_->AppendData(data, left))) {
        READER_LOG(
            "Process TcpPacket error,Append data OUTOFMEMORY,wPacketSize = %d, DstSessionID = %d, total datalen = "
            "%d, remainLen = %d, revcLength = %d..\n",
            packetSize_, packetDst_, have, missing, left);
        return false;
      }
      return result;
    }
    if (FAILED(packet_->AppendData(data, missing))) {
      READER_LOG(
          "Process TcpPacket error,Append data OUTOFMEMORY,wPacketSize = %d, DstSessionID = %d, total datalen = %d, "
          "remainLen = %d, revcLength = %d.\n",
          packetSize_, packetDst_, have, missing, left);
      return false;
    }
    data += missing;
    left -= missing;
    // Detach before the call: the callback may reset this reader.
    IWBuffer* packet = packet_;
    packet_ = nullptr;
    headCount_ = 0;
    result = callback_->OnTcpPacket(packetDst_, event, packet, ownSessionId);
    // Gives up the reader's own reference, whatever the callback returned.
    packet->Release();
  }
  return result;
}

}  // namespace WNET_NETWORK
