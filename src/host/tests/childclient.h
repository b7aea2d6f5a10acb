#pragma once
// The built program run as a child process with its three standard streams
// on pipes, for the tests of the client program.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/temphome.h"

extern char** environ;

namespace hosttest {

// The bound of every wait on the child's output or exit.
inline constexpr auto kBound = std::chrono::milliseconds(60000);

inline bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the variable of entry (NAME=VALUE) is one the caller sets itself.
inline bool SetByCaller(const char* entry, const std::vector<std::string>& extraEnv) {
  const char* eq = std::strchr(entry, '=');
  if (eq == nullptr) return false;
  const std::string name(entry, static_cast<size_t>(eq - entry) + 1);
  for (const std::string& e : extraEnv) {
    if (e.compare(0, name.size(), name) == 0) return true;
  }
  return false;
}

// One run of the program with its three standard streams on pipes. It runs
// in a session of its own without a controlling terminal, so that nothing it
// asks for can reach the terminal the tests were started from; given a
// terminal (the slave side of a pseudo-terminal), that one becomes its own.
class Client {
 public:
  Client(const std::vector<std::string>& args, const std::string& home, const std::vector<std::string>& extraEnv = {},
         const std::string& tty = "") {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (StartsWith(*e, "KORVANA_HOME=") || StartsWith(*e, "KORVANA_PASSWORD=") ||
          StartsWith(*e, "KORVANA_ROOM_PASSWORD=") || StartsWith(*e, "LANGUAGE=") || SetByCaller(*e, extraEnv))
        continue;
      env.emplace_back(*e);
    }
    home_ = home;
    env.push_back("KORVANA_HOME=" + home);
    // The program's texts in English, whatever the machine's language (a
    // caller may name another).
    if (!SetByCaller("LANGUAGE=", extraEnv)) env.push_back("LANGUAGE=en");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argv{KORVANA_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      if (!tty.empty()) {
        const int t = open(tty.c_str(), O_RDWR);
        if (t < 0) _exit(126);
        close(t);
      }
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execve(cargv[0], cargv.data(), cenv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    outReader_ = std::thread([this, fd = out[0]] { Drain(fd, &out_); });
    errReader_ = std::thread([this, fd = err[0]] { Drain(fd, &err_); });
  }
  ~Client() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    CloseInput();
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
  }

  bool started() const { return pid_ > 0; }
  void Write(const std::string& text) { ASSERT_EQ(static_cast<ssize_t>(text.size()), write(in_, text.data(), text.size())); }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  void Signal(int signo) { kill(pid_, signo); }
  std::string Out() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_;
  }
  std::string Err() {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
  }
  bool OutHas(const std::string& text) {
    return testing_support::WaitUntil([&] { return Out().find(text) != std::string::npos; }, kBound);
  }
  // Someone already in the room. The server sends the room's user list after
  // its login reply; when the start-up finishes first (its modules fail at
  // once and the machine is loaded), the list reaches the room afterwards and
  // its users show as entering.
  bool SeesAlreadyThere(const std::string& name) {
    return testing_support::WaitUntil(
        [&] {
          const std::string out = Out();
          return out.find("present: " + name + "\n") != std::string::npos ||
                 out.find("enter: " + name + "\n") != std::string::npos;
        },
        kBound);
  }
  bool ErrHas(const std::string& text) {
    return testing_support::WaitUntil([&] { return Err().find(text) != std::string::npos; }, kBound);
  }
  // The exit code, or -1 when it did not end in time (or ended by a signal).
  int Wait() {
    int status = 0;
    testing_support::WaitUntil(
        [&] {
          if (exited_) return true;
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // A death by a signal leaves no words on the program's stderr:
            // once started, the program writes it to its console log.
            if (WIFSIGNALED(status))
              std::fprintf(stderr, "the program ended by signal %d; its console log ends:\n%s\n", WTERMSIG(status),
                           ConsoleLogTail().c_str());
          }
          return exited_;
        },
        kBound);
    if (!exited_) return -1;
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    return code_;
  }

 private:
  std::string ConsoleLogTail() const {
    std::FILE* f = std::fopen((home_ + "/log/console.log").c_str(), "r");
    if (f == nullptr) return "(none)";
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }
  void Drain(int fd, std::string* into) {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      into->append(buf, static_cast<size_t>(n));
    }
    close(fd);
  }

  std::string home_;
  pid_t pid_ = -1;
  int in_ = -1;
  bool exited_ = false;
  int code_ = -1;
  std::mutex mu_;
  std::string out_, err_;
  std::thread outReader_, errReader_;
};

}  // namespace hosttest
