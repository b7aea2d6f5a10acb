// The web API test server itself: its HTTP parsing against bytes written by
// hand (plain TCP, so the bytes are exactly ours), its bounds, and the OAuth
// endpoint through libcurl over HTTPS with the server's CA.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servers/webapi/webapiserver.h"

namespace {

using servers::webapi::Reply;
using servers::webapi::Request;
using servers::webapi::ServerOptions;
using servers::webapi::WebApiServer;

// Sends bytes on a fresh connection and reads until the server closes or
// `replies` status lines have arrived.
std::string Exchange(uint16_t port, const std::string& bytes, int replies = 1) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // Bounds each recv to 30 seconds, so a server that neither answers nor closes ends the read loop
  // below instead of hanging the test.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string in;
  // True once enough final replies have begun and the last of them is whole. An interim "100
  // Continue" is passed over, since it carries no answer and no body.
  auto complete = [&] {
    int found = 0;
    size_t pos = 0;
    while ((pos = in.find("HTTP/1.1 ", pos)) != std::string::npos) {
      if (in.compare(pos, 12, "HTTP/1.1 100") != 0) ++found;
      pos += 9;
    }
    // A reply is whole once its announced body is there.
    if (found < replies) return false;
    // Only the last reply is measured: replies on one connection come one after another, so those
    // before it are already complete.
    const size_t last = in.rfind("HTTP/1.1 ");
    const size_t head = in.find("\r\n\r\n", last);
    const size_t cl = in.find("Content-Length: ", last);
    if (head == std::string::npos || cl == std::string::npos) return false;
    // The body begins 4 bytes past the blank line's start: with head at 80 and a length of 15, 99
    // bytes are needed. stoul stops at the CR after the digits.
    return in.size() >= head + 4 + std::stoul(in.substr(cl + 16));
  };
  char buf[4096];
  while (!complete()) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    // 0 means the server closed, -1 an error or the timeout. Either way the bytes read so far are
    // returned, so "" stands for a connection that gave no byte.
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return in;
}

class PlainServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    // Without TLS the bytes Exchange writes are the very bytes the HTTP parser reads.
    options.tls = false;
    server_ = std::make_unique<WebApiServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    // A catch-all that echoes the path, so a well-formed request gets a 200 with a known body.
    // Exact routes added by a test win over it.
    server_->RoutePrefix("*", "/", [](const Request& r) { return Reply::Json("{\"path\":\"" + r.path + "\"}"); });
  }
  std::unique_ptr<WebApiServer> server_;
};

TEST_F(PlainServerTest, ParsesWhatAClientWrites) {
  // Covers both spellings of a space ('+' and %20), separators that are data once decoded (%26%3D
  // is "&="), and an empty value with and without its '='.
  const std::string body = "a=x+y%20z&b=%26%3D&c=&d";
  const std::string reply = Exchange(server_->port(),
                                     "POST /api/form?q=1%2B1&r=%E4%BC%9A HTTP/1.1\r\n"
                                     "Host: x\r\n"
                                     "Authorization:bearer abc\r\n"
                                     "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n")) << reply;
  const Request r = server_->Received().at(0);
  EXPECT_EQ("POST", r.method);
  EXPECT_EQ("/api/form", r.path);
  EXPECT_EQ("q=1%2B1&r=%E4%BC%9A", r.query);
  EXPECT_EQ("bearer abc", r.Header("authorization").value_or(""));
  EXPECT_EQ("application/x-www-form-urlencoded", r.contentType);
  // %2B must come out as a plus and not go on to become a space; the three escapes of r are the
  // UTF-8 bytes of one character.
  EXPECT_EQ((servers::webapi::Fields{{"q", "1+1"}, {"r", "\xE4\xBC\x9A"}}), r.queryParams);
  EXPECT_EQ((servers::webapi::Fields{{"a", "x y z"}, {"b", "&="}, {"c", ""}, {"d", ""}}), r.formParams);
  EXPECT_EQ("1+1", r.Param("q").value_or(""));
  EXPECT_EQ("&=", r.Param("b").value_or(""));
  // An absent parameter is nullopt, which differs from a present but empty one such as c.
  EXPECT_FALSE(r.Param("zz"));
}

