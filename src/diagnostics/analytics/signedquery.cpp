/*
 * Builds JSON queries for server addresses, features, device reports and updates, posts them
 * through the transport and reads the replies into plain types. Apart from the update query, each
 * one takes a timestamp, hashes it with the appkey and version, and sends the digest together with
 * that same timestamp. The reply readers are separate functions that work on a parsed JSON value,
 * so they need no transport. They tolerate missing or mistyped members by leaving the matching
 * part of the answer empty. A missing reply is reported apart from an empty one where the query
 * returns an answer type.
 */
#include "analytics/signedquery.h"

#include <openssl/evp.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace analytics {
namespace {

const HeaderFields& JsonHeaders() {
  // Never destroyed: queries on worker threads may still read it at exit.
  static const HeaderFields& headers =
      *new HeaderFields{{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  return headers;
}

// The key is referenced, not copied, so it must outlive the document; string literals do. The
// value is copied into the document's allocator with its length, so the caller's string may go
// away afterwards.
void AddText(rapidjson::Document& doc, const char* key, const std::string& value) {
  auto& a = doc.GetAllocator();
  doc.AddMember(rapidjson::StringRef(key), rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), a), a);
}

// Gives an empty string when dictionary is not an object, or when the member is absent or not
// text, so callers cannot tell these cases from a text that is really empty.
std::string TextOf(const rapidjson::Value& dictionary, const char* key) {
  if (!dictionary.IsObject()) return {};
  const auto it = dictionary.FindMember(key);
  if (it == dictionary.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// The signed head shared by the feature queries.
rapidjson::Document SignedBody(const std::string& appKey, const std::string& version) {
  // These must be the same two strings that were given to SignQueryNow, since the digest is
  // computed over them.
  rapidjson::Document body(rapidjson::kObjectType);
  AddText(body, "appkey", appKey);
  AddText(body, "version", version);
  return body;
}

// Sends the very timestamp that was hashed. Taking a fresh one here would make the digest disagree
// with the body.
void AddSignature(rapidjson::Document& body, const QuerySignature& signature) {
  AddText(body, "sign", signature.sign);
  body.AddMember("timestamp", signature.timestamp, body.GetAllocator());
}

// A feature value as text: strings as they are, numbers in decimal, true and
// false as 1 and 0, anything else as compact JSON.
std::string FeatureText(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsBool()) return value.GetBool() ? "1" : "0";
  // Signed and unsigned are tried in turn so that the full 64-bit range prints exactly; a value
  // above the int64 maximum fails the first test and is caught by the second. Fractions, null,
  // arrays and objects go on to the writer: 1.5 gives "1.5", null gives "null".
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

// Returns the MD5 digest as upper-case hex, 32 characters for its 16 bytes. Each byte gives its
// high half first: 0x3F becomes 3 and 15, written "3F".
std::string CreateSign(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Milliseconds since the Unix epoch. A double holds whole numbers exactly up to 2^53, far above
// present-day values, so the conversion back to an integer in SignQueryNow loses nothing.
double CurrentTimeForSign() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Hashes the appkey twice, then the version, then the timestamp in decimal, with no separators.
// For appkey "k", version "2" and timestamp 1000 the hashed text is "kk21000". The timestamp is
// returned beside the digest so that both can be put in the same body.
QuerySignature SignQuery(std::string_view appkey, std::string_view version, int64_t timestamp) {
  std::string text;
  text.append(appkey).append(appkey).append(version).append(std::to_string(timestamp));
  return {timestamp, CreateSign(text)};
}

QuerySignature SignQueryNow(std::string_view appkey, std::string_view version) {
  return SignQuery(appkey, version, static_cast<int64_t>(std::trunc(CurrentTimeForSign())));
}

AddressesAttrs AddressesAttrs::FromJson(const rapidjson::Value& dictionary) {
  return {TextOf(dictionary, "username"), TextOf(dictionary, "pwd")};
}

// Copies the text members of "attrs" and skips those of other types; a repeated name keeps its
// last value. If "attrs" is missing or not an object, the field keeps its default. A dictionary
// that is not an object still yields an address, with an empty url.
ServerAddresses ServerAddresses::FromJson(const rapidjson::Value& dictionary) {
  ServerAddresses address;
  address.url = TextOf(dictionary, "url");
  if (dictionary.IsObject()) {
    const auto attrs = dictionary.FindMember("attrs");
    if (attrs != dictionary.MemberEnd() && attrs->value.IsObject()) {
      std::map<std::string, std::string> copy;
      for (auto it = attrs->value.MemberBegin(); it != attrs->value.MemberEnd(); ++it) {
        if (it->value.IsString()) {
          copy[std::string(it->name.GetString(), it->name.GetStringLength())] =
              std::string(it->value.GetString(), it->value.GetStringLength());
        }
      }
      address.attrs = std::move(copy);
    }
  }
  return address;
}

// Reads the type and the address list, then folds several addresses of a KVP_ACCESS result into
// one.
ServerResult ServerResult::FromJson(const rapidjson::Value& dictionary) {
  ServerResult result;
  result.type = TextOf(dictionary, "type");
  if (dictionary.IsObject()) {
    const auto list = dictionary.FindMember("addresses");
    if (list != dictionary.MemberEnd() && list->value.IsArray()) {
      for (const auto& entry : list->value.GetArray()) result.addresses.push_back(ServerAddresses::FromJson(entry));
    }
  }
  // Urls "a" and "b" become the single url "a;b;", with a semicolon after the last one too. The
  // attributes come from the first address and those of the others are dropped. A lone address is
  // left as it is, without a semicolon.
  if (result.type == "KVP_ACCESS" && result.addresses.size() > 1) {
    ServerAddresses joined;
    for (const auto& address : result.addresses) joined.url += address.url + ";";
    joined.attrs = result.addresses.front().attrs;
    result.addresses = {std::move(joined)};
  }
  return result;
}

// The type is used twice: it goes into the query, and it decides which part of the answer
// ReadServerAddressReply fills. Both a missing reply and a reply without a usable shape come back
// as nullopt.
std::optional<ServerAddressReply> SignedQueries::ObtainServerAddress(const std::string& url,
                                                                     const std::string& appKey,
                                                                     const std::string& version,
                                                                     const std::string& productId,
                                                                     const std::string& type) const {
  const QuerySignature signature = SignQueryNow(appKey, version);
  rapidjson::Document body = SignedBody(appKey, version);
  AddText(body, "productId", productId);
  AddText(body, "type", type);
  AddSignature(body, signature);
  const auto reply = transport_.PostJson(url, body, JsonHeaders(), "", kServerAddressTimeOutSeconds);
  if (!reply) return std::nullopt;
  return ReadServerAddressReply(*reply, type);
}

// A reply that is not an object, or whose "result" is null, gives nullopt. A "result" that is
// absent or not an array gives an answer with nothing in it instead, so callers must expect both.
std::optional<ServerAddressReply> ReadServerAddressReply(const rapidjson::Value& reply, const std::string& type) {
  if (!reply.IsObject()) return std::nullopt;
  const auto result = reply.FindMember("result");
  if (result != reply.MemberEnd() && result->value.IsNull()) return std::nullopt;
  std::vector<ServerResult> results;
  if (result != reply.MemberEnd() && result->value.IsArray()) {
    for (const auto& entry : result->value.GetArray()) results.push_back(ServerResult::FromJson(entry));
  }
  ServerAddressReply answer;
  // With an empty type the caller gets the whole list in results. With a type given, just the
  // addresses of the last entry are returned: for two entries, those of the second.
  if (type.empty()) {
    answer.results = std::move(results);
  } else if (!results.empty()) {
    answer.addresses = std::move(results.back().addresses);
  }
  return answer;
}

// Adds the signature members itself instead of through AddSignature, because bpartnerId goes
// between them in the body.
NetworkFeatureAnswer SignedQueries::ObtainNetworkFeature(const std::string& url, const std::string& appKey,
                                                         const std::string& version, uint64_t bpartnerId) const {
  const QuerySignature signature = SignQueryNow(appKey, version);
  rapidjson::Document body = SignedBody(appKey, version);
  AddText(body, "sign", signature.sign);
  body.AddMember("bpartnerId", bpartnerId, body.GetAllocator());
  body.AddMember("timestamp", signature.timestamp, body.GetAllocator());
  NetworkFeatureAnswer answer;
  const auto reply = transport_.PostJson(url, body, JsonHeaders(), "", kFeatureTimeOutSeconds);
  if (!reply) {
    // Set only when no reply came. A reply that holds no features leaves the error alone and gives
    // an empty map, so check the error before reading the map as "no features".
    answer.error = QueryError{};
    return answer;
  }
  answer.features = ReadNetworkFeatures(*reply);
  return answer;
}

// Bad entries are skipped one by one and do not spoil the rest. If a code appears twice, the later
// entry replaces the earlier one.
std::map<std::string, std::string> ReadNetworkFeatures(const rapidjson::Value& reply) {
  std::map<std::string, std::string> features;
  if (!reply.IsObject()) return features;
  const auto result = reply.FindMember("result");
  if (result == reply.MemberEnd() || !result->value.IsArray()) return features;
  for (const auto& entry : result->value.GetArray()) {
    if (!entry.IsObject()) continue;
    const auto code = entry.FindMember("code");
    const auto value = entry.FindMember("value");
    // An entry without a text code or without a value says nothing.
    if (code == entry.MemberEnd() || !code->value.IsString() || value == entry.MemberEnd()) continue;
    features[std::string(code->value.GetString(), code->value.GetStringLength())] = FeatureText(value->value);
  }
  return features;
}

// The result is a JSON document of whatever shape the server sent, not a map as for the network
// features. When no reply came, the error is set and the result is not filled.
LocalFeatureAnswer SignedQueries::ObtainLocalFeature(const std::string& url, const std::string& appKey,
                                                     const std::string& version, int64_t featureVersion,
                                                     const rapidjson::Value& deviceParams) const {
  const QuerySignature signature = SignQueryNow(appKey, version);
  rapidjson::Document body = SignedBody(appKey, version);
  auto& a = body.GetAllocator();
  body.AddMember("featureVersion", featureVersion, a);
  // A deep copy into the body's allocator: the caller's value is const and may belong to another
  // document, so it cannot be moved in.
  body.AddMember("deviceParams", rapidjson::Value(deviceParams, a), a);
  AddSignature(body, signature);
  LocalFeatureAnswer answer;
  const auto reply = transport_.PostJson(url, body, JsonHeaders(), "", kFeatureTimeOutSeconds);
  if (!reply) {
    answer.error = QueryError{};
    return answer;
  }
  answer.result = ReadLocalFeatureResult(*reply);
  return answer;
}

// Never returns a null pointer. Without a "result" member the document itself holds JSON null,
// which is also what a "result" of null gives.
std::unique_ptr<rapidjson::Document> ReadLocalFeatureResult(const rapidjson::Value& reply) {
  auto out = std::make_unique<rapidjson::Document>();
  if (reply.IsObject()) {
    const auto result = reply.FindMember("result");
    // Copied rather than referenced, because the reply and its memory are gone once the calling
    // query returns.
    if (result != reply.MemberEnd()) out->CopyFrom(result->value, out->GetAllocator());
  }
  return out;
}

// Sends the report once and ignores the reply, so a failed upload is not visible to the caller.
void SignedQueries::UploadDeviceInfos(const std::string& url, const std::string& appKey, const std::string& version,
                                      const rapidjson::Value& deviceParams, const std::string& eventTime,
                                      const MeetingInfo& meeting) const {
  const QuerySignature signature = SignQueryNow(appKey, version);
  rapidjson::Document body = SignedBody(appKey, version);
  AddSignature(body, signature);
  auto& a = body.GetAllocator();
  body.AddMember("device", rapidjson::Value(deviceParams, a), a);
  rapidjson::Value event(rapidjson::kObjectType);
  // Both literals are stored by reference, which is fine as they live as long as the program; the
  // event time in the next step is the caller's and is copied.
  event.AddMember("code", "POST_CLIENT_DATA", a);
  event.AddMember("time", rapidjson::Value(eventTime.c_str(), a), a);
  // AddMember moves event into the body and leaves it null, so its members have to be added before
  // this call. The same holds for info below.
  body.AddMember("event", event, a);
  // An unset text is sent as an empty string, not left out. The allocator argument forces a copy,
  // which is needed because value_or returns a temporary that dies at the end of the statement.
  auto text = [&](const std::optional<std::string>& value) {
    return rapidjson::Value(value.value_or("").c_str(), a);
  };
  rapidjson::Value info(rapidjson::kObjectType);
  info.AddMember("meetingStatus", text(meeting.meetingStatus), a);
  info.AddMember("bpartnerId", meeting.bpartnerId, a);
  info.AddMember("userId", meeting.userId, a);
  info.AddMember("username", text(meeting.userName), a);
  info.AddMember("roomId", meeting.roomId, a);
  info.AddMember("roomName", text(meeting.roomName), a);
  body.AddMember("meeting", info, a);
  transport_.PostJson(url, body, JsonHeaders(), "", kFeatureTimeOutSeconds);
}

// Carries no signature or timestamp, and its names differ from the other queries: the version goes
// out as "curversion" and the product as "productid". The transport's result is returned
// unchanged.
std::unique_ptr<rapidjson::Document> SignedQueries::UpdateInformation(const std::string& url,
                                                                      const std::string& appKey,
                                                                      const std::string& curVersion,
                                                                      uint64_t bpartnerId,
                                                                      const std::string& language,
                                                                      const std::string& productId,
                                                                      bool pureJson) const {
  rapidjson::Document body(rapidjson::kObjectType);
  AddText(body, "appkey", appKey);
  AddText(body, "curversion", curVersion);
  body.AddMember("bpartnerId", bpartnerId, body.GetAllocator());
  AddText(body, "lang", language);
  AddText(body, "productid", productId);
  // Kept alive for the whole process for the same reason as the headers in JsonHeaders.
  static const HeaderFields& kAcceptOnly = *new HeaderFields{{"Accept", "application/json"}};
  // The headers and the prefix switch together: pure JSON declares its content type and has no
  // prefix, while the other form passes "content=" and leaves the content type out of these
  // headers.
  return transport_.PostJson(url, body, pureJson ? JsonHeaders() : kAcceptOnly, pureJson ? "" : "content=",
                             kUpdateTimeOutSeconds);
}

}  // namespace analytics
