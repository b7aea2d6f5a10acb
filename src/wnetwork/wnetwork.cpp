/*
 * Entry points of the network layer: free functions, plus a component class that forwards to them.
 * Start-up builds the requested managers and keeps them in file-level pointers. Calls that need a
 * manager check its pointer, answer an error or empty value when it is null, and otherwise hand
 * the request on. Some TCP calls also choose between listeners and sockets by the range of the id.
 * UDP sends feed a success and failure count that is logged and restarted periodically. The
 * pointers are plain and unlocked, so start-up and release must not overlap other calls.
 */
#include "wnetwork/wnetwork.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "framework/wtime.h"
#include "wnetwork/netaddr.h"
#include "wnetwork/ping.h"
#include "wnetwork/proxy.h"
#include "wnetwork/socketlisteners.h"
#include "wnetwork/tcpmanager.h"
#include "wnetwork/udpmanager.h"

namespace WNET_NETWORK {

namespace {

// Written only by WNET_Init and WNET_Release, on the start-up and shut-down
// path while no other call is in progress.
ITcpManager* g_tcp = nullptr;
IUdpManager* g_udp = nullptr;
IListenManager* g_listen = nullptr;
// Stays set even when its Start fails, so a non-null pointer does not mean that pings can be sent.
CPing* g_ping = nullptr;

std::atomic<uint32_t> g_statBase{0};
std::atomic<uint32_t> g_statFailed{0};
// Successes since the last restart of the counts. Reaching kSendStatisticsPeriod closes the
// window; failures alone never do.
std::atomic<uint32_t> g_statSucceeded{0};

// Ids 1 to 255 are read as listeners by the calls that serve both kinds, so a TCP socket must not
// carry one of them: socket 200 would be looked up among the listeners.
constexpr uint32_t kLastListenId = 255;

bool IsListenId(uint32_t id) { return id >= 1 && id <= kLastListenId; }

// Stops and deletes every object of the layer and forgets it.
void DestroyObjects(bool log) {
  // The listen manager was started with the TCP manager as its argument, so it has to stop while
  // that one still exists. Each block stops before it deletes, then clears the pointer, which
  // makes a second call do nothing and lets later entry points see that the object is gone.
  if (g_listen != nullptr) {
    g_listen->Stop();
    delete g_listen;
    g_listen = nullptr;
    if (log) NET_LOG("WNET_Release::Stoped listen manager.");
  }
  if (g_tcp != nullptr) {
    g_tcp->Stop();
    delete g_tcp;
    g_tcp = nullptr;
    if (log) NET_LOG("WNET_Release::Stoped tcp manager.");
  }
  if (g_udp != nullptr) {
    g_udp->Stop();
    delete g_udp;
    g_udp = nullptr;
    if (log) NET_LOG("WNET_Release::Stoped udp manager.");
  }
  if (g_ping != nullptr) {
    g_ping->Stop();
    delete g_ping;
    g_ping = nullptr;
    if (log) NET_LOG("WNET_Release::Stoped ping manager.");
  }
}

}  // namespace

// The four getters lend the pointer and keep ownership here. It is null before WNET_Init, after
// WNET_Release and for a manager nobody asked for; a copy kept across WNET_Release dangles.
ITcpManager* WNET_GetTcpManager() { return g_tcp; }
IUdpManager* WNET_GetUdpManager() { return g_udp; }
IListenManager* WNET_GetListenManager() { return g_listen; }
CPing* WNET_GetPing() { return g_ping; }

// tcp and udp are switches, any non-zero value asking for that manager; the ping object needs no
// switch. rc holds the first error, and the later stages are skipped once it is set. A repeated
// call leaves existing managers as they are, so new limits do not reach them, while a failure
// tears down everything, objects from an earlier call included.
uint32_t WNET_Init(uint32_t tcp, uint32_t udp, uint32_t maxTcp, uint32_t maxUdp, const char* /*text*/) {
  g_statBase = WBASELIB::GetTickMs();
  uint32_t rc = WNET_InitGlobals();
  if (rc == 0 && tcp != 0 && g_tcp == nullptr) {
    CEventTcpManager* manager = new (std::nothrow) CEventTcpManager();
    // Stored before Start, so that DestroyObjects finds the manager and frees it when Start fails.
    // The listen and UDP managers follow the same order.
    g_tcp = manager;
    rc = manager == nullptr ? WNET_NO_MEMORY : manager->Start(WNET_GetMemoryAllocator(), maxTcp);
    if (rc != 0) {
      NET_LOG("Start tcp manager failed.");
    } else {
      // Listening has no switch of its own: it comes with TCP, and only after the TCP manager has
      // started, because Start takes that manager.
      CListenManager* listen = new (std::nothrow) CListenManager();
      g_listen = listen;
      rc = listen == nullptr ? WNET_NO_MEMORY : listen->Start(manager);
      if (rc != 0) NET_LOG("Start listen manager failed.");
    }
  }
  if (rc == 0 && udp != 0 && g_udp == nullptr) {
    CEventUdpManager* manager = new (std::nothrow) CEventUdpManager();
    g_udp = manager;
    rc = manager == nullptr ? WNET_NO_MEMORY
                            : manager->Start(WNET_GetMemoryAllocator(), WNET_GetTimerManager(), maxUdp);
    if (rc != 0) NET_LOG("Start udp manager failed.");
  }
  if (rc == 0 && g_ping == nullptr) {
    g_ping = new (std::nothrow) CPing();
    // A missing object fails the whole start-up, but a failed Start does not: rc stays 0 then.
    if (g_ping == nullptr) {
      rc = WNET_NO_MEMORY;
    } else if (!g_ping->Start()) {
      // Without the right to raw sockets the layer still runs; pings answer 17.
      NET_LOG("Start ping manager failed.");
    }
  }
  if (rc != 0) {
    NET_LOG("WNET_Init failed.");
    // Threads and timers of started managers must end before their objects go.
    DestroyObjects(false);
    WNET_FreeGlobals();
    return rc;
  }
  NET_LOG("Init network library success,tcp = %d,udp = %d,max tcp count = %d,max udp count = %d.",
          static_cast<int>(tcp), static_cast<int>(udp), static_cast<int>(maxTcp), static_cast<int>(maxUdp));
  return 0;
}

uint32_t WNET_Release() {
  // Objects go before the globals, because the managers were started with the shared allocator and
  // timer manager.
  DestroyObjects(true);
  WNET_FreeGlobals();
  NET_LOG("WNET_Release::Released success.");
  return 0;
}

uint32_t WNET_SetProxy(const WNET_PROXY_SETTINGS* settings) {
  WNET_SetProxySettings(settings);
  return 0;
}

uint32_t WNET_GetProxy(WNET_PROXY_SETTINGS* settings) {
  if (settings == nullptr) return WNET_INVALID_ARG;
  WNET_GetProxySettings(settings);
  return 0;
}

// Makes a real connection through the proxy to host and port, then drops it; 0 means that it was
// made. With WNET_PROXY_NONE there is nothing to test, so 0 comes back before host is looked at,
// and host may then be null.
uint32_t WNET_TestProxy(const WNET_PROXY_SETTINGS* settings, const char* host, uint16_t port) {
  if (settings == nullptr) return WNET_INVALID_ARG;
  if (settings->type == WNET_PROXY_NONE) return 0;
  if (host == nullptr) return WNET_INVALID_ARG;
  // The caller's record may lack terminators; work on a terminated copy.
  WNET_PROXY_SETTINGS s;
  std::memcpy(&s, settings, sizeof(s));
  s.host[sizeof(s.host) - 1] = '\0';
  s.user[sizeof(s.user) - 1] = '\0';
  s.password[sizeof(s.password) - 1] = '\0';
  const int fd = WNET_ProxyConnect(s, host, port);
  if (fd < 0) return WNET_FAILED;
  // The descriptor belongs to this function; without the close each successful test would leak
  // one.
  close(fd);
  return 0;
}

// Without a listen manager the answer is 0 and not an error code, since the result is read as an
// id. WNET_ConnectTcpSock and WNET_CreateUdpSock follow the same rule.
uint32_t WNET_AddListen(uint32_t localIp, uint16_t port, const WBASE_NOTIFY* notify) {
  return g_listen == nullptr ? 0 : g_listen->AddListen(localIp, port, notify);
}

uint32_t WNET_RemoveListen(uint32_t listenId) {
  return g_listen == nullptr ? WNET_NO_OBJECT : g_listen->RemoveListen(listenId);
}

uint32_t WNET_ConnectTcpSock(uint32_t ip, uint16_t port, int32_t timeoutMs, const WBASE_NOTIFY* notify,
                             uint64_t userData) {
  return g_tcp == nullptr ? 0 : g_tcp->ConnectSock(ip, port, timeoutMs, notify, userData);
}

// Ids 1 to 255 go to the listen manager, all others, 0 included, to the TCP manager.
// WNET_PopTcpEvent and the option calls split ids the same way. Pausing, user data, sending and
// closing do not look at the range; a listener is ended through WNET_RemoveListen.
uint32_t WNET_SetTcpSockNotify(uint32_t id, const WBASE_NOTIFY* notify) {
  if (IsListenId(id)) return g_listen == nullptr ? WNET_NO_OBJECT : g_listen->SetNotify(id, notify);
  return g_tcp == nullptr ? WNET_NO_OBJECT : g_tcp->SetSockNotify(id, notify);
}

uint32_t WNET_PauseTcpRecv(uint32_t id, uint32_t pause) {
  return g_tcp == nullptr ? WNET_NO_OBJECT : g_tcp->PauseRecv(id, pause);
}

uint32_t WNET_SetTcpSockUserData(uint32_t id, uint64_t value) {
  return g_tcp == nullptr ? WNET_NO_OBJECT : g_tcp->SetSockUserData(id, value);
}

uint32_t WNET_SendTcp(uint32_t id, const uint8_t* data, uint32_t len) {
  return g_tcp == nullptr ? WNET_NO_OBJECT : g_tcp->Send(id, data, len, 0);
}

uint32_t WNET_ForceSendTcp(uint32_t id, const uint8_t* data, uint32_t len) {
  return g_tcp == nullptr ? WNET_NO_OBJECT : g_tcp->Send(id, data, len, 1);
}

WNET_EVENT* WNET_PopTcpEvent(uint32_t id, uint32_t /*reserved*/) {
  if (IsListenId(id)) return g_listen == nullptr ? nullptr : g_listen->PopupMsg(id);
  return g_tcp == nullptr ? nullptr : g_tcp->PopupMsg(id);
}

// The id is ignored: both release calls end in the same WNET_ReleaseEvent, just as both alloc
// calls share WNET_AllocEvent.
uint32_t WNET_ReleaseTcpEvent(uint32_t /*id*/, WNET_EVENT* event) {
  WNET_ReleaseEvent(event);
  return 0;
}

uint32_t WNET_SetTcpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) {
  if (IsListenId(id)) return g_listen == nullptr ? WNET_NO_OBJECT : g_listen->SetSockOpt(id, type, value, len);
  return g_tcp == nullptr ? WNET_NO_OBJECT : g_tcp->SetSockOpt(id, type, value, len);
}

