// The HTTP helper on the real web request component against the HTTPS test
// server over loopback: bodies, failures taken as no body, cancel, a late
// reply that must not answer the next request, and waits that always end.
#include "onlinemanager/httphelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "fakeplatform.h"
#include "onlinemanager/onlinelog.h"
#include "onlinemanager/onlinemanagerimp.h"
#include "testing/capturinglog.h"
#include "testing/oneservicefactory.h"
#include "testing/temphome.h"
#include "servers/webapi/webapiserver.h"
#include "webrequest/webrequest.h"
#include "webrequest/webrequestmodule.h"

namespace onlinemanager {
namespace {

using testing_support::WaitUntil;
using servers::webapi::Misbehaviour;
using servers::webapi::Reply;
using servers::webapi::Request;

// A gate a route handler waits at until the test opens it (bounded).
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      open_ = true;
    }
    // Notified after the lock is released, so the woken handler does not run straight into a held
    // mutex.
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before sleeping, so an Open that came first is not missed. After 30
    // seconds the wait ends with the gate still shut, and the handler goes on.
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Each test gets its own server, web request component and helper, so request counts and log texts
// start from nothing.
class HttpHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    HRESULT hr = E_FAIL;
    FRAMEWORKSDK::INonDelegatingUnknown* unknown = webrequest::CreateWebRequest(nullptr, &factory_, &hr);
    ASSERT_EQ(S_OK, hr);
    // Two references are held from here on: this one in webUnknown_, and the one the query below
    // puts in web_. TearDown gives back both.
    unknown->NonDelegatingAddRef();
    webUnknown_ = unknown;
    void* out = nullptr;
    ASSERT_EQ(S_OK, unknown->NonDelegatingQueryInterface(webrequest::IID_IWebRequest, &out));
    web_ = static_cast<webrequest::IWebRequest*>(out);
    ASSERT_EQ(S_OK, web_->Init(nullptr));
    webrequest::WebRequestSettings settings;
    // The server is reached over HTTPS, so the component needs the server's own CA file to accept
    // its certificate.
    settings.caFile = server_.CaFile();
    web_->SetSettings(settings);
    ASSERT_TRUE(helper_.Init(web_));

    log_.level = 0;
    // The log handle is global while log_ dies with the fixture, so the old handle is kept for
    // TearDown to put back.
    savedLog_ = g_onlineManagerLog;
    g_onlineManagerLog = ModuleLogHandle(&log_, 1);
  }
  void TearDown() override {
    // The server goes first: replies it still holds end their requests.
    server_.Stop();
    // TearDown also runs when an assertion in SetUp failed, and then either pointer may still be
    // null.
    if (web_ != nullptr) {
      web_->Uninit();
      web_->Release();
    }
    if (webUnknown_ != nullptr) webUnknown_->NonDelegatingRelease();
    g_onlineManagerLog = savedLog_;
  }

  std::string Url(const char* path) const { return server_.BaseUrl() + path; }

  // Declared first, so it is built before the server and the component and destroyed after them.
  testing_support::TempHome home_;
  servers::webapi::WebApiServer server_;
  // The web request component needs a framework to be created; it asks it
  // for nothing else.
  testing_support::OneServiceFactory factory_;
  FRAMEWORKSDK::INonDelegatingUnknown* webUnknown_ = nullptr;
  webrequest::IWebRequest* web_ = nullptr;
  testing_support::CapturingLog log_;
  ModuleLogHandle savedLog_;
  HttpHelper helper_;
};

constexpr const char* kAccessReply = R"({"code":0,"result":"TCP:10.0.0.1:8000;"})";

// An empty body and each failure give the same empty text, so a caller of Get cannot tell them
// apart by the result.
TEST_F(HttpHelperTest, BodyOrNothingByWhatTheServerAnswers) {
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;
  };
  Reply serverError = Reply::Json(R"({"code":1,"message":"broken"})", 500);
  Reply notFound = Reply::Json(R"({"code":404})", 404);
  Reply empty = Reply::Json("");
  Reply closed;
  closed.misbehave = Misbehaviour::kClose;
  Reply garbage;
  garbage.misbehave = Misbehaviour::kGarbage;
  const std::vector<Case> cases = {
      {"body", Reply::Json(kAccessReply), kAccessReply},
      {"empty body", empty, ""},
      {"status 500 with a body", serverError, ""},
      {"status 404", notFound, ""},
      {"connection closed", closed, ""},
      {"not HTTP", garbage, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = c.reply;
    // The same path is routed again for each case, so the newest handler has to replace the one
    // before.
    server_.Route("GET", "/query", [reply](const Request&) { return reply; });
    EXPECT_EQ(c.expected, helper_.Get(Url("/query").c_str()));
  }
}

