/*
 * Passes URLs between processes over a Unix stream socket, one line each way per connection.
 * Listen takes a file lock, probes and binds the path, then starts a thread running Serve, which
 * handles one connection at a time and posts each URL to the main loop, so the handler never runs
 * on that thread. HandOver is the sending end and needs no object. The members the thread reads
 * are set before it starts and reset only after Close has joined it, so they need no mutex.
 */
#include "shell/app/instancechannel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/documents.h"
#include "platform/mainloop.h"

namespace shell {

namespace {

constexpr const char* kSocketName = "korvana.sock";

// The path must be shorter than sun_path so its terminating zero fits: with Linux's 108 bytes, 107
// characters pass and 108 are refused.
bool FillAddress(const std::string& path, sockaddr_un* addr, std::string* error) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) {
    if (error) *error = "the instance socket's path is empty or too long: " + path;
    return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Milliseconds left until deadline, at least 0.
int LeftMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits (bounded) until fd is ready for events.
bool WaitFd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, LeftMs(deadline));
    // Also true for a hang-up or error on fd; the send or recv that follows then reports it.
    if (n > 0) return true;
    if (n == 0) return false;
    // A signal only restarts the wait with the time still left, so it cannot stretch the deadline.
    if (errno != EINTR) return false;
  }
}

bool WriteAll(int fd, const std::string& text, std::chrono::steady_clock::time_point deadline) {
  size_t done = 0;
  while (done < text.size()) {
    if (!WaitFd(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error instead of a SIGPIPE, which
    // would by default end the process.
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to the first '\n' (not kept); false on a closed connection before
// it, a line longer than limit, or the deadline.
bool ReadLine(int fd, size_t limit, std::chrono::steady_clock::time_point deadline, std::string* line) {
  line->clear();
  char buf[4096];
  for (;;) {
    if (!WaitFd(fd, POLLIN, deadline)) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    if (n == 0) return false;
    const char* end = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
    size_t take = end ? static_cast<size_t>(end - buf) : static_cast<size_t>(n);
    // Checked before appending, so line never outgrows limit. The newline is not counted: with
    // limit 16, 16 characters and a newline pass, 17 fail. Bytes after the newline are dropped.
    if (line->size() + take > limit) return false;
    line->append(buf, take);
    if (end) return true;
  }
}

// Whether someone accepts connections at path.
bool SomeoneListens(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr, nullptr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The kernel completes the connect once it is queued, before any accept. The listener then reads
  // end of stream without a line and runs no handler.
  bool live = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return live;
}

}  // namespace

InstanceChannel::~InstanceChannel() { Close(); }

std::string InstanceChannel::DefaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (runtime && runtime[0] == '/') {
    folder = runtime;
  } else {
    folder = platform::CachesFolder();
  }
  // FillAddress refuses the empty path, so Listen and HandOver both fail on it.
  if (folder.empty()) return std::string();
  if (folder.back() != '/') folder += '/';
  return folder + kSocketName;
}

InstanceChannel::Start InstanceChannel::Listen(const std::string& path, Handler handler, std::string* error) {
  // Makes a repeated Listen valid: assigning to thread_ while it still runs would terminate the
  // program.
  Close();
  sockaddr_un addr;
  if (!FillAddress(path, &addr, error)) return Start::kFailed;

  // Two instances starting at once: the lock makes "is anyone there, else
  // replace the socket" one step.
  std::string lockPath = path + ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) {
    if (error) *error = "cannot open " + lockPath + ": " + std::strerror(errno);
    return Start::kFailed;
  }
  auto lockDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeTimeoutMs);
  // Tried every 10 ms without blocking, because a blocking flock has no timeout; this gives up
  // after kExchangeTimeoutMs.
  while (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (LeftMs(lockDeadline) == 0) {
      close(lockFd);
      if (error) *error = "another instance holds " + lockPath;
      return Start::kFailed;
    }
    usleep(10 * 1000);
  }
  auto unlockAndClose = [&] { close(lockFd); };

  struct stat st;
  // lstat judges a symbolic link itself, so a link counts as "not a socket" and is never removed.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      unlockAndClose();
      if (error) *error = path + " exists and is not a socket";
      return Start::kFailed;
    }
    if (SomeoneListens(path)) {
      unlockAndClose();
      return Start::kOtherRuns;
    }
    // Left by an instance that ended without removing it.
    unlink(path.c_str());
  }

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    unlockAndClose();
    if (error) *error = std::string("cannot make the instance socket: ") + std::strerror(errno);
    return Start::kFailed;
  }
  // Owner only from the moment it exists.
  fchmod(fd, 0600);
  // bind creates the file with 0777 less the mask: 0777 & ~0177 = 0600. The mask belongs to the
  // whole process, hence the immediate restore.
  mode_t old = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
    // Taken before close, which may change errno.
    std::string why = std::strerror(errno);
    close(fd);
    unlockAndClose();
    if (error) *error = "cannot listen on " + path + ": " + why;
    return Start::kFailed;
  }
  struct stat made;
  // Read while the lock is held, so no other instance using it can have replaced the file yet.
  // Close compares against this number.
  socketInode_ = lstat(path.c_str(), &made) == 0 ? made.st_ino : 0;
  unlockAndClose();
  if (pipe2(wakeFds_, O_CLOEXEC) != 0) {
    close(fd);
    unlink(path.c_str());
    if (error) *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return Start::kFailed;
  }
  listenFd_ = fd;
  path_ = path;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { Serve(); });
  return Start::kListening;
}

