/*
 * Receives one media stream: it logs in over the base class session, feeds arriving packets to a
 * QoS client and passes the samples that come back to the audio device, the video renderer or a
 * data sink. Screen streams skip the QoS client and go straight to the screen renderer. The client
 * is created on the first accepted login and destroyed in Stop; m_qosLock keeps it alive while a
 * packet or query is inside it. m_connectLock guards the separate reconnect state. Frames with a
 * version-0 header are turned into the version-1 form before a device or sink sees them.
 */
#include "wmultiavmp/mediareceiver.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "avqostransfer/qosmanager.h"
#include "framework/lebytes.h"
#include "framework/wtime.h"
#include "mediacommon/kvpconnectionintf.h"
#include "sessionmanager/sessionmanager.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "wmultiavmp/mediainterfaces.h"

namespace wmultiavmp {

namespace {

// Timestamps have 27 bits in both header forms, so the largest is 0x7FFFFFF; higher bits must be
// cut or they would spill into the neighbouring fields.
constexpr uint32_t kTs27Mask = (1u << 27) - 1;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kNullPointer = static_cast<HRESULT>(0x80004003);
// Session options of the receive buffers: socket buffer and transport queue.
constexpr uint32_t kOptSocketRecvBuffer = 4101;
constexpr uint32_t kOptTransportRecvQueue = 4102;
// Channel type of a received stream in the stream size reports.
constexpr uint32_t kChannelRecv = 1;
constexpr uint8_t kMediaScreen = 0;
constexpr uint8_t kMediaAudio = 1;
constexpr uint8_t kMediaVideo = 2;
constexpr uint32_t kSessionTypeUdp = 1;

}  // namespace

// The header is rewritten in place, so the old fields are read out before the new word is stored
// over them. Class 5, duration 20 and timestamp 1000 give codec 2 and duration index 1, so the
// word is 0x080003E80052 and the bytes become 52 00 E8 03 00 08. Classes outside 1 and 4 to 11 map
// to codec 15.
void ConvertAudioHeaderV0(uint8_t* header) {
  const uint8_t cls = header[0];
  const uint8_t duration = header[1];
  const uint32_t ts = WBASELIB::GetLe32(header + 2) & kTs27Mask;
  uint64_t codec = 15;
  if (cls == 1) {
    codec = 1;
  } else if (cls >= 4 && cls <= 7) {
    codec = 2;
  } else if (cls >= 8 && cls <= 11) {
    codec = 3;
  }
  // The indices stand for 10, 20, 40 and 60 ms; a duration that is none of 10, 20 and 60 is stored
  // as index 2, 40 ms.
  uint64_t durIndex = 2;
  if (duration == 10) {
    durIndex = 0;
  } else if (duration == 20) {
    durIndex = 1;
  } else if (duration == 60) {
    durIndex = 3;
  }
  // Bit 4 marks the version-1 form for every reader; sample-rate code 1
  // (16000 Hz), mono, level 0, no extension bytes.
  const uint64_t word = codec | (1ull << 4) | (1ull << 6) | (static_cast<uint64_t>(ts) << 16) | (durIndex << 43);
  static_assert(kAudioHeaderV0Size == 6);
  WBASELIB::PutLe48(header, word);
}

// Sizes travel in units of 8 pixels: 1280 by 720 arrives as 160 and 90 in bytes 1 and 2, and these
// move to bit 8 and bit 20 of the new word. The output needs 8 bytes, one more than the input, so
// the two buffers must not overlap.
void ConvertVideoHeaderV0(const uint8_t* v0, uint8_t* out) {
  const uint32_t ts = WBASELIB::GetLe32(v0 + 3) & kTs27Mask;
  // Codec and key frame from byte 0; the version bits say version 1 so that
  // the render reads the 8-byte word, not a 7-byte version-0 header.
  const uint64_t word = static_cast<uint64_t>(v0[0] & 0x1F) | (static_cast<uint64_t>(kFrameHeaderVersion) << 5) |
                        (static_cast<uint64_t>(v0[1]) << 8) | (static_cast<uint64_t>(v0[2]) << 20) |
                        (static_cast<uint64_t>(ts) << 32);
  WBASELIB::PutLe64(out, word);
}

CMediaReceiver::CMediaReceiver(uint32_t sessionType, avqos_transfer::IMonitor* monitor, uint32_t mode)
    : CMediaSession(mode, sessionType, monitor) {}

CMediaReceiver::~CMediaReceiver() {
  // Owners stop first; a receiver destroyed while still holding a session or
  // a QoS client stops here so that nothing calls back into a dead object.
  if (GetSessionId() != 0 || HasQosClient()) Stop();
  DestroyQosClient();
}

// Needs the source user, media type and render id in place, since the device and renderer are
// addressed through them. It returns false only when the global interface is missing; an absent
// device or renderer is passed over.
bool CMediaReceiver::StartRecv(uint32_t channelId, uint32_t checkCode) {
  CGlobalInterface* global = GetGlobalInterface();
  if (global == nullptr) {
    AVNET_LOG(2, "FATAL Error: m_pGlobalInterface is NULL");
    return false;
  }
  CAVPlaySyncTime* clock = global->GetPlaySyncTime(m_srcUserId);
  if (m_mediaType == kMediaAudio && global->m_pAudioDevice != nullptr) {
    global->m_pAudioDevice->SetSyncTime(m_nRenderID, clock);
    global->m_pAudioDevice->SetReversedDataCallback(m_nRenderID, static_cast<IReversedDataCb*>(this));
  }
  if (m_mediaType == kMediaVideo) {
    if (global->m_pVideoRenderManager != nullptr) {
      global->m_pVideoRenderManager->SetSyncTime(m_nRenderID, clock);
      global->m_pVideoRenderManager->SetReversedDataCallback(m_nRenderID, static_cast<IReversedDataCb*>(this));
    }
    if (global->m_pSessionManager != nullptr) {
      const uint16_t sid = GetSessionId();
      const uint32_t want = kRecvBufferBytes;
      uint32_t got = 0;
      uint32_t len = sizeof(got);
      // The results and the values read back go to the log and nowhere else, so a refused buffer
      // size does not stop the start.
      HRESULT setResult = global->m_pSessionManager->SetSessionOption(sid, kOptSocketRecvBuffer, &want, sizeof(want));
      HRESULT getResult = global->m_pSessionManager->GetSessionOption(sid, kOptSocketRecvBuffer, &got, &len);
      AVNET_LOG(2, "INF:CMediaReceiver::StartRecv socket buff[%d,%d] return[%d,%d]\n", static_cast<int>(want),
                static_cast<int>(got), static_cast<int>(setResult), static_cast<int>(getResult));
      got = 0;
      len = sizeof(got);
      setResult = global->m_pSessionManager->SetSessionOption(sid, kOptTransportRecvQueue, &want, sizeof(want));
      getResult = global->m_pSessionManager->GetSessionOption(sid, kOptTransportRecvQueue, &got, &len);
      AVNET_LOG(2, "INF:CMediaReceiver::StartRecv buff[%d,%d] return[%d,%d]\n", static_cast<int>(want),
                static_cast<int>(got), static_cast<int>(setResult), static_cast<int>(getResult));
    }
  }
  // With platform login the stored channel and check code are left alone and the arguments are not
  // used.
  if (!GetPlatformLogin()) {
    m_channelId = channelId;
    m_checkCode = checkCode;
  }
  // The values are in place before the login may go: whichever of this and
  // the session's creation comes second sends it (TryLogin lets one through).
  m_bRecvStarted.store(true);
  if (m_bSessionCreated.load()) TryLogin();
  return true;
}

// The flags are cleared before the base class starts the session; clearing them afterwards could
// wipe out a creation event that had already come in, and the login would never go out.
bool CMediaReceiver::StartSession(uint16_t appId, const char* addrLink, uint32_t udpListenId) {
  m_bRecvStarted.store(false);
  m_bSessionCreated.store(false);
  return CMediaSession::StartSession(appId, addrLink, udpListenId);
}

void CMediaReceiver::OnSessionCreated(uint16_t sessionId) {
  // An event for another session id does not set the flag. The flag is set before the base class
  // handles the event, so a StartRecv running at the same time can see that the session exists.
  if (sessionId == GetSessionId()) m_bSessionCreated.store(true);
  CMediaSession::OnSessionCreated(sessionId);
}

// The order matters: the session stops first so that packets cease, then the device or renderer
// loses its pointer to this object, then the QoS client goes, and last the screen sink and the
// connect state. Calling it twice does no harm to the client, because DestroyQosClient finds null
// the second time.
void CMediaReceiver::Stop() {
  CMediaSession::Stop();
  CGlobalInterface* global = GetGlobalInterface();
  if (global == nullptr) {
    AVNET_LOG(2, "FATAL Error: m_pGlobalInterface is NULL");
  } else {
    if (GetPlatformLogin() && m_mediaType == kMediaVideo) ReportStreamSizeStopped(kChannelRecv, false);
    // Render id 0 means that nothing was registered under it, so there is nothing to detach.
    if (m_nRenderID != 0) {
      if (m_mediaType == kMediaAudio && global->m_pAudioDevice != nullptr) {
        global->m_pAudioDevice->SetSyncTime(m_nRenderID, nullptr);
        global->m_pAudioDevice->SetReversedDataCallback(m_nRenderID, nullptr);
      } else if (m_mediaType == kMediaVideo && global->m_pVideoRenderManager != nullptr) {
        global->m_pVideoRenderManager->SetSyncTime(m_nRenderID, nullptr);
        global->m_pVideoRenderManager->SetReversedDataCallback(m_nRenderID, nullptr);
      }
    }
  }
  // The QoS client calls back into this receiver from the QoS timer: it
  // goes even when the shared interfaces are missing.
  DestroyQosClient();
  if (global != nullptr && m_mediaType == kMediaScreen && m_nRenderID != 0) {
    if (IScreenRenderManager* screen = TakeScreenRender()) {
      // The viewer must not keep a sink that is about to be destroyed.
      screen->DetachRenderSink(m_nRenderID);
      screen->Release();
    }
  }
  WBASELIB::WAutoLock guard(&m_connectLock);
  m_connectStart = 0;
  m_bConnecting.store(false);
}

void CMediaReceiver::SetPause(bool paused) {
  // The stop is reported on the change from running to paused only; pausing twice reports once,
  // and resuming reports nothing here. The old flag must therefore be read before it is
  // overwritten.
  if (GetPlatformLogin() && m_mediaType == kMediaVideo && paused && paused != m_bPaused.load()) {
    ReportStreamSizeStopped(kChannelRecv, true);
  }
  m_bPaused.store(paused);
}

void CMediaReceiver::MarkConnectStart() {
  WBASELIB::WAutoLock guard(&m_connectLock);
  m_reconnect.onConnectStart();
  m_connectStart = NowMs();
  m_bConnecting.store(true);
}

void CMediaReceiver::MarkConnectFailed() {
  WBASELIB::WAutoLock guard(&m_connectLock);
  m_reconnect.OnConnectFail();
}

void CMediaReceiver::ResetConnect() {
  WBASELIB::WAutoLock guard(&m_connectLock);
  m_bConnecting.store(false);
  m_reconnect.Reset();
}

// Meant to be called repeatedly while connecting. Once a session id exists the attempt has got far
// enough, and later failures come in through the session events instead.
void CMediaReceiver::CheckConnectTimeout() {
  WBASELIB::WAutoLock guard(&m_connectLock);
  if (!m_bConnecting.load() || GetSessionId() != 0) return;
  if (m_reconnect.IsConnected()) return;
  // Unsigned subtraction survives the wrap of the millisecond counter: a start at 0xFFFFFFF0 and a
  // now of 0x10 give 32.
  const uint32_t elapsed = NowMs() - m_connectStart;
  if (elapsed > kRecvConnectTimeoutMs) {
    AVNET_LOG(2, "receiver start connect timeout %d", static_cast<int>(elapsed));
    m_reconnect.OnConnectFail();
  }
}

bool CMediaReceiver::IsReconnectFailed() {
  WBASELIB::WAutoLock guard(&m_connectLock);
  return m_reconnect.IsFailed();
}

// The record is reset before the client is looked up, so on a false result the caller holds
// default values and not those of an earlier query.
bool CMediaReceiver::GetQosReport(QosReportRecord* out) {
  if (out == nullptr) return false;
  *out = QosReportRecord();
  // Holding m_qosLock through the call keeps DestroyQosClient from taking the client away in the
  // middle of it.
  WBASELIB::WAutoLock guard(&m_qosLock);
  avqos_transfer::CAVQosClientR* client = m_pQosClient.load();
  if (client == nullptr) return false;
  client->GetQosReport(out);
  return true;
}

void CMediaReceiver::SendCtrlMsg(const uint8_t* data, uint32_t length, const char*, const char*) {
  const uint16_t sid = GetSessionId();
  // Control messages need a logged-in session; before that, and for screen streams, they are
  // dropped silently.
  if (m_mediaType == kMediaScreen || sid == 0 || !IsLogined() || data == nullptr) return;
  if (GetPlatformLogin()) {
    // Control data uses the video packet form even for an audio stream. The sender's OnVideoPacket
    // passes that form to its QoS client.
    m_writer.WriteVideoTlv(data, length, sid);
  } else {
    m_writer.WriteVideo(data, length, sid);
  }
}

void CMediaReceiver::SendDataUnit(uint8_t, const uint8_t*, uint32_t, const char*, const char*) {
  // A receiver sends no data units.
}

void CMediaReceiver::OnAudioSample(const uint8_t* data, uint32_t length, const char*, const char*) {
  HandleAudioSample(data, length);
}

void CMediaReceiver::OnVideoSample(const uint8_t* data, uint32_t length, const char*, const char*) {
  HandleVideoSample(data, length);
}

int CMediaReceiver::HandleAudioSample(const uint8_t* data, uint32_t length) {
  // At least one byte must follow the six header bytes; a bare header is refused with 1, while 0
  // means the frame was handled.
  if (data == nullptr || length < kAudioHeaderV0Size + 1) return 1;
  // The frame is the QoS client's own buffer: the header is rewritten in
  // place for the device and put back afterwards, so no copy is made.
  uint8_t* frame = const_cast<uint8_t*>(data);
  uint8_t saved[kAudioHeaderV0Size];
  const bool v0 = IsAudioHeaderV0(frame);
  if (v0) {
    std::memcpy(saved, frame, sizeof(saved));
    ConvertAudioHeaderV0(frame);
  }
  CGlobalInterface* global = GetGlobalInterface();
  if (global != nullptr && global->m_pAudioDevice != nullptr) {
    global->m_pAudioDevice->WriteSourceData(m_nRenderID, frame, length);
  }
  // The sink is called before the old bytes go back, so it sees the same version-1 header as the
  // device. It must copy what it wants to keep.
  NotifyDataSink(frame, length);
  if (v0) std::memcpy(frame, saved, sizeof(saved));
  return 0;
}

// A version-0 frame grows by one byte, from a 7-byte to an 8-byte header. A 1000-byte frame
// becomes 1001 bytes: 993 payload bytes move from offset 7 to offset 8. It cannot be done in
// place, hence the separate buffer.
HRESULT CMediaReceiver::HandleVideoSample(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length < kVideoFrameHeaderSize) return kFail;
  const uint8_t* frame = data;
  uint32_t frameLen = length;
  if (IsVideoHeaderV0(data)) {
    // One more byte would wrap the 32-bit length to 0 and make the buffer far too small.
    if (length == std::numeric_limits<uint32_t>::max()) return kFail;
    const uint32_t need = length + 1;
    // The buffer grows and is then kept, so a steady stream soon stops allocating. Its content
    // lasts until the next converted frame.
    if (m_frameBufCap < need) {
      m_frameBuf.reset(new uint8_t[need]);
      m_frameBufCap = need;
    }
    uint8_t* buf = m_frameBuf.get();
    ConvertVideoHeaderV0(data, buf);
    std::memcpy(buf + kVideoFrameHeaderSize, data + kVideoHeaderV0Size, length - kVideoHeaderV0Size);
    frame = buf;
    frameLen = need;
  }
  CGlobalInterface* global = GetGlobalInterface();
  if (global != nullptr && global->m_pVideoRenderManager != nullptr) {
    global->m_pVideoRenderManager->WriteRenderSample(m_nRenderID, frame, frameLen, 0);
    CheckWindow(NowMs());
  }
  NotifyDataSink(frame, frameLen);
  if (GetPlatformLogin()) {
    const uint64_t word = WBASELIB::GetLe64(frame);
    // The two 12-bit fields count blocks of 8 pixels, so 160 and 90 are reported as 1280 by 720.
    // By now frame has the version-1 header in either case, so one layout serves both.
    ReportStreamSize(kChannelRecv, static_cast<uint16_t>(((word >> 8) & 0xFFF) * 8),
                     static_cast<uint16_t>(((word >> 20) & 0xFFF) * 8));
  }
  return 0;
}

