#pragma once
// Receiving side of the forward error correction of one media stream:
// collects FEC frames into groups, hands source units on in order, rebuilds
// missing ones once any k frames of a group are present, gives a group up
// after a time-out, builds NACK requests and counts losses.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "avqostransfer/fecencoder.h"


namespace avqos_transfer {

class IFecDecoderCallback {
 public:
  virtual ~IFecDecoderCallback() = default;
  // One source unit handed on (framelen bytes), with its group and index.
  virtual void OnFecFrame(const uint8_t* unit, int framelen, uint16_t seqnum,
                          uint8_t subSeqnum) = 0;
};

inline constexpr int kFecWindowSlots = 64;
inline constexpr int kFecMaxNackEntries = 100;
inline constexpr uint32_t kFecGroupTimeoutMs = 600;
inline constexpr uint32_t kFecNackGiveUpMs = 600;
inline constexpr uint32_t kFecNackMaxSendCount = 49;

// A NACK entry: low 16 bits the group Seqnum, high 16 bits the mask of the
// source indices asked for again.
inline constexpr uint32_t MakeNackEntry(uint16_t seqnum, uint16_t mask) {
  return (static_cast<uint32_t>(mask) << 16) | seqnum;
}

class WFecDecoder {
 public:
  explicit WFecDecoder(IFecDecoderCallback* callback = nullptr, uint32_t streamId = 0);
  ~WFecDecoder();
  WFecDecoder(const WFecDecoder&) = delete;
  WFecDecoder& operator=(const WFecDecoder&) = delete;

  void SetCallback(IFecDecoderCallback* callback) { m_callback = callback; }
  void SetStreamId(uint32_t id) { m_streamId = id; }

  // 1 on success, 0 when refused (state unchanged).
  int SetFECParam(int k, int r, int maxr, int framelen);
  // One FEC frame of framelen + 2 bytes received at time now (ms).
  void Write(const uint8_t* frame, int length, uint32_t now);

  void SetNackParam(bool enable, uint32_t extraWait);
  void SetRtt(uint32_t rttMs) { m_rtt = rttMs; }
  uint32_t Rtt() const { return m_rtt; }
  void SetNackGap(uint32_t gap) { m_nackGap = gap; }
  uint32_t NackGap() const { return m_nackGap; }
  // NACK gap from the received bit rate of a QoS report: 1 up to 200 kbit/s,
  // else 2 (the rate and the threshold both in kbit/s).
  static uint32_t NackGapForRate(uint32_t receivedKbps) { return receivedKbps <= 200 ? 1u : 2u; }

  // Re-requests and gives up outstanding NACKs at time now.
  void CheckNack(uint32_t rtt, uint32_t now);
  // Copies the NACK list (at most kFecMaxNackEntries) into entries and empties
  // it; false (count 0) when the list is empty.
  bool GetNackList(uint32_t* entries, int* count);

  // Loss figures since the last call: lost source frames, loss percent before
  // and after repair. Nothing when lost is null.
  void GetLossStat(uint32_t* lost, uint32_t* before, uint32_t* after);

  int K() const { return m_k; }
  // How often new parameters restarted the groups, and whether the last
  // restart dropped source frames it held but had not handed on.
  uint32_t Restarts() const { return m_restarts; }
  bool DroppedAtRestart() const { return m_droppedAtRestart; }
  int N() const { return m_n; }
  int FrameLen() const { return m_framelen; }
  int LastPushed() const { return m_lastPushed; }
  uint64_t PushedGroups() const { return m_pushedGroups; }
  size_t PendingNacks() const { return m_nackCount; }

 private:
  struct FrameSlot {
    int subSeq;
    uint8_t* buf;
  };
  struct Group {
    bool present = false;
    uint16_t seq = 0;
    int count = 0;
    int nextIndex = 0;
    FrameSlot frames[kFecMaxK];
    bool received[kFecMaxK];
    bool nackSent = false;
    uint32_t time = 0;
    std::unique_ptr<uint8_t[]> storage;  // k * framelen, allocated once
  };
  struct NackTableEntry {
    bool active = false;
    uint32_t gen = 0;
    uint16_t mask = 0;
  };
  struct NackTiming {
    uint32_t key;
    uint32_t sendCount;
    uint32_t lastSent;
    uint16_t seq;
    uint32_t gen;
  };
  struct NackQueueEntry {
    uint16_t seq;
    uint32_t gen;
    uint32_t time;
  };

  Group& Slot(int i) { return *m_slots[(m_slotBase + i) % kFecWindowSlots]; }
  void SortFrames(Group& g);
  void TableRemove(uint16_t seq, uint32_t gen);
  void NewGroup(Group& g, uint16_t seq, uint32_t now);
  void EmptyGroup(Group& g);
  int FindSlot(uint16_t seq);
  bool IsValidFrame(uint16_t s, int j);
  bool InsertGroup(int slot, const uint8_t* unit, int j, uint32_t now);
  void OutputGroup(bool flush, uint32_t now);
  void PushGroup();
  void DecodeGroup(Group& g);
  void SendNack(int slot, uint32_t now);
  bool OnNackedFrame(uint16_t s, int j);
  void ReleaseAll();
  void EmitFrame(const Group& g, const FrameSlot& f);
  bool TimingInsert(const NackTiming& t);
  void TimingErase(size_t index);
  void QueuePush(const NackQueueEntry& e);

  IFecDecoderCallback* m_callback;
  uint32_t m_streamId;
  wfec_code* m_code = nullptr;
  int m_k = 0;
  int m_n = 0;
  int m_maxr = 0;
  int m_framelen = 0;

  std::unique_ptr<Group> m_slots[kFecWindowSlots];
  int m_slotBase = 0;
  int m_lastPushed = -1;

  uint64_t m_expected = 0;
  uint64_t m_lost = 0;
  uint64_t m_rebuilt = 0;
  uint32_t m_restarts = 0;
  bool m_droppedAtRestart = false;
  uint64_t m_pushedGroups = 0;

  bool m_nackEnabled = false;
  uint32_t m_extraWait = 5;
  uint32_t m_rtt = 40;
  uint32_t m_nackGap = 2;

  uint32_t m_nackList[kFecMaxNackEntries];
  size_t m_nackCount = 0;
  NackTableEntry m_nackTable[kFecSeqnumCount];
  size_t m_nackTableCount = 0;
  uint32_t m_nextGen = 1;
  std::vector<NackTiming> m_timing;  // sorted by key (wrap-aware), bounded
  std::vector<NackQueueEntry> m_queue;  // ring buffer
  size_t m_queueHead = 0;
  size_t m_queueCount = 0;

  // Decode scratch (k entries).
  uint8_t* m_decPkts[kFecMaxK];
  int m_decIdx[kFecMaxK];
};

}  // namespace avqos_transfer
