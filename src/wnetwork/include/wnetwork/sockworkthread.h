#pragma once
// Worker thread that waits for readiness of up to 63 sockets in rounds of
// 10 ms and runs their handlers. Both the UDP and the TCP manager use it.
// poll() is used instead of select() so that descriptors above 1023 work.
#include <cstdint>

#include "framework/wlock.h"
#include "framework/wthread.h"
#include "wnetwork/sockbase.h"

namespace WNET_NETWORK {

class CSockWorkThread : public WBASELIB::WThread {
 public:
  static constexpr uint32_t kMaxSocks = 63;
  static constexpr int kRoundMs = 10;

  CSockWorkThread();
  ~CSockWorkThread() override;

  // 5 for a slot above 62 or a missing socket; else 1. The socket is taken
  // into the list (once) only when its descriptor could be made non-blocking.
  uint32_t AddSock(uint32_t slot, IWSock* sock);
  // 5 for a slot above 62 or a missing socket; else 1. Waits for a running
  // dispatch round to end, so the socket gets no handler call afterwards.
  uint32_t RemoveSock(uint32_t slot, IWSock* sock);
  // 0 when the thread runs, 1 when it could not start.
  uint32_t StartWork();
  // Stops the thread (when running) and empties the list.
  void StopWork();

  uint32_t GetSockCount();
  bool HasSock(IWSock* sock);

  uint32_t ThreadProcEx() override;

 private:
  void RemoveLocked(IWSock* sock);

  WBASELIB::WLock lock_;
  IWSock* socks_[kMaxSocks] = {};
  uint32_t count_ = 0;
};

}  // namespace WNET_NETWORK