void InstanceChannel::Close() {
  if (listenFd_ < 0) return;
  char one = 1;
  (void)!write(wakeFds_[1], &one, 1);
  // The descriptors stay open until the thread is done, since it polls them. The join may wait for
  // a connection being served, which its deadline bounds.
  if (thread_.joinable()) thread_.join();
  // Only our own socket is removed: another instance may have replaced it.
  struct stat onDisk;
  if (lstat(path_.c_str(), &onDisk) == 0 && onDisk.st_ino == socketInode_) unlink(path_.c_str());
  close(listenFd_);
  close(wakeFds_[0]);
  close(wakeFds_[1]);
  listenFd_ = -1;
  wakeFds_[0] = wakeFds_[1] = -1;
}

void InstanceChannel::Serve() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int n = poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so waiting connections cannot delay Close.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    // Non-blocking, so that only WaitFd waits and the deadline holds.
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    ServeConnection(fd);
    close(fd);
  }
}

void InstanceChannel::ServeConnection(int fd) {
  // The socket is the owner's only; a peer of another user is refused all
  // the same, should the folder's rights be looser than they ought to be.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) return;
  // One deadline covers both reading the URL and answering.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeTimeoutMs);
  std::string url;
  if (!ReadLine(fd, kMaxMessageBytes, deadline, &url)) return;
  // The posted task owns copies of the handler and URL and does not touch this object, which may
  // be gone when it runs.
  Handler handler = handler_;
  if (handler) platform::MainLoop::Main().Post([handler, url] { handler(url); });
  WriteAll(fd, "OK\n", deadline);
}

bool InstanceChannel::HandOver(const std::string& path, const std::string& url, std::string* error) {
  // A newline ends the message, so the receiver would take only the text before it.
  if (url.find('\n') != std::string::npos || url.find('\r') != std::string::npos) {
    if (error) *error = "the URL holds a line break";
    return false;
  }
  if (url.size() > kMaxMessageBytes) {
    if (error) *error = "the URL is too long";
    return false;
  }
  sockaddr_un addr;
  if (!FillAddress(path, &addr, error)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = "no running instance at " + path;
    close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeTimeoutMs);
  std::string answer;
  // The answer is read only after the whole line went out. An empty URL is sent as a lone newline.
  bool ok = WriteAll(fd, url + "\n", deadline) && ReadLine(fd, 16, deadline, &answer) && answer == "OK";
  close(fd);
  if (!ok && error) *error = "the running instance did not take the URL";
  return ok;
}

}  // namespace shell
