#include "shell/window/windowconsole.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

// The sanitizers' runtime, when the program is built with one.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace shell::window {

namespace {

// A line longer than this without its end is passed on in pieces.
constexpr size_t kLongestLine = 64 * 1024;

void WriteAll(int fd, const char* data, size_t size) {
  while (fd >= 0 && size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void SetReportFd(int fd) {
  if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
}

// One stream's text not yet passed on.
struct Pending {
  int readFd;
  int ownFd;  // where the program's own lines go
  std::string text;
  bool open = true;
};

// Passes on the whole lines of p (all of it with flushAll).
void PassOn(Pending& p, int logFd, bool flushAll) {
  const size_t prefix = std::strlen(ConsoleSplit::kOwnLinePrefix);
  size_t at = 0;
  while (at < p.text.size()) {
    size_t end = p.text.find('\n', at);
    if (end == std::string::npos) {
      if (!flushAll && p.text.size() - at < kLongestLine) break;
      end = p.text.size() - 1;
    }
    const size_t length = end + 1 - at;
    const bool own = p.text.compare(at, prefix, ConsoleSplit::kOwnLinePrefix) == 0;
    WriteAll(own ? p.ownFd : logFd, p.text.data() + at, length);
    at = end + 1;
  }
  p.text.erase(0, at);
}

// Reads what the stream has (without waiting when nonblocking); false at
// its end.
bool ReadSome(Pending& p) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(p.readFd, buffer, sizeof buffer);
    if (n > 0) {
      p.text.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

int Unread(int fd) {
  int n = 0;
  return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

ConsoleSplit::~ConsoleSplit() { Stop(); }

bool ConsoleSplit::Start(int logFd, std::string* error) {
  if (thread_.joinable()) return true;
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto fail = [&](const char* what) {
    *error = std::string("the console cannot be split: ") + what + ": " + std::strerror(errno);
    for (int fd : {out[0], out[1], err[0], err[1], wake_[0], wake_[1], outFd_, errFd_, logFd})
      if (fd >= 0) close(fd);
    wake_[0] = wake_[1] = outFd_ = errFd_ = -1;
    return false;
  };
  outFd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  errFd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (outFd_ < 0 || errFd_ < 0) return fail("standard output and error");
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
    return fail("pipes");
  std::fflush(stdout);
  std::fflush(stderr);
  if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) {
    dup2(outFd_, STDOUT_FILENO);
    dup2(errFd_, STDERR_FILENO);
    return fail("standard output and error");
  }
  close(out[1]);
  close(err[1]);
  outRead_ = out[0];
  errRead_ = err[0];
  logFd_ = logFd;
  SetReportFd(errFd_);
  thread_ = std::thread([this] { Run(); });
  pthread_setname_np(thread_.native_handle(), "console-split");
  return true;
}

void ConsoleSplit::Run() {
  Pending streams[2] = {{outRead_, outFd_, {}, true}, {errRead_, errFd_, {}, true}};
  bool stopping = false;
  while (!stopping && (streams[0].open || streams[1].open)) {
    pollfd fds[3] = {{outRead_, POLLIN, 0}, {errRead_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (int i = 0; i < 2; ++i)
      if (!streams[i].open) fds[i].fd = -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (!streams[i].open || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      streams[i].open = ReadSome(streams[i]);
      PassOn(streams[i], logFd_, false);
    }
    if (fds[2].revents & POLLIN) stopping = true;
  }
  // What is left (a writer that keeps the stream open elsewhere, such as a
  // child, is not waited for).
  for (Pending& p : streams) {
    fcntl(p.readFd, F_SETFL, fcntl(p.readFd, F_GETFL) | O_NONBLOCK);
    while (p.open && Unread(p.readFd) > 0 && ReadSome(p)) {
    }
    PassOn(p, logFd_, true);
  }
}

void ConsoleSplit::Stop() {
  if (!thread_.joinable()) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // The lines written so far are passed on before the streams are given
  // back, so that none comes after a later one (bounded: a stream that
  // stays busy is not waited for).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((Unread(outRead_) > 0 || Unread(errRead_) > 0) && std::chrono::steady_clock::now() < until)
    usleep(1000);
  dup2(outFd_, STDOUT_FILENO);
  dup2(errFd_, STDERR_FILENO);
  const char wake = 1;
  WriteAll(wake_[1], &wake, 1);
  thread_.join();
  SetReportFd(STDERR_FILENO);
  for (int* fd : {&outFd_, &errFd_, &logFd_, &outRead_, &errRead_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace shell::window
