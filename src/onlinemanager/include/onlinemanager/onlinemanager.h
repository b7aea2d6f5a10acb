#pragma once
// The online manager (component "OnlineManager") and the objects it hands
// out: the platform login with its presence object, and the two meeting
// tunnels through which a meeting's platform group is joined.
//
// Notify objects are called on the thread that caused the event (the
// platform connection's executor thread, or a short-lived thread of
// TriggerNotify) and move to their own threads themselves.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/wtypes.h"
#include "onlinemanager/jsonserialization.h"
#include "onlinemanager/paasloginparam.h"

struct IComponentFactory;

namespace nerova {
class IKvpConnection;
}

namespace onlinemanager {

inline constexpr GUID IID_IOnlineManager = {0x36e271a8, 0x9587, 0x4184, {0xa3, 0x6e, 0x48, 0x16, 0xb3, 0x38, 0x20, 0xaa}};

// Tunnel types.
enum : int32_t {
  kTunnelPlatform = 1,
  kTunnelGateway = 2,
};

// Codes the online manager's objects report besides the connection's.
enum : uint32_t {
  kCodeJoinDropped = 50001,     // a join was pending when the connection dropped
  kCodeForcedOffline = 50002,   // logged out by the platform (connection code 36)
  kCodeReconnectStopped = 50010,
};

// What a meeting join carries.
struct MeetingJoinInfo {
  GUID guid{};              // the meeting's group
  uint32_t userId = 0;      // gateway tunnel
  uint32_t checkCode = 0;   // gateway tunnel
  uint16_t destAppId = 0;   // gateway tunnel: application id of the gateway session
  std::string serverAddr;   // gateway tunnel: the gateway's address link
};

class IMeetingTunnelNotify {
 public:
  // 0 joined; kCodeJoinDropped when the connection dropped first.
  virtual void OnJoinMeetingResult(int32_t code) = 0;
  virtual void OnLeaveMeetingResult(int32_t code) = 0;
  virtual void OnGroupUserJoined(uint32_t userId) = 0;
  virtual void OnGroupUserLeaved(uint32_t userId) = 0;

 protected:
  virtual ~IMeetingTunnelNotify() = default;
};

class IMeetingTunnel {
 public:
  virtual void AddNotify(IMeetingTunnelNotify* notify) = 0;
  virtual void RemoveNotify(IMeetingTunnelNotify* notify) = 0;
  virtual void ClearNotify() = 0;
  // True when the join was started; its result comes as OnJoinMeetingResult.
  virtual bool JoinMeeting(const MeetingJoinInfo* info) = 0;
  virtual bool LeaveMeeting() = 0;
  virtual bool InitModel() = 0;
  virtual bool UninitModel() = 0;

 protected:
  virtual ~IMeetingTunnel() = default;
};

class IGwConnection : public IMeetingTunnel {
 public:
  ~IGwConnection() override = default;
};

// Reconnection of a tunnel's connection; tunnelType kTunnelPlatform or
// kTunnelGateway.
class IReconnectionNotify {
 public:
  virtual void OnReadyReconnect(int32_t tunnelType) = 0;
  virtual void OnReconnectStart(int32_t tunnelType) = 0;
  virtual void OnReconnectSucess(int32_t tunnelType) = 0;
  virtual void OnReconnectFail(int32_t tunnelType, uint32_t code) = 0;

 protected:
  virtual ~IReconnectionNotify() = default;
};

class IPaasOnlineNotify : public IReconnectionNotify {
 public:
  virtual void OnOnline() = 0;
  virtual void OnOffline(uint32_t code) = 0;
};

// Whether a dropped platform connection may log in again.
class IReconnectionStrategy {
 public:
  virtual ~IReconnectionStrategy() = default;
  // 1 go on reconnecting, 2 stop, anything else: not now.
  virtual int32_t ShouldReconnect() = 0;
};

struct UserTerminalInfo {
  std::string mutexTerminal;  // the terminal kind
  int32_t terminalType = 0;
  int32_t status = 0;         // 1 online, 0 offline
  std::string customInfo;
};

// One user's online record.
struct UserOnlineInfo {
  uint32_t userId = 0;
  int32_t status = 0;  // 1 online, 0 offline
  uint64_t terminalHash = 0;
  std::vector<UserTerminalInfo> terminalInfos;
};

class IUserOnlineNotify {
 public:
  virtual void OnUserStatusChanged(const std::vector<uint32_t>& userIds) = 0;
  virtual void OnRefreshUserStatusFinished(uint32_t requestId, int32_t error) = 0;
  virtual void OnInviteIncome(uint32_t inviterId, uint32_t inviteId, const InviteData& data) = 0;
  virtual void OnInviteAccepted(uint32_t userId, uint32_t inviteId) = 0;
  virtual void OnInviteRejected(uint32_t userId, uint32_t inviteId, int32_t reason) = 0;
  virtual void OnAbandonInvite(uint32_t inviterId, uint32_t inviteId, int32_t reason) = 0;
  // Not called by the presence object: a caller binds it as the callback of
  // QueryUserStatus.
  virtual void OnQueryUserStatus(const UserOnlineInfo& info) = 0;

