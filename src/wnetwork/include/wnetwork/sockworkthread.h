#pragma once
// Worker thread that waits for readiness of up to 63 sockets in rounds of
// 10 ms and runs their handlers. Both the UDP and the TCP manager use it.
// poll() is used instead of select() so that descriptors above 1023 work.
// A wake descriptor ends a round early, so that a new socket or a socket that
// wants new readiness (bytes queued for sending) is served at once; the round
// length stays the upper bound of such a wait.
// Handlers run without the list lock: adding, finding or counting sockets
// never waits for another socket's system calls. Only the removal of the
// socket whose handler is running waits for that handler.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "framework/wthread.h"
#include "wnetwork/sockbase.h"

namespace WNET_NETWORK {

class CSockWorkThread : public WBASELIB::WThread {
 public:
  static constexpr uint32_t kMaxSocks = 63;
  static constexpr int kRoundMs = 10;

  // roundMs: the longest wait of one round (tests lengthen it to show that a
  // wake, not the round's end, serves a socket).
  explicit CSockWorkThread(int roundMs = kRoundMs);
  ~CSockWorkThread() override;

  // 5 for a slot above 62 or a missing socket; else 1. The socket is taken
  // into the list (once) only when its descriptor could be made non-blocking;
  // *taken (when given) tells whether it is served. Only this answer can tell:
  // the worker may serve a socket, meet its failure and drop it before the
  // caller could look at the list.
  uint32_t AddSock(uint32_t slot, IWSock* sock, bool* taken = nullptr);
  // 5 for a slot above 62 or a missing socket; else 1. When the socket's
  // handler is running on the worker, waits for it to return (unless called
  // from that handler), so the socket gets no handler call afterwards.
  uint32_t RemoveSock(uint32_t slot, IWSock* sock);
  // 0 when the thread runs, 1 when it could not start.
  uint32_t StartWork();
  // Stops the thread (when running) and empties the list.
  void StopWork();

  uint32_t GetSockCount();
  bool HasSock(IWSock* sock);
  // Ends the running round so that the next one asks every socket again for
  // the readiness it wants. Cheap when a wake is already pending.
  void Wake();

  uint32_t ThreadProcEx() override;
  void SignalStop() override;

 private:
  void RemoveLocked(IWSock* sock);
  bool PresentLocked(IWSock* sock) const;
  void DrainWake();
  // Runs the handlers readiness re and the polled interest asked for; true
  // when the socket failed and must be closed.
  static bool Dispatch(IWSock* s, short polledEvents, short re);

  const int roundMs_;
  int wakeFd_ = -1;
  std::atomic<bool> wakePending_{false};

  std::mutex lock_;
  // Signalled when the worker leaves a socket's handlers.
  std::condition_variable idle_;
  IWSock* socks_[kMaxSocks] = {};
  uint32_t count_ = 0;
  // The socket whose handlers run now (under lock_), and the worker's id.
  IWSock* busy_ = nullptr;
  std::atomic<std::thread::id> workerId_{};
};

}  // namespace WNET_NETWORK
