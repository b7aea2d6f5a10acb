// The service-platform connection end to end over loopback: a platform peer
// on our own session layer's accepting side answers as the platform (JSON)
// or as the meeting gateway (XML); the connection is made through the
// framework's component factory. Login with an address link and through the
// access point (HTTPS), statuses, result codes, groups, forced logout,
// reconnection with its votes, the gateway dialect, the bytes of every
// outgoing message, malformed input and destruction.
#include "kvp_port/kvpconnectionimpl.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "engine/frameworkobject.h"
#include "kvp_port/accessquerythread.h"
#include "onlinemanager/kvpconnection.h"
#include "sessionmanager/sessionmanager.h"
#include "testing/capturinglog.h"
#include "servers/sessionhost/serverhost.h"
#include "testing/temphome.h"
#include "servers/webapi/webapiserver.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/sessionexecutor.h"

namespace kvp_port {
namespace {

using testing_support::WaitUntil;

// Widens byte by byte without decoding, so it holds for ASCII text only: a multi-byte character
// would come out as several wide characters.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Marks the session manager's notifications in the peer's message queue: Start registers it and
// ThreadProcEx skips messages with another id.
constexpr uint32_t kPeerMsg = 200;

// The platform (or gateway) side: accepts the connection's sessions on a
// loopback TCP port, keeps every payload it receives in order and answers
// through a responder the test sets. Only what the test scripts is sent.
class PlatformPeer : public WBASELIB::WThread {
 public:
  using Responder = std::function<std::vector<std::string>(const std::string& received)>;

  // Only stores its arguments; nothing runs or listens before Start. The id is the one logins must
  // address: 1 for the fixture's platform, 7 in the gateway tests, which pass it to LoginOldGw.
  PlatformPeer(IComponentFactory* factory, uint16_t appId) : factory_(factory), appId_(appId) {}
  // Stop runs here again after an explicit Stop, the second time with mgr_ already null.
  ~PlatformPeer() override { Stop(); }

  // The steps depend on each other: the thread needs mgr_ for its events, the notification is made
  // for a started thread, and the application is registered before the port opens, so the first
  // session already has someone to report to.
  bool Start() {
    mgr_ = servers::sessionhost::StartSessionManager(factory_);
    if (mgr_ == nullptr) return false;
    StartThread();
    WBASE_NOTIFY notify{};
    WBASELIB::MakeThreadNotify(this, &notify, kPeerMsg);
    if (Mgr()->RegisterApplication(appId_, &notify, 0) != S_OK) return false;
    // The port comes back through port_, which is 0 until then, so Link gives a usable address
    // only once Start has answered true.
    return servers::sessionhost::ListenOnLoopback(Mgr(), true, 0, &port_) != 0;
  }
  void Stop() {
    // The thread ends before the manager it calls for each event; the other order would let
    // ThreadProcEx use a stopped manager.
    StopThread();
    servers::sessionhost::StopSessionManager(mgr_);
    mgr_ = nullptr;
  }
  std::string Link() const { return "TCP:127.0.0.1:" + std::to_string(port_) + ";"; }
  uint16_t AppId() const { return appId_; }

