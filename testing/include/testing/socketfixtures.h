#pragma once
// Small peers and stand-ins shared by the socket layer's tests: an owner
// that records its notifications, plain loopback sockets for the far end, a
// stand-in socket for the worker threads and a log manager that keeps the
// layer's lines. Header-only, so that only the tests that use it need the
// socket layer's libraries.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/logintf.h"
#include "framework/wnotify.h"
#include "testing/capturinglog.h"
#include "servers/sessionhost/netlayer.h"
#include "wnetwork/sockbase.h"

namespace testing_support {

// Binds fd to 127.0.0.1 on a port the system picks and answers that port.
inline uint16_t BindLoopback(int fd) {
  sockaddr_in a = servers::sessionhost::LoopbackAddress(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t l = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

// An owner notify record that keeps every (event, parameter) it is told.
struct NotifyRecorder {
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint32_t>> notes;  // (event, socket id)
  WBASE_NOTIFY rec{};
  explicit NotifyRecorder(uint32_t msgId = 300) {
    rec.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&rec, &Callback);
    rec.msgId = msgId;
    rec.user = this;
  }
  static bool Callback(uint32_t, uint32_t event, uint64_t param, uint64_t, void* user) {
    NotifyRecorder* o = static_cast<NotifyRecorder*>(user);
    std::lock_guard<std::mutex> g(o->mu);
    o->notes.emplace_back(event, static_cast<uint32_t>(param));
    return true;
  }
  int Count(uint32_t event) {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (auto& p : notes) n += p.first == event ? 1 : 0;
    return n;
  }
};

// Counts announcements and can refuse them (fail), for the retry paths.
struct CountingRecorder {
  std::atomic<int> count{0};
  std::atomic<int> closes{0};
  std::atomic<bool> fail{false};
  std::atomic<uint32_t> lastEvent{0};
  std::atomic<uint64_t> lastSock{0};
  // The event that counts as a close (the UDP or the TCP one).
  uint32_t closeEvent = 0;

  static bool Callback(uint32_t, uint32_t event, uint64_t param, uint64_t, void* user) {
    auto* r = static_cast<CountingRecorder*>(user);
    if (r->fail) return false;
    r->count++;
    if (event == r->closeEvent) r->closes++;
    r->lastEvent = event;
    r->lastSock = param;
    return true;
  }
  WBASE_NOTIFY Notify(uint32_t msgId) {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &Callback);
    n.msgId = msgId;
    n.user = this;
    return n;
  }
};

// A plain listening TCP socket on 127.0.0.1 standing for the remote peer.
struct RawListener {
  int fd = -1;
  uint16_t port = 0;
  // rcvbuf > 0 fixes the receive buffer (inherited by accepted sockets),
  // which turns off autotuning.
  explicit RawListener(int backlog = 16, int rcvbuf = 0) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    port = BindLoopback(fd);
    listen(fd, backlog);
  }
  ~RawListener() { close(fd); }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  // The next connection (bounded wait), or -1.
  int Accept(int ms = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
};

// Two plain UDP sockets: rx bound to a loopback port, tx to poke it.
struct UdpPair {
  int rx = -1, tx = -1;
  uint16_t port = 0;
  UdpPair() {
    rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    port = BindLoopback(rx);
  }
  ~UdpPair() {
    close(rx);
    close(tx);
  }
  UdpPair(const UdpPair&) = delete;
  UdpPair& operator=(const UdpPair&) = delete;
  // Makes rx readable with one datagram.
  void Poke() {
    const sockaddr_in a = servers::sessionhost::LoopbackAddress(port);
    sendto(tx, "p", 1, 0, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  }
};

// A socket stand-in on a real descriptor for the worker threads: answers the
// readiness mask the test sets and counts every handler call.
class FakeSock : public WNET_NETWORK::IWSock {
 public:
  explicit FakeSock(int fd) : fd_(fd) {}
  int OnConnect() override { return ++connects, connectAnswer; }
  int OnAccept() override { return 0; }
  int OnRead() override {
    char buf[64];
    while (recv(fd_, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
    ++reads;
    return readAnswer;
  }
  int OnWrite() override { return ++writes, 0; }
  int OnClose() override { return ++closes, 0; }
  int GetSocket() override { return fd_; }
  void WaitSendEmpty() override {}
  uint32_t GetSockId() override { return 1; }
  uint32_t GetEvents() override {
    ++eventQueries;
    return events;
  }
  // Tests change events directly, without waking the worker, so by default
  // the worker keeps its short rounds for this socket; a test of the
  // worker's sleep clears it.
  bool NeedsRounds() override { return rounds.load(); }

  int fd_;
  std::atomic<int> reads{0}, writes{0}, closes{0}, connects{0}, eventQueries{0};
  std::atomic<int> readAnswer{0};
  std::atomic<int> connectAnswer{0};
  std::atomic<uint32_t> events{WNET_NETWORK::WSOCK_EVENT_READ | WNET_NETWORK::WSOCK_EVENT_CLOSE};
  std::atomic<bool> rounds{true};
};

}  // namespace testing_support
