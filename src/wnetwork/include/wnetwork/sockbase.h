#pragma once
// The interface through which the socket worker threads drive every socket of
// the layer, UDP and TCP alike: a worker asks which readiness a socket wants,
// waits for it and calls the matching handler.
#include <cstdint>

namespace WNET_NETWORK {

// Readiness bits answered by IWSock::GetEvents.
enum : uint32_t {
  WSOCK_EVENT_READ = 0x01,
  WSOCK_EVENT_WRITE = 0x02,
  WSOCK_EVENT_ACCEPT = 0x08,
  WSOCK_EVENT_CONNECT = 0x10,
  WSOCK_EVENT_CLOSE = 0x20,
};

class IWSock {
 public:
  virtual ~IWSock() = default;

  // Handlers answer a negative number when the worker must close the socket.
  // Writable while a connect is pending.
  virtual int OnConnect() = 0;
  // Readable while the socket accepts connections.
  virtual int OnAccept() = 0;
  virtual int OnRead() = 0;
  virtual int OnWrite() = 0;
  // The socket failed or must be shut: queue and announce its close event.
  virtual int OnClose() = 0;
  // The descriptor, -1 when none.
  virtual int GetSocket() = 0;
  // Waits (bounded) until the send queue is empty.
  virtual void WaitSendEmpty() = 0;
  virtual uint32_t GetSockId() = 0;
  // Bit mask of WSOCK_EVENT_* the socket wants now.
  virtual uint32_t GetEvents() = 0;
  // True while what the socket wants may change without its worker being
  // woken (a send in progress elsewhere); the worker then keeps short rounds
  // instead of sleeping until a descriptor or a wake-up is ready.
  virtual bool NeedsRounds() { return false; }
};

}  // namespace WNET_NETWORK
