/*
 * Posts JSON to the analytics services and reads their replies. Form posts go through SendData,
 * which writes, encodes and sends the body and returns reply text even on failure, so
 * ReadCommonReturn handles local errors and server replies alike. PostJson sends an indented body
 * with the caller's headers and gives back a parsed document or null. Both paths meet in Send,
 * which also records the result code for the calling thread.
 */
#include "analytics/transport.h"

#include <rapidjson/prettywriter.h>
#include <climits>
#include <cstdlib>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "webrequest/webrequest.h"

namespace analytics {
namespace {

constexpr char kFormField[] = "content=";

// The writer type decides layout and checking. Accept returns false when the writer refuses a
// value, such as a string that is not valid UTF-8 under CompactWriter, and the partial text is
// then dropped.
template <typename Writer>
std::optional<std::string> WriteJson(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  if (!value.Accept(writer)) return std::nullopt;
  return std::string(buffer.GetString(), buffer.GetSize());
}

using CompactWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                        rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>;
// The pretty writer of this RapidJSON takes no write flags: a body is first
// written by the checking compact writer, then pretty.
using PrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Replies are parsed without recursion, and one nested deeper than this
// reads as no JSON, so that walking it later cannot exhaust the stack.
constexpr int kMaxReplyDepth = 200;
constexpr unsigned kReplyParseFlags = rapidjson::kParseIterativeFlag;

// The root is depth 0, and scalars count as well: 201 nested empty arrays pass, but a number
// inside the innermost would be at depth 201 and fail. The check comes before descending, which
// bounds this function's own recursion.
bool WithinDepth(const rapidjson::Value& v, int depth) {
  if (depth > kMaxReplyDepth) return false;
  if (v.IsArray()) {
    for (const auto& e : v.GetArray()) {
      if (!WithinDepth(e, depth + 1)) return false;
    }
  } else if (v.IsObject()) {
    for (const auto& m : v.GetObject()) {
      if (!WithinDepth(m.value, depth + 1)) return false;
    }
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result of the calling thread's last request.
uint32_t& LastResultSlot() {
  thread_local uint32_t result = 0;
  return result;
}

// One request; nullopt when no HTTP response came.
std::optional<std::string> Send(webrequest::IWebRequest* web, const std::string& url, std::string body,
                                const webrequest::HeaderList& headers, webrequest::ParamFormat format,
                                uint32_t timeOutSeconds) {
  webrequest::RequestParam param;
  param.type = webrequest::RequestType::kPost;
  // The parameter holds a pointer, so the header list has to outlive the request; here it belongs
  // to the caller.
  param.headerList = &headers;
  param.timeOut = timeOutSeconds;
  param.url = url;
  param.params = std::move(body);
  param.paramFormat = format;
  // The reply is read whole: cutting it after its last '}' would cut a list
  // reply that holds objects.
  param.replyFormat = 0;
  webrequest::Respond respond;
  const uint32_t result = web->SynRequest(&param, &respond);
  // Stored on success as well, so an old failure does not linger. A body that cannot be written
  // does not get as far as this, and leaves the value of the earlier request.
  LastResultSlot() = result;
  if (result != webrequest::kResultOk) return std::nullopt;
  return std::move(respond.data);
}

}  // namespace

// Has to be called on the thread that made the request, since each thread has its own slot.
uint32_t LastTransportResult() { return LastResultSlot(); }

// Decodes in a single pass: "%2541" becomes "%41" and is not decoded again. One bad escape makes
// the whole text nullopt.
std::optional<std::string> DecodePercentEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text. For "%4", i is 0 and the size 2, so 0 + 2 >= 2 refuses
    // it.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string AnalyticsTransport::SendData(const std::string& url, const rapidjson::Value& body) const {
  const auto json = WriteJson<CompactWriter>(body);
  if (!json) return kJsonWriteFailedReply;
  // No header of the kit's own: the component sends the form content type.
  const webrequest::HeaderList headers;
  // Just the JSON is encoded; the field name and its "=" stay plain so that the receiver can split
  // them.
  const auto reply = Send(web_, url, kFormField + webrequest::UrlEncode(*json), headers,
                          webrequest::ParamFormat::kForm, kFormPostTimeOutSeconds);
  if (!reply) return kNoResponseReply;
  // A reply with a malformed escape reads as no JSON.
  return DecodePercentEscapes(*reply).value_or("");
}

CommonReturn AnalyticsTransport::PostForm(const std::string& url, const rapidjson::Value& body) const {
  return ReadCommonReturn(SendData(url, body));
}

CommonReturn AnalyticsTransport::PostUsingTime(const std::string& appKey, const std::string& startMillis,
                                               const std::string& endMillis, const std::string& duration,
                                               const std::string& activity, const std::string& version,
                                               const std::string& deviceId, const std::string& baseUrl) const {
  rapidjson::Document body(rapidjson::kObjectType);
  auto& a = body.GetAllocator();
  // The order of this table is the order of the keys in the posted body.
  const std::pair<const char*, const std::string*> fields[] = {
      {"start_millis", &startMillis}, {"end_millis", &endMillis}, {"duration", &duration}, {"activity", &activity},
      {"appkey", &appKey},           {"version", &version},      {"deviceId", &deviceId}};
  for (const auto& [key, value] : fields) {
    // The key is referenced, which is fine for a literal, while the value is copied into the
    // document with its full length.
    body.AddMember(rapidjson::StringRef(key),
                   rapidjson::Value(value->c_str(), static_cast<rapidjson::SizeType>(value->size()), a), a);
  }
  return PostForm(baseUrl + kActivityLogPath, body);
}

CommonReturn AnalyticsTransport::PostAllLogs(const rapidjson::Value& batch, const std::string& baseUrl) const {
  return PostForm(baseUrl, batch);
}

// Starts from a default result and overwrites what it can read, so a reply that is not a JSON
// object leaves the defaults. No depth check is needed, as nothing below the top level is walked.
CommonReturn ReadCommonReturn(const std::string& reply) {
  CommonReturn result;
  rapidjson::Document doc;
  doc.Parse<kReplyParseFlags>(reply.c_str(), reply.size());
  if (doc.HasParseError() || !doc.IsObject()) return result;
  if (auto flag = doc.FindMember("flag"); flag != doc.MemberEnd()) {
    if (flag->value.IsInt()) {
      result.flag = flag->value.GetInt();
    } else if (flag->value.IsNumber()) {
      // The integer part of a number that does not fit or has a fraction.
      const double d = flag->value.GetDouble();
      // 2.9 gives 2 and -2.5 gives -2, while 3000000000 is out of range and gives 0. The range
      // test comes first because casting a double that does not fit is undefined.
      result.flag = d >= INT32_MIN && d <= INT32_MAX ? static_cast<int32_t>(d) : 0;
    } else if (flag->value.IsString()) {
      // Reads the leading digits: "12ab" gives 12, and text without a leading number gives 0.
      result.flag = static_cast<int32_t>(std::strtol(flag->value.GetString(), nullptr, 10));
    }
  }
  if (auto msg = doc.FindMember("msg"); msg != doc.MemberEnd() && msg->value.IsString()) {
    result.msg = std::string(msg->value.GetString(), msg->value.GetStringLength());
  }
  return result;
}

std::unique_ptr<rapidjson::Document> AnalyticsTransport::PostJson(const std::string& url,
                                                                  const rapidjson::Value& body,
                                                                  const HeaderFields& headers,
                                                                  const std::string& prefix,
                                                                  uint32_t timeOutSeconds) const {
  // This output is thrown away; the call is there to refuse invalid UTF-8 before anything is sent.
  if (!WriteJson<CompactWriter>(body)) return nullptr;
  const auto json = WriteJson<PrettyWriter>(body);
  if (!json) return nullptr;
  webrequest::HeaderList list;
  bool jsonType = false;
  for (const auto& [name, value] : headers) {
    list.items.push_back(name + ":" + value);
    // The comparison is exact, in case and in value, so a different spelling or an added charset
    // leaves the post in the form format.
    if (name == "Content-Type" && value == "application/json") jsonType = true;
  }
  const auto reply = Send(web_, url, prefix + *json, list,
                          jsonType ? webrequest::ParamFormat::kJson : webrequest::ParamFormat::kForm, timeOutSeconds);
  if (!reply) return nullptr;
  return ReadJsonReply(*reply);
}

std::unique_ptr<rapidjson::Document> ReadJsonReply(const std::string& body) {
  auto doc = std::make_unique<rapidjson::Document>();
  doc->Parse<kReplyParseFlags>(body.c_str(), body.size());
  // A bare number or string is valid JSON but is refused here, so a caller that gets a document
  // has an object or an array. The depth is checked last, once there is a parsed tree to walk.
  if (doc->HasParseError() || !(doc->IsObject() || doc->IsArray()) || !WithinDepth(*doc, 0)) return nullptr;
  return doc;
}

}  // namespace analytics
