/*
 * Carries one TCP connection and hands its incoming data and state changes to the user as queued
 * events, with notifications that tell when to look. A connection begins in Connect, directly or
 * through a proxy, or in Attach for an accepted descriptor that Activate later turns over to its
 * owner. GetEvents then says which readiness is wanted, the On handlers act on it, and PopEvent
 * takes events out. Send writes straight to the socket while nothing is queued and otherwise
 * appends to a linked queue. Separate locks cover receiving and closing, sending, popping and the
 * notification records; Close resets the object for another use.
 */
#include "wnetwork/tcpsock.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "framework/wtime.h"
#include "wnetwork/netaddr.h"
#include "wnetwork/proxy.h"

namespace WNET_NETWORK {

namespace {

// F_SETFL replaces the whole set of status flags, so the current ones are read first and only
// O_NONBLOCK is changed.
bool SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, wanted) == 0;
}

// Messages of a meeting are small and urgent: without this a message's last
// segment waits for the peer's delayed ACK (up to 40 ms) whenever an earlier
// small segment is still unacknowledged. A failure only costs latency.
void DisableNagle(int fd) {
  const int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

}  // namespace

CTcpSock::CTcpSock() {
  // The queue opens with a connect or an attach.
  events_.Close();
  proxy_.type = WNET_PROXY_NONE;
}

CTcpSock::~CTcpSock() { Close(); }

// The record is copied under notifyLock_ and used after the lock is released, so a notification
// that takes long, or leads back into SetNotify, does not run with the lock held. Returns whether
// the notification was delivered.
bool CTcpSock::NotifyThrough(const WBASE_NOTIFY& record, uint32_t eventId) {
  WBASE_NOTIFY target;
  {
    WBASELIB::WAutoLock guard(&notifyLock_);
    target = record;
  }
  return WNET_Notify(sockId_, eventId, &target) != 0;
}

bool CTcpSock::NotifyOwner(uint32_t eventId) { return NotifyThrough(ownerNotify_, eventId); }

bool CTcpSock::NotifyAccept(uint32_t eventId) { return NotifyThrough(acceptNotify_, eventId); }

// The event's data points into the buffer it carries, so both live and die together. The user data
// set here is provisional: PopEvent overwrites it with the value current at that time and replaces
// the zero in userData2 with a running number.
void CTcpSock::FillEvent(WNET_EVENT* ev, uint32_t eventId, WBASELIB::WBuffer* buffer, uint32_t len) {
  ev->eventId = eventId;
  ev->sockId = sockId_;
  ev->data = buffer != nullptr ? buffer->GetBuffer() : nullptr;
  ev->dataLen = len;
  ev->remoteIp = remoteIP_;
  ev->localIp = localIP_;
  ev->remotePort = remotePort_;
  ev->localPort = localPort_;
  ev->userData = userData_.load();
  ev->userData2 = 0;
  ev->buffer = buffer;
}

// Queues an event without a payload. The queue owns the event only once PushMsg succeeds; until
// then it has to be released here.
bool CTcpSock::PushEvent(uint32_t eventId) {
  WNET_EVENT* ev = WNET_AllocEvent();
  if (ev == nullptr) return false;
  FillEvent(ev, eventId, nullptr, 0);
  if (!events_.PushMsg(ev)) {
    WNET_ReleaseEvent(ev);
    return false;
  }
  return true;
}

void CTcpSock::ReadLocalAddress() {
  const int fd = fd_.load();
  if (!WNET_GetLocalIpv4(fd, &localIP_, &localPort_)) NET_LOG("getsockname failed,sock = %d,error = %d.", fd, errno);
}

