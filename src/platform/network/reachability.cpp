#include "platform/network/reachability.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mainloop.h"

namespace platform::network {

namespace {

platform::LineLog& Log() {
  static platform::LineLog log;
  return log;
}

void LogLine(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Log().Write(format, ap);
  va_end(ap);
}

// Bounds of the kernel's dump replies: a reply that does not come within
// this time ends the dump (the status stays as it was).
constexpr int kDumpReplySeconds = 2;
// One netlink read; the kernel's dump replies fit a page or two, events
// are smaller.
constexpr size_t kReadBufferSize = 64 * 1024;
// Dumps asked again when the kernel says one was interrupted by a change.
constexpr int kDumpAttempts = 3;

std::string ReadSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  char buf[4096];
  std::string text;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() >= sizeof buf) break;
  }
  ::close(fd);
  return text;
}

}  // namespace

void SetReachabilityLog(LineLogFunction fn) { Log().Set(fn); }

// What the observers share with the posts in flight: the status and the
// observers, alive while the monitor is (posts hold it weakly).
struct ReachabilityMonitor::State : std::enable_shared_from_this<State> {
  struct Entry {
    // Recursive: an observer may remove itself from inside its call.
    std::recursive_mutex mu;
    bool removed = false;
    std::optional<ReachabilityStatus> last;
    std::function<void(ReachabilityStatus)> fn;

    void Deliver(ReachabilityStatus s) {
      std::lock_guard<std::recursive_mutex> g(mu);
      if (removed || (last && *last == s)) return;
      last = s;
      fn(s);
    }
  };

  MainLoop* loop = nullptr;
  std::atomic<ReachabilityStatus> status{kReachabilityUnknown};
  mutable std::mutex mu;
  uint64_t lastId = 0;
  std::map<uint64_t, std::shared_ptr<Entry>> entries;

  // Called from the watch's thread (or a script): the change reaches the
  // observers on the main loop.
  void Post(ReachabilityStatus s) {
    std::weak_ptr<State> weak = weak_from_this();
    loop->Post([weak, s] {
      if (auto state = weak.lock()) state->Apply(s);
    });
  }

  void Apply(ReachabilityStatus s) {
    status.store(s);
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard<std::mutex> g(mu);
      snapshot.reserve(entries.size());
      for (auto& [id, e] : entries) snapshot.push_back(e);
    }
    for (auto& e : snapshot) e->Deliver(s);
  }
};

// The kernel's side: an event socket joined to the link and route groups,
// a request socket for dumps, and the thread that reads the events.
class ReachabilityMonitor::Watch {
 public:
  Watch(std::shared_ptr<State> state, std::string sysClassNet)
      : state_(std::move(state)), sysClassNet_(std::move(sysClassNet)), buf_(kReadBufferSize) {}

