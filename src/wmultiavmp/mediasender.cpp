/*
 * Sends one media stream: frames from an encoder source go to a QoS client, whose data units come
 * back through SendDataUnit and leave through the protocol writer, either at once or through a
 * pacer queue. Screen frames go straight to the writer. A congestion controller is fed with
 * reports, sent units and feedback; its target rate is split between media and FEC units for the
 * encoder, and its estimate sets the pacer. Frames and client changes meet under m_clientLock,
 * while the pacer, the split and the FEC query have locks of their own. The source must be set
 * before login, and StopSend undoes the attachments before the source is released.
 */
#include "wmultiavmp/mediasender.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avqostransfer/paramconfig.h"
#include "avqostransfer/qosmanager.h"
#include "framework/configcenter.h"
#include "framework/lebytes.h"
#include "framework/wtime.h"
#include "mediacommon/kvpconnectionintf.h"
#include "sessionmanager/sessionmanager.h"
#include "wmultiavmp/mediainterfaces.h"

namespace wmultiavmp {

namespace {

constexpr uint8_t kMediaScreen = 0;
constexpr uint8_t kMediaAudio = 1;
constexpr uint8_t kMediaVideo = 2;
// Channel type of a sent stream in the stream size reports.
constexpr uint32_t kSizeChannelSend = 0;

constexpr uint32_t kSourceEventLoggedIn = 4097;
constexpr uint32_t kSourceEventStopped = 4099;
constexpr uint32_t kSourceEventData = 4100;
constexpr uint32_t kSourceEventSendDrained = 4103;

constexpr uint32_t kMaxBitrateBps = 10000000;
// From this rate on, in kbit/s, units are sent directly and not queued.
constexpr uint32_t kPacingOffKbps = 10000;

// Decimal value of a text, 0 when empty or not a number.
uint32_t TextNumber(const std::string& text) {
  if (text.empty()) return 0;
  // strtoul stops at the first character that is not a digit, so "12ab" gives 12; the result is
  // cut to 32 bits.
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// Fits the module's creation function to the factory's signature; the context argument is not
// needed here.
avqos_transfer::IAVQosClientS* CreateModuleClient(void*, int mediaType, const char* channelId,
                                                  const char* sessionId,
                                                  avqos_transfer::IMonitor* monitor) {
  return avqos_transfer::CreateAVQosClientS(mediaType, channelId, sessionId, monitor);
}

void DestroyModuleClient(void*, avqos_transfer::IAVQosClientS* client) {
  // The downcast holds only for a client made by CreateModuleClient, so create and destroy must be
  // replaced as a pair.
  avqos_transfer::DestroyAVQosClientS(static_cast<avqos_transfer::CAVQosClientS*>(client));
}

}  // namespace

// ---- Header conversion ----

uint8_t AudioCodecClass(uint8_t codec, uint32_t payloadBytes, uint32_t durationMs) {
  if (codec == 1) return 1;
  if (codec != 2 && codec != 3) return 15;
  // A duration of 0 would divide by zero below; it counts as 20 ms.
  if (durationMs == 0) durationMs = 20;
  // Bytes per frame become bits per second: 60 bytes in 20 ms are 60 * 8000 / 20 = 24000, which is
  // class 6 for codec 2 and class 11 for codec 3.
  const uint64_t r = static_cast<uint64_t>(payloadBytes) * 8000 / durationMs;
  if (codec == 2) {
    if (r <= 8000) return 4;
    if (r <= 12000) return 5;
    if (r <= 24000) return 6;
    if (r <= 32000) return 7;
    return 6;
  }
  if (r <= 7200) return 8;
  if (r <= 13200) return 9;
  if (r <= 18800) return 10;
  return 11;
}

// The two bits sit in bits 3 and 4 of the sixth byte, so 0x08 there means index 1, 20 ms. The
// caller must have checked that six bytes exist.
uint32_t AudioHeaderDurationMs(const uint8_t* frame) {
  static constexpr uint32_t kDurations[4] = {10, 20, 40, 60};
  return kDurations[(frame[5] >> 3) & 0x3];
}

// The short header is written so that it ends where the long one ended, and the payload stays
// where it is. With 2 extension bytes the long header has 10 bytes and the 7-byte short one starts
// at offset 3. The overwritten bytes are kept in patch for RestoreFrameHeader; on false neither
// frame nor patch has been changed.
bool ConvertVideoHeaderToV0(uint8_t* frame, uint32_t length, FrameHeaderPatch* patch) {
  if (frame == nullptr || length < kVideoFrameHeaderSize + 1) return false;
  const uint32_t ext = frame[7] >> 5;
  const uint32_t headerLen = static_cast<uint32_t>(kVideoFrameHeaderSize) + ext;
  // At least one payload byte must remain after the extension bytes, whose count of 0 to 7 comes
  // from the frame itself.
  if (headerLen >= length) return false;
  // The whole word is read first, because the short header overlaps the bytes it is taken from.
  const uint64_t word = WBASELIB::GetLe64(frame);
  std::memcpy(patch->saved, frame, headerLen);
  patch->headerLen = headerLen;
  patch->offset = ext + 1;
  uint8_t* v0 = frame + patch->offset;
  v0[0] = static_cast<uint8_t>(word & 0x1F);  // codec and key-frame bit
  v0[1] = static_cast<uint8_t>((word >> 8) & 0xFF);
  v0[2] = static_cast<uint8_t>((word >> 20) & 0xFF);
  // The mask keeps the 27 timestamp bits and drops the extension count, which shares the top byte.
  WBASELIB::PutLe32(v0 + 3, static_cast<uint32_t>((word >> 32) & 0x7FFFFFF));
  return true;
}

// Works like the video conversion, but both header forms have 6 bytes, so the offset is just the
// extension count: with 3 extension bytes the long header has 9 bytes and the short one starts at
// offset 3.
bool ConvertAudioHeaderToV0(uint8_t* frame, uint32_t length, FrameHeaderPatch* patch) {
  if (frame == nullptr || length < kAudioFrameHeaderSize + 1) return false;
  const uint32_t ext = frame[5] >> 5;
  const uint32_t headerLen = static_cast<uint32_t>(kAudioFrameHeaderSize) + ext;
  if (headerLen >= length) return false;
  const uint64_t bits = WBASELIB::GetLe48(frame);
  const uint32_t duration = AudioHeaderDurationMs(frame);
  // The class follows from the payload's bit rate, so the header and extension bytes must not be
  // counted in.
  const uint8_t cls = AudioCodecClass(static_cast<uint8_t>(bits & 0x0F), length - headerLen, duration);
  std::memcpy(patch->saved, frame, headerLen);
  patch->headerLen = headerLen;
  patch->offset = ext;
  // The duration is saved for the caller because the short header no longer holds it in the place
  // AudioHeaderDurationMs reads.
  patch->durationMs = duration;
  uint8_t* v0 = frame + patch->offset;
  v0[0] = cls;
  v0[1] = static_cast<uint8_t>(duration);
  WBASELIB::PutLe32(v0 + 2, static_cast<uint32_t>((bits >> 16) & 0x7FFFFFF));
  return true;
}

// Valid only with a patch filled by a successful conversion of the same frame, and only once the
// QoS client has returned from it.
void RestoreFrameHeader(uint8_t* frame, const FrameHeaderPatch& patch) {
  std::memcpy(frame, patch.saved, patch.headerLen);
}

double PacerBurstFactor(uint32_t queued, uint32_t bitrateKbps) {
  if (bitrateKbps == 0) return 1.0;
  // A longer queue speeds the pacer up: 50 units at 400 kbit/s give 50 * 16 / 400 = 2, while 10
  // units give 0.4, which is raised to 1. kMaxPacerBurst is the ceiling.
  return std::clamp(static_cast<double>(queued) * 16.0 / bitrateKbps, 1.0, kMaxPacerBurst);
}

uint32_t PacerCarryBytes(uint32_t windowBytes, uint32_t bitrateKbps, uint32_t intervalMs) {
  // Milliseconds times kbit/s are bits, so 20 ms at 400 kbit/s allow 1000 bytes; if 1200 went out,
  // 200 are carried over. A window that stayed below its share earns no credit.
  const uint64_t allowed = static_cast<uint64_t>(intervalMs) * bitrateKbps / 8;
  return windowBytes > allowed ? static_cast<uint32_t>(windowBytes - allowed) : 0;
}

uint32_t PacerBudgetBytes(uint32_t queued, uint32_t bitrateKbps, uint32_t elapsedMs) {
  if (queued == 0 || bitrateKbps == 0) return 0;
  // With 10 units queued, 400 kbit/s and 20 ms gone, the factor is 1 and the budget 1000 bytes.
  const double budget = PacerBurstFactor(queued, bitrateKbps) * elapsedMs * bitrateKbps / 8.0;
  // Converting a double that does not fit into 32 bits is undefined in C++, so the value is capped
  // first.
  if (budget >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(budget);
}

// ---- Pacer queue ----

void CPacerQueue::Init(uint32_t count, uint32_t size) {
  WBASELIB::WAutoLock guard(&lock_);
  // Old contents are discarded, and Push copies outside the lock, so neither Init nor Uninit may
  // run while another thread pushes or still uses a popped buffer.
  buffers_.assign(count, Buffer{});
  free_.clear();
  free_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    buffers_[i].data.resize(size);
    // Filled downwards because Push takes from the back: with 4 buffers the list is 3, 2, 1, 0 and
    // buffer 0 is used first.
    free_.push_back(static_cast<int>(count - 1 - i));
  }
  // The ring has as many slots as there are buffers. A buffer is queued at most once, so the ring
  // cannot overflow and Push need only check the free list.
  ring_.assign(count, -1);
  head_ = 0;
  queued_ = 0;
}

// Afterwards the free list is empty, so Push returns false and does not reach the division by the
// ring size.
void CPacerQueue::Uninit() {
  WBASELIB::WAutoLock guard(&lock_);
  buffers_.clear();
  buffers_.shrink_to_fit();
  free_.clear();
  free_.shrink_to_fit();
  ring_.clear();
  ring_.shrink_to_fit();
  head_ = 0;
  queued_ = 0;
}

// The lock is taken twice, around taking a free buffer and around queueing it, so the copy does
// not hold up the pacer. The place in the queue is decided by the second lock. False means that no
// buffer was free and the data was not stored.
bool CPacerQueue::Push(const uint8_t* data, uint32_t length, uint32_t* queuedAfter) {
  int index = -1;
  {
    WBASELIB::WAutoLock guard(&lock_);
    if (free_.empty()) return false;
    index = free_.back();
    free_.pop_back();
  }
  // The buffer is neither free nor queued here: no other thread touches it.
  Buffer& b = buffers_[static_cast<size_t>(index)];
  // An oversized unit enlarges its buffer for good; buffers do not shrink again until Init or
  // Uninit.
  if (b.data.size() < length) b.data.resize(length);
  if (length > 0) std::memcpy(b.data.data(), data, length);
  b.length = length;
  WBASELIB::WAutoLock guard(&lock_);
  // The slot wraps around: with 8 slots, head 6 and 3 queued, the new unit goes to slot (6 + 3) %
  // 8 = 1.
  ring_[(head_ + queued_) % ring_.size()] = index;
  ++queued_;
  if (queuedAfter != nullptr) *queuedAfter = queued_;
  return true;
}

// The popped buffer is in neither the ring nor the free list, so its bytes stay valid until the
// caller passes the index to Release; -1 means the queue is empty.
int CPacerQueue::Pop() {
  WBASELIB::WAutoLock guard(&lock_);
  if (queued_ == 0) return -1;
  const int index = ring_[head_];
  head_ = (head_ + 1) % static_cast<uint32_t>(ring_.size());
  --queued_;
  return index;
}

// Must be called exactly once for an index from Pop. A second call would list the buffer twice and
// let two units share it.
void CPacerQueue::Release(int index) {
  WBASELIB::WAutoLock guard(&lock_);
  if (index < 0 || static_cast<size_t>(index) >= buffers_.size()) return;
  free_.push_back(index);
}

uint32_t CPacerQueue::Count() {
  WBASELIB::WAutoLock guard(&lock_);
  return queued_;
}

// Returns the waiting buffers to the free list unsent. One that has been popped is not touched and
// comes back through its own Release.
void CPacerQueue::Clear() {
  WBASELIB::WAutoLock guard(&lock_);
  while (queued_ > 0) {
    free_.push_back(ring_[head_]);
    head_ = (head_ + 1) % static_cast<uint32_t>(ring_.size());
    --queued_;
  }
}

QosClientFactory DefaultQosClientFactory() {
  QosClientFactory f;
  f.create = &CreateModuleClient;
  f.destroy = &DestroyModuleClient;
  return f;
}

// ---- The sender ----

CMediaSender::CMediaSender(uint32_t sessionType, avqos_transfer::IMonitor* monitor)
    : CMediaSession(kMediaSessionModeSender, sessionType, monitor),
      m_qosFactory(DefaultQosClientFactory()) {
  m_pController = std::make_unique<bitrate_controller::KvSendSideCongestionController>(&m_clock, this);
  // Both observers are borrowed from the controller, so the destructor clears these pointers
  // before it resets the controller.
  m_pQosStateObserver = m_pController->GetQosStateObserver();
  m_pFeedbackObserver = m_pController->GetFeedbackObserver();
  m_pool.Init(kPoolBuffers, kPoolBufferSize);
  m_dwWindowStart.store(WBASELIB::GetTickMs());
  m_waitMs = kIdleWaitMs;
}

// StopSend still calls the sources and the base session, so it runs before the sources are
// released. The controller and the pool go last, as units may be queued or counted until then.
CMediaSender::~CMediaSender() {
  SetDataSink(nullptr, nullptr);
  StopSend();
  if (m_pVideoSource != nullptr) {
    m_pVideoSource->Release();
    m_pVideoSource = nullptr;
  }
  if (m_pAudioSource != nullptr) {
    m_pAudioSource->Release();
    m_pAudioSource = nullptr;
  }
  m_pQosStateObserver = nullptr;
  m_pFeedbackObserver = nullptr;
  m_pController.reset();
  m_pool.Uninit();
}

bool CMediaSender::InitVideo(IVideoEncSource* source) {
  // The new reference is taken before the old one is dropped, so passing the source already held
  // does not let its count fall to zero. Null just drops the old source.
  if (source != nullptr) source->AddRef();
  if (m_pVideoSource != nullptr) m_pVideoSource->Release();
  m_pVideoSource = source;
  if (source != nullptr) source->SetRangeChangeCallback(this);
  ReadAdaptationKeys();
  return true;
}

bool CMediaSender::InitAudio(IAudioEncSource* source) {
  if (source != nullptr) source->AddRef();
  if (m_pAudioSource != nullptr) m_pAudioSource->Release();
  m_pAudioSource = source;
  ReadAdaptationKeys();
  return true;
}

void CMediaSender::ReadAdaptationKeys() {
  IConfigCenter* config = GetConfigCenter();
  if (config == nullptr) return;
  bool on = false;
  if (config->GetBool("nerova.trans.qos.bwadp", &on) && on) m_bBwAdaptation.store(true);
  // The second key has an effect only together with the first: with bwest on and bwadp off,
  // neither flag is set. This method does not switch a flag off again.
  if (!m_bBwAdaptation.load()) return;
  on = false;
  if (config->GetBool("nerova.trans.qos.bwest", &on) && on) m_bBwEstimation.store(true);
}

bool CMediaSender::HasQosClient() {
  WBASELIB::WAutoLock guard(&m_clientLock);
  return m_pQosClient != nullptr;
}

// The caller must hold m_clientLock and keep it while using the client, or DestroyQosClient could
// remove the client after the check.
bool CMediaSender::CanSendLocked() {
  return m_pQosClient != nullptr && m_bSendEnable.load() && IsLogined() && GetSessionId() != 0;
}

void CMediaSender::DestroyQosClient() {
  avqos_transfer::IAVQosClientS* client = nullptr;
  {
    // Once it is out of the field no frame can reach it; the QoS module's own
    // list lock keeps its timer away while it is destroyed.
    WBASELIB::WAutoLock guard(&m_clientLock);
    // The pointer is changed with both locks held, so a reader needs just one of them. The order
    // is m_clientLock first, then m_fecLock, as in OnLoginResult; the reverse order could
    // deadlock.
    WBASELIB::WAutoLock fec(&m_fecLock);
    client = m_pQosClient;
    m_pQosClient = nullptr;
  }
  if (client != nullptr && m_qosFactory.destroy != nullptr) m_qosFactory.destroy(m_qosFactory.ctx, client);
}

// The screen source hears of the stop before the session goes, and range callbacks are cut off
// before the state they use is reset. The QoS client is destroyed last, outside the other locks.
// The next session then starts with the initial pacer values.
void CMediaSender::StopSend() {
  if (m_mediaType == kMediaScreen && m_pVideoSource != nullptr) {
    m_pVideoSource->OnSessionEvent(nullptr, 0, kSourceEventStopped);
  }
  if ((m_mediaType == kMediaScreen || m_mediaType == kMediaVideo) && m_pVideoSource != nullptr) {
    m_pVideoSource->SetRangeChangeCallback(nullptr);
  }
  Stop();
  if (GetPlatformLogin() && m_mediaType == kMediaVideo) ReportStreamSizeStopped(kSizeChannelSend, false);
  {
    WBASELIB::WAutoLock guard(&m_pacerLock);
    // Pacing goes off before the pool is emptied, so that later units are not queued behind the
    // clearing.
    m_bCongestionCtrl.store(false);
    m_dwCheckInterval.store(kInitialCheckIntervalMs);
    m_dwBitrate.store(kInitialBitrateKbps);
    m_dwWindowBytes = 0;
    m_waitMs = kIdleWaitMs;
  }
  m_pool.Clear();
  UpdateSinkAttachment();
  DestroyQosClient();
}

bool CMediaSender::GetQosReport(QosReportRecord* out) {
  if (out == nullptr) return false;
  *out = QosReportRecord{};
  WBASELIB::WAutoLock guard(&m_clientLock);
  if (m_pQosClient == nullptr) return false;
  m_pQosClient->GetQosReport(out);
  return true;
}

// ---- Frames ----

namespace {
// The sender whose frame this thread is handing to its QoS client, and the
// sender whose pacer a unit queued meanwhile has yet to wake.
thread_local const CMediaSender* t_frameSender = nullptr;
thread_local CMediaSender* t_deferredWake = nullptr;
}  // namespace

// Marks the current thread as handing over a frame, so the pacer is woken once after the frame and
// not on its first unit. It must be declared before the m_clientLock guard: destructors run in
// reverse order, so the lock is released before the wake. The previous sender is restored at the
// end, which lets scopes nest.
class CMediaSender::FrameWriteScope {
 public:
  explicit FrameWriteScope(CMediaSender* sender) : sender_(sender), outer_(t_frameSender) {
    t_frameSender = sender;
  }
  ~FrameWriteScope() {
    t_frameSender = outer_;
    // A wake noted for another sender is left for that sender's own scope.
    if (t_deferredWake == sender_) {
      t_deferredWake = nullptr;
      sender_->WakeIdleSchedule();
    }
  }
  FrameWriteScope(const FrameWriteScope&) = delete;
  FrameWriteScope& operator=(const FrameWriteScope&) = delete;