  // May be called while sessions are open. A call already running on the peer's thread finishes
  // with the old responder, so whatever a responder refers to must outlive its replacement; the
  // tests capture by value or through a shared_ptr where that matters.
  void SetResponder(Responder r) {
    std::lock_guard<std::mutex> g(mu_);
    responder_ = std::move(r);
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> g(mu_);
    return received_;
  }
  size_t ReceivedCount() {
    std::lock_guard<std::mutex> g(mu_);
    return received_.size();
  }
  std::string ReceivedAt(size_t i) {
    std::lock_guard<std::mutex> g(mu_);
    return i < received_.size() ? received_[i] : std::string();
  }
  // Counts payloads since the peer was started, over all its sessions, so n is a total and not the
  // number of new ones.
  bool WaitReceived(size_t n) {
    return WaitUntil([&] { return ReceivedCount() >= n; });
  }
  int Accepted() { return accepted_.load(); }
  // Sessions accepted and not yet closed from either side, unlike Accepted, which only grows and
  // so also tells how often a client has connected.
  int Open() {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(open_.size());
  }
  // To the session accepted last.
  void Send(const std::string& text) {
    const uint16_t id = latest_.load();
    // Without an accepted session, or after CloseLatest, the id is 0 and the text is dropped
    // silently.
    if (id != 0)
      Mgr()->SendData(id, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
  }
  void CloseLatest() {
    // Taking the id and clearing it is one step, so a second call does nothing until another
    // session is accepted.
    const uint16_t id = latest_.exchange(0);
    if (id == 0) return;
    Mgr()->CloseSession(id);
    std::lock_guard<std::mutex> g(mu_);
    // The id is removed here because this side did the closing; if it is already gone, the erase
    // changes nothing.
    open_.erase(std::remove(open_.begin(), open_.end(), id), open_.end());
  }

  uint32_t ThreadProcEx() override {
    WBASE_MSG msg{};
    while (!IsStopping()) {
      // The wait is bounded so that the loop looks at IsStopping again even when no message
      // arrives.
      const uint32_t r = GetMsg(100, &msg);
      if (r == WBASELIB::WTHREAD_GETMSG_STOP) break;
      if (r != WBASELIB::WTHREAD_GETMSG_OK || msg.id != kPeerMsg) continue;
      const auto id = static_cast<uint16_t>(msg.lParam);
      // One notification drains the whole queue of its session. Several events may therefore be
      // served by one message, and a later message may find nothing left.
      while (SESSION_EVENT2* e = Mgr()->GetSessionEvent(id)) {
        if (e->event == SESSION_EVENT_ACCEPTED) {
          // Set before the counter goes up, so a test that has seen the new count can already Send
          // to the new session.
          latest_ = id;
          ++accepted_;
          std::lock_guard<std::mutex> g(mu_);
          open_.push_back(id);
        } else if (e->event == SESSION_EVENT_CLOSED) {
          // The client's close is answered by closing this end too; only then does the id leave
          // open_, which is what Open counts.
          Mgr()->CloseSession(id);
          std::lock_guard<std::mutex> g(mu_);
          open_.erase(std::remove(open_.begin(), open_.end(), id), open_.end());
        } else if (e->event == SESSION_EVENT_DATA) {
          // Copied with its length, since the payload is raw bytes, and before the event is
          // released below.
          const std::string text(reinterpret_cast<const char*>(e->data), e->length);
          // The responder is copied under the lock and called outside it, so a slow responder does
          // not block the test's calls, and SetResponder may replace it meanwhile.
          Responder responder;
          {
            std::lock_guard<std::mutex> g(mu_);
            // Recorded before any reply goes out: a test that has seen the effect of a reply finds
            // the request that caused it in Received.
            received_.push_back(text);
            responder = responder_;
          }
          if (responder) {
            // Replies go, in the order given, to the session the payload came from, which need not
            // be the one accepted last.
            for (const std::string& reply : responder(text))
              Mgr()->SendData(id, reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
          }
        }
        // Each event taken from the queue is handed back exactly once, after its data has been
        // used for the last time.
        Mgr()->ReleaseSessionEvent(id, e);
      }
    }
    return 0;
  }

 private:
  ISessionManager2* Mgr() { return static_cast<ISessionManager2*>(mgr_); }

  IComponentFactory* factory_;
  uint16_t appId_;
  // Null before Start and after Stop. Start sets it before the thread runs and Stop clears it
  // after the thread has ended, so the thread reads it without a lock.
  CWSessionManager* mgr_ = nullptr;
  uint16_t port_ = 0;
  // Guards responder_, received_ and open_, which the peer's thread and the test's thread share.
  std::mutex mu_;
  Responder responder_;
  std::vector<std::string> received_;
  std::vector<uint16_t> open_;
  // Session accepted last; 0 stands for none.
  std::atomic<uint16_t> latest_{0};
  std::atomic<int> accepted_{0};
};

// Records the connection's events as short texts, in order.
class RecordingListener : public nerova::IKvpConnectionListener {
 public:
  // An accepted login passes null pointers and gives "login:0:null:null:null"; a rejection without
  // details passes empty strings and gives "login:301:::". The text keeps the two apart.
  void OnLoginResult(int32_t code, const char* g, const char* s, const char* e) override {
    Add("login:" + std::to_string(code) + ":" + T(g) + ":" + T(s) + ":" + T(e));
  }
  void OnJoinGroupResult(int32_t code) override { Add("join:" + std::to_string(code)); }
  void OnLeaveGroupResult(int32_t code) override { Add("leave:" + std::to_string(code)); }
  void OnLogouted(int32_t code) override { Add("logouted:" + std::to_string(code)); }
  // Counted instead of recorded: how many ticks ask for a vote depends on timing, and such entries
  // would make the event lists impossible to compare exactly.
  int32_t OnReconnectStart() override {
    ++votes;
    return vote.load();
  }
  void OnReconnectSucess() override { Add("reconnected"); }
  void OnReconnectFailed(int32_t code, const char* guid) override {
    Add("reconnectfailed:" + std::to_string(code) + ":" + T(guid));
  }
  void OnGroupUserJoined(const char* user) override { Add("userjoined:" + T(user)); }
  void OnGroupUserLeaved(const char* user) override { Add("userleft:" + T(user)); }
  // Each user and item ends with a comma. User u2 with item m1 of type 1 in a complete list gives
  // "media:u2,|u2/1/m1,|true".
  void OnGroupMediaList(const std::vector<std::string>& users, const std::vector<nerova::KvpMediaItem>& items,
                        bool complete) override {
    std::string text = "media:";
    for (const auto& u : users) text += u + ",";
    text += "|";
    for (const auto& i : items) text += i.userId + "/" + std::to_string(i.mediaType) + "/" + i.mediaId + ",";
    text += complete ? "|true" : "|false";
    Add(text);
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }
  int Count(const std::string& e) {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }
  // Also satisfied by an event from earlier in the test; where the same text can come again,
  // WaitMore with a count taken beforehand is needed.
  bool WaitFor(const std::string& e) {
    return WaitUntil([&] { return Count(e) > 0; });
  }
  // Waits until the event has come once more than `before` times.
  bool WaitMore(const std::string& e, int before) {
    return WaitUntil([&] { return Count(e) > before; });
  }

  // The vote returned to the connection. Atomic because the test changes it while the connection
  // may be asking.
  std::atomic<int> vote{nerova::kKvpReconnectGo};
  std::atomic<int> votes{0};

 private:
  // Building a std::string from a null pointer is undefined, and a null must stay distinguishable
  // from an empty text.
  static std::string T(const char* s) { return s == nullptr ? "null" : s; }
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(std::move(e));
  }
  std::mutex mu;
  std::vector<std::string> events;
};

// The messages the connection sends, byte for byte.
const std::string kLoginForce =
    R"({"business":"BASE","id":10000,"app_id":"app","token":"tok-secret","user_id":"u1","protocol_version":"0.0.2",)"
    R"("company_id":"co","mutex_type":"pc","extend_info":"{\"tt\":1}","force_login":1,"registered_user":0,)"
    R"("os_type":"ios","client_guid":"guid-1"})";
// Differs from kLoginForce only in force_login, and is also what a reconnect sends after a forced
// login.
const std::string kLoginNoForce =
    R"({"business":"BASE","id":10000,"app_id":"app","token":"tok-secret","user_id":"u1","protocol_version":"0.0.2",)"
    R"("company_id":"co","mutex_type":"pc","extend_info":"{\"tt\":1}","force_login":0,"registered_user":0,)"
    R"("os_type":"ios","client_guid":"guid-1"})";
// The login with null for every optional text: the fields stay in the message as empty strings,
// and registered_user is 1.
const std::string kLoginRegistered =
    R"({"business":"BASE","id":10000,"app_id":"app","token":"tok-secret","user_id":"u1","protocol_version":"0.0.2",)"
    R"("company_id":"","mutex_type":"","extend_info":"","force_login":0,"registered_user":1,)"
    R"("os_type":"ios","client_guid":""})";
const std::string kLogout = R"({"business":"BASE","id":10002})";
const std::string kJoin = R"({"business":"GS","id":14100,"group_id":"grp-7"})";
const std::string kLeave = R"({"business":"GS","id":14102})";
// The gateway login for kMeeting, user u1 and check code 4321. The GUID is written in lower case
// with its leading zeros, in braces.
const std::string kGwLogin =
    R"(<cmd id="8701"><Guid val="{0a0b0c0d-1e2f-3a4b-5c6d-7e8f9aabbccd}" /><FrontUserID val="u1" />)"
    R"(<CheckCode val="4321" /><ClientVersion val="gwcp" /></cmd>)";
// The values have leading zeros and letters on purpose: 0x0A0B0C0D must appear as 0a0b0c0d, and
// the last eight bytes as 5c6d-7e8f9aabbccd.
constexpr GUID kMeeting = {0x0A0B0C0D, 0x1E2F, 0x3A4B, {0x5C, 0x6D, 0x7E, 0x8F, 0x9A, 0xAB, 0xBC, 0xCD}};

// A reply's id is its request's plus one: 10000 and 10001 for the login, 14100 and 14101 for the
// join, 14102 and 14103 for the leave.
const std::string kLoginOk = R"({"business":"BASE","id":10001,"result":0})";
const std::string kJoinOk = R"({"business":"GS","id":14101,"result":0})";
const std::string kLeaveOk = R"({"business":"GS","id":14103,"result":0})";

bool Has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The platform's usual answers: login, join and leave accepted.
std::vector<std::string> PlatformAnswers(const std::string& in) {
  // A plain text search, which relies on the connection writing no space after the colon.
  // Everything else, the logout included, gets no answer.
  if (Has(in, "\"id\":10000")) return {kLoginOk};
  if (Has(in, "\"id\":14100")) return {kJoinOk};
  if (Has(in, "\"id\":14102")) return {kLeaveOk};
  return {};
}

// Gives each test its own framework, settings and platform peer. The connection is not made in
// SetUp, so that a test can change settings first or make several connections one after another
// with Create and Destroy.
class KvpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home_.path()).c_str(), &factory_));
    void* cfg = nullptr;
    ASSERT_EQ(S_OK, factory_->QueryInterface(IID_IConfigCenter, &cfg));
    config_ = static_cast<IConfigCenter*>(cfg);
    // Ticks every 100 ms keep the reconnect and expiry tests short. The value must be in place
    // before Create, because a connection takes its period from the settings as they are then.
    config_->Set(kTickMsKey, "100");
    // Application 1 is where a login with a bare address link goes, as GetDestAppId confirms in
    // the first login test.
    peer_ = std::make_unique<PlatformPeer>(factory_, 1);
    ASSERT_TRUE(peer_->Start());
    peer_->SetResponder(&PlatformAnswers);
  }
  void TearDown() override {
    // The order is the reverse of the dependencies: the connection goes while the peer can still
    // take its logout, the peer before the framework whose factory it holds, and the configuration
    // reference before ReleaseFrameWork.
    Destroy();
    if (peer_) peer_->Stop();
    peer_.reset();
    // Put back only if CaptureLog ran, since savedLog_ holds nothing useful otherwise, and only
    // after the connection is gone, since it may log while it ends.
    if (logSwapped_) wmultiavmp::g_avNetLog = savedLog_;
    if (config_) config_->Release();
    wmultiavmp::CSessionExecutorCenter::GetInstance().Uninitialize();
    EXPECT_EQ(S_OK, ReleaseFrameWork());
  }

  void Create() {
    void* out = nullptr;
    // An ASSERT in a helper leaves only the helper, not the test that called it.
    ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_KvpConnection, nerova::IID_IKvpConnection, nullptr, &out));
    conn_ = static_cast<nerova::IKvpConnection*>(out);
    // A second view of the same object for internal states, ticks and session events. It holds no
    // reference of its own, so it is valid exactly as long as conn_.
    impl_ = static_cast<KvpConnectionImpl*>(conn_);
    ASSERT_EQ(S_OK, conn_->AddListener(&listener_));
  }
  // Answers the references left by the release (0: the object is gone).
  uint32_t Destroy() {
    // Without a connection the answer is 0 as well, so TearDown may call this after a test that
    // has already destroyed its own.
    uint32_t left = 0;
    if (conn_ != nullptr) left = conn_->Release();
    conn_ = nullptr;
    impl_ = nullptr;
    return left;
  }
  // At most once per test: a second call would save the capturing handle as the one to restore.
  void CaptureLog() {
    savedLog_ = wmultiavmp::g_avNetLog;
    log_.level = 0;
    wmultiavmp::g_avNetLog.mgr = &log_;
    wmultiavmp::g_avNetLog.id = 1;
    logSwapped_ = true;
  }

  HRESULT LoginBare(bool force = true) {
    // These arguments produce kLoginForce byte for byte when force is true. No HTTP client is
    // needed, because an address link is used without a query.
    return conn_->Login(peer_->Link().c_str(), nullptr, "app", "tok-secret", "guid-1", "co", "u1", "pc",
                        "{\"tt\":1}", force, false);
  }
  void LoggedIn() {
    // Counted before the login starts. After an earlier login in the same test the text is already
    // in the list, and a plain WaitFor would return before this login had finished.
    const int before = listener_.Count("login:0:null:null:null");
    ASSERT_EQ(S_OK, LoginBare());
    ASSERT_TRUE(listener_.WaitMore("login:0:null:null:null", before));
    ASSERT_EQ(impl_->GetInternalStatus(), CONN_STATUS_LOGINED);
  }
  void InGroup() {
    // Joins as "grp-7", the group in kJoin, so tests can compare the sent bytes with that
    // constant.
    LoggedIn();
    const int before = listener_.Count("join:0");
    ASSERT_EQ(conn_->JoinGroup("grp-7"), 0);
    ASSERT_TRUE(listener_.WaitMore("join:0", before));
    ASSERT_EQ(impl_->GetInternalStatus(), CONN_STATUS_GROUPJOINED);
  }
  bool WaitStatus(int32_t s) {
    // Polls, so it suits only states that last; one that ends at the next tick can be missed.
    return WaitUntil([&] { return impl_->GetInternalStatus() == s; });
  }
  // Waits for n more reconnect ticks.
  bool WaitTicks(uint32_t n) {
    // Needs a running timer, so it must not follow Logout, which stops it. Tests use it where
    // nothing is expected to happen and there is no event to wait for.
    const uint32_t start = impl_->TickCount();
    return WaitUntil([&] { return impl_->TickCount() >= start + n; });
  }

  // A listener that outlives the connection whatever the test's outcome.
  RecordingListener& ExtraListener() {
    extra_.push_back(std::make_unique<RecordingListener>());
    return *extra_.back();
  }

  // Held by pointer, so the listeners keep their addresses when the vector grows; the connection
  // has been given those addresses.
  std::vector<std::unique_ptr<RecordingListener>> extra_;
  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  IConfigCenter* config_ = nullptr;
  std::unique_ptr<PlatformPeer> peer_;
  RecordingListener listener_;
  nerova::IKvpConnection* conn_ = nullptr;
  KvpConnectionImpl* impl_ = nullptr;
  testing_support::CapturingLog log_;
  ModuleLogHandle savedLog_;
  bool logSwapped_ = false;
};

