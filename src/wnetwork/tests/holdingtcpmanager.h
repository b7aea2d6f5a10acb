#pragma once
// A TCP manager that can hold the thread registering a socket with its worker
// until the worker has met the socket's close and let go of it: the worst
// timing of a peer that sends and closes at once, or of a refused connect.
#include <atomic>
#include <functional>

#include "testing/temphome.h"
#include "wnetwork/tcpmanager.h"

namespace wnetwork_tests {

class HoldingTcpManager : public WNET_NETWORK::CEventTcpManager {
 public:
  // While set, each registration waits (10 s at most) for the worker to
  // close the socket and drop it.
  std::atomic<bool> holdUntilDropped{false};
  // Registrations held until the worker had let go of their socket.
  std::atomic<int> heldThrough{0};
  // Accepted connections closed without being handed over.
  std::atomic<int> refusedAccepts{0};

  // Runs on the accept thread before each completion (set it before the
  // listen socket is configured, which orders it before the thread's use).
  std::function<void(uint32_t sockId, uint32_t accept)> beforeComplete;

  void CompleteAccept(uint32_t sockId, uint32_t accept) override {
    if (beforeComplete) beforeComplete(sockId, accept);
    if (accept == 0) ++refusedAccepts;
    CEventTcpManager::CompleteAccept(sockId, accept);
  }

 protected:
  void HookJoinedWorker(WNET_NETWORK::CEventTcpSock* sock, WNET_NETWORK::CSockWorkThread* worker) override {
    if (!holdUntilDropped.load()) return;
    if (testing_support::WaitUntil([&] { return sock->IsClosed() && !worker->HasSock(sock); })) ++heldThrough;
  }
};

}  // namespace wnetwork_tests
