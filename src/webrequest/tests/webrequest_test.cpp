// The web request component against the HTTPS test server over loopback:
// certificate checks, methods and parameters as the server decodes them,
// headers, replies, transport failures and retries, the three ways of
// delivering an outcome, request ids past 16 bits, the proxy, host
// resolution, and Uninit with requests in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "framework/componentids.h"
#include "framework/logwriters.h"
#include "framework/wnotify.h"
#include "engine/frameworkobject.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "servers/webapi/webapiserver.h"
#include "webrequest/webrequest.h"
#include "webrequest/webrequestmodule.h"

namespace {

using servers::webapi::Misbehaviour;
using servers::webapi::Reply;
using servers::webapi::Request;
using servers::webapi::ServerOptions;
using servers::webapi::WebApiServer;
using webrequest::IWebRequest;
using webrequest::ParamFormat;
using webrequest::RequestParam;
using webrequest::RequestType;
using testing_support::WaitUntil;

// What one request delivered, in order.
struct Event {
  char kind;  // 'H' header, 'D' data, 'C' completion
  // Set for completions; header and data events carry 0.
  uint32_t code;
  std::string text;
  std::thread::id thread;
};

// Files notifications by request id. Requests deliver on threads of their own while the test
// thread waits and reads, so events_ is touched only under mutex_, and one Recorder can serve
// several requests at once.
class Recorder : public webrequest::IRespondNotify {
 public:
  // The text is copied during the call, so later checks do not depend on how long the component
  // keeps its buffer.
  void OnRespondHeader(uint32_t id, const char* header, uint32_t length) override {
    Add(id, {'H', 0, std::string(header, length), std::this_thread::get_id()});
  }
  void OnRespondData(uint32_t id, const char* data, uint32_t length) override {
    Add(id, {'D', 0, std::string(data, length), std::this_thread::get_id()});
  }
  void OnCompleteRespond(uint32_t id, uint32_t code, const char* data, uint32_t length) override {
    // A std::string must not be built from a null pointer, so a completion without text reads from
    // an empty literal; this relies on length being 0 in that case.
    Add(id, {'C', code, std::string(data ? data : "", length), std::this_thread::get_id()});
  }
  // Waits until the id's last event is a completion, for 30 seconds at most. find is used rather
  // than operator[] because the id may have no events yet, and looking should not create an entry.
  bool WaitComplete(uint32_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      auto it = events_.find(id);
      return it != events_.end() && !it->second.empty() && it->second.back().kind == 'C';
    });
  }
  // Returns a copy made under the lock, so the caller can walk it while other requests still add
  // events. An id without events yields an empty list.
  std::vector<Event> EventsOf(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_[id];
  }
  // Waits first, then picks the first completion. If none arrives the test is marked as failed
  // here, and the '?' event with code 0xFFFFFFFF lets the caller go on without a check of its own.
  Event Completion(uint32_t id) {
    EXPECT_TRUE(WaitComplete(id)) << "request " << id << " never completed";
    for (const Event& e : EventsOf(id)) {
      if (e.kind == 'C') return e;
    }
    return {'?', 0xFFFFFFFF, "", {}};
  }
  // Does not wait, so it belongs after Completion: the header is delivered before the completion.
  // Returns an empty text when no header came, for which HttpStatusOf gives 0.
  std::string HeaderOf(uint32_t id) {
    for (const Event& e : EventsOf(id)) {
      if (e.kind == 'H') return e.text;
    }
    return "";
  }
  // Counts over every id, so an event filed under an unexpected id shows up in the total.
  size_t TotalEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& [id, list] : events_) n += list.size();
    return n;
  }

 private:
  void Add(uint32_t id, Event e) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_[id].push_back(std::move(e));
    }
    // Notifying after the lock is released lets the woken thread take mutex_ at once.
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<uint32_t, std::vector<Event>> events_;
};

// The component as the engine creates it, through the framework.
class WebRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widens byte by byte, which holds as long as the path is plain ASCII.
    const std::wstring wide(home_.path().begin(), home_.path().end());
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, wide.c_str(), &factory_));
    void* out = nullptr;
    // The reference received here belongs to the fixture; TearDown gives it back with Release.
    ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_WebRequest, webrequest::IID_IWebRequest, nullptr, &out));
    web_ = static_cast<IWebRequest*>(out);
    ASSERT_NE(nullptr, web_);
    // No default notify: AsynRequestEx starts nothing until a test calls Init again with one.
    ASSERT_EQ(S_OK, web_->Init(nullptr));
  }
  // The order matters. Uninit ends the requests still running, so none can reach recorder_ while
  // the fixture is destroyed; the component goes before the framework that created it. A test that
  // has already released web_ or the framework sets the pointer to null, and that step is skipped
  // here.
  void TearDown() override {
    if (web_) {
      web_->Uninit();
      web_->Release();
    }
    servers_.clear();
    if (factory_) ReleaseFrameWork();
  }

  // The fixture owns the server, and the returned pointer is good until TearDown. Growing servers_
  // moves the unique_ptrs but not the servers, so pointers from earlier calls stay valid.
  WebApiServer* StartServer(ServerOptions options = {}) {
    auto server = std::make_unique<WebApiServer>(std::move(options));
    std::string error;
    EXPECT_TRUE(server->Start(&error)) << error;
    servers_.push_back(std::move(server));
    return servers_.back().get();
  }
  // A server whose CA the component trusts.
  WebApiServer* StartTrusted() {
    WebApiServer* server = StartServer();
    webrequest::WebRequestSettings settings;
    settings.caFile = server->CaFile();
    web_->SetSettings(settings);
    return server;
  }
  // The parameters must be encoded already, since DoRequest passes them on unchanged. The time-out
  // holds for one attempt: a GET tried four times spends up to 4 x 5000 ms = 20 seconds in
  // transfers, which fits into the Recorder's 30.
  static RequestParam Param(RequestType type, std::string url, std::string params = "",
                            ParamFormat format = ParamFormat::kForm) {
    RequestParam p;
    p.type = type;
    p.url = std::move(url);
    p.params = std::move(params);
    p.paramFormat = format;
    p.timeOutMs = 5000;
    return p;
  }

  // Its path goes to InitFrameWork, and the logs are written beneath it. Each test has its own, so
  // a search for log files finds those of one test.
  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  IWebRequest* web_ = nullptr;
  std::vector<std::unique_ptr<WebApiServer>> servers_;
  // Outlives the requests because TearDown runs Uninit before the members are destroyed.
  Recorder recorder_;
};

