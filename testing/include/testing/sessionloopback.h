#pragma once
// Media sessions over loopback: a client session manager that the sessions
// under test use (through a CGlobalInterface and the executor centre) and a
// server session manager whose application, run by a test-chosen thread,
// accepts their sessions on a TCP port of 127.0.0.1. Header-only; only the
// media session tests include it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "framework/wthread.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "servers/sessionhost/serverhost.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/sessionexecutor.h"

namespace testing_support {

// The message id the server thread receives its application's session
// notifications under.
inline constexpr uint32_t kServerNotifyMsg = 200;

// A server application: accepts sessions, closes those that end, and, when
// asked, echoes data back.
class EchoServer : public WBASELIB::WThread {
 public:
  explicit EchoServer(ISessionManager2* mgr) : mgr_(mgr) {}
  ~EchoServer() override { StopThread(); }

  uint32_t ThreadProcEx() override {
    WBASE_MSG msg{};
    while (!IsStopping()) {
      const uint32_t r = GetMsg(100, &msg);
      if (r == WBASELIB::WTHREAD_GETMSG_STOP) break;
      if (r != WBASELIB::WTHREAD_GETMSG_OK || msg.id != kServerNotifyMsg) continue;
      const auto id = static_cast<uint16_t>(msg.lParam);
      while (SESSION_EVENT2* e = mgr_->GetSessionEvent(id)) {
        if (e->event == SESSION_EVENT_ACCEPTED) {
          std::lock_guard<std::mutex> g(mu_);
          accepted_.insert(id);
        } else if (e->event == SESSION_EVENT_CLOSED) {
          // The owner's close lets the session layer free the ended session.
          mgr_->CloseSession(id);
          std::lock_guard<std::mutex> g(mu_);
          accepted_.erase(id);
        } else if (e->event == SESSION_EVENT_DATA && echo_) {
          mgr_->SendData(id, e->data, e->length);
        }
        mgr_->ReleaseSessionEvent(id, e);
      }
    }
    return 0;
  }
  std::set<uint16_t> Accepted() {
    std::lock_guard<std::mutex> g(mu_);
    return accepted_;
  }
  void SendToAll(const std::string& payload) {
    for (uint16_t id : Accepted())
      mgr_->SendData(id, reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()));
  }
  void CloseAll() {
    for (uint16_t id : Accepted()) {
      mgr_->CloseSession(id);
      std::lock_guard<std::mutex> g(mu_);
      accepted_.erase(id);
    }
  }
  std::atomic<bool> echo_{false};

 private:
  ISessionManager2* mgr_;
  std::mutex mu_;
  std::set<uint16_t> accepted_;
};

// The fixture. ServerThread is a WThread built from the server's session
// manager that handles kServerNotifyMsg. With waitForServerClose the tear-down
// first lets the server's sessions finish closing (for servers that close
// ended sessions), because sessions still closing when the managers stop
// leave their timers behind in the session layer.
template <class ServerThread>
class SessionLoopback : public ::testing::Test {
 protected:
  SessionLoopback(uint16_t appId, bool waitForServerClose) : appId_(appId), waitForServerClose_(waitForServerClose) {}

  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    serverMgr_ = servers::sessionhost::StartSessionManager(&factory_);
    ASSERT_NE(serverMgr_, nullptr);
    clientMgr_ = servers::sessionhost::StartSessionManager(&factory_);
    ASSERT_NE(clientMgr_, nullptr);
    server_ = std::make_unique<ServerThread>(ServerMgr());
    server_->StartThread();
    WBASE_NOTIFY notify{};
    WBASELIB::MakeThreadNotify(server_.get(), &notify, kServerNotifyMsg);
    ASSERT_EQ(ServerMgr()->RegisterApplication(appId_, &notify, 0), S_OK);
    ASSERT_NE(servers::sessionhost::ListenOnLoopback(ServerMgr(), true, 0, &tcpPort_), 0u);
    ASSERT_EQ(global_.Initialize(&factory_, nullptr, nullptr, nullptr, static_cast<ISessionManager2*>(clientMgr_)),
              0);
    ASSERT_TRUE(wmultiavmp::CSessionExecutorCenter::GetInstance().Initialize(global_.m_pSessionManager));
  }
  void TearDown() override {
    if (waitForServerClose_ && clientMgr_ != nullptr && serverMgr_ != nullptr)
      WaitUntil([&] { return serverMgr_->SessionCount() == 0; }, std::chrono::milliseconds(30000));
    wmultiavmp::CSessionExecutorCenter::GetInstance().Uninitialize();
    if (server_) server_->StopThread();
    global_.Release();
    servers::sessionhost::StopSessionManager(clientMgr_);
    servers::sessionhost::StopSessionManager(serverMgr_);
  }
  ISessionManager2* ServerMgr() { return static_cast<ISessionManager2*>(serverMgr_); }
  ISessionManager2* ClientMgr() { return static_cast<ISessionManager2*>(clientMgr_); }
  std::string TcpLink() const { return "TCP:127.0.0.1:" + std::to_string(tcpPort_) + ";"; }

  const uint16_t appId_;
  const bool waitForServerClose_;
  TempHome home_;
  ServiceFactory factory_;
  CWSessionManager* serverMgr_ = nullptr;
  CWSessionManager* clientMgr_ = nullptr;
  std::unique_ptr<ServerThread> server_;
  uint16_t tcpPort_ = 0;
  wmultiavmp::CGlobalInterface global_;
};

}  // namespace testing_support
