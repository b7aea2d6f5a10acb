#pragma once
// An HTTPS server on 127.0.0.1 that plays the meeting-management web API for
// tests and for the main program's demo. Its CA and server certificate are
// made at start (OpenSSL) and the CA is written as a PEM file that clients
// trust through their CA setting.
//
// A test fills a route table (method + path -> handler). A handler sees the
// request as the server parsed it (method, path, headers, content type,
// decoded query, form or JSON parameters, the raw bytes) and answers a
// Reply, which may also misbehave (slow, truncated, closed, silent, garbage).
// The server counts what it saw. Requests no route takes get 404. Other
// services of the tests (such as the service platform's access-point query)
// add their routes the same way.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace servers::webapi {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Decodes "a=b&c=d" (percent escapes and '+' as space). False for a
// malformed escape; fields decoded so far stay in *out.
bool DecodeForm(std::string_view text, Fields* out);
// Percent escapes only ('+' stays '+'). False for a malformed escape.
bool PercentDecode(std::string_view text, std::string* out);

struct Request {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // target before '?', not decoded
  std::string query;   // after '?', not decoded
  Fields headers;      // names and values as sent (values trimmed), in order
  std::string contentType;  // media type, lower case, without parameters
  std::string body;
  std::string raw;          // the request's bytes as received
  Fields queryParams;       // decoded query
  Fields formParams;        // decoded body when form-encoded
  bool jsonBody = false;    // the body parsed as JSON (content type json)
  Fields jsonMembers;       // top-level members of a JSON object body:
                            // strings as is, other values as compact JSON
  int connection = 0;       // number of the connection (1 = first accepted)
  // When it was read: steady-clock nanoseconds, comparable with the other
  // test servers' records of this process (an order across servers).
  int64_t receivedNs = 0;

  // First header of that name (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  // A parameter from the query, the form body or the JSON body, in that
  // order of search; nullopt when absent.
  std::optional<std::string> Param(std::string_view name) const;
};

enum class Misbehaviour {
  kNone,
  kSlow,         // waits delayMs (or until the server stops), then answers
  kTruncated,    // announces the whole body, sends half of it and closes
  kClose,        // closes the connection without a byte
  kNoReply,      // keeps the connection open and says nothing until stopped
  kGarbage,      // sends bytes that are not HTTP, then closes
};

struct Reply {
  int status = 200;
  std::string reason;  // empty: the usual text of the status
  Fields headers;      // Content-Length is added
  std::string body;
  std::string contentType = "application/json;charset=UTF-8";
  Misbehaviour misbehave = Misbehaviour::kNone;
  uint32_t delayMs = 0;

  static Reply Json(std::string body, int status = 200);
};

using Handler = std::function<Reply(const Request&)>;

struct ServerOptions {
  enum class Cert {
    kValid,      // signed by the CA written to CaFile(), for the host names below
    kOtherCa,    // for the right names, but signed by a CA nobody trusts
    kOtherHost,  // signed by the trusted CA for "other.invalid" only
  };
  Cert cert = Cert::kValid;
  bool tls = true;  // false: plain HTTP
  // Where the CA's PEM file goes; empty: a fresh temporary folder removed
  // with the server.
  std::string dir;
  // DNS names of the server certificate (127.0.0.1 is always an IP name).
  std::vector<std::string> hostNames = {"localhost", "webapi.test"};
};

// Makes a fresh test CA and a server certificate it signed for 127.0.0.1
// (and "localhost"), and writes two PEM files into dir: "<name>-ca.pem" (the
// CA, for clients to trust) and "<name>-server.pem" (the server certificate
// followed by its private key, readable by the owner only), for real
// servers the tests start (pure-ftpd). False with the reason in *error.
bool WriteTestCertificates(const std::string& dir, const std::string& name, std::string* caFile,
                           std::string* serverFile, std::string* error);

// Counters of what the server saw.
struct Counters {
  int connections = 0;  // accepted
  int tlsFailures = 0;  // handshakes that failed (e.g. the client refused us)
  int requests = 0;     // parsed requests
  int badRequests = 0;  // requests refused as malformed or too large
};

class WebApiServer {
 public:
  explicit WebApiServer(ServerOptions options = {});
  ~WebApiServer();
  WebApiServer(const WebApiServer&) = delete;
  WebApiServer& operator=(const WebApiServer&) = delete;

  // Makes the certificates, writes the CA file and listens on a port of
  // 127.0.0.1 the system picks. False with the reason in *error.
  bool Start(std::string* error);
  // Closes every connection (waking slow and silent replies) and joins the
  // threads; idempotent.
  void Stop();

  uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" (or http).
  std::string BaseUrl() const;
  // Same with a host name of the certificate (resolved by the client).
  std::string BaseUrlFor(std::string_view host) const;
  // The PEM file of the CA that signed the certificate (kOtherCa: the CA
  // that did NOT sign it).
  const std::string& CaFile() const { return caFile_; }

  // Exact path ("/api/x"); method "*" matches any method. A later route for
  // the same key replaces the earlier one.
  void Route(std::string method, std::string path, Handler handler);
  // Any path that begins with prefix; exact routes win, then the longest
  // prefix.
  void RoutePrefix(std::string method, std::string prefix, Handler handler);

  // Answers a request that reached another server standing in front of
  // this one's routes (one host for several services): kept with the
  // requests received here, then routed as they are.
  Reply Handle(const Request& request);

  Counters counters() const;
  // Copies of the requests parsed so far, in arrival order.
  std::vector<Request> Received() const;
  // Requests whose method and path match.
  int CountOf(std::string_view method, std::string_view path) const;
  // Waits (bounded) until at least n requests were parsed.
  bool WaitForRequests(int n, int timeoutMs) const;

 private:
  struct Conn;
  void AcceptLoop();
  void Serve(std::shared_ptr<Conn> conn);
  // Counts and keeps a parsed request (Received, WaitForRequests).
  void Keep(const Request& request);
  Reply Dispatch(const Request& request);
  bool WaitStop(uint32_t ms);

  ServerOptions options_;
  std::string ownedDir_;
  std::string caFile_;
  void* sslCtx_ = nullptr;  // SSL_CTX*
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::pair<std::string, std::string>, Handler> prefixRoutes_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::thread> connThreads_;
  std::vector<Request> received_;
  Counters counters_;
};

// The OAuth token endpoint and bearer checks of the web API, on a test clock.
// Install() adds the token route; a test's own routes call CheckBearer first.
class OAuthEndpoint {
 public:
  struct Options {
    std::string path = "/oauth/token";
    std::string clientKey = "korvana-client";
    std::string clientSecret = "korvana-secret";
    int64_t expiresIn = 3600;  // seconds of the test clock
  };
  explicit OAuthEndpoint(Options options);
  OAuthEndpoint() : OAuthEndpoint(Options{}) {}

  // The endpoint must outlive the server's use of the route.
  void Install(WebApiServer* server);
  // A user the password grant accepts.
  void AddUser(std::string user, std::string password);

  // The test clock: access tokens issued at t expire at t + expiresIn.
  void Advance(int64_t seconds);
  // Every issued refresh token stops working.
  void RevokeRefreshTokens();
  // Every issued access token expires now.
  void ExpireAccessTokens();

  // nullopt when the request carries a live "bearer" token (case-insensitive
  // scheme); otherwise the 403 reply to send.
  std::optional<Reply> CheckBearer(const Request& request) const;
  // The user a live token names, or "".
  std::string UserOf(const Request& request) const;

  int passwordGrants() const;
  int refreshGrants() const;
  const Options& options() const { return options_; }

 private:
  Reply Token(const Request& request);

  Options options_;
  mutable std::mutex mutex_;
  int64_t now_ = 0;
  uint64_t serial_ = 0;
  std::map<std::string, std::string> users_;
  struct Access {
    std::string user;
    int64_t expiresAt;
  };
  std::map<std::string, Access> access_;
  std::map<std::string, std::string> refresh_;  // refresh token -> user
  int passwordGrants_ = 0;
  int refreshGrants_ = 0;
};

// The service platform's access service: a GET of PATH with the query
// "appType=3&appId=A&ver=0.0.2&comid=C&os=ios" answers
// {"code":0,"result":"ADDRESS LINK"} for an app id it knows; any other
// query answers a non-zero code and an empty result. A test may make it
// answer a fixed body instead (a broken or odd reply).
class AccessPointEndpoint {
 public:
  explicit AccessPointEndpoint(std::string path = "/access") : path_(std::move(path)) {}

  // The endpoint must outlive the server's use of the route.
  void Install(WebApiServer* server);
  // The address link handed to queries for that app id.
  void SetAddress(std::string appId, std::string addrLink);
  // Every reply from now on is this body as is (nullopt: answer normally).
  void SetFixedReply(std::optional<std::string> body);

  int queries() const;
  // The decoded query of the last request ("" names when none came).
  Fields lastQuery() const;

 private:
  Reply Answer(const Request& request);

  std::string path_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> addresses_;
  std::optional<std::string> fixed_;
  int queries_ = 0;
  Fields last_;
};

}  // namespace servers::webapi
