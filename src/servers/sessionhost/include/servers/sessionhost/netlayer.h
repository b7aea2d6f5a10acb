#pragma once
// Loopback helpers for tests and benchmarks that bring the socket layer up
// on 127.0.0.1. Header-only and free of the project's libraries, so that the
// benchmarks, which are built without the testing library, can use it too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace servers::sessionhost {

inline uint32_t LoopbackIp() { return htonl(INADDR_LOOPBACK); }

// 127.0.0.1:port (port in host order).
inline sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = LoopbackIp();
  a.sin_port = htons(port);
  return a;
}

// A loopback port of the given socket type (SOCK_STREAM or SOCK_DGRAM) that
// was free a moment ago: bound on port 0, read back, closed again.
inline uint16_t FreePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a = LoopbackAddress(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace servers::sessionhost
