#pragma once
// The TCP socket the manager actually creates: the event-driven receive loop,
// the flushing of the send queue and the direct send on the caller's thread.
// A message leaves in one system call when the socket takes it whole, and
// queued messages leave together in one gathered call.
#include <sys/socket.h>

#include "wnetwork/tcpsock.h"

namespace WNET_NETWORK {

class CEventTcpSock : public CTcpSock {
 public:
  // Reads a bounded number of times per call so one busy peer cannot hold its
  // worker (and with it every other socket and every close) for ever; the
  // worker comes back next round while data is left.
  static constexpr int kMaxReadsPerCall = 64;

  CEventTcpSock() = default;
  ~CEventTcpSock() override = default;

  // Sends at once while nothing is queued: the bytes sent (possibly fewer
  // than len), or -1 when the connection failed.
  int SendDirect(const uint8_t* data, uint32_t len) override;
  int OnRecv() override { return RecvLoop(); }
  int OnSend() override { return FlushSendQueue(); }
  // Bytes sent from the queue, or -1 when the connection failed.
  int FlushSendQueue() override;
  // 0, or -1 when the peer closed or the connection failed.
  int RecvLoop() override;

 protected:
  // The one place bytes are handed to the system (sendmsg with MSG_NOSIGNAL);
  // tests count the calls.
  virtual ssize_t SysSend(int fd, const struct msghdr* msg);
};

}  // namespace WNET_NETWORK
