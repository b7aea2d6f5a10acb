/*
 * Keeps a list of configured addresses with ports and writes it out, after the machine's own
 * interface addresses, as one text with ";" behind each item. SetAddrList and SetAddr check their
 * input and then change addrs_; GetAddrList and GetIPList both go through WriteList, the second
 * with ports. Each listing reads the interfaces afresh through InitIPList. lock_ guards both
 * lists, and because WriteList holds it while InitIPList takes it again, it has to be re-entrant.
 */
#include "framework/addrconfig.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/modulelog.h"

namespace {

// An IPv4 text inet_addr accepts, or anything with a dot (host names, and
// "255.255.255.255", which inet_addr cannot tell from its error value).
bool IsValidAddress(const char* text) {
  // Refusing empty text also drops the empty items that ";;" or a closing ";" leaves in a list.
  if (!text || !*text) return false;
  return inet_addr(text) != INADDR_NONE || std::strchr(text, '.') != nullptr;
}

bool IsKnownType(int32_t type) { return type == ADDR_OP_ADD || type == ADDR_OP_REMOVE || type == ADDR_OP_REPLACE; }

}  // namespace

CAddrConfig::CAddrConfig(IUnknown* outer, IComponentFactory* factory) : CFrameUnknown("IPConfig", outer, factory) {}

CAddrConfig::~CAddrConfig() = default;

HRESULT CAddrConfig::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IIPConfig) return GetInterface(static_cast<IIPConfig*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

int32_t CAddrConfig::InitIPList() {
  WBASELIB::WAutoLock lock(&lock_);
  // Cleared before the query, so a failed one leaves no stale addresses behind.
  local_ips_.clear();
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    FW_LOG(2, "CAddrConfig::InitIPList,ioctl SIOCGIFADDR failed,error = %d.\n", errno);
    return 1;
  }
  for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // getifaddrs may list an interface that has no address.
    if (!ifa->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {0};
    const int family = ifa->ifa_addr->sa_family;
    const void* raw = nullptr;
    if (family == AF_INET) {
      raw = &reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    } else if (family == AF_INET6) {
      // inet_ntop writes neither brackets nor the zone.
      raw = &reinterpret_cast<const struct sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
    } else {
      continue;
    }
    if (!inet_ntop(family, raw, text, sizeof text)) continue;
    FW_LOG(2, "CAddrConfig::InitIPList,get ip : %s.\n", text);
    local_ips_.emplace_back(text);
  }
  freeifaddrs(list);
  return 1;
}

HRESULT CAddrConfig::SetAddrList(const char* list, int32_t type) {
  if (!list) return E_POINTER;
  std::vector<std::string> items;
  const char* p = list;
  while (true) {
    const char* end = std::strchr(p, ';');
    std::string item = end ? std::string(p, end) : std::string(p);
    if (IsValidAddress(item.c_str())) items.push_back(std::move(item));
    if (!end) break;
    p = end + 1;
  }
  if (items.empty()) return E_INVALIDARG;

  // Parsing touches locals only, so the lock is taken just for the change itself.
  WBASELIB::WAutoLock lock(&lock_);
  switch (type) {
    case ADDR_OP_ADD:
      for (std::string& item : items) {
        bool present = false;
        // addrs_ already holds the items added earlier in this call, so "a.b;a.b" adds one entry.
        // An address that is present keeps its port.
        for (const ConfiguredAddr& a : addrs_) {
          if (a.address == item) {
            present = true;
            break;
          }
        }
        if (!present) addrs_.push_back({std::move(item), 0});
      }
      return S_OK;
    case ADDR_OP_REMOVE:
      for (const std::string& item : items) {
        for (auto it = addrs_.begin(); it != addrs_.end(); ++it) {
          if (it->address == item) {
            // erase invalidates the iterator, so the loop must end here; one entry goes for each
            // listed item.
            addrs_.erase(it);
            break;
          }
        }
      }
      return S_OK;
    case ADDR_OP_REPLACE:
      addrs_.clear();
      for (std::string& item : items) addrs_.push_back({std::move(item), 0});
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

HRESULT CAddrConfig::SetAddr(const char* address, int32_t port, int32_t type) {
  if (!address) return E_POINTER;
  // The type must be checked up front: the switch below treats whatever is not replace or remove
  // as an add.
  if (!IsValidAddress(address) || !IsKnownType(type)) return E_INVALIDARG;
  WBASELIB::WAutoLock lock(&lock_);
  auto found = addrs_.end();
  for (auto it = addrs_.begin(); it != addrs_.end(); ++it) {
    if (it->address == address) {
      found = it;
      break;
    }
  }
  switch (type) {
    case ADDR_OP_REPLACE:
      addrs_.clear();
      addrs_.push_back({address, port});
      break;
    case ADDR_OP_REMOVE:
      if (found != addrs_.end()) addrs_.erase(found);
      break;
    default:  // ADDR_OP_ADD
      if (found != addrs_.end()) {
        // Adding an address that is already there updates its port instead of making a second
        // entry.
        found->port = port;
      } else {
        addrs_.push_back({address, port});
      }
      break;
  }
  return S_OK;
}

HRESULT CAddrConfig::GetAddrList(char* buffer, int32_t size) { return WriteList(buffer, size, false); }

HRESULT CAddrConfig::GetIPList(char* buffer, int32_t size) { return WriteList(buffer, size, true); }

HRESULT CAddrConfig::WriteList(char* buffer, int32_t size, bool withPorts) {
  if (!buffer) return E_POINTER;
  // Not even the empty text fits: writing it would run past the buffer.
  if (size <= 0) return E_INVALIDARG;
  WBASELIB::WAutoLock lock(&lock_);
  InitIPList();
  buffer[0] = '\0';
  size_t used = 0;
  size_t remaining = static_cast<size_t>(size);
  // An item fits when it, its ";" and the closing NUL fit; one that does not
  // is skipped so shorter ones after it still get in.
  auto append = [&](const char* item, size_t len) {
    if (len + 1 < remaining) {
      std::memcpy(buffer + used, item, len);
      buffer[used + len] = ';';
      used += len + 1;
      buffer[used] = '\0';
      remaining -= len + 1;
    }
  };
  for (const std::string& ip : local_ips_) append(ip.c_str(), ip.size());
  for (const ConfiguredAddr& a : addrs_) {
    char item[256];
    int n = (withPorts && a.port != 0) ? std::snprintf(item, sizeof item, "%s:%d", a.address.c_str(), a.port)
                                       : std::snprintf(item, sizeof item, "%s", a.address.c_str());
    if (n < 0) continue;
    // snprintf returns the length it wanted, not what it wrote, so a cut item counts as the 255
    // characters that are in the array.
    size_t len = static_cast<size_t>(n) < sizeof item ? static_cast<size_t>(n) : sizeof item - 1;
    append(item, len);
  }
  return S_OK;
}
