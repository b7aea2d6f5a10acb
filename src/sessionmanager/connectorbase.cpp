// Socket handling and the per-address exchange shared by the session
// connector and the session reconnector.
#include "connectorbase.h"

#include <arpa/inet.h>
#include <errno.h>

#include <random>

#include "framework/memoryallocator.h"
#include "framework/wnotify.h"
#include "framework/wtime.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/wnetwork.h"

namespace WNET_NETWORK {

bool ConnectorContextFrom(CGlobalConfig* config, ConnectorContext* ctx) {
  if (config == nullptr || ctx == nullptr) return false;
  ctx->network = config->network;
  ctx->writer = config->msgWriter;
  ctx->selector = config->serverSelector;
  return true;
}

uint32_t OpenRandomUdpSock(IWNetwork* network, WBASELIB::WThread* thread, uint32_t* lastError) {
  if (network == nullptr) return 0;
  WBASE_NOTIFY notify{};
  WBASELIB::MakeThreadNotify(thread, &notify, CONNECTOR_MSG_UDP_EVENT);
  // Mixing the clock with the thread's address makes threads that start together likely to try
  // different ports.
  std::minstd_rand rng(static_cast<uint32_t>(WBASELIB::GetMonotonicUs()) ^
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(thread)));
  const uint32_t r = rng();
  for (uint32_t i = 0; i < kRandomPortTries; ++i) {
    // With r = 123456 the first try is 10000 + 3456 = 13456, then 13457 and so on. The highest
    // possible port is 10000 + 9999 + 199 = 20198, which fits 16 bits.
    const uint16_t port = static_cast<uint16_t>(kRandomPortBase + (r % 10000) + i);
    // Cleared so that a failure that sets no errno reports 0 and not a leftover from an earlier
    // call.
    errno = 0;
    const uint32_t id = network->CreateUdpSock(0, port, 0, &notify, 0);
    if (id != 0) return id;
    // Each failed try overwrites the last, and a later success does not reset it, so the value
    // means something only when 0 is returned.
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
    // The shared socket outlives this exchange; CloseLinkSock compares against the same id to
    // leave it open.
    if (sessionUdpSock != 0) return sessionUdpSock;
    return OpenRandomUdpSock(ctx.network, thread, lastError);
  }
  // Other address types, such as HTTP, open nothing and leave lastError as it was.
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
  // Relies on the order of the event ids: those from UDP_CLOSED up to, but not including,
  // PING_RESULT go back as UDP records, the rest as TCP.
  if (event->eventId >= WNET_EVENT_UDP_CLOSED && event->eventId < WNET_EVENT_PING_RESULT)
    network->ReleaseUdpEvent(event->sockId, event);
  else
    network->ReleaseTcpEvent(event->sockId, event);
}

// Each round waits at most stepMs for one message, judges it, then checks the limit, so the total
// wait can overrun limitMs by up to about a step. With stepMs 500 and limitMs 3000, a silent UDP
// peer gets resends near 500, 1000 and so on to 2500; at 3000 the limit is tested first and ends
// the wait.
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
      // A notification for another socket, for instance one used for an earlier address, must not
      // decide this exchange.
      if (msg.id == wanted && static_cast<uint32_t>(msg.lParam) == sock) {
        // Events after the outcome stay queued on the socket for the session.
        while (!decided) {
          // Popping goes on until the queue is empty or judge decides, so one notification can
          // cover several records.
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
        // A record for another socket is not judged, but it and its buffer are still released
        // below, because the message handed them over.
        if (ev != nullptr && ev->sockId == sock) decided = judge(ev);
        ReleaseLinkRecord(network, ev);
        if (buffer != nullptr) buffer->Release();
      }
    }
    // Tested before the limit, so a deciding reply that arrives in the last step still counts.
    if (decided) return false;
    const uint32_t now = WBASELIB::GetTickMs();
    // Unsigned subtraction keeps the elapsed time right when the millisecond tick wraps past zero.
    if (now - start >= limitMs) return false;
    if (!tcp && now - lastSend >= stepMs) {
      resend();
      lastSend = now;
    }
  }
}

// Messages with other ids carry no record to return and are simply discarded.
void DrainLinkRecords(WBASELIB::WThread* thread, IWNetwork* network) {
  WBASE_MSG msg{};
  while (thread->PeekMsg(&msg)) {
    if (msg.id != CONNECTOR_MSG_EVENT_RECORD) continue;
    ReleaseLinkRecord(network, reinterpret_cast<WNET_EVENT*>(static_cast<uintptr_t>(msg.wParam)));
    IWBuffer* buffer = reinterpret_cast<IWBuffer*>(static_cast<uintptr_t>(msg.lParam));
    if (buffer != nullptr) buffer->Release();
  }
}

