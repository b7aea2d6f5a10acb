/*
 * Sets up and tears down what the network code shares across the process: memory allocator, event
 * pool, timer manager, SIGPIPE handling, IPv6 probe result, proxy settings and log handle.
 * WNET_InitGlobals() fills one static state step by step, and WNET_FreeGlobals() undoes it, also
 * after a start that failed halfway. The getters hand out raw pointers that are null before a
 * start and dangle once the globals are freed. Only the proxy settings are guarded by a lock, so
 * starting and freeing must not overlap with other use.
 */
#include "wnetwork/globalconfig.h"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>
#include <new>

namespace WNET_NETWORK {

ModuleLogHandle g_netLog;

namespace {

struct GlobalState {
  bool started = false;
  bool sigpipeIgnored = false;
  struct sigaction oldSigpipe {};
  WBASELIB::WMemoryAllocator* allocator = nullptr;
  WBASELIB::WElementAllocator<WNET_EVENT2>* eventPool = nullptr;
  WBASELIB::WTimerManager* timerManager = nullptr;
  bool ipv6Available = false;
  int32_t logLevel = 2;
  WNET_PROXY_SETTINGS proxy{};
};

// Built on the first call, so it does not depend on the order in which static objects of different
// files are initialised.
GlobalState& State() {
  static GlobalState state;
  return state;
}

WBASELIB::WLock& ProxyLock() {
  static WBASELIB::WLock lock;
  return lock;
}

void ResetProxy() {
  WBASELIB::WAutoLock guard(&ProxyLock());
  std::memset(&State().proxy, 0, sizeof(WNET_PROXY_SETTINGS));
  // Set by name after the zeroing, so the result does not depend on this constant being zero.
  State().proxy.type = WNET_PROXY_NONE;
}

// Asks only the resolver and opens no connection, so true does not mean that an IPv6 peer can be
// reached.
bool ProbeIpv6() {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  if (getaddrinfo(nullptr, "10000", &hints, &list) != 0) return false;
  freeaddrinfo(list);
  return true;
}

}  // namespace

uint32_t WNET_SetLogger(Korvana::ILogMgr* mgr, uint64_t loggerId) {
  g_netLog.mgr = mgr;
  g_netLog.id = loggerId;
  return 0;
}

uint32_t WNET_SetLogLevel(int32_t level) {
  State().logLevel = level;
  return 0;
}

uint32_t WNET_InitGlobals() {
  GlobalState& s = State();
  // Starts are not counted: a second call does nothing, and a single WNET_FreeGlobals() ends it
  // for all users.
  if (s.started) return 0;

  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  // The flag is set only on success, so that freeing does not install a handler that was never
  // saved.
  if (sigaction(SIGPIPE, &ign, &s.oldSigpipe) == 0) s.sigpipeIgnored = true;
  // From here on a failure must undo what was made.
  s.started = true;

  s.allocator = new (std::nothrow) WBASELIB::WMemoryAllocator();
  // Creation and Init() share one failure path, since WNET_FreeGlobals() checks each pointer and
  // also deletes an allocator that exists but failed to initialise.
  if (s.allocator == nullptr || !s.allocator->Init(256, 0x20000, 10)) {
    WNET_FreeGlobals();
    return 1;
  }
  NET_LOG("CGlobalConfig::Initialized memory allocator.");

  s.eventPool = new (std::nothrow) WBASELIB::WElementAllocator<WNET_EVENT2>(10);
  if (s.eventPool == nullptr) {
    WNET_FreeGlobals();
    return 1;
  }
  NET_LOG("CGlobalConfig::Initialized net event allocator.");

  s.timerManager = new (std::nothrow) WBASELIB::WTimerManager(10000, 10000, 0);
  if (s.timerManager == nullptr || !s.timerManager->Start()) {
    WNET_FreeGlobals();
    return 1;
  }
  NET_LOG("CGlobalConfig::Started timer manager.");

  // Drops proxy settings made before the start, so they have to be set after it.
  ResetProxy();
  s.ipv6Available = ProbeIpv6();
  return 0;
}

void WNET_FreeGlobals() {
  GlobalState& s = State();
  if (!s.started) return;
  if (s.sigpipeIgnored) {
    sigaction(SIGPIPE, &s.oldSigpipe, nullptr);
    s.sigpipeIgnored = false;
  }
  if (s.allocator != nullptr) {
    s.allocator->Clear();
    delete s.allocator;
    s.allocator = nullptr;
    NET_LOG("CGlobalConfig::Cleared memory allocator.");
  }
  if (s.timerManager != nullptr) {
    s.timerManager->Stop();
    delete s.timerManager;
    s.timerManager = nullptr;
    NET_LOG("CGlobalConfig::Stoped timer manager.");
  }
  if (s.eventPool != nullptr) {
    s.eventPool->FreeAll();
    delete s.eventPool;
    s.eventPool = nullptr;
    NET_LOG("CGlobalConfig::Cleared net event allocator.");
  }
  // A failed start comes through here as well, so the logger must be set again before the next
  // try.
  g_netLog = ModuleLogHandle{};
  ResetProxy();
  s.started = false;
}

bool WNET_GlobalsStarted() { return State().started; }

WBASELIB::WMemoryAllocator* WNET_GetMemoryAllocator() { return State().allocator; }
WBASELIB::WElementAllocator<WNET_EVENT2>* WNET_GetEventAllocator() { return State().eventPool; }
WBASELIB::WTimerManager* WNET_GetTimerManager() { return State().timerManager; }

void WNET_GetProxySettings(WNET_PROXY_SETTINGS* out) {
  if (out == nullptr) return;
  // The whole structure is copied under the lock, so a caller cannot see settings half replaced by
  // WNET_SetProxySettings().
  WBASELIB::WAutoLock guard(&ProxyLock());
  std::memcpy(out, &State().proxy, sizeof(WNET_PROXY_SETTINGS));
}

void WNET_SetProxySettings(const WNET_PROXY_SETTINGS* settings) {
  WBASELIB::WAutoLock guard(&ProxyLock());
  // Null only turns the type to none; the other fields keep their values.
  if (settings == nullptr) {
    State().proxy.type = WNET_PROXY_NONE;
    return;
  }
  std::memcpy(&State().proxy, settings, sizeof(WNET_PROXY_SETTINGS));
  // Texts from the caller are used as C strings later; keep them terminated.
  State().proxy.host[sizeof(State().proxy.host) - 1] = '\0';
  State().proxy.user[sizeof(State().proxy.user) - 1] = '\0';
  State().proxy.password[sizeof(State().proxy.password) - 1] = '\0';
}

// False until a start has probed; freeing the globals keeps the last answer.
bool WNET_IsIpv6Available() { return State().ipv6Available; }

}  // namespace WNET_NETWORK
