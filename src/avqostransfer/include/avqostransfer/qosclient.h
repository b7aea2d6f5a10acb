#pragma once
// The quality-of-service ends of one media stream: the sending client cuts,
// protects and sends frames and answers the receiver's requests; the
// receiving client repairs, reassembles and reports.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "avqostransfer/fecdecoder.h"
#include "avqostransfer/fecencoder.h"
#include "avqostransfer/feclevel.h"
#include "avqostransfer/framepacker.h"
#include "avqostransfer/feedbackpacket.h"
#include "avqostransfer/qospacket.h"
#include "framework/wlock.h"

namespace avqos_transfer {

// Millisecond clock of the clients (monotonic, modulo 2^32); tests install a
// fake one.
using QosClockFn = uint32_t (*)(void* ctx);

// Telemetry sink of the media engine; may be absent. Referenced for the
// client's life.
class IMonitor {
 public:
  virtual ~IMonitor() = default;
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  virtual void ReportSendQos(uint32_t streamId, uint32_t lossPercent, uint32_t rtt,
                             uint32_t jitter) = 0;
  virtual void ReportDelayStat(uint32_t streamId, int32_t total, int32_t encodeDelay,
                               int32_t decodeDelay, int32_t serverDelay, int32_t senderDelay,
                               int32_t receiverDelay, int32_t hops, int32_t qosDelay) = 0;
  virtual void ReportRecvQos(uint32_t streamId, uint32_t frameRate, uint32_t mediaRate,
                             uint32_t lossPercent, uint32_t rtt, uint32_t jitter) = 0;
  virtual void ReportAudioRecvDuration(uint32_t streamId, uint32_t ms) = 0;
  virtual void ReportVideoRecvDuration(uint32_t streamId, uint32_t ms) = 0;
};

// Implemented by the media sender.
class IAVQosStateCallback {
 public:
  virtual ~IAVQosStateCallback() = default;
  virtual void OnQosReport(const QosReportRecord& report, const char* channelId,
                           const char* sessionId) = 0;
  virtual void OnWndSizeMsg(uint16_t width, uint16_t height, const char* channelId,
                            const char* sessionId) = 0;
  // 0 on success; frameRate may be null.
  virtual int GetEncodeParam(uint32_t* bitrate, uint32_t* frameRate) = 0;
  virtual void OnTransportFeedback(const uint8_t* payload, uint32_t length,
                                   const char* channelId, const char* sessionId) = 0;
};

// Implemented by the media receiver.
class IAVQosSampleCallback {
 public:
  virtual ~IAVQosSampleCallback() = default;
  virtual void OnAudioSample(const uint8_t* data, uint32_t length, const char* channelId,
                             const char* sessionId) = 0;
  virtual void OnVideoSample(const uint8_t* data, uint32_t length, const char* channelId,
                             const char* sessionId) = 0;
};

class IAVQosClientS {
 public:
  virtual int SetCallback(IAVQosMsgCallback* sink, IAVQosStateCallback* notify) = 0;
  virtual int WriteAudioSample(const uint8_t* data, uint32_t length, uint32_t durationMs) = 0;
  virtual int WriteVideoSample(const uint8_t* data, uint32_t length, bool keyFrame) = 0;
  virtual int OnRecvData(const uint8_t* data, uint32_t length, const char* channelId,
                         const char* sessionId) = 0;
  virtual int GetQosReport(QosReportRecord* out) = 0;
  virtual int SetFEC(bool automatic, int k, int r) = 0;
  virtual uint32_t GetStmid() = 0;
  virtual void SetStmid(uint32_t id) = 0;
  virtual void SetNackParam(bool enable) = 0;
  virtual int GetMediaType() = 0;
  virtual uint32_t GetMediaBitrate() = 0;
  virtual bool SendCfgMsg(const uint8_t* body8) = 0;
  virtual void SetName(const char* name) = 0;
  virtual void GetFECParam(int* k, int* r) = 0;
  virtual ~IAVQosClientS() = default;
};

class IAVQosClientR {
 public:
  virtual int SetSampleCallback(IAVQosSampleCallback* callback) = 0;
  virtual int OnRecvData(const uint8_t* data, uint32_t length) = 0;
  virtual int OnRecvCtrlData(const uint8_t* data, uint32_t length) = 0;
  virtual int GetQosReport(QosReportRecord* out) = 0;
  virtual int GetInfo(int* mediaType, char* channelId, uint32_t channelCap, char* sessionId,
                      uint32_t sessionCap) = 0;
  virtual int SendWndSize(uint16_t width, uint16_t height) = 0;
  virtual uint32_t GetStmid() = 0;
  virtual void SetStmid(uint32_t id) = 0;
  virtual void SetNackParam(bool enable) = 0;
  virtual void SendDelay(uint32_t timestamp, uint16_t delay) = 0;
  virtual void SetName(const char* name) = 0;
  virtual ~IAVQosClientR() = default;
};

// Round-trip time samples of the last 4.5 s, with a smoothed value and a trend.
class CRttStatistics {
 public:
  void AddSample(uint32_t rtt, uint32_t now);
  int64_t GetAverage();
  int64_t GetSmoothed();
  bool IsRising();
  uint32_t LastSample();

