/*
 * Measures round-trip times to IPv4 addresses with ICMP echoes on a raw socket and notifies the
 * callers that asked. Ping records a caller in results_ and sends the echoes; the receive thread
 * sits in poll, passes packets to OnReply, which matches them by source address, updates the
 * figures and releases the callers. Callers of addresses that stay silent are dropped by a
 * periodic sweep on the same thread. lock_ guards results_ and the closing of the descriptor,
 * while wakeFd_ gets the thread out of poll. Start has to succeed before Ping, GetResult or
 * CancelNotify do any work.
 */
#include "wnetwork/ping.h"

#include <linux/filter.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/wtime.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/netaddr.h"
#include "wnetwork/netevent.h"
#include "wnetwork/wnetdefine.h"

namespace WNET_NETWORK {

namespace {

// Two notifications are the same caller only if all four fields match; Ping uses this to avoid
// duplicates and CancelNotify to find its entry.
bool SameNotify(const WBASE_NOTIFY& a, const WBASE_NOTIFY& b) {
  return a.kind == b.kind && a.target == b.target && a.msgId == b.msgId && a.user == b.user;
}

}  // namespace

CPing::CPing() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { std::memset(buffer_, 0, sizeof(buffer_)); }

// Stop comes first because the receive thread polls wakeFd_ until it ends.
CPing::~CPing() {
  Stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

// The eventfd adds up its writes, so several wakes before the thread reads merge into one. Being
// non-blocking, the write cannot stall a caller that holds lock_.
void CPing::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof(one));
}

// Requests the stop before waking, so that a thread asleep in an unlimited poll comes back to a
// stop already requested.
void CPing::SignalStop() {
  WBASELIB::WThread::SignalStop();
  Wake();
}

// Gives poll its timeout: -1 (sleep until woken) when nobody waits, otherwise the time to the next
// 100 ms sweep. With the last sweep 30 ms ago the answer is 70.
int CPing::WaitMs(uint32_t now) {
  // Without a wake descriptor the thread looks again every 10 ms.
  if (wakeFd_ < 0) return 10;
  bool waiting = false;
  {
    WBASELIB::WAutoLock guard(&lock_);
    for (const auto& [ip, r] : results_) waiting |= !r.waiting.empty();
  }
  if (!waiting) return -1;
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
  // 32.
  const uint32_t since = now - lastSweep_;
  return since >= 100 ? 0 : static_cast<int>(100 - since);
}

uint16_t CPing::Identifier() { return static_cast<uint16_t>(getpid() & 0xFFFF); }

// Internet checksum: 16-bit words are added, carries folded back in, and the result inverted. A
// sum of 0x12345 folds to 0x2346 and gives 0xDCB9. Words are loaded and the result stored in host
// order, which yields the right bytes on either endianness.
uint16_t CPing::Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    uint16_t word;
    std::memcpy(&word, data + i, 2);
    sum += word;
  }
  // An odd last byte counts as if a zero byte followed it.
  if (i < length) {
    uint16_t word = 0;
    std::memcpy(&word, data + i, 1);
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Fills out, which must hold kEchoSize bytes, with a complete echo request. The send time travels
// in the payload, so OnReply can compute the round trip without a record of what was sent.
void CPing::BuildEcho(uint8_t* out, uint16_t sequence, uint32_t timestampMs) {
  std::memset(out, 0x45, kEchoSize);
  out[0] = 8;
  out[1] = 0;
  // The checksum field must be zero while the sum is taken over the packet.
  out[2] = out[3] = 0;
  const uint16_t id = Identifier();
  std::memcpy(out + 4, &id, 2);
  std::memcpy(out + 6, &sequence, 2);
  std::memcpy(out + 8, &timestampMs, 4);
  const uint16_t sum = Checksum(out, kEchoSize);
  std::memcpy(out + 2, &sum, 2);
}

int CPing::OpenSocket() {
  const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return fd;
  // A raw ICMP socket is handed every ICMP packet the host receives: port
  // unreachables from any program's datagrams, other programs' pings. Only
  // echo replies carrying our identifier matter; the kernel drops the rest
  // so that they do not wake the idle receive thread. Without the filter the
  // thread still ignores them, only it wakes for each.
  // The identifier is compared as a big-endian load of the bytes BuildEcho
  // writes in host order.
  const uint16_t id = ntohs(Identifier());
  sock_filter code[] = {
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),            // X = IP header length
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),             // ICMP type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),      // echo reply, else drop
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),             // identifier
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 0, 1),     // ours, else drop
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) != 0) {
    NET_LOG("ping socket filter not attached, error = %d.", errno);
  }
  return fd;
}

uint32_t CPing::NowMs() { return WBASELIB::GetTickMs(); }

