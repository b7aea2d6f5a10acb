#pragma once
// The accepting side of our own session layer for the in-process test
// servers: a session manager of its own listening on 127.0.0.1, one
// registered application id, and a worker thread that reads every session's
// events and hands them to the server. The server keeps its own per-session
// state; the host runs the server's handlers with the server's lock held, so
// that they and the server's public operations see one consistent state.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "framework/frameunknown.h"
#include "sessionmanager/sessionmanager.h"
#include "servers/sessionhost/sessionworker.h"

class CWSessionManager;

namespace servers::sessionhost {

class SessionHost {
 public:
  // What the server does with a session's events. Each runs on the worker
  // thread, with the server's lock held.
  struct Handlers {
    std::function<void(uint16_t id)> accepted;
    // A payload (never empty).
    std::function<void(uint16_t id, const uint8_t* data, uint32_t length)> data;
    // The peer closed the session; the host closes it on its side afterwards.
    std::function<void(uint16_t id)> closed;
  };

  // Which listens to open; a port of 0 is a free one.
  struct Listens {
    bool tcp = true;
    uint16_t tcpPort = 0;
    bool udp = false;  // the UDP listen also carries KCP
    uint16_t udpPort = 0;
  };

  // lock: the server's lock (outlives the host).
  SessionHost(IComponentFactory* factory, std::mutex& lock, Handlers handlers);
  // Stops a host still running (without the server's stop steps).
  ~SessionHost();
  // What the server does when a session takes data again after a send was
  // refused as full (on the worker thread, with the server's lock held).
  // Servers that only send small replies leave it out. Set before Start.
  void SetReadyHandler(std::function<void(uint16_t id)> ready) { ready_ = std::move(ready); }
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  // Starts the session manager and the listens, runs `started` under the lock
  // once the manager is in place (the server resets its run state there),
  // starts the worker and registers the application. False, and nothing left
  // running, on failure. The host must not be running.
  bool Start(uint16_t appId, uint8_t securityType, const Listens& listens, const std::function<void()>& started);
  // Runs `closing` under the lock (the server closes its sessions with
  // Close), stops the session layer, ends the worker, then runs `stopped`
  // under the lock (the server forgets its sessions: no event comes any more)
  // and releases the manager. Nothing happens when the host is not running.
  void Stop(const std::function<void()>& closing, const std::function<void()>& stopped);

  // -- with the server's lock held (or, for Mgr, from a thread that the
  // server ends before it stops the host) --
  ISessionManager2* Mgr() const;
  bool Running() const { return mgr_ != nullptr; }
  // The ports of the last start (0 for a listen not opened).
  uint16_t TcpPort() const { return tcpPort_; }
  uint16_t UdpPort() const { return udpPort_; }
  // Answers what the session layer answered (E_FAIL when not running); a
  // full send queue answers 0x8000000A and a ready call follows later.
  HRESULT Send(uint16_t id, const uint8_t* data, uint32_t length);
  void Close(uint16_t id);

 private:
  void Worker();

  IComponentFactory* factory_;
  std::mutex& lock_;
  Handlers handlers_;
  std::function<void(uint16_t id)> ready_;
  CWSessionManager* mgr_ = nullptr;
  uint16_t tcpPort_ = 0;
  uint16_t udpPort_ = 0;
  SessionNotices notices_;
  std::thread worker_;
};

// "protocol:127.0.0.1:port;" ("" for port 0), as an address link names a
// listen.
std::string LoopbackLink(const char* protocol, uint16_t port);

// Checks the condition every 2 ms until it holds (true) or timeoutMs passed
// (false): the bounded waits the servers offer their tests.
bool PollUntil(const std::function<bool()>& condition, uint32_t timeoutMs);

}  // namespace servers::sessionhost
