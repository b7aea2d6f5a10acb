#pragma once
// The sending end of one local media stream: takes the encoded frames of its
// source, adapts their header to what the media server expects, feeds them to
// the sending quality-of-service client and sends what that client produces,
// directly or through a small pacer driven by the congestion controller.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "avqostransfer/qosclient.h"
#include "avqostransfer/qospacket.h"
#include "congestioncontroller/sendsidecongestion.h"
#include "congestioncontroller/timeclock.h"
#include "congestioncontroller/transportfeedback.h"
#include "framework/wlock.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/videodevice.h"
#include "wmultiavmp/mediasession.h"

namespace nerova {
class IKvpAv;
}

namespace wmultiavmp {

// ---- Frame header conversion (version 1 -> version 0) ----

// The longest version-1 header: the word plus 7 extension bytes.
inline constexpr uint32_t kMaxFrameHeaderBytes = 15;

// Codec class of a version-0 audio header from the codec and the payload
// bit rate (payload bytes * 8000 / duration).
uint8_t AudioCodecClass(uint8_t codec, uint32_t payloadBytes, uint32_t durationMs);

// Frame duration in ms of a version-1 audio header (bits 43-44).
uint32_t AudioHeaderDurationMs(const uint8_t* frame);

// In-place rewrite of a frame's version-1 header as version 0. Convert keeps
// the header bytes and writes the shorter header so that it ends where the
// version-1 header ended; Restore puts the original bytes back. Convert
// answers false (and changes nothing) for frames too short for their header.
struct FrameHeaderPatch {
  uint32_t offset = 0;      // where the converted frame starts
  uint32_t headerLen = 0;   // bytes of the version-1 header kept below
  uint32_t durationMs = 0;  // audio only
  uint8_t saved[kMaxFrameHeaderBytes] = {};
};
bool ConvertVideoHeaderToV0(uint8_t* frame, uint32_t length, FrameHeaderPatch* patch);
bool ConvertAudioHeaderToV0(uint8_t* frame, uint32_t length, FrameHeaderPatch* patch);
void RestoreFrameHeader(uint8_t* frame, const FrameHeaderPatch& patch);

// How far above its rate the pacer may send within one window to work off a
// queue: queued units × 16 / rate, at least 1 and at most kMaxPacerBurst. A
// long queue is what congestion builds, and an uncapped factor (16 times the
// rate for 512 queued units at 500 kbit/s) sent many times the congestion
// controller's target. What a window sends beyond its length at the rate
// counts against the next one (PacerCarryBytes), so over many windows the
// pacer keeps to its rate; what the link cannot take waits or is dropped
// here.
inline constexpr double kMaxPacerBurst = 1.4;
double PacerBurstFactor(uint32_t queued, uint32_t bitrateKbps);
// Bytes the pacer may send in a window: queued units, rate in kbit/s,
// elapsed ms of the window.
uint32_t PacerBudgetBytes(uint32_t queued, uint32_t bitrateKbps, uint32_t elapsedMs);
// What a window that sent windowBytes carries into the next: the bytes
// beyond what its length allows at the rate (0 when it kept within).
uint32_t PacerCarryBytes(uint32_t windowBytes, uint32_t bitrateKbps, uint32_t intervalMs);

// ---- Pacer queue ----

// A fixed set of buffers for data units waiting for the pacer. Taking a free
// buffer never waits; a buffer grows (once) for a longer unit. Safe across
// threads.
class CPacerQueue {
 public:
  CPacerQueue() = default;
  CPacerQueue(const CPacerQueue&) = delete;
  CPacerQueue& operator=(const CPacerQueue&) = delete;

  void Init(uint32_t count, uint32_t size);
  void Uninit();
  // Copies the unit in; false when no buffer is free.
  // queuedAfter (when given) receives the number of units queued with this one.
  bool Push(const uint8_t* data, uint32_t length, uint32_t* queuedAfter = nullptr);
  // Takes the oldest queued unit; -1 when none. The caller reads it with
  // Data/Length and hands it back with Release.
  int Pop();
  const uint8_t* Data(int index) const { return buffers_[static_cast<size_t>(index)].data.data(); }
  uint32_t Length(int index) const { return buffers_[static_cast<size_t>(index)].length; }
  void Release(int index);
  uint32_t Count();
  // Drops every queued unit.
  void Clear();

