/*
 * Runs one thread that polls the listen sockets and holds each new connection back until its first
 * data arrives. AcceptAll gives a fresh descriptor to the callback and files a record in
 * acceptItems_; the socket's notices come back through PostAndWake as thread messages. First data
 * queues an accept event for the listen owner and moves the record to handedItems_, while a close
 * or a time-out ends the connection. entriesLock_ guards the listen entries and acceptLock_ the
 * two record maps; where both are held, entriesLock_ is taken first. AddListen works only after
 * Start.
 */
#include "wnetwork/socketlisteners.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "framework/wtime.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/netaddr.h"

namespace WNET_NETWORK {

namespace {

// Connections taken from one listen socket per pass, so that a flood on one
// port cannot keep the thread from the others and from its messages.
constexpr int kMaxAcceptsPerPass = 128;

}  // namespace

// Non-blocking, so that neither Wake's write nor the thread's read can stall. A failed eventfd
// leaves -1, which the other methods tolerate.
CListenManager::CListenManager() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CListenManager::~CListenManager() {
  // The thread polls and reads wakeFd_, so it has to end before the descriptor is closed.
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void CListenManager::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof(one));
}

void CListenManager::SignalStop() {
  // The stop request comes before the wake: a thread woken first could find IsStopping() still
  // false and go back to sleep.
  WBASELIB::WThread::SignalStop();
  Wake();
}

// Notify function placed in each accepted socket's record, with the manager as its user pointer.
// It takes neither entriesLock_ nor acceptLock_ itself and leaves the work to DrainMessages on the
// listen thread. False tells the sender that its notice was not queued.
bool CListenManager::PostAndWake(uint32_t msgId, uint32_t event, uint64_t param, uint64_t /*reserved*/, void* self) {
  auto* manager = static_cast<CListenManager*>(self);
  if (manager == nullptr || !manager->PostMsg(msgId, event, param)) return false;
  manager->Wake();
  return true;
}

// Gives poll its time limit: the time left until the next time-out check, or -1 for no limit. With
// a period of 5000 and a last check 1200 ms ago it answers 3800.
int CListenManager::WaitMs(uint32_t now, uint32_t lastCheck) {
  // Without a wake descriptor messages are only seen by looking: every 10 ms.
  if (wakeFd_ < 0) return 10;
  uint32_t period;
  {
    WBASELIB::WAutoLock guard(&entriesLock_);
    period = minAcceptTimeout_;
  }
  {
    WBASELIB::WAutoLock guard(&acceptLock_);
    // No record can expire, so only a descriptor or a wake needs to end the wait. New records are
    // added by the polling thread itself, which comes back here before it sleeps again.
    if (acceptItems_.empty() && handedItems_.empty()) return -1;
  }
  // Unsigned subtraction survives the tick counter's wrap: now = 5 and lastCheck = 0xFFFFFFFB give
  // 10.
  const uint32_t since = now - lastCheck;
  if (since >= period) return 0;
  const uint32_t left = period - since;
  // poll takes an int, and a larger value would turn negative and mean an endless wait.
  return left > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(left);
}

size_t CListenManager::AcceptingCount() {
  WBASELIB::WAutoLock guard(&acceptLock_);
  return acceptItems_.size();
}

// Answers 5 for a missing callback and 1 when memory or the thread fails. A second Start answers 0
// and keeps the first callback.
uint32_t CListenManager::Start(IListenCallback* callback) {
  if (callback == nullptr) return 5;
  if (started_) return 0;
  callback_ = callback;
  {
    WBASELIB::WAutoLock guard(&entriesLock_);
    entries_.clear();
    // All entries are created up front and stay in place until Stop, so an index remains valid
    // while listens come and go; a negative fd marks a free one.
    for (uint32_t i = 0; i < WNET_MAX_LISTEN; ++i) {
      std::unique_ptr<ListenEntry> e(new (std::nothrow) ListenEntry());
      if (!e) {
        entries_.clear();
        return 1;
      }
      e->events.Close();  // AddListen opens it
      entries_.push_back(std::move(e));
    }
    minAcceptTimeout_ = WNET_LISTEN_DEFAULT_ACCEPT_TIMEOUT;
  }
  if (!StartThread()) {
    WBASELIB::WAutoLock guard(&entriesLock_);
    entries_.clear();
    return 1;
  }
  started_ = true;
  return 0;
}