// ---- pure helpers -----------------------------------------------------------

TEST(KvpConnectionHelpers, PlatformResultsMapToConnectionCodes) {
  // Two results share code 33, and everything outside the table falls to 301, including the
  // neighbours 999999 and 1000011. The value 4097 stands for a reply that carries no result at
  // all.
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 0},         {1000000, 32}, {1000001, 33}, {1000002, 33}, {1000003, 301}, {1000004, 71},
      {1000005, 72},  {1000006, 1},  {1000007, 70}, {1000008, 34}, {1000009, 301}, {1000010, 36},
      {1000011, 301}, {999999, 301}, {1, 301},      {-1, 301},     {4097, 301},
  };
  for (const auto& [result, code] : cases) EXPECT_EQ(MapPlatformResult(result), code) << result;
}

TEST(KvpConnectionHelpers, OnlyAnHttpSchemePrefixMakesAnAccessPointAddress) {
  const std::pair<const char*, bool> cases[] = {
      {"http://a.test/x", true},  {"https://a.test/x", true}, {"HTTPS://A.TEST", true}, {"Http://a", true},
      {"TCP:127.0.0.1:5;", false}, {"TCP:h:1;HTTP:h:80;", false}, {"tcp:http://x:1;", false}, {"", false},
      {"https:/a", false},         {nullptr, false},
  };
  for (const auto& [addr, http] : cases) EXPECT_EQ(IsHttpAddress(addr), http) << (addr ? addr : "null");
}

TEST(KvpConnectionHelpers, SecretsAreMaskedInLoggedCopies) {
  // Masking changes only the secret's value. Spaces around the colon and the kind of quote stay,
  // an escaped quote as in p\"q does not end the value early, and the bare number 12 becomes the
  // quoted text "***".
  const std::pair<std::string, std::string> cases[] = {
      {kLoginForce, Has(kLoginForce, "tok-secret") ? "" : "x"},
      {R"({"business":"SS","id":18000,"publish_token":"p\"q","stream_id":"s"})",
       R"({"business":"SS","id":18000,"publish_token":"***","stream_id":"s"})"},
      {R"({"business":"SG","id":11000,"msg" : "hello","msg_id":3})",
       R"({"business":"SG","id":11000,"msg" : "***","msg_id":3})"},
      {R"({"subscribe_token":12})", R"({"subscribe_token":"***"})"},
      {kGwLogin, R"(<cmd id="8701"><Guid val="{0a0b0c0d-1e2f-3a4b-5c6d-7e8f9aabbccd}" /><FrontUserID val="u1" />)"
                 R"(<CheckCode val="***" /><ClientVersion val="gwcp" /></cmd>)"},
      {R"(<cmd id="18000"><PublishToken val="abc" /><SubscribeToken val='d' /></cmd>)",
       R"(<cmd id="18000"><PublishToken val="***" /><SubscribeToken val='***' /></cmd>)"},
  };
  const std::string login = MaskSecrets(kLoginForce.data(), kLoginForce.size());
  EXPECT_FALSE(Has(login, "tok-secret"));
  EXPECT_TRUE(Has(login, R"("token":"***","user_id":"u1")"));
  // Starts at 1 because the first row is the login, which the two checks above test by fragments
  // instead of by its full masked text.
  for (size_t i = 1; i < sizeof(cases) / sizeof(cases[0]); ++i)
    EXPECT_EQ(MaskSecrets(cases[i].first.data(), cases[i].first.size()), cases[i].second);
}

// ---- login, statuses and groups ----------------------------------------------

TEST_F(KvpConnectionTest, BareAddressLoginJoinLeaveLogoutWithEveryMessageAsSent) {
  Create();
  CaptureLog();
  // Shared with the peer's thread, which may still answer the logout of
  // TearDown after this body has ended.
  auto holdLogin = std::make_shared<std::atomic<bool>>(true);
  peer_->SetResponder([holdLogin](const std::string& in) -> std::vector<std::string> {
    // The flag is left set, so the peer never answers a login here. The connection stays in the
    // awaiting state until the test sends the reply by hand.
    if (*holdLogin && Has(in, "\"id\":10000")) return {};
    return PlatformAnswers(in);
  });
  ASSERT_EQ(S_OK, LoginBare());
  // No access query for an address link: the session is created at once.
  ASSERT_TRUE(WaitStatus(CONN_STATUS_CP_CONNECTED));
  EXPECT_EQ(conn_->GetStatus(), nerova::kKvpStatusConnecting);
  ASSERT_TRUE(peer_->WaitReceived(1));
  EXPECT_EQ(peer_->ReceivedAt(0), kLoginForce);
  // While the reply is awaited only the login may go out.
  rapidjson::Document other;
  other.Parse(R"({"business":"PS","id":12004,"seq_id":1})");
  EXPECT_EQ(conn_->SendJson(other), E_FAIL);
  EXPECT_EQ(conn_->JoinGroup("grp-7"), nerova::kKvpCodeNotLoggedIn);
  peer_->Send(kLoginOk);
  ASSERT_TRUE(listener_.WaitFor("login:0:null:null:null"));
  EXPECT_EQ(conn_->GetStatus(), nerova::kKvpStatusLoggedIn);
  EXPECT_NE(impl_->GetTimerId(), 0u);
  EXPECT_EQ(conn_->GetServerType(), nerova::KVP_SERVER_CP);
  EXPECT_EQ(conn_->GetDestAppId(), 1);
  EXPECT_EQ(conn_->GetAppId(), "app");
  EXPECT_EQ(conn_->GetUserId(), "u1");
  EXPECT_EQ(conn_->GetServerAddr(), peer_->Link());

  ASSERT_EQ(conn_->JoinGroup("grp-7"), 0);
  ASSERT_TRUE(listener_.WaitFor("join:0"));
  EXPECT_EQ(conn_->GetStatus(), nerova::kKvpStatusGroupJoined);
  EXPECT_EQ(conn_->GetGroupId(), "grp-7");
  // Being in a group already refuses a further join with the same code as not being logged in. The
  // list of sent messages below shows that it did not go out.
  EXPECT_EQ(conn_->JoinGroup("grp-8"), nerova::kKvpCodeNotLoggedIn);

  peer_->Send(R"({"business":"GS","id":14110,"user_id":"u2"})");
  peer_->Send(R"({"business":"GS","id":14111,"user_id":"u3"})");
  // Covers the gaps a list may have: m2 has no type and is reported as -1, u4 has no media and
  // appears only among the users, and the connection adds its own user u1 at the end, even to the
  // empty list that follows.
  peer_->Send(R"({"business":"GS","id":14109,"user_info":[{"user_id":"u2","media_info":[{"media_id":"m1",)"
              R"("media_type":1},{"media_id":"m2"}]},{"user_id":"u4"}]})");
  peer_->Send(R"({"business":"GS","id":14109,"user_info":[]})");
  // Waits for the last of the four messages. They arrive in order on one session, so the earlier
  // ones are in the list by now and can be counted without waiting.
  ASSERT_TRUE(listener_.WaitFor("media:u1,||true"));
  EXPECT_EQ(listener_.Count("userjoined:u2"), 1);
  EXPECT_EQ(listener_.Count("userleft:u3"), 1);
  EXPECT_EQ(listener_.Count("media:u2,u4,u1,|u2/1/m1,u2/-1/m2,|true"), 1);

  ASSERT_EQ(conn_->LeaveGroup(), S_OK);
  ASSERT_TRUE(listener_.WaitFor("leave:0"));
  EXPECT_EQ(conn_->GetGroupId(), "");
  EXPECT_EQ(conn_->Logout(), S_OK);
  // Logout changes the status and stops the timer before it returns, while its event may come
  // later and has to be waited for.
  EXPECT_EQ(conn_->GetStatus(), nerova::kKvpStatusUnconnected);
  EXPECT_EQ(impl_->GetTimerId(), 0u);
  ASSERT_TRUE(listener_.WaitFor("logouted:0"));
  ASSERT_TRUE(peer_->WaitReceived(4));
  const std::vector<std::string> sent = peer_->Received();
  const std::vector<std::string> expected = {kLoginForce, kJoin, kLeave, kLogout};
  // An exact list, which also shows that the refused SendJson and the two refused joins put
  // nothing on the wire.
  EXPECT_EQ(sent, expected);
  const std::vector<std::string> events = listener_.Events();
  EXPECT_EQ(events.front(), "login:0:null:null:null");
  EXPECT_EQ(events.back(), "logouted:0");
  // Logged lines carry the message, never the token.
  EXPECT_GT(log_.Count(R"("token":"***")"), 0);
  EXPECT_EQ(log_.Count("tok-secret"), 0);
}

