// The executor threads over loopback: balancing, messages, sessions that
// close themselves on their executor thread, and the removal hand-over under
// sessions that are created and closed concurrently while data flows.
#include "wmultiavmp/sessionexecutor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/proxyservers.h"
#include "testing/servicefactory.h"
#include "testing/sessionloopback.h"
#include "testing/temphome.h"
#include "wmultiavmp/basesession.h"
#include "wmultiavmp/mediainterfaces.h"

namespace wmultiavmp {
namespace {

using testing_support::WaitUntil;
constexpr uint16_t kAppId = 91;

using Server = testing_support::EchoServer;

class ExecutorLoopback : public testing_support::SessionLoopback<Server> {
 protected:
  ExecutorLoopback() : SessionLoopback(kAppId, true) {}
};


// A session that plays ping-pong with the echo server: it sends its own tag
// and checks that every reply carries it. Handler calls after Stop returned
// are counted (and, after deletion, would be caught by the address checker).
class PingSession : public CBaseSession {
 public:
  PingSession(ISessionManager2* mgr, uint32_t tag) : CBaseSession(0, 0), mgr_(mgr) {
    std::snprintf(tag_, sizeof(tag_), "tag-%08u", tag);
  }
  ~PingSession() override { Stop(); }

  void OnSessionCreated(uint16_t id) override {
    CheckAlive();
    CBaseSession::OnSessionCreated(id);
    if (id == GetSessionId()) Send();
  }
  void OnSessionClosed(uint16_t id) override {
    CheckAlive();
    CBaseSession::OnSessionClosed(id);
  }
  int OnSessionData(const uint8_t* data, uint32_t len, uint16_t id) override {
    CheckAlive();
    // The id reads 0 once a Stop on another thread has begun.
    const uint16_t held = GetSessionId();
    if (len != std::strlen(tag_) || std::memcmp(data, tag_, len) != 0 || (held != 0 && id != held))
      mismatches.fetch_add(1);
    replies_.fetch_add(1);
    Send();
    return 0;
  }
  void OnIdle() override { CheckAlive(); }
  void OnSessionMsg(uint32_t) override { CheckAlive(); }

  void StopAndMark() {
    Stop();
    stopped_ = true;
  }
  uint32_t Replies() const { return replies_.load(); }

  static inline std::atomic<int> mismatches{0};
  static inline std::atomic<int> callsAfterStop{0};

 private:
  void CheckAlive() {
    if (stopped_) callsAfterStop.fetch_add(1);
  }
  void Send() {
    const uint16_t id = GetSessionId();
    if (id != 0) mgr_->SendData(id, reinterpret_cast<const uint8_t*>(tag_), static_cast<uint32_t>(std::strlen(tag_)));
  }
  ISessionManager2* mgr_;
  char tag_[24]{};
  std::atomic<uint32_t> replies_{0};
  std::atomic<bool> stopped_{false};
};

// Records handler threads and lets a test act from inside a handler.
class HookSession : public CBaseSession {
 public:
  HookSession() : CBaseSession(0, 0) {}
  ~HookSession() override { Stop(); }

  void OnSessionCreated(uint16_t id) override {
    CBaseSession::OnSessionCreated(id);
    created_ = true;
  }
  int OnSessionData(const uint8_t*, uint32_t, uint16_t) override {
    dataThread_ = pthread_self();
    dataCount_.fetch_add(1);
    if (onData) onData(this);
    return 0;
  }
  void OnSessionMsg(uint32_t value) override {
    msgThread_ = pthread_self();
    msgValue_ = value;
  }
  CSessionExecutorThread* Owner() { return static_cast<CSessionExecutorThread*>(GetOwnerThread()); }

