#pragma once
// Chooses, for one sending stream, the FEC group size k, repair count r and
// unit length that the FEC encoder works with, from the stored loss duration
// and repair ratio, the receiver's QoS reports, the round-trip time and (for
// video) the stream's rate.
#include <array>
#include <cstdint>

#include "avqostransfer/fecencoder.h"
#include "avqostransfer/qospacket.h"

namespace avqos_transfer {

inline constexpr int kFecMediaAudio = 1;
inline constexpr int kFecMediaVideo = 2;

class IFECAdjustNotify {
 public:
  virtual ~IFECAdjustNotify() = default;
  virtual void OnFECParam(int k, int r, int framelen) = 0;
};

// The per-media-type loss duration (ms) and repair ratio the adjustment starts
// from and stores back; defaults are the built-in starting values.
struct QosFecParamRecord {
  int32_t ALostDuration = 80;
  double ARScale = 0.75;
  int32_t VLostDuration = 80;
  double VRScale = 0.25;
};

// Where those values live (the QoS configuration file's keeper).
class IQosFecParamStore {
 public:
  virtual ~IQosFecParamStore() = default;
  virtual void GetParam(QosFecParamRecord* record) = 0;
  virtual void SetParam(const QosFecParamRecord& record) = 0;
  // Changes one media type's pair and stores the record as one step, so two
  // streams ending together do not lose each other's update. A store without
  // a lock of its own may keep this read-change-write form.
  virtual void UpdatePair(bool audio, int32_t lossDuration, double ratio) {
    QosFecParamRecord rec;
    GetParam(&rec);
    if (audio) {
      rec.ALostDuration = lossDuration;
      rec.ARScale = ratio;
    } else {
      rec.VLostDuration = lossDuration;
      rec.VRScale = ratio;
    }
    SetParam(rec);
  }
};

class CFECAdjust {
 public:
  CFECAdjust() = default;

  // Both before Init. Without a store the built-in defaults are used and
  // StoreParam does nothing; a null clock restores the monotonic tick.
  void SetParamStore(IQosFecParamStore* store) { m_store = store; }
  void SetClock(FecClockFn fn, void* ctx) {
    m_clock = fn;
    m_clockCtx = ctx;
  }

  void Init(IFECAdjustNotify* notify, int mediaType);
  // Every sample before it is encoded or packed: length in bytes; duration in
  // ms for audio (0 = 40), 0 for video.
  void OnData(uint32_t length, uint32_t duration);
  void OnStat(const QosReportRecord& report, uint16_t reportSeq);
  void SetFEC(bool automatic, int k, int r);
  void StoreParam();
  // NACK mode lets the round-trip time cap the group size.
  void SetNackMode(bool on) { m_nackMode = on; }
  // Video: the encoder's target bit rate (bit/s) and frame rate. The rate is
  // kept in bytes per second, the unit of the measured rate. A target below
  // the last one (with the repair share added back, so that a higher repair
  // count, which shrinks the encoder's share, does not count) marks the
  // stream's budget as falling until the next report has been taken.
  void SetEncodeParam(uint32_t targetBitsPerSecond, uint32_t frameRate);
  bool BudgetFalling() const { return m_budgetFalling; }

  int K() const { return m_k; }
  int R() const { return m_r; }
  int FrameLen() const { return m_framelen; }
  double Ratio() const { return m_ratio; }
  double SecondRatio() const { return m_secondRatio; }
  int32_t LossDuration() const { return m_lossDuration; }
  uint32_t PacketInterval() const { return m_interval; }
  uint32_t Rtt() const { return m_rtt; }
  // The rate the video unit length and unit interval follow: the lower of
  // the encoder's target and the measured rate, where known.
  double RateBytesPerSecond() const;

  // The three rules, exposed for the sending client's statistics and tests.
  static int RepairCount(double ratio, int k);
  static int GroupSize(int32_t lossDuration, uint32_t interval, int current, bool nackMode,
                       uint32_t rtt, double ratio);
  static double UpdateRatio(int mediaType, uint32_t* counter, uint32_t loss, uint32_t residual,
                            double ratio);

  // A smaller group size is taken at an evaluation when the unit length has
  // just changed, or when this long has passed since the last change.
  static constexpr uint32_t kLowerAfterMs = 120000;
  static constexpr uint32_t kEvaluateAfterMs = 30000;
  // Video frames shorter than this on average get a unit length fitted to
  // them (at least kFitMinFrames frames in the 5-s window); a fitted length
  // replaces the current one when it saves a tenth of the bytes.
  static constexpr uint64_t kShortFrame = 1000;
  static constexpr uint32_t kFitMinFrames = 10;
  static constexpr int kFitMinLength = 64;
  static constexpr int kFitMaxLength = 1000;
  static constexpr int kFitStep = 8;
  static constexpr double kFitGain = 0.9;
  // What a unit's packet adds on the wire: IPv4 and UDP heads, the session's
  // and the data unit's.
  static constexpr uint64_t kPacketOverhead = 40;

 private:
  uint32_t Now() const;
  void ApplyParam(int k, int r, int framelen);
  void ClearMaxima();
  // The video unit length for the rate: 1000, 488 or 232 bytes.
  int UnitLength(double rate) const;
  // The bytes the window's frames would take on the wire in units of the
  // length (padding, heads and each unit's packet counted).
  uint64_t WireBytes(int unitLength) const;
  // The unit length from kFitMinLength to kFitMaxLength, in kFitStep steps,
  // that sends the window's frames in the fewest bytes.
  int FitUnitLength() const;

  IQosFecParamStore* m_store = nullptr;
  FecClockFn m_clock = nullptr;
  void* m_clockCtx = nullptr;

  IFECAdjustNotify* m_notify = nullptr;
  int m_mediaType = kFecMediaAudio;
  int m_k = 0;
  int m_r = 0;
  int m_framelen = 0;
  int32_t m_lossDuration = 0;
  int32_t m_secondDuration = 0;
  uint32_t m_interval = 40;
  double m_ratio = 0;
  uint32_t m_ratioCounter = 0;
  double m_secondRatio = 0;
  uint32_t m_secondCounter = 0;
  uint16_t m_reportMark = 0;
  uint32_t m_lastChange = 0;
  bool m_pending = false;
  double m_targetRate = 0;    // bytes per second; 0 until the client gives it
  double m_measuredRate = 0;  // bytes per second; 0 until a window has closed
  double m_lastBudget = 0;    // the stream's budget at the last report, bit/s
  bool m_budgetFalling = false;
  uint32_t m_frameRate = 15;
  uint32_t m_windowStart = 0;
  uint64_t m_windowBytes = 0;
  uint32_t m_windowFrames = 0;
  std::array<uint32_t, 256> m_windowLengths{};  // the window's first frames
  int m_fitted = 0;                             // the unit length fitted at the last window; 0: none
  uint32_t m_maxBr = 0;
  uint32_t m_maxBplr = 0;
  uint32_t m_maxBfplr = 0;
  uint32_t m_rtt = 0;
  bool m_automatic = true;
  int m_forcedK = 0;
  int m_forcedR = 0;
  bool m_nackMode = false;
};

}  // namespace avqos_transfer