TEST_F(PlainServerTest, JsonBodiesKeepPipelinedRequestsAndContinue) {
  const std::string json = R"({"name":"n","n":5,"list":[1,"2"],"o":{"k":null}})";
  // The body follows at once, without waiting for the interim reply that Expect asks for, so a
  // "100 Continue" may come before the real answer; Exchange does not count it.
  const std::string one = "PUT /one HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                          "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
  const std::string two = "DELETE /two HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  // Both requests go out in one send. The server has to end the first body at its Content-Length
  // and keep the remaining bytes as the start of the second request.
  const std::string reply = Exchange(server_->port(), one + two, 2);
  EXPECT_NE(std::string::npos, reply.find("{\"path\":\"/one\"}")) << reply;
  EXPECT_NE(std::string::npos, reply.find("{\"path\":\"/two\"}")) << reply;
  const std::vector<Request> seen = server_->Received();
  ASSERT_EQ(2u, seen.size());
  EXPECT_TRUE(seen[0].jsonBody);
  // A string member loses its quotes while numbers, arrays and objects stay JSON text, so 5
  // becomes "5" but the "2" inside the list keeps its quotes. Members stay in the order sent.
  EXPECT_EQ((servers::webapi::Fields{{"name", "n"}, {"n", "5"}, {"list", "[1,\"2\"]"}, {"o", "{\"k\":null}"}}),
            seen[0].jsonMembers);
  EXPECT_EQ("DELETE", seen[1].method);
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  EXPECT_EQ(1, server_->counters().connections);
}

TEST_F(PlainServerTest, MalformedRequestsAreRefusedWithinBounds) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no version", "GET /\r\n\r\n"},
      {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n"},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
      {"length too large", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n"},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
  };
  int bad = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0u, Exchange(server_->port(), c.bytes).find("HTTP/1.1 400 ")) << c.name;
    // Each case uses its own connection and must raise the counter by exactly one, so a request
    // refused twice or not at all shows up at its own case.
    EXPECT_EQ(++bad, server_->counters().badRequests);
  }
  // A head that never ends is cut off at its bound.
  EXPECT_EQ("", Exchange(server_->port(), "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a')));
  // The endless head counts as a refused request too, though the client read no reply to it.
  EXPECT_EQ(bad + 1, server_->counters().badRequests);
  // Refused requests never reach the parsed count, so the two counters don't overlap.
  EXPECT_EQ(0, server_->counters().requests);
}

TEST_F(PlainServerTest, StopEndsSilentAndSlowReplies) {
  server_->Route("GET", "/silent", [](const Request&) {
    Reply r;
    r.misbehave = servers::webapi::Misbehaviour::kNoReply;
    return r;
  });
  // A value Exchange cannot return, so the final check proves that the client thread finished with
  // an empty reply.
  std::string reply = "not yet";
  std::thread client([&] { reply = Exchange(server_->port(), "GET /silent HTTP/1.1\r\n\r\n"); });
  // Stop must find the request already parsed and its reply withheld; stopping earlier would only
  // test closing an idle connection.
  ASSERT_TRUE(server_->WaitForRequests(1, 30000));
  server_->Stop();
  // Joining first makes it safe to read reply, which the client thread writes.
  client.join();
  EXPECT_EQ("", reply);
}

// --- OAuth over HTTPS ----------------------------------------------------------

struct CurlReply {
  long status = 0;
  std::string body;
  CURLcode code = CURLE_OK;
};

// libcurl's write callback: data has no terminating zero, and returning anything but size * n
// makes the transfer fail.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

CurlReply Call(const WebApiServer& server, const char* method, const std::string& path, const std::string& body,
               const std::vector<std::string>& headers) {
  CurlReply out;
  CURL* h = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& line : headers) list = curl_slist_append(list, line.c_str());
  const std::string url = server.BaseUrl() + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Makes libcurl verify the server's certificate against the CA made at start, which the system's
  // own store doesn't know.
  curl_easy_setopt(h, CURLOPT_CAINFO, server.CaFile().c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  // libcurl keeps only the pointer here, so body must live until the transfer ends, and it takes
  // the length up to the first zero byte. GET skips this and so sends no body.
  if (std::string(method) != "GET") curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  out.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  // The handle refers to the header list without copying it, so the list is freed only after the
  // transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return out;
}

// Tokens hold '+', '/' and '=': a form carries them escaped.
std::string Escape(const std::string& text) {
  char* e = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out(e);
  // The escaped text is allocated by libcurl and must go back through curl_free, after the copy
  // into out.
  curl_free(e);
  return out;
}

// Finds a string member by plain text search, at any depth and without undoing escapes. The key
// includes the value's opening quote, so a number such as "code":3 gives "", as an absent member
// does.
std::string Member(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t at = json.find(key);
  if (at == std::string::npos) return "";
  return json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
}

class OAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    oauth_.Install(&server_);
    // The password holds '&', '=', a space and '+', each of which would be misread in a form body
    // unless escaped.
    oauth_.AddUser("ann", "p&w=1 +x");
    server_.Route("GET", "/api/me", [this](const Request& r) {
      if (auto refused = oauth_.CheckBearer(r)) return *refused;
      return Reply::Json("{\"user\":\"" + oauth_.UserOf(r) + "\"}");
    });
  }
  CurlReply Token(const std::string& body, const std::string& basic = "a29ydmFuYS1jbGllbnQ6a29ydmFuYS1zZWNyZXQ=") {
    return Call(server_, "POST", "/oauth/token", body,
                {"Authorization:Basic " + basic, "Content-Type: application/x-www-form-urlencoded"});
  }
  CurlReply Me(const std::string& token) {
    return Call(server_, "GET", "/api/me", "", {"Authorization:bearer " + token});
  }
  // The endpoint outlives the server, whose threads call it until it stops.
  servers::webapi::OAuthEndpoint oauth_;
  // Members are destroyed in reverse order, so the server has to stay declared after oauth_ to go
  // first.
  WebApiServer server_;
};