// The body ends in '}', so the cut after the last brace leaves it unchanged and tests can compare
// the whole text.
Reply Ok(const Request&) { return Reply::Json(R"({"resCode":1,"resMessage":"ok"})"); }

// Each case has its own server and settings. "another CA" names a CA file that did not sign the
// server's certificate; "another host name" has a good chain and fails on the name alone. libcurl
// reports both as 60, CURLE_PEER_FAILED_VERIFICATION.
TEST_F(WebRequestTest, CertificatesAndHostNamesAreVerified) {
  struct Case {
    const char* name;
    ServerOptions::Cert cert;
    bool trustCa;
    bool succeeds;
  } cases[] = {
      {"trusted CA", ServerOptions::Cert::kValid, true, true},
      {"CA not trusted", ServerOptions::Cert::kValid, false, false},
      {"another CA", ServerOptions::Cert::kOtherCa, true, false},
      {"another host name", ServerOptions::Cert::kOtherHost, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.cert = c.cert;
    WebApiServer* server = StartServer(options);
    server->Route("GET", "/api/ping", Ok);
    webrequest::WebRequestSettings settings;
    if (c.trustCa) settings.caFile = server->CaFile();
    web_->SetSettings(settings);
    const RequestParam p = Param(RequestType::kGet, server->BaseUrl() + "/api/ping");
    const uint32_t id = web_->AsynRequestExNotify(&p, &recorder_);
    ASSERT_NE(0u, id);
    const Event done = recorder_.Completion(id);
    if (c.succeeds) {
      EXPECT_EQ(webrequest::kResultOk, done.code);
      EXPECT_EQ(R"({"resCode":1,"resMessage":"ok"})", done.text);
      EXPECT_EQ(200u, webrequest::HttpStatusOf(recorder_.HeaderOf(id)));
    } else {
      // A clear transport result: libcurl's code and text, no HTTP status
      // made up, and no second attempt at a certificate that cannot pass.
      EXPECT_EQ(60u, done.code) << done.text;
      EXPECT_NE(std::string::npos, done.text.find("certificate")) << done.text;
      EXPECT_EQ("", recorder_.HeaderOf(id));
      // No request but one connection: the handshake broke off before any HTTP was sent, and
      // Deterministic kept the failed GET from being tried again.
      EXPECT_EQ(0, server->counters().requests);
      EXPECT_EQ(1, server->counters().connections);
    }
  }
}

// Values that break a form when they are not encoded once and decoded once.
const std::string kAwkward = "a&b=c+d e%20f/?#\xE4\xBC\x9A\xE8\xAE\xAE";
// 300 + 4 + 296 = 600 bytes with the special characters in the middle, so a value cut at one of
// them or at a smaller buffer size is noticed.
const std::string kLong = std::string(300, 'x') + "&=+ " + std::string(296, 'y');

// The form is encoded once here and sent as it is, so the server must get back exactly the
// original values, whether from the query of a GET or from the body of the other methods.
TEST_F(WebRequestTest, EveryMethodCarriesItsParametersWhole) {
  WebApiServer* server = StartTrusted();
  server->RoutePrefix("*", "/api/", Ok);
  const std::string form = webrequest::EncodeForm({{"password", kAwkward}, {"text", kLong}, {"token", "ab+/=="}});
  struct Case {
    RequestType type;
    const char* method;
    bool inQuery;
  } cases[] = {{RequestType::kGet, "GET", true},
               {RequestType::kPost, "POST", false},
               {RequestType::kPut, "PUT", false},
               {RequestType::kDelete, "DELETE", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Received() keeps the requests of earlier cases as well. Exactly one more than before shows
    // that the request arrived and was not repeated.
    const int before = static_cast<int>(server->Received().size());
    const RequestParam p = Param(c.type, server->BaseUrl() + "/api/room/12", form);
    const uint32_t id = web_->AsynRequestExNotify(&p, &recorder_);
    ASSERT_NE(0u, id);
    EXPECT_EQ(0u, recorder_.Completion(id).code);
    const std::vector<Request> seen = server->Received();
    ASSERT_EQ(before + 1, static_cast<int>(seen.size()));
    const Request& r = seen.back();
    EXPECT_EQ(c.method, r.method);
    EXPECT_EQ("/api/room/12", r.path);
    const servers::webapi::Fields& fields = c.inQuery ? r.queryParams : r.formParams;
    const servers::webapi::Fields expected = {{"password", kAwkward}, {"text", kLong}, {"token", "ab+/=="}};
    EXPECT_EQ(expected, fields);
    // The parameters must travel in one place only: a GET has no body, and the other methods leave
    // the query empty.
    if (c.inQuery) {
      EXPECT_EQ("", r.body);
    } else {
      EXPECT_EQ("", r.query);
      EXPECT_EQ("application/x-www-form-urlencoded", r.contentType);
      EXPECT_EQ(form, r.body);
    }
  }
}

TEST_F(WebRequestTest, JsonParametersGoAsIsWithTheJsonContentType) {
  WebApiServer* server = StartTrusted();
  server->Route("POST", "/api/groups", Ok);
  // The raw literal is split so that kLong lands inside "note". It holds neither quotes nor
  // backslashes, so the JSON stays valid without escaping.
  const std::string json = R"({"name":"a&b=c","users":["u1","u2"],"note":")" + kLong + R"("})";
  // The caller's own content type is replaced, at its place, by the one
  // the parameter format gives.
  webrequest::HeaderList headers{{"Authorization:bearer tok", "Content-Type: application/x-www-form-urlencoded",
                                  "Accept-Language:en"}};
  RequestParam p = Param(RequestType::kPost, server->BaseUrl() + "/api/groups", json, ParamFormat::kJson);
  p.headerList = &headers;
  const uint32_t id = web_->AsynRequestExNotify(&p, &recorder_);
  EXPECT_EQ(0u, recorder_.Completion(id).code);
  const Request r = server->Received().back();
  EXPECT_EQ(json, r.body);
  EXPECT_EQ("application/json", r.contentType);
  ASSERT_TRUE(r.jsonBody);
  EXPECT_EQ("a&b=c", r.Param("name").value_or(""));
  // A member that is an array comes back from Param as its JSON text.
  EXPECT_EQ(R"(["u1","u2"])", r.Param("users").value_or(""));
  EXPECT_EQ(kLong, r.Param("note").value_or(""));
  // Collects the caller's three headers in the order received. Content-Type must stand between the
  // other two, since HeaderLines writes its own line where the caller's stood and not at the end.
  std::vector<std::string> names;
  for (const auto& [n, v] : r.headers) {
    if (n == "Authorization" || n == "Content-Type" || n == "Accept-Language") names.push_back(n);
  }
  EXPECT_EQ((std::vector<std::string>{"Authorization", "Content-Type", "Accept-Language"}), names);
  EXPECT_EQ(1, (int)std::count_if(r.headers.begin(), r.headers.end(),
                                  [](const auto& h) { return h.first == "Content-Type"; }));
}

// HeaderLines drops the empty item, "NoColon" and the item with a line break, each without failing
// the request. The name ends at the first colon, so the further colons in the X-Url value are
// kept.
TEST_F(WebRequestTest, HeadersGoOutWholeAndUnsafeOnesAreDropped) {
  WebApiServer* server = StartTrusted();
  server->Route("GET", "/api/user", Ok);
  const std::string token = std::string(700, 't') + "+/=";
  webrequest::HeaderList headers{{"Authorization:bearer " + token, "X-Url:https://a:b@c", "", "NoColon",
                                  "X-Evil:a\r\nX-Injected: yes", "Accept-Language:"}};
  // These are defaults, not additions: a request with a list of its own gets none of them, which
  // the X-Default check below confirms.
  webrequest::HeaderList defaults{{"X-Default:1"}};
  ASSERT_EQ(S_OK, web_->SetHeaders(&defaults));
  // A null list is refused and leaves the defaults in place; the last request of this test still
  // carries X-Default.
  EXPECT_EQ(E_FAIL, web_->SetHeaders(nullptr));

  RequestParam p = Param(RequestType::kGet, server->BaseUrl() + "/api/user");
  p.headerList = &headers;
  EXPECT_EQ(0u, recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_)).code);
  Request r = server->Received().back();
  EXPECT_EQ("bearer " + token, r.Header("Authorization").value_or(""));
  EXPECT_EQ("https://a:b@c", r.Header("X-Url").value_or(""));
  EXPECT_FALSE(r.Header("X-Evil"));
  EXPECT_FALSE(r.Header("X-Injected"));
  EXPECT_FALSE(r.Header("NoColon"));
  // value_or("absent") tells a header sent with an empty value from one not sent at all. libcurl
  // would leave out "Accept-Language:", so HeaderLines passes "Accept-Language;".
  EXPECT_EQ("", r.Header("Accept-Language").value_or("absent"));
  EXPECT_FALSE(r.Header("X-Default"));

  // Without a list of its own a request gets the default headers.
  p.headerList = nullptr;
  EXPECT_EQ(0u, recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_)).code);
  r = server->Received().back();
  EXPECT_EQ("1", r.Header("X-Default").value_or(""));
}

