/*
 * Gives each test a new front service, web client and conference server on top of one engine and
 * one platform server shared by the whole program. The engine starts with the first test that
 * needs it and is brought back to a blank state before each test instead of being restarted. Web
 * requests pass through one route whose replies a test can set, hold back and inspect, all under
 * one mutex. A test typically subscribes to a signal of the service, pumps the main loop until the
 * signal ends, and then looks at what was seen and what the servers were asked.
 */
#pragma once
// The front service against the loopback peers: the process's engine
// started through the core bridge in a fresh documents folder, the
// conference server (login, front and room servers), the HTTPS web API with
// its OAuth endpoint, and the service platform; the service made over the
// test's own user defaults, secret folder and web client.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/paasonlineadaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "servers/conference/confserver.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "servers/platform/platformserver.h"
#include "services/frontadapters.h"
#include "services/frontservice.h"
#include "services/loginrecords.h"
#include "services/shellstandins.h"
#include "testing/temphome.h"
#include "testing/testwebrequest.h"
#include "servers/webapi/webapiserver.h"
#include "wmultiavmp/sessionexecutor.h"

namespace services::fronttest {

constexpr uint32_t kFrontWaitMs = 30000;
constexpr const char* kFrontPaasAppId = "app-front";
constexpr const char* kFrontPaasToken = "tok-front";

// What one subscription saw.
template <typename T>
struct Seen {
  // Filled by the callbacks that Watch installs; with neither an error nor a completion the signal
  // is still running.
  std::vector<T> values;
  std::optional<platform::reactive::Error> error;
  bool completed = false;
  bool ended() const { return completed || error.has_value(); }
};

// Subscribes and returns the record at once, without waiting. The subscription handle goes to the
// caller's slot, while the callbacks share the record and so keep it alive for themselves.
template <typename T>
std::shared_ptr<Seen<T>> Watch(const platform::reactive::Observable<T>& signal, platform::reactive::Disposable* keep) {
  auto seen = std::make_shared<Seen<T>>();
  *keep = signal.Subscribe([seen](const T& v) { seen->values.push_back(v); },
                           [seen](const platform::reactive::Error& e) { seen->error = e; },
                           [seen] { seen->completed = true; });
  return seen;
}

// A TCP port of 127.0.0.1 that takes connections into its backlog and never
// says a word.
class FrontSilentPort {
 public:
  // Port 0 in the address lets the system choose a free port, which getsockname then reads back.
  // The system completes connections for a listening socket by itself, so a client connects
  // although accept is never called.
  FrontSilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // Any failure leaves port() at 0; the test has to check it, as a constructor returns nothing.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~FrontSilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  FrontSilentPort(const FrontSilentPort&) = delete;
  FrontSilentPort& operator=(const FrontSilentPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Runs the main loop on the calling thread until the condition holds or the time is over, and
// passes on the loop's result.
inline bool Pump(const std::function<bool()>& until, uint32_t ms = kFrontWaitMs) {
  return platform::MainLoop::Main().RunUntil(until, ms);
}

// The process's engine, started through the core bridge once for all the
// tests of the program (in a documents folder of its own) and released at
// the program's end: an engine started again in the same process does not
// get its rooms' meeting joins through the platform gateway again.
class FrontEngineEnvironment : public ::testing::Environment {
 public:
  // The static local makes the start happen once, on the first call. Its result is remembered, so
  // after a failed start each later test fails at once instead of trying again.
  static bool Start() {
    static bool started = [] {
      home_ = new testing_support::TempHome();
      bridge::InstallPresenceOnlineMgrAdaptor();
      bridge::ConfDataContainerAdaptor* core = bridge::ConfDataContainerAdaptor::getInstance();
      // The documents folder has to be set before the container is initialised.
      core->str_localDirPath = home_->path();
      if (!core->initDataContainer()) return false;
      // Kept apart from the result of initDataContainer, since TearDown releases the container
      // only if the engine really started.
      running_ = core->lastStart().engineStarted;
      if (!running_) return false;
      platform_ = new servers::platform::PlatformServer(CConfDataContainer::GetInstance()->GetComponentFactory());
      return platform_->Start();
    }();
    return started;
  }
  // The one platform server: the engine's meeting tunnel keeps to the
  // gateway of its first join.
  static servers::platform::PlatformServer* Platform() { return platform_; }
  // gtest calls this after all tests, even if no test started the engine; the pointers are then
  // null and the flag false. The platform server, made with the engine's component factory, goes
  // before the engine, and the folder goes last.
  void TearDown() override {
    if (platform_) platform_->Stop();
    delete platform_;
    platform_ = nullptr;
    if (running_) bridge::ConfDataContainerAdaptor::getInstance()->releaseDataContainer();
    running_ = false;
    wmultiavmp::CSessionExecutorCenter::GetInstance().Uninitialize();
    delete home_;
    home_ = nullptr;
  }

 private:
  static inline testing_support::TempHome* home_ = nullptr;
  static inline bool running_ = false;
  static inline servers::platform::PlatformServer* platform_ = nullptr;
};
// Runs before main, so the environment is registered in time. As an inline variable it is
// registered once even when several sources include this header. gtest owns the object and deletes
// it.
inline ::testing::Environment* const kFrontEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new FrontEngineEnvironment);

class FrontServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    Shell().appDelegate = AppDelegateState{};
    Shell().globals = AppGlobals{};
    ASSERT_TRUE(FrontEngineEnvironment::Start());
    // Reached only after a successful start; TearDown talks to the core only when this is set.
    engineStarted_ = true;
    // The engine still holds what the previous test left, so it is blanked before new servers are
    // connected to it.
    ResetEngine();
    IComponentFactory* factory = CConfDataContainer::GetInstance()->GetComponentFactory();
    ASSERT_NE(factory, nullptr);