// Returns true at once if a descriptor is already open. Any failure goes through Stop, which
// closes what was opened.
bool CPing::Start() {
  if (fd_.load() != -1) return true;
  const int fd = OpenSocket();
  if (fd < 0) {
    NET_LOG("create ping socket failed, error = %d.", errno);
  } else {
    timeval tv{1, 0};
    // Ping sends while holding lock_, so a blocked sendto is limited to one second.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    bufferSize_ = kBufferSize;
    // Set before the thread starts, since ReceiveStep polls fd_ straight away.
    fd_ = fd;
    if (StartThread()) return true;
    NET_LOG("start ping thread failed.");
  }
  NET_LOG("start ping manager failed,error = %d.", errno);
  Stop();
  return false;
}

void CPing::Stop() {
  NET_LOG("Stoping ping.");
  const int fd = fd_.load();
  if (fd != -1) shutdown(fd, SHUT_RDWR);
  // The thread reads fd_ and buffer_ without lock_, so it is stopped before the descriptor is
  // closed.
  StopThread();
  {
    // Senders hold the lock while they use the descriptor.
    WBASELIB::WAutoLock guard(&lock_);
    if (fd_.load() != -1) {
      close(fd_.load());
      fd_ = -1;
    }
    bufferSize_ = 0;
    // Callers still waiting are dropped here without a notification.
    results_.clear();
  }
  NET_LOG("Ping Stoped.");
}

// Answers from a recent result if there is one; otherwise queues the caller and starts a new
// round. WNET_OK means the request was accepted, even if no echo could be sent.
uint32_t CPing::Ping(uint32_t ip, const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return WNET_INVALID_ARG;
  if (fd_.load() == -1) return WNET_NO_OBJECT;
  const uint32_t now = NowMs();
  WBASELIB::WAutoLock guard(&lock_);
  auto it = results_.find(ip);
  if (it != results_.end()) {
    Result& r = it->second;
    if (r.answered && static_cast<uint32_t>(now - r.lastReply) < kFreshMs) {
      WNET_Notify(ip, WNET_EVENT_PING_RESULT, notify);
      return WNET_OK;
    }
    // Minimum, maximum and average are kept, so GetResult still shows the previous round until the
    // first new reply arrives.
    r.total = 0;
    r.count = 0;
    bool already = false;
    for (const WBASE_NOTIFY& w : r.waiting) already |= SameNotify(w, *notify);
    if (!already) {
      // A silent address must not collect callers without end.
      if (r.waiting.size() >= kMaxWaiting) r.waiting.erase(r.waiting.begin());
      r.waiting.push_back(*notify);
    }
    // The wait limit runs from here for the whole address, so a repeated Ping also extends the
    // wait of earlier callers.
    r.roundStart = now;
  } else {
    Result r;
    r.ip = ip;
    r.roundStart = now;
    r.waiting.reserve(4);
    r.waiting.push_back(*notify);
    results_.emplace(ip, std::move(r));
  }
  // Sent with lock_ still held: OnReply cannot handle a quick reply before the caller is queued.
  SendEcho(ip);
  // The receive thread may be asleep with nobody waiting: it now has a round
  // to sweep.
  Wake();
  return WNET_OK;
}

void CPing::SendEcho(uint32_t ip) {
  char dotted[WNET_IPV4_TEXT_LEN];
  WNET_IpToString(ip, dotted);
  char* host = WNET_GetNat64Host(dotted);
  addrinfo hints{};
  // Numeric addresses only, so no name lookup can delay the code while lock_ is held.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  const int rc = host != nullptr ? getaddrinfo(host, nullptr, &hints, &list) : EAI_NONAME;
  WNET_FreeNat64Host(host);
  if (rc != 0 || list == nullptr) {
    NET_LOG("Ping getaddrinfo failed, remoteip = %s, error = %d.", dotted, errno);
    return;
  }
  uint8_t echo[kEchoSize];
  for (uint16_t seq = 0; seq < 3; ++seq) {
    BuildEcho(echo, seq, NowMs());
    const ssize_t sent = sendto(fd_.load(), echo, sizeof(echo), MSG_NOSIGNAL, list->ai_addr, list->ai_addrlen);
    if (sent <= 0) NET_LOG("Ping sendto failed,DestIP = %u.", ip);
  }
  freeaddrinfo(list);
}

// Null outputs are skipped. WNET_FAILED means the address has no entry; one that was pinged but
// has not replied still gives WNET_OK.
uint32_t CPing::GetResult(uint32_t ip, int* minimum, int* maximum, int* average) {
  if (fd_.load() == -1) return WNET_NO_OBJECT;
  WBASELIB::WAutoLock guard(&lock_);
  auto it = results_.find(ip);
  if (it == results_.end()) return WNET_FAILED;
  if (minimum != nullptr) *minimum = static_cast<int>(it->second.minimum);
  if (maximum != nullptr) *maximum = static_cast<int>(it->second.maximum);
  if (average != nullptr) *average = static_cast<int>(it->second.average);
  return WNET_OK;
}