// A negative timeoutMs waits as long as the system does, 0 returns with the connect possibly still
// pending, and a positive value waits that many milliseconds at most. The limit applies to direct
// connects only, since ConnectProxy is not given it. On failure everything is undone through Close
// and a nonzero code is returned.
uint32_t CTcpSock::Connect(uint32_t ip, uint16_t port, int32_t timeoutMs, const WBASE_NOTIFY* notify,
                           uint64_t userData, bool* established) {
  if (established != nullptr) *established = false;
  if (ip == 0 || port == 0 || notify == nullptr) return 5;
  if (timeoutMs < 0) timeoutMs = -1;
  userData_ = userData;

  WNET_PROXY_SETTINGS settings;
  WNET_GetProxySettings(&settings);
  bool est = false;
  uint32_t rc = settings.type == WNET_PROXY_NONE ? ConnectDirect(ip, port, timeoutMs, &est)
                                                 : ConnectProxy(ip, port, settings, &est);
  if (rc == 0 && est) ReadLocalAddress();
  if (rc == 0) {
    WBASELIB::WBuffer* buffer = allocator_ != nullptr ? allocator_->Alloc(WNET_TCP_RECV_BUFFER_SIZE) : nullptr;
    if (buffer == nullptr) {
      NET_LOG("Alloc %d bytes from memory allocator failed!", static_cast<int>(WNET_TCP_RECV_BUFFER_SIZE));
      rc = 6;
    } else {
      {
        WBASELIB::WAutoLock guard(&recvLock_);
        recvBuffer_ = buffer;
      }
      lastActive_ = WBASELIB::GetTickMs();
      {
        WBASELIB::WAutoLock guard(&notifyLock_);
        ownerNotify_ = *notify;
      }
      // The owner's record is already stored, and the queue opens before closed_ is cleared:
      // OnConnect turns away while closed_ is set, and afterwards it pushes an event and notifies
      // the owner straight away.
      closeEventId_ = 0;
      dataNotifyOk_ = 1;
      events_.Open();
      closed_ = 0;
      closeReported_ = 0;
      HookConnect();
      // With timeoutMs 0 the flag stays 0 even if the connect finished at once. OnConnect can then
      // still win its exchange, which is what queues WNET_EVENT_TCP_CONNECTED.
      if (timeoutMs != 0 && est) connected_ = 1;
    }
  }
  if (rc != 0) {
    // The connect helpers return early without cleaning up after themselves; this call closes
    // whatever descriptor they stored in fd_.
    Close();
    return rc;
  }
  if (established != nullptr) *established = est;
  return 0;
}

