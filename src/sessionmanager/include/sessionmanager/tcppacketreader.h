#pragma once
// Cuts a session's TCP byte stream into session packets. One reader per
// session, driven only by that session's TCP receive path.
#include <atomic>
#include <cstdint>

#include "framework/memoryallocator.h"
#include "wnetwork/netevent.h"

namespace WNET_NETWORK {

struct ITcpPacketCallback {
  // One complete packet: packet holds exactly its size bytes (head included).
  // The reader releases its reference after the call: AddRef to keep it.
  // True when the packet was acceptable.
  virtual bool OnTcpPacket(uint16_t dstSessionId, WNET_EVENT* event, IWBuffer* packet, uint16_t ownSessionId) = 0;

 protected:
  ~ITcpPacketCallback() = default;
};

class CTcpPacketReader {
 public:
  CTcpPacketReader() = default;
  ~CTcpPacketReader();
  CTcpPacketReader(const CTcpPacketReader&) = delete;
  CTcpPacketReader& operator=(const CTcpPacketReader&) = delete;

  // False when either is missing.
  bool Init(IMemoryAllocator* allocator, ITcpPacketCallback* callback);
  // Drops a partial packet (at disconnection and session reset).
  void Reset();
  // Consumes one TCP receive event and delivers every complete packet in
  // order. False when the stream is broken (bad head, out of memory) or the
  // last delivered packet was refused; the caller then treats the link as
  // lost. An event from another socket first drops the partial packet.
  bool ProcessTcpPacket(WNET_EVENT* event, uint16_t ownSessionId);
  // The head checks, in order: destination = own id, size > 4, version =
  // expected version, type < 10. Logs the first failure.
  bool CheckPacketHead(uint16_t ownSessionId, uint16_t dstSessionId, uint16_t size, uint8_t version, uint8_t type);

  // The expected protocol version (the session's, once established; 3 before).
  void SetVersion(uint8_t version) { version_ = version; }
  uint8_t GetVersion() const { return version_; }
  uint32_t GetSocket() const { return sock_; }
  // Bytes of the packet being assembled (head bytes included); 0 when none.
  uint32_t PendingBytes() const;

 private:
  IWBuffer* packet_ = nullptr;
  uint8_t head_[5] = {};
  uint32_t headCount_ = 0;
  uint16_t packetSize_ = 0;
  uint16_t packetDst_ = 0;
  // Set by the thread that establishes the session, read by the receiving one.
  std::atomic<uint8_t> version_{3};
  IMemoryAllocator* allocator_ = nullptr;
  ITcpPacketCallback* callback_ = nullptr;
  uint32_t sock_ = 0;
};

}  // namespace WNET_NETWORK
