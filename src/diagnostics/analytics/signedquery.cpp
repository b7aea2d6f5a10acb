#include "analytics/signedquery.h"

#include <openssl/evp.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace analytics {
namespace {

const HeaderFields& JsonHeaders() {
  static const HeaderFields headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  return headers;
}

void AddText(rapidjson::Document& doc, const char* key, const std::string& value) {
  auto& a = doc.GetAllocator();
  doc.AddMember(rapidjson::StringRef(key), rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), a), a);
}

std::string TextOf(const rapidjson::Value& dictionary, const char* key) {
  if (!dictionary.IsObject()) return {};
  const auto it = dictionary.FindMember(key);
  if (it == dictionary.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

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

double CurrentTimeForSign() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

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

ServerResult ServerResult::FromJson(const rapidjson::Value& dictionary) {
  ServerResult result;
  result.type = TextOf(dictionary, "type");
  if (dictionary.IsObject()) {
    const auto list = dictionary.FindMember("addresses");
    if (list != dictionary.MemberEnd() && list->value.IsArray()) {
      for (const auto& entry : list->value.GetArray()) result.addresses.push_back(ServerAddresses::FromJson(entry));
    }
  }
  if (result.type == "KVP_ACCESS" && result.addresses.size() > 1) {
    ServerAddresses joined;
    for (const auto& address : result.addresses) joined.url += address.url + ";";
    joined.attrs = result.addresses.front().attrs;
    result.addresses = {std::move(joined)};
  }
  return result;
}

std::optional<ServerAddressReply> SignedQueries::ObtainServerAddress(const std::string& url,
                                                                     const std::string& appKey,
                                                                     const std::string& version,
                                                                     const std::string& productId,
                                                                     const std::string& type) const {
  const QuerySignature signature = SignQueryNow(appKey, version);
  rapidjson::Document body(rapidjson::kObjectType);
  AddText(body, "appkey", appKey);
  AddText(body, "version", version);
  AddText(body, "productId", productId);
  AddText(body, "type", type);
  AddText(body, "sign", signature.sign);
  body.AddMember("timestamp", signature.timestamp, body.GetAllocator());
  const auto reply = transport_.PostJson(url, body, JsonHeaders(), "", kServerAddressTimeOutSeconds);
  if (!reply || !reply->IsObject()) return std::nullopt;
  const auto result = reply->FindMember("result");
  if (result != reply->MemberEnd() && result->value.IsNull()) return std::nullopt;
  std::vector<ServerResult> results;
  if (result != reply->MemberEnd() && result->value.IsArray()) {
    for (const auto& entry : result->value.GetArray()) results.push_back(ServerResult::FromJson(entry));
  }
  ServerAddressReply answer;
  if (type.empty()) {
    answer.results = std::move(results);
  } else if (!results.empty()) {
    answer.addresses = std::move(results.back().addresses);
  }
  return answer;
}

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
  static const HeaderFields kAcceptOnly = {{"Accept", "application/json"}};
  return transport_.PostJson(url, body, pureJson ? JsonHeaders() : kAcceptOnly, pureJson ? "" : "content=",
                             kUpdateTimeOutSeconds);
}

}  // namespace analytics