// Bad arguments are refused by the return value alone: after all of them the status is still
// unconnected and no event has come. An app id or user id of 512 characters is already too long.
TEST_F(KvpConnectionTest, LoginArgumentsAndTheRegisteredUserFlag) {
  Create();
  EXPECT_EQ(conn_->Login("TCP:h:1;", nullptr, "", "t", "", "", "u", "", "", false, false), E_INVALIDARG);
  EXPECT_EQ(conn_->Login("TCP:h:1;", nullptr, "a", nullptr, "", "", "u", "", "", false, false), E_INVALIDARG);
  EXPECT_EQ(conn_->Login("TCP:h:1;", nullptr, "a", "t", "", "", "", "", "", false, false), E_INVALIDARG);
  EXPECT_EQ(conn_->Login("TCP:h:1;", nullptr, std::string(512, 'a').c_str(), "t", "", "", "u", "", "", false, false),
            E_INVALIDARG);
  EXPECT_EQ(conn_->Login("TCP:h:1;", nullptr, "a", "t", "", "", std::string(512, 'u').c_str(), "", "", false, false),
            E_INVALIDARG);
  // A null address is an error, whereas an empty one asks for the configured access point.
  EXPECT_EQ(conn_->Login(nullptr, nullptr, "a", "t", "", "", "u", "", "", false, false), E_POINTER);
  // An access-point URL without an HTTP client cannot start.
  EXPECT_EQ(conn_->Login("https://acc.test/q", nullptr, "a", "t", "", "", "u", "", "", false, false), E_FAIL);
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_UNCONNECT);
  EXPECT_TRUE(listener_.Events().empty());
  ASSERT_EQ(S_OK, conn_->Login(peer_->Link().c_str(), nullptr, "app", "tok-secret", nullptr, nullptr, "u1", nullptr,
                               nullptr, false, true));
  ASSERT_TRUE(listener_.WaitFor("login:0:null:null:null"));
  EXPECT_EQ(peer_->ReceivedAt(0), kLoginRegistered);
}

// All cases run on one connection, so each rejection must also leave it fit for the next login.
// The expected texts differ from case to case, which is why a plain WaitFor is enough.
TEST_F(KvpConnectionTest, RejectedLoginsReportTheMappedCodeAndTheConflictingLogin) {
  Create();
  struct Case {
    int32_t result;
    const char* extra;
    std::string event;
  } cases[] = {
      {1000006, R"(,"logined_client_guid":"dev-9","logined_custom_state":"3","logined_extend_info":"{}")",
       "login:1:dev-9:3:{}"},
      {1000010, R"(,"logined_client_guid":"dev-2")", "login:36:dev-2::"},
      {1000003, "", "login:301:::"},
      {1000008, "", "login:34:::"},
  };
  for (const Case& c : cases) {
    // The second case sends result 1000010 with only the client guid. It maps to 36, and the two
    // missing details come out empty: "login:36:dev-2::".
    const std::string reply =
        R"({"business":"BASE","id":10001,"result":)" + std::to_string(c.result) + c.extra + "}";
    // The reply is captured by value, since the peer's thread may still use the responder after
    // this round has ended.
    peer_->SetResponder([reply](const std::string& in) -> std::vector<std::string> {
      if (Has(in, "\"id\":10000")) return {reply};
      return {};
    });
    ASSERT_EQ(S_OK, LoginBare());
    ASSERT_TRUE(listener_.WaitFor(c.event)) << c.event;
    EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_UNCONNECT);
    // A first login that is rejected stops the timer too, so no reconnect attempts follow.
    EXPECT_EQ(impl_->GetTimerId(), 0u);
  }
}

TEST_F(KvpConnectionTest, UnprocessedMessageWhileLoggingInFailsWith301ButNotOnceLoggedIn) {
  Create();
  peer_->SetResponder([](const std::string& in) -> std::vector<std::string> {
    if (Has(in, "\"id\":10000")) return {R"({"business":"XX","id":77})"};
    return {};
  });
  ASSERT_EQ(S_OK, LoginBare());
  ASSERT_TRUE(listener_.WaitFor("login:301:::"));
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_UNCONNECT);

  peer_->SetResponder(&PlatformAnswers);
  LoggedIn();
  peer_->Send(R"({"business":"XX","id":77})");
  peer_->Send(R"({"business":"BASE","id":10001,"result":0})");  // repeated reply: no change
  // Neither message should cause anything, so there is no event to wait for; two ticks give them
  // time to be handled.
  ASSERT_TRUE(WaitTicks(2));
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_LOGINED);
  // One, because the first attempt ended as login:301 and the repeated reply raised no event.
  EXPECT_EQ(listener_.Count("login:0:null:null:null"), 1);
}

// In contrast to a well-formed message nobody knows, which ends a login with 301, input that
// cannot be read as a message is skipped. The cases cover an array, a missing or non-text
// business, and ids that are fractional, quoted or beyond 32 bits.
TEST_F(KvpConnectionTest, MalformedMessagesAreDroppedWithoutEndingTheLogin) {
  Create();
  peer_->SetResponder([](const std::string& in) -> std::vector<std::string> {
    if (!Has(in, "\"id\":10000")) return {};
    return {
        R"({"business":"BASE","id":10001,"result":0)",  // cut short
        R"(["BASE",10001])",
        R"({"id":10001,"result":0})",
        R"({"business":7,"id":10001})",
        R"({"business":"BASE","id":3.5,"result":0})",
        R"({"business":"BASE","id":"10001","result":0})",
        R"({"business":"BASE","id":99999999999,"result":0})",
        "\x01\x02",
        kLoginOk,
    };
  });
  ASSERT_EQ(S_OK, LoginBare());
  ASSERT_TRUE(listener_.WaitFor("login:0:null:null:null"));
  // A single event shows that none of the eight bad messages was reported before the good reply
  // was.
  EXPECT_EQ(listener_.Events().size(), 1u);
}

TEST_F(KvpConnectionTest, JoinGroupCodes) {
  Create();
  // The group id is checked before the state, so a bad id gives its own code even without a login.
  EXPECT_EQ(conn_->JoinGroup(nullptr), nerova::kKvpCodeBadGroupId);
  EXPECT_EQ(conn_->JoinGroup(""), nerova::kKvpCodeBadGroupId);
  EXPECT_EQ(conn_->JoinGroup("g"), nerova::kKvpCodeNotLoggedIn);
  EXPECT_EQ(conn_->LeaveGroup(), E_FAIL);
  LoggedIn();
  EXPECT_EQ(conn_->JoinGroup(std::string(512, 'g').c_str()), nerova::kKvpCodeBadGroupId);
  // The one message is the login; the group id of 512 characters was refused before anything was
  // sent.
  EXPECT_EQ(peer_->ReceivedCount(), 1u);
  // Outside status 6 nothing is sent, and the stored group goes all the same.
  EXPECT_EQ(conn_->LeaveGroup(), E_FAIL);
  // 511 characters is the longest id accepted, one fewer than the length refused above.
  const std::string longId(511, 'g');
  ASSERT_EQ(conn_->JoinGroup(longId.c_str()), 0);
  ASSERT_TRUE(listener_.WaitFor("join:0"));
  ASSERT_TRUE(peer_->WaitReceived(2));
  EXPECT_EQ(peer_->ReceivedAt(1), R"({"business":"GS","id":14100,"group_id":")" + longId + "\"}");
  EXPECT_EQ(conn_->JoinGroup("g"), nerova::kKvpCodeNotLoggedIn);
  EXPECT_EQ(conn_->GetStatus(), nerova::kKvpStatusGroupJoined);
}

