#pragma once
// A bare session client for the tests of our test servers: a session
// manager of its own, any number of sessions to one application id, the
// payloads and events each session received. It speaks no protocol: tests
// write the requests by hand, so a server is checked against the wire format
// and not against our own client.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/temphome.h"

namespace testing_support {

class RawSessionClient {
 public:
  using Bytes = std::vector<uint8_t>;
  static constexpr std::chrono::seconds kBound{20};

  // appId: the application id Open addresses.
  RawSessionClient(IComponentFactory* factory, uint16_t appId) : appId_(appId) {
    mgr_ = new CWSessionManager(nullptr, nullptr);
    mgr_->NonDelegatingAddRef();
    ok_ = Mgr()->Start(factory, 0) == S_OK;
    notify_.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify_, &RawSessionClient::OnNotify);
    notify_.msgId = 200;
    notify_.user = this;
  }
  ~RawSessionClient() {
    Mgr()->Stop();
    mgr_->NonDelegatingRelease();
  }
  RawSessionClient(const RawSessionClient&) = delete;
  RawSessionClient& operator=(const RawSessionClient&) = delete;

  bool ok() const { return ok_; }
  ISessionManager2* Mgr() { return static_cast<ISessionManager2*>(mgr_); }

  // A created session (0 when it was not created in time).
  uint16_t Open(const std::string& link, uint16_t type = 0) { return OpenApp(link, appId_, type); }
  uint16_t OpenApp(const std::string& link, uint16_t appId, uint16_t type = 0) {
    const uint16_t id = Mgr()->CreateSessionEx(link.c_str(), type, appId, &notify_, 0, 0);
    if (id == 0) return 0;
    {
      std::lock_guard<std::mutex> g(m_);
      ids_.insert(id);
    }
    if (!WaitUntil([&] { return Pump(), HasCode(id, SESSION_EVENT_CREATED); }, kBound)) return 0;
    return id;
  }
  bool Send(uint16_t id, const Bytes& b) {
    return Mgr()->SendData(id, b.data(), static_cast<uint32_t>(b.size())) == S_OK;
  }
  bool SendText(uint16_t id, const std::string& text) {
    return Mgr()->SendData(id, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())) ==
           S_OK;
  }
  // Waits until n payloads arrived on the session and takes them all.
  std::vector<Bytes> Take(uint16_t id, size_t n) {
    WaitUntil([&] { return Pump(), Count(id) >= n; }, kBound);
    std::lock_guard<std::mutex> g(m_);
    std::vector<Bytes> out(payloads_[id].begin(), payloads_[id].end());
    payloads_[id].clear();
    return out;
  }
  // The next payload of the session (empty when none came in time).
  Bytes Next(uint16_t id) {
    WaitUntil([&] { return Pump(), Count(id) >= 1; }, kBound);
    std::lock_guard<std::mutex> g(m_);
    if (payloads_[id].empty()) return {};
    Bytes b = payloads_[id].front();
    payloads_[id].pop_front();
    return b;
  }
  std::string NextText(uint16_t id) {
    const Bytes b = Next(id);
    return std::string(b.begin(), b.end());
  }
  // The next n payloads as texts, in order.
  std::vector<std::string> TakeTexts(uint16_t id, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(NextText(id));
    return out;
  }
  size_t Count(uint16_t id) {
    std::lock_guard<std::mutex> g(m_);
    return payloads_[id].size();
  }
  // Payloads waiting now, after taking in what the session has.
  size_t Settled(uint16_t id) {
    Pump();
    return Count(id);
  }
  bool HasCode(uint16_t id, uint32_t code) {
    std::lock_guard<std::mutex> g(m_);
    return codes_[id].count(code) > 0;
  }
  bool WaitCode(uint16_t id, uint32_t code) {
    return WaitUntil([&] { return Pump(), HasCode(id, code); }, kBound);
  }
  void Close(uint16_t id) { Mgr()->CloseSession(id); }

  void Pump() {
    std::set<uint16_t> ids;
    {
      std::lock_guard<std::mutex> g(m_);
      ids = ids_;
    }
    for (uint16_t id : ids) {
      while (SESSION_EVENT2* e = Mgr()->GetSessionEvent(id)) {
        {
          std::lock_guard<std::mutex> g(m_);
          if (e->event == SESSION_EVENT_DATA && e->data != nullptr)
            payloads_[id].emplace_back(e->data, e->data + e->length);
          else
            codes_[id].insert(e->event);
        }
        Mgr()->ReleaseSessionEvent(id, e);
      }
    }
  }

 private:
  static bool OnNotify(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

  uint16_t appId_;
  CWSessionManager* mgr_ = nullptr;
  bool ok_ = false;
  WBASE_NOTIFY notify_{};
  std::mutex m_;
  std::set<uint16_t> ids_;
  std::map<uint16_t, std::deque<Bytes>> payloads_;
  std::map<uint16_t, std::set<uint32_t>> codes_;
};

}  // namespace testing_support