uint32_t WNET_GetTcpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) {
  if (IsListenId(id)) return g_listen == nullptr ? WNET_NO_OBJECT : g_listen->GetSockOpt(id, type, value, len);
  return g_tcp == nullptr ? WNET_NO_OBJECT : g_tcp->GetSockOpt(id, type, value, len);
}

uint32_t WNET_CloseTcpSock(uint32_t id) { return g_tcp == nullptr ? WNET_NO_OBJECT : g_tcp->CloseSock(id); }

uint32_t WNET_CreateUdpSock(uint32_t localIp, uint16_t localPort, uint32_t ownSender, const WBASE_NOTIFY* notify,
                            uint64_t userData) {
  return g_udp == nullptr ? 0 : g_udp->CreateSock(localIp, localPort, ownSender != 0, notify, userData);
}

uint32_t WNET_SetUdpSockNotify(uint32_t id, const WBASE_NOTIFY* notify) {
  return g_udp == nullptr ? WNET_NO_OBJECT : g_udp->SetSockNotify(id, notify);
}

uint32_t WNET_SetUdpSockUserData(uint32_t id, uint64_t value) {
  return g_udp == nullptr ? WNET_NO_OBJECT : g_udp->SetSockUserData(id, value);
}

uint32_t WNET_JoinUdpGroup(uint32_t id, uint32_t group) {
  return g_udp == nullptr ? WNET_NO_OBJECT : g_udp->JoinGroup(id, group);
}

