// Session connector: the session request/response exchange with the
// addresses of an address link, best first.
#include "sessionmanager/sessionconnector.h"

#include <arpa/inet.h>
#include <errno.h>

#include <random>

#include "framework/memoryallocator.h"
#include "framework/modulelog.h"
#include "framework/wnotify.h"
#include "framework/wtime.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/wnetwork.h"

#define CONNECTOR_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

namespace WNET_NETWORK {

std::string ConnectorIpText(uint32_t ip) {
  char text[INET_ADDRSTRLEN] = {0};
  in_addr a;
  a.s_addr = ip;
  if (inet_ntop(AF_INET, &a, text, sizeof(text)) == nullptr) return "0.0.0.0";
  return text;
}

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

uint32_t OpenRandomUdpSock(IWNetwork* network, WBASELIB::WThread* thread, uint32_t* lastError) {
  if (network == nullptr) return 0;
  WBASE_NOTIFY notify{};
  WBASELIB::MakeThreadNotify(thread, &notify, CONNECTOR_MSG_UDP_EVENT);
  std::minstd_rand rng(static_cast<uint32_t>(WBASELIB::GetMonotonicUs()) ^
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thread)));
  const uint32_t r = rng();
  for (uint32_t i = 0; i < kRandomPortTries; ++i) {
    const uint16_t port = static_cast<uint16_t>(kRandomPortBase + (r % 10000) + i);
    errno = 0;
    const uint32_t id = network->CreateUdpSock(0, port, 0, &notify, 0);
    if (id != 0) return id;
    if (lastError != nullptr) *lastError = static_cast<uint32_t>(errno);
  }
  return 0;
}

uint32_t OpenLinkSock(const ConnectorContext& ctx, WBASELIB::WThread* thread, const ServerAddrEntry& entry,
                      uint32_t sessionUdpSock, uint16_t sessionId, uint32_t* lastError) {
  if (ctx.network == nullptr) return 0;
  if (entry.addrType == ADDR_TYPE_TCP) {
    WBASE_NOTIFY notify{};
    WBASELIB::MakeThreadNotify(thread, &notify, CONNECTOR_MSG_TCP_EVENT);
    errno = 0;
    // Time-out 0: an asynchronous connect whose outcome arrives as an event;
    // the caller's own limit bounds the wait.
    const uint32_t sock = ctx.network->ConnectTcpSock(entry.ip, entry.port, 0, &notify, sessionId);
    if (sock == 0 && lastError != nullptr) *lastError = static_cast<uint32_t>(errno);
    return sock;
  }
  if (entry.addrType == ADDR_TYPE_UDP || entry.addrType == ADDR_TYPE_KCP) {
    if (sessionUdpSock != 0) return sessionUdpSock;
    return OpenRandomUdpSock(ctx.network, thread, lastError);
  }
  return 0;
}

void CloseLinkSock(const ConnectorContext& ctx, uint32_t sock, bool tcp, uint32_t sessionUdpSock) {
  if (ctx.network == nullptr || sock == 0) return;
  if (tcp)
    ctx.network->CloseTcpSock(sock);
  else if (sock != sessionUdpSock)
    ctx.network->CloseUdpSock(sock);
}

void ReleaseLinkRecord(IWNetwork* network, WNET_EVENT* event) {
  if (network == nullptr || event == nullptr) return;
  if (event->eventId >= WNET_EVENT_UDP_CLOSED && event->eventId < WNET_EVENT_PING_RESULT)
    network->ReleaseUdpEvent(event->sockId, event);
  else
    network->ReleaseTcpEvent(event->sockId, event);
}

