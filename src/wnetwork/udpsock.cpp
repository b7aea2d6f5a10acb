/*
 * Sends and receives UDP datagrams for one socket and reports arrivals and closure as queued
 * events. SetAllocator has to run before Create, because it supplies the packet pool that Send
 * needs and opens the event queue; Close undoes both. Send passes the caller's bytes straight to
 * the system when nothing is waiting, and otherwise queues a packet that SendQueued drains in
 * order. Received buffers become events in OnRecv and are collected with PopEvent. sendLock_
 * guards the send queue, the address cache and the sending_ flag, while recvLock_ guards the
 * notification target.
 */
#include "wnetwork/udpsock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "framework/wtime.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/netaddr.h"
#include "wnetwork/pacedsender.h"
#include "wnetwork/proxy.h"
#include "wnetwork/wnetdefine.h"

namespace WNET_NETWORK {

namespace {
// Shortest gap between two lines of the same throttled log message, one minute.
constexpr uint32_t kLogEveryMs = 60000;

// Options with a 4-byte value: false (and the size wanted in *len) when the
// caller's value is missing or too short.
bool HasFourBytes(const void* value, uint32_t* len) {
  // len is read without a test, so callers check it for null first.
  if (value == nullptr || *len < 4) {
    *len = 4;
    return false;
  }
  return true;
}

// Joins or leaves (option) a multicast group on any interface.
uint32_t SetMembership(int fd, uint32_t group, int option) {
  if (fd < 0) return WNET_NO_OBJECT;
  ip_mreq m{};
  // The group goes into s_addr unchanged, so it must already be in network byte order.
  m.imr_multiaddr.s_addr = group;
  m.imr_interface.s_addr = 0;
  return setsockopt(fd, IPPROTO_IP, option, &m, sizeof(m)) == 0 ? WNET_OK : WNET_SYSCALL_FAILED;
}

// True when a throttled log line may be written now (monotonic ms).
bool LogDue(bool* logged, uint32_t* lastMs) {
  // Unsigned subtraction keeps the interval right when the tick counter wraps: last 4294967000 and
  // now 704 give 1000 ms, so the line is held back. The logged flag lets the first line through
  // whatever the counter reads.
  const uint32_t now = WBASELIB::GetTickMs();
  if (*logged && static_cast<uint32_t>(now - *lastMs) <= kLogEveryMs) return false;
  *logged = true;
  *lastMs = now;
  return true;
}
}  // namespace

// ---------------------------------------------------------------- packets

int32_t CUdpPacket::Release() {
  refLock_.Lock();
  // The new count is copied while the lock is held, and the packet is freed after unlocking,
  // because FreePacket destroys the packet. The thread that reaches zero must not touch the packet
  // again.
  const int32_t now = --refCount_;
  refLock_.Unlock();
  if (now == 0) pool->FreePacket(this);
  return now;
}

CUdpPackAllocator::CUdpPackAllocator() : pool_(100) {}

CUdpPackAllocator::~CUdpPackAllocator() { Clear(); }

void CUdpPackAllocator::SetMemoryAllocator(WBASELIB::WMemoryAllocator* allocator) { memory_ = allocator; }

// Returns null when no memory allocator is set, the pool gives no slot or the buffer cannot be
// had. On success the packet has a buffer for size bytes with its data length at zero; the caller
// fills it and then sets the real length.
CUdpPacket* CUdpPackAllocator::AllocPacket(uint32_t size) {
  if (memory_ == nullptr) return nullptr;
  void* raw = pool_.Alloc();
  if (raw == nullptr) return nullptr;
  // The pool hands out raw memory, so the packet is constructed in place. This is why FreePacket
  // calls the destructor by hand before it returns the slot.
  CUdpPacket* p = new (raw) CUdpPacket();
  p->pool = this;
  p->buffer = memory_->Alloc(size);
  if (p->buffer == nullptr) {
    // pool is already set at this point, so Release can lead back to FreePacket, which accepts a
    // packet with a null buffer.
    p->Release();
    return nullptr;
  }
  p->buffer->SetDataLen(0);
  return p;
}

// Reached from CUdpPacket::Release at count zero. The buffer reference goes first, since the
// packet's pointer to it is gone once the destructor has run.
void CUdpPackAllocator::FreePacket(CUdpPacket* packet) {
  if (packet->buffer != nullptr) packet->buffer->Release();
  packet->~CUdpPacket();
  pool_.Free(packet);
}

void CUdpPackAllocator::Clear() { pool_.FreeAll(); }

// ---------------------------------------------------------------- socket

CUdpSock::CUdpSock() {
  // The queue gets its capacity once here and stays closed until SetAllocator opens it.
  events_.Init(kUdpEventQueueCapacity);
  events_.Close();
}

CUdpSock::~CUdpSock() { Close(); }

// A null pacer is accepted and means sending without pacing. Neither pointer is owned: Close just
// clears them, so this call is needed again before the socket is reused.
uint32_t CUdpSock::SetAllocator(CUdpPackAllocator* packets, PacedSender* pacer) {
  if (packets == nullptr) return WNET_INVALID_ARG;
  packets_ = packets;
  pacer_ = pacer;
  events_.Open();
  return WNET_OK;
}

// Resolves the local address, opens and binds the socket, sets its options, and only then
// publishes the state and starts the sender. A local address of 0 binds to all interfaces; port 0
// is refused. A failure from socket() onwards runs Close, which also drops the allocator and
// pacer, so SetAllocator must come before another attempt.
uint32_t CUdpSock::Create(uint32_t localIp, uint16_t localPort, bool ownSender, const WBASE_NOTIFY* notify,
                          uint64_t userData) {
  if (notify == nullptr || localPort == 0) return WNET_INVALID_ARG;
  WNET_PROXY_SETTINGS proxy{};
  WNET_GetProxySettings(&proxy);
  if (proxy.type != WNET_PROXY_NONE && proxy.type != WNET_PROXY_SOCKS5) return WNET_FAILED;
  userData_ = userData;
  ownSender_ = ownSender ? 1 : 0;

  char ipText[WNET_ADDR_TEXT_LEN] = "";
  const bool hasHost = localIp != 0;
  if (hasHost) WNET_IpToString(localIp, ipText);
  char portText[8];
  std::snprintf(portText, sizeof(portText), "%u", static_cast<unsigned>(localPort));

  addrinfo hints{};
  // The host is a numeric address, so this forbids a name lookup that could block.
  hints.ai_flags = AI_NUMERICHOST;
  // Without a local address, IPv6 is preferred when present, because a single IPv6 socket can then
  // serve IPv4 peers as well.
  hints.ai_family = (!hasHost && WNET_IsIpv6Available()) ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  char* host = hasHost ? WNET_GetNat64Host(ipText) : nullptr;
  addrinfo* res = nullptr;
  const int gai = getaddrinfo(host, portText, &hints, &res);
  if (host != nullptr) WNET_FreeNat64Host(host);
  if (gai != 0 || res == nullptr) {
    NET_LOG("getaddrinfo failed,remote ip = %s,port = %d,error = %d.", ipText, localPort, errno);
    if (res != nullptr) freeaddrinfo(res);
    return WNET_INVALID_ARG;
  }

  uint32_t rc = WNET_OK;
  const int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  if (fd < 0) {
    NET_LOG("socket failed,error = %d.", errno);
    freeaddrinfo(res);
    Close();
    return WNET_FAILED;
  }
  fd_ = fd;
  const int family = res->ai_family;
  // The loop runs once. It lets each failing step break out to the shared cleanup below, where the
  // address list is freed and the socket closed.
  do {
    if (family == AF_INET6) {
      // With V6ONLY off, the IPv6 socket also carries IPv4 traffic through mapped addresses. The
      // option has to be set before bind to take effect.
      int off = 0;
      if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0) {
        NET_LOG("set IPV6_V6ONLY failed,remote ip = %s,port = %d,error = %d.", ipText, localPort, errno);
        rc = WNET_SYSCALL_FAILED;
        break;
      }
    }
    sockaddr_in6 bindAddr{};
    socklen_t bindLen = 0;
    // With a null host and no AI_PASSIVE flag, getaddrinfo yields the loopback address. Only its
    // family is used here, and the wildcard address is built by hand.
    if (!hasHost) {
      if (family == AF_INET6) {
        bindAddr.sin6_family = AF_INET6;
        bindAddr.sin6_addr = in6addr_any;
        bindAddr.sin6_port = htons(localPort);
        bindLen = sizeof(sockaddr_in6);
      } else if (family == AF_INET) {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&bindAddr);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_ANY);
        a4->sin_port = htons(localPort);
        bindLen = sizeof(sockaddr_in);
      } else {
        NET_LOG("Unknown ip protocol.");
        rc = WNET_SYSCALL_FAILED;
        break;
      }
    } else {
      // The length is capped at the size of bindAddr so the copy cannot run past it.
      bindLen = res->ai_addrlen <= sizeof(bindAddr) ? res->ai_addrlen : sizeof(bindAddr);
      std::memcpy(&bindAddr, res->ai_addr, bindLen);
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&bindAddr), bindLen) != 0) {
      NET_LOG("udp sock %d bind ip %d port %d failed, error = %d.", sockId_, localIp, localPort, errno);
      rc = WNET_FAILED;
      break;
    }
    if (proxy.type == WNET_PROXY_SOCKS5) {
      char relayText[kProxyIpTextSize] = "";
      uint16_t relayPort = 0;
      const int control = WNET_Socks5UdpAssociate(localPort, proxy.host, proxy.port, proxy.user, proxy.password,
                                                  relayText, &relayPort);
      if (control >= 0) {
        in_addr relay{};
        if (inet_pton(AF_INET, relayText, &relay) != 1) relay.s_addr = 0;
        // A SOCKS5 UDP association lasts as long as its control connection, so that descriptor
        // stays open until Close.
        relayFd_ = control;
        // This flag makes Send put the relay header in front of each payload and address the
        // relay, and makes OnRecv strip that header again.
        relayInUse_ = 1;
        relayIp_ = relay.s_addr;
        relayPort_ = relayPort;
      }
    }
    // Broadcast starts switched off; WNET_SOCKOPT_BROADCAST can turn it on later.
    int value = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) != 0) {
      NET_LOG("setsockopt SO_BROADCAST failed,error = %d.", errno);
      rc = WNET_FAILED;
      break;
    }
    value = 64;
    const int ttlRc = family == AF_INET6
                          ? setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &value, sizeof(value))
                          : setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value));
    if (ttlRc != 0) {
      NET_LOG("setsockopt IP_MULTICAST_TTL failed,error = %d.", errno);
      rc = WNET_FAILED;
      break;
    }
    // Loopback and the 1 MiB buffer sizes below are preferences, so their results are ignored and
    // a refusal does not fail Create.
    value = 0;
    if (family == AF_INET6)
      (void)setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &value, sizeof(value));
    else
      (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value));
    value = 0x100000;
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, sizeof(value));
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof(value));
  } while (false);
  freeaddrinfo(res);
  if (rc != WNET_OK) {
    Close();
    return rc;
  }

  localIp_ = localIp;
  localPort_ = localPort;
  {
    // Changes to the notification target take recvLock_. Starting dataAnnounced_ at 1 means that
    // no earlier announcement is owed.
    WBASELIB::WAutoLock guard(&recvLock_);
    notify_ = *notify;
    dataAnnounced_ = 1;
  }
  // The remaining state is filled in before closed_ is cleared and the sender started, so neither
  // begins with a half-prepared socket. family_ in particular decides the form of destination
  // addresses.
  lastRecvMs_ = WBASELIB::GetTickMs();
  family_ = static_cast<uint8_t>(family);
  closeAnnounced_ = 0;
  closed_ = 0;
  StartSender();
  NET_LOG("Create udp sock success,sockID = %d,winsock = %d,bind ip = %s,port = %d.", sockId_, fd, ipText,
          localPort);
  return WNET_OK;
}

