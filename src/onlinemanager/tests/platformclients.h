#pragma once
// End-to-end fixture of the online manager: the real framework (its module
// table creates the real platform connections), the loopback platform server,
// the HTTPS web API server with its access point, and any number of clients,
// each one OnlineManager with recorders on its notify interfaces.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "engine/frameworkobject.h"
#include "onlinemanager/kvpconnection.h"
#include "onlinemanager/onlinemanager.h"
#include "onlinemanager/onlinemanagerimp.h"
#include "servers/platform/platformserver.h"
#include "recorders.h"
#include "testing/capturinglog.h"
#include "testing/temphome.h"
#include "servers/webapi/webapiserver.h"
#include "webrequest/webrequest.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/sessionexecutor.h"

namespace onlinemanager::e2e {

using testfakes::EventLog;
using testfakes::PaasRecorder;
using testfakes::TunnelRecorder;
using servers::platform::PlatformServer;
using testing_support::WaitUntil;
using Strings = std::vector<std::string>;

inline constexpr auto kBound = std::chrono::milliseconds(20000);
// The connection's tick in these tests: reconnect votes and invitation
// expiry come every few milliseconds instead of every second.
inline constexpr const char* kTickMsSetting = "kvp.connection.tickms";
inline const char* const kAppId = "app-1";

inline std::string Join(const std::vector<uint32_t>& ids) {
  std::string out;
  for (uint32_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

// The presence object's events as short texts.
class UserRecorder : public IUserOnlineNotify, public EventLog {
 public:
  void OnUserStatusChanged(const std::vector<uint32_t>& ids) override { Add("changed:" + Join(ids)); }
  void OnRefreshUserStatusFinished(uint32_t requestId, int32_t error) override {
    Add("finished:" + std::to_string(requestId) + ":" + std::to_string(error));
  }
  void OnInviteIncome(uint32_t inviter, uint32_t inviteId, const InviteData& data) override {
    Add("income:" + std::to_string(inviter) + ":" + std::to_string(inviteId));
    std::lock_guard<std::mutex> hold(dataMutex_);
    lastInvite_ = data;
  }
  void OnInviteAccepted(uint32_t userId, uint32_t inviteId) override {
    Add("accepted:" + std::to_string(userId) + ":" + std::to_string(inviteId));
  }
  void OnInviteRejected(uint32_t userId, uint32_t inviteId, int32_t reason) override {
    Add("rejected:" + std::to_string(userId) + ":" + std::to_string(inviteId) + ":" + std::to_string(reason));
  }
  void OnAbandonInvite(uint32_t inviter, uint32_t inviteId, int32_t reason) override {
    Add("abandon:" + std::to_string(inviter) + ":" + std::to_string(inviteId) + ":" + std::to_string(reason));
  }
  void OnQueryUserStatus(const UserOnlineInfo&) override {}
  InviteData LastInvite() {
    std::lock_guard<std::mutex> hold(dataMutex_);
    return lastInvite_;
  }

 private:
  std::mutex dataMutex_;
  InviteData lastInvite_;
};

// Answers the reconnection question with a value the test may change at
// any time, and counts how often it was asked.
class CountingStrategy : public IReconnectionStrategy {
 public:
  int32_t ShouldReconnect() override {
    ++asked;
    return answer.load();
  }
  std::atomic<int32_t> answer{1};
  std::atomic<int> asked{0};
};

// Text messages as "user:<src>:<id>:<text>" / "group:<src>:<id>:<text>".
class TextRecorder : public nerova::IKvpTMsgListener, public EventLog {
 public:
  void OnUserMsg(const char* src, uint32_t msgId, const char* text) override {
    Add(std::string("user:") + (src ? src : "(null)") + ":" + std::to_string(msgId) + ":" + (text ? text : "(null)"));
  }
  void OnGroupMsg(const char* src, uint32_t msgId, const char* text) override {
    Add(std::string("group:") + (src ? src : "(null)") + ":" + std::to_string(msgId) + ":" + (text ? text : "(null)"));
  }
};

// One client: an OnlineManager on the shared framework, as the conference
// core creates and initialises it, with recorders on its notify interfaces.
class PlatformClient {
 public:
  PlatformClient(IComponentFactory* factory, IUnknown* webRequest, uint32_t userId, std::string device)
      : userId_(userId), device_(std::move(device)) {
    HRESULT hr = E_FAIL;
    unknown_ = OnlineManager::CreateInstance(nullptr, factory, &hr);
    if (unknown_ == nullptr || hr != S_OK) return;
    unknown_->NonDelegatingAddRef();
    void* out = nullptr;
    if (unknown_->NonDelegatingQueryInterface(IID_IOnlineManager, &out) != S_OK) return;
    manager_ = static_cast<IOnlineManager*>(out);
    if (manager_->Initialize(webRequest) != S_OK) return;
    if (manager_->GetPaasOnline(&paas_) != S_OK || paas_ == nullptr) return;
    if (paas_->GetUserOnline(&presence_) != S_OK || presence_ == nullptr) return;
    if (paas_->GetMeetingTunnel(&tunnel_) != S_OK || tunnel_ == nullptr) return;
    if (manager_->GetMeetingTunnel(kTunnelGateway, &gateway_) != S_OK || gateway_ == nullptr) return;
    // The platform tunnel stays the chosen one unless a test picks the gateway.
    IMeetingTunnel* chosen = nullptr;
    if (manager_->GetMeetingTunnel(kTunnelPlatform, &chosen) != S_OK) return;
    paas_->AddNotify(&paasNotify);
    paas_->SetReconnectionStrategy(&strategy);
    presence_->AddNotify(&userNotify);
    tunnel_->AddNotify(&tunnelNotify);
    gateway_->AddNotify(&gatewayNotify);
    ok_ = true;
  }
  ~PlatformClient() { Destroy(); }
  PlatformClient(const PlatformClient&) = delete;
  PlatformClient& operator=(const PlatformClient&) = delete;

  // The application id the client logs in with.
  std::string appId = kAppId;

  bool ok() const { return ok_; }
  uint32_t userId() const { return userId_; }
  std::string user() const { return std::to_string(userId_); }
  IOnlineManager* manager() { return manager_; }
  IPaasOnline* paas() { return paas_; }
  IUserOnline* presence() { return presence_; }
  IMeetingTunnel* tunnel() { return tunnel_; }
  IMeetingTunnel* gateway() { return gateway_; }

  PaasLoginParam Params(const std::string& serverAddr) const {
    PaasLoginParam p;
    p.userId = userId_;
    p.companyId = 77;
    p.bRegisterUser = true;
    p.mutexTerminal = "pc";
    p.terminalType = 1;
    p.deviceId = device_;
    p.appId = appId;
    p.token = "tok-" + user();
    p.serverAddrLink = serverAddr;
    return p;
  }

  // The connection the chosen tunnel runs on.
  nerova::IKvpConnection* Connection() {
    nerova::IKvpConnection* connection = nullptr;
    if (manager_ == nullptr || manager_->GetKvpConnectionForAVMP(&connection) != S_OK) return nullptr;
    return connection;
  }
  // The text-message business of the chosen tunnel's connection, with
  // textNotify listening.
  nerova::IKvpTMsg* Text() {
    nerova::IKvpConnection* connection = Connection();
    void* out = nullptr;
    if (connection == nullptr || connection->QueryBusiness(nerova::IID_IKvpTMsg, &out) != S_OK) return nullptr;
    auto* text = static_cast<nerova::IKvpTMsg*>(out);
    text->AddListener(&textNotify);
    return text;
  }

  // Logs in and waits for the result; true when online.
  bool LogIn(const std::string& serverAddr, bool force = false) {
    if (!paas_->Login(Params(serverAddr), force)) return false;
    return WaitUntil([&] { return paasNotify.Has("online") || HasOffline(); }, kBound) && paasNotify.Has("online");
  }
  bool HasOffline() {
    for (const std::string& e : paasNotify.Events())
      if (e.rfind("offline:", 0) == 0) return true;
    return false;
  }
  bool WaitPaas(const std::string& event) { return WaitUntil([&] { return paasNotify.Has(event); }, kBound); }
  bool WaitUser(const std::string& event) { return WaitUntil([&] { return userNotify.Has(event); }, kBound); }
  bool WaitTunnel(const std::string& event) { return WaitUntil([&] { return tunnelNotify.Has(event); }, kBound); }

  // This user's record in the presence table.
  UserOnlineInfo Status(uint32_t userId) {
    UserOnlineInfo out;
    presence_->QueryUserStatus({userId}, [&](const UserOnlineInfo& info) { out = info; });
    return out;
  }

  // Destroy as the conference core does: Destroy, then release.
  void Destroy() {
    if (manager_ != nullptr) {
      manager_->Destroy();
      manager_->Release();
      manager_ = nullptr;
    }
    if (unknown_ != nullptr) {
      unknown_->NonDelegatingRelease();
      unknown_ = nullptr;
    }
    paas_ = nullptr;
    presence_ = nullptr;
    tunnel_ = nullptr;
    gateway_ = nullptr;
  }

  PaasRecorder paasNotify;
  UserRecorder userNotify;
  TunnelRecorder tunnelNotify;
  TunnelRecorder gatewayNotify;
  TextRecorder textNotify;
  CountingStrategy strategy;

 private:
  uint32_t userId_;
  std::string device_;
  bool ok_ = false;
  FRAMEWORKSDK::INonDelegatingUnknown* unknown_ = nullptr;
  IOnlineManager* manager_ = nullptr;
  IPaasOnline* paas_ = nullptr;
  IUserOnline* presence_ = nullptr;
  IMeetingTunnel* tunnel_ = nullptr;
  IMeetingTunnel* gateway_ = nullptr;
};

// Threads of this process now.
inline size_t ProcessThreads() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

inline uint32_t ExecutorSessions() {
  auto& center = wmultiavmp::CSessionExecutorCenter::GetInstance();
  uint32_t n = 0;
  for (uint32_t i = 1; i <= 2; ++i)
    if (center.GetThread(i)) n += center.GetThread(i)->SessionCount();
  return n;
}

class PlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring wide(home_.path().begin(), home_.path().end());
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, wide.c_str(), &factory_));
    void* out = nullptr;
    ASSERT_EQ(S_OK, factory_->QueryInterface(IID_IConfigCenter, &out));
    config_ = static_cast<IConfigCenter*>(out);
    config_->Set(kTickMsSetting, TickMs());

