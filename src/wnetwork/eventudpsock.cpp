#include "wnetwork/eventudpsock.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "framework/wtime.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/netaddr.h"
#include "wnetwork/pacedsender.h"

namespace WNET_NETWORK {

CEventUdpSock::CEventUdpSock() = default;

CEventUdpSock::~CEventUdpSock() {
  // Stop the own sender while this object is still whole.
  Close();
  if (IsRunning()) StopThread();
}

uint32_t CEventUdpSock::GetEvents() {
  // Write readiness only helps when this thread would send: a paced socket
  // sends from its send thread and an own sender that is not blocked is
  // already draining. Asking for it anyway makes the worker spin. No lock:
  // the worker asks every round and must not wait for a sender's send().
  // The pacer and the own-sender flag are fixed while the socket is served.
  const bool wantWrite = HasQueuedSend() && pacer_ == nullptr && (!ownSender_ || senderBlocked_.load());
  return wantWrite ? (WSOCK_EVENT_READ | WSOCK_EVENT_WRITE | WSOCK_EVENT_CLOSE)
                   : (WSOCK_EVENT_READ | WSOCK_EVENT_CLOSE);
}

int CEventUdpSock::KickSend() {
  if (pacer_ != nullptr) {
    // The paced send thread sends; it may be asleep with nothing queued.
    pacer_->NotifyQueued();
    return 0;
  }
  if (ownSender_) {
    uint32_t packets;
    {
      WBASELIB::WAutoLock guard(&sendLock_);
      packets = queuedPackets_;
    }
    if (senderBlocked_.load() || packets <= 1 || postWanted_.load()) PostMsg(kMsgSend, 0, 0);
    postWanted_ = 0;
    return 0;
  }
  SendFromQueue();
  return 0;
}

int CEventUdpSock::SendFromQueue() {
  SendQueued(true, nullptr, nullptr);
  return 0;
}

uint32_t CEventUdpSock::SenderThreadProc() {
  while (!IsStopping()) {
    WBASE_MSG msg{};
    // Sleeps until a send is announced or the stop's wake-up comes.
    const uint32_t r = GetMsg(WBASELIB::WTHREAD_INFINITE, &msg);
    if (r == WBASELIB::WTHREAD_GETMSG_STOP) break;
    if (r != WBASELIB::WTHREAD_GETMSG_OK) continue;
    do {
      bool failed = false;
      SendQueued(false, nullptr, &failed);
      senderBlocked_ = failed ? 1 : 0;
    } while (!IsStopping() && GetMsg(0, &msg) == WBASELIB::WTHREAD_GETMSG_OK);
    postWanted_ = 1;
  }
  return 0;
}

void CEventUdpSock::StartSender() {
  if (!ownSender_ || pacer_ != nullptr) return;
  postWanted_ = 1;
  senderBlocked_ = 0;
  StartThread();
}

void CEventUdpSock::StopSender() {
  if (IsRunning()) StopThread();
}

void CEventUdpSock::PollIfIdle() {
  if (IsClosed()) return;
  if (static_cast<uint32_t>(WBASELIB::GetTickMs() - lastRecvMs_) >= kIdlePollMs) ReadPending();
}

int CEventUdpSock::ReceiveAll() {
  WBASELIB::WAutoLock guard(&recvLock_);
  for (;;) {
    const int fd = fd_.load();
    if (fd < 0) return 0;
    if (recvBuffer_ == nullptr) {
      WBASELIB::WMemoryAllocator* memory = packets_ != nullptr ? packets_->GetMemoryAllocator() : nullptr;
      if (memory == nullptr) memory = WNET_GetMemoryAllocator();
      recvBuffer_ = memory != nullptr ? memory->Alloc(kUdpRecvBufferSize) : nullptr;
      if (recvBuffer_ == nullptr) {
        NET_LOG("Alloc %d bytes from memory allocator failed!", kUdpRecvBufferSize);
        return -1;
      }
    }
    sockaddr_in6 from{};
    socklen_t fromLen = sizeof(from);
    // Never blocks, whatever the descriptor's mode. MSG_TRUNC answers the datagram's real length, so a datagram larger
    // than the buffer is seen and dropped instead of delivered cut short.
    const ssize_t n = recvfrom(fd, recvBuffer_->GetBuffer(), kUdpRecvBufferSize, MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n >= 0) {
      if (static_cast<size_t>(n) > kUdpRecvBufferSize) {
        truncatedDrops_.fetch_add(1);
        continue;
      }
      recvBuffer_->SetDataLen(static_cast<uint32_t>(n));
      uint32_t ip = 0;
      uint16_t port = 0;
      if (from.sin6_family == AF_INET6) {
        std::memcpy(&ip, reinterpret_cast<const uint8_t*>(&from.sin6_addr) + 12, 4);
        port = ntohs(from.sin6_port);
      } else if (from.sin6_family == AF_INET) {
        const auto* a4 = reinterpret_cast<const sockaddr_in*>(&from);
        ip = a4->sin_addr.s_addr;
        port = ntohs(a4->sin_port);
      }
      OnRecv(ip, port);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EMSGSIZE || err == ENETRESET || err == ECONNRESET) return 0;
    char text[WNET_ADDR_TEXT_LEN] = "";
    WNET_SockAddrToString(reinterpret_cast<const sockaddr*>(&from), text);
    NET_LOG("Udp sock recv failed,sock = %d,error = %u,remoteip = %s,remoteport = %d.", sockId_,
            static_cast<unsigned>(err), text, WNET_SockAddrPort(reinterpret_cast<const sockaddr*>(&from)));
    return -1;
  }
}

}  // namespace WNET_NETWORK