  std::function<void(HookSession*)> onData;
  std::atomic<bool> created_{false};
  std::atomic<int> dataCount_{0};
  std::atomic<uint32_t> msgValue_{0};
  pthread_t dataThread_{};
  pthread_t msgThread_{};
};

TEST_F(ExecutorLoopback, NewSessionsGoToTheThreadWithFewerSessions) {
  auto& center = CSessionExecutorCenter::GetInstance();
  std::vector<std::unique_ptr<HookSession>> sessions;
  std::vector<CSessionExecutorThread*> owners;
  for (int i = 0; i < 4; ++i) {
    sessions.push_back(std::make_unique<HookSession>());
    sessions.back()->Initialize(&global_);
    ASSERT_TRUE(sessions.back()->StartSession(kAppId, TcpLink().c_str(), 0));
    owners.push_back(sessions.back()->Owner());
  }
  // Ties go to thread 1.
  EXPECT_EQ(owners[0], center.GetThread(1));
  EXPECT_EQ(owners[1], center.GetThread(2));
  EXPECT_EQ(owners[2], center.GetThread(1));
  EXPECT_EQ(owners[3], center.GetThread(2));
  // Thread 1 loses one: the next one goes there.
  sessions[0]->Stop();
  EXPECT_EQ(center.GetThread(1)->TableSize(), 1u);
  ASSERT_TRUE(sessions[0]->StartSession(kAppId, TcpLink().c_str(), 0));
  EXPECT_EQ(sessions[0]->Owner(), center.GetThread(1));
  for (auto& s : sessions) s->Stop();
  EXPECT_EQ(center.GetThread(1)->TableSize(), 0u);
  EXPECT_EQ(center.GetThread(2)->TableSize(), 0u);
  EXPECT_EQ(center.GetThread(1)->SessionCount(), 0u);
  EXPECT_EQ(center.GetThread(2)->SessionCount(), 0u);
}

TEST_F(ExecutorLoopback, PostedMessageRunsOnTheSessionsExecutorThread) {
  auto& center = CSessionExecutorCenter::GetInstance();
  HookSession a, b;
  a.Initialize(&global_);
  b.Initialize(&global_);
  ASSERT_TRUE(a.StartSession(kAppId, TcpLink().c_str(), 0));
  ASSERT_TRUE(b.StartSession(kAppId, TcpLink().c_str(), 0));
  ASSERT_EQ(b.Owner(), center.GetThread(2));
  center.PostSessionMsg(&b, 42);
  center.PostSessionMsg(&a, 7);
  ASSERT_TRUE(WaitUntil([&] { return b.msgValue_ == 42 && a.msgValue_ == 7; }));
  EXPECT_TRUE(pthread_equal(b.msgThread_, center.GetThread(2)->GetThreadHandle()));
  EXPECT_TRUE(pthread_equal(a.msgThread_, center.GetThread(1)->GetThreadHandle()));
}

// A session closing itself from its handler on the executor thread leaves
// the table at once; the thread's other sessions go on receiving.
TEST_F(ExecutorLoopback, SelfCloseOnExecutorThreadRemovesDirectly) {
  auto& center = CSessionExecutorCenter::GetInstance();
  HookSession a, other, b;
  for (HookSession* s : {&a, &other, &b}) s->Initialize(&global_);
  ASSERT_TRUE(a.StartSession(kAppId, TcpLink().c_str(), 0));
  ASSERT_TRUE(other.StartSession(kAppId, TcpLink().c_str(), 0));
  ASSERT_TRUE(b.StartSession(kAppId, TcpLink().c_str(), 0));
  ASSERT_EQ(a.Owner(), center.GetThread(1));
  ASSERT_EQ(b.Owner(), center.GetThread(1));
  ASSERT_TRUE(WaitUntil([&] { return server_->Accepted().size() == 3 && a.created_ && b.created_ && other.created_; }));

  std::atomic<long> tableAfterClose{-1};
  std::atomic<int> idAfterClose{-1};
  a.onData = [&](HookSession* self) {
    if (self->GetSessionId() == 0) return;
    self->CloseSession();
    idAfterClose = self->GetSessionId();
    tableAfterClose = static_cast<long>(center.GetThread(1)->TableSize());
  };
  server_->SendToAll("x");
  ASSERT_TRUE(WaitUntil([&] { return tableAfterClose.load() >= 0 && b.dataCount_ >= 1; }));
  EXPECT_EQ(idAfterClose, 0);
  EXPECT_EQ(tableAfterClose, 1);  // only b is left on thread 1
  const int before = b.dataCount_;
  server_->SendToAll("y");
  ASSERT_TRUE(WaitUntil([&] { return b.dataCount_ > before; }));
  EXPECT_EQ(a.dataCount_, 1);
}

// Stop from another thread while the session's handler runs returns only
// after the handler is done, so the object may be destroyed right after.
TEST_F(ExecutorLoopback, StopWaitsForARunningHandler) {
  auto s = std::make_unique<HookSession>();
  s->Initialize(&global_);
  ASSERT_TRUE(s->StartSession(kAppId, TcpLink().c_str(), 0));
  ASSERT_TRUE(WaitUntil([&] { return server_->Accepted().size() == 1 && s->created_; }));

  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> inHandler{false};
  std::atomic<bool> leftHandler{false};
  s->onData = [&](HookSession*) {
    inHandler = true;
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    leftHandler = true;
  };
  server_->SendToAll("x");
  ASSERT_TRUE(WaitUntil([&] { return inHandler.load(); }));
  std::atomic<bool> stopReturned{false};
  std::atomic<bool> leftBeforeStopReturned{false};
  std::thread closer([&] {
    s->Stop();
    leftBeforeStopReturned = leftHandler.load();
    stopReturned = true;
  });
  // The remover is held while the handler runs.
  EXPECT_FALSE(WaitUntil([&] { return stopReturned.load(); }, std::chrono::milliseconds(300)));
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(WaitUntil([&] { return stopReturned.load(); }));
  closer.join();
  EXPECT_TRUE(leftBeforeStopReturned);
  s.reset();
}

// Many sessions are created, play ping-pong and are stopped and destroyed
// concurrently: no session ever sees another's data, no handler runs after
// Stop returned, and the tables end empty.
TEST_F(ExecutorLoopback, ConcurrentCreateAndCloseUnderTraffic) {
  server_->echo_ = true;
  PingSession::mismatches = 0;
  PingSession::callsAfterStop = 0;
  std::atomic<uint32_t> tags{1};
  std::atomic<uint32_t> started{0};
  std::atomic<uint32_t> replied{0};
  auto worker = [&](uint32_t seed) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 25; ++round) {
      auto s = std::make_unique<PingSession>(ClientMgr(), tags.fetch_add(1));
      s->Initialize(&global_);
      if (!s->StartSession(kAppId, TcpLink().c_str(), 0)) continue;
      started.fetch_add(1);
      // Let traffic flow for a moment, sometimes none at all.
      // Closing in the middle of the handshake leaves a half-accepted session
      // in the server's session layer whose timers outlive its Stop; that is
      // the session layer's matter, not this one's, so wait for the first reply.
      const uint32_t wantReplies = 1 + rng() % 4;
      WaitUntil([&] { return s->Replies() >= wantReplies; }, std::chrono::milliseconds(3000));
      if (s->Replies() > 0) replied.fetch_add(1);
      s->StopAndMark();
      // A few late events may still be queued for it: the object must not be touched.
      s.reset();
    }
  };
  std::vector<std::thread> workers;
  for (uint32_t i = 0; i < 4; ++i) workers.emplace_back(worker, 1234 + i);
  for (auto& w : workers) w.join();
  EXPECT_GT(started.load(), 80u);
  EXPECT_GT(replied.load(), 0u);
  EXPECT_EQ(PingSession::mismatches.load(), 0);
  EXPECT_EQ(PingSession::callsAfterStop.load(), 0);
  auto& center = CSessionExecutorCenter::GetInstance();
  EXPECT_EQ(center.GetThread(1)->TableSize(), 0u);
  EXPECT_EQ(center.GetThread(2)->TableSize(), 0u);
  EXPECT_EQ(center.GetThread(1)->SessionCount(), 0u);
  EXPECT_EQ(center.GetThread(2)->SessionCount(), 0u);
}