    std::string error;
    ASSERT_TRUE(web_.Start(&error)) << error;
    accessPoint_.Install(&web_);
    out = nullptr;
    ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_WebRequest, webrequest::IID_IWebRequest, nullptr, &out));
    webRequest_ = static_cast<webrequest::IWebRequest*>(out);
    ASSERT_EQ(S_OK, webRequest_->Init(nullptr));
    webrequest::WebRequestSettings settings;
    settings.caFile = web_.CaFile();
    webRequest_->SetSettings(settings);

    server_ = std::make_unique<servers::platform::PlatformServer>(factory_);
    ASSERT_TRUE(server_->Start(ServerOptions()));
    accessPoint_.SetAddress(kAppId, server_->AddrLink());
  }

  void TearDown() override {
    clients_.clear();
    if (server_) server_->Stop();
    server_.reset();
    web_.Stop();
    if (webRequest_ != nullptr) {
      webRequest_->Uninit();
      webRequest_->Release();
      webRequest_ = nullptr;
    }
    if (capturing_) wmultiavmp::g_avNetLog = savedAvLog_;
    if (config_ != nullptr) config_->Release();
    config_ = nullptr;
    // The executor threads hold the framework's session manager.
    wmultiavmp::CSessionExecutorCenter::GetInstance().Uninitialize();
    if (factory_ != nullptr) {
      EXPECT_EQ(S_OK, ReleaseFrameWork());
    }
  }

  // The connection's tick period (ms) for the clients of the test.
  virtual const char* TickMs() { return "10"; }
  virtual servers::platform::PlatformServer::Options ServerOptions() {
    servers::platform::PlatformServer::Options options;
    options.pageSize = 3;
    return options;
  }

  // A client with an account at the platform.
  PlatformClient* NewClient(uint32_t userId, const std::string& device = "") {
    server_->AddAccount(std::to_string(userId), kAppId, "tok-" + std::to_string(userId));
    clients_.push_back(std::make_unique<PlatformClient>(factory_, static_cast<IUnknown*>(webRequest_), userId,
                                                        device.empty() ? "dev-" + std::to_string(userId) : device));
    // A client that could not be set up ends the test (gtest reports the
    // exception as its failure).
    if (!clients_.back()->ok()) throw std::runtime_error("client " + std::to_string(userId) + " not set up");
    return clients_.back().get();
  }

  // The media transport's log ("QvAVNet", where the connection logs) from
  // now on goes to log_ (the module set it up when the first connection was
  // created).
  void CaptureConnectionLog() {
    if (capturing_) return;
    savedAvLog_ = wmultiavmp::g_avNetLog;
    avLog_.level = 0;
    wmultiavmp::g_avNetLog = ModuleLogHandle(&avLog_, 1);
    capturing_ = true;
  }
  // The connection's status changes logged so far, as "old>new".
  Strings StatusChanges() {
    Strings out;
    const std::string mark = "ChangeToStatus old status: ";
    Strings lines;
    {
      std::lock_guard<std::mutex> hold(avLog_.mu);
      lines = avLog_.lines;
    }
    for (const std::string& line : lines) {
      const size_t at = line.find(mark);
      if (at == std::string::npos) continue;
      const size_t from = at + mark.size();
      const size_t comma = line.find(", new status: ", from);
      if (comma == std::string::npos) continue;
      std::string to = line.substr(comma + 14);
      while (!to.empty() && (to.back() == '\n' || to.back() == '.')) to.pop_back();
      out.push_back(line.substr(from, comma - from) + ">" + to);
    }
    return out;
  }

  // Texts the server received from a user with this command id, in order
  // (all users' for an empty user). A login request comes before its
  // session has a user: it counts by the user id it names.
  Strings ReceivedTexts(int id, const std::string& user) {
    Strings out;
    for (const servers::platform::PlatformServer::Record& r : server_->Received(id)) {
      const bool mine = r.userId == user ||
                        (r.userId.empty() && r.text.find("\"user_id\":\"" + user + "\"") != std::string::npos);
      if (user.empty() || mine) out.push_back(r.text);
    }
    return out;
  }

  std::string AccessUrl() const { return web_.BaseUrl() + "/access"; }

  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  IConfigCenter* config_ = nullptr;
  servers::webapi::WebApiServer web_;
  servers::webapi::AccessPointEndpoint accessPoint_{"/access"};
  webrequest::IWebRequest* webRequest_ = nullptr;
  std::unique_ptr<servers::platform::PlatformServer> server_;
  std::vector<std::unique_ptr<PlatformClient>> clients_;
  testing_support::CapturingLog avLog_;
  ModuleLogHandle savedAvLog_;
  bool capturing_ = false;
};

}  // namespace onlinemanager::e2e
