#include "wnetwork/eventtcpsock.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>

namespace WNET_NETWORK {

namespace {

// A message leaves in pieces of at most 4096 bytes per send() call. Every
// piece but the last carries MSG_MORE, so the system joins them into full
// segments and pushes the message at its last piece (the socket has Nagle's
// delay switched off, so nothing waits for the peer's delayed ACK).
int SendFlags(bool morePieces) { return MSG_NOSIGNAL | (morePieces ? MSG_MORE : 0); }

}  // namespace

int CEventTcpSock::SendDirect(const uint8_t* data, uint32_t len) {
  WBASELIB::WAutoLock guard(&sendLock_);
  if (sendHead_ != nullptr) return 0;
  // While the owner lags, bytes wait in the queue so that there is room left
  // for the events that matter (close, send complete).
  if (events_.Count() >= WNET_TCP_EVENT_BACKPRESSURE) return 0;
  const int fd = fd_.load();
  uint32_t sent = 0;
  while (sent < len) {
    const uint32_t chunk = std::min(len - sent, WNET_TCP_SEND_CHUNK);
    // MSG_NOSIGNAL: a peer that reset the connection must not raise SIGPIPE.
    const ssize_t n = ::send(fd, data + sent, chunk, SendFlags(sent + chunk < len));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
      return -1;
    }
    if (static_cast<uint32_t>(n) > chunk) return -1;
    sent += static_cast<uint32_t>(n);
  }
  if (sent == len && sendBlocked_) {
    PushEvent(WNET_EVENT_TCP_SEND_COMPLETE);
    if (NotifyOwner(WNET_EVENT_TCP_SEND_COMPLETE)) sendBlocked_ = 0;
  }
  return static_cast<int>(sent);
}

int CEventTcpSock::FlushSendQueue() {
  WBASELIB::WAutoLock guard(&sendLock_);
  const int fd = fd_.load();
  int total = 0;
  while (sendHead_ != nullptr && events_.Count() < WNET_TCP_EVENT_BACKPRESSURE) {
    SendHeader* h = Header(sendHead_);
    const uint32_t chunk = std::min(h->len - h->sent, WNET_TCP_SEND_CHUNK);
    const ssize_t n = ::send(fd, Payload(sendHead_) + h->sent, chunk, SendFlags(h->sent + chunk < h->len));
    if (n < 1) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
      NET_LOG("sock send error,sock = %d,sockid = %d,error = %d.", fd, sockId_, errno);
      return -1;
    }
    h->sent += static_cast<uint32_t>(n);
    total += static_cast<int>(n);
    if (h->sent >= h->len) {
      OnSendComplete();
      if (events_.Count() >= WNET_TCP_EVENT_BACKPRESSURE) break;
    }
  }
  return total;
}

int CEventTcpSock::RecvLoop() {
  if (recvPaused_) return 0;
  WBASELIB::WAutoLock guard(&recvLock_);
  if (closed_ || recvBuffer_ == nullptr) return 0;
  const int fd = fd_.load();
  for (int i = 0; i < kMaxReadsPerCall; ++i) {
    if (recvPaused_) return 0;
    // A full event queue leaves the bytes in the system (flow control
    // towards the peer) instead of reading and dropping them.
    if (events_.Count() >= events_.Capacity()) return 0;
    // Asked each time: a large read hands its buffer over to its event.
    uint8_t* buf = recvBuffer_->GetBuffer();
    const ssize_t n = ::recv(fd, buf, WNET_TCP_RECV_BUFFER_SIZE, 0);
    if (n > 0) {
      InternalOnRecvedData(buf, static_cast<uint32_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    NET_LOG("sock recv error,sock = %d,sockid = %d,error = %d.", fd, sockId_, n == 0 ? 0 : errno);
    return -1;
  }
  return 0;
}

}  // namespace WNET_NETWORK
