#pragma once
// The configuration-centre queries: the request signature, the server-address
// query with its reply objects, and the (unsigned) update query. Each runs on
// its caller's thread and blocks it until its JSON post returns.
//
// Every key of a query body is sent; an absent value goes as "" so that the
// server never sees a body cut short.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "analytics/transport.h"

namespace analytics {

inline constexpr uint32_t kServerAddressTimeOutSeconds = 5;
inline constexpr uint32_t kUpdateTimeOutSeconds = 3;
inline constexpr uint32_t kFeatureTimeOutSeconds = 3;

// The error of a feature query that got no reply.
struct QueryError {
  std::string domain = "failed";
  int code = 0;
  std::string errorinfo = "get nothing";  // user info "errorinfo"
};

// The network feature query's outcome: the features by code (values as
// text) and, when no reply came, the error.
struct NetworkFeatureAnswer {
  std::map<std::string, std::string> features;
  std::optional<QueryError> error;
};

// The local feature query's outcome: the reply's "result" (null when the
// reply has none), or the error when no reply came.
struct LocalFeatureAnswer {
  std::unique_ptr<rapidjson::Document> result;
  std::optional<QueryError> error;
};

// The meeting part of the device-information upload; absent texts go as "".
struct MeetingInfo {
  std::optional<std::string> meetingStatus;
  uint64_t bpartnerId = 0;
  uint64_t userId = 0;
  std::optional<std::string> userName;
  uint64_t roomId = 0;
  std::optional<std::string> roomName;
};

// MD5 of the text's UTF-8 bytes as 32 upper-case hexadecimal digits.
std::string CreateSign(std::string_view text);
// Milliseconds since 1970-01-01 00:00 UTC (the wall clock: the server
// compares it with its own).
double CurrentTimeForSign();

// A query's signature: the timestamp and the sign over appkey, appkey,
// version and the timestamp's decimal digits.
struct QuerySignature {
  int64_t timestamp = 0;
  std::string sign;
};
QuerySignature SignQuery(std::string_view appkey, std::string_view version, int64_t timestamp);
QuerySignature SignQueryNow(std::string_view appkey, std::string_view version);

struct AddressesAttrs {
  std::string userName;  // "username"
  std::string pwd;       // "pwd"
  static AddressesAttrs FromJson(const rapidjson::Value& dictionary);
};

struct ServerAddresses {
  std::string url;
  // "attrs" copied; none when it is null or absent.
  std::optional<std::map<std::string, std::string>> attrs;
  static ServerAddresses FromJson(const rapidjson::Value& dictionary);
};

struct ServerResult {
  std::string type;
  std::vector<ServerAddresses> addresses;
  // With type "KVP_ACCESS" and more than one address: one address whose url
  // is every url followed by ";" and whose attrs are the first one's.
  static ServerResult FromJson(const rapidjson::Value& dictionary);
};

// What the server-address query answers: with an empty type every entry of
// the reply's "result"; with a type the addresses of its last entry.
struct ServerAddressReply {
  std::vector<ServerResult> results;      // type empty
  std::vector<ServerAddresses> addresses;  // type given
};

// The readers of the queries' replies (a JSON value as ReadJsonReply gives
// it). The server-address reply: nullopt when it is no object or its
// "result" is null.
std::optional<ServerAddressReply> ReadServerAddressReply(const rapidjson::Value& reply, const std::string& type);
// The network features of a reply: each entry of its "result" list with a
// text "code" and a "value", the value as text.
std::map<std::string, std::string> ReadNetworkFeatures(const rapidjson::Value& reply);
// The local feature reply's "result" (null when it has none).
std::unique_ptr<rapidjson::Document> ReadLocalFeatureResult(const rapidjson::Value& reply);

class SignedQueries {
 public:
  explicit SignedQueries(const AnalyticsTransport& transport) : transport_(transport) {}

  // nullopt when no reply came, the reply was no JSON or its "result" is null.
  std::optional<ServerAddressReply> ObtainServerAddress(const std::string& url, const std::string& appKey,
                                                        const std::string& version, const std::string& productId,
                                                        const std::string& type) const;

  // The signed network feature query.
  NetworkFeatureAnswer ObtainNetworkFeature(const std::string& url, const std::string& appKey,
                                            const std::string& version, uint64_t bpartnerId) const;

  // The signed local feature query with the device parameters (an object)
  // and the version of the local features held.
  LocalFeatureAnswer ObtainLocalFeature(const std::string& url, const std::string& appKey,
                                        const std::string& version, int64_t featureVersion,
                                        const rapidjson::Value& deviceParams) const;

  // The signed device-information upload; eventTime is the current date as
  // the feature store's date format writes it. The reply is not used.
  void UploadDeviceInfos(const std::string& url, const std::string& appKey, const std::string& version,
                         const rapidjson::Value& deviceParams, const std::string& eventTime,
                         const MeetingInfo& meeting) const;

  // The update query (not signed). pureJson: JSON headers, no prefix;
  // otherwise only "Accept" and the prefix "content=". The reply, or null.
  std::unique_ptr<rapidjson::Document> UpdateInformation(const std::string& url, const std::string& appKey,
                                                         const std::string& curVersion, uint64_t bpartnerId,
                                                         const std::string& language, const std::string& productId,
                                                         bool pureJson) const;

 private:
  const AnalyticsTransport& transport_;
};

}  // namespace analytics
