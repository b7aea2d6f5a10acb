/*
 * Stands up a whole loopback world for one test and takes it down again: servers first, then the
 * agent and the conference core on top of them, and last the front service, which reaches these
 * parts through one global services record. The helpers then change what that service sees (login
 * cache, current room, current record, URL dictionary) and run its signals while pumping the main
 * loop. Most parts are handed over as raw pointers into the fixture, so teardown goes roughly
 * backwards and clears the globals before their targets go. The separate web API helper is started
 * by a test that needs a signed-in web client.
 */
#pragma once
// The configuration operations' tests: a front service over the process's
// conference container (attached to a started session manager and the
// loopback conference server, for the entrance configuration, the TCP update
// check and the login caches), the analytics agent on the loopback
// configuration centre (collector), a configuration channel of its own, a
// settings file and documents folder of the test, and a fake timer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <mutex>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/agent.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configchanneladapter.h"
#include "bridge/meetingfrontmanager.h"
#include "servers/collector/collector.h"
#include "conference/confdatacontainer.h"
#include "conference/configchannel.h"
#include "servers/conference/confserver.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/reactive/observable.h"
#include "platform/userdefaults.h"
#include "services/features.h"
#include "services/frontservice.h"
#include "services/shellstandins.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "testing/testwebrequest.h"
#include "servers/webapi/webapiserver.h"

namespace services_config_test {

using namespace services;
using platform::reactive::Disposable;
using platform::reactive::Error;
using platform::reactive::Unit;

// Upper bound of each main loop wait in this header. A wait that runs out does not fail by itself;
// the caller has to notice that the outcome never ended.
inline constexpr uint32_t kConfigWaitMs = 30000;
inline constexpr char kConfigTestAppKey[] = "0123456789abcdef0123456789abcdef";

// Named one-shot timers that fire only when the test says so.
class ConfigFakeTimers : public NamedTimers {
 public:
  // Arming a name that is armed already replaces both its delay and its callback, so a name has at
  // most one timer.
  void Schedule(const std::string& name, uint32_t ms, std::function<void()> fire) override {
    armed_[name] = {ms, std::move(fire)};
  }
  // Erasing a name that is not armed does nothing.
  void Cancel(const std::string& name) override { armed_.erase(name); }
  // The delays of the timers armed now.
  std::vector<uint32_t> Delays() const {
    // The map is ordered by name, so the delays come out in the order of their timers' names,
    // matching Names() entry by entry.
    std::vector<uint32_t> out;
    for (const auto& [name, timer] : armed_) out.push_back(timer.first);
    return out;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [name, timer] : armed_) out.push_back(name);
    return out;
  }
  // Fires every armed timer.
  void FireAll() {
    // The callbacks run from a local copy, because a callback may call Schedule again and change
    // the map being walked. What it arms stays for the next FireAll. A Cancel from inside a
    // callback no longer reaches the other timers of this round: they still fire.
    auto armed = std::move(armed_);
    // A moved-from map is valid but its content is unspecified, so it is emptied explicitly before
    // callbacks can add to it.
    armed_.clear();
    for (auto& [name, timer] : armed) timer.second();
  }

 private:
  // Timer name to its delay in milliseconds and its callback; the delay is only reported, nothing
  // here waits for it.
  std::map<std::string, std::pair<uint32_t, std::function<void()>>> armed_;
};

// What a subscription received.
template <typename T>
struct ConfigOutcome {
  // Values stay in the order of arrival and are kept even when an error follows them.
  std::vector<T> values;
  std::optional<Error> error;
  bool completed = false;
  // False after a wait means that the time ran out: neither an error nor a completion came.
  bool Ended() const { return completed || error.has_value(); }
};

