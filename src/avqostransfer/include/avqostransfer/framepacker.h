#pragma once
// Cutting video samples (encoded frames) into segments laid into packets of
// one fixed length (the frame length, which is the FEC framelen), and
// putting them together again on receipt.
//
// Segment heads (little-endian):
//   1 key-frame start, 2 delta-frame start: type, index 0, u16 segment
//     length including the 8-byte head, u32 total sample length;
//   3 continuation: type, index (1, 2, ... mod 256), u16 segment length
//     including the 4-byte head;
//   4 padding: type, and when at least 4 bytes remain index 0 and u16
//     bytes to the end of the packet.
#include <cstdint>
#include <memory>

#include "framework/wlock.h"

namespace avqos_transfer {

inline constexpr uint8_t kSegKeyStart = 1;
inline constexpr uint8_t kSegDeltaStart = 2;
inline constexpr uint8_t kSegContinuation = 3;
inline constexpr uint8_t kSegPadding = 4;
inline constexpr uint32_t kSegStartHeadLen = 8;
inline constexpr uint32_t kSegContHeadLen = 4;
// Largest and smallest frame length the packer accepts.
inline constexpr uint32_t kMaxFrameLen = 1000;
inline constexpr uint32_t kMinFrameLen = 14;
// Samples of this total length or more are refused by the unpacker.
inline constexpr uint32_t kMaxSampleLen = 0x200000;
inline constexpr uint32_t kInitialSampleBuffer = 65536;

class IFramePacketCallback {
 public:
  virtual ~IFramePacketCallback() = default;
  // One full packet of frame-length bytes.
  virtual void OnFramePacket(const uint8_t* data, uint32_t length) = 0;
};

class IFrameUnPackCallback {
 public:
  virtual ~IFrameUnPackCallback() = default;
  // One complete sample; keyFrame when its start segment had type 1.
  virtual void OnFrameUnPacked(bool keyFrame, const uint8_t* data, uint32_t length) = 0;
};

// Owned by the sending QoS client. Works in one buffer allocated at
// construction and allocates nothing per sample. Packets leave through the
// callback, with the packer's lock held, during WriteSample / FlushPending.
class CFramePacker {
 public:
  explicit CFramePacker(IFramePacketCallback* callback = nullptr, int streamId = 0);
  virtual ~CFramePacker();
  CFramePacker(const CFramePacker&) = delete;
  CFramePacker& operator=(const CFramePacker&) = delete;

  void SetCallback(IFramePacketCallback* callback);
  void SetStreamId(int streamId);

  // Lengths above 1000 or below 14 are refused (logged); the old length
  // stays. Pending bytes that no longer leave room for a start head are
  // re-cut before they next leave.
  bool SetFrameLen(uint32_t length);
  uint32_t GetFrameLen();

  // Packs one sample. The packet holding the sample's last bytes stays
  // pending (at least 9 bytes free) so the next sample can share it; the
  // sending client calls FlushPending right after each sample so that the
  // sample is complete on the wire at once.
  bool WriteSample(bool keyFrame, const uint8_t* data, uint32_t length);

  // Packs one sample and sends the packet holding its end at once, padded.
  // No later sample shares that packet, so the sample may end in any packet:
  // a short sample travels in one packet, not two.
  bool WriteSampleAndFlush(bool keyFrame, const uint8_t* data, uint32_t length);

  // Sends the pending packet (padded), if any. True when one was sent.
  bool FlushPending();

  // Bytes of the pending packet (0 when nothing waits).
  uint32_t PendingBytes();

 private:
  void Flush();
  void Recut();
  bool Pack(bool keyFrame, const uint8_t* data, uint32_t length, bool closing);

  IFramePacketCallback* callback_;
  int streamId_;
  WBASELIB::WLock lock_;
  uint32_t frameLen_ = 0;
  uint32_t used_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<uint8_t[]> scratch_;  // pending bytes while they are re-cut
};

// Owned by the receiving QoS client, fed in order from one thread at a time
// (the owner's lock). After a gap it waits for the next key-frame start.
class CFrameUnPacket {
 public:
  explicit CFrameUnPacket(IFrameUnPackCallback* callback = nullptr, int streamId = 0);
  virtual ~CFrameUnPacket();
  CFrameUnPacket(const CFrameUnPacket&) = delete;
  CFrameUnPacket& operator=(const CFrameUnPacket&) = delete;

  void SetCallback(IFrameUnPackCallback* callback) { callback_ = callback; }
  void SetStreamId(int streamId) { streamId_ = streamId; }

  // Feeds one received packet; complete samples leave through the callback.
  void WriteFrame(const uint8_t* data, uint32_t length);

  // Grows the sample buffer to hold n bytes: (n + 256) rounded down to a
  // multiple of 256. Never shrinks.
  bool EnsureBuffer(uint32_t n);

  uint32_t GetErrorCount() const { return errorCount_; }
  uint32_t GetBufferCapacity() const { return capacity_; }
  bool IsDiscarding() const { return discard_; }

  // Packets were lost between the last one fed and the next: the sample in
  // progress is dropped and the unpacker waits for a key frame. The indexes
  // alone cannot tell, since each sample numbers its continuations from 1.
  void MarkGap();

 private:

  IFrameUnPackCallback* callback_;
  int streamId_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_ = 0;
  bool discard_ = true;
  uint32_t total_ = 0;
  uint32_t gathered_ = 0;
  uint8_t type_ = 0;
  uint8_t lastIndex_ = 0;
  uint32_t errorCount_ = 0;
};

}  // namespace avqos_transfer