  ~Watch() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      ssize_t ignored = ::write(wake_, &one, sizeof one);
      (void)ignored;
      thread_.join();
    }
    for (int fd : {events_, requests_, wake_})
      if (fd >= 0) ::close(fd);
  }

  bool Open() {
    events_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (events_ < 0) return Fail("event socket");
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(events_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fail("joining the route groups");
    requests_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (requests_ < 0) return Fail("request socket");
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(requests_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return Fail("request socket bind");
    timeval tv{kDumpReplySeconds, 0};
    ::setsockopt(requests_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return Fail("eventfd");
    return true;
  }

  // Dumps links and routes afresh and answers the status they give;
  // nothing when the kernel did not answer whole dumps.
  std::optional<ReachabilityStatus> Evaluate() {
    for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
      snapshot_.Clear();
      bool interrupted = false;
      if (!Dump(RTM_GETLINK, &interrupted) || !Dump(RTM_GETROUTE, &interrupted)) return std::nullopt;
      if (interrupted) continue;
      return EvaluateReachability(snapshot_, [this](const LinkInfo& link) { return IsWwan(link); });
    }
    LogLine("reachability: the route dump was interrupted %d times; status kept", kDumpAttempts);
    return std::nullopt;
  }

  void Start(ReachabilityStatus initial) {
    last_ = initial;
    thread_ = std::thread([this] { Run(); });
  }

 private:
  bool Fail(const char* what) {
    LogLine("reachability: %s failed: %s; the status stays unknown", what, std::strerror(errno));
    return false;
  }

  bool IsWwan(const LinkInfo& link) const {
    if (IsWwanLinkType(link.type)) return true;
    if (!IsSafeLinkName(link.name)) return false;
    return DevTypeOfUevent(ReadSmallFile(sysClassNet_ + "/" + link.name + "/uevent")) == "wwan";
  }

  // Reads one message batch from fd into buf_; answers its length, 0 for a
  // batch not from the kernel, -1 on an error (errno set).
  ssize_t Receive(int fd, int flags) {
    sockaddr_nl from{};
    iovec iov{buf_.data(), buf_.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd, &msg, flags);
    if (n < 0) return -1;
    // Only the kernel speaks for the routing table.
    if (msg.msg_namelen != sizeof from || from.nl_pid != 0) return 0;
    // A cut batch keeps its whole messages; the parser drops the cut one.
    return static_cast<ssize_t>(std::min(static_cast<size_t>(n), buf_.size()));
  }

  bool Dump(uint16_t type, bool* interrupted) {
    struct {
      nlmsghdr h;
      union {
        ifinfomsg link;
        rtmsg route;
      } body;
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(rtmsg));
    req.h.nlmsg_type = type;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = ++seq_;
    if (seq_ == 0) req.h.nlmsg_seq = ++seq_;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(requests_, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
      LogLine("reachability: asking for the routes failed: %s", std::strerror(errno));
      return false;
    }
    // Bounded: each read waits at most kDumpReplySeconds, and a dump that
    // never ends is given up after many reads.
    for (int reads = 0; reads < 100000; ++reads) {
      const ssize_t n = Receive(requests_, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        LogLine("reachability: reading the routes failed: %s", std::strerror(errno));
        return false;
      }
      const ParseOutcome out = ParseRouteMessages(buf_.data(), static_cast<size_t>(n), req.h.nlmsg_seq, snapshot_);
      if (out.interrupted) *interrupted = true;
      if (out.error != 0) {
        LogLine("reachability: the kernel refused the route dump: %s", std::strerror(-out.error));
        return false;
      }
      if (out.done) return true;
    }
    return false;
  }

  void Run() {
    pollfd fds[2] = {{events_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      fds[0].revents = fds[1].revents = 0;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        LogLine("reachability: waiting for route events failed: %s; no more changes", std::strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      bool changes = false;
      // The whole burst at once: one evaluation per burst.
      for (;;) {
        const ssize_t n = Receive(events_, MSG_DONTWAIT);
        if (n < 0) {
          if (errno == EINTR) continue;
          // Events were lost: the dump tells what they said.
          if (errno == ENOBUFS) {
            changes = true;
            continue;
          }
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          LogLine("reachability: reading route events failed: %s; no more changes", std::strerror(errno));
          return;
        }
        scratch_.Clear();
        if (ParseRouteMessages(buf_.data(), static_cast<size_t>(n), 0, scratch_).changes) changes = true;
      }
      if (!changes) continue;
      const auto status = Evaluate();
      if (status && *status != last_) {
        last_ = *status;
        state_->Post(*status);
      }
    }
  }

  std::shared_ptr<State> state_;
  const std::string sysClassNet_;
  int events_ = -1;
  int requests_ = -1;
  int wake_ = -1;
  uint32_t seq_ = 0;
  std::vector<uint8_t> buf_;
  RouteSnapshot snapshot_;
  RouteSnapshot scratch_;
  ReachabilityStatus last_ = kReachabilityUnknown;
  std::thread thread_;
};

std::optional<ReachabilityStatus> ReachabilityMonitor::ParseScript(const char* text) {
  if (text == nullptr) return std::nullopt;
  if (std::strcmp(text, "none") == 0) return kNotReachable;
  if (std::strcmp(text, "cellular") == 0) return kReachableViaWWAN;
  if (std::strcmp(text, "wifi") == 0) return kReachableViaWiFi;
  return std::nullopt;
}

std::shared_ptr<ReachabilityMonitor> ReachabilityMonitor::Shared() {
  static std::shared_ptr<ReachabilityMonitor> shared = [] {
    // Made first, so that it outlives the monitor's posts at exit.
    MainLoop::Main();
    Options options;
    const char* script = std::getenv(kScriptVariable);
    if (script != nullptr && *script != '\0') {
      options.scripted = ParseScript(script);
      if (!options.scripted)
        LogLine("reachability: %s=%.32s is none of none, cellular, wifi; watching the routes", kScriptVariable,
                script);
    }
    return Create(std::move(options));
  }();
  return shared;
}

std::shared_ptr<ReachabilityMonitor> ReachabilityMonitor::Create(Options options) {
  return std::shared_ptr<ReachabilityMonitor>(new ReachabilityMonitor(std::move(options)));
}

ReachabilityMonitor::ReachabilityMonitor(Options options) : state_(std::make_shared<State>()) {
  state_->loop = options.loop != nullptr ? options.loop : &MainLoop::Main();
  if (options.scripted) {
    scripted_ = true;
    state_->status.store(*options.scripted);
    return;
  }
  auto watch = std::make_unique<Watch>(state_, options.sysClassNet);
  if (!watch->Open()) return;
  // The first status is known before anyone asks; events after the groups
  // were joined are read by the thread.
  const ReachabilityStatus first = watch->Evaluate().value_or(kReachabilityUnknown);
  state_->status.store(first);
  watch->Start(first);
  watch_ = std::move(watch);
}

ReachabilityMonitor::~ReachabilityMonitor() { watch_.reset(); }

ReachabilityStatus ReachabilityMonitor::Status() const { return state_->status.load(); }

uint64_t ReachabilityMonitor::AddObserver(std::function<void(ReachabilityStatus)> fn) {
  if (!fn) return 0;
  auto entry = std::make_shared<State::Entry>();
  entry->fn = std::move(fn);
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    id = ++state_->lastId;
    state_->entries.emplace(id, entry);
  }
  std::weak_ptr<State> weakState = state_;
  std::weak_ptr<State::Entry> weakEntry = entry;
  state_->loop->Post([weakState, weakEntry] {
    auto state = weakState.lock();
    auto e = weakEntry.lock();
    if (state && e) e->Deliver(state->status.load());
  });
  return id;
}

bool ReachabilityMonitor::RemoveObserver(uint64_t id) {
  std::shared_ptr<State::Entry> entry;
  {
    std::lock_guard<std::mutex> g(state_->mu);
    auto it = state_->entries.find(id);
    if (it == state_->entries.end()) return false;
    entry = std::move(it->second);
    state_->entries.erase(it);
  }
  std::lock_guard<std::recursive_mutex> g(entry->mu);
  entry->removed = true;
  return true;
}

size_t ReachabilityMonitor::ObserverCount() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->entries.size();
}

bool ReachabilityMonitor::SetScriptedStatus(ReachabilityStatus status) {
  if (!scripted_) return false;
  state_->Post(status);
  return true;
}

}  // namespace platform::network