uint32_t CUdpSock::SetUserData(uint64_t value) {
  userData_ = value;
  return WNET_OK;
}

uint32_t CUdpSock::SetNotify(const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return WNET_INVALID_ARG;
  WBASELIB::WAutoLock guard(&recvLock_);
  notify_ = *notify;
  WNET_EVENT head{};
  // If events are already waiting, the new target is told about the one at the head; otherwise it
  // would hear nothing about them. A failed notification leaves dataAnnounced_ at 0, so the next
  // arrival in OnRecv tries again.
  if (events_.PeekMsg(&head)) dataAnnounced_ = WNET_Notify(sockId_, head.eventId, &notify_) ? 1 : 0;
  return WNET_OK;
}

uint32_t CUdpSock::GetEvents() {
  // Write readiness is requested only while packets are queued. An idle UDP socket is nearly
  // always writable, so asking all the time would wake the poller for nothing.
  return !HasQueuedSend() ? (WSOCK_EVENT_READ | WSOCK_EVENT_CLOSE)
                              : (WSOCK_EVENT_READ | WSOCK_EVENT_WRITE | WSOCK_EVENT_CLOSE);
}

int CUdpSock::OnRead() {
  if (IsClosed()) return 0;
  return ReadPending();
}

int CUdpSock::OnWrite() {
  if (IsClosed()) return 0;
  return FlushSend();
}

