/*
 * Runs the two ends of a media stream with forward error correction, resend requests and quality
 * reports. On the send side an audio frame goes straight to the encoder, a video sample first
 * through the packer, and the units leave through the parser. On the receive side the parser hands
 * units to the decoder under lock_, and its frames go to the sample callback, video by way of the
 * unpacker. The receiver's timer sends reports, round-trip requests and resend lists; the sender's
 * report handler feeds the adjuster, which sets new group sizes through OnFECParam.
 */
#include "avqostransfer/qosclient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avqostransfer/qoslog.h"
#include "framework/lebytes.h"
#include "framework/logjson.h"
#include "framework/wtime.h"

namespace avqos_transfer {

namespace {

// A sample is dropped once its age reaches this value, so ages up to 4500 ms count.
constexpr uint32_t kRttWindowMs = 4501;
// The receiver refuses longer units, and the sender fills a message with units up to this many
// bytes.
constexpr uint32_t kMaxUnitBytes = 1002;
// Resends of a video stream: at most this share of the encoder's target (or
// of the media rate actually written, when that is higher) on average, in
// bursts of at most this many seconds of it (one whole unit at least).
constexpr double kResendShare = 0.5;
constexpr double kResendBurstSeconds = 0.5;
constexpr int kAudio = 1;
constexpr int kVideo = 2;
// The cast makes both codes negative, so neither can be taken for the 0 that means success.
constexpr int kInvalidArg = static_cast<int>(0x80070057);
constexpr int kPointer = static_cast<int>(0x80004003);

using WBASELIB::GetLe16;
using WBASELIB::GetLe32;
using WBASELIB::PutLe32;

// A JSON record costs allocations: build it only when it will be written.
bool QosLogAdmits(int level) {
  Korvana::ILogMgr* mgr = qoslog::g_qosLog.mgr;
  // The tests run from left to right, so the level is asked for only once there is a manager and
  // an id.
  return mgr && qoslog::g_qosLog.id && mgr->GetLogLevel(qoslog::g_qosLog.id) <= level;
}

// The larger value comes first in the subtraction, so the result is never negative, even when a
// smoothed value is: -1 and 40 give 41.
uint32_t AbsDiff(int64_t a, int64_t b) { return static_cast<uint32_t>(a > b ? a - b : b - a); }

void Field(Korvana::LogJsonWriter& w, const char* key, uint32_t v) {
  w.Key(key);
  w.Uint(v);
}
void Field(Korvana::LogJsonWriter& w, const char* key, const char* v) {
  w.Key(key);
  w.String(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// CRttStatistics

void CRttStatistics::AddSample(uint32_t rtt, uint32_t now) {
  WBASELIB::WAutoLock guard(&lock_);
  last_ = rtt;
  samples_.emplace_back(rtt, now);
  // The unsigned difference stays right when the tick counter wraps: a sample taken at 4294967290
  // has age 16 when now is 10. The sample just added has age 0 and stays, so the list is not empty
  // afterwards. Old samples leave only when a new one arrives.
  samples_.remove_if([now](const std::pair<uint32_t, uint32_t>& s) {
    return static_cast<uint32_t>(now - s.second) >= kRttWindowMs;
  });
}

// Returns -1 when there are no samples, which a real average cannot be. Callers that need an
// unsigned value clamp it to 0.
int64_t CRttStatistics::GetAverage() {
  WBASELIB::WAutoLock guard(&lock_);
  if (samples_.empty()) return -1;
  int64_t sum = 0;
  for (const auto& s : samples_) sum += s.first;
  return sum / static_cast<int64_t>(samples_.size());
}

// Each call moves the stored value by one step, so it is no plain getter and how often it is
// called matters. With 100 stored and an average of 200, one call gives 100 * 0.7 + 200 * 0.3 =
// 130. GetAverage takes the same lock itself and is therefore called before the guard.
int64_t CRttStatistics::GetSmoothed() {
  const int64_t avg = GetAverage();
  WBASELIB::WAutoLock guard(&lock_);
  const float a = static_cast<float>(smoothed_) * 0.7f + static_cast<float>(avg) * 0.3f;
  smoothed_ = static_cast<int64_t>(a);
  return smoothed_;
}

// Meant to run once per new sample, since each call feeds the last difference into the trend
// again. Starting from a trend of 0, a step from 40 to 140 gives 100 * 0.1 = 10, which is over 8
// and counts as rising. Above 500 the trend no longer matters, and below 40 nothing counts as
// rising.
bool CRttStatistics::IsRising() {
  WBASELIB::WAutoLock guard(&lock_);
  if (samples_.size() < 2) return false;
  auto it = samples_.rbegin();
  const double last = it->first;
  ++it;
  const double prev = it->first;
  trend_ = trend_ * 0.9 + (last - prev) * 0.1;
  return last >= 40 && (last > 500 || trend_ > 8.0);
}

uint32_t CRttStatistics::LastSample() {
  WBASELIB::WAutoLock guard(&lock_);
  return last_;
}

// ---------------------------------------------------------------------------
// CPacketLostState

void CPacketLostState::OnReceivePacket(uint16_t seq, uint32_t bytes, uint32_t now) {
  WBASELIB::WAutoLock guard(&lock_);
  // The first packet has no predecessor to measure a gap against; it sets the starting number and
  // the start of the first rate period.
  if (first_) {
    lastSeq_ = seq;
    expected_ = 1;
    lost_ = 0;
    bytes_ = bytes;
    first_ = false;
    lastTime_ = now;
    return;
  }
  // A repeat of the newest number adds neither bytes nor an expected packet.
  if (seq == lastSeq_) {
    QOS_LOG(2, "ERR:CPacketLostState::OnReceivePacket stmid[%d] repeat packet[%d]\n",
            static_cast<int>(streamId_), static_cast<int>(seq));
    return;
  }
  // The gap is taken on plain integers, so the wrap from 65535 to 0 looks like a jump of 65535. It
  // takes the reset branch, which counts one packet expected and none lost.
  const int gap = std::abs(static_cast<int>(seq) - static_cast<int>(lastSeq_));
  if (gap > 255) {
    QOS_LOG(2, "WAR:CPacketLostState::OnReceivePacket stmid[%d] reset packet[pre:%d cur:%d]\n",
            static_cast<int>(streamId_), static_cast<int>(lastSeq_), static_cast<int>(seq));
    lastSeq_ = seq;
    expected_ += 1;
  } else if (seq > lastSeq_) {
    // Going from 10 to 14 gives a gap of 4: four more packets expected, three lost, a run of
    // three. The gap is at most 255 here, so the run fits a byte.
    longestRun_ = static_cast<uint8_t>(std::max<int>(longestRun_, gap - 1));
    expected_ += static_cast<uint32_t>(gap);
    lost_ += static_cast<uint32_t>(gap - 1);
    lastSeq_ = seq;
  } else if (lost_ > 0) {
    // An older number fills a hole that was counted as lost earlier. The packet was already
    // expected then, so that count and lastSeq_ stay as they are. At zero there is nothing to take
    // back.
    lost_ -= 1;
  }
  bytes_ += bytes;
}

void CPacketLostState::GetReport(QosReportRecord* report, uint32_t now) {
  WBASELIB::WAutoLock guard(&lock_);
  // Both conditions would lead to a division by zero below. The counters are kept in this case and
  // go into the next report.
  if (now == lastTime_ || expected_ == 0) {
    report->plr = 0;
    report->pld = 0;
    report->br = 0;
    return;
  }
  report->pld = longestRun_;
  // Rounded up, so that a small loss still shows: 1 lost of 300 gives (100 + 299) / 300 = 1
  // percent.
  const uint64_t plr = (static_cast<uint64_t>(lost_) * 100 + expected_ - 1) / expected_;
  report->plr = static_cast<uint32_t>(std::min<uint64_t>(100, plr));
  // Bytes times 8 over milliseconds is kilobits per second: 125000 bytes in 1000 ms give 1000.
  report->br = static_cast<uint32_t>(static_cast<uint64_t>(bytes_) * 8 /
                                     static_cast<uint32_t>(now - lastTime_));
  // Each report covers its own period. lastSeq_ and first_ are left alone, so a gap across the
  // boundary is still noticed.
  expected_ = 0;
  lost_ = 0;
  bytes_ = 0;
  longestRun_ = 0;
  lastTime_ = now;
}

bool CPacketLostState::SeenPacket() {
  WBASELIB::WAutoLock guard(&lock_);
  return !first_;
}

// Packets expected since the last report; the receiver's timer waits for enough of them before it
// reports.
uint32_t CPacketLostState::Expected() {
  WBASELIB::WAutoLock guard(&lock_);
  return expected_;
}

// ---------------------------------------------------------------------------
// CAVQosClientS

CAVQosClientS::CAVQosClientS(int mediaType, const char* channelId, const char* sessionId,
                             IMonitor* monitor, IQosFecParamStore* store, QosClockFn clock,
                             void* clockCtx)
    : clock_(clock),
      clockCtx_(clockCtx),
      channelId_(channelId ? channelId : ""),
      sessionId_(sessionId ? sessionId : ""),
      mediaType_(mediaType),
      output_(new uint8_t[2 * kMaxUnitBytes]),
      packer_(this, 0),
      monitor_(monitor) {
  // The parser calls back into this object for each message it recognises.
  parser_.SetProcessor(this);
  parser_.SetIds(channelId_.c_str(), sessionId_.c_str());
  periodStart_ = Now();
  if (monitor_) monitor_->AddRef();
  // The clock and the store are handed over before Init, so the adjuster has them from its first
  // step on.
  if (clock_) {
    encoder_.SetClock(clock_, clockCtx_);
    adjust_.SetClock(clock_, clockCtx_);
  }
  WBASELIB::WAutoLock guard(&adjustLock_);
  adjust_.SetParamStore(store);
  adjust_.Init(this, mediaType_ == kVideo ? kFecMediaVideo : kFecMediaAudio);
}

CAVQosClientS::~CAVQosClientS() {
  {
    // The two locks are taken one after the other here, not nested. The monitor's reference, taken
    // in the constructor, is given back last.
    WBASELIB::WAutoLock guard(&adjustLock_);
    adjust_.StoreParam();
  }
  {
    WBASELIB::WAutoLock guard(&encoderLock_);
    encoder_.Reset();
  }
  if (monitor_) monitor_->Release();
}

uint32_t CAVQosClientS::Now() const { return clock_ ? clock_(clockCtx_) : WBASELIB::GetTickMs(); }

int CAVQosClientS::SetCallback(IAVQosMsgCallback* sink, IAVQosStateCallback* notify) {
  WBASELIB::WAutoLock guard(&encoderLock_);
  sink_ = sink;
  notify_ = notify;
  // The parser needs the sink before the units below are written. They take numbers from nextSeq_,
  // so the media that follows continues the same sequence, and each call of this method sends them
  // again.
  parser_.SetCallback(sink);
  // Three tiny units let the receiver settle its decoder before media flows.
  static constexpr uint8_t kPriming[3][3] = {{0x00, 0x00, 0}, {0x00, 0x08, 0}, {0x00, 0x10, 0}};
  for (const auto& unit : kPriming) {
    parser_.WriteDataUnit(static_cast<uint8_t>(mediaType_), 4, 1, nextSeq_++, unit, 1, 3);
  }
  return 0;
}

void CAVQosClientS::CountSample(uint32_t length, uint32_t durationMs) {
  frames_.fetch_add(1);
  mediaBytes_.fetch_add(length);
  // exchange returns the old flag, so just the first sample restarts the period. Idle time before
  // the media began then does not lower the first rates.
  if (firstSample_.exchange(false)) periodStart_ = Now();
  WBASELIB::WAutoLock guard(&adjustLock_);
  adjust_.OnData(length, durationMs);
}

int CAVQosClientS::WriteAudioSample(const uint8_t* data, uint32_t length, uint32_t durationMs) {
  if (mediaType_ != kAudio) {
    QOS_LOG(2,
            "ERR:CAVQosClientS::WriteAudioSample stmid[%d]\t\t\t   \t\t\t    media type is not "
            "audio[%d %s %s].\n",
            static_cast<int>(streamId_), mediaType_, channelId_.c_str(), sessionId_.c_str());
    return kInvalidArg;
  }
  // An audio frame travels as one unit, and the output buffer holds two
  // units (a repair frame beside the frame): a longer one would overrun it.
  if (length > kMaxFrameLen) {
    QOS_LOG(2, "ERR:CAVQosClientS::WriteAudioSample stmid[%d] frame of %u bytes over %u[%d %s %s].\n",
            static_cast<int>(streamId_), length, kMaxFrameLen, mediaType_, channelId_.c_str(),
            sessionId_.c_str());
    return kInvalidArg;
  }
  // Counting comes after the checks, so a refused frame enters neither the rates nor the adjuster.
  CountSample(length, durationMs);
  OnFramePacket(data, length);
  return 0;
}

int CAVQosClientS::WriteVideoSample(const uint8_t* data, uint32_t length, bool keyFrame) {
  if (mediaType_ != kVideo) {
    QOS_LOG(2,
            "ERR:CAVQosClientS::WriteVideoSample stmid[%d] media type \t\t\t   \t\t\t   \t\t\t "
            "  is not video[%d %s %s].\n",
            static_cast<int>(streamId_), mediaType_, channelId_.c_str(), sessionId_.c_str());
    return kInvalidArg;
  }
  // Video passes no duration; the adjuster gets its frame rate through SetEncodeParam in
  // OnQosReport.
  CountSample(length, 0);
  // The packet holding the sample's end leaves now, padded, rather than on
  // the next tick: a frame is complete at the receiver one network trip after
  // it was written. A later sample could share that packet only when it came
  // within one tick, which no real frame rate does.
  packer_.WriteSampleAndFlush(keyFrame, data, length);
  return 0;
}

void CAVQosClientS::OnTimer() {
  // Bytes left pending by a re-cut after the frame length changed.
  if (mediaType_ == kVideo) packer_.FlushPending();
}

// The messages found in the data come back through the handlers below before this returns, and the
// result is 0 whatever the parser made of them.
int CAVQosClientS::OnRecvData(const uint8_t* data, uint32_t length, const char* channelId,
                              const char* sessionId) {
  parser_.Parse(data, length, channelId, sessionId);
  return 0;
}

int CAVQosClientS::GetQosReport(QosReportRecord* out) {
  // The copy holds the round trip as it was reported; the smoothed value goes to the adjuster and
  // the monitor instead.
  if (out) *out = lastReport_;
  return 0;
}

// The request goes to the adjuster. The encoder's own k and r change in OnFECParam.
int CAVQosClientS::SetFEC(bool automatic, int k, int r) {
  QOS_LOG(2, "INF:CAVQosClientS::SetFEC stmid[%d] type[%d] to[%s %s] autofec[%d]\t\tk[%d] r[%d].\n",
          static_cast<int>(streamId_), mediaType_, channelId_.c_str(), sessionId_.c_str(),
          automatic ? 1 : 0, k, r);
  WBASELIB::WAutoLock guard(&adjustLock_);
  adjust_.SetFEC(automatic, k, r);
  return 0;
}

void CAVQosClientS::SetStmid(uint32_t id) {
  streamId_ = id;
  packer_.SetStreamId(static_cast<int>(id));
  WBASELIB::WAutoLock guard(&encoderLock_);
  encoder_.SetStreamId(id);
}

// Each lock is released before the next is taken. Nesting adjustLock_ inside encoderLock_ would
// reverse the order used when the adjuster calls OnFECParam, and two threads could then block each
// other.
void CAVQosClientS::SetNackParam(bool enable) {
  {
    WBASELIB::WAutoLock guard(&encoderLock_);
    encoder_.SetNackEnabled(enable);
  }
  {
    WBASELIB::WAutoLock guard(&adjustLock_);
    adjust_.SetNackMode(enable);
  }
  QOS_LOG(2, "INF::CAVQosClientS::SetNackParam NACK enable[%d] media type %d", enable ? 1 : 0,
          mediaType_);
}

// The lock keeps this message apart from data units that other threads write through the same
// parser.
bool CAVQosClientS::SendCfgMsg(const uint8_t* body8) {
  WBASELIB::WAutoLock guard(&encoderLock_);
  return parser_.WriteCfgMsg(body8);
}

void CAVQosClientS::SetName(const char* name) { name_ = name ? name : ""; }

// Reports what the encoder uses now, which can differ from what was passed to SetFEC. Either
// pointer may be null.
void CAVQosClientS::GetFECParam(int* k, int* r) {
  WBASELIB::WAutoLock guard(&encoderLock_);
  if (k) *k = encoder_.K();
  if (r) *r = encoder_.R();
}

void CAVQosClientS::OnFramePacket(const uint8_t* data, uint32_t length) {
  // The lock also covers the output buffer and the sequence number, which
  // NACK answers on the session thread share.
  WBASELIB::WAutoLock guard(&encoderLock_);
  int c = 0;
  int u = 0;
  // On success the output buffer holds c units of u bytes each, repair units included; otherwise
  // nothing is sent.
  if (!encoder_.Encode(data, static_cast<int>(length), output_.get(), &c, &u)) return;
  if (c <= 0 || u <= 0) return;
  // Read under the same lock as the encoding, so the header describes the units it travels with.
  const int k = encoder_.K();
  const int r = encoder_.R();
  fecBytes_.fetch_add(static_cast<uint64_t>(c) * static_cast<uint64_t>(u));
  // Units per message: with u at 200, 1002 / 200 gives 5, so seven units leave as messages of 5
  // and 2. A unit longer than the limit would give 0 and the loop would not advance, hence the
  // floor of 1.
  const int m = std::max(1, std::min(static_cast<int>(kMaxUnitBytes) / u, c));
  for (int done = 0; done < c; done += m) {
    const int n = std::min(m, c - done);
    parser_.WriteDataUnit(static_cast<uint8_t>(mediaType_), static_cast<uint32_t>(k),
                          static_cast<uint32_t>(r), nextSeq_++, output_.get() + done * u,
                          static_cast<uint32_t>(n), static_cast<uint32_t>(u));
  }
}

// The adjuster calls this while its caller holds adjustLock_, so encoderLock_ is always the inner
// one of the two. Code that holds encoderLock_ must not call into the adjuster.
void CAVQosClientS::OnFECParam(int k, int r, int framelen) {
  QOS_LOG(2, "INF:CAVQosClientS::OnFECParam stmid[%d] type[%d] to[%s %s] k[%d]\t\t    r[%d] framelen[%d].\n",
          static_cast<int>(streamId_), mediaType_, channelId_.c_str(), sessionId_.c_str(), k, r,
          framelen);
  // Done before the guard is taken, because frames the packer hands on go to OnFramePacket, which
  // takes encoderLock_ itself.
  packer_.SetFrameLen(static_cast<uint32_t>(framelen));
  if (mediaType_ == kVideo && notify_) {
    uint32_t bitrate = 0;
    if (notify_->GetEncodeParam(&bitrate, nullptr) == 0) {
      // Slow streams fill large groups slowly: keep the group short.
      if (k >= 9 && bitrate < 200000) {
        // r is scaled before k changes, since it needs the old k. At 150000 with k 10 and r 5 this
        // gives 5 * 8 / 10 = 4 repair units for groups of 8; the division rounds down.
        r = r * 8 / k;
        k = 8;
      } else if (k >= 13 && bitrate < 400000) {
        // The same for medium rates: at 300000, k 14 and r 7 become k 12 and r 6.
        r = r * 12 / k;
        k = 12;
      }
    }
  }
  WBASELIB::WAutoLock guard(&encoderLock_);
  encoder_.AdjustFECParam(k, r, framelen, k);
}

// The send side takes in no media, so a data unit that reaches its parser is ignored.
int CAVQosClientS::OnDataUnit(uint32_t, uint32_t, uint16_t, const uint8_t*, uint32_t, uint32_t,
                              const char*, const char*) {
  return 0;
}

void CAVQosClientS::OnNackRequest(const uint8_t* entries, uint32_t count, const char*,
                                  const char*) {
  if (!entries || count == 0) return;
  // Resends come on top of the media and its repair units, which already
  // fill the encoder's share of the congestion controller's target; they get
  // a share of it. Without a cap, a receiver that loses most packets asks for
  // them again and again and the resends alone reach many times the target
  // (each answer is lost in turn).
  uint32_t target = 0;
  // Audio, or video whose encoder gives no parameters, is answered without a budget.
  bool budgeted = mediaType_ == kVideo && notify_ != nullptr && notify_->GetEncodeParam(&target, nullptr) == 0;
  // The rate really written can exceed the encoder's target; the higher of the two sets the
  // budget.
  target = std::max(target, smoothedBitrate_.load());
  budgeted = budgeted && target > 0;
  const uint32_t now = Now();
  WBASELIB::WAutoLock guard(&encoderLock_);
  // While the round trip is rising, resends would add load to a path that is already filling up,
  // so the whole request is dropped.
  if (!encoder_.NackEnabled() || rttRising_) return;
  if (budgeted) {
    // A token bucket counted in bytes. A target of 800000 bits per second is 100000 bytes, half of
    // that is 50000 per second, and half a second of it caps the bucket at 25000. At 16000 the cap
    // would be 500, so the floor of 1006 lets a whole unit through.
    const double perSecond = static_cast<double>(target) / 8.0 * kResendShare;
    const double cap = std::max(perSecond * kResendBurstSeconds, static_cast<double>(kMaxUnitBytes + 4));
    if (!resendRefillSet_) {
      // The first request finds a full bucket, as there is no earlier time to refill from.
      resendTokens_ = cap;
      resendRefillSet_ = true;
    } else {
      // Refills by the time passed since the last request: 200 ms at 50000 bytes per second add
      // 10000, up to the cap. The unsigned difference survives a wrap of the clock.
      resendTokens_ = std::min(cap, resendTokens_ + perSecond * static_cast<uint32_t>(now - resendRefillAt_) / 1000.0);
    }
    resendRefillAt_ = now;
  }
  const uint32_t k = static_cast<uint32_t>(encoder_.K());
  const uint32_t r = static_cast<uint32_t>(encoder_.R());
  for (uint32_t e = 0; e < count; ++e) {
    uint16_t group = 0;
    uint16_t mask = 0;
    GetNackEntry(entries + e * kQosNackEntryLen, &group, &mask);
    for (uint32_t i = 0; i < 16; ++i) {
      // Each set bit asks for one frame of the group.
      if (!(mask & (1u << i))) continue;
      const uint8_t* frame = nullptr;
      int len = 0;
      // The encoder finds a frame by group * 32 + index, so group 3 with bit 5 is frame 101. The
      // cast keeps the number within 16 bits.
      encoder_.GetFrame(static_cast<uint16_t>(group * 32u + i), &frame, &len);
      if (!frame || len < 1) continue;
      if (budgeted) {
        // Over budget: left unanswered, as a frame no longer kept is.
        if (resendTokens_ < len) continue;
        resendTokens_ -= len;
      }
      // This counter is taken and cleared with each report, while the total runs on.
      retransBytes_ += static_cast<uint32_t>(len);
      retransTotal_ += static_cast<uint32_t>(len);
      // A resend gets a fresh sequence number, so the receiver's loss count sees a new packet and
      // not a late or repeated one.
      parser_.WriteDataUnit(static_cast<uint8_t>(mediaType_), k, r, nextSeq_++, frame, 1,
                            static_cast<uint32_t>(len));
    }
  }
}

void CAVQosClientS::OnRttMsg(const uint8_t* body, const char*, const char*) {
  if (body[0] == kQosRttRequest) {
    uint8_t reply[kQosRttBodyLen];
    // The body goes back unchanged except for its first byte. The asker's own time stamp returns
    // to it, so the two clocks need not agree.
    std::memcpy(reply, body, kQosRttBodyLen);
    reply[0] = kQosRttReply;
    WBASELIB::WAutoLock guard(&encoderLock_);
    parser_.WriteRttMsg(reply);
  } else if (body[0] == kQosRttReply) {
    QOS_LOG(2, "WAR!!!  CAVQosServer::OnRttMsg ");
  }
}

void CAVQosClientS::OnCfgMsg(const uint8_t*, const char*, const char*) {
  QOS_LOG(2, "Recv config message!!!!!");
}

void CAVQosClientS::OnWndSizeMsg(uint16_t width, uint16_t height, const char* channelId,
                                 const char* sessionId) {
  if (notify_) notify_->OnWndSizeMsg(width, height, channelId, sessionId);
}

void CAVQosClientS::OnTransportFeedback(const uint8_t* payload, uint32_t length,
                                        const char* channelId, const char* sessionId) {
  if (notify_) notify_->OnTransportFeedback(payload, length, channelId, sessionId);
}

void CAVQosClientS::OnDelayMsg(const uint8_t* body, uint32_t bodyLength, const char*,
                               const char*) {
  // Nine bytes are the least that works: seven before the entries and one entry of two.
  if (!monitor_ || bodyLength < 9) return;
  const uint32_t now = Now();
  const int64_t ts = GetLe32(body);
  const int64_t dd = GetLe16(body + 4);
  uint32_t m = body[6];
  // The parser checked the length already; stay inside it regardless.
  if (7 + 2 * (m + 1) > bodyLength) m = (bodyLength - 9) / 2;
  // m is the index of the last entry, so there are m + 1. When m is 0, first and last are the same
  // entry and the middle sum stays 0.
  const uint8_t* e = body + 7;
  const int64_t first = GetLe16(e);
  const int64_t last = GetLe16(e + 2 * m);
  int64_t middle = 0;
  for (uint32_t i = 1; i + 1 <= m && i < m; ++i) middle += GetLe16(e + 2 * i);
  // The time of one frame, 40 ms at 25 frames per second. It is 0 until WriteRecord has set an
  // average frame rate, which also avoids the division.
  const int64_t ed = avgFrameRate_ ? 1000 / avgFrameRate_ : 0;
  // Round trips are halved to count one direction. The time now is cut to 27 bits, so the
  // difference has meaning only against a time stamp kept in the same form.
  const int64_t total = static_cast<int64_t>(now & 0x7FFFFFF) - ts - (first + last + middle) / 2;
  monitor_->ReportDelayStat(streamId_, static_cast<int32_t>(total), static_cast<int32_t>(ed),
                            static_cast<int32_t>(dd), static_cast<int32_t>(middle / 2),
                            static_cast<int32_t>(last / 2), static_cast<int32_t>(first / 2),
                            static_cast<int32_t>(m + 1), static_cast<int32_t>(total - ed - dd));
}

void CAVQosClientS::OnQosReport(const QosReportRecord& report, uint16_t reportSeqnum,
                                uint8_t flags, const char* channelId, const char* sessionId) {
  const uint32_t now = Now();
  QosReportRecord in = report;
  // The low byte of the state is kept on this side: it comes from the previous report, not from
  // the one received.
  in.state = (in.state & ~0xFFu) | (lastReport_.state & 0xFFu);
  // A round trip of 0 means that none was measured, so it must not enter the statistics.
  if (in.rtt != 0) {
    rtt_.AddSample(in.rtt, now);
    rttRising_ = rtt_.IsRising() ? 1 : 0;
    in.state |= rttRising_;
    jitter_ = std::max(jitter_, AbsDiff(in.rtt, rtt_.GetSmoothed()));
  }
  // Stored before the smoothed value replaces rtt. The notify callback thus sees the round trip as
  // reported, the adjuster and the monitor the smoothed one.
  lastReport_ = in;
  in.rtt = static_cast<uint32_t>(std::max<int64_t>(0, rtt_.GetSmoothed()));
  lastChannel_.assign(channelId ? channelId : "");
  lastSession_.assign(sessionId ? sessionId : "");

  if (notify_) {
    notify_->OnQosReport(lastReport_, channelId_.c_str(), sessionId_.c_str());
    if (mediaType_ == kVideo) {
      uint32_t bitrate = 0;
      uint32_t frameRate = 0;
      // The encoder is asked outside adjustLock_, and the adjuster gets the answer before OnStat,
      // so it judges the report against current figures.
      if (notify_->GetEncodeParam(&bitrate, &frameRate) == 0) {
        WBASELIB::WAutoLock guard(&adjustLock_);
        adjust_.SetEncodeParam(bitrate, frameRate);
      }
    }
  }
  {
    WBASELIB::WAutoLock guard(&adjustLock_);
    adjust_.OnStat(in, reportSeqnum);
  }

  const uint32_t d = now - periodStart_.load();
  periodStart_ = now;
  const uint32_t frames = frames_.load();
  const uint64_t fecBytes = fecBytes_.load();
  // Taken and cleared in one step, so bytes added by a writing thread at this moment go to the
  // next period. Frames and encoded bytes are running totals instead, compared with their value at
  // the last report.
  const uint64_t mediaBytes = mediaBytes_.exchange(0);
  uint64_t frameRate = 0, mediaRate = 0, sentRate = 0, retransRate = 0;
  uint32_t retransBytes = 0;
  {
    // OnNackRequest counts resent bytes under this lock, so they are read and cleared under it
    // too.
    WBASELIB::WAutoLock guard(&encoderLock_);
    retransBytes = retransBytes_;
    retransBytes_ = 0;
  }
  // The units differ: 50000 bytes in 1000 ms give a media rate of 400000 bits per second but a
  // sent or resent rate of 400 kilobits. A period of 0 ms leaves all rates at 0.
  if (d != 0) {
    frameRate = static_cast<uint64_t>(frames - framesAtReport_) * 1000 / d;
    mediaRate = mediaBytes * 8000 / d;
    sentRate = (fecBytes - fecBytesAtReport_) * 8 / d;
    retransRate = static_cast<uint64_t>(retransBytes) * 8 / d;
  }
  framesAtReport_ = frames;
  fecBytesAtReport_ = fecBytes;
  // One eighth of the new rate joins seven eighths of the old: from 0, a rate of 800000 gives
  // 100000. OnNackRequest uses the result as a lower bound for its target.
  smoothedBitrate_ =
      static_cast<uint32_t>((static_cast<uint64_t>(smoothedBitrate_.load()) * 7 + mediaRate) / 8);

  sums_.frameRate += frameRate;
  sums_.sentRate += sentRate;
  sums_.mediaRate += mediaRate;
  sums_.br += in.br;
  sums_.plr += in.plr;
  sums_.fplr += in.fplr;
  sums_.bc += in.bc;
  sums_.bovr += in.bovr;
  sums_.bplr += in.bplr;
  sums_.bfplr += in.bfplr;
  sums_.bpld += in.bpld;
  if (encoder_.NackEnabled()) sums_.retransRate += retransRate;
  sums_.maxPld = std::max(sums_.maxPld, in.pld);
  lastPeriod_ = d;
  lastReportFlags_ = flags;
  lastSmoothedRtt_ = in.rtt;

  if (monitor_) {
    // Bit 0 of the flags says whether the receiver has a round trip; without it, both figures go
    // out as 0.
    const bool hasRtt = (flags & 1) != 0;
    monitor_->ReportSendQos(streamId_, in.plr, hasRtt ? in.rtt : 0, hasRtt ? jitter_ : 0);
  }
  // This is the largest deviation since the last report, so it starts again here.
  jitter_ = 0;

  // Every sixth report closes a record. WriteRecord divides by reportCount_, so the sums and the
  // count are cleared after it.
  if (++reportCount_ >= 6) {
    WriteRecord(d);
    sums_ = Sums();
    reportCount_ = 0;
  }
}

void CAVQosClientS::WriteRecord(uint32_t periodMs) {
  const uint64_t c = reportCount_;
  // Set before the log level is tested, because OnDelayMsg needs the frame rate even when no
  // record is written.
  avgFrameRate_ = static_cast<uint32_t>(sums_.frameRate / c);
  if (!QosLogAdmits(2)) return;
  // Loss is rounded up and other figures down: a sum of 1 over six reports gives 1 here and 0 with
  // mean.
  auto up = [c](uint64_t sum) { return static_cast<uint32_t>((sum + c - 1) / c); };
  auto mean = [c](uint64_t sum) { return static_cast<uint32_t>(sum / c); };
  const bool audio = mediaType_ == kAudio;
  const bool nack = encoder_.NackEnabled();
  double ratio = 0;
  {
    WBASELIB::WAutoLock guard(&adjustLock_);
    ratio = adjust_.Ratio();
  }
  Korvana::LogJson json;
  Korvana::LogJsonWriter& w = json.Writer();
  w.StartObject();
  Field(w, "title", audio ? "cliaudsnd" : "clividsnd");
  Field(w, "stmid", streamId_);
  Field(w, "channelId", lastChannel_.c_str());
  Field(w, "sessionId", lastSession_.c_str());
  Field(w, "protocol", "udp");
  Field(w, "mediaDir", "S");
  Field(w, "FPS", avgFrameRate_);
  // An estimate of the whole span: the length of the last period times the number of reports.
  Field(w, "staTime", static_cast<uint32_t>(periodMs * c));
  Field(w, "mediaType", audio ? "audio" : "video");
  Field(w, "bitRate", mean(sums_.sentRate));
  // The media rate was summed in bits per second; the extra 1000 brings it to kilobits like the
  // other rates.
  Field(w, "mBitRate", static_cast<uint32_t>(sums_.mediaRate / (c * 1000)));
  Field(w, "rBitRate", mean(sums_.br));
  Field(w, "plr", up(sums_.plr));
  Field(w, "fplr", up(sums_.fplr));
  Field(w, "qosplr", up(sums_.fplr));
  Field(w, "pld", sums_.maxPld);
  Field(w, "bc", mean(sums_.bc));
  Field(w, "bovr", mean(sums_.bovr));
  Field(w, "bplr", up(sums_.bplr));
  Field(w, "bfplr", up(sums_.bfplr));
  Field(w, "bqosplr", up(sums_.bfplr));
  Field(w, "bpld", mean(sums_.bpld));
  // Fields without a value are left out, so that no 0 passes for a measurement.
  if (lastReportFlags_ & 1) Field(w, "rtt", lastSmoothedRtt_);
  if (nack) Field(w, "nackBitRate", mean(sums_.retransRate));
  if (lastReport_.remb != kQosRembAbsent) Field(w, "remb", lastReport_.remb);
  char scale[32];
  std::snprintf(scale, sizeof(scale), "%.3f", ratio);
  Field(w, "RScale", scale);
  w.EndObject();
  // Passed as an argument, so a percent sign in an identifier is not taken for a format.
  QOS_LOG(2, "%s", json.ToString());
}

// ---------------------------------------------------------------------------
// CAVQosClientR

CAVQosClientR::CAVQosClientR(int mediaType, const char* channelId, const char* sessionId,
                             IMonitor* monitor, IAVQosMsgCallback* sink, QosClockFn clock,
                             void* clockCtx)
    : clock_(clock),
      clockCtx_(clockCtx),
      channelId_(channelId ? channelId : ""),
      sessionId_(sessionId ? sessionId : ""),
      mediaType_(mediaType),
      sink_(sink),
      unpacker_(this, 0),
      decoder_(this, 0),
      monitor_(monitor) {
  parser_.SetProcessor(this);
  parser_.SetCallback(sink_);
  parser_.SetIds(channelId_.c_str(), sessionId_.c_str());
  const uint32_t now = Now();
  // Starting the timers now makes the first round-trip request, resend check and feedback wait for
  // a full interval.
  lastRttRequest_ = now;
  lastNackCheck_ = now;
  lastFeedback_ = now;
  if (monitor_) monitor_->AddRef();
}

CAVQosClientR::~CAVQosClientR() {
  // Reports the rest of the running period, and must come before the monitor is released.
  DurationReport(Now(), true);
  if (monitor_) monitor_->Release();
}

uint32_t CAVQosClientR::Now() const { return clock_ ? clock_(clockCtx_) : WBASELIB::GetTickMs(); }

int CAVQosClientR::SetSampleCallback(IAVQosSampleCallback* callback) {
  // Frames are handed to this callback under the same lock, so it cannot change in the middle of a
  // delivery.
  WBASELIB::WAutoLock guard(&lock_);
  samples_ = callback;
  return 0;
}

int CAVQosClientR::OnRecvData(const uint8_t* data, uint32_t length) {
  parser_.Parse(data, length, channelId_.c_str(), sessionId_.c_str());
  return 0;
}

// Control data goes through the same parser as media; the messages themselves tell which handler
// runs.
int CAVQosClientR::OnRecvCtrlData(const uint8_t* data, uint32_t length) {
  parser_.Parse(data, length, channelId_.c_str(), sessionId_.c_str());
  return 0;
}

int CAVQosClientR::GetQosReport(QosReportRecord* out) {
  if (!out) return kPointer;
  WBASELIB::WAutoLock guard(&lock_);
  *out = report_;
  return 0;
}

int CAVQosClientR::GetInfo(int* mediaType, char* channelId, uint32_t channelCap, char* sessionId,
                           uint32_t sessionCap) {
  auto copy = [](char* dst, uint32_t cap, const std::string& src) {
    // cap - 1 would wrap for a cap of 0, so that case leaves first. Longer text is cut and still
    // ends in a zero: with a cap of 4, "session" becomes "ses".
    if (!dst || cap == 0) return;
    const size_t n = std::min<size_t>(src.size(), cap - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
  };
  if (mediaType) *mediaType = mediaType_;
  copy(channelId, channelCap, channelId_);
  copy(sessionId, sessionCap, sessionId_);
  return 0;
}

int CAVQosClientR::SendWndSize(uint16_t width, uint16_t height) {
  WBASELIB::WAutoLock guard(&lock_);
  parser_.WriteWndSizeMsg(width, height);
  return 0;
}

void CAVQosClientR::SetStmid(uint32_t id) {
  WBASELIB::WAutoLock guard(&lock_);
  streamId_ = id;
  unpacker_.SetStreamId(static_cast<int>(id));
  loss_.SetStreamId(id);
  decoder_.SetStreamId(id);
}

void CAVQosClientR::SetNackParam(bool enable) {
  {
    WBASELIB::WAutoLock guard(&lock_);
    nackEnabled_ = enable;
    decoder_.SetNackParam(enable, mediaType_ == kAudio ? 1 : 5);
  }
  QOS_LOG(2, "INF::CAVQosClientR::SetNackParam NACK enable[%d] media type %d,stmid[%d]",
          enable ? 1 : 0, mediaType_, static_cast<int>(streamId_));
}

void CAVQosClientR::SendDelay(uint32_t timestamp, uint16_t delay) {
  // Read before lock_ is tried, as the statistics have their own lock. The low 16 bits are sent.
  const uint16_t entry = static_cast<uint16_t>(rtt_.LastSample() & 0xFFFF);
  // The play thread reports with its mix lock held, while a frame handed on
  // under this lock waits for that mix lock: waiting here could deadlock.
  // The delay goes out every few seconds, so a report that finds the client
  // busy is skipped.
  if (!lock_.TryLock()) return;
  parser_.WriteDelayMsg(timestamp, delay, 0, &entry);
  lock_.Unlock();
}

void CAVQosClientR::SetName(const char* name) {
  WBASELIB::WAutoLock guard(&lock_);
  name_ = name ? name : "";
}

// Callers hold lock_, which covers the decoder, both list buffers and the parser.
void CAVQosClientR::SendNackList() {
  int n = 0;
  if (!decoder_.GetNackList(nackBuf_, &n) || n <= 0) return;
  for (int i = 0; i < n; ++i) {
    // The low half of an entry is the group, the high half the mask. 0x00050003 asks for bits 0
    // and 2 of group 3, which the sender looks up as frames 96 and 98.
    PutNackEntry(nackWire_ + i * kQosNackEntryLen, static_cast<uint16_t>(nackBuf_[i] & 0xFFFF),
                 static_cast<uint16_t>(nackBuf_[i] >> 16));
  }
  parser_.WriteNackRequest(nackWire_, static_cast<uint32_t>(n));
}

int CAVQosClientR::OnDataUnit(uint32_t k, uint32_t r, uint16_t seqnum, const uint8_t* units,
                              uint32_t count, uint32_t unitLength, const char* channelId,
                              const char* sessionId) {
  // Two bytes of each unit are not frame data, as the subtraction below shows; a shorter unit
  // would give the decoder a negative length.
  if (unitLength < 2 || unitLength > kMaxUnitBytes) {
    QOS_LOG(2,
            "ERR:CAVQosClientR::OnDataUnit stmid[%d] Recieved Invalid FrameLen = %d,\t\t\t\tFrames "
            "= %d,FromID = %s,FromParam = %s.\n",
            static_cast<int>(streamId_), static_cast<int>(unitLength), static_cast<int>(count),
            channelId ? channelId : "", sessionId ? sessionId : "");
    return 0;
  }
  const uint32_t now = Now();
  WBASELIB::WAutoLock guard(&lock_);
  if (mediaType_ == kVideo) feedbackProxy_.OnPacketArrival(seqnum, now);
  // Tested before the packet is counted, since counting makes SeenPacket true. The report period
  // thus starts with the first packet and not with the object.
  if (!loss_.SeenPacket()) lastReportTime_ = now;
  loss_.OnReceivePacket(seqnum, unitLength * count, now);
  // The parameters travel with each packet and must be set before its units are written. A packet
  // refused here has already been counted for loss and feedback.
  if (!decoder_.SetFECParam(static_cast<int>(k), static_cast<int>(r), static_cast<int>(k),
                            static_cast<int>(unitLength) - 2)) {
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    decoder_.Write(units + i * unitLength, static_cast<int>(unitLength), now);
    // Asking after each unit sends a request as soon as the decoder lists a loss, without waiting
    // for the timer.
    if (nackEnabled_) SendNackList();
  }
  return 1;
}

void CAVQosClientR::OnFecFrame(const uint8_t* unit, int framelen, uint16_t seq, uint8_t subSeq) {
  if (framelen <= 0) return;
  if (mediaType_ != kAudio) {
    // The decoder hands frames on in order and skips those it could not
    // get back: a frame that is not the next one of its group, nor the first
    // of the next group, or of the first group after new parameters
    // restarted the groups with nothing dropped, follows a loss.
    bool follows = true;
    if (handedOn_) {
      // After a restart the group numbers begin again, so the old position says nothing; only the
      // first frame of group 0 can follow on.
      if (decoder_.Restarts() != lastRestarts_) {
        follows = seq == 0 && subSeq == 0 && !decoder_.DroppedAtRestart();
      } else {
        // With k at 4, frame 3 of group 7 is followed by frame 0 of group 8. Going from frame 1 of
        // group 7 straight to group 8 means that frames were lost. The mask lets the group number
        // wrap.
        follows = (seq == lastSeq_ && subSeq == lastSub_ + 1) ||
                  (seq == ((lastSeq_ + 1) & kFecSeqnumMask) && subSeq == 0 && lastSub_ + 1 == decoder_.K());
      }
    }
    // Must come before WriteFrame, so the unpacker does not join this frame to bytes from before
    // the loss.
    if (!follows) unpacker_.MarkGap();
    handedOn_ = true;
    lastSeq_ = seq;
    lastSub_ = subSeq;
    lastRestarts_ = decoder_.Restarts();
  }
  if (mediaType_ == kAudio) {
    // An audio frame is a complete sample and is delivered at once; a video frame is a piece that
    // the unpacker has to put together first.
    frames_.fetch_add(1);
    mediaBytes_.fetch_add(static_cast<uint64_t>(framelen));
    if (samples_) {
      samples_->OnAudioSample(unit, static_cast<uint32_t>(framelen), channelId_.c_str(),
                              sessionId_.c_str());
    }
  } else {
    unpacker_.WriteFrame(unit, static_cast<uint32_t>(framelen));
  }
}

// Reached from WriteFrame inside a delivery that already holds lock_, which is why samples_ is
// used here without taking it.
void CAVQosClientR::OnFrameUnPacked(bool, const uint8_t* data, uint32_t length) {
  if (mediaType_ != kVideo) return;
  frames_.fetch_add(1);
  mediaBytes_.fetch_add(length);
  if (samples_) samples_->OnVideoSample(data, length, channelId_.c_str(), sessionId_.c_str());
}

void CAVQosClientR::OnRttMsg(const uint8_t* body, const char*, const char*) {
  if (body[0] == kQosRttReply) {
    const uint32_t now = Now();
    const uint32_t ts = GetLe32(body + 1);
    // ts is this side's own clock, echoed by the peer. A round trip under one tick becomes 1,
    // because the sender of media reads 0 as not measured.
    const uint32_t rtt = now == ts ? 1 : now - ts;
    rtt_.AddSample(rtt, now);
    const int64_t s = rtt_.GetSmoothed();
    WBASELIB::WAutoLock guard(&lock_);
    rttKnown_ = true;
    decoder_.SetRtt(static_cast<uint32_t>(std::max<int64_t>(0, s)));
    // Keeps the largest distance between a sample and the smoothed value until a report takes it.
    jitter_ = std::max(jitter_, AbsDiff(s, rtt));
  } else if (body[0] == kQosRttRequest) {
    uint8_t reply[kQosRttBodyLen];
    std::memcpy(reply, body, kQosRttBodyLen);
    reply[0] = kQosRttReply;
    WBASELIB::WAutoLock guard(&lock_);
    parser_.WriteRttMsg(reply);
  }
}

void CAVQosClientR::OnCfgMsg(const uint8_t*, const char*, const char*) {
  QOS_LOG(2, "Recv config message!!!!!");
}

void CAVQosClientR::OnDelayMsg(const uint8_t*, uint32_t, const char*, const char*) {
  QOS_LOG(2, "Recv Delay  message!!!!!");
}

void CAVQosClientR::OnTimer() {
  const uint32_t now = Now();
  // Advances the smoothing on each tick, not just when a sample arrives.
  const int64_t s = rtt_.GetSmoothed();

  // The report time and the loss state are written by OnDataUnit under the
  // lock, so they are tested and taken under it too.
  bool reportDue = false;
  QosReportRecord report;
  uint32_t lostFrames = 0, nackLoss = 0, fplr = 0, errors = 0, d = 0, streamId = 0;
  uint32_t jitter = 0;
  bool nackOn = false, rttKnown = false;
  {
    WBASELIB::WAutoLock guard(&lock_);
    // At least a second and seven expected packets are needed, so that a loss percentage does not
    // rest on a handful. It also means d cannot be 0 in the divisions below.
    reportDue = static_cast<uint32_t>(now - lastReportTime_) >= 1000 && loss_.Expected() >= 7;
    if (reportDue) {
      d = now - lastReportTime_;
      lastReportTime_ = now;
      report_ = QosReportRecord();
      loss_.GetReport(&report_, now);
      decoder_.GetLossStat(&lostFrames, &nackLoss, &fplr);
      report_.fplr = fplr;
      report_.rtt = rtt_.LastSample();
      // Has to follow GetReport, which fills in the rate the gap is chosen from.
      decoder_.SetNackGap(WFecDecoder::NackGapForRate(report_.br));
      // Everything the rest of the report needs is copied here, so the monitor and the log run
      // without the lock.
      report = report_;
      errors = unpacker_.GetErrorCount();
      nackOn = nackEnabled_;
      rttKnown = rttKnown_;
      jitter = jitter_;
      streamId = streamId_;
      if (monitor_) jitter_ = 0;
    }
  }
  if (reportDue) {
    const uint32_t frames = frames_.load();
    const uint64_t bytes = mediaBytes_.load();
    // 30 frames in 1200 ms give 25 per second. The media rate below is in kilobits, unlike the
    // send side's.
    const uint32_t frameRate = static_cast<uint32_t>(static_cast<uint64_t>(frames - framesAtReport_) * 1000 / d);
    const uint32_t mediaRate = static_cast<uint32_t>((bytes - bytesAtReport_) * 8 / d);
    framesAtReport_ = frames;
    bytesAtReport_ = bytes;
    // For audio the decoder's lost frames count as bad; for video it is the rise in the unpacker's
    // running error count.
    const uint32_t bad = mediaType_ == kAudio ? lostFrames : errors - badAtReport_;
    badAtReport_ = errors;

    sums_.frameRate += frameRate;
    sums_.br += report.br;
    sums_.mediaRate += mediaRate;
    sums_.plr += report.plr;
    sums_.nackLoss += nackLoss;
    sums_.fplr += report.fplr;
    sums_.lostFrames += lostFrames;
    sums_.badFrames += bad;
    sums_.maxPld = std::max(sums_.maxPld, report.pld);

    if (monitor_) {
      monitor_->ReportRecvQos(streamId, frameRate, mediaRate, report.plr, rttKnown ? report.rtt : 0,
                              rttKnown ? jitter : 0);
    }
    // The sixth report writes a record. The count is still 6 inside WriteRecord, which divides by
    // it.
    if (++recordCount_ > 5) {
      WriteRecord(d, nackOn, rttKnown, s);
      recordCount_ = 0;
      sums_ = Sums();
    }
    {
      WBASELIB::WAutoLock guard(&lock_);
      parser_.WriteQosReport(report, reportSeq_, rttKnown ? kQosReportFlagRtt : 0);
    }
    // Raised last, so the log record and the message sent carry the same number.
    ++reportSeq_;
  }

  if (static_cast<uint32_t>(now - lastRttRequest_) >= 500) {
    uint8_t body[kQosRttBodyLen];
    body[0] = kQosRttRequest;
    // The time goes out with the request and returns in the reply, where OnRttMsg subtracts it.
    PutLe32(body + 1, now);
    WBASELIB::WAutoLock guard(&lock_);
    parser_.WriteRttMsg(body);
    lastRttRequest_ = now;
  }

  {
    WBASELIB::WAutoLock guard(&lock_);
    // With a smoothed round trip of 250 ms or more the timer asks for no resends; below that it
    // checks at most every 8 ms.
    if (s <= 249 && nackEnabled_ && static_cast<uint32_t>(now - lastNackCheck_) >= 8) {
      decoder_.CheckNack(static_cast<uint32_t>(std::max<int64_t>(0, s)), now);
      SendNackList();
      lastNackCheck_ = now;
    }
  }

  if (static_cast<uint32_t>(now - lastFeedback_) >= 101) {
    WBASELIB::WAutoLock guard(&lock_);
    size_t pos = 0;
    // An empty result sends nothing, yet the interval still starts again below.
    if (feedbackProxy_.BuildFeedback(feedbackBuf_, &pos, sizeof(feedbackBuf_)) &&
        pos > 0) {
      parser_.WriteTransportFeedback(feedbackBuf_, static_cast<uint32_t>(pos));
    }
    lastFeedback_ = now;
  }

  DurationReport(now, false);
}

void CAVQosClientR::DurationReport(uint32_t now, bool final) {
  // A start time of 0 means the period has not begun. An object destroyed before its first tick
  // therefore reports a duration of 0.
  if (durationTime_ == 0) durationTime_ = now;
  // Reports once a full minute has passed, or whatever has accumulated when final is set; the next
  // period then starts from now.
  if (final || static_cast<uint32_t>(now - durationTime_) > 59999) {
    if (monitor_) {
      if (mediaType_ == kAudio) {
        monitor_->ReportAudioRecvDuration(streamId_, now - durationTime_);
      } else {
        monitor_->ReportVideoRecvDuration(streamId_, now - durationTime_);
      }
    }
    durationTime_ = now;
  }
}

void CAVQosClientR::WriteRecord(uint32_t periodMs, bool nackOn, bool rttKnown, int64_t smoothedRtt) {
  if (!QosLogAdmits(2)) return;
  // Not 0, because the caller raises the count just before this call and clears it afterwards.
  const uint64_t c = recordCount_;
  auto up = [c](uint64_t sum) { return static_cast<uint32_t>((sum + c - 1) / c); };
  auto mean = [c](uint64_t sum) { return static_cast<uint32_t>(sum / c); };
  const bool audio = mediaType_ == kAudio;
  Korvana::LogJson json;
  Korvana::LogJsonWriter& w = json.Writer();
  w.StartObject();
  Field(w, "title", audio ? "cliaudrcv" : "clividrcv");
  Field(w, "stmid", streamId_);
  Field(w, "channelId", channelId_.c_str());
  Field(w, "sessionId", sessionId_.c_str());
  Field(w, "protocol", "udp");
  Field(w, "mediaDir", "R");
  Field(w, "seqnum", reportSeq_);
  Field(w, "staTime", static_cast<uint32_t>(periodMs * c));
  Field(w, "mediaType", audio ? "audio" : "video");
  Field(w, "FPS", mean(sums_.frameRate));
  Field(w, "bitRate", mean(sums_.br));
  Field(w, "mBitRate", mean(sums_.mediaRate));
  Field(w, "plr", up(sums_.plr));
  if (nackOn) Field(w, "nackplr", up(sums_.nackLoss));
  Field(w, "fplr", up(sums_.fplr));
  Field(w, "qosplr", up(sums_.fplr));
  // Lost and bad frames are totals over the record, where the other loss figures are averages.
  Field(w, "fplc", static_cast<uint32_t>(sums_.lostFrames));
  Field(w, "pld", sums_.maxPld);
  Field(w, "badfr", static_cast<uint32_t>(sums_.badFrames));
  if (rttKnown) Field(w, "rtt", static_cast<uint32_t>(std::max<int64_t>(0, smoothedRtt)));
  w.EndObject();
  QOS_LOG(2, "%s", json.ToString());
}

}  // namespace avqos_transfer
