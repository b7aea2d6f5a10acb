// Feeds arbitrary bytes to what reads a proxy's replies: the HTTP reply
// header parser, the NTLM type 2 challenge reader (through the type 3
// builder) and the SOCKS5 client exchange, whose replies come from the bytes
// over a socket pair.
//
// Input: first byte picks the reader (0 HTTP, 1 NTLM, 2 SOCKS5 CONNECT,
// 3 SOCKS5 UDP ASSOCIATE); the rest is the proxy's bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "wnetwork/proxy.h"

using namespace WNET_NETWORK;
using fuzz_support::Check;

namespace {

void Http(const uint8_t* data, size_t size) {
  // The reader hands over a zero-terminated header without inner zeros.
  std::vector<char> head(data, data + size);
  head.push_back('\0');
  ProxyHttpReply reply;
  if (!WNET_ParseProxyHttpReply(head.data(), &reply)) return;
  Check(reply.status >= 0 && reply.status <= 999);
  if (reply.ntlmChallenge != nullptr) {
    Check(reply.ntlmChallenge >= head.data() && reply.ntlmChallenge + reply.ntlmChallengeLen < head.data() + head.size());
    Check(static_cast<int>(std::strlen(reply.ntlmChallenge)) == reply.ntlmChallengeLen);
  }
}

void Ntlm(const uint8_t* data, size_t size) {
  std::vector<char> type2(data, data + size);  // exact size: no terminator
  char out[1020];
  const int n = CNtlmAuth::BuildAuthenticate("user", 4, "secret", 6, "DOM", 3, "ws", 2,
                                             type2.empty() ? "" : type2.data(), static_cast<int>(size), out,
                                             sizeof out);
  Check(n >= 0 && n < static_cast<int>(sizeof out));
}

void Socks5(const uint8_t* data, size_t size, unsigned char command) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  // The proxy's side: everything it will ever say, then the end of stream,
  // so that the client's reads end instead of waiting.
  size_t off = 0;
  while (off < size) {
    const ssize_t w = ::send(sv[1], data + off, size - off, MSG_NOSIGNAL);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  ::shutdown(sv[1], SHUT_WR);
  unsigned char bound[6] = {};
  unsigned char type = 0;
  WNET_Socks5Exchange(sv[0], (size & 1) ? "user" : nullptr, "pw", command, 0x0100007F, 4000, bound, &type);
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Larger than any buffer the handshakes read into, and small enough for
  // a socket pair to take at once.
  if (size < 1 || size > 12000) return 0;
  const uint8_t* rest = data + 1;
  const size_t restLen = size - 1;
  switch (data[0] & 3) {
    case 0:
      Http(rest, restLen);
      break;
    case 1:
      Ntlm(rest, restLen);
      break;
    case 2:
      Socks5(rest, restLen, 0x01);
      break;
    default:
      Socks5(rest, restLen, 0x03);
      break;
  }
  return 0;
}
