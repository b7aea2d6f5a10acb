#pragma once
// Two session managers in one process over 127.0.0.1: one listens with a
// registered application, the other connects. The owners record their
// notifications; tests pull the events with GetSessionEvent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/lossyrelay.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace session_test {

using testing_support::WaitUntil;

inline constexpr uint16_t kAppId = 77;

// A port of 127.0.0.1 that was free a moment ago.
inline uint16_t FreePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t l = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  close(fd);
  return ntohs(a.sin_port);
}

struct Event {
  uint32_t event;
  uint16_t sessionId;
  std::string data;
};

// Owner of sessions: learns ids from notifications and keeps the events.
class Owner {
 public:
  Owner() {
    notify.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify, &Owner::OnNotify);
    notify.msgId = 200;
    notify.user = this;
  }

  // Pulls every queued event of every known session.
  void Drain(ISessionManager2* mgr) {
    std::set<uint16_t> ids;
    {
      std::lock_guard<std::mutex> g(m_);
      ids = ids_;
    }
    for (uint16_t id : ids) {
      while (SESSION_EVENT2* e = mgr->GetSessionEvent(id)) {
        Event copy{e->event, e->sessionId, {}};
        if (e->event == SESSION_EVENT_DATA && e->data != nullptr)
          copy.data.assign(reinterpret_cast<const char*>(e->data), e->length);
        mgr->ReleaseSessionEvent(id, e);
        std::lock_guard<std::mutex> g(m_);
        events_.push_back(std::move(copy));
      }
    }
  }
  void Watch(uint16_t id) {
    std::lock_guard<std::mutex> g(m_);
    ids_.insert(id);
  }
  size_t Count(uint32_t event, uint16_t id = 0) {
    std::lock_guard<std::mutex> g(m_);
    return std::count_if(events_.begin(), events_.end(),
                         [&](const Event& e) { return e.event == event && (id == 0 || e.sessionId == id); });
  }
  // First session id that reported the event, 0 when none.
  uint16_t IdOf(uint32_t event) {
    std::lock_guard<std::mutex> g(m_);
    for (const Event& e : events_)
      if (e.event == event) return e.sessionId;
    return 0;
  }
  // Every session id that reported the event, in order.
  std::vector<uint16_t> IdsOf(uint32_t event) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<uint16_t> out;
    for (const Event& e : events_)
      if (e.event == event) out.push_back(e.sessionId);
    return out;
  }
  std::vector<std::string> Data(uint16_t id) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    for (const Event& e : events_)
      if (e.event == SESSION_EVENT_DATA && e.sessionId == id) out.push_back(e.data);
    return out;
  }
  std::vector<uint32_t> Codes(uint16_t id) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<uint32_t> out;
    for (const Event& e : events_)
      if (e.sessionId == id && e.event != SESSION_EVENT_DATA) out.push_back(e.event);
    return out;
  }
  bool WaitFor(ISessionManager2* mgr, uint32_t event, uint16_t id = 0,
               std::chrono::milliseconds bound = std::chrono::milliseconds(20000)) {
    return WaitUntil(
        [&] {
          Drain(mgr);
          return Count(event, id) > 0;
        },
        bound);
  }
  // Waits until exactly `count` data events of session `id` have arrived.
  bool WaitForData(ISessionManager2* mgr, uint16_t id, size_t count) {
    return WaitUntil([&] {
      Drain(mgr);
      return Data(id).size() == count;
    });
  }

  WBASE_NOTIFY notify{};

 private:
  static bool OnNotify(uint32_t, uint32_t, uint64_t param, uint64_t, void* user) {
    Owner* self = static_cast<Owner*>(user);
    std::lock_guard<std::mutex> g(self->m_);
    self->ids_.insert(static_cast<uint16_t>(param));
    return true;
  }

  std::mutex m_;
  std::set<uint16_t> ids_;
  std::vector<Event> events_;
};

