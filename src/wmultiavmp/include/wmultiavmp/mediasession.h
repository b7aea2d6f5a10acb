#pragma once
// The common base of the media sender and the media receiver: one session
// with a media server per published or received stream. It logs in for its
// stream (raw or TLV form, fixed by the platform-login flag), frames outgoing
// payloads through its writer, reads the server's packets and login replies,
// and logs out when stopped.
#include <atomic>
#include <cstdint>
#include <string>

#include "framework/wlock.h"
#include "wmultiavmp/basesession.h"
#include "wmultiavmp/mediaprotocolwriter.h"
#include "wmultiavmp/tlvpacket.h"

namespace avqos_transfer {
class IMonitor;
}
namespace nerova {
class IKvpAv;
}

// Observer of a stream's frames: those a sender takes from its source, those
// a receiver plays. mediaId and srcUserId are the decimal values of the
// stream's texts (the media id cut to its low 8 bits), 0 when empty.
class IMediaDataSink {
 public:
  virtual void OnMediaData(uint8_t mediaType, uint8_t mediaId, const uint8_t* data, uint32_t length,
                           uint64_t srcUserId, void* context) = 0;

 protected:
  virtual ~IMediaDataSink() = default;
};

namespace wmultiavmp {

// Sender sessions run on their own thread, receivers on the executor threads.
inline constexpr uint32_t kMediaSessionModeSender = 1;
inline constexpr uint32_t kMediaSessionModeReceiver = 2;
// Least time between two logins sent by TryLogin.
inline constexpr uint32_t kLoginRetryMs = 2000;
// Times the receive-side logout is sent (the sender sends it once).
inline constexpr int kRecvLogoutRepeat = 3;

class CMediaLinkWatch;

class CMediaSession : public CBaseSession {
 public:
  // monitor may be null; it is referenced until destruction.
  CMediaSession(uint32_t mode, uint32_t sessionType, avqos_transfer::IMonitor* monitor);
  ~CMediaSession() override;

  // Overrides of the session base.
  void Stop() override;
  void OnSessionCreated(uint16_t sessionId) override;
  void OnInitialize() override;
  int OnSessionData(const uint8_t* data, uint32_t len, uint16_t sessionId) override;
  // Each tells the link watch, when one is set, then does the base's work.
  void OnSessionClosed(uint16_t sessionId) override;
  void OnSessionReconnected(uint16_t sessionId) override;
  void OnSessionReconnecting(uint16_t sessionId) override;
  void OnSessionCreatFailed(uint16_t sessionId) override;

  // The processor's watch of its media link (null: none), told when this
  // session's connection breaks and when it works again. Set before the
  // session starts; it must outlive the session.
  void SetLinkWatch(CMediaLinkWatch* watch) { m_pLinkWatch = watch; }
  // Whether a login of this session object was ever accepted.
  bool HasLoggedIn() const { return m_bEverLogined.load(); }

  // Added operations, in this order; all do nothing here.
  virtual void OnDataSinkChanged() {}
  virtual void OnVideoPacket(const uint8_t* data, uint32_t len) {
    (void)data;
    (void)len;
  }
  virtual void OnAudioPacket(const uint8_t* data, uint32_t len) {
    (void)data;
    (void)len;
  }
  // accepted: the last login reply accepted the login.
  virtual void OnLoginResult(bool accepted) { (void)accepted; }
  // Sends the side's login (see SendLogin); called by TryLogin.
  virtual void Login() {}
  // False while the values the login carries are not all known yet; TryLogin
  // then neither logs in nor counts an attempt.
  virtual bool LoginValuesReady() const { return true; }

  // Stores the TLV login texts (stream id, stream token, connection text),
  // the stream server and the send flag. False when text1 or text2 is null.
  bool SetLoginInfo(const char* text1, const char* text2, const char* text3, const char* streamServer,
                    uint8_t sendFlag);
  // Stores the sink and its context, then calls OnDataSinkChanged.
  void SetDataSink(IMediaDataSink* sink, void* context);
  // Calls Login when a session is held, the session is not logged in, the
  // login values are ready and at least 2000 ms passed since the last login
  // attempt.
  void TryLogin();
  // Hands a frame to the data sink, if one is set.
  void NotifyDataSink(const uint8_t* payload, uint32_t len);
  // The audio/video business of the service-platform connection (not owned),
  // to which the result of a send login and the sender's and receiver's
  // picture sizes are reported; may be null (nothing reported).
  void SetKvpAv(nerova::IKvpAv* kvpAv) { m_pKvpAv.store(kvpAv); }

