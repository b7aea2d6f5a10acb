#pragma once
// The service-platform connection: one logged-in session to the platform
// (JSON messages) or to the older meeting gateway (XML commands), run on the
// media transport's executor threads. It owns the access-point query and the
// stream, online and text-message businesses and routes their messages.
//
// Threads: public operations run on the caller's thread, OnAccessResult on
// the access-query thread, session events, data and the reconnect tick on the
// executor thread that owns the session, OnTimer on the timer thread.
//
// Locks, outermost first:
//   1. listenerLock_ (recursive): the listener and extra-handler sets; held
//      while listeners and extra handlers are called.
//   2. stateMu_ (recursive): status, flags, stored strings, the reconnect
//      state and the queue of status events. It is innermost: while it is
//      held nothing calls a listener, a business, the access query, or waits
//      for another thread (closing a session may wait for the executor
//      thread, so sessions are closed and stopped only without it).
// Status changes are made under stateMu_ from whatever thread they come; the
// events they raise are queued there in order and delivered after the lock
// is released, by one thread at a time (a thread finding another delivering
// leaves its events to it), so events keep the order of the changes.
#include <rapidjson/fwd.h>

#include <atomic>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/frameunknown.h"
#include "framework/timermanager.h"
#include "framework/wlock.h"
#include "onlinemanager/kvpconnection.h"
#include "wmultiavmp/basesession.h"
#include "wmultiavmp/mediainterfaces.h"

class TiXmlElement;
namespace monitor {
struct IMonitor;
}

// The framework timer service's one-operation callback: OnTimer(timer id)
// once per period on the timer thread until the timer is freed.
struct IWTimer : public IKvTimerCallback {
  virtual int32_t OnTimer(uint32_t timerId) = 0;
  int32_t OnTimerOut(uint32_t timerId, const KvTimerNotify&) override { return OnTimer(timerId); }
};