// Queues one closed event and announces it. It can be called repeatedly: it does nothing once the
// closure is both recorded and announced, and tries again if an earlier call found the queue full,
// got no event or could not notify. Close sets both flags, so a socket closed by its owner reports
// nothing.
int CUdpSock::OnClose() {
  WBASELIB::WAutoLock guard(&recvLock_);
  if (closed_ && closeAnnounced_) return 0;
  const int fd = fd_.load();
  // Traffic stops here but the descriptor stays open; Close frees the number after the senders are
  // out.
  if (!closed_ && fd >= 0) shutdown(fd, SHUT_RDWR);
  if (events_.Count() >= events_.Capacity()) return 0;
  WNET_EVENT* ev = WNET_AllocEvent();
  if (ev == nullptr) {
    closed_ = 1;
    // Leaving this at 0 while closed_ is 1 lets a later call get past the first test and retry the
    // event.
    closeAnnounced_ = 0;
    return 0;
  }
  ev->eventId = WNET_EVENT_UDP_CLOSED;
  ev->sockId = sockId_;
  ev->data = nullptr;
  ev->dataLen = 0;
  ev->remoteIp = 0;
  ev->remotePort = 0;
  ev->localIp = localIp_;
  ev->localPort = localPort_;
  ev->userData = userData_.load();
  ev->userData2 = 0;
  ev->buffer = nullptr;
  if (!events_.PushMsg(ev)) {
    WNET_ReleaseEvent(ev);
    return 0;
  }
  closeAnnounced_ = WNET_Notify(sockId_, WNET_EVENT_UDP_CLOSED, &notify_) ? 1 : 0;
  closed_ = 1;
  return 0;
}

