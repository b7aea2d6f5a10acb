#pragma once
// The web client against the HTTPS test server: a fresh documents folder,
// the server with its OAuth endpoint and one route per interface key
// ("/k/<KEY>"), the real web request component trusting the server's CA, and
// the front manager initialised on a "meetingMgrCfg.xml" that names them.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "meetingmanager/meetingfrontmanager.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "platform/mainloop.h"
#include "testing/temphome.h"
#include "testing/testwebrequest.h"
#include "servers/webapi/webapiserver.h"
#include "webrequest/webrequest.h"

namespace meetingmanager {

inline const char* const kAllKeys[] = {
    INTERFACE_QUERY_MOBILECODE, INTERFACE_CHECK_MOBILECODE, INTERFACE_QUERY_DEMO,
    INTERFACE_CREATE_USER, INTERFACE_CREATE_USER_V2, INTERFACE_CREATE_BINDINFO,
    INTERFACE_REMOVE_BINDINFO, INTERFACE_QUERY_BINDINFO, INTERFACE_QUERY_USERLEVEL,
    INTERFACE_QUERY_REMINDMESSAGE, INTERFACE_QUERY_USERINFO, INTERFACE_EDIT_USERINFO,
    INTERFACE_QUERY_ALLMEETINGROOM, INTERFACE_QUERY_ALLMANAGERMEEINGROOM, INTERFACE_CREATE_MEETINGROOM,
    INTERFACE_EDIT_MEETINGROOM, INTERFACE_REMOVE_MEETINGROOM, INTERFACE_QUERY_MEETINGROOMINFO,
    INTERFACE_QUERY_MEETINGROOMINFO_NEW, INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO,
    INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO, INTERFACE_INSTANT_MEETING, INTERFACE_ADD_INSTANT_MEETING_USER,
    INTERFACE_QUERY_COMPANY_USERS, INTERFACE_QUERY_COMPANY_DEPARTMENTS, INTERFACE_QUERY_DEPARTMENTS_USERS,
    INTERFACE_GROUPS,
};

// The user's password holds every character a form could mangle.
inline const std::string kUser = "ann";
inline const std::string kPassword = "p&w=1+2 %密";
// Base64 of "korvana-client:korvana-secret", the test server's client.
inline const std::string kBasic = "Basic a29ydmFuYS1jbGllbnQ6a29ydmFuYS1zZWNyZXQ=";

// The server path of an interface key.
inline std::string Path(const char* key) { return std::string("/k/") + key; }

class WebClientFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kLoadedRequestTimeOutMs = 60000;

  void SetUp() override {
    // The test server answers through OpenSSL, whose writes to a connection
    // the client has already dropped (a test ending with requests in flight)
    // would otherwise end the test program.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    oauth_.Install(&server_);
    oauth_.AddUser(kUser, kPassword);
    server_.RoutePrefix("*", "/k/", [this](const servers::webapi::Request& r) { return Answer(r); });

    std::string xml = "<root><OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret</OauthSecret>"
                      "<ChannelCoding>chan</ChannelCoding><OauthUrl><Url key=\"OAUTH_GET_TOKEN\">" +
                      server_.BaseUrl() + "/oauth/token</Url></OauthUrl><InterfaceUrl>";
    for (const char* key : kAllKeys) {
      xml += std::string("<Url key=\"") + key + "\">" + server_.BaseUrl() + "/k/" + key + "</Url>";
    }
    xml += "</InterfaceUrl><Language><LanguageItem id=\"1033\" name=\"en-us\"/>"
           "<LanguageItem id=\"2052\" name=\"zh-cn\"/></Language></root>";
    configPath_ = home_.path() + "meetingMgrCfg.xml";
    ASSERT_TRUE(testing_support::WriteFile(configPath_, xml));
    // The process-wide request time-out: a loaded machine's TLS exchange with
    // the test server may take longer than the product's 5 seconds, and a
    // request timed out is sent again (a GET) or fails (a sign-in); a test
    // of the time-out sets its own.
    CMeetingMgrDataContainer::GetInstance().SetTimeOutMs(kLoadedRequestTimeOutMs);

    ASSERT_TRUE(webRequest_.Start(server_.CaFile()));
    web_ = webRequest_.get();
    ASSERT_TRUE(front_.Init(web_, configPath_, 1033));
  }

  void TearDown() override {
    // The token lives in the process-wide container, as in the app, which
    // signs out before the next user signs in: do the same, so that the next
    // test starts signed out.
    front_.Logout();
    front_.Exit();
    webRequest_.Stop();
    web_ = nullptr;
    server_.Stop();
    // A time-out a test set must not outlive it: the next test of the
    // process would run with it.
    CMeetingMgrDataContainer::GetInstance().SetTimeOutMs(kDefaultRequestTimeOutSeconds * 1000);
    // Deliveries of the test still queued are dropped with their tasks gone.
    platform::MainLoop::Main().RunOnce();
  }

  // The server's answer to a request on "/k/...": a handler the test set for
  // that path, else the bearer check (for bearer requests) and then reply_.
  servers::webapi::Reply Answer(const servers::webapi::Request& r) {
    servers::webapi::Handler custom;
    std::string body;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = handlers_.find(r.path);
      if (it != handlers_.end()) custom = it->second;
      body = reply_;
    }
    if (custom) return custom(r);
    auto auth = r.Header("Authorization");
    if (auth && auth->rfind("bearer ", 0) == 0) {
      if (auto refused = oauth_.CheckBearer(r)) return *refused;
    }
    return servers::webapi::Reply::Json(body);
  }
  void SetReply(std::string body) {
    std::lock_guard<std::mutex> g(mu_);
    reply_ = std::move(body);
  }
  void SetHandler(const std::string& path, servers::webapi::Handler h) {
    std::lock_guard<std::mutex> g(mu_);
    handlers_[path] = std::move(h);
  }

  static bool Pump(const std::function<bool()>& pred, uint32_t ms = 30000) {
    return platform::MainLoop::Main().RunUntil(pred, ms);
  }

  // Signs in with the password grant; answers the callback's ok.
  bool SignIn(const std::string& password = kPassword) {
    RequestContent c;
    FormatAccessUserBody(c, "password", kUser, password);
    int calls = 0;
    bool ok = false;
    EXPECT_NE(front_.AccessUser(c, [&](unsigned, bool r) { ++calls, ok = r; }), 0u);
    EXPECT_TRUE(Pump([&] { return calls > 0; }));
    return ok;
  }

  testing_support::TempHome home_;
  // The endpoint outlives the server, whose threads call it until it stops.
  servers::webapi::OAuthEndpoint oauth_;
  servers::webapi::WebApiServer server_;
  testing_support::TestWebRequest webRequest_;
  webrequest::IWebRequest* web_ = nullptr;
  CMeetingFrontManager front_;
  std::string configPath_;
  std::mutex mu_;
  // Readable as every record; the demo room's reply in full.
  std::string reply_ = R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":7,"password":"pw"}})";
  std::map<std::string, servers::webapi::Handler> handlers_;
};

}  // namespace meetingmanager