 protected:
  virtual ~IUserOnlineNotify() = default;
};

// Presence and invitations of the logged-in user.
class IUserOnline {
 public:
  virtual void AddNotify(IUserOnlineNotify* notify) = 0;
  virtual void RemoveNotify(IUserOnlineNotify* notify) = 0;
  virtual void ClearNotify() = 0;
  virtual bool QueryUserStatus(const std::vector<uint32_t>& userIds,
                               const std::function<void(const UserOnlineInfo&)>& callback) = 0;
  virtual bool RefreshCompanyUserStatus(uint32_t* requestId) = 0;
  virtual bool RefreshUserStatus(const std::vector<uint32_t>& userIds, uint32_t* requestId) = 0;
  virtual bool SetSelfCustomInfo(const char* info) = 0;
  virtual bool GetSelfCustomInfo(char* buffer, uint32_t size) = 0;
  virtual bool InviteUsers(const std::vector<uint32_t>& userIds, const InviteData& data, uint32_t* inviteId) = 0;
  virtual bool AcceptInvite(uint32_t inviterId, uint32_t inviteId, bool accept) = 0;
  virtual bool RejectAllInvite(uint32_t reason, const std::vector<uint32_t>& keepInviteIds) = 0;
  virtual bool AbandonInvite(uint32_t inviteId, const std::vector<uint32_t>& userIds) = 0;
  virtual ~IUserOnline() = default;
};

// Keys of IPaasOnline::GetConnectProperty.
enum : int32_t {
  kPropertyLoggedIn = 0,             // "true" / "false"
  kPropertyConflictCustomState = 1,  // of the conflicting terminal of a login refused with 36
  kPropertyConflictClientGuid = 2,
};

// The platform login.
class IPaasOnline {
 public:
  virtual void AddNotify(IPaasOnlineNotify* notify) = 0;
  virtual void RemoveNotify(IPaasOnlineNotify* notify) = 0;
  virtual void ClearNotify() = 0;
  virtual bool InitModel(IComponentFactory* factory) = 0;
  virtual bool UninitModel() = 0;
  virtual bool Login(const PaasLoginParam& param, bool force) = 0;
  virtual bool Relogin(bool force) = 0;
  virtual bool Logout() = 0;
  virtual bool GetConnectProperty(int32_t key, char* buffer, uint32_t size) = 0;
  virtual bool TriggerNotify() = 0;
  virtual HRESULT GetUserOnline(IUserOnline** out) = 0;
  virtual HRESULT GetMeetingTunnel(IMeetingTunnel** out) = 0;
  virtual void SetReconnectionStrategy(IReconnectionStrategy* strategy) = 0;

 protected:
  virtual ~IPaasOnline() = default;
};

struct IOnlineManager : public IUnknown {
  // Creates the two connections, the platform login and the gateway tunnel;
  // 0 on success. webRequest serves the access-point query.
  virtual HRESULT Initialize(IUnknown* webRequest) = 0;
  // The connection the chosen tunnel runs on (no reference added).
  virtual HRESULT GetKvpConnectionForAVMP(nerova::IKvpConnection** connection) = 0;
  virtual HRESULT GetPaasOnline(IPaasOnline** paasOnline) = 0;
  // Records the type and hands out that tunnel: 1 the platform tunnel, any
  // other type the gateway tunnel.
  virtual HRESULT GetMeetingTunnel(int32_t type, IMeetingTunnel** tunnel) = 0;
  // Logs out and tears everything down before release.
  virtual HRESULT Destroy() = 0;
};

}  // namespace onlinemanager
