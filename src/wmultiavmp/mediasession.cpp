/*
 * Runs one media stream's session: it logs in over the connection, sorts incoming packets into
 * audio, video and login replies, and logs out on stop. TryLogin limits how often a login goes
 * out, and SendLogin writes it in raw or TLV form, the same choice by which OnSessionData picks a
 * parser. Both parsers bring login replies to OnLoginReply, which updates the login state and the
 * link watch before it tells the owner. Login texts and the data sink are guarded by m_infoLock,
 * the last reported stream size by m_sizeLock, while login flags are atomics because several
 * threads use them.
 */
#include "wmultiavmp/mediasession.h"

#include "wmultiavmp/medialinkwatch.h"

#include "avqostransfer/qosclient.h"
#include "framework/configcenter.h"
#include "framework/wtime.h"
#include "mediacommon/kvpconnectionintf.h"
#include "wmultiavmp/mediainterfaces.h"

namespace wmultiavmp {

namespace {

// Decimal value of a text's leading digits; 0 when it has none.
uint64_t DecimalValue(const std::string& text) {
  // Parsing stops at the first other character, so "12ab" gives 12. Values beyond 64 bits wrap
  // around without an error.
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

uint32_t DefaultTick(void*) { return WBASELIB::GetTickMs(); }

// Report types of the stream size reports.
constexpr uint32_t kSizeReportFirst = 0;
constexpr uint32_t kSizeReportChanged = 1;
constexpr uint32_t kSizeReportStopped = 2;

}  // namespace

CMediaSession::CMediaSession(uint32_t mode, uint32_t sessionType, avqos_transfer::IMonitor* monitor)
    : CBaseSession(mode, sessionType), m_pMonitor(monitor) {
  // The session holds its own reference on the monitor, which the destructor gives back; a null
  // monitor is accepted.
  if (m_pMonitor != nullptr) m_pMonitor->AddRef();
}

CMediaSession::~CMediaSession() {
  // The link watch is handed this session's raw pointer in Up and Down, so it must drop it before
  // the object goes away.
  if (m_pLinkWatch != nullptr) m_pLinkWatch->Forget(this);
  if (m_pMonitor != nullptr) m_pMonitor->Release();
}

// The function and its context are stored in two steps without a lock, so set them before another
// thread can reach TryLogin. A null function brings back the default clock.
void CMediaSession::SetTickSource(TickSource fn, void* ctx) {
  m_tickFn = fn;
  m_tickCtx = ctx;
}

uint32_t CMediaSession::NowMs() const { return m_tickFn != nullptr ? m_tickFn(m_tickCtx) : DefaultTick(nullptr); }

// Reports a size only when it differs from the last one. For example, 640x480 goes out as type 0,
// a repeat is dropped, and 1280x720 then goes out as type 1. The size is remembered even when
// there is no IKvpAv to tell. GetLoginText1 takes m_infoLock while m_sizeLock is held, so no code
// may take the two in the opposite order.
void CMediaSession::ReportStreamSize(uint32_t channel, uint16_t width, uint16_t height) {
  WBASELIB::WAutoLock guard(&m_sizeLock);
  if (m_bSizeReported && width == m_reportedWidth && height == m_reportedHeight) return;
  const uint32_t type = m_bSizeReported ? kSizeReportChanged : kSizeReportFirst;
  m_bSizeReported = true;
  m_reportedWidth = width;
  m_reportedHeight = height;
  if (nerova::IKvpAv* av = GetKvpAv()) {
    av->ReportStreamSize(GetLoginText1().c_str(), width, height, static_cast<int32_t>(channel),
                         static_cast<int32_t>(type));
  }
}

void CMediaSession::ReportStreamSizeStopped(uint32_t channel, bool always) {
  WBASELIB::WAutoLock guard(&m_sizeLock);
  // Without "always", a stop is sent only if a size was noted since the last stop. With it, the
  // report goes out regardless and carries whatever size was stored last.
  if (!always && !m_bSizeReported) return;
  if (nerova::IKvpAv* av = GetKvpAv()) {
    av->ReportStreamSize(GetLoginText1().c_str(), m_reportedWidth, m_reportedHeight, static_cast<int32_t>(channel),
                         static_cast<int32_t>(kSizeReportStopped));
  }
  // Makes the next ReportStreamSize count as a first report, even if the size is the same as
  // before.
  m_bSizeReported = false;
}

bool CMediaSession::SetLoginInfo(const char* text1, const char* text2, const char* text3, const char* streamServer,
                                 uint8_t sendFlag) {
  // Checked before anything is stored, so a rejected call leaves the earlier login values whole.
  // The third text and the server may be null and become empty.
  if (text1 == nullptr || text2 == nullptr) return false;
  WBASELIB::WAutoLock guard(&m_infoLock);
  m_loginText1 = text1;
  m_loginText2 = text2;
  m_loginText3 = text3 != nullptr ? text3 : "";
  m_streamServer = streamServer != nullptr ? streamServer : "";
  m_sendFlag = sendFlag;
  return true;
}

// Like the other text getters, this returns a copy made under the lock, so the caller can keep
// using it while SetLoginInfo replaces the original.
std::string CMediaSession::GetLoginText1() {
  WBASELIB::WAutoLock guard(&m_infoLock);
  return m_loginText1;
}
std::string CMediaSession::GetLoginText2() {
  WBASELIB::WAutoLock guard(&m_infoLock);
  return m_loginText2;
}
std::string CMediaSession::GetLoginText3() {
  WBASELIB::WAutoLock guard(&m_infoLock);
  return m_loginText3;
}
std::string CMediaSession::GetStreamServer() {
  WBASELIB::WAutoLock guard(&m_infoLock);
  return m_streamServer;
}
uint8_t CMediaSession::GetSendFlag() {
  WBASELIB::WAutoLock guard(&m_infoLock);
  return m_sendFlag;
}
// The lock covers only the reading of the pointer. Unlike NotifyDataSink, it does not hold off
// SetDataSink while the caller uses the sink.
IMediaDataSink* CMediaSession::GetDataSink() {
  WBASELIB::WAutoLock guard(&m_infoLock);
  return m_pDataSink;
}
void* CMediaSession::GetDataSinkContext() {
  WBASELIB::WAutoLock guard(&m_infoLock);
  return m_pSinkContext;
}

void CMediaSession::SetDataSink(IMediaDataSink* sink, void* context) {
  {
    WBASELIB::WAutoLock guard(&m_infoLock);
    m_pDataSink = sink;
    m_pSinkContext = context;
  }
  // Called after the inner block has released m_infoLock, so this method does not make the hook
  // run under it.
  OnDataSinkChanged();
}

void CMediaSession::NotifyDataSink(const uint8_t* payload, uint32_t len) {
  // Held across the call so that SetDataSink(null) returns only once the old
  // sink is no longer in use.
  WBASELIB::WAutoLock guard(&m_infoLock);
  if (m_pDataSink == nullptr) return;
  // The media id is cut to its low 8 bits: "300" arrives as 44. As the sink runs under m_infoLock,
  // a slow sink holds up the getters and SetDataSink on other threads.
  m_pDataSink->OnMediaData(m_mediaType, static_cast<uint8_t>(DecimalValue(m_mediaId)), payload, len,
                           DecimalValue(m_srcUserId), m_pSinkContext);
}

void CMediaSession::TryLogin() {
  if (m_bLogined.load() || GetSessionId() == 0 || !LoginValuesReady()) return;
  const uint32_t now = NowMs();
  uint32_t last = m_lastLoginAttempt.load();
  // Unsigned subtraction keeps the interval right when the tick counter wraps: with last at
  // 0xFFFFFFF0 and now at 5, the difference is 21.
  if (static_cast<uint32_t>(now - last) < kLoginRetryMs) return;
  // Callers race here (owner thread and the connection's tick): one wins.
  if (!m_lastLoginAttempt.compare_exchange_strong(last, now)) return;
  // The attempt time is already stored and the outcome is not looked at, so a failed login also
  // waits out kLoginRetryMs before the next try.
  Login();
}

bool CMediaSession::SendLogin(bool sendSide) {
  const uint16_t sessionId = GetSessionId();
  if (sessionId == 0) return false;
  if (GetPlatformLogin()) {
    std::string t1, t2, t3;
    {
      // The three texts are copied under one lock so that they come from the same SetLoginInfo
      // call, and the writer then runs without the lock held.
      WBASELIB::WAutoLock guard(&m_infoLock);
      t1 = m_loginText1;
      t2 = m_loginText2;
      t3 = m_loginText3;
    }
    return sendSide ? m_writer.WriteSendLoginTlv(t1.c_str(), t2.c_str(), t3.c_str(), sessionId)
                    : m_writer.WriteRecvLoginTlv(t1.c_str(), t2.c_str(), t3.c_str(), sessionId);
  }
  return sendSide ? m_writer.WriteSendLogin(m_channelId, m_checkCode, sessionId)
                  : m_writer.WriteRecvLogin(m_channelId, m_checkCode, sessionId);
}

void CMediaSession::OnInitialize() {
  CGlobalInterface* global = GetGlobalInterface();
  m_writer.SetSessionManager(global != nullptr ? global->m_pSessionManager : nullptr);
}

void CMediaSession::OnSessionCreated(uint16_t sessionId) {
  AVNET_LOG(2, "OnSessionCreated stmid[%d] sessionid[%d] srcuserid:[%s] mediaid[%s] mediatype[%d]",
            static_cast<int>(stmid), static_cast<int>(sessionId), m_srcUserId.c_str(), m_mediaId.c_str(),
            static_cast<int>(m_mediaType));
  // A notice for a session other than the current one is dropped before it can trigger a login or
  // reach the base class.
  if (sessionId != GetSessionId()) {
    AVNET_LOG(2, "ERR:CMediaSession::OnSessionCreated stmid[%d] sessionid[%d] is not fit %d.\n",
              static_cast<int>(stmid), static_cast<int>(sessionId), static_cast<int>(GetSessionId()));
    return;
  }
  TryLogin();
  if (IConfigCenter* config = GetConfigCenter()) {
    bool on = false;
    if (config->GetBool("nerova.trans.audioheader.v1", &on) && on) m_bAudioHeaderV1 = true;
    // Reset so that the first setting's value cannot carry over into the second check. Both
    // settings only switch a header version on here; neither switches it back off.
    on = false;
    if (config->GetBool("nerova.trans.videoheader.v1", &on) && on) m_nVideoHeaderVer = 1;
  }
  CBaseSession::OnSessionCreated(sessionId);
  AVNET_LOG(2, "OnSessionCreated m_nVideoHeaderVer: %d", static_cast<int>(m_nVideoHeaderVer));
}

int CMediaSession::OnSessionData(const uint8_t* data, uint32_t len, uint16_t sessionId) {
  // With at least 3 bytes, the raw parser can read the type byte and the result byte behind it
  // without further checks.
  if (data == nullptr || len < 3 || sessionId == 0) return 0;
  if (GetPlatformLogin())
    ReadTlvPacket(data, len);
  else
    ReadRawPacket(data, len, sessionId);
  return 0;
}

void CMediaSession::LinkDown(uint16_t sessionId) {
  // A link counts as down only after a login was once accepted, and only for the current session,
  // so failures before the first login or late events from an old session stay unreported.
  if (m_pLinkWatch == nullptr || !m_bEverLogined.load() || sessionId == 0 || sessionId != GetSessionId()) return;
  m_pLinkWatch->Down(this);
}

void CMediaSession::OnSessionClosed(uint16_t sessionId) {
  // Comes before the base handler, so that the id is compared before that handler can change the
  // session's state.
  LinkDown(sessionId);
  CBaseSession::OnSessionClosed(sessionId);
}

void CMediaSession::OnSessionReconnecting(uint16_t sessionId) {
  LinkDown(sessionId);
  CBaseSession::OnSessionReconnecting(sessionId);
}

void CMediaSession::OnSessionReconnected(uint16_t sessionId) {
  // Reports the link as up without waiting for a new login reply; m_bLogined is left as it was.
  if (m_pLinkWatch != nullptr && m_bEverLogined.load() && sessionId == GetSessionId()) m_pLinkWatch->Up(this);
  CBaseSession::OnSessionReconnected(sessionId);
}

void CMediaSession::OnSessionCreatFailed(uint16_t sessionId) {
  LinkDown(sessionId);
  CBaseSession::OnSessionCreatFailed(sessionId);
}

void CMediaSession::OnLoginReply(bool sendSide, bool accepted) {
  // A refusal ends an earlier acceptance too: the server no longer takes
  // this stream, so the owner must not go on as if logged in.
  m_bLogined.store(accepted);
  if (m_pLinkWatch != nullptr) {
    if (accepted) {
      m_bEverLogined.store(true);
      m_pLinkWatch->Up(this);
    } else if (m_bEverLogined.load()) {
      // A refusal before any login was accepted is not passed to the link watch; the owner still
      // hears of it through OnLoginResult.
      m_pLinkWatch->Down(this);
    }
  }
  if (accepted) m_bSendLoginSide.store(sendSide);
  OnLoginResult(accepted);
}

void CMediaSession::ReadRawPacket(const uint8_t* data, uint32_t len, uint16_t sessionId) {
  switch (data[0]) {
    case kRawAudio:
      OnAudioPacket(data + 1, len - 1);
      break;
    case kRawVideo:
      OnVideoPacket(data + 1, len - 1);
      break;
    case kRawSendLoginRep:
      // A reply of any other size is ignored and leaves the login state untouched.
      if (len != kRawLoginRepSize) break;
      AVNET_LOG(2,
                "INF:CMediaSession::OnSessionData stmid[%d] OnSendLoginRep sessionid[%d] \t\t\t\t\t\t\t\t\t"
                "channelid[%d] mediaid[%s] mediatype[%d] result[%d].\n",
                static_cast<int>(stmid), static_cast<int>(sessionId), static_cast<int>(m_channelId),
                m_mediaId.c_str(), static_cast<int>(m_mediaType), static_cast<int>(data[1]));
      // Stored before the result is looked at, so in the raw form a refused reply also sets the
      // side, while OnLoginReply itself stores it only on acceptance.
      m_bSendLoginSide.store(true);
      OnLoginReply(true, data[1] == 0);
      break;
    case kRawRecvLoginRep:
      if (len != kRawLoginRepSize) break;
      AVNET_LOG(2,
                "INF:CMediaSession::OnSessionData stmid[%d] OnRecvLoginRep sessionid[%d] channelid[%d] "
                "mediaid[%s] mediatype[%d] result[%d].\n",
                static_cast<int>(stmid), static_cast<int>(sessionId), static_cast<int>(m_channelId),
                m_mediaId.c_str(), static_cast<int>(m_mediaType), static_cast<int>(data[1]));
      m_bSendLoginSide.store(false);
      OnLoginReply(false, data[1] == 0);
      break;
    default:
      break;
  }
}

void CMediaSession::ReadTlvPacket(const uint8_t* data, uint32_t len) {
  if (!m_reader.Parse(data, len)) return;
  uint8_t command = 0;
  if (!m_reader.GetByte(kTagCommand, &command)) return;
  const uint8_t* value = nullptr;
  uint32_t valueLen = 0;
  switch (command) {
    case kCmdAudio:
      if (m_reader.GetBuffer(kTagAudio, &value, &valueLen) && valueLen > 0) OnAudioPacket(value, valueLen);
      break;
    case kCmdVideo:
      if (m_reader.GetBuffer(kTagVideo, &value, &valueLen) && valueLen > 0) OnVideoPacket(value, valueLen);
      break;
    case kCmdData:
      if (m_reader.GetBuffer(kTagData, &value, &valueLen) && valueLen > 0) OnAudioPacket(value, valueLen);
      break;
    case kCmdSendLoginRep:
    case kCmdRecvLoginRep: {
      uint8_t result = 0;
      const bool hasResult = m_reader.GetByte(kTagResult, &result);
      // A reply without a result tag counts as a refusal.
      const bool accepted = hasResult && result == 0;
      const bool sendSide = command == kCmdSendLoginRep;
      AVNET_LOG(2, "INF:CMediaSession::OnSessionData stmid[%d] login reply command[%d] mediaid[%s] result[%d].\n",
                static_cast<int>(stmid), static_cast<int>(command), m_mediaId.c_str(),
                hasResult ? static_cast<int>(result) : -1);
      OnLoginReply(sendSide, accepted);
      if (sendSide) {
        if (nerova::IKvpAv* av = m_pKvpAv.load()) {
          // The platform learns the actual outcome: a refusal is not
          // reported as a successful start (-1: the reply held no result).
          const int32_t reported = accepted ? 0 : (hasResult ? static_cast<int32_t>(result) : -1);
          std::string streamId;
          uint8_t sendFlag = 0;
          {
            // Copied under the lock so that text and flag belong together, then released before
            // the platform is called.
            WBASELIB::WAutoLock guard(&m_infoLock);
            streamId = m_loginText1;
            sendFlag = m_sendFlag;
          }
          av->ReplyMediaSend(reported, streamId.c_str(), sendFlag != 0 ? 1 : 0);
        }
      }
      break;
    }
    default:
      break;
  }
}

void CMediaSession::Stop() {
  AVNET_LOG(2, "Stop stmid=%d, sessionid=%d", static_cast<int>(stmid), static_cast<int>(GetSessionId()));
  const uint16_t sessionId = GetSessionId();
  // The logout needs a session to travel on, so it is written before the base class stops. The
  // side of the login decides its kind, and the receiving side sends it kRecvLogoutRepeat times.
  if (m_bLogined.load() && sessionId != 0) {
    if (m_bSendLoginSide.load()) {
      m_writer.WriteLogout(true, sessionId);
    } else {
      for (int i = 0; i < kRecvLogoutRepeat; ++i) m_writer.WriteLogout(false, sessionId);
    }
  }
  CBaseSession::Stop();
  // Cleared only once the session is closed and no handler runs any more: a
  // login reply handled while stopping would otherwise set the flag again,
  // and the next session would take itself for logged in and never log in.
  m_bLogined.store(false);
  // Forgets the last attempt, so its time no longer counts against the next session's first login.
  m_lastLoginAttempt.store(0);
}

}  // namespace wmultiavmp