// The bytes of a request, written out by hand from HTTP/1.1, against what
// the server received.
TEST_F(WebRequestTest, RequestBytesAreAsWrittenByHand) {
  WebApiServer* server = StartTrusted();
  server->RoutePrefix("*", "/", Ok);
  // The port is part of the Host line because it is not the default one for https.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  const std::string json = R"({"groupName":"a&b","userList":[]})";
  // Written out rather than built with EncodeForm, so it checks the encoder too: the password
  // "p&w=1" must become "p%26w%3D1".
  const std::string form = "grant_type=password&username=ann&password=p%26w%3D1";
  // The expected texts follow libcurl's order: Host and its own Accept line, then the caller's
  // headers, then Content-Length. No Expect line may appear, since HeaderLines passes a bare
  // "Expect:", which makes libcurl leave it out.
  struct Case {
    const char* name;
    RequestType type;
    std::string path;
    std::string params;
    ParamFormat format;
    std::vector<std::string> headers;
    std::string expected;
  } cases[] = {
      {"token request", RequestType::kPost, "/oauth/token",
       webrequest::EncodeForm({{"grant_type", "password"}, {"username", "ann"}, {"password", "p&w=1"}}),
       ParamFormat::kForm,
       {"Authorization:Basic a2V5OnNlY3JldA==", "Content-Type: application/x-www-form-urlencoded",
        "Accept-Language:zh_CN"},
       "POST /oauth/token HTTP/1.1\r\n" + host +
           "Accept: */*\r\n"
           "Authorization:Basic a2V5OnNlY3JldA==\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Accept-Language:zh_CN\r\n"
           "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form},
      {"user query", RequestType::kGet, "/api/users", "page=1&name=a%20b", ParamFormat::kForm,
       {"Authorization:bearer t0k", "Content-Type: application/x-www-form-urlencoded", "Accept-Language:en"},
       "GET /api/users?page=1&name=a%20b HTTP/1.1\r\n" + host +
           "Accept: */*\r\n"
           "Authorization:bearer t0k\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Accept-Language:en\r\n\r\n"},
      {"JSON delete", RequestType::kDelete, "/api/groups/5", json, ParamFormat::kJson,
       {"Authorization:bearer t0k", "Content-Type: application/json", "Accept-Language:en"},
       "DELETE /api/groups/5 HTTP/1.1\r\n" + host +
           "Accept: */*\r\n"
           "Authorization:bearer t0k\r\n"
           "Content-Type: application/json\r\n"
           "Accept-Language:en\r\n"
           "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    webrequest::HeaderList headers{c.headers};
    RequestParam p = Param(c.type, server->BaseUrl() + c.path, c.params, c.format);
    p.headerList = &headers;
    EXPECT_EQ(0u, recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_)).code);
    // Compares the raw bytes, so the order of headers, the blanks after colons and the line ends
    // count as well.
    EXPECT_EQ(c.expected, server->Received().back().raw);
  }
}

