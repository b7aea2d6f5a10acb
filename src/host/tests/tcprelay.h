/*
 * A single background thread does the relaying: it polls the listening socket, joins each accepted
 * client to a new connection to the target, and copies bytes both ways between the two. The public
 * methods leave their requests in fields under a mutex and write a byte to a pipe, which
 * interrupts the poll so the thread acts on them at once. Start has to succeed before Cut or
 * Resume is used, since only the running thread carries those requests out.
 */
#pragma once
// A TCP relay on 127.0.0.1 for the client tests: what connects to it is
// joined to a target port. Cut makes the relayed server vanish for its
// clients (the listening port and every connection close); Resume brings it
// back on the same port, where the clients' reconnections reach the server
// that still holds their sessions.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "servers/sessionhost/netlayer.h"

namespace hosttest {

class TcpRelay {
 public:
  TcpRelay() = default;
  // The thread is joined before any socket is closed, so the listener and the pairs can be touched
  // here without the lock.
  ~TcpRelay() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    for (auto& [a, b] : pairs_) {
      close(a);
      close(b);
    }
    for (int fd : wake_)
      if (fd >= 0) close(fd);
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  // Listens on a free loopback port; the target is set before the first
  // client connects.
  bool Start() {
    // Non-blocking at both ends: the loop drains the pipe until a read fails, and a wake-up never
    // stalls on a full pipe.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    listener_ = Listen(0);
    if (listener_ < 0) return false;
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Loop(); });
    return true;
  }
  void SetTarget(uint16_t port) {
    std::lock_guard<std::mutex> lock(mu_);
    target_ = port;
  }
  uint16_t Port() const { return port_; }

  // Closes the listening port and every relayed connection; returns once
  // they are closed.
  void Cut() {
    std::unique_lock<std::mutex> lock(mu_);
    cut_ = true;
    Wake();
    // Waiting releases the mutex, which the loop needs to close the sockets, clear the flag and
    // signal back.
    changed_.wait(lock, [this] { return !cut_; });
  }
  // Listens again on the same port.
  bool Resume() {
    // Binding on the caller's thread lets a failure be returned. The old listener must be gone by
    // then, so Cut comes first.
    const int fd = Listen(port_);
    if (fd < 0) return false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_ = fd;
    }
    Wake();
    return true;
  }
  // Connections relayed so far.
  int Accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
  }

 private:
  static int Listen(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // Allows Resume to bind the same port while connections closed by Cut still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a = servers::sessionhost::LoopbackAddress(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 16) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  void Wake() {
    const char b = 1;
    // The result can be ignored: if the pipe is full, the bytes already in it will wake the loop.
    if (wake_[1] >= 0) (void)!write(wake_[1], &b, 1);
  }
  void CloseAll() {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    for (auto& [a, b] : pairs_) {
      shutdown(a, SHUT_RDWR);
      shutdown(b, SHUT_RDWR);
      close(a);
      close(b);
    }
    pairs_.clear();
  }
  void Loop() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
        // Cut is handled before a pending listener is adopted; the other way round, CloseAll would
        // close the new one.
        if (cut_) {
          CloseAll();
          cut_ = false;
          changed_.notify_all();
        }
        if (pending_ >= 0) {
          if (listener_ >= 0) close(listener_);
          listener_ = pending_;
          pending_ = -1;
        }
      }
      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      // Pairs start at index 2 with a listener, else at 1. With first = 2, entry 5 gives pair (5 -
      // 2) / 2 = 1 and an odd remainder, so its second socket.
      const size_t first = fds.size();
      for (auto& [a, b] : pairs_) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
      if (fds[0].revents != 0) {
        char drain[64];
        while (read(wake_[0], drain, sizeof(drain)) > 0) {
        }
        // Socket events skipped here are not lost, as poll reports them again next round.
        continue;  // commands first
      }
      // A new pair goes to the end of the list, so the positions computed from the older poll set
      // still match.
      if (listener_ >= 0 && fds[1].revents != 0) Accept();
      std::vector<size_t> dead;
      for (size_t i = first; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const size_t pair = (i - first) / 2;
        const bool fromA = (i - first) % 2 == 0;
        const int from = fromA ? pairs_[pair].first : pairs_[pair].second;
        const int to = fromA ? pairs_[pair].second : pairs_[pair].first;
        if (!Forward(from, to)) dead.push_back(pair);
      }
      for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
        if (*it >= pairs_.size()) continue;
        close(pairs_[*it].first);
        close(pairs_[*it].second);
        pairs_.erase(pairs_.begin() + static_cast<long>(*it));
      }
    }
  }
  void Accept() {
    const int in = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (in < 0) return;
    uint16_t target;
    {
      std::lock_guard<std::mutex> lock(mu_);
      target = target_;
      // Counted on accept, before the target is tried.
      ++accepted_;
    }
    const int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = servers::sessionhost::LoopbackAddress(target);
    if (out < 0 || connect(out, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(in);
      if (out >= 0) close(out);
      return;
    }
    pairs_.emplace_back(in, out);
  }
  // End of stream and errors both return false, which ends the pair in both directions. A write
  // may take only part: of 1000 bytes, if 600 go out, the next pass sends the other 400.
  static bool Forward(int from, int to) {
    char buf[65536];
    const ssize_t n = read(from, buf, sizeof(buf));
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }

  int wake_[2] = {-1, -1};
  // After Start, only the loop thread uses this until the destructor has joined it, hence no lock.
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::pair<int, int>> pairs_;  // loop thread only
  std::mutex mu_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool cut_ = false;
  // A listening socket handed over by Resume, or -1 when there is none.
  int pending_ = -1;
  uint16_t target_ = 0;
  int accepted_ = 0;
};

}  // namespace hosttest
