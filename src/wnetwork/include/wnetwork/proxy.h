#pragma once
// Proxy tunnelling: synchronous handshakes that open a TCP connection through
// an HTTP proxy (CONNECT with Basic or NTLM, or the GET form), a SOCKS4 proxy
// or a SOCKS5 proxy, and the SOCKS5 UDP ASSOCIATE that gives a UDP socket its
// relay.
//
// Every handshake creates its own IPv4 TCP descriptor to the proxy (the proxy
// host must be dotted IPv4 text, the target too), runs the exchange on the
// caller's thread with bounded waits (connect, each send and each reply at
// most kProxyExchangeTimeoutMs) and answers the connected descriptor, or -1
// after closing everything it opened. The descriptor is answered in blocking
// mode with its original receive time-out; the caller takes it over (and
// makes it non-blocking if it wants). No byte the target sends after the
// proxy's reply is consumed by the handshake.
#include <cstddef>
#include <cstdint>

#include "wnetwork/globalconfig.h"

namespace WNET_NETWORK {

// Time limit of each step of a proxy exchange.
inline constexpr int kProxyExchangeTimeoutMs = 15000;

// Size a caller gives for the relay address text of WNET_Socks5UdpAssociate
// ("255.255.255.255" and its zero).
inline constexpr size_t kProxyIpTextSize = 16;

// HTTP proxy: CONNECT without authentication, then NTLM or Basic as the proxy
// asks, else the GET form. user/password may be null or empty.
int WNET_HttpProxyConnect(const char* proxyHost, uint16_t proxyPort, const char* user, const char* password,
                          const char* targetIp, uint16_t targetPort);

// SOCKS4 CONNECT (empty user id).
int WNET_Socks4Connect(const char* proxyHost, uint16_t proxyPort, const char* targetIp, uint16_t targetPort);

// SOCKS5 CONNECT offering "no authentication" and user name/password.
int WNET_Socks5Connect(const char* proxyHost, uint16_t proxyPort, const char* user, const char* password,
                       const char* targetIp, uint16_t targetPort);

// The handshake of the settings' proxy type (HTTP, SOCKS4 or SOCKS5) toward
// targetIp:targetPort with the settings' host, port and account; -1 for any
// other type. The settings' texts must be terminated.
int WNET_ProxyConnect(const WNET_PROXY_SETTINGS& settings, const char* targetIp, uint16_t targetPort);

// SOCKS5 UDP ASSOCIATE for the local UDP port (host order). On success answers
// the control descriptor, which must stay open while the relay is used, and
// writes the relay's dotted IPv4 text into relayIp (at least kProxyIpTextSize
// bytes) and its port (host order) into relayPort. -1 on failure.
int WNET_Socks5UdpAssociate(uint16_t localUdpPort, const char* proxyHost, uint16_t proxyPort, const char* user,
                            const char* password, char* relayIp, uint16_t* relayPort);

// What a handshake reads from an HTTP proxy's reply header.
struct ProxyHttpReply {
  int status = 0;
  long contentLength = -1;
  bool chunked = false;
  bool offersNtlm = false;
  bool offersBasic = false;
  const char* ntlmChallenge = nullptr;  // inside the header text, zero-terminated
  int ntlmChallengeLen = 0;
};

// Parses a zero-terminated reply header as read from the proxy (up to and
// including its blank line), cutting its lines in place; false when it is
// not an HTTP reply or a length is unreadable.
bool WNET_ParseProxyHttpReply(char* head, ProxyHttpReply* reply);

// The SOCKS5 client side on a connected descriptor: greeting, optional user
// name/password, the request (addr in network order, port in host order) and
// its whole reply; bound receives the address and port of an IPv4 reply.
bool WNET_Socks5Exchange(int fd, const char* user, const char* password, unsigned char command, uint32_t addr,
                         uint16_t port, unsigned char* bound, unsigned char* addressType);

// NTLM (version 1) message builder for proxy authentication.
class CNtlmAuth {
 public:
  virtual ~CNtlmAuth() = default;

  // Type 1 (negotiate) message as Base64 text into out (no terminating zero is
  // counted; one is written when there is room). Answers the Base64 length, or
  // 0 or less on failure.
  static int BuildNegotiate(const char* domain, int domainLen, const char* workstation, int workstationLen, char* out,
                            int outSize);

  // Type 3 (authenticate) message answering the Base64 type 2 challenge.
  // Answers the Base64 length, or 0 on failure (bad challenge, empty
  // password, output too small).
  static int BuildAuthenticate(const char* user, int userLen, const char* password, int passwordLen,
                               const char* domain, int domainLen, const char* workstation, int workstationLen,
                               const char* type2, int type2Len, char* out, int outSize);
};

}  // namespace WNET_NETWORK
