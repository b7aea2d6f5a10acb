/*
 * Converts socket addresses between binary and text form, resolves host names, and answers small
 * questions about descriptors, interfaces and the clock. The text helpers build on each other:
 * WNET_SockAddrToString picks the IPv4 or IPv6 formatter by family, and WNET_HostToAddressString
 * uses it for looked-up names. IPv4 values stay in network order throughout, while ports are
 * swapped to host order when they are read out. The functions keep no state between calls, and
 * output buffers belong to the caller except for the string from WNET_GetNat64Host.
 */
#include "wnetwork/netaddr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wnetwork/globalconfig.h"

namespace WNET_NETWORK {

int WNET_IpToString(uint32_t ip, char* text) {
  if (text == nullptr) return 0;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&ip);
  return std::snprintf(text, WNET_IPV4_TEXT_LEN, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

std::string WNET_IpText(uint32_t ip) {
  char text[WNET_IPV4_TEXT_LEN] = {0};
  WNET_IpToString(ip, text);
  return text;
}

int WNET_Ipv6ToString(const uint8_t* addr, char* text) {
  if (text == nullptr) return 0;
  if (addr == nullptr) {
    text[0] = '\0';
    return 0;
  }
  // Each group is two bytes, high byte first, and is printed in full without "::" shortening.
  // Loopback becomes seven groups of 0000 and then 0001, so this text does not compare equal to
  // the inet_ntop form.
  unsigned g[8];
  for (int i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(addr[2 * i]) << 8) | addr[2 * i + 1];
  return std::snprintf(text, WNET_IPV6_TEXT_LEN, "%04X:%04X:%04X:%04X:%04X:%04X:%04X:%04X", g[0], g[1], g[2],
                       g[3], g[4], g[5], g[6], g[7]);
}

int WNET_SockAddrToString(const sockaddr* addr, char* text) {
  if (text == nullptr) return 0;
  text[0] = '\0';
  if (addr == nullptr) return 0;
  if (addr->sa_family == AF_INET6) {
    const sockaddr_in6* a6 = reinterpret_cast<const sockaddr_in6*>(addr);
    return WNET_Ipv6ToString(a6->sin6_addr.s6_addr, text);
  }
  if (addr->sa_family == AF_INET) {
    const sockaddr_in* a4 = reinterpret_cast<const sockaddr_in*>(addr);
    return WNET_IpToString(a4->sin_addr.s_addr, text);
  }
  return 0;
}

uint16_t WNET_SockAddrPort(const sockaddr* addr) {
  if (addr == nullptr) return 0;
  if (addr->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
  if (addr->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port);
  return 0;
}

void WNET_SockAddrToIpv4(const sockaddr* addr, uint32_t* ip, uint16_t* port) {
  *ip = 0;
  *port = WNET_SockAddrPort(addr);
  if (addr == nullptr) return;
  if (addr->sa_family == AF_INET) {
    *ip = reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr;
  } else if (addr->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) std::memcpy(ip, &a.s6_addr[12], 4);
  }
}

bool WNET_GetLocalIpv4(int fd, uint32_t* ip, uint16_t* port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  // sockaddr_storage has room for either family. On failure ip and port are left untouched.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  WNET_SockAddrToIpv4(reinterpret_cast<const sockaddr*>(&addr), ip, port);
  return true;
}

int WNET_HostToAddressString(const char* host, char* text) {
  if (host == nullptr || text == nullptr) return 0;
  unsigned char probe[sizeof(in6_addr)];
  // A colon cannot occur in a dotted IPv4 address, so it selects the IPv6 parser. The probe buffer
  // is sized for the larger of the two results.
  const int family = std::strchr(host, ':') != nullptr ? AF_INET6 : AF_INET;
  if (inet_pton(family, host, probe) == 1) {
    // A valid literal always fits, but the copy stays bounded regardless.
    std::snprintf(text, WNET_ADDR_TEXT_LEN, "%s", host);
    return 1;
  }
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, nullptr, &list) != 0 || list == nullptr) return 0;
  char buf[WNET_IPV6_TEXT_LEN];
  // Just the first answer is used. A looked-up IPv6 address comes out in the full upper-case form,
  // whereas a literal is copied above as it was written.
  WNET_SockAddrToString(list->ai_addr, buf);
  freeaddrinfo(list);
  std::snprintf(text, WNET_ADDR_TEXT_LEN, "%s", buf);
  return 1;
}