void CUdpSock::WaitSendEmpty() {
  // Ten waits of 100 ms limit this to about one second. Packets may still be queued on return, and
  // a closed socket ends the wait at once.
  for (int i = 0; i < 10; ++i) {
    if (fd_.load() < 0 || GetQueuedBytes() == 0) return;
    WBASELIB::SleepMs(100);
  }
}

uint32_t CUdpSock::GetQueuedBytes() {
  WBASELIB::WAutoLock guard(&sendLock_);
  return queuedBytes_;
}

uint32_t CUdpSock::GetSendQueueLimit() {
  WBASELIB::WAutoLock guard(&sendLock_);
  return sendLimit_;
}

WNET_EVENT* CUdpSock::PopEvent(uint32_t /*reserved*/) {
  WNET_EVENT* ev = events_.PopMsg();
  // The value is stamped again on delivery, so a SetUserData call also applies to events queued
  // before it.
  if (ev != nullptr) ev->userData = userData_.load();
  PollIfIdle();
  return ev;
}

uint32_t CUdpSock::JoinGroup(uint32_t group) { return SetMembership(fd_.load(), group, IP_ADD_MEMBERSHIP); }

uint32_t CUdpSock::LeaveGroup(uint32_t group) { return SetMembership(fd_.load(), group, IP_DROP_MEMBERSHIP); }

// len must point to the size of value. For the 4-byte options a missing or short value fails and
// leaves 4 in *len as the size wanted.
uint32_t CUdpSock::SetSockOpt(uint32_t type, const void* value, uint32_t* len) {
  switch (type) {
    case WNET_SOCKOPT_SEND_BUFFER_MAX: {
      if (len == nullptr || !HasFourBytes(value, len)) return WNET_FAILED;
      uint32_t asked;
      std::memcpy(&asked, value, 4);
      uint32_t limit = asked;
      if (ownSender_ && pacer_ != nullptr && pacer_->IsPaced()) {
        // With its own paced sender, the queue must hold at least a twentieth of the bitrate
        // figure. At a bitrate of 2000000 the floor is 100000, so a request for 50000 is raised to
        // 100000 while 150000 stays as asked.
        const uint64_t floor = pacer_->GetBitrate() / 20;
        if (limit < floor) limit = static_cast<uint32_t>(floor);
      }
      {
        WBASELIB::WAutoLock guard(&sendLock_);
        sendLimit_ = limit;
      }
      NET_LOG("set send buffer max size,app size:%d,Correction size:%d.", asked, limit);
      *len = 4;
      return WNET_OK;
    }
    case WNET_SOCKOPT_SNDBUF:
    case WNET_SOCKOPT_RCVBUF: {
      if (len == nullptr || !HasFourBytes(value, len)) return WNET_FAILED;
      int v;
      std::memcpy(&v, value, 4);
      const int fd = fd_.load();
      if (fd >= 0)
        (void)setsockopt(fd, SOL_SOCKET, type == WNET_SOCKOPT_SNDBUF ? SO_SNDBUF : SO_RCVBUF, &v, sizeof(v));
      *len = 4;
      return WNET_OK;
    }
    case WNET_SOCKOPT_MULTICAST_TTL:
    case WNET_SOCKOPT_MULTICAST_LOOP:
    case WNET_SOCKOPT_BROADCAST: {
      if (len == nullptr) return WNET_FAILED;
      const int level = type == WNET_SOCKOPT_BROADCAST ? SOL_SOCKET : IPPROTO_IP;
      const int name = type == WNET_SOCKOPT_MULTICAST_TTL    ? IP_MULTICAST_TTL
                       : type == WNET_SOCKOPT_MULTICAST_LOOP ? IP_MULTICAST_LOOP
                                                             : SO_BROADCAST;
      return setsockopt(fd_.load(), level, name, value, *len) == 0 ? WNET_OK : WNET_SYSCALL_FAILED;
    }
    case WNET_SOCKOPT_RECV_BUFFER_MAX:
      NET_LOG("not support recv bufsize.");
      return WNET_OPT_NOT_SUPPORTED;
    default:
      return WNET_OPT_NOT_SUPPORTED;
  }
}

