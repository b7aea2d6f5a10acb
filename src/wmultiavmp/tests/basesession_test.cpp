// The media session base over loopback: a client session manager that the
// sessions under test use, and a server session manager whose application
// accepts their sessions and echoes or pushes data.
#include "wmultiavmp/basesession.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/inertsessionmanager.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/sessionloopback.h"
#include "testing/temphome.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/sessionexecutor.h"

namespace wmultiavmp {
namespace {

using testing_support::WaitUntil;
constexpr uint16_t kAppId = 91;

using Server = testing_support::EchoServer;

class Loopback : public testing_support::SessionLoopback<Server> {
 protected:
  Loopback() : SessionLoopback(kAppId, true) {}
};

// Records what reaches the handlers and on which thread.
class RecordingSession : public CBaseSession {
 public:
  RecordingSession(uint32_t mode, uint32_t type) : CBaseSession(mode, type) {}
  ~RecordingSession() override { Stop(); }

  void OnSessionCreated(uint16_t id) override {
    created_ = id;
    CBaseSession::OnSessionCreated(id);
  }
  void OnSessionClosed(uint16_t id) override {
    idInTableAtClose_ = OwnerTableSize();
    CBaseSession::OnSessionClosed(id);
    idAfterClose_ = GetSessionId();
    closed_ = id;
  }
  int OnSessionData(const uint8_t* data, uint32_t len, uint16_t id) override {
    std::lock_guard<std::mutex> g(mu_);
    data_.emplace_back(reinterpret_cast<const char*>(data), len);
    threads_.push_back(pthread_self());
    dataId_ = id;
    return 0;
  }
  void OnNetcardTypeChanged(uint32_t type) override { netTypes_.fetch_add(1); lastNetType_ = type; }
  void OnInitialize() override { initialized_ = true; }

  size_t DataCount() {
    std::lock_guard<std::mutex> g(mu_);
    return data_.size();
  }
  std::vector<pthread_t> Threads() {
    std::lock_guard<std::mutex> g(mu_);
    return threads_;
  }
  long OwnerTableSize() {
    auto* t = dynamic_cast<CSessionExecutorThread*>(GetOwnerThread());
    return t == nullptr ? -1 : static_cast<long>(t->TableSize());
  }
  void ForceId(uint16_t id) { m_sessionId = id; }

  std::atomic<uint16_t> created_{0};
  std::atomic<uint16_t> closed_{0};
  std::atomic<uint16_t> idAfterClose_{0xFFFF};
  std::atomic<long> idInTableAtClose_{-2};
  std::atomic<uint16_t> dataId_{0};
  std::atomic<int> netTypes_{0};
  std::atomic<uint32_t> lastNetType_{0};
  std::atomic<bool> initialized_{false};

 private:
  std::mutex mu_;
  std::vector<std::string> data_;
  std::vector<pthread_t> threads_;
};

TEST_F(Loopback, OwnThreadSessionRunsHandlersOnItsOwnThread) {
  RecordingSession s(1, 0);
  s.Initialize(&global_);
  EXPECT_TRUE(s.initialized_);
  EXPECT_EQ(s.GetConfigCenter(), global_.m_pConfigCenter);
  ASSERT_TRUE(s.StartSession(kAppId, TcpLink().c_str(), 0));
  const uint16_t id = s.GetSessionId();
  ASSERT_NE(id, 0);
  // The session manager reports the network type during the creation.
  EXPECT_GE(s.netTypes_.load(), 1);
  EXPECT_NE(s.GetNetcardType(), 0u);
  ASSERT_TRUE(WaitUntil([&] { return s.created_ == id && !server_->Accepted().empty(); }));

  server_->SendToAll("hello");
  ASSERT_TRUE(WaitUntil([&] { return s.DataCount() == 1; }));
  EXPECT_EQ(s.dataId_, id);
  for (pthread_t t : s.Threads()) EXPECT_TRUE(pthread_equal(t, s.GetThreadHandle()));

  // The server ends it: the close event closes the session on our side.
  server_->CloseAll();
  ASSERT_TRUE(WaitUntil([&] { return s.closed_ == id; }));
  EXPECT_EQ(s.idAfterClose_, 0);
  EXPECT_EQ(s.GetSessionId(), 0);
  s.Stop();
  EXPECT_FALSE(s.IsRunning());
}

TEST_F(Loopback, ExecutorSessionRunsHandlersOnExecutorThread) {
  RecordingSession s(0, 0);
  s.Initialize(&global_);
  ASSERT_TRUE(s.StartSession(kAppId, TcpLink().c_str(), 0));
  const uint16_t id = s.GetSessionId();
  ASSERT_NE(id, 0);
  EXPECT_FALSE(s.IsRunning());
  CSessionExecutorThread* t1 = CSessionExecutorCenter::GetInstance().GetThread(1);
  EXPECT_EQ(s.GetOwnerThread(), t1);
  EXPECT_EQ(t1->TableSize(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return s.created_ == id && !server_->Accepted().empty(); }));