// A message whose bytes tell its number, so order and wholeness can be checked.
inline std::string Message(uint32_t n, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((n * 131 + i * 7) & 0xFF);
  if (size >= 4) std::memcpy(&s[0], &n, 4);
  return s;
}

class TwoManagers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    server_ = new CWSessionManager(nullptr, nullptr);
    client_ = new CWSessionManager(nullptr, nullptr);
    server_->NonDelegatingAddRef();
    client_->NonDelegatingAddRef();
    ASSERT_EQ(server_->Start(&factory_, 0), S_OK);
    ASSERT_EQ(client_->Start(&factory_, 0), S_OK);
  }
  void TearDown() override {
    client_->Stop();
    server_->Stop();
    client_->NonDelegatingRelease();
    server_->NonDelegatingRelease();
    SetSessionTimes(SessionTimes{});
  }

  ISessionManager2* Server() { return static_cast<ISessionManager2*>(server_); }
  ISessionManager2* Client() { return static_cast<ISessionManager2*>(client_); }

  // Listens on a fresh port of the given protocol and registers the app.
  uint16_t Listen(bool tcp, uint8_t securityType) {
    const uint32_t lo = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 20; ++attempt) {
      const uint16_t port = FreePort(tcp ? SOCK_STREAM : SOCK_DGRAM);
      const uint32_t id = tcp ? Server()->StartTcpListen(lo, port, 1) : Server()->StartUdpListen(lo, port, 1);
      if (id != 0 && id < 0x80000000u) {
        Server()->RegisterApplication(kAppId, &serverOwner_.notify, securityType);
        return port;
      }
    }
    return 0;
  }

  static std::string Link(const char* proto, uint16_t port) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s:127.0.0.1:%d;", proto, port);
    return text;
  }

  // Creates a client session and waits until both ends report it.
  bool Establish(const std::string& link, uint16_t sessionType, uint16_t* clientId, uint16_t* serverId) {
    *clientId = Client()->CreateSession(link.c_str(), sessionType, kAppId, &clientOwner_.notify);
    if (*clientId == 0) return false;
    clientOwner_.Watch(*clientId);
    if (!clientOwner_.WaitFor(Client(), SESSION_EVENT_CREATED, *clientId)) return false;
    if (!serverOwner_.WaitFor(Server(), SESSION_EVENT_ACCEPTED)) return false;
    *serverId = serverOwner_.IdOf(SESSION_EVENT_ACCEPTED);
    return *serverId != 0;
  }

  // Sends, waiting out flow control (E_PENDING) until sending is possible.
  bool SendAll(ISessionManager2* mgr, Owner* owner, uint16_t id, const std::string& msg) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      const HRESULT hr = mgr->SendData(id, reinterpret_cast<const uint8_t*>(msg.data()), static_cast<uint32_t>(msg.size()));
      if (hr == S_OK) return true;
      if (hr != static_cast<HRESULT>(0x8000000A)) {
        ADD_FAILURE() << "send answered " << std::hex << static_cast<uint32_t>(hr) << " for " << std::dec << msg.size() << " bytes";
        return false;
      }
      owner->Drain(mgr);
      usleep(2000);
    }
    return false;
  }

  // Sends up from the client and down from the server, then waits until each
  // end holds at least as many messages as were sent to it.
  bool ExchangeAll(uint16_t cid, uint16_t sid, const std::vector<std::string>& up,
                   const std::vector<std::string>& down) {
    for (const std::string& m : up)
      if (!SendAll(Client(), &clientOwner_, cid, m)) return false;
    for (const std::string& m : down)
      if (!SendAll(Server(), &serverOwner_, sid, m)) return false;
    return testing_support::WaitUntil([&] {
      serverOwner_.Drain(Server());
      clientOwner_.Drain(Client());
      return serverOwner_.Data(sid).size() >= up.size() && clientOwner_.Data(cid).size() >= down.size();
    });
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  CWSessionManager* server_ = nullptr;
  CWSessionManager* client_ = nullptr;
  Owner serverOwner_;
  Owner clientOwner_;
};

}  // namespace session_test
