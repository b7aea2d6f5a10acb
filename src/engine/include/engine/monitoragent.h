#pragma once
// The framework's monitor agent: one TCP link to the analysis service. It logs
// in at an access server, follows its redirection to an analysis server,
// authenticates there, keeps the link alive and forwards telemetry reports.
// Its own worker thread reconnects after every failure.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/monitoragentintf.h"
#include "framework/timermanager.h"
#include "framework/wlock.h"
#include "framework/wthread.h"

struct IWNetwork;
struct ISessionManager2;

class MonitorAgent : public IMonitorAgent, public FRAMEWORKSDK::CFrameUnknown, public WBASELIB::WThread {
 public:
  enum State : uint32_t {
    kStopped = 0,
    kConnectingAccess = 1,
    kLoginSent = 2,
    kConnectingServer = 3,
    kAuthSent = 4,
    kOnline = 5,
    kWaitReconnect = 6,
  };
  static constexpr uint32_t kBufferSize = 2048;
  static constexpr uint32_t kMsgSocket = 201;
  static constexpr uint32_t kMsgTimer = 202;

  // Step time-out and reconnect delay, heartbeat period, and the longest
  // server silence accepted while online (ms).
  struct Timings {
    uint32_t stepMs = 10000;
    uint32_t heartbeatMs = 30000;
    uint32_t silenceMs = 90000;
  };

  MonitorAgent(IUnknown* outer, IComponentFactory* factory);
  ~MonitorAgent() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  bool Start(const char* host, uint16_t port, const char* appid, const char* token, const char* userid) override;
  bool Stop() override;
  bool Report(const char* json, const char* name) override;
  void SetComponentProvider(IComponentFactory* factory) override;

  // The factory kept by SetComponentProvider.
  IComponentFactory* ComponentProvider() const;
  uint32_t GetState() const;
  // Takes effect from the next timer armed; set before Start.
  void SetTimings(const Timings& timings);

  uint32_t ThreadProcEx() override;

  // Takes bytes as received on the link (framing and answers), as the worker
  // thread does; for driving the reader without a network.
  void OnReceived(const uint8_t* data, uint32_t len);

 private:
  void Connect();
  void Close();
  void ArmTimer(uint32_t ms);
  void OnTimer();
  void OnSocketEvent(uint32_t sockId);
  void OnData(const uint8_t* data, uint32_t len);
  void OnAnswer(const char* json, uint32_t len);
  bool SendJson(uint32_t msgId, const char* json, uint32_t len);
  void SendLogin(uint32_t msgId);
  uint32_t OpenSocket(uint32_t ip, uint16_t port);
  void CloseSocket();
  void ReleaseComponents();

  mutable WBASELIB::WLock agentLock_;
  // Not counted: the framework object outlives the agent, which is its member.
  IComponentFactory* provider_ = nullptr;
  IWNetwork* network_ = nullptr;
  ISessionManager2* sessionManager_ = nullptr;
  IKvTimerManager* timerManager_ = nullptr;
  std::shared_ptr<IKvTimer> timer_;
  std::string addrLink_;
  std::string appid_;
  std::string token_;
  std::string userid_;
  std::string json_;  // reused text for outgoing messages
  uint32_t sockId_ = 0;
  uint32_t state_ = kStopped;
  uint8_t* sendBuf_ = nullptr;
  uint8_t* recvBuf_ = nullptr;
  uint32_t recvLen_ = 0;
  uint32_t lastAnswerMs_ = 0;
  Timings timings_;
  WBASE_NOTIFY sockNotify_{};
  KvTimerNotify timerNotify_{};
};
