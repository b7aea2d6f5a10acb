#pragma once
// Small address helpers of the socket layer: text forms of addresses, NAT64
// adaptation, family conversion, non-blocking mode and the local IPv4 list.
// IPv4 addresses are u32 in network byte order (as stored in a sockaddr_in);
// ports are u16 in host order.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace WNET_NETWORK {

// Buffer sizes callers provide for the text helpers.
inline constexpr int WNET_IPV4_TEXT_LEN = 16;
inline constexpr int WNET_IPV6_TEXT_LEN = 40;
// Any address text, literal IPv6 forms included.
inline constexpr int WNET_ADDR_TEXT_LEN = 46;

// "%d.%d.%d.%d", lowest-addressed octet first; answers the text length.
int WNET_IpToString(uint32_t ip, char* text);
// The same text as a string, for log lines.
std::string WNET_IpText(uint32_t ip);
// Eight upper-case four-digit groups, never shortened; answers the length.
int WNET_Ipv6ToString(const uint8_t* addr, char* text);
// AF_INET6 as above, AF_INET dotted, other families "" (text of 40 bytes).
int WNET_SockAddrToString(const sockaddr* addr, char* text);
// Port in host order for AF_INET/AF_INET6, else 0.
uint16_t WNET_SockAddrPort(const sockaddr* addr);
// The IPv4 address and port (host order) of an AF_INET address or of an
// IPv4-mapped AF_INET6 one (a dual-stack socket talking IPv4). Other
// addresses give ip 0 and, for AF_INET6, the port; unknown families 0 and 0.
void WNET_SockAddrToIpv4(const sockaddr* addr, uint32_t* ip, uint16_t* port);
// The local address of a socket as WNET_SockAddrToIpv4 gives it; false when
// getsockname fails (the outputs are left unchanged then).
bool WNET_GetLocalIpv4(int fd, uint32_t* ip, uint16_t* port);
// 1 and the address text (buffer of WNET_ADDR_TEXT_LEN bytes), or 0.
int WNET_HostToAddressString(const char* host, char* text);
// The address the system resolves host to (an IPv4 literal comes back as
// the synthesised IPv6 address on a NAT64 network). The caller releases the
// answer with WNET_FreeNat64Host. Null when it cannot be resolved.
char* WNET_GetNat64Host(const char* host);
void WNET_FreeNat64Host(char* host);
// Copies src into dst as family (same family, or IPv4 -> IPv4-mapped IPv6).
// dst must hold a sockaddr_in6 when family is AF_INET6.
bool ConvertSockAddr(const sockaddr* src, int family, sockaddr* dst);
// False for descriptor -1 or a failed fcntl.
bool WNET_SetNonBlocking(int fd, bool on);
// Local IPv4 addresses as dotted texts, last-listed interface first;
// *count is the capacity in and the number stored out. 1 or 0.
int WNET_GetLocalIpList(char (*texts)[WNET_IPV4_TEXT_LEN], int* count, bool includeLoopback);
// Network type of a local address; always 2.
int WNET_GetNetType(uint32_t localIp, uint32_t reserved);
// Time of day in seconds with a microsecond fraction.
double WNET_GetTimeSeconds();

}  // namespace WNET_NETWORK