  server_->SendToAll("a");
  server_->SendToAll("bb");
  ASSERT_TRUE(WaitUntil([&] { return s.DataCount() == 2; }));
  for (pthread_t t : s.Threads()) EXPECT_TRUE(pthread_equal(t, t1->GetThreadHandle()));

  // On the close event the id leaves the table before the handler runs, and
  // the handler's own close returns at once on the executor thread.
  server_->CloseAll();
  ASSERT_TRUE(WaitUntil([&] { return s.closed_ == id; }));
  EXPECT_EQ(s.idInTableAtClose_, 0);
  EXPECT_EQ(s.idAfterClose_, 0);
  EXPECT_EQ(t1->TableSize(), 0u);
  s.Stop();
}

TEST_F(Loopback, StopRemovesExecutorSessionAndReleasesTheServerSide) {
  RecordingSession s(0, 0);
  s.Initialize(&global_);
  ASSERT_TRUE(s.StartSession(kAppId, TcpLink().c_str(), 0));
  const uint16_t id = s.GetSessionId();
  ASSERT_TRUE(WaitUntil([&] { return s.created_ == id && !server_->Accepted().empty(); }));
  s.Stop();
  EXPECT_EQ(s.GetSessionId(), 0);
  EXPECT_EQ(CSessionExecutorCenter::GetInstance().GetThread(1)->TableSize(), 0u);
  EXPECT_EQ(CSessionExecutorCenter::GetInstance().GetThread(1)->SessionCount(), 0u);
  // The server hears the close.
  EXPECT_TRUE(WaitUntil([&] { return server_->Accepted().empty(); }, std::chrono::milliseconds(30000)));
}

TEST_F(Loopback, StartWithoutUsableItemFails) {
  RecordingSession s(1, 0);
  s.Initialize(&global_);
  EXPECT_FALSE(s.StartSession(kAppId, "XYZ:127.0.0.1:5000;", 0));
  EXPECT_EQ(s.GetSessionId(), 0);
  EXPECT_FALSE(s.StartSession(kAppId, nullptr, 0));
  s.Stop();
}

// Which session type a creation ends up with, from the type it starts with
// and the link's protocols.
struct TypeCase {
  const char* name;
  uint32_t type;
  const char* link;  // %d = a port
  bool ok;
  uint32_t typeAfter;
};

class SessionTypeTest : public Loopback, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(SessionTypeTest, FallsBackByProtocolField) {
  const TypeCase& c = GetParam();
  char link[128];
  std::snprintf(link, sizeof(link), c.link, static_cast<int>(tcpPort_));
  RecordingSession s(1, c.type);
  s.Initialize(&global_);
  EXPECT_EQ(s.StartSession(kAppId, link, 0), c.ok) << link;
  EXPECT_EQ(s.GetSessionType(), c.typeAfter);
  EXPECT_EQ(s.GetSessionId() != 0, c.ok);
  s.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionTypeTest,
    ::testing::Values(TypeCase{"TcpKeepsType0", 0, "TCP:127.0.0.1:%d;", true, 0},
                      TypeCase{"UdpOnlyType0BecomesType1", 0, "UDP:127.0.0.1:%d;", true, 1},
                      TypeCase{"KcpOnlyType0BecomesType2", 0, "KCP:127.0.0.1:%d;", true, 2},
                      TypeCase{"KcpAndUdpPrefersKcp", 0, "UDP:127.0.0.1:%d;KCP:127.0.0.1:1;", true, 2},
                      TypeCase{"UdpOnlyType2BecomesType1", 2, "UDP:127.0.0.1:%d;", true, 1},
                      TypeCase{"OtherProtocolIsInvalid", 0, "HTTP:127.0.0.1:%d;", false, 0},
                      // Host names are no protocols: no switch on "UDP"/"KCP" inside them.
                      TypeCase{"HostNamedUdpIsInvalid", 0, "HTTP:UDP.example:%d;", false, 0},
                      TypeCase{"HostNamedKcpIsInvalid", 0, "XX:kcp.KCP.host:%d;", false, 0}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST_F(Loopback, PlatformLoginSetsSessionTimeout) {
  RecordingSession s(1, 0);
  s.Initialize(&global_);
  s.SetPlatformLogin(true);
  ASSERT_TRUE(s.StartSession(kAppId, TcpLink().c_str(), 0));
  uint32_t timeout = 0;
  uint32_t len = sizeof(timeout);
  ASSERT_EQ(ClientMgr()->GetSessionOption(s.GetSessionId(), SESSION_OPT_TIMEOUT, &timeout, &len), S_OK);
  EXPECT_EQ(timeout, kPlatformLoginSessionTimeoutMs);
  s.Stop();
}

// Events whose id is not the session's own are dropped; an object holding
// no id does not take the id of a stray event.
TEST(BaseSessionEvents, ForeignIdsAreDropped) {
  struct Case {
    uint16_t held;
    uint32_t type;
    uint16_t eventId;
    bool handled;
  };
  const Case cases[] = {
      {0, SESSION_EVENT_CREATED, 7, false}, {0, SESSION_EVENT_DATA, 7, false},
      {5, SESSION_EVENT_CREATED, 7, false}, {5, SESSION_EVENT_DATA, 7, false},
      {5, SESSION_EVENT_CREATED, 5, true},  {5, SESSION_EVENT_DATA, 5, true},
  };
  for (const Case& c : cases) {
    RecordingSession s(1, 0);
    s.ForceId(c.held);
    uint8_t payload[3] = {1, 2, 3};
    SESSION_EVENT2 e{};
    e.event = c.type;
    e.sessionId = c.eventId;
    e.data = payload;
    e.length = sizeof(payload);
    s.ProcessSessionEvent(&e);
    const bool handled = s.created_ != 0 || s.DataCount() != 0;
    EXPECT_EQ(handled, c.handled) << c.held << " " << c.type << " " << c.eventId;
    EXPECT_EQ(s.GetSessionId(), c.held);
    s.ForceId(0);
  }
}

// A session manager whose new session tells its first event before
// CreateSessionEx returns, as a fast connect does: "created" is queued and
// notified, a marker is put behind it on the reader's thread, and the id is
// handed back once the reader has passed the marker (or a short bound has
// passed, when the reader waits for the creation as it must).
class EarlyEventSessionManager : public testing_support::InertSessionManager {
 public:
  static constexpr uint16_t kId = 42;

  uint16_t CreateSessionEx(const char*, uint16_t, uint16_t, const WBASE_NOTIFY* notify, uint32_t,
                           int32_t) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      auto* e = new SESSION_EVENT2{};
      e->event = SESSION_EVENT_CREATED;
      e->sessionId = kId;
      events_.push_back(e);
    }
    WBASELIB::DeliverNotify(*notify, SESSION_EVENT_CREATED, kId);
    putMarker();
    WaitUntil([&] { return markerPassed.load(); }, std::chrono::milliseconds(300));
    return kId;
  }
  SESSION_EVENT2* GetSessionEvent(uint16_t id) override {
    std::lock_guard<std::mutex> g(mu_);
    if (id != kId || events_.empty()) return nullptr;
    SESSION_EVENT2* e = events_.front();
    events_.pop_front();
    return e;
  }
  HRESULT ReleaseSessionEvent(uint16_t, SESSION_EVENT2* e) override {
    delete e;
    released.fetch_add(1);
    return S_OK;
  }
  size_t Unread() {
    std::lock_guard<std::mutex> g(mu_);
    return events_.size();
  }
  ~EarlyEventSessionManager() {
    for (SESSION_EVENT2* e : events_) delete e;
  }