uint32_t CUdpSock::GetSockOpt(uint32_t type, void* value, uint32_t* len) {
  switch (type) {
    case WNET_SOCKOPT_SEND_BUFFER_MAX: {
      if (len == nullptr || !HasFourBytes(value, len)) return WNET_FAILED;
      const uint32_t limit = GetSendQueueLimit();
      std::memcpy(value, &limit, 4);
      *len = 4;
      return WNET_OK;
    }
    case WNET_SOCKOPT_SNDBUF:
    case WNET_SOCKOPT_RCVBUF:
    case WNET_SOCKOPT_MULTICAST_TTL:
    case WNET_SOCKOPT_MULTICAST_LOOP:
    case WNET_SOCKOPT_BROADCAST: {
      if (len == nullptr) return WNET_FAILED;
      const int level = (type == WNET_SOCKOPT_MULTICAST_TTL || type == WNET_SOCKOPT_MULTICAST_LOOP) ? IPPROTO_IP
                                                                                                    : SOL_SOCKET;
      const int name = type == WNET_SOCKOPT_SNDBUF           ? SO_SNDBUF
                       : type == WNET_SOCKOPT_RCVBUF         ? SO_RCVBUF
                       : type == WNET_SOCKOPT_MULTICAST_TTL  ? IP_MULTICAST_TTL
                       : type == WNET_SOCKOPT_MULTICAST_LOOP ? IP_MULTICAST_LOOP
                                                             : SO_BROADCAST;
      // The length works both ways: the caller's buffer size goes in, and the size the system
      // wrote comes back through *len.
      socklen_t l = *len;
      if (getsockopt(fd_.load(), level, name, value, &l) != 0) return WNET_SYSCALL_FAILED;
      *len = l;
      return WNET_OK;
    }
    case WNET_SOCKOPT_RECV_BUFFER_MAX:
      NET_LOG("not support recv bufsize.");
      return WNET_OPT_NOT_SUPPORTED;
    default:
      return WNET_OPT_NOT_SUPPORTED;
  }
}

// Accepts one datagram to ip, in network byte order, and port, in host order. WNET_OK means it was
// sent, queued, or refused by the system and counted as dropped; it is no proof of delivery. The
// data is copied when queued, so the caller may reuse its buffer on return.
uint32_t CUdpSock::Send(const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port) {
  if (data == nullptr || len == 0 || ip == 0 || port == 0) return WNET_INVALID_ARG;
  if (packets_ == nullptr) return WNET_NO_PACKET_POOL;
  // The limit is compared before this datagram is added, so the queue can pass it by one packet:
  // with a limit of 1000 and 1000 bytes queued, a 500-byte send is still accepted and leaves 1500.
  if (GetQueuedBytes() > GetSendQueueLimit()) {
    FlushSend();
    WBASELIB::WAutoLock guard(&sendLock_);
    // Checked again under the lock, since the flush or another thread may have made room
    // meanwhile.
    if (queuedBytes_ > sendLimit_) {
      if (LogDue(&fullLogged_, &lastFullLogMs_)) {
        char text[WNET_IPV4_TEXT_LEN];
        WNET_IpToString(ip, text);
        NET_LOG("Udp sock send buffer full full,sock = %d,buffer size = %d,max size = %d,destip = %s,destport = %d.",
                sockId_, queuedBytes_, sendLimit_, text, port);
      }
      return WNET_QUEUE_FULL;
    }
  }
  const bool relay = relayInUse_ != 0;
  // The relay header counts towards the packet limit and the queue size: a 1200-byte payload
  // becomes 1210 bytes.
  const uint32_t size = len + (relay ? kSocks5UdpHeaderSize : 0);
  if (size > kUdpMaxPacketSize) return WNET_INVALID_ARG;
  // The fixed start of a SOCKS5 UDP header: two reserved bytes, fragment 0 and address type 1 for
  // IPv4. The real destination follows, because the datagram itself is addressed to the relay.
  uint8_t header[kSocks5UdpHeaderSize] = {0, 0, 0, 1};
  if (relay) {
    std::memcpy(header + 4, &ip, 4);
    // The port is written high byte first: 8080 becomes 0x1F, 0x90.
    header[8] = static_cast<uint8_t>(port >> 8);
    header[9] = static_cast<uint8_t>(port & 0xFF);
  }
  const uint32_t destIp = relay ? relayIp_ : ip;
  const uint16_t destPort = relay ? relayPort_ : port;
  // Sent from the caller's bytes when this thread would send the queue at
  // once anyway: no copy into a queued packet.
  bool atHead = false;
  if (SendsOnCaller()) {
    const int r = SendAtOnce(header, relay ? kSocks5UdpHeaderSize : 0, data, len, destIp, destPort);
    if (r == 0) {
      // Packets queued by others while this one was in its system call.
      if (HasQueuedSend()) FlushSend();
      return WNET_OK;
    }
    // The system buffer is full: this datagram goes first in line, ahead of
    // any queued meanwhile, as it would have left first.
    atHead = r < 0;
  }
  CUdpPacket* p = packets_->AllocPacket(size);
  if (p == nullptr) return WNET_NO_MEMORY;
  uint8_t* out = p->Data();
  if (relay) std::memcpy(out, header, kSocks5UdpHeaderSize);
  std::memcpy(out + (relay ? kSocks5UdpHeaderSize : 0), data, len);
  p->destIp = destIp;
  p->destPort = destPort;
  p->buffer->SetDataLen(size);
  {
    WBASELIB::WAutoLock guard(&sendLock_);
    if (atHead) {
      PutBackHeadLocked(p);
    } else {
      p->next = nullptr;
      if (sendTail_ == nullptr)
        sendHead_ = sendTail_ = p;
      else {
        sendTail_->next = p;
        sendTail_ = p;
      }
      // Set together with the queue change under the lock, so the flag matches whether the queue
      // has a head. Being atomic, it can be read without the lock.
      sendPending_.store(true, std::memory_order_release);
      queuedBytes_ += size;
      ++queuedPackets_;
    }
  }
  FlushSend();
  return WNET_OK;
}

