#pragma once
// Sending side of the forward error correction of one media stream: groups
// equal-length source units k at a time, adds r repair units, writes each
// unit as an FEC frame (16-bit sub-header + unit) and keeps sent source
// frames for a while so that NACKed frames can be sent again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "avqostransfer/wfec.h"

namespace avqos_transfer {

// ---- FEC frame sub-header (16-bit little-endian word before every unit) ----
// bits 0-9 group Seqnum, bit 10 end-of-group Flag, bits 11-15 SubSeqnum.
inline constexpr int kFecSubHeaderLen = 2;
inline constexpr uint16_t kFecSeqnumMask = 0x03FF;
inline constexpr uint16_t kFecSeqnumCount = 1024;
inline constexpr int kFecMaxK = 16;
inline constexpr int kFecMaxR = 16;

struct FecSubHeader {
  uint16_t Seqnum = 0;     // 0..1023
  uint8_t Flag = 0;        // 0 or 1
  uint8_t SubSeqnum = 0;   // 0..31

  uint16_t Pack() const {
    return static_cast<uint16_t>((Seqnum & kFecSeqnumMask) | ((Flag & 1u) << 10) |
                                 ((SubSeqnum & 0x1Fu) << 11));
  }
  static FecSubHeader Unpack(uint16_t w) {
    FecSubHeader h;
    h.Seqnum = static_cast<uint16_t>(w & kFecSeqnumMask);
    h.Flag = static_cast<uint8_t>((w >> 10) & 1u);
    h.SubSeqnum = static_cast<uint8_t>((w >> 11) & 0x1Fu);
    return h;
  }
  void Write(uint8_t* p) const {
    const uint16_t w = Pack();
    p[0] = static_cast<uint8_t>(w & 0xFF);
    p[1] = static_cast<uint8_t>(w >> 8);
  }
  static FecSubHeader Read(const uint8_t* p) {
    return Unpack(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  }
};

// Retransmission key of a frame: Seqnum * 32 + SubSeqnum (15 bits).
inline constexpr uint16_t FecFrameKey(uint16_t seqnum, uint8_t subSeqnum) {
  return static_cast<uint16_t>((seqnum & kFecSeqnumMask) * 32u + (subSeqnum & 0x1Fu));
}

// Millisecond clock used to time kept frames; tests install a fake one.
using FecClockFn = uint32_t (*)(void* ctx);

class WFecEncoder {
 public:
  explicit WFecEncoder(uint32_t streamId = 0);
  ~WFecEncoder();
  WFecEncoder(const WFecEncoder&) = delete;
  WFecEncoder& operator=(const WFecEncoder&) = delete;

  // 1 on success, 0 when refused (state unchanged).
  int AdjustFECParam(int k, int r, int framelen, int maxr);
  // Consumes one source unit of exactly framelen bytes; writes one or two FEC
  // frames (stride framelen + 2) to output, which must have room for two.
  // Returns false (nothing written, count 0) when refused.
  bool Encode(const uint8_t* data, int length, uint8_t* output, int* count, int* stride);
  // The kept frame (sub-header and unit) for a retransmission key; outputs are
  // left untouched when the key is not kept.
  void GetFrame(uint16_t key, const uint8_t** frame, int* length) const;
  // Releases the code, group caches, retransmission store and queue.
  void Reset();

  void SetNackEnabled(bool enable) { m_nackEnabled = enable; }
  bool NackEnabled() const { return m_nackEnabled; }
  void SetStreamId(uint32_t id) { m_streamId = id; }
  uint32_t StreamId() const { return m_streamId; }
  // Null restores the monotonic tick.
  void SetClock(FecClockFn fn, void* ctx);

  int K() const { return m_k; }
  int R() const { return m_sentPerGroup - m_k; }
  int MaxR() const { return m_maxr; }
  int FrameLen() const { return m_framelen; }
  uint16_t GroupSeqnum() const { return m_groupSeq; }
  bool HasCode() const { return m_code != nullptr; }

  // Retransmission store figures (for statistics and tests).
  size_t StoredFrames() const { return m_storedCount; }
  size_t PoolTotal() const { return m_poolTotal; }
  size_t PoolFree() const { return m_freeList.size(); }
  size_t RetentionQueueLength() const { return m_queueCount; }

 private:
  struct KeptSlot {
    uint8_t* buffer = nullptr;  // pooled buffer, null = not kept
    uint32_t stamp = 0;         // queue stamp of the entry that owns this frame
  };
  struct QueueEntry {
    uint16_t key;
    uint32_t time;
    uint32_t stamp;
  };

  uint32_t Now() const;
  // Keeps a copy of the frame; returns it, or null when it could not be kept.
  const uint8_t* SaveFrame(const uint8_t* frame);
  uint8_t* TakeBuffer();
  void ReleaseBuffer(uint8_t* buffer);
  void QueuePush(const QueueEntry& e);
  void ClearStore();

  uint32_t m_streamId;
  FecClockFn m_clock = nullptr;
  void* m_clockCtx = nullptr;

  wfec_code* m_code = nullptr;
  int m_k = 0;
  int m_maxr = 0;
  int m_framelen = 0;
  int m_sentPerGroup = 0;
  uint16_t m_groupSeq = 0;
  uint8_t m_index = 0;
  // Two caches of k units: [m_cur] current group, [1 - m_cur] previous group.
  std::unique_ptr<uint8_t[]> m_cache[2];
  int m_cur = 0;
  bool m_prevValid = false;
  // Where each unit of the two groups lies: its cache slot, or the frame kept
  // for retransmission (then it is not copied to the cache).
  const uint8_t* m_unitPtrs[2][kFecMaxK] = {};

  bool m_nackEnabled = false;

  // Retransmission store: flat table over the 15-bit key space.
  std::vector<KeptSlot> m_store;
  size_t m_storedCount = 0;
  // Retention queue: growable ring buffer.
  std::vector<QueueEntry> m_queue;
  size_t m_queueHead = 0;
  size_t m_queueCount = 0;
  uint32_t m_nextStamp = 1;
  // Buffer pool: every buffer is either in the store or on the free list.
  std::vector<uint8_t*> m_freeList;
  size_t m_poolTotal = 0;
  size_t m_bufferSize = 0;
  int m_trimCounter = 0;
};

}  // namespace avqos_transfer