// The meeting-management web API for the user-information query: the web
// client started on it and signed in as "bea"; the user query answered with
// the company id set, or never answered.
class ConfigWebApi {
 public:
  ::testing::AssertionResult Start(bridge::MeetingFrontManager* front, const std::string& folder,
                                   platform::UserDefaults* defaults) {
    // The order matters: the server runs before its certificate file and base address are asked
    // for, the folders exist before the configuration is written into them, and the client is
    // initialised before the sign-in. The folder argument must end in a slash, since "bundle/" and
    // "web/" are appended directly.
    std::string error;
    if (!server_.Start(&error)) return ::testing::AssertionFailure() << error;
    oauth_.AddUser("bea", "s3cret");
    oauth_.Install(&server_);
    // The handler shares the company id, the silent flag and the counter with the test's own
    // calls, so it holds the mutex for the whole answer.
    server_.RoutePrefix("*", "/r/", [this](const servers::webapi::Request&) {
      std::lock_guard<std::mutex> g(mu_);
      // Counted before the silent check, so a query that gets no answer is counted too.
      ++userQueries_;
      if (silent_) {
        servers::webapi::Reply r;
        r.misbehave = servers::webapi::Misbehaviour::kNoReply;
        return r;
      }
      // The company id is appended as a bare JSON number and the two braces close the user info
      // and the outer object: with the initial id 6 the text ends in "companyId":6}}.
      return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok","userInfo":{"userName":"bea","userLevel":"2",)"
                                 R"("userId":8,"sex":"1","displayName":"Bea","depName":"Sales","companyId":)" +
                                 std::to_string(companyId_) + "}}");
    });
    if (!web_.Start(server_.CaFile())) return ::testing::AssertionFailure() << "no web request";
    const std::string bundle = folder + "bundle/";
    const std::string docs = folder + "web/";
    // The parent comes first, as mkdir makes one level only. It also fails on a folder that
    // exists, so each call of Start needs a fresh folder name.
    if (::mkdir(folder.c_str(), 0700) != 0 || ::mkdir(bundle.c_str(), 0700) != 0 || ::mkdir(docs.c_str(), 0700) != 0)
      return ::testing::AssertionFailure() << "no folders";
    const std::string base = server_.BaseUrl();
    const std::string xml =
        "<root><ConfigVersion>1</ConfigVersion><OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret"
        "</OauthSecret><OauthUrl><Url key=\"OAUTH_GET_TOKEN\">" + base + "/oauth/token</Url></OauthUrl>"
        "<InterfaceUrl><Url key=\"INTERFACE_QUERY_USERINFO\">" + base + "/r/userinfo</Url></InterfaceUrl>"
        "<Language><LanguageItem id=\"1033\" name=\"en-us\"/></Language></root>";
    if (!testing_support::WriteFile(bundle + "meetingMgrCfg.xml", xml)) return ::testing::AssertionFailure();
    // The configuration file written above is in the bundle folder given here; its two URLs lead
    // the client to the token endpoint and to the counted user query.
    if (!front->initManager(web_.get(), docs, bundle, *defaults, "en-US"))
      return ::testing::AssertionFailure() << "the web client did not start";
    // Two flags, because a refused sign-in also ends the wait. If the wait runs out, ok is still
    // false, so both cases give "no sign-in".
    bool done = false, ok = false;
    front->accessUser("bea", "s3cret", [&](int64_t, bool success, int64_t) {
      done = true;
      ok = success;
    });
    platform::MainLoop::Main().RunUntil([&] { return done; }, kConfigWaitMs);
    if (!ok) return ::testing::AssertionFailure() << "no sign-in";
    return ::testing::AssertionSuccess();
  }
  // The client stops before the server it talks to.
  void Stop() {
    web_.Stop();
    server_.Stop();
  }
  // Applies to the queries handled after this call; an answer already built keeps the old id.
  void SetCompany(int64_t id) {
    std::lock_guard<std::mutex> g(mu_);
    companyId_ = id;
  }
  void SetSilent(bool silent) {
    std::lock_guard<std::mutex> g(mu_);
    silent_ = silent;
  }
  // Takes the lock because the count is raised inside the route handler.
  int UserQueries() {
    std::lock_guard<std::mutex> g(mu_);
    return userQueries_;
  }

 private:
  servers::webapi::WebApiServer server_;
  servers::webapi::OAuthEndpoint oauth_;
  testing_support::TestWebRequest web_;
  std::mutex mu_;
  int64_t companyId_ = 6;
  bool silent_ = false;
  int userQueries_ = 0;
};