// Makes the descriptor and starts the connect, waiting only if timeoutMs asks for it. Returning 0
// with established false means the connect is still pending.
uint32_t CTcpSock::ConnectDirect(uint32_t ip, uint16_t port, int32_t timeoutMs, bool* established) {
  char ipText[WNET_IPV4_TEXT_LEN];
  WNET_IpToString(ip, ipText);
  char* synthesized = WNET_GetNat64Host(ipText);
  char portText[8];
  std::snprintf(portText, sizeof(portText), "%d", port);

  addrinfo hints{};
  // The text looked up is either the plain IPv4 address or the NAT64 replacement, so the family is
  // left open here and checked or converted below.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  const int gai = getaddrinfo(synthesized != nullptr ? synthesized : ipText, portText, &hints, &result);
  if (synthesized != nullptr) WNET_FreeNat64Host(synthesized);
  if (gai != 0 || result == nullptr) {
    NET_LOG("getaddrinfo failed,remote ip = %s,port = %d,error = %d.", ipText, port, gai);
    if (result != nullptr) freeaddrinfo(result);
    return 5;
  }

  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  int family = AF_INET;
  // With IPv6 available the socket is always AF_INET6 and the first lookup result is converted to
  // match; otherwise only an IPv4 result is usable. The address is copied into addr because the
  // result list is freed before connect.
  if (WNET_IsIpv6Available()) {
    if (!ConvertSockAddr(result->ai_addr, AF_INET6, reinterpret_cast<sockaddr*>(&addr))) {
      NET_LOG("ConvertSockAddr failed, srcaf = %d.", result->ai_family);
      freeaddrinfo(result);
      return 3;
    }
    family = AF_INET6;
    addrLen = sizeof(sockaddr_in6);
  } else {
    if (result->ai_family != AF_INET) {
      NET_LOG("Unkown ai_family %d.", result->ai_family);
      freeaddrinfo(result);
      return 3;
    }
    std::memcpy(&addr, result->ai_addr, sizeof(sockaddr_in));
    addrLen = sizeof(sockaddr_in);
  }
  freeaddrinfo(result);

  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd == 0) {
    // Descriptor 0 marks "none" elsewhere in the layer: keep it reserved and take another.
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  }
  if (fd < 0) {
    NET_LOG("create socket failed,sock = %d,remote ip = %s,remote port = %d,error = %d.", fd, ipText, port, errno);
    return 1;
  }
  fd_ = fd;  // from here on Close releases it
  DisableNagle(fd);
  if (family == AF_INET6) {
    // An IPv4-mapped destination is refused on a socket restricted to IPv6, and the system default
    // may be restricted, so the option is turned off explicitly.
    int off = 0;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0) return 9;
  }
  // With -1 the descriptor stays blocking and connect itself does the waiting. Both 0 and positive
  // timeouts need a connect that returns at once.
  if (timeoutMs != -1) SetBlocking(fd, false);

  bool est = false;
  // An interrupted non-blocking connect carries on in the background, so EINTR counts as pending.
  // With -1 nothing below would wait for it, so there it is a failure.
  const int r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen);
  if (r == 0) {
    est = true;
  } else if (errno == EINPROGRESS || errno == EAGAIN || errno == EWOULDBLOCK ||
             (errno == EINTR && timeoutMs != -1)) {
    // pending: completion is reported later or awaited below
  } else {
    NET_LOG("connect failed,sock = %d,remote ip = %s,remote port = %d,error = %d.", fd, ipText, port, errno);
    return 1;
  }
  remoteIP_ = ip;
  remotePort_ = port;
  localIP_ = 0;
  localPort_ = 0;

  if (!est && timeoutMs != 0 && timeoutMs != -1) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    const uint32_t start = WBASELIB::GetTickMs();
    for (;;) {
      // An interrupted poll resumes with the time left: with a timeout of 3000 and a signal after
      // 1200 ms, the next round waits 1800. Past the deadline it polls once more with 0. The
      // unsigned subtraction stays correct when the tick counter wraps.
      const int32_t left = timeoutMs - static_cast<int32_t>(WBASELIB::GetTickMs() - start);
      ready = poll(&p, 1, left > 0 ? left : 0);
      if (ready >= 0 || errno != EINTR) break;
    }
    SetBlocking(fd, true);
    // Writability alone also follows a refused connect: the socket error decides.
    int soError = 0;
    socklen_t soLen = sizeof(soError);
    // A refused connect gives ready == 1 with ECONNREFUSED in soError, while a timeout gives ready
    // == 0 and leaves soError at 0. The test below therefore needs both values.
    if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0) soError = errno;
    if (ready < 1 || !(p.revents & POLLOUT) || (p.revents & POLLERR) || soError != 0) {
      NET_LOG("connect failed,sock = %d,remote ip = %s,remote port = %d,result = %d.", fd, ipText, port,
              soError != 0 ? soError : ready);
      return 1;
    }
    NET_LOG("connect sucess,sock = %d,remote ip = %s,remote port = %d,result = %d.", fd, ipText, port, ready);
    est = true;
  }
  *established = est;
  return 0;
}

// A descriptor returned by WNET_ProxyConnect counts as an established connection, so there is no
// pending state here and established is set at once.
uint32_t CTcpSock::ConnectProxy(uint32_t ip, uint16_t port, const WNET_PROXY_SETTINGS& settings, bool* established) {
  char ipText[WNET_IPV4_TEXT_LEN];
  WNET_IpToString(ip, ipText);
  proxy_ = settings;
  const int fd = WNET_ProxyConnect(settings, ipText, port);
  if (fd < 0) return 1;
  fd_ = fd;
  DisableNagle(fd);
  remoteIP_ = ip;
  remotePort_ = port;
  localIP_ = 0;
  localPort_ = 0;
  *established = true;
  return 0;
}