// Needs sendLock_ held. The packet's bytes leave the count here, before it is sent, and the caller
// takes over the reference: it must either release the packet or put it back.
CUdpPacket* CUdpSock::TakeHeadLocked() {
  CUdpPacket* p = sendHead_;
  if (p == nullptr) return nullptr;
  sendHead_ = p->next;
  if (sendHead_ == nullptr) {
    sendTail_ = nullptr;
    sendPending_.store(false, std::memory_order_release);
  }
  p->next = nullptr;
  queuedBytes_ -= p->Size();
  --queuedPackets_;
  return p;
}

// Needs sendLock_ held. It adds the bytes and packet to the counts again, so it serves both a
// packet just taken from the queue and a new one that must go first.
void CUdpSock::PutBackHeadLocked(CUdpPacket* p) {
  p->next = sendHead_;
  sendHead_ = p;
  sendPending_.store(true, std::memory_order_release);
  if (sendTail_ == nullptr) sendTail_ = p;
  queuedBytes_ += p->Size();
  ++queuedPackets_;
}

// Follows the socket's family, not the peer's, because ResolveDestLocked converts each address to
// that family.
socklen_t CUdpSock::DestAddrLen() const {
  return family_ == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Fills cachedAddr_ for ip and port, with sendLock_ held. One destination is remembered, so a run
// of datagrams to the same peer resolves once, while alternating peers resolve each time. A
// failure leaves the previous entry valid. resolveFailText is a format string and must take a
// string, the port and an error number, in that order.
bool CUdpSock::ResolveDestLocked(uint32_t ip, uint16_t port, const char* resolveFailText) {
  if (cacheValid_ && cachedIp_ == ip && cachedPort_ == port) return true;
  char text[WNET_IPV4_TEXT_LEN];
  WNET_IpToString(ip, text);
  char portText[8];
  std::snprintf(portText, sizeof(portText), "%u", static_cast<unsigned>(port));
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  char* host = WNET_GetNat64Host(text);
  addrinfo* res = nullptr;
  const int gai = getaddrinfo(host != nullptr ? host : text, portText, &hints, &res);
  if (host != nullptr) WNET_FreeNat64Host(host);
  if (gai != 0 || res == nullptr) {
    NET_LOG(resolveFailText, text, port, errno);
    if (res != nullptr) freeaddrinfo(res);
    return false;
  }
  sockaddr_in6 converted{};
  const bool ok = ConvertSockAddr(res->ai_addr, family_, reinterpret_cast<sockaddr*>(&converted));
  freeaddrinfo(res);
  if (!ok) {
    NET_LOG("ConvertSockAddr failed, sockaf = %d.", family_);
    return false;
  }
  cachedAddr_ = converted;
  cachedIp_ = ip;
  cachedPort_ = port;
  cacheValid_ = true;
  return true;
}

// Sends at once, bypassing the queue, the pacer and the relay header, so it can overtake queued
// packets. It returns 0 when the system buffer is full as well, so 0 does not prove that the
// datagram left.
int CUdpSock::DirectSend(const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port) {
  WBASELIB::WAutoLock guard(&sendLock_);
  const int fd = fd_.load();
  if (fd < 0 || data == nullptr) return -1;
  if (!ResolveDestLocked(ip, port, "DirectSend getaddrinfo failed, remoteip = %s, remote port = %d, error = %d."))
    return -1;
  const ssize_t n =
      sendto(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&cachedAddr_), DestAddrLen());
  if (n >= 0) return 0;
  return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
}