uint32_t CPing::CancelNotify(uint32_t ip, const WBASE_NOTIFY* notify) {
  if (notify == nullptr) return WNET_INVALID_ARG;
  if (fd_.load() == -1) return WNET_NO_OBJECT;
  WBASELIB::WAutoLock guard(&lock_);
  auto it = results_.find(ip);
  if (it == results_.end()) return WNET_OK;
  std::vector<WBASE_NOTIFY>& w = it->second.waiting;
  for (auto rec = w.begin(); rec != w.end(); ++rec) {
    if (SameNotify(*rec, *notify)) {
      // One removal is enough because Ping queues no duplicates, and erase invalidates the
      // iterator, so the loop must end here.
      w.erase(rec);
      break;
    }
  }
  return WNET_OK;
}

void CPing::OnReply(const uint8_t* packet, int length, uint32_t source) {
  if (packet == nullptr || length <= 0) return;
  // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, so a usable reply needs at
  // least 32 bytes.
  const int ipHeader = (packet[0] & 0x0F) * 4;
  if (length < ipHeader + 8) return;
  const uint8_t* icmp = packet + ipHeader;
  if (icmp[0] != 0) return;
  uint16_t id;
  std::memcpy(&id, icmp + 4, 2);
  if (id != Identifier()) return;
  // The timestamp is only present when the reply carries our whole echo.
  if (length < ipHeader + 12) return;
  uint32_t sentAt;
  std::memcpy(&sentAt, icmp + 8, 4);
  const uint32_t now = NowMs();
  const uint32_t rtt = now - sentAt;

  WBASELIB::WAutoLock guard(&lock_);
  auto it = results_.find(source);
  if (it == results_.end()) return;
  Result& r = it->second;
  r.total += rtt;
  r.count += 1;
  // The first reply of a round replaces the old figures. Replies of 10, 11 and 13 ms then end with
  // an average of 34 / 3 = 11, rounded down.
  if (r.count == 1) {
    r.minimum = r.maximum = r.average = rtt;
  } else {
    if (rtt < r.minimum) r.minimum = rtt;
    if (rtt > r.maximum) r.maximum = rtt;
    r.average = r.total / r.count;
  }
  r.lastReply = now;
  r.answered = true;
  // The first reply already releases everyone; later ones find the list empty and only refine the
  // figures.
  for (const WBASE_NOTIFY& w : r.waiting) WNET_Notify(source, WNET_EVENT_PING_RESULT, &w);
  r.waiting.clear();
}

// Drops callers whose round exceeded kWaitLimitMs, without notifying them. The entry and its
// figures stay.
void CPing::ReleaseSilentWaiters(uint32_t now) {
  WBASELIB::WAutoLock guard(&lock_);
  for (auto& [ip, r] : results_) {
    // The receive thread reads its clock before it takes the lock, so a round
    // started meanwhile can be younger than "now": that round is not due (an
    // unsigned age would wrap and release its callers unanswered).
    const int32_t age = static_cast<int32_t>(now - r.roundStart);
    if (r.waiting.empty() || age < static_cast<int32_t>(kWaitLimitMs)) continue;
    char dotted[WNET_IPV4_TEXT_LEN];
    WNET_IpToString(ip, dotted);
    NET_LOG("Ping no reply,remoteip = %s,released %d waiting.", dotted, static_cast<int>(r.waiting.size()));
    r.waiting.clear();
  }
}

size_t CPing::WaitingCount(uint32_t ip) {
  WBASELIB::WAutoLock guard(&lock_);
  auto it = results_.find(ip);
  return it == results_.end() ? 0 : it->second.waiting.size();
}

// Returning false ends the receive thread; true lets ThreadProcEx call again unless a stop was
// requested.
bool CPing::ReceiveStep() {
  while (!IsStopping()) {
    const uint32_t now = NowMs();
    if (static_cast<uint32_t>(now - lastSweep_) >= 100) {
      lastSweep_ = now;
      ReleaseSilentWaiters(now);
    }
    pollfd fds[2] = {{fd_.load(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = poll(fds, 2, WaitMs(now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;
    // Reading resets the counter; otherwise poll would return immediately every time. The socket
    // is still checked afterwards, as both can be ready at once.
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wakeFd_, &count, sizeof(count));
    }
    const pollfd& p = fds[0];
    if ((p.revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof(from);
    const ssize_t n =
        recvfrom(fd_.load(), buffer_, bufferSize_, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A time-out or an empty socket after poll is harmless; other errors end the thread.
      return errno == ETIMEDOUT || errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (n == 0) {
      // A shut-down socket reads as end of stream: nothing more will come.
      if (IsStopping()) return true;
      continue;
    }
    if (from.ss_family != AF_INET) continue;
    // The source is in network byte order, so the ip given to Ping must be too for the lookup to
    // match.
    OnReply(buffer_, static_cast<int>(n), reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr);
  }
  return true;
}

uint32_t CPing::ThreadProcEx() {
  NET_LOG("Ping thread running.");
  while (!IsStopping()) {
    if (!ReceiveStep()) break;
  }
  NET_LOG("Ping thread quit.");
  return 0;
}

}  // namespace WNET_NETWORK