// The result is a heap copy that the caller owns and passes to WNET_FreeNat64Host; null means that
// the lookup or the conversion failed.
char* WNET_GetNat64Host(const char* host) {
  if (host == nullptr) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  // Only the address of the answer is used; the numeric service keeps the
  // lookup independent of the services database.
  int rc = getaddrinfo(host, "80", &hints, &list);
  if (rc == EAI_NONAME || rc == EAI_ADDRFAMILY) {
    // A machine whose only addresses are loopback ones has no "configured"
    // family, yet loopback literals must still resolve.
    hints.ai_flags = AI_V4MAPPED;
    rc = getaddrinfo(host, "80", &hints, &list);
  }
  if (rc != 0 || list == nullptr) {
    NET_LOG("getaddrinfo failed %d\n", rc);
    return nullptr;
  }
  char buf[INET6_ADDRSTRLEN] = {0};
  const char* ok = nullptr;
  if (list->ai_family == AF_INET6) {
    ok = inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_addr, buf, sizeof(buf));
  } else {
    ok = inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr, buf, sizeof(buf));
  }
  // The address has been turned into text in buf by now, so nothing points into the list any more.
  freeaddrinfo(list);
  if (ok == nullptr) return nullptr;
  return strdup(buf);
}

void WNET_FreeNat64Host(char* host) { std::free(host); }

// dst must have room for the target family: a sockaddr_in6 is larger than a plain sockaddr. IPv4
// can be widened to IPv6, but IPv6 to IPv4 is refused, even for a mapped address.
bool ConvertSockAddr(const sockaddr* src, int family, sockaddr* dst) {
  if (dst == nullptr || src == nullptr) return false;
  if (src->sa_family == family) {
    if (family == AF_INET) {
      std::memcpy(dst, src, sizeof(sockaddr_in));
      return true;
    }
    if (family == AF_INET6) {
      std::memcpy(dst, src, sizeof(sockaddr_in6));
      return true;
    }
    return false;
  }
  if (src->sa_family == AF_INET && family == AF_INET6) {
    const sockaddr_in* a4 = reinterpret_cast<const sockaddr_in*>(src);
    sockaddr_in6 a6;
    std::memset(&a6, 0, sizeof(a6));
    a6.sin6_family = AF_INET6;
    a6.sin6_port = a4->sin_port;
    a6.sin6_addr.s6_addr[10] = 0xFF;
    a6.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&a6.sin6_addr.s6_addr[12], &a4->sin_addr.s_addr, 4);
    std::memcpy(dst, &a6, sizeof(a6));
    return true;
  }
  return false;
}

bool WNET_SetNonBlocking(int fd, bool on) {
  if (fd == -1) return false;
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags == -1) return false;
  // Starting from the current flags keeps the descriptor's other status flags unchanged.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) != -1;
}

// count is the capacity of texts on entry and the number of entries written on success. A return
// of 0 leaves it unchanged; a return of 1 may still come with a count of 0.
int WNET_GetLocalIpList(char (*texts)[WNET_IPV4_TEXT_LEN], int* count, bool includeLoopback) {
  if (texts == nullptr || count == nullptr || *count <= 0) return 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  // Keep the interface order so the walk can go from the last to the first.
  int n = 0;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) ++n;
  // calloc with a count of zero may return null, which would look like a lack of memory, so at
  // least one slot is requested.
  ifaddrs** order = static_cast<ifaddrs**>(std::calloc(n > 0 ? n : 1, sizeof(ifaddrs*)));
  if (order == nullptr) {
    freeifaddrs(list);
    return 0;
  }
  int k = 0;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) order[k++] = it;
  int found = 0;
  for (int i = n - 1; i >= 0 && found < *count; --i) {
    const ifaddrs* it = order[i];
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    char text[WNET_IPV4_TEXT_LEN];
    WNET_IpToString(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr, text);
    if (!includeLoopback && std::strcmp(text, "127.0.0.1") == 0) continue;
    if (std::strcmp(text, "255.255.255.255") == 0) continue;
    std::memcpy(texts[found], text, sizeof(text));
    ++found;
  }
  std::free(order);
  freeifaddrs(list);
  *count = found;
  return 1;
}

int WNET_GetNetType(uint32_t /*localIp*/, uint32_t /*reserved*/) { return 2; }

// This is wall-clock time and can jump when the clock is set; PacedSender::NowUs uses the
// monotonic clock for measuring intervals.
double WNET_GetTimeSeconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

}  // namespace WNET_NETWORK