// A reply with any HTTP status is a success of the transfer: the code is 0 even for 403 and 500,
// and the status is found only in the header text.
TEST_F(WebRequestTest, RepliesAreHandedOnAsTheCallerReadsThem) {
  WebApiServer* server = StartTrusted();
  // The NUL case needs its length given, 7 + 1 + 7 = 15, or the string would end at the NUL;
  // strlen then finds 7 bytes. For the list, the last '}' is at index 7, so 8 characters stay and
  // the ']' goes along with the newline.
  struct Case {
    const char* name;
    Reply reply;
    std::string data;  // what the completion carries
    uint32_t status;
    // With 1 the body is cut after its last '}'; the 0 of the last case skips that cut, and the
    // same list arrives with bracket and newline.
    uint32_t format = 1;  // the request's reply format
  } cases[] = {
      {"JSON with a trailing newline is cut after the brace", Reply::Json("{\"a\":1}\n\n"), "{\"a\":1}", 200},
      {"a body without a brace stays whole", Reply::Json("plain text"), "plain text", 200},
      {"a body ends at its first NUL", Reply::Json(std::string("{\"a\":1}\0{\"b\":2}", 15)), "{\"a\":1}", 200},
      {"an empty body", Reply::Json("", 204), "", 204},
      {"a real 403 is a reply, not a transport failure", Reply::Json("{\"error\":\"invalid_token\"}", 403),
       "{\"error\":\"invalid_token\"}", 403},
      {"a 500 is a reply", Reply::Json("{\"x\":0}", 500), "{\"x\":0}", 500},
      {"a list of objects is cut after its last brace", Reply::Json("[{\"a\":1}]\n"), "[{\"a\":1}", 200},
      {"read whole, the same list stays whole", Reply::Json("[{\"a\":1}]\n"), "[{\"a\":1}]\n", 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler holds c by reference. That works because cases outlives the loop and each
    // request is completed before the next case sets the route again.
    server->Route("GET", "/api/reply", [&](const Request&) { return c.reply; });
    RequestParam p = Param(RequestType::kGet, server->BaseUrl() + "/api/reply");
    p.replyFormat = c.format;
    const uint32_t id = web_->AsynRequestExNotify(&p, &recorder_);
    const Event done = recorder_.Completion(id);
    EXPECT_EQ(0u, done.code);
    EXPECT_EQ(c.data, done.text);
    const std::vector<Event> events = recorder_.EventsOf(id);
    // Header first, data (when there is a body) next, completion last, all
    // on the request's own thread.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ('H', events.front().kind);
    EXPECT_EQ(c.status, webrequest::HttpStatusOf(events.front().text));
    EXPECT_NE(std::string::npos, events.front().text.find("Content-Length:"));
    // Header and completion make 2 events; a body adds a data event between them. DoRequest does
    // not call NotifyData for an empty body.
    EXPECT_EQ(c.data.empty() ? 2u : 3u, events.size());
    if (!c.data.empty()) {
      EXPECT_EQ(c.data, events[1].text);
    }
    for (const Event& e : events) {
      EXPECT_EQ(events.front().thread, e.thread);
      EXPECT_NE(std::this_thread::get_id(), e.thread);
    }
  }
}

// The text must start with "HTTP/", and the status must be exactly three digits ended by a blank
// or a line break: "20", "2000" and "4a3" give 0. So 0 means that no status could be read, as with
// an empty header text.
TEST(HttpStatusOfTest, ReadsAnyVersionAndReason) {
  struct Case {
    const char* text;
    uint32_t status;
  } cases[] = {{"HTTP/1.1 403 Forbidden\r\n", 403}, {"HTTP/2 403\r\n", 403}, {"HTTP/1.0 403 Verboten", 403},
               {"HTTP/1.1 200 OK", 200},           {"HTTP/1.1 20", 0},     {"HTTP/1.1 2000 x", 0},
               {"xHTTP/1.1 403 Forbidden", 0},     {"", 0},                {"HTTP/1.1 4a3 x", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.status, webrequest::HttpStatusOf(c.text)) << c.text;
}

// A blank becomes %20, not '+', and bytes outside ASCII are encoded one by one: E4 BC 9A gives
// %E4%BC%9A. Names are encoded like values, so "b=c" becomes "b%3Dc", and a pair of empty texts
// still leaves its "=".
TEST(FormEncodingTest, EncodesEveryByteButUnreservedOnes) {
  EXPECT_EQ("aZ09-._~%20%26%3D%2B%25%2F%E4%BC%9A", webrequest::UrlEncode("aZ09-._~ &=+%/\xE4\xBC\x9A"));
  EXPECT_EQ("a=1&b%3Dc=%26&=", webrequest::EncodeForm({{"a", "1"}, {"b=c", "&"}, {"", ""}}));
  // The server's decoding is the inverse of ours, '+' included.
  servers::webapi::Fields decoded;
  ASSERT_TRUE(servers::webapi::DecodeForm(webrequest::EncodeForm({{"k", kAwkward}, {"l", kLong}}), &decoded));
  EXPECT_EQ((servers::webapi::Fields{{"k", kAwkward}, {"l", kLong}}), decoded);
}

// Transport failures: the code and text are libcurl's; a GET is tried four
// times, a POST again only when its bytes never left.
TEST_F(WebRequestTest, TransportFailuresAreReportedAsSuch) {
  WebApiServer* server = StartTrusted();
  struct Case {
    const char* name;
    Misbehaviour misbehave;
    RequestType type;
    // 0 stands for any failure, as the garbage case does not fix which code libcurl reports. 18 is
    // CURLE_PARTIAL_FILE, 52 is CURLE_GOT_NOTHING.
    uint32_t code;
    int attempts;
  } cases[] = {
      {"slow GET", Misbehaviour::kSlow, RequestType::kGet, webrequest::kResultTimedOut, 4},
      {"slow POST", Misbehaviour::kSlow, RequestType::kPost, webrequest::kResultTimedOut, 1},
      {"silent PUT", Misbehaviour::kNoReply, RequestType::kPut, webrequest::kResultTimedOut, 1},
      {"truncated GET", Misbehaviour::kTruncated, RequestType::kGet, 18, 4},
      {"truncated DELETE", Misbehaviour::kTruncated, RequestType::kDelete, 18, 1},
      {"closed GET", Misbehaviour::kClose, RequestType::kGet, 52, 4},
      {"closed POST", Misbehaviour::kClose, RequestType::kPost, 52, 1},
      {"garbage POST", Misbehaviour::kGarbage, RequestType::kPost, 0, 1},
  };
  // Gives each case a path of its own, "/api/fail1", "/api/fail2" and so on, so that CountOf below
  // counts the attempts of this case alone.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/api/fail" + std::to_string(++n);
    server->Route("*", path, [&](const Request&) {
      Reply r = Reply::Json(R"({"resCode":1,"resMessage":"a reply that is cut short"})");
      r.misbehave = c.misbehave;
      // Far beyond the 1000 ms time-out of the slow cases, so the reply cannot arrive in time.
      r.delayMs = 20000;
      return r;
    });
    const bool timed = c.misbehave == Misbehaviour::kSlow || c.misbehave == Misbehaviour::kNoReply;
    RequestParam p = Param(c.type, server->BaseUrl() + path, "a=1");
    // Long enough for a handshake on a loaded machine, so that the time-out
    // falls on the reply.
    p.timeOutMs = timed ? 1000 : 5000;
    const uint32_t id = web_->AsynRequestExNotify(&p, &recorder_);
    const Event done = recorder_.Completion(id);
    if (c.code) {
      EXPECT_EQ(c.code, done.code) << done.text;
    } else {
      EXPECT_NE(0u, done.code);
    }
    EXPECT_NE(webrequest::kResultNotSent, done.code);
    EXPECT_FALSE(done.text.empty());
    // Even a truncated reply whose header had arrived shows no header here: DoRequest calls the
    // sink only after curl_easy_perform succeeded.
    EXPECT_EQ("", recorder_.HeaderOf(id));
    // Attempts are not reported one by one; after the last of them a single completion follows.
    EXPECT_EQ(1u, recorder_.EventsOf(id).size());
    const int seen = server->CountOf(c.type == RequestType::kGet    ? "GET"
                                     : c.type == RequestType::kPost ? "POST"
                                     : c.type == RequestType::kPut  ? "PUT"
                                                                    : "DELETE",
                                     path);
    if (!timed) {
      EXPECT_EQ(c.attempts, seen);
    } else if (c.attempts > 1) {
      // An attempt whose handshake alone ran out never reaches the server.
      EXPECT_GE(seen, 2);
      EXPECT_LE(seen, c.attempts);
    } else {
      // Sent once at most: a request that reached the server is not repeated.
      EXPECT_LE(seen, 1);
    }
  }
}

TEST_F(WebRequestTest, UnreachableServerAndRefusedRequests) {
  WebApiServer* server = StartTrusted();
  // Read before Stop, so that the address is one where a server has just ceased to listen and the
  // connection is refused.
  const uint16_t closed = server->port();
  server->Stop();
  // Never reached: a POST is tried again, and fails with libcurl's text.
  const RequestParam post = Param(RequestType::kPost, "https://127.0.0.1:" + std::to_string(closed) + "/x", "a=1");
  const Event done = recorder_.Completion(web_->AsynRequestExNotify(&post, &recorder_));
  // 7 is CURLE_COULDNT_CONNECT. No request bytes went out, so DoRequest sets mayRetry_ even for a
  // POST.
  EXPECT_EQ(7u, done.code);
  EXPECT_FALSE(done.text.empty());

  // A type outside 1-4 ends at once with 9999.
  RequestParam bad = Param(static_cast<RequestType>(7), "https://127.0.0.1:1/x");
  // The id is not 0 although nothing will be sent: an unknown type is found only in DoRequest, so
  // the caller learns of it through the completion.
  const uint32_t id = web_->AsynRequestExNotify(&bad, &recorder_);
  ASSERT_NE(0u, id);
  EXPECT_EQ(webrequest::kResultNotSent, recorder_.Completion(id).code);
  EXPECT_EQ(1u, recorder_.EventsOf(id).size());

  // URLs that are not "http"/"https" in lower case start nothing.
  for (const char* url : {"HTTPS://127.0.0.1/x", "ftp://127.0.0.1/x", "", "file:///etc/passwd"}) {
    const RequestParam p = Param(RequestType::kGet, url);
    // 0 says that no request was started, and so no notification will follow.
    EXPECT_EQ(0u, web_->AsynRequestExNotify(&p, &recorder_)) << url;
  }
  // Missing targets start nothing either.
  EXPECT_EQ(0u, web_->AsynRequestExNotify(&post, nullptr));
  // SetUp called Init(nullptr), so there is nobody to notify.
  EXPECT_EQ(0u, web_->AsynRequestEx(&post));  // no default notify
  EXPECT_EQ(0u, web_->AsynRequestExNotify(nullptr, &recorder_));
}

// Ids cut to 16 bits would turn 65536 into 0 and 65537 into 1, and their events would be filed
// under the wrong request.
TEST_F(WebRequestTest, RequestIdsPast65535KeepTheirNotifications) {
  WebApiServer* server = StartTrusted();
  server->Route("GET", "/api/id", Ok);
  webrequest::SetNextRequestIdForTesting(65534);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4; ++i) {
    // p ends with each pass of the loop while its request may still be running, so the component
    // must have taken what it needs by the time the call returns.
    const RequestParam p = Param(RequestType::kGet, server->BaseUrl() + "/api/id");
    ids.push_back(web_->AsynRequestExNotify(&p, &recorder_));
  }
  EXPECT_EQ((std::vector<uint32_t>{65534, 65535, 65536, 65537}), ids);
  for (uint32_t id : ids) {
    EXPECT_EQ(0u, recorder_.Completion(id).code) << id;
    EXPECT_EQ(3u, recorder_.EventsOf(id).size()) << id;
  }
  // 4 requests with 3 events each, and nothing filed under another id.
  EXPECT_EQ(12u, recorder_.TotalEvents());
}