// Tests derive from this to get a front service whose collaborators are all members here. gtest
// makes a new object for each test, but the conference container, the shell and the bridge
// adaptors are process-wide, so what SetUp puts there TearDown has to take out.
class FrontConfigFixture : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp at once and gtest still calls TearDown, which is why teardown
  // checks how far the setup got.
  void SetUp() override {
    // Writing to a socket whose peer has closed raises SIGPIPE, which would end the whole test
    // program; ignored, the write just returns an error.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    // The configuration centre.
    ASSERT_TRUE(collector_.Start(&error)) << error;
    // The collector must be running already, as the client is started with its certificate file.
    ASSERT_TRUE(webRequest_.Start(collector_.CaFile()));
    transport_ = std::make_unique<analytics::AnalyticsTransport>(webRequest_.get());
    defaults_ = std::make_unique<platform::UserDefaults>(home_.path() + "settings.json");
    secrets_ = std::make_unique<analytics::PlatformSecretItems>(home_.path());
    // A path in the fresh home folder at which this fixture creates no file.
    identity_ = std::make_unique<analytics::DeviceIdentity>(*secrets_, home_.path() + "no-machine-id");
    files_ = std::make_unique<analytics::ArchiveFileStore>(home_.path() + "archives");
    features_ = std::make_unique<analytics::FeatureModel>(*defaults_);
    // The agent gets plain pointers to members of the fixture, so it must be gone before they are;
    // TearDown resets it explicitly.
    analytics::AgentServices agentServices;
    agentServices.transport = transport_.get();
    agentServices.defaults = defaults_.get();
    agentServices.notifications = &center_;
    agentServices.identity = identity_.get();
    agentServices.fileStore = files_.get();
    agentServices.features = features_.get();
    agent_ = std::make_unique<analytics::AnalyticsAgent>(std::move(agentServices));

    // The conference core against the loopback conference server.
    ASSERT_TRUE(factory_.ok());
    servers::conference::ConfServer::Options options;
    // Entries end with a semicolon: the collector comes first, then a second address on port 1.
    options.configCenterAddr = collector_.BaseUrl() + ";https://127.0.0.1:1/unused;";
    options.platformType = "public";
    ASSERT_TRUE(confServer_.Start(options));
    // The reference taken on the next line is the fixture's own; TearDown gives it back after
    // stopping the manager.
    sessions_ = new CWSessionManager(nullptr, nullptr);
    sessions_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, Sessions()->Start(&factory_, 0));
    Box()->AttachServices(&factory_, factory_.network(), Sessions());
    // Set only once the container has its services, so that TearDown releases the container just
    // when this point was reached.
    attached_ = true;
    bridge::ConfDataContainerAdaptor::getInstance()->config =
        std::make_shared<bridge::ConfConfigAdaptor>(Box()->GetConfConfig());
    // Read, change, write back: fields not named here keep what the container had.
    ClientConfig client;
    Box()->GetConfConfig()->ReadClientConfig(&client);
    client.Version = "2.1.3";
    client.ProductID = "KV-TEST";
    // Taken from the running server's options, so that the client and the server agree on the
    // entrance application id.
    client.EntranceSrvAppID = confServer_.GetOptions().entranceAppId;
    Box()->GetConfConfig()->WriteClientConfig(client);

    ASSERT_EQ(1, channel_.Init(&factory_));
    // The shell and the fixture share one object, so a test that changes globals_ later changes
    // what the shell answers.
    Shell().globalMethods = globals_;
    globals_->appKey = kConfigTestAppKey;
    globals_->language = "en";
    frontManager_ = bridge::MeetingFrontManager::create();

    FrontConfigServices services;
    services.agent = agent_.get();
    services.channel = &channelAdapter_;
    services.frontManager = frontManager_;
    services.defaults = defaults_.get();
    services.documentsFolder = home_.path();
    // Stands in for the real initialisation and only counts, so a test can check whether and how
    // often it was asked for.
    services.initManager = [this] { ++initManagerRuns_; };
    services.timers = timers_;
    // Installed before the service is created, so the record is complete from the service's first
    // use of it.
    SetFrontConfigServices(services);
    service_ = MeetingFrontService::Create();
    // After the service: making it saves its records into the login cache.
    SetLoginCache(2, confServer_.AddrLink());
  }

  // The service goes first, then the globals that point into this fixture, then the core, and the
  // servers after their users.
  void TearDown() override {
    service_.reset();
    // Work the service had queued for the main loop runs now, while the services it may use are
    // still installed.
    Drain();
    SetFrontConfigServices(FrontConfigServices{});
    Shell().globalMethods = std::make_shared<GlobalMethodsStandIn>();
    bridge::ConfDataContainerAdaptor::getInstance()->config.reset();
    if (frontManager_) frontManager_->exit();
    frontManager_.reset();
    if (attached_) Box()->Release();
    // Null when SetUp failed before the manager was made.
    if (sessions_ != nullptr) {
      Sessions()->Stop();
      sessions_->NonDelegatingRelease();
      sessions_ = nullptr;
    }
    confServer_.Stop();
    // The agent sends through a transport built on the web request, so it ends before that client
    // stops.
    agent_.reset();
    webRequest_.Stop();
    collector_.Stop();
    Drain();
  }

  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  ISessionManager2* Sessions() { return static_cast<ISessionManager2*>(sessions_); }

  // The core's login cache: the user type (1 account, 2 anonymous) and
  // where the login server is.
  void SetLoginCache(int32_t userType, const std::string& addrLink) {
    bridge::LoginParamObj obj;
    // The cached record is read first so that fields not set below survive the write.
    bridge::ConfDataContainerAdaptor::getInstance()->getLoginParamFromCache(&obj);
    obj.nUserLoginType = userType;
    // Type 1 gives false; type 2, which SetUp uses, gives true.
    obj.bLoginWithUnRegister = userType != 1;
    obj.strLastUserName = "ana";
    obj.strLoginAddrLink = addrLink;
    bridge::ConfDataContainerAdaptor::getInstance()->setLoginParamToCache(&obj);
    // The link's own port is the one to use: the front service's records
    // (which saved the cache when the service was made) name no server here.
    bridge::NetworkParamObj network;
    bridge::ConfDataContainerAdaptor::getInstance()->getNetworkParamFromCache(&network);
    // Both the flag and the number are cleared, so the cache carries no port that could stand
    // against the one in the link.
    network.bSetServerPort = false;
    network.dwServerPort = 0;
    bridge::ConfDataContainerAdaptor::getInstance()->setLoginNetworkParamToCache(&network);
  }

  // The core's current room with its company id.
  void SetRoomCompany(uint64_t companyId) {
    bridge::RoomInfoObj room;
    // Starts from the current room, so only the room id and the company id change.
    bridge::ConfDataContainerAdaptor::getInstance()->getCurrentRoomInfo(&room);
    room.dwRoomID = 42;
    room.dwCompanyID = companyId;
    bridge::ConfDataContainerAdaptor::getInstance()->setCurrentRoomInfo(&room);
  }

  // A current record of the type (on the public default server for type 0).
  void UseRecord(uint64_t serverType) {
    // The old records are dropped, leaving exactly one, which is then the only candidate for the
    // current record.
    service_->loginInfoArray.clear();
    LoginServerInfo info;
    info.address = "127.0.0.1";
    info.serverType = serverType;
    info.bDefServer = serverType == LoginServerInfo::kPublicDefault;
    service_->loginInfoArray.push_back(info);
    // The type is held both by the record and by the service itself; they are set together so that
    // they cannot disagree.
    service_->serverType = serverType;
  }

  // The "MeetingFrontURL" dictionary.
  void SetFrontUrls(const std::map<std::string, std::string>& urls) {
    // Built from nothing, so the stored dictionary is replaced whole: a key left out of the
    // argument is gone afterwards.
    platform::Value::Dictionary d;
    for (const auto& [k, v] : urls) d[k] = platform::Value(v);
    defaults_->SetDictionary(kMeetingFrontURLKey, d);
  }

  std::string Url(const std::string& path) const { return collector_.BaseUrl() + path; }

  // Subscribes on the main loop's thread and pumps it until the signal ends.
  template <typename T>
  ConfigOutcome<T> RunOnMainLoop(const platform::reactive::Observable<T>& signal) {
    // Held jointly by the callbacks and this call, so an event arriving after the wait ran out
    // still writes into live memory.
    auto out = std::make_shared<ConfigOutcome<T>>();
    Disposable d = signal.Subscribe([out](const T& v) { out->values.push_back(v); },
                                    [out](const Error& e) { out->error = e; }, [out] { out->completed = true; });
    platform::MainLoop::Main().RunUntil([out] { return out->Ended(); }, kConfigWaitMs);
    return *out;
  }

  // Subscribes on a background worker, as the chains do, pumping the main
  // loop until the signal ends.
  template <typename T>
  ConfigOutcome<T> RunInBackground(const platform::reactive::Observable<T>& signal) {
    // The subscription's work runs on the worker, but the events come back on the main thread. The
    // outcome is therefore touched by one thread only and needs no lock.
    return RunOnMainLoop(signal.SubscribeOn(platform::reactive::BackgroundScheduler()).DeliverOnMainThread());
  }

  // Returns when the main loop has nothing pending or the wait runs out; it does not report which.
  void Drain() {
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, kConfigWaitMs);
  }

  // Members are destroyed in reverse order, so the home folder outlives all that keeps files in
  // it, and each part below is declared after those it points to.
  testing_support::TempHome home_;
  servers::collector::Collector collector_;
  testing_support::TestWebRequest webRequest_;
  std::unique_ptr<analytics::AnalyticsTransport> transport_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  platform::NotificationCenter center_;
  std::unique_ptr<analytics::PlatformSecretItems> secrets_;
  std::unique_ptr<analytics::DeviceIdentity> identity_;
  std::unique_ptr<analytics::ArchiveFileStore> files_;
  std::unique_ptr<analytics::FeatureModel> features_;
  std::unique_ptr<analytics::AnalyticsAgent> agent_;

  testing_support::ServiceFactory factory_;
  servers::conference::ConfServer confServer_{&factory_};
  CWSessionManager* sessions_ = nullptr;
  bool attached_ = false;

  ConfigChannel channel_;
  // The adapter asks for the channel through this function and gets the address of the member, so
  // both must live equally long.
  bridge::ConfigChannelAdapter channelAdapter_{[this] { return &channel_; }};
  std::shared_ptr<GlobalMethodsStandIn> globals_ = std::make_shared<GlobalMethodsStandIn>();
  std::shared_ptr<bridge::MeetingFrontManager> frontManager_;
  std::shared_ptr<ConfigFakeTimers> timers_ = std::make_shared<ConfigFakeTimers>();
  int initManagerRuns_ = 0;
  std::shared_ptr<MeetingFrontService> service_;
};

}  // namespace services_config_test
