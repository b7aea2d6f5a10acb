// Session connector: the session request/response exchange with the
// addresses of an address link, best first.
#include "wnetwork/netaddr.h"
#include "sessionmanager/sessionconnector.h"

#include <errno.h>

#include "connectorbase.h"
#include "framework/memoryallocator.h"
#include "framework/modulelog.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/wnetwork.h"

// A worker thread turns an address link into either one accepted session or one failure notice.
// Start records the parameters and launches the thread, whose entry ThreadProcEx calls Run; Run
// parses the link, has the selector fill the caller's candidate list round by round, and gives
// each entry to TryCandidate. Results leave through notify_, so Init has to come before Start. The
// worker reads the member fields without a lock, which is why they change only while no worker is
// running.
#define CONNECTOR_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

namespace WNET_NETWORK {

uint16_t AddrMaskForSessionType(uint32_t sessionType) {
  switch (sessionType) {
    case 0:
      return ADDR_TYPE_TCP;
    case 1:
      return ADDR_TYPE_TCP | ADDR_TYPE_UDP | ADDR_TYPE_KCP;
    case 2:
      return ADDR_TYPE_TCP | ADDR_TYPE_KCP;
    default:
      return ADDR_TYPE_TCP | ADDR_TYPE_UDP;
  }
}

CSessionConnector::~CSessionConnector() { Stop(); }

int CSessionConnector::Init(CGlobalConfig* context, IConnectorNotify* notify) {
  ConnectorContext ctx;
  if (!ConnectorContextFrom(context, &ctx)) return 0;
  return Init(&ctx, notify);
}

// The context is copied, so the caller's struct need not outlive the call. A null notify is
// accepted here, but Run then ends without trying an address.
int CSessionConnector::Init(const ConnectorContext* context, IConnectorNotify* notify) {
  if (context == nullptr) return 0;
  ctx_ = *context;
  notify_ = notify;
  return 1;
}

int CSessionConnector::Start(const char* addrLink, std::vector<ServerAddrEntry>* candidates, uint32_t sessionType,
                             uint16_t appId, uint16_t sessionId, uint32_t udpSock, bool shareTcp) {
  // Checked before Stop, so a call with null arguments leaves an attempt already in progress
  // untouched.
  if (addrLink == nullptr || candidates == nullptr) return 0;
  Stop();
  addrLink_ = addrLink;
  // The vector stays the caller's and is cleared and refilled from the worker thread, so it has to
  // outlive that thread.
  candidates_ = candidates;
  sessionType_ = sessionType;
  appId_ = appId;
  sessionId_ = sessionId;
  udpSock_ = udpSock;
  shareTcp_ = shareTcp;
  // Set before the thread exists: a worker that finishes at once writes false, and setting true
  // afterwards would overwrite that.
  alive_ = true;
  if (!StartThread()) {
    alive_ = false;
    CONNECTOR_LOG("CSessionConnector thread start failed. addr:%s, appid:%d session:%d err:%d", addrLink_.c_str(),
                  appId_, sessionId_, errno);
    return 0;
  }
  return 1;
}

void CSessionConnector::Stop() {
  StopLinkThread(this, alive_, ctx_.network);
  alive_ = false;
}

uint32_t CSessionConnector::ThreadProcEx() {
  Run();
  // Runs after every way out of Run, and before alive_ reports the worker as finished.
  DrainLinkRecords(this, ctx_.network);
  alive_ = false;
  return 0;
}

void CSessionConnector::Run() {
  if (notify_ == nullptr) return;
  std::vector<ServerAddrItem> parsed;
  // The null tests come first, so Parse is reached only with a selector. A link that fails to
  // parse is reported just like a connection failure.
  if (ctx_.selector == nullptr || ctx_.network == nullptr || ctx_.writer == nullptr ||
      !ctx_.selector->Parse(addrLink_.c_str(), AddrMaskForSessionType(sessionType_), &parsed)) {
    notify_->OnConnectFailed();
    return;
  }
  candidates_->clear();
  ctx_.selector->Select(parsed, candidates_, false);
  // Each round tries the selected addresses and then strikes them from parsed. With five parsed
  // addresses and two selected, two failures leave three for the next Select. This shrinking is
  // what brings the loop to an end.
  while (!candidates_->empty()) {
    // A snapshot, so the round and the removal below do not depend on the shared list staying
    // unchanged.
    const std::vector<ServerAddrEntry> tried = *candidates_;
    for (const ServerAddrEntry& entry : tried) {
      if (IsStopping()) return;
      const int r = TryCandidate(entry);
      if (r != 0) return;  // connected (the session was told) or stopped
    }
    for (auto it = parsed.begin(); it != parsed.end();) {
      bool wasTried = false;
      for (const ServerAddrEntry& e : tried) wasTried = wasTried || (e.ip == it->ip && e.port == it->port &&
                                                                      e.addrType == it->addrType);
      it = wasTried ? parsed.erase(it) : it + 1;
    }
    // After total failure the caller's list is therefore empty, while a successful connection
    // returns earlier and leaves the current round's entries in it.
    candidates_->clear();
    if (parsed.empty() || IsStopping()) break;
    ctx_.selector->Select(parsed, candidates_, false);
  }
  // A requested stop is not reported as a failure.
  if (!IsStopping()) notify_->OnConnectFailed();
}

// Returns 1 when connected, 0 to go on with the next address, and -1 when stopped during the
// exchange.
int CSessionConnector::TryCandidate(const ServerAddrEntry& entry) {
  IWBuffer* request = ctx_.writer->MakeSessionReq(appId_, sessionId_, static_cast<uint8_t>(sessionType_));
  if (request == nullptr) return 0;
  bool accepted = false;
  security_ = nullptr;
  auto onTcpConnected = [&](uint32_t sock) {
    CONNECTOR_LOG(
        "connect server item success,local sessionid = %d,sessiontype = %d,addrtype = %d,sock = %d,server ip = "
        "%s,server port = %d",
        sessionId_, static_cast<int>(sessionType_), entry.addrType, static_cast<int>(sock),
        WNET_IpText(entry.ip).c_str(), entry.port);
  };
  // A refusal or an unknown security type also counts as decided, so the exchange ends there with
  // accepted still false. The peer's values are stored only on acceptance.
  auto onReply = [&](const SessionRepPacket& rep, WNET_EVENT* ev) {
    ISessionSecurity* security = GetSecurityByType(rep.securityType);
    if (rep.result == kSessionRepAccepted && security != nullptr) {
      security_ = security;
      version_ = rep.head.version;
      securityType_ = rep.securityType;
      peerSessionId_ = rep.responderSessionId;
      localIp_ = ev->localIp;
      localPort_ = ev->localPort;
      accepted = true;
    }
    return LinkReply::Decided;
  };
  const LinkExchange link = ExchangeOnLink(this, ctx_, entry, udpSock_, sessionId_, request, candidateMs_,
                                           kConnectWaitStepMs, onTcpConnected, onReply);
  request->Release();
  const uint32_t sock = link.sock;
  // Without a socket there is nothing to close. Zero is returned even if a stop came in; Run
  // checks for that before the next address.
  if (sock == 0) {
    CONNECTOR_LOG("Create sock failed,addrtype = %d,server ip = %s,server port = %d,error = %d.", entry.addrType,
                  WNET_IpText(entry.ip).c_str(), entry.port, static_cast<int>(link.error));
    return 0;
  }

  // A stop outranks an acceptance: the socket is then closed below instead of being handed to the
  // session.
  if (accepted && !link.stopped) {
    CONNECTOR_LOG(
        "connect server item success,local sessionid = %d,sessiontype = %d,addrtype = %d,sock = %d,server port = %d",
        sessionId_, static_cast<int>(sessionType_), entry.addrType, static_cast<int>(sock), entry.port);
    notify_->OnConnected(entry, security_, version_, securityType_, peerSessionId_, sock, localIp_, localPort_);
    return 1;
  }
  CONNECTOR_LOG(
      "Failed to connect server item,local sessionid = %d,sessiontype = %d,addrtype = %d,sock = %d,server ip = "
      "%s,server port = %d",
      sessionId_, static_cast<int>(sessionType_), entry.addrType, static_cast<int>(sock),
      WNET_IpText(entry.ip).c_str(), entry.port);
  CloseLinkSock(ctx_, sock, link.tcp, udpSock_);
  return link.stopped ? -1 : 0;
}

}  // namespace WNET_NETWORK