// Shared by the test and the component's thread that calls RecordFunction; calls may be read or
// changed only with mutex held.
struct RecordCalls {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::tuple<uint32_t, uint32_t, std::string, void*>> calls;  // msgId, event, data, user
};

// param is the address of the text carried as a 64-bit number and length its size in bytes, so the
// text is copied before returning. user is the pointer the test put into the record.
bool RecordFunction(uint32_t msgId, uint32_t event, uint64_t param, uint64_t length, void* user) {
  auto* calls = static_cast<RecordCalls*>(user);
  std::lock_guard<std::mutex> lock(calls->mutex);
  calls->calls.emplace_back(msgId, event,
                            std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(param)), length), user);
  // Notified with the lock still held, so the test cannot see the last call, leave and destroy cv
  // while notify_all is running.
  calls->cv.notify_all();
  return true;
}

// The lower 16 bits of an event give its kind, 1 for the header, 2 for data and 3 for the
// completion; the bits above hold the result code. A success has code 0, so its completion is
// plain 3.
TEST_F(WebRequestTest, NotifyRecordGetsKindsAndTheCodeInItsUpperBits) {
  WebApiServer* server = StartTrusted();
  server->Route("GET", "/api/rec", Ok);
  RecordCalls calls;
  WBASE_NOTIFY record{};
  record.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&record, &RecordFunction);
  record.msgId = 777;
  record.user = &calls;
  RequestParam p = Param(RequestType::kGet, server->BaseUrl() + "/api/rec");
  ASSERT_NE(0u, web_->AsynRequest(&p, &record));
  {
    std::unique_lock<std::mutex> lock(calls.mutex);
    ASSERT_TRUE(calls.cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls.calls.size() == 3; }));
    EXPECT_EQ(777u, std::get<0>(calls.calls[0]));
    EXPECT_EQ(1u, std::get<1>(calls.calls[0]));
    EXPECT_EQ(200u, webrequest::HttpStatusOf(std::get<2>(calls.calls[0])));
    EXPECT_EQ(2u, std::get<1>(calls.calls[1]));
    EXPECT_EQ(3u, std::get<1>(calls.calls[2]));
    EXPECT_EQ(R"({"resCode":1,"resMessage":"ok"})", std::get<2>(calls.calls[2]));
    // Emptied so that the next wait counts only the failure's single call.
    calls.calls.clear();
  }
  // A failure: code << 16 | 3, with the error text.
  p.type = static_cast<RequestType>(0);
  ASSERT_NE(0u, web_->AsynRequest(&p, &record));
  {
    std::unique_lock<std::mutex> lock(calls.mutex);
    ASSERT_TRUE(calls.cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls.calls.size() == 1; }));
    // With kResultNotSent at 9999 this is 9999 x 65536 + 3 = 655294467.
    EXPECT_EQ(webrequest::kResultNotSent * 65536u + 3u, std::get<1>(calls.calls[0]));
    EXPECT_FALSE(std::get<2>(calls.calls[0]).empty());
  }
  WBASE_NOTIFY queueRecord{};
  queueRecord.kind = WBASE_NOTIFY_MSGQUEUE;
  // The type in p is still 0, but such a request was given an id above. The 0 here therefore comes
  // from the record's kind, which is not accepted.
  EXPECT_EQ(0u, web_->AsynRequest(&p, &queueRecord));
}

