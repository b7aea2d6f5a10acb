#pragma once
// Restores a session's lost connection: retries the address the session was
// connected on with reconnect requests until the peer answers, refuses, or
// the time budget is spent.
#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/wthread.h"
#include "sessionmanager/serverselector.h"
#include "sessionmanager/sessionconnector.h"
#include "sessionmanager/sessionsecurity.h"

class CGlobalConfig;

namespace WNET_NETWORK {

inline constexpr uint32_t kReconnectDefaultBudgetMs = 45000;
inline constexpr uint32_t kReconnectPauseMs = 5000;

// Implemented by the session; called on the reconnector's thread (see
// IConnectorNotify for the socket and the rule on stopping).
struct IReconnectorNotify {
  virtual void OnReconnected(const ServerAddrEntry& entry, ISessionSecurity* security, uint8_t securityType,
                             uint16_t peerLastRecvSeq, uint32_t sock, uint32_t localIp, uint16_t localPort) = 0;
  virtual void OnReconnectFailed() = 0;

 protected:
  ~IReconnectorNotify() = default;
};

class CSessionReconnector : public WBASELIB::WThread {
 public:
  CSessionReconnector() = default;
  ~CSessionReconnector() override;

  int Init(CGlobalConfig* context, IReconnectorNotify* notify);
  int Init(const ConnectorContext* context, IReconnectorNotify* notify);
  // budgetMs 0 means the default 45000 ms. 0 for a null entry or when the thread cannot start.
  int Start(std::vector<ServerAddrEntry>* candidates, const ServerAddrEntry* entry, uint32_t sessionType,
            uint16_t appId, uint16_t sessionId, uint16_t peerSessionId, uint8_t version, uint8_t securityType,
            uint16_t lastRecvSeq, uint32_t budgetMs, uint32_t udpSock, bool shareTcp);
  void Stop();

  uint32_t ThreadProcEx() override;
  bool IsActive() const { return alive_.load(); }

  // Tests shorten the pause between attempts (5000 ms by default).
  void SetPauseMs(uint32_t ms) { pauseMs_ = ms; }
  // Attempts per pass and the per-attempt interval for a budget.
  static void PlanAttempts(uint32_t budgetMs, uint32_t* attempts, uint32_t* intervalMs);

 private:
  enum class Outcome { Open, Success, Refused };
  // 0 success, -1 refused, -2 failure, -3 no request, 1 stopped.
  int Attempt();
  void Run();

  ConnectorContext ctx_;
  IReconnectorNotify* notify_ = nullptr;
  std::vector<ServerAddrEntry>* candidates_ = nullptr;
  ServerAddrEntry entry_{};
  uint32_t sessionType_ = 0;
  uint16_t appId_ = 0;
  uint16_t sessionId_ = 0;
  uint16_t peerSessionId_ = 0;
  uint8_t version_ = 0;
  uint8_t securityType_ = 0;
  uint16_t lastRecvSeq_ = 0;
  uint32_t budgetMs_ = kReconnectDefaultBudgetMs;
  uint32_t intervalMs_ = 0;
  uint32_t udpSock_ = 0;
  bool shareTcp_ = false;
  uint32_t pauseMs_ = kReconnectPauseMs;
  std::atomic<bool> alive_{false};
  // Result of the attempt.
  ISessionSecurity* security_ = nullptr;
  uint8_t repSecurityType_ = 0;
  uint16_t peerLastRecvSeq_ = 0;
  uint32_t localIp_ = 0;
  uint16_t localPort_ = 0;
};

}  // namespace WNET_NETWORK
