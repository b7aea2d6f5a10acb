#include "avqostransfer/feclevel.h"

#include <algorithm>
#include <cmath>

#include "framework/wtime.h"

namespace avqos_transfer {

namespace {
// The single-precision 0.01 the ratio threshold has always been compared with.
constexpr double kTinyRatio = static_cast<double>(0.01f);
constexpr uint32_t kRateWindowMs = 5000;
// A budget below this share of the last one is falling (integer rounding of
// the encoder's share stays well inside it).
constexpr double kFallingShare = 0.99;

double LimitRatio(int mediaType, double x) {
  if (mediaType == kFecMediaAudio) return std::clamp(x, 0.25, 1.0);
  return std::clamp(x, 0.0, 0.75);
}
}  // namespace

uint32_t CFECAdjust::Now() const {
  return m_clock ? m_clock(m_clockCtx) : WBASELIB::GetTickMs();
}

int CFECAdjust::RepairCount(double ratio, int k) {
  if (!(ratio >= kTinyRatio)) return 1;  // also for a NaN ratio
  int r = static_cast<int>(std::ceil(ratio * k));
  r = std::clamp(r, 1, 16);
  if (k == 16) r = std::max(r, 3);
  return r;
}

int CFECAdjust::GroupSize(int32_t lossDuration, uint32_t interval, int current, bool nackMode,
                          uint32_t rtt, double ratio) {
  int64_t t = static_cast<int64_t>(1.5 * static_cast<double>(lossDuration));
  t = std::clamp<int64_t>(t, 20, 640);
  const int64_t iv = interval ? interval : 1;  // callers never pass 0; guard the division
  const int64_t m = 2 * ((t + iv - 1) / iv);
  int c = current;
  if (std::fabs(static_cast<double>(current - m)) / static_cast<double>(m) >= 0.25)
    c = static_cast<int>(m);
  int size;
  if (ratio <= 0.25 && c < 5) {
    size = 4;
  } else if (c < 9) {
    size = 8;
  } else if (c < 13) {
    size = 12;
  } else {
    size = 16;
  }
  if (nackMode) {
    if (rtt < 51) {
      size = 4;
    } else if (rtt <= 130) {
      size = std::min(size, 8);
    } else if (rtt <= 250) {
      size = std::min(size, 12);
    }
  }
  return size;
}

double CFECAdjust::UpdateRatio(int mediaType, uint32_t* counter, uint32_t loss, uint32_t residual,
                               double ratio) {
  const bool audio = mediaType == kFecMediaAudio;
  *counter = residual != 0 ? 0 : *counter + 1;
  const double base = loss <= 99 ? static_cast<double>(loss) / (100.0 - loss) : 10.0;
  const double target = audio ? 2.0 * base : 1.5 * base;
  double next = ratio;
  if (residual != 0) {
    next = target >= ratio ? target : 1.25 * ratio;
  } else if (target > ratio) {
    next = (target + ratio) / 2.0;
  } else if (audio) {
    if (*counter >= 12) {
      next = ratio - (ratio - target) / 4.0;
      *counter = 0;
    }
  } else if (*counter >= 6) {
    next = ratio - (ratio - target) / 2.0;
    *counter = 0;
  }
  return LimitRatio(mediaType, next);
}

void CFECAdjust::Init(IFECAdjustNotify* notify, int mediaType) {
  m_notify = notify;
  m_mediaType = mediaType;
  m_lastChange = Now();
  m_windowBytes = 0;
  m_reportMark = 0;
  QosFecParamRecord rec;
  if (m_store) m_store->GetParam(&rec);
  const bool audio = mediaType == kFecMediaAudio;
  double ratio = audio ? std::min(rec.ARScale, 1.0) : std::min(rec.VRScale, 0.75);
  if (!(ratio >= 0)) ratio = 0;  // a negative or unreadable stored value
  m_ratio = ratio;
  m_secondRatio = ratio;
  m_lossDuration = audio ? rec.ALostDuration : rec.VLostDuration;
  m_interval = 40;
}

double CFECAdjust::RateBytesPerSecond() const {
  if (m_targetRate > 0 && m_measuredRate > 0) return std::min(m_targetRate, m_measuredRate);
  return m_targetRate > 0 ? m_targetRate : m_measuredRate;
}

int CFECAdjust::UnitLength(double rate) const {
  const int u = static_cast<int>(rate / m_frameRate * 0.0625);
  return u > 999 ? 1000 : (u > 487 ? 488 : 232);
}

uint64_t CFECAdjust::WireBytes(int unitLength) const {
  const uint64_t L = static_cast<uint64_t>(unitLength);
  const size_t n = std::min<size_t>(m_windowFrames, m_windowLengths.size());
  uint64_t units = 0;
  for (size_t i = 0; i < n; ++i) {
    // The start segment's 8-byte head, then 4-byte continuation heads.
    const uint64_t len = m_windowLengths[i];
    units += len + 8 <= L ? 1 : 1 + (len - (L - 8) + (L - 4) - 1) / (L - 4);
  }
  return units * (L + 2 + kPacketOverhead);
}

int CFECAdjust::FitUnitLength() const {
  int best = kFitMaxLength;
  uint64_t bestBytes = WireBytes(best);
  for (int L = kFitMinLength; L < kFitMaxLength; L += kFitStep) {
    const uint64_t bytes = WireBytes(L);
    if (bytes < bestBytes) {
      best = L;
      bestBytes = bytes;
    }
  }
  return best;
}

void CFECAdjust::SetEncodeParam(uint32_t targetBitsPerSecond, uint32_t frameRate) {
  m_targetRate = static_cast<double>(targetBitsPerSecond) / 8.0;
  if (frameRate) m_frameRate = frameRate;
  // The encoder gets the stream's budget less the repair share: add it back.
  double budget = static_cast<double>(targetBitsPerSecond);
  if (m_k > 0) budget = budget * (m_k + m_r) / m_k;
  m_budgetFalling = m_lastBudget > 0 && budget < m_lastBudget * kFallingShare;
  m_lastBudget = budget;
}

void CFECAdjust::OnData(uint32_t length, uint32_t duration) {
  const uint32_t now = Now();
  const bool audio = m_mediaType == kFecMediaAudio;
  if (m_k == 0) {
    if (audio) m_interval = duration ? duration : 40;
    m_k = GroupSize(m_lossDuration, m_interval, 0, m_nackMode, m_rtt, m_ratio);
    m_r = RepairCount(m_ratio, m_k);
    if (!audio) m_framelen = 1000;
    m_lastChange = now;
    m_pending = true;
  }
  if (audio && static_cast<int>(length) != m_framelen) {
    m_framelen = static_cast<int>(length);
    m_lastChange = now;
    ApplyParam(m_k, m_r, m_framelen);
  } else if (m_pending) {
    ApplyParam(m_k, m_r, m_framelen);
  }
  if (!audio) {
    if (m_windowBytes == 0) m_windowStart = now;
    const uint32_t elapsed = now - m_windowStart;
    if (elapsed >= kRateWindowMs) {
      m_measuredRate = static_cast<double>(m_windowBytes) * 1000.0 / elapsed;
      const uint64_t meanFrame = m_windowFrames ? m_windowBytes / m_windowFrames : 0;
      // Short frames: each is sent whole in its own units, padded (the
      // sending client flushes every frame), so the fixed lengths would
      // carry mostly padding; the unit length follows the frames instead.
      m_fitted = 0;
      if (meanFrame < kShortFrame && m_windowFrames >= kFitMinFrames) m_fitted = FitUnitLength();
      const bool better = m_fitted != 0 && m_fitted != m_framelen && m_framelen >= 1 &&
                          WireBytes(m_fitted) < WireBytes(m_framelen) * kFitGain;
      m_windowStart = now;
      m_windowBytes = 0;
      m_windowFrames = 0;
      const double rate = RateBytesPerSecond();
      if (better && rate > 0) {
        m_framelen = m_fitted;
        m_interval = std::max<uint32_t>(1, static_cast<uint32_t>(m_framelen * 1000.0 / rate));
        m_lastChange = now;
        ApplyParam(m_k, m_r, m_framelen);
      }
    }
    m_windowBytes += length;
    if (m_windowFrames < m_windowLengths.size()) m_windowLengths[m_windowFrames] = length;
    ++m_windowFrames;
  }
}

void CFECAdjust::ClearMaxima() {
  m_maxBr = 0;
  m_maxBplr = 0;
  m_maxBfplr = 0;
}

void CFECAdjust::OnStat(const QosReportRecord& report, uint16_t reportSeq) {
  const uint32_t now = Now();
  // RTT with hysteresis across the bands that cap the group size.
  const uint32_t R = m_rtt;
  const uint32_t Rn = report.rtt;
  const uint32_t delta = R > Rn ? R - Rn : Rn - R;
  if (delta >= 20 && ((R <= 50 && Rn > 50) || (R >= 51 && R <= 130 && (Rn <= 50 || Rn > 130)) ||
                      (R > 130 && Rn <= 250)))
    m_rtt = Rn;

  // While the congestion controller lowers the stream's budget, the loss is
  // the link's own overload: more repair units would only add to it, so the
  // ratio may fall but does not rise until the budget stops falling.
  const bool falling = m_budgetFalling;
  m_budgetFalling = false;
  if (static_cast<uint16_t>(reportSeq - m_reportMark) >= 2) {
    double next = UpdateRatio(m_mediaType, &m_ratioCounter, report.plr, report.fplr, m_ratio);
    if (falling && next > m_ratio) next = m_ratio;
    if (next != m_ratio) {
      m_ratio = next;
      const int r = RepairCount(m_ratio, m_k);
      if (r != m_r) {
        m_r = r;
        m_reportMark = reportSeq;
        m_pending = true;
      }
    }
  }

  m_maxBr = std::max(m_maxBr, report.br);
  m_maxBplr = std::max(m_maxBplr, report.bplr);
  m_maxBfplr = std::max(m_maxBfplr, report.bfplr);

  if (now - m_lastChange >= kEvaluateAfterMs && m_maxBr != 0 && m_interval != 0) {
    m_lossDuration = static_cast<int32_t>(report.pld * m_interval);
    m_secondDuration = static_cast<int32_t>(report.bpld * m_interval);
    const double rate = RateBytesPerSecond();
    if (m_mediaType == kFecMediaVideo && rate > 1000 && m_framelen >= 1) {
      // A unit length fitted to short frames stays: the windows revise it.
      const int framelen = m_fitted != 0 ? m_framelen : UnitLength(rate);
      if (framelen != m_framelen) {
        m_framelen = framelen;
        m_lastChange = now;
        m_pending = true;
      }
      // At least 1 ms: above 8 Mbit/s a 1000-byte unit takes less than that,
      // and the group-size rule divides by the interval.
      m_interval = std::max<uint32_t>(1, static_cast<uint32_t>(m_framelen * 1000.0 / rate));
    }
    const int k1 = GroupSize(m_lossDuration, m_interval, m_k, m_nackMode, m_rtt, m_ratio);
    m_secondRatio =
        UpdateRatio(m_mediaType, &m_secondCounter, m_maxBplr, m_maxBfplr, m_secondRatio);
    const int k2 = GroupSize(m_secondDuration, m_interval, m_k, m_nackMode, m_rtt, m_secondRatio);
    const int k = std::max(k1, k2);
    const uint32_t sinceChange = now - m_lastChange;
    const bool mayLower = sinceChange == 0 || sinceChange >= kLowerAfterMs;
    if (k > m_k || (k < m_k && mayLower)) {
      m_k = k;
      m_r = RepairCount(m_ratio, k);
      m_lastChange = now;
      ClearMaxima();
      ApplyParam(m_k, m_r, m_framelen);
    } else {
      ClearMaxima();
      if (m_pending) ApplyParam(m_k, m_r, m_framelen);
    }
    return;
  }
  if (m_pending) ApplyParam(m_k, m_r, m_framelen);
}

void CFECAdjust::SetFEC(bool automatic, int k, int r) {
  const int fk = k == 0 ? 0 : std::clamp(k, 4, 16);
  int fr = (k != 0 && r > 0 && !automatic) ? r : 0;
  fr = std::min(fr, fk);
  if (automatic == m_automatic && fk == m_forcedK && fr == m_forcedR) return;
  m_automatic = automatic;
  m_forcedK = fk;
  m_forcedR = fr;
  if (m_framelen >= 1 && m_k >= 1) ApplyParam(m_k, m_r, m_framelen);
}

void CFECAdjust::ApplyParam(int k, int r, int framelen) {
  // Nothing has been chosen before the first data; a (0, r, 0) choice would
  // only be refused by the encoder. The change stays pending.
  if (k < 1 || framelen < 1) return;
  int outK = k;
  int outR = r;
  if (m_forcedK != 0 && m_forcedK != k) {
    outK = m_forcedK;
    outR = m_automatic ? RepairCount(m_ratio, m_forcedK) : m_forcedR;
  } else if (!m_automatic) {
    outR = m_forcedR;
  }
  m_pending = false;
  if (m_notify) m_notify->OnFECParam(outK, outR, framelen);
}

void CFECAdjust::StoreParam() {
  if (!m_store) return;
  m_store->UpdatePair(m_mediaType == kFecMediaAudio, m_lossDuration, m_ratio);
}

}  // namespace avqos_transfer