 private:
  CMediaSender* sender_;
  const CMediaSender* outer_;
};

void CMediaSender::OnVideoData(void* context, const uint8_t* frame, uint32_t length, bool keyFrame) {
  (void)context;
  if (frame == nullptr || length == 0) return;
  // Screen frames bypass the QoS client, the pacer and the data sink.
  if (m_mediaType == kMediaScreen) {
    GetWriter().WriteData(frame, length, GetSessionId());
    return;
  }
  bool canSend = false;
  if (m_nVideoHeaderVer != 0) {
    FrameWriteScope scope(this);
    WBASELIB::WAutoLock guard(&m_clientLock);
    canSend = CanSendLocked();
    if (canSend) m_pQosClient->WriteVideoSample(frame, length, keyFrame);
  } else {
    // The server still expects the short header: rewrite it in the source's
    // buffer for the QoS client and put the original bytes back afterwards,
    // so neither the frame is copied nor the data sink sees the change.
    uint8_t* buf = const_cast<uint8_t*>(frame);
    FrameHeaderPatch patch;
    // A frame too short to convert is dropped entirely; the data sink does not get it either.
    if (!ConvertVideoHeaderToV0(buf, length, &patch)) return;
    {
      FrameWriteScope scope(this);
      WBASELIB::WAutoLock guard(&m_clientLock);
      canSend = CanSendLocked();
      // The client gets the frame from the short header on, so the length shrinks by the same
      // offset.
      if (canSend) m_pQosClient->WriteVideoSample(buf + patch.offset, length - patch.offset, keyFrame);
    }
    RestoreFrameHeader(buf, patch);
  }
  // The sink gets frames even when nothing can be sent, so it works before login; the size report
  // below is limited to frames given to the client.
  NotifyDataSink(frame, length);
  if (canSend && GetPlatformLogin()) ReportSize(frame, length);
}

void CMediaSender::ReportSize(const uint8_t* frame, uint32_t length) {
  if (length < kVideoFrameHeaderSize) return;
  const uint64_t word = WBASELIB::GetLe64(frame);
  // The fields count blocks of 8 pixels: 160 and 90 are reported as 1280 by 720.
  const uint16_t width = static_cast<uint16_t>(((word >> 8) & 0xFFF) * 8);
  const uint16_t height = static_cast<uint16_t>(((word >> 20) & 0xFFF) * 8);
  ReportStreamSize(kSizeChannelSend, width, height);
}

void CMediaSender::OnAudioData(const uint8_t* data, uint32_t length, void* userData) {
  (void)userData;
  if (data == nullptr) return;
  if (m_bAudioHeaderV1) {
    // The duration lives in the header: a frame without a whole header has
    // none to read.
    if (length < kAudioFrameHeaderSize) return;
    FrameWriteScope scope(this);
    WBASELIB::WAutoLock guard(&m_clientLock);
    if (CanSendLocked()) m_pQosClient->WriteAudioSample(data, length, AudioHeaderDurationMs(data));
  } else {
    uint8_t* buf = const_cast<uint8_t*>(data);
    FrameHeaderPatch patch;
    // As with video, a frame that cannot be converted reaches neither the client nor the sink.
    if (!ConvertAudioHeaderToV0(buf, length, &patch)) return;
    {
      FrameWriteScope scope(this);
      WBASELIB::WAutoLock guard(&m_clientLock);
      if (CanSendLocked()) {
        m_pQosClient->WriteAudioSample(buf + patch.offset, length - patch.offset, patch.durationMs);
      }
    }
    RestoreFrameHeader(buf, patch);
  }
  NotifyDataSink(data, length);
}

// ---- QoS client callbacks ----

void CMediaSender::SendCtrlMsg(const uint8_t* data, uint32_t length, const char* channelId,
                               const char* sessionId) {
  (void)channelId;
  (void)sessionId;
  if (data == nullptr || length == 0) return;
  // Control messages use the video packet form and media units the audio form, whatever the media
  // type. The receiver relies on this split to tell them apart.
  if (GetPlatformLogin()) {
    GetWriter().WriteVideoTlv(data, length, GetSessionId());
  } else {
    GetWriter().WriteVideo(data, length, GetSessionId());
  }
}

void CMediaSender::SendDataUnit(uint8_t mediaType, const uint8_t* data, uint32_t length,
                                const char* channelId, const char* sessionId) {
  (void)mediaType;
  (void)channelId;
  (void)sessionId;
  if (data == nullptr || length == 0) return;
  if (m_bCongestionCtrl.load()) {
    uint32_t queued = 0;
    // When the pool is full the unit is dropped, so memory stays bounded if the source outruns the
    // link for long.
    if (!m_pool.Push(data, length, &queued)) {
      AVNET_LOG(2, "ERR:no free buff!");
    } else if (queued == 1) {
      // The thread sleeps while nothing waits: the first unit starts the
      // pacer's schedule; during a frame's hand-over, once the whole frame
      // is queued.
      if (t_frameSender == this) {
        t_deferredWake = this;
      } else {
        WakeIdleSchedule();
      }
    }
    return;
  }
  SendUnit(data, length);
}

// Both paths end here, the direct one and the pacer's, so the controller is told of a unit when it
// really leaves and not when it was queued.
void CMediaSender::SendUnit(const uint8_t* data, uint32_t length) {
  if (GetPlatformLogin()) {
    GetWriter().WriteAudioTlv(data, length, GetSessionId());
  } else {
    GetWriter().WriteAudio(data, length, GetSessionId());
  }
  m_sentUnitBytes.fetch_add(length);
  // The sequence number is in bytes 2 and 3, so a shorter unit has none to report.
  if (m_bBwEstimation.load() && m_pFeedbackObserver != nullptr && length >= 4) {
    // The data unit's sequence number is little-endian like every QoS field;
    // it is also the transport-wide number the receiver's feedback quotes.
    const uint16_t seq = WBASELIB::GetLe16(data + 2);
    bitrate_controller::PacingInfo pacing;  // no probe cluster
    m_pFeedbackObserver->OnPacketSent(m_streamIdNumber.load(), seq, length, pacing);
  }
}

void CMediaSender::OnQosReport(const QosReportRecord& report, const char* channelId,
                               const char* sessionId) {
  (void)channelId;
  (void)sessionId;
  // The report is changed on a copy: when bovr does not exceed the configured limit, bfplr is
  // cleared, so the controller does not react to it. The video limits serve here for audio too.
  QosReportRecord copy = report;
  const avqos_transfer::AutoAdjustParamSet video = avqos_transfer::CAVAutoAdjustParam::Instance().Video();
  if (static_cast<int64_t>(copy.bovr) <= static_cast<int64_t>(video.badcond.bovr)) copy.bfplr = 0;
  if (m_pQosStateObserver != nullptr) m_pQosStateObserver->OnQosState(copy);
  if (m_pController) m_pController->OnRoundTripTime(report.rtt, report.rtt);
  // The FEC level follows the reports: when it has moved since the target
  // was last split, the repair units would come on top of the target.
  if (m_pVideoSource != nullptr && m_mediaType == kMediaVideo && m_bBwAdaptation.load()) {
    uint32_t bitrate = 0;
    {
      // The guard ends before SplitTarget is called, which takes m_splitLock itself. Without an
      // earlier target there is nothing to split again.
      WBASELIB::WAutoLock guard(&m_splitLock);
      if (!m_splitSet) return;
      bitrate = m_splitBitrate;
    }
    SplitTarget(bitrate, true);
  }
}

void CMediaSender::OnWndSizeMsg(uint16_t width, uint16_t height, const char* channelId,
                                const char* sessionId) {
  (void)channelId;
  (void)sessionId;
  if (m_bWinSizeAdaptive.load() && m_pVideoSource != nullptr) {
    m_pVideoSource->AdjustVideoParamByWndSize(width, height);
  }
}

int CMediaSender::GetEncodeParam(uint32_t* bitrate, uint32_t* frameRate) {
  // Without a video source this fails and leaves the outputs unwritten; either output pointer may
  // be null.
  if (m_pVideoSource == nullptr) return static_cast<int>(0x80004005);
  Video_CapEnc_Param param;
  m_pVideoSource->GetParam(&param);
  if (bitrate != nullptr) *bitrate = param.EncParam.nBitRate;
  if (frameRate != nullptr) *frameRate = param.EncParam.nFrameRate;
  return 0;
}

void CMediaSender::OnTransportFeedback(const uint8_t* payload, uint32_t length, const char* channelId,
                                       const char* sessionId) {
  (void)channelId;
  (void)sessionId;
  if (!m_bBwEstimation.load() || m_pFeedbackObserver == nullptr || payload == nullptr) return;
  // Feedback arrives on the session thread only, so the one parsed packet is
  // reused.
  if (!bitrate_controller::FeedbackPacket::ParseInto(payload, length, &m_feedback)) return;
  m_pFeedbackObserver->OnFeedback(m_feedback);
  m_feedbackCount.fetch_add(1);
}

// ---- Congestion control ----

void CMediaSender::OnNetworkChanged(uint32_t target_bitrate_bps, uint32_t bitrate_bps,
                                    uint32_t fraction_loss, uint32_t rtt_ms) {
  (void)fraction_loss;
  (void)rtt_ms;
  if (!m_bBwAdaptation.load()) return;
  // Seven percent of the target is held back: 1000000 becomes 930000. Dividing first keeps the
  // product within 32 bits at the cost of a remainder below 100.
  const uint32_t bitrate = target_bitrate_bps / 100 * 93;
  SplitTarget(bitrate, false);
  // The pacer is set from the second rate, in kbit/s, and not from the reduced target that the
  // encoder gets.
  if (m_mediaType == kMediaVideo && m_bBwEstimation.load()) OnRecvEstimatedBitrate(bitrate_bps / 1000);
}

// Gives the encoder the share k / (k + r) of the target, so that media and FEC units together stay
// within it. For 930000 with k 4 and r 1 the encoder gets 744000; with r 0 it gets everything.
// With onlyIfFecChanged set, an unchanged k and r end the call early.
void CMediaSender::SplitTarget(uint32_t bitrate, bool onlyIfFecChanged) {
  int k = 4;
  int r = 0;
  {
    // Not m_clientLock: this runs under the video source's locks when the
    // source reports a new range (see the lock order beside the locks).
    WBASELIB::WAutoLock guard(&m_fecLock);
    if (m_pQosClient != nullptr) m_pQosClient->GetFECParam(&k, &r);
  }
  const int givenK = k;
  const int givenR = r;
  // These defaults keep the divisor k + r above zero, also when there is no client to ask.
  if (k <= 0) k = 4;
  if (r < 0) r = 0;
  {
    WBASELIB::WAutoLock guard(&m_splitLock);
    if (onlyIfFecChanged && (!m_splitSet || (k == m_splitK && r == m_splitR))) return;
    m_splitBitrate = bitrate;
    m_splitK = k;
    m_splitR = r;
    m_splitSet = true;
  }
  if (m_pVideoSource != nullptr) AVNET_LOG(2, "bitrate_bps:%d,nK:%d,nR:%d", bitrate, givenK, givenR);
  if (m_pVideoSource != nullptr) {
    // The product is formed in 64 bits, as k times the bit rate may exceed 32. The source is
    // called with neither m_fecLock nor m_splitLock held.
    const uint64_t share = static_cast<uint64_t>(k) * bitrate / static_cast<uint64_t>(k + r);
    m_pVideoSource->SetEncodeBitrate(static_cast<uint32_t>(share));
  }
  // Audio gets the undivided target, so a change of the FEC values alone means nothing new for it.
  if (m_pAudioSource != nullptr && !onlyIfFecChanged) {
    uint32_t value = bitrate;
    m_pAudioSource->SetParam(kAudioParamBitrate, &value, 4);
  }
}

void CMediaSender::OnBandwidthRangeChange(uint32_t minBitrateBps) {
  if (!m_pController) return;
  // The controller takes signed values: a minimum of 3000000000 would turn negative, so it is cut
  // to 2147483647.
  const int minimum = minBitrateBps > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(minBitrateBps);
  m_pController->SetBitrateLimits(minimum, static_cast<int>(kMaxBitrateBps), static_cast<int>(kMaxBitrateBps));
}

void CMediaSender::OnRecvEstimatedBitrate(uint32_t kbps) {
  // The pacer runs 32 kbit/s above the estimate, so an estimate of 0 still gives a working rate
  // and no division by zero.
  const uint32_t rate = kbps + 32;
  uint32_t interval = 0;
  bool pacing = false;
  {
    WBASELIB::WAutoLock guard(&m_pacerLock);
    // An unchanged rate must not restart the window, or frequent reports would keep wiping out the
    // bytes already counted.
    if (rate == m_dwBitrate.load()) return;
    m_dwBitrate.store(rate);
    m_dwWindowStart.store(NowMs());
    m_dwWindowBytes = 0;
    if (rate >= kPacingOffKbps) {
      pacing = false;
      // At these rates 50000 / rate is 5 at most, so the interval is 20 ms.
      interval = std::max<uint32_t>(20, 50000 / rate);
      m_waitMs = kIdleWaitMs;
    } else {
      pacing = true;
      // A window holds about 50000 bits: an estimate of 500 gives rate 532 and 50000 / 532 = 93
      // ms. The interval is kept between 20 ms, reached by 2500 kbit/s, and 200 ms, used up to
      // 248.
      interval = rate > 248 ? std::max<uint32_t>(20, 50000 / rate) : 200;
      m_waitMs = kPacingWaitMs;
    }
    m_dwCheckInterval.store(interval);
    m_bCongestionCtrl.store(pacing);
  }
  AVNET_LOG(2, "On RecvEstimated Bitrate,m_bCongestionCtrl=%d,m_dwBitrate=%d,m_dwCheckInterval=%d",
            pacing ? 1 : 0, rate, interval);
}

void CMediaSender::OnIdle() { RunPacer(NowMs()); }

uint32_t CMediaSender::IdleIntervalMs() {
  if (m_pool.Count() == 0) return kIdleWaitMs;
  // Never later than the pacing wait; earlier when the budget allows.
  const uint32_t wait = m_waitMs.load();
  const uint32_t due = m_pacerDue.load();
  // A due time of 0 means that the last run set none, so the ordinary wait applies.
  return due != 0 && due < wait ? due : wait;
}

// Sends queued units until the bytes of the window reach the budget, closes the window when its
// interval has passed, and works out when to run next. m_pacerLock is held throughout, so a rate
// change cannot fall between these steps.
void CMediaSender::RunPacer(uint32_t now) {
  WBASELIB::WAutoLock guard(&m_pacerLock);
  const uint32_t elapsed = now - m_dwWindowStart.load();
  const uint32_t queued = m_pool.Count();
  if (queued > 0) {
    // A run that comes late (the thread was held up) may not make up for
    // more than one window: the units it found queued would otherwise leave
    // at once, many times the rate, into a link that is already full.
    const uint32_t budget = PacerBudgetBytes(queued, m_dwBitrate.load(), std::min(elapsed, m_dwCheckInterval.load()));
    // The check precedes the send, so the last unit may go over: with a budget of 1000 and units
    // of 600 bytes, two leave and the count is 1200.
    while (m_dwWindowBytes < budget) {
      const int index = m_pool.Pop();
      // StopSend empties the pool without holding m_pacerLock, so the queue may run dry although
      // units were counted above.
      if (index < 0) break;
      const uint32_t len = m_pool.Length(index);
      SendUnit(m_pool.Data(index), len);
      m_dwWindowBytes += len;
      // Released after the send, because until then the unit's bytes are read from this buffer.
      m_pool.Release(index);
    }
  }
  if (elapsed >= m_dwCheckInterval.load()) {
    // The unit that crossed the budget counts against the next window, so
    // that the pacer keeps to its rate over many windows rather than to its
    // rate and a unit per window (a good part of a low rate).
    m_dwWindowBytes = PacerCarryBytes(m_dwWindowBytes, m_dwBitrate.load(), m_dwCheckInterval.load());
    m_dwWindowStart.store(now);
  }
  // When units still wait, the next run is due when the window's budget
  // first exceeds the bytes already sent in it (it grows linearly with the
  // time in the window), or when the window ends, whichever comes first.
  uint32_t due = 0;
  const uint32_t left = m_pool.Count();
  const uint32_t rate = m_dwBitrate.load();
  if (left > 0 && rate > 0) {
    const double perMs = PacerBurstFactor(left, rate) * rate / 8.0;
    // With 1200 bytes sent at 400 kbit/s and factor 1, perMs is 50 and need is 1200 / 50 + 1 = 25
    // ms; 20 ms into the window the next run is due in 5. The added millisecond lets the budget
    // exceed the bytes sent and not merely equal them.
    const double need = static_cast<double>(m_dwWindowBytes) / perMs + 1.0;
    const uint32_t inWindow = now - m_dwWindowStart.load();
    const uint32_t interval = m_dwCheckInterval.load();
    const double untilBudget = need > inWindow ? need - inWindow : 1.0;
    const double untilWindowEnd = interval > inWindow ? interval - inWindow : 1.0;
    // The lower bound of 1 also keeps a waiting queue apart from 0, which stands for no due time.
    due = static_cast<uint32_t>(std::clamp(std::min(untilBudget, untilWindowEnd), 1.0, 60000.0));
  }
  m_pacerDue.store(due);
}

// ---- Session events ----

void CMediaSender::OnSessionCreated(uint16_t sessionId) {
  // Stays 0 for audio, whose session keeps its default buffers. The option results are logged and
  // do not affect the session.
  uint32_t buffer = 0;
  if (m_mediaType == kMediaScreen) buffer = 16384;
  if (m_mediaType == kMediaVideo) buffer = 2097152;
  CGlobalInterface* global = GetGlobalInterface();
  ISessionManager2* manager = global != nullptr ? global->m_pSessionManager : nullptr;
  if (buffer != 0 && manager != nullptr) {
    const uint32_t value = buffer;
    HRESULT r1 = manager->SetSessionOption(sessionId, SESSION_OPT_SNDBUF, &value, sizeof(value));
    HRESULT r2 = manager->SetSessionOption(sessionId, SESSION_OPT_SENDQUEUE_LIMIT, &value, sizeof(value));
    AVNET_LOG(2,
              "INF:CMediaSender::OnSessionCreated stmid[%d] socket buff[%d,%d] \t\t\t   return[%d,%d]\n",
              stmid, value, value, r1, r2);
    uint32_t got1 = 0;
    uint32_t got2 = 0;
    uint32_t len1 = sizeof(got1);
    uint32_t len2 = sizeof(got2);
    r1 = manager->GetSessionOption(sessionId, SESSION_OPT_SNDBUF, &got1, &len1);
    r2 = manager->GetSessionOption(sessionId, SESSION_OPT_SENDQUEUE_LIMIT, &got2, &len2);
    AVNET_LOG(2, "INF:CMediaSender::OnSessionCreated stmid[%d] buff[%d,%d] return[%d,%d]\n", stmid, got1,
              got2, r1, r2);
  }
  // At the first creation there is usually no client yet and this returns early; OnLoginResult
  // calls it again once the client exists.
  AdjustQos();
  CMediaSession::OnSessionCreated(sessionId);
}

int CMediaSender::FecKForMediaId(const std::string& mediaId) {
  // The low byte of the decimal id decides: "1264" is 4 * 256 + 240 and gives 16, "1265" gives 0.
  return (TextNumber(mediaId) & 0xFF) == 240 ? 16 : 0;
}

void CMediaSender::AdjustQos() {
  const uint16_t sessionId = GetSessionId();
  CGlobalInterface* global = GetGlobalInterface();
  ISessionManager2* manager = global != nullptr ? global->m_pSessionManager : nullptr;
  WBASELIB::WAutoLock guard(&m_clientLock);
  if (sessionId == 0 || manager == nullptr || m_pQosClient == nullptr) return;
  const int k = FecKForMediaId(m_mediaId);
  SESSION_INFO info{};
  // FEC is turned off for a TCP session. If the session info cannot be read, the session counts as
  // not TCP and FEC stays on.
  bool tcp = false;
  if (manager->GetSessionInfo(sessionId, &info) == 0) tcp = info.tcp != 0;
  AVNET_LOG(2, "INF:CMediaSender::AdjustQos stmid[%d] bTcp[%d] k[%d].\n", stmid, tcp ? 1 : 0, k);
  m_pQosClient->SetFEC(!tcp, k, 0);
}

void CMediaSender::Login() {
  // The stream number is taken before the login goes out, so units sent afterwards are reported to
  // the controller under the right stream.
  m_streamIdNumber.store(TextNumber(GetLoginText1()));
  SendLogin(true);
}

void CMediaSender::OnLoginResult(bool accepted) {
  if (m_mediaType == kMediaAudio || m_mediaType == kMediaVideo) {
    if (accepted) {
      WBASELIB::WAutoLock guard(&m_clientLock);
      // An existing client is kept when a login is accepted again, so its state outlives a
      // reconnect.
      if (m_pQosClient == nullptr && m_qosFactory.create != nullptr) {
        char channelText[16];
        char sessionText[16];
        std::snprintf(channelText, sizeof(channelText), "%u", m_channelId);
        std::snprintf(sessionText, sizeof(sessionText), "%d", static_cast<int>(GetSessionId()));
        avqos_transfer::IAVQosClientS* created =
            m_qosFactory.create(m_qosFactory.ctx, m_mediaType, channelText, sessionText, GetMonitor());
        {
          WBASELIB::WAutoLock fec(&m_fecLock);
          m_pQosClient = created;
        }
        if (m_pQosClient != nullptr) {
          m_pQosClient->SetStmid(stmid);
          m_pQosClient->SetCallback(this, this);
          m_pQosClient->SetName(m_mediaId.c_str());
          if (GetSessionType() != 1) m_pQosClient->SetNackParam(false);
          uint8_t cfg[avqos_transfer::CAVAutoAdjustParam::kConfigBytes];
          avqos_transfer::CAVAutoAdjustParam::Instance().GetConfigBytes(m_mediaType, cfg);
          m_pQosClient->SendCfgMsg(cfg);
        }
      }
    }
    // A block of its own, because the guard above has to end first: AdjustQos takes m_clientLock
    // itself.
    if (accepted) {
      m_streamIdNumber.store(TextNumber(GetLoginText1()));
      AdjustQos();
    } else {
      CloseSession();
    }
  }
  UpdateSinkAttachment();
  if (m_mediaType == kMediaScreen && accepted && m_pVideoSource != nullptr) {
    m_pVideoSource->OnSessionEvent(nullptr, 0, kSourceEventLoggedIn);
  }
}

void CMediaSender::UpdateSinkAttachment() {
  // A data sink alone is enough to attach to the source, so it can get frames without a login;
  // otherwise sending must be enabled and the login done.
  const bool want = GetDataSink() != nullptr || (m_bSendEnable.load() && IsLogined());
  // Repeated calls with the same outcome stop here, so the source sees adds and removes in strict
  // turn.
  if (want == m_bAttached.load()) return;
  m_bAttached.store(want);
  if (m_mediaType == kMediaAudio) {
    if (m_pAudioSource == nullptr) return;
    if (want) {
      m_pAudioSource->AddDataSink(static_cast<IAudioDataSink*>(this), this);
    } else {
      m_pAudioSource->RemoveDataSink(static_cast<IAudioDataSink*>(this));
    }
    return;
  }
  if (m_pVideoSource == nullptr) return;
  if (want) {
    m_pVideoSource->AddDataSink(static_cast<IVideoDataSink*>(this), this);
  } else {
    m_pVideoSource->RemoveDataSink(static_cast<IVideoDataSink*>(this));
    if (m_mediaType == kMediaVideo) m_pVideoSource->SetRangeChangeCallback(nullptr);
  }
}

void CMediaSender::OnDataSinkChanged() { UpdateSinkAttachment(); }

void CMediaSender::OnSessionReconnected(uint16_t sessionId) {
  // The new connection may use another transport than the old one, so the FEC setting is worked
  // out again from the current session info.
  AdjustQos();
  CMediaSession::OnSessionReconnected(sessionId);
}

void CMediaSender::OnSessionClosed(uint16_t sessionId) {
  CMediaSession::OnSessionClosed(sessionId);
  m_bLogined.store(false);
}

void CMediaSender::OnSessionSendComplete() {
  if (m_mediaType == kMediaScreen && m_pVideoSource != nullptr) {
    // Only a screen source is told that the send queue has room; audio and video are driven by
    // their own frames and the pacer.
    m_pVideoSource->OnSessionEvent(nullptr, 0, kSourceEventSendDrained);
  }
}

void CMediaSender::OnVideoPacket(const uint8_t* data, uint32_t length) {
  // The lock keeps the client alive during the call. The channel and session texts are formed
  // exactly as when the client was created.
  WBASELIB::WAutoLock guard(&m_clientLock);
  if (m_pQosClient == nullptr) return;
  char channelText[16];
  char sessionText[16];
  std::snprintf(channelText, sizeof(channelText), "%u", m_channelId);
  std::snprintf(sessionText, sizeof(sessionText), "%d", static_cast<int>(GetSessionId()));
  m_pQosClient->OnRecvData(data, length, channelText, sessionText);
}

void CMediaSender::OnAudioPacket(const uint8_t* data, uint32_t length) {
  if (m_mediaType == kMediaScreen && m_pVideoSource != nullptr) {
    // For screen streams the source itself reads what the viewer sends back; for audio and video
    // senders such packets are ignored.
    m_pVideoSource->OnSessionEvent(data, length, kSourceEventData);
  }
}

}  // namespace wmultiavmp