TEST_F(WebRequestTest, SynRequestAndTheDefaultNotify) {
  WebApiServer* server = StartTrusted();
  // Echoes the body and adds a newline, which the cut after the last '}' removes again; hence the
  // expected text ends at the brace.
  server->Route("PUT", "/api/sync", [](const Request& r) { return Reply::Json("{\"got\":\"" + r.body + "\"}\n"); });
  RequestParam p = Param(RequestType::kPut, server->BaseUrl() + "/api/sync", "v=1");
  webrequest::Respond respond;
  EXPECT_EQ(0u, web_->SynRequest(&p, &respond));
  EXPECT_EQ(0u, respond.code);
  EXPECT_EQ("{\"got\":\"v=1\"}", respond.data);
  EXPECT_EQ(0u, web_->SynRequest(nullptr, &respond));

  p.type = static_cast<RequestType>(5);
  // On failure the code is both returned and stored in the Respond, and data holds the error text
  // instead of a reply.
  EXPECT_EQ(webrequest::kResultNotSent, web_->SynRequest(&p, &respond));
  EXPECT_EQ(webrequest::kResultNotSent, respond.code);
  EXPECT_FALSE(respond.data.empty());

  // Init again (as after a restart) keeps working and names a default notify.
  ASSERT_EQ(S_OK, web_->Init(&recorder_));
  // Undoes the invalid type set above; otherwise the request would get an id but complete with
  // kResultNotSent.
  p.type = RequestType::kPut;
  const uint32_t id = web_->AsynRequestEx(&p);
  ASSERT_NE(0u, id);
  EXPECT_EQ("{\"got\":\"v=1\"}", recorder_.Completion(id).text);
}