void StopLinkThread(WBASELIB::WThread* thread, const std::atomic<bool>& alive, IWNetwork* network) {
  if (!thread->IsRunning()) return;
  thread->SignalStop();
  // On the thread itself this wait would hold up the very body that has to clear alive, so it is
  // skipped there.
  if (!pthread_equal(thread->GetThreadHandle(), pthread_self())) {
    // Hand-over records still queued must go back before the queue is cleared.
    const uint32_t start = WBASELIB::GetTickMs();
    while (alive.load() && WBASELIB::GetTickMs() - start < 60000) WBASELIB::SleepMs(1);
    DrainLinkRecords(thread, network);
  }
  // Comes after the drain, since clearing the queue first would lose the pointers to the records.
  thread->StopThread();
}

// Opens the socket, then lets RunLinkExchange pump events into judge, which sends the request on
// TCP connect and passes valid replies to onReply. The caller reads the outcome from the returned
// struct and from whatever onReply noted.
LinkExchange ExchangeOnLink(WBASELIB::WThread* thread, const ConnectorContext& ctx, const ServerAddrEntry& entry,
                            uint32_t sessionUdpSock, uint16_t sessionId, IWBuffer* request, uint32_t limitMs,
                            uint32_t stepMs, const std::function<void(uint32_t sock)>& onTcpConnected,
                            const std::function<LinkReply(const SessionRepPacket& rep, WNET_EVENT* ev)>& onReply) {
  LinkExchange link;
  link.tcp = entry.addrType == ADDR_TYPE_TCP;
  link.sock = OpenLinkSock(ctx, thread, entry, sessionUdpSock, sessionId, &link.error);
  if (link.sock == 0) return link;
  const uint32_t sock = link.sock;
  const bool tcp = link.tcp;
  // UDP has no connect event to wait for, so its request goes out now; the TCP one is sent from
  // judge.
  if (tcp)
    ctx.network->SetTcpSockUserData(sock, sessionId);
  else
    ctx.writer->SendBuffer(request, sock, false, entry.ip, entry.port);

  bool decided = false;
  auto judge = [&](WNET_EVENT* ev) {
    if (decided) return true;
    switch (ev->eventId) {
      case WNET_EVENT_TCP_CONNECTED:
        if (tcp) {
          ctx.writer->SendBuffer(request, sock, true, entry.ip, entry.port);
          link.reached = true;
          if (onTcpConnected) onTcpConnected(sock);
        }
        break;
      case WNET_EVENT_TCP_CONNECT_FAILED:
      case WNET_EVENT_TCP_CLOSED:
      case WNET_EVENT_UDP_CLOSED:
        // A closed or failed link ends the wait early but leaves reached as it was, so a TCP link
        // that connected and then closed still counts as reached.
        decided = true;
        break;
      case WNET_EVENT_TCP_RECV_DATA:
      case WNET_EVENT_UDP_RECV_DATA: {
        SessionRepPacket rep;
        // Wrong length, unreadable content or another session's id is skipped without ending the
        // wait, so a stray datagram on a shared UDP socket cannot decide the exchange.
        if (ev->data == nullptr || ev->dataLen != kSessionRepLen || !ReadSessionRep(ev->data, ev->dataLen, &rep) ||
            rep.head.dstSessionId != sessionId) {
          break;
        }
        const LinkReply r = onReply(rep, ev);
        if (r != LinkReply::Ignore) link.reached = true;
        // Reached leaves this false, so the loop keeps waiting for a decisive reply until the
        // limit.
        decided = r == LinkReply::Decided;
        break;
      }
      default:
        break;
    }
    return decided;
  };
  auto resend = [&]() { ctx.writer->SendBuffer(request, sock, false, entry.ip, entry.port); };
  link.stopped = RunLinkExchange(thread, ctx.network, sock, tcp, limitMs, stepMs, judge, resend);
  // A stopped wait proves nothing about the address, so the selector is told only when the
  // exchange ran its course.
  if (!link.stopped && ctx.selector != nullptr) ctx.selector->UpdateAbleConnected(entry, link.reached);
  return link;
}

}  // namespace WNET_NETWORK