    platform_ = FrontEngineEnvironment::Platform();
    // The platform server outlives the tests, so its records must be emptied for this test to
    // count only its own.
    platform_->ClearRecords();

    conf_ = std::make_unique<servers::conference::ConfServer>(factory);
    servers::conference::ConfServer::Options options;
    options.allowGuests = true;
    // A room's meeting joins at the platform's gateway; rooms keep no file
    // list.
    options.avServer.addr = platform_->AddrLink();
    options.avServer.appId = 1;
    options.noFilesServer = true;
    ASSERT_TRUE(conf_->Start(options));
    // The account's id is kept so that tests can compare it with what the service reports after a
    // login as "ann".
    annId_ = conf_->AddAccount({"ann", "pw-ann", 0, "Ann", 3});

    std::string error;
    ASSERT_TRUE(web_.Start(&error)) << error;
    oauth_.Install(&web_);
    oauth_.AddUser("bea", "pw-bea");
    // One handler serves all interface URLs. It notes the request, waits while replies are held,
    // and then answers by key.
    web_.RoutePrefix("*", "/r/", [this](const servers::webapi::Request& r) {
      // Drops the three characters of "/r/", so "/r/abc" is answered under the key "abc".
      std::string key = r.path.substr(3);
      std::unique_lock<std::mutex> g(mu_);
      // Noted before the wait, so a test can see that a request has arrived while its answer is
      // still held.
      webKeys_.push_back(key);
      webTargets_.push_back(r.target);
      // A held route answers when released (bounded, so that a failing test
      // cannot hold the server's thread for long).
      releaseCv_.wait_for(g, std::chrono::seconds(20), [this] { return !hold_; });
      // Looked up after the wait, so a reply set during a hold is the one sent. A missing or empty
      // reply gives the plain success answer.
      auto it = replies_.find(key);
      if (it == replies_.end() || it->second.empty())
        return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok"})");
      return servers::webapi::Reply::Json(it->second);
    });
    resources_ = home_.path() + "bundle/";
    ASSERT_EQ(::mkdir(resources_.c_str(), 0700), 0);
    ASSERT_TRUE(testing_support::WriteFile(resources_ + "meetingMgrCfg.xml", ConfigXml(web_.BaseUrl())));
    ASSERT_TRUE(webRequest_.Start(web_.CaFile()));
    defaults_ = std::make_unique<platform::UserDefaults>(home_.path() + "defaults.json");
    front_ = bridge::MeetingFrontManager::create();
    ASSERT_TRUE(front_->initManager(webRequest_.get(), home_.path(), resources_, *defaults_, "en-US"));
    platform::Value::Dictionary urls;
    // Gives the service the address of the shared platform server under the key "KVP_ACCESS".
    urls["KVP_ACCESS"] = platform::Value(platform_->AddrLink());
    defaults_->SetDictionary("MeetingFrontURL", urls);

