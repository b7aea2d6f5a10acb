// Session reconnector: resumes a session on the address it was connected on.
#include "wnetwork/netaddr.h"
#include "sessionmanager/sessionreconnector.h"

#include <errno.h>

#include "connectorbase.h"
#include "framework/memoryallocator.h"
#include "framework/modulelog.h"
#include "framework/wtime.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/wnetwork.h"

#define RECONNECTOR_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

namespace WNET_NETWORK {

CSessionReconnector::~CSessionReconnector() {
  // The worker runs on this object's members, so it is stopped before they are destroyed.
  StopLinkThread(this, alive_, ctx_.network);
}

// The context built here lives on the stack; that is enough because the other overload copies the
// struct into ctx_.
int CSessionReconnector::Init(CGlobalConfig* context, IReconnectorNotify* notify) {
  ConnectorContext ctx;
  if (!ConnectorContextFrom(context, &ctx)) return 0;
  return Init(&ctx, notify);
}

int CSessionReconnector::Init(const ConnectorContext* context, IReconnectorNotify* notify) {
  if (context == nullptr) return 0;
  ctx_ = *context;
  // A null notify is accepted here, but Run then returns at once without trying to connect.
  notify_ = notify;
  return 1;
}

// A budget below 20000 ms gives one attempt that gets the whole time. A larger one gives an
// attempt per full 10000 ms and shares the time evenly: 20000 becomes 2 attempts of 10000 ms,
// 45000 becomes 4 of 11250 ms. Either output may be null.
void CSessionReconnector::PlanAttempts(uint32_t budgetMs, uint32_t* attempts, uint32_t* intervalMs) {
  uint32_t n = budgetMs < 20000 ? 1 : budgetMs / 10000;
  if (n == 0) n = 1;
  if (attempts != nullptr) *attempts = n;
  if (intervalMs != nullptr) *intervalMs = budgetMs / n;
}

int CSessionReconnector::Start(std::vector<ServerAddrEntry>* candidates, const ServerAddrEntry* entry,
                               uint32_t sessionType, uint16_t appId, uint16_t sessionId, uint16_t peerSessionId,
                               uint8_t version, uint8_t securityType, uint16_t lastRecvSeq, uint32_t budgetMs,
                               uint32_t udpSock, bool shareTcp) {
  if (entry == nullptr) return 0;
  // The worker reads the fields below without a lock, so an earlier run must end before they are
  // overwritten. A null entry is refused first and leaves that run alone.
  Stop();
  candidates_ = candidates;
  entry_ = *entry;
  sessionType_ = sessionType;
  appId_ = appId;
  sessionId_ = sessionId;
  peerSessionId_ = peerSessionId;
  version_ = version;
  securityType_ = securityType;
  lastRecvSeq_ = lastRecvSeq;
  budgetMs_ = budgetMs == 0 ? kReconnectDefaultBudgetMs : budgetMs;
  udpSock_ = udpSock;
  shareTcp_ = shareTcp;
  RECONNECTOR_LOG(
      "Start Session Reconnector,sessionid = %d,dst sessionid = %d,dst appid = %d,sessiontype = %d,\t\t recv last "
      "seqnum = %d,TimeoutValue = %d.",
      sessionId_, peerSessionId_, appId_, static_cast<int>(sessionType_), lastRecvSeq_, static_cast<int>(budgetMs_));
  // Set before the thread starts because ThreadProcEx clears it at its end; set afterwards, it
  // could overwrite the false of a run that is already over.
  alive_ = true;
  if (!StartThread()) {
    alive_ = false;
    RECONNECTOR_LOG("CSessionReconnector thread start failed. session:%d err:%d", sessionId_, errno);
    return 0;
  }
  return 1;
}

void CSessionReconnector::Stop() {
  if (!IsRunning()) return;
  RECONNECTOR_LOG("Start stoping session reconnector,sessionid = %d.", sessionId_);
  StopLinkThread(this, alive_, ctx_.network);
  alive_ = false;
  RECONNECTOR_LOG("Session reconnector stoped,sessionid = %d.", sessionId_);
}

uint32_t CSessionReconnector::ThreadProcEx() {
  Run();
  // Reached on every way out of Run, including a stop, and done before alive_ reports the end.
  DrainLinkRecords(this, ctx_.network);
  alive_ = false;
  return 0;
}

void CSessionReconnector::Run() {
  if (notify_ == nullptr) return;
  uint32_t attempts = 1;
  PlanAttempts(budgetMs_, &attempts, &intervalMs_);
  const uint32_t start = WBASELIB::GetTickMs();
  auto elapsed = [&]() { return WBASELIB::GetTickMs() - start; };
  int result = -2;
  // One round makes up to the planned number of attempts. If they fail early, for example because
  // no socket could be created, budget is left and another round starts. A refusal or a spent
  // budget leaves the loop and is reported.
  for (;;) {
    if (IsStopping()) return;
    for (uint32_t a = 0; a < attempts; ++a) {
      result = Attempt();
      if (result == 1) return;  // stopped: no report
      if (result == 0 || result == -1) break;
      if (elapsed() < budgetMs_ && Sleep(pauseMs_) == 0) return;
      if (elapsed() >= budgetMs_ || a + 1 == attempts) break;
    }
    if (result == 0) return;
    if (result == -1 || elapsed() >= budgetMs_) break;
  }
  RECONNECTOR_LOG("Reconnect server failed,sessionid = %d,dst sessionid = %d,result = %d.", sessionId_,
                  peerSessionId_, result);
  notify_->OnReconnectFailed();
}

// Returns 0 after a reported success, 1 when stopped, -1 when the peer refused, -2 without a
// socket or a decisive reply, and -3 when no request could be built. Run retries -2 and -3 while
// budget is left, but not -1.
int CSessionReconnector::Attempt() {
  RECONNECTOR_LOG("Start to reconnect server item,sessionid = %d,peer sessionid = %d,server ip = %s,server port = %d.",
                  sessionId_, peerSessionId_, WNET_IpText(entry_.ip).c_str(), entry_.port);
  if (ctx_.writer == nullptr || ctx_.network == nullptr) return -3;
  IWBuffer* request = ctx_.writer->MakeReconnectReq(peerSessionId_, version_, appId_, sessionId_,
                                                    static_cast<uint8_t>(sessionType_), securityType_, lastRecvSeq_);
  if (request == nullptr) return -3;
  Outcome outcome = Outcome::Open;
  security_ = nullptr;
  auto onReply = [&](const SessionRepPacket& rep, WNET_EVENT* ev) {
    // A reply from another session must not decide this attempt, so the exchange goes on waiting.
    if (rep.responderSessionId != peerSessionId_) return LinkReply::Ignore;
    ISessionSecurity* security = GetSecurityByType(rep.securityType);
    if (security == nullptr) return LinkReply::Reached;  // unknown security: ignored
    if (rep.result == kSessionRepAccepted) {
      security_ = security;
      repSecurityType_ = rep.securityType;
      peerLastRecvSeq_ = rep.sequence;
      localIp_ = ev->localIp;
      localPort_ = ev->localPort;
      outcome = Outcome::Success;
    } else {
      outcome = Outcome::Refused;
    }
    return LinkReply::Decided;
  };
  // Short intervals are cut into five steps and longer ones into steps of a second: 3000 ms gives
  // 600, 11250 ms gives 1000.
  const uint32_t step = intervalMs_ < 5000 ? intervalMs_ / 5 : 1000;
  const LinkExchange link =
      ExchangeOnLink(this, ctx_, entry_, udpSock_, sessionId_, request, intervalMs_, step, nullptr, onReply);
  request->Release();
  const uint32_t sock = link.sock;
  if (sock == 0) {
    RECONNECTOR_LOG("Create reconnect sock failed,addrtype = %d,server ip = %s,server port = %d.", entry_.addrType,
                    WNET_IpText(entry_.ip).c_str(), entry_.port);
    return -2;
  }
  const bool stopped = link.stopped;

  // On success the socket is left open and handed to notify_. A success that arrives together with
  // a stop is not reported: it falls through, the link is closed and 1 is returned.
  if (outcome == Outcome::Success && !stopped) {
    RECONNECTOR_LOG(
        "Reconnect succeed,sessionid = %d,last recv seqnum = %d,peer sessionid = %d,last recv seqnum = %d,\t\t\t "
        "sock = %d,addrtype = %d,RemoteIP = %s,RemotePort = %d.",
        sessionId_, lastRecvSeq_, peerSessionId_, peerLastRecvSeq_, static_cast<int>(sock), entry_.addrType,
        WNET_IpText(entry_.ip).c_str(), entry_.port);
    notify_->OnReconnected(entry_, security_, repSecurityType_, peerLastRecvSeq_, sock, localIp_, localPort_);
    return 0;
  }
  RECONNECTOR_LOG("Failed to reconnect server item,sessionid = %d,peer sessionid = %d,server ip = %s,server port = %d.",
                  sessionId_, peerSessionId_, WNET_IpText(entry_.ip).c_str(), entry_.port);
  CloseLinkSock(ctx_, sock, link.tcp, udpSock_);
  if (stopped) return 1;
  return outcome == Outcome::Refused ? -1 : -2;
}

}  // namespace WNET_NETWORK