// The peer stays silent on the join, which holds the connection in the joining state long enough
// to look at it. That state is internal: callers see logged in, yet a second join is refused.
TEST_F(KvpConnectionTest, AJoinAwaitingItsReplyCountsAsLoggedIn) {
  Create();
  peer_->SetResponder([](const std::string& in) -> std::vector<std::string> {
    if (Has(in, "\"id\":14100")) return {};
    return PlatformAnswers(in);
  });
  LoggedIn();
  ASSERT_EQ(conn_->JoinGroup("grp-7"), 0);
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_GROUPJOING);
  EXPECT_EQ(conn_->GetStatus(), nerova::kKvpStatusLoggedIn);
  EXPECT_EQ(conn_->JoinGroup("grp-8"), nerova::kKvpCodeNotLoggedIn);
  peer_->Send(kJoinOk);
  ASSERT_TRUE(listener_.WaitFor("join:0"));
  EXPECT_EQ(conn_->GetGroupId(), "grp-7");
}

TEST_F(KvpConnectionTest, AJoinThatCannotBeSentReportsThirtyNotSuccess) {
  Create();
  LoggedIn();
  // A session the layer reports as reconnecting takes nothing.
  impl_->OnSessionReconnecting(impl_->GetSessionId());
  // The failure is told twice, by the return value and by the event join:30, and the status falls
  // back to logged in, which is what allows the next join.
  EXPECT_EQ(conn_->JoinGroup("grp-7"), nerova::kKvpCodeNetwork);
  ASSERT_TRUE(listener_.WaitFor("join:30"));
  EXPECT_EQ(listener_.Count("join:0"), 0);
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_LOGINED);
  impl_->OnSessionReconnected(impl_->GetSessionId());
  ASSERT_EQ(conn_->JoinGroup("grp-7"), 0);
  ASSERT_TRUE(listener_.WaitFor("join:0"));
}

TEST_F(KvpConnectionTest, RejectedJoinAndLeaveCarryTheirCodes) {
  Create();
  peer_->SetResponder([](const std::string& in) -> std::vector<std::string> {
    // Result 1000007 maps to 70. The connection stays logged in, so the join below may be tried
    // again on the same session.
    if (Has(in, "\"id\":14100")) return {R"({"business":"GS","id":14101,"result":1000007})"};
    return PlatformAnswers(in);
  });
  LoggedIn();
  ASSERT_EQ(conn_->JoinGroup("grp-7"), 0);
  ASSERT_TRUE(listener_.WaitFor("join:70"));
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_LOGINED);
  peer_->SetResponder([](const std::string& in) -> std::vector<std::string> {
    if (Has(in, "\"id\":14102")) return {R"({"business":"GS","id":14103})"};
    return PlatformAnswers(in);
  });
  ASSERT_EQ(conn_->JoinGroup("grp-7"), 0);
  ASSERT_TRUE(listener_.WaitFor("join:0"));
  ASSERT_EQ(conn_->LeaveGroup(), S_OK);
  ASSERT_TRUE(listener_.WaitFor("leave:301"));  // no result: 4097
}

TEST_F(KvpConnectionTest, LogoutWithoutLoginSendsNothingAndRaisesNothing) {
  Create();
  EXPECT_EQ(conn_->Logout(), S_OK);
  EXPECT_EQ(conn_->Logout(), S_OK);
  EXPECT_TRUE(listener_.Events().empty());
  // No session was even opened, so there was nobody to say goodbye to.
  EXPECT_EQ(peer_->Accepted(), 0);
}

TEST_F(KvpConnectionTest, LogoutReplyAndForcedLogout) {
  Create();
  InGroup();
  peer_->Send(R"({"business":"BASE","id":10004})");
  ASSERT_TRUE(listener_.WaitFor("logouted:36"));
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_UNCONNECT);
  // The platform ended the login: no reconnect follows.
  ASSERT_TRUE(WaitTicks(3));
  // The timer is still running, as the ticks just waited for prove; it is the votes at 0 that show
  // no reconnect was considered.
  EXPECT_EQ(listener_.votes.load(), 0);
  EXPECT_EQ(peer_->Accepted(), 1);

  // A logout reply drops the connection without an event.
  LoggedIn();
  peer_->Send(R"({"business":"BASE","id":10003})");
  ASSERT_TRUE(WaitStatus(CONN_STATUS_UNCONNECT));
  EXPECT_EQ(listener_.Count("logouted:0"), 0);
}

// Another thread sending while the user logs out (the presence refresh of a
// fresh login, say) finds the session already closed by the logout: the
// logout is still reported as the logout it is, never as a network failure.
TEST_F(KvpConnectionTest, ASendRacingTheLogoutLeavesItALogout) {
  Create();
  // Repeated because the overlap depends on timing, and one round could easily miss it.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    LoggedIn();
    const int before = listener_.Count("logouted:0");
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      // The array includes the terminating zero, hence the minus one when it is sent.
      static const uint8_t kPing[] = "{\"business\":\"PS\",\"id\":12119,\"seq_id\":1}";
      while (!stop.load()) conn_->SendData(kPing, sizeof(kPing) - 1);
    });
    // Called while the sender is still looping; stopping the sender first would remove the overlap
    // under test. The sender is joined before the round's stop flag goes out of scope.
    EXPECT_EQ(conn_->Logout(), S_OK);
    stop = true;
    sender.join();
    ASSERT_TRUE(listener_.WaitMore("logouted:0", before));
    EXPECT_EQ(listener_.Count("logouted:30"), 0);
    EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_UNCONNECT);
  }
}

// ---- reconnection -------------------------------------------------------------

TEST_F(KvpConnectionTest, ADroppedSessionInAGroupLogsInAgainRejoinsAndReports) {
  Create();
  RecordingListener& second = ExtraListener();
  ASSERT_EQ(S_OK, conn_->AddListener(&second));
  InGroup();
  // Two at this point, the login and the join, so the reconnect's messages are numbers 2 and 3 of
  // the peer's list.
  const size_t before = peer_->ReceivedCount();
  peer_->CloseLatest();
  // The drop shows as the reconnect: the unconnected state between them may
  // last a single tick, too short to be seen under load.
  ASSERT_TRUE(listener_.WaitFor("reconnected"));
  EXPECT_EQ(second.Count("reconnected"), 1);
  EXPECT_GE(listener_.votes.load(), 1);
  EXPECT_GE(second.votes.load(), 1);
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_GROUPJOINED);
  EXPECT_EQ(conn_->GetGroupId(), "grp-7");
  const std::vector<std::string> sent = peer_->Received();
  ASSERT_EQ(sent.size(), before + 2);
  // A reconnect never pushes out another login of the account.
  EXPECT_EQ(sent[before], kLoginNoForce);
  EXPECT_EQ(sent[before + 1], kJoin);
  // The session loss itself raised nothing but the reconnect.
  const std::vector<std::string> expected = {"login:0:null:null:null", "join:0", "reconnected"};
  // The new login and the rejoin raise no login or join events of their own; listeners see a
  // single "reconnected" for the whole sequence.
  EXPECT_EQ(listener_.Events(), expected);
  conn_->RemoveListener(&second);
}

TEST_F(KvpConnectionTest, VotesDecide) {
  // The strictest vote wins whatever the order: one give-up outweighs go and wait, and one wait
  // outweighs go. Logging in again needs every listener to vote go.
  struct Case {
    int first;
    int second;
    bool logsInAgain;
    bool givesUp;
  } cases[] = {
      {nerova::kKvpReconnectGo, nerova::kKvpReconnectGo, true, false},
      {nerova::kKvpReconnectWait, nerova::kKvpReconnectGo, false, false},
      {nerova::kKvpReconnectWait, nerova::kKvpReconnectGiveUp, false, true},
      {nerova::kKvpReconnectGo, nerova::kKvpReconnectGiveUp, false, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i++);
    Create();
    // New for each case, so its votes start at 0, while listener_ is shared and has to be reset at
    // the end of the round.
    RecordingListener& second = ExtraListener();
    listener_.vote = c.first;
    second.vote = c.second;
    conn_->AddListener(&second);
    LoggedIn();
    // The peer and listener_ keep counting across the cases, so each case compares with what it
    // found at its start.
    const int accepted = peer_->Accepted();
    const int reconnected = listener_.Count("reconnected");
    peer_->CloseLatest();
    // Logging in again ends the unconnected state at the next tick, too soon
    // to be seen for sure; the other votes keep it.
    if (!c.logsInAgain) ASSERT_TRUE(WaitStatus(CONN_STATUS_UNCONNECT));
    if (c.logsInAgain) {
      ASSERT_TRUE(listener_.WaitMore("reconnected", reconnected));
      EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_LOGINED);
      EXPECT_EQ(peer_->Accepted(), accepted + 1);
    } else if (c.givesUp) {
      // One round of votes, then Logout: the timer is gone and no tick asks again.
      ASSERT_TRUE(WaitUntil([&] { return impl_->GetTimerId() == 0u; }));
      EXPECT_EQ(second.votes.load(), 1);
      EXPECT_EQ(listener_.votes.load(), 1);
      EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_UNCONNECT);
    } else {
      // Asked again at every tick, and nothing is tried meanwhile.
      ASSERT_TRUE(WaitUntil([&] { return second.votes.load() >= 3; }));
      EXPECT_NE(impl_->GetTimerId(), 0u);
    }
    if (!c.logsInAgain) {
      // No session beyond the one that was dropped: the connection did not even try.
      EXPECT_EQ(peer_->Accepted(), accepted);
      EXPECT_EQ(listener_.Count("reconnected"), reconnected);
    }
    conn_->RemoveListener(&second);
    Destroy();
    listener_.vote = nerova::kKvpReconnectGo;
    listener_.votes = 0;
  }
}