TEST_F(HttpHelperTest, SchemeInCapitalsIsAnHttpAddressToo) {
  server_.Route("GET", "/query", [](const Request&) { return Reply::Json(R"({"code":0})"); });
  std::string url = Url("/query");
  ASSERT_EQ(0u, url.rfind("https://", 0));
  // Only the five letters of the scheme change; the assertion above makes sure that they are what
  // stands there.
  url.replace(0, 5, "HTTPS");
  EXPECT_EQ(R"({"code":0})", helper_.Get(url.c_str()));
}

TEST_F(HttpHelperTest, PostSendsTheBodyAndGetsTheReply) {
  server_.Route("POST", "/ap", [](const Request& r) { return Reply::Json("{\"echo\":\"" + r.body + "\"}"); });
  EXPECT_EQ(R"({"echo":"appType=3&ver=0.0.2"})", helper_.Post(Url("/ap").c_str(), "appType=3&ver=0.0.2"));
  // Asserted rather than expected, because back() on an empty list would be undefined.
  ASSERT_EQ(1, server_.CountOf("POST", "/ap"));
  EXPECT_EQ("appType=3&ver=0.0.2", server_.Received().back().body);
}

TEST_F(HttpHelperTest, CancelEndsTheWaitingRequestAtOnce) {
  HttpHelperSettings settings;
  settings.waitLimitMs = 10 * 60 * 1000;  // only Cancel can end this wait in time
  helper_.SetSettings(settings);
  Reply silent;
  silent.misbehave = Misbehaviour::kNoReply;
  server_.Route("GET", "/silent", [silent](const Request&) { return silent; });

  auto waiting = std::async(std::launch::async, [&] { return helper_.Get(Url("/silent").c_str()); });
  // The request must have reached the server before the cancel. A cancel with nothing waiting has
  // no effect, and the Get would then sit out its ten minutes.
  ASSERT_TRUE(server_.WaitForRequests(1, 30000));
  // The text is not the address being fetched, yet the request ends: Cancel does not pick a
  // request by address.
  EXPECT_EQ(0, helper_.Cancel("any address"));
  // Thirty seconds against a limit of ten minutes shows that the cancel ended the wait. Should
  // this fail, the future's destructor still blocks until the Get returns.
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ("", waiting.get());
  EXPECT_TRUE(log_.Contains("WaitResponse, msg_id=3."));
}

TEST_F(HttpHelperTest, CancelWithNothingWaitingDoesNotEndTheNextRequest) {
  // If the helper remembered this cancel, the Get below would return an empty text.
  helper_.Cancel(nullptr);
  server_.Route("GET", "/query", [](const Request&) { return Reply::Json(R"({"code":0})"); });
  EXPECT_EQ(R"({"code":0})", helper_.Get(Url("/query").c_str()));
}

TEST_F(HttpHelperTest, LateReplyOfACancelledRequestDoesNotAnswerTheNext) {
  Gate releaseFirst;
  server_.Route("GET", "/first", [&](const Request&) {
    releaseFirst.Wait();
    return Reply::Json(R"({"which":"first"})");
  });
  auto first = std::async(std::launch::async, [&] { return helper_.Get(Url("/first").c_str()); });
  ASSERT_TRUE(server_.WaitForRequests(1, 30000));
  // The first handler is still held at the gate here, so its reply is certain to come after its
  // request was given up.
  helper_.Cancel(nullptr);
  ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ("", first.get());

  // The second request's reply is held until the first reply has reached
  // the helper while the second waits.
  server_.Route("GET", "/second", [&](const Request&) {
    // Opening the gate from the second handler makes sure that the second request is under way
    // when the first reply arrives. Opened any earlier, the late reply could arrive with no
    // request waiting, and the test would prove less.
    releaseFirst.Open();
    // Holding back the second reply until the log shows the drop fixes the order: late reply
    // first, right reply second.
    WaitUntil([&] { return log_.Contains("ended after its wait, dropped"); }, std::chrono::seconds(30));
    return Reply::Json(R"({"which":"second"})");
  });
  EXPECT_EQ(R"({"which":"second"})", helper_.Get(Url("/second").c_str()));
  EXPECT_TRUE(log_.Contains("ended after its wait, dropped"));
}