TEST_F(OAuthTest, PasswordGrantRefreshAndExpiry) {
  // p%26w%3D1%20%2Bx decodes to the password "p&w=1 +x" given in SetUp.
  const CurlReply granted = Token("grant_type=password&username=ann&password=p%26w%3D1%20%2Bx");
  ASSERT_EQ(CURLE_OK, granted.code);
  ASSERT_EQ(200, granted.status) << granted.body;
  const std::string access = Member(granted.body, "access_token");
  const std::string refresh = Member(granted.body, "refresh_token");
  // Longer than 255 characters, so a client that keeps token lengths in one byte would fail.
  EXPECT_GT(access.size(), 255u);
  EXPECT_EQ("bearer", Member(granted.body, "token_type"));
  EXPECT_EQ(200, Me(access).status);
  EXPECT_EQ("{\"user\":\"ann\"}", Me(access).body);

  // The token was issued at 0 and lives 3600 seconds: it still works at 3599, and the one second
  // more below makes it expire at exactly 3600.
  oauth_.Advance(3599);
  EXPECT_EQ(200, Me(access).status);
  oauth_.Advance(1);
  EXPECT_EQ(403, Me(access).status);

  // The refresh token still works after the access token has expired, and yields a different
  // access token.
  const CurlReply renewed = Token("grant_type=refresh_token&refresh_token=" + Escape(refresh));
  ASSERT_EQ(200, renewed.status) << renewed.body;
  const std::string access2 = Member(renewed.body, "access_token");
  EXPECT_NE(access, access2);
  EXPECT_EQ(200, Me(access2).status);
  oauth_.ExpireAccessTokens();
  EXPECT_EQ(403, Me(access2).status);

  oauth_.RevokeRefreshTokens();
  const CurlReply refused = Token("grant_type=refresh_token&refresh_token=" + Escape(refresh));
  EXPECT_EQ(400, refused.status);
  EXPECT_EQ("invalid_grant", Member(refused.body, "error"));
  EXPECT_EQ(1, oauth_.passwordGrants());
  // Counts the refused attempt as well: one renewal succeeded and one came after the revocation.
  EXPECT_EQ(2, oauth_.refreshGrants());
}

