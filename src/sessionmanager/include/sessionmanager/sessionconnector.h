#pragma once
// Connects a client session: walks the addresses of an address link in the
// server selector's order, runs the session request/response exchange with
// each over TCP, UDP or KCP (a UDP socket) and tells the session the outcome.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/wthread.h"
#include "sessionmanager/serverselector.h"
#include "sessionmanager/sessionsecurity.h"
#include "wnetwork/netevent.h"

struct IWNetwork;
struct IWBuffer;
class CGlobalConfig;

namespace WNET_NETWORK {

class CMsgWriter;

// Thread messages of connectors and reconnectors.
inline constexpr uint32_t CONNECTOR_MSG_TCP_EVENT = 201;
inline constexpr uint32_t CONNECTOR_MSG_UDP_EVENT = 202;
// A socket event record handed over directly: wParam the WNET_EVENT*,
// lParam an IWBuffer* (or null) released after use.
inline constexpr uint32_t CONNECTOR_MSG_EVENT_RECORD = 203;

inline constexpr uint32_t kConnectCandidateMs = 15000;
inline constexpr uint32_t kConnectWaitStepMs = 1000;
inline constexpr uint16_t kRandomPortBase = 10000;
inline constexpr uint32_t kRandomPortTries = 200;

// Implemented by the session. Called on the connector's thread; the socket
// handed over still announces its events to that thread, so the session
// points its notification at its own owner. The session must not stop or
// delete the connector from inside these calls.
struct IConnectorNotify {
  // security: the singleton for the negotiated type (never released by the receiver).
  virtual void OnConnected(const ServerAddrEntry& entry, ISessionSecurity* security, uint8_t version,
                           uint8_t securityType, uint16_t peerSessionId, uint32_t sock, uint32_t localIp,
                           uint16_t localPort) = 0;
  virtual void OnConnectFailed() = 0;

 protected:
  ~IConnectorNotify() = default;
};

// Address-type mask a session type may use: 0 -> TCP, 1 -> TCP/UDP/KCP,
// 2 -> TCP/KCP, other -> TCP/UDP.
uint16_t AddrMaskForSessionType(uint32_t sessionType);

// What the connector and reconnector need of the shared context.
struct ConnectorContext {
  IWNetwork* network = nullptr;
  CMsgWriter* writer = nullptr;
  CServerSelector* selector = nullptr;
};

class CSessionConnector : public WBASELIB::WThread {
 public:
  CSessionConnector() = default;
  ~CSessionConnector() override;

  // 0 when the context is null, else 1.
  int Init(CGlobalConfig* context, IConnectorNotify* notify);
  int Init(const ConnectorContext* context, IConnectorNotify* notify);
  // 0 for a null link or list or when the thread cannot start, else 1.
  int Start(const char* addrLink, std::vector<ServerAddrEntry>* candidates, uint32_t sessionType, uint16_t appId,
            uint16_t sessionId, uint32_t udpSock, bool shareTcp);
  void Stop();

  uint32_t ThreadProcEx() override;
  // True while the thread body runs (it ends by itself after reporting).
  bool IsActive() const { return alive_.load(); }

  // Tests shorten the per-candidate limit (15000 ms by default).
  void SetCandidateTimeout(uint32_t ms) { candidateMs_ = ms; }

 private:
  // 1 success, 0 failure, -1 stopped.
  int TryCandidate(const ServerAddrEntry& entry);
  void Run();

  ConnectorContext ctx_;
  IConnectorNotify* notify_ = nullptr;
  std::string addrLink_;
  std::vector<ServerAddrEntry>* candidates_ = nullptr;
  uint32_t sessionType_ = 0;
  uint16_t appId_ = 0;
  uint16_t sessionId_ = 0;
  uint32_t udpSock_ = 0;
  bool shareTcp_ = false;
  uint32_t candidateMs_ = kConnectCandidateMs;
  std::atomic<bool> alive_{false};
  // Result of the candidate being tried.
  ISessionSecurity* security_ = nullptr;
  uint8_t version_ = 0;
  uint8_t securityType_ = 0;
  uint16_t peerSessionId_ = 0;
  uint32_t localIp_ = 0;
  uint16_t localPort_ = 0;
};

}  // namespace WNET_NETWORK