TEST_F(HttpHelperTest, RequestRefusedByTheComponentReturnsAtOnce) {
  HttpHelperSettings settings;
  // Ten minutes, so a helper that waited for a completion after a refusal would miss the 30
  // seconds allowed below.
  settings.waitLimitMs = 10 * 60 * 1000;
  helper_.SetSettings(settings);
  // The component refuses what is not an http(s) address, and everything
  // once stopped; no completion follows either refusal.
  auto refused = std::async(std::launch::async, [&] {
    std::string a = helper_.Get("ftp://127.0.0.1/x");
    // TearDown stops the component again, so Uninit has to bear a second call.
    web_->Uninit();
    std::string b = helper_.Post(Url("/ap").c_str(), "x=1");
    // Joined, so the result is empty only if both requests returned nothing.
    return a + b;
  });
  ASSERT_EQ(std::future_status::ready, refused.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ("", refused.get());
  // One line for the ftp address and one for the post after the stop.
  EXPECT_EQ(2, log_.Count("WaitResponse, request not started."));
}

TEST_F(HttpHelperTest, RequestWhoseOutcomeNeverComesEndsAtTheWaitLimit) {
  HttpHelperSettings settings;
  settings.waitLimitMs = 300;
  helper_.SetSettings(settings);
  Reply silent;
  silent.misbehave = Misbehaviour::kNoReply;
  server_.Route("GET", "/silent", [silent](const Request&) { return silent; });
  auto waiting = std::async(std::launch::async, [&] { return helper_.Get(Url("/silent").c_str()); });
  // Stopping before the request has started would get it refused, as in the test above, and the
  // wait limit would not be reached.
  ASSERT_TRUE(server_.WaitForRequests(1, 30000));
  // Stopping the component drops the request without a completion.
  web_->Uninit();
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ("", waiting.get());
  // A cancelled wait logs 3 here and one that ran out logs 4, so the number shows which of the two
  // ended it.
  EXPECT_TRUE(log_.Contains("WaitResponse, msg_id=4."));
}

TEST_F(HttpHelperTest, InitRefusesWhatIsNotAWebRequestComponent) {
  HttpHelper helper;
  EXPECT_FALSE(helper.Init(nullptr));
  // The factory is a live object but no web request component, so a check for null alone would not
  // be enough.
  EXPECT_FALSE(helper.Init(&factory_));
  EXPECT_EQ("", helper.Get(Url("/query").c_str()));  // no component: nothing sent
  EXPECT_EQ(0, server_.counters().requests);
}

// The online manager builds the helper from the web request component it is
// initialised with and hands it to the platform connection with an HTTPS
// login address; the connection's access-point query then goes through it.
TEST_F(HttpHelperTest, PlatformLoginHandsTheConnectionAWorkingHelper) {
  servers::webapi::AccessPointEndpoint accessPoint("/access");
  accessPoint.Install(&server_);
  // The endpoint now answers queries for app-1 with this address, the one expected in the reply
  // further down.
  accessPoint.SetAddress("app-1", "TCP:127.0.0.1:9000;");

  testfakes::FakeFactory factory;
  HRESULT hr = E_FAIL;
  FRAMEWORKSDK::INonDelegatingUnknown* unknown = OnlineManager::CreateInstance(nullptr, &factory, &hr);
  ASSERT_EQ(S_OK, hr);
  unknown->NonDelegatingAddRef();
  auto* manager = static_cast<OnlineManager*>(unknown);
  ASSERT_EQ(S_OK, manager->Initialize(webUnknown_));
  IPaasOnline* paas = nullptr;
  ASSERT_EQ(S_OK, manager->GetPaasOnline(&paas));

  PaasLoginParam param;
  param.userId = 9;
  param.companyId = 77;
  param.appId = "app-1";
  param.token = "t";
  param.serverAddrLink = Url("/access");
  // The login must reach the connection before this call returns, because the recorded logins are
  // read straight after it.
  ASSERT_TRUE(paas->Login(param, false));
  ASSERT_EQ(1u, factory.created[0]->Logins().size());
  nerova::IKvpHttpClient* client = factory.created[0]->Logins()[0].httpClient;
  ASSERT_NE(nullptr, client);
  // The fake connection makes no query of its own, so the test writes one with the login's values:
  // appId=app-1, uid=9 and comid=77.
  const std::string query = Url("/access") + "?appType=3&ver=0.0.2&os=ios&appId=app-1&uid=9&comid=77";
  EXPECT_EQ(R"({"code":0,"result":"TCP:127.0.0.1:9000;"})", client->Get(query.c_str()));
  EXPECT_EQ(1, accessPoint.queries());

  manager->Destroy();
  unknown->NonDelegatingRelease();
  // Zero shows that the manager gave back each connection it had created. The factory is a local
  // that is still alive at this point, as the counter requires.
  EXPECT_EQ(0, factory.alive.load());
}

}  // namespace
}  // namespace onlinemanager
