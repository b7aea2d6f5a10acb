#pragma once
// The service-platform connection as the media processor and the media
// sessions see it: its state and login values, and its audio/video business,
// which tells the client stream by stream whether it may send or receive.
//
// Listener operations are called on the connection's own threads; texts are
// NUL-terminated UTF-8 and valid only during the call.
#include <cstdint>
#include <string>

#include "framework/wtypes.h"

namespace nerova {

inline constexpr GUID IID_IKvpConnection = {0x5e0d1f3a, 0x27c4, 0x4b96, {0x8e, 0x11, 0x6a, 0xd3, 0x40, 0x9c, 0x72, 0x5b}};
// Id of the audio/video business, for IKvpConnection::QueryBusiness.
inline constexpr GUID IID_IKvpAv = {0xa41c6e08, 0x93b7, 0x4f2d, {0xb5, 0x6e, 0x0c, 0x28, 0xd9, 0x17, 0xe4, 0x3a}};

// Public status of a connection.
enum : uint32_t {
  kKvpStatusUnconnected = 0,
  kKvpStatusConnecting = 1,  // access query, connecting, connected
  kKvpStatusLoggedIn = 2,    // also while joining a group
  kKvpStatusGroupJoined = 3,
};

// Login mode of a connection.
enum : uint32_t {
  kKvpLoginGateway = 0,
  kKvpLoginGatewayNewServer = 1,  // gateway login answered with a non-empty "CpVersion"
  kKvpLoginPlatform = 2,
};

// Answers of IKvpConnectionListener::OnReconnectQuery.
enum : int32_t {
  kKvpReconnectNoOpinion = 0,
  kKvpReconnectYes = 1,
  kKvpReconnectStopAndLogout = 2,
};

// Events of the connection, in this order.
class IKvpConnectionListener {
 public:
  // result 0 = success; description and the server's "CpVersion" may be empty.
  virtual void OnLoginResult(int32_t result, const char* description, const char* cpVersion) = 0;
  // Group joined (result 0) or join failed.
  virtual void OnJoinGroupResult(int32_t result) = 0;
  virtual void OnLeaveGroupResult(int32_t result) = 0;
  // Logged out or connection lost after login.
  virtual void OnConnectionLost(int32_t reason) = 0;
  // Whether the connection may log in again: kKvpReconnect*.
  virtual int32_t OnReconnectQuery() = 0;
  virtual void OnReconnected() = 0;
  virtual void OnError(int32_t code, const char* text) = 0;
  // Further notifications of the connection that media does not use.
  virtual void OnNotify1(int32_t code, const char* text) { (void)code, (void)text; }
  virtual void OnNotify2(int32_t code, const char* text) { (void)code, (void)text; }
  virtual void OnNotify3(int32_t code, const char* text) { (void)code, (void)text; }

 protected:
  virtual ~IKvpConnectionListener() = default;
};

// Replies and grants of the audio/video business, in this order.
class IKvpAvListener {
 public:
  // Receive reply, gateway form.
  virtual void OnRecvRep(int32_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId,
                         uint32_t channelId, uint32_t checkCode, bool recv) = 0;
  // Receive reply, stream form.
  virtual void OnRecvStreamRep(int32_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId,
                               bool recv, const char* streamServer, const char* streamId,
                               const char* subscribeToken) = 0;
  // Send enable, gateway form.
  virtual void OnSendEnable(uint8_t mediaType, const char* mediaId, uint32_t channelId, uint32_t checkCode,
                            bool send) = 0;
  // Send request, stream form.
  virtual void OnSendStreamReq(uint8_t mediaType, const char* mediaId, bool send, const char* streamServer,
                               const char* streamId, const char* publishToken) = 0;
  virtual void OnPauseRep(int32_t result, const char* srcUserId, uint8_t mediaType, const char* mediaId,
                          bool pause) = 0;
  // Each tick of the connection's reconnect timer, after its own handling.
  virtual void OnTick() = 0;

 protected:
  virtual ~IKvpAvListener() = default;
};

// The audio/video business of a connection. Owned by the connection: valid
// as long as a reference to the connection is held.
class IKvpAv {
 public:
  // The single listener; null clears it. Once this returns, the old listener
  // is not called any more.
  virtual void SetListener(IKvpAvListener* listener) = 0;
  // Ask to receive (recv true) or stop receiving a stream; true when sent.
  virtual bool RecvMedia(uint8_t mediaType, const char* mediaId, const char* guid, const char* userId, bool recv,
                         const char* srcUserId) = 0;
  // Pause or resume a received stream; nothing is sent in platform login.
  virtual bool PauseMedia(uint8_t mediaType, const char* mediaId, const char* guid, const char* userId,
                          const char* srcUserId, bool pause) = 0;
  // Answer a send enable (gateway form) with the send flag now in force.
  virtual bool SendEnableRsp(uint8_t mediaType, const char* mediaId, const char* guid, const char* userId,
                             bool send) = 0;
  // The result of starting to send a stream; true when sent.
  virtual bool ReportSendResult(int32_t result, const char* streamId, bool send) = 0;
  // A stream's picture size. channelType 0 sending, 1 receiving; reportType
  // 0 first, 1 changed, 2 stopped.
  virtual bool ReportStreamSize(const char* streamId, uint32_t width, uint32_t height, uint32_t channelType,
                                uint32_t reportType) = 0;

 protected:
  virtual ~IKvpAv() = default;
};

class IKvpConnection : public IUnknown {
 public:
  // Listeners are called until RemoveListener returns.
  virtual void AddListener(IKvpConnectionListener* listener) = 0;
  virtual void RemoveListener(IKvpConnectionListener* listener) = 0;
  // kKvpStatus*.
  virtual uint32_t GetStatus() = 0;
  // kKvpLogin*.
  virtual uint32_t GetLoginMode() = 0;
  // The server address text (host or host:port list as the login gave it).
  virtual std::string GetServerAddr() = 0;
  virtual std::string GetAppId() = 0;
  virtual std::string GetUserId() = 0;
  // Lower-case text form of the GUID given to the gateway login.
  virtual std::string GetGuidText() = 0;
  // 1 after a platform login, otherwise the value given to the gateway login.
  virtual uint16_t GetMediaAppId() = 0;
  // A business of the connection by interface id (IID_IKvpAv). The pointer
  // is not reference counted: it lives as long as the connection. E_NOINTERFACE
  // (and null) for an unknown id.
  virtual HRESULT QueryBusiness(REFIID iid, void** out) = 0;
};

}  // namespace nerova
