/*
 * Runs a local collector and tallies the posts it gets. Start scripts one success reply for five
 * paths and then starts the collector; Summary later walks the collector's posts and sorts them by
 * path into event names, page times and client-data records. The only state is collector_: while
 * it is null the addresses are empty and the tally is zero.
 */
#include "demo/democollector.h"

#include <rapidjson/document.h>

#include "collector/collector.h"

namespace demo {

namespace {

constexpr const char* kBasePath = "/analysis";
constexpr const char* kEventPath = "/analysis/postEvent";
constexpr const char* kClientDataPath = "/analysis/postClientData";
constexpr const char* kCrashPath = "/analysis/postCrashInfo";
constexpr const char* kActivityPath = "/analysis/postActivityLog";
constexpr const char* kTaken = "{\"flag\":1,\"msg\":\"ok\"}";

// The entries of a batch member that holds a JSON list of records.
template <typename Fn>
void ForEachRecord(const collector::Post& post, const char* key, Fn fn) {
  // The member's text is parsed as a JSON document of its own. An absent key, malformed text or a
  // non-array yields no records, and elements that are not objects are skipped because a callback
  // uses FindMember, which needs an object.
  const std::optional<std::string> list = post.Member(key);
  if (!list) return;
  rapidjson::Document doc;
  doc.Parse(list->c_str(), list->size());
  if (doc.HasParseError() || !doc.IsArray()) return;
  for (const auto& record : doc.GetArray()) {
    if (record.IsObject()) fn(record);
  }
}

}  // namespace

DemoCollector::DemoCollector() = default;
DemoCollector::~DemoCollector() { Stop(); }

bool DemoCollector::Start(std::string* error) {
  // Drops the collector of an earlier Start, so a second call replaces it.
  Stop();
  collector_ = std::make_unique<collector::Collector>();
  for (const char* path : {kBasePath, kEventPath, kClientDataPath, kCrashPath, kActivityPath}) {
    collector_->Script(path, collector::JsonReply(kTaken));
  }
  if (!collector_->Start(error)) {
    // A null collector_ is what the getters and Summary take as not running.
    collector_.reset();
    return false;
  }
  return true;
}

void DemoCollector::Stop() {
  if (collector_) collector_->Stop();
  collector_.reset();
}

std::string DemoCollector::BaseUrl() const { return collector_ ? collector_->BaseUrl() + kBasePath : ""; }
std::string DemoCollector::EventUrl() const { return collector_ ? collector_->BaseUrl() + kEventPath : ""; }
std::string DemoCollector::ClientDataUrl() const { return collector_ ? collector_->BaseUrl() + kClientDataPath : ""; }
std::string DemoCollector::CrashUrl() const { return collector_ ? collector_->BaseUrl() + kCrashPath : ""; }

const std::string& DemoCollector::CaFile() const {
  // The result is a reference, so the empty value has to outlive the call.
  static const std::string kNone;
  return collector_ ? collector_->CaFile() : kNone;
}

DemoCollector::Received DemoCollector::Summary() const {
  Received got;
  if (!collector_) return got;
  for (const collector::Post& post : collector_->Posts()) {
    if (!post.json) continue;
    if (post.path == kEventPath) {
      if (auto name = post.Member("event_code")) got.events.push_back(*name);
    } else if (post.path == kActivityPath) {
      ++got.pageTimes;
    } else if (post.path == kClientDataPath) {
      ++got.clientData;
    } else if (post.path == kBasePath) {
      // One batch can add several entries: two eventInfo objects with a string event_code and one
      // without add two names.
      ForEachRecord(post, "eventInfo", [&](const rapidjson::Value& record) {
        const auto it = record.FindMember("event_code");
        if (it != record.MemberEnd() && it->value.IsString()) got.events.emplace_back(it->value.GetString());
      });
      ForEachRecord(post, "activityInfo", [&](const rapidjson::Value&) { ++got.pageTimes; });
      ForEachRecord(post, "clientData", [&](const rapidjson::Value&) { ++got.clientData; });
    }
  }
  return got;
}

}  // namespace demo
