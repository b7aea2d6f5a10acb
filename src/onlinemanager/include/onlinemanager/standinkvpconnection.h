#pragma once
// A stand-in service-platform connection, in place until the real platform
// client comes. It plays the gateway login only (server type
// KVP_SERVER_GW): a meeting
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
    uint32_t recvRequests = 0;      // RecvOperate with recv set
    uint32_t stopRecvRequests = 0;  // RecvOperate with recv clear
    uint32_t pauses = 0;            // PauseRecv with pause set
    uint32_t resumes = 0;           // PauseRecv with pause clear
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
  HRESULT AddListener(nerova::IKvpConnectionListener* listener) override;
  // Waits until no callback to the listener is running (unless called from
  // inside a callback on the worker thread).
  HRESULT RemoveListener(nerova::IKvpConnectionListener* listener) override;
  // The stand-in logs in only through its meeting tunnel: both logins,
  // businesses of others and raw sends are refused (E_NOTIMPL / E_FAIL).
  HRESULT Login(const char* serverAddr, nerova::IKvpHttpClient* httpClient, const char* appId, const char* token,
                const char* clientGuid, const char* companyId, const char* userId, const char* mutexType,
                const char* extendInfo, bool forceLogin, bool registeredUser) override;
  HRESULT LoginOldGw(const GUID& meetingGuid, const char* userId, uint32_t checkCode, uint16_t destAppId,
                     const char* serverAddr) override;
  // As Leave.
  HRESULT Logout() override;
  uint32_t GetStatus() override;
  uint32_t GetServerType() override;
  std::string GetServerAddr() override;
  std::string GetAppId() override;
  std::string GetUserId() override;
  std::string GetGroupId() override;
  uint16_t GetDestAppId() override;
  // Empty: no gateway answers it.
  std::string GetMixerUserId() override;
  // kKvpCodeNotPlatform: a gateway login has no groups to join.
  int32_t JoinGroup(const char* groupId) override;
  HRESULT LeaveGroup() override;
  HRESULT AddBusiness(nerova::IKvpBusinessBase* business) override;
  HRESULT RemoveBusiness(nerova::IKvpBusinessBase* business) override;
  HRESULT QueryBusiness(REFIID iid, void** out) override;
  HRESULT SendJson(const rapidjson::Document& message) override;
  HRESULT SendData(const uint8_t* data, uint32_t length) override;

  // nerova::IKvpAv
  // No platform messages reach the stand-in: never handled.
  int32_t OnJsonMessage(const char* business, int32_t id, const rapidjson::Value& message) override;
  // Setting a listener while logged in hands it the current grants again on
  // the worker thread, so a processor that registers after the join still
  // learns what it may send.
  void SetListener(nerova::IKvpAvListener* listener) override;
  // Answered on the worker thread with a gateway-form receive reply (result
  // 0, the source's channel id, the flag); false when not logged in.
  bool RecvOperate(int32_t mediaType, const char* mediaId, const char* groupId, const char* frontUserId,
                   int32_t recv, const char* srcUserId) override;
  bool PauseRecv(int32_t mediaType, const char* mediaId, const char* meetingGuid, const char* frontUserId,
                 const char* srcUserId, int32_t pause) override;
  bool EnableSend(int32_t mediaType, const char* mediaId, const char* meetingGuid, const char* frontUserId,
                  int32_t send) override;
  bool ReplyMediaSend(int32_t result, const char* streamId, int32_t send) override;
  bool ReportStreamSize(const char* streamId, int32_t width, int32_t height, int32_t channelType,
                        int32_t reportType) override;

  // The meeting join as the tunnel hands it on: logs in at once (status 2,
  // the login values taken from the record) and queues the platform's
  // answers for the worker. False (nothing changed) for an empty address
  // link or once destroyed.
  bool Join(const MeetingJoinInfo& info);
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

// The stand-in meeting tunnel of one type: it drives the connection it was
// made with (holding a reference to it). The connection keeps one notify
// target: AddNotify replaces the one set.
class StandinMeetingTunnel final : public IMeetingTunnel {
 public:
  StandinMeetingTunnel(StandinKvpConnection* connection, int32_t type);
  ~StandinMeetingTunnel() override;
  StandinMeetingTunnel(const StandinMeetingTunnel&) = delete;
  StandinMeetingTunnel& operator=(const StandinMeetingTunnel&) = delete;

  void AddNotify(IMeetingTunnelNotify* notify) override;
  void RemoveNotify(IMeetingTunnelNotify* notify) override;
  void ClearNotify() override;
  // False for null, an empty address link or a destroyed connection.
  bool JoinMeeting(const MeetingJoinInfo* info) override;
  bool LeaveMeeting() override;
  bool InitModel() override { return true; }
  bool UninitModel() override { return true; }

  int32_t Type() const { return type_; }

 private:
  StandinKvpConnection* connection_;
  int32_t type_;
};

}  // namespace onlinemanager
