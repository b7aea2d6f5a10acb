#pragma once
// The analytics kit's requests on the web request component: the form posts
// to the collection service ("content=" + the record as JSON, one form
// field) and the JSON posts that carry the configuration-centre queries.
// Both block the calling thread, bounded by their time-outs. TLS is always
// verified (the component's setting may add a private server's CA), so an
// unverified reply cannot rewrite the client's addresses.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace webrequest {
struct IWebRequest;
}

namespace analytics {

// The reply of every form post.
struct CommonReturn {
  int32_t flag = 0;
  std::optional<std::string> msg;
};

// Flags made on the device.
inline constexpr int32_t kFlagNoResponse = -9;
inline constexpr int32_t kFlagJsonWriteFailed = -10;

// Reply texts made on the device.
inline constexpr char kNoResponseReply[] = "{\"flag\":-9,\"msg\":\"network connection error\"}";
inline constexpr char kJsonWriteFailedReply[] = "{\"flag\":-10,\"msg\":\"Json serializaion error.\"}";

inline constexpr uint32_t kFormPostTimeOutSeconds = 5;
inline constexpr char kActivityLogPath[] = "/postActivityLog";

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The web request component's result of the calling thread's last
// request through any transport (0: a reply came; else libcurl's code), so
// that a query that answers nothing can say why.
uint32_t LastTransportResult();

class AnalyticsTransport {
 public:
  // The component must outlive the transport and be initialised.
  explicit AnalyticsTransport(webrequest::IWebRequest* web) : web_(web) {}

  // The form post: the body object written as compact JSON and sent as the
  // URL-encoded form field "content" (so "&", "+" and "%" in values arrive
  // whole). Answers the reply body with its percent escapes decoded, whatever
  // the status; kNoResponseReply when no response came; kJsonWriteFailedReply,
  // without sending, when the object cannot be written (invalid UTF-8, a
  // non-finite number).
  std::string SendData(const std::string& url, const rapidjson::Value& body) const;

  // SendData and the reading of its reply.
  CommonReturn PostForm(const std::string& url, const rapidjson::Value& body) const;

  // The page-time post to baseUrl + "/postActivityLog".
  CommonReturn PostUsingTime(const std::string& appKey, const std::string& startMillis,
                             const std::string& endMillis, const std::string& duration, const std::string& activity,
                             const std::string& version, const std::string& deviceId,
                             const std::string& baseUrl) const;
  // The batch, unchanged, to the base address itself.
  CommonReturn PostAllLogs(const rapidjson::Value& batch, const std::string& baseUrl) const;

  // The JSON post: prefix + the body written as pretty-printed JSON, the
  // header fields as given. Answers the reply's JSON value (object or array,
  // whatever the status), or null when no reply came, when the reply is no
  // JSON, or when the body cannot be written.
  std::unique_ptr<rapidjson::Document> PostJson(const std::string& url, const rapidjson::Value& body,
                                                const HeaderFields& headers, const std::string& prefix,
                                                uint32_t timeOutSeconds) const;

 private:
  webrequest::IWebRequest* web_;
};

// Reads a form post's reply text: "flag" and "msg" of a JSON object; a text
// that is no JSON object gives flag 0 and no msg.
CommonReturn ReadCommonReturn(const std::string& reply);

// Reads a JSON post's reply body: its JSON value when it is an object or an
// array nested at most 200 deep, else null.
std::unique_ptr<rapidjson::Document> ReadJsonReply(const std::string& body);

// Percent escapes decoded ('+' stays); nullopt for a malformed escape.
std::optional<std::string> DecodePercentEscapes(const std::string& text);

}  // namespace analytics
