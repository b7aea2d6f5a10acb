// Proxy handshakes: HTTP CONNECT (Basic, NTLM), the HTTP GET form, SOCKS4,
// SOCKS5 CONNECT and SOCKS5 UDP ASSOCIATE.
//
// Each handshake owns its descriptor until it answers it; every wait is
// bounded by poll with a deadline on the monotonic clock, so a proxy that
// stalls, closes early or answers garbage makes the handshake fail instead of
// blocking its caller. Replies are read to their end (HTTP: the blank line
// after the header, SOCKS: the length the reply itself announces) and no byte
// behind them is consumed: it belongs to the tunnel.
#include "wnetwork/proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/base64.h"
#include "framework/wtime.h"

namespace WNET_NETWORK {
namespace {

constexpr int kHttpBufferSize = 10240;
constexpr int kBasicCredentialSize = 100;  // Base64 text and its zero
constexpr int kNtlmTextSize = 1020;        // Base64 text and its zero
constexpr size_t kHostNameMax = 50;

class Deadline {
 public:
  explicit Deadline(int ms) : start_(WBASELIB::GetTickMs()), ms_(static_cast<uint32_t>(ms)) {}
  // Milliseconds left (0 once passed).
  int Left() const {
    uint32_t spent = WBASELIB::GetTickMs() - start_;
    return spent >= ms_ ? 0 : static_cast<int>(ms_ - spent);
  }

