/*
 * Runs a session manager on loopback listens and feeds its session events to a server's callbacks.
 * Start brings up the manager, the listens, the worker and the application registration in that
 * order. Session ids then travel from the manager's notice through a queue to the worker, which
 * drains each session under the server's lock. A non-null mgr_ marks the host as running, and
 * Start and Stop change it under that same lock.
 */
#include "servers/sessionhost/sessionhost.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "sessionmanager/sessionevent.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/serverhost.h"

namespace servers::sessionhost {

SessionHost::SessionHost(IComponentFactory* factory, std::mutex& lock, Handlers handlers)
    : factory_(factory), lock_(lock), handlers_(std::move(handlers)) {}

SessionHost::~SessionHost() { Stop(nullptr, nullptr); }

bool SessionHost::Start(uint16_t appId, uint8_t securityType, const Listens& listens,
                        const std::function<void()>& started) {
  if (factory_ == nullptr || (!listens.tcp && !listens.udp)) return false;
  CWSessionManager* mgr = StartSessionManager(factory_);
  if (mgr == nullptr) return false;
  ISessionManager2* m = static_cast<ISessionManager2*>(mgr);
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;
  if ((listens.tcp && ListenOnLoopback(m, true, listens.tcpPort, &tcpPort) == 0) ||
      (listens.udp && ListenOnLoopback(m, false, listens.udpPort, &udpPort) == 0)) {
    StopSessionManager(mgr);
    return false;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // Runs before mgr_ is set, so inside it Running is still false and Send answers E_FAIL.
    if (started) started();
    tcpPort_ = tcpPort;
    udpPort_ = udpPort;
    mgr_ = mgr;
  }
  // An earlier Stop leaves the queue closed, and a worker started on a closed queue would end at
  // once.
  notices_.Open();
  worker_ = std::thread([this] { Worker(); });
  if (notices_.Register(m, appId, securityType) != S_OK) {
    // Nothing was accepted without the application: there are no sessions
    // for the server to close or forget.
    Stop(nullptr, nullptr);
    return false;
  }
  return true;
}

void SessionHost::Stop(const std::function<void()>& closing, const std::function<void()>& stopped) {
  CWSessionManager* mgr = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    mgr = mgr_;
    if (mgr == nullptr) return;
    if (closing) closing();
  }
  // The session layer stops before the worker so that no notice arrives once
  // the worker is gone.
  static_cast<ISessionManager2*>(mgr)->Stop();
  notices_.Close();
  // Joined without lock_ held: the worker takes that lock for each id, so joining under it could
  // deadlock.
  if (worker_.joinable()) worker_.join();
  notices_.Clear();
  {
    // The server forgets its sessions only now: the worker may have taken one
    // in until it stopped.
    std::lock_guard<std::mutex> g(lock_);
    if (stopped) stopped();
    mgr_ = nullptr;
  }
  mgr->NonDelegatingRelease();
}

ISessionManager2* SessionHost::Mgr() const { return static_cast<ISessionManager2*>(mgr_); }

HRESULT SessionHost::Send(uint16_t id, const uint8_t* data, uint32_t length) {
  if (mgr_ == nullptr) return E_FAIL;
  return Mgr()->SendData(id, data, length);
}

void SessionHost::Close(uint16_t id) {
  if (mgr_ != nullptr) Mgr()->CloseSession(id);
}

void SessionHost::Worker() {
  uint16_t id = 0;
  // A wait of zero has no bound, so the loop ends through Close. The lock covers the whole drain
  // of a session, so a handler must not call Stop, which would lock the same mutex again.
  while (notices_.Next(std::chrono::milliseconds(0), &id)) {
    std::lock_guard<std::mutex> g(lock_);
    if (mgr_ == nullptr || id == 0) continue;
    DrainSessionEvents(
        Mgr(), id,
        [&](const SESSION_EVENT2& e) {
          if (e.event == SESSION_EVENT_ACCEPTED) {
            if (handlers_.accepted) handlers_.accepted(id);
          } else if (e.event == SESSION_EVENT_DATA && e.data != nullptr && e.length > 0) {
            if (handlers_.data) handlers_.data(id, e.data, e.length);
          } else if (e.event == SESSION_EVENT_SEND_READY) {
            if (ready_) ready_(id);
          }
        },
        [&] {
          if (handlers_.closed) handlers_.closed(id);
        });
  }
}

std::string LoopbackLink(const char* protocol, uint16_t port) {
  if (port == 0) return std::string();
  char text[48];
  std::snprintf(text, sizeof(text), "%s:127.0.0.1:%u;", protocol, static_cast<unsigned>(port));
  return text;
}

bool PollUntil(const std::function<bool()>& condition, uint32_t timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Tested before the clock, so a timeout of 0 still checks once and a condition that comes true
    // during the last sleep counts.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace servers::sessionhost
