#pragma once
// The service-platform connection and its stream business as the media
// processor sees them: the connection keeps one logged-in session to the
// platform (JSON messages) or to the older meeting gateway (XML commands);
// the stream business publishes and subscribes media. The presence and
// text-message businesses are declared by the platform client above.
//
// Texts are NUL-terminated UTF-8; a text handed to a listener may be null
// when the message lacked it and is valid only during the call. Listener and
// business calls come on the connection's executor thread (the access-query
// thread for a failed access query); receivers move to their own threads.
#include <rapidjson/fwd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/wtypes.h"

namespace nerova {

inline constexpr GUID IID_IKvpConnection = {0xd48ffb2c, 0x3925, 0x4271, {0xba, 0x67, 0x6c, 0x88, 0x93, 0xfc, 0xe3, 0x38}};
inline constexpr GUID IID_IKvpAv = {0x4fc335fc, 0xbf92, 0x449a, {0x93, 0xbc, 0xae, 0x4e, 0x09, 0x81, 0x5d, 0x8e}};

// Public status of a connection (GetStatus).
enum : uint32_t {
  kKvpStatusUnconnected = 0,
  kKvpStatusConnecting = 1,  // access query, session being created, login sent
  kKvpStatusLoggedIn = 2,    // also while a group join is pending
  kKvpStatusGroupJoined = 3,
};

// Server type of a connection (GetServerType).
enum KvpServerType : uint32_t {
  KVP_SERVER_GW = 0,     // meeting gateway, XML commands
  KVP_SERVER_KVPGW = 1,  // gateway whose login reply carried a "CpVersion"; still XML
  KVP_SERVER_CP = 2,     // the service platform, JSON messages
};

// Votes of IKvpConnectionListener::OnReconnectStart.
enum : int32_t {
  kKvpReconnectWait = 0,
  kKvpReconnectGo = 1,
  kKvpReconnectGiveUp = 2,
};

// Codes the connection reports to its listeners and JoinGroup answers.
enum : int32_t {
  kKvpCodeOk = 0,
  kKvpCodeBadGroupId = 1,
  kKvpCodeNotPlatform = 2,
  kKvpCodeNetwork = 30,          // no address, session not started/created/closed, send failed
  kKvpCodeRejoinFailed = 31,
  kKvpCodeNotLoggedIn = 35,
  kKvpCodeForcedLogout = 36,
  kKvpCodeOther = 301,
};

// One published medium of a group member.
struct KvpMediaItem {
  std::string userId;
  int32_t mediaType = -1;
  std::string mediaId;
};

// Base of the businesses and of extra message handlers (AddBusiness).
class IKvpBusinessBase {
 public:
  // A platform message routed here; non-zero when it was handled.
  virtual int32_t OnJsonMessage(const char* business, int32_t id, const rapidjson::Value& message) = 0;

 protected:
  virtual ~IKvpBusinessBase() = default;
};

// Blocking HTTP requests for the access-point query.
class IKvpHttpClient {
 public:
  // The reply body; empty on any failure or after Cancel.
  virtual std::string Post(const char* url, const char* body) = 0;
  virtual std::string Get(const char* url) = 0;
  // Ends a waiting Post or Get early (whatever the URL); answers 0.
  virtual int32_t Cancel(const char* url) = 0;
  virtual ~IKvpHttpClient() = default;
};

// Events of the connection, in this order.
class IKvpConnectionListener {
 public:
  // First login succeeded (code 0, three null texts) or failed (the code and
  // the conflicting login's device, custom state and extend info).
  virtual void OnLoginResult(int32_t code, const char* conflictClientGuid, const char* conflictCustomState,
                             const char* conflictExtendInfo) = 0;
  virtual void OnJoinGroupResult(int32_t code) = 0;
  virtual void OnLeaveGroupResult(int32_t code) = 0;
  // Dropped after Logout (0) or a forced logout (36).
  virtual void OnLogouted(int32_t code) = 0;
  // Each reconnect tick while down: kKvpReconnectWait / Go / GiveUp.
  virtual int32_t OnReconnectStart() = 0;
  // A reconnect attempt logged in again (and rejoined its group).
  virtual void OnReconnectSucess() = 0;
  // A login attempt failed after an earlier successful login.
  virtual void OnReconnectFailed(int32_t code, const char* conflictClientGuid) = 0;
  virtual void OnGroupUserJoined(const char* userId) = 0;
  virtual void OnGroupUserLeaved(const char* userId) = 0;
  virtual void OnGroupMediaList(const std::vector<std::string>& userIds, const std::vector<KvpMediaItem>& items,
                                bool complete) = 0;