uint32_t WNET_LeaveUdpGroup(uint32_t id, uint32_t group) {
  return g_udp == nullptr ? WNET_NO_OBJECT : g_udp->LeaveGroup(id, group);
}

// Counts one send result; every kSendStatisticsPeriod successes the rate is
// logged and the counts restart.
void WNET_CountUdpSend(uint32_t result) {
  if (result != 0) {
    g_statFailed.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // fetch_add returns the old value, so adding 1 gives this call's own count. The test for
  // equality lets a single thread close the window when several send at once: were the period
  // 1000, the call that moves 999 to 1000 goes on, and one that reaches 1001 returns.
  if (g_statSucceeded.fetch_add(1, std::memory_order_relaxed) + 1 != kSendStatisticsPeriod) return;
  const uint32_t now = WBASELIB::GetTickMs();
  // Unsigned subtraction stays right when the tick value wraps: from 0xFFFFFFF0 to 0x10 it gives
  // 32 ms.
  const uint32_t elapsed = now - g_statBase.load(std::memory_order_relaxed);
  const uint32_t succeeded = g_statSucceeded.load(std::memory_order_relaxed);
  const uint32_t failed = g_statFailed.load(std::memory_order_relaxed);
  // A window filled within one tick would divide by zero, so it is not logged but still restarts.
  // The product is 64-bit because 5,000,000 * 1000 does not fit 32 bits; 10,000 sends in 2,500 ms
  // are logged as 4000 pps.
  if (elapsed != 0) {
    NET_LOG("Send succceed %d packets, failed %d packets, use %d ms, avg %d pps.", static_cast<int>(succeeded),
            static_cast<int>(failed), static_cast<int>(elapsed),
            static_cast<int>(static_cast<uint64_t>(succeeded) * 1000 / elapsed));
  }
  g_statBase = now;
  g_statSucceeded = 0;
  g_statFailed = 0;
}

// Gives the counts of the current window, not totals since start-up. Either pointer may be null.
void WNET_GetSendStatistics(uint32_t* succeeded, uint32_t* failed) {
  if (succeeded != nullptr) *succeeded = g_statSucceeded.load();
  if (failed != nullptr) *failed = g_statFailed.load();
}

uint32_t WNET_SendUdp(uint32_t id, const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port) {
  if (g_udp == nullptr) return WNET_NO_OBJECT;
  const uint32_t rc = g_udp->Send(id, data, len, ip, port);
  WNET_CountUdpSend(rc);
  return rc;
}

WNET_EVENT* WNET_PopUdpEvent(uint32_t id, uint32_t reserved) {
  return g_udp == nullptr ? nullptr : g_udp->PopEvent(id, reserved);
}

uint32_t WNET_ReleaseUdpEvent(uint32_t /*id*/, WNET_EVENT* event) {
  WNET_ReleaseEvent(event);
  return 0;
}

uint32_t WNET_SetUdpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) {
  return g_udp == nullptr ? WNET_NO_OBJECT : g_udp->SetSockOpt(id, type, value, len);
}

