/*
 * Turns requests into Post records and answers them from replies scripted per path. ReadPost
 * splits a body into its content and JSON members and checks the signature. The server's catch-all
 * route leads to Answer, which stores the Post and then picks a one-shot reply, the standing reply
 * or a 404. The scripts and the stored posts share mutex_, and changed_ wakes WaitForPosts after a
 * post is added.
 */
#include "servers/collector/collector.h"

#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>

namespace servers::collector {
namespace {

std::string CompactJson(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Reads `text` as a JSON object into the post's members.
void ReadJsonObject(const std::string& text, Post* post) {
  // On a parse error or a non-object the post stays untouched, so ReadPost can still try the body
  // as a form.
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return;
  post->json = true;
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
    std::string name(it->name.GetString(), it->name.GetStringLength());
    // Recorded before the name is moved from below. Once a value is stored as text, 12 and "12"
    // look the same, and only this set tells them apart.
    if (it->value.IsString()) post->textMembers.insert(name);
    post->members.emplace_back(
        std::move(name),
        it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength()) : CompactJson(it->value));
  }
}

}  // namespace

// The first match wins when the JSON repeats a name, though both entries stay in members.
std::optional<std::string> Post::Member(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Post::Keys() const {
  std::vector<std::string> keys;
  for (const auto& m : members) keys.push_back(m.first);
  return keys;
}

std::string ExpectedSign(std::string_view appkey, std::string_view version, std::string_view timestamp) {
  std::string text;
  text.append(appkey).append(appkey).append(version).append(timestamp);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  // Two hex digits and the terminating null.
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof(two), "%02X", digest[i]);
    hex += two;
  }
  return hex;
}

Post ReadPost(const servers::webapi::Request& request) {
  Post post;
  post.method = request.method;
  post.path = request.path;
  post.contentType = request.contentType;
  post.body = request.body;
  post.receivedNs = request.receivedNs;

  const std::string_view body = request.body;
  constexpr std::string_view kField = "content=";
  // The fallback when neither reading below succeeds: content is then the whole body, prefix
  // included.
  post.content = std::string(body);
  if (body.starts_with(kField)) {
    // JSON straight after the prefix is an unencoded query body (an encoded
    // form field starts "%7B", never "{"); anything else is read as the form.
    const std::string rest(body.substr(kField.size()));
    ReadJsonObject(rest, &post);
    if (post.json) {
      post.prefix = std::string(kField);
      post.content = rest;
    } else if (servers::webapi::Fields fields; servers::webapi::DecodeForm(body, &fields) && fields.size() == 1 &&
                                      fields[0].first == "content") {
      // Set before the JSON is tried, so "content=hello" counts as a form field with content
      // "hello" and json false.
      post.formField = true;
      post.content = fields[0].second;
      ReadJsonObject(post.content, &post);
    }
  } else {
    ReadJsonObject(post.content, &post);
  }
  if (const auto sign = post.Member("sign")) {
    post.signPresent = true;
    // A timestamp must be a number; appkey and version count as "" when absent.
    const auto timestamp = post.Member("timestamp");
    // A quoted timestamp is refused here although its text would give the same digest. The loop
    // below also refuses numbers such as -5 or 1.5, because only digits pass.
    bool numeric = timestamp && !timestamp->empty() && !post.textMembers.contains("timestamp");
    for (char c : timestamp.value_or("")) numeric = numeric && c >= '0' && c <= '9';
    // The comparison is case-sensitive, so a lower-case digest is invalid. The && also keeps
    // *timestamp from being read when the member is absent.
    post.signValid = numeric && *sign == ExpectedSign(post.Member("appkey").value_or(""),
                                                     post.Member("version").value_or(""), *timestamp);
  }
  return post;
}

Reply JsonReply(std::string text) { return Reply::Json(std::move(text)); }

Reply PercentEncodedReply(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes of 0x80 and above. A space, 0x20,
  // becomes "%20".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  Reply reply;
  reply.body = std::move(out);
  reply.contentType = "text/plain;charset=UTF-8";
  return reply;
}

Reply NotJsonReply(std::string text) {
  Reply reply;
  reply.body = std::move(text);
  reply.contentType = "text/html;charset=UTF-8";
  return reply;
}

Reply SlowReply(std::string text, uint32_t delayMs) {
  Reply reply = Reply::Json(std::move(text));
  reply.misbehave = servers::webapi::Misbehaviour::kSlow;
  reply.delayMs = delayMs;
  return reply;
}

Reply AbsentReply() {
  Reply reply;
  reply.misbehave = servers::webapi::Misbehaviour::kNoReply;
  return reply;
}

Reply ClosedReply() {
  Reply reply;
  reply.misbehave = servers::webapi::Misbehaviour::kClose;
  return reply;
}

Collector::Collector(servers::webapi::ServerOptions options) : server_(std::move(options)) {
  // The handler holds this, so the collector must outlive the running server.
  server_.RoutePrefix("*", "/", [this](const servers::webapi::Request& request) { return Answer(request); });
}

// server_ is declared first and so destroyed last. Without this call it could still run Answer
// after the mutex, scripts and posts are gone.
Collector::~Collector() { Stop(); }

bool Collector::Start(std::string* error) { return server_.Start(error); }

void Collector::Stop() { server_.Stop(); }

// A second call for the same path replaces the earlier standing reply.
void Collector::Script(std::string path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  standing_[std::move(path)] = std::move(reply);
}

void Collector::ScriptOnce(std::string path, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  once_[std::move(path)].push_back(std::move(reply));
}

Reply Collector::Answer(const servers::webapi::Request& request) {
  Post post = ReadPost(request);
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before a reply is chosen, so a client that has its answer will find its post in
    // Posts.
    posts_.push_back(std::move(post));
    auto once = once_.find(request.path);
    // A used-up queue stays in the map as an empty vector, hence the check for emptiness as well
    // as presence.
    if (once != once_.end() && !once->second.empty()) {
      reply = once->second.front();
      once->second.erase(once->second.begin());
    } else if (auto standing = standing_.find(request.path); standing != standing_.end()) {
      reply = standing->second;
    } else {
      reply = Reply::Json("{\"error\":\"not found\"}", 404);
    }
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  changed_.notify_all();
  return reply;
}

std::vector<Post> Collector::Posts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posts_;
}

std::vector<Post> Collector::PostsTo(std::string_view path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Post> out;
  for (const auto& post : posts_) {
    if (post.path == path) out.push_back(post);
  }
  return out;
}

// Counts posts to all paths since construction, not just new ones. Returns at once if there are
// already n, and false if the time runs out first.
bool Collector::WaitForPosts(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return posts_.size() >= n; });
}

}  // namespace servers::collector