namespace kvp_port {

class AccessQueryThread;
class AvBusinessImpl;
class OnlineBusinessImpl;
class TMsgBusinessImpl;

// Connection status; the names are the status texts of the log.
enum KvpConnStatus : int32_t {
  CONN_STATUS_UNCONNECT = 0,
  CONN_STATUS_ACCESSQUERYING = 1,
  CONN_STATUS_CP_CONNECTING = 2,
  CONN_STATUS_CP_CONNECTED = 3,
  CONN_STATUS_LOGINED = 4,
  CONN_STATUS_GROUPJOING = 5,
  CONN_STATUS_GROUPJOINED = 6,
};

// Configuration keys: the reconnect tick's period in ms (default 1000, at
// least 10) and the access-point URL used when Login gets an empty address.
inline constexpr const char* kTickMsKey = "kvp.connection.tickms";
inline constexpr const char* kAccessUrlKey = "kvp.access.url";
inline constexpr uint32_t kDefaultTickMs = 1000;
// Session message of the reconnect tick.
inline constexpr uint32_t kTickSessionMsg = 10;

// Platform result to connection code.
int32_t MapPlatformResult(int32_t result);
// The log's name of a status.
const char* StatusName(int32_t status);
// Whether an address is an HTTP URL (case-insensitive "http://" or
// "https://" prefix) rather than an address link.
bool IsHttpAddress(const char* address);
// A copy of a message text (JSON or gateway XML) with the values of tokens,
// check codes and message texts replaced by "***", for the log.
std::string MaskSecrets(const char* data, size_t length);

class KvpConnectionImpl : public nerova::IKvpConnection,
                          public FRAMEWORKSDK::CFrameUnknown,
                          public wmultiavmp::CBaseSession,
                          public IWTimer {
 public:
  KvpConnectionImpl(IUnknown* outer, IComponentFactory* factory);
  ~KvpConnectionImpl() override;

  // The class table's create function of "KvpConnection": E_FAIL without a
  // factory.
  static FRAMEWORKSDK::INonDelegatingUnknown* CreateInstance(IUnknown* outer, IComponentFactory* factory,
                                                             HRESULT* result);

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // nerova::IKvpConnection
  HRESULT AddListener(nerova::IKvpConnectionListener* listener) override;
  HRESULT RemoveListener(nerova::IKvpConnectionListener* listener) override;
  HRESULT Login(const char* serverAddr, nerova::IKvpHttpClient* httpClient, const char* appId, const char* token,
                const char* clientGuid, const char* companyId, const char* userId, const char* mutexType,
                const char* extendInfo, bool forceLogin, bool registeredUser) override;
  HRESULT LoginOldGw(const GUID& meetingGuid, const char* userId, uint32_t checkCode, uint16_t destAppId,
                     const char* serverAddr) override;
  HRESULT Logout() override;
  uint32_t GetStatus() override;
  uint32_t GetServerType() override;
  std::string GetServerAddr() override;
  std::string GetAppId() override;
  std::string GetUserId() override;
  std::string GetGroupId() override;
  uint16_t GetDestAppId() override;
  std::string GetMixerUserId() override;
  int32_t JoinGroup(const char* groupId) override;
  HRESULT LeaveGroup() override;
  HRESULT AddBusiness(nerova::IKvpBusinessBase* business) override;
  HRESULT RemoveBusiness(nerova::IKvpBusinessBase* business) override;
  HRESULT QueryBusiness(REFIID iid, void** out) override;
  HRESULT SendJson(const rapidjson::Document& message) override;
  HRESULT SendData(const uint8_t* data, uint32_t length) override;

  // Gateway XML command (server types 0 and 1): printed compactly and sent
  // as the session payload; refused below status 3.
  HRESULT SendXml(const TiXmlElement& command);

  // The platform address found by the access query (empty: none).
  void OnAccessResult(const std::string& address);

  // Internal status (0-6), for tests and the log.
  int32_t GetInternalStatus();
  uint32_t GetTimerId();
  uint32_t GetTickMs() const { return tickMs_; }
  AccessQueryThread* GetAccessQuery() { return accessQuery_.get(); }
  // Reconnect ticks handled so far.
  uint32_t TickCount() const { return ticks_.load(); }

  // wmultiavmp::CBaseSession
  void OnSessionClosed(uint16_t sessionId) override;
  void OnSessionReconnected(uint16_t sessionId) override;
  void OnSessionReconnecting(uint16_t sessionId) override;
  void OnSessionCreatFailed(uint16_t sessionId) override;
  void OnSessionCreated(uint16_t sessionId) override;
  KvpConnectionImpl* Self() { return this; }
  int OnSessionData(const uint8_t* data, uint32_t len, uint16_t sessionId) override;
  void OnSessionMsg(uint32_t value) override;

  // IWTimer
  int32_t OnTimer(uint32_t timerId) override;

 private:
  // One status event, queued under stateMu_ and delivered after it.
  struct StatusEvent {
    enum Kind : uint8_t {
      kLoginResult,
      kLoginResultOk,
      kLogouted,
      kReconnectFailed,
      kReconnectSuccess,
      kJoinGroupResult,
      kLeaveGroupResult,
      kRejoin,        // join the stored group again after a reconnected login
      kCloseSession,  // stop the session (a failed re-join)
    };
    Kind kind;
    int32_t code = 0;
    std::string text1, text2, text3;
  };

  // One login attempt; true when it started.
  bool DoLogin();
  void DoConnectCp(const std::string& address);
  // Under stateMu_: the status change and the events it raises.
  void ChangeToStatusLocked(int32_t status, int32_t code);
  // The status change, then its events.
  void ChangeToStatus(int32_t status, int32_t code);
  // Delivers the queued events unless another thread is delivering them.
  void DeliverEvents();
  void Deliver(const StatusEvent& event);
  // Sends one JSON message under the send rules. A send the session refuses
  // closes the session (*closed set); with dropOnClose the connection then
  // drops to status 0 with 30, as when the session layer closes it.
  HRESULT SendJsonChecked(const rapidjson::Document& message, bool dropOnClose, bool* closed = nullptr);
  // Sends raw bytes when the status is above 2 and the session is not
  // reconnecting; failures as SendJsonChecked.
  HRESULT SendRaw(const uint8_t* data, uint32_t length, bool dropOnClose, bool* closed = nullptr);
  // Closes the session after a refused send, and drops when asked.
  void OnSendFailed(HRESULT result, bool dropOnClose, bool* closed);
  void SendLoginRequest();
  // Own messages; true when handled.
  bool HandleOwnJson(const std::string& business, int32_t id, const rapidjson::Value& message);
  bool HandleGatewayXml(const TiXmlElement& command);
  // Routes one parsed JSON message; false when nothing took it.
  bool RouteJson(const char* business, int32_t id, const rapidjson::Document& doc);
  void FreeTimer();

  ISessionManager2* SessionManager() const { return global_.m_pSessionManager; }

  // Shared services: the session manager, the timer service and the
  // configuration centre; the session base reaches the session manager here.
  wmultiavmp::CGlobalInterface global_;
  monitor::IMonitor* monitor_ = nullptr;
  uint32_t tickMs_ = kDefaultTickMs;
  std::string defaultAccessUrl_;

  std::recursive_mutex stateMu_;
  int32_t status_ = CONN_STATUS_UNCONNECT;
  uint32_t serverType_ = nerova::KVP_SERVER_CP;
  uint16_t destAppId_ = 1;
  std::string serverAddr_;
  std::string appId_, token_, clientGuid_, companyId_, userId_, mutexType_, extendInfo_;
  uint8_t forceLogin_ = 0;
  uint8_t registeredUser_ = 0;
  uint32_t checkCode_ = 0;
  uint32_t mixerUserId_ = 0;
  std::string groupId_;
  std::string conflictClientGuid_, conflictCustomState_, conflictExtendInfo_;
  uint8_t logoutFlag_ = 0;
  uint8_t reconnecting_ = 0;
  uint8_t hasLoggedIn_ = 0;
  std::atomic<uint8_t> sessionReconnecting_{0};
  nerova::IKvpHttpClient* httpClient_ = nullptr;
  wmultiavmp::CReconnectorState reconnectState_{1};
  std::atomic<uint32_t> timerId_{0};
  std::atomic<uint32_t> ticks_{0};
  std::vector<StatusEvent> events_;
  bool delivering_ = false;
  std::thread::id deliverer_;

  WBASELIB::WLock listenerLock_;
  std::set<nerova::IKvpConnectionListener*> listeners_;
  std::set<nerova::IKvpBusinessBase*> businesses_;

  std::unique_ptr<AccessQueryThread> accessQuery_;
  std::unique_ptr<AvBusinessImpl> av_;
  std::unique_ptr<OnlineBusinessImpl> online_;
  std::unique_ptr<TMsgBusinessImpl> tmsg_;
};

}  // namespace kvp_port