 private:
  WBASELIB::WLock lock_;
  std::list<std::pair<uint32_t, uint32_t>> samples_;  // (rtt, time)
  uint32_t last_ = 0;
  int64_t smoothed_ = 0;
  double trend_ = 0;
};

// Loss bookkeeping of received data units by their 16-bit sequence number.
class CPacketLostState {
 public:
  CPacketLostState() = default;
  virtual ~CPacketLostState() = default;
  void OnReceivePacket(uint16_t seq, uint32_t bytes, uint32_t now);
  // br in kbit/s, plr percent, pld longest run.
  void GetReport(QosReportRecord* report, uint32_t now);
  bool SeenPacket();
  uint32_t Expected();
  void SetStreamId(uint32_t id) { streamId_ = id; }

 private:
  WBASELIB::WLock lock_;
  uint32_t lastTime_ = 0;
  uint8_t longestRun_ = 0;
  uint16_t lastSeq_ = 0;
  uint32_t expected_ = 0;
  uint32_t lost_ = 0;
  uint32_t bytes_ = 0;
  bool first_ = true;
  uint32_t streamId_ = 0;
};

class CAVQosClientS : public IAVQosClientS,
                      public IAVQosMsgProcessor,
                      public IFECAdjustNotify,
                      public IFramePacketCallback {
 public:
  // store: where the FEC level adjustment starts from and saves its learned
  // values (the QoS configuration); null keeps the built-in defaults.
  CAVQosClientS(int mediaType, const char* channelId, const char* sessionId, IMonitor* monitor,
                IQosFecParamStore* store, QosClockFn clock = nullptr, void* clockCtx = nullptr);
  ~CAVQosClientS() override;
  CAVQosClientS(const CAVQosClientS&) = delete;
  CAVQosClientS& operator=(const CAVQosClientS&) = delete;

  int SetCallback(IAVQosMsgCallback* sink, IAVQosStateCallback* notify) override;
  int WriteAudioSample(const uint8_t* data, uint32_t length, uint32_t durationMs) override;
  int WriteVideoSample(const uint8_t* data, uint32_t length, bool keyFrame) override;
  int OnRecvData(const uint8_t* data, uint32_t length, const char* channelId,
                 const char* sessionId) override;
  int GetQosReport(QosReportRecord* out) override;
  int SetFEC(bool automatic, int k, int r) override;
  uint32_t GetStmid() override { return streamId_; }
  void SetStmid(uint32_t id) override;
  void SetNackParam(bool enable) override;
  int GetMediaType() override { return mediaType_; }
  uint32_t GetMediaBitrate() override { return smoothedBitrate_.load(); }
  bool SendCfgMsg(const uint8_t* body8) override;
  void SetName(const char* name) override;
  void GetFECParam(int* k, int* r) override;

  void OnFramePacket(const uint8_t* data, uint32_t length) override;
  void OnFECParam(int k, int r, int framelen) override;

  int OnDataUnit(uint32_t k, uint32_t r, uint16_t seqnum, const uint8_t* units, uint32_t count,
                 uint32_t unitLength, const char* channelId, const char* sessionId) override;
  void OnQosReport(const QosReportRecord& report, uint16_t reportSeqnum, uint8_t flags,
                   const char* channelId, const char* sessionId) override;
  void OnWndSizeMsg(uint16_t width, uint16_t height, const char* channelId,
                    const char* sessionId) override;
  void OnNackRequest(const uint8_t* entries, uint32_t count, const char* channelId,
                     const char* sessionId) override;
  void OnRttMsg(const uint8_t* body, const char* channelId, const char* sessionId) override;
  void OnCfgMsg(const uint8_t* body, const char* channelId, const char* sessionId) override;
  void OnDelayMsg(const uint8_t* body, uint32_t bodyLength, const char* channelId,
                  const char* sessionId) override;
  void OnTransportFeedback(const uint8_t* payload, uint32_t length, const char* channelId,
                           const char* sessionId) override;

  // Timer tick: sends the packed tail of the last video frame.
  void OnTimer();

  // Figures for statistics and tests.
  uint32_t RetransmittedBytesTotal() const { return retransTotal_; }
  bool NackEnabled() const { return encoder_.NackEnabled(); }
  bool RttRising() const { return rttRising_ != 0; }
  uint32_t Jitter() const { return jitter_; }
  uint64_t FecBytes() const { return fecBytes_.load(); }
  CFECAdjust& Adjust() { return adjust_; }
  uint32_t AverageFrameRate() const { return avgFrameRate_; }

 private:
  uint32_t Now() const;
  void WriteRecord(uint32_t periodMs);
  // Counts one media sample and feeds the FEC level adjustment.
  void CountSample(uint32_t length, uint32_t durationMs);

  QosClockFn clock_;
  void* clockCtx_;
  WBASELIB::WLock adjustLock_;
  WBASELIB::WLock encoderLock_;
  std::string channelId_;
  std::string sessionId_;
  uint16_t nextSeq_ = 0;
  int mediaType_;
  IAVQosMsgCallback* sink_ = nullptr;
  IAVQosStateCallback* notify_ = nullptr;
  CAVQosMsgParser parser_;
  QosReportRecord lastReport_;
  std::string lastChannel_;
  std::string lastSession_;
  CFECAdjust adjust_;
  WFecEncoder encoder_;
  std::unique_ptr<uint8_t[]> output_;
  CFramePacker packer_;
  uint32_t streamId_ = 0;
  std::string name_;
  std::atomic<bool> firstSample_{true};
  std::atomic<uint32_t> periodStart_;
  std::atomic<uint32_t> frames_{0};
  uint32_t framesAtReport_ = 0;
  std::atomic<uint64_t> mediaBytes_{0};
  std::atomic<uint32_t> smoothedBitrate_{0};
  std::atomic<uint64_t> fecBytes_{0};
  uint64_t fecBytesAtReport_ = 0;
  uint32_t retransBytes_ = 0;
  uint32_t retransTotal_ = 0;
  // Resends of a video stream draw on a budget that refills at a share of
  // the encoder's target (bytes, and the clock of the last refill); guarded
  // by the encoder lock.
  double resendTokens_ = 0;
  uint32_t resendRefillAt_ = 0;
  bool resendRefillSet_ = false;
  uint16_t reportCount_ = 0;
  struct Sums {
    uint64_t frameRate = 0, sentRate = 0, mediaRate = 0, br = 0, plr = 0, fplr = 0, bc = 0,
             bovr = 0, bplr = 0, bfplr = 0, bpld = 0, retransRate = 0;
    uint32_t maxPld = 0;
  } sums_;
  uint32_t lastPeriod_ = 0;
  uint32_t lastReportFlags_ = 0;
  uint32_t lastSmoothedRtt_ = 0;
  uint32_t avgFrameRate_ = 0;
  uint8_t rttRising_ = 0;
  CRttStatistics rtt_;
  uint32_t jitter_ = 0;
  IMonitor* monitor_;
};

class CAVQosClientR : public IAVQosClientR,
                      public IAVQosMsgProcessor,
                      public IFecDecoderCallback,
                      public IFrameUnPackCallback {
 public:
  CAVQosClientR(int mediaType, const char* channelId, const char* sessionId, IMonitor* monitor,
                IAVQosMsgCallback* sink, QosClockFn clock = nullptr, void* clockCtx = nullptr);
  ~CAVQosClientR() override;
  CAVQosClientR(const CAVQosClientR&) = delete;
  CAVQosClientR& operator=(const CAVQosClientR&) = delete;

  int SetSampleCallback(IAVQosSampleCallback* callback) override;
  int OnRecvData(const uint8_t* data, uint32_t length) override;
  int OnRecvCtrlData(const uint8_t* data, uint32_t length) override;
  int GetQosReport(QosReportRecord* out) override;
  int GetInfo(int* mediaType, char* channelId, uint32_t channelCap, char* sessionId,
              uint32_t sessionCap) override;
  int SendWndSize(uint16_t width, uint16_t height) override;
  uint32_t GetStmid() override { return streamId_; }
  void SetStmid(uint32_t id) override;
  void SetNackParam(bool enable) override;
  void SendDelay(uint32_t timestamp, uint16_t delay) override;
  void SetName(const char* name) override;

  void OnFrameUnPacked(bool keyFrame, const uint8_t* data, uint32_t length) override;
  void OnFecFrame(const uint8_t* unit, int framelen, uint16_t seqnum, uint8_t subSeqnum) override;

  int OnDataUnit(uint32_t k, uint32_t r, uint16_t seqnum, const uint8_t* units, uint32_t count,
                 uint32_t unitLength, const char* channelId, const char* sessionId) override;
  void OnQosReport(const QosReportRecord&, uint16_t, uint8_t, const char*, const char*) override {}
  void OnWndSizeMsg(uint16_t, uint16_t, const char*, const char*) override {}
  void OnNackRequest(const uint8_t*, uint32_t, const char*, const char*) override {}
  void OnRttMsg(const uint8_t* body, const char* channelId, const char* sessionId) override;
  void OnCfgMsg(const uint8_t* body, const char* channelId, const char* sessionId) override;
  void OnDelayMsg(const uint8_t* body, uint32_t bodyLength, const char* channelId,
                  const char* sessionId) override;
  void OnTransportFeedback(const uint8_t*, uint32_t, const char*, const char*) override {}

  // One tick of the QoS timer.
  void OnTimer();

  // The arrivals recorded for transport feedback (video streams only).
  const bitrate_controller::TransportFeedbackProxy& FeedbackProxy() const { return feedbackProxy_; }

  uint32_t Frames() const { return frames_.load(); }
  uint16_t ReportSeq() const { return reportSeq_; }
  bool RttKnown() const { return rttKnown_; }
  bool NackEnabled() const { return nackEnabled_; }
  WFecDecoder& Decoder() { return decoder_; }

 private:
  uint32_t Now() const;
  void DurationReport(uint32_t now, bool final);
  // rttKnown: the value taken under the lock (the session thread sets it).
  void WriteRecord(uint32_t periodMs, bool nackOn, bool rttKnown, int64_t smoothedRtt);
  // Sends the decoder's NACK list, if any; lock held.
  void SendNackList();

  QosClockFn clock_;
  void* clockCtx_;
  std::string channelId_;
  std::string sessionId_;
  int mediaType_;
  IAVQosMsgCallback* sink_;
  IAVQosSampleCallback* samples_ = nullptr;
  CAVQosMsgParser parser_;
  CFrameUnPacket unpacker_;
  // The FEC frame last handed to the unpacker, to tell frames lost for good.
  bool handedOn_ = false;
  uint16_t lastSeq_ = 0;
  int lastSub_ = 0;
  uint32_t lastRestarts_ = 0;
  uint16_t reportSeq_ = 0;
  uint32_t lastReportTime_ = 0;
  QosReportRecord report_;
  WFecDecoder decoder_;
  CPacketLostState loss_;
  WBASELIB::WLock lock_;
  uint32_t streamId_ = 0;
  std::string name_;
  std::atomic<uint32_t> frames_{0};
  std::atomic<uint64_t> mediaBytes_{0};
  uint32_t framesAtReport_ = 0;
  uint64_t bytesAtReport_ = 0;
  uint32_t badAtReport_ = 0;
  CRttStatistics rtt_;
  bool rttKnown_ = false;
  bool nackEnabled_ = false;
  uint32_t lastRttRequest_;
  uint32_t lastNackCheck_;
  uint32_t lastFeedback_;
  uint32_t recordCount_ = 0;
  struct Sums {
    uint64_t frameRate = 0, br = 0, mediaRate = 0, plr = 0, nackLoss = 0, fplr = 0,
             lostFrames = 0, badFrames = 0;
    uint32_t maxPld = 0;
  } sums_;
  IMonitor* monitor_;
  uint32_t durationTime_ = 0;
  uint32_t jitter_ = 0;
  // Arrival times of video data units, for the sender's delay-based estimate.
  bitrate_controller::TransportFeedbackProxy feedbackProxy_;
  uint8_t feedbackBuf_[1024];
  uint32_t nackBuf_[kFecMaxNackEntries];
  uint8_t nackWire_[kFecMaxNackEntries * kQosNackEntryLen];
};

}  // namespace avqos_transfer
