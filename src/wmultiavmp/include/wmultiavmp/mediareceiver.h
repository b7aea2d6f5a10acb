#pragma once
// Plays one remote stream (one per source user, media type and media id):
// a media session on the executor threads whose receiving quality-of-service
// client repairs the stream; the repaired frames go, in this system's
// version-1 header form, to the audio device or the video render manager
// under the receiver's render id. A screen-share stream (media type 0) goes
// to the screen-share render manager without quality-of-service processing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "avqostransfer/qosclient.h"
#include "avqostransfer/qospacket.h"
#include "framework/wlock.h"
#include "mediacommon/avdevicecommon.h"
#include "mediacommon/screenrendermanager.h"
#include "wmultiavmp/basesession.h"
#include "wmultiavmp/mediasession.h"

namespace wmultiavmp {

// A first byte of at most 15 marks a version-0 audio header.
inline bool IsAudioHeaderV0(const uint8_t* frame) { return frame[0] <= 15; }
// A first byte of at most 31 marks a version-0 video header.
inline bool IsVideoHeaderV0(const uint8_t* frame) { return frame[0] <= 31; }

// Rewrites the 6-byte version-0 audio header at `header` in place as a
// version-1 header (no extension bytes). The caller keeps the old bytes to
// put them back.
void ConvertAudioHeaderV0(uint8_t* header);
// Writes the version-1 header word (8 bytes, no extension bytes) for the
// 7-byte version-0 video header `v0` into `out`.
void ConvertVideoHeaderV0(const uint8_t* v0, uint8_t* out);

// Render window size as it is sent to the sender: a rectangle of 4096 x 2160
// counts as 4095 x 2159; sizes outside 60..7680 are not sent.
inline constexpr int32_t kWndSizeMin = 60;
inline constexpr int32_t kWndSizeMax = 7680;
inline constexpr uint32_t kWndCheckIntervalMs = 500;
inline constexpr uint32_t kWndRepeatIntervalMs = 5000;
// A connect attempt that yields no session within this time counts as failed.
inline constexpr uint32_t kRecvConnectTimeoutMs = 30000;
// Receive buffers asked for on the session (socket and transport queue).
inline constexpr uint32_t kRecvBufferBytes = 2097152;

class CMediaReceiver : public CMediaSession,
                       public IAVQosMsgCallback,
                       public avqos_transfer::IAVQosSampleCallback,
                       public ICommonDataSink,
                       public IReversedDataCb {
 public:
  // A media session on the executor threads with that session type. The
  // executor threads serve the session manager they were started with, so a
  // receiver on a session manager of its own passes kSessionModeOwnThread and
  // runs on a thread of its own.
  CMediaReceiver(uint32_t sessionType, avqos_transfer::IMonitor* monitor,
                 uint32_t mode = kMediaSessionModeReceiver);
  ~CMediaReceiver() override;
  CMediaReceiver(const CMediaReceiver&) = delete;
  CMediaReceiver& operator=(const CMediaReceiver&) = delete;

  // Binds the render id to the play clock of the source user's group and to
  // this receiver's delay callback; asks for large receive buffers on a video
  // session; keeps the raw login values (not in platform login). The session
  // started before it logs in only from here on, so that its login always
  // carries these values. False without the shared interfaces.
  bool StartRecv(uint32_t channelId, uint32_t checkCode);
  // A new session waits for the next StartRecv before it logs in.
  bool StartSession(uint16_t appId, const char* addrLink, uint32_t udpListenId) override;
  // Logs out and closes, reports the end of the stream size, unbinds the
  // render, destroys the QoS client.
  void Stop() override;
  // Reports the stop of the stream size when a video stream gets paused.
  void SetPause(bool paused);

  // Connect bookkeeping the media processor drives the reconnection by. Times
  // (here and for the window checks) come from the session's tick source.
  void MarkConnectStart();
  void MarkConnectFailed();
  void ResetConnect();
  void CheckConnectTimeout();
  bool IsReconnectFailed();
  bool IsConnecting() const { return m_bConnecting.load(); }

  // Clears the record; true with the QoS client's last report.
  bool GetQosReport(QosReportRecord* out);

  // Where the stream is played: the audio device's source or the render of
  // a render manager. Set by the media processor before StartRecv.
  void SetRenderId(uint32_t renderId) { m_nRenderID = renderId; }
  uint32_t GetRenderId() const { return m_nRenderID; }
  bool IsPaused() const { return m_bPaused.load(); }
  bool HasQosClient() const { return m_pQosClient.load() != nullptr; }

  // IAVQosMsgCallback: control packets of the QoS client go out as video
  // packets; a receiver sends no data units.
  void SendCtrlMsg(const uint8_t* data, uint32_t length, const char* channelId, const char* sessionId) override;
  void SendDataUnit(uint8_t mediaType, const uint8_t* data, uint32_t length, const char* channelId,
                    const char* sessionId) override;

  // IAVQosSampleCallback: repaired frames. Also fed directly by the media
  // processor (a sample as if it came from the network).
  void OnAudioSample(const uint8_t* data, uint32_t length, const char* channelId, const char* sessionId) override;
  void OnVideoSample(const uint8_t* data, uint32_t length, const char* channelId, const char* sessionId) override;
  // The same with the results: 0 handled, 1 audio frame too short,
  // 0x80004005 video frame too short.
  int HandleAudioSample(const uint8_t* data, uint32_t length);
  HRESULT HandleVideoSample(const uint8_t* data, uint32_t length);

  // ICommonDataSink: upstream data of the screen-share viewer.
  HRESULT OnCommonData(void* context, const uint8_t* data, uint32_t length) override;
  // IReversedDataCb: play delay from the device, for the QoS client.
  void OnReversedData(uint32_t timestamp, uint16_t delay) override;

  // Session overrides.
  void OnSessionCreated(uint16_t sessionId) override;
  void OnSessionClosed(uint16_t sessionId) override;
  void OnSessionCreatFailed(uint16_t sessionId) override;
  void OnVideoPacket(const uint8_t* data, uint32_t length) override;
  void OnAudioPacket(const uint8_t* data, uint32_t length) override;
  void OnLoginResult(bool accepted) override;
  void Login() override;

 protected:
  bool LoginValuesReady() const override { return m_bRecvStarted.load(); }

 private:
  void CheckWindow(uint32_t now);
  void DestroyQosClient();
  // The screen-share render manager's own operations, or null.
  IScreenRenderManager* TakeScreenRender();

  uint32_t m_nRenderID = 0;
  // Guards creation and destruction of the QoS client and every use of it
  // outside its own callbacks (which run while the client is alive).
  WBASELIB::WLock m_qosLock;
  std::atomic<avqos_transfer::CAVQosClientR*> m_pQosClient{nullptr};

  // Version-0 video frames are rebuilt here; used by the video sample path
  // alone and grown only for a longer frame.
  std::unique_ptr<uint8_t[]> m_frameBuf;
  uint32_t m_frameBufCap = 0;

  WBASELIB::WLock m_connectLock;
  CReconnectorState m_reconnect{0};
  std::atomic<bool> m_bConnecting{false};
  uint32_t m_connectStart = 0;

  std::atomic<bool> m_bPaused{false};
  // StartRecv gave the login values of the current session (published to
  // the executor thread that logs in), and that session was created.
  std::atomic<bool> m_bRecvStarted{false};
  std::atomic<bool> m_bSessionCreated{false};

  // Window check state (video sample path).
  uint32_t m_wndCheckTime = 0;
  uint32_t m_wndReportTime = 0;
  int16_t m_wndWidth = 0;
  int16_t m_wndHeight = 0;
};

}  // namespace wmultiavmp