// Once a login has succeeded, later failures are reported as reconnect failures. Result 1000001
// maps to 33, giving "reconnectfailed:33:dev-3".
TEST_F(KvpConnectionTest, AFailedLoginAfterAnEarlierOneIsAReconnectFailure) {
  Create();
  LoggedIn();
  auto refuse = std::make_shared<std::atomic<bool>>(true);  // outlives the body, as above
  peer_->SetResponder([refuse](const std::string& in) -> std::vector<std::string> {
    if (*refuse && Has(in, "\"id\":10000"))
      return {R"({"business":"BASE","id":10001,"result":1000001,"logined_client_guid":"dev-3"})"};
    return PlatformAnswers(in);
  });
  peer_->CloseLatest();
  ASSERT_TRUE(listener_.WaitFor("reconnectfailed:33:dev-3"));
  *refuse = false;
  // A refused reconnect is not final: the connection tries again by itself, and the first attempt
  // the peer accepts completes it.
  ASSERT_TRUE(listener_.WaitFor("reconnected"));
  EXPECT_EQ(listener_.Count("login:0:null:null:null"), 1);
}

// ---- gateway ------------------------------------------------------------------

TEST_F(KvpConnectionTest, GatewayLoginReconnectAndBye) {
  // A second peer beside the fixture's, with its own application id, so the destination the
  // connection reports can be told apart from the platform's 1.
  PlatformPeer gw(factory_, 7);
  ASSERT_TRUE(gw.Start());
  std::atomic<bool> cpVersion{false};
  gw.SetResponder([&](const std::string& in) -> std::vector<std::string> {
    if (!Has(in, "id=\"8701\"")) return {};
    // The version element decides the server type: without it the connection reports
    // KVP_SERVER_GW, with it KVP_SERVER_KVPGW. Changing it between the two logins shows that the
    // type is taken anew from each reply.
    if (cpVersion)
      return {R"(<cmd id="8702"><Result val="0" /><Guid val="g" /><FrontUserID val="u1" />)"
              R"(<MixerUserID val="42" /><CpVersion val="2.1" /></cmd>)"};
    return {R"(<cmd id="8702"><Result val="0" /><Guid val="g" /><FrontUserID val="u1" />)"
            R"(<MixerUserID val="41" /></cmd>)"};
  });
  Create();
  ASSERT_EQ(conn_->LoginOldGw(kMeeting, "u1", 4321, 7, gw.Link().c_str()), S_OK);
  ASSERT_TRUE(listener_.WaitFor("login:0:null:null:null"));
  EXPECT_EQ(gw.ReceivedAt(0), kGwLogin);
  EXPECT_EQ(conn_->GetServerType(), nerova::KVP_SERVER_GW);
  // A gateway login has no group to join; the meeting's GUID serves as the group id from the
  // start.
  EXPECT_EQ(conn_->GetGroupId(), "{0a0b0c0d-1e2f-3a4b-5c6d-7e8f9aabbccd}");
  EXPECT_EQ(conn_->GetDestAppId(), 7);
  EXPECT_EQ(conn_->GetMixerUserId(), "41");
  EXPECT_EQ(conn_->JoinGroup("g"), nerova::kKvpCodeNotPlatform);

  // The gateway ends the session; the reconnect logs in again and completes.
  cpVersion = true;
  gw.Send(R"(<cmd id="8709"><Guid val="g" /></cmd>)");
  ASSERT_TRUE(listener_.WaitFor("reconnected"));
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_LOGINED);
  EXPECT_EQ(conn_->GetServerType(), nerova::KVP_SERVER_KVPGW);
  EXPECT_EQ(conn_->GetMixerUserId(), "42");
  ASSERT_GE(gw.ReceivedCount(), 2u);
  EXPECT_EQ(gw.ReceivedAt(1), kGwLogin);
  // The gateway's goodbye is handled as a lost session and not reported as a logout.
  EXPECT_EQ(listener_.Count("logouted:0"), 0);

  // Logout sends nothing in the gateway dialect.
  const size_t sent = gw.ReceivedCount();
  conn_->Logout();
  ASSERT_TRUE(listener_.WaitFor("logouted:0"));
  EXPECT_EQ(gw.ReceivedCount(), sent);
  // The connection goes first, then the peer's thread, while cpVersion, which the responder holds
  // by reference, still exists.
  Destroy();
  gw.Stop();
}

TEST_F(KvpConnectionTest, RefusedAndMalformedGatewayReplies) {
  PlatformPeer gw(factory_, 7);
  ASSERT_TRUE(gw.Start());
  gw.SetResponder([&](const std::string& in) -> std::vector<std::string> {
    if (!Has(in, "id=\"8701\"")) return {};
    // The first reply is cut short and the second has the wrong root element; both are dropped.
    // Only the third is a reply, and its result 5 is not in the table, so it becomes 301.
    return {"<cmd id=\"8702\"><Result", "<other id=\"8702\" />",
            R"(<cmd id="8702"><Result val="5" /><Guid val="g" /></cmd>)"};
  });
  Create();
  ASSERT_EQ(conn_->LoginOldGw(kMeeting, "u1", 1, 7, gw.Link().c_str()), S_OK);
  ASSERT_TRUE(listener_.WaitFor("login:301:::"));
  EXPECT_EQ(listener_.Events().size(), 1u);
  EXPECT_EQ(conn_->LoginOldGw(kMeeting, "", 1, 7, gw.Link().c_str()), E_INVALIDARG);
  EXPECT_EQ(conn_->LoginOldGw(kMeeting, "u1", 1, 7, nullptr), E_POINTER);
  Destroy();
  gw.Stop();
}

// ---- access point -------------------------------------------------------------

// Blocking GET over libcurl, trusting the test server's CA; Cancel ends a
// waiting request.
class CurlHttp : public nerova::IKvpHttpClient {
 public:
  explicit CurlHttp(std::string caFile) : caFile_(std::move(caFile)) {}
  std::string Post(const char*, const char*) override { return std::string(); }
  // Every failure ends as an empty text: a transport error, a cancelled transfer or a status other
  // than 200.
  std::string Get(const char* url) override {
    ++gets;
    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // libcurl calls the progress function only when this option is 0, and without those calls
    // Cancel could not end a transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK || status != 200) return std::string();
    return body;
  }
  int32_t Cancel(const char*) override {
    // The flag is not cleared again, so after one Cancel this client aborts its later transfers
    // too.
    cancelled = true;
    return 0;
  }
  std::atomic<int> gets{0};
  std::atomic<bool> cancelled{false};

 private:
  // libcurl treats any return value other than the number of bytes offered as a write error and
  // ends the transfer. The bytes have no terminator, hence the append with a length.
  static size_t Collect(char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
  }
  // A return value other than 0 makes libcurl abort, so curl_easy_perform fails and Get answers an
  // empty text.
  static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlHttp*>(self)->cancelled.load() ? 1 : 0;
  }
  std::string caFile_;
};

TEST_F(KvpConnectionTest, LoginThroughAnHttpsAccessPoint) {
  servers::webapi::WebApiServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  servers::webapi::AccessPointEndpoint endpoint("/access");
  endpoint.Install(&server);
  endpoint.SetAddress("app", peer_->Link());
  CurlHttp http(server.CaFile());
  Create();
  // The login is left unanswered so that the connected state lasts until the query and the sent
  // bytes have been checked.
  peer_->SetResponder([](const std::string& in) -> std::vector<std::string> {
    if (Has(in, "\"id\":10000")) return {};
    return PlatformAnswers(in);
  });
  const std::string url = server.BaseUrl() + "/access";
  ASSERT_EQ(S_OK, conn_->Login(url.c_str(), &http, "app", "tok-secret", "guid-1", "co", "u1", "pc", "{\"tt\":1}",
                               true, false));
  ASSERT_TRUE(WaitStatus(CONN_STATUS_CP_CONNECTED));
  EXPECT_EQ(endpoint.queries(), 1);
  const auto query = endpoint.lastQuery();
  const servers::webapi::Fields expectedQuery = {{"appType", "3"}, {"appId", "app"}, {"ver", "0.0.2"}, {"comid", "co"},
                                        {"os", "ios"}};
  EXPECT_EQ(query, expectedQuery);
  ASSERT_TRUE(peer_->WaitReceived(1));
  EXPECT_EQ(peer_->ReceivedAt(0), kLoginForce);
  peer_->Send(kLoginOk);
  ASSERT_TRUE(listener_.WaitFor("login:0:null:null:null"));

  // Bad answers of the access point end the login with 30.
  const char* bad[] = {R"({"code":1,"result":"TCP:127.0.0.1:1;"})", R"({"code":"0","result":"x"})",
                       R"({"code":0,"result":""})", "not json"};
  int n = 0;
  for (const char* body : bad) {
    endpoint.SetFixedReply(std::string(body));
    // The first of these starts while the connection is still logged in from above. Its failure is
    // nevertheless a login failure, login:30, and not a reconnect failure, because the caller
    // asked for it.
    ASSERT_EQ(S_OK, conn_->Login(url.c_str(), &http, "app", "tok", "g", "co", "u1", "", "", false, false));
    ++n;
    // Each body gives the same event text, so the count has to reach n; waiting for the text alone
    // would pass at once from the second body on.
    ASSERT_TRUE(WaitUntil([&] { return listener_.Count("login:30:::") == n; })) << body;
    EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_UNCONNECT);
  }
  // Removes the fixed reply, so the endpoint answers from its table of app ids again.
  endpoint.SetFixedReply(std::nullopt);
  // An app id the access point does not know.
  ASSERT_EQ(S_OK, conn_->Login(url.c_str(), &http, "nobody", "tok", "g", "co", "u1", "", "", false, false));
  ASSERT_TRUE(WaitUntil([&] { return listener_.Count("login:30:::") == n + 1; }));
  // The connection is destroyed before the server and the client it may be querying through.
  Destroy();
  server.Stop();
}

