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

namespace {

int SystemLookup(const char* host, addrinfo** list) { return getaddrinfo(host, nullptr, nullptr, list); }
void SystemRelease(addrinfo* list) { freeaddrinfo(list); }

}  // namespace

bool PickIPv4(const addrinfo* list, uint32_t* ip) {
  // A host often has both families (Debian's localhost is 127.0.0.1 and ::1,
  // and the IPv6 answer may come first): an IPv4 answer anywhere in the list
  // wins over the IPv6 ones.
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr != nullptr && a->ai_addrlen >= sizeof(sockaddr_in)) {
      *ip = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      return true;
    }
  }
  // Only an IPv4-mapped IPv6 address carries an IPv4; the last four bytes of
  // any other IPv6 address are not one (::1 would read as 0.0.0.1).
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET6 || a->ai_addr == nullptr || a->ai_addrlen < sizeof(sockaddr_in6)) continue;
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
    std::memcpy(ip, &v6.s6_addr[12], 4);
    return true;
  }
  return false;
}

DNSResolver::DNSResolver() : source_{&SystemLookup, &SystemRelease} {}

void DNSResolver::SetAddrInfoSource(const AddrInfoSource& source) {
  WBASELIB::WAutoLock guard(&lock_);
  source_ = source;
}

bool DNSResolver::LookupHost(const char* host, uint32_t* ip) {
  AddrInfoSource source;
  {
    WBASELIB::WAutoLock guard(&lock_);
    source = source_;
  }
  addrinfo* list = nullptr;
  if (source.lookup(host, &list) != 0 || list == nullptr) return false;
  const bool found = PickIPv4(list, ip);
  source.release(list);
  return found;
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