uint32_t CListenManager::Stop() {
  // Ended before entriesLock_ is taken: the thread needs that lock to finish its pass, and waiting
  // for it with the lock held would deadlock.
  if (IsRunning()) StopThread();
  {
    WBASELIB::WAutoLock eguard(&entriesLock_);
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i]->fd >= 0) CloseListen(i);
    }
    entries_.clear();
    WBASELIB::WAutoLock aguard(&acceptLock_);
    for (auto& item : acceptItems_) {
      if (callback_ != nullptr) callback_->CompleteAccept(item.first, 0);
    }
    acceptItems_.clear();
    handedItems_.clear();
  }
  started_ = false;
  return 0;
}

// Maps an id to its entry, or null when the id is out of range or its slot is free. Ids start at
// 1, so id 3 is entries_[2]. The caller holds entriesLock_ for as long as it uses the pointer.
CListenManager::ListenEntry* CListenManager::UsedEntry(uint32_t listenId) {
  if (listenId < 1 || listenId > WNET_MAX_LISTEN || listenId > entries_.size()) return nullptr;
  ListenEntry* e = entries_[listenId - 1].get();
  return e->fd >= 0 ? e : nullptr;
}

// Returns the new listen id, or 0 for any failure. entriesLock_ is held from the search for a slot
// until the slot is filled, so two callers cannot pick the same one.
uint32_t CListenManager::AddListen(uint32_t localIp, uint16_t port, const WBASE_NOTIFY* notify) {
  if (port == 0 || notify == nullptr || !started_) return 0;
  char ipText[WNET_IPV4_TEXT_LEN];
  WNET_IpToString(localIp, ipText);
  NET_LOG("AddListen,local ip = %s,port = %d.", ipText, port);

  WBASELIB::WAutoLock guard(&entriesLock_);
  // The lowest free slot is taken, so the id of a removed listen can soon be given out again.
  uint32_t index = 0;
  while (index < entries_.size() && entries_[index]->fd >= 0) ++index;
  if (index >= entries_.size()) return 0;

  char portText[8];
  std::snprintf(portText, sizeof(portText), "%d", port);
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // With IPv6 available and no particular local address, one IPv6 socket serves both families, as
  // IPV6_V6ONLY is turned off below.
  hints.ai_family = (WNET_IsIpv6Available() && localIp == 0) ? AF_INET6 : AF_UNSPEC;
  char* host = localIp != 0 ? WNET_GetNat64Host(ipText) : nullptr;
  // A null host together with AI_PASSIVE yields the wildcard address.
  const char* hostArg = localIp != 0 ? (host != nullptr ? host : ipText) : nullptr;
  addrinfo* result = nullptr;
  const int gai = getaddrinfo(hostArg, portText, &hints, &result);
  if (host != nullptr) WNET_FreeNat64Host(host);
  if (gai != 0 || result == nullptr) {
    NET_LOG("AddListen Failed,local ip = %s,port = %d,getaddrinfo failed,error = %d.", ipText, port, gai);
    if (result != nullptr) freeaddrinfo(result);
    return 0;
  }

  const int fd = socket(result->ai_family, SOCK_STREAM | SOCK_CLOEXEC, result->ai_protocol);
  if (fd < 0) {
    NET_LOG("AddListen Failed,local ip = %s,port = %d,socket failed,error = %d.", ipText, port, errno);
    freeaddrinfo(result);
    return 0;
  }
  // Later steps are skipped after the first failure, so that the address list and the descriptor
  // are released in one place.
  bool ok = true;
  int one = 1;
  // Has to precede bind; it lets the port be bound again while old connections on it linger in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (result->ai_family == AF_INET6) {
    int off = 0;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0) {
      NET_LOG("AddListen Failed,local ip = %s,port = %d,set IPV6_V6ONLY failed,error = %d.", ipText, port, errno);
      ok = false;
    }
  }
  if (ok && bind(fd, result->ai_addr, result->ai_addrlen) != 0) {
    NET_LOG("AddListen Failed,local ip = %s,port = %d,bind failed,error = %d.", ipText, port, errno);
    ok = false;
  }
  if (ok && listen(fd, WNET_LISTEN_BACKLOG) != 0) {
    NET_LOG("AddListen Failed,local ip = %s,port = %d,listen failed,error = %d.", ipText, port, errno);
    ok = false;
  }
  // AcceptAll accepts until the call would block, with entriesLock_ held; on a blocking socket it
  // would hang there and stop every caller that needs the lock.
  if (ok && !WNET_SetNonBlocking(fd, true)) {
    NET_LOG("AddListen Failed,local ip = %s,port = %d,ioctlsocket failed,error = %d.", ipText, port, errno);
    ok = false;
  }
  freeaddrinfo(result);
  if (!ok) {
    ::close(fd);
    return 0;
  }

  ListenEntry* e = entries_[index].get();
  e->fd = fd;
  e->notify = *notify;
  e->localIP = localIp;
  e->port = port;
  e->events.Open();
  e->acceptTimeout = WNET_LISTEN_DEFAULT_ACCEPT_TIMEOUT;
  e->notifyOk = 1;
  e->lastAccept = WBASELIB::GetTickMs();
  if (minAcceptTimeout_ > WNET_LISTEN_DEFAULT_ACCEPT_TIMEOUT) minAcceptTimeout_ = WNET_LISTEN_DEFAULT_ACCEPT_TIMEOUT;
  NET_LOG("AddListen Success,local ip = %s,port = %d,socket = %d.", ipText, port, fd);
  // The thread watches the new descriptor from its next wait on.
  Wake();
  // Index 0 becomes id 1, which leaves 0 free to mean failure.
  return index + 1;
}

