#pragma once
// The platform login: logs the client in to and out of the service platform
// over the platform connection, keeps the login state and reports going
// online and offline; carries the connection's reconnection through its
// platform meeting tunnel. It owns the presence object, the platform tunnel
// and the HTTP helper of the access-point query.
//
// Threads: the IPaasOnline operations come on the caller's (bridge's)
// thread, the listener calls on the connection's thread, TriggerNotify's
// notifications on a short-lived thread of their own (joined at the latest
// when the object goes). The state, the property map and the stored login
// parameters are guarded by one mutex, which is never held while a notify
// object, the connection or the presence object is called.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "onlinemanager/httphelper.h"
#include "onlinemanager/jsonserialization.h"
#include "onlinemanager/kvpconnection.h"
#include "onlinemanager/notifierlist.h"
#include "onlinemanager/onlinemanager.h"
#include "onlinemanager/paasloginparam.h"

namespace onlinemanager {

class UserOnlineImp;

// Login states.
enum : int32_t {
  kPaasOffline = 0,
  kPaasLoggingIn = 1,  // also while reconnecting
  kPaasOnline = 2,
};

class PaasOnlineImp : public IPaasOnline, public IReconnectionNotify, public nerova::IKvpConnectionListener {
 public:
  // The platform tunnel: joins a meeting's group over the logged-in
  // platform connection (tunnel type 1) and decides the connection's
  // reconnection.
  class KvpTunnel : public IMeetingTunnel, public nerova::IKvpConnectionListener {
   public:
    KvpTunnel() = default;
    KvpTunnel(const KvpTunnel&) = delete;
    KvpTunnel& operator=(const KvpTunnel&) = delete;

    // IMeetingTunnel
    void AddNotify(IMeetingTunnelNotify* notify) override { notifiers_.Add(notify); }
    void RemoveNotify(IMeetingTunnelNotify* notify) override { notifiers_.Remove(notify); }
    void ClearNotify() override { notifiers_.Clear(); }
    bool JoinMeeting(const MeetingJoinInfo* info) override;
    bool LeaveMeeting() override;
    bool InitModel() override { return true; }
    bool UninitModel() override { return true; }

    // nerova::IKvpConnectionListener
    void OnLoginResult(int32_t, const char*, const char*, const char*) override {}
    void OnJoinGroupResult(int32_t code) override;
    void OnLeaveGroupResult(int32_t code) override;
    void OnLogouted(int32_t) override {}
    int32_t OnReconnectStart() override;
    void OnReconnectSucess() override;
    void OnReconnectFailed(int32_t code, const char* conflictClientGuid) override;
    void OnGroupUserJoined(const char* userId) override;
    void OnGroupUserLeaved(const char* userId) override;
    void OnGroupMediaList(const std::vector<std::string>&, const std::vector<nerova::KvpMediaItem>&,
                          bool) override {}

    bool JoinPending() const { return joinPending_.load(); }

   private:
    friend class PaasOnlineImp;

    NotifierList<IMeetingTunnelNotify> notifiers_;
    std::atomic<PaasOnlineImp*> owner_{nullptr};
    std::atomic<bool> joinPending_{false};
    const int32_t tunnelType_ = kTunnelPlatform;
  };

  // connection: address of the online manager's platform-connection field,
  // looked at on every use. webRequest (may be null) serves the HTTP helper.
  PaasOnlineImp(nerova::IKvpConnection** connection, IUnknown* webRequest);
  ~PaasOnlineImp() override;
  PaasOnlineImp(const PaasOnlineImp&) = delete;
  PaasOnlineImp& operator=(const PaasOnlineImp&) = delete;

  // IPaasOnline
  void AddNotify(IPaasOnlineNotify* notify) override { notifiers_.Add(notify); }
  void RemoveNotify(IPaasOnlineNotify* notify) override { notifiers_.Remove(notify); }
  void ClearNotify() override { notifiers_.Clear(); }
  bool InitModel(IComponentFactory* factory) override;
  bool UninitModel() override;
  bool Login(const PaasLoginParam& param, bool force) override;
  bool Relogin(bool force) override;
  bool Logout() override;
  bool GetConnectProperty(int32_t key, char* buffer, uint32_t size) override;
  bool TriggerNotify() override;
  HRESULT GetUserOnline(IUserOnline** out) override;
  HRESULT GetMeetingTunnel(IMeetingTunnel** out) override;
  void SetReconnectionStrategy(IReconnectionStrategy* strategy) override { strategy_.store(strategy); }

  // IReconnectionNotify: passed on to every notify object.
  void OnReadyReconnect(int32_t tunnelType) override;
  void OnReconnectStart(int32_t tunnelType) override;
  void OnReconnectSucess(int32_t tunnelType) override;
  void OnReconnectFail(int32_t tunnelType, uint32_t code) override;

  // nerova::IKvpConnectionListener
  void OnLoginResult(int32_t code, const char* conflictClientGuid, const char* conflictCustomState,
                     const char* conflictExtendInfo) override;
  void OnJoinGroupResult(int32_t) override {}
  void OnLeaveGroupResult(int32_t) override {}
  void OnLogouted(int32_t code) override;
  int32_t OnReconnectStart() override { return nerova::kKvpReconnectGo; }
  void OnReconnectSucess() override {}
  void OnReconnectFailed(int32_t, const char*) override {}
  void OnGroupUserJoined(const char*) override {}
  void OnGroupUserLeaved(const char*) override {}
  void OnGroupMediaList(const std::vector<std::string>&, const std::vector<nerova::KvpMediaItem>&, bool) override {}

  int32_t GetState() const;
  // The HTTP helper handed to the connection (null when it could not be set
  // up).
  HttpHelper* GetHttpHelper() const { return httpHelper_.get(); }

 private:
  nerova::IKvpConnection* Connection() const { return connection_ != nullptr ? *connection_ : nullptr; }
  void SetState(int32_t state);
  void SetProperty(int32_t key, const char* value);
  // Joins TriggerNotify threads; all of them, or only those that ended.
  void JoinTriggers(bool all);

  NotifierList<IPaasOnlineNotify> notifiers_;
  KvpTunnel tunnel_;
  nerova::IKvpConnection** connection_;
  nerova::IKvpOnline* onlineBusiness_ = nullptr;

  mutable std::mutex mutex_;  // guards the four members below
  int32_t state_ = kPaasOffline;
  PaasLoginParam params_;
  std::shared_ptr<JsonSerialization> serializer_;
  std::map<int32_t, std::string> properties_;

  std::unique_ptr<UserOnlineImp> userOnline_;
  std::atomic<IReconnectionStrategy*> strategy_{nullptr};
  std::unique_ptr<HttpHelper> httpHelper_;

  struct Trigger {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex triggerMutex_;
  std::vector<Trigger> triggers_;
};

}  // namespace onlinemanager