// Joins the parts into a single datagram without copying them together. It does not block or raise
// SIGPIPE; callers must read errno straight after a negative result. The casts are needed because
// msghdr has non-const pointers, though sendmsg does not write through them.
ssize_t CUdpSock::SendDatagram(int fd, const iovec* parts, int count, const sockaddr* to, socklen_t toLen) {
  msghdr m{};
  m.msg_name = const_cast<sockaddr*>(to);
  m.msg_namelen = toLen;
  m.msg_iov = const_cast<iovec*>(parts);
  m.msg_iovlen = static_cast<size_t>(count);
  return sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Needs sendLock_ held. droppedSends_ keeps a running total, while sendFailures_ counts since the
// last log line: the first failure logs 1, the next 500 within a minute stay silent, and the one
// after that minute logs 501.
void CUdpSock::CountSendFailureLocked(int err, uint32_t destIp, uint16_t destPort) {
  ++sendFailures_;
  droppedSends_.fetch_add(1);
  if (LogDue(&sendFailLogged_, &lastSendFailLogMs_)) {
    char text[WNET_IPV4_TEXT_LEN];
    WNET_IpToString(destIp, text);
    NET_LOG("Udp sock send failed %d times,sock = %d,error = %u,remoteip = %s,remoteport = %d.", sendFailures_,
            sockId_, static_cast<unsigned>(err), text, destPort);
    sendFailures_ = 0;
  }
}

// Returns 0 when the datagram is finished with, whether sent or dropped, -1 when the system buffer
// is full, and 1 when it was not tried. Send then queues it for both nonzero results, but at the
// front only for -1.
int CUdpSock::SendAtOnce(const uint8_t* header, uint32_t headerLen, const uint8_t* data, uint32_t len, uint32_t ip,
                         uint16_t port) {
  WBASELIB::WAutoLock guard(&sendLock_);
  // Only with nothing waiting and nobody sending, so order is kept.
  const int fd = fd_.load();
  if (sending_ || sendHead_ != nullptr || fd < 0) return 1;
  // An unresolved address goes to the queue path too, where SendQueued tries again and counts the
  // drop.
  if (!ResolveDestLocked(ip, port, "getaddrinfo failed, remoteip = %s, remote port = %d, error = %d.")) return 1;
  // Copied because another thread may replace the cached address while the lock is released.
  const sockaddr_in6 to = cachedAddr_;
  const socklen_t toLen = DestAddrLen();
  sending_ = true;
  sendLock_.Unlock();
  iovec parts[2];
  int count = 0;
  if (headerLen > 0) parts[count++] = iovec{const_cast<uint8_t*>(header), headerLen};
  parts[count++] = iovec{const_cast<uint8_t*>(data), len};
  const ssize_t n = SendDatagram(fd, parts, count, reinterpret_cast<const sockaddr*>(&to), toLen);
  // errno is saved before the lock is taken again, since locking may change it.
  const int err = n >= 0 ? 0 : errno;
  sendLock_.Lock();
  sending_ = false;
  if (n >= 0) return 0;
  if (err == EAGAIN || err == EWOULDBLOCK) return -1;
  // As a queued datagram the system refuses: counted and dropped.
  CountSendFailureLocked(err, ip, port);
  return 0;
}

// Drains the queue until it is empty, the socket closes, the pacer refuses or a send has to stop.
// It returns -1 only for a full system buffer and 0 otherwise, even when another thread is
// sending. sent is added to, not reset; failed holds the outcome of the last attempt and is
// untouched if there was none.
int CUdpSock::SendQueued(bool usePacer, uint32_t* sent, bool* failed) {
  WBASELIB::WAutoLock guard(&sendLock_);
  // One thread sends at a time, so datagrams leave in queue order. Another
  // thread arriving meanwhile leaves its packets to that one: it sends until
  // the queue is empty, and the queue is checked under the lock each time.
  if (sending_) return 0;
  sending_ = true;
  int result = 0;
  for (;;) {
    const int fd = fd_.load();
    if (sendHead_ == nullptr || fd < 0) break;
    if (usePacer && pacer_ != nullptr && !pacer_->CanSend(sendHead_->Size())) break;
    CUdpPacket* p = TakeHeadLocked();
    if (!ResolveDestLocked(p->destIp, p->destPort,
                           "getaddrinfo failed, remoteip = %s, remote port = %d, error = %d.")) {
      // The pacer had already allowed this size, so the amount is handed back whenever the
      // datagram does not leave.
      if (usePacer && pacer_ != nullptr) pacer_->Refund(p->Size());
      p->Release();
      droppedSends_.fetch_add(1);
      if (failed != nullptr) *failed = true;
      break;
    }
    // The system call runs without the lock: senders queueing more packets
    // and the worker asking for the queue state do not wait for it. Close
    // waits for this thread before it closes the descriptor.
    const sockaddr_in6 to = cachedAddr_;
    const socklen_t toLen = DestAddrLen();
    sendLock_.Unlock();
    const iovec part{p->Data(), p->Size()};
    const ssize_t n = SendDatagram(fd, &part, 1, reinterpret_cast<const sockaddr*>(&to), toLen);
    const int err = n >= 0 ? 0 : errno;
    sendLock_.Lock();
    if (n >= 0) {
      p->Release();
      if (sent != nullptr) ++*sent;
      if (failed != nullptr) *failed = false;
      continue;
    }
    if (usePacer && pacer_ != nullptr) pacer_->Refund(p->Size());
    if (failed != nullptr) *failed = true;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // The system buffer is full: keep the datagram first in line for the
      // next write readiness or paced round.
      PutBackHeadLocked(p);
      result = -1;
      break;
    }
    // Any other error would fail again on every retry: count the datagram
    // and drop it so the rest of the queue is not held up forever.
    CountSendFailureLocked(err, p->destIp, p->destPort);
    p->Release();
  }
  sending_ = false;
  return result;
}