// An HTTP client whose GET waits until it is cancelled.
class StuckHttp : public nerova::IKvpHttpClient {
 public:
  std::string Post(const char*, const char*) override { return std::string(); }
  std::string Get(const char* url) override {
    std::unique_lock<std::mutex> lock(mu);
    urls.push_back(url);
    waiting = true;
    // The condition keeps a Cancel that comes before the wait: the flag is already set and Get
    // returns at once instead of hanging.
    cv.wait(lock, [&] { return cancelled; });
    waiting = false;
    // Cleared so that a further Get waits again.
    cancelled = false;
    return std::string();
  }
  int32_t Cancel(const char*) override {
    std::lock_guard<std::mutex> lock(mu);
    cancelled = true;
    ++cancels;
    cv.notify_all();
    return 0;
  }
  bool Waiting() {
    std::lock_guard<std::mutex> lock(mu);
    return waiting;
  }
  // Guards the fields below. Tests that read cancels without it do so only once the query has been
  // ended.
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false;
  bool cancelled = false;
  int cancels = 0;
  std::vector<std::string> urls;
};

TEST_F(KvpConnectionTest, AnEmptyAddressQueriesTheConfiguredAccessPoint) {
  config_->Set(kAccessUrlKey, "https://access.example/q");
  Create();
  StuckHttp http;
  ASSERT_EQ(S_OK, conn_->Login("", &http, "app", "tok", "g", "c 1", "u1", "", "", false, false));
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_ACCESSQUERYING);
  EXPECT_EQ(conn_->GetStatus(), nerova::kKvpStatusConnecting);
  ASSERT_TRUE(WaitUntil([&] { return http.Waiting(); }));
  {
    std::lock_guard<std::mutex> lock(http.mu);
    // The parameters are escaped for the URL: the space in the company id "c 1" becomes %20.
    EXPECT_EQ(http.urls.at(0), "https://access.example/q?appType=3&appId=app&ver=0.0.2&comid=c%201&os=ios");
  }
  // Logout ends the waiting query.
  conn_->Logout();
  // Checked right after the call, without waiting: Logout returns only when the cancelled request
  // has come back.
  EXPECT_FALSE(http.Waiting());
  EXPECT_EQ(http.cancels, 1);
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_UNCONNECT);
}

TEST_F(KvpConnectionTest, NoConfiguredAccessPointFailsWithThirty) {
  Create();
  CurlHttp http("");
  // Login still answers S_OK, because the missing address is found out later and reported through
  // the event.
  ASSERT_EQ(S_OK, conn_->Login("", &http, "app", "tok", "g", "", "u1", "", "", false, false));
  ASSERT_TRUE(listener_.WaitFor("login:30:::"));
}

// An HTTP client that answers at once with a fixed body.
class QuickHttp : public nerova::IKvpHttpClient {
 public:
  explicit QuickHttp(std::string body) : body_(std::move(body)) {}
  std::string Post(const char*, const char*) override { return std::string(); }
  std::string Get(const char*) override {
    ++gets;
    return body_;
  }
  int32_t Cancel(const char*) override { return 0; }
  std::atomic<int> gets{0};

 private:
  std::string body_;
};

TEST_F(KvpConnectionTest, StatusChangesFromTheCallerAndTheQueryThreadTakeTurns) {
  Create();
  // The query thread reports each failed query while the caller starts the
  // next login and logs out: every attempt ends in status 0 with one report.
  QuickHttp http(R"({"code":5,"result":""})");
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(S_OK, conn_->Login("http://access.test/q", &http, "app", "tok", "g", "", "u1", "", "", false, false));
    // Rounds 0, 3 and so on up to 27, ten logouts in all, each racing with the report of the query
    // just started.
    if (i % 3 == 0) conn_->Logout();
  }
  // A query stopped by the next login before it asked ends as a failed one.
  ASSERT_TRUE(WaitUntil([&] { return listener_.Count("login:30:::") == 30; }))
      << ::testing::PrintToString(listener_.Events());
  // Exactly one report for each of the 30 attempts, so the ten logouts added no logouted event:
  // there was no login to end.
  EXPECT_EQ(listener_.Events().size(), 30u);
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_UNCONNECT);
  // Then a login that works still goes all the way.
  LoggedIn();
}

// ---- business routing -------------------------------------------------------------

class ExtraHandler : public nerova::IKvpBusinessBase {
 public:
  int32_t OnJsonMessage(const char* business, int32_t id, const rapidjson::Value&) override {
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(std::string(business) + ":" + std::to_string(id));
    // A return of 1 takes the message and ends the search; 0 passes it on. The message is recorded
    // either way.
    return take ? 1 : 0;
  }
  // Guarded by mu.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  std::mutex mu;
  std::vector<std::string> seen;
  bool take = true;
};

TEST_F(KvpConnectionTest, MessagesNoBusinessTakesReachTheExtraHandlersInTurn) {
  ExtraHandler a;
  ExtraHandler b;
  a.take = false;
  b.take = false;
  Create();
  ASSERT_EQ(S_OK, conn_->AddBusiness(&a));
  ASSERT_EQ(S_OK, conn_->AddBusiness(&b));
  void* out = nullptr;
  EXPECT_EQ(conn_->QueryBusiness(nerova::IID_IKvpOnline, &out), S_OK);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(conn_->QueryBusiness(nerova::IID_IKvpAv, &out), S_OK);
  EXPECT_EQ(conn_->QueryBusiness(nerova::IID_IKvpTMsg, &out), S_OK);
  // The connection's own interface is not one of its businesses.
  EXPECT_EQ(conn_->QueryBusiness(nerova::IID_IKvpConnection, &out), E_NOTIMPL);
  LoggedIn();
  // Nobody takes them: every handler is asked.
  peer_->Send(R"({"business":"SS","id":18005})");
  peer_->Send(R"({"business":"ZZ","id":1})");
  ASSERT_TRUE(WaitUntil([&] { return a.Seen().size() == 2 && b.Seen().size() == 2; }));
  const std::vector<std::string> expected = {"SS:18005", "ZZ:1"};
  EXPECT_EQ(a.Seen(), expected);
  EXPECT_EQ(b.Seen(), expected);
  // The first that takes one ends the search.
  {
    // Both handlers change under both locks, so no message can meet one that takes and one that
    // does not.
    std::lock_guard<std::mutex> ga(a.mu);
    std::lock_guard<std::mutex> gb(b.mu);
    a.take = true;
    b.take = true;
  }
  peer_->Send(R"({"business":"ZZ","id":2})");
  peer_->Send(R"({"business":"ZZ","id":3})");
  // Four from the untaken messages, two handlers times two, plus one for each of the two taken
  // ones. If the search went on after a taker, the sum would reach 8.
  ASSERT_TRUE(WaitUntil([&] { return a.Seen().size() + b.Seen().size() == 6; }));
  // One more tick gives a surplus call time to show up before the final count.
  ASSERT_TRUE(WaitTicks(1));
  EXPECT_EQ(a.Seen().size() + b.Seen().size(), 6u);
  // The handlers are locals of this test, so the connection must let go of them before they
  // disappear.
  conn_->RemoveBusiness(&a);
  conn_->RemoveBusiness(&b);
  Destroy();
}