TEST_F(OAuthTest, RefusalsCarryTheOAuthErrors) {
  const CurlReply wrong = Token("grant_type=password&username=ann&password=nope");
  EXPECT_EQ(400, wrong.status);
  EXPECT_EQ("invalid_grant", Member(wrong.body, "error"));
  EXPECT_NE(std::string::npos, wrong.body.find("\"responseInfo\":{\"code\":3")) << wrong.body;
  // "korvana-client:wrong"
  EXPECT_EQ(401, Token("grant_type=password&username=ann&password=p", "a26tthWlVQ8xbAvnpgF2l0Ehkdi=").status);
  EXPECT_EQ(400, Token("grant_type=third_party_qq&code=1").status);
  EXPECT_EQ(403, Me("").status);
  EXPECT_EQ(403, Me("made-up").status);
  // The path is known but the method is wrong, hence 405 and not the 404 of a path without a
  // route.
  EXPECT_EQ(405, Call(server_, "GET", "/oauth/token", "", {}).status);
}

// The access service answers the client's query as written by hand: app id
// and company id unescaped, the fixed parts in their order.
TEST_F(PlainServerTest, AccessPointQueryAnswersTheAddressOfAKnownApp) {
  servers::webapi::AccessPointEndpoint access;
  // Installs an exact route, which wins over the fixture's catch-all for "/".
  access.Install(server_.get());
  access.SetAddress("X", "tcp:127.0.0.1:7000;");
  struct Case {
    const char* target;
    const char* reply;
  };
  // Code 1 is an unknown app id in a proper query; code 2 is a query of the wrong form. An empty
  // comid is accepted, as in the first case, but a missing one is not, as in the last.
  const Case cases[] = {
      {"/access?appType=3&appId=X&ver=0.0.2&comid=&os=ios", "{\"code\":0,\"result\":\"tcp:127.0.0.1:7000;\"}"},
      {"/access?appType=3&appId=Y&ver=0.0.2&comid=7&os=ios", "{\"code\":1,\"result\":\"\"}"},
      {"/access?appType=2&appId=X&ver=0.0.2&comid=&os=ios", "{\"code\":2,\"result\":\"\"}"},
      {"/access?appType=3&appId=X&ver=0.0.2&os=ios", "{\"code\":2,\"result\":\"\"}"},
  };
  for (const Case& c : cases) {
    const std::string reply = Exchange(server_->port(), std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n")) << c.target << "\n" << reply;
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.reply) << c.target;
  }
  // Refused queries count too: all four cases reached the endpoint.
  EXPECT_EQ(4, access.queries());
  // These are the fields of the fourth case, in the order sent, so comid is absent.
  EXPECT_EQ((servers::webapi::Fields{{"appType", "3"}, {"appId", "X"}, {"ver", "0.0.2"}, {"os", "ios"}}), access.lastQuery());
  // A fixed body goes out as is, whatever was asked.
  access.SetFixedReply("{\"code\":\"0\",\"result\":\"tcp:127.0.0.1:7000;\"}");
  const std::string odd = Exchange(server_->port(), "GET /access?appType=3&appId=X&ver=0.0.2&comid=&os=ios HTTP/1.1\r\nHost: x\r\n\r\n");
  // The code is now the string "0" where a normal answer has a number, which shows that the body
  // isn't rebuilt on its way out.
  EXPECT_EQ(odd.substr(odd.find("\r\n\r\n") + 4), "{\"code\":\"0\",\"result\":\"tcp:127.0.0.1:7000;\"}");
  // The server's threads are done with the endpoint before it goes.
  server_->Stop();
}

}  // namespace