// Turns the filled recvBuffer_ into a data event. Returns before the event is built leave the
// buffer with the socket.
void CUdpSock::OnRecv(uint32_t remoteIp, uint16_t remotePort) {
  if (remoteIp == 0 || remotePort == 0 || recvBuffer_ == nullptr) return;
  uint8_t* data = recvBuffer_->GetBuffer();
  uint32_t len = recvBuffer_->GetDataLen();
  if (relayInUse_ && remoteIp == relayIp_ && remotePort == relayPort_) {
    // A relayed datagram carries a 10-byte header naming its real source; a
    // shorter one or one for another address type is not ours to deliver.
    if (len < kSocks5UdpHeaderSize || data[3] != 1) return;
    // The sender reported to the application is the real peer, not the relay. Port bytes 0x1F,
    // 0x90 give 8080, and a 110-byte datagram is delivered as 100 bytes, with data pointing past
    // the header inside the same buffer.
    std::memcpy(&remoteIp, data + 4, 4);
    remotePort = static_cast<uint16_t>((data[8] << 8) | data[9]);
    data += kSocks5UdpHeaderSize;
    len -= kSocks5UdpHeaderSize;
  }
  WNET_EVENT* ev = WNET_AllocEvent();
  if (ev == nullptr) return;
  ev->eventId = WNET_EVENT_UDP_RECV_DATA;
  ev->sockId = sockId_;
  ev->data = data;
  ev->dataLen = len;
  ev->remoteIp = remoteIp;
  ev->remotePort = remotePort;
  ev->localIp = localIp_;
  ev->localPort = localPort_;
  ev->userData = userData_.load();
  ev->userData2 = 0;
  ev->buffer = recvBuffer_;
  // The event now holds the buffer, so the socket must let go of it or Close would release it as
  // well.
  recvBuffer_ = nullptr;
  uint32_t count = 0;
  if (events_.PushMsg(ev, &count)) {
    // The reader is notified when the queue goes from empty to one event, or when the last
    // notification failed. Events added behind an announced one stay silent, which saves a wakeup
    // per datagram.
    if (count == 1 || dataAnnounced_ == 0)
      dataAnnounced_ = WNET_Notify(sockId_, WNET_EVENT_UDP_RECV_DATA, &notify_) ? 1 : 0;
    lastRecvMs_ = WBASELIB::GetTickMs();
  } else {
    NET_LOG("PushMsg failed,sockId = %d.", sockId_);
    WNET_ReleaseEvent(ev);
  }
}

void CUdpSock::ReleaseQueuedEvents() {
  while (WNET_EVENT* ev = events_.TakeAny()) WNET_ReleaseEvent(ev);
}

// Stops the sender, frees the descriptor, drops queued packets and events, and resets the state.
// It can run on a socket that was never opened or is already closed, as the destructor and a
// failing Create require.
uint32_t CUdpSock::Close() {
  closed_ = 1;
  closeAnnounced_ = 1;
  // The sending thread goes first so that it never sends on a descriptor
  // number that is closed and perhaps reused.
  StopSender();
  {
    // Both locks are taken here, recvLock_ first. Other code that needs both must keep this order,
    // or two threads could block each other.
    WBASELIB::WAutoLock recvGuard(&recvLock_);
    WBASELIB::WAutoLock sendGuard(&sendLock_);
    const int fd = fd_.exchange(-1);
    // A sender in its system call still uses the descriptor number: let it
    // come back (it then sees the socket closed) before the number is freed.
    while (sending_) {
      // The sender needs this lock to clear sending_, so waiting with it held would never end. It
      // is taken again before the flag is tested.
      sendLock_.Unlock();
      sched_yield();
      sendLock_.Lock();
    }
    if (fd >= 0) close(fd);
    if (relayFd_ >= 0) close(relayFd_);
    relayFd_ = -1;
    relayInUse_ = 0;
    relayIp_ = 0;
    relayPort_ = 0;
    while (CUdpPacket* p = TakeHeadLocked()) p->Release();
    queuedBytes_ = 0;
    queuedPackets_ = 0;
    // A limit set through SetSockOpt does not outlast Close.
    sendLimit_ = kUdpSendQueueLimit;
    // A later Create may use another address family, for which the cached address would have the
    // wrong form.
    cacheValid_ = false;
    cachedIp_ = 0;
    cachedPort_ = 0;
  }
  ReleaseQueuedEvents();
  events_.Close();
  {
    WBASELIB::WAutoLock guard(&recvLock_);
    if (recvBuffer_ != nullptr) recvBuffer_->Release();
    recvBuffer_ = nullptr;
    notify_ = WBASE_NOTIFY{};
    dataAnnounced_ = 1;
  }
  lastSendFailLogMs_ = 0;
  sendFailLogged_ = false;
  sendFailures_ = 0;
  userData_ = 0;
  ownSender_ = 0;
  packets_ = nullptr;
  pacer_ = nullptr;
  return WNET_OK;
}

}  // namespace WNET_NETWORK
