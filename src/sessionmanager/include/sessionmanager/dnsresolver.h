#pragma once
// Host-name resolution for address links, with a five-minute cache.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/modulelog.h"
#include "framework/wlock.h"

struct IWNetwork;
struct IConfigCenter;
struct addrinfo;

namespace WNET_NETWORK {

// The session layer's logger handle.
extern ModuleLogHandle g_sessionLog;

// Address-type bits of an address link item.
enum : uint16_t { ADDR_TYPE_TCP = 1, ADDR_TYPE_UDP = 2, ADDR_TYPE_HTTP = 4, ADDR_TYPE_KCP = 8 };

// One host element of a parsed address link.
struct AddrLinkElement {
  char host[260];
  uint16_t port;
  uint16_t addrType;
};

// One parsed address of a server.
struct ServerAddrItem {
  uint32_t ip;             // network order
  uint16_t port;           // host order
  uint16_t addrType;       // ADDR_TYPE_*
  uint32_t pingValue;      // ms; 60000 = no value yet, 2000 = no answer
  uint8_t ableConnected;
  uint8_t preferred;
  uint8_t domain;          // 1 when it came from resolving a host name
  uint32_t pingTime;       // ms clock when the ping value was taken
};

inline constexpr uint32_t kResolveFailed = 0xFFFFFFFFu;
inline constexpr uint32_t kResolveCacheMs = 300000;
inline constexpr uint32_t kNoPingValue = 60000;

// The system lookup the resolver asks: getaddrinfo-shaped (0 and a list on
// success) with the matching release. Tests put a hand-made answer here.
struct AddrInfoSource {
  int (*lookup)(const char* host, addrinfo** list);
  void (*release)(addrinfo* list);
};

// The IPv4 (network order) a lookup answer stands for: its first IPv4 entry,
// else the address inside its first IPv4-mapped IPv6 entry. False when the
// answer holds neither (a plain IPv6 address has no IPv4 to give).
bool PickIPv4(const addrinfo* list, uint32_t* ip);

class DNSResolver {
 public:
  DNSResolver();
  virtual ~DNSResolver() = default;
  DNSResolver(const DNSResolver&) = delete;
  DNSResolver& operator=(const DNSResolver&) = delete;

  void Init(IWNetwork* network, IConfigCenter* configCenter);
  bool Start();
  // IPv4 in network order; kResolveFailed when it cannot be resolved; 0 for no name.
  uint32_t Resolve(const char* host);
  // Resolves each element and appends the resolved addresses to items.
  void ResolveItems(const std::vector<AddrLinkElement>& elements, std::vector<ServerAddrItem>* items);
  void AddItem(uint32_t ip, uint16_t port, uint16_t addrType, std::vector<ServerAddrItem>* items);

  size_t CacheSize();

  // Replaces the system lookup (getaddrinfo) used by LookupHost.
  void SetAddrInfoSource(const AddrInfoSource& source);

 protected:
  // One system lookup; false when the name does not resolve.
  virtual bool LookupHost(const char* host, uint32_t* ip);
  virtual uint32_t NowMs();

 private:
  struct Entry {
    std::string host;
    uint32_t ip;
    uint32_t timeMs;
  };
  WBASELIB::WLock lock_;
  std::vector<Entry> cache_;
  AddrInfoSource source_;
};

}  // namespace WNET_NETWORK