// Records the stream business's calls.
class AvRecorder : public nerova::IKvpAvListener {
 public:
  void OnRecvRep(uint32_t, const char*, uint8_t, const char*, uint32_t, uint32_t, bool) override {}
  void OnRecvOperateRep(uint32_t, const char*, uint8_t, const char*, bool, const char*, const char*,
                        const char*) override {}
  void OnSendEnable(uint8_t type, const char* mediaId, uint32_t channel, uint32_t check, bool send) override {
    Add("sendenable:" + std::to_string(type) + ":" + mediaId + ":" + std::to_string(channel) + ":" +
        std::to_string(check) + ":" + (send ? "1" : "0"));
  }
  void OnMediaSendReq(uint8_t type, const char* mediaId, bool send, const char* server, const char* streamId,
                      const char* token) override {
    Add("sendreq:" + std::to_string(type) + ":" + mediaId + ":" + (send ? "1" : "0") + ":" + server + ":" + streamId +
        ":" + token);
  }
  void OnPauseRecvRep(uint8_t, const char*, uint8_t, const char*, bool) override {}
  void OnTick() override { ++ticks; }
  bool Has(const std::string& e) {
    std::lock_guard<std::mutex> g(mu);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  std::atomic<int> ticks{0};

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(std::move(e));
  }
  std::mutex mu;
  std::vector<std::string> events;
};

TEST_F(KvpConnectionTest, StreamMessagesAndTicksReachTheStreamBusiness) {
  AvRecorder av;
  Create();
  CaptureLog();
  void* out = nullptr;
  ASSERT_EQ(conn_->QueryBusiness(nerova::IID_IKvpAv, &out), S_OK);
  auto* stream = static_cast<nerova::IKvpAv*>(out);
  stream->SetListener(&av);
  InGroup();
  peer_->Send(R"({"business":"SS","id":18000,"stream_id":"s1","publish_token":"pub-secret","stream_server":)"
              R"("TCP:127.0.0.1:9;","media_id":"m1","media_type":2,"group_id":"grp-7","user_id":"u1","send":1})");
  ASSERT_TRUE(WaitUntil([&] { return av.Has("sendreq:2:m1:1:TCP:127.0.0.1:9;:s1:pub-secret"); }));
  ASSERT_TRUE(WaitUntil([&] { return av.ticks.load() >= 2; }));
  // The token reaches the stream listener in full, yet is not in the log.
  EXPECT_EQ(log_.Count("pub-secret"), 0);
  // The recorder ends with this body, while the connection and its timer run on until TearDown.
  stream->SetListener(nullptr);
}

TEST_F(KvpConnectionTest, GatewayCommandsBeyondLoginAndByeReachTheStreamBusiness) {
  PlatformPeer gw(factory_, 7);
  ASSERT_TRUE(gw.Start());
  gw.SetResponder([&](const std::string& in) -> std::vector<std::string> {
    if (!Has(in, "id=\"8701\"")) return {};
    // Both commands are sent on the login request, the reply first, so the second is handled when
    // the connection is already logged in.
    return {R"(<cmd id="8702"><Result val="0" /><MixerUserID val="3" /></cmd>)",
            R"(<cmd id="8705"><MediaID val="v1" /><MediaType val="2" /><Send val="1" /><ChannelID val="77" />)"
            R"(<ChannelCheckCode val="99" /></cmd>)"};
  });
  AvRecorder av;
  Create();
  void* out = nullptr;
  ASSERT_EQ(conn_->QueryBusiness(nerova::IID_IKvpAv, &out), S_OK);
  static_cast<nerova::IKvpAv*>(out)->SetListener(&av);
  ASSERT_EQ(conn_->LoginOldGw(kMeeting, "u1", 1, 7, gw.Link().c_str()), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return av.Has("sendenable:2:v1:77:99:1"); }));
  EXPECT_EQ(impl_->GetInternalStatus(), CONN_STATUS_LOGINED);
  // Detach the recorder, then destroy the connection, then stop the gateway peer it was connected
  // to.
  static_cast<nerova::IKvpAv*>(out)->SetListener(nullptr);
  Destroy();
  gw.Stop();
}

// Records the online business's presence and invitation events.
class OnlineRecorder : public nerova::IKvpOnlineListener {
 public:
  void OnRefreshOnlineResult(uint16_t, uint32_t, const std::vector<nerova::KvpUserOnline>&, int32_t,
                             int32_t) override {}
  void OnInviteIncome(const char* inviter, uint32_t id, const char* group, const char*) override {
    Add("invite:" + std::string(inviter) + ":" + std::to_string(id) + ":" + group);
  }
  void OnInviteAccepted(const char*, uint32_t, const char*) override {}
  void OnInviteRejected(const char*, uint32_t, int32_t, const char*) override {}
  void OnInviteCanceled(const char* inviter, uint32_t id, int32_t reason) override {
    Add("canceled:" + std::string(inviter) + ":" + std::to_string(id) + ":" + std::to_string(reason));
  }
  void OnUserTerminalStateChanged(const char* user, const nerova::KvpTerminalState& state) override {
    Add("terminal:" + std::string(user) + ":" + state.mutexType + ":" + std::to_string(state.online));
  }
  bool Has(const std::string& e) {
    std::lock_guard<std::mutex> g(mu);
    return std::find(events.begin(), events.end(), e) != events.end();
  }

 private:
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(std::move(e));
  }
  std::mutex mu;
  std::vector<std::string> events;
};

TEST_F(KvpConnectionTest, PresenceAndInvitationsReachTheOnlineBusinessAndAgeWithTheTicks) {
  OnlineRecorder online;
  Create();
  void* out = nullptr;
  // The result comes back as a void pointer, so it must be cast to exactly the interface that was
  // asked for.
  ASSERT_EQ(conn_->QueryBusiness(nerova::IID_IKvpOnline, &out), S_OK);
  auto* business = static_cast<nerova::IKvpOnline*>(out);
  ASSERT_EQ(business->AddListener(&online), S_OK);
  LoggedIn();
  peer_->Send(R"({"business":"PS","id":12123,"user_id":"u5","operation":1,"mutex_type":"pc","custom_state":"",)"
              R"("extend_info":""})");
  // A GS message that is not the connection's own goes on to the online business.
  peer_->Send(R"({"business":"GS","id":14002,"seq_id":41,"user_id":"u6","group_id":"g6","extend_info":""})");
  ASSERT_TRUE(WaitUntil([&] { return online.Has("terminal:u5:pc:1") && online.Has("invite:u6:41:g6"); }));
  // Unanswered, the invitation expires after 90 ticks of the connection's timer.
  ASSERT_TRUE(WaitUntil([&] { return online.Has("canceled:u6:41:2"); }, std::chrono::milliseconds(60000)));
  // At 100 ms a tick, 90 ticks take about nine seconds, which is why the wait above is given a
  // full minute.
  EXPECT_GE(impl_->TickCount(), 90u);
  // The recorder is a local of this test and the business would otherwise keep its address until
  // TearDown.
  business->RemoveListener(&online);
}

// ---- destruction ----------------------------------------------------------------

TEST_F(KvpConnectionTest, NothingIsLeftRunningAfterDestroy) {
  // In a group, with the timer running.
  Create();
  InGroup();
  // An answer of 0 means that no timer, session or query still holds a reference to the
  // connection.
  EXPECT_EQ(Destroy(), 0u);
  // The peer's one thread handles the goodbye before the close, so once no session is open its
  // list of payloads is complete.
  ASSERT_TRUE(WaitUntil([&] { return peer_->Open() == 0; }));
  uint32_t executorSessions = 0;
  // Asks the threads numbered 1 and 2; one that does not exist counts as having no sessions.
  for (uint32_t i = 1; i <= 2; ++i)
    if (auto* t = wmultiavmp::CSessionExecutorCenter::GetInstance().GetThread(i)) executorSessions += t->SessionCount();
  EXPECT_EQ(executorSessions, 0u);
  // The connection said goodbye on its way out.
  const std::vector<std::string> sent = peer_->Received();
  // The group was not left and Logout was not called, so the release alone sent this message.
  EXPECT_EQ(sent.back(), kLogout);

  // While an access query waits: the query is cancelled and joined.
  config_->Set(kAccessUrlKey, "https://access.example/q");
  Create();
  StuckHttp http;
  ASSERT_EQ(S_OK, conn_->Login("", &http, "app", "tok", "g", "", "u1", "", "", false, false));
  ASSERT_TRUE(WaitUntil([&] { return http.Waiting(); }));
  EXPECT_EQ(Destroy(), 0u);
  // False straight after Destroy: the release waited until the query's request had returned.
  EXPECT_FALSE(http.Waiting());
  EXPECT_EQ(http.cancels, 1);
}

TEST_F(KvpConnectionTest, TheTickPeriodIsASetting) {
  // A setting of 3 is raised to the smallest period, 10, while 250 further down is used as it
  // stands. Each value needs a new connection, since a setting changed later would not show in an
  // existing one.
  config_->Set(kTickMsKey, "3");
  Create();
  EXPECT_EQ(impl_->GetTickMs(), 10u);
  Destroy();
  config_->Set(kTickMsKey, "250");
  Create();
  EXPECT_EQ(impl_->GetTickMs(), 250u);
  Destroy();
  // With the key removed, instead of set to some value, the default applies.
  config_->Remove(kTickMsKey);
  Create();
  EXPECT_EQ(impl_->GetTickMs(), kDefaultTickMs);
}

}  // namespace
}  // namespace kvp_port