// Returns -1 for a closed socket or a failed connect and 0 otherwise, also when the completion was
// already reported. It queues no event for a failure: connected_ is still 0 then, which makes
// OnClose choose WNET_EVENT_TCP_CONNECT_FAILED.
int CTcpSock::OnConnect() {
  if (closed_) return -1;
  const int fd = fd_.load();
  // Writability also follows a failed connect; only a clear socket error counts as connected.
  int soError = 0;
  socklen_t soLen = sizeof(soError);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0) soError = errno;
  if (soError != 0) {
    char ipText[WNET_IPV4_TEXT_LEN];
    WNET_IpToString(remoteIP_, ipText);
    NET_LOG("connect failed,sock = %d,remote ip = %s,remote port = %d,error = %d.", fd, ipText, remotePort_,
            soError);
    return -1;
  }
  uint8_t expected = 0;
  // The manager and the worker may both see the completion: report it once.
  if (!connected_.compare_exchange_strong(expected, 1)) return 0;
  // The exchange has already set connected_, so an owner that sends as soon as it hears of the
  // connect is not refused by Send.
  ReadLocalAddress();
  HookConnected();
  PushEvent(WNET_EVENT_TCP_CONNECTED);
  NotifyOwner(WNET_EVENT_TCP_CONNECTED);
  char ipText[WNET_IPV4_TEXT_LEN];
  WNET_IpToString(remoteIP_, ipText);
  NET_LOG("Connect server success,sock = %d,serverip = %s,serverpot = %d.", fd, ipText, remotePort_);
  return 0;
}

int CTcpSock::OnRead() {
  if (closed_) return 0;
  return OnRecv();
}

int CTcpSock::OnWrite() {
  if (closed_) return 0;
  return OnSend();
}

// Shuts the connection down and reports it, but leaves the descriptor open until Close, so its
// number cannot be reused in the meantime. It may be called again until the report has succeeded.
int CTcpSock::OnClose() {
  // The worker and the manager's sweep may both close: serialise them.
  WBASELIB::WAutoLock guard(&recvLock_);
  if (closed_ && closeReported_) return 0;
  const int fd = fd_.load();
  if (!closed_ && fd >= 0) shutdown(fd, SHUT_RDWR);
  const bool wasConnected = connected_.exchange(0) != 0;
  // The kind of close is settled on the first call, because that call also clears connected_. If
  // the queue was full and a second call follows, wasConnected is false, and choosing anew would
  // turn a lost connection into a failed connect.
  if (closeEventId_ == 0) {
    closeEventId_ = (accepting_ != 0 || wasConnected) ? WNET_EVENT_TCP_CLOSED : WNET_EVENT_TCP_CONNECT_FAILED;
  }
  // Closed before the owner hears of it: an owner told of the close finds
  // the socket closed (a send is refused as not connected).
  closed_ = 1;
  // A full queue leaves closeReported_ at 0, so a later call passes the check at the top and tries
  // the report again.
  if (events_.Count() < events_.Capacity() && PushEvent(closeEventId_)) {
    const bool ok = accepting_ != 0 ? NotifyAccept(closeEventId_) : NotifyOwner(closeEventId_);
    closeReported_ = ok ? 1 : 0;
  }
  return 0;
}

// Gives queued data about one second to drain, in ten rounds of 100 ms, and sends nothing itself.
// The send lock is dropped before each sleep so that the queue can be emptied meanwhile. The
// caller is not told whether it was.
void CTcpSock::WaitSendEmpty() {
  for (int i = 0; i < 10; ++i) {
    if (fd_.load() < 0) return;
    {
      WBASELIB::WAutoLock guard(&sendLock_);
      if (sendHead_ == nullptr) return;
    }
    WBASELIB::SleepMs(100);
  }
}

uint32_t CTcpSock::GetEvents() {
  // A shut-down socket waits for its owner's close and must not keep its
  // worker busy with the readiness a shut-down descriptor always reports.
  if (closed_) return 0;
  if (connected_ || accepting_) {
    uint32_t mask = 0;
    // While reading is paused the descriptor stays out of the read set:
    // readable data that nobody reads would wake the worker every round.
    // The same while the event queue is full: reading waits for the owner.
    if (!recvPaused_ && events_.Count() < events_.Capacity()) mask |= WSOCK_EVENT_CLOSE | WSOCK_EVENT_READ;
    // While the owner lags behind, sending rests (see FlushSendQueue).
    if (sendQueued_.load() > 0 && events_.Count() < WNET_TCP_EVENT_BACKPRESSURE) mask |= WSOCK_EVENT_WRITE;
    // The mask can be 0. The close bit goes with the read bit, so while reading is paused or the
    // event queue is full, a close is not asked for either.
    return mask;
  }
  return WSOCK_EVENT_CLOSE | WSOCK_EVENT_CONNECT;
}

