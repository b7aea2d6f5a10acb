/*
 * Gives the protocol code a socket that is not backed by a network connection. Input comes from
 * memory handed to the input stream, and output goes to the data sink given to the constructor.
 * Both ends report the loopback address, so the two sides count as the same machine.
 */
#include "vnchost/cvnchostsocket.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "vnchost/cvnchostinstream.h"
#include "vnchost/cvnchostoutstream.h"

namespace vnchost {

namespace {

// 127.0.0.1 resolved and printed numerically; "" when that fails.
std::string LoopbackText() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // The text is parsed as a numeric address, so no name lookup takes place.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (getaddrinfo("127.0.0.1", nullptr, &hints, &res) != 0 || !res) return "";
  char host[NI_MAXHOST] = "";
  const int rc = getnameinfo(res->ai_addr, res->ai_addrlen, host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
  // The list can go now: the address has already been written to host as text.
  freeaddrinfo(res);
  return rc == 0 ? std::string(host) : std::string();
}

std::string Endpoint(const std::string& address, int port) {
  // The 16 extra bytes hold the two colons, an int of up to 11 characters and the terminator.
  char buf[NI_MAXHOST + 16];
  std::snprintf(buf, sizeof(buf), "%s::%d", address.c_str(), port);
  return buf;
}

}  // namespace

CVNCHostSocket::CVNCHostSocket(IVncDataSink* sink, size_t outBufferSize)
    : in_(new CVNCHostInStream()), out_(new CVNCHostOutStream(sink, outBufferSize)) {
  instream_ = in_;
  outstream_ = out_;
}

CVNCHostSocket::~CVNCHostSocket() {
  delete in_;
  delete out_;
}

std::string CVNCHostSocket::getMyAddress() { return LoopbackText(); }
std::string CVNCHostSocket::getMyEndpoint() { return Endpoint(getMyAddress(), getMyPort()); }
std::string CVNCHostSocket::getPeerAddress() { return LoopbackText(); }
std::string CVNCHostSocket::getPeerEndpoint() { return Endpoint(getPeerAddress(), getPeerPort()); }
bool CVNCHostSocket::sameMachine() { return getMyAddress() == getPeerAddress(); }

}  // namespace vnchost
