#include "wnetwork/eventtcpsock.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>

namespace WNET_NETWORK {

namespace {

// At most this many queued messages leave in one sendmsg() call.
constexpr int kMaxGather = 16;

}  // namespace

ssize_t CEventTcpSock::SysSend(int fd, const struct msghdr* msg) {
  // MSG_NOSIGNAL: a peer that reset the connection must not raise SIGPIPE.
  return ::sendmsg(fd, msg, MSG_NOSIGNAL);
}

int CEventTcpSock::SendDirect(const uint8_t* data, uint32_t len) {
  WBASELIB::WAutoLock guard(&sendLock_);
  if (sendHead_ != nullptr) return 0;
  // While the owner lags, bytes wait in the queue so that there is room left
  // for the events that matter (close, send complete).
  if (events_.Count() >= WNET_TCP_EVENT_BACKPRESSURE) return 0;
  const int fd = fd_.load();
  // A whole message in one system call (Nagle's delay is off, so the system
  // pushes it at once); a partial send leaves the rest to the queue.
  uint32_t sent = 0;
  while (sent < len) {
    iovec iov{const_cast<uint8_t*>(data) + sent, len - sent};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = SysSend(fd, &msg);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
      return -1;
    }
    if (static_cast<uint32_t>(n) > len - sent) return -1;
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
    // The queued messages go out together, as many as one call takes.
    iovec iov[kMaxGather];
    int count = 0;
    for (WBASELIB::WBuffer* b = sendHead_; b != nullptr && count < kMaxGather; b = Header(b)->next) {
      SendHeader* h = Header(b);
      iov[count].iov_base = Payload(b) + h->sent;
      iov[count].iov_len = h->len - h->sent;
      ++count;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = SysSend(fd, &msg);
    if (n < 1) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
      NET_LOG("sock send error,sock = %d,sockid = %d,error = %d.", fd, sockId_, errno);
      return -1;
    }
    total += static_cast<int>(n);
    // Hand the sent bytes to the queued messages in order; each completed
    // one leaves the queue.
    size_t left = static_cast<size_t>(n);
    bool stop = false;
    while (left > 0 && sendHead_ != nullptr) {
      SendHeader* h = Header(sendHead_);
      const size_t part = std::min<size_t>(left, h->len - h->sent);
      h->sent += static_cast<uint32_t>(part);
      left -= part;
      if (h->sent < h->len) break;
      OnSendComplete();
      if (events_.Count() >= WNET_TCP_EVENT_BACKPRESSURE) stop = true;
    }
    if (stop || left > 0) break;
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
      // A read shorter than the buffer took all the system had: asking
      // again would only answer "would block", one system call more per
      // message. Readiness is level-triggered, so bytes that come meanwhile
      // wake the worker again.
      if (static_cast<uint32_t>(n) < WNET_TCP_RECV_BUFFER_SIZE) return 0;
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