// Takes over an accepted descriptor. It belongs to this object once stored in fd_, and both error
// returns come before that. Only accepting_ is set, not connected_, so Send answers 16 until
// Activate.
uint32_t CTcpSock::Attach(const AcceptedSockRecord* record) {
  if (record == nullptr || record->fd < 0) return 5;
  WBASELIB::WBuffer* buffer = allocator_ != nullptr ? allocator_->Alloc(WNET_TCP_RECV_BUFFER_SIZE) : nullptr;
  if (buffer == nullptr) {
    // The descriptor stays with the caller, which closes it.
    NET_LOG("Alloc %d bytes from memory allocator failed!", static_cast<int>(WNET_TCP_RECV_BUFFER_SIZE));
    return 6;
  }
  fd_ = record->fd;
  DisableNagle(record->fd);
  localIP_ = record->localIP;
  localPort_ = record->localPort;
  remoteIP_ = record->remoteIP;
  remotePort_ = record->remotePort;
  {
    WBASELIB::WAutoLock guard(&notifyLock_);
    ownerNotify_ = record->ownerNotify;
    acceptNotify_ = record->acceptNotify;
  }
  closeEventId_ = 0;
  dataNotifyOk_ = 1;
  accepting_ = 1;
  closed_ = 0;
  closeReported_ = 0;
  events_.Open();
  lastActive_ = WBASELIB::GetTickMs();
  {
    WBASELIB::WAutoLock guard(&recvLock_);
    recvBuffer_ = buffer;
  }
  HookAttach();
  return 0;
}

void CTcpSock::Activate() {
  // Under the receive lock so that data arriving meanwhile is announced to
  // exactly one of the accept thread and the owner.
  WBASELIB::WAutoLock guard(&recvLock_);
  accepting_ = 0;
  if (!closed_) connected_ = 1;
  // Events queued so far were announced to the accept side only, so the owner gets one
  // notification for all of them. If it fails, dataNotifyOk_ becomes 0 and the next received data
  // notifies again.
  if (events_.Count() > 0) dataNotifyOk_ = NotifyOwner(WNET_EVENT_TCP_RECV_DATA) ? 1 : 0;
  HookActivate();
}

uint32_t CTcpSock::SetNotify(const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return 5;
  {
    WBASELIB::WAutoLock guard(&notifyLock_);
    ownerNotify_ = *notify;
  }
  // notifyLock_ is already released here. NotifyOwner takes it while recvLock_ is held, as in
  // Activate, so taking the two in the opposite order could deadlock.
  WBASELIB::WAutoLock guard(&recvLock_);
  WNET_EVENT head;
  // An event already waiting was announced to the previous record, if at all. The peek leaves it
  // queued and announces it to the new one.
  if (events_.PeekMsg(&head)) dataNotifyOk_ = NotifyOwner(head.eventId) ? 1 : 0;
  return 0;
}

