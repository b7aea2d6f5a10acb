#pragma once
// The app's adaptors over the online manager: the platform login with its
// presence state and reconnection count (PaasOnlineAdaptor), the meeting
// tunnel (MeetingTunnelAdaptor) and the online manager itself
// (PresenceOnlineMgrAdaptor, the conference core's OnlineMgrAdaptor).
// Each link of ConfDataContainerAdaptor -> online manager -> platform login
// -> (user online, meeting tunnel) is made on first use and kept.
//
// Operations run on the main thread. The engine's callbacks reach the
// platform login adaptor's hook methods on the platform connection's thread
// (or TriggerNotify's); each hook updates the adaptor's state (atomics, read
// from any thread) and fires its signal there. Only the custom status after
// a reconnection and the notification at each hundredth failed reconnection
// in a row are posted to the main loop.
//
// Without their engine object every operation with a number result answers
// -1 and the others answer false or do nothing, without calling anything.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/configclient.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/useronlineadaptor.h"
#include "onlinemanager/onlinemanager.h"
#include "platform/reactive/signal.h"

namespace bridge {

// What the platform login adaptor asks of the app shell and the front
// service: whether no user is signed in, whether the user is in a room, and
// whether platform login is enabled for the current server. Asked on any
// thread. The app sets its own at start-up.
class PresenceAppState {
 public:
  virtual ~PresenceAppState() = default;
  virtual bool isLogOut() { return true; }
  virtual bool isOnMeetingRoom() { return false; }
  virtual bool isSupportKVPLogin() { return false; }
};

// Stand-in until the app shell and front service exist: settable answers.
class PresenceAppStateStandIn : public PresenceAppState {
 public:
  std::atomic<bool> logOut{true};  // no user signed in at launch
  std::atomic<bool> onMeetingRoom{false};
  std::atomic<bool> supportKVPLogin{false};
  bool isLogOut() override { return logOut.load(); }
  bool isOnMeetingRoom() override { return onMeetingRoom.load(); }
  bool isSupportKVPLogin() override { return supportKVPLogin.load(); }
};

// The app state the presence adaptors ask; a stand-in until one is set.
std::shared_ptr<PresenceAppState> PresenceAppServices();
void SetPresenceAppServices(std::shared_ptr<PresenceAppState> services);

// Posted to the default notification centre (on the main loop) at each
// hundredth failed reconnection in a row.
inline constexpr const char* kPaasOnlineReconnectFail = "kPaasOnlineReconnectFail";

// What the platform login's callbacks deliver.
class PaasOnlineDelegate {
 public:
  virtual ~PaasOnlineDelegate() = default;
  virtual void OnOnline() {}
  virtual void OnOffline(uint64_t reason) { (void)reason; }
  virtual void OnReadyReconnect() {}
  virtual void OnReconnectStart() {}
  virtual void OnReconnectSucess() {}
  virtual void OnReconnectFail(uint64_t reason) { (void)reason; }
};

// The engine-side callback object: one message per call to its receiver,
// read afresh per call; the tunnel type is not passed on.
class PaasOnlineNotify : public onlinemanager::IPaasOnlineNotify {
 public:
  void setReceiver(std::weak_ptr<PaasOnlineDelegate> receiver);

  void OnReadyReconnect(int32_t tunnelType) override;
  void OnReconnectStart(int32_t tunnelType) override;
  void OnReconnectSucess(int32_t tunnelType) override;
  void OnReconnectFail(int32_t tunnelType, uint32_t code) override;
  void OnOnline() override;
  void OnOffline(uint32_t code) override;

 private:
  std::shared_ptr<PaasOnlineDelegate> Receiver();

  std::mutex mutex_;
  std::weak_ptr<PaasOnlineDelegate> receiver_;
};

// Always lets the platform tunnel reconnect: the presence object never gives
// up by itself.
class ReconnectionStrategy : public onlinemanager::IReconnectionStrategy {
 public:
  int32_t ShouldReconnect() override { return 1; }
};

class MeetingTunnelAdaptor {
 public:
  explicit MeetingTunnelAdaptor(onlinemanager::IMeetingTunnel* meetingTunnel) : meetingTunnel_(meetingTunnel) {}
  static std::shared_ptr<MeetingTunnelAdaptor> initWithMeetingTunnel(onlinemanager::IMeetingTunnel* meetingTunnel) {
    return std::make_shared<MeetingTunnelAdaptor>(meetingTunnel);
  }
  onlinemanager::IMeetingTunnel* meetingTunnel() const { return meetingTunnel_.load(); }
  void detachEngine() { meetingTunnel_.store(nullptr); }
  // Leaves the meeting group joined through the tunnel.
  void leaveMeeting();

 private:
  std::atomic<onlinemanager::IMeetingTunnel*> meetingTunnel_;
};

class PaasOnlineAdaptor : public PaasOnlineDelegate, public std::enable_shared_from_this<PaasOnlineAdaptor> {
 public:
  // Registers the callback object and the reconnection strategy with the
  // presence object (when there is one).
  static std::shared_ptr<PaasOnlineAdaptor> initWithPaasOnline(onlinemanager::IPaasOnline* paasOnline);
  // Unregisters its callback object from the presence object it still has.
  ~PaasOnlineAdaptor() override;
  PaasOnlineAdaptor(const PaasOnlineAdaptor&) = delete;
  PaasOnlineAdaptor& operator=(const PaasOnlineAdaptor&) = delete;

