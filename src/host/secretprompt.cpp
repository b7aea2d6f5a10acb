#include "host/secretprompt.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

// A typed line longer than this is cut (the rest is read and dropped).
constexpr size_t kMaxSecretBytes = 1024;
// How often a waiting prompt looks at its cancel check.
constexpr int kPollMs = 200;

void WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<size_t>(w);
  }
}

void StripLineEnd(std::string* s) {
  while (!s->empty() && (s->back() == '\n' || s->back() == '\r')) s->pop_back();
}

// Restores the terminal's modes however the prompt ends.
class EchoOff {
 public:
  EchoOff(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~EchoOff() { tcsetattr(fd_, TCSAFLUSH, &saved_); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_;
};

}  // namespace

bool ReadSecretFromTerminal(const std::string& ttyPath, const std::string& prompt, std::string* secret,
                            std::string* error, const std::function<bool()>& cancelled) {
  const int fd = open(ttyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = "no terminal to ask on (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  termios saved {};
  if (tcgetattr(fd, &saved) != 0) {
    *error = "no terminal to ask on (" + std::string(std::strerror(errno)) + ")";
    close(fd);
    return false;
  }
  bool ok = false;
  {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The line end still shows, so that what follows starts on a new line.
    quiet.c_lflag |= ECHONL | ICANON;
    // Flushing drops what was typed ahead, which would otherwise be taken as
    // the secret (and was shown on the screen).
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
      *error = "cannot turn the terminal's echo off (" + std::string(std::strerror(errno)) + ")";
      close(fd);
      return false;
    }
    EchoOff restore(fd, saved);
    WriteAll(fd, prompt.data(), prompt.size());
    std::string line;
    bool ended = false;
    while (!ended) {
      if (cancelled && cancelled()) {
        *error = "interrupted";
        break;
      }
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, kPollMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        *error = "cannot read the terminal (" + std::string(std::strerror(errno)) + ")";
        break;
      }
      if (ready == 0) continue;
      char buf[256];
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        *error = "cannot read the terminal (" + std::string(std::strerror(errno)) + ")";
        break;
      }
      if (n == 0) {
        // End of input on an empty line (Ctrl-D): nothing was given.
        if (line.empty()) *error = "nothing was typed";
        ended = true;
        ok = !line.empty();
        break;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          ended = true;
          ok = true;
          break;
        }
        if (line.size() < kMaxSecretBytes) line.push_back(buf[i]);
      }
    }
    StripLineEnd(&line);
    if (ok) *secret = line;
    // The typed text is not kept longer than needed.
    std::memset(line.data(), 0, line.size());
  }
  close(fd);
  return ok;
}

bool ReadSecretFile(const std::string& path, std::string* secret, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  char buf[256];
  bool failed = false;
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof(buf), f);
    const char* end = static_cast<const char*>(std::memchr(buf, '\n', n));
    line.append(buf, end != nullptr ? static_cast<size_t>(end - buf) : n);
    if (end != nullptr || n < sizeof(buf)) {
      failed = n < sizeof(buf) && std::ferror(f) != 0;
      break;
    }
    if (line.size() > kMaxSecretBytes) break;
  }
  const int saved = errno;
  std::fclose(f);
  if (failed) {
    *error = "cannot read " + path + ": " + std::strerror(saved);
    return false;
  }
  if (line.size() > kMaxSecretBytes) {
    *error = path + " holds no password line (its first line is too long)";
    return false;
  }
  StripLineEnd(&line);
  if (line.empty()) {
    // An empty password is never what was meant: a file left empty, or a
    // password written below a blank first line.
    *error = path + " holds no password (its first line is empty)";
    return false;
  }
  *secret = line;
  return true;
}

}  // namespace host