  bool IsLogined() const { return m_bLogined.load(); }
  // True when the last login reply was a send login reply.
  bool IsSendLoginSide() const { return m_bSendLoginSide.load(); }
  std::string GetLoginText1();
  std::string GetLoginText2();
  std::string GetLoginText3();
  std::string GetStreamServer();
  uint8_t GetSendFlag();
  IMediaDataSink* GetDataSink();
  void* GetDataSinkContext();
  avqos_transfer::IMonitor* GetMonitor() const { return m_pMonitor; }
  CMediaProtocolWriter& GetWriter() { return m_writer; }

  // Millisecond clock of the login retry (monotonic, modulo 2^32); tests
  // install a controllable one. Null restores the default.
  using TickSource = uint32_t (*)(void* ctx);
  void SetTickSource(TickSource fn, void* ctx);

  // Set by the owner before StartSession.
  uint32_t stmid = 0;
  uint8_t m_mediaType = 0;          // 0 screen share, 1 audio, 2 video
  std::string m_mediaId = "0";
  std::string m_srcUserId = "0";
  uint32_t m_channelId = 0;         // raw login
  uint32_t m_checkCode = 0;         // raw login

  // From "nerova.trans.audioheader.v1" and "nerova.trans.videoheader.v1".
  bool m_bAudioHeaderV1 = false;
  uint32_t m_nVideoHeaderVer = 0;

 protected:
  // Sends the login of the given side: the TLV login with the login texts
  // in platform login, else the raw login with channel id and check code.
  bool SendLogin(bool sendSide);
  uint32_t NowMs() const;
  // The service-platform business set by SetKvpAv, or null.
  nerova::IKvpAv* GetKvpAv() const { return m_pKvpAv.load(); }
  // The stream's picture size to the service platform (channel 0 sending,
  // 1 receiving): reported when first known and again on every change;
  // an unchanged size is not reported again.
  void ReportStreamSize(uint32_t channel, uint16_t width, uint16_t height);
  // Reports the stop of the stream with the last reported size when one was
  // reported (or always, when `always`), then forgets the size.
  void ReportStreamSizeStopped(uint32_t channel, bool always);

  CMediaProtocolWriter m_writer;
  // Reads incoming TLV packets; used by the owner thread alone.
  CTlvPacket m_reader;
  avqos_transfer::IMonitor* m_pMonitor = nullptr;
  std::atomic<bool> m_bLogined{false};
  std::atomic<bool> m_bSendLoginSide{false};
  std::atomic<uint32_t> m_lastLoginAttempt{0};

 private:
  void ReadRawPacket(const uint8_t* data, uint32_t len, uint16_t sessionId);
  void ReadTlvPacket(const uint8_t* data, uint32_t len);
  void OnLoginReply(bool sendSide, bool accepted);
  // A break of a session that had logged in (a stream never carried is not
  // lost); sessionId must be the current one.
  void LinkDown(uint16_t sessionId);

  CMediaLinkWatch* m_pLinkWatch = nullptr;
  std::atomic<bool> m_bEverLogined{false};

  WBASELIB::WLock m_infoLock;  // login texts, stream server, send flag, sink
  std::string m_loginText1;
  std::string m_loginText2;
  std::string m_loginText3;
  std::string m_streamServer;
  uint8_t m_sendFlag = 0;
  IMediaDataSink* m_pDataSink = nullptr;
  void* m_pSinkContext = nullptr;
  std::atomic<nerova::IKvpAv*> m_pKvpAv{nullptr};
  // The last size reported by ReportStreamSize.
  WBASELIB::WLock m_sizeLock;
  bool m_bSizeReported = false;
  uint16_t m_reportedWidth = 0;
  uint16_t m_reportedHeight = 0;
  TickSource m_tickFn = nullptr;
  void* m_tickCtx = nullptr;
};

}  // namespace wmultiavmp
