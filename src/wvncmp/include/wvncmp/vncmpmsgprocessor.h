#pragma once
// The screen-share message layer between the viewer and its network session:
// login and stop control messages, and data messages that carry the RFB byte
// stream cut into numbered sub-packets of at most 64,512 bytes.
//
// Every message starts with a little-endian u16 type; all fields are
// little-endian and unaligned:
//   0x1301 host information  24 bytes: share id at 4, u32 at 20
//   0x1302 login             32 bytes: u16 version 1 at 2, share id at 4,
//                                      local user id at 20, remote user id at
//                                      24, share value at 28
//   0x1303 stop              28 bytes: u16 0 at 2, share id at 4, local user
//                                      id at 20, remote user id at 24
//   0x1304 data sub-packet   7..64,518 bytes: u16 frame sequence at 2, u8
//                                      sub-packet count at 4, u8 index at 5,
//                                      data from 6
//   0x1305 host notice       12 bytes: four u16 at 4, 6, 8, 10
//   0x1310 host report       26 bytes: u8 at 2, u16 at 4, share id at 6, u32
//                                      at 22
//   0x1312 login result      30 bytes: u16 result at 4, share id at 6, local
//                                      user id at 22, remote user id at 26
// One processor belongs to one viewer and is used on the viewer's thread
// only; it takes no locks.
#include <cstdint>
#include <deque>

#include "framework/wtypes.h"

struct IMemoryAllocator;
struct IWBuffer;

namespace vncmp {

// Message types.
inline constexpr uint16_t kMsgHostInfo = 0x1301;
inline constexpr uint16_t kMsgLogin = 0x1302;
inline constexpr uint16_t kMsgStop = 0x1303;
inline constexpr uint16_t kMsgSubPacket = 0x1304;
inline constexpr uint16_t kMsgHostNotice = 0x1305;
inline constexpr uint16_t kMsgHostReport = 0x1310;
inline constexpr uint16_t kMsgLoginResult = 0x1312;

// Lengths of the control messages (exact) and of the sub-packet header.
inline constexpr uint32_t kHostInfoLen = 24;
inline constexpr uint32_t kLoginLen = 32;
inline constexpr uint32_t kStopLen = 28;
inline constexpr uint32_t kHostNoticeLen = 12;
inline constexpr uint32_t kHostReportLen = 26;
inline constexpr uint32_t kLoginResultLen = 30;
inline constexpr uint32_t kSubPacketHeaderLen = 6;

inline constexpr uint16_t kLoginVersion = 1;
// Data bytes per sub-packet, and the sub-packets one frame may have.
inline constexpr uint32_t kMaxSubPacketData = 64512;
inline constexpr uint32_t kMaxSubPacketLen = kSubPacketHeaderLen + kMaxSubPacketData;
inline constexpr uint32_t kMaxSubPackets = 255;
// A write of this many bytes or more is refused.
inline constexpr uint32_t kMaxFrameLen = kMaxSubPackets * kMaxSubPacketData;
// Size of the reused direct-send buffer.
inline constexpr uint32_t kSendBufferSize = 65536;
// The session's "send buffer full, nothing taken" result.
inline constexpr HRESULT kSendBufferFull = static_cast<HRESULT>(0x8000000A);

// What the processor hands on from received messages. Operations run on the
// viewer's thread; their results are handed back by ProcessMsg.
class IVncMPMsgReader {
 public:
  virtual ~IVncMPMsgReader() = default;
  virtual HRESULT OnMsg1310(const GUID& shareId, uint32_t value22, uint16_t value4, uint8_t value2) = 0;
  virtual HRESULT OnMsg1301(const GUID& shareId, uint32_t value20) = 0;
  virtual HRESULT OnLoginResult(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId,
                                uint16_t result) = 0;
  virtual HRESULT OnShareStopped(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId) = 0;
  // One whole frame. A single-packet frame points into the received message.
  virtual HRESULT OnVncData(const uint8_t* data, uint32_t length) = 0;
  virtual HRESULT OnMsg1305(uint16_t value4, uint16_t value6, uint16_t value8, uint16_t value10) = 0;
};

// Where the processor writes its messages: one packet of the session each.
class IVncMPMsgWriter {
 public:
  virtual ~IVncMPMsgWriter() = default;
  // kSendBufferFull: the send buffer is full and nothing was taken.
  virtual HRESULT SendVncData(const uint8_t* data, uint32_t length) = 0;
};

class CVncMPMsgProcessor {
 public:
  CVncMPMsgProcessor() = default;
  virtual ~CVncMPMsgProcessor();
  CVncMPMsgProcessor(const CVncMPMsgProcessor&) = delete;
  CVncMPMsgProcessor& operator=(const CVncMPMsgProcessor&) = delete;

  // Stores the three (not owned) and makes the receive buffer of `capacity`
  // bytes unless one exists. False when one of them is null, capacity is 0
  // or the buffer cannot be had.
  bool AllocRecvBuffer(IMemoryAllocator* allocator, IVncMPMsgReader* reader, IVncMPMsgWriter* writer,
                       uint32_t capacity);
  // Back to the constructed state: queue emptied, counters 0, buffers given
  // back.
  void Reset();

  // Cuts one frame into sub-packets and sends them, queueing behind what
  // waits already. Failures are logged and drop the rest of the frame.
  void SendVncData(const uint8_t* data, uint32_t length);
  void SendLogin(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId, uint32_t shareValue);
  void SendStop(const GUID& shareId, uint32_t localUserId, uint32_t remoteUserId);
  // Dispatches one received message; the reader's result, or 0.
  HRESULT ProcessMsg(const uint8_t* packet, uint32_t length);
  // One received sub-packet (also for packets that came without the network).
  HRESULT OnSubPacket(uint16_t frameSeq, uint8_t count, uint8_t index, const uint8_t* data, uint32_t length);
  // Sends what waits in the queue, oldest first, until the writer refuses.
  void FlushQueue();

  // Sub-packets and bytes waiting in the send queue.
  size_t QueuedPackets() const { return sendQueue_.size(); }
  uint32_t QueuedBytes() const { return queuedBytes_; }
  uint16_t FrameSequence() const { return sendSeq_; }

 private:
  // Builds one sub-packet of `piece` bytes at `out` (6 + piece bytes).
  void WriteSubPacket(uint8_t* out, uint8_t count, uint8_t index, const uint8_t* piece, uint32_t pieceLen) const;
  bool Enqueue(const uint8_t* packet, uint32_t length);
  void DropFrame(const char* reason, uint16_t seq, uint8_t count, uint8_t index, uint32_t length);

  IMemoryAllocator* allocator_ = nullptr;
  IVncMPMsgReader* reader_ = nullptr;
  IVncMPMsgWriter* writer_ = nullptr;

  // Send side.
  uint16_t sendSeq_ = 0;
  IWBuffer* sendBuffer_ = nullptr;
  std::deque<IWBuffer*> sendQueue_;
  uint32_t queuedBytes_ = 0;

  // Receive side.
  IWBuffer* recvBuffer_ = nullptr;
  uint32_t recvCapacity_ = 0;
  uint16_t lastSeq_ = 0;
  uint8_t lastCount_ = 0;
  uint8_t lastIndex_ = 0;
  uint32_t recvLen_ = 0;
  // A multi-packet frame is being gathered (its sub-packet 0 was taken).
  bool gathering_ = false;
  // The frame lastSeq_ was handed on whole; its repeats are not.
  bool delivered_ = false;
};

}  // namespace vncmp