 private:
  struct Buffer {
    std::vector<uint8_t> data;
    uint32_t length = 0;
  };
  WBASELIB::WLock lock_;
  std::vector<Buffer> buffers_;
  std::vector<int> free_;    // stack of free indices
  std::vector<int> ring_;    // queued indices, oldest at head_
  uint32_t head_ = 0;
  uint32_t queued_ = 0;
};

// ---- The sender ----

// How a sender makes and ends its sending QoS client. The default uses the
// QoS module's client list; tests hand in their own.
struct QosClientFactory {
  avqos_transfer::IAVQosClientS* (*create)(void* ctx, int mediaType, const char* channelId,
                                           const char* sessionId,
                                           avqos_transfer::IMonitor* monitor) = nullptr;
  void (*destroy)(void* ctx, avqos_transfer::IAVQosClientS* client) = nullptr;
  void* ctx = nullptr;
};
QosClientFactory DefaultQosClientFactory();

class CMediaSender : public IVideoDataSink,
                     public IAudioDataSink,
                     public CMediaSession,
                     public IAVQosMsgCallback,
                     public avqos_transfer::IAVQosStateCallback,
                     public bitrate_controller::KvNetworkChangedObserver,
                     public IBandwidthAdaptationRangeChange {
 public:
  static constexpr uint32_t kPoolBuffers = 512;
  static constexpr uint32_t kPoolBufferSize = 1200;
  static constexpr uint32_t kInitialBitrateKbps = 65280;
  static constexpr uint32_t kInitialCheckIntervalMs = 100;
  static constexpr uint32_t kIdleWaitMs = 50;
  static constexpr uint32_t kPacingWaitMs = 3;

  CMediaSender(uint32_t sessionType, avqos_transfer::IMonitor* monitor);
  ~CMediaSender() override;
  CMediaSender(const CMediaSender&) = delete;
  CMediaSender& operator=(const CMediaSender&) = delete;

  // Keep (and reference) the source; read the adaptation keys. True.
  bool InitVideo(IVideoEncSource* source);
  bool InitAudio(IAudioEncSource* source);
  // Logout, close, drop the QoS client and the pacer queue.
  virtual void StopSend();
  // Cleared record; true and the client's last report when a client exists.
  bool GetQosReport(QosReportRecord* out);
  // Accepted and ignored: the encoder owns its limits.
  void SetVideoSourceMaxParam(uint32_t maxWidth, uint32_t maxHeight, uint32_t maxFrameRate) {
    (void)maxWidth;
    (void)maxHeight;
    (void)maxFrameRate;
  }

  void EnableSend(bool enable) { m_bSendEnable.store(enable); }
  bool IsSendEnabled() const { return m_bSendEnable.load(); }
  void EnableWinSizeAdaptive(bool enable) { m_bWinSizeAdaptive.store(enable); }
  bool IsWinSizeAdaptive() const { return m_bWinSizeAdaptive.load(); }
  // Set before the first login; the default is DefaultQosClientFactory().
  void SetQosClientFactory(const QosClientFactory& factory) { m_qosFactory = factory; }

  // IVideoDataSink / IAudioDataSink: frames of the source (encode threads).
  void OnVideoData(void* context, const uint8_t* frame, uint32_t length, bool keyFrame) override;
  void OnAudioData(const uint8_t* data, uint32_t length, void* userData) override;

  // IAVQosMsgCallback.
  void SendCtrlMsg(const uint8_t* data, uint32_t length, const char* channelId,
                   const char* sessionId) override;
  void SendDataUnit(uint8_t mediaType, const uint8_t* data, uint32_t length, const char* channelId,
                    const char* sessionId) override;

  // IAVQosStateCallback.
  void OnQosReport(const QosReportRecord& report, const char* channelId,
                   const char* sessionId) override;
  void OnWndSizeMsg(uint16_t width, uint16_t height, const char* channelId,
                    const char* sessionId) override;
  int GetEncodeParam(uint32_t* bitrate, uint32_t* frameRate) override;
  void OnTransportFeedback(const uint8_t* payload, uint32_t length, const char* channelId,
                           const char* sessionId) override;

  // KvNetworkChangedObserver.
  void OnNetworkChanged(uint32_t target_bitrate_bps, uint32_t bitrate_bps, uint32_t fraction_loss,
                        uint32_t rtt_ms) override;
  // IBandwidthAdaptationRangeChange.
  void OnBandwidthRangeChange(uint32_t minBitrateBps) override;

  // Pacing rate from the estimate (kbit/s).
  void OnRecvEstimatedBitrate(uint32_t kbps);

  // Session overrides.
  void OnSessionCreated(uint16_t sessionId) override;
  void OnSessionReconnected(uint16_t sessionId) override;
  void OnSessionClosed(uint16_t sessionId) override;
  void OnSessionSendComplete() override;
  void OnIdle() override;
  void OnDataSinkChanged() override;
  void OnVideoPacket(const uint8_t* data, uint32_t length) override;
  void OnAudioPacket(const uint8_t* data, uint32_t length) override;
  void OnLoginResult(bool accepted) override;
  void Login() override;

  // State, for the processor and tests.
  bool HasQosClient();
  bool IsAttached() const { return m_bAttached.load(); }
  bool BandwidthAdaptation() const { return m_bBwAdaptation.load(); }
  bool BandwidthEstimation() const { return m_bBwEstimation.load(); }
  bool CongestionCtrl() const { return m_bCongestionCtrl.load(); }
  uint32_t PacingBitrate() const { return m_dwBitrate.load(); }
  uint32_t CheckInterval() const { return m_dwCheckInterval.load(); }
  uint32_t WindowStart() const { return m_dwWindowStart.load(); }
  uint32_t QueuedUnits() { return m_pool.Count(); }
  // Transport feedback packets handed to the congestion controller.
  uint32_t FeedbackCount() const { return m_feedbackCount.load(); }
  // Bytes of data units sent on the session (media, repair units, resends).
  uint64_t SentUnitBytes() const { return m_sentUnitBytes.load(); }
  // The FEC k that AdjustQos gives the QoS client for a media id text.
  static int FecKForMediaId(const std::string& mediaId);

 protected:
  // FEC set-up of the QoS client from the session's carrier.
  void AdjustQos();
  // Attach to / detach from the source as the login and data sink say.
  void UpdateSinkAttachment();
  // The sending condition of a frame; caller holds m_clientLock.
  bool CanSendLocked();
  void DestroyQosClient();
  // One data unit to the session, then to the congestion controller.
  void SendUnit(const uint8_t* data, uint32_t length);
  void ReadAdaptationKeys();
  // Gives the sources their share of `bitrate` with the QoS client's current
  // k and r; `onlyIfFecChanged` skips it when they are those of the last split.
  void SplitTarget(uint32_t bitrate, bool onlyIfFecChanged);
  void ReportSize(const uint8_t* frame, uint32_t length);
  // Runs the pacer once at the given time (ms).
  void RunPacer(uint32_t now);
  // The pacer runs when its budget next allows a waiting unit out, at least
  // every m_waitMs while data units wait; with none waiting the thread
  // sleeps for the idle wait and a queued unit wakes it.
  uint32_t IdleClockMs() override { return NowMs(); }
  uint32_t IdleIntervalMs() override;
  // Held around handing one frame to the QoS client: the data units it
  // queues wake the pacer once, when the whole frame is queued, so that the
  // pacer's budget goes to the frame as a whole rather than to its first
  // unit alone.
  class FrameWriteScope;

  IVideoEncSource* m_pVideoSource = nullptr;
  IAudioEncSource* m_pAudioSource = nullptr;
  // Guards the QoS client's life against frames of the encode threads.
  // Lock order: m_clientLock, then the video source's locks (the capture
  // channel's, then its processor's), then m_fecLock, then the lock the QoS
  // client's GetFECParam takes. m_clientLock is held while the QoS client is
  // called, and the client calls back into the source (GetEncodeParam reads
  // the channel's parameters under the channel's lock). The source reports
  // a new bitrate range under its channel's and processor's locks, which
  // reaches SplitTarget through the congestion controller: that path takes
  // m_fecLock, never m_clientLock.
  WBASELIB::WLock m_clientLock;
  // Guards the client pointer for SplitTarget's read of the FEC k and r, a
  // call that takes only the client's own lock. The pointer changes under
  // both locks, so holding either keeps the client alive.
  WBASELIB::WLock m_fecLock;
  avqos_transfer::IAVQosClientS* m_pQosClient = nullptr;
  QosClientFactory m_qosFactory;
  bitrate_controller::KvTimeClock m_clock;
  std::unique_ptr<bitrate_controller::KvSendSideCongestionController> m_pController;
  IAVQosStateObserver* m_pQosStateObserver = nullptr;
  bitrate_controller::KvTransportFeedbackObserver* m_pFeedbackObserver = nullptr;
  bitrate_controller::FeedbackPacket m_feedback;  // reused for every feedback
  std::atomic<uint32_t> m_feedbackCount{0};
  std::atomic<uint64_t> m_sentUnitBytes{0};
  // The last split of the target between the encoder and the repair units:
  // the target's share for the media (bit/s) and the k and r it used. A later
  // change of k or r splits the same target again.
  WBASELIB::WLock m_splitLock;
  uint32_t m_splitBitrate = 0;
  int m_splitK = 0;
  int m_splitR = 0;
  bool m_splitSet = false;
  std::atomic<bool> m_bAttached{false};
  std::atomic<bool> m_bWinSizeAdaptive{false};
  std::atomic<bool> m_bBwAdaptation{false};
  std::atomic<bool> m_bBwEstimation{false};
  std::atomic<bool> m_bSendEnable{true};
  // Login text 1 as a number, for the congestion controller.
  std::atomic<uint32_t> m_streamIdNumber{0};

  CPacerQueue m_pool;
  WBASELIB::WLock m_pacerLock;
  std::atomic<bool> m_bCongestionCtrl{false};
  std::atomic<uint32_t> m_dwBitrate{kInitialBitrateKbps};
  std::atomic<uint32_t> m_dwWindowStart{0};
  std::atomic<uint32_t> m_dwCheckInterval{kInitialCheckIntervalMs};
  uint32_t m_dwWindowBytes = 0;
  // Milliseconds after the last pacer run at which the next is due; 0 when
  // nothing waited after it.
  std::atomic<uint32_t> m_pacerDue{0};
};

}  // namespace wmultiavmp