TEST_F(ExecutorLoopback, UninitializeStopsThreadsAndInitializeRestartsThem) {
  auto& center = CSessionExecutorCenter::GetInstance();
  EXPECT_FALSE(center.Initialize(global_.m_pSessionManager));  // already initialised
  center.Uninitialize();
  EXPECT_FALSE(center.Initialize(nullptr));
  const int baseline = testing_support::CountThreads();
  ASSERT_TRUE(center.Initialize(global_.m_pSessionManager));
  EXPECT_EQ(testing_support::CountThreads(), baseline + 2);
  {
    HookSession s;
    s.Initialize(&global_);
    ASSERT_TRUE(s.StartSession(kAppId, TcpLink().c_str(), 0));
    ASSERT_TRUE(WaitUntil([&] { return server_->Accepted().size() == 1 && s.created_; }));
    server_->SendToAll("x");
    ASSERT_TRUE(WaitUntil([&] { return s.dataCount_ == 1; }));
  }
  // The session manager may have started threads of its own meanwhile, and
  // may end one of them (the closed session's) at any time: the two executor
  // threads are gone at the return, others may only go as well.
  const int running = testing_support::CountThreads();
  center.Uninitialize();
  EXPECT_FALSE(center.GetThread(1)->IsRunning());
  EXPECT_FALSE(center.GetThread(2)->IsRunning());
  EXPECT_LE(testing_support::CountThreads(), running - 2);
  // Without the threads no executor session can start.
  HookSession late;
  late.Initialize(&global_);
  EXPECT_FALSE(late.StartSession(kAppId, TcpLink().c_str(), 0));
  EXPECT_EQ(late.GetSessionId(), 0);
  ASSERT_TRUE(center.Initialize(global_.m_pSessionManager));
}

}  // namespace
}  // namespace wmultiavmp
