#pragma once
// The gateway meeting tunnel (tunnel type 2): joins a meeting by logging the
// second connection in to the older meeting gateway with the meeting's
// identity; the login result is the join result and the logout the leave.
// Its connection's reconnection is reported through the platform login
// object, so the bridge sees both tunnels' reconnection on one notify list.
//
// Threads: JoinMeeting and LeaveMeeting on the caller's thread, listener
// calls on the connection's thread. The join-pending flag and the state
// change together under one mutex, never held while anything outside is
// called.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "onlinemanager/kvpconnection.h"
#include "onlinemanager/notifierlist.h"
#include "onlinemanager/onlinemanager.h"

namespace onlinemanager {

// Gateway tunnel states.
enum : int32_t {
  kGwNotJoined = 0,
  kGwJoining = 1,  // also while reconnecting
  kGwJoined = 2,
};

class GwConnectionImp : public IGwConnection, public nerova::IKvpConnectionListener {
 public:
  // connection: address of the online manager's gateway-connection field,
  // looked at on every use. reconnection: the platform login object's face
  // (not owned).
  GwConnectionImp(nerova::IKvpConnection** connection, IReconnectionNotify* reconnection);
  ~GwConnectionImp() override = default;
  GwConnectionImp(const GwConnectionImp&) = delete;
  GwConnectionImp& operator=(const GwConnectionImp&) = delete;

  // IMeetingTunnel
  void AddNotify(IMeetingTunnelNotify* notify) override { notifiers_.Add(notify); }
  void RemoveNotify(IMeetingTunnelNotify* notify) override { notifiers_.Remove(notify); }
  void ClearNotify() override { notifiers_.Clear(); }
  bool JoinMeeting(const MeetingJoinInfo* info) override;
  bool LeaveMeeting() override;
  bool InitModel() override;
  bool UninitModel() override;

  // nerova::IKvpConnectionListener
  void OnLoginResult(int32_t code, const char* conflictClientGuid, const char* conflictCustomState,
                     const char* conflictExtendInfo) override;
  void OnJoinGroupResult(int32_t) override {}
  void OnLeaveGroupResult(int32_t) override {}
  void OnLogouted(int32_t code) override;
  int32_t OnReconnectStart() override;
  void OnReconnectSucess() override;
  void OnReconnectFailed(int32_t code, const char* conflictClientGuid) override;
  void OnGroupUserJoined(const char* userId) override;
  void OnGroupUserLeaved(const char* userId) override;
  void OnGroupMediaList(const std::vector<std::string>&, const std::vector<nerova::KvpMediaItem>&, bool) override {}

  int32_t GetState() const;
  bool JoinPending() const;

 private:
  nerova::IKvpConnection* Connection() const { return connection_ != nullptr ? *connection_ : nullptr; }

  NotifierList<IMeetingTunnelNotify> notifiers_;
  nerova::IKvpConnection** connection_;
  IReconnectionNotify* reconnection_;
  mutable std::mutex mutex_;  // guards the three members below
  bool joinPending_ = false;
  int32_t state_ = kGwNotJoined;
  // A login result came since the current JoinMeeting began.
  bool resultSinceJoin_ = false;
  const int32_t tunnelType_ = kTunnelGateway;
};

}  // namespace onlinemanager
