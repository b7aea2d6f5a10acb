#include "wnetwork/sockworkthread.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "wnetwork/globalconfig.h"
#include "wnetwork/netaddr.h"

namespace WNET_NETWORK {

CSockWorkThread::CSockWorkThread(int roundMs)
    : roundMs_(roundMs > 0 ? roundMs : kRoundMs), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  // Without a wake descriptor the worker still serves every socket within a
  // round; only the early wake is lost.
  if (wakeFd_ < 0) NET_LOG("Sock work thread cannot create its wake descriptor, errno = %d.", errno);
}

CSockWorkThread::~CSockWorkThread() {
  StopWork();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void CSockWorkThread::Wake() {
  if (wakeFd_ < 0 || wakePending_.exchange(true)) return;
  const uint64_t one = 1;
  // A full counter (impossible in practice) still leaves the descriptor
  // readable, which is all the worker needs.
  (void)!write(wakeFd_, &one, sizeof(one));
}

void CSockWorkThread::DrainWake() {
  // Read before the flag is cleared: a wake arriving between the two finds
  // the flag still set and writes nothing, but what it announces is seen by
  // the rebuild that follows; one arriving after writes again. Cleared first,
  // the read could swallow a later wake's write and leave the flag set with
  // nothing to read, and the worker, which sleeps without a time limit, would
  // never be woken again.
  uint64_t count = 0;
  (void)!read(wakeFd_, &count, sizeof(count));
  wakePending_ = false;
}

void CSockWorkThread::SignalStop() {
  WBASELIB::WThread::SignalStop();
  Wake();
}

uint32_t CSockWorkThread::AddSock(uint32_t slot, IWSock* sock, bool* taken) {
  if (taken != nullptr) *taken = false;
  if (slot >= kMaxSocks || sock == nullptr) return 5;
  std::lock_guard<std::mutex> guard(lock_);
  for (uint32_t i = 0; i < count_; ++i) {
    if (socks_[i] == sock) {
      // Already served: never dispatch one socket twice a round.
      if (taken != nullptr) *taken = true;
      return 1;
    }
  }
  if (count_ < kMaxSocks && WNET_SetNonBlocking(sock->GetSocket(), true)) {
    socks_[count_++] = sock;
    if (taken != nullptr) *taken = true;
    Wake();
  }
  return 1;
}

void CSockWorkThread::RemoveLocked(IWSock* sock) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    if (socks_[i] != sock) socks_[out++] = socks_[i];
  }
  for (uint32_t i = out; i < count_; ++i) socks_[i] = nullptr;
  count_ = out;
}

bool CSockWorkThread::PresentLocked(IWSock* sock) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (socks_[i] == sock) return true;
  }
  return false;
}

uint32_t CSockWorkThread::RemoveSock(uint32_t slot, IWSock* sock) {
  if (slot >= kMaxSocks || sock == nullptr) return 5;
  std::unique_lock<std::mutex> guard(lock_);
  const bool present = PresentLocked(sock);
  RemoveLocked(sock);
  // A worker asleep in poll holds the descriptor open: woken, it lets go of
  // it, so that the owner's close really ends the connection.
  if (present) Wake();
  // The owner may free the socket once this returns: a handler of it still
  // running on the worker must end first. The worker itself (a handler that
  // closes its own socket) cannot wait for itself.
  if (std::this_thread::get_id() != workerId_.load()) idle_.wait(guard, [&] { return busy_ != sock; });
  return 1;
}

uint32_t CSockWorkThread::StartWork() {
  if (IsRunning()) return 0;
  if (StartThread()) return 0;
  StopWork();
  return 1;
}

void CSockWorkThread::StopWork() {
  if (IsRunning()) StopThread();
  std::lock_guard<std::mutex> guard(lock_);
  for (uint32_t i = 0; i < count_; ++i) socks_[i] = nullptr;
  count_ = 0;
}

uint32_t CSockWorkThread::GetSockCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

bool CSockWorkThread::HasSock(IWSock* sock) {
  std::lock_guard<std::mutex> guard(lock_);
  return PresentLocked(sock);
}

