#pragma once
// A stand-in service-platform connection, in place until the real platform
// client comes. It plays the gateway login only (login mode 0): a meeting
// join through the stand-in meeting tunnel "logs in" with the join record's
// address link, application id, GUID and user id, and the platform's answers
// (login finished, the join result, send grants for audio "0" and video
// "0".."7", receive replies) are made up locally on the connection's own
// worker thread, never inside the caller's call.
//
// Channel ids are a deterministic mix of (user id, media type, media id), so
// that two clients in one meeting agree on the channel of a stream without a
// server: the publisher's grant and a viewer's receive reply name the same
// channel.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "onlinemanager/kvpconnection.h"
#include "onlinemanager/onlinemanager.h"

namespace onlinemanager {

// The channel id of a stream (never 0). Check codes are always 0.
uint32_t StandinChannelId(const char* userId, uint8_t mediaType, const char* mediaId);

// Media ids the stand-in grants after a join.
inline constexpr const char* kStandinAudioGrantId = "0";
inline constexpr uint32_t kStandinVideoGrantCount = 8;  // video media ids "0".."7"
inline constexpr uint32_t kStandinTickMs = 1000;

class StandinKvpConnection final : public nerova::IKvpConnection, public nerova::IKvpAv {
 public:
  // What the business was asked to do that the stand-in only records.
  struct Counters {
    uint32_t recvRequests = 0;      // RecvMedia with recv set
    uint32_t stopRecvRequests = 0;  // RecvMedia with recv clear
    uint32_t pauses = 0;            // PauseMedia with pause set
    uint32_t resumes = 0;           // PauseMedia with pause clear
    uint32_t sendEnableAnswers = 0;
    uint32_t sendResults = 0;
    uint32_t streamSizes = 0;
    uint32_t ticks = 0;  // ticks the worker ran
  };

  // A new connection holding one reference; its worker thread runs at once.
  // tickMs is the period of the reconnect timer's tick.
  static StandinKvpConnection* Create(uint32_t tickMs = kStandinTickMs);

  // IUnknown: answers IID_IUnknown and nerova::IID_IKvpConnection.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  // The last release stops the worker (bounded wait) and frees the object.
  uint32_t Release() override;

  // nerova::IKvpConnection
  void AddListener(nerova::IKvpConnectionListener* listener) override;
  // Waits until no callback to the listener is running (unless called from
  // inside a callback on the worker thread).
  void RemoveListener(nerova::IKvpConnectionListener* listener) override;
  uint32_t GetStatus() override;
  uint32_t GetLoginMode() override;
  std::string GetServerAddr() override;
  std::string GetAppId() override;
  std::string GetUserId() override;
  std::string GetGuidText() override;
  uint16_t GetMediaAppId() override;
  HRESULT QueryBusiness(REFIID iid, void** out) override;

  // nerova::IKvpAv
  // Setting a listener while logged in hands it the current grants again on
  // the worker thread, so a processor that registers after the join still
  // learns what it may send.
  void SetListener(nerova::IKvpAvListener* listener) override;
  // Answered on the worker thread with a gateway-form receive reply (result
  // 0, the source's channel id, the flag); false when not logged in.
  bool RecvMedia(uint8_t mediaType, const char* mediaId, const char* guid, const char* userId, bool recv,
                 const char* srcUserId) override;
  bool PauseMedia(uint8_t mediaType, const char* mediaId, const char* guid, const char* userId,
                  const char* srcUserId, bool pause) override;
  bool SendEnableRsp(uint8_t mediaType, const char* mediaId, const char* guid, const char* userId,
                     bool send) override;
  bool ReportSendResult(int32_t result, const char* streamId, bool send) override;
  bool ReportStreamSize(const char* streamId, uint32_t width, uint32_t height, uint32_t channelType,
                        uint32_t reportType) override;

  // The meeting join as the tunnel hands it on: logs in at once (status 2,
  // the login values taken from the record) and queues the platform's
  // answers for the worker. False (nothing changed) for an empty address
  // link or once destroyed.
  bool Join(const MeetingAddress& address, uint32_t userId);
  // Logs out: status 0 at once; "group left" and "logged out" reach the
  // listeners on the worker thread.
  void Leave();
  // The tunnel's notify target; OnJoinMeetingResult is called on the worker.
  void SetTunnelNotify(IMeetingTunnelNotify* notify);
  // Clears it when it is the one set, waiting until no call to it runs.
  void RemoveTunnelNotify(IMeetingTunnelNotify* notify);

  // Stops the worker thread (a bounded wait); afterwards nothing is called
  // any more. Idempotent; the last Release does it too.
  void Destroy();

  Counters GetCounters() const;
  // Whether the caller runs on the worker thread (for checks in tests).
  bool OnWorkerThread() const;
  bool WorkerRunning() const;

  struct Core;

 private:
  explicit StandinKvpConnection(uint32_t tickMs);
  ~StandinKvpConnection();

  std::atomic<uint32_t> refs_{1};
  std::shared_ptr<Core> core_;
};

// The stand-in meeting tunnel of one mode: it drives the connection it was
// made with (holding a reference to it).
class StandinMeetingTunnel final : public IMeetingTunnel {
 public:
  StandinMeetingTunnel(StandinKvpConnection* connection, uint32_t mode);
  ~StandinMeetingTunnel() override;
  StandinMeetingTunnel(const StandinMeetingTunnel&) = delete;
  StandinMeetingTunnel& operator=(const StandinMeetingTunnel&) = delete;

  void SetNotify(IMeetingTunnelNotify* notify) override;
  void RemoveNotify(IMeetingTunnelNotify* notify) override;
  int JoinMeeting(const MeetingAddress& address) override;
  int JoinMeeting(const MeetingJoinInfo& info) override;
  void LeaveMeeting() override;

  uint32_t Mode() const { return mode_; }

 private:
  StandinKvpConnection* connection_;
  uint32_t mode_;
};

}  // namespace onlinemanager