// Returns 0 once the message is sent or queued, which says nothing about delivery. Other results
// are 5 for a bad argument or length, 6 for no memory, 8 for a full queue, 9 for a failed send and
// 16 when not connected. With force, a message is queued even above the limit.
uint32_t CTcpSock::Send(const uint8_t* data, uint32_t len, bool force) {
  if (!connected_) return 16;
  if (data == nullptr || len == 0) return 5;
  // One sender at a time: a partial direct send and the queueing of its rest
  // must not interleave with another thread's bytes.
  WBASELIB::WAutoLock guard(&sendLock_);
  // The limit is compared before the new message is added, so one message may overshoot it. With a
  // limit of 100 and 90 bytes queued, a 50-byte message is accepted; if nothing drains, the next
  // one finds 140 and gets 8.
  if (sendQueued_.load() > sendLimit_.load()) {
    const int flushed = FlushSendQueue();
    if (flushed < 0 && !force) return 9;
    if (sendQueued_.load() > sendLimit_.load()) {
      // Remembers that a sender ran into the limit, which makes OnSendComplete announce the next
      // finished message.
      sendBlocked_ = 1;
      if (!force) return 8;
    }
  }
  if (len >= WNET_TCP_MAX_MESSAGE) return 5;
  uint32_t sent = 0;
  // Writing directly is allowed only with an empty queue, or new bytes would overtake queued ones.
  // If 600 of 1000 bytes go out here, the remaining 400 are queued.
  if (sendHead_ == nullptr) {
    const int direct = SendDirect(data, len);
    if (direct < 0) return 9;
    if (static_cast<uint32_t>(direct) >= len) return 0;
    sent = static_cast<uint32_t>(direct);
  }
  const uint32_t rest = len - sent;
  WBASELIB::WBuffer* buffer =
      allocator_ != nullptr ? allocator_->Alloc(rest + static_cast<uint32_t>(sizeof(SendHeader))) : nullptr;
  if (buffer == nullptr) {
    NET_LOG("Alloc %d bytes from memory allocator failed!", static_cast<int>(rest));
    return 6;
  }
  // Header and payload share one buffer, and the header's next field links the queue, so no
  // separate node is allocated.
  SendHeader* h = Header(buffer);
  h->next = nullptr;
  h->sent = 0;
  h->len = rest;
  std::memcpy(Payload(buffer), data + sent, rest);
  buffer->SetDataLen(rest + static_cast<uint32_t>(sizeof(SendHeader)));
  if (sendTail_ != nullptr) {
    Header(sendTail_)->next = buffer;
  } else {
    sendHead_ = buffer;
  }
  sendTail_ = buffer;
  // Only payload bytes are counted, without the SendHeader. OnSendComplete subtracts the same
  // number through h->len.
  sendQueued_ += rest;
  return FlushSendQueue() < 0 ? 9 : 0;
}

// Removes the head message without looking at its sent field, so it must be called only when that
// message has gone out completely.
void CTcpSock::OnSendComplete() {
  WBASELIB::WAutoLock guard(&sendLock_);
  WBASELIB::WBuffer* head = sendHead_;
  if (head == nullptr) return;
  SendHeader* h = Header(head);
  sendHead_ = h->next;
  if (sendHead_ == nullptr) sendTail_ = nullptr;
  sendQueued_ -= h->len;
  head->Release();
  if (sendBlocked_) {
    if (!PushEvent(WNET_EVENT_TCP_SEND_COMPLETE)) {
      NET_LOG("Sock %d push WNET_EVENT_TCP_SEND_COMPLETE msg failed, MsgQueue size %d !", sockId_,
              static_cast<int>(events_.Count()));
    }
    // The flag is cleared only when the owner was reached, so a failed notification is repeated
    // with the next finished message. The queue may still be above the limit at this point; a
    // further Send then gets 8 and sets the flag again.
    if (NotifyOwner(WNET_EVENT_TCP_SEND_COMPLETE)) sendBlocked_ = 0;
  }
}