 private:
  uint32_t start_;
  uint32_t ms_;
};

// Waits for events on fd until the deadline; answers whether they came.
bool WaitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    int left = deadline.Left();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, left);
    if (r > 0) return true;  // errors and hang-ups surface in the following call
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Connects a new IPv4 stream descriptor to the proxy; -1 on failure.
int ConnectProxy(const char* host, uint16_t port) {
  if (host == nullptr || port == 0) return -1;
  in_addr addr{};
  if (::inet_pton(AF_INET, host, &addr) != 1) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = addr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    Deadline deadline(kProxyExchangeTimeoutMs);
    int err = 0;
    socklen_t len = sizeof err;
    if (!WaitFor(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends all bytes within the time limit.
bool SendAll(int fd, const void* data, size_t len) {
  Deadline deadline(kProxyExchangeTimeoutMs);
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Receives exactly len bytes; false on close, error or time-out.
bool RecvExact(int fd, void* data, size_t len, const Deadline& deadline) {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd, p, len, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// ---------------------------------------------------------------- HTTP

using HttpReply = ProxyHttpReply;

bool StartsWithNoCase(const char* text, const char* prefix) {
  return ::strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Reads a reply header up to and including its blank line into buf (zero-
// terminated), leaving whatever follows it in the socket.
bool ReadHttpHead(int fd, char* buf, int size, const Deadline& deadline) {
  int used = 0;
  for (;;) {
    if (used >= size - 1) return false;  // a header this long is not a proxy reply
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd, buf + used, static_cast<size_t>(size - 1 - used), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    // Look for the end in what is peeked (three bytes back for an end split
    // between reads), then take exactly up to it.
    int from = used >= 3 ? used - 3 : 0;
    int total = used + static_cast<int>(n);
    int take = static_cast<int>(n);
    bool done = false;
    for (int i = from; i + 3 < total; ++i) {
      if (buf[i] == '\r' && buf[i + 1] == '\n' && buf[i + 2] == '\r' && buf[i + 3] == '\n') {
        take = i + 4 - used;
        done = true;
        break;
      }
    }
    ssize_t got = ::recv(fd, buf + used, static_cast<size_t>(take), MSG_DONTWAIT);
    if (got != take) return false;
    used += take;
    if (done) {
      buf[used] = '\0';
      return true;
    }
  }
}

// Parses the status line and the headers the handshake needs. The buffer is
// modified: header lines are cut at their ends.
bool ParseHttpHead(char* buf, HttpReply* reply) {
  *reply = HttpReply{};
  // "HTTP/" digit "." digit SP three digits
  if (std::strncmp(buf, "HTTP/", 5) != 0 || !std::isdigit(static_cast<unsigned char>(buf[5])) || buf[6] != '.' ||
      !std::isdigit(static_cast<unsigned char>(buf[7])) || buf[8] != ' ')
    return false;
  for (int i = 9; i < 12; ++i)
    if (!std::isdigit(static_cast<unsigned char>(buf[i]))) return false;
  if (buf[12] != ' ' && buf[12] != '\r') return false;
  reply->status = (buf[9] - '0') * 100 + (buf[10] - '0') * 10 + (buf[11] - '0');

  char* line = std::strstr(buf, "\r\n");
  while (line != nullptr) {
    line += 2;
    char* end = std::strstr(line, "\r\n");
    if (end == nullptr || end == line) break;
    *end = '\0';
    char* colon = std::strchr(line, ':');
    if (colon != nullptr) {
      char* value = colon + 1;
      while (*value == ' ' || *value == '\t') ++value;
      size_t nameLen = static_cast<size_t>(colon - line);
      if (nameLen == 18 && StartsWithNoCase(line, "Proxy-Authenticate")) {
        if (StartsWithNoCase(value, "NTLM")) {
          reply->offersNtlm = true;
          char* ch = value + 4;
          while (*ch == ' ') ++ch;
          char* chEnd = ch;
          while (*chEnd != '\0' && *chEnd != ' ' && *chEnd != '\t') ++chEnd;
          if (chEnd > ch) {
            *chEnd = '\0';
            reply->ntlmChallenge = ch;
            reply->ntlmChallengeLen = static_cast<int>(chEnd - ch);
          }
        } else if (StartsWithNoCase(value, "Basic")) {
          reply->offersBasic = true;
        }
      } else if (nameLen == 14 && StartsWithNoCase(line, "Content-Length")) {
        char* e = nullptr;
        errno = 0;
        long v = std::strtol(value, &e, 10);
        if (e == value || errno != 0 || v < 0) return false;
        reply->contentLength = v;
      } else if (nameLen == 17 && StartsWithNoCase(line, "Transfer-Encoding")) {
        reply->chunked = std::strstr(value, "chunked") != nullptr;
      }
    }
    line = end;
  }
  return true;
}

// Reads and parses one reply header.
bool ReadHttpReply(int fd, char* buf, HttpReply* reply) {
  Deadline deadline(kProxyExchangeTimeoutMs);
  return ReadHttpHead(fd, buf, kHttpBufferSize, deadline) && ParseHttpHead(buf, reply);
}

// Drops the body of an interim reply so that the next reply on the same
// connection starts where it should. Bodies without a length cannot be
// skipped on a kept connection: the handshake fails then.
bool SkipHttpBody(int fd, const HttpReply& reply) {
  if (reply.chunked) return false;
  if (reply.contentLength <= 0) return true;
  Deadline deadline(kProxyExchangeTimeoutMs);
  char sink[1024];
  long left = reply.contentLength;
  while (left > 0) {
    size_t n = left > static_cast<long>(sizeof sink) ? sizeof sink : static_cast<size_t>(left);
    if (!RecvExact(fd, sink, n, deadline)) return false;
    left -= static_cast<long>(n);
  }
  return true;
}

bool SendText(int fd, const char* text, int len) {
  return len > 0 && len < kHttpBufferSize && SendAll(fd, text, static_cast<size_t>(len));
}

// The workstation name NTLM sends: the host name, at most 50 bytes, upper case.
void WorkstationName(char* out, size_t size) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  size_t n = std::strlen(host);
  if (n > kHostNameMax) n = kHostNameMax;
  if (n >= size) n = size - 1;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(host[i])));
  out[n] = '\0';
}

enum class HttpForm { kConnect, kGet };

// Formats a request of the given form with an optional Proxy-Authorization value.
int FormatRequest(char* buf, HttpForm form, const char* path, const char* target, uint16_t port,
                  const char* authorization) {
  int n;
  if (form == HttpForm::kConnect) {
    if (authorization != nullptr)
      n = std::snprintf(buf, kHttpBufferSize, "CONNECT %s:%d HTTP/1.1\r\nProxy-Authorization: %s\r\n\r\n", target,
                        port, authorization);
    else
      n = std::snprintf(buf, kHttpBufferSize, "CONNECT %s:%d HTTP/1.1\r\n\r\n", target, port);
  } else {
    char auth[kNtlmTextSize + 64] = "";
    if (authorization != nullptr) std::snprintf(auth, sizeof auth, "\r\nProxy-Authorization: %s", authorization);
    n = std::snprintf(buf, kHttpBufferSize,
                      "GET http://%s:%d%s HTTP/1.1\r\nHost: %s:%d%s\r\nAccept: */*\r\nContent-Type: text/html\r\n"
                      "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
                      target, port, path, target, port, auth);
  }
  return n > 0 && n < kHttpBufferSize ? n : -1;
}

// One request and its reply on fd; answers whether the reply parsed.
bool Exchange(int fd, char* req, char* rsp, HttpForm form, const char* path, const char* target, uint16_t port,
              const char* authorization, HttpReply* reply) {
  int n = FormatRequest(req, form, path, target, port, authorization);
  return SendText(fd, req, n) && ReadHttpReply(fd, rsp, reply);
}

// NTLM on a fresh connection; answers the descriptor or -1 (closed).
int HttpNtlm(int fd, char* req, char* rsp, HttpForm form, const char* user, const char* password,
             const char* target, uint16_t port) {
  char ws[kHostNameMax + 1];
  WorkstationName(ws, sizeof ws);
  char value[kNtlmTextSize + 8] = "NTLM ";
  int n = CNtlmAuth::BuildNegotiate("", 0, ws, static_cast<int>(std::strlen(ws)), value + 5, kNtlmTextSize);
  HttpReply reply;
  if (n <= 0 || !Exchange(fd, req, rsp, form, "/", target, port, value, &reply) || reply.ntlmChallenge == nullptr ||
      !SkipHttpBody(fd, reply)) {
    CloseFd(fd);
    return -1;
  }
  const char* u = user != nullptr ? user : "";
  const char* pw = password != nullptr ? password : "";
  n = CNtlmAuth::BuildAuthenticate(u, static_cast<int>(std::strlen(u)), pw, static_cast<int>(std::strlen(pw)), "", 0,
                                   ws, static_cast<int>(std::strlen(ws)), reply.ntlmChallenge,
                                   reply.ntlmChallengeLen, value + 5, kNtlmTextSize);
  if (n <= 0 || !Exchange(fd, req, rsp, form, "/httpproxy.ack", target, port, value, &reply) ||
      reply.status != 200) {
    CloseFd(fd);
    return -1;
  }
  return fd;
}

// Basic on a fresh connection; answers the descriptor or -1 (closed).
int HttpBasic(int fd, char* req, char* rsp, HttpForm form, const char* user, const char* password,
              const char* target, uint16_t port) {
  char pair[kBasicCredentialSize * 2];
  int pn = std::snprintf(pair, sizeof pair, "%s:%s", user != nullptr ? user : "", password != nullptr ? password : "");
  WBASELIB::CBase64 b64;
  char value[kBasicCredentialSize + 8] = "Basic ";
  // Credentials that do not fit are refused rather than sent cut short.
  bool fits = pn > 0 && pn < static_cast<int>(sizeof pair) && b64.GetEncodeLength(pn) < kBasicCredentialSize;
  int n = fits ? b64.Encode(reinterpret_cast<unsigned char*>(pair), pn, value + 6, kBasicCredentialSize - 1) : -1;
  std::memset(pair, 0, sizeof pair);
  HttpReply reply;
  if (n <= 0) {
    CloseFd(fd);
    return -1;
  }
  value[6 + n] = '\0';
  bool ok = Exchange(fd, req, rsp, form, "/httpproxy.ack", target, port, value, &reply) && reply.status == 200;
  std::memset(value, 0, sizeof value);
  if (!ok) CloseFd(fd);
  return fd;
}

int HttpConnect(const char* proxyHost, uint16_t proxyPort, const char* user, const char* password,
                const char* target, uint16_t port, char* req, char* rsp) {
  HttpReply first;
  int fd = ConnectProxy(proxyHost, proxyPort);
  if (fd < 0) return -1;
  if (!Exchange(fd, req, rsp, HttpForm::kConnect, nullptr, target, port, nullptr, &first)) {
    CloseFd(fd);
    return -1;
  }
  if (first.status == 200) return fd;
  CloseFd(fd);

  fd = ConnectProxy(proxyHost, proxyPort);
  if (fd < 0) return -1;
  if (first.offersNtlm) return HttpNtlm(fd, req, rsp, HttpForm::kConnect, user, password, target, port);
  if (first.offersBasic) return HttpBasic(fd, req, rsp, HttpForm::kConnect, user, password, target, port);

  // The proxy refused CONNECT without asking for credentials: try the GET form.
  HttpReply get;
  if (!Exchange(fd, req, rsp, HttpForm::kGet, "/httpproxy.ack", target, port, nullptr, &get)) {
    CloseFd(fd);
    return -1;
  }
  if (get.status == 200) return fd;
  CloseFd(fd);
  if (!get.offersNtlm && !get.offersBasic) return -1;
  fd = ConnectProxy(proxyHost, proxyPort);
  if (fd < 0) return -1;
  if (get.offersNtlm) return HttpNtlm(fd, req, rsp, HttpForm::kGet, user, password, target, port);
  return HttpBasic(fd, req, rsp, HttpForm::kGet, user, password, target, port);
}

// ---------------------------------------------------------------- SOCKS

bool TargetAddress(const char* text, uint16_t port, in_addr* addr) {
  return text != nullptr && port != 0 && ::inet_pton(AF_INET, text, addr) == 1;
}

// Reads the rest of a SOCKS5 reply whose first four bytes are in head: the
// bound address by its type and the port. The IPv4 form is copied to bound.
bool ReadSocks5Address(int fd, const unsigned char* head, unsigned char* bound, const Deadline& deadline) {
  unsigned char rest[256 + 2];
  switch (head[3]) {
    case 0x01:
      if (!RecvExact(fd, rest, 6, deadline)) return false;
      std::memcpy(bound, rest, 6);
      return true;
    case 0x03: {
      unsigned char len;
      return RecvExact(fd, &len, 1, deadline) && RecvExact(fd, rest, static_cast<size_t>(len) + 2, deadline);
    }
    case 0x04:
      return RecvExact(fd, rest, 18, deadline);
    default:
      return false;
  }
}

// Greeting and optional user name/password sub-negotiation. The method reply
// is checked for its version too, so that a non-SOCKS peer fails here.
bool Socks5Greet(int fd, const char* user, const char* password) {
  static const unsigned char greeting[4] = {0x05, 0x02, 0x00, 0x02};
  if (!SendAll(fd, greeting, sizeof greeting)) return false;
  Deadline deadline(kProxyExchangeTimeoutMs);
  unsigned char method[2];
  if (!RecvExact(fd, method, 2, deadline) || method[0] != 0x05) return false;
  if (method[1] == 0x00) return true;
  if (method[1] != 0x02) return false;
  const char* u = user != nullptr ? user : "";
  const char* p = password != nullptr ? password : "";
  size_t ul = std::strlen(u), pl = std::strlen(p);
  if (ul > 255 || pl > 255) return false;
  unsigned char auth[3 + 255 + 255];
  size_t n = 0;
  auth[n++] = 0x01;
  auth[n++] = static_cast<unsigned char>(ul);
  std::memcpy(auth + n, u, ul);
  n += ul;
  auth[n++] = static_cast<unsigned char>(pl);
  std::memcpy(auth + n, p, pl);
  n += pl;
  bool sent = SendAll(fd, auth, n);
  std::memset(auth, 0, sizeof auth);
  unsigned char status[2];
  Deadline authDeadline(kProxyExchangeTimeoutMs);
  return sent && RecvExact(fd, status, 2, authDeadline) && status[1] == 0x00;
}

// Sends a SOCKS5 request and reads its whole reply; bound receives the IPv4
// address and port of an IPv4 reply.
bool Socks5Request(int fd, unsigned char command, in_addr addr, uint16_t port, unsigned char* bound,
                   unsigned char* addressType) {
  unsigned char req[10] = {0x05, command, 0x00, 0x01};
  std::memcpy(req + 4, &addr, 4);
  req[8] = static_cast<unsigned char>(port >> 8);
  req[9] = static_cast<unsigned char>(port);
  if (!SendAll(fd, req, sizeof req)) return false;
  Deadline deadline(kProxyExchangeTimeoutMs);
  unsigned char head[4];
  if (!RecvExact(fd, head, 4, deadline) || head[0] != 0x05 || head[1] != 0x00) return false;
  *addressType = head[3];
  return ReadSocks5Address(fd, head, bound, deadline);
}

}  // namespace

bool WNET_ParseProxyHttpReply(char* head, ProxyHttpReply* reply) { return ParseHttpHead(head, reply); }

bool WNET_Socks5Exchange(int fd, const char* user, const char* password, unsigned char command, uint32_t addr,
                         uint16_t port, unsigned char* bound, unsigned char* addressType) {
  in_addr a;
  a.s_addr = addr;
  return Socks5Greet(fd, user, password) && Socks5Request(fd, command, a, port, bound, addressType);
}

int WNET_HttpProxyConnect(const char* proxyHost, uint16_t proxyPort, const char* user, const char* password,
                          const char* targetIp, uint16_t targetPort) {
  in_addr addr;
  if (!TargetAddress(targetIp, targetPort, &addr)) return -1;
  char* req = new char[kHttpBufferSize];
  char* rsp = new char[kHttpBufferSize];
  int fd = HttpConnect(proxyHost, proxyPort, user, password, targetIp, targetPort, req, rsp);
  std::memset(req, 0, kHttpBufferSize);  // it held credentials
  delete[] req;
  delete[] rsp;
  return fd;
}

int WNET_Socks4Connect(const char* proxyHost, uint16_t proxyPort, const char* targetIp, uint16_t targetPort) {
  in_addr addr;
  if (!TargetAddress(targetIp, targetPort, &addr)) return -1;
  int fd = ConnectProxy(proxyHost, proxyPort);
  if (fd < 0) return -1;
  // Plain SOCKS4: version, CONNECT, port, address, empty user id. Nothing may
  // follow the user id, since a SOCKS4 proxy relays any further byte to the target.
  unsigned char req[9] = {0x04, 0x01, static_cast<unsigned char>(targetPort >> 8),
                          static_cast<unsigned char>(targetPort)};
  std::memcpy(req + 4, &addr, 4);
  req[8] = 0;
  unsigned char reply[8];
  Deadline deadline(kProxyExchangeTimeoutMs);
  if (!SendAll(fd, req, sizeof req) || !RecvExact(fd, reply, sizeof reply, deadline) || reply[1] != 0x5A) {
    CloseFd(fd);
    return -1;
  }
  return fd;
}

int WNET_Socks5Connect(const char* proxyHost, uint16_t proxyPort, const char* user, const char* password,
                       const char* targetIp, uint16_t targetPort) {
  in_addr addr;
  if (!TargetAddress(targetIp, targetPort, &addr)) return -1;
  int fd = ConnectProxy(proxyHost, proxyPort);
  if (fd < 0) return -1;
  unsigned char bound[6];
  unsigned char type = 0;
  if (!Socks5Greet(fd, user, password) || !Socks5Request(fd, 0x01, addr, targetPort, bound, &type)) {
    CloseFd(fd);
    return -1;
  }
  return fd;
}

int WNET_ProxyConnect(const WNET_PROXY_SETTINGS& settings, const char* targetIp, uint16_t targetPort) {
  switch (settings.type) {
    case WNET_PROXY_HTTP:
      return WNET_HttpProxyConnect(settings.host, settings.port, settings.user, settings.password, targetIp,
                                   targetPort);
    case WNET_PROXY_SOCKS4:
      return WNET_Socks4Connect(settings.host, settings.port, targetIp, targetPort);
    case WNET_PROXY_SOCKS5:
      return WNET_Socks5Connect(settings.host, settings.port, settings.user, settings.password, targetIp,
                                targetPort);
    default:
      return -1;
  }
}

int WNET_Socks5UdpAssociate(uint16_t localUdpPort, const char* proxyHost, uint16_t proxyPort, const char* user,
                            const char* password, char* relayIp, uint16_t* relayPort) {
  if (relayIp == nullptr || relayPort == nullptr) return -1;
  int fd = ConnectProxy(proxyHost, proxyPort);
  if (fd < 0) return -1;
  in_addr any{};
  unsigned char bound[6];
  unsigned char type = 0;
  if (!Socks5Greet(fd, user, password) || !Socks5Request(fd, 0x03, any, localUdpPort, bound, &type) ||
      type != 0x01) {
    CloseFd(fd);
    return -1;
  }
  in_addr relay;
  std::memcpy(&relay, bound, 4);
  // A relay bound to every address ("0.0.0.0") is reached at the proxy's own address.
  if (relay.s_addr == htonl(INADDR_ANY)) ::inet_pton(AF_INET, proxyHost, &relay);
  if (::inet_ntop(AF_INET, &relay, relayIp, kProxyIpTextSize) == nullptr) {
    CloseFd(fd);
    return -1;
  }
  *relayPort = static_cast<uint16_t>((bound[4] << 8) | bound[5]);
  return fd;
}

}  // namespace WNET_NETWORK