 protected:
  virtual ~IKvpConnectionListener() = default;
};

// Replies and requests of the stream business, in this order.
class IKvpAvListener {
 public:
  // Receive reply, gateway form (XML 8704).
  virtual void OnRecvRep(uint32_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId,
                         uint32_t channelId, uint32_t channelCheckCode, bool recv) = 0;
  // Receive reply, stream form (SS 18003, XML 8716).
  virtual void OnRecvOperateRep(uint32_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId,
                                bool recv, const char* streamServer, const char* streamId,
                                const char* subscribeToken) = 0;
  // Send enabled or disabled, gateway form (XML 8705).
  virtual void OnSendEnable(uint8_t mediaType, const char* mediaId, uint32_t channelId, uint32_t channelCheckCode,
                            bool send) = 0;
  // The platform asks to start or stop publishing (SS 18000, XML 18000).
  virtual void OnMediaSendReq(uint8_t mediaType, const char* mediaId, bool send, const char* streamServer,
                              const char* streamId, const char* publishToken) = 0;
  // Pause reply (XML 8708).
  virtual void OnPauseRecvRep(uint8_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId,
                              bool pause) = 0;
  // Once per connection timer tick (1000 ms) while the timer runs.
  virtual void OnTick() = 0;

 protected:
  virtual ~IKvpAvListener() = default;
};

// The stream business. Owned by the connection: valid while it lives.
class IKvpAv : public IKvpBusinessBase {
 public:
  // The single listener; null clears it.
  virtual void SetListener(IKvpAvListener* listener) = 0;
  // A stream's picture size. channelType 0 sending, 1 receiving; reportType
  // 0 first, 1 changed, 2 stopped. True when sent.
  virtual bool ReportStreamSize(const char* streamId, int32_t width, int32_t height, int32_t channelType,
                                int32_t reportType) = 0;
  // Start (recv non-zero) or stop receiving a user's medium; groupId is the
  // meeting GUID text in the gateway dialects. True when sent.
  virtual bool RecvOperate(int32_t mediaType, const char* mediaId, const char* groupId, const char* frontUserId,
                           int32_t recv, const char* srcUserId) = 0;
  // Gateway only: pause or resume a received medium; false on the platform.
  virtual bool PauseRecv(int32_t mediaType, const char* mediaId, const char* meetingGuid, const char* frontUserId,
                         const char* srcUserId, int32_t pause) = 0;
  // Gateway send request (XML 8706), whatever the server type.
  virtual bool EnableSend(int32_t mediaType, const char* mediaId, const char* meetingGuid, const char* frontUserId,
                          int32_t send) = 0;
  // Answer to a publish request. True when sent.
  virtual bool ReplyMediaSend(int32_t result, const char* streamId, int32_t send) = 0;
  ~IKvpAv() override = default;
};

// The connection (component "KvpConnection").
class IKvpConnection : public IUnknown {
 public:
  // E_INVALIDARG for null, else 0.
  virtual HRESULT AddListener(IKvpConnectionListener* listener) = 0;
  virtual HRESULT RemoveListener(IKvpConnectionListener* listener) = 0;
  // Platform login. serverAddr is an address link, an "http://" or
  // "https://" access-point address, or empty for the default access point.
  virtual HRESULT Login(const char* serverAddr, IKvpHttpClient* httpClient, const char* appId, const char* token,
                        const char* clientGuid, const char* companyId, const char* userId, const char* mutexType,
                        const char* extendInfo, bool forceLogin, bool registeredUser) = 0;
  // Gateway login with the meeting's identity.
  virtual HRESULT LoginOldGw(const GUID& meetingGuid, const char* userId, uint32_t checkCode, uint16_t destAppId,
                             const char* serverAddr) = 0;
  // Always 0.
  virtual HRESULT Logout() = 0;
  // kKvpStatus*.
  virtual uint32_t GetStatus() = 0;
  // KvpServerType.
  virtual uint32_t GetServerType() = 0;
  virtual std::string GetServerAddr() = 0;
  virtual std::string GetAppId() = 0;
  virtual std::string GetUserId() = 0;
  // The group joined or being joined; after a gateway login the lower-case
  // text of the meeting GUID.
  virtual std::string GetGroupId() = 0;
  // 1 after a platform login, else the gateway login's application id.
  virtual uint16_t GetDestAppId() = 0;
  // The gateway's "MixerUserID" as decimal text.
  virtual std::string GetMixerUserId() = 0;
  // kKvpCode*: 0 request sent; 1 bad id; 2 not the platform; 30 send
  // failed; 35 not logged in.
  virtual int32_t JoinGroup(const char* groupId) = 0;
  // 0 when the leave request was sent, else E_FAIL.
  virtual HRESULT LeaveGroup() = 0;
  virtual HRESULT AddBusiness(IKvpBusinessBase* business) = 0;
  virtual HRESULT RemoveBusiness(IKvpBusinessBase* business) = 0;
  // The online, stream or text-message business by interface id (no
  // reference added; they live as long as the connection); E_NOTIMPL else.
  virtual HRESULT QueryBusiness(REFIID iid, void** out) = 0;
  // A JSON message (envelope first); 0 or E_FAIL.
  virtual HRESULT SendJson(const rapidjson::Document& message) = 0;
  // Raw session payload (gateway XML); 0 or E_FAIL.
  virtual HRESULT SendData(const uint8_t* data, uint32_t length) = 0;
};

}  // namespace nerova