bool RunLinkExchange(WBASELIB::WThread* thread, IWNetwork* network, uint32_t sock, bool tcp, uint32_t limitMs,
                     uint32_t stepMs, const std::function<bool(WNET_EVENT*)>& judge,
                     const std::function<void()>& resend) {
  const uint32_t start = WBASELIB::GetTickMs();
  uint32_t lastSend = start;
  if (stepMs == 0) stepMs = 1;
  for (;;) {
    if (thread->IsStopping()) return true;
    WBASE_MSG msg{};
    const uint32_t r = thread->GetMsg(stepMs, &msg);
    if (r == WBASELIB::WTHREAD_GETMSG_STOP) return true;
    bool decided = false;
    if (r == WBASELIB::WTHREAD_GETMSG_OK) {
          if (msg.id == WBASELIB::WTHREAD_MSG_STOP) return true;
      const uint32_t wanted = tcp ? CONNECTOR_MSG_TCP_EVENT : CONNECTOR_MSG_UDP_EVENT;
      if (msg.id == wanted && static_cast<uint32_t>(msg.lParam) == sock) {
        // Events after the outcome stay queued on the socket for the session.
        while (!decided) {
          WNET_EVENT* ev = tcp ? network->PopTcpEvent(sock, 0) : network->PopUdpEvent(sock, 0);
          if (ev == nullptr) break;
          decided = judge(ev);
          if (tcp)
            network->ReleaseTcpEvent(sock, ev);
          else
            network->ReleaseUdpEvent(sock, ev);
        }
      } else if (msg.id == CONNECTOR_MSG_EVENT_RECORD) {
        WNET_EVENT* ev = reinterpret_cast<WNET_EVENT*>(static_cast<uintptr_t>(msg.wParam));
        IWBuffer* buffer = reinterpret_cast<IWBuffer*>(static_cast<uintptr_t>(msg.lParam));
        if (ev != nullptr && ev->sockId == sock) decided = judge(ev);
        ReleaseLinkRecord(network, ev);
        if (buffer != nullptr) buffer->Release();
      }
    }
    if (decided) return false;
    const uint32_t now = WBASELIB::GetTickMs();
    if (now - start >= limitMs) return false;
    if (!tcp && now - lastSend >= stepMs) {
      resend();
      lastSend = now;
    }
  }
}

void DrainLinkRecords(WBASELIB::WThread* thread, IWNetwork* network) {
  WBASE_MSG msg{};
  while (thread->PeekMsg(&msg)) {
    if (msg.id != CONNECTOR_MSG_EVENT_RECORD) continue;
    ReleaseLinkRecord(network, reinterpret_cast<WNET_EVENT*>(static_cast<uintptr_t>(msg.wParam)));
    IWBuffer* buffer = reinterpret_cast<IWBuffer*>(static_cast<uintptr_t>(msg.lParam));
    if (buffer != nullptr) buffer->Release();
  }
}

CSessionConnector::~CSessionConnector() { Stop(); }

int CSessionConnector::Init(CGlobalConfig* context, IConnectorNotify* notify) {
  if (context == nullptr) return 0;
  ConnectorContext ctx;
  ctx.network = context->network;
  ctx.writer = context->msgWriter;
  ctx.selector = context->serverSelector;
  return Init(&ctx, notify);
}

int CSessionConnector::Init(const ConnectorContext* context, IConnectorNotify* notify) {
  if (context == nullptr) return 0;
  ctx_ = *context;
  notify_ = notify;
  return 1;
}

int CSessionConnector::Start(const char* addrLink, std::vector<ServerAddrEntry>* candidates, uint32_t sessionType,
                             uint16_t appId, uint16_t sessionId, uint32_t udpSock, bool shareTcp) {
  if (addrLink == nullptr || candidates == nullptr) return 0;
  Stop();
  addrLink_ = addrLink;
  candidates_ = candidates;
  sessionType_ = sessionType;
  appId_ = appId;
  sessionId_ = sessionId;
  udpSock_ = udpSock;
  shareTcp_ = shareTcp;
  alive_ = true;
  if (!StartThread()) {
    alive_ = false;
    CONNECTOR_LOG("CSessionConnector thread start failed. addr:%s, appid:%d session:%d err:%d", addrLink_.c_str(),
                  appId_, sessionId_, errno);
    return 0;
  }
  return 1;
}

void StopLinkThread(WBASELIB::WThread* thread, const std::atomic<bool>& alive, IWNetwork* network) {
  if (!thread->IsRunning()) return;
  thread->SignalStop();
  if (!pthread_equal(thread->GetThreadHandle(), pthread_self())) {
    // Hand-over records still queued must go back before the queue is cleared.
    const uint32_t start = WBASELIB::GetTickMs();
    while (alive.load() && WBASELIB::GetTickMs() - start < 60000) WBASELIB::SleepMs(1);
    DrainLinkRecords(thread, network);
  }
  thread->StopThread();
}

void CSessionConnector::Stop() {
  StopLinkThread(this, alive_, ctx_.network);
  alive_ = false;
}

uint32_t CSessionConnector::ThreadProcEx() {
  Run();
  DrainLinkRecords(this, ctx_.network);
  alive_ = false;
  return 0;
}