// Uninit has to end transfers that neither the server nor a time-out would end soon. DoRequest
// learns of the stop through OnProgress, and an aborted transfer is not repeated.
TEST_F(WebRequestTest, UninitStopsRequestsInFlightWithoutNotifying) {
  WebApiServer* server = StartTrusted();
  server->Route("GET", "/api/silent", [](const Request&) {
    Reply r;
    r.misbehave = Misbehaviour::kNoReply;
    return r;
  });
  server->Route("GET", "/api/ok", Ok);
  RequestParam p = Param(RequestType::kGet, server->BaseUrl() + "/api/silent");
  p.timeOutMs = 600000;  // only Uninit ends these
  for (int i = 0; i < 3; ++i) ASSERT_NE(0u, web_->AsynRequestExNotify(&p, &recorder_));
  // A synchronous caller is answered too.
  std::atomic<uint32_t> syncCode{0xFFFFFFFF};
  // SynRequest blocks until its outcome is known, so it needs a thread of its own while this one
  // calls Uninit.
  std::thread sync([&] {
    webrequest::Respond respond;
    syncCode = web_->SynRequest(&p, &respond);
  });
  // Three asynchronous requests and the synchronous one make 4. Uninit must not come earlier, or
  // it would meet requests that have not reached the server yet.
  ASSERT_TRUE(server->WaitForRequests(4, 30000));
  ASSERT_EQ(S_OK, web_->Uninit());
  sync.join();
  // Two values are ruled out: 0 would report a success, and 0xFFFFFFFF is the starting value,
  // which would mean that the call never gave an answer.
  EXPECT_NE(0u, syncCode.load());
  EXPECT_NE(0xFFFFFFFFu, syncCode.load());
  // Requests ended by Uninit do not even get a completion, so a caller must not wait for one after
  // calling it.
  EXPECT_EQ(0u, recorder_.TotalEvents());
  // Not initialised: nothing starts; after Init requests run again.
  const RequestParam ok = Param(RequestType::kGet, server->BaseUrl() + "/api/ok");
  EXPECT_EQ(0u, web_->AsynRequestExNotify(&ok, &recorder_));
  ASSERT_EQ(S_OK, web_->Init(nullptr));
  EXPECT_EQ(0u, recorder_.Completion(web_->AsynRequestExNotify(&ok, &recorder_)).code);
}

// SetProxy returns 0 when it takes the setting and 1 when it refuses it. An https request passes
// the proxy through a CONNECT tunnel, which is what the proxy's log is searched for.
TEST_F(WebRequestTest, ProxySettingIsCheckedAndUsed) {
  WebApiServer* server = StartTrusted();
  server->Route("POST", "/api/proxied", Ok);
  testing_support::TinyproxyServer proxy;
  ASSERT_TRUE(proxy.Start());
  webrequest::ProxyParam bad;
  EXPECT_EQ(1u, web_->SetProxy(&bad));  // no host
  bad.host = "127.0.0.1";
  bad.type = 2;
  EXPECT_EQ(1u, web_->SetProxy(&bad));  // not an HTTP proxy
  EXPECT_EQ(1u, web_->SetProxy(nullptr));

  webrequest::ProxyParam good;
  good.host = proxy.host();
  good.port = proxy.port();
  ASSERT_EQ(0u, web_->SetProxy(&good));
  const RequestParam p = Param(RequestType::kPost, server->BaseUrl() + "/api/proxied", "a=%26");
  EXPECT_EQ(0u, recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_)).code);
  EXPECT_EQ("&", server->Received().back().Param("a").value_or(""));
  // The proxy may write its log a little after the request has completed, so this polls instead of
  // looking once.
  EXPECT_TRUE(WaitUntil([&] { return proxy.LogTail().find("CONNECT") != std::string::npos; })) << proxy.LogTail();

  // With the proxy gone, the request fails at the proxy: it went there.
  proxy.Stop();
  const Event done = recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_));
  EXPECT_EQ(7u, done.code) << done.text;
  // Still the one request from before: with the proxy unreachable there is no fallback to a direct
  // connection, although the server itself is running.
  EXPECT_EQ(1, server->CountOf("POST", "/api/proxied"));
}

TEST_F(WebRequestTest, ProxyCredentialsAreSent) {
  WebApiServer* server = StartTrusted();
  server->Route("GET", "/api/behind", Ok);
  testing_support::TinyproxyServer proxy("proxyuser", "proxy-pass7");
  ASSERT_TRUE(proxy.Start());
  webrequest::ProxyParam wrong;
  wrong.host = proxy.host();
  wrong.port = proxy.port();
  wrong.user = "proxyuser";
  wrong.password = "nope";
  // The request's own proxy wins over the default one.
  webrequest::ProxyParam right = wrong;
  right.password = "proxy-pass7";
  // The wrong password becomes the default and stays in force to the end, so the later success can
  // come only from p.proxy.
  ASSERT_EQ(0u, web_->SetProxy(&wrong));
  RequestParam p = Param(RequestType::kGet, server->BaseUrl() + "/api/behind");
  const Event refused = recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_));
  EXPECT_NE(0u, refused.code);
  EXPECT_NE(std::string::npos, refused.text.find("CONNECT tunnel failed")) << refused.text;
  // The proxy refused the tunnel, so nothing of the request reached the server.
  EXPECT_EQ(0, server->CountOf("GET", "/api/behind"));
  // Only the pointer is set here; right lives until the end of the test, past the request's
  // completion.
  p.proxy = &right;
  EXPECT_EQ(0u, recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_)).code);
  EXPECT_EQ(1, server->CountOf("GET", "/api/behind"));
}