uint32_t CListenManager::RemoveListen(uint32_t listenId) {
  WBASELIB::WAutoLock guard(&entriesLock_);
  if (UsedEntry(listenId) == nullptr) return 1;
  CloseListen(listenId - 1);
  // The thread may still be polling the closed descriptor; woken, it builds its list anew without
  // it.
  Wake();
  return 0;
}

// Frees a slot and settles what hangs on it: connections waiting for first data are closed,
// hand-over records are dropped, and queued accept events take their connections with them.
// Connections whose event the owner has already collected stay open. The caller holds
// entriesLock_.
void CListenManager::CloseListen(uint32_t index) {
  ListenEntry* e = entries_[index].get();
  const uint32_t listenId = index + 1;
  if (e->fd >= 0) {
    shutdown(e->fd, SHUT_RDWR);
    ::close(e->fd);
  }
  e->fd = -1;
  e->localIP = 0;
  {
    WBASELIB::WAutoLock guard(&acceptLock_);
    for (auto it = acceptItems_.begin(); it != acceptItems_.end();) {
      if (it->second.listenId == listenId) {
        if (callback_ != nullptr) callback_->CompleteAccept(it->first, 0);
        it = acceptItems_.erase(it);
      } else {
        ++it;
      }
    }
    // Just the bookkeeping goes here; the connection itself is not closed by this loop.
    for (auto it = handedItems_.begin(); it != handedItems_.end();) {
      if (it->second.listenId == listenId) {
        it = handedItems_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Connections the owner never collected die with their listen socket.
  e->events.Close();
  while (WNET_EVENT* ev = e->events.TakeAny()) {
    // A listen error event carries the listen descriptor in sockId, not a connection id, so it
    // must not reach CompleteAccept.
    if (ev->eventId == WNET_EVENT_TCP_ACCEPTED && callback_ != nullptr) callback_->CompleteAccept(ev->sockId, 0);
    WNET_ReleaseEvent(ev);
  }
}

uint32_t CListenManager::SetNotify(uint32_t listenId, const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return 5;
  WBASELIB::WAutoLock guard(&entriesLock_);
  ListenEntry* e = UsedEntry(listenId);
  if (e == nullptr) return 1;
  e->notify = *notify;
  // Like every socket of the layer: a new target hears of events already waiting.
  WNET_EVENT head;
  if (e->events.PeekMsg(&head)) WNET_Notify(listenId, head.eventId, &e->notify);
  return 0;
}

WNET_EVENT* CListenManager::PopupMsg(uint32_t listenId) {
  WBASELIB::WAutoLock guard(&entriesLock_);
  ListenEntry* e = UsedEntry(listenId);
  if (e == nullptr) return nullptr;
  return e->events.PopMsg();
}

uint32_t CListenManager::GetSockOpt(uint32_t listenId, uint32_t option, void* value, uint32_t* len) {
  WBASELIB::WAutoLock guard(&entriesLock_);
  ListenEntry* e = UsedEntry(listenId);
  if (e == nullptr || option != WNET_LISTEN_OPT_ACCEPT_TIMEOUT || value == nullptr || len == nullptr || *len != 4)
    return 1;
  // Copied as bytes, so the caller's buffer needs no particular alignment.
  std::memcpy(value, &e->acceptTimeout, 4);
  return 0;
}

uint32_t CListenManager::SetSockOpt(uint32_t listenId, uint32_t option, void* value, uint32_t* len) {
  WBASELIB::WAutoLock guard(&entriesLock_);
  ListenEntry* e = UsedEntry(listenId);
  if (e == nullptr || option != WNET_LISTEN_OPT_ACCEPT_TIMEOUT || value == nullptr || len == nullptr || *len != 4)
    return 1;
  uint32_t v;
  std::memcpy(&v, value, 4);
  // Applies to connections accepted from now on: AcceptAll copies the value into each record, and
  // records already waiting keep their old limit.
  e->acceptTimeout = v;
  // The shared check period is lowered here but not raised again. After 2000 and then 5000 on the
  // same listen it stays 2000; checks then come more often than needed, while each record is still
  // judged by its own limit.
  if (v < minAcceptTimeout_) minAcceptTimeout_ = v;
  // A shorter check period counts from the thread's next wait.
  Wake();
  return 0;
}

// One pass lists the open listen sockets, waits without a lock, accepts, handles the posted
// notices and, once a period has passed, looks for time-outs.
uint32_t CListenManager::ThreadProcEx() {
  uint32_t lastCheck = WBASELIB::GetTickMs();
  while (!IsStopping()) {
    pollfd fds[WNET_MAX_LISTEN + 1];
    uint32_t indexes[WNET_MAX_LISTEN];
    nfds_t n = 0;
    {
      WBASELIB::WAutoLock guard(&entriesLock_);
      for (uint32_t i = 0; i < entries_.size() && n < WNET_MAX_LISTEN; ++i) {
        if (entries_[i]->fd < 0) continue;
        fds[n].fd = entries_[i]->fd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        // Free slots are skipped, so poll positions and entry indexes differ: with entries 0 and 4
        // in use, indexes[1] is 4.
        indexes[n] = i;
        ++n;
      }
    }
    // The wake descriptor sits behind the n listen sockets; if it is -1, poll ignores it.
    fds[n].fd = wakeFd_;
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    const int ready = poll(fds, n + 1, WaitMs(WBASELIB::GetTickMs(), lastCheck));
    if (IsStopping()) break;
    // Reading resets the counter, without which poll would return at once from then on. It happens
    // before DrainMessages, so a notice posted after the drain has its wake still pending for the
    // next poll.
    if (fds[n].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wakeFd_, &count, sizeof(count));
    }
    if (ready > 0) {
      WBASELIB::WAutoLock guard(&entriesLock_);
      for (nfds_t j = 0; j < n; ++j) {
        if (fds[j].revents == 0) continue;
        const uint32_t i = indexes[j];
        // The entry may have been removed (or reused) while waiting.
        if (i >= entries_.size() || entries_[i]->fd != fds[j].fd) continue;
        if (AcceptAll(i)) ReportListenError(i);
      }
    }
    // Done after every wait, even one that merely ran out: without a wake descriptor this is how
    // notices are found.
    DrainMessages();
    const uint32_t now = WBASELIB::GetTickMs();
    uint32_t period;
    {
      WBASELIB::WAutoLock guard(&entriesLock_);
      period = minAcceptTimeout_;
    }
    if (now - lastCheck >= period) {
      CheckAcceptTimeout();
      lastCheck = now;
    }
  }
  return 0;
}

// Accepts waiting connections on one listen socket, with entriesLock_ held by the caller. True
// means accept failed for a reason other than an interruption or an empty backlog, and the caller
// then reports a listen error.
bool CListenManager::AcceptAll(uint32_t index) {
  ListenEntry* e = entries_[index].get();
  const uint32_t listenId = index + 1;
  // With no room for another event, connections are left in the system's backlog and the owner is
  // reminded to collect what is queued.
  if (e->events.Count() >= e->events.Capacity()) {
    NET_LOG("Accept MsgQueue IsFull().");
    WNET_Notify(listenId, WNET_EVENT_TCP_ACCEPTED, &e->notify);
    return false;
  }
  // Filled once with what all connections of this pass share; descriptor, accept time and remote
  // address are set anew in the loop.
  AcceptedSockRecord rec{};
  rec.ownerNotify = e->notify;
  rec.localIP = e->localIP;
  rec.localPort = e->port;
  rec.acceptTimeout = e->acceptTimeout;
  rec.acceptTime = WBASELIB::GetTickMs();
  rec.acceptNotify.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&rec.acceptNotify, &CListenManager::PostAndWake);
  rec.acceptNotify.msgId = WNET_ACCEPT_THREAD_MSG;
  rec.acceptNotify.user = this;
  rec.listenId = listenId;
  for (int i = 0; i < kMaxAcceptsPerPass; ++i) {
    sockaddr_storage sa{};
    socklen_t saLen = sizeof(sa);
    // On Linux the new descriptor does not inherit the listen socket's non-blocking mode;
    // CSockWorkThread::AddSock sets it.
    const int fd = accept4(e->fd, reinterpret_cast<sockaddr*>(&sa), &saLen, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      return true;
    }
    // Notices still queued belong to connections already gone, whose ids
    // the TCP manager may give to this one (a peer that closed just as its
    // accept time-out ended it): they are settled first, so that none of
    // them is taken for this connection's.
    DrainMessages();
    const uint32_t now = WBASELIB::GetTickMs();
    e->lastAccept = now;
    rec.fd = fd;
    rec.acceptTime = now;
    WNET_SockAddrToIpv4(reinterpret_cast<const sockaddr*>(&sa), &rec.remoteIP, &rec.remotePort);
    char ipText[WNET_IPV4_TEXT_LEN];
    WNET_IpToString(rec.remoteIP, ipText);
    // An id of 0 means the socket was not taken over, and the descriptor is still ours to close.
    const uint32_t sockId = callback_ != nullptr ? callback_->AttachAcceptedSock(&rec) : 0;
    if (sockId != 0) {
      NET_LOG("Start accept sock %d,remoteip = %s,remoteport = %d.", sockId, ipText, rec.remotePort);
      WBASELIB::WAutoLock guard(&acceptLock_);
      // A record left from an earlier connection under the same id is stale now.
      handedItems_.erase(sockId);
      // The worker may have announced data before this line runs. Nothing is lost, as the notice
      // waits in this thread's own queue and is handled after the record is stored.
      acceptItems_[sockId] = rec;
    } else {
      NET_LOG("CreateSock sock failed,remoteip = %s,remoteport = %d.", ipText, rec.remotePort);
      ::close(fd);
    }
  }
  // The pass limit was reached; connections still waiting keep the socket readable, so the next
  // poll returns to them.
  return false;
}

// Queues an error event for the listen owner. It is given up silently when the queue is full or no
// event can be allocated. The caller holds entriesLock_.
void CListenManager::ReportListenError(uint32_t index) {
  ListenEntry* e = entries_[index].get();
  const uint32_t listenId = index + 1;
  if (e->events.Count() >= e->events.Capacity()) return;
  WNET_EVENT* ev = WNET_AllocEvent();
  if (ev == nullptr) return;
  ev->eventId = WNET_EVENT_TCP_LISTEN_ERROR;
  ev->sockId = static_cast<uint32_t>(e->fd);
  ev->data = nullptr;
  ev->dataLen = 0;
  ev->remoteIp = 0;
  ev->remotePort = 0;
  ev->localIp = e->localIP;
  ev->localPort = e->port;
  ev->userData = 0;
  ev->userData2 = 0;
  ev->buffer = nullptr;
  if (!e->events.PushMsg(ev)) {
    WNET_ReleaseEvent(ev);
    return;
  }
  e->notifyOk = WNET_Notify(listenId, WNET_EVENT_TCP_LISTEN_ERROR, &e->notify) ? 1 : 0;
}

// Hands posted notices to their handlers; wParam holds the event and lParam the socket id.
// AcceptAll calls this with entriesLock_ held and the handlers lock it again, so that lock must
// allow re-entry by its own thread.
void CListenManager::DrainMessages() {
  WBASE_MSG msg;
  while (GetMsg(0, &msg) == WBASELIB::WTHREAD_GETMSG_OK) {
    if (msg.id != WNET_ACCEPT_THREAD_MSG) continue;
    const uint32_t sockId = static_cast<uint32_t>(msg.lParam);
    if (msg.wParam == WNET_EVENT_TCP_RECV_DATA) {
      OnAcceptedData(sockId);
    } else if (msg.wParam == WNET_EVENT_TCP_CLOSED) {
      OnAcceptedClosed(sockId);
    }
  }
}

// First data completes the accept: the owner gets an accept event and the record moves from
// acceptItems_ to handedItems_. If the listen is gone or the event cannot be queued, the
// connection is closed instead.
void CListenManager::OnAcceptedData(uint32_t sockId) {
  WBASELIB::WAutoLock eguard(&entriesLock_);
  WBASELIB::WAutoLock aguard(&acceptLock_);
  auto it = acceptItems_.find(sockId);
  if (it == acceptItems_.end()) {
    NET_LOG("Not found accept sock %d.", sockId);
    return;
  }
  // A copy, because erasing the item would leave a reference dangling.
  const AcceptedSockRecord rec = it->second;
  acceptItems_.erase(it);
  char ipText[WNET_IPV4_TEXT_LEN];
  WNET_IpToString(rec.remoteIP, ipText);
  ListenEntry* e = UsedEntry(rec.listenId);
  WNET_EVENT* ev = e != nullptr ? WNET_AllocEvent() : nullptr;
  if (ev != nullptr) {
    ev->eventId = WNET_EVENT_TCP_ACCEPTED;
    ev->sockId = sockId;
    ev->data = nullptr;
    ev->dataLen = 0;
    ev->remoteIp = rec.remoteIP;
    ev->remotePort = rec.remotePort;
    ev->localIp = rec.localIP;
    ev->localPort = rec.localPort;
    ev->userData = 0;
    ev->userData2 = 0;
    ev->buffer = nullptr;
    if (!e->events.PushMsg(ev)) {
      // Without its 4102 event the owner could never learn of the connection.
      WNET_ReleaseEvent(ev);
      ev = nullptr;
    }
  }
  if (ev == nullptr) {
    if (callback_ != nullptr) callback_->CompleteAccept(sockId, 0);
    NET_LOG("Accept sock %d failed,remoteip = %s,remoteport = %d.", sockId, ipText, rec.remotePort);
    return;
  }
  const bool ok = WNET_Notify(rec.listenId, WNET_EVENT_TCP_ACCEPTED, &e->notify) != 0;
  const uint32_t now = WBASELIB::GetTickMs();
  handedItems_[sockId] = HandedRecord{sockId, ok, now, ok ? 0u : now, false, false, rec.listenId};
  // Comes last, when the accept event is queued and the hand-over record stored; the TCP manager
  // activates the socket on this call.
  if (callback_ != nullptr) callback_->CompleteAccept(sockId, 1);
  NET_LOG("Accept sock %d successed,remoteip = %s,remoteport = %d.", sockId, ipText, rec.remotePort);
}

// A close seen before the hand-over, or after one whose accept notice failed, ends the connection
// here. If the owner was notified of the accept, it is told of the close and the socket is left to
// it.
void CListenManager::OnAcceptedClosed(uint32_t sockId) {
  WBASELIB::WAutoLock eguard(&entriesLock_);
  WBASELIB::WAutoLock aguard(&acceptLock_);
  acceptItems_.erase(sockId);
  auto h = handedItems_.find(sockId);
  if (h != handedItems_.end() && h->second.notifyOk) {
    ListenEntry* e = UsedEntry(h->second.listenId);
    h->second.closed = true;
    // Sent under the connection's id, not the listen id, although it uses the listen entry's
    // target.
    const bool ok = e != nullptr && WNET_Notify(sockId, WNET_EVENT_TCP_CLOSED, &e->notify) != 0;
    h->second.closeNotifyOk = ok;
    if (ok) {
      handedItems_.erase(h);
    } else {
      // The record stays when the owner could not be told; DropOldHandedRecords removes it later.
      h->second.failTime = WBASELIB::GetTickMs();
    }
    return;
  }
  if (h != handedItems_.end()) handedItems_.erase(h);
  if (callback_ != nullptr) callback_->CompleteAccept(sockId, 0);
}

void CListenManager::DropOldHandedRecords(uint32_t now) {
  // A hand-over record only matters while a close may still be on its way
  // from the worker; after an accept time-out it is dropped.
  for (auto it = handedItems_.begin(); it != handedItems_.end();) {
    // Uses the listen's present time-out rather than the one at accept, or the default if the
    // listen has gone. Both locks are held by the caller.
    const ListenEntry* e = UsedEntry(it->second.listenId);
    const uint32_t limit = e != nullptr ? e->acceptTimeout : WNET_LISTEN_DEFAULT_ACCEPT_TIMEOUT;
    if (now - it->second.handTime >= limit) {
      it = handedItems_.erase(it);
    } else {
      ++it;
    }
  }
}

void CListenManager::CheckAcceptTimeout() {
  WBASELIB::WAutoLock eguard(&entriesLock_);
  WBASELIB::WAutoLock aguard(&acceptLock_);
  const uint32_t now = WBASELIB::GetTickMs();
  for (auto it = acceptItems_.begin(); it != acceptItems_.end();) {
    const AcceptedSockRecord& rec = it->second;
    // Age is tested once per period, so a connection can outlive its limit. With both at 5000, one
    // accepted 100 ms after a check is 4900 old at the next and is closed at the one after, aged
    // about 9900.
    if (now - rec.acceptTime >= rec.acceptTimeout) {
      char ipText[WNET_IPV4_TEXT_LEN];
      WNET_IpToString(rec.remoteIP, ipText);
      if (callback_ != nullptr) callback_->CompleteAccept(it->first, 0);
      NET_LOG("Accept item timeout,sock = %d,sockid = %d,destip = %s,destport = %d.", rec.fd, it->first, ipText,
              rec.remotePort);
      // rec refers into this item, so the log line has to come before the erase.
      it = acceptItems_.erase(it);
    } else {
      ++it;
    }
  }
  DropOldHandedRecords(now);
}

}  // namespace WNET_NETWORK