void CSessionConnector::Run() {
  if (notify_ == nullptr) return;
  std::vector<ServerAddrItem> parsed;
  if (ctx_.selector == nullptr || ctx_.network == nullptr || ctx_.writer == nullptr ||
      !ctx_.selector->Parse(addrLink_.c_str(), AddrMaskForSessionType(sessionType_), &parsed)) {
    notify_->OnConnectFailed();
    return;
  }
  candidates_->clear();
  ctx_.selector->Select(parsed, candidates_, false);
  while (!candidates_->empty()) {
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
    candidates_->clear();
    if (parsed.empty() || IsStopping()) break;
    ctx_.selector->Select(parsed, candidates_, false);
  }
  if (!IsStopping()) notify_->OnConnectFailed();
}

int CSessionConnector::TryCandidate(const ServerAddrEntry& entry) {
  IWBuffer* request = ctx_.writer->MakeSessionReq(appId_, sessionId_, static_cast<uint8_t>(sessionType_));
  if (request == nullptr) return 0;
  const bool tcp = entry.addrType == ADDR_TYPE_TCP;
  uint32_t error = 0;
  const uint32_t sock = OpenLinkSock(ctx_, this, entry, udpSock_, sessionId_, &error);
  if (sock == 0) {
    CONNECTOR_LOG("Create sock failed,addrtype = %d,server ip = %s,server port = %d,error = %d.", entry.addrType,
                  ConnectorIpText(entry.ip).c_str(), entry.port, static_cast<int>(error));
    request->Release();
    return 0;
  }
  if (tcp)
    ctx_.network->SetTcpSockUserData(sock, sessionId_);
  else
    ctx_.writer->SendBuffer(request, sock, false, entry.ip, entry.port);

  Outcome outcome = Outcome::Open;
  bool reached = false;
  security_ = nullptr;
  auto judge = [&](WNET_EVENT* ev) {
    if (outcome == Outcome::Open) Judge(ev, entry, sock, tcp, request, &outcome, &reached);
    return outcome != Outcome::Open;
  };
  auto resend = [&]() { ctx_.writer->SendBuffer(request, sock, false, entry.ip, entry.port); };
  const bool stopped =
      RunLinkExchange(this, ctx_.network, sock, tcp, candidateMs_, kConnectWaitStepMs, judge, resend);
  request->Release();
  if (!stopped) ctx_.selector->UpdateAbleConnected(entry, reached);

  if (outcome == Outcome::Success && !stopped) {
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
      ConnectorIpText(entry.ip).c_str(), entry.port);
  CloseLinkSock(ctx_, sock, tcp, udpSock_);
  return stopped ? -1 : 0;
}

void CSessionConnector::Judge(WNET_EVENT* ev, const ServerAddrEntry& entry, uint32_t sock, bool tcp,
                              IWBuffer* request, Outcome* outcome, bool* reached) {
  switch (ev->eventId) {
    case WNET_EVENT_TCP_CONNECTED:
      if (tcp) {
        ctx_.writer->SendBuffer(request, sock, true, entry.ip, entry.port);
        *reached = true;
        CONNECTOR_LOG(
            "connect server item success,local sessionid = %d,sessiontype = %d,addrtype = %d,sock = %d,server ip = "
            "%s,server port = %d",
            sessionId_, static_cast<int>(sessionType_), entry.addrType, static_cast<int>(sock),
            ConnectorIpText(entry.ip).c_str(), entry.port);
      }
      return;
    case WNET_EVENT_TCP_CONNECT_FAILED:
    case WNET_EVENT_TCP_CLOSED:
    case WNET_EVENT_UDP_CLOSED:
      *outcome = Outcome::Failed;
      return;
    case WNET_EVENT_TCP_RECV_DATA:
    case WNET_EVENT_UDP_RECV_DATA: {
      SessionRepPacket rep;
      if (ev->data == nullptr || ev->dataLen != kSessionRepLen || !ReadSessionRep(ev->data, ev->dataLen, &rep) ||
          rep.head.dstSessionId != sessionId_) {
        return;
      }
      *reached = true;
      ISessionSecurity* security = GetSecurityByType(rep.securityType);
      if (rep.result == kSessionRepAccepted && security != nullptr) {
        security_ = security;
        version_ = rep.head.version;
        securityType_ = rep.securityType;
        peerSessionId_ = rep.responderSessionId;
        localIp_ = ev->localIp;
        localPort_ = ev->localPort;
        *outcome = Outcome::Success;
      } else {
        *outcome = Outcome::Failed;
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace WNET_NETWORK
