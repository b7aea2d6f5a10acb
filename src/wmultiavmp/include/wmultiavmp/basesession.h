#pragma once
// Base of every client that talks to a server through one numbered session of
// the session manager: it creates the session from an address link, pulls the
// session's events and hands them to virtual handlers, either on its own
// thread (mode 1) or on one of the two process-wide executor threads.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/wnotify.h"
#include "framework/wthread.h"
#include "sessionmanager/sessionevent.h"

struct IConfigCenter;

namespace wmultiavmp {

class CGlobalInterface;

// Thread messages of the media sessions.
inline constexpr uint32_t kSessionMsgEvent = 200;    // events pending, lparam = session id
inline constexpr uint32_t kSessionMsgAdded = 203;    // a session was added to an executor
inline constexpr uint32_t kSessionMsgRemove = 204;   // wake-up for a removal, wparam = session id
inline constexpr uint32_t kSessionMsgPost = 205;     // OnSessionMsg(lparam) on session wparam
inline constexpr uint32_t kSessionMsgIdleDue = 206;  // own thread: work for OnIdle was queued
inline constexpr uint32_t kSessionMsgNetType = 4105; // message id of the network-type notification

// Handlers run on the own thread.
inline constexpr uint32_t kSessionModeOwnThread = 1;
// Session time-out of a platform-login session.
inline constexpr uint32_t kPlatformLoginSessionTimeoutMs = 15000;

class CBaseSession : public WBASELIB::WThread {
 public:
  // mode 1 = own thread, any other value = executor threads; sessionType 0, 1
  // or 2 as the session manager takes it.
  CBaseSession(uint32_t mode, uint32_t sessionType);
  // Unregisters, withdraws the network-type registration and releases the
  // configuration source. Owners call Stop first.
  ~CBaseSession() override;

  // Stores the shared services; without a configuration source the global
  // interface's configuration centre is used. Calls OnInitialize.
  void Initialize(CGlobalInterface* global, IConfigCenter* config = nullptr);
  void SetPlatformLogin(bool on) { m_bPlatformLogin.store(on); }
  bool GetPlatformLogin() const { return m_bPlatformLogin.load(); }

  uint32_t ThreadProcEx() override;

  virtual bool StartSession(uint16_t appId, const char* addrLink, uint32_t udpListenId);
  // CloseSession, then stops the own thread. In executor mode it also waits
  // until no executor thread is running a handler of this object (unless
  // called from that handler), so the object may be destroyed afterwards.
  virtual void Stop();
  // Dispatch of one event; called on the owner thread.
  virtual void ProcessSessionEvent(SESSION_EVENT2* event);
  virtual void OnNetcardTypeChanged(uint32_t netType) { (void)netType; }
  virtual void OnSessionClosed(uint16_t sessionId);
  virtual void OnSessionReconnected(uint16_t sessionId);
  virtual void OnSessionReconnecting(uint16_t sessionId);
  virtual void OnSessionCreatFailed(uint16_t sessionId);
  virtual void OnSessionCreated(uint16_t sessionId);
  virtual void OnSessionSendComplete() {}
  virtual void OnInitialize() {}
  virtual void OnSessionMsg(uint32_t value) { (void)value; }
  virtual int OnSessionData(const uint8_t* data, uint32_t len, uint16_t sessionId) {
    (void)data;
    (void)len;
    (void)sessionId;
    return 0;
  }
  virtual void OnIdle() {}

  // Safe to call with no session and from any thread, including a handler.
  void CloseSession();
  bool CreateSession(uint16_t appId, const char* addrLink, uint32_t udpListenId, const WBASE_NOTIFY* notify);
  void SetNetcardType(uint16_t sessionId, uint32_t netType);

  // The network-type notification's function (WBASE_NOTIFY kind 5): user is
  // the session. Answers true.
  static bool NetTypeNotifyCallback(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* user);

  uint16_t GetSessionId() const { return m_sessionId.load(); }
  uint32_t GetSessionType() const { return m_sessionType; }
  uint32_t GetMode() const { return m_mode; }
  uint32_t GetNetcardType() const { return m_NetcardType.load(); }
  const std::string& GetServerAddr() const { return m_serverAddr; }
  uint16_t GetAppId() const { return m_appId; }
  uint32_t GetUdpListenId() const { return m_udpListenId; }
  WBASELIB::WThread* GetOwnerThread() const { return m_ownerThread.load(); }
  void SetOwnerThread(WBASELIB::WThread* thread) { m_ownerThread.store(thread); }
  CGlobalInterface* GetGlobalInterface() const { return m_pGlobal; }
  IConfigCenter* GetConfigCenter() const { return m_pConfig; }

 protected:
  CGlobalInterface* m_pGlobal = nullptr;
  IConfigCenter* m_pConfig = nullptr;
  uint32_t m_sessionType = 0;
  std::atomic<uint16_t> m_sessionId{0};
  std::atomic<uint32_t> m_NetcardType{0};
  std::string m_serverAddr;
  uint16_t m_appId = 0;
  uint32_t m_udpListenId = 0;
  // The own thread's message wait; changed by the bit-rate estimate on
  // other threads while the thread waits with it.
  std::atomic<uint32_t> m_waitMs{50};
  // Set by the control thread when a grant arrives, read by the session thread.
  std::atomic<bool> m_bPlatformLogin{false};
  uint32_t m_mode = kSessionModeOwnThread;
  WBASE_NOTIFY m_netTypeNotify{};
  std::atomic<WBASELIB::WThread*> m_ownerThread{nullptr};

  // The own thread calls OnIdle on a schedule of its own: when IdleIntervalMs
  // has passed since the last call, whether or not messages came meanwhile,
  // so that a steady stream of events cannot hold the idle work back.
  // Clock of that schedule, milliseconds modulo 2^32.
  virtual uint32_t IdleClockMs();
  // Time from one OnIdle to the next; the own thread's wait by default.
  virtual uint32_t IdleIntervalMs() { return m_waitMs.load(); }
  // Work was queued for OnIdle: the own thread runs it at once, then goes on
  // with its schedule from there (so a shorter interval also takes effect at
  // once instead of after the current wait).
  void WakeIdleSchedule();

 private:
  void WithdrawNetTypeNotify();
  void DispatchPendingEvents(uint16_t sessionId);
  // OnIdle when its time has come; own thread only.
  void RunIdleIfDue();
  // OnIdle now, restarting the schedule; own thread only.
  void RunIdleNow();
  // Own thread only: when OnIdle last ran.
  uint32_t lastIdleMs_ = 0;

  // Held by CreateSession; the own thread passes it before pulling events so
  // that it never sees the events of a session whose id is not stored yet.
  std::recursive_mutex createMu_;
  std::atomic<bool> netTypeRegistered_{false};
};

// Reconnection state kept by owners of sessions beside a session.
class CReconnectorState {
 public:
  static constexpr uint32_t kIdle = 0;
  static constexpr uint32_t kConnecting = 1;
  static constexpr uint32_t kConnected = 2;
  static constexpr uint32_t kFailed = 3;

  explicit CReconnectorState(uint8_t limit) : m_limit(limit) {}
  virtual ~CReconnectorState() = default;

  void Reset();
  void onConnectStart();
  void onConnectEstablished();
  void OnConnectFail();
  bool IsFailed() const;
  bool IsConnected() const { return m_state == kConnected; }
  uint32_t GetState() const { return m_state; }

 private:
  uint32_t m_state = kIdle;
  uint8_t m_limit = 0;
  uint8_t m_established = 0;
};

}  // namespace wmultiavmp