void CTcpSock::InternalOnRecvedData(const uint8_t* data, uint32_t len) {
  WNET_EVENT* ev = WNET_AllocEvent();
  if (ev == nullptr) {
    NET_LOG("PushMsg failed,sockId = %d.", sockId_);
    return;
  }
  WBASELIB::WBuffer* buffer = nullptr;
  // A large read into the receive buffer (the receive lock is held) travels
  // in that buffer and a fresh one takes its place: no copy. A small read is
  // copied so that a queue of small events does not hold whole receive
  // buffers.
  if (recvBuffer_ != nullptr && data == recvBuffer_->GetBuffer() && len >= WNET_TCP_RECV_BUFFER_SIZE / 2 &&
      len <= recvBuffer_->GetCapacity() && allocator_ != nullptr) {
    // The buffers are swapped only once the replacement is in hand. If that allocation fails,
    // recvBuffer_ stays in place and the data is copied like a small read.
    if (WBASELIB::WBuffer* fresh = allocator_->Alloc(WNET_TCP_RECV_BUFFER_SIZE)) {
      buffer = recvBuffer_;
      recvBuffer_ = fresh;
    }
  }
  if (buffer == nullptr) {
    buffer = allocator_ != nullptr ? allocator_->Alloc(len) : nullptr;
    if (buffer == nullptr) {
      NET_LOG("Alloc %d bytes from memory allocator failed!", static_cast<int>(len));
      WNET_ReleaseEvent(ev);
      return;
    }
    std::memcpy(buffer->GetBuffer(), data, len);
  }
  buffer->SetDataLen(len);
  FillEvent(ev, WNET_EVENT_TCP_RECV_DATA, buffer, len);
  uint32_t count = 0;
  if (!events_.PushMsg(ev, &count)) {
    NET_LOG("PushMsg failed,sockId = %d.", sockId_);
    WNET_ReleaseEvent(ev);
    return;
  }
  // The accept side hears of each packet, but the owner only when PushMsg gives a count of 1 or
  // the last notification failed. One notification can thus stand for several events, and the
  // owner has to pop until the queue is empty.
  if (accepting_) {
    char ipText[WNET_IPV4_TEXT_LEN];
    WNET_IpToString(remoteIP_, ipText);
    NET_LOG("InternalOnRecvedData:accepting sock %d received first packet,datalen = %d,dest ip = %s,dest port = %d.",
            sockId_, static_cast<int>(len), ipText, remotePort_);
    NotifyAccept(WNET_EVENT_TCP_RECV_DATA);
  } else if (count == 1 || !dataNotifyOk_) {
    dataNotifyOk_ = NotifyOwner(WNET_EVENT_TCP_RECV_DATA) ? 1 : 0;
  }
  lastActive_ = WBASELIB::GetTickMs();
}

// The lock makes the numbers in userData2 follow the order of removal even with several popping
// threads; the first event after a Close gets 1. Reading the user data here lets SetUserData
// affect events already queued.
WNET_EVENT* CTcpSock::PopEvent() {
  WBASELIB::WAutoLock guard(&popLock_);
  WNET_EVENT* ev = events_.PopMsg();
  if (ev != nullptr) {
    ev->userData = userData_.load();
    ev->userData2 = ++popCount_;
  }
  return ev;
}

bool CTcpSock::PopMayResume() const {
  // Judged on the count left, not on a look before the pop: the worker may
  // fill the queue to a mark and go to sleep between such a look and the
  // pop. A count at a mark or one below it may have just left the mark.
  const uint32_t n = events_.Count();
  // Meant for use after a pop. With a capacity of 100, 99 events left give true because the queue
  // may just have been full, while 98 do not. Likewise, with a backpressure mark of 50 and data
  // waiting to be sent, 49 or 50 left give true.
  if (n + 1 >= events_.Capacity()) return true;
  return HasQueuedSend() && n + 1 >= WNET_TCP_EVENT_BACKPRESSURE && n <= WNET_TCP_EVENT_BACKPRESSURE;
}

uint32_t CTcpSock::SetUserData(uint64_t value) {
  userData_ = value;
  return 0;
}

uint32_t CTcpSock::PauseRecv(bool pause) {
  // Only the flag changes here; it takes effect when GetEvents is next asked.
  recvPaused_ = pause ? 1 : 0;
  return 0;
}

// A missing value or a length below 4 returns 1 with the needed size, 4, stored in len.
// Unsupported options return 7.
uint32_t CTcpSock::SetSockOpt(uint32_t option, const void* value, uint32_t* len) {
  switch (option) {
    case WNET_TCP_OPT_RECV_BUFSIZE:
      NET_LOG("not support recv bufsize.");
      return 7;
    case WNET_TCP_OPT_SEND_LIMIT:
    case WNET_TCP_OPT_TIMEOUT:
    case WNET_TCP_OPT_SNDBUF:
    case WNET_TCP_OPT_RCVBUF: {
      if (len == nullptr) return 1;
      if (value == nullptr || *len < 4) {
        *len = 4;
        return 1;
      }
      int32_t v;
      // Copied rather than read through a cast pointer, since the caller's memory need not be
      // aligned for an int32_t.
      std::memcpy(&v, value, sizeof(v));
      if (option == WNET_TCP_OPT_SEND_LIMIT) {
        // The conversion to unsigned turns -1 into 4294967295, which in practice means no limit.
        sendLimit_ = static_cast<uint32_t>(v);
      } else if (option == WNET_TCP_OPT_TIMEOUT) {
        timeout_ = v;
      } else {
        const int fd = fd_.load();
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, option == WNET_TCP_OPT_SNDBUF ? SO_SNDBUF : SO_RCVBUF, &v, sizeof(v));
      }
      *len = 4;
      return 0;
    }
    default:
      return 7;
  }
}

