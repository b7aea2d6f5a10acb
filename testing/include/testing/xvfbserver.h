#pragma once
// A private X server for the view tests: Debian's Xvfb, started by the test
// with -displayfd so it picks a free display number itself, listening on no
// TCP port, stopped when the fixture goes. Header-only so the tests of every
// module drawing into views can use it.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  static const char* Program() { return "/usr/bin/Xvfb"; }
  static bool Installed() { return access(Program(), X_OK) == 0; }

  // Starts a server with one screen (WxHxDEPTH, as "640x480x24") and the
  // given density, and waits (bounded) for it to say its display number.
  bool Start(const std::string& screen = "640x480x24", int dpi = 96) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe failed");
    std::string fdText = std::to_string(fds[1]);
    std::string dpiText = std::to_string(dpi);
    pid_ = fork();
    if (pid_ < 0) return Fail("fork failed");
    if (pid_ == 0) {
      // Child: the server goes with the test program, even one that
      // aborts; keep the write end open across exec, drop output.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int flags = fcntl(fds[1], F_GETFD);
      fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC);
      int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execl(Program(), Program(), "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-dpi",
            dpiText.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (text.find('\n') == std::string::npos) {
      Stop();
      return Fail("Xvfb did not report its display");
    }
    display_ = ":" + text.substr(0, text.find('\n'));
    return true;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  bool Fail(const char* why) {
    error_ = why;
    return false;
  }
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace testing_support
