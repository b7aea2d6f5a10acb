#pragma once
// The common start of an in-process server on our own session layer: a
// session manager of its own, listening on 127.0.0.1. Header-only and free of
// the testing library, so that the servers, which the main program links,
// can use it.
#include <cstdint>

#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/netlayer.h"

namespace servers::sessionhost {

// A session manager started on the factory's services, holding one
// reference; null when it does not start.
inline CWSessionManager* StartSessionManager(IComponentFactory* factory) {
  auto* mgr = new CWSessionManager(nullptr, nullptr);
  mgr->NonDelegatingAddRef();
  if (static_cast<ISessionManager2*>(mgr)->Start(factory, 0) != S_OK) {
    mgr->NonDelegatingRelease();
    return nullptr;
  }
  return mgr;
}

// Stops a manager from StartSessionManager and drops its reference; null is
// ignored.
inline void StopSessionManager(CWSessionManager* mgr) {
  if (mgr == nullptr) return;
  static_cast<ISessionManager2*>(mgr)->Stop();
  mgr->NonDelegatingRelease();
}

// Listens on 127.0.0.1 over TCP or UDP: on `wanted` when it is not 0, else on
// a free port, trying up to 20 (another process may take a port between the
// look-up and the listen). Returns the listen id and sets *port, or 0.
inline uint32_t ListenOnLoopback(ISessionManager2* mgr, bool tcp, uint16_t wanted, uint16_t* port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const uint16_t p = wanted != 0 ? wanted : FreePort(tcp ? SOCK_STREAM : SOCK_DGRAM);
    if (p != 0) {
      const uint32_t id = tcp ? mgr->StartTcpListen(LoopbackIp(), p, 1) : mgr->StartUdpListen(LoopbackIp(), p, 1);
      if (id != 0 && id < 0x80000000u) {
        *port = p;
        return id;
      }
    }
    if (wanted != 0) break;
  }
  return 0;
}

}  // namespace servers::sessionhost
