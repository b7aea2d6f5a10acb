#include "sessionmanager/dnsresolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "framework/wtime.h"

namespace WNET_NETWORK {

#define SESSION_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

void DNSResolver::Init(IWNetwork* /*network*/, IConfigCenter* /*configCenter*/) {}

bool DNSResolver::Start() { return true; }

bool DNSResolver::LookupHost(const char* host, uint32_t* ip) {
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, nullptr, &list) != 0 || list == nullptr) return false;
  const addrinfo* first = list;
  if (first->ai_family == AF_INET) {
    *ip = reinterpret_cast<const sockaddr_in*>(first->ai_addr)->sin_addr.s_addr;
  } else if (first->ai_family == AF_INET6) {
    // The IPv4 inside a mapped or synthesised address.
    std::memcpy(ip, &reinterpret_cast<const sockaddr_in6*>(first->ai_addr)->sin6_addr.s6_addr[12], 4);
  } else {
    *ip = kResolveFailed;
  }
  freeaddrinfo(list);
  return true;
}

uint32_t DNSResolver::NowMs() { return WBASELIB::GetTickMs(); }

uint32_t DNSResolver::Resolve(const char* host) {
  if (host == nullptr || host[0] == '\0') return 0;
  {
    WBASELIB::WAutoLock guard(&lock_);
    for (const Entry& e : cache_) {
      if (e.host == host && static_cast<uint32_t>(NowMs() - e.timeMs) < kResolveCacheMs) return e.ip;
    }
  }
  // The system lookup may take long; other names must not wait for it, so
  // the cache is not held meanwhile.
  uint32_t ip = kResolveFailed;
  const bool ok = LookupHost(host, &ip);
  const uint32_t now = NowMs();

  WBASELIB::WAutoLock guard(&lock_);
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->host != host) continue;
    if (!ok) {
      cache_.erase(it);
      SESSION_LOG("Resolve Domain Failed: %s.", host);
      return kResolveFailed;
    }
    it->ip = ip;
    it->timeMs = now;
    SESSION_LOG("Resolve Domain: %s,IP: %u.", host, ip);
    return ip;
  }
  if (!ok) return kResolveFailed;
  cache_.push_back(Entry{host, ip, now});
  SESSION_LOG("Resolve Domain: %s,IP: %u.", host, ip);
  return ip;
}

void DNSResolver::ResolveItems(const std::vector<AddrLinkElement>& elements, std::vector<ServerAddrItem>* items) {
  if (items == nullptr) return;
  for (const AddrLinkElement& el : elements) {
    char host[sizeof(el.host) + 1];
    std::memcpy(host, el.host, sizeof(el.host));
    host[sizeof(el.host)] = '\0';  // a full-length host text may lack its end
    const uint32_t ip = Resolve(host);
    if (ip != kResolveFailed) AddItem(ip, el.port, el.addrType, items);
  }
}

void DNSResolver::AddItem(uint32_t ip, uint16_t port, uint16_t addrType, std::vector<ServerAddrItem>* items) {
  if (items == nullptr) return;
  bool duplicate = false;
  for (ServerAddrItem& it : *items) {
    if (it.ip != ip) continue;
    it.domain = 1;
    if (it.port == port && it.addrType == addrType) duplicate = true;
  }
  if (duplicate) return;
  ServerAddrItem item{};
  item.ip = ip;
  item.port = port;
  item.addrType = addrType;
  item.pingValue = kNoPingValue;
  item.ableConnected = 1;
  item.domain = 1;
  items->push_back(item);
}

size_t DNSResolver::CacheSize() {
  WBASELIB::WAutoLock guard(&lock_);
  return cache_.size();
}

}  // namespace WNET_NETWORK
