#pragma once
// The analytics collection service and the configuration centre for tests
// (and for the main program's demo), on the web API test server's HTTPS core.
//
// Every request to the collector is kept as a Post: its raw bytes, and what
// the collector read from them:
// - a form post whose body is the single URL-encoded form field "content"
//   (the collection service's record posts): the field decoded, and the JSON
//   object it carries;
// - a JSON body, possibly after a prefix such as "content=" sent without
//   encoding (the configuration-centre queries): the JSON object;
// - the "sign" of a signed query checked against the upper-case MD5 of
//   appkey + appkey + version + timestamp taken from the body itself.
// Replies are scripted per path: a standing reply, and one-shot replies used
// first, in order. Paths without a script answer 404 (and are still kept).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "servers/webapi/webapiserver.h"

namespace servers::collector {

using servers::webapi::Fields;
using servers::webapi::Reply;

struct Post {
  std::string method;
  std::string path;
  std::string contentType;  // media type, lower case
  std::string body;         // as received
  int64_t receivedNs = 0;   // the request's servers::webapi::Request::receivedNs

  // The body is exactly one form field named "content" that decodes cleanly
  // ('+' as space, percent escapes).
  bool formField = false;
  // The text the JSON was read from: the decoded form field; otherwise the
  // body after `prefix`.
  std::string content;
  // "content=" when the body is that prefix followed by a JSON object without
  // encoding (a query body); such a body is not taken as a form field.
  std::string prefix;

  bool json = false;  // `content` is a JSON object
  // Its top-level members in order: strings as is, other values as compact
  // JSON ("12", "null", "{\"a\":1}").
  Fields members;
  std::set<std::string> textMembers;  // names of the members that are JSON strings

  bool signPresent = false;
  bool signValid = false;  // "sign" equals the signature over the body's values

  // Member value, or nullopt.
  std::optional<std::string> Member(std::string_view key) const;
  // Member names in order.
  std::vector<std::string> Keys() const;
};

// Upper-case MD5 hex digits of appkey + appkey + version + timestamp.
std::string ExpectedSign(std::string_view appkey, std::string_view version, std::string_view timestamp);

// Reply helpers.
// A JSON text as is.
Reply JsonReply(std::string text);
// The same text with every byte outside [A-Za-z0-9-_.~] percent-encoded.
Reply PercentEncodedReply(std::string_view text);
// A body that is no JSON, as text/html.
Reply NotJsonReply(std::string text);
// The JSON text after delayMs (or when the collector stops).
Reply SlowReply(std::string text, uint32_t delayMs);
// Keeps the connection and never answers (until the collector stops).
Reply AbsentReply();
// Closes the connection without a byte.
Reply ClosedReply();

class Collector {
 public:
  explicit Collector(servers::webapi::ServerOptions options = {});
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  bool Start(std::string* error);
  void Stop();

  // "https://127.0.0.1:<port>"; the paths below hang off it.
  std::string BaseUrl() const { return server_.BaseUrl(); }
  const std::string& CaFile() const { return server_.CaFile(); }
  servers::webapi::WebApiServer& server() { return server_; }

  // The standing reply of a path (exact path, any method).
  void Script(std::string path, Reply reply);
  // A reply used once, before the standing one; several queue in order.
  void ScriptOnce(std::string path, Reply reply);

  std::vector<Post> Posts() const;
  std::vector<Post> PostsTo(std::string_view path) const;
  // Waits (bounded) until at least n requests were kept.
  bool WaitForPosts(size_t n, int timeoutMs) const;

 private:
  Reply Answer(const servers::webapi::Request& request);

  servers::webapi::WebApiServer server_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Reply, std::less<>> standing_;
  std::map<std::string, std::vector<Reply>, std::less<>> once_;
  std::vector<Post> posts_;
};

// Reads a request body as the collector does (exposed for its tests).
Post ReadPost(const servers::webapi::Request& request);

}  // namespace servers::collector