  onlinemanager::IPaasOnline* paasOnline() const { return paasOnline_.load(); }
  PaasOnlineNotify* p_Notify() { return &notify_; }
  // The engine objects are about to go: this adaptor and the ones it made
  // unregister and forget them.
  void detachEngine();

  // 0 offline, 1 online, 2 reconnecting: as this adaptor last heard.
  uint64_t currentPaasOnlineStatus() const { return currentPaasOnlineStatus_.load(); }
  void setCurrentPaasOnlineStatus(uint64_t status) { currentPaasOnlineStatus_.store(status); }
  // Failed reconnections since the last success, online report or
  // notification.
  int64_t reconnectFailCount() const { return reconnectFailCount_.load(); }
  void setReconnectFailCount(int64_t count) { reconnectFailCount_.store(count); }

  // The engine's answer; false without a presence object.
  bool login(const PaasLoginParamObj& param, bool forceLogin);
  void relogin(bool force);
  void logout();
  void triggerNotify();
  // Appends the connection property's text (0 login state, 1 custom status
  // and 2 device id of the terminal that held the account when a login was
  // refused with 36) to *status; false (an empty text appended) when the
  // presence object does not hold it or it is 256 bytes or longer.
  bool getConnectProperty(uint64_t key, std::string* status);
  // Whether the terminal that held the account is in a meeting.
  bool isOtherAccountInMeeting();
  // Signed in, with platform login enabled, and not online.
  bool isPaasOnlineReconnecting();

  std::shared_ptr<UserOnlineAdaptor> userOnlineAdaptor();
  std::shared_ptr<MeetingTunnelAdaptor> meetingTunnelAdaptor();

  // Handlers: update the state, then fire their signal.
  void OnOnline() override;
  void OnOffline(uint64_t reason) override;
  void OnReadyReconnect() override;
  void OnReconnectStart() override;
  void OnReconnectSucess() override;
  void OnReconnectFail(uint64_t reason) override;

  platform::reactive::Signal<> online;
  platform::reactive::Signal<uint64_t> offline;
  platform::reactive::Signal<> readyReconnect;
  platform::reactive::Signal<> reconnectStart;
  platform::reactive::Signal<> reconnectSucess;
  platform::reactive::Signal<uint64_t> reconnectFail;

  // Failed reconnections in a row that post kPaasOnlineReconnectFail.
  static constexpr int64_t kReconnectFailNotifyCount = 100;

 private:
  explicit PaasOnlineAdaptor(onlinemanager::IPaasOnline* paasOnline) : paasOnline_(paasOnline) {}

  std::atomic<onlinemanager::IPaasOnline*> paasOnline_;
  std::atomic<uint64_t> currentPaasOnlineStatus_{0};
  std::atomic<int64_t> reconnectFailCount_{0};
  // Made on first use on the main thread; the mutex covers the main-loop
  // posts that reach them too.
  std::mutex childrenMutex_;
  std::shared_ptr<UserOnlineAdaptor> userOnlineAdaptor_;
  std::shared_ptr<MeetingTunnelAdaptor> meetingTunnelAdaptor_;
  PaasOnlineNotify notify_;
};

// The conference core's online-manager adaptor.
class PresenceOnlineMgrAdaptor : public OnlineMgrAdaptor {
 public:
  explicit PresenceOnlineMgrAdaptor(onlinemanager::IOnlineManager* onlineMgr) : onlineMgr_(onlineMgr) {}
  static std::shared_ptr<PresenceOnlineMgrAdaptor> initWithOnlineMgr(onlinemanager::IOnlineManager* onlineMgr) {
    return std::make_shared<PresenceOnlineMgrAdaptor>(onlineMgr);
  }

  onlinemanager::IOnlineManager* onlineManager() const override { return onlineMgr_.load(); }
  void detachEngine() override;

  // The engine's result code (0 success, 1 failure); also picks the
  // connection the media processor is given (1 platform, 2 gateway).
  int64_t getMeetingTunnel(int64_t type);
  // Tears the online manager's objects down; the adaptors made so far
  // forget them first. Its result code.
  int64_t destroy();
  std::shared_ptr<PaasOnlineAdaptor> paasOnlineAdaptor();

 private:
  std::atomic<onlinemanager::IOnlineManager*> onlineMgr_;
  std::mutex mutex_;
  std::shared_ptr<PaasOnlineAdaptor> paasOnlineAdaptor_;
};

// Makes ConfDataContainerAdaptor create PresenceOnlineMgrAdaptor.
void InstallPresenceOnlineMgrAdaptor();
// The container's adaptor when it is this one, else null.
std::shared_ptr<PresenceOnlineMgrAdaptor> PresenceOnlineMgr();

}  // namespace bridge