uint32_t WNET_GetUdpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) {
  return g_udp == nullptr ? WNET_NO_OBJECT : g_udp->GetSockOpt(id, type, value, len);
}

uint32_t WNET_CloseUdpSock(uint32_t id) { return g_udp == nullptr ? WNET_NO_OBJECT : g_udp->CloseSock(id); }

uint32_t WNET_SetUdpPacing(uint32_t on, uint32_t bitrate) {
  return g_udp == nullptr ? WNET_NO_OBJECT : g_udp->SetPaced(on != 0, bitrate);
}

uint32_t WNET_Ping(uint32_t ip, const WBASE_NOTIFY* notify) {
  return g_ping == nullptr ? WNET_NO_OBJECT : g_ping->Ping(ip, notify);
}

uint32_t WNET_GetPingResult(uint32_t ip, int* minimum, int* maximum, int* average) {
  return g_ping == nullptr ? WNET_NO_OBJECT : g_ping->GetResult(ip, minimum, maximum, average);
}

uint32_t WNET_CancelPing(uint32_t ip, const WBASE_NOTIFY* notify) {
  return g_ping == nullptr ? WNET_NO_OBJECT : g_ping->CancelNotify(ip, notify);
}

WNET_EVENT* WNET_AllocTcpEvent() { return WNET_AllocEvent(); }
WNET_EVENT* WNET_AllocUdpEvent() { return WNET_AllocEvent(); }