TEST_F(WebRequestTest, HostResolveSendsANameToTheGivenAddress) {
  WebApiServer* server = StartTrusted();
  server->Route("GET", "/api/named", Ok);
  // Names under .test are reserved and not found in public DNS, so the first request must fail
  // with 6, CURLE_COULDNT_RESOLVE_HOST.
  const std::string url = server->BaseUrlFor("webapi.test") + "/api/named";
  RequestParam p = Param(RequestType::kGet, url);
  EXPECT_EQ(6u, recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_)).code);  // unknown name
  // Texts that would break libcurl's entries add nothing.
  EXPECT_EQ(S_OK, web_->SetHostResolve("https://webapi.test/", server->port(), "127.0.0.1,10.0.0.1"));
  EXPECT_EQ(S_OK, web_->SetHostResolve("https://webapi.test/", 0, "127.0.0.1"));
  EXPECT_EQ(S_OK, web_->SetHostResolve(nullptr, server->port(), "127.0.0.1"));
  // SetHostResolve answered S_OK to all three calls, so only the repeated failure shows that none
  // of them added an entry.
  EXPECT_EQ(6u, recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_)).code);

  // The host is taken from a full URL: the path is ignored, and the capitals still match the
  // lower-case name in the request. The port belongs to the entry and must be the one the request
  // uses.
  EXPECT_EQ(S_OK, web_->SetHostResolve("https://WebAPI.test/path", server->port(), "127.0.0.1"));
  const Event done = recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_));
  // Success also means that the certificate was accepted for webapi.test: another address does not
  // change the name it is checked against.
  EXPECT_EQ(0u, done.code) << done.text;
  EXPECT_EQ(1, server->CountOf("GET", "/api/named"));
}

TEST_F(WebRequestTest, TimeOutFieldsFollowTheirRules) {
  WebApiServer* server = StartTrusted();
  server->Route("GET", "/api/slow", [](const Request&) {
    Reply r = Reply::Json("{}");
    r.misbehave = Misbehaviour::kSlow;
    r.delayMs = 20000;
    return r;
  });
  // A time-out of 0 takes the default setting (shortened here).
  webrequest::WebRequestSettings settings;
  // SetSettings receives a whole WebRequestSettings, so the CA that StartTrusted had set is named
  // again beside the shortened time-out.
  settings.caFile = server->CaFile();
  settings.defaultTimeOutMs = 200;
  web_->SetSettings(settings);
  RequestParam p = Param(RequestType::kGet, server->BaseUrl() + "/api/slow");
  // libcurl takes a time-out of 0 as no limit. Passed on unchanged, it would let the reply arrive
  // after 20 seconds with code 0; the expected time-out shows that the 200 ms were used.
  p.timeOutMs = 0;
  p.timeOut = 0;
  EXPECT_EQ(webrequest::kResultTimedOut, recorder_.Completion(web_->AsynRequestExNotify(&p, &recorder_)).code);
}

// The module log "WebRequest" tells each request's course, and never the
// parameters or headers, which hold passwords and tokens.
TEST_F(WebRequestTest, ModuleLogTellsTheCourseWithoutSecrets) {
  WebApiServer* server = StartTrusted();
  server->Route("POST", "/oauth/token", Ok);
  // Header and parameters hold the same marker word, so a single search of the log at the end
  // covers both.
  webrequest::HeaderList headers{{"Authorization:bearer TOKEN-SECRET-1"}};
  RequestParam p = Param(RequestType::kPost, server->BaseUrl() + "/oauth/token", "password=PASSWORD-SECRET-2");
  p.headerList = &headers;
  const uint32_t id = web_->AsynRequestExNotify(&p, &recorder_);
  EXPECT_EQ(0u, recorder_.Completion(id).code);
  // A failing one logs its failed attempts with libcurl's text.
  p.url = "https://127.0.0.1:1/x";
  // p keeps its headers and parameters, so the log lines of a failing request are searched for the
  // marker as well.
  const uint32_t failed = web_->AsynRequestExNotify(&p, &recorder_);
  EXPECT_EQ(7u, recorder_.Completion(failed).code);
  // The same order as in TearDown, done early because the log files are complete only after
  // ReleaseFrameWork. Setting both pointers to null keeps TearDown from releasing them twice.
  web_->Uninit();
  web_->Release();
  web_ = nullptr;
  ReleaseFrameWork();  // writes the logs out
  factory_ = nullptr;

  std::string log;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    // The file is recognised by the beginning of its name, wherever it lies under the home
    // directory.
    if (entry.is_regular_file() && entry.path().filename().string().starts_with("WebRequest")) {
      std::string text, error;
      EXPECT_TRUE(Korvana::ReadLogFileText(entry.path().string(), &text, &error)) << error;
      log += text;
    }
  }
  const std::string n = std::to_string(id);
  // Matched letter by letter, "Rquest" included, so a change to the wording in the log needs the
  // same change here. "Failed Count:1" belongs to the first failed attempt, "retCode:7" to the
  // final outcome.
  for (const std::string& line : {"Request[" + n + "] Begin ------>", "Request[" + n + "] retCode:0.",
                                  "Request[" + n + "] Over!", "Rquest[" + std::to_string(failed) + "] Failed! Failed Count:1!",
                                  "Request[" + std::to_string(failed) + "] retCode:7."}) {
    EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
  }
  EXPECT_EQ(std::string::npos, log.find("SECRET")) << log;
}

TEST_F(WebRequestTest, ComponentAnswersItsOwnInterface) {
  void* out = nullptr;
  EXPECT_EQ(S_OK, web_->QueryInterface(webrequest::IID_IWebRequest, &out));
  EXPECT_EQ(static_cast<void*>(web_), out);
  // A successful QueryInterface adds a reference, which is given back here; the fixture's own
  // remains for TearDown.
  web_->Release();
  const GUID other = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 4}};
  EXPECT_EQ(E_NOINTERFACE, web_->QueryInterface(other, &out));
  EXPECT_EQ(E_POINTER, web_->QueryInterface(webrequest::IID_IWebRequest, nullptr));
  HRESULT result = S_OK;
  // Without a factory nothing is created: the result is null, and E_FAIL replaces the S_OK stored
  // beforehand.
  EXPECT_EQ(nullptr, webrequest::CreateWebRequest(nullptr, nullptr, &result));
  EXPECT_EQ(E_FAIL, result);
}

}  // namespace