    FrontServiceSetup& setup = NextFrontServiceSetup();
    // The record is global, so it starts empty and each field that matters is set before Create.
    setup = FrontServiceSetup{};
    setup.defaults = defaults_.get();
    setup.passwords = SecretStoreLoginPasswords(home_.path() + "secrets/");
    setup.web = front_;
    setup.publicDefaultHost = "127.0.0.1";
    service_ = MeetingFrontService::Create();
    webServices_ = std::make_shared<FrontWebClientServices>(service_);
    // The bridge's web client services are process-wide; TearDown sets them back to null.
    bridge::SetWebClientServices(webServices_);
  }

  // Held replies are released first, or stopping the web server could have to wait for a handler
  // that sits in its hold.
  void TearDown() override {
    Release();
    // The subscriptions go before the service, so that no callback of this test follows its
    // teardown.
    keep_.clear();
    if (service_) service_->cancelStartup();
    service_.reset();
    NextFrontServiceSetup() = FrontServiceSetup{};
    bridge::SetWebClientServices(nullptr);
    if (front_) front_->exit();
    front_.reset();
    webRequest_.Stop();
    web_.Stop();
    if (engineStarted_) {
      // The engine stays up for the next test, so only this test's room and platform login are
      // ended.
      Core()->exitRoom();
      if (auto online = bridge::PresenceOnlineMgr())
        if (auto paas = online->paasOnlineAdaptor()) paas->logout();
    }
    if (platform_) platform_->ResumeAnswering(-1);
    if (conf_) conf_->Stop();
    conf_.reset();
    // Lets the work queued by the steps above run now, rather than in the next test; the wait is
    // limited to 5 seconds.
    Pump([] { return platform::MainLoop::Main().Pending() == 0; }, 5000);
    Shell().appDelegate = AppDelegateState{};
  }

  // The shared engine as a new one would be: no session, no state, an
  // empty login cache and no current room.
  static void ResetEngine() {
    // Leaves the room before closing the login and main sessions, then overwrites the state and
    // the caches. The error code is cleared after the closings, so an error they raise does not
    // remain.
    Core()->exitRoom();
    Core()->closeLoginSession();
    Core()->closeMainSession();
    Core()->resetErrorCode();
    CConfDataContainer::GetInstance()->GetStateController()->SetCurrentStateID(confstate::kNone);
    // A default-made record written over the cache is what empties it; the network and room
    // records below work the same way.
    bridge::LoginParamObj login;
    Core()->setLoginParamToCache(&login);
    bridge::NetworkParamObj network;
    Core()->setLoginNetworkParamToCache(&network);
    bridge::RoomInfoObj room;
    Core()->setCurrentRoomInfo(&room);
    Pump([] { return platform::MainLoop::Main().Pending() == 0; }, 5000);
  }

  static bridge::ConfDataContainerAdaptor* Core() { return bridge::ConfDataContainerAdaptor::getInstance(); }

  static std::string ConfigXml(const std::string& base) {
    std::string xml =
        "<root><ConfigVersion>1</ConfigVersion><OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret"
        "</OauthSecret><ChannelCoding>chan</ChannelCoding><OauthUrl><Url key=\"OAUTH_GET_TOKEN\">" +
        base + "/oauth/token</Url></OauthUrl><InterfaceUrl>";
    // Each URL ends in its own key, so the key cut from the request path is the same constant a
    // test passes to SetReply.
    for (const char* key : {meetingmanager::INTERFACE_QUERY_USERINFO, meetingmanager::INTERFACE_QUERY_MEETINGROOMINFO_NEW,
                            meetingmanager::INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO,
                            meetingmanager::INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO})
      xml += std::string("<Url key=\"") + key + "\">" + base + "/r/" + key + "</Url>";
    xml += "</InterfaceUrl><Language><LanguageItem id=\"1033\" name=\"en-us\"/></Language></root>";
    return xml;
  }

  // Replaces the reply of that key for later answers; an empty body brings back the plain success
  // answer.
  void SetReply(const std::string& key, std::string body) {
    std::lock_guard<std::mutex> g(mu_);
    replies_[key] = std::move(body);
  }
  // Requests handled from now on wait for Release, at most 20 seconds each; other routes, such as
  // the token endpoint, are not held.
  void Hold() {
    std::lock_guard<std::mutex> g(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> g(mu_);
    // Changed under the mutex the handlers wait with, so none can miss it between its check and
    // its sleep; notify_all wakes all held requests.
    hold_ = false;
    releaseCv_.notify_all();
  }
  // Returns a copy made under the lock, as the handler may add entries while the test reads.
  // Targets and keys are added together, so equal positions belong to one request.
  std::vector<std::string> WebTargets() {
    std::lock_guard<std::mutex> g(mu_);
    return webTargets_;
  }
  std::vector<std::string> WebKeys() {
    std::lock_guard<std::mutex> g(mu_);
    return webKeys_;
  }

  // Makes the conference server the current private login server.
  void UsePrivateServer() { service_->updateCurrentServerAddr("127.0.0.1", std::to_string(conf_->Port())); }

  template <typename T>
  std::shared_ptr<Seen<T>> Subscribe(const platform::reactive::Observable<T>& signal) {
    // A new slot for each subscription, so earlier ones stay alive. Watch uses the slot's address
    // only during the call, so the vector may move its elements later.
    keep_.emplace_back();
    return Watch(signal, &keep_.back());
  }

  testing_support::TempHome home_;
  bool engineStarted_ = false;
  std::unique_ptr<servers::conference::ConfServer> conf_;
  servers::platform::PlatformServer* platform_ = nullptr;
  uint32_t annId_ = 0;
  servers::webapi::OAuthEndpoint oauth_;
  servers::webapi::WebApiServer web_;
  testing_support::TestWebRequest webRequest_;
  std::string resources_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<bridge::MeetingFrontManager> front_;
  std::shared_ptr<MeetingFrontService> service_;
  std::shared_ptr<FrontWebClientServices> webServices_;
  std::vector<platform::reactive::Disposable> keep_;
  // Guards the replies, the two request lists and the hold flag, which the route handler and the
  // test both use.
  std::mutex mu_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> webKeys_;
  std::vector<std::string> webTargets_;
  std::condition_variable releaseCv_;
  bool hold_ = false;
};

}  // namespace services::fronttest