// Finds the local address used towards *ipIn by connecting a UDP socket, which sends no packet but
// makes the kernel pick a route and a local end. *ipIn is in network byte order, *portIn in host
// order. A null or zero ipIn sets the outputs to 0; if the socket, the connect or the address
// query fails they stay untouched, so callers should preset them.
uint32_t WNET_GetLocalAddress(uint32_t* ipOut, uint16_t* portOut, const uint32_t* ipIn, const uint16_t* portIn) {
  if (ipIn == nullptr || *ipIn == 0) {
    if (ipOut != nullptr) *ipOut = 0;
    if (portOut != nullptr) *portOut = 0;
    return 0;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    NET_LOG("Socket create fail.");
    return 0;
  }
  WNET_SetNonBlocking(fd, true);
  // The all-ones broadcast address skips the connect, and the query below then runs on a socket
  // without a peer.
  if (*ipIn != 0xFFFFFFFFu) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = *ipIn;
    to.sin_port = htons(portIn != nullptr ? *portIn : 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
      bool ready = false;
      if (errno == EINPROGRESS) {
        // Bounded wait for a connect that did not complete at once.
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof(err);
        // POLLOUT is also raised when a connect fails, so SO_ERROR has to confirm the outcome. A
        // timeout makes poll return 0 and counts as a failure.
        ready = poll(&p, 1, 500) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
      if (!ready) {
        close(fd);
        return 1;
      }
    }
  }
  uint32_t localIp = 0;
  uint16_t localPort = 0;
  if (WNET_GetLocalIpv4(fd, &localIp, &localPort)) {
    if (ipOut != nullptr) *ipOut = localIp;
    if (portOut != nullptr) *portOut = localPort;
  } else {
    NET_LOG("Get socket name fail.");
  }
  close(fd);
  return 1;
}

// Each array needs room for four values. Both managers must exist, so a layer started with TCP or
// UDP alone answers 1. The UDP figures are fetched even when the TCP call fails.
uint32_t WNET_GetStatistics(uint32_t* tcp, uint32_t* udp) {
  if (tcp == nullptr || udp == nullptr || g_tcp == nullptr || g_udp == nullptr) return 1;
  const uint32_t a = g_tcp->GetStatistics(&tcp[0], &tcp[1], &tcp[2], &tcp[3]);
  const uint32_t b = g_udp->GetStatistics(&udp[0], &udp[1], &udp[2], &udp[3]);
  return a == 0 && b == 0 ? 0 : 1;
}

// ---- component ----

