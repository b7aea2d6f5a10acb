#pragma once
// Process-wide state of the socket layer: buffer allocator, event-record
// pool, timer manager, proxy settings, IPv6 flag and logger.
#include <cstdint>

#include "framework/logintf.h"
#include "framework/modulelog.h"
#include "framework/welementallocator.h"
#include "framework/wmemoryallocator.h"
#include "framework/wtimermanager.h"
#include "wnetwork/netevent.h"

namespace WNET_NETWORK {

enum : uint32_t {
  WNET_PROXY_NONE = 0x4000,
  WNET_PROXY_HTTP = 0x4001,
  WNET_PROXY_SOCKS4 = 0x4002,
  WNET_PROXY_SOCKS5 = 0x4003,
};

struct WNET_PROXY_SETTINGS {
  uint32_t type;       // WNET_PROXY_*
  char host[32];       // dotted IPv4 text, zero-terminated
  uint16_t port;       // host order
  char user[64];
  char password[64];
};

// The layer's logger ("Network"); every line is written at level 2.
extern ModuleLogHandle g_netLog;
#define NET_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_netLog, 2, __VA_ARGS__)

uint32_t WNET_SetLogger(Korvana::ILogMgr* mgr, uint64_t loggerId);
uint32_t WNET_SetLogLevel(int32_t level);

// Builds the global state; 0 on success (also when already started), 1 on failure.
uint32_t WNET_InitGlobals();
// Tears it down (nothing when not started).
void WNET_FreeGlobals();
bool WNET_GlobalsStarted();

// Null while the globals are not started.
WBASELIB::WMemoryAllocator* WNET_GetMemoryAllocator();
WBASELIB::WElementAllocator<WNET_EVENT2>* WNET_GetEventAllocator();
WBASELIB::WTimerManager* WNET_GetTimerManager();

// Copies of the layer's proxy settings (any thread).
void WNET_GetProxySettings(WNET_PROXY_SETTINGS* out);
// A null record sets the type to none and keeps the other fields.
void WNET_SetProxySettings(const WNET_PROXY_SETTINGS* settings);

bool WNET_IsIpv6Available();

}  // namespace WNET_NETWORK