uint32_t CTcpSock::GetSockOpt(uint32_t option, void* value, uint32_t* len) {
  switch (option) {
    case WNET_TCP_OPT_RECV_BUFSIZE:
      NET_LOG("not support recv bufsize.");
      return 7;
    case WNET_TCP_OPT_SEND_LIMIT:
    case WNET_TCP_OPT_TIMEOUT: {
      if (len == nullptr) return 1;
      if (value == nullptr || *len < 4) {
        *len = 4;
        return 1;
      }
      const int32_t v =
          option == WNET_TCP_OPT_SEND_LIMIT ? static_cast<int32_t>(sendLimit_.load()) : timeout_.load();
      std::memcpy(value, &v, sizeof(v));
      *len = 4;
      return 0;
    }
    case WNET_TCP_OPT_SNDBUF:
    case WNET_TCP_OPT_RCVBUF: {
      if (len == nullptr || value == nullptr) return 1;
      socklen_t l = *len;
      // These sizes come from the kernel rather than from a stored field. Linux doubles a
      // requested size for its own bookkeeping, so the value read back can differ from the one
      // set.
      if (getsockopt(fd_.load(), SOL_SOCKET, option == WNET_TCP_OPT_SNDBUF ? SO_SNDBUF : SO_RCVBUF, value, &l) != 0)
        return 9;
      *len = l;
      return 0;
    }
    default:
      return 7;
  }
}

bool CTcpSock::IsTimedOut() {
  const int32_t limit = timeout_.load();
  if (limit == -1) return false;
  // Unsigned subtraction survives a wrap of the tick counter: last activity at 4294967000 and a
  // current tick of 704 give 1000 ms idle. Reaching the limit exactly already counts as timed out,
  // and -1 turns the check off.
  const int32_t idle = static_cast<int32_t>(WBASELIB::GetTickMs() - lastActive_.load());
  return idle >= limit;
}

void CTcpSock::ReleaseSendQueue() {
  WBASELIB::WAutoLock guard(&sendLock_);
  WBASELIB::WBuffer* b = sendHead_;
  while (b != nullptr) {
    // The link lies inside the buffer, so it has to be read before the buffer is released.
    WBASELIB::WBuffer* next = Header(b)->next;
    b->Release();
    b = next;
  }
  sendHead_ = sendTail_ = nullptr;
  sendQueued_ = 0;
  sendLimit_ = WNET_TCP_DEFAULT_SEND_LIMIT;
}

uint32_t CTcpSock::Close() {
  // The flags change before the descriptor goes, so handlers and Send turn away first. With
  // closeReported_ also set, a later OnClose returns without queueing an event.
  closed_ = 1;
  closeReported_ = 1;
  connected_ = 0;
  // The exchange hands the descriptor to one caller only, so repeated or simultaneous calls cannot
  // close the same number twice.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  HookClose();
  ReleaseSendQueue();
  timeout_ = WNET_TCP_DEFAULT_TIMEOUT;
  {
    WBASELIB::WAutoLock guard(&recvLock_);
    // The queue is closed before it is emptied, so that a late push does not leave an event
    // behind.
    events_.Close();
    while (WNET_EVENT* ev = events_.TakeAny()) WNET_ReleaseEvent(ev);
    WBASELIB::WAutoLock popGuard(&popLock_);
    popCount_ = 0;
    if (recvBuffer_ != nullptr) {
      recvBuffer_->Release();
      recvBuffer_ = nullptr;
    }
  }
  accepting_ = 0;
  recvPaused_ = 0;
  sendBlocked_ = 0;
  userData_ = 0;
  closeEventId_ = 0;
  {
    WBASELIB::WAutoLock guard(&notifyLock_);
    ownerNotify_ = WBASE_NOTIFY{};
    acceptNotify_ = WBASE_NOTIFY{};
  }
  return 0;
}

}  // namespace WNET_NETWORK