HRESULT CFWNetwork::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // Only IWNetwork is answered here; other ids go to the base class. The cast makes the pointer
  // handed out match the interface asked for.
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IWNetwork) return GetInterface(static_cast<IWNetwork*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

bool CFWNetwork::Init(uint32_t tcp, uint32_t udp, uint32_t maxTcp, uint32_t maxUdp, const char* text) {
  return WNET_Init(tcp, udp, maxTcp, maxUdp, text) == 0;
}

// The managers are file-level and not per instance, so a release through one CFWNetwork ends the
// network for all of them.
void CFWNetwork::ReleaseNetwork() { WNET_Release(); }

// From here on each method passes its arguments unchanged to the WNET_ function of the same name,
// so id ranges, return codes and null checks are those of the free functions.
uint32_t CFWNetwork::SetProxy(const WNET_PROXY_SETTINGS* s) { return WNET_SetProxy(s); }
uint32_t CFWNetwork::TestProxy(const WNET_PROXY_SETTINGS* s, const char* host, uint16_t port) {
  return WNET_TestProxy(s, host, port);
}
uint32_t CFWNetwork::AddListen(uint32_t ip, uint16_t port, const WBASE_NOTIFY* n) { return WNET_AddListen(ip, port, n); }
uint32_t CFWNetwork::RemoveListen(uint32_t id) { return WNET_RemoveListen(id); }
uint32_t CFWNetwork::ConnectTcpSock(uint32_t ip, uint16_t port, int32_t t, const WBASE_NOTIFY* n, uint64_t u) {
  return WNET_ConnectTcpSock(ip, port, t, n, u);
}
uint32_t CFWNetwork::SetTcpSockNotify(uint32_t id, const WBASE_NOTIFY* n) { return WNET_SetTcpSockNotify(id, n); }
uint32_t CFWNetwork::PauseTcpRecv(uint32_t id, uint32_t p) { return WNET_PauseTcpRecv(id, p); }
uint32_t CFWNetwork::SetTcpSockUserData(uint32_t id, uint64_t v) { return WNET_SetTcpSockUserData(id, v); }
uint32_t CFWNetwork::SendTcp(uint32_t id, const uint8_t* d, uint32_t l) { return WNET_SendTcp(id, d, l); }
WNET_EVENT* CFWNetwork::PopTcpEvent(uint32_t id, uint32_t r) { return WNET_PopTcpEvent(id, r); }
uint32_t CFWNetwork::ReleaseTcpEvent(uint32_t id, WNET_EVENT* e) { return WNET_ReleaseTcpEvent(id, e); }
uint32_t CFWNetwork::SetTcpSockOpt(uint32_t id, uint32_t t, void* v, uint32_t* l) {
  return WNET_SetTcpSockOpt(id, t, v, l);
}
uint32_t CFWNetwork::GetTcpSockOpt(uint32_t id, uint32_t t, void* v, uint32_t* l) {
  return WNET_GetTcpSockOpt(id, t, v, l);
}
uint32_t CFWNetwork::CloseTcpSock(uint32_t id) { return WNET_CloseTcpSock(id); }
uint32_t CFWNetwork::CreateUdpSock(uint32_t ip, uint16_t port, uint32_t own, const WBASE_NOTIFY* n, uint64_t u) {
  return WNET_CreateUdpSock(ip, port, own, n, u);
}
uint32_t CFWNetwork::SetUdpSockNotify(uint32_t id, const WBASE_NOTIFY* n) { return WNET_SetUdpSockNotify(id, n); }
uint32_t CFWNetwork::SetUdpSockUserData(uint32_t id, uint64_t v) { return WNET_SetUdpSockUserData(id, v); }
uint32_t CFWNetwork::JoinUdpGroup(uint32_t id, uint32_t g) { return WNET_JoinUdpGroup(id, g); }
uint32_t CFWNetwork::LeaveUdpGroup(uint32_t id, uint32_t g) { return WNET_LeaveUdpGroup(id, g); }
uint32_t CFWNetwork::SendUdp(uint32_t id, const uint8_t* d, uint32_t l, uint32_t ip, uint16_t port) {
  return WNET_SendUdp(id, d, l, ip, port);
}
WNET_EVENT* CFWNetwork::PopUdpEvent(uint32_t id, uint32_t r) { return WNET_PopUdpEvent(id, r); }
uint32_t CFWNetwork::ReleaseUdpEvent(uint32_t id, WNET_EVENT* e) { return WNET_ReleaseUdpEvent(id, e); }
uint32_t CFWNetwork::SetUdpSockOpt(uint32_t id, uint32_t t, void* v, uint32_t* l) {
  return WNET_SetUdpSockOpt(id, t, v, l);
}
uint32_t CFWNetwork::GetUdpSockOpt(uint32_t id, uint32_t t, void* v, uint32_t* l) {
  return WNET_GetUdpSockOpt(id, t, v, l);
}
uint32_t CFWNetwork::CloseUdpSock(uint32_t id) { return WNET_CloseUdpSock(id); }
uint32_t CFWNetwork::SetUdpPacing(uint32_t on, uint32_t b) { return WNET_SetUdpPacing(on, b); }
uint32_t CFWNetwork::Ping(uint32_t ip, const WBASE_NOTIFY* n) { return WNET_Ping(ip, n); }
uint32_t CFWNetwork::GetPingResult(uint32_t ip, int* mn, int* mx, int* avg) {
  return WNET_GetPingResult(ip, mn, mx, avg);
}
uint32_t CFWNetwork::CancelPing(uint32_t ip, const WBASE_NOTIFY* n) { return WNET_CancelPing(ip, n); }
WNET_EVENT* CFWNetwork::AllocTcpEvent() { return WNET_AllocTcpEvent(); }
WNET_EVENT* CFWNetwork::AllocUdpEvent() { return WNET_AllocUdpEvent(); }
uint32_t CFWNetwork::GetProxy(WNET_PROXY_SETTINGS* s) { return WNET_GetProxy(s); }
uint32_t CFWNetwork::ForceSendTcp(uint32_t id, const uint8_t* d, uint32_t l) { return WNET_ForceSendTcp(id, d, l); }
uint32_t CFWNetwork::GetLocalAddress(uint32_t* ipOut, uint16_t* portOut, const uint32_t* ipIn,
                                     const uint16_t* portIn) {
  return WNET_GetLocalAddress(ipOut, portOut, ipIn, portIn);
}
uint32_t CFWNetwork::GetStatistics(uint32_t* tcp, uint32_t* udp) { return WNET_GetStatistics(tcp, udp); }

}  // namespace WNET_NETWORK
