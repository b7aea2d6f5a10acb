#pragma once
// The worker side of an in-process test server on our own session layer: the
// session manager notifies the application of each session with events, the
// ids queue here, and the server's worker thread reads each session's events.
// Header-only and free of the testing library, like serverhost.h.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "framework/wnotify.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"

namespace servers::sessionhost {

class SessionNotices {
 public:
  // Registers the application, its notices coming to this queue.
  HRESULT Register(ISessionManager2* mgr, uint16_t appId, uint8_t securityType) {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &SessionNotices::OnNotify);
    n.msgId = 0;
    n.user = this;
    return mgr->RegisterApplication(appId, &n, securityType);
  }

  // Opens the queue for a new run of the worker.
  void Open() {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = false;
  }

  // The next session id with events, waiting up to `wait` (without a bound
  // when it is zero); *id is 0 when none came in time. False once Close was
  // called: the worker ends.
  bool Next(std::chrono::milliseconds wait, uint16_t* id) {
    *id = 0;
    std::unique_lock<std::mutex> g(lock_);
    const auto ready = [&] { return stopping_ || !ids_.empty(); };
    if (wait.count() == 0) {
      cv_.wait(g, ready);
    } else {
      cv_.wait_for(g, wait, ready);
    }
    if (stopping_) return false;
    if (!ids_.empty()) {
      *id = ids_.front();
      ids_.pop_front();
    }
    return true;
  }

  // Ends the worker's waits; the ids still queued are dropped.
  void Close() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stopping_ = true;
      ids_.clear();
    }
    cv_.notify_all();
  }

  // Drops ids that came in after Close (the session layer has stopped).
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    ids_.clear();
  }

 private:
  static bool OnNotify(uint32_t, uint32_t, uint64_t param, uint64_t, void* user) {
    auto* self = static_cast<SessionNotices*>(user);
    {
      std::lock_guard<std::mutex> g(self->lock_);
      self->ids_.push_back(static_cast<uint16_t>(param));
    }
    self->cv_.notify_one();
    return true;
  }

  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<uint16_t> ids_;
  bool stopping_ = false;
};

// Reads every waiting event of session id. An event other than a close goes
// to handle(event) and is released after it; a close is released, then
// closed() runs and the session is closed, and reading stops.
template <typename Handle, typename Closed>
void DrainSessionEvents(ISessionManager2* mgr, uint16_t id, Handle&& handle, Closed&& closed) {
  while (SESSION_EVENT2* e = mgr->GetSessionEvent(id)) {
    if (e->event == SESSION_EVENT_CLOSED) {
      mgr->ReleaseSessionEvent(id, e);
      closed();
      mgr->CloseSession(id);
      return;
    }
    handle(*e);
    mgr->ReleaseSessionEvent(id, e);
  }
}

}  // namespace servers::sessionhost