bool CSockWorkThread::Dispatch(IWSock* s, short polledEvents, short re) {
  const uint32_t m = s->GetEvents();
  // An error or hang-up is reported as readiness so that the handler's
  // own system call sees the error.
  const bool readable = (polledEvents & POLLIN) && (re & (POLLIN | POLLERR | POLLHUP));
  const bool writable = (polledEvents & POLLOUT) && (re & (POLLOUT | POLLERR | POLLHUP));
  const bool except = (m & WSOCK_EVENT_CONNECT) && (re & (POLLERR | POLLPRI));
  bool called = false;
  int last = 0;
  if (readable) {
    if (m & WSOCK_EVENT_ACCEPT) {
      last = s->OnAccept();
      called = true;
    }
    if (m & WSOCK_EVENT_READ) {
      last = s->OnRead();
      called = true;
    }
  }
  if (writable) {
    if (m & WSOCK_EVENT_CONNECT) {
      last = s->OnConnect();
      called = true;
    } else if (m & WSOCK_EVENT_WRITE) {
      last = s->OnWrite();
      called = true;
    }
  }
  // A socket that asked for no handler but the close bit failed when its
  // descriptor reports an error or a hang-up.
  const bool failed = !called && (m & WSOCK_EVENT_CLOSE) && (re & (POLLERR | POLLHUP));
  return (called && last < 0) || except || failed;
}

uint32_t CSockWorkThread::ThreadProcEx() {
  // Entry 0 is the wake descriptor (or -1, which poll skips).
  pollfd fds[kMaxSocks + 1];
  IWSock* polled[kMaxSocks + 1];
  const unsigned long self = static_cast<unsigned long>(GetThreadHandle());
  workerId_ = std::this_thread::get_id();
  NET_LOG("Sock work thread %lu running.", self);
  while (!IsStopping()) {
    fds[0].fd = wakeFd_;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    polled[0] = nullptr;
    nfds_t n = 1;
    // With nothing to send or connect the worker sleeps until a descriptor
    // or a wake-up (new socket, queued send, drained queue) is ready.
    int waitMs = -1;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (uint32_t i = 0; i < count_; ++i) {
        IWSock* s = socks_[i];
        const int fd = s->GetSocket();
        if (fd < 0) continue;
        const uint32_t m = s->GetEvents();
        short ev = 0;
        // Read readiness only for a socket with a read or accept handler: a
        // socket that wants just the close bit would otherwise be woken by
        // unread data every round without any handler to consume it. Its
        // failure still shows, as poll always reports errors and hang-ups.
        if (m & (WSOCK_EVENT_READ | WSOCK_EVENT_ACCEPT)) ev |= POLLIN;
        if (m & (WSOCK_EVENT_WRITE | WSOCK_EVENT_CONNECT)) ev |= POLLOUT;
        if (m & WSOCK_EVENT_CONNECT) ev |= POLLPRI;
        if (ev == 0 && !(m & WSOCK_EVENT_CLOSE)) continue;
        fds[n].fd = fd;
        fds[n].events = ev;
        fds[n].revents = 0;
        polled[n] = s;
        ++n;
        if ((ev & POLLOUT) != 0 || s->NeedsRounds()) waitMs = roundMs_;
      }
    }
    int ready = poll(fds, n, wakeFd_ >= 0 ? waitMs : roundMs_);
    if (IsStopping()) break;
    if (ready > 0 && fds[0].revents != 0) {
      DrainWake();
      --ready;
    }
    if (ready < 1) continue;

    for (nfds_t j = 1; j < n; ++j) {
      const short re = fds[j].revents;
      if (re == 0) continue;
      IWSock* s = polled[j];
      {
        // The list may have changed while waiting: serve only sockets still
        // in it and still on the descriptor that was polled. Marked busy, the
        // socket stays whole until its handlers return (RemoveSock waits).
        std::lock_guard<std::mutex> guard(lock_);
        if (!PresentLocked(s) || s->GetSocket() != fds[j].fd) continue;
        busy_ = s;
      }
      const bool close = Dispatch(s, fds[j].events, re);
      if (close) s->OnClose();
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (close) RemoveLocked(s);
        busy_ = nullptr;
      }
      idle_.notify_all();
    }
  }
  workerId_ = std::thread::id();
  NET_LOG("Sock work thread %lu exit.", self);
  return 0;
}

}  // namespace WNET_NETWORK