  std::function<void()> putMarker = [] {};
  std::atomic<bool> markerPassed{false};
  std::atomic<int> released{0};

 private:
  std::mutex mu_;
  std::deque<SESSION_EVENT2*> events_;
};

// Records "created"; the marker arrives as an idle call (own thread) or as a
// posted message (executor thread).
class EarlyEventSession : public CBaseSession {
 public:
  EarlyEventSession(uint32_t mode, EarlyEventSessionManager* mgr) : CBaseSession(mode, 0), mgr_(mgr) {}
  ~EarlyEventSession() override { Stop(); }
  void OnSessionCreated(uint16_t id) override {
    CBaseSession::OnSessionCreated(id);
    created = id;
  }
  void OnIdle() override { mgr_->markerPassed = true; }
  void OnSessionMsg(uint32_t) override { mgr_->markerPassed = true; }
  std::atomic<uint16_t> created{0};

 protected:
  // Idle calls come only when asked for, so that one is the marker.
  uint32_t IdleIntervalMs() override { return 3600000; }

 private:
  EarlyEventSessionManager* mgr_;
};

TEST(BaseSessionEvents, CreatedReadBeforeTheIdIsStoredIsHandledOnceTheSessionIsSetUp) {
  for (const uint32_t mode : {kSessionModeOwnThread, 0u}) {
    SCOPED_TRACE(mode == kSessionModeOwnThread ? "own thread" : "executor thread");
    EarlyEventSessionManager mgr;
    CGlobalInterface global;
    global.m_pSessionManager = &mgr;
    const bool executor = mode != kSessionModeOwnThread;
    if (executor) ASSERT_TRUE(CSessionExecutorCenter::GetInstance().Initialize(&mgr));
    {
      EarlyEventSession session(mode, &mgr);
      session.Initialize(&global);
      mgr.putMarker = [&] {
        if (executor)
          CSessionExecutorCenter::GetInstance().PostSessionMsg(&session, 1);
        else
          session.PostMsg(kSessionMsgIdleDue, 0, 0);
      };
      ASSERT_TRUE(session.StartSession(kAppId, "TCP:127.0.0.1:9;", 0));
      EXPECT_EQ(session.GetSessionId(), EarlyEventSessionManager::kId);
      // "created" was not left unread nor dropped: it reached the handler
      // with the session's id.
      EXPECT_TRUE(WaitUntil([&] {
        return session.created.load() == EarlyEventSessionManager::kId && mgr.released.load() == 1;
      }));
      EXPECT_EQ(mgr.Unread(), 0u);
      session.Stop();
    }
    if (executor) CSessionExecutorCenter::GetInstance().Uninitialize();
    global.m_pSessionManager = nullptr;
  }
}

TEST(BaseSessionEvents, CloseEventForOtherIdIsIgnored) {
  RecordingSession s(1, 0);
  s.ForceId(5);
  s.CBaseSession::OnSessionClosed(6);
  s.CBaseSession::OnSessionCreatFailed(6);
  EXPECT_EQ(s.GetSessionId(), 5);
  s.ForceId(0);
}

TEST(ReconnectorState, Transitions) {
  struct Step {
    const char* ops;  // s start, e established, f fail, r reset
    uint8_t limit;
    uint32_t state;
    bool failed;
    bool connected;
  };
  const Step steps[] = {
      {"", 0, 0, false, false},     {"f", 0, 0, false, false},   {"s", 0, 1, false, false},
      {"sf", 0, 3, true, false},    {"sf", 1, 3, false, false},  {"sef", 1, 3, true, false},
      {"se", 1, 2, false, true},    {"sefr", 1, 0, false, false}, {"sefrsf", 1, 3, false, false},
      {"sff", 0, 3, true, false},   {"sefs", 1, 1, false, false},
  };
  for (const Step& st : steps) {
    CReconnectorState r(st.limit);
    for (const char* p = st.ops; *p; ++p) {
      if (*p == 's') r.onConnectStart();
      if (*p == 'e') r.onConnectEstablished();
      if (*p == 'f') r.OnConnectFail();
      if (*p == 'r') r.Reset();
    }
    EXPECT_EQ(r.GetState(), st.state) << st.ops << " limit " << int(st.limit);
    EXPECT_EQ(r.IsFailed(), st.failed) << st.ops << " limit " << int(st.limit);
    EXPECT_EQ(r.IsConnected(), st.connected) << st.ops << " limit " << int(st.limit);
  }
}

}  // namespace
}  // namespace wmultiavmp