// Tells the sending side the size of the render window, through the QoS client. It runs with the
// video frames, so without frames no size is sent; the interval check keeps the window query from
// running on each frame.
void CMediaReceiver::CheckWindow(uint32_t now) {
  if (now - m_wndCheckTime < kWndCheckIntervalMs) return;
  CGlobalInterface* global = GetGlobalInterface();
  RenderRect rect;
  if (global != nullptr && global->m_pVideoRenderManager != nullptr &&
      SUCCEEDED(global->m_pVideoRenderManager->GetRenderWinPos(m_nRenderID, &rect))) {
    // 64-bit so that a wild rectangle cannot overflow.
    int64_t width = static_cast<int64_t>(rect.right) - rect.left;
    int64_t height = static_cast<int64_t>(rect.bottom) - rect.top;
    // A width of exactly 4096 becomes 4095 and a height of exactly 2160 becomes 2159; other values
    // stay as they are. This comes before the range check, which therefore sees the lowered value.
    if (width == 4096) --width;
    if (height == 2160) --height;
    avqos_transfer::CAVQosClientR* client = m_pQosClient.load();
    if (client != nullptr && width >= kWndSizeMin && width <= kWndSizeMax && height >= kWndSizeMin &&
        height <= kWndSizeMax) {
      // The range check above has to come before this narrowing to 16 bits, or a huge window could
      // turn into a plausible small one.
      const auto w = static_cast<int16_t>(width);
      const auto h = static_cast<int16_t>(height);
      if (w != m_wndWidth || h != m_wndHeight) {
        client->SendWndSize(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        m_wndWidth = w;
        m_wndHeight = h;
        m_wndReportTime = now;
        AVNET_LOG(2, "CMediaReceiver::OnVideoSample windows size changd:%d, %d\n", static_cast<int>(w),
                  static_cast<int>(h));
      } else if (now - m_wndReportTime >= kWndRepeatIntervalMs) {
        client->SendWndSize(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        m_wndReportTime = now;
      }
    }
  }
  // Set even when no window or client was found, so a failed check also waits a full interval
  // before the next try.
  m_wndCheckTime = now;
}

// For audio and video this reports success without sending anything; just the screen viewer has
// data to send back.
HRESULT CMediaReceiver::OnCommonData(void*, const uint8_t* data, uint32_t length) {
  if (m_mediaType != kMediaScreen) return 0;
  if (data == nullptr) return kNullPointer;
  return m_writer.WriteData(data, length, GetSessionId());
}

void CMediaReceiver::OnReversedData(uint32_t timestamp, uint16_t delay) {
  // Called on the play thread with the mix group's lock held, while a packet
  // handed on under the QoS lock waits for that same mix lock: waiting here
  // could deadlock. The delay is reported every few seconds, so a report that
  // finds the QoS client busy is skipped.
  if (!m_qosLock.TryLock()) return;
  if (avqos_transfer::CAVQosClientR* client = m_pQosClient.load()) client->SendDelay(timestamp, delay);
  m_qosLock.Unlock();
}

void CMediaReceiver::OnSessionClosed(uint16_t sessionId) {
  {
    // The lock is confined to the counter update, so the base class handles the event without
    // m_connectLock held.
    WBASELIB::WAutoLock guard(&m_connectLock);
    m_reconnect.OnConnectFail();
  }
  CMediaSession::OnSessionClosed(sessionId);
}

void CMediaReceiver::OnSessionCreatFailed(uint16_t sessionId) {
  {
    WBASELIB::WAutoLock guard(&m_connectLock);
    m_reconnect.OnConnectFail();
  }
  CMediaSession::OnSessionCreatFailed(sessionId);
}

void CMediaReceiver::OnVideoPacket(const uint8_t* data, uint32_t length) {
  WBASELIB::WAutoLock guard(&m_qosLock);
  // Packets of the video form carry control data here, whatever the media type of the stream; the
  // media units themselves come in through OnAudioPacket.
  if (avqos_transfer::CAVQosClientR* client = m_pQosClient.load()) client->OnRecvCtrlData(data, length);
}

void CMediaReceiver::OnAudioPacket(const uint8_t* data, uint32_t length) {
  if (m_mediaType == kMediaScreen) {
    CGlobalInterface* global = GetGlobalInterface();
    if (global != nullptr && global->m_pScreenRenderManager != nullptr) {
      global->m_pScreenRenderManager->WriteRenderSample(m_nRenderID, data, length, 0);
    }
    return;
  }
  // The client can hand finished samples back during this call, so the sample callbacks may run
  // with m_qosLock held and must not wait for a thread that wants it.
  WBASELIB::WAutoLock guard(&m_qosLock);
  if (avqos_transfer::CAVQosClientR* client = m_pQosClient.load()) client->OnRecvData(data, length);
}

// A refused login closes the session and leaves the rest untouched. After a reconnect the login is
// accepted again while the client still exists; it is then kept and not built anew.
void CMediaReceiver::OnLoginResult(bool accepted) {
  if (!accepted) {
    CloseSession();
    return;
  }
  {
    WBASELIB::WAutoLock guard(&m_qosLock);
    if (m_pQosClient.load() == nullptr) {
      char channel[16];
      char session[16];
      std::snprintf(channel, sizeof(channel), "%u", m_channelId);
      std::snprintf(session, sizeof(session), "%d", static_cast<int>(GetSessionId()));
      avqos_transfer::CAVQosClientR* client =
          avqos_transfer::CreateAVQosClientR(m_mediaType, channel, session, m_pMonitor, this);
      if (client != nullptr) {
        client->SetStmid(stmid);
        client->SetSampleCallback(this);
        client->SetName(m_mediaId.c_str());
        // Sessions of a type other than kSessionTypeUdp have NACK switched off.
        if (GetSessionType() != kSessionTypeUdp) client->SetNackParam(false);
        // Stored last, so that code which loads the pointer without the lock cannot meet a client
        // that is only half set up.
        m_pQosClient.store(client);
      } else {
        AVNET_LOG(2, "ERR:CMediaReceiver::OnLoginResult stmid[%d] create qos client failed", static_cast<int>(stmid));
      }
    }
  }
  {
    WBASELIB::WAutoLock guard(&m_connectLock);
    m_reconnect.onConnectEstablished();
  }
  if (m_mediaType == kMediaScreen && GetGlobalInterface() != nullptr) {
    if (IScreenRenderManager* screen = TakeScreenRender()) {
      // The query result carries a reference of its own, so it is released once the sink is set;
      // Stop fetches the interface afresh to detach.
      screen->SetRenderSink(m_nRenderID, static_cast<ICommonDataSink*>(this));
      screen->Release();
    }
  }
}

void CMediaReceiver::Login() { SendLogin(false); }

void CMediaReceiver::DestroyQosClient() {
  WBASELIB::WAutoLock guard(&m_qosLock);
  // The exchange hands the pointer to one caller, so a repeated call destroys nothing twice.
  avqos_transfer::CAVQosClientR* client = m_pQosClient.exchange(nullptr);
  if (client != nullptr) avqos_transfer::DestroyAVQosClientR(client);
}

// On success the caller owns one reference from QueryInterface and must release it; null means
// there is no screen renderer or it does not offer the interface.
IScreenRenderManager* CMediaReceiver::TakeScreenRender() {
  CGlobalInterface* global = GetGlobalInterface();
  if (global == nullptr || global->m_pScreenRenderManager == nullptr) return nullptr;
  void* out = nullptr;
  if (FAILED(global->m_pScreenRenderManager->QueryInterface(IID_IScreenRenderManager, &out)) || out == nullptr) {
    return nullptr;
  }
  return static_cast<IScreenRenderManager*>(out);
}

}  // namespace wmultiavmp
