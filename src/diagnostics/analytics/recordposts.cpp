/*
 * Turns analytics records and crash details into JSON bodies and posts them to addresses read from
 * the defaults store. Each Post method pairs an endpoint key with a flat field list from one of
 * the Body methods. Send then looks up the address, converts the fields through FieldsToJson and
 * hands the document to the transport. Crash bodies take their description from the last exception
 * kept in the defaults, and PostErrorLogA also waits for a download link to appear there before it
 * sends. JsonToValue converts the other way, from rapidjson to the platform's Value.
 */
#include "analytics/recordposts.h"

#include <thread>

#include "analytics/archives.h"

namespace analytics {

using platform::Value;

// Probes the types one after another and recurses into lists and dictionaries. Strings and keys
// are copied into the allocator with their explicit length, so the result does not depend on v
// staying alive and an embedded zero byte does not cut the text short. A value that matches no
// probe becomes JSON null.
rapidjson::Value ValueToJson(const Value& v, rapidjson::Document::AllocatorType& a) {
  if (const bool* b = v.AsBool()) return rapidjson::Value(*b);
  if (const int64_t* i = v.AsInteger()) return rapidjson::Value(*i);
  if (const double* d = v.AsDouble()) return rapidjson::Value(*d);
  if (const std::string* s = v.AsString()) {
    return rapidjson::Value(s->c_str(), static_cast<rapidjson::SizeType>(s->size()), a);
  }
  if (const Value::List* l = v.AsList()) {
    rapidjson::Value out(rapidjson::kArrayType);
    for (const Value& e : *l) out.PushBack(ValueToJson(e, a), a);
    return out;
  }
  if (const Value::Dictionary* d = v.AsDictionary()) {
    rapidjson::Value out(rapidjson::kObjectType);
    for (const auto& [k, e] : *d) {
      out.AddMember(rapidjson::Value(k.c_str(), static_cast<rapidjson::SizeType>(k.size()), a), ValueToJson(e, a), a);
    }
    return out;
  }
  return rapidjson::Value();
}

rapidjson::Value FieldsToJson(const Fields& fields, rapidjson::Document::AllocatorType& a) {
  rapidjson::Value out(rapidjson::kObjectType);
  for (const auto& [k, v] : fields) {
    out.AddMember(rapidjson::Value(k.c_str(), static_cast<rapidjson::SizeType>(k.size()), a), ValueToJson(v, a), a);
  }
  return out;
}

// The integer test must come before the general number test, or whole numbers would come back as
// doubles. An unsigned number above the int64 range, such as 9223372036854775808, fails the first
// test and is kept as a double, which may round it. If an object repeats a name, the last value
// wins; null becomes an empty Value.
Value JsonToValue(const rapidjson::Value& v) {
  if (v.IsBool()) return Value(v.GetBool());
  if (v.IsInt64()) return Value(v.GetInt64());
  if (v.IsNumber()) return Value(v.GetDouble());
  if (v.IsString()) return Value(std::string(v.GetString(), v.GetStringLength()));
  if (v.IsArray()) {
    Value::List l;
    for (const auto& e : v.GetArray()) l.push_back(JsonToValue(e));
    return Value(std::move(l));
  }
  if (v.IsObject()) {
    Value::Dictionary d;
    for (const auto& m : v.GetObject()) {
      d[std::string(m.name.GetString(), m.name.GetStringLength())] = JsonToValue(m.value);
    }
    return Value(std::move(d));
  }
  return Value();
}

// A missing dictionary, a missing key, a value that is not text and an empty text all give
// nullopt, so a returned address is never empty.
std::optional<std::string> RecordPosts::EndpointUrl(const char* key) const {
  const auto front = defaults_.GetDictionary(kMeetingFrontUrlKey);
  if (!front) return std::nullopt;
  const auto it = front->find(key);
  if (it == front->end() || it->second.AsString() == nullptr || it->second.AsString()->empty()) return std::nullopt;
  return *it->second.AsString();
}

// Reads one text entry of the stored exception. Anything absent or not text yields an empty
// string, which lets the crash bodies be built even when no exception was stored.
std::string RecordPosts::LastException(const char* entry) const {
  const auto last = defaults_.GetDictionary(kLastCrashExceptionKey);
  if (!last) return {};
  const auto it = last->find(entry);
  if (it == last->end() || it->second.AsString() == nullptr) return {};
  return *it->second.AsString();
}

// The event_id member travels under the name "event_code". The count acc is wrapped as a Value of
// its own and goes out as a number rather than as text.
Fields RecordPosts::EventBody(const std::string& appKey, const Event& e, const RecordIdentity& id) {
  return {{"event_code", e.event_id}, {"time", e.time},         {"activity", e.activity},
          {"label", e.label},         {"version", e.version},   {"acc", Value(e.acc)},
          {"appkey", appKey},         {"deviceId", e.deviceId}, {"roomId", id.roomId},
          {"userId", id.userId},      {"companyId", id.companyId}};
}

Fields RecordPosts::ClientBody(const std::string& appKey, const ClientData& c) {
  return {{"platform", c.platform},     {"os_version", c.os_version}, {"language", c.language},
          {"resolution", c.resolution}, {"deviceId", c.deviceId},     {"appkey", appKey},
          {"userid", c.userid},         {"mccmnc", c.mccmnc},         {"version", c.version},
          {"network", c.network},       {"devicename", c.devicename}, {"modulename", c.modulename},
          {"time", c.time},             {"longitude", c.longitude},   {"latitude", c.latitude}};
}

// From r come just the time and the device id; the description and address are the stored
// exception's reason and name. Without a stored link, downloadURL is sent as an empty text.
Fields RecordPosts::ErrorLogBody(const std::string& appKey, const ErrorLog& r) const {
  return {{"time", r.time},
          {"file", kCrashFileText},
          {"desc", LastException("reason")},
          {"deviceId", r.deviceId},
          {"appkey", appKey},
          {"downloadURL", defaults_.GetString(kLastCrashDownloadUrlKey).value_or("")},
          {"address", LastException("name")}};
}

Fields RecordPosts::ErrorLogABody(const std::string& appKey, const std::string& version, const ErrorLog& r,
                                  const RecordIdentity& id) const {
  // With reason "x" and symbols "y" the text is "reason:x", a space, a line break, then "stack
  // information:y". Both labels remain when the stored parts are empty.
  const std::string desc = "reason:" + LastException("reason") + " \nstack information:" +
                           LastException("callStackSymbols");
  return {{"time", r.time},
          {"crashFile", kCrashFileText},
          {"crashDesc", desc},
          {"deviceId", r.deviceId},
          {"appkey", appKey},
          {"downloadURL", defaults_.GetString(kLastCrashDownloadUrlKey).value_or("")},
          {"crashAddress", LastException("name")},
          {"version", version},
          {"roomId", id.roomId},
          {"userId", id.userId},
          {"companyId", id.companyId}};
}

// Without a usable address the transport is not called, and the caller gets the same kind of
// return as for a reply, read from kNoResponseReply.
CommonReturn RecordPosts::Send(const char* endpointKey, const Fields& body) const {
  const auto url = EndpointUrl(endpointKey);
  if (!url) {
    AnalyticsLog("analytics: no address under \"%s\" in \"%s\"; the record is kept", endpointKey,
                 kMeetingFrontUrlKey);
    return ReadCommonReturn(kNoResponseReply);
  }
  rapidjson::Document doc;
  // The cast assigns to the Value part of the document, because Document does not offer this
  // assignment itself. The fields are built with the document's own allocator, so their memory
  // lives exactly as long as doc does.
  static_cast<rapidjson::Value&>(doc) = FieldsToJson(body, doc.GetAllocator());
  return transport_.PostForm(*url, doc);
}

CommonReturn RecordPosts::PostEvent(const std::string& appKey, const Event& e, const RecordIdentity& id) const {
  return Send(kPostEventUrlKey, EventBody(appKey, e, id));
}

CommonReturn RecordPosts::PostClient(const std::string& appKey, const ClientData& c) const {
  return Send(kPostClientDataUrlKey, ClientBody(appKey, c));
}

CommonReturn RecordPosts::PostErrorLog(const std::string& appKey, const ErrorLog& r) const {
  return Send(kPostCrashInfoUrlKey, ErrorLogBody(appKey, r));
}

// Looks for the download link up to wait.checks times, pausing after each look that finds none.
// With checks at 3 there are at most three looks and three pauses, and no look follows the last
// pause. If the link never shows up, or checks is zero or less, nothing is sent and a default
// result is returned.
CrashPostResult RecordPosts::PostErrorLogA(const std::string& appKey, const std::string& version,
                                           const ErrorLog& r, const RecordIdentity& id, const CrashLinkWait& wait,
                                           const CrashLinkPause& pause) const {
  for (int i = 0; i < wait.checks; ++i) {
    const auto link = defaults_.GetString(kLastCrashDownloadUrlKey);
    // The true records that a link was found and Send was called. It says nothing about the
    // outcome of the post, which is in the first member.
    if (link && !link->empty()) return {Send(kPostCrashInfoUrlKey, ErrorLogABody(appKey, version, r, id)), true};
    if (pause) {
      // A caller's pause function returning false ends the waiting at once, without another look
      // at the defaults. With no function given, the calling thread sleeps and cannot be
      // interrupted this way.
      if (!pause(wait.pause)) break;
    } else {
      std::this_thread::sleep_for(wait.pause);
    }
  }
  return {};
}

}  // namespace analytics
